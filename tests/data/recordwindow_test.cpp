/*
 * Runs a TRecordWindow over an in-memory result and checks which rows it holds, which one is
 * current and what its moves report. A table case gives a fresh window its cursor and capacity,
 * runs one Action and compares the string from shown() with the expected one. ListCursor throws
 * when moved on from an end or to a row it does not have, so a window that goes too far fails the
 * test. Its counters let a later test prove that reads leave the cursor alone, and the last tests
 * cover neighbours, failed rebuilds and the Debug assertions.
 */
#include "recordwindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace {

// A result of `rows` rows held in a list, with a current row that moves the
// way the recordset's does. Bookmarks differ from positions on purpose, so
// a window that mixes them up shows it. Counts moves and value reads.
class ListCursor final : public TRecordCursor {
public:
    explicit ListCursor(int rows)
    {
        for (int i = 0; i < rows; ++i) {
            // Rows 1, 2 and 3 get 100, 107 and 114, so in these small results no bookmark equals a
            // position.
            bookmarks_.push_back(static_cast<TBookmark>(100 + 7 * i));
        }
    }

    TBookmark bookmarkOf(int rowNumber) const { return bookmarks_.at(rowNumber - 1); }
    int rowNumberOf(TBookmark bookmark) const
    {
        const auto it = std::find(bookmarks_.begin(), bookmarks_.end(), bookmark);
        if (it == bookmarks_.end()) {
            throw std::runtime_error("row gone");
        }
        return static_cast<int>(it - bookmarks_.begin()) + 1;
    }

    void moveFirst() override { place(bookmarks_.empty() ? -1 : 0); }
    void moveLast() override { place(count() - 1); }
    void moveNext() override
    {
        // Stepping from the last row is allowed and lands on count(), past the data; only one more
        // step from there throws. An empty result throws at once.
        if (atEnd()) {
            throw std::logic_error("moveNext at the end");
        }
        place(at_ + 1);
    }
    void movePrior() override
    {
        if (atBegin()) {
            throw std::logic_error("movePrior at the beginning");
        }
        place(at_ - 1);
    }
    // rowNumberOf() throws before place() runs, so a failed jump changes neither the current row
    // nor the move count.
    void moveTo(TBookmark row) override { place(rowNumberOf(row) - 1); }
    void moveToPosition(int position) override
    {
        if (position < 1 || position > count()) {
            throw std::out_of_range("position");
        }
        place(position - 1);
    }
    bool atBegin() const override { return bookmarks_.empty() || at_ < 0; }
    bool atEnd() const override { return bookmarks_.empty() || at_ >= count(); }
    TBookmark bookmark() const override { return bookmarks_.at(onRow()); }
    int position() const override { return onRow() + 1; }
    int columnCount() const override { return 2; }
    Variant value(TBookmark row, int column) const override
    {
        // Reads by bookmark and leaves at_ alone. The column is not checked here, so the window
        // itself has to turn down a column other than 0 and 1.
        ++valueReads;
        return QStringLiteral("r%1c%2").arg(rowNumberOf(row)).arg(column);
    }

    int moves = 0;
    mutable int valueReads = 0;

private:
    int count() const { return static_cast<int>(bookmarks_.size()); }
    // The only place that changes at_, so no move escapes the count.
    void place(int at)
    {
        ++moves;
        at_ = at;
    }
    int onRow() const
    {
        if (atBegin() || atEnd()) {
            throw std::logic_error("no current row");
        }
        return at_;
    }

    std::vector<TBookmark> bookmarks_;
    // Runs from -1, before the first row, to count(), after the last.
    int at_ = -1;
};

// The window as row numbers, the current one in brackets, a new row as *.
// A row whose position disagrees with its place in the result says so.
std::string shown(const TRecordWindow &w, const ListCursor &c)
{
    std::string text;
    for (int i = 0; i < w.rowCount(); ++i) {
        // A new row is asked for neither bookmark nor position. A held row 3 that claims position
        // 4 prints as 3@4.
        std::string row = w.isNew(i) ? "*" : std::to_string(c.rowNumberOf(w.bookmark(i)));
        if (!w.isNew(i) && w.position(i) != c.rowNumberOf(w.bookmark(i))) {
            row += "@" + std::to_string(w.position(i));
        }
        text += (text.empty() ? "" : " ") + (i == w.current() ? "[" + row + "]" : row);
    }
    return text;
}

using Action = std::function<TRecordWindow::Step(TRecordWindow &, ListCursor &)>;

