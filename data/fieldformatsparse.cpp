#include "fieldformats.h"

#include "fieldformats_p.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

// Typed dates and times in any of the forms a user types them: as shown,
// by parts in the locale's order, with month names and AM/PM markers.

using namespace fieldformatdetail;

namespace {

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

// Date parts are separated by blanks, the usual punctuation or what the
// locale's own format (`formatText`) puts between them; never ':', so a
// time is never taken for a date.
bool isDateSeparator(QChar c, const QString &formatText)
{
    if (c == QLatin1Char(':')) {
        return false;
    }
    return c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('-') || c == QLatin1Char('.')
        || c == QLatin1Char(',') || c.category() == QChar::Other_Format
        || (!c.isLetterOrNumber() && formatText.contains(c));
}

// The month `text` names: one of the locale's names, in full or short, with
// any dots left out ("janv." is typed "janv"); 0 for none.
int monthByName(const QLocale &locale, const QString &text)
{
    for (int m = 1; m <= 12; ++m) {
        for (const QString &name : {locale.monthName(m, QLocale::LongFormat),
                                    locale.monthName(m, QLocale::ShortFormat),
                                    locale.standaloneMonthName(m, QLocale::LongFormat),
                                    locale.standaloneMonthName(m, QLocale::ShortFormat)}) {
            QString plain = name;
            plain.remove(QLatin1Char('.'));
            if (!plain.isEmpty() && plain.compare(text, Qt::CaseInsensitive) == 0) {
                return m;
            }
        }
    }
    return 0;
}

// Gives every item typed in letters the number of the month it names;
// false when one names none.
bool readMonthNames(std::vector<Item> &items, const QLocale &locale)
{
    for (Item &item : items) {
        if (!item.numeric) {
            item.value = monthByName(locale, item.text);
            if (item.value == 0) {
                return false;
            }
        }
    }
    return true;
}

// What each typed part stands for ('d', 'M', 'y'): the order of the short
// date format, without the year when two parts were typed.
std::vector<char> datePartOrder(const std::vector<Item> &items, const char (&dateOrder)[3])
{
    if (items.size() == 3 && items[0].numeric && items[0].text.size() == 4 && dateOrder[0] != 'y') {
        return {'y', 'M', 'd'}; // ISO order, unmistakable by its four-digit start
    }
    std::vector<char> order;
    for (const char part : dateOrder) {
        if (part != 'y' || items.size() == 3) {
            order.push_back(part);
        }
    }
    return order;
}

// The date the parts give in `order`; without a year the current one. Only
// the month may have been typed in letters.
std::optional<QDate> dateFromParts(const std::vector<Item> &items, const std::vector<char> &order)
{
    int day = 0;
    int month = 0;
    int year = QDate::currentDate().year();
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
            year = windowYear(item.value, int(item.text.size()));
            break;
        }
    }
    const QDate date(year, month, day);
    if (!date.isValid() || year < 1) {
        return std::nullopt;
    }
    return date;
}

