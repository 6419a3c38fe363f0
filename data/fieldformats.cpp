#include "fieldformats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Qt format strings quote literal text with single quotes ('' is a quote).
// Calls `token(letter, runLength)` for each run of one pattern letter and
// `literal(text)` for everything else, in order.
template <typename TokenFn, typename LiteralFn>
void walkFormat(const QString &format, TokenFn token, LiteralFn literal)
{
    qsizetype i = 0;
    while (i < format.size()) {
        const QChar c = format[i];
        if (c == QLatin1Char('\'')) {
            const qsizetype close = format.indexOf(QLatin1Char('\''), i + 1);
            const qsizetype end = close < 0 ? format.size() : close + 1;
            literal(format.mid(i, end - i));
            i = end;
        } else if (c.isLetter() && c.unicode() < 128) {
            qsizetype j = i;
            while (j < format.size() && format[j] == c) {
                ++j;
            }
            token(c.toLatin1(), static_cast<int>(j - i));
            i = j;
        } else {
            literal(QString(c));
            ++i;
        }
    }
}

// The locale's short date format may show two-digit years; shown text is
// also edit text, so a year must survive being typed back.
QString widenYear(const QString &format)
{
    QString out;
    walkFormat(
        format,
        [&](char letter, int count) {
            out.append(QString(letter == 'y' && count == 2 ? 4 : count, QLatin1Char(letter)));
        },
        [&](const QString &text) { out.append(text); });
    return out;
}

// Database times carry no zone, so the zone name of the long time format
// ("HH:mm:ss t", "H:mm:ss (t)") would be wrong; drop it with its brackets.
QString withoutTimeZone(const QString &format)
{
    QString out;
    walkFormat(
        format,
        [&](char letter, int count) {
            if (letter != 't') {
                out.append(QString(count, QLatin1Char(letter)));
            }
        },
        [&](const QString &text) { out.append(text); });
    out.remove(QStringLiteral("()"));
    out.remove(QStringLiteral("[]"));
    return out.simplified();
}

bool isMinus(QChar c) { return c == QLatin1Char('-') || c == QChar(0x2212); }

// One piece of typed date or time text: a run of digits (any script's) or
// of letters.
struct Item {
    QString text;
    bool numeric = false;
    int value = 0;
    QChar separatorBefore; // the separator in front of it, if any
};

// Splits text into digit and letter runs. Between runs only characters
// for which `isSeparator` holds may stand; returns false otherwise.
template <typename SeparatorFn>
bool splitItems(const QString &text, SeparatorFn isSeparator, std::vector<Item> &items)
{
    QChar pendingSeparator;
    int separatorCount = 0;
    for (const QChar c : text) {
        const bool digit = c.isDigit();
        const bool letter = c.isLetter();
        if (digit || letter) {
            if (items.empty() || items.back().numeric != digit || separatorCount > 0) {
                Item item;
                item.numeric = digit;
                item.separatorBefore = separatorCount == 1 ? pendingSeparator : QChar();
                items.push_back(item);
            }
            items.back().text.append(c);
            separatorCount = 0;
        } else if (isSeparator(c)) {
            if (!c.isSpace()) {
                pendingSeparator = c;
                ++separatorCount;
            }
        } else {
            return false;
        }
    }
    for (Item &item : items) {
        if (item.numeric) {
            if (item.text.size() > 9) {
                return false;
            }
            int v = 0;
            for (const QChar c : item.text) {
                v = v * 10 + c.digitValue();
            }
            item.value = v;
        }
    }
    return true;
}

} // namespace

FieldFormats::FieldFormats() : FieldFormats(QLocale::system()) {}

FieldFormats::FieldFormats(const QLocale &locale)
    : locale_(locale), decimalSeparator_(locale.decimalPoint().isEmpty() ? QLatin1Char('.') : locale.decimalPoint()[0]),
      shortDateFormat_(widenYear(locale.dateFormat(QLocale::ShortFormat))),
      localeShortDate_(locale.dateFormat(QLocale::ShortFormat)),
      longTimeFormat_(withoutTimeZone(locale.timeFormat(QLocale::LongFormat))),
      localeLongTime_(locale.timeFormat(QLocale::LongFormat))
{
    int found = 0;
    char order[3] = {};
    walkFormat(
        localeShortDate_,
        [&](char letter, int count) {
            // "ddd" and "dddd" are weekday names, not the day.
            const bool field = letter == 'M' || letter == 'y' || (letter == 'd' && count <= 2);
            if (field && found < 3 && std::find(order, order + found, letter) == order + found) {
                order[found++] = letter;
            }
        },
        [](const QString &) {});
    if (found == 3) {
        std::copy(order, order + 3, dateOrder_);
    }
}

