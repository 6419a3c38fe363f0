#include "columnstore.h"

// Between the program's values and what the store holds: a Variant
// converted to a column's kind when appended, and a stored value given
// back as a Variant; the packed dates and timestamps.

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <cmath>
#include <limits>
#include <optional>

namespace odbc {

namespace {

// "1.5e+20", ".5", "-.25E-3" and the like as plain decimal text, which is
// what Bcd reads. The SQLite driver writes DECIMAL columns held as REAL in
// exponent form once they are large; every digit it gives is kept.
QString plainDecimal(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::size_t e = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        bool ok = false;
        exponent = QByteArray(text.data() + e + 1, qsizetype(text.size() - e - 1)).toLongLong(&ok);
        if (!ok || exponent > 400 || exponent < -400) {
            return QString::fromLatin1(text.data(), qsizetype(text.size()));
        }
    }
    std::string digits;
    long long pointAt = -1;
    for (char c : mantissa) {
        if (c == '.') {
            pointAt = (long long)digits.size();
        } else {
            digits.push_back(c);
        }
    }
    if (pointAt < 0) {
        pointAt = (long long)digits.size();
    }
    pointAt += exponent;
    if (pointAt <= 0) {
        digits.insert(0, std::size_t(-pointAt) + 1, '0');
        pointAt = 1;
    } else if (pointAt > (long long)digits.size()) {
        digits.append(std::size_t(pointAt) - digits.size(), '0');
    }
    std::string result = negative ? "-" : "";
    result.append(digits, 0, std::size_t(pointAt));
    if (std::size_t(pointAt) < digits.size()) {
        result.push_back('.');
        result.append(digits, std::size_t(pointAt));
    }
    return QString::fromLatin1(result.data(), qsizetype(result.size()));
}

// "YYYY-MM-DD" as a date, and "YYYY-MM-DD HH:MM:SS[.fraction][+zone]" as a
// timestamp: its wall-clock fields, the zone dropped as the driver's own
// structure drops it. Nothing for any other text.
std::optional<Variant> dateTimeValue(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?: (\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(?:[+-]\d{2}(?::?\d{2}){0,2})?)?$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid() || date.year() < 1) {
        return std::nullopt;
    }
    if (!m.hasCaptured(4)) {
        return Variant(date);
    }
    const int msec = m.hasCaptured(7) ? (m.captured(7) + QStringLiteral("00")).left(3).toInt() : 0;
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), msec);
    if (!time.isValid()) {
        return std::nullopt;
    }
    return Variant(QDateTime(date, time, Qt::UTC));
}

// "[-]H+:MM:SS[.fraction]" as a time of day when it is one; MariaDB's TIME
// also holds durations beyond a day, which stay text. A date or timestamp
// held as text (PostgreSQL's, see planStorage) comes as a date or a
// timestamp when it is an ordinary one; infinity, -infinity and dates
// before the common era stay the text the database gave.
Variant timeValue(std::string_view text)
{
    const QString string = QString::fromLatin1(text.data(), qsizetype(text.size()));
    if (string.size() >= 10 && string[4] == QLatin1Char('-')) {
        if (std::optional<Variant> value = dateTimeValue(string)) {
            return *value;
        }
        return string;
    }
    const QStringList parts = string.split(QLatin1Char(':'));
    if (parts.size() == 3 && !string.startsWith(QLatin1Char('-'))) {
        bool okHour = false;
        bool okMinute = false;
        bool okSecond = false;
        const int hour = parts[0].toInt(&okHour);
        const int minute = parts[1].toInt(&okMinute);
        const QStringList seconds = parts[2].split(QLatin1Char('.'));
        const int second = seconds[0].toInt(&okSecond);
        int msec = 0;
        if (seconds.size() == 2) {
            msec = (seconds[1] + QStringLiteral("000")).left(3).toInt();
        }
        if (okHour && okMinute && okSecond && QTime::isValid(hour, minute, second, msec)) {
            return QTime(hour, minute, second, msec);
        }
    }
    return string;
}

