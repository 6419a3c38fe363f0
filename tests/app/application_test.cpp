/*
 * Tests how the application object derives its title, words its error texts, shows its boxes and
 * sets style, palette and wait cursor. The text functions are static and are compared directly
 * with expected texts. Most box tests make a TApplication and then a ModalAnswerer, which must
 * exist before the box opens because the call that shows it returns only after the box is closed;
 * the answerer's seen() list then tells what each box held. Tests that look at the state during an
 * open box queue a timer first, and its callback runs in the box's own event loop.
 */
#include "adoconnection.h"
#include "application.h"
#include "busyscope.h"
#include "exception.h"
#include "modalanswerer.h"
#include "unbrokentext.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>
#include <QTextLayout>
#include <QLineEdit>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

#include "dbenv.h"

namespace {

struct TitleCase {
    const char *path;
    const char *title;
};

class TitleRule : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TitleRule, KeepsFirstCharacterAndCutsAtFirstPeriod)
{
    EXPECT_EQ(TApplication::titleFromPath(QString::fromUtf8(GetParam().path)), QString::fromUtf8(GetParam().title));
}

// The folder goes, then everything from the first period on, so my.db.tool.exe gives my and
// .hidden gives an empty title. MAIN shows as Main: the first character stays and the rest is
// lower-cased.
INSTANTIATE_TEST_SUITE_P(Paths, TitleRule,
                         ::testing::Values(TitleCase{"/usr/bin/tablebrowser", "tablebrowser"},
                                           TitleCase{"/opt/MAIN.EXE", "Main"},
                                           TitleCase{"/opt/my.db.tool.exe", "my"},
                                           TitleCase{"/opt/my.db.tool", "my"},
                                           TitleCase{"/opt/Ärger.bin", "Ärger"},
                                           TitleCase{"/opt/x", "x"},
                                           TitleCase{"/opt/.hidden", ""}), tbtest::CaseIndexName());

struct PeriodCase {
    const char *message;
    const char *shown;
};

class ErrorBoxPeriod : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(ErrorBoxPeriod, AddsPeriodOnlyAfterCharactersAboveIt)
{
    EXPECT_EQ(TApplication::errorBoxText(QString::fromUtf8(GetParam().message)), QString::fromUtf8(GetParam().shown));
}

// The results follow from comparing the last UTF-16 unit with the period, 0x2E: '?' (0x3F) and ':'
// (0x3A) lie above it and get one, '!' (0x21), ',' (0x2C) and '-' (0x2D) do not. The emoji ends in
// the low surrogate 0xDE00, so it counts as above too. An empty message stays empty.
INSTANTIATE_TEST_SUITE_P(Messages, ErrorBoxPeriod,
                         ::testing::Values(PeriodCase{"Failed", "Failed."}, PeriodCase{"Code 7", "Code 7."},
                                           PeriodCase{"Really?", "Really?."}, PeriodCase{"Key:", "Key:."},
                                           PeriodCase{"中文", "中文."}, PeriodCase{"Prix refusé", "Prix refusé."},
                                           PeriodCase{"價格被拒絕", "價格被拒絕."},
                                           PeriodCase{"Zeile für Kunde 7", "Zeile für Kunde 7."},
                                           PeriodCase{"Preis \xF0\x9F\x98\x80", "Preis \xF0\x9F\x98\x80."},
                                           PeriodCase{"Done.", "Done."},
                                           PeriodCase{"Stop!", "Stop!"}, PeriodCase{"a,", "a,"},
                                           PeriodCase{"(x)", "(x)"}, PeriodCase{"say \"hi\"", "say \"hi\""},
                                           PeriodCase{"trailing ", "trailing "}, PeriodCase{"a-", "a-"},
                                           PeriodCase{"", ""}), tbtest::CaseIndexName());

// Throws and catches, so that the pointer comes from a real throw with a place in the code for the
// startup report to name. The callers share this one throw statement, which is why the offset test
// can expect equal offsets.
std::exception_ptr raised(const QString &message)
{
    try {
        throw EDatabaseError(message);
    } catch (...) {
        return std::current_exception();
    }
}

