/*
 * Drives a database grid with synthetic keys, mouse events, wheel turns and focus changes, then
 * checks what it painted, which record and column it stands on, and what reached the database.
 * Each test first fills test1 through rows() or open(); the shared fixture then gives it grid,
 * query and Form1. Three levels are kept apart throughout: text pending in the cell editor, values
 * written into the query's fields, and rows posted to the table, which stored() reads back.
 * Painting is compared as text masks of pixels, the key tables run as parameterised tests, and a
 * ModalAnswerer records and answers the message boxes a test expects or forbids.
 */
#include "gridtest.h"

#include "datasource.h"
#include "inputmethod.h"
#include "modalanswerer.h"

#include <QAbstractEventDispatcher>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>

namespace {

// The black pixels of a picture region, as a text mask ('#' black).
QString blackMask(const QImage &img, const QRect &r)
{
    // QRect's right() and bottom() are the last pixels inside the rectangle, hence the inclusive
    // loops. The line break after each pixel row makes the shape part of the string, so masks of
    // different sizes never compare equal and a failed comparison prints as a picture.
    QString out;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            out += QColor(img.pixel(x, y)) == Qt::black ? QLatin1Char('#') : QLatin1Char('.');
        }
        out += QLatin1Char('\n');
    }
    return out;
}

// Gives a glyph resource in the same text form as blackMask(), so the two can be compared
// directly. Here a pixel counts when it is not fully transparent, whatever its colour. A resource
// that cannot be loaded gives an empty string, which no mask of a real cell area equals.
QString glyphMask(const char *resource)
{
    const QImage glyph = QImage(QString::fromLatin1(resource)).convertToFormat(QImage::Format_ARGB32);
    QString out;
    for (int y = 0; y < glyph.height(); ++y) {
        for (int x = 0; x < glyph.width(); ++x) {
            out += qAlpha(glyph.pixel(x, y)) != 0 ? QLatin1Char('#') : QLatin1Char('.');
        }
        out += QLatin1Char('\n');
    }
    return out;
}

class GridDisplay : public GridTest {
protected:
    // What the indicator cell of a data row shows: the glyph area inside
    // the cell's bevel.
    QString indicatorOf(int row) const
    {
        const QRect cell = grid->cellRect(-1, row);
        // The indicator cell is 11 by 17 pixels; this cuts out 6 by 11 of it, starting 2 pixels in
        // and 3 down. A glyph image must have exactly that size for the masks to match.
        return blackMask(image(), QRect(cell.left() + 2, cell.top() + 3, 6, 11));
    }
};

TEST_F(GridDisplay, StoredLayoutShowsTitlesDefaultWidthsAndTwelveFullRows)
{
    rows(30);
    ASSERT_EQ(grid->columnCount(), 3);
    EXPECT_EQ(grid->columnField(1)->fieldName(), QStringLiteral("name"));
    // Title 13 + 4, rows 13 + 3 + 1, each followed by a 1-pixel line.
    EXPECT_EQ(grid->cellRect(-1, -1), QRect(0, 0, 11, 17));
    // The indicator column is 11 pixels wide and the title 17 high, each followed by a line of one
    // pixel, so the first data cell starts at 12, 18. The next row starts at 18 + 17 + 1 = 36.
    EXPECT_EQ(grid->cellRect(0, 0), QRect(12, 18, grid->columnWidth(0), 17));
    EXPECT_EQ(grid->cellRect(0, 1).top(), 36);
    // 245 client pixels less the title leave twelve full rows: the record
    // window the grid asks for.
    EXPECT_EQ(grid->visibleRowCount(), 12);
    // The title and its line take 18 of the 245 pixels and each row takes another 18: 18 + 12 * 18
    // = 234 fits, a thirteenth row would need 252. The query must use the same number as its
    // window, since row numbers in the grid and in displayText() count from the top of that
    // window.
    EXPECT_EQ(query->windowSize(), 12);
    EXPECT_EQ(grid->rowCount(), 12);
    // Widths are expected in digits of the grid's own font plus 4 pixels, so the check holds for
    // whatever font the machine supplies.
    const int zero = QFontMetrics(grid->font()).horizontalAdvance(QLatin1Char('0'));
    EXPECT_EQ(grid->columnWidth(1), zero * 20 + 4);
    EXPECT_EQ(grid->columnWidth(2), zero * 10 + 4);
    EXPECT_EQ(grid->cellRect(1, 0).left(), 12 + grid->columnWidth(0) + 1);

    const QImage img = image();
    // The title row's line and a data row's line, where the geometry says.
    const QPalette pal = grid->palette();
    // The title covers pixel rows 0 to 16 and the first data row 18 to 34, so 17 and 35 are the
    // lines below them.
    EXPECT_EQ(QColor(img.pixel(30, 17)), pal.color(QPalette::Shadow));
    EXPECT_EQ(QColor(img.pixel(30, 35)), pal.color(QPalette::Button));
    // The focused grid's current cell is in the highlight colour, the
    // others in the window colour.
    ASSERT_TRUE(Form1->isActiveWindow());
    EXPECT_EQ(QColor(img.pixel(14, 20)), pal.color(QPalette::Highlight));
    EXPECT_EQ(QColor(img.pixel(grid->cellRect(1, 0).left() + 1, 20)), pal.color(QPalette::Base));
    // The arrow marks the current row only.
    EXPECT_EQ(indicatorOf(0), glyphMask(":/DBGARROW"));
    // The expected blank is the arrow's mask with each mark turned into a dot. That keeps the size
    // and line breaks, so only the absence of black pixels is tested.
    EXPECT_EQ(indicatorOf(1), QString(glyphMask(":/DBGARROW")).replace(QLatin1Char('#'), QLatin1Char('.')));
}

TEST_F(GridDisplay, GlyphFollowsTheStateAndWidthsTheTitle)
{
    open(QStringLiteral("id INTEGER PRIMARY KEY, a_rather_long_title INTEGER"),
         {QStringLiteral("INSERT INTO test1 VALUES (1, 10)")});
    // The values of this column need less room than its title, so the title's width in the title
    // font, plus the same 4 pixels, decides.
    const int title = QFontMetrics(grid->titleFont()).horizontalAdvance(QStringLiteral("a_rather_long_title")) + 4;
    EXPECT_EQ(grid->columnWidth(1), title) << "a title wider than the values widens the column";
    key(Qt::Key_Right);
    type(QStringLiteral("5"));
    EXPECT_EQ(query->state(), dsEdit);
    EXPECT_EQ(indicatorOf(0), glyphMask(":/DBEDIT"));
    // Two presses are needed: the first drops the text in the cell editor, the second cancels the
    // record. Only then is the query browsing again, and Down on the single record appends a new
    // one as row 1.
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);
    key(Qt::Key_Down);
    EXPECT_EQ(query->state(), dsInsert);
    EXPECT_EQ(grid->currentRow(), 1);
    EXPECT_EQ(indicatorOf(1), glyphMask(":/DBINSERT"));
    EXPECT_EQ(indicatorOf(0), QString(glyphMask(":/DBINSERT")).replace(QLatin1Char('#'), QLatin1Char('.')));
}

