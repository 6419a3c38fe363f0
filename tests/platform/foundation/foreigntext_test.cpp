/*
 * Checks three ways of making a foreign value fit for display. Each case holds one text and what
 * each function must make of it: visible() marks control characters, visibleBidiControls() marks
 * only those that steer text direction, and isolated() marks the same as visible() and also wraps
 * text that has right-to-left letters.
 */
#include "foreigntext.h"

#include <gtest/gtest.h>

// What a message or a cell shows of a value: control characters as marks,
// and right-to-left text as a piece of its own inside the program's text.
TEST(ForeignText, ShowsControlsAsMarksAndIsolatesRightToLeftText)
{
    struct Case {
        QString text;
        QString visible;
        QString bidiOnly;
        QString isolated;
    };
    // U+2068 opens an isolate whose direction follows its first strong letter; U+2069 closes it.
    const QString fsi(QChar(0x2068));
    const QString pdi(QChar(0x2069));
    // Control characters below U+0020 take the picture at U+2400 plus their code, so a line feed,
    // 0x0A, becomes U+240A; DEL has U+2421 of its own. The others are spelled out by code point.
    const Case cases[] = {
        {QStringLiteral("plain 'text', 12.5"), QStringLiteral("plain 'text', 12.5"), QStringLiteral("plain 'text', 12.5"),
         QStringLiteral("plain 'text', 12.5")},
        {QStringLiteral("a\nb\r\tc\x1b\x7f"), QStringLiteral("a\u240Ab\u240D\u2409c\u241B\u2421"),
         QStringLiteral("a\nb\r\tc\x1b\x7f"), QStringLiteral("a\u240Ab\u240D\u2409c\u241B\u2421")},
        {QStringLiteral("abc\u202Egnp.exe"), QStringLiteral("abc<U+202E>gnp.exe"), QStringLiteral("abc<U+202E>gnp.exe"),
         QStringLiteral("abc<U+202E>gnp.exe")},
        {QStringLiteral("\u2066\u2067\u2068\u2069\u200E\u200F\u061C\u202A\u202B\u202C\u202D"),
         QStringLiteral("<U+2066><U+2067><U+2068><U+2069><U+200E><U+200F><U+061C><U+202A><U+202B><U+202C><U+202D>"),
         QStringLiteral("<U+2066><U+2067><U+2068><U+2069><U+200E><U+200F><U+061C><U+202A><U+202B><U+202C><U+202D>"),
         QStringLiteral("<U+2066><U+2067><U+2068><U+2069><U+200E><U+200F><U+061C><U+202A><U+202B><U+202C><U+202D>")},
        {QStringLiteral("x\u2028y\u2029z\u0085\u009B"), QStringLiteral("x<U+2028>y<U+2029>z<U+0085><U+009B>"),
         QStringLiteral("x\u2028y\u2029z\u0085\u009B"), QStringLiteral("x<U+2028>y<U+2029>z<U+0085><U+009B>")},
        // Letters of any script stay; right-to-left ones are isolated.
        {QStringLiteral("\u05E9\u05DC\u05D5\u05DD 1"), QStringLiteral("\u05E9\u05DC\u05D5\u05DD 1"),
         QStringLiteral("\u05E9\u05DC\u05D5\u05DD 1"), fsi + QStringLiteral("\u05E9\u05DC\u05D5\u05DD 1") + pdi},
        {QStringLiteral("\u4E2D\u6587 gr\u00FC\u00DF"), QStringLiteral("\u4E2D\u6587 gr\u00FC\u00DF"),
         QStringLiteral("\u4E2D\u6587 gr\u00FC\u00DF"), QStringLiteral("\u4E2D\u6587 gr\u00FC\u00DF")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(foreigntext::visible(c.text), c.visible) << c.text.toStdString();
        EXPECT_EQ(foreigntext::visibleBidiControls(c.text), c.bidiOnly) << c.text.toStdString();
        // The text's own U+2069 comes out as a spelled mark, so it cannot close the isolate early.
        EXPECT_EQ(foreigntext::isolated(c.text), c.isolated) << c.text.toStdString();
    }
}
