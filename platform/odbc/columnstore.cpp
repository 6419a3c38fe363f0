#include "columnstore.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace odbc {

namespace {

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
        return 8;
    case StoreKind::None:
    case StoreKind::Decimal:
    case StoreKind::Time:
    case StoreKind::Text:
    case StoreKind::Binary:
        break;
    }
    return 0;
}

bool isVariable(StoreKind kind)
{
    return kind == StoreKind::Decimal || kind == StoreKind::Time || kind == StoreKind::Text
           || kind == StoreKind::Binary;
}

// Grows `buffer` to hold `size` bytes: doubling, but never past `limit`
// (a full chunk), so a finished chunk carries no spare capacity.
void growTo(std::vector<char> &buffer, std::size_t size, std::size_t limit)
{
    if (size > buffer.capacity()) {
        buffer.reserve(std::min(std::max({size, buffer.capacity() * 2, std::size_t{4096}}), std::max(size, limit)));
    }
    buffer.resize(size);
}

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

void appendUtf8(std::string &out, const char16_t *text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        const char32_t c = text[i];
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xc0 | c >> 6));
            out.push_back(char(0x80 | (c & 0x3f)));
        } else if (c >= 0xd800 && c < 0xdc00 && i + 1 < length && text[i + 1] >= 0xdc00 && text[i + 1] < 0xe000) {
            const char32_t code = 0x10000 + ((c - 0xd800) << 10) + (char32_t(text[i + 1]) - 0xdc00);
            ++i;
            out.push_back(char(0xf0 | code >> 18));
            out.push_back(char(0x80 | (code >> 12 & 0x3f)));
            out.push_back(char(0x80 | (code >> 6 & 0x3f)));
            out.push_back(char(0x80 | (code & 0x3f)));
        } else {
            // Also a surrogate without its partner, which Qt's codec would
            // replace: three bytes, as any other unit of the basic plane.
            out.push_back(char(0xe0 | c >> 12));
            out.push_back(char(0x80 | (c >> 6 & 0x3f)));
            out.push_back(char(0x80 | (c & 0x3f)));
        }
    }
}

namespace {

// The length of the well-formed UTF-8 sequence at p[0..n), or, when there
// is none, minus the length of its maximal ill-formed part (at least 1).
std::ptrdiff_t utf8Sequence(const unsigned char *p, std::size_t n) noexcept
{
    const unsigned char b = p[0];
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) {
        length = 2;
    } else if (b >= 0xe0 && b <= 0xef) {
        length = 3;
        low = b == 0xe0 ? 0xa0 : 0x80;
        high = b == 0xed ? 0x9f : 0xbf; // not a surrogate
    } else if (b >= 0xf0 && b <= 0xf4) {
        length = 4;
        low = b == 0xf0 ? 0x90 : 0x80;
        high = b == 0xf4 ? 0x8f : 0xbf; // not beyond U+10FFFF
    } else {
        return -1;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xbf;
        if (k >= n || p[k] < lo || p[k] > hi) {
            return -std::ptrdiff_t(k);
        }
    }
    return std::ptrdiff_t(length);
}

} // namespace

void appendCheckedUtf8(std::string &out, const char *data, std::size_t size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    std::size_t i = 0;
    std::size_t clean = 0; // start of the run not yet copied
    while (i < size) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const std::ptrdiff_t length = utf8Sequence(p + i, size - i);
        if (length > 0) {
            i += std::size_t(length);
            continue;
        }
        out.append(data + clean, i - clean);
        out.append("\xEF\xBF\xBD");
        i += std::size_t(-length);
        clean = i;
    }
    out.append(data + clean, size - clean);
}

QString decodeUtf8(std::string_view bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n && p[i] < 0x80) {
        ++i;
    }
    if (i == n) {
        return QString::fromLatin1(bytes.data(), qsizetype(n));
    }
    QString result(qsizetype(n), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(result.data());
    std::size_t o = 0;
    for (std::size_t k = 0; k < i; ++k) {
        out[o++] = p[k];
    }
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out[o++] = b;
            i += 1;
        } else if (b < 0xe0 && i + 1 < n) {
            out[o++] = char16_t((b & 0x1f) << 6 | (p[i + 1] & 0x3f));
            i += 2;
        } else if (b < 0xf0 && i + 2 < n) {
            out[o++] = char16_t((b & 0x0f) << 12 | (p[i + 1] & 0x3f) << 6 | (p[i + 2] & 0x3f));
            i += 3;
        } else if (i + 3 < n) {
            const char32_t code = char32_t(b & 0x07) << 18 | char32_t(p[i + 1] & 0x3f) << 12
                                  | char32_t(p[i + 2] & 0x3f) << 6 | char32_t(p[i + 3] & 0x3f);
            out[o++] = char16_t(0xd800 + ((code - 0x10000) >> 10));
            out[o++] = char16_t(0xdc00 + ((code - 0x10000) & 0x3ff));
            i += 4;
        } else {
            out[o++] = u'\ufffd'; // only reachable for bytes this encoder never wrote
            i += 1;
        }
    }
    result.truncate(qsizetype(o));
    return result;
}

