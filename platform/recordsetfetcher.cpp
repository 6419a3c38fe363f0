/*
 * Reads the result set of an executed ODBC statement into a ColumnStore, block by block. Columns
 * of bounded size are bound to per-column arrays that SQLFetch fills for many rows at once, while
 * long columns are read in pieces with SQLGetData, which forces blocks of one row. Both passes
 * append to the same store before the block is committed, so its columns stay equally long. Values
 * that outgrow their buffer do not stop the fetch: their sizes are collected, the column
 * descriptions are widened or made long at the end, and the false result tells the caller to run
 * the statement again with an empty store.
 */
#include "recordsetfetcher.h"

#include "diagnostics.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace odbc {

namespace {

// Upper limit of rows per SQLFetch; kBlockBytes can lower it for wide rows.
constexpr SQLULEN kBlockRows = 1000;
// A block's buffers stay below this; wide rows get fewer rows per block.
constexpr std::size_t kBlockBytes = std::size_t{16} << 20;
// Beyond these a value that did not fit makes its column long.
constexpr std::size_t kMaxBoundTextBytes = 16000;
constexpr std::size_t kMaxBoundBytes = 8000;
// The piece size for SQLGetData.
constexpr std::size_t kPieceBytes = 64 * 1024;

// The block buffers of one bound column. Row r has its value at data[r * elementBytes] and its
// length or SQL_NULL_DATA in indicators[r]. The driver keeps raw pointers into both vectors, so
// neither may be resized once SQLBindCol has run.
struct Binding {
    // Zero-based index into the columns and the store; ODBC counts from 1, so calls to the driver
    // add one.
    int column = 0;
    StoreKind kind = StoreKind::None;
    SQLSMALLINT cType = 0;
    SQLLEN elementBytes = 0; // buffer per row, terminator included
    SQLLEN dataBytes = 0;    // room for the value itself
    std::vector<char> data;
    std::vector<SQLLEN> indicators;
};

// Bytes per value in the bound buffer, or 0 for kinds whose length varies. The default branch in
// fetch sizes its buffers from this, so a new fixed-width kind needs an entry here.
std::size_t valueWidth(StoreKind kind)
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
        return 4;
    case StoreKind::Int64:
    case StoreKind::UInt64:
    case StoreKind::Float: // bound as SQL_C_DOUBLE, see fetchCType
    case StoreKind::Double:
        return 8;
    case StoreKind::Date:
        return sizeof(SQL_DATE_STRUCT);
    case StoreKind::Timestamp:
        return sizeof(SQL_TIMESTAMP_STRUCT);
    default:
        return 0;
    }
}

bool isFixedWidth(StoreKind kind) { return valueWidth(kind) > 0; }

// Unbinds and forgets the block pointers when the fetch ends, however it
// ends: the buffers they point into are about to go.
class BindingReset {
public:
    explicit BindingReset(SQLHSTMT statement) : statement_(statement) {}
    ~BindingReset()
    {
        // SQL_UNBIND releases the column buffers only; the row count and status pointers are
        // statement attributes and must be cleared on their own. Return codes are ignored because
        // this may run while an exception unwinds.
        api().SQLFreeStmt(statement_, SQL_UNBIND);
        api().SQLSetStmtAttrW(statement_, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
        api().SQLSetStmtAttrW(statement_, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
        api().SQLSetStmtAttrW(statement_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN(1)), 0);
    }
    BindingReset(const BindingReset &) = delete;
    BindingReset &operator=(const BindingReset &) = delete;

private:
    SQLHSTMT statement_;
};

// One long value in pieces, as raw bytes of `cType`. Returns false for
// NULL. UTF-8 text is appended piece by piece undecoded, so a piece that
// ends inside a character does not matter: the whole value is checked once.
bool readLong(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT cType, std::vector<char> &piece,
              std::string &value)
{
    value.clear();
    // A truncated character piece ends in a terminator, which is not data.
    const SQLLEN terminator = cType == SQL_C_WCHAR ? SQLLEN(sizeof(SQLWCHAR)) : cType == SQL_C_CHAR ? 1 : 0;
    const SQLLEN room = SQLLEN(piece.size()) - terminator;
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = api().SQLGetData(statement, column, cType, piece.data(), SQLLEN(piece.size()), &indicator);
        // Nothing is left: the pieces read so far already make up the whole value.
        if (rc == SQL_NO_DATA) {
            return true;
        }
        check(rc, SQL_HANDLE_STMT, statement);
        if (indicator == SQL_NULL_DATA) {
            return false;
        }
        // The indicator gives the bytes that were left before this call, so a binary value of
        // 150000 bytes reports 150000, 84464 and 18928 with a room of 65536, and the third piece
        // is the last. The return code alone does not decide, since SQL_SUCCESS_WITH_INFO can also
        // carry other warnings.
        const bool more = rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > room);
        const std::size_t got = more ? std::size_t(room) : std::size_t(indicator);
        value.append(piece.data(), got);
        if (!more) {
            return true;
        }
    }
}

} // namespace