TEST_F(GridDisplay, EmptyResultShowsOneBlankRowMarkedAndTypingStartsANewRecord)
{
    open(QString::fromLatin1(kColumns));
    ModalAnswerer answerer;
    EXPECT_EQ(grid->rowCount(), 1);
    EXPECT_EQ(indicatorOf(0), glyphMask(":/DBGARROW"));
    key(Qt::Key_Delete, Qt::ControlModifier);
    // Without a record Ctrl+Del must not even ask. The answerer was created before the key so that
    // a box would be noticed here.
    EXPECT_TRUE(answerer.seen().empty()) << "nothing to delete, nothing asked";
    key(Qt::Key_Right);
    type(QStringLiteral("first"));
    EXPECT_EQ(query->state(), dsInsert);
    // The first Down leaves a record that was typed into, so it is posted before the next one is
    // begun. The query is in insert state both before and after, which is why the table itself is
    // read to prove the post.
    key(Qt::Key_Down); // posts, then appends after the last record
    EXPECT_EQ(stored(QStringLiteral("SELECT name FROM test1")), QStringLiteral("first"));
    EXPECT_EQ(query->state(), dsInsert);
    EXPECT_TRUE(answerer.seen().empty()) << answerer.texts().join(QLatin1Char('|')).toStdString();
}

TEST_F(GridDisplay, ClosedQueryShowsOneUntitledColumnAndOnlyAnEditorThatRefusesEverything)
{
    ModalAnswerer answerer;
    open(QStringLiteral("x INTEGER"));
    odbctest::exec(*other, QStringLiteral("DROP TABLE test1"));
    query->close();
    ASSERT_EQ(grid->columnCount(), 1);
    EXPECT_EQ(grid->columnField(0), nullptr);
    EXPECT_EQ(grid->columnWidth(0), 64);
    EXPECT_EQ(grid->rowCount(), 1);
    // No record means no arrow, unlike the empty but open result, whose blank row is marked.
    EXPECT_EQ(indicatorOf(0), QString(glyphMask(":/DBGARROW")).replace(QLatin1Char('#'), QLatin1Char('.')));
    key(Qt::Key_Down);
    key(Qt::Key_Insert);
    EXPECT_FALSE(grid->editorVisible());
    // The spy starts after Down and Insert, so the single beep counted below comes from the typed
    // letter. The editor opens for that letter and yet stays empty, because there is no field to
    // take it.
    QSignalSpy beeps(grid, &TDBGrid::beeped);
    type(QStringLiteral("a"));
    ASSERT_TRUE(grid->editorVisible());
    EXPECT_EQ(editorText(), QString());
    EXPECT_EQ(beeps.count(), 1);
    // Return works as a switch here: it closes the open editor, and the next press opens it again.
    key(Qt::Key_Return);
    EXPECT_FALSE(grid->editorVisible());
    key(Qt::Key_Return);
    EXPECT_TRUE(grid->editorVisible());
    EXPECT_TRUE(answerer.seen().empty());
}

TEST_F(GridDisplay, InactiveWindowShowsTheCurrentCellPlainWithADottedFrame)
{
    rows(3);
    QWidget elsewhere;
    elsewhere.setGeometry(600, 400, 50, 50);
    elsewhere.show();
    elsewhere.activateWindow();
    QApplication::processEvents();
    ASSERT_FALSE(Form1->isActiveWindow());
    const QImage img = image();
    const QRect cell = grid->cellRect(0, 0);
    const QPalette pal = grid->palette();
    EXPECT_EQ(QColor(img.pixel(cell.left() + 3, cell.center().y())), pal.color(QPalette::Base));
    // The frame's dots alternate along the cell's top edge.
    int dots = 0;
    // A dotted line differs from the background on about half of its pixels. The limits of a
    // quarter and of the full width leave room for the dot pattern's start and for text, while no
    // frame (about 0) and a solid one (the full width) both fail.
    for (int x = cell.left(); x <= cell.right(); ++x) {
        dots += QColor(img.pixel(x, cell.top())) != pal.color(QPalette::Base) ? 1 : 0;
    }
    EXPECT_GT(dots, cell.width() / 4);
    EXPECT_LT(dots, cell.width());
    // Another row's cell has no frame.
    const QRect other = grid->cellRect(0, 1);
    EXPECT_EQ(QColor(img.pixel(other.left() + 4, other.top())), pal.color(QPalette::Base));
}

// A value of a hundred million characters is drawn by its beginning,
// exactly as a short value with the same beginning.
TEST_F(GridDisplay, AHugeValueDrawsItsBeginning)
{
    // hex() writes two digits for each byte, so 50,000,000 zero bytes give 100,000,000 characters
    // '0', which replace() turns into 'W'. The second row's 300 letters are the short value to
    // compare with.
    ASSERT_TRUE(open(QStringLiteral("id INTEGER PRIMARY KEY, t TEXT"),
                     {QStringLiteral("INSERT INTO test1 VALUES (1, replace(hex(zeroblob(50000000)), '0', 'W'))"),
                      QStringLiteral("INSERT INTO test1 VALUES (2, '%1')").arg(QString(300, QLatin1Char('W')))}));
    ASSERT_EQ(query->fieldByName(QStringLiteral("t"))->displayText(0).size(), 100000000);
    const QImage img = image();
    // Column 0 is current, so neither of the two cells compared is highlighted, and cutting one
    // pixel off each side leaves the cell's edge out of the masks.
    const QRect huge = grid->cellRect(1, 0).adjusted(1, 1, -1, -1);
    const QRect small = grid->cellRect(1, 1).adjusted(1, 1, -1, -1);
    const QString drawn = blackMask(img, huge);
    // Two empty cells would match as well, so the first must be shown to contain something before
    // the masks are compared.
    EXPECT_TRUE(drawn.contains(QLatin1Char('#'))) << "not an empty cell";
    EXPECT_EQ(drawn.toStdString(), blackMask(img, small).toStdString());
}