ColumnStore::ColumnStore(std::vector<StoreKind> kinds)
{
    columns_.reserve(kinds.size());
    for (StoreKind kind : kinds) {
        Column column;
        column.kind = kind;
        column.variable = isVariable(kind);
        column.width = column.variable || kind == StoreKind::Int64 ? sizeof(std::uint32_t) : fixedWidth(kind);
        columns_.push_back(std::move(column));
    }
}

bool ColumnStore::Chunk::operator==(const Chunk &other) const
{
    if (values != other.values || bytes != other.bytes || bool(nulls) != bool(other.nulls)) {
        return false;
    }
    return !nulls || std::memcmp(nulls.get(), other.nulls.get(), kNullWords * sizeof(std::uint64_t)) == 0;
}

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

void ColumnStore::shareFinishedChunks()
{
    const std::size_t finished = rows_ >> kChunkShift;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        Column &column = columns_[c];
        const bool comparable = c < reference_->columns_.size() && reference_->columns_[c].kind == column.kind
                                && reference_->columns_[c].width == column.width;
        const Column *other = comparable ? &reference_->columns_[c] : nullptr;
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

void ColumnStore::markNull(Column &column, std::size_t row)
{
    Chunk &chunk = unshared(column, row >> kChunkShift);
    if (!chunk.nulls) {
        chunk.nulls = std::make_unique<std::uint64_t[]>(kNullWords); // zeroed
    }
    const std::size_t at = row & (kChunkRows - 1);
    chunk.nulls[at >> 6] |= std::uint64_t{1} << (at & 63);
}

void ColumnStore::widenOffsets(Column &column)
{
    for (std::size_t k = 0; k < column.chunks.size(); ++k) {
        Chunk &chunk = unshared(column, k);
        const std::size_t count = chunk.values.size() / sizeof(std::uint32_t);
        std::vector<char> wide(count * sizeof(std::uint64_t));
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t end;
            std::memcpy(&end, chunk.values.data() + i * sizeof end, sizeof end);
            const std::uint64_t wideEnd = end;
            std::memcpy(wide.data() + i * sizeof wideEnd, &wideEnd, sizeof wideEnd);
        }
        chunk.values = std::move(wide);
    }
    column.width = sizeof(std::uint64_t);
}

void ColumnStore::appendEnd(Column &column, Chunk &chunk)
{
    if (column.width == sizeof(std::uint32_t) && chunk.bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        widenOffsets(column);
    }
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
    if (column.kind == StoreKind::None) {
        ++column.count;
        return;
    }
    Chunk &chunk = chunkFor(column);
    const std::size_t row = column.count;
    if (column.variable) {
        appendEnd(column, chunk);
    } else {
        growTo(chunk.values, chunk.values.size() + column.width, kChunkRows * column.width);
        std::memset(chunk.values.data() + chunk.values.size() - column.width, 0, column.width);
        ++column.count;
    }
    markNull(column, row);
}

void ColumnStore::widenIntegers(Column &column)
{
    for (std::size_t k = 0; k < column.chunks.size(); ++k) {
        Chunk &chunk = unshared(column, k);
        const std::size_t count = chunk.values.size() / sizeof(std::int32_t);
        std::vector<char> wide(count * sizeof(std::int64_t));
        for (std::size_t i = 0; i < count; ++i) {
            std::int32_t narrow;
            std::memcpy(&narrow, chunk.values.data() + i * sizeof narrow, sizeof narrow);
            const std::int64_t value = narrow;
            std::memcpy(wide.data() + i * sizeof value, &value, sizeof value);
        }
        chunk.values = std::move(wide);
    }
    column.width = sizeof(std::int64_t);
}

