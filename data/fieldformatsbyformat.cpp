#include "fieldformats.h"

#include "fieldformats_p.h"

#include <QStringList>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

// Typed text that follows a date or time format exactly, read field by
// field by code of our own.

using namespace fieldformatdetail;

namespace {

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
