/*
 * Drives a live grid and navigator, mostly by keys, and reads them back through Qt's accessibility
 * interfaces. table() and cells() are two views of one grid: children by index, headers first and
 * then the cells of the rows shown, and cells by row and column, which reach records not shown as
 * well. Events come separately, through a sink set in SetUp, and gather in one static list; a test
 * that judges a single step clears it first. An event names its cell by child index, which is
 * looked up later, so the rows shown must not have moved in between.
 */
#include "gridtest.h"
#include "navigator/dbnavigator.h"
#include "grid/dbgridaccessible.h"
#include "navigator/navbutton.h"

#include <QAccessible>

namespace {

// What a screen reader reads: the grid as a table, the navigator's buttons.
class AccessibilityTest : public GridTest {
protected:
    void SetUp() override
    {
        GridTest::SetUp();
        // The list is static and outlives a test, so what an earlier test recorded has to go.
        events.clear();
        // The offscreen platform has no accessibility bridge to activate.
        TDBGridAccessible::setEventSink(&AccessibilityTest::record);
    }
    void TearDown() override
    {
        // Taken out before the base class tears down, so nothing sent during that reaches the
        // list.
        TDBGridAccessible::setEventSink(nullptr);
        GridTest::TearDown();
    }

    QAccessibleInterface *table() const { return QAccessible::queryAccessibleInterface(grid); }
    QAccessibleTableInterface *cells() const { return table()->tableInterface(); }
    QString text(int row, int column) const { return cells()->cellAt(row, column)->text(QAccessible::Name); }
    QStringList headers() const
    {
        QStringList names;
        // The headers are the table's first children, so child index and column number agree here:
        // child 0 is column 0.
        for (int c = 0; c < cells()->columnCount(); ++c) {
            QAccessibleInterface *header = table()->child(c);
            EXPECT_EQ(header->role(), QAccessible::ColumnHeader);
            names << header->text(QAccessible::Name);
        }
        return names;
    }
    // The one cell that is selected and focused, as (row, column).
    std::pair<int, int> current() const
    {
        const QList<QAccessibleInterface *> selected = cells()->selectedCells();
        EXPECT_EQ(selected.size(), 1);
        // EXPECT_EQ does not stop the function. Returning (-1, -1) avoids indexing an empty list
        // and makes the caller's comparison fail too.
        if (selected.size() != 1) {
            return {-1, -1};
        }
        EXPECT_TRUE(selected[0]->state().selected);
        EXPECT_TRUE(selected[0]->state().focused);
        // Compares pointers, so it holds only while the grid hands out one and the same object for
        // a cell.
        EXPECT_EQ(table()->focusChild(), selected[0]);
        const QAccessibleTableCellInterface *cell = selected[0]->tableCellInterface();
        return {cell->rowIndex(), cell->columnIndex()};
    }

    // `child` is the index the event carried, not a row or column; lastEventCell() turns it into a
    // cell.
    struct Event {
        QAccessible::Event type;
        int child;
    };
    // Static because record() is handed over as a plain function and has no test object to write
    // to.
    static inline std::vector<Event> events;
    static void record(QAccessibleEvent *event)
    {
        // Events of other widgets are dropped: their child index would mean nothing when looked up
        // in the grid's table.
        if (event->object() && qobject_cast<TDBGrid *>(event->object())) {
            events.push_back({event->type(), event->child()});
        }
    }
    // The cell that the last event of `type` named, as (row, column).
    std::pair<int, int> lastEventCell(QAccessible::Event type) const
    {
        // Searches from the newest event back, so the latest of several with the same type counts.
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->type == type) {
                const QAccessibleTableCellInterface *cell = table()->child(it->child)->tableCellInterface();
                return {cell->rowIndex(), cell->columnIndex()};
            }
        }
        return {-1, -1};
    }
    bool any(QAccessible::Event type) const
    {
        return std::any_of(events.begin(), events.end(), [type](const Event &e) { return e.type == type; });
    }
};

