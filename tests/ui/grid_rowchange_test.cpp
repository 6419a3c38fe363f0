/*
 * Drives Form1's grid and navigator with simulated input and checks what the dataset, the screen
 * and the stored table hold afterwards. The first part runs a table of moves against a
 * half-finished edit, once with a value the database takes and once with one it refuses. The
 * second changes the table's columns through the separate connection `other` and looks fields up
 * by name after each refresh. The last undoes an append on an empty table. In each test a
 * ModalAnswerer created before the input collects the messages shown, so an unexpected one fails
 * the test.
 */
#include "gridtest.h"

#include "modalanswerer.h"
#include "navigator/dbnavigator.h"
#include "navigator/navbutton.h"

#include <QScrollBar>
#include <QWheelEvent>

#include <functional>

namespace {

// ------------------------------------------------- leaving a row in edit

// One way of making another record current, as the user (or the program)
// does it, and the record it lands on from the starting point below.
struct Move {
    const char *name;
    std::function<void(GridTest &)> run;
    // Compared with the name field after the move, so it is the text in that column and not a row
    // number. The value "new" stands for a fresh record in insert state, which has no name to
    // compare.
    const char *landsOn;
};
// GoogleTest finds this by argument lookup and prints the move's name in failure output instead of
// the raw bytes of the struct.
void PrintTo(const Move &m, std::ostream *os) { *os << m.name; }

// The parameter pairs a move with whether the post must fail. The helpers are public because the
// lambdas in the table below are not members and call them from outside the class.
class GridMoves : public GridTest, public ::testing::WithParamInterface<std::tuple<Move, bool>> {
public:
    void navigate(TNavigateBtn b) { QTest::mouseClick(Form1->DBNavigator1->button(b), Qt::LeftButton); }
    // triggerAction does what a click on the bar's arrow or trough does, at once and without
    // needing the pixel position of either.
    void bar(QAbstractSlider::SliderAction action) { grid->verticalScrollBar()->triggerAction(action); }
    // Imitates press, drag and release. The release matters: on a bar without tracking, the value
    // follows the slider position only when the slider is let go. Values count from 0, so 19 is
    // the twentieth record, r20.
    void dragThumbTo(int value)
    {
        QScrollBar *bar = grid->verticalScrollBar();
        bar->setSliderDown(true);
        bar->setSliderPosition(value);
        bar->setSliderDown(false);
    }
    void wheelDown()
    {
        const QPoint at = grid->cellRect(1, 2).center();
        // An angle delta of -120 is one notch of a usual wheel towards the user; the table expects
        // it to move three records, r10 to r13. The pixel delta is left empty, as with a plain
        // mouse wheel. sendEvent delivers the event before it returns, so the checks can follow
        // directly.
        QWheelEvent e(at, grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid->viewport(), &e);
    }
    // A call straight to the dataset, reported as a control would report it.
    void direct(const std::function<void(TADOQuery &)> &op)
    {
        guarded(grid, [&] { op(*query); });
    }
    void press(int k, Qt::KeyboardModifiers m = Qt::NoModifier) { key(k, m); }
    void click(int column, int row) { clickCell(column, row); }
};

// Thirty rows, twelve shown: r4..r15 with r10 current on the seventh row
// shown. In r10 the name is typed and written (Tab), the quantity typed and
// still pending in the cell editor, when the move comes. The database
// refuses a negative quantity, which makes the move's post fail.
TEST_P(GridMoves, PostTheEditedRowFirstOrStayOnItWhenThePostFails)
{
    const auto &[move, postFails] = GetParam();
    QStringList inserts;
    for (int i = 1; i <= 30; ++i) {
        // arg() replaces every %1 in the string, so i = 7 gives (7, 'r7', 7). The count near the
        // end of the test relies on name and qty both following from the id.
        inserts << QStringLiteral("INSERT INTO test1 VALUES (%1, 'r%1', %1)").arg(i);
    }
    open(QStringLiteral("id INTEGER PRIMARY KEY, name VARCHAR(20), qty INTEGER CHECK (qty >= 0)"), inserts);
    // Going 14 down from r1 reaches r15 and scrolls the window to r4..r15; going 5 back reaches
    // r10 without scrolling. Grid rows count from 0, so r10 is row 6.
    query->moveBy(14);
    query->moveBy(-5);
    ASSERT_EQ(field("name"), QStringLiteral("r10"));
    ASSERT_EQ(grid->currentRow(), 6);
    // Taken before anything is typed, so that the failing case can show that not even the name,
    // already written to the field, reached the table.
    const QString before = stored(QStringLiteral("SELECT group_concat(name || '=' || qty) FROM test1"));

    ModalAnswerer answerer;
    key(Qt::Key_Right);
    type(QStringLiteral("moved"));
    key(Qt::Key_Tab);
    type(postFails ? QStringLiteral("-5") : QStringLiteral("77"));
    // The move now has two things to do before it may leave the row: bring the editor's text into
    // the field, then post the record. Without a pending editor the first step would go untested.
    ASSERT_TRUE(grid->editPending());
    move.run(*this);

    if (postFails) {
        ASSERT_EQ(answerer.seen().size(), 1u) << "the refusal is reported";
        EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("CHECK"), Qt::CaseInsensitive))
            << answerer.seen()[0].text.toStdString();
        // After a refused post the user's input must survive: the record stays current and in edit
        // state, with both typed values in its fields.
        EXPECT_EQ(query->state(), dsEdit);
        EXPECT_EQ(field("id"), QStringLiteral("10")) << "no move";
        EXPECT_EQ(field("name"), QStringLiteral("moved"));
        EXPECT_EQ(field("qty"), QStringLiteral("-5"));
        EXPECT_EQ(stored(QStringLiteral("SELECT group_concat(name || '=' || qty) FROM test1")), before)
            << "nothing written anywhere";
        return;
    }
    EXPECT_TRUE(answerer.seen().empty()) << answerer.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(stored(QStringLiteral("SELECT name || '=' || qty FROM test1 WHERE id = 10")), QStringLiteral("moved=77"));
    // Rows still matching the pattern they were inserted with are untouched; 30 less the edited
    // r10 leaves 29. An inserted record is not posted yet and so does not count.
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM test1 WHERE name = 'r' || id AND qty = id")),
              QStringLiteral("29"))
        << "no other row changed";
    EXPECT_FALSE(grid->editPending());
    // The check works both ways: a move that wrongly ends in insert state fails because its target
    // is not "new", and an insert that ends in browse state fails because no record has that name.
    if (query->state() == dsInsert) {
        EXPECT_EQ(QString::fromLatin1(move.landsOn), QStringLiteral("new"));
    } else {
        EXPECT_EQ(query->state(), dsBrowse);
        EXPECT_EQ(field("name"), QString::fromLatin1(move.landsOn));
    }
}

