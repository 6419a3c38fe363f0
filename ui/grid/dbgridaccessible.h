#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QPair>

#include <deque>

class TDBGrid;
class TDBGridCellAccessible;
struct TGridAnnouncedCell;

// What screen readers see of the grid: a table named by the grid's
// accessible name, whose rows are the table's records (and a new row while
// one is shown), whose columns are the grid's columns with the field titles
// as column headers, and whose cells carry the text each cell shows and
// their row in the whole table. The current cell is focused and selected.
// Children: the column headers, then the cells of the rows shown, row by
// row, then the cell editor while it is open. The table interface answers
// for every row of the table: a row not shown has cells too, off screen,
// with the text the grid would show, read from the stored record without
// moving the current record.
//
// Cell objects of the rows shown are kept for the life of the grid and read
// the grid afresh on every question, so moving, scrolling and new values
// need no rebuild; a cell outside what is shown answers as invalid. Cells
// of rows not shown are made when asked for, and only the latest few
// hundred are kept.
class TDBGridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit TDBGridAccessible(TDBGrid *grid);
    ~TDBGridAccessible() override;

    // Registers the factory that gives every grid this interface.
    static void install();
    // Tells assistive technology what changed since `announced`: the
    // current cell (focus and selection), its text, or the rows and
    // columns shown (`layoutChanged`). Updates `announced`. Does nothing
    // while no assistive technology listens.
    static void announce(TDBGrid *grid, TGridAnnouncedCell &announced, bool layoutChanged, bool focusGained = false);
    // Tells assistive technology that the cell editor opened over the
    // current cell and has the keyboard focus.
    static void announceEditor(TDBGrid *grid);

    // Where the announcements go: to the platform's accessibility bridge
    // while one listens. Tests on a platform without a bridge watch them
    // through a sink of their own; null restores the bridge.
    using EventSink = void (*)(QAccessibleEvent *event);
    static void setEventSink(EventSink sink);

    TDBGrid *grid() const;

    // QAccessibleInterface
    void *interface_cast(QAccessible::InterfaceType type) override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;

    // QAccessibleTableInterface
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface *> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    // Selection follows the current cell only; nothing else is selectable.
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent *) override {}

    // Used by the cells, which count the rows shown.
    int tableRow(int shownRow) const;
    bool isCurrent(int row, int column) const;
    bool validCell(int row, int column) const;
    QString cellText(int row, int column) const;
    // The same by the table's row, shown or not.
    bool validTableCell(int row, int column) const;
    int shownRowOfTableRow(int row) const;
    QString tableCellText(int row, int column) const;
    QRect cellScreenRect(int row, int column) const;
    QAccessibleInterface *headerCell(int column) const;

private:
    bool gone() const;
    int shownRowCount() const;
    // Row -1 is the header row.
    TDBGridCellAccessible *cell(int row, int column) const;
    // The cell of a row of the table that is not shown.
    TDBGridCellAccessible *tableRowCell(int row, int column) const;

    static constexpr std::size_t kTableRowCellsKept = 512;
    mutable QHash<QPair<int, int>, TDBGridCellAccessible *> cells_;
    mutable QHash<QPair<int, int>, TDBGridCellAccessible *> tableRowCells_;
    mutable std::deque<QPair<int, int>> tableRowCellOrder_;
};