// The grid paints only the cells an exposed region touches; whatever part
// is repainted must look exactly as it does in a full repaint.
TEST_F(GridDisplay, RepaintingAnyPartDrawsWhatAFullRepaintDrawsThere)
{
    rows(30);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Right);
    grid->resize(grid->width() / 2, grid->height()); // the last columns scroll
    key(Qt::Key_End);
    ASSERT_GT(grid->leftColumn(), 0);
    QWidget *view = grid->viewport();
    // Paints just the given region into an image of the full size, at its own place, so a pixel
    // has the same coordinates in each image. Empty render flags leave out the widget background
    // and the children; whatever the grid itself fails to paint stays magenta and differs from the
    // full picture.
    const auto paint = [view](const QRegion &region) {
        QImage img(view->size(), QImage::Format_RGB32);
        img.fill(Qt::magenta);
        // The region's corner lands at the offset given.
        view->render(&img, region.boundingRect().topLeft(), region, {});
        return img;
    };
    const QImage full = paint(QRegion(view->rect()));
    const QRect row2 = grid->cellRect(-1, 2);
    const QRect cell = grid->cellRect(grid->columnCount() - 1, 2);
    // The regions are chosen to cut through things: rows, cell borders, a glyph, the fixed title
    // and indicator areas. The last one is two separate rectangles, whose bounding box also
    // contains cells that were not asked for.
    const QRegion parts[] = {
        QRect(0, row2.top(), view->width(), row2.height() + 1),          // the current row's band
        QRect(cell.left() - 3, cell.top() - 2, 9, cell.height() / 2),    // across cell edges
        QRect(0, 0, grid->cellRect(-1, -1).width() + 1, view->height()), // the indicator column
        QRect(0, 0, view->width(), 5),                                   // the title row
        QRect(0, row2.top() + row2.height() / 2, view->width(), 1),      // through the glyph
        QRegion(grid->cellRect(0, 0)) + QRegion(grid->cellRect(1, 5)),    // two cells apart
    };
    for (const QRegion &part : parts) {
        const QImage img = paint(part);
        // Only the rectangles of the region are compared, because outside them the partial image
        // is magenta by design. The ASSERT ends the test at the first differing pixel instead of
        // reporting thousands.
        for (const QRect &r : part) {
            for (int y = r.top(); y <= r.bottom(); ++y) {
                for (int x = r.left(); x <= r.right(); ++x) {
                    ASSERT_EQ(img.pixel(x, y), full.pixel(x, y)) << x << "," << y;
                }
            }
        }
    }
}

// ------------------------------------------------------------- keyboard

struct KeyCase {
    const char *name;
    // Pressed in this order on a fresh grid of 30 records, starting at r1 in column 0.
    std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;
    const char *record; // name of the current record afterwards
    // The selected column afterwards, counted from 0; with three columns it runs from 0 to 2.
    int column;
};
// Test names show the case, not its bytes.
void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }


class GridKeys : public GridTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(GridKeys, MoveAsTheKeyboardTableSays)
{
    rows(30);
    for (const auto &[k, m] : GetParam().keys) {
        key(k, m);
    }
    EXPECT_EQ(field("name"), QString::fromLatin1(GetParam().record));
    EXPECT_EQ(grid->selectedIndex(), GetParam().column);
    // None of the keys in the table may start an edit or a new record, so the query must still be
    // browsing at the end of each case.
    EXPECT_EQ(query->state(), dsBrowse);
}

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;

// With 12 rows shown, PgDn goes from r1 to r13, a full window on, while Ctrl+PgDn stops at r12,
// the bottom row. After Ctrl+End the window holds r19 to r30; Up goes to r29 and Ctrl+Up from
// there to r19, the top row. Googletest uses the names as test names, so they must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, GridKeys,
    ::testing::Values(
        KeyCase{"Down", {{Qt::Key_Down, kNone}}, "r2", 0},
        KeyCase{"ShiftDownIsDown", {{Qt::Key_Down, Qt::ShiftModifier}}, "r2", 0},
        KeyCase{"UpAtTheFirst", {{Qt::Key_Up, kNone}}, "r1", 0},
        KeyCase{"PgDnByTheRowsShown", {{Qt::Key_PageDown, kNone}}, "r13", 0},
        KeyCase{"PgDnPgUp", {{Qt::Key_PageDown, kNone}, {Qt::Key_PageUp, kNone}}, "r1", 0},
        KeyCase{"CtrlEnd", {{Qt::Key_End, kCtrl}}, "r30", 0},
        KeyCase{"CtrlEndCtrlHome", {{Qt::Key_End, kCtrl}, {Qt::Key_Home, kCtrl}}, "r1", 0},
        KeyCase{"CtrlPgDnToTheBottomRow", {{Qt::Key_PageDown, kCtrl}}, "r12", 0},
        KeyCase{"CtrlDownToTheBottomRow", {{Qt::Key_Down, kCtrl}}, "r12", 0},
        KeyCase{"CtrlUpToTheTopRow",
                {{Qt::Key_End, kCtrl}, {Qt::Key_Up, kNone}, {Qt::Key_Up, kCtrl}}, "r19", 0},
        KeyCase{"Right", {{Qt::Key_Right, kNone}}, "r1", 1},
        KeyCase{"RightStopsAtTheLast",
                {{Qt::Key_Right, kNone}, {Qt::Key_Right, kNone}, {Qt::Key_Right, kNone}}, "r1", 2},
        KeyCase{"LeftStopsAtTheFirst", {{Qt::Key_Left, kNone}}, "r1", 0},
        KeyCase{"End", {{Qt::Key_End, kNone}}, "r1", 2},
        KeyCase{"EndHome", {{Qt::Key_End, kNone}, {Qt::Key_Home, kNone}}, "r1", 0},
        KeyCase{"CtrlRightCtrlLeft", {{Qt::Key_Right, kCtrl}}, "r1", 2},
        KeyCase{"CtrlRightThenCtrlLeft", {{Qt::Key_Right, kCtrl}, {Qt::Key_Left, kCtrl}}, "r1", 0},
        KeyCase{"CtrlWithOtherKeysDoesNothing", {{Qt::Key_Insert, kCtrl}, {Qt::Key_F2, kCtrl}}, "r1", 0},
        KeyCase{"AltTabDoesNothing", {{Qt::Key_Tab, Qt::AltModifier}}, "r1", 0},
        KeyCase{"ShiftTabAtTheVeryStartWrapsOnTheSameRecord", {{Qt::Key_Tab, Qt::ShiftModifier}}, "r1", 2}),
    [](const auto &info) { return std::string(info.param.name); });

// Every key of the grid's keyboard with each modifier. Shift and Alt change
// nothing but Tab; with Ctrl only the Ctrl keys act, whatever the key does
// without it. The start is record r41 of 50 in column 1, with r38..r49 shown,
// so that every move lands somewhere of its own.
struct ModifierCase {
    const char *name;
    int key;
    const char *text; // what the keyboard sends with the key; Shift upper-cases it
    // The four expected results share one notation, which the test builds from the grid's state:
    // the record's name, or "-" when it is empty, then the column and the query's state. An open
    // editor adds its text with "|" at the cursor, or in brackets when all of it is selected, and
    // a message box adds "asked". So "r41 c1 edit editor:x|" is an edit of r41 with the cursor
    // behind the x.
    const char *plain;
    const char *shift;
    const char *alt;
    const char *ctrl;
};
void PrintTo(const ModifierCase &c, std::ostream *os) { *os << c.name; }

// Equal to the state before the key, so it stands for a combination that does nothing.
const char *const kStay = "r41 c1 browse";

