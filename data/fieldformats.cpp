#include "fieldformats.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

// Construction and the date and time formats; numbers are in
// fieldformatsnumbers.cpp.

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
// ("HH:mm:ss t", "H:mm:ss (t)", "h:mm:ss AP, t") would be wrong; drop it with
// its brackets and the separators it leaves at either end.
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
    const auto leftOver = [](QChar c) {
        return c.isSpace() || c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char('-');
    };
    qsizetype begin = 0;
    qsizetype end = out.size();
    while (begin < end && leftOver(out[begin])) {
        ++begin;
    }
    while (end > begin && leftOver(out[end - 1])) {
        --end;
    }
    return out.mid(begin, end - begin).simplified();
}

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

// A one- or two-digit year lies within 50 years of the current year.
int windowYear(int year, int digits)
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

// Invisible marks (right-to-left marks, zero-width joiners) that a locale
// puts into its formats and names; neither their presence nor their
// absence in typed text changes what it says.
QString withoutFormatMarks(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() != QChar::Other_Format) {
            out.append(c);
        }
    }
    return out;
}

// One piece of a Qt date/time format: a field (a run of one pattern letter
// Qt knows) or literal text, quotes resolved.
struct FormatPiece {
    char letter = 0; // 0: literal text
    int count = 0;
    QString text;
};

std::vector<FormatPiece> formatPieces(const QString &format)
{
    std::vector<FormatPiece> pieces;
    const auto addText = [&](const QString &text) {
        if (!pieces.empty() && pieces.back().letter == 0) {
            pieces.back().text += text;
        } else {
            pieces.push_back({0, 0, text});
        }
    };
    walkFormat(
        format,
        [&](char letter, int count) {
            const bool known = std::string_view("dMhHmszaApPt").find(letter) != std::string_view::npos
                || (letter == 'y' && count >= 2);
            // "p" and "P" only count after "a"/"A": "AP", "ap", "aP", "Ap".
            const bool markerTail = (letter == 'p' || letter == 'P') && count == 1 && !pieces.empty()
                && (pieces.back().letter == 'a' || pieces.back().letter == 'A') && pieces.back().count == 1
                && pieces.back().text.isEmpty();
            if (markerTail) {
                pieces.back().text = QStringLiteral("p"); // marks the pair as complete
            } else if (known && letter != 'p' && letter != 'P') {
                pieces.push_back({letter, count, {}});
            } else {
                addText(QString(count, QLatin1Char(letter)));
            }
        },
        [&](const QString &text) {
            if (text.startsWith(QLatin1Char('\''))) {
                if (text == QLatin1String("''")) {
                    addText(QStringLiteral("'"));
                    return;
                }
                QString inner = text.mid(1);
                if (inner.endsWith(QLatin1Char('\''))) {
                    inner.chop(1);
                }
                addText(inner.replace(QLatin1String("''"), QLatin1String("'")));
            } else {
                addText(text);
            }
        });
    return pieces;
}

// The fields found in a text that follows a format.
struct MatchedParts {
    int year = -1;
    int yearDigits = 0;
    int month = -1;
    int day = -1;
    int hour = -1;
    bool twelveHour = false; // the hour came from "h" in a format with a marker
    int minute = 0;
    int second = 0;
    int msec = 0;
    int half = 0; // 1: AM, 2: PM
};

// Reads typed text by a format, field by field, with code of our own: no
// text the user types reaches Qt's date/time parser. Numbers may be in any
// script's digits; names and markers match regardless of case; a blank in
// the format matches any run of blanks, or none.
class FormatMatcher {
public:
    FormatMatcher(const QString &text, const QLocale &locale) : text_(withoutFormatMarks(text)), locale_(locale) {}

    std::optional<MatchedParts> match(const QString &format)
    {
        const std::vector<FormatPiece> pieces = formatPieces(withoutFormatMarks(format));
        const bool hasMarker = std::any_of(pieces.begin(), pieces.end(),
                                           [](const FormatPiece &p) { return p.letter == 'a' || p.letter == 'A'; });
        MatchedParts parts;
        pos_ = 0;
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const FormatPiece &piece = pieces[k];
            // Digits run into the next field only when no text parts them.
            const bool packed = k + 1 < pieces.size() && isNumeric(pieces[k + 1]);
            if (!matchPiece(piece, packed, hasMarker, parts)) {
                return std::nullopt;
            }
        }
        skipSpaces();
        if (pos_ != text_.size()) {
            return std::nullopt;
        }
        return parts;
    }

