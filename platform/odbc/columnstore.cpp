/*
 * Keeps values column by column in chunks of kChunkRows, held by shared pointers so that stores
 * with equal finished chunks can hold them once. Fixed-width values lie side by side in a chunk's
 * `values`; for text, binary and decimals `values` holds end offsets into the chunk's `bytes`.
 * Appending fills the last chunk and raises the column's own count; the row is committed once
 * every column has its value. Writers get their chunk through unshared(), which copies one that
 * has another holder. A column can change its form as values arrive: integers and offsets widen
 * from 4 to 8 bytes, packed times become text.
 */
#include "columnstore.h"

// The store itself: its chunks, appending, reading and sharing them.
// Converting the program's values to and from what is stored is in
// columnvalues.cpp, the UTF-8 text codec in utf8text.cpp.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace odbc {

namespace {

// One bit per row of a chunk. The masks with kChunkRows - 1 used below need kChunkRows to be a
// power of two.
constexpr std::size_t kNullWords = ColumnStore::kChunkRows / 64;

std::size_t fixedWidth(StoreKind kind)
{
    switch (kind) {
    case StoreKind::Bool:
    case StoreKind::Int8:
    case StoreKind::UInt8:
        return 1;
    case StoreKind::Int16:
    case StoreKind::UInt16:
        return 2;
    case StoreKind::Int32:
    case StoreKind::UInt32:
    case StoreKind::Float:
    case StoreKind::Date:
        return 4;
    case StoreKind::Int64:
    case StoreKind::UInt64:
    case StoreKind::Double:
    case StoreKind::Timestamp:
    case StoreKind::Time: // packed, until a value needs its text (holdAsText)
        return 8;
    case StoreKind::None:
    case StoreKind::Decimal:
    case StoreKind::Text:
    case StoreKind::Binary:
        break;
    }
    return 0;
}

bool isVariable(StoreKind kind)
{
    return kind == StoreKind::Decimal || kind == StoreKind::Text || kind == StoreKind::Binary;
}

// Grows `buffer` to hold `size` bytes: doubling, but never past `limit`
// (a full chunk), so a finished chunk carries no spare capacity.
void growTo(std::vector<char> &buffer, std::size_t size, std::size_t limit)
{
    if (size > buffer.capacity()) {
        // With a limit of 8000 and a capacity of 5000, a request for 5001 bytes reserves 8000, not
        // the doubled 10000. A size past the limit still gets its room, through max(size, limit).
        buffer.reserve(std::min(std::max({size, buffer.capacity() * 2, std::size_t{4096}}), std::max(size, limit)));
    }
    buffer.resize(size);
}


} // namespace

ColumnStore::ColumnStore(std::vector<StoreKind> kinds)
{
    columns_.reserve(kinds.size());
    for (StoreKind kind : kinds) {
        Column column;
        column.kind = kind;
        column.variable = isVariable(kind);
        // End offsets and Int64 values start at 4 bytes and are widened to 8 when one does not
        // fit, so `width`, not the kind, tells how they are stored.
        column.width = column.variable || kind == StoreKind::Int64 ? sizeof(std::uint32_t) : fixedWidth(kind);
        columns_.push_back(std::move(column));
    }
}

// Compares raw storage, so it means something only between columns of the same kind, width and
// form; the caller checks that. The null flags count too, because a null is stored as zero or as
// no bytes and looks just like a real 0 or empty text.
bool ColumnStore::Chunk::operator==(const Chunk &other) const
{
    if (values != other.values || bytes != other.bytes || bool(nulls) != bool(other.nulls)) {
        return false;
    }
    return !nulls || std::memcmp(nulls.get(), other.nulls.get(), kNullWords * sizeof(std::uint64_t)) == 0;
}