TEST(StartupReport, NamesClassModuleOffsetAndAddsPeriodUnlessFinalPeriod)
{
    // Boom! gets a period here although errorBoxText leaves Stop! alone: the report looks just for
    // a final period. The offset is eight upper-case hex digits.
    const QRegularExpression shape(
        QStringLiteral("^Exception EDatabaseError in module test_app at [0-9A-F]{8}\\.\\r\\nBoom!\\.\\r\\n$"));
    const QString text = TApplication::startupReportText(raised(QStringLiteral("Boom!")));
    EXPECT_TRUE(shape.match(text).hasMatch()) << text.toStdString();
    EXPECT_TRUE(TApplication::startupReportText(raised(QStringLiteral("Done."))).endsWith(QStringLiteral("\r\nDone.\r\n")));
    // An empty message gets no period; the one matched here ends the line before it.
    EXPECT_TRUE(TApplication::startupReportText(raised(QString())).endsWith(QStringLiteral(".\r\n\r\n")));
    EXPECT_LE(TApplication::startupReportText(raised(QString(5000, QLatin1Char('x')))).size(), 1023);
}

TEST(StartupReport, OffsetPointsIntoTheRaisingFunction)
{
    // Two exceptions made in the same function lie close together; one made
    // elsewhere does not share the same offset.
    const QString a = TApplication::startupReportText(raised(QStringLiteral("a")));
    const QString b = TApplication::startupReportText(raised(QStringLiteral("b")));
    // Split at spaces, the report has "Exception" as part 0 and "at" as part 5, so part 6 begins
    // with the eight hex digits; left(8) drops the period and the message after them.
    const auto offset = [](const QString &t) { return t.section(QLatin1Char(' '), 6, 6).left(8).toULongLong(nullptr, 16); };
    EXPECT_NE(offset(a), 0u);
    EXPECT_EQ(offset(a), offset(b));
}

TEST(ErrorBox, ShowsMessageWithTitleStopIconAndOneOkButtonThenFocusReturns)
{
    TApplication app;
    QWidget window;
    // The window owns the edit. It has to be shown and active before setFocus counts, and the
    // events processed, or there would be no focus for the box to give back.
    auto *edit = new QLineEdit(&window);
    window.show();
    window.activateWindow();
    edit->setFocus();
    QApplication::processEvents();

    ModalAnswerer answerer;
    app.showException(raised(QStringLiteral("Row was changed by another user")));
    ASSERT_EQ(answerer.seen().size(), 1u);
    const auto &box = answerer.seen().front();
    EXPECT_EQ(box.caption, app.title());
    EXPECT_EQ(box.text, QStringLiteral("Row was changed by another user."));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), edit);
}

TEST(ErrorBox, AbortIsSilentAndForeignExceptionsGetTheReportBox)
{
    TApplication app;
    ModalAnswerer answerer;
    app.showException(std::make_exception_ptr(EAbort()));
    EXPECT_TRUE(answerer.seen().empty());

    app.showException(std::make_exception_ptr(std::runtime_error("x")));
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen().front().caption, QStringLiteral("Application Error"));
}

// A message carries values from the database and the user: markup in it is
// shown as typed, never drawn (an <img> would load a local file).
TEST(ErrorBox, EveryBoxShowsItsTextAsPlainText)
{
    const QString markup = QStringLiteral("Duplicate entry '<b>x</b><img src=\"/tmp/x.png\">' for key 'PRIMARY'");
    TApplication app;
    ModalAnswerer answerer;
    app.showException(raised(markup));
    app.showException(std::make_exception_ptr(std::runtime_error(markup.toStdString())));
    app.showStartupFailure(raised(markup));
    ASSERT_EQ(answerer.seen().size(), 3u);
    for (const ModalAnswerer::Seen &box : answerer.seen()) {
        EXPECT_EQ(box.format, Qt::PlainText) << box.caption.toStdString();
    }
    // The last character is a quote, 0x22, which is below the period, so nothing is added.
    EXPECT_EQ(answerer.seen()[0].text, markup) << "shown as it came, ending in a quote";
    EXPECT_TRUE(answerer.seen()[2].text.contains(markup));
}