QString FieldFormats::formatFloat(double value) const
{
    if (std::isnan(value)) {
        return QStringLiteral("NAN");
    }
    if (std::isinf(value)) {
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    }
    if (value == 0) {
        return QStringLiteral("0"); // also for -0
    }
    // Fifteen significant digits, correctly rounded, as d.dddddddddddddde±x.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    const std::string text(buffer, result.ptr);
    const bool negative = text[0] == '-';
    const std::size_t mantissaStart = negative ? 1 : 0;
    const std::size_t e = text.find('e');
    std::string digits;
    for (std::size_t i = mantissaStart; i < e; ++i) {
        if (text[i] != '.') {
            digits += text[i];
        }
    }
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    const int exponent = std::atoi(text.c_str() + e + 1);

    QString out;
    if (negative) {
        out.append(QLatin1Char('-'));
    }
    if (exponent < -5 || exponent >= 15) {
        out.append(QLatin1Char(digits[0]));
        if (digits.size() > 1) {
            out.append(decimalSeparator_);
            out.append(QLatin1String(digits.data() + 1, static_cast<qsizetype>(digits.size() - 1)));
        }
        out.append(QLatin1Char('E'));
        out.append(QString::number(exponent));
    } else if (exponent >= 0) {
        const std::size_t wholeCount = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= wholeCount) {
            out.append(QLatin1String(digits.data(), static_cast<qsizetype>(digits.size())));
            out.append(QString(static_cast<qsizetype>(wholeCount - digits.size()), QLatin1Char('0')));
        } else {
            out.append(QLatin1String(digits.data(), static_cast<qsizetype>(wholeCount)));
            out.append(decimalSeparator_);
            out.append(QLatin1String(digits.data() + wholeCount, static_cast<qsizetype>(digits.size() - wholeCount)));
        }
    } else {
        out.append(QLatin1Char('0'));
        out.append(decimalSeparator_);
        out.append(QString(-exponent - 1, QLatin1Char('0')));
        out.append(QLatin1String(digits.data(), static_cast<qsizetype>(digits.size())));
    }
    return out;
}

QString FieldFormats::formatBcd(const Bcd &value) const { return value.toString(decimalSeparator_); }

QString FieldFormats::formatDate(const QDate &date) const { return locale_.toString(date, shortDateFormat_); }

QString FieldFormats::formatTime(const QTime &time) const { return locale_.toString(time, longTimeFormat_); }

QString FieldFormats::formatDateTime(const QDateTime &value) const
{
    QString text = formatDate(value.date());
    if (value.time() != QTime(0, 0)) {
        text += QLatin1Char(' ') + formatTime(value.time());
    }
    return text;
}

std::optional<double> FieldFormats::parseFloat(const QString &text) const
{
    // Checked here by our own grammar and converted by from_chars, which
    // neither depends on the C library's locale nor accepts group
    // separators, "inf" or "nan".
    const QString s = text.trimmed();
    std::string ascii;
    qsizetype i = 0;
    if (i < s.size() && (isMinus(s[i]) || s[i] == QLatin1Char('+'))) {
        if (isMinus(s[i])) {
            ascii += '-';
        }
        ++i;
    }
    int mantissaDigits = 0;
    bool seenSeparator = false;
    for (; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            ascii += c.toLatin1();
            ++mantissaDigits;
        } else if (c == decimalSeparator_ && !seenSeparator) {
            ascii += '.';
            seenSeparator = true;
        } else {
            break;
        }
    }
    if (mantissaDigits == 0) {
        return std::nullopt;
    }
    if (i < s.size() && (s[i] == QLatin1Char('e') || s[i] == QLatin1Char('E'))) {
        ascii += 'e';
        ++i;
        if (i < s.size() && (isMinus(s[i]) || s[i] == QLatin1Char('+'))) {
            ascii += isMinus(s[i]) ? '-' : '+';
            ++i;
        }
        int exponentDigits = 0;
        for (; i < s.size() && s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('9'); ++i) {
            ascii += s[i].toLatin1();
            ++exponentDigits;
        }
        if (exponentDigits == 0) {
            return std::nullopt;
        }
    }
    if (i != s.size()) {
        return std::nullopt;
    }
    double value = 0;
    const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (result.ec != std::errc() || result.ptr != ascii.data() + ascii.size()) {
        return std::nullopt; // out of the double range
    }
    return value;
}