// From r41 PgUp goes 12 back to r29; PgDn would reach r53 and stops at the last record, r50. With
// Ctrl the moves end at the edges of the window, r38 and r49, or with Home and End at r1 and r50.
// A new record has no name yet, hence the "-" for Ins.
const ModifierCase kModifierCases[] = {
    {"Up", Qt::Key_Up, "", "r40 c1 browse", "r40 c1 browse", "r40 c1 browse", "r38 c1 browse"},
    {"Down", Qt::Key_Down, "", "r42 c1 browse", "r42 c1 browse", "r42 c1 browse", "r49 c1 browse"},
    {"PgUp", Qt::Key_PageUp, "", "r29 c1 browse", "r29 c1 browse", "r29 c1 browse", "r38 c1 browse"},
    {"PgDn", Qt::Key_PageDown, "", "r50 c1 browse", "r50 c1 browse", "r50 c1 browse", "r49 c1 browse"},
    {"Left", Qt::Key_Left, "", "r41 c0 browse", "r41 c0 browse", "r41 c0 browse", "r41 c0 browse"},
    {"Right", Qt::Key_Right, "", "r41 c2 browse", "r41 c2 browse", "r41 c2 browse", "r41 c2 browse"},
    {"Home", Qt::Key_Home, "", "r41 c0 browse", "r41 c0 browse", "r41 c0 browse", "r1 c1 browse"},
    {"End", Qt::Key_End, "", "r41 c2 browse", "r41 c2 browse", "r41 c2 browse", "r50 c1 browse"},
    {"Tab", Qt::Key_Tab, "\t", "r41 c2 browse", "r41 c0 browse", kStay, kStay},
    {"Ins", Qt::Key_Insert, "", "- c1 insert", "- c1 insert", "- c1 insert", kStay},
    {"Esc", Qt::Key_Escape, "\x1b", kStay, kStay, kStay, kStay},
    {"F2", Qt::Key_F2, "", "r41 c1 browse editor:r41|", "r41 c1 browse editor:r41|", "r41 c1 browse editor:r41|",
     kStay},
    {"Enter", Qt::Key_Return, "\r", "r41 c1 browse editor:[r41]", "r41 c1 browse editor:[r41]",
     "r41 c1 browse editor:[r41]", kStay},
    {"Character", Qt::Key_X, "x", "r41 c1 edit editor:x|", "r41 c1 edit editor:X|", "r41 c1 edit editor:x|", kStay},
    {"Backspace", Qt::Key_Backspace, "\b", "r41 c1 edit editor:|", "r41 c1 edit editor:|", "r41 c1 edit editor:|",
     kStay},
    {"Del", Qt::Key_Delete, "", kStay, kStay, kStay, "r41 c1 browse asked"},
};

class GridModifiers : public GridTest,
                      public ::testing::WithParamInterface<std::tuple<ModifierCase, Qt::KeyboardModifier>> {};

TEST_P(GridModifiers, OnlyTheKeysOfTheirRowsAct)
{
    const auto &[c, modifier] = GetParam();
    rows(50);
    // Ctrl+End shows r39 to r50. PgUp goes 12 back from r50 to r38, which becomes the top row of a
    // window of r38 to r49. Three times Down then gives r41 on row 3, which the two ASSERTs
    // confirm before the key under test is sent.
    key(Qt::Key_End, Qt::ControlModifier);
    key(Qt::Key_PageUp);
    for (int i = 0; i < 3; ++i) {
        key(Qt::Key_Down);
    }
    key(Qt::Key_Right);
    ASSERT_EQ(field("name"), QStringLiteral("r41"));
    ASSERT_EQ(grid->currentRow(), 3);

    QString text = QString::fromLatin1(c.text);
    const char *expected = c.plain;
    switch (modifier) {
    case Qt::ShiftModifier:
        text = text.toUpper();
        expected = c.shift;
        break;
    case Qt::AltModifier:
        expected = c.alt;
        break;
    // For 'x', 0x78 & 0x1f gives 0x18. Texts that are no letter, such as the tab or the carriage
    // return, go out unchanged.
    case Qt::ControlModifier:
        // Ctrl turns a letter into its control character.
        text = text.size() == 1 && text[0].isLetter() ? QString(QChar(text[0].unicode() & 0x1f)) : text;
        expected = c.ctrl;
        break;
    default:
        break;
    }
    // Answering with Cancel leaves the record in place, so the result for Ctrl+Del shows the
    // question and nothing else changed.
    ModalAnswerer cancel(QStringLiteral("Cancel"));
    // Taken once, before the press: a key that opens the editor can move the focus, and the
    // release still has to go to the widget that got the press.
    QWidget *to = target();
    QKeyEvent press(QEvent::KeyPress, c.key, modifier, text);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, c.key, modifier, text);
    QApplication::sendEvent(to, &release);
    QApplication::processEvents();

    // Indexed by the value of query->state(), so the order of the words must follow that
    // enumeration.
    const char *states[] = {"inactive", "browse", "edit", "insert"};
    QString got = QStringLiteral("%1 c%2 %3")
                      .arg(field("name").isEmpty() ? QStringLiteral("-") : field("name"))
                      .arg(grid->selectedIndex())
                      .arg(QString::fromLatin1(states[query->state()]));
    if (grid->editorVisible()) {
        const QLineEdit *e = grid->inplaceEditor();
        // The selection counts only when it covers the whole text, as after Enter. An empty editor
        // has no selection and shows as "|" alone, the result expected for Backspace.
        got += QStringLiteral(" editor:") +
               (e->hasSelectedText() && e->selectedText() == e->text()
                    ? QLatin1Char('[') + e->text() + QLatin1Char(']')
                    : e->text().left(e->cursorPosition()) + QLatin1Char('|') + e->text().mid(e->cursorPosition()));
    }
    if (!cancel.seen().empty()) {
        got += QStringLiteral(" asked");
    }
    EXPECT_EQ(got, QString::fromLatin1(expected));
}

// Each row of the table is run with four modifiers, so its name alone would occur four times. The
// prefix makes the names distinct: Up, ShiftUp, AltUp and CtrlUp.
std::string modifierCaseName(const ::testing::TestParamInfo<GridModifiers::ParamType> &info)
{
    switch (std::get<1>(info.param)) {
    case Qt::ShiftModifier:
        return std::string("Shift") + std::get<0>(info.param).name;
    case Qt::AltModifier:
        return std::string("Alt") + std::get<0>(info.param).name;
    case Qt::ControlModifier:
        return std::string("Ctrl") + std::get<0>(info.param).name;
    default:
        return std::get<0>(info.param).name;
    }
}

// Combine pairs each of the 16 rows with each of the 4 modifiers, which makes 64 tests.
INSTANTIATE_TEST_SUITE_P(Table, GridModifiers,
                         ::testing::Combine(::testing::ValuesIn(kModifierCases),
                                            ::testing::Values(Qt::NoModifier, Qt::ShiftModifier, Qt::AltModifier,
                                                              Qt::ControlModifier)),
                         modifierCaseName);

TEST_F(GridTest, HomeAndEndMoveRecordsWhenTheGridHasOneColumn)
{
    open(QStringLiteral("name VARCHAR(10)"), {QStringLiteral("INSERT INTO test1 VALUES ('a'), ('b'), ('c')")});
    // With several columns Home and End move between columns; with only one there is nowhere to go
    // sideways, so they move to the first and the last record.
    key(Qt::Key_End);
    EXPECT_EQ(field("name"), QStringLiteral("c"));
    key(Qt::Key_Home);
    EXPECT_EQ(field("name"), QStringLiteral("a"));
}