// The box word-wraps its text: the setting file's path and the isql
// command of a missing data source's message are never broken inside, at
// any width, and copying the box's text gives them as they are.
TEST(ErrorBox, KeepsPathsAndCommandsOnOneLineAndCopiesThemPlain)
{
    const QString settingFile = QStringLiteral("/home/someone/.config/tablebrowser/tablebrowser.conf");
    const QString command = QStringLiteral("isql -v 'My Data Source'");
    const QString message = TADOConnection::connectFailureText(QStringLiteral("Data source name not found"),
                                                               QStringLiteral("IM002"),
                                                               QStringLiteral("My Data Source"), settingFile);
    // What the user should read: the text without its invisible joiners. The positions below are
    // counted in this string.
    const QString plain = withoutJoiners(TApplication::errorBoxText(message));
    ASSERT_TRUE(plain.contains(settingFile) && plain.contains(command)) << plain.toStdString();

    TApplication app;
    QString shown;
    QStringList brokenAt;
    QString boxCopy;
    QString copied;
    QString otherCopy;
    // Queued before showException blocks, so it fires while the box is open and can measure, copy
    // and at last close it. Its results go to the locals above and are checked after the box is
    // gone.
    QTimer::singleShot(100, [&] {
        QWidget *box = QApplication::activeModalWidget();
        auto *label = box ? box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")) : nullptr;
        if (!label) {
            return;
        }
        shown = label->text();
        // The shown text is laid out again at 55 widths, wrapped at word boundaries, so a break
        // that the box's present width would hide still shows up.
        for (int width = 60; width <= 600; width += 10) {
            QTextLayout layout(shown, label->font());
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                // With the joiners taken out, the length of the text up to this line's end is an
                // index into plain.
                const QString before = withoutJoiners(shown.left(line.textStart() + line.textLength()));
                // A line that ends inside the path or the command.
                for (const QString &whole : {settingFile, command}) {
                    const qsizetype at = plain.indexOf(whole);
                    const qsizetype end = before.size();
                    // Both comparisons are strict, as a line may end right before or right after
                    // the whole. The path is 52 characters long: if it starts at 40, an end at 60
                    // is a break inside it, while 40 and 92 are fine.
                    if (end > at && end < at + whole.size()) {
                        brokenAt << QStringLiteral("%1 px: %2|").arg(width).arg(before.mid(at));
                    }
                }
            }
            layout.endLayout();
        }
        // The box's own copy, where the platform has one; then the label's,
        // where a style makes the text selectable.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
        boxCopy = QGuiApplication::clipboard()->text();
        // A label takes a selection only when its text is selectable. The selection covers the
        // joiners as well, so a plain copy proves they were taken out on the way to the clipboard.
        label->setTextInteractionFlags(label->textInteractionFlags() | Qt::TextSelectableByMouse);
        label->setSelection(0, int(shown.size()));
        label->setFocus();
        QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
        copied = QGuiApplication::clipboard()->text();
        // Text that is not the box's is left as it is copied.
        QGuiApplication::clipboard()->setText(QStringLiteral("x") + QChar(kWordJoiner) + QStringLiteral("y"));
        otherCopy = QGuiApplication::clipboard()->text();
        // Ends the modal loop; without it showException would not return.
        box->close();
    });
    app.showException(raised(message));
    // Still empty when the timer found no box or no label; the checks below would then mean
    // nothing.
    ASSERT_FALSE(shown.isEmpty()) << "no box";
    EXPECT_EQ(withoutJoiners(shown), plain);
    EXPECT_TRUE(brokenAt.isEmpty()) << brokenAt.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(boxCopy.contains(QChar(kWordJoiner)));
    EXPECT_EQ(copied.toStdString(), plain.toStdString()) << "the copy is the text as it reads, paths and command real";
    EXPECT_EQ(otherCopy.size(), 3);
    // Only while the box is open: other copies are the program's business.
    QGuiApplication::clipboard()->setText(QStringLiteral("a") + QChar(kWordJoiner) + QStringLiteral("b"));
    EXPECT_EQ(QGuiApplication::clipboard()->text().size(), 3);
}