Action first(int moveBy = 0)
{
    return [moveBy](TRecordWindow &w, ListCursor &) {
        w.fillFromFirst();
        return w.moveBy(moveBy);
    };
}

Action last(int moveBy = 0)
{
    return [moveBy](TRecordWindow &w, ListCursor &) {
        w.fillFromLast();
        return w.moveBy(moveBy);
    };
}

// The row number counts from 1, the index in the window from 0. The empty step goes with the zero
// defaults in Case.
Action around(int rowNumber, int index)
{
    return [=](TRecordWindow &w, ListCursor &c) {
        w.rebuildAround(c.bookmarkOf(rowNumber), index);
        return TRecordWindow::Step{};
    };
}

Action atPosition(int position, int index)
{
    return [=](TRecordWindow &w, ListCursor &) {
        w.rebuildAtPosition(position, index);
        return TRecordWindow::Step{};
    };
}

// Returns the step of the first action, so what the second does shows only in the rows. Both
// functions are copied, as the result outlives this call.
Action then(Action before, std::function<void(TRecordWindow &)> after)
{
    return [=](TRecordWindow &w, ListCursor &c) {
        const TRecordWindow::Step step = before(w, c);
        after(w);
        return step;
    };
}

// What the dataset does when its controls ask for more rows: the current
// row stays current, at its place where rows allow.
void growTo5(TRecordWindow &w)
{
    w.setCapacity(5);
    // Index 4 is the last place in five rows. From "3 4 [5]" row 5 stays at index 2, which gives
    // "3 4 [5] 6 7".
    w.rebuildAround(w.bookmark(w.current()), std::min(w.current(), 4));
}

} // namespace

