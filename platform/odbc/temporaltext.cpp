#include "columnstore.h"

// PostgreSQL's dates and timestamps, read as the text the database writes
// (SqlDialect::datesAsText), held packed in 64 bits while they have its
// canonical form, and written back as the very same text.

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cstdio>

namespace odbc {

namespace {

// The packed layout, from the lowest bit: microsecond (20 bits), second
// (6), minute (6), hour (5), day (5), month (4), year (14), before the
// common era (1), and the form (2).
enum Form : std::uint64_t { DateForm = 0, TimestampForm = 1, Infinity = 2, MinusInfinity = 3 };
constexpr int kYearShift = 46;
constexpr int kBcShift = 60;
constexpr int kFormShift = 61;
constexpr unsigned kMaxYear = (1u << 14) - 1;

struct Fields {
    Form form = DateForm;
    bool bc = false;
    TimestampParts parts;
};

Fields unpack(std::uint64_t packed) noexcept
{
    Fields f;
    f.form = Form(packed >> kFormShift & 3);
    f.bc = (packed >> kBcShift & 1) != 0;
    f.parts = {int(packed >> kYearShift & kMaxYear), int(packed >> 42 & 0xf), int(packed >> 37 & 0x1f),
               int(packed >> 32 & 0x1f),         int(packed >> 26 & 0x3f), int(packed >> 20 & 0x3f),
               int(packed & 0xfffff)};
    return f;
}

// Reads the `count` digits at `at` into `value`.
bool digits(std::string_view text, std::size_t &at, std::size_t count, unsigned &value) noexcept
{
    value = 0;
    for (std::size_t end = at + count; at < end; ++at) {
        if (at >= text.size() || text[at] < '0' || text[at] > '9') {
            return false;
        }
        value = value * 10 + unsigned(text[at] - '0');
    }
    return true;
}

bool expect(std::string_view text, std::size_t &at, char c) noexcept
{
    if (at < text.size() && text[at] == c) {
        ++at;
        return true;
    }
    return false;
}

// " HH:MM:SS[.f]" from `at` to the end: the fraction of one to six digits
// without a trailing zero, as the database writes it.
bool readTime(std::string_view text, std::size_t at, unsigned (&time)[4]) noexcept
{
    if (!expect(text, at, ' ') || !digits(text, at, 2, time[0]) || !expect(text, at, ':')
        || !digits(text, at, 2, time[1]) || !expect(text, at, ':') || !digits(text, at, 2, time[2])
        || time[0] >= 32 || time[1] >= 64 || time[2] >= 64) {
        return false;
    }
    time[3] = 0;
    if (at == text.size()) {
        return true;
    }
    const std::size_t places = text.size() - at - 1;
    if (!expect(text, at, '.') || places < 1 || places > 6 || text.back() == '0'
        || !digits(text, at, places, time[3])) {
        return false;
    }
    for (std::size_t p = places; p < 6; ++p) {
        time[3] *= 10;
    }
    return true;
}

} // namespace

std::optional<std::uint64_t> packTemporalText(std::string_view text) noexcept
{
    if (text == "infinity" || text == "-infinity") {
        return std::uint64_t(text[0] == '-' ? MinusInfinity : Infinity) << kFormShift;
    }
    const bool bc = text.size() > 3 && text.substr(text.size() - 3) == " BC";
    if (bc) {
        text.remove_suffix(3);
    }
    // Four digits of the year, or more without a leading zero.
    std::size_t yearDigits = 0;
    while (yearDigits < text.size() && text[yearDigits] >= '0' && text[yearDigits] <= '9') {
        ++yearDigits;
    }
    std::size_t at = 0;
    unsigned year = 0;
    unsigned month = 0;
    unsigned day = 0;
    if (yearDigits < 4 || yearDigits > 5 || (yearDigits > 4 && text[0] == '0') || !digits(text, at, yearDigits, year)
        || year > kMaxYear || !expect(text, at, '-') || !digits(text, at, 2, month) || !expect(text, at, '-')
        || !digits(text, at, 2, day) || month > 15 || day > 31) {
        return std::nullopt;
    }
    std::uint64_t packed = std::uint64_t(bc) << kBcShift | std::uint64_t(year) << kYearShift
                           | std::uint64_t(month) << 42 | std::uint64_t(day) << 37;
    if (at == text.size()) {
        return packed;
    }
    unsigned time[4];
    if (!readTime(text, at, time)) {
        return std::nullopt;
    }
    return packed | std::uint64_t(TimestampForm) << kFormShift | std::uint64_t(time[0]) << 32
           | std::uint64_t(time[1]) << 26 | std::uint64_t(time[2]) << 20 | time[3];
}

void appendTemporalText(std::string &out, std::uint64_t packed)
{
    const Fields f = unpack(packed);
    if (f.form == Infinity || f.form == MinusInfinity) {
        out.append(f.form == Infinity ? "infinity" : "-infinity");
        return;
    }
    const TimestampParts &t = f.parts;
    char text[48];
    int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
    if (f.form == TimestampForm) {
        n += std::snprintf(text + n, sizeof text - std::size_t(n), " %02d:%02d:%02d", t.hour, t.minute, t.second);
        if (t.microsecond != 0) {
            n += std::snprintf(text + n, sizeof text - std::size_t(n), ".%06d", t.microsecond);
            while (text[n - 1] == '0') {
                --n;
            }
        }
    }
    out.append(text, std::size_t(n));
    if (f.bc) {
        out.append(" BC");
    }
}

// As the text would read (see timeValue): an ordinary date or timestamp of
// four-digit years as a date or a timestamp; infinity, -infinity, years
// before the common era or past 9999 and fields no date has as the text.
Variant temporalValue(std::uint64_t packed)
{
    const Fields f = unpack(packed);
    const TimestampParts &t = f.parts;
    if ((f.form == DateForm || f.form == TimestampForm) && !f.bc && t.year >= 1 && t.year <= 9999) {
        const QDate date(t.year, t.month, t.day);
        const QTime time(t.hour, t.minute, t.second, t.microsecond / 1000);
        if (date.isValid() && f.form == DateForm) {
            return date;
        }
        if (date.isValid() && time.isValid()) {
            return QDateTime(date, time, Qt::UTC);
        }
    }
    std::string text;
    appendTemporalText(text, packed);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

} // namespace odbc
