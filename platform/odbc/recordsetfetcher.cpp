#include "recordsetfetcher.h"

#include "diagnostics.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace odbc {

namespace {

constexpr SQLULEN kBlockRows = 1000;
// A block's buffers stay below this; wide rows get fewer rows per block.
constexpr std::size_t kBlockBytes = std::size_t{16} << 20;
// Beyond these a value that did not fit makes its column long.
constexpr std::size_t kMaxBoundTextBytes = 16000;
constexpr std::size_t kMaxBoundBytes = 8000;
// The piece size for SQLGetData.
constexpr std::size_t kPieceBytes = 64 * 1024;

struct Binding {
    int column = 0;
    StoreKind kind = StoreKind::None;
    SQLSMALLINT cType = 0;
    SQLLEN elementBytes = 0; // buffer per row, terminator included
    SQLLEN dataBytes = 0;    // room for the value itself
    bool canonicalText = false; // a date or timestamp read as its text
    std::vector<char> data;
    std::vector<SQLLEN> indicators;
};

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
        if (rc == SQL_NO_DATA) {
            return true;
        }
        check(rc, SQL_HANDLE_STMT, statement);
        if (indicator == SQL_NULL_DATA) {
            return false;
        }
        const bool more = rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > room);
        const std::size_t got = more ? std::size_t(room) : std::size_t(indicator);
        value.append(piece.data(), got);
        if (!more) {
            return true;
        }
    }
}

// How text travels from the driver: UTF-8 bytes or UTF-16 units.
struct TextForm {
    bool utf8 = false;
    SQLSMALLINT cType = SQL_C_WCHAR;
    std::size_t unit = sizeof(SQLWCHAR); // bytes per code unit
};

// Appends text of `size` bytes in the form the driver gave it.
inline void appendTextValue(ColumnStore &store, int column, const TextForm &text, const char *value, std::size_t size)
{
    if (text.utf8) {
        store.appendText(column, value, size);
    } else {
        store.appendUtf16(column, reinterpret_cast<const char16_t *>(value), size / sizeof(SQLWCHAR));
    }
}

// The buffer of one short column: room for its declared size, plus a
// terminator where the driver writes one.
Binding makeBinding(const RecordsetColumn &c, int column, const TextForm &text)
{
    Binding b;
    b.column = column;
    b.kind = c.kind;
    b.cType = c.kind == StoreKind::Text ? text.cType : fetchCType(c.kind);
    if (c.temporalAsText) {
        b.canonicalText = true;
        b.cType = SQL_C_CHAR;
        b.dataBytes = SQLLEN(c.capacity);
        b.elementBytes = b.dataBytes + 1;
        return b;
    }
    switch (c.kind) {
    case StoreKind::Text:
        b.dataBytes = SQLLEN(c.capacity * text.unit);
        b.elementBytes = b.dataBytes + SQLLEN(text.unit);
        break;
    case StoreKind::Decimal:
    case StoreKind::Time:
        b.dataBytes = SQLLEN(c.capacity);
        b.elementBytes = b.dataBytes + 1;
        break;
    case StoreKind::Binary:
        b.dataBytes = SQLLEN(std::max<std::size_t>(c.capacity, 1));
        b.elementBytes = b.dataBytes;
        break;
    default:
        b.dataBytes = b.elementBytes = SQLLEN(valueWidth(c.kind));
        break;
    }
    return b;
}

// A long column read value by value with SQLGetData rather than bound.
bool readInPieces(const RecordsetColumn &c)
{
    return c.kind != StoreKind::None && c.isLong && !c.boundFirst;
}

// Every column that is fetched and not read in pieces is bound; the others
// are read with SQLGetData (long) or stay NULL (kinds the store cannot hold).
std::vector<Binding> shortColumnBindings(const std::vector<RecordsetColumn> &columns, const TextForm &text)
{
    std::vector<Binding> bindings;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const RecordsetColumn &c = columns[i];
        if (c.kind != StoreKind::None && !readInPieces(c)) {
            bindings.push_back(makeBinding(c, int(i), text));
        }
    }
    return bindings;
}

