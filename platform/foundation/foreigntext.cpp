#include "foreigntext.h"

#include <algorithm>

namespace foreigntext {

namespace {

bool isBidiControl(char16_t c)
{
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

void appendCode(QString &out, char16_t c)
{
    out += QStringLiteral("<U+%1>").arg(unsigned(c), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString visible(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c < 0x20) {
            out += QChar(char16_t(0x2400 + c));
        } else if (c == 0x7f) {
            out += QChar(char16_t(0x2421));
        } else if ((c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029 || isBidiControl(c)) {
            appendCode(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

QString visibleBidiControls(QStringView text)
{
    const auto first = std::find_if(text.begin(), text.end(), [](QChar c) { return isBidiControl(c.unicode()); });
    if (first == text.end()) {
        return text.toString();
    }
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar ch : text) {
        if (isBidiControl(ch.unicode())) {
            appendCode(out, ch.unicode());
        } else {
            out += ch;
        }
    }
    return out;
}

QString isolated(QStringView text)
{
    // Only right-to-left letters can carry the neutral characters around
    // them (the quotes, the blanks) along; other text is left as it is, so
    // the program's messages stay byte for byte what they were.
    QString shown = visible(text);
    const bool rightToLeft = std::any_of(shown.cbegin(), shown.cend(), [](QChar c) {
        const QChar::Direction d = c.direction();
        return d == QChar::DirR || d == QChar::DirAL;
    });
    if (!rightToLeft) {
        return shown;
    }
    return QChar(char16_t(0x2068)) + shown + QChar(char16_t(0x2069));
}

} // namespace foreigntext