TEST(ErrorBox, GuardedHandlersReportThroughTheApplication)
{
    TApplication app;
    ModalAnswerer answerer;
    guarded(&app, [] { throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset")); });
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen().front().text, QStringLiteral("Cannot perform this operation on a closed dataset."));
}


// The classic look in the desktop's colours: a dark desktop palette stays;
// without colours of the desktop's own the classic ones stand in.
TEST(Look, ClassicStyleInTheDesktopsColours)
{
    // The palette is shared by the whole process, so it is put back at the end for the tests that
    // follow.
    const QPalette before = QApplication::palette();
    QPalette dark(QColor(0x31, 0x36, 0x3b), QColor(0x20, 0x21, 0x22));
    dark.setColor(QPalette::Base, QColor(0x1b, 0x1e, 0x20));
    dark.setColor(QPalette::Text, QColor(0xfc, 0xfc, 0xfc));
    dark.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    QApplication::setPalette(dark); // as the desktop's theme gives it
    {
        // The palette has to be set before this, as the constructor works from the one in force.
        TApplication app;
        EXPECT_EQ(QApplication::style()->name(), QStringLiteral("windows"));
        const QPalette shown = QApplication::palette();
        for (QPalette::ColorRole role : {QPalette::Window, QPalette::Button, QPalette::Base, QPalette::Text,
                                         QPalette::WindowText, QPalette::Highlight, QPalette::HighlightedText}) {
            EXPECT_EQ(shown.color(role), dark.color(role)) << role;
        }
    }
    // Qt's own default, which is what a desktop without colour settings gives.
    QApplication::setPalette(std::unique_ptr<QStyle>(QStyleFactory::create(QStringLiteral("Fusion")))->standardPalette());
    {
        TApplication app;
        EXPECT_EQ(QApplication::palette().color(QPalette::Button), QColor(0xd4, 0xd0, 0xc8)) << "the classic face";
    }
    QApplication::setPalette(before);
}

TEST(BusyCursor, WaitCursorWhileADatabaseCallRunsAndNeverOverAnErrorBox)
{
    TApplication app;
    ModalAnswerer answerer;
    // Minus one means that no override cursor is set.
    const auto shape = [] {
        const QCursor *cursor = QApplication::overrideCursor();
        return cursor ? int(cursor->shape()) : -1;
    };
    int duringCall = -1;
    int nested = -1;
    // Minus two is no result of shape(), so a timer that never ran can't pass for a box without an
    // override cursor.
    int overBox = -2;
    int overInnerBox = -2;
    guarded(&app, [&] {
        const BusyScope call;
        duringCall = shape();
        {
            const BusyScope inner; // a post inside a refresh
        }
        nested = shape();
        // A control reporting while the call is still under way.
        QTimer::singleShot(0, [&] { overInnerBox = shape(); });
        guarded(&app, [] { throw EDatabaseError(QStringLiteral("Field 'qty' must have a value")); });
        EXPECT_EQ(shape(), int(Qt::WaitCursor)) << "the call goes on after the inner box";
        // The box comes up after the failed call has unwound.
        QTimer::singleShot(0, [&] { overBox = shape(); });
        // This throw destroys call before guarded reports it, so no override cursor is left when
        // the second box opens: shape() gives -1 there, not the arrow.
        throw EDatabaseError(QStringLiteral("Lock wait timeout exceeded"));
    });
    ASSERT_EQ(answerer.seen().size(), 2u);
    EXPECT_EQ(duringCall, int(Qt::WaitCursor));
    EXPECT_EQ(nested, int(Qt::WaitCursor)) << "an inner call must not end the outer one's cursor";
    EXPECT_EQ(overInnerBox, int(Qt::ArrowCursor));
    EXPECT_EQ(overBox, -1);
    EXPECT_EQ(shape(), -1);
}

} // namespace