private:
    static bool isNumeric(const FormatPiece &p)
    {
        switch (p.letter) {
        case 'd':
        case 'M':
            return p.count <= 2;
        case 'y':
        case 'h':
        case 'H':
        case 'm':
        case 's':
        case 'z':
            return true;
        default:
            return false;
        }
    }

    bool matchPiece(const FormatPiece &piece, bool packed, bool hasMarker, MatchedParts &parts)
    {
        const int width = std::min(piece.count, 2);
        switch (piece.letter) {
        case 0:
            return matchLiteral(piece.text);
        case 'd':
            if (piece.count >= 3) {
                return matchDayName();
            }
            return readNumber(packed ? width : 2, parts.day);
        case 'M':
            if (piece.count >= 3) {
                return matchMonthName(parts.month);
            }
            return readNumber(packed ? width : 2, parts.month);
        case 'y': {
            const qsizetype start = pos_;
            if (!readNumber(piece.count == 2 ? 2 : (packed ? 4 : 9), parts.year)) {
                return false;
            }
            parts.yearDigits = int(digitCount(start, pos_));
            return true;
        }
        case 'h':
        case 'H':
            parts.twelveHour = piece.letter == 'h' && hasMarker;
            return readNumber(packed ? width : 2, parts.hour);
        case 'm':
            return readNumber(packed ? width : 2, parts.minute);
        case 's':
            return readNumber(packed ? width : 2, parts.second);
        case 'z': {
            const qsizetype start = pos_;
            int value = 0;
            if (!readNumber(3, value)) {
                return false;
            }
            const qsizetype digits = digitCount(start, pos_);
            parts.msec = value * (digits == 1 ? 100 : digits == 2 ? 10 : 1);
            return true;
        }
        case 'a':
        case 'A':
            return matchMarker(parts.half);
        case 't':
            // A zone name, if any: up to the next blank or bracket.
            while (pos_ < text_.size() && !text_[pos_].isSpace() && !QStringView(u"()[]").contains(text_[pos_])) {
                ++pos_;
            }
            return true;
        default:
            return false;
        }
    }

    void skipSpaces()
    {
        while (pos_ < text_.size() && text_[pos_].isSpace()) {
            ++pos_;
        }
    }

    bool matchLiteral(const QString &literal)
    {
        for (const QChar c : literal) {
            if (c.isSpace()) {
                skipSpaces();
                continue;
            }
            if (pos_ >= text_.size() || text_[pos_].toCaseFolded() != c.toCaseFolded()) {
                return false;
            }
            ++pos_;
        }
        return true;
    }

    // One code point at `at` (a surrogate pair counts as one), or 0.
    char32_t codePoint(qsizetype at, qsizetype &units) const
    {
        units = 1;
        if (at >= text_.size()) {
            return 0;
        }
        const QChar c = text_[at];
        if (c.isHighSurrogate() && at + 1 < text_.size() && text_[at + 1].isLowSurrogate()) {
            units = 2;
            return QChar::surrogateToUcs4(c, text_[at + 1]);
        }
        return c.unicode();
    }

    qsizetype digitCount(qsizetype from, qsizetype to) const
    {
        qsizetype count = 0;
        qsizetype units = 1;
        for (qsizetype i = from; i < to; i += units) {
            codePoint(i, units);
            ++count;
        }
        return count;
    }

    // Up to `maxDigits` digits (at least one) as a number.
    bool readNumber(int maxDigits, int &value)
    {
        int result = 0;
        int digits = 0;
        while (digits < maxDigits) {
            qsizetype units = 1;
            const char32_t cp = codePoint(pos_, units);
            if (cp == 0 || !QChar::isDigit(cp)) {
                break;
            }
            result = result * 10 + QChar::digitValue(cp);
            ++digits;
            pos_ += units;
        }
        if (digits == 0) {
            return false;
        }
        value = result;
        return true;
    }

    // The longest of `names` that the text continues with; its index, or -1.
    int matchName(const QStringList &names)
    {
        int best = -1;
        qsizetype bestLength = 0;
        for (int i = 0; i < names.size(); ++i) {
            const QString plain = withoutFormatMarks(names[i]);
            // toUpper may lengthen a name ("ß" to "SS"), so each form is tried.
            for (const QString &name : {plain, plain.toUpper(), plain.toLower()}) {
                if (name.size() > bestLength && name.size() <= text_.size() - pos_
                    && QStringView(text_).mid(pos_, name.size()).compare(name, Qt::CaseInsensitive) == 0) {
                    best = i;
                    bestLength = name.size();
                }
            }
        }
        pos_ += bestLength;
        return best;
    }

    bool matchMonthName(int &month)
    {
        QStringList names;
        for (int m = 1; m <= 12; ++m) {
            for (const QLocale::FormatType type : {QLocale::LongFormat, QLocale::ShortFormat}) {
                names << locale_.monthName(m, type) << locale_.standaloneMonthName(m, type);
            }
        }
        const int found = matchName(names);
        if (found < 0) {
            return false;
        }
        month = found / 4 + 1;
        return true;
    }

    bool matchDayName()
    {
        QStringList names;
        for (int d = 1; d <= 7; ++d) {
            for (const QLocale::FormatType type : {QLocale::LongFormat, QLocale::ShortFormat}) {
                names << locale_.dayName(d, type) << locale_.standaloneDayName(d, type);
            }
        }
        return matchName(names) >= 0;
    }

    bool matchMarker(int &half)
    {
        const QStringList names{locale_.amText(), locale_.pmText(), QStringLiteral("AM"), QStringLiteral("PM")};
        const int found = matchName(names);
        if (found < 0) {
            return false;
        }
        half = found % 2 == 0 ? 1 : 2;
        return true;
    }

    QString text_;
    const QLocale &locale_;
    qsizetype pos_ = 0;
};

} // namespace