// Returns true when all values fitted. On false the store holds cut values and must be dropped,
// and `columns` has new capacities or isLong flags for the next run. Driver errors are thrown.
// `progress` may be null.
bool RecordsetFetcher::fetch(SQLHSTMT statement, std::vector<RecordsetColumn> &columns, bool utf8Text,
                             ColumnStore &store, OpenProgress *progress)
{
    const SQLSMALLINT textType = utf8Text ? SQL_C_CHAR : SQL_C_WCHAR;
    const std::size_t textUnit = utf8Text ? 1 : sizeof(SQLWCHAR);
    // A column of kind None is never read, so it does not force single-row blocks even if it is
    // marked long.
    const bool hasLong = std::any_of(columns.begin(), columns.end(), [](const RecordsetColumn &c) {
        return c.isLong && c.kind != StoreKind::None;
    });

    std::vector<Binding> bindings;
    std::size_t rowBytes = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const RecordsetColumn &c = columns[i];
        if (c.kind == StoreKind::None || c.isLong) {
            continue;
        }
        Binding b;
        b.column = int(i);
        b.kind = c.kind;
        b.cType = c.kind == StoreKind::Text ? textType : fetchCType(c.kind);
        switch (c.kind) {
        case StoreKind::Text:
            // Text capacity counts code units, not bytes: 50 units of UTF-16 make 100 data bytes
            // and 102 per row with the terminator.
            b.dataBytes = SQLLEN(c.capacity * textUnit);
            b.elementBytes = b.dataBytes + SQLLEN(textUnit);
            break;
        case StoreKind::Decimal:
        case StoreKind::Time:
            b.dataBytes = SQLLEN(c.capacity);
            b.elementBytes = b.dataBytes + 1;
            break;
        case StoreKind::Binary:
            // Binary data has no terminator. At least one byte is kept because an empty vector may
            // give a null pointer, and SQLBindCol takes a null buffer as a request to unbind.
            b.dataBytes = SQLLEN(std::max<std::size_t>(c.capacity, 1));
            b.elementBytes = b.dataBytes;
            break;
        default:
            b.dataBytes = b.elementBytes = SQLLEN(valueWidth(c.kind));
            break;
        }
        rowBytes += std::size_t(b.elementBytes) + sizeof(SQLLEN);
        bindings.push_back(std::move(b));
    }

    // With 8-byte indicators, three UTF-16 columns of 8000 units take 3 * (16002 + 8) = 48030
    // bytes a row, which gives 349 rows; narrow rows stop at 1000. A row larger than the whole
    // budget still gets a block of one.
    SQLULEN rows = hasLong ? 1 : std::clamp<SQLULEN>(kBlockBytes / std::max<std::size_t>(rowBytes, 1), 1, kBlockRows);
    // Declared after `bindings` and so destroyed before it: the column buffers still exist when
    // they are unbound.
    BindingReset reset(statement);
    check(api().SQLSetStmtAttrW(statement, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQLULEN(SQL_BIND_BY_COLUMN)),
                                0),
          SQL_HANDLE_STMT, statement);
    check(api().SQLSetStmtAttrW(statement, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0),
          SQL_HANDLE_STMT, statement);
    // A driver may settle for fewer rows per block (01S02).
    SQLULEN granted = rows;
    // This must come before the buffers are sized, as they all use `rows`. If the driver cannot
    // answer, the requested number stands.
    if (SQL_SUCCEEDED(api().SQLGetStmtAttrW(statement, SQL_ATTR_ROW_ARRAY_SIZE, &granted, 0, nullptr)) && granted > 0
        && granted < rows) {
        rows = granted;
    }
    SQLULEN fetched = 0;
    std::vector<SQLUSMALLINT> statuses(rows);
    check(api().SQLSetStmtAttrW(statement, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_HANDLE_STMT, statement);
    check(api().SQLSetStmtAttrW(statement, SQL_ATTR_ROW_STATUS_PTR, statuses.data(), 0), SQL_HANDLE_STMT, statement);

    for (Binding &b : bindings) {
        b.data.resize(std::size_t(b.elementBytes) * rows);
        b.indicators.resize(rows);
        // The element size is also the stride between rows. Binding starts only once `bindings` is
        // complete and this column's vectors have their final size, so the addresses stay valid
        // through the fetch.
        check(api().SQLBindCol(statement, SQLUSMALLINT(b.column + 1), b.cType, b.data.data(), b.elementBytes,
                               b.indicators.data()),
              SQL_HANDLE_STMT, statement);
    }

    // Per column, of the values that did not fit: the longest (bytes), and
    // whether the driver could not say how long one was.
    std::vector<std::size_t> longest(columns.size(), 0);
    // Kept apart from `longest`, which stays 0 when the driver reported only overflows of unknown
    // length.
    std::vector<bool> overflowed(columns.size(), false);
    std::vector<bool> lengthUnknown(columns.size(), false);
    std::vector<char> piece(hasLong ? kPieceBytes : 0);
    std::string longValue;
    // Scratch space for values converted before they are stored, 8 bytes a row; dates and floats
    // use only 4 of them.
    std::vector<std::uint64_t> packed(rows);

    for (;;) {
        // The MariaDB driver leaves the indicator of a non-NULL BIT value
        // unwritten in a block fetch, so a NULL of the block before would
        // stick to the row in its place; a fixed-width value whose
        // indicator nobody wrote is present.
        for (Binding &b : bindings) {
            if (isFixedWidth(b.kind)) {
                // The width serves as a harmless filler: markNulls looks only for SQL_NULL_DATA.
                std::fill(b.indicators.begin(), b.indicators.end(), b.elementBytes);
            }
        }
        const SQLRETURN rc = api().SQLFetch(statement);
        if (rc == SQL_NO_DATA) {
            break;
        }
        check(rc, SQL_HANDLE_STMT, statement);
        // The last block is usually short. The cap keeps the loops inside the buffers whatever
        // count the driver writes.
        const std::size_t n = std::min<std::size_t>(fetched, rows);
        // Truncated values bring this code too, so the row statuses tell real row errors, which
        // raise, from cut values, which the indicators reveal below.
        if (rc == SQL_SUCCESS_WITH_INFO) {
            for (std::size_t r = 0; r < n; ++r) {
                if (statuses[r] == SQL_ROW_ERROR) {
                    Diagnostics::read(SQL_HANDLE_STMT, statement).raise();
                }
            }
        }
        // Index of the block's first row in the store, read before this block is committed.
        const std::size_t base = store.rowCount();
        // Fixed-width values come in whole; the NULLs among them are marked after.
        const auto markNulls = [&](const Binding &b) {
            for (std::size_t r = 0; r < n; ++r) {
                if (b.indicators[r] == SQL_NULL_DATA) {
                    store.setNull(b.column, base + r);
                }
            }
        };

        for (const Binding &b : bindings) {
            const int c = b.column;
            switch (b.kind) {
            case StoreKind::Date: {
                auto *out = reinterpret_cast<std::uint32_t *>(packed.data());
                for (std::size_t r = 0; r < n; ++r) {
                    SQL_DATE_STRUCT d;
                    std::memcpy(&d, b.data.data() + r * sizeof d, sizeof d);
                    out[r] = packDate({d.year, d.month, d.day});
                }
                store.appendFixedRun(c, out, n);
                markNulls(b);
                break;
            }
            case StoreKind::Float: {
                // Bound as doubles; the values came from single-precision
                // columns, so narrowing them loses nothing.
                auto *out = reinterpret_cast<float *>(packed.data());
                for (std::size_t r = 0; r < n; ++r) {
                    double d;
                    std::memcpy(&d, b.data.data() + r * sizeof d, sizeof d);
                    out[r] = float(d);
                }
                store.appendFixedRun(c, out, n);
                markNulls(b);
                break;
            }
            case StoreKind::Timestamp: {
                for (std::size_t r = 0; r < n; ++r) {
                    SQL_TIMESTAMP_STRUCT t;
                    std::memcpy(&t, b.data.data() + r * sizeof t, sizeof t);
                    // ODBC gives the fraction in nanoseconds; dividing leaves microseconds, so
                    // 123456789 becomes 123456.
                    packed[r] = packTimestamp(
                        {t.year, t.month, t.day, t.hour, t.minute, t.second, int(t.fraction / 1000)});
                }
                store.appendFixedRun(c, packed.data(), n);
                markNulls(b);
                break;
            }
            case StoreKind::Text:
            case StoreKind::Decimal:
            case StoreKind::Time:
            case StoreKind::Binary:
                for (std::size_t r = 0; r < n; ++r) {
                    const SQLLEN indicator = b.indicators[r];
                    if (indicator == SQL_NULL_DATA) {
                        store.appendNull(c);
                        continue;
                    }
                    SQLLEN length = indicator;
                    // The indicator holds the full length before cutting, without the terminator.
                    // With 20 data bytes, a length of 20 fits and 22 overflows.
                    if (indicator == SQL_NO_TOTAL || indicator > b.dataBytes) {
                        overflowed[std::size_t(c)] = true;
                        if (indicator == SQL_NO_TOTAL) {
                            lengthUnknown[std::size_t(c)] = true;
                        } else {
                            longest[std::size_t(c)] = std::max(longest[std::size_t(c)], std::size_t(indicator));
                        }
                        // The cut value is stored all the same so the columns stay aligned.
                        // Reading on to the end lets `longest` cover the whole result, so the
                        // retry can be sized from all rows instead of the first misfit.
                        length = b.dataBytes;
                    }
                    const char *value = b.data.data() + r * std::size_t(b.elementBytes);
                    if (b.kind == StoreKind::Text && utf8Text) {
                        store.appendText(c, value, std::size_t(length));
                    } else if (b.kind == StoreKind::Text) {
                        store.appendUtf16(c, reinterpret_cast<const char16_t *>(value),
                                          std::size_t(length) / sizeof(SQLWCHAR));
                    } else {
                        store.appendBytes(c, value, std::size_t(length));
                    }
                }
                break;
            default:
                // The remaining kinds are bound in the width they are stored in, without gaps, so
                // the buffer goes over as one run.
                store.appendFixedRun(c, b.data.data(), n);
                markNulls(b);
                break;
            }
        }

        // Second pass, for the columns that were not bound. SQLGetData reads from the row just
        // fetched, and goes through the columns in ascending order, as some drivers require.
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const RecordsetColumn &column = columns[i];
            if (column.kind == StoreKind::None) {
                for (std::size_t r = 0; r < n; ++r) {
                    // Unread columns still get a null per row, or they would fall behind the
                    // others at commitRows.
                    store.appendNull(int(i));
                }
            } else if (column.isLong) {
                // n is 1 here: results with long columns fetch single rows.
                const bool text = column.kind == StoreKind::Text;
                if (!readLong(statement, SQLUSMALLINT(i + 1), text ? textType : SQLSMALLINT(SQL_C_BINARY), piece,
                              longValue)) {
                    store.appendNull(int(i));
                } else if (text && utf8Text) {
                    store.appendText(int(i), longValue.data(), longValue.size());
                } else if (text) {
                    store.appendUtf16(int(i), reinterpret_cast<const char16_t *>(longValue.data()),
                                      longValue.size() / sizeof(char16_t));
                } else {
                    store.appendBytes(int(i), longValue.data(), longValue.size());
                }
            }
        }
        store.commitRows(n);
        if (progress) {
            progress->rowsRead(store.rowCount());
        }
    }

    bool complete = true;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!overflowed[i]) {
            continue;
        }
        complete = false;
        RecordsetColumn &c = columns[i];
        // One value of unknown length outweighs the measured ones, since the longest known size
        // might still be too small.
        const std::optional<std::size_t> bytes =
            lengthUnknown[i] ? std::nullopt : std::optional<std::size_t>(longest[i]);
        if (c.kind == StoreKind::Text) {
            // Rounds bytes up to whole code units: 300 bytes of UTF-16 become 150 units, which
            // bind exactly 300 data bytes next time.
            const std::size_t units = bytes ? (*bytes + textUnit - 1) / textUnit : 0;
            if (!bytes || *bytes > kMaxBoundTextBytes) {
                // The next run leaves this column unbound and reads it with readLong, so its
                // capacity no longer matters.
                c.isLong = true;
                c.capacity = 0;
            } else {
                c.capacity = units;
            }
        } else if (c.kind == StoreKind::Binary) {
            if (!bytes || *bytes > kMaxBoundBytes) {
                c.isLong = true;
                c.capacity = 0;
            } else {
                c.capacity = *bytes;
            }
        } else {
            // Decimal and time text: never long, just more room.
            c.capacity = bytes ? *bytes : c.capacity * 4;
        }
    }
    return complete;
}

} // namespace odbc