TEST_F(AccessibilityTest, GridIsATableOfTheShownRowsWithHeadersTextsAndTheCurrentCell)
{
    ASSERT_TRUE(open(QString::fromLatin1(kColumns),
                     {QStringLiteral("INSERT INTO test1 VALUES (1, 'r1', 10)"),
                      QStringLiteral("INSERT INTO test1 VALUES (2, NULL, 20)"),
                      QStringLiteral("INSERT INTO test1 VALUES (3, 'Grüße', 30)")}));
    ASSERT_EQ(table()->role(), QAccessible::Table);
    ASSERT_NE(cells(), nullptr);
    EXPECT_EQ(cells()->rowCount(), 3);
    EXPECT_EQ(cells()->columnCount(), 3);
    EXPECT_EQ(table()->childCount(), 3 + 3 * 3) << "headers, then the cells; no scroll bars";
    EXPECT_EQ(headers(), (QStringList{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("qty")}));
    EXPECT_EQ(text(0, 1), QStringLiteral("r1"));
    EXPECT_EQ(text(1, 1), QString()) << "NULL shows as nothing";
    EXPECT_EQ(text(2, 1), QStringLiteral("Grüße"));
    EXPECT_EQ(text(2, 2), QStringLiteral("30"));
    EXPECT_EQ(cells()->cellAt(1, 2)->role(), QAccessible::Cell);
    // A cell's child index is the header count plus row times columns plus column: for (2, 1) that
    // is 3 + 6 + 1 = 10.
    EXPECT_EQ(table()->indexOfChild(cells()->cellAt(2, 1)), 3 + 2 * 3 + 1);
    EXPECT_EQ(table()->child(3 + 2 * 3 + 1), cells()->cellAt(2, 1)) << "the same object for the same cell";
    EXPECT_EQ(cells()->cellAt(1, 1)->tableCellInterface()->columnHeaderCells().value(0), table()->child(1));
    EXPECT_EQ(current(), std::make_pair(0, 0));
    // An accessible rect is in screen coordinates, so its centre is mapped back before the test
    // against the viewport.
    EXPECT_TRUE(grid->viewport()->rect().contains(grid->viewport()->mapFromGlobal(
        cells()->cellAt(2, 2)->rect().center())));

    key(Qt::Key_Down);
    key(Qt::Key_Right);
    EXPECT_EQ(current(), std::make_pair(1, 1));
    EXPECT_FALSE(cells()->cellAt(0, 0)->state().selected);

    // Typing opens the editor: a text box named after its column.
    type(QStringLiteral("x"));
    ASSERT_TRUE(grid->editorVisible());
    // While it is open, the editor is the last child, behind headers and cells.
    QAccessibleInterface *editor = table()->child(table()->childCount() - 1);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->role(), QAccessible::EditableText);
    EXPECT_EQ(editor->text(QAccessible::Name), QStringLiteral("name"));
    EXPECT_EQ(editor->text(QAccessible::Value), QStringLiteral("x"));
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);

    // Closed, the grid shows a blank row; the table has nothing in it.
    query->close();
    EXPECT_EQ(cells()->rowCount(), 0);
    EXPECT_EQ(cells()->columnCount(), 0);
    EXPECT_EQ(table()->childCount(), 0);
}

