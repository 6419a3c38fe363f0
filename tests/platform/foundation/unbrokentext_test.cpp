#include "unbrokentext.h"

#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

namespace {

// Joined and given back, a text is what it was; joined, it has no place a
// line may break.
TEST(UnbrokenText, ComesBackAsItWasAndOffersNoLineBreak)
{
    const QString cases[] = {
        QString(),
        QStringLiteral("/"),
        QStringLiteral("/home/u/.odbc.ini"),
        QStringLiteral("isql -v 'No  Such'\\''s'"),
        QStringLiteral("/home/re\u0301sume\u0301/my-file.ini"),
        QStringLiteral("/tmp/\U0001F600/odbc.ini"),
    };
    for (const QString &text : cases) {
        const QString joined = unbrokenText(text);
        EXPECT_EQ(withoutJoiners(joined), text) << text.toStdString();
        QTextBoundaryFinder lines(QTextBoundaryFinder::Line, joined);
        for (qsizetype at = lines.toNextBoundary(); at > 0 && at < joined.size(); at = lines.toNextBoundary()) {
            ADD_FAILURE() << "may break at " << at << " in " << text.toStdString();
        }
    }
    // No joiner, nothing changed: a no-break space of a message stays one.
    EXPECT_EQ(withoutJoiners(QStringLiteral("1\u00A0234")), QStringLiteral("1\u00A0234"));
}

} // namespace