// Copy on write: when another pointer holds the chunk, this column gets a deep copy to change and
// the other holder keeps the old one. A chunk with a single holder is returned in place, so
// references to it stay good.
ColumnStore::Chunk &ColumnStore::unshared(Column &column, std::size_t index)
{
    std::shared_ptr<Chunk> &chunk = column.chunks[index];
    if (chunk.use_count() > 1) {
        auto copy = std::make_shared<Chunk>();
        copy->values = chunk->values;
        copy->bytes = chunk->bytes;
        if (chunk->nulls) {
            copy->nulls = std::make_unique<std::uint64_t[]>(kNullWords);
            std::memcpy(copy->nulls.get(), chunk->nulls.get(), kNullWords * sizeof(std::uint64_t));
        }
        chunk = std::move(copy);
    }
    return *chunk;
}

// Swaps finished chunks for equal ones of the reference store, which releases this store's own
// copy. Needs `reference_` to be set. `offered` remembers how far each column has come, so a chunk
// is compared at most once, whether it matched or not.
void ColumnStore::shareFinishedChunks()
{
    // Rounds down to full chunks of committed rows: if a chunk held 1024 rows, 2500 rows would
    // give 2, and the third chunk would wait.
    const std::size_t finished = rows_ >> kChunkShift;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        Column &column = columns_[c];
        // The kind alone is not enough: an Int64 column still at 4 bytes and one widened to 8 keep
        // the same numbers in different bytes.
        const bool comparable = c < reference_->columns_.size() && reference_->columns_[c].kind == column.kind
                                && reference_->columns_[c].width == column.width
                                && reference_->columns_[c].variable == column.variable;
        const Column *other = comparable ? &reference_->columns_[c] : nullptr;
        // Moves on even when the columns are not comparable, so chunks passed over here are not
        // offered later.
        for (; column.offered < finished && column.offered < column.chunks.size(); ++column.offered) {
            const std::size_t k = column.offered;
            // Only a chunk the reference has finished too: its last one may
            // still take rows.
            if (other && (k + 1) << kChunkShift <= reference_->rows_ && k < other->chunks.size()
                && *column.chunks[k] == *other->chunks[k]) {
                column.chunks[k] = other->chunks[k];
            }
        }
    }
}

std::size_t ColumnStore::sharedChunkCount() const noexcept
{
    std::size_t shared = 0;
    for (const Column &column : columns_) {
        for (const std::shared_ptr<Chunk> &chunk : column.chunks) {
            shared += chunk.use_count() > 1 ? 1 : 0;
        }
    }
    return shared;
}

// Returns the chunk the next value goes to, starting a new one when the count stands at a chunk
// boundary. It goes by the column's own count, not by `rows_`, because a row's values are appended
// before the row is committed.
ColumnStore::Chunk &ColumnStore::chunkFor(Column &column)
{
    const std::size_t index = column.count >> kChunkShift;
    if (index == column.chunks.size()) {
        // A chunk's bytes are about as many as the one's before: reserved
        // up front, they grow without doubling and without a copy, and a
        // finished chunk's spare room (its pages never touched) is only
        // given back by a copy when it is large. Copying each chunk once
        // more raised the peak of an open by a tenth at 100 000 rows.
        std::size_t expected = 0;
        if (!column.chunks.empty()) {
            std::string &last = column.chunks.back()->bytes;
            // Shrinking may move the bytes, so it is done only without another holder. With 800000
            // bytes in use and room for 920000, the spare 120000 exceeds an eighth (100000) and is
            // given back; the next chunk then reserves 900000.
            if (column.chunks.back().use_count() == 1 && last.capacity() - last.size() > last.size() / 8) {
                last.shrink_to_fit();
            }
            expected = last.size() + last.size() / 8;
        }
        column.chunks.push_back(std::make_shared<Chunk>());
        if (expected > 0) {
            column.chunks.back()->bytes.reserve(expected);
        }
    }
    // Only finished chunks are shared, and rows go to the last, unfinished one.
    return unshared(column, index);
}