TEST_F(AccessibilityTest, CellsOfColumnsScrolledOffToTheLeftAreInvisible)
{
    ASSERT_TRUE(open(QString::fromLatin1(kColumns), {QStringLiteral("INSERT INTO test1 VALUES (1, 'r1', 10)")}));
    // Half the width leaves too little room for all columns, so End has to scroll the first ones
    // away.
    grid->resize(grid->width() / 2, grid->height());
    key(Qt::Key_End);
    ASSERT_GT(grid->leftColumn(), 0);
    // Moved to screen coordinates, to be comparable with the rects of the accessible cells below.
    const QRect indicator(grid->viewport()->mapToGlobal(grid->cellRect(-1, 0).topLeft()),
                          grid->cellRect(-1, 0).size());
    // The column just left of the first one shown ends under the indicator.
    const int left = grid->leftColumn() - 1;
    // Here -1 stands for the header row, whose items are reached as children of the table; 0 is
    // the only record.
    for (int row : {-1, 0}) {
        QAccessibleInterface *hidden = row < 0 ? table()->child(left) : cells()->cellAt(row, left);
        EXPECT_TRUE(hidden->rect().isEmpty()) << row;
        EXPECT_TRUE(hidden->state().invisible) << row;
        // Column 2 is the last one, which End moved to, so it must be in view and clear of the
        // indicator.
        QAccessibleInterface *shown = row < 0 ? table()->child(2) : cells()->cellAt(row, 2);
        EXPECT_FALSE(shown->state().invisible) << row;
        EXPECT_GT(shown->rect().left(), indicator.right()) << row;
    }
}

TEST_F(AccessibilityTest, EventsTellOfANewCurrentCellAndOfANewValueInIt)
{
    ASSERT_TRUE(rows(3));
    events.clear();
    key(Qt::Key_Down);
    EXPECT_EQ(lastEventCell(QAccessible::Focus), std::make_pair(1, 0));
    EXPECT_EQ(lastEventCell(QAccessible::Selection), std::make_pair(1, 0));
    key(Qt::Key_Right);
    EXPECT_EQ(lastEventCell(QAccessible::Focus), std::make_pair(1, 1));

    // A value written into the current cell, then one from another user.
    events.clear();
    type(QStringLiteral("new"));
    key(Qt::Key_Return);
    // A cell's text is its accessible name, so a new value is reported as a changed name.
    EXPECT_EQ(lastEventCell(QAccessible::NameChanged), std::make_pair(1, 1));
    EXPECT_EQ(text(1, 1), QStringLiteral("new"));
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);
    // Written through another connection to the current record, id 2 in row 1; the grid learns of
    // it at the refresh.
    odbctest::exec(*other, QStringLiteral("UPDATE test1 SET name = 'theirs' WHERE id = 2"));
    events.clear();
    query->refresh();
    EXPECT_TRUE(any(QAccessible::TableModelChanged));
    EXPECT_EQ(lastEventCell(QAccessible::NameChanged), std::make_pair(1, 1));
    EXPECT_EQ(text(1, 1), QStringLiteral("theirs"));

    // Nothing changed, nothing said.
    events.clear();
    key(Qt::Key_Right);
    key(Qt::Key_Left);
    const auto focusEvents = std::count_if(events.begin(), events.end(),
                                           [](const Event &e) { return e.type == QAccessible::Focus; });
    // One for the step right and one for the step back: a move is announced once, not repeated.
    EXPECT_EQ(focusEvents, 2);
    EXPECT_FALSE(any(QAccessible::NameChanged));
}

// A screen reader tells the table's size and where in it the user is: the
// records of the whole table, not the rows that happen to be shown.
TEST_F(AccessibilityTest, TableIsNamedAndCountsEveryRecordWithEachCellsRowInIt)
{
    ASSERT_TRUE(rows(40));
    EXPECT_EQ(table()->text(QAccessible::Name), QStringLiteral("test1"));
    EXPECT_EQ(cells()->rowCount(), 40);
    // Twelve rows fit, which makes 3 + 36 = 39 children although rowCount() says 40.
    EXPECT_EQ(table()->childCount(), 3 + 12 * 3) << "cells only for the rows shown";
    EXPECT_EQ(text(11, 1), QStringLiteral("r12"));
    // Rows 0 to 11 are shown, so row 12 is the first whose text has to come from outside the view.
    EXPECT_EQ(text(12, 1), QStringLiteral("r13")) << "a record not shown is read without moving to it";
    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(current(), std::make_pair(39, 0));
    EXPECT_EQ(text(39, 1), QStringLiteral("r40"));
    EXPECT_EQ(text(28, 1), QStringLiteral("r29"));
    EXPECT_EQ(lastEventCell(QAccessible::Focus), std::make_pair(39, 0));
    EXPECT_EQ(text(0, 1), QStringLiteral("r1"));
    // A new row counts where it stands; the records below it move down one.
    key(Qt::Key_Up);
    key(Qt::Key_Insert);
    // The new row takes row 38, where r39 stood, and pushes r39 to row 39; 40 records and the new
    // row make 41.
    EXPECT_EQ(cells()->rowCount(), 41);
    EXPECT_EQ(current(), std::make_pair(38, 0));
    EXPECT_EQ(text(39, 1), QStringLiteral("r39"));
    key(Qt::Key_Escape);
    EXPECT_EQ(cells()->rowCount(), 40);
    EXPECT_EQ(current(), std::make_pair(38, 0));
}