FieldFormats::FieldFormats() : FieldFormats(QLocale::system()) {}

FieldFormats::FieldFormats(const QLocale &locale)
    : locale_(locale), decimalSeparator_(locale.decimalPoint().isEmpty() ? QLatin1Char('.') : locale.decimalPoint()[0]),
      shortDateFormat_(widenYear(locale.dateFormat(QLocale::ShortFormat))),
      localeShortDate_(locale.dateFormat(QLocale::ShortFormat)),
      longTimeFormat_(withoutTimeZone(locale.timeFormat(QLocale::LongFormat))),
      localeLongTime_(locale.timeFormat(QLocale::LongFormat))
{
    // Times with a fraction of a second show it behind the seconds, so that
    // the text typed back is the value (TIME(3), DATETIME(3) and the like).
    walkFormat(
        longTimeFormat_,
        [&](char letter, int count) {
            longTimeWithFraction_.append(QString(count, QLatin1Char(letter)));
            if (letter == 's') {
                longTimeWithFraction_.append(QLatin1Char('\'') + decimalSeparator_ + QLatin1String("'zzz"));
            }
        },
        [&](const QString &text) { longTimeWithFraction_.append(text); });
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

QString FieldFormats::formatDate(const QDate &date) const { return locale_.toString(date, shortDateFormat_); }

QString FieldFormats::formatTime(const QTime &time) const
{
    return locale_.toString(time, time.msec() != 0 ? longTimeWithFraction_ : longTimeFormat_);
}

QString FieldFormats::formatDateTime(const QDateTime &value) const
{
    QString text = formatDate(value.date());
    if (value.time() != QTime(0, 0)) {
        text += QLatin1Char(' ') + formatTime(value.time());
    }
    return text;
}

namespace {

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

std::optional<QDate> FieldFormats::dateByFormat(const QString &text, const QString &format) const
{
    const auto parts = FormatMatcher(text, locale_).match(format);
    if (!parts || parts->day < 0 || parts->month < 0) {
        return std::nullopt;
    }
    const int year = parts->year < 0 ? QDate::currentDate().year() : windowYear(parts->year, parts->yearDigits);
    const QDate date(year, parts->month, parts->day);
    if (!date.isValid() || year < 1) {
        return std::nullopt;
    }
    return date;
}

std::optional<QTime> FieldFormats::timeByFormat(const QString &text, const QString &format) const
{
    const auto parts = FormatMatcher(text, locale_).match(format);
    if (!parts || parts->hour < 0) {
        return std::nullopt;
    }
    int hour = parts->hour;
    if (parts->twelveHour) {
        if (hour > 12) {
            return std::nullopt;
        }
        hour = hour % 12 + (parts->half == 2 ? 12 : 0);
    }
    if (!QTime::isValid(hour, parts->minute, parts->second, parts->msec)) {
        return std::nullopt;
    }
    return QTime(hour, parts->minute, parts->second, parts->msec);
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