TEST(RecordWindow, FillsRebuildsMovesAndTakesNewRowsAtTheEdges)
{
    struct Case {
        const char *name;
        int rows;
        int capacity;
        Action action;
        const char *shown;
        // Moved counts the rows the current row travelled, negative towards the first. Shift is
        // how far the kept rows slid inside the window, negative when they went up.
        int moved = 0;
        int shift = 0;
        bool ranOut = false;
    };
    // Take first(10) on five rows with room for three: the window starts as "[1] 2 3", the current
    // row travels 4 to row 5, the rows slide up by two, and ranOut tells that the remaining six
    // steps found no row.
    const Case cases[] = {
        {"first of none", 0, 3, first(), ""},
        {"first of one", 1, 3, first(), "[1]"},
        {"first, window larger than the data", 2, 5, first(), "[1] 2"},
        {"first of many", 5, 3, first(), "[1] 2 3"},
        {"last of none", 0, 3, last(), ""},
        {"last of many", 5, 3, last(), "3 4 [5]"},
        {"last, window larger than the data", 2, 5, last(), "1 [2]"},

        {"around keeps the row at its place", 10, 3, around(5, 1), "4 [5] 6"},
        {"around the last row moves it down", 10, 3, around(10, 0), "8 9 [10]"},
        {"around the first row moves it up", 10, 3, around(1, 2), "[1] 2 3"},
        {"around, window larger than the data", 3, 5, around(2, 0), "1 [2] 3"},
        {"around, window of one row", 5, 1, around(3, 0), "[3]"},
        {"at a position", 10, 5, atPosition(6, 2), "4 5 [6] 7 8"},
        {"growing keeps the current row", 10, 3, then(first(4), growTo5), "3 4 [5] 6 7", 4, -2},

        {"next inside the window", 5, 3, first(1), "1 [2] 3", 1},
        {"next past the edge shifts", 5, 3, first(3), "2 3 [4]", 3, -1},
        {"next past the end runs out", 5, 3, first(10), "3 4 [5]", 4, -2, true},
        {"prior at the first row runs out", 5, 3, first(-1), "[1] 2 3", 0, 0, true},
        {"prior past the edge shifts", 5, 3, last(-4), "[1] 2 3", -4, 2},
        {"prior past the beginning runs out", 5, 3, last(-10), "[1] 2 3", -4, 2, true},
        {"next on one row runs out", 1, 3, first(1), "[1]", 0, 0, true},
        {"next on none runs out", 0, 3, first(1), "", 0, 0, true},
        {"next, window larger than the data", 2, 5, first(5), "1 [2]", 1, 0, true},

        {"insert drops the last row of a full window", 5, 3, then(first(1), [](auto &w) { w.insertNewRow(); }),
         "1 [*] 2", 1},
        {"insert into none", 0, 3, then(first(), [](auto &w) { w.insertNewRow(); }), "[*]"},
        {"append after the last rows", 5, 3, then(first(), [](auto &w) { w.appendNewRow(); }), "4 5 [*]"},
        {"append to none", 0, 3, then(first(), [](auto &w) { w.appendNewRow(); }), "[*]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the window, so it outlives the window that is given its address.
        ListCursor cursor(c.rows);
        TRecordWindow window;
        window.setCursor(&cursor);
        window.setCapacity(c.capacity);
        const TRecordWindow::Step step = c.action(window, cursor);
        EXPECT_EQ(shown(window, cursor), c.shown);
        EXPECT_EQ(step.moved, c.moved);
        EXPECT_EQ(step.shift, c.shift);
        EXPECT_EQ(step.ranOut, c.ranOut);
    }
}

TEST(RecordWindow, ReadingPositionsAndValuesNeverMovesTheCursor)
{
    ListCursor cursor(10);
    TRecordWindow window;
    window.setCursor(&cursor);
    window.setCapacity(3);
    window.rebuildAround(cursor.bookmarkOf(5), 1);
    // The rebuild gives "4 [5] 6"; the new row takes index 1, pushes row 5 to index 2 and drops
    // row 6.
    window.insertNewRow(); // "4 [*] 5"
    // Taken after the set-up, since filling the window may move the cursor.
    const int moves = cursor.moves;

    EXPECT_EQ(window.position(0), 4);
    EXPECT_EQ(window.position(2), 5);
    EXPECT_EQ(window.value(2, 1), Variant(QStringLiteral("r5c1")));
    EXPECT_EQ(window.value(2, 1), Variant(QStringLiteral("r5c1")));
    EXPECT_EQ(cursor.valueReads, 1) << "a value is read once and kept";
    EXPECT_TRUE(window.value(1, 0).isNull()) << "the new row";
    EXPECT_TRUE(window.value(0, 2).isNull()) << "a column the result does not have";
    EXPECT_TRUE(window.value(0, -1).isNull());
    // The new row and the columns out of range are answered without asking the cursor.
    EXPECT_EQ(cursor.valueReads, 1);
    EXPECT_EQ(window.find(cursor.bookmarkOf(5)), 2);
    EXPECT_EQ(window.find(cursor.bookmarkOf(6)), -1);
    EXPECT_EQ(cursor.moves, moves);
}

TEST(RecordWindow, NeighboursEndAtTheEdgesAndAFailedRebuildKeepsTheRows)
{
    ListCursor cursor(3);
    TRecordWindow window;
    window.setCursor(&cursor);
    window.setCapacity(2);
    // No fill has run yet, so neighbours come from the result by bookmark and not from rows held.
    EXPECT_EQ(window.rowAfter(cursor.bookmarkOf(2)), cursor.bookmarkOf(3));
    EXPECT_EQ(window.rowBefore(cursor.bookmarkOf(2)), cursor.bookmarkOf(1));
    EXPECT_EQ(window.rowAfter(cursor.bookmarkOf(3)), std::nullopt);
    EXPECT_EQ(window.rowBefore(cursor.bookmarkOf(1)), std::nullopt);

    window.fillFromLast();
    EXPECT_THROW(window.rebuildAtPosition(4, 0), std::out_of_range);
    EXPECT_THROW(window.rebuildAround(1, 0), std::runtime_error) << "no row has that bookmark";
    EXPECT_EQ(shown(window, cursor), "2 [3]");
}

#ifndef NDEBUG
// A row outside the window, or a second new row, is a fault of the
// caller: a Debug build stops there instead of reading past the rows held
// or holding a row the dataset cannot tell from the one being inserted.
TEST(RecordWindowDeathTest, StopsOnARowOutsideTheWindowAndOnASecondNewRow)
{
    ListCursor cursor(5);
    TRecordWindow window;
    window.setCursor(&cursor);
    window.setCapacity(3);
    window.fillFromFirst();
    // EXPECT_DEATH runs the statement in a child process, so the window here goes on unchanged to
    // the next check. The held indexes are 0 to 2, which makes 3 and -1 the nearest ones outside.
    EXPECT_DEATH(window.bookmark(3), "0 <= row < rowCount");
    EXPECT_DEATH(window.value(-1, 0), "0 <= row < rowCount");
    window.insertNewRow();
    EXPECT_DEATH(window.appendNewRow(), "one new row at a time");
}
#endif
