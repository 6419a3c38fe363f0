#pragma once

#ifndef TB_ODBC_INTERNAL
#error "columnstore.h is private to platform/odbc/: use the public headers in platform/odbc/include"
#endif

// Private to platform/odbc/: no ODBC types here, so the store can be tested and
// measured on its own.

#include "variant.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace odbc {

// Debug builds: a documented precondition of the store, checked; a call
// that breaks it aborts naming the rule, as a wrong-row fault must not
// read or write some other row's value. Nothing in release builds.
#ifndef NDEBUG
#define TB_STORE_EXPECT(holds, rule) ((holds) ? void(0) : ruleBroken(__func__, rule))
#else
#define TB_STORE_EXPECT(holds, rule) void(0)
#endif

// How a column's values are held in memory.
enum class StoreKind : std::uint8_t {
    None, // a type the layer does not read: every value is null
    Bool,
    Int8,
    UInt8,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Float,
    Double,
    Date,      // PackedDate
    Timestamp, // PackedTimestamp
    Decimal,   // the driver's exact text of the number, ASCII
    // The driver's text of the time (or date, timestamp), ASCII. While
    // every value is a date or timestamp in the form PostgreSQL writes
    // (packTemporalText), the column holds them packed in 64 bits and
    // gives the same text back (textAt); the first other value turns it
    // to holding text.
    Time,
    Text,      // UTF-8 (lone UTF-16 surrogates kept as three-byte sequences)
    Binary,
};

// Dates and timestamps keep the driver's fields bit for bit, zero dates and
// all, so a value written back or compared in a WHERE clause is the one
// that was read. Packing them costs a few shifts per value and halves the
// size of the ODBC structures.
struct DateParts {
    int year = 0;
    int month = 0;
    int day = 0;
};
struct TimestampParts {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
};
std::uint32_t packDate(const DateParts &date) noexcept;
DateParts unpackDate(std::uint32_t packed) noexcept;
std::uint64_t packTimestamp(const TimestampParts &timestamp) noexcept;
TimestampParts unpackTimestamp(std::uint64_t packed) noexcept;

// A date or timestamp as PostgreSQL writes it, packed into 64 bits so that
// appendTemporalText gives back the very same text: "YYYY-MM-DD" or
// "YYYY-MM-DD HH:MM:SS[.f]" (one to six digits, no trailing zero), either
// followed by " BC", of years up to 16383 (four digits, more only past
// 9999), and "infinity" and "-infinity". Nothing for any other text.
std::optional<std::uint64_t> packTemporalText(std::string_view text) noexcept;
void appendTemporalText(std::string &out, std::uint64_t packed);
// The value the text reads as (an ordinary date or timestamp as one,
// anything else as the text).
Variant temporalValue(std::uint64_t packed);

// Text as the store holds it. Encodes every UTF-16 unit sequence, lone
// surrogates included, so decoding gives back exactly what was encoded.
void appendUtf8(std::string &out, const char16_t *text, std::size_t length);
QString decodeUtf8(std::string_view bytes);
// Appends UTF-8 a driver handed over, checked: each maximal part of an
// ill-formed sequence (a stray byte, a cut or overlong sequence, a
// surrogate, beyond U+10FFFF) becomes one U+FFFD, as in Qt's and the
// browsers' decoders, so what is stored always decodes.
void appendCheckedUtf8(std::string &out, const char *data, std::size_t size);

// A whole result held column by column: per column a null bitmap and
// either a contiguous array of fixed-width values or an arena of bytes
// with end offsets. Nothing is allocated per value.
//
// Rows are kept in chunks of 16384, so growing never copies what is
// already there and a finished chunk holds little spare capacity. Rows are
// only ever appended; the recordset keeps its order and deletions apart.
//
// Finished chunks can be shared between stores: a store read while
// another one is given as its reference (shareWith) takes over each of
// the reference's chunks that holds exactly what its own chunk at the same
// place came to hold, as soon as the rows of that chunk are committed, and
// drops its copy. Shared chunks are never changed in place: widening a
// column copies them first.
class ColumnStore {
public:
    static constexpr int kChunkShift = 14;
    static constexpr std::size_t kChunkRows = std::size_t{1} << kChunkShift;

    ColumnStore() = default;
    explicit ColumnStore(std::vector<StoreKind> kinds);

    int columnCount() const noexcept { return int(columns_.size()); }
    StoreKind kind(int column) const { return columns_[std::size_t(column)].kind; }
    std::size_t rowCount() const noexcept { return rows_; }