// Flags a value that was already appended; its slot must exist first, as the count is checked. The
// flags are allocated at a chunk's first null, so a chunk without nulls has none.
void ColumnStore::markNull(Column &column, std::size_t row)
{
    TB_STORE_EXPECT(column.kind != StoreKind::None && row < column.count, "a value appended to a column that holds values");
    Chunk &chunk = unshared(column, row >> kChunkShift);
    if (!chunk.nulls) {
        chunk.nulls = std::make_unique<std::uint64_t[]>(kNullWords); // zeroed
    }
    const std::size_t at = row & (kChunkRows - 1);
    // Row 130 of a chunk sets bit 2 of word 2, as 130 >> 6 and 130 & 63 are both 2.
    chunk.nulls[at >> 6] |= std::uint64_t{1} << (at & 63);
}

template <typename Narrow, typename Wide>
void ColumnStore::widen(Column &column)
{
    static_assert(sizeof(Wide) > sizeof(Narrow));
    // The width belongs to the column, so all chunks are rewritten, shared ones as private copies.
    // It is changed only after the loop, once no chunk holds narrow values.
    for (std::size_t k = 0; k < column.chunks.size(); ++k) {
        Chunk &chunk = unshared(column, k);
        const std::size_t count = chunk.values.size() / sizeof(Narrow);
        std::vector<char> wide(count * sizeof(Wide));
        for (std::size_t i = 0; i < count; ++i) {
            Narrow narrow;
            std::memcpy(&narrow, chunk.values.data() + i * sizeof narrow, sizeof narrow);
            const Wide value = narrow;
            std::memcpy(wide.data() + i * sizeof value, &value, sizeof value);
        }
        chunk.values = std::move(wide);
    }
    column.width = sizeof(Wide);
}

// Turns a packed time column into a byte column: each value's text goes to `bytes` and its end
// offset takes the place of the packed value. Null flags stay as they are, since the rows keep
// their positions.
void ColumnStore::holdAsText(Column &column)
{
    for (std::size_t k = 0; k < column.chunks.size(); ++k) {
        Chunk &chunk = unshared(column, k);
        const std::size_t count = chunk.values.size() / sizeof(std::uint64_t);
        std::vector<char> ends(count * sizeof(std::uint32_t));
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t packed;
            std::memcpy(&packed, chunk.values.data() + i * sizeof packed, sizeof packed);
            // A null's slot holds a zero that must not be spelled out as a time. It adds no text,
            // so its end equals the one before.
            if (!chunk.nulls || !(chunk.nulls[i >> 6] >> (i & 63) & 1u)) {
                appendTemporalText(text, packed);
            }
            const auto end = std::uint32_t(text.size());
            std::memcpy(ends.data() + i * sizeof end, &end, sizeof end);
        }
        chunk.values = std::move(ends);
        chunk.bytes = std::move(text);
    }
    column.variable = true;
    column.width = sizeof(std::uint32_t);
}

// Closes a value whose bytes were just added to the chunk: the arena's present size is the value's
// end. Callers add the bytes first and leave the count to this method.
void ColumnStore::appendEnd(Column &column, Chunk &chunk)
{
    // An end of 4294967295 still fits in 4 bytes; one byte more widens the offsets of the whole
    // column. `chunk` stays valid, because chunkFor() made it unshared and widen() therefore
    // rewrites it in place.
    if (column.width == sizeof(std::uint32_t) && chunk.bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        widen<std::uint32_t, std::uint64_t>(column);
    }
    // Read after the possible widening, which doubles the size of `values`.
    const std::size_t at = chunk.values.size();
    growTo(chunk.values, at + column.width, kChunkRows * column.width);
    if (column.width == sizeof(std::uint32_t)) {
        const auto end = std::uint32_t(chunk.bytes.size());
        std::memcpy(chunk.values.data() + at, &end, sizeof end);
    } else {
        const auto end = std::uint64_t(chunk.bytes.size());
        std::memcpy(chunk.values.data() + at, &end, sizeof end);
    }
    ++column.count;
}