std::optional<Bcd> FieldFormats::parseBcd(const QString &text) const
{
    QString s = text.trimmed();
    if (!s.isEmpty() && s[0] == QChar(0x2212)) {
        s[0] = QLatin1Char('-');
    }
    return Bcd::fromString(s, decimalSeparator_);
}

std::optional<QDate> FieldFormats::parseNumericDate(const QString &text) const
{
    // Date parts are separated by blanks, the usual punctuation or what the
    // locale's own format puts between them; never ':', so a time is never
    // taken for a date.
    const QString formatSeparators = localeShortDate_;
    auto isSeparator = [&](QChar c) {
        if (c == QLatin1Char(':')) {
            return false;
        }
        return c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('-') || c == QLatin1Char('.')
            || c == QLatin1Char(',') || c.category() == QChar::Other_Format
            || (!c.isLetterOrNumber() && formatSeparators.contains(c));
    };
    std::vector<Item> items;
    if (!splitItems(text, isSeparator, items) || items.size() < 2 || items.size() > 3) {
        return std::nullopt;
    }

    // A month named in letters: the locale's names, in full or short, with
    // any dots left out ("janv." is typed "janv").
    for (Item &item : items) {
        if (item.numeric) {
            continue;
        }
        int month = 0;
        for (int m = 1; m <= 12 && month == 0; ++m) {
            for (const QString &name : {locale_.monthName(m, QLocale::LongFormat),
                                        locale_.monthName(m, QLocale::ShortFormat),
                                        locale_.standaloneMonthName(m, QLocale::LongFormat),
                                        locale_.standaloneMonthName(m, QLocale::ShortFormat)}) {
                QString plain = name;
                plain.remove(QLatin1Char('.'));
                if (!plain.isEmpty() && plain.compare(item.text, Qt::CaseInsensitive) == 0) {
                    month = m;
                    break;
                }
            }
        }
        if (month == 0) {
            return std::nullopt;
        }
        item.value = month;
    }

    std::vector<char> order;
    if (items.size() == 3 && items[0].numeric && items[0].text.size() == 4 && dateOrder_[0] != 'y') {
        order = {'y', 'M', 'd'}; // ISO order, unmistakable by its four-digit start
    } else {
        for (const char part : dateOrder_) {
            if (part != 'y' || items.size() == 3) {
                order.push_back(part);
            }
        }
    }

    const int currentYear = QDate::currentDate().year();
    int day = 0;
    int month = 0;
    int year = currentYear;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const Item &item = items[k];
        if (!item.numeric && order[k] != 'M') {
            return std::nullopt;
        }
        switch (order[k]) {
        case 'd':
            day = item.value;
            break;
        case 'M':
            month = item.value;
            break;
        default:
            year = item.value;
            if (item.text.size() <= 2) {
                // Nearest century: within 50 years of now.
                year += currentYear - currentYear % 100;
                if (year > currentYear + 49) {
                    year -= 100;
                } else if (year <= currentYear - 51) {
                    year += 100;
                }
            }
            break;
        }
    }
    const QDate date(year, month, day);
    if (!date.isValid() || year < 1) {
        return std::nullopt;
    }
    return date;
}

std::optional<QDate> FieldFormats::parseDate(const QString &text) const
{
    const QString s = text.trimmed();
    if (s.isEmpty()) {
        return std::nullopt;
    }
    if (auto date = parseNumericDate(s)) {
        return date;
    }
    // Whatever else the locale's own formats describe.
    for (const QString &format : {shortDateFormat_, localeShortDate_}) {
        const QDate date = locale_.toDate(s, format);
        if (date.isValid()) {
            return date;
        }
    }
    return std::nullopt;
}