// Rows per block: a single row when long columns are read with
// SQLGetData, else as many as fit kBlockBytes, at most kBlockRows.
SQLULEN blockRows(const std::vector<Binding> &bindings, bool hasLong)
{
    if (hasLong) {
        return 1;
    }
    std::size_t rowBytes = 0;
    for (const Binding &b : bindings) {
        rowBytes += std::size_t(b.elementBytes) + sizeof(SQLLEN);
    }
    return std::clamp<SQLULEN>(kBlockBytes / std::max<std::size_t>(rowBytes, 1), 1, kBlockRows);
}

// Asks for column-wise blocks of `rows` rows; returns the rows the driver
// granted, which may be fewer (01S02).
SQLULEN setBlockSize(SQLHSTMT statement, SQLULEN rows)
{
    check(api().SQLSetStmtAttrW(statement, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQLULEN(SQL_BIND_BY_COLUMN)),
                                0),
          SQL_HANDLE_STMT, statement);
    check(api().SQLSetStmtAttrW(statement, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0),
          SQL_HANDLE_STMT, statement);
    SQLULEN granted = rows;
    if (SQL_SUCCEEDED(api().SQLGetStmtAttrW(statement, SQL_ATTR_ROW_ARRAY_SIZE, &granted, 0, nullptr)) && granted > 0
        && granted < rows) {
        return granted;
    }
    return rows;
}

void bindBlock(SQLHSTMT statement, std::vector<Binding> &bindings, SQLULEN rows)
{
    for (Binding &b : bindings) {
        b.data.resize(std::size_t(b.elementBytes) * rows);
        b.indicators.resize(rows);
        check(api().SQLBindCol(statement, SQLUSMALLINT(b.column + 1), b.cType, b.data.data(), b.elementBytes,
                               b.indicators.data()),
              SQL_HANDLE_STMT, statement);
    }
}

// The MariaDB driver leaves the indicator of a non-NULL BIT value
// unwritten in a block fetch, so a NULL of the block before would stick
// to the row in its place; a fixed-width value whose indicator nobody
// wrote is present.
void presetFixedIndicators(std::vector<Binding> &bindings)
{
    for (Binding &b : bindings) {
        if (isFixedWidth(b.kind) && !b.canonicalText) {
            std::fill(b.indicators.begin(), b.indicators.end(), b.elementBytes);
        }
    }
}

// A block that came with warnings may hold rows the driver could not read.
void raiseRowErrors(SQLHSTMT statement, const std::vector<SQLUSMALLINT> &statuses, std::size_t rows)
{
    for (std::size_t r = 0; r < rows; ++r) {
        if (statuses[r] == SQL_ROW_ERROR) {
            Diagnostics::read(SQL_HANDLE_STMT, statement).raise();
        }
    }
}

// Per column, of the values that did not fit their buffers: the longest
// (bytes), and whether the driver could not say how long one was.
struct Overflow {
    explicit Overflow(std::size_t columns)
        : longest(columns, 0), overflowed(columns, false), lengthUnknown(columns, false)
    {
    }

    void note(int column, SQLLEN indicator)
    {
        const std::size_t c = std::size_t(column);
        overflowed[c] = true;
        if (indicator == SQL_NO_TOTAL) {
            lengthUnknown[c] = true;
        } else {
            longest[c] = std::max(longest[c], std::size_t(indicator));
        }
    }