void ColumnStore::appendNull(int index)
{
    Column &column = columns_[std::size_t(index)];
    // Such a column has no chunks; its count alone keeps it in step with the others.
    if (column.kind == StoreKind::None) {
        ++column.count;
        return;
    }
    Chunk &chunk = chunkFor(column);
    // Taken before the value is added, since adding raises the count and markNull() needs the row
    // of the new value.
    const std::size_t row = column.count;
    if (column.variable) {
        appendEnd(column, chunk);
    } else {
        growTo(chunk.values, chunk.values.size() + column.width, kChunkRows * column.width);
        // The zeroed slot keeps later values at row times width, and lets chunks with the same
        // nulls compare equal.
        std::memset(chunk.values.data() + chunk.values.size() - column.width, 0, column.width);
        ++column.count;
    }
    markNull(column, row);
}

// Takes `count` values at the kind's full width: for Int64 the caller passes 8 bytes each, even
// while the column stores 4.
void ColumnStore::appendFixedRun(int index, const void *values, std::size_t count)
{
    Column &column = columns_[std::size_t(index)];
    TB_STORE_EXPECT(column.kind != StoreKind::None && !column.variable, "a column of fixed-width values");
    const char *from = static_cast<const char *>(values);
    if (column.kind == StoreKind::Int64 && column.width == sizeof(std::int32_t)) {
        std::vector<std::int32_t> narrow(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::int64_t value;
            std::memcpy(&value, from + i * sizeof value, sizeof value);
            // Nothing is appended until the whole run has been looked at. In a run of 1 and
            // 3000000000 the second value does not fit, so the column is widened and both go in at
            // 8 bytes, neither of them twice.
            if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
                widen<std::int32_t, std::int64_t>(column);
                appendStored(column, from, count);
                return;
            }
            narrow[i] = std::int32_t(value);
        }
        appendStored(column, reinterpret_cast<const char *>(narrow.data()), count);
        return;
    }
    appendStored(column, from, count);
}

// Takes values already in the column's stored width and splits them at chunk boundaries. If a
// chunk of 1024 rows held 1000, a run of 100 would put 24 there and 76 in the next. The count is
// raised in each pass, as chunkFor() picks the chunk by it.
void ColumnStore::appendStored(Column &column, const char *from, std::size_t count)
{
    while (count > 0) {
        Chunk &chunk = chunkFor(column);
        const std::size_t room = kChunkRows - (column.count & (kChunkRows - 1));
        const std::size_t n = std::min(room, count);
        const std::size_t at = chunk.values.size();
        growTo(chunk.values, at + n * column.width, kChunkRows * column.width);
        std::memcpy(chunk.values.data() + at, from, n * column.width);
        from += n * column.width;
        column.count += n;
        count -= n;
    }
}

// Marks a fixed-width value as null after its run was appended. The slot is cleared as well, so
// whatever the run carried there cannot make two equal columns differ.
void ColumnStore::setNull(int index, std::size_t row)
{
    Column &column = columns_[std::size_t(index)];
    TB_STORE_EXPECT(!column.variable, "a value appended with appendFixedRun");
    Chunk &chunk = unshared(column, row >> kChunkShift);
    std::memset(chunk.values.data() + (row & (kChunkRows - 1)) * column.width, 0, column.width);
    markNull(column, row);
}

void ColumnStore::appendBytes(int index, const char *data, std::size_t size)
{
    Column &column = columns_[std::size_t(index)];
    TB_STORE_EXPECT(column.variable || column.kind == StoreKind::Time, "a column of bytes");
    // A time column stays packed as long as each text can be packed. The first that cannot turns
    // the earlier values into text too, and this one then joins them as plain bytes.
    if (packedTime(column)) {
        if (const std::optional<std::uint64_t> packed = packTemporalText(std::string_view(data, size))) {
            appendStored(column, reinterpret_cast<const char *>(&*packed), 1);
            return;
        }
        holdAsText(column);
    }
    Chunk &chunk = chunkFor(column);
    chunk.bytes.append(data, size);
    appendEnd(column, chunk);
}