// The cast is unchecked. It holds because the moves are run only from the GridMoves test, which
// passes itself as the GridTest.
GridMoves &self(GridTest &t) { return static_cast<GridMoves &>(t); }
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;

// The targets follow from r4..r15 shown with r10 current. A page is twelve records: PgDn gives 10
// + 12 = r22, while PgUp would pass the top and stops at r1. Ctrl+Up and Ctrl+Down go to the edges
// of the window, r4 and r15, and the bar's arrow to the first record below it, r16. Clicking row 2
// gives r4 + 2 = r6. Refresh stays on the edited record, whose name is by then "moved".
INSTANTIATE_TEST_SUITE_P(
    Table, GridMoves,
    ::testing::Combine(
        ::testing::Values(
            Move{"Down", [](GridTest &t) { self(t).press(Qt::Key_Down); }, "r11"},
            Move{"Up", [](GridTest &t) { self(t).press(Qt::Key_Up); }, "r9"},
            Move{"PgDn", [](GridTest &t) { self(t).press(Qt::Key_PageDown); }, "r22"},
            Move{"PgUp", [](GridTest &t) { self(t).press(Qt::Key_PageUp); }, "r1"},
            // In the open cell editor Ctrl+Home and Ctrl+End move the caret;
            // Enter writes the text and closes it first.
            Move{"CtrlHome",
                 [](GridTest &t) {
                     self(t).press(Qt::Key_Return);
                     self(t).press(Qt::Key_Home, kCtrl);
                 },
                 "r1"},
            Move{"CtrlEnd",
                 [](GridTest &t) {
                     self(t).press(Qt::Key_Return);
                     self(t).press(Qt::Key_End, kCtrl);
                 },
                 "r30"},
            Move{"CtrlUp", [](GridTest &t) { self(t).press(Qt::Key_Up, kCtrl); }, "r4"},
            Move{"CtrlDown", [](GridTest &t) { self(t).press(Qt::Key_Down, kCtrl); }, "r15"},
            Move{"TabPastTheLastColumn", [](GridTest &t) { self(t).press(Qt::Key_Tab); }, "r11"},
            Move{"ClickAnotherRow", [](GridTest &t) { self(t).click(1, 2); }, "r6"},
            Move{"Wheel", [](GridTest &t) { self(t).wheelDown(); }, "r13"},
            Move{"BarArrowDown", [](GridTest &t) { self(t).bar(QAbstractSlider::SliderSingleStepAdd); }, "r16"},
            Move{"BarPageUp", [](GridTest &t) { self(t).bar(QAbstractSlider::SliderPageStepSub); }, "r1"},
            Move{"BarToMinimum", [](GridTest &t) { self(t).bar(QAbstractSlider::SliderToMinimum); }, "r1"},
            Move{"BarToMaximum", [](GridTest &t) { self(t).bar(QAbstractSlider::SliderToMaximum); }, "r30"},
            Move{"ThumbReleased", [](GridTest &t) { self(t).dragThumbTo(19); }, "r20"},
            Move{"NavFirst", [](GridTest &t) { self(t).navigate(nbFirst); }, "r1"},
            Move{"NavPrior", [](GridTest &t) { self(t).navigate(nbPrior); }, "r9"},
            Move{"NavNext", [](GridTest &t) { self(t).navigate(nbNext); }, "r11"},
            Move{"NavLast", [](GridTest &t) { self(t).navigate(nbLast); }, "r30"},
            Move{"NavInsert", [](GridTest &t) { self(t).navigate(nbInsert); }, "new"},
            Move{"NavRefresh", [](GridTest &t) { self(t).navigate(nbRefresh); }, "moved"},
            Move{"RecordNumber", [](GridTest &t) { self(t).direct([](TADOQuery &q) { q.setRecNo(25); }); }, "r25"},
            Move{"MoveBy", [](GridTest &t) { self(t).direct([](TADOQuery &q) { q.moveBy(-3); }); }, "r7"}),
        ::testing::Bool()),
    [](const auto &info) {
        // Gives names such as PgDn_PostFails. GoogleTest accepts only letters, digits and
        // underscores here and needs each name to be unique, which also binds the names in the
        // table.
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_PostFails" : "_Posts");
    });