    // Appending: every column gets one value per row, then commitRows
    // makes the rows count. The fetcher appends a block column by column.
    void appendNull(int column);
    template <typename T>
    void appendFixed(int column, T value)
    {
        appendFixedRun(column, &value, 1);
    }
    // `count` values of the kind's width, back to back.
    void appendFixedRun(int column, const void *values, std::size_t count);
    // Marks a value appended with appendFixedRun as null (and clears it).
    void setNull(int column, std::size_t row);
    void appendBytes(int column, const char *data, std::size_t size);
    void appendUtf16(int column, const char16_t *text, std::size_t length);
    // Text given as UTF-8 bytes, checked with appendCheckedUtf8.
    void appendText(int column, const char *utf8, std::size_t size);
    void commitRows(std::size_t count)
    {
        const std::size_t from = rows_;
        rows_ += count;
        if (reference_) {
            shareFinishedChunks();
        }
#ifndef NDEBUG
        checkRules(from);
#else
        (void)from;
#endif
    }
    // From now on, each finished chunk of this store that is equal, byte
    // for byte, to the reference's at the same place is replaced by the
    // reference's (kept alive by both). The reference must stay as it is
    // while this store is being read; none stops the sharing.
    void shareWith(const ColumnStore *reference) noexcept
    {
        reference_ = reference && reference != this ? reference : nullptr;
    }
    // Chunks this store holds together with some other store.
    std::size_t sharedChunkCount() const noexcept;
    // Copies one value (or row) of a store with the same kinds, which may
    // be this one.
    void appendValueFrom(int column, const ColumnStore &from, std::size_t row);
    // The same from column `fromColumn` of `from`, of the same kind.
    void appendValueFrom(int column, const ColumnStore &from, std::size_t row, int fromColumn);
    void appendRow(const ColumnStore &from, std::size_t row);
    // Converts a value given by the program to the column's kind; a value
    // that does not convert is stored as null.
    void appendValue(int column, const Variant &value);
    // Drops the spare capacity of the last chunk once loading is done.
    void squeeze();
    // Debug builds: aborts, naming the rule, unless the store's layout
    // holds together (see checkRules); nothing in release builds. Checked
    // for the rows committed at each commitRows, after their chunks were
    // shared.
    void checkInvariants() const { checkRules(0); }

    // Reading.
    bool isNull(std::size_t row, int column) const noexcept
    {
        const Column &c = columns_[std::size_t(column)];
        TB_STORE_EXPECT(row < c.count, "a row appended to the column");
        if (c.kind == StoreKind::None) {
            return true;
        }
        const Chunk &chunk = *c.chunks[row >> kChunkShift];
        const std::size_t at = row & (kChunkRows - 1);
        return chunk.nulls && (chunk.nulls[at >> 6] >> (at & 63) & 1u);
    }
    // A value of a fixed-width kind; Int64 columns are read with int64At.
    template <typename T>
    T fixed(std::size_t row, int column) const noexcept
    {
        const Column &c = columns_[std::size_t(column)];
        TB_STORE_EXPECT(row < c.count && sizeof(T) == c.width && !c.variable, "a stored value of the type's width");
        T value;
        std::memcpy(&value, c.chunks[row >> kChunkShift]->values.data() + (row & (kChunkRows - 1)) * sizeof(T),
                    sizeof(T));
        return value;
    }
    std::int64_t int64At(std::size_t row, int column) const noexcept
    {
        return columns_[std::size_t(column)].width == sizeof(std::int64_t) ? fixed<std::int64_t>(row, column)
                                                                         : fixed<std::int32_t>(row, column);
    }
    // A value of any signed or narrow unsigned integer kind, widened.
    std::int64_t integerAt(std::size_t row, int column) const noexcept;
    // The bytes of a value of a Decimal, Text or Binary column, or of a Time
    // column that holds text.
    std::string_view bytes(std::size_t row, int column) const noexcept;
    // The bytes of a value of any of those kinds, a packed Time value's text included.
    std::string textAt(std::size_t row, int column) const;
    Variant value(std::size_t row, int column) const;
    // The same value in two rows (of this store or another with the same kinds).
    bool sameValue(std::size_t row, const ColumnStore &other, std::size_t otherRow, int column) const;


private:
    struct Chunk {
        // Fixed-width values, or for byte columns the end offset of each
        // value in this chunk's `bytes`: 32 bits, until one chunk's arena
        // outgrows them and the column switches to 64.
        std::vector<char> values;
        std::string bytes;
        std::unique_ptr<std::uint64_t[]> nulls;

        bool operator==(const Chunk &other) const;
    };
    struct Column {
        StoreKind kind = StoreKind::None;
        // Holds bytes and their end offsets: Decimal, Text and Binary, and
        // a Time column once a value needs its text (holdAsText).
        bool variable = false;
        // Stored width of a value, or of an offset for byte columns. An
        // Int64 column keeps 32 bits per value until a value needs more:
        // SQLite hands every integer over as 64 bits.
        std::size_t width = 0;
        std::size_t count = 0;
        // Held by pointer so that finished ones can be shared (see shareWith).
        std::vector<std::shared_ptr<Chunk>> chunks;
        // Chunks before this one were offered for sharing already.
        std::size_t offered = 0;
    };

    // Debug builds: the rules of the layout for the rows from `fromRow` on
    // (and the chunks they lie in); aborts when one is broken.
    void checkRules(std::size_t fromRow) const;
    [[noreturn]] static void ruleBroken(const char *where, const char *rule) noexcept;

    Chunk &chunkFor(Column &column);
    void markNull(Column &column, std::size_t row);
    void appendEnd(Column &column, Chunk &chunk);
    // Turns a Time column that holds its values packed to holding their text.
    void holdAsText(Column &column);
    static bool packedTime(const Column &column) noexcept
    {
        return column.kind == StoreKind::Time && !column.variable;
    }
    // Rewrites every value of the column (an end offset, or an Int64
    // column's narrow integer) from `Narrow` to `Wide`.
    template <typename Narrow, typename Wide>
    void widen(Column &column);
    void appendStored(Column &column, const char *values, std::size_t count);
    // The chunk at `index` for changing: a copy of its own first when it is shared.
    static Chunk &unshared(Column &column, std::size_t index);
    void shareFinishedChunks();

    std::vector<Column> columns_;
    std::size_t rows_ = 0;
    const ColumnStore *reference_ = nullptr;
};

} // namespace odbc