void ColumnStore::appendUtf16(int index, const char16_t *text, std::size_t length)
{
    Column &column = columns_[std::size_t(index)];
    TB_STORE_EXPECT(column.kind == StoreKind::Text, "a text column");
    Chunk &chunk = chunkFor(column);
    // Encoded straight into the chunk, so the UTF-8 length need not be known beforehand:
    // appendEnd() reads it off the new size.
    appendUtf8(chunk.bytes, text, length);
    appendEnd(column, chunk);
}

void ColumnStore::appendText(int index, const char *utf8, std::size_t size)
{
    Column &column = columns_[std::size_t(index)];
    TB_STORE_EXPECT(column.kind == StoreKind::Text, "a text column");
    Chunk &chunk = chunkFor(column);
    appendCheckedUtf8(chunk.bytes, utf8, size);
    appendEnd(column, chunk);
}

void ColumnStore::appendValueFrom(int column, const ColumnStore &from, std::size_t row)
{
    appendValueFrom(column, from, row, column);
}

// Copies one value, also within the same store. Source and target have the same kind but may store
// it in different forms, so the branches go by form: null, bytes, a packed time for a text column,
// Int64, and last the kinds whose stored bytes can be copied as they are.
void ColumnStore::appendValueFrom(int column, const ColumnStore &from, std::size_t row, int fromColumn)
{
    const Column &source = from.columns_[std::size_t(fromColumn)];
    TB_STORE_EXPECT(source.kind == kind(column), "a value of the column's kind");
    if (from.isNull(row, fromColumn)) {
        appendNull(column);
    } else if (source.variable) {
        // A copy first: appending may move the arena the value lies in.
        const std::string value(from.bytes(row, fromColumn));
        appendBytes(column, value.data(), value.size());
    } else if (packedTime(source) && !packedTime(columns_[std::size_t(column)])) {
        const std::string text = from.textAt(row, fromColumn);
        appendBytes(column, text.data(), text.size());
    } else if (source.kind == StoreKind::Int64) {
        // Read as a full 64-bit value, because either column may be at 4 or 8 bytes; the append
        // fits it to the target's width.
        appendFixed<std::int64_t>(column, from.int64At(row, fromColumn));
    } else {
        // Eight bytes hold the widest fixed value. The copy also keeps the value readable when
        // source and target are the same column and its buffer moves while growing.
        char value[8];
        std::memcpy(value,
                    source.chunks[row >> kChunkShift]->values.data() + (row & (kChunkRows - 1)) * source.width,
                    source.width);
        appendFixedRun(column, value, 1);
    }
}

// `from` must have a column of the same kind at each index. The row is committed last, when all
// columns have their value.
void ColumnStore::appendRow(const ColumnStore &from, std::size_t row)
{
    for (int c = 0; c < columnCount(); ++c) {
        appendValueFrom(c, from, row);
    }
    commitRows(1);
}


void ColumnStore::squeeze()
{
    for (Column &column : columns_) {
        // The last chunk has no successor yet whose start would trim it in chunkFor(). A shared
        // one is left alone, since shrinking could move data under its other holder.
        if (!column.chunks.empty() && column.chunks.back().use_count() == 1) {
            column.chunks.back()->values.shrink_to_fit();
            column.chunks.back()->bytes.shrink_to_fit();
        }
        column.chunks.shrink_to_fit();
    }
}