// ------------------------------------------ refresh after schema changes

// Another user adds a column in front of two others, then drops one, while
// the window is open; after each Refresh the grid shows and writes every
// value under its own title. On SQLite, which cannot add a column in the
// middle, the table is built again in the new shape.
class GridRefreshColumns : public GridTest, public ::testing::WithParamInterface<bool> {
protected:
    bool onMariaDb() const { return GetParam(); }
    void refresh() { QTest::mouseClick(Form1->DBNavigator1->button(nbRefresh), Qt::LeftButton); }
    QStringList titles() const
    {
        QStringList out;
        for (int c = 0; c < grid->columnCount(); ++c) {
            // A column without a field shows as "?", so the comparison of titles fails with a
            // readable list instead of a null access.
            out << (grid->columnField(c) ? grid->columnField(c)->fieldName() : QStringLiteral("?"));
        }
        return out;
    }
    // Looks the column up by field name, since its index shifts when columns come and go. `row` is
    // a grid row counted from 0. A missing column returns a text that explains the failed
    // comparison.
    QString shownUnder(const char *title, int row) const
    {
        for (int c = 0; c < grid->columnCount(); ++c) {
            if (grid->columnField(c) && grid->columnField(c)->fieldName() == QLatin1String(title)) {
                return grid->columnField(c)->displayText(row);
            }
        }
        return QStringLiteral("no column %1").arg(QLatin1String(title));
    }
    // Types `text` under the last column of the current row and posts it
    // by moving down.
    void typeUnderLastColumn(const QString &text)
    {
        key(Qt::Key_End);
        type(text);
        // Leaving the row is what posts it. Both callers stand on id 2, the second row, so there
        // is a row above to go to, and id 1 is current afterwards.
        key(Qt::Key_Up);
    }
};