// An AM/PM marker in front of `s` or behind it, as the locale writes it or
// in English; the longest that matches is taken off. Returns 0 for none (a
// 24-hour time), 1 for AM, 2 for PM.
int takeHalfDayMarker(QString &s, const QLocale &locale)
{
    int half = 0;
    qsizetype best = 0;
    const std::pair<QString, int> markers[] = {{locale.amText(), 1},
                                               {locale.pmText(), 2},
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
    return half;
}

// The parts of a time `s` are numbers, every one after the first behind
// exactly one separator, and nothing stands before the first or after the
// last.
bool wellSeparatedTime(const std::vector<Item> &items, const QString &s)
{
    for (const Item &item : items) {
        if (!item.numeric) {
            return false;
        }
    }
    for (std::size_t k = 1; k < items.size(); ++k) {
        if (items[k].separatorBefore.isNull()) {
            return false;
        }
    }
    return s.front().isDigit() && s.back().isDigit();
}

// A fraction of a second: one to three digits behind '.' or the decimal
// separator.
std::optional<int> fractionMsec(const Item &fraction, QChar decimalSeparator)
{
    const QChar sep = fraction.separatorBefore;
    if (fraction.text.size() > 3 || !(sep == QLatin1Char('.') || sep == decimalSeparator)) {
        return std::nullopt;
    }
    return fraction.value * (fraction.text.size() == 1 ? 100 : fraction.text.size() == 2 ? 10 : 1);
}

// The time the parts give: hours, then minutes, seconds and a fraction
// where typed. `half` is the AM/PM marker (see takeHalfDayMarker).
std::optional<QTime> timeFromParts(const std::vector<Item> &items, int half, QChar decimalSeparator)
{
    int hour = items[0].value;
    const int minute = items.size() > 1 ? items[1].value : 0;
    const int second = items.size() > 2 ? items[2].value : 0;
    int msec = 0;
    if (items.size() == 4) {
        const auto fraction = fractionMsec(items[3], decimalSeparator);
        if (!fraction) {
            return std::nullopt;
        }
        msec = *fraction;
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
} // namespace

int fieldformatdetail::windowYear(int year, int digits)
{
    if (digits > 2) {
        return year;
    }
    const int currentYear = QDate::currentDate().year();
    year += currentYear - currentYear % 100;
    if (year > currentYear + 49) {
        year -= 100;
    } else if (year <= currentYear - 51) {
        year += 100;
    }
    return year;
}
std::optional<QDate> FieldFormats::parseNumericDate(const QString &text) const
{
    const auto isSeparator = [this](QChar c) { return isDateSeparator(c, localeShortDate_); };
    std::vector<Item> items;
    if (!splitItems(text, isSeparator, items) || items.size() < 2 || items.size() > 3) {
        return std::nullopt;
    }
    if (!readMonthNames(items, locale_)) {
        return std::nullopt;
    }
    return dateFromParts(items, datePartOrder(items, dateOrder_));
}

std::optional<QDate> FieldFormats::parseDate(const QString &text) const
{
    const QString s = text.trimmed();
    if (s.isEmpty()) {
        return std::nullopt;
    }
    // The format dates are shown in first: whatever is shown reads back.
    if (auto date = dateByFormat(s, shortDateFormat_)) {
        return date;
    }
    if (auto date = parseNumericDate(s)) {
        return date;
    }
    return dateByFormat(s, localeShortDate_);
}

std::optional<QTime> FieldFormats::parseNumericTime(const QString &text) const
{
    QString s = text;
    const int half = takeHalfDayMarker(s, locale_);
    const QString formatText = localeLongTime_;
    auto isSeparator = [&](QChar c) {
        return c == QLatin1Char(':') || c == QLatin1Char('.') || c == decimalSeparator_
            || (!c.isLetterOrNumber() && !c.isSpace() && formatText.contains(c));
    };
    std::vector<Item> items;
    if (!splitItems(s, isSeparator, items) || items.empty() || items.size() > 4 || !wellSeparatedTime(items, s)) {
        return std::nullopt;
    }
    if (items.size() == 1 && half == 0) {
        return std::nullopt; // a bare number is no time
    }
    return timeFromParts(items, half, decimalSeparator_);
}

std::optional<QTime> FieldFormats::parseTime(const QString &text) const
{
    const QString s = text.trimmed();
    if (s.isEmpty()) {
        return std::nullopt;
    }
    // The format times are shown in first: whatever is shown reads back.
    for (const QString &format : {longTimeFormat_, longTimeWithFraction_}) {
        if (auto time = timeByFormat(s, format)) {
            return time;
        }
    }
    if (auto time = parseNumericTime(s)) {
        return time;
    }
    for (const QString &format : {localeLongTime_, withoutTimeZone(locale_.timeFormat(QLocale::ShortFormat))}) {
        if (auto time = timeByFormat(s, format)) {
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