// The view points into the chunk, so it must not be kept across an append to the column or a
// change of its form. A packed time column has no bytes to view; textAt() serves both forms.
std::string_view ColumnStore::bytes(std::size_t row, int index) const noexcept
{
    const Column &column = columns_[std::size_t(index)];
    TB_STORE_EXPECT(column.variable && row < column.count, "a value appended to a column of bytes");
    const Chunk &chunk = *column.chunks[row >> kChunkShift];
    const std::size_t at = row & (kChunkRows - 1);
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    if (column.width == sizeof(std::uint32_t)) {
        std::uint32_t b = 0;
        std::uint32_t e = 0;
        // A chunk's first value has no end before it and begins at 0. With the ends 3, 3 and 8,
        // value 0 is bytes 0 to 2, value 1 is empty and value 2 is bytes 3 to 7.
        if (at > 0) {
            std::memcpy(&b, chunk.values.data() + (at - 1) * sizeof b, sizeof b);
        }
        std::memcpy(&e, chunk.values.data() + at * sizeof e, sizeof e);
        begin = b;
        end = e;
    } else {
        if (at > 0) {
            std::memcpy(&begin, chunk.values.data() + (at - 1) * sizeof begin, sizeof begin);
        }
        std::memcpy(&end, chunk.values.data() + at * sizeof end, sizeof end);
    }
    return std::string_view(chunk.bytes.data() + begin, std::size_t(end - begin));
}

// A null gives an empty text in either form, so a caller that must tell it from a real empty text
// asks isNull().
std::string ColumnStore::textAt(std::size_t row, int column) const
{
    if (!packedTime(columns_[std::size_t(column)])) {
        return std::string(bytes(row, column));
    }
    std::string text;
    if (!isNull(row, column)) {
        appendTemporalText(text, fixed<std::uint64_t>(row, column));
    }
    return text;
}

// Reads through the kind's own type so that the sign is right: the stored byte 0xFF is -1 as Int8
// and 255 as UInt8. The default branch serves Int64 with its two widths. A null reads as 0.
std::int64_t ColumnStore::integerAt(std::size_t row, int column) const noexcept
{
    switch (kind(column)) {
    case StoreKind::Int8:
        return fixed<std::int8_t>(row, column);
    case StoreKind::UInt8:
        return fixed<std::uint8_t>(row, column);
    case StoreKind::Int16:
        return fixed<std::int16_t>(row, column);
    case StoreKind::UInt16:
        return fixed<std::uint16_t>(row, column);
    case StoreKind::Int32:
        return fixed<std::int32_t>(row, column);
    case StoreKind::UInt32:
        return fixed<std::uint32_t>(row, column);
    default:
        return int64At(row, column);
    }
}


bool ColumnStore::sameValue(std::size_t row, const ColumnStore &other, std::size_t otherRow, int column) const
{
    TB_STORE_EXPECT(kind(column) == other.kind(column), "stores of the same kinds");
    const bool null = isNull(row, column);
    // Two nulls are the same value; a null and anything else are not, even where the stored bytes
    // agree.
    if (null || other.isNull(otherRow, column)) {
        return null == other.isNull(otherRow, column);
    }
    const Column &c = columns_[std::size_t(column)];
    if (c.variable != other.columns_[std::size_t(column)].variable) {
        return textAt(row, column) == other.textAt(otherRow, column); // one Time column packed, one text
    }
    if (c.variable) {
        return bytes(row, column) == other.bytes(otherRow, column);
    }
    // Compared as numbers, since one store may hold the column at 4 bytes and the other at 8.
    if (c.kind == StoreKind::Int64) {
        return int64At(row, column) == other.int64At(otherRow, column);
    }
    const Column &o = other.columns_[std::size_t(column)];
    // A comparison of bits: for Float and Double, 0.0 and -0.0 differ, while a NaN equals one with
    // the same bits.
    return std::memcmp(c.chunks[row >> kChunkShift]->values.data() + (row & (kChunkRows - 1)) * c.width,
                       o.chunks[otherRow >> kChunkShift]->values.data() + (otherRow & (kChunkRows - 1)) * o.width,
                       c.width)
           == 0;
}

void ColumnStore::ruleBroken(const char *where, const char *rule) noexcept
{
    std::fprintf(stderr, "ColumnStore::%s breaks the rule: %s\n", where, rule);
    std::abort();
}