// A screen reader walks the whole table by its table interface: a row not
// shown answers with its cells too, with the texts the grid would show,
// without moving to the record and without a word to the controls.
TEST_F(AccessibilityTest, EveryRowOfTheTableAnswersWithItsCellsWithoutMovingThere)
{
    ASSERT_TRUE(rows(1000));
    // Stands in for a data-aware control: whatever notification reaches it raises the count, so a
    // read that disturbed the controls would show.
    class CountingLink : public TDataLink {
    public:
        int told = 0;

    protected:
        void activeChanged() override { ++told; }
        void editingChanged() override { ++told; }
        void dataSetChanged() override { ++told; }
        void dataSetScrolled(int) override { ++told; }
        void recordChanged(TField *) override { ++told; }
        void updateData() override { ++told; }
        void checkBrowseMode() override { ++told; }
    } link;
    link.setDataSource(Form1->DataSource1);
    // Attaching the link may itself notify it, so counting starts afterwards.
    link.told = 0;
    events.clear();
    ASSERT_EQ(cells()->rowCount(), 1000);
    // The first row is shown, while the middle and the last are not; the checks with `row != 0`
    // below rest on that.
    for (int row : {0, 500, 999}) {
        for (int column = 0; column < 3; ++column) {
            QAccessibleInterface *c = cells()->cellAt(row, column);
            ASSERT_NE(c, nullptr) << row << "," << column;
            const QString n = QString::number(row + 1);
            // Id and quantity are both the row number plus one, and the name has an "r" before it:
            // row 500 reads 501, r501, 501.
            EXPECT_EQ(c->text(QAccessible::Name), column == 1 ? QStringLiteral("r") + n : n) << row << "," << column;
            EXPECT_EQ(c->role(), QAccessible::Cell);
            EXPECT_EQ(c->tableCellInterface()->rowIndex(), row);
            EXPECT_EQ(c->tableCellInterface()->columnIndex(), column);
            EXPECT_EQ(c->tableCellInterface()->columnHeaderCells().value(0), table()->child(column));
            EXPECT_EQ(c->state().offscreen, row != 0) << row;
            EXPECT_EQ(c->rect().isEmpty(), row != 0) << row;
            // A negative index means the cell is not among the table's children, though cellAt()
            // still returns it.
            EXPECT_EQ(table()->indexOfChild(c) < 0, row != 0) << "children are the rows shown";
        }
    }
    EXPECT_EQ(cells()->cellAt(500, 1), cells()->cellAt(500, 1)) << "the same object for the same cell";
    // With 1000 rows and 3 columns the last valid cell is (999, 2); one step past either edge
    // gives null.
    EXPECT_EQ(cells()->cellAt(1000, 0), nullptr);
    EXPECT_EQ(cells()->cellAt(999, 3), nullptr);
    EXPECT_EQ(query->recNo(), 1);
    EXPECT_EQ(link.told, 0);
    EXPECT_TRUE(events.empty()) << "nothing announced";
    EXPECT_EQ(current(), std::make_pair(0, 0));

    // A whole walk keeps only the last cells read, and every cell reads right.
    for (int row = 1; row < 1000; ++row) {
        ASSERT_EQ(text(row, 1), QStringLiteral("r%1").arg(row + 1));
    }
    // This cell was first read before the walk and must still answer correctly after some thousand
    // other reads.
    EXPECT_EQ(text(500, 2), QStringLiteral("501"));

    // Moved there, a row's cell is the current cell, shown.
    QAccessibleInterface *last = cells()->cellAt(999, 0);
    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(current(), std::make_pair(999, 0));
    EXPECT_TRUE(last->state().focused && last->state().selected && !last->state().offscreen);
    EXPECT_EQ(text(0, 1), QStringLiteral("r1"));

    // A new row at the top: the records below it are one row further down.
    key(Qt::Key_Home, Qt::ControlModifier);
    key(Qt::Key_Insert);
    ASSERT_EQ(query->state(), dsInsert);
    EXPECT_EQ(cells()->rowCount(), 1001);
    EXPECT_EQ(text(0, 1), QString());
    // With the blank row at 0, record n stands at row n, so row 500 reads r500. Cancelling the
    // insert brings back r501.
    EXPECT_EQ(text(500, 1), QStringLiteral("r500"));
    EXPECT_EQ(text(1000, 1), QStringLiteral("r1000"));
    key(Qt::Key_Escape);
    EXPECT_EQ(text(500, 1), QStringLiteral("r501"));
    // The link is local to this test while the data source belongs to the form, so it is detached
    // before it goes out of scope.
    link.setDataSource(nullptr);
}

