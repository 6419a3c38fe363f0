#include "fieldformats.h"

#include "fieldformats_p.h"

#include <algorithm>

// Construction and the shown texts of dates and times; typed dates and
// times are read in fieldformatsparse.cpp and fieldformatsbyformat.cpp,
// numbers in fieldformatsnumbers.cpp.

using namespace fieldformatdetail;

namespace {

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
} // namespace

QString fieldformatdetail::withoutTimeZone(const QString &format)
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