    bool outgrewBoundFirst(const std::vector<RecordsetColumn> &columns) const
    {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (overflowed[c] && columns[c].boundFirst) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::size_t> longest;
    std::vector<bool> overflowed;
    std::vector<bool> lengthUnknown;
};

// The `rows` fixed-width values of a block, appended whole, converted to
// the store's packed form where it differs from the driver's; the NULLs
// among them are marked after. `packed` has room for a block.
void appendFixedBlock(ColumnStore &store, const Binding &b, std::size_t rows, std::vector<std::uint64_t> &packed)
{
    const std::size_t base = store.rowCount();
    const int c = b.column;
    switch (b.kind) {
    case StoreKind::Date: {
        auto *out = reinterpret_cast<std::uint32_t *>(packed.data());
        for (std::size_t r = 0; r < rows; ++r) {
            SQL_DATE_STRUCT d;
            std::memcpy(&d, b.data.data() + r * sizeof d, sizeof d);
            out[r] = packDate({d.year, d.month, d.day});
        }
        store.appendFixedRun(c, out, rows);
        break;
    }
    case StoreKind::Float: {
        // Bound as doubles; the values came from single-precision
        // columns, so narrowing them loses nothing.
        auto *out = reinterpret_cast<float *>(packed.data());
        for (std::size_t r = 0; r < rows; ++r) {
            double d;
            std::memcpy(&d, b.data.data() + r * sizeof d, sizeof d);
            out[r] = float(d);
        }
        store.appendFixedRun(c, out, rows);
        break;
    }
    case StoreKind::Timestamp:
        for (std::size_t r = 0; r < rows; ++r) {
            SQL_TIMESTAMP_STRUCT t;
            std::memcpy(&t, b.data.data() + r * sizeof t, sizeof t);
            packed[r] = packTimestamp({t.year, t.month, t.day, t.hour, t.minute, t.second, int(t.fraction / 1000)});
        }
        store.appendFixedRun(c, packed.data(), rows);
        break;
    default:
        store.appendFixedRun(c, b.data.data(), rows);
        break;
    }
    for (std::size_t r = 0; r < rows; ++r) {
        if (b.indicators[r] == SQL_NULL_DATA) {
            store.setNull(c, base + r);
        }
    }
}

// `count` decimal digits at `p`; -1 when one of them is not a digit.
inline int digitsAt(const char *p, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned digit = unsigned(static_cast<unsigned char>(p[i])) - '0';
        if (digit > 9) {
            return -1;
        }
        value = value * 10 + int(digit);
    }
    return value;
}

// "YYYY-MM-DD" taken apart as the SQLite driver does; false for any other
// form, or a month or day no calendar has, where the driver's own reading
// (which keeps "2020-13-45" and makes something of "20200102") is left to
// decide.
bool canonicalDate(const char *p, std::size_t size, DateParts &date)
{
    if (size != 10 || p[4] != '-' || p[7] != '-') {
        return false;
    }
    date = {digitsAt(p, 4), digitsAt(p + 5, 2), digitsAt(p + 8, 2)};
    return date.year >= 0 && date.month >= 1 && date.month <= 12 && date.day >= 1 && date.day <= 31;
}

// "YYYY-MM-DD HH:MM:SS" with up to nine places of a second after a point,
// as SQLite's datetime() and strftime('%f') write it; false otherwise.
bool canonicalTimestamp(const char *p, std::size_t size, TimestampParts &t)
{
    DateParts date;
    if (size < 19 || size == 20 || size > 29 || !canonicalDate(p, 10, date) || p[10] != ' ' || p[13] != ':'
        || p[16] != ':' || (size > 19 && p[19] != '.')) {
        return false;
    }
    const int hour = digitsAt(p + 11, 2);
    const int minute = digitsAt(p + 14, 2);
    const int second = digitsAt(p + 17, 2);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        return false;
    }
    // The driver's fraction is in nanoseconds: the places padded to nine.
    long nanoseconds = 0;
    for (std::size_t i = 20; i < 29; ++i) {
        int digit = 0;
        if (i < size) {
            digit = digitsAt(p + i, 1);
            if (digit < 0) {
                return false;
            }
        }
        nanoseconds = nanoseconds * 10 + digit;
    }
    t = {date.year, date.month, date.day, hour, minute, second, int(nanoseconds / 1000)};
    return true;
}