template <typename T>
void storeInt(ColumnStore &store, int column, long long value, bool ok)
{
    if (!ok || value < (long long)std::numeric_limits<T>::min()
        || (value > 0 && (unsigned long long)value > (unsigned long long)std::numeric_limits<T>::max())) {
        store.appendNull(column);
        return;
    }
    store.appendFixed<T>(column, T(value));
}

long long toInteger(const Variant &value, bool &ok)
{
    ok = true;
    if (const auto *v = value.getIf<std::int64_t>()) {
        return *v;
    }
    if (const auto *v = value.getIf<std::uint64_t>()) {
        ok = *v <= std::uint64_t(std::numeric_limits<long long>::max());
        return (long long)*v;
    }
    if (const auto *v = value.getIf<bool>()) {
        return *v ? 1 : 0;
    }
    if (const auto *v = value.getIf<double>()) {
        ok = std::isfinite(*v) && std::abs(*v) < 9.2e18;
        return ok ? (long long)std::llround(*v) : 0;
    }
    if (const auto *v = value.getIf<Bcd>()) {
        return v->toString().section(QLatin1Char('.'), 0, 0).toLongLong(&ok);
    }
    if (const auto *v = value.getIf<QString>()) {
        return v->trimmed().toLongLong(&ok);
    }
    ok = false;
    return 0;
}

double toReal(const Variant &value, bool &ok)
{
    ok = true;
    if (const auto *v = value.getIf<double>()) {
        return *v;
    }
    if (const auto *v = value.getIf<std::int64_t>()) {
        return double(*v);
    }
    if (const auto *v = value.getIf<std::uint64_t>()) {
        return double(*v);
    }
    if (const auto *v = value.getIf<bool>()) {
        return *v ? 1 : 0;
    }
    if (const auto *v = value.getIf<Bcd>()) {
        return v->toString().toDouble(&ok);
    }
    if (const auto *v = value.getIf<QString>()) {
        return v->trimmed().toDouble(&ok);
    }
    ok = false;
    return 0;
}

