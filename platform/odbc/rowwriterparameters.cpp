/*
 * Turns recordset values and program values into ODBC input parameters and binds them to a
 * statement. addStored chooses the form by the column's kind and addValue by the type the value
 * has; both end in small helpers that append one entry to parameters_, so the order of the add
 * calls must be the order of the markers in the SQL. Each entry owns its bytes, and its indicator
 * gives their length or marks a NULL. bind gives the driver addresses inside those entries, so the
 * object must stay alive and unchanged until the statement has executed.
 */
#include "rowwriterparameters.h"

#include "diagnostics.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <cstring>

namespace odbc {

namespace {

bool isTextType(SQLSMALLINT type)
{
    switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        return true;
    default:
        return false;
    }
}

bool isBinaryType(SQLSMALLINT type)
{
    return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
}

// The SQL type a parameter meets: the column's, when the layer knows it.
SQLSMALLINT targetType(const RecordsetColumn &target, SQLSMALLINT fallback)
{
    // An SQL type of 0 is ODBC's SQL_UNKNOWN_TYPE, which cannot describe a parameter, so it takes
    // the fallback as well.
    return target.kind == StoreKind::None || target.sqlType == 0 ? fallback : target.sqlType;
}

// Digits after the point in a decimal text.
SQLSMALLINT fractionDigits(std::string_view text)
{
    const std::size_t point = text.find('.');
    // "12.50" has length 5 and its point at index 2, which gives 2 digits; "-7" has no point and
    // gives 0.
    return point == std::string_view::npos ? 0 : SQLSMALLINT(text.size() - point - 1);
}

// The fraction digits a timestamp needs, so no driver cuts what it has.
SQLSMALLINT timestampDigits(int microsecond)
{
    if (microsecond == 0) {
        return 0;
    }
    // 250000 microseconds are whole milliseconds and need 3 digits; 250 microseconds need all 6.
    return microsecond % 1000 == 0 ? 3 : 6;
}

QString timeText(const QTime &time)
{
    return time.toString(time.msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss"));
}

} // namespace

// T must be trivially copyable, since the value is copied as raw bytes. A size left at 0 tells
// addValue to fill in the column's size afterwards.
template <typename T>
void RowWriterParameters::addFixed(SQLSMALLINT cType, SQLSMALLINT sqlType, const T &value, SQLULEN size,
                                   SQLSMALLINT digits)
{
    Parameter p;
    p.cType = cType;
    p.sqlType = sqlType;
    p.size = size;
    p.digits = digits;
    p.data.resize(sizeof value);
    std::memcpy(p.data.data(), &value, sizeof value);
    p.indicator = SQLLEN(sizeof value);
    parameters_.push_back(std::move(p));
}

void RowWriterParameters::addText(const QString &text, SQLSMALLINT sqlType)
{
    Parameter p;
    p.cType = SQL_C_WCHAR;
    p.sqlType = sqlType;
    // The size counts UTF-16 units while the indicator counts bytes: "abc" gives size 3, indicator
    // 6 and a buffer of 8 with the terminator. Empty text still declares size 1, because a driver
    // may reject a size of 0. The copy relies on SQLWCHAR being two bytes wide.
    p.size = SQLULEN(std::max<qsizetype>(text.size(), 1));
    const std::size_t bytes = std::size_t(text.size()) * sizeof(SQLWCHAR);
    p.data.resize(bytes + sizeof(SQLWCHAR));
    std::memcpy(p.data.data(), text.utf16(), bytes);
    p.indicator = SQLLEN(bytes);
    parameters_.push_back(std::move(p));
}

void RowWriterParameters::addLatin1(std::string_view text, SQLSMALLINT sqlType, SQLSMALLINT digits)
{
    Parameter p;
    p.cType = SQL_C_CHAR;
    p.sqlType = sqlType;
    // For a decimal this length also counts the sign and the point, so it is never below the
    // number of digits: "-12.50" declares 6 for 4 digits.
    p.size = SQLULEN(std::max<std::size_t>(text.size(), 1));
    p.digits = digits;
    p.data.assign(text.begin(), text.end());
    p.data.push_back('\0');
    p.indicator = SQLLEN(text.size());
    parameters_.push_back(std::move(p));
}

void RowWriterParameters::addBinary(std::string_view bytes, SQLSMALLINT sqlType)
{
    Parameter p;
    p.cType = SQL_C_BINARY;
    p.sqlType = sqlType;
    p.size = SQLULEN(std::max<std::size_t>(bytes.size(), 1));
    p.data.assign(bytes.begin(), bytes.end());
    if (p.data.empty()) {
        p.data.push_back('\0'); // a valid address for an empty value
    }
    p.indicator = SQLLEN(bytes.size());
    parameters_.push_back(std::move(p));
}

bool RowWriterParameters::addBitNumber(std::string_view bytes)
{
    // Most significant byte first, as the database hands the bits over.
    if (bytes.size() > sizeof(std::uint64_t)) {
        return false;
    }
    std::uint64_t number = 0;
    for (const char b : bytes) {
        // The cast to an unsigned byte stops a char of 0x80 or more from being sign-extended over
        // the bits already gathered. Bytes 0x01 0x80 give 1 * 256 + 128 = 384; no bytes give 0.
        number = (number << 8) | std::uint8_t(b);
    }
    addFixed(SQL_C_UBIGINT, SQL_BIGINT, number);
    return true;
}

void RowWriterParameters::addTimestamp(const TimestampParts &t, SQLSMALLINT sqlType)
{
    SQL_TIMESTAMP_STRUCT value{};
    value.year = SQLSMALLINT(t.year);
    value.month = SQLUSMALLINT(t.month);
    value.day = SQLUSMALLINT(t.day);
    value.hour = SQLUSMALLINT(t.hour);
    value.minute = SQLUSMALLINT(t.minute);
    value.second = SQLUSMALLINT(t.second);
    // ODBC counts the fraction in nanoseconds: 250000 microseconds become 250000000.
    value.fraction = SQLUINTEGER(t.microsecond) * 1000;
    const SQLSMALLINT digits = timestampDigits(t.microsecond);
    // The size is the length of the timestamp as text: 19 characters to the second, plus the point
    // and the digits. Three digits make 23.
    addFixed(SQL_C_TYPE_TIMESTAMP, sqlType, value, SQLULEN(digits ? 20 + digits : 19), digits);
}

void RowWriterParameters::addStored(const ColumnStore &store, std::size_t row, int column,
                                    const RecordsetColumn &target)
{
    // The kind also decides which type is read from the store, so target must describe the same
    // column that the store holds at this index.
    switch (target.kind) {
    case StoreKind::Bool:
        addFixed(SQL_C_BIT, SQL_BIT, std::uint8_t(store.fixed<std::uint8_t>(row, column) ? 1 : 0));
        return;
    case StoreKind::Int8:
    case StoreKind::UInt8:
    case StoreKind::Int16:
    case StoreKind::UInt16:
    case StoreKind::Int32:
    case StoreKind::UInt32:
    case StoreKind::Int64:
        // Every integer is bound as a BIGINT.
        addFixed(SQL_C_SBIGINT, SQL_BIGINT, store.integerAt(row, column));
        return;
    case StoreKind::UInt64:
        addFixed(SQL_C_UBIGINT, SQL_BIGINT, store.fixed<std::uint64_t>(row, column));
        return;
    case StoreKind::Float:
        // Widening a float to a double is exact, so the parameter still carries the very value
        // that was read.
        addFixed(SQL_C_DOUBLE, SQL_DOUBLE, double(store.fixed<float>(row, column)));
        return;
    case StoreKind::Double:
        addFixed(SQL_C_DOUBLE, SQL_DOUBLE, store.fixed<double>(row, column));
        return;
    case StoreKind::Date: {
        const DateParts d = unpackDate(store.fixed<std::uint32_t>(row, column));
        SQL_DATE_STRUCT value{SQLSMALLINT(d.year), SQLUSMALLINT(d.month), SQLUSMALLINT(d.day)};
        addFixed(SQL_C_TYPE_DATE, SQL_TYPE_DATE, value, 10);
        return;
    }
    case StoreKind::Timestamp:
        addTimestamp(unpackTimestamp(store.fixed<std::uint64_t>(row, column)), SQL_TYPE_TIMESTAMP);
        return;
    case StoreKind::Decimal: {
        const std::string_view text = store.bytes(row, column);
        // The decimal travels as its own digits, because a double in between could round it.
        addLatin1(text, targetType(target, SQL_DECIMAL), fractionDigits(text));
        return;
    }
    case StoreKind::Time:
        // As text, so MariaDB's durations beyond a day and fractions pass.
        addLatin1(store.textAt(row, column), SQL_VARCHAR, 0);
        return;
    case StoreKind::Text:
        addText(decodeUtf8(store.bytes(row, column)), targetType(target, SQL_WVARCHAR));
        return;
    case StoreKind::Binary:
        // A bit field of more than eight bytes adds nothing here and goes on as plain binary, so
        // there is one parameter either way.
        if (target.bitField && addBitNumber(store.bytes(row, column))) {
            return;
        }
        addBinary(store.bytes(row, column), targetType(target, SQL_VARBINARY));
        return;
    case StoreKind::None:
        break;
    }
    // A column of kind None has no stored value to read; an empty Variant stands in so that its
    // marker still gets a parameter.
    addValue(Variant(), target);
}

void RowWriterParameters::addNull(const RecordsetColumn &target)
{
    Parameter p;
    // A NULL still declares its types, size and digits for the marker it meets. The one-character
    // buffer only provides an address; the indicator alone says NULL.
    p.cType = target.kind == StoreKind::Binary ? SQL_C_BINARY : SQL_C_WCHAR;
    p.sqlType = targetType(target, SQL_WVARCHAR);
    p.size = std::max<SQLULEN>(target.size, 1);
    p.digits = target.digits;
    p.data.resize(sizeof(SQLWCHAR));
    p.indicator = SQL_NULL_DATA;
    parameters_.push_back(std::move(p));
}

// The C type follows the value and the SQL type follows the column, which leaves the conversion to
// the driver: an integer 5 for a decimal column is bound as a 64-bit integer with SQL type
// SQL_DECIMAL. Each branch that goes on to the end has added exactly one parameter, which the code
// after it relies on when it adjusts parameters_.back().
void RowWriterParameters::addValue(const Variant &value, const RecordsetColumn &target)
{
    if (value.isNull()) {
        addNull(target);
        return;
    }
    if (const auto *v = value.getIf<bool>()) {
        addFixed(SQL_C_BIT, targetType(target, SQL_BIT), std::uint8_t(*v ? 1 : 0));
    } else if (const auto *v = value.getIf<std::int64_t>()) {
        addFixed(SQL_C_SBIGINT, targetType(target, SQL_BIGINT), *v);
    } else if (const auto *v = value.getIf<std::uint64_t>()) {
        addFixed(SQL_C_UBIGINT, targetType(target, SQL_BIGINT), *v);
    } else if (const auto *v = value.getIf<double>()) {
        addFixed(SQL_C_DOUBLE, targetType(target, SQL_DOUBLE), *v);
    } else if (const auto *v = value.getIf<Bcd>()) {
        const QByteArray text = v->toString().toLatin1();
        const std::string_view view(text.constData(), std::size_t(text.size()));
        addLatin1(view, targetType(target, SQL_DECIMAL), fractionDigits(view));
        // "1.5" alone would declare size 3; a column of size 10 raises it to 10, while a text
        // longer than the column keeps its own length.
        parameters_.back().size = std::max<SQLULEN>(parameters_.back().size, target.size);
    } else if (const auto *v = value.getIf<QString>()) {
        const SQLSMALLINT type = targetType(target, SQL_WVARCHAR);
        addText(*v, type);
        if (!isTextType(type)) {
            // The driver converts the text; give it the column's size.
            parameters_.back().size = std::max<SQLULEN>(target.size, 1);
            parameters_.back().digits = target.digits;
        }
    } else if (const auto *v = value.getIf<QByteArray>();
               v && target.bitField && addBitNumber(std::string_view(v->constData(), std::size_t(v->size())))) {
        // Bound as the number: the bytes are its bits.
    } else if (const auto *v = value.getIf<QByteArray>()) {
        const SQLSMALLINT type = targetType(target, SQL_VARBINARY);
        // Bytes meant for a column that is not binary are still declared as binary, never as that
        // column's type.
        addBinary(std::string_view(v->constData(), std::size_t(v->size())), isBinaryType(type) ? type : SQL_VARBINARY);
    } else if (const auto *v = value.getIf<QDate>()) {
        SQL_DATE_STRUCT date{SQLSMALLINT(v->year()), SQLUSMALLINT(v->month()), SQLUSMALLINT(v->day())};
        addFixed(SQL_C_TYPE_DATE, targetType(target, SQL_TYPE_DATE), date, 10);
    } else if (const auto *v = value.getIf<QTime>()) {
        const QByteArray text = timeText(*v).toLatin1();
        addLatin1(std::string_view(text.constData(), std::size_t(text.size())), SQL_VARCHAR, 0);
    } else if (const auto *v = value.getIf<QDateTime>()) {
        // The wall-clock fields as given, whatever zone the value names.
        const QDate d = v->date();
        const QTime t = v->time();
        // QTime holds milliseconds, so 123 becomes 123000 microseconds, which timestampDigits
        // gives 3 digits.
        addTimestamp({d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec() * 1000},
                     targetType(target, SQL_TYPE_TIMESTAMP));
    } else {
        addNull(target);
        return;
    }
    // A number or date going to a text or decimal column: the driver
    // converts it and needs the column's size for that.
    Parameter &p = parameters_.back();
    // Only the number and bool branches can arrive with size 0; the other helpers have set at
    // least 1. The lower bound of 1 covers a column whose size is reported as 0.
    if (p.size == 0) {
        p.size = std::max<SQLULEN>(target.size, 1);
    }
}

void RowWriterParameters::addInteger(long long value)
{
    addFixed(SQL_C_SBIGINT, SQL_BIGINT, std::int64_t{value});
}

// Counts by the indicator and not by the buffer, so terminators and the filler byte of an empty
// binary stay out. A NULL costs 16, a 64-bit integer 16 + 8 = 24.
std::size_t RowWriterParameters::wireBytes() const
{
    // A type, a length and a flag per value at most.
    constexpr std::size_t kFraming = 16;
    std::size_t total = 0;
    for (const Parameter &p : parameters_) {
        total += kFraming;
        if (p.indicator == SQL_NULL_DATA) {
            continue;
        }
        if (p.cType != SQL_C_WCHAR) {
            total += std::size_t(std::max<SQLLEN>(p.indicator, 0));
            continue;
        }
        const auto *units = reinterpret_cast<const char16_t *>(p.data.data());
        const std::size_t count = std::size_t(p.indicator) / sizeof(char16_t);
        for (std::size_t i = 0; i < count; ++i) {
            // The text "a€" counts 1 + 3 = 4 bytes, although it takes 4 bytes as UTF-16 only by
            // coincidence: "ab" counts 2.
            const char16_t u = units[i];
            // A surrogate pair is four bytes: two for each half.
            total += u < 0x80 ? 1 : u < 0x800 ? 2 : (u >= 0xD800 && u < 0xE000) ? 2 : 3;
        }
    }
    return total;
}

void RowWriterParameters::bind(SQLHSTMT statement)
{
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        // This must be a reference: the driver keeps the addresses of the data and the indicator
        // and reads them when the statement executes. ODBC numbers markers from 1, hence i + 1
        // below.
        Parameter &p = parameters_[i];
        check(api().SQLBindParameter(statement, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, p.cType, p.sqlType, p.size,
                                     p.digits, p.data.data(), SQLLEN(p.data.size()), &p.indicator),
              SQL_HANDLE_STMT, statement);
    }
}

} // namespace odbc
