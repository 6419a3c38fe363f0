/*
 * Joins the graphemes of a text so that it cannot be wrapped, and undoes this by taking a joiner
 * beside a no-break space as the sign of a former blank.
 */
#include "unbrokentext.h"

#include <QTextBoundaryFinder>

QString unbrokenText(const QString &text)
{
    QString result;
    result.reserve(text.size() * 2);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // toNextBoundary() gives -1 past the end. "a b" becomes a, joiner, no-break space, joiner, b.
    for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
        if (start > 0) {
            result += QChar(kWordJoiner);
        }
        // Qt breaks a line after any blank, joiner or not.
        if (end - start == 1 && text.at(start) == QLatin1Char(' ')) {
            result += QChar(QChar::Nbsp);
        } else {
            result += QStringView(text).mid(start, end - start);
        }
        start = end;
    }
    return result;
}

QString withoutJoiners(const QString &text)
{
    const QChar joiner(kWordJoiner);
    if (!text.contains(joiner)) {
        return text;
    }
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == joiner) {
            continue;
        }
        // Looks at the neighbours in `text`, since `result` has lost its joiners; a no-break space
        // without one beside it is kept.
        const bool joined = (i > 0 && text.at(i - 1) == joiner) || (i + 1 < text.size() && text.at(i + 1) == joiner);
        result += c == QChar(QChar::Nbsp) && joined ? QChar(QLatin1Char(' ')) : c;
    }
    return result;
}