TEST_P(GridRefreshColumns, FieldsFollowTheColumnsAnotherUserAddedOrDropped)
{
    if (!open(QStringLiteral("id INTEGER PRIMARY KEY, a INTEGER, b INTEGER"),
              {QStringLiteral("INSERT INTO test1 VALUES (1, 10, 20)"), QStringLiteral("INSERT INTO test1 VALUES (2, 11, 21)")},
              onMariaDb())) {
        return;
    }
    ModalAnswerer answerer;
    // Moves off the first row, so that a refresh which merely went back to the start would be
    // noticed.
    key(Qt::Key_Down);
    if (onMariaDb()) {
        odbctest::exec(*other, QStringLiteral("ALTER TABLE test1 ADD COLUMN z INTEGER AFTER id"));
    } else {
        odbctest::exec(*other, QStringLiteral("CREATE TABLE t2 (id INTEGER PRIMARY KEY, z INTEGER, a INTEGER, b INTEGER)"));
        // The columns are named because z now sits between id and a; z stays null in the copied
        // rows.
        odbctest::exec(*other, QStringLiteral("INSERT INTO t2 (id, a, b) SELECT id, a, b FROM test1"));
        odbctest::exec(*other, QStringLiteral("DROP TABLE test1"));
        odbctest::exec(*other, QStringLiteral("ALTER TABLE t2 RENAME TO test1"));
    }
    refresh();
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("id"), QStringLiteral("z"), QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(field("id"), QStringLiteral("2")) << "the current row stays current";
    EXPECT_EQ(shownUnder("a", grid->currentRow()), QStringLiteral("11"));
    EXPECT_EQ(shownUnder("b", grid->currentRow()), QStringLiteral("21"));
    typeUnderLastColumn(QStringLiteral("42"));
    EXPECT_EQ(stored(QStringLiteral("SELECT b FROM test1 WHERE id = 2")), QStringLiteral("42"));
    // Before the refresh b was the third column, the place a has now. A grid that kept writing by
    // the old position would have put 42 into a, so a must still be 11.
    EXPECT_EQ(stored(QStringLiteral("SELECT a FROM test1 WHERE id = 2")), QStringLiteral("11"));

    // Now the shift goes the other way: b moves from the fourth place back to the third, and the
    // field for a has to disappear.
    odbctest::exec(*other, QStringLiteral("ALTER TABLE test1 DROP COLUMN a"));
    refresh();
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("id"), QStringLiteral("z"), QStringLiteral("b")}));
    EXPECT_EQ(shownUnder("b", 0), QStringLiteral("20"));
    EXPECT_EQ(shownUnder("b", 1), QStringLiteral("42"));
    grid->viewport()->grab(); // paints every cell
    // The last edit left id 1 current, so this returns to id 2 before typing again.
    key(Qt::Key_Down);
    typeUnderLastColumn(QStringLiteral("43"));
    EXPECT_EQ(stored(QStringLiteral("SELECT b FROM test1 WHERE id = 2")), QStringLiteral("43"));
    EXPECT_EQ(stored(QStringLiteral("SELECT b FROM test1 WHERE id = 1")), QStringLiteral("20"));
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_TRUE(answerer.seen().empty()) << answerer.texts().join(QLatin1Char('|')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Drivers, GridRefreshColumns, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "MariaDB" : "SQLite"); });

// ---------------------------------------------------- back to empty

// Down on an empty table appends a row; Esc drops it and the table is as
// it was right after opening: at both ends, nothing to move to or delete.
TEST_F(GridTest, DownThenEscOnAnEmptyTableLeavesItEmptyAtBothEnds)
{
    open(QString::fromLatin1(kColumns));
    ModalAnswerer answerer;
    TDBNavigator *nav = Form1->DBNavigator1;
    auto enabled = [nav] {
        QStringList on;
        const char *names[] = {"First", "Prior", "Next", "Last", "Insert", "Delete", "Edit", "Post", "Cancel", "Refresh"};
        // The index serves both as the button's enum value and as the position in names, so that
        // list must keep the enum's order and have an entry for each button.
        for (int i = 0; i < TDBNavigator::buttonCount; ++i) {
            if (nav->button(static_cast<TNavigateBtn>(i))->isEnabled()) {
                on << QLatin1String(names[i]);
            }
        }
        return on.join(QLatin1Char(' '));
    };
    // Kept as the reference for the state after Esc, so the buttons are compared with what a fresh
    // open gave.
    const QString opened = enabled();
    EXPECT_EQ(opened, QStringLiteral("Insert Edit Refresh"));
    key(Qt::Key_Down);
    ASSERT_EQ(query->state(), dsInsert);
    key(Qt::Key_Escape);
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_TRUE(query->isEmpty());
    EXPECT_TRUE(query->bof());
    EXPECT_TRUE(query->eof());
    EXPECT_EQ(enabled(), opened);
    // With no record there is nothing to delete by key or by button. The navigator's Delete is
    // disabled here, so the click does nothing, and neither attempt may bring up a message.
    key(Qt::Key_Delete, Qt::ControlModifier);
    QTest::mouseClick(nav->button(nbDelete), Qt::LeftButton);
    EXPECT_TRUE(answerer.seen().empty()) << answerer.texts().join(QLatin1Char('|')).toStdString();
}

} // namespace