TEST_F(GridTest, DownOnTheLastAppendsOnceAndUpOrEscDiscardsTheUntouchedRecord)
{
    rows(3);
    key(Qt::Key_End, Qt::ControlModifier);
    key(Qt::Key_Down);
    EXPECT_EQ(query->state(), dsInsert);
    EXPECT_EQ(grid->currentRow(), 3);
    key(Qt::Key_Down);
    EXPECT_EQ(query->state(), dsInsert) << "Down on the untouched new record does nothing";
    EXPECT_EQ(grid->rowCount(), 4);
    // Dropping the untouched record already brings r3 back as the current one, and Up goes no
    // further: the result is r3, not r2.
    key(Qt::Key_Up);
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_EQ(field("name"), QStringLiteral("r3"));
    key(Qt::Key_Down);
    key(Qt::Key_Escape);
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM test1")), QStringLiteral("3"));
}

TEST_F(GridTest, TypedNewRecordIsPostedByTheMoveAwayExactlyAsTyped)
{
    rows(3);
    key(Qt::Key_End, Qt::ControlModifier);
    key(Qt::Key_Down);
    type(QStringLiteral("4"));
    key(Qt::Key_Tab);
    type(QStringLiteral("Grüße, 'quoted'"));
    key(Qt::Key_Tab);
    type(QStringLiteral("-7"));
    // One key does three things in order: it writes the pending -7 into its field, posts the
    // record and moves up. The umlauts, comma and quotes in the name must come through all of that
    // unchanged.
    key(Qt::Key_Up);
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_EQ(stored(QStringLiteral("SELECT name || '|' || qty FROM test1 WHERE id = 4")),
              QStringLiteral("Grüße, 'quoted'|-7"));
    EXPECT_EQ(field("name"), QStringLiteral("r3")) << "Up went on to the record above";
}

TEST_F(GridTest, TabWalksTheCellsAppendsAtTheEndAndNeverTwice)
{
    rows(2);
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    EXPECT_EQ(grid->selectedIndex(), 2);
    // Tab on the last column goes on to column 0 of the next record, and Shift+Tab takes exactly
    // that step back.
    key(Qt::Key_Tab);
    EXPECT_EQ(field("name"), QStringLiteral("r2"));
    EXPECT_EQ(grid->selectedIndex(), 0);
    key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(field("name"), QStringLiteral("r1"));
    EXPECT_EQ(grid->selectedIndex(), 2);
    // From column 2 of r1 the first Tab leads to column 0 of r2, two more to its last column, and
    // the fourth appends.
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    key(Qt::Key_Tab); // past the last column of the last record
    EXPECT_EQ(query->state(), dsInsert);
    EXPECT_EQ(grid->selectedIndex(), 0);
    EXPECT_EQ(grid->currentRow(), 2);
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    // A second append here would pile up empty records, so on an untouched one Tab goes round
    // within the row, and the count stays at two records plus the new one.
    key(Qt::Key_Tab); // the untouched new record: back to its first column
    EXPECT_EQ(query->state(), dsInsert);
    EXPECT_EQ(grid->selectedIndex(), 0);
    EXPECT_EQ(grid->rowCount(), 3);
    EXPECT_TRUE(grid->hasFocus() || grid->inplaceEditor()->hasFocus()) << "Tab never leaves the grid";
}

TEST_F(GridTest, InsKeyInsertsBeforeTheCurrentRecordAndEscTakesItBack)
{
    rows(3);
    key(Qt::Key_Down);
    key(Qt::Key_Insert);
    EXPECT_EQ(query->state(), dsInsert);
    EXPECT_EQ(grid->currentRow(), 1);
    // The new record takes row 1, where r2 was, and pushes r2 down to row 2; this tells inserting
    // before from appending.
    EXPECT_EQ(query->fieldByName(QStringLiteral("name"))->displayText(2), QStringLiteral("r2"));
    key(Qt::Key_Escape);
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_EQ(field("name"), QStringLiteral("r2"));
}

TEST_F(GridTest, EscFirstUndoesTheCellThenCancelsTheRecord)
{
    rows(3);
    key(Qt::Key_Right);
    type(QStringLiteral("typed"));
    // After this Tab the two columns are at different levels: name is in the field, while the 99
    // typed next is only in the editor. The first Esc therefore restores qty to 1 and keeps
    // "typed", and the second gives up the whole record without a write to the table.
    key(Qt::Key_Tab); // written into the field, the record stays in edit
    type(QStringLiteral("99"));
    EXPECT_TRUE(grid->editPending());
    key(Qt::Key_Escape);
    EXPECT_FALSE(grid->editorVisible());
    EXPECT_EQ(query->state(), dsEdit);
    EXPECT_EQ(field("qty"), QStringLiteral("1"));
    EXPECT_EQ(field("name"), QStringLiteral("typed"));
    key(Qt::Key_Escape);
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_EQ(field("name"), QStringLiteral("r1"));
    EXPECT_EQ(stored(QStringLiteral("SELECT name FROM test1 WHERE id = 1")), QStringLiteral("r1"));
}

