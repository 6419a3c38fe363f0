#pragma once

#include "recordcursor.h"

#include <deque>
#include <optional>
#include <vector>

// The consecutive rows of a result around the current row that bound
// controls read, as many as the capacity allows; at most one of them is a
// new row that is not in the result yet. Moving inside the window touches
// nothing; filling it and stepping past its edges read rows through the
// cursor, which then stands wherever the last read left it. Reading a row's
// position or values never moves the cursor.
//
// The window knows no dataset state: keeping a row in edit from being
// carried to another row is the caller's rule.
class TRecordWindow {
public:
    // How a move went: rows stepped (negative towards the beginning), how
    // far the window shifted (negative towards the end), and whether the
    // move stopped because no further row exists.
    struct Step {
        int moved = 0;
        int shift = 0;
        bool ranOut = false;
    };

    // The result read from, or none (closed); the rows held are dropped.
    void setCursor(TRecordCursor *cursor) noexcept;

    int capacity() const noexcept { return capacity_; }
    // At least 1. The rows held stay until the window is filled again.
    void setCapacity(int rows) noexcept;

    int rowCount() const noexcept { return static_cast<int>(rows_.size()); }
    bool isEmpty() const noexcept { return rows_.empty(); }
    int current() const noexcept { return current_; } // -1 when empty

    // Of a held row (0 <= row < rowCount(); a Debug build stops on any
    // other).
    TBookmark bookmark(int row) const { return heldRow(row).bookmark; }
    bool isNew(int row) const { return heldRow(row).isNew; }
    // 1-based place in the result as it was when the row was read; -1 for
    // the new row.
    int position(int row) const { return heldRow(row).position; }
    // Read on first use and kept until the row is read again; null for the
    // new row and for a column the result does not have.
    Variant value(int row, int column) const;
    // The held row of the result with this bookmark, or -1.
    int find(TBookmark bookmark) const;

    // An empty window: no rows, no current row.
    void clear() noexcept;
    // The first rows, the first one current.
    void fillFromFirst();
    // The last rows, the last one current.
    void fillFromLast();
    // Rows around `anchor`, which becomes current, kept at `index` as far
    // as rows before and after it allow.
    void rebuildAround(TBookmark anchor, int index);
    // As rebuildAround, on the row at 1-based `position` (throws outside
    // the rows, leaving the window as it was).
    void rebuildAtPosition(int position, int index);

    // Steps the current row `distance` rows, inside the window while it
    // can, reading a row at its edge and shifting the full window by one
    // otherwise.
    Step moveBy(int distance);

    // The row after or before one of the result, read through the cursor.
    std::optional<TBookmark> rowAfter(TBookmark row);
    std::optional<TBookmark> rowBefore(TBookmark row);

    // A new row at the current row's place; the current row and those
    // below it move down, and the last row of a full window drops out.
    // Neither while a new row is held.
    void insertNewRow();
    // The last rows of the result, then a new row after them.
    void appendNewRow();

    // Everything that reads rows or makes a new one needs a cursor; a
    // Debug build stops where one is missing, and after every change of
    // the window where it breaks a rule of its own (see the .cpp).
    void checkInvariants() const;

private:
    struct Row {
        TBookmark bookmark = 0;
        int position = -1;
        bool isNew = false;
        mutable std::vector<std::optional<Variant>> values; // by column, read lazily
    };

    // Runs checkInvariants when the change it watches ends, however it ends.
    struct ChangeScope {
        explicit ChangeScope(const TRecordWindow &window) noexcept : window_(window) {}
        ~ChangeScope() { window_.checkInvariants(); }
        ChangeScope(const ChangeScope &) = delete;
        ChangeScope &operator=(const ChangeScope &) = delete;
        const TRecordWindow &window_;
    };

    const Row &heldRow(int row) const;
    void requireCursor() const;
    Row currentRow() const;
    Row newRow() const;
    bool full() const noexcept { return rowCount() >= capacity_; }
    bool appendNext();
    bool prependPrior();
    bool stepForward(Step &step);
    bool stepBack(Step &step);

    TRecordCursor *cursor_ = nullptr;
    std::deque<Row> rows_;
    int current_ = -1;
    int capacity_ = 1;
};