std::optional<QTime> FieldFormats::parseNumericTime(const QString &text) const
{
    QString s = text;
    // AM/PM marker in front or behind, as the locale writes it or in English.
    int half = 0; // 0: 24-hour, 1: AM, 2: PM
    qsizetype best = 0;
    const std::pair<QString, int> markers[] = {{locale_.amText(), 1},
                                               {locale_.pmText(), 2},
                                               {QStringLiteral("AM"), 1},
                                               {QStringLiteral("PM"), 2}};
    bool atStart = false;
    for (const auto &[marker, which] : markers) {
        if (marker.isEmpty() || marker.size() <= best) {
            continue;
        }
        if (s.endsWith(marker, Qt::CaseInsensitive)) {
            half = which;
            best = marker.size();
            atStart = false;
        } else if (s.startsWith(marker, Qt::CaseInsensitive)) {
            half = which;
            best = marker.size();
            atStart = true;
        }
    }
    if (half != 0) {
        s = atStart ? s.mid(best) : s.left(s.size() - best);
        s = s.trimmed();
    }

    const QString formatText = localeLongTime_;
    auto isSeparator = [&](QChar c) {
        return c == QLatin1Char(':') || c == QLatin1Char('.') || c == decimalSeparator_
            || (!c.isLetterOrNumber() && !c.isSpace() && formatText.contains(c));
    };
    std::vector<Item> items;
    if (!splitItems(s, isSeparator, items) || items.empty() || items.size() > 4) {
        return std::nullopt;
    }
    for (const Item &item : items) {
        if (!item.numeric) {
            return std::nullopt;
        }
    }
    // Every part after the first needs exactly one separator in front.
    for (std::size_t k = 1; k < items.size(); ++k) {
        if (items[k].separatorBefore.isNull()) {
            return std::nullopt;
        }
    }
    if (!s.front().isDigit() || !s.back().isDigit()) {
        return std::nullopt; // no separator before the first or after the last part
    }
    if (items.size() == 1 && half == 0) {
        return std::nullopt; // a bare number is no time
    }
    int hour = items[0].value;
    const int minute = items.size() > 1 ? items[1].value : 0;
    const int second = items.size() > 2 ? items[2].value : 0;
    int msec = 0;
    if (items.size() == 4) {
        const Item &fraction = items[3];
        const QChar sep = fraction.separatorBefore;
        if (fraction.text.size() > 3 || !(sep == QLatin1Char('.') || sep == decimalSeparator_)) {
            return std::nullopt;
        }
        msec = fraction.value * (fraction.text.size() == 1 ? 100 : fraction.text.size() == 2 ? 10 : 1);
    }
    if (half != 0) {
        if (hour > 12) {
            return std::nullopt;
        }
        hour = hour % 12 + (half == 2 ? 12 : 0);
    }
    if (!QTime::isValid(hour, minute, second, msec)) {
        return std::nullopt;
    }
    return QTime(hour, minute, second, msec);
}

std::optional<QTime> FieldFormats::parseTime(const QString &text) const
{
    const QString s = text.trimmed();
    if (s.isEmpty()) {
        return std::nullopt;
    }
    if (auto time = parseNumericTime(s)) {
        return time;
    }
    for (const QString &format :
         {longTimeFormat_, localeLongTime_, withoutTimeZone(locale_.timeFormat(QLocale::ShortFormat))}) {
        const QTime time = locale_.toTime(s, format);
        if (time.isValid()) {
            return time;
        }
    }
    return std::nullopt;
}

std::optional<QDateTime> FieldFormats::parseDateTime(const QString &text) const
{
    const QString s = text.trimmed();
    if (s.isEmpty()) {
        return std::nullopt;
    }
    if (auto date = parseDate(s)) {
        return QDateTime(*date, QTime(0, 0), Qt::UTC);
    }
    // A date may hold blanks itself ("5 Jan 2024"), so try every blank as
    // the border, the time being as short as possible.
    for (qsizetype i = s.size() - 1; i > 0; --i) {
        if (!s[i].isSpace()) {
            continue;
        }
        const auto date = parseDate(s.left(i));
        if (!date) {
            continue;
        }
        if (const auto time = parseTime(s.mid(i + 1))) {
            return QDateTime(*date, *time, Qt::UTC);
        }
    }
    if (auto time = parseTime(s)) {
        return QDateTime(QDate::currentDate(), *time, Qt::UTC);
    }
    return std::nullopt;
}