TEST_F(GridTest, CtrlDelAsksAndDeletesOnlyOnOk)
{
    rows(3);
    key(Qt::Key_Down);
    {
        // The block ends this answerer before the next one, with the other button, is created.
        ModalAnswerer cancel(QStringLiteral("Cancel"));
        key(Qt::Key_Delete, Qt::ControlModifier);
        ASSERT_EQ(cancel.seen().size(), 1u);
        EXPECT_EQ(cancel.seen()[0].caption, QStringLiteral("Confirm"));
        EXPECT_EQ(cancel.seen()[0].text, QStringLiteral("Delete record?"));
        EXPECT_EQ(cancel.seen()[0].buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")}));
        EXPECT_EQ(cancel.seen()[0].format, Qt::PlainText);
    }
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM test1")), QStringLiteral("3"));
    {
        ModalAnswerer ok(QStringLiteral("OK"));
        key(Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_EQ(ok.seen().size(), 1u);
    }
    EXPECT_EQ(stored(QStringLiteral("SELECT group_concat(name) FROM test1")), QStringLiteral("r1,r3"));
    // After a deletion the record that followed becomes the current one.
    EXPECT_EQ(field("name"), QStringLiteral("r3"));
    // A new record that was never posted is only discarded.
    key(Qt::Key_Insert);
    {
        ModalAnswerer ok(QStringLiteral("OK"));
        key(Qt::Key_Delete, Qt::ControlModifier);
        // The question is asked for the unposted record too, but OK only ends the insert: the
        // table still has its two rows.
        EXPECT_EQ(ok.seen().size(), 1u);
    }
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM test1")), QStringLiteral("2"));
}

// ---------------------------------------------------------------- mouse

TEST_F(GridTest, ClickMovesToTheCellAndASecondClickOpensTheEditor)
{
    rows(5);
    clickCell(1, 3);
    EXPECT_EQ(field("name"), QStringLiteral("r4"));
    EXPECT_EQ(grid->selectedIndex(), 1);
    EXPECT_FALSE(grid->editorVisible());
    // Waiting longer than the double-click interval keeps the second click from being taken for
    // the second half of a double click.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    clickCell(1, 3);
    ASSERT_TRUE(grid->editorVisible());
    EXPECT_EQ(grid->inplaceEditor()->selectedText(), QStringLiteral("r4"));
    // The editor has to cover its cell exactly, and its whole text is selected so that typing
    // replaces it.
    EXPECT_EQ(grid->inplaceEditor()->geometry(), grid->cellRect(1, 3));
    // The indicator cell of another row moves there and keeps the column.
    clickCell(-1, 1);
    EXPECT_EQ(field("name"), QStringLiteral("r2"));
    EXPECT_EQ(grid->selectedIndex(), 1);
    EXPECT_FALSE(grid->editorVisible());
    // Right-click moves too, and opens nothing.
    clickCell(2, 0, Qt::RightButton);
    EXPECT_EQ(field("name"), QStringLiteral("r1"));
    EXPECT_EQ(grid->selectedIndex(), 2);
    EXPECT_FALSE(grid->editorVisible());
}

TEST_F(GridTest, ClickBelowANewRecordLandsOnTheRowPointedAt)
{
    rows(5);
    // Shown: r1, (new), r2, r3, ... Dropping the untouched new row moves
    // the rows below it up by one; the click still means r3.
    key(Qt::Key_Down);
    key(Qt::Key_Insert);
    ASSERT_EQ(grid->currentRow(), 1);
    // Row 3 shows r3 while the new record takes row 1. Leaving that record removes its row, and r3
    // is then on row 2. Looking up the row number only after the removal would give r4.
    clickCell(1, 3);
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_EQ(field("name"), QStringLiteral("r3"));
    EXPECT_EQ(grid->currentRow(), 2);
    // A typed new row is posted first; the click again lands on r3.
    key(Qt::Key_Up);
    // Up went from r3 to r2, so the new record is on row 1 again and row 3 shows r3 as before.
    key(Qt::Key_Insert);
    type(QStringLiteral("fresh"));
    clickCell(1, 3);
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_EQ(field("name"), QStringLiteral("r3"));
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM test1 WHERE name = 'fresh'")), QStringLiteral("1"));
    // The same for a click in the indicator column, further down: it lands
    // on r4, shown on the row clicked, and keeps the column.
    key(Qt::Key_Home, Qt::ControlModifier);
    key(Qt::Key_Insert);
    ASSERT_EQ(grid->currentRow(), 0);
    // The rows shown are the new record, r1, r2, r3 and r4, so row 4 means r4.
    clickCell(-1, 4);
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_EQ(field("name"), QStringLiteral("r4"));
    EXPECT_EQ(grid->selectedIndex(), 1);
}

TEST_F(GridTest, ClickWritesThePendingTextFirstAndAFailureKeepsEverything)
{
    ModalAnswerer answerer;
    rows(3);
    key(Qt::Key_End);
    type(QStringLiteral("70000000000"));
    clickCell(1, 2);
    ASSERT_EQ(answerer.seen().size(), 1u);
    // The field's own message, with the error box's period.
    QString message;
    // The expected message is taken from the field itself by making it refuse the same text. If
    // parseText() did not throw, the message would stay empty and the next check would fail.
    try {
        query->fieldByName(QStringLiteral("qty"))->parseText(QStringLiteral("70000000000"));
    } catch (const EDatabaseError &e) {
        message = e.message();
    }
    EXPECT_TRUE(message.contains(QStringLiteral("is not a valid value for field 'qty'"))) << message.toStdString();
    EXPECT_EQ(answerer.seen()[0].text, message + QLatin1Char('.'));
    // A refused write must also stop the click's move: record, column, typed text and its pending
    // state are all as they were before the click.
    EXPECT_EQ(field("name"), QStringLiteral("r1"));
    EXPECT_EQ(grid->selectedIndex(), 2);
    EXPECT_EQ(editorText(), QStringLiteral("70000000000"));
    EXPECT_TRUE(grid->editPending());
}

TEST_F(GridTest, DraggingATitleBorderResizesOnlyThatColumn)
{
    rows(2);
    const int name = grid->columnWidth(1);
    const int qty = grid->columnWidth(2);
    const QRect title = grid->cellRect(0, -1);
    // The pixel just right of the title is the dividing line, and 8 is about the middle of the
    // 17-pixel title row.
    const QPoint border(title.right() + 1, 8);
    QTest::mouseMove(grid->viewport(), border);
    EXPECT_EQ(grid->viewport()->cursor().shape(), Qt::SplitHCursor);
    const int before = grid->columnWidth(0);
    QTest::mousePress(grid->viewport(), Qt::LeftButton, Qt::NoModifier, border);
    QTest::mouseMove(grid->viewport(), border + QPoint(30, 0));
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, Qt::NoModifier, border + QPoint(30, 0));
    EXPECT_EQ(grid->columnWidth(0), before + 30);
    EXPECT_EQ(grid->columnWidth(1), name);
    EXPECT_EQ(grid->columnWidth(2), qty);
    const int zero = QFontMetrics(grid->font()).horizontalAdvance(QLatin1Char('0'));
    // This reverses the width rule of digits times digit width plus 4, rounding down. With digits
    // of 7 pixels and a column of 74, dragging to 104 gives (104 - 4) / 7 = 14.
    EXPECT_EQ(query->fieldByName(QStringLiteral("id"))->displayWidth(), (before + 30 - 4) / zero);
    // Down to one pixel is ignored.
    const QPoint moved(grid->cellRect(0, -1).right() + 1, 8);
    QTest::mousePress(grid->viewport(), Qt::LeftButton, Qt::NoModifier, moved);
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(grid->cellRect(0, -1).left() + 1, 8));
    EXPECT_EQ(grid->columnWidth(0), before + 30);
}

TEST_F(GridTest, DraggingATitleOntoAnotherMovesTheFieldButNotTheData)
{
    rows(2);
    key(Qt::Key_Right); // the current column is name
    const QPoint from = grid->cellRect(2, -1).center();
    const QPoint to = grid->cellRect(0, -1).center();
    QTest::mousePress(grid->viewport(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(grid->viewport(), to);
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, Qt::NoModifier, to);
    QStringList order;
    for (TField *f : query->fields()) {
        order << f->fieldName();
    }
    // Moving column 2 in front of column 0 shifts the other two to the right. The selection stays
    // with the field and not with the position: name is still selected although its index went
    // from 1 to 2.
    EXPECT_EQ(order, (QStringList{QStringLiteral("qty"), QStringLiteral("id"), QStringLiteral("name")}));
    EXPECT_EQ(grid->columnField(0)->fieldName(), QStringLiteral("qty"));
    EXPECT_EQ(grid->selectedField()->fieldName(), QStringLiteral("name"));
    EXPECT_EQ(query->state(), dsBrowse);
    // A press and release on one title changes nothing.
    const QPoint same = grid->cellRect(1, -1).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, same);
    EXPECT_EQ(grid->columnField(1)->fieldName(), QStringLiteral("id"));
    // The value is name r2 followed by qty 2, so both columns still hold their own data after the
    // change of order.
    EXPECT_EQ(stored(QStringLiteral("SELECT name || qty FROM test1 WHERE id = 2")), QStringLiteral("r22"));
}