// The `rows` dates or timestamps of a block read as text, packed as the
// store holds them. Returns false at the first value not in its canonical
// form: the caller reads the column through the driver's structures then.
bool appendCanonicalBlock(ColumnStore &store, const Binding &b, std::size_t rows, std::vector<std::uint64_t> &packed)
{
    const bool isDate = b.kind == StoreKind::Date;
    auto *dates = reinterpret_cast<std::uint32_t *>(packed.data());
    for (std::size_t r = 0; r < rows; ++r) {
        const SQLLEN indicator = b.indicators[r];
        const char *value = b.data.data() + r * std::size_t(b.elementBytes);
        if (indicator == SQL_NULL_DATA) {
            if (isDate) {
                dates[r] = 0;
            } else {
                packed[r] = 0;
            }
        } else if (indicator < 0 || indicator > b.dataBytes) {
            return false;
        } else if (isDate) {
            DateParts date;
            if (!canonicalDate(value, std::size_t(indicator), date)) {
                return false;
            }
            dates[r] = packDate(date);
        } else {
            TimestampParts timestamp;
            if (!canonicalTimestamp(value, std::size_t(indicator), timestamp)) {
                return false;
            }
            packed[r] = packTimestamp(timestamp);
        }
    }
    const std::size_t base = store.rowCount();
    if (isDate) {
        store.appendFixedRun(b.column, dates, rows);
    } else {
        store.appendFixedRun(b.column, packed.data(), rows);
    }
    for (std::size_t r = 0; r < rows; ++r) {
        if (b.indicators[r] == SQL_NULL_DATA) {
            store.setNull(b.column, base + r);
        }
    }
    return true;
}

// The `rows` variable-length values of a block (text, decimal and time
// text, binary), one by one. A value that did not fit is kept cut to its
// buffer and noted in `overflow`, so the caller can read again.
void appendVariableBlock(ColumnStore &store, const Binding &b, std::size_t rows, const TextForm &text,
                         Overflow &overflow)
{
    const int c = b.column;
    for (std::size_t r = 0; r < rows; ++r) {
        const SQLLEN indicator = b.indicators[r];
        if (indicator == SQL_NULL_DATA) {
            store.appendNull(c);
            continue;
        }
        SQLLEN length = indicator;
        if (indicator == SQL_NO_TOTAL || indicator > b.dataBytes) {
            overflow.note(c, indicator);
            length = b.dataBytes;
        }
        const char *value = b.data.data() + r * std::size_t(b.elementBytes);
        if (b.kind == StoreKind::Text) {
            appendTextValue(store, c, text, value, std::size_t(length));
        } else {
            store.appendBytes(c, value, std::size_t(length));
        }
    }
}

// The values of the columns that are not bound: NULLs for kinds the store
// cannot hold, the long ones read in pieces. Long columns come with
// single-row blocks, so `rows` is 1 whenever there are any.
struct UnboundReader {
    UnboundReader(SQLHSTMT statement, const std::vector<RecordsetColumn> &columns, const TextForm &text,
                  bool hasLong)
        : statement(statement), columns(columns), text(text), piece(hasLong ? kPieceBytes : 0)
    {
    }

    void append(ColumnStore &store, std::size_t rows)
    {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const RecordsetColumn &column = columns[i];
            if (column.kind == StoreKind::None) {
                for (std::size_t r = 0; r < rows; ++r) {
                    store.appendNull(int(i));
                }
            } else if (readInPieces(column)) {
                appendLong(store, int(i), column.kind == StoreKind::Text);
            }
        }
    }

    void appendLong(ColumnStore &store, int column, bool isText)
    {
        if (!readLong(statement, SQLUSMALLINT(column + 1), isText ? text.cType : SQLSMALLINT(SQL_C_BINARY), piece,
                      value)) {
            store.appendNull(column);
        } else if (isText) {
            appendTextValue(store, column, text, value.data(), value.size());
        } else {
            store.appendBytes(column, value.data(), value.size());
        }
    }

    SQLHSTMT statement;
    const std::vector<RecordsetColumn> &columns;
    TextForm text;
    std::vector<char> piece;
    std::string value;
};

