#pragma once

// Private to the field formats (fieldformats*.cpp): what the showing and
// the reading of dates and times share.

#include <QString>

namespace fieldformatdetail {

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

// Database times carry no zone, so the zone name of the long time format
// ("HH:mm:ss t", "H:mm:ss (t)", "h:mm:ss AP, t") would be wrong; drop it with
// its brackets and the separators it leaves at either end.
QString withoutTimeZone(const QString &format);

// A one- or two-digit year lies within 50 years of the current year.
int windowYear(int year, int digits);
} // namespace fieldformatdetail