TEST_F(GridTest, AColumnHeldPastTheRightEdgeScrollsTheColumnsEvery60Ms)
{
    open(QStringLiteral("a VARCHAR(20), b VARCHAR(20), c VARCHAR(20), d VARCHAR(20), e INTEGER"),
         {QStringLiteral("INSERT INTO test1 VALUES ('a', 'b', 'c', 'd', 5)")});
    ASSERT_EQ(grid->leftColumn(), 0);
    const QPoint from = grid->cellRect(0, -1).center();
    const QPoint outside(grid->viewport()->width() - 2, from.y());
    QTest::mousePress(grid->viewport(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(grid->viewport(), outside);
    // At 60 ms a step, 150 ms has room for two steps. Only one is required, and later only that
    // the columns do not scroll back, because timers can fire late on a busy machine.
    QTest::qWait(150);
    const int scrolled = grid->leftColumn();
    EXPECT_GE(scrolled, 1);
    QTest::qWait(100);
    EXPECT_GE(grid->leftColumn(), scrolled);
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, Qt::NoModifier, outside);
    EXPECT_EQ(query->fields().back()->fieldName(), QStringLiteral("a")) << "dropped beyond the last column";
}

TEST_F(GridTest, ScrollBarFollowsTheRecordNumberAndMovesTheRecords)
{
    rows(30);
    QScrollBar *bar = grid->verticalScrollBar();
    ASSERT_TRUE(query->isSequenced());
    // The bar counts records from 0, so 30 records give a maximum of 29 and record rN stands at
    // value N - 1.
    EXPECT_EQ(bar->maximum(), 29);
    EXPECT_EQ(bar->pageStep(), 12);
    EXPECT_EQ(bar->value(), 0);
    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), 29);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    // A page is the 12 rows shown: 30 - 12 = 18, at value 17.
    EXPECT_EQ(field("name"), QStringLiteral("r18"));
    EXPECT_EQ(bar->value(), 17);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub); // the record above the top row
    EXPECT_EQ(field("name"), QStringLiteral("r17"));
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(field("name"), QStringLiteral("r1"));
    // The arrows work from the edges of the window, not from the current record. With r1 to r12
    // shown, one step down goes to r13 and not to r2.
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); // the record below the bottom row
    EXPECT_EQ(field("name"), QStringLiteral("r13"));
    // Dragging the thumb moves on release.
    bar->setSliderDown(true);
    // While the thumb is held only its position changes; the record follows when the release turns
    // position 20 into the value, giving r21.
    bar->setSliderPosition(20);
    EXPECT_EQ(field("name"), QStringLiteral("r13"));
    bar->setSliderDown(false);
    EXPECT_EQ(field("name"), QStringLiteral("r21"));
    EXPECT_EQ(bar->value(), 20);
}

// "Scroll here" from the bar's own menu sets the bar's value; the wheel
// turned over the bar moves its thumb. Either goes to the record the thumb
// then stands at, as a release of the thumb does.
TEST_F(GridTest, EveryChangeOfTheBarsValueGoesToItsRecord)
{
    rows(30);
    QScrollBar *bar = grid->verticalScrollBar();
    bar->setValue(20); // what the menu's "Scroll here" does
    EXPECT_EQ(field("name"), QStringLiteral("r21"));
    EXPECT_EQ(bar->value(), 20);
    const QPoint at = bar->rect().center();
    QWheelEvent up(at, bar->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(bar, &up);
    // How far one notch moves the bar depends on the system's scroll settings, so the test asks
    // only that it moved up and that the record matches the thumb.
    EXPECT_LT(bar->value(), 20);
    EXPECT_EQ(field("name"), QStringLiteral("r%1").arg(bar->value() + 1));
    // A new record is left by the browse-mode check, as by any move.
    key(Qt::Key_Insert);
    key(Qt::Key_Right);
    type(QStringLiteral("fresh"));
    bar->setValue(0);
    EXPECT_EQ(field("name"), QStringLiteral("r1"));
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM test1 WHERE name = 'fresh'")), QStringLiteral("1"));
    // The horizontal bar's value scrolls the columns the same way.
    grid->resize(grid->width() / 2, grid->height());
    QScrollBar *h = grid->horizontalScrollBar();
    ASSERT_GT(h->maximum(), 0);
    h->setValue(h->maximum());
    // One unit of the horizontal bar is one column, so its value and the first scrolled column are
    // the same number.
    EXPECT_EQ(grid->leftColumn(), h->maximum());
}

// A press on the bar's track whose move fails, because the row being edited
// cannot be written, shows one error box and keeps the edit: the bar's own
// repetition ends before the box shows, and the thumb stays at the record.
struct FailedBarCase {
    const char *name;
    // Picks who refuses the text. In column 2 it is a number qty cannot take, refused when the
    // text is written into the field. In column 0 it is id 1, which r1 already has as its primary
    // key, so only the post to the database fails.
    int column;
    const char *typed;
    bool onMariaDb;
};
class GridBarFailure : public GridTest, public ::testing::WithParamInterface<FailedBarCase> {};

TEST_P(GridBarFailure, ShowsOneBoxAndKeepsTheEdit)
{
    const FailedBarCase &c = GetParam();
    ModalAnswerer answerer;
    if (!rows(30, c.onMariaDb)) {
        return;
    }
    key(Qt::Key_Down);
    for (int i = 0; i < c.column; ++i) {
        key(Qt::Key_Right);
    }
    type(QString::fromLatin1(c.typed));
    QScrollBar *bar = grid->verticalScrollBar();
    // The arrow button at the bottom is taken to be as high as the bar is wide; 4 pixels above it
    // lies the track, well below the thumb, which stands near the top at record 2.
    const QPoint track(bar->width() / 2, bar->height() - bar->width() - 4); // below the thumb
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, track);
    ASSERT_EQ(answerer.seen().size(), 1u);
    // A held press repeats through a timer of the bar. If one were still registered, the move
    // would be tried again while the button is down and bring up further boxes.
    EXPECT_TRUE(QAbstractEventDispatcher::instance()->registeredTimers(bar).isEmpty()) << "the bar still repeats";
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, track);
    // The same through the bar's value ("Scroll here").
    bar->setValue(20);
    EXPECT_EQ(answerer.seen().size(), 2u);
    // The attempted value 20 must not stay: the thumb returns to 1, the place of r2, which is
    // still being edited.
    EXPECT_EQ(bar->value(), 1);
    EXPECT_EQ(grid->currentRow(), 1);
    EXPECT_EQ(query->state(), dsEdit);
    // Where the typed text is kept depends on who refused it: still pending in the editor after
    // the field's refusal, already in the field after the database's.
    const QString kept = grid->editPending() ? editorText() : query->fields()[c.column]->displayText();
    EXPECT_EQ(kept, QString::fromLatin1(c.typed));
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM test1 WHERE id = 2 AND qty = 2")), QStringLiteral("1"));
}