// Gives each column whose values outgrew their buffers room for the
// longest seen, or makes it long. Returns false when there was any.
bool growOverflowed(std::vector<RecordsetColumn> &columns, const Overflow &overflow, const TextForm &text)
{
    bool complete = true;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!overflow.overflowed[i]) {
            continue;
        }
        complete = false;
        RecordsetColumn &c = columns[i];
        const std::optional<std::size_t> bytes =
            overflow.lengthUnknown[i] ? std::nullopt : std::optional<std::size_t>(overflow.longest[i]);
        if (c.boundFirst) {
            // A long column's values come in any length: in pieces from now on.
            c.boundFirst = false;
            c.capacity = 0;
        } else if (c.kind == StoreKind::Text) {
            const std::size_t units = bytes ? (*bytes + text.unit - 1) / text.unit : 0;
            if (!bytes || *bytes > kMaxBoundTextBytes) {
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

// A date or timestamp that holds a value in another form than the canonical
// one: every such column is read again through the driver's structures,
// which give each value the meaning they always gave it. All at once, so
// that a few such columns cost one more run of the statement, not one each.
bool readWithoutCanonicalText(std::vector<RecordsetColumn> &columns)
{
    for (RecordsetColumn &c : columns) {
        if (c.temporalAsText) {
            c.temporalAsText = false;
            c.capacity = 0;
        }
    }
    return false;
}

} // namespace

bool RecordsetFetcher::fetch(SQLHSTMT statement, std::vector<RecordsetColumn> &columns, bool utf8Text,
                             ColumnStore &store, OpenProgress *progress)
{
    TextForm text;
    if (utf8Text) {
        text = {true, SQL_C_CHAR, 1};
    }
    const bool hasLong = std::any_of(columns.begin(), columns.end(), readInPieces);

    std::vector<Binding> bindings = shortColumnBindings(columns, text);
    BindingReset reset(statement);
    const SQLULEN rows = setBlockSize(statement, blockRows(bindings, hasLong));
    SQLULEN fetched = 0;
    std::vector<SQLUSMALLINT> statuses(rows);
    check(api().SQLSetStmtAttrW(statement, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_HANDLE_STMT, statement);
    check(api().SQLSetStmtAttrW(statement, SQL_ATTR_ROW_STATUS_PTR, statuses.data(), 0), SQL_HANDLE_STMT, statement);
    bindBlock(statement, bindings, rows);

    Overflow overflow(columns.size());
    UnboundReader unbound(statement, columns, text, hasLong);
    std::vector<std::uint64_t> packed(rows);
    for (;;) {
        presetFixedIndicators(bindings);
        const SQLRETURN rc = api().SQLFetch(statement);
        if (rc == SQL_NO_DATA) {
            break;
        }
        check(rc, SQL_HANDLE_STMT, statement);
        const std::size_t n = std::min<std::size_t>(fetched, rows);
        if (rc == SQL_SUCCESS_WITH_INFO) {
            raiseRowErrors(statement, statuses, n);
        }
        for (const Binding &b : bindings) {
            if (b.canonicalText) {
                if (!appendCanonicalBlock(store, b, n, packed)) {
                    return readWithoutCanonicalText(columns);
                }
            } else if (isFixedWidth(b.kind)) {
                appendFixedBlock(store, b, n, packed);
            } else {
                appendVariableBlock(store, b, n, text, overflow);
            }
        }
        unbound.append(store, n);
        if (overflow.outgrewBoundFirst(columns)) {
            // No use reading on: the next run reads that column in pieces.
            return growOverflowed(columns, overflow, text);
        }
        store.commitRows(n);
        if (progress) {
            progress->rowsRead(store.rowCount());
        }
    }
    return growOverflowed(columns, overflow, text);
}

} // namespace odbc