#ifndef NDEBUG
namespace {

// The end offset of value `at` of a chunk of a byte column.
std::uint64_t endAt(const std::vector<char> &values, std::size_t width, std::size_t at) noexcept
{
    std::uint64_t end = 0;
    if (width == sizeof(std::uint32_t)) {
        std::uint32_t narrow = 0;
        std::memcpy(&narrow, values.data() + at * width, width);
        end = narrow;
    } else {
        std::memcpy(&end, values.data() + at * width, width);
    }
    return end;
}

} // namespace
#endif

// Nine rules: every column holds one value per committed row, in as many
// chunks as those rows take; every chunk but the last is full and the last
// holds the rest; the values have the kind's width; a column that holds
// nothing has no chunks; a byte column's end offsets never go back and the
// last one ends the chunk's bytes; no null flag lies past the values; no
// chunk is counted as offered for sharing before it exists.
void ColumnStore::checkRules(std::size_t fromRow) const
{
#ifndef NDEBUG
    const auto require = [](bool holds, const char *rule) {
        if (!holds) {
            ruleBroken("checkRules", rule);
        }
    };
    for (const Column &column : columns_) {
        require(column.count == rows_, "one value per committed row in every column");
        // Rounds up, so a partly filled chunk counts and no rows need none.
        const std::size_t chunks = column.kind == StoreKind::None ? 0 : (rows_ + kChunkRows - 1) >> kChunkShift;
        require(column.chunks.size() == chunks, "as many chunks as the rows take");
        require(column.kind != StoreKind::None || column.chunks.empty(), "no chunks for a column that holds nothing");
        const bool wide = column.width == sizeof(std::uint32_t) || column.width == sizeof(std::uint64_t);
        // End offsets and Int64 may stand at either width; the other kinds have exactly one.
        require(column.variable || column.kind == StoreKind::Int64 ? wide : column.width == fixedWidth(column.kind),
                "values of the kind's width");
        require(column.offered <= column.chunks.size(), "only chunks that exist offered for sharing");
        // Starts at the chunk of `fromRow`, so a check after an append need not read the earlier
        // chunks again.
        for (std::size_t k = fromRow >> kChunkShift; k < column.chunks.size(); ++k) {
            const Chunk &chunk = *column.chunks[k];
            const std::size_t held = std::min(kChunkRows, rows_ - (k << kChunkShift));
            require(chunk.values.size() == held * column.width, "every chunk full but the last, which holds the rest");
            const std::size_t first = k == fromRow >> kChunkShift ? fromRow & (kChunkRows - 1) : 0;
            if (column.variable && held > 0) {
                // Each offset is compared with the one before it, so at the start of a chunk the
                // loop begins with the second value.
                for (std::size_t i = first == 0 ? 1 : first; i < held; ++i) {
                    require(endAt(chunk.values, column.width, i - 1) <= endAt(chunk.values, column.width, i),
                            "end offsets that never go back");
                }
                require(endAt(chunk.values, column.width, held - 1) == chunk.bytes.size(),
                        "the last end offset ends the bytes");
            }
            // A full chunk has no flags past its values, and for it held / 64 would lie beyond the
            // array.
            if (chunk.nulls && held < kChunkRows) {
                // The word the values end in, and the ones after it: all
                // of them for a whole check, the next one otherwise.
                const std::size_t word = held / 64;
                // With 130 values held, `word` is 2 and the shift by 2 drops the flags of values
                // 128 and 129; what is left must be zero.
                std::uint64_t past = chunk.nulls[word] >> (held % 64);
                for (std::size_t w = word + 1; w < (fromRow == 0 ? kNullWords : std::min(word + 2, kNullWords)); ++w) {
                    past |= chunk.nulls[w];
                }
                require(past == 0, "no null flag past the values");
            }
        }
    }
#else
    (void)fromRow;
#endif
}

} // namespace odbc