QString toText(const Variant &value)
{
    return std::visit(
        [](const auto &v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>) {
                return v;
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? QStringLiteral("1") : QStringLiteral("0");
            } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
                return QString::number(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return QString::number(v, 'g', 17);
            } else if constexpr (std::is_same_v<T, Bcd>) {
                return v.toString();
            } else if constexpr (std::is_same_v<T, QByteArray>) {
                return QString::fromUtf8(v);
            } else if constexpr (std::is_same_v<T, QDate>) {
                return v.toString(Qt::ISODate);
            } else if constexpr (std::is_same_v<T, QTime>) {
                return v.toString(v.msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss"));
            } else if constexpr (std::is_same_v<T, QDateTime>) {
                return v.toString(v.time().msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                                  : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            } else {
                return QString();
            }
        },
        value.storage());
}

// An integer column's value, NULL when it does not fit the column's width.
void appendInteger(ColumnStore &store, int column, const Variant &value)
{
    bool ok = false;
    const long long v = toInteger(value, ok);
    switch (store.kind(column)) {
    case StoreKind::Bool:
        return storeInt<std::uint8_t>(store, column, v != 0, ok);
    case StoreKind::Int8:
        return storeInt<std::int8_t>(store, column, v, ok);
    case StoreKind::UInt8:
        return storeInt<std::uint8_t>(store, column, v, ok);
    case StoreKind::Int16:
        return storeInt<std::int16_t>(store, column, v, ok);
    case StoreKind::UInt16:
        return storeInt<std::uint16_t>(store, column, v, ok);
    case StoreKind::Int32:
        return storeInt<std::int32_t>(store, column, v, ok);
    case StoreKind::UInt32:
        return storeInt<std::uint32_t>(store, column, v, ok);
    default:
        return storeInt<std::int64_t>(store, column, v, ok);
    }
}

// An unsigned 64-bit value: taken whole from its own type or from text,
// which may exceed the largest signed value; anything else through the
// signed conversion, NULL when negative.
void appendUnsigned64(ColumnStore &store, int column, const Variant &value)
{
    bool ok = false;
    if (const auto *v = value.getIf<std::uint64_t>()) {
        store.appendFixed<std::uint64_t>(column, *v);
        return;
    }
    if (const auto *v = value.getIf<QString>()) {
        const unsigned long long parsed = v->trimmed().toULongLong(&ok);
        ok ? store.appendFixed<std::uint64_t>(column, parsed) : store.appendNull(column);
        return;
    }
    const long long v = toInteger(value, ok);
    ok &= v >= 0;
    ok ? store.appendFixed<std::uint64_t>(column, std::uint64_t(v)) : store.appendNull(column);
}

// A value as text: UTF-8 for a text column; decimal and time text, which
// is ASCII, as Latin-1 bytes.
void appendAsText(ColumnStore &store, int column, const Variant &value)
{
    const QString text = toText(value);
    if (store.kind(column) == StoreKind::Text) {
        store.appendUtf16(column, reinterpret_cast<const char16_t *>(text.utf16()), std::size_t(text.size()));
    } else {
        const QByteArray latin = text.toLatin1();
        store.appendBytes(column, latin.constData(), std::size_t(latin.size()));
    }
}

// A date, a timestamp's date or ISO text as a date; invalid otherwise.
QDate toDate(const Variant &value)
{
    if (const auto *v = value.getIf<QDate>()) {
        return *v;
    }
    if (const auto *v = value.getIf<QDateTime>()) {
        return v->date();
    }
    if (const auto *v = value.getIf<QString>()) {
        return QDate::fromString(v->trimmed().left(10), Qt::ISODate);
    }
    return {};
}

// A timestamp, a date at midnight or ISO text as a timestamp; invalid
// otherwise.
QDateTime toDateTime(const Variant &value)
{
    if (const auto *v = value.getIf<QDateTime>()) {
        return *v;
    }
    if (const auto *v = value.getIf<QDate>()) {
        return QDateTime(*v, QTime(0, 0), Qt::UTC);
    }
    if (const auto *v = value.getIf<QString>()) {
        return QDateTime::fromString(v->trimmed(), Qt::ISODateWithMs);
    }
    return {};
}

// The wall-clock fields of `dateTime`, packed as the store holds them.
std::uint64_t packDateTime(const QDateTime &dateTime)
{
    const QDate d = dateTime.date();
    const QTime t = dateTime.time();
    return packTimestamp({d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec() * 1000});
}

// Decimal text as a Bcd, or as plain text when it is no number Bcd holds.
Variant decimalValue(std::string_view text)
{
    const QString plain = plainDecimal(text);
    if (std::optional<Bcd> bcd = Bcd::fromString(plain)) {
        return *bcd;
    }
    return plain;
}

} // namespace

std::uint32_t packDate(const DateParts &date) noexcept
{
    return std::uint32_t(std::uint16_t(date.year)) << 16 | std::uint32_t(date.month & 0xff) << 8
           | std::uint32_t(date.day & 0xff);
}

DateParts unpackDate(std::uint32_t packed) noexcept
{
    return {int(std::int16_t(packed >> 16)), int(packed >> 8 & 0xff), int(packed & 0xff)};
}

std::uint64_t packTimestamp(const TimestampParts &t) noexcept
{
    return std::uint64_t(std::uint16_t(t.year)) << 46 | std::uint64_t(t.month & 0xf) << 42
           | std::uint64_t(t.day & 0x1f) << 37 | std::uint64_t(t.hour & 0x1f) << 32
           | std::uint64_t(t.minute & 0x3f) << 26 | std::uint64_t(t.second & 0x3f) << 20
           | std::uint64_t(t.microsecond & 0xfffff);
}