// Opening the cell editor is told as the focus going to the editor, the
// table's child over the current cell.
TEST_F(AccessibilityTest, OpeningTheEditorIsAnnounced)
{
    ASSERT_TRUE(rows(3));
    key(Qt::Key_Right);
    // Drops the focus event of the step right, so the one checked below can only come from opening
    // the editor.
    events.clear();
    key(Qt::Key_F2);
    ASSERT_TRUE(grid->editorVisible());
    ASSERT_FALSE(events.empty());
    // Focus must be the last thing told, or a reader would end up somewhere other than the editor.
    EXPECT_EQ(events.back().type, QAccessible::Focus);
    QAccessibleInterface *editor = table()->child(events.back().child);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->role(), QAccessible::EditableText);
    EXPECT_EQ(editor->text(QAccessible::Name), QStringLiteral("name"));
    EXPECT_EQ(editor->text(QAccessible::Value), QStringLiteral("r1"));
}

TEST_F(AccessibilityTest, NavigatorButtonsAreNamedPushButtonsWithTheirEnabledStateAndNoToolTip)
{
    ASSERT_TRUE(rows(2));
    // Listed in the order of the TNavigateBtn values, as the loop casts its index to that type;
    // `enabled` follows the same order.
    const char *const names[TDBNavigator::buttonCount] = {
        "First record", "Prior record", "Next record", "Last record", "Insert record",
        "Delete record", "Edit record", "Post edit", "Cancel edit", "Refresh data"};
    // On the first row of two, browsing.
    const bool enabled[TDBNavigator::buttonCount] = {false, false, true, true, true, true, true, false, false, true};
    for (int i = 0; i < TDBNavigator::buttonCount; ++i) {
        TNavButton *button = Form1->DBNavigator1->button(static_cast<TNavigateBtn>(i));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(button);
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(iface->role(), QAccessible::Button);
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromLatin1(names[i]));
        EXPECT_EQ(iface->text(QAccessible::Description), QString()) << "no tool tip";
        EXPECT_EQ(button->toolTip(), QString());
        // On the first of two rows First and Prior have nowhere to go, and without an edit in
        // progress there is nothing to post or cancel.
        EXPECT_EQ(!iface->state().disabled, enabled[i]);
    }
    // Pressing through the interface is a click.
    QAccessibleInterface *next = QAccessible::queryAccessibleInterface(Form1->DBNavigator1->button(nbNext));
    next->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(field("name"), QStringLiteral("r2"));
    // The press moved to the second row, so there is now a record before the current one and First
    // becomes available.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(Form1->DBNavigator1->button(nbFirst))->state().disabled == false);
}

} // namespace