void ColumnStore::appendFixedRun(int index, const void *values, std::size_t count)
{
    Column &column = columns_[std::size_t(index)];
    const char *from = static_cast<const char *>(values);
    if (column.kind == StoreKind::Int64 && column.width == sizeof(std::int32_t)) {
        std::vector<std::int32_t> narrow(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::int64_t value;
            std::memcpy(&value, from + i * sizeof value, sizeof value);
            if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
                widenIntegers(column);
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

void ColumnStore::setNull(int index, std::size_t row)
{
    Column &column = columns_[std::size_t(index)];
    Chunk &chunk = unshared(column, row >> kChunkShift);
    std::memset(chunk.values.data() + (row & (kChunkRows - 1)) * column.width, 0, column.width);
    markNull(column, row);
}

void ColumnStore::appendBytes(int index, const char *data, std::size_t size)
{
    Column &column = columns_[std::size_t(index)];
    Chunk &chunk = chunkFor(column);
    chunk.bytes.append(data, size);
    appendEnd(column, chunk);
}

void ColumnStore::appendUtf16(int index, const char16_t *text, std::size_t length)
{
    Column &column = columns_[std::size_t(index)];
    Chunk &chunk = chunkFor(column);
    appendUtf8(chunk.bytes, text, length);
    appendEnd(column, chunk);
}

void ColumnStore::appendText(int index, const char *utf8, std::size_t size)
{
    Column &column = columns_[std::size_t(index)];
    Chunk &chunk = chunkFor(column);
    appendCheckedUtf8(chunk.bytes, utf8, size);
    appendEnd(column, chunk);
}

void ColumnStore::appendValueFrom(int column, const ColumnStore &from, std::size_t row)
{
    appendValueFrom(column, from, row, column);
}

void ColumnStore::appendValueFrom(int column, const ColumnStore &from, std::size_t row, int fromColumn)
{
    const Column &source = from.columns_[std::size_t(fromColumn)];
    if (from.isNull(row, fromColumn)) {
        appendNull(column);
    } else if (source.variable) {
        // A copy first: appending may move the arena the value lies in.
        const std::string value(from.bytes(row, fromColumn));
        appendBytes(column, value.data(), value.size());
    } else if (source.kind == StoreKind::Int64) {
        appendFixed<std::int64_t>(column, from.int64At(row, fromColumn));
    } else {
        char value[8];
        std::memcpy(value,
                    source.chunks[row >> kChunkShift]->values.data() + (row & (kChunkRows - 1)) * source.width,
                    source.width);
        appendFixedRun(column, value, 1);
    }
}

void ColumnStore::appendRow(const ColumnStore &from, std::size_t row)
{
    for (int c = 0; c < columnCount(); ++c) {
        appendValueFrom(c, from, row);
    }
    commitRows(1);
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

void ColumnStore::squeeze()
{
    for (Column &column : columns_) {
        if (!column.chunks.empty() && column.chunks.back().use_count() == 1) {
            column.chunks.back()->values.shrink_to_fit();
            column.chunks.back()->bytes.shrink_to_fit();
        }
        column.chunks.shrink_to_fit();
    }
}

std::string_view ColumnStore::bytes(std::size_t row, int index) const noexcept
{
    const Column &column = columns_[std::size_t(index)];
    const Chunk &chunk = *column.chunks[row >> kChunkShift];
    const std::size_t at = row & (kChunkRows - 1);
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    if (column.width == sizeof(std::uint32_t)) {
        std::uint32_t b = 0;
        std::uint32_t e = 0;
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
        return timeValue(bytes(row, column));
    case StoreKind::Text:
        return decodeUtf8(bytes(row, column));
    case StoreKind::Binary: {
        const std::string_view b = bytes(row, column);
        return QByteArray(b.data(), qsizetype(b.size()));
    }
    }
    return {};
}

bool ColumnStore::sameValue(std::size_t row, const ColumnStore &other, std::size_t otherRow, int column) const
{
    const bool null = isNull(row, column);
    if (null || other.isNull(otherRow, column)) {
        return null == other.isNull(otherRow, column);
    }
    const Column &c = columns_[std::size_t(column)];
    if (c.variable) {
        return bytes(row, column) == other.bytes(otherRow, column);
    }
    if (c.kind == StoreKind::Int64) {
        return int64At(row, column) == other.int64At(otherRow, column);
    }
    const Column &o = other.columns_[std::size_t(column)];
    return std::memcmp(c.chunks[row >> kChunkShift]->values.data() + (row & (kChunkRows - 1)) * c.width,
                       o.chunks[otherRow >> kChunkShift]->values.data() + (otherRow & (kChunkRows - 1)) * o.width,
                       c.width)
           == 0;
}

} // namespace odbc