TimestampParts unpackTimestamp(std::uint64_t p) noexcept
{
    return {int(std::int16_t(p >> 46 & 0xffff)),
            int(p >> 42 & 0xf),
            int(p >> 37 & 0x1f),
            int(p >> 32 & 0x1f),
            int(p >> 26 & 0x3f),
            int(p >> 20 & 0x3f),
            int(p & 0xfffff)};
}

void ColumnStore::appendValue(int column, const Variant &value)
{
    if (value.isNull()) {
        appendNull(column);
        return;
    }
    bool ok = false;
    switch (kind(column)) {
    case StoreKind::None:
        appendNull(column);
        return;
    case StoreKind::Bool:
    case StoreKind::Int8:
    case StoreKind::UInt8:
    case StoreKind::Int16:
    case StoreKind::UInt16:
    case StoreKind::Int32:
    case StoreKind::UInt32:
    case StoreKind::Int64:
        appendInteger(*this, column, value);
        return;
    case StoreKind::UInt64:
        appendUnsigned64(*this, column, value);
        return;
    case StoreKind::Float: {
        const double v = toReal(value, ok);
        ok ? appendFixed<float>(column, float(v)) : appendNull(column);
        return;
    }
    case StoreKind::Double: {
        const double v = toReal(value, ok);
        ok ? appendFixed<double>(column, v) : appendNull(column);
        return;
    }
    case StoreKind::Date: {
        const QDate date = toDate(value);
        date.isValid() ? appendFixed<std::uint32_t>(column, packDate({date.year(), date.month(), date.day()}))
                       : appendNull(column);
        return;
    }
    case StoreKind::Timestamp: {
        const QDateTime dateTime = toDateTime(value);
        dateTime.isValid() ? appendFixed<std::uint64_t>(column, packDateTime(dateTime)) : appendNull(column);
        return;
    }
    case StoreKind::Decimal:
    case StoreKind::Time:
    case StoreKind::Text:
        appendAsText(*this, column, value);
        return;
    case StoreKind::Binary: {
        const QByteArray bytes = value.is<QByteArray>() ? value.get<QByteArray>() : toText(value).toUtf8();
        appendBytes(column, bytes.constData(), std::size_t(bytes.size()));
        return;
    }
    }
}

Variant ColumnStore::value(std::size_t row, int column) const
{
    if (isNull(row, column)) {
        return {};
    }
    switch (kind(column)) {
    case StoreKind::None:
        return {};
    case StoreKind::Bool:
        return fixed<std::uint8_t>(row, column) != 0;
    case StoreKind::Int8:
    case StoreKind::UInt8:
    case StoreKind::Int16:
    case StoreKind::UInt16:
    case StoreKind::Int32:
    case StoreKind::UInt32:
    case StoreKind::Int64:
        return integerAt(row, column);
    case StoreKind::UInt64:
        return fixed<std::uint64_t>(row, column);
    case StoreKind::Float:
        return double(fixed<float>(row, column));
    case StoreKind::Double:
        return fixed<double>(row, column);
    case StoreKind::Date: {
        const DateParts d = unpackDate(fixed<std::uint32_t>(row, column));
        return QDate(d.year, d.month, d.day);
    }
    case StoreKind::Timestamp: {
        const TimestampParts t = unpackTimestamp(fixed<std::uint64_t>(row, column));
        // Database timestamps carry no zone. As UTC they can hold every
        // wall-clock time, including the ones a daylight-saving change
        // skips locally, which local time would shift.
        return QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second, t.microsecond / 1000),
                         Qt::UTC);
    }
    case StoreKind::Decimal:
        return decimalValue(bytes(row, column));
    case StoreKind::Time:
        return columns_[std::size_t(column)].variable ? timeValue(bytes(row, column))
                                                      : temporalValue(fixed<std::uint64_t>(row, column));
    case StoreKind::Text:
        return decodeUtf8(bytes(row, column));
    case StoreKind::Binary: {
        const std::string_view b = bytes(row, column);
        return QByteArray(b.data(), qsizetype(b.size()));
    }
    }
    return {};
}

} // namespace odbc