INSTANTIATE_TEST_SUITE_P(Refusals, GridBarFailure,
                         ::testing::Values(FailedBarCase{"TheField", 2, "70000000000", false},
                                           FailedBarCase{"TheDatabase", 0, "1", false},
                                           FailedBarCase{"TheFieldOnMariaDb", 2, "70000000000", true},
                                           FailedBarCase{"TheDatabaseOnMariaDb", 0, "1", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GridTest, WheelScrollsTheRowsByTheUsualLinesPerNotch)
{
    rows(30);
    const QPoint at = grid->cellRect(1, 2).center();
    // An angle of 120 is one notch of a usual wheel, negative when turned towards the user. With a
    // setting of 3 lines the grid goes from r1 to r4, and the opposite notch brings it back.
    QWheelEvent down(at, grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid->viewport(), &down);
    EXPECT_EQ(field("name"), QStringLiteral("r%1").arg(1 + QApplication::wheelScrollLines()));
    QWheelEvent up(at, grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid->viewport(), &up);
    EXPECT_EQ(field("name"), QStringLiteral("r1"));
}

TEST_F(GridTest, ColumnsScrollSidewaysToShowTheCurrentOne)
{
    open(QStringLiteral("a VARCHAR(30), b VARCHAR(30), c VARCHAR(30), d INTEGER"),
         {QStringLiteral("INSERT INTO test1 VALUES ('a', 'b', 'c', 4)")});
    ASSERT_TRUE(grid->horizontalScrollBar()->isVisible());
    // The horizontal bar takes its height from the rows.
    EXPECT_EQ(grid->visibleRowCount(), 11);
    key(Qt::Key_End);
    EXPECT_GT(grid->leftColumn(), 0);
    // It is not enough that the last column comes into view: its right edge must lie inside the
    // viewport.
    EXPECT_LE(grid->cellRect(3, 0).right(), grid->viewport()->width() - 1);
    EXPECT_EQ(grid->cellRect(-1, 0).left(), 0) << "the indicator column stays";
    key(Qt::Key_Home);
    EXPECT_EQ(grid->leftColumn(), 0);
}

// ---------------------------------------------------------------- focus

class GridFocus : public GridTest {
protected:
    void TearDown() override
    {
        // The fake service writes into a list local to the test body, which is gone by now. It has
        // to be removed before the base class takes the fixture down, or a focus change there
        // could still reach that list.
        InputMethodService::setInstance(nullptr);
        GridTest::TearDown();
    }
    void addOtherControl()
    {
        // Created as a child of the form's client area, which therefore owns and deletes it. Call
        // this before using otherControl, which is null until then.
        otherControl = new QLineEdit(Form1->clientArea());
        otherControl->setGeometry(0, 300, 50, 20);
        otherControl->show();
    }
    QLineEdit *otherControl = nullptr;
};

TEST_F(GridFocus, LeavingDiscardsAnUntouchedNewRecordOrWritesThePendingText)
{
    rows(2);
    addOtherControl();
    key(Qt::Key_End, Qt::ControlModifier);
    key(Qt::Key_Down);
    ASSERT_EQ(query->state(), dsInsert);
    otherControl->setFocus();
    // An untouched new record is dropped on leaving, so no empty row is posted and only the two
    // real rows remain.
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_EQ(grid->rowCount(), 2);

    grid->setFocus();
    key(Qt::Key_Right);
    type(QStringLiteral("left behind"));
    otherControl->setFocus();
    // Leaving the grid goes one level only: the text reaches the field, the record stays in edit
    // and the table still has r2.
    EXPECT_EQ(query->state(), dsEdit) << "written, not posted";
    EXPECT_FALSE(grid->editPending());
    EXPECT_EQ(field("name"), QStringLiteral("left behind"));
    EXPECT_EQ(stored(QStringLiteral("SELECT name FROM test1 WHERE id = 2")), QStringLiteral("r2"));
}

TEST_F(GridFocus, AFailedWriteOnLeavingTakesTheFocusBackBeforeTheMessage)
{
    rows(2);
    addOtherControl();
    // Where the window's focus is at the moment the message box shows.
    struct ShowProbe : QObject {
        QWidget *focusDuringBox = nullptr;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            // Keeps only the focus at the first box shown. The form's own focusWidget() is asked
            // because it names the form's focus child even while the box is the active window.
            // Returning false lets each event pass on as usual.
            if (e->type() == QEvent::Show && qobject_cast<QMessageBox *>(o) && !focusDuringBox) {
                focusDuringBox = Form1->focusWidget();
            }
            return false;
        }
    } probe;
    qApp->installEventFilter(&probe);
    ModalAnswerer answerer;
    key(Qt::Key_End);
    type(QStringLiteral("99999999999"));
    otherControl->setFocus();
    qApp->removeEventFilter(&probe);
    QWidget *focusDuringBox = probe.focusDuringBox;
    ASSERT_EQ(answerer.seen().size(), 1u);
    // The editor must have the focus again before the box appears, so that closing the box brings
    // the user back to the refused text.
    EXPECT_EQ(focusDuringBox, grid->inplaceEditor());
    EXPECT_EQ(editorText(), QStringLiteral("99999999999"));
    EXPECT_TRUE(grid->editPending());
}

// Records what the grid asks of the input-method services.
class FakeInputMethods : public InputMethodService {
public:
    // The log belongs to the test and must outlive this object, which keeps only the pointer.
    explicit FakeInputMethods(QStringList *log) : log_(log) {}
    std::vector<InputMethodInfo> installed() override
    {
        return {{QStringLiteral("xkb:us::eng"), QStringLiteral("English (US)")},
                {QStringLiteral("bopomofo"), QStringLiteral("中文 (繁體) - 新注音")}};
    }
    QString defaultLayout() override { return QStringLiteral("xkb:us::eng"); }
    // Nothing is switched on the machine; the order of the ids in the log is all the test needs.
    void activate(const QString &id) override { *log_ << id; }
    bool isEastAsianLocale() const override { return true; }

private:
    QStringList *log_;
};

TEST_F(GridFocus, TheNamedInputMethodIsActiveInTheGridAndTheDefaultOutside)
{
    QStringList activated;
    InputMethodService::setInstance(std::make_unique<FakeInputMethods>(&activated));
    rows(2);
    addOtherControl();
    // Moves the focus away and then empties the log, so that what follows starts with the grid's
    // own request on getting the focus.
    otherControl->setFocus();
    activated.clear();
    grid->setFocus();
    EXPECT_EQ(activated, QStringList{QStringLiteral("bopomofo")});
    key(Qt::Key_Right);
    // The second entry comes from moving to another column, even though the focus never left the
    // grid.
    EXPECT_EQ(activated.size(), 2) << "every change of column selects again";
    otherControl->setFocus();
    EXPECT_EQ(activated.last(), QStringLiteral("xkb:us::eng"));
}

} // namespace
