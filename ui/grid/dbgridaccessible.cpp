/*
 * Answers a screen reader's questions about the grid and sends events when the current cell, its
 * text or the layout changes. The factory gives Qt a table object for a grid; the table makes cell
 * objects on demand, and a cell stores its position and asks the table, which asks the grid. One
 * cache is keyed by the row among those shown, with -1 for the header, the other by the row of the
 * whole table. child() and indexOfChild() number headers, shown cells and the open editor in one
 * sequence, which events use to name a cell. install() must run before a grid's interface is first
 * requested, because Qt keeps the one it made then.
 */
#include "dbgridaccessible.h"

#include "dbgrid.h"
#include "dbgridinplaceedit.h"
#include "field.h"

#include <QAccessible>
#include <QApplication>
#include <QWindow>

// One cell of the grid, or (row -1) one column header. A cell of the rows
// shown counts its row among them and reads whichever record is shown
// there; a cell asked for by the table's row (`byTableRow`, for a row not
// shown when asked) keeps to that row of the table, shown or not.
class TDBGridCellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    // The table is not owned. Its destructor deletes the cells it still holds, so their pointer
    // back to it stays good for as long as they live.
    TDBGridCellAccessible(TDBGridAccessible *table, int row, int column, bool byTableRow = false)
        : table_(table), row_(row), column_(column), byTableRow_(byTableRow)
    {
    }

    bool isValid() const override
    {
        // The two kinds count rows differently, so each has its own range check. A shown cell at
        // row 4 turns invalid when four rows (0 to 3) remain shown, and the same object is valid
        // again once a fifth appears.
        return table_->isValid() && (byTableRow_ ? table_->validTableCell(row_, column_) : table_->validCell(row_, column_));
    }
    // A cell has no QObject behind it, which is why events are sent for the grid with a child
    // index.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return table_->window(); }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return table_; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid()) {
            return {};
        }
        // Name and value give the same text, so a reader that asks for either one hears the cell's
        // content.
        if (t == QAccessible::Name || t == QAccessible::Value) {
            if (row_ < 0) {
                return table_->columnDescription(column_);
            }
            return byTableRow_ ? table_->tableCellText(row_, column_) : table_->cellText(row_, column_);
        }
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        const int row = shownRow();
        // Row -1 passes because the header has a place on screen; -2, a table row not shown now,
        // gives an empty rectangle, which state() reports as off screen.
        return isValid() && row >= -1 ? table_->cellScreenRect(row, column_) : QRect();
    }
    QAccessible::Role role() const override { return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::Cell; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const QRect shown = rect();
        const QRect visible = table_->rect();
        if (shown.isEmpty() || !visible.intersects(shown)) {
            s.invisible = true;
            s.offscreen = true;
        }
        // Headers get neither flag, since the current cell is always a data cell.
        if (row_ >= 0) {
            s.focusable = true;
            s.selectable = true;
            // For a table row not shown, shownRow() is -2, which isCurrent() rejects, so such a
            // cell cannot read as selected.
            if (table_->isCurrent(shownRow(), column_)) {
                s.selected = true;
                const QWidget *focus = QApplication::focusWidget();
                const TDBGrid *grid = table_->grid();
                // The open editor counts as focus on the current cell. The null check on focus
                // comes first: with no focus and no editor yet, two null pointers would otherwise
                // compare equal.
                s.focused = focus && (focus == grid || focus == grid->inplaceEditor());
            }
        }
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Headers offer no table cell interface: their row -1 is no row of the table.
        return type == QAccessible::TableCellInterface && row_ >= 0 ? static_cast<QAccessibleTableCellInterface *>(this)
                                                                     : nullptr;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override { return isValid() && table_->isCurrent(shownRow(), column_); }
    QList<QAccessibleInterface *> columnHeaderCells() const override
    {
        QAccessibleInterface *header = table_->headerCell(column_);
        return header ? QList<QAccessibleInterface *>{header} : QList<QAccessibleInterface *>{};
    }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return byTableRow_ ? row_ : table_->tableRow(row_); }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return table_; }

    int column() const noexcept { return column_; }
    // The row among those shown, -1 for a header, -2 for a row of the table
    // not shown now.
    int shownRow() const
    {
        if (!byTableRow_) {
            return row_;
        }
        const int shown = table_->shownRowOfTableRow(row_);
        // The -1 for "not shown" becomes -2 here, because -1 would make rect() return the header's
        // rectangle.
        return shown >= 0 ? shown : -2;
    }

private:
    TDBGridAccessible *table_;
    int row_;
    int column_;
    bool byTableRow_;
};

namespace {

TDBGridAccessible::EventSink eventSink = nullptr;

// A sink counts as a listener, so announcements can be observed even while the platform's
// accessibility is inactive.
bool listening() { return eventSink || QAccessible::isActive(); }

// The events passed in live on the caller's stack, so a sink must copy what it needs before it
// returns.
void send(QAccessibleEvent *event)
{
    if (eventSink) {
        eventSink(event);
    } else {
        QAccessible::updateAccessibility(event);
    }
}

QAccessibleInterface *gridFactory(const QString &className, QObject *object)
{
    // Qt tries the class name of the object and then those of its base classes, so a class derived
    // from the grid is matched here too. Returning null leaves other objects to the other
    // factories.
    if (className == QLatin1String("TDBGrid") && object && object->isWidgetType()) {
        if (auto *grid = qobject_cast<TDBGrid *>(object)) {
            return new TDBGridAccessible(grid);
        }
    }
    return nullptr;
}

} // namespace

void TDBGridAccessible::install()
{
    // The static's initializer runs once, so repeated calls register the factory a single time.
    static const bool installed = [] {
        QAccessible::installFactory(gridFactory);
        return true;
    }();
    (void)installed;
}

void TDBGridAccessible::setEventSink(EventSink sink) { eventSink = sink; }

TDBGridAccessible::TDBGridAccessible(TDBGrid *grid) : QAccessibleWidget(grid, QAccessible::Table) {}

// The cells are registered with Qt's cache under their own ids and would stay there, pointing at a
// dead table, if they were not deleted here by id.
TDBGridAccessible::~TDBGridAccessible()
{
    for (TDBGridCellAccessible *c : std::as_const(cells_)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(c));
    }
    for (TDBGridCellAccessible *c : std::as_const(tableRowCells_)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(c));
    }
}

TDBGrid *TDBGridAccessible::grid() const { return static_cast<TDBGrid *>(widget()); }

void *TDBGridAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TableInterface) {
        // The cast adjusts the pointer to the table base; returning plain this through void *
        // would give the caller the wrong subobject.
        return static_cast<QAccessibleTableInterface *>(this);
    }
    return QAccessibleWidget::interface_cast(type);
}

bool TDBGridAccessible::gone() const
{
    // Questions may still come while the grid is being taken down.
    const TDBGrid *g = grid();
    return !g || g->isDestroying();
}

int TDBGridAccessible::columnCount() const
{
    if (gone()) {
        return 0;
    }
    const TDBGrid *g = grid();
    // An inactive grid reports no columns, and through the range checks that makes its headers and
    // cells invalid as well.
    return g->active() ? g->columnCount() : 0;
}

int TDBGridAccessible::rowCount() const { return gone() ? 0 : grid()->tableRowCount(); }

int TDBGridAccessible::shownRowCount() const { return gone() ? 0 : grid()->shownRecordCount(); }

int TDBGridAccessible::tableRow(int shownRow) const
{
    // A header's -1 is handed back unchanged, as it has no table row to be converted to.
    return gone() || shownRow < 0 ? shownRow : grid()->tableRowOfShownRow(shownRow);
}

bool TDBGridAccessible::validCell(int row, int column) const
{
    // Row -1 is accepted for the header. With 3 columns and 5 rows shown, rows -1 to 4 and columns
    // 0 to 2 are valid.
    return column >= 0 && column < columnCount() && row >= -1 && row < shownRowCount();
}

bool TDBGridAccessible::validTableCell(int row, int column) const
{
    return column >= 0 && column < columnCount() && row >= 0 && row < rowCount();
}

int TDBGridAccessible::shownRowOfTableRow(int row) const { return gone() ? -1 : grid()->shownRowOfTableRow(row); }

QString TDBGridAccessible::tableCellText(int row, int column) const
{
    // As cellText: asked outside our event handlers, so a record that
    // cannot be read reads as empty.
    try {
        return grid()->tableCellText(column, row);
    } catch (...) {
        return {};
    }
}

bool TDBGridAccessible::isCurrent(int row, int column) const
{
    if (gone()) {
        return false;
    }
    const TDBGrid *g = grid();
    // The last test matters when no records are shown: the grid may still have a current row
    // number, but no cell there to be current.
    return row >= 0 && row == g->currentRow() && column == g->selectedIndex() && row < shownRowCount();
}

QString TDBGridAccessible::cellText(int row, int column) const
{
    // Asked by the screen reader outside any of our event handlers, and
    // while announcing a change that has already been made: a value that
    // cannot be read is no failure of either, so it reads as empty.
    try {
        return grid()->cellText(column, row);
    } catch (...) {
        return {};
    }
}

QString TDBGridAccessible::columnDescription(int column) const
{
    if (column < 0 || column >= columnCount()) {
        return {};
    }
    const TField *f = grid()->columnField(column);
    return f ? f->displayName() : QString();
}

// Expects a live grid: the cell's rect() checks isValid() first, and that fails once the grid is
// being destroyed.
QRect TDBGridAccessible::cellScreenRect(int row, int column) const
{
    const TDBGrid *g = grid();
    // A data column scrolled off to the left lies under the indicator
    // column, which is drawn over it: such a cell shows nowhere.
    QRect area = g->viewport()->rect();
    // Column -1 is the indicator column. If it ends at x 11, a cell spanning 5 to 68 is cut to 12
    // to 68, and one ending at 11 or before gives an empty rectangle.
    area.setLeft(g->cellRect(-1, row).right() + 1);
    QRect r = g->cellRect(column, row).intersected(area);
    if (r.isEmpty()) {
        return {};
    }
    return QRect(g->viewport()->mapToGlobal(r.topLeft()), r.size());
}

// Makes the cell on first request and reuses it later. The range is checked on each call, so a
// cached cell outside the present range is not handed out, though it stays in the cache.
TDBGridCellAccessible *TDBGridAccessible::cell(int row, int column) const
{
    if (!validCell(row, column)) {
        return nullptr;
    }
    const QPair<int, int> key(row, column);
    auto it = cells_.find(key);
    if (it == cells_.end()) {
        auto *c = new TDBGridCellAccessible(const_cast<TDBGridAccessible *>(this), row, column);
        // Registered, the cache owns it and its id stays the same for
        // every question about this cell.
        QAccessible::registerAccessibleInterface(c);
        it = cells_.insert(key, c);
    }
    return it.value();
}

QAccessibleInterface *TDBGridAccessible::headerCell(int column) const { return cell(-1, column); }

// The row counts in the whole table, unlike in cell(). If table row 1000 is shown as row 4, the
// answer is cell(4, column).
QAccessibleInterface *TDBGridAccessible::cellAt(int row, int column) const
{
    if (!validTableCell(row, column)) {
        return nullptr;
    }
    // A row shown answers with the cell the announcements name.
    const int shown = shownRowOfTableRow(row);
    if (shown >= 0) {
        return cell(shown, column);
    }
    return tableRowCell(row, column);
}

TDBGridCellAccessible *TDBGridAccessible::tableRowCell(int row, int column) const
{
    const QPair<int, int> key(row, column);
    auto it = tableRowCells_.find(key);
    if (it != tableRowCells_.end()) {
        return it.value();
    }
    // Made when asked: a screen reader walking a table of millions of rows
    // keeps only the last few hundred cells it read. The cache owns them;
    // an id dropped with its cell reads as no object.
    if (tableRowCellOrder_.size() >= kTableRowCellsKept) {
        const QPair<int, int> oldest = tableRowCellOrder_.front();
        tableRowCellOrder_.pop_front();
        if (TDBGridCellAccessible *old = tableRowCells_.take(oldest)) {
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
        }
    }
    auto *c = new TDBGridCellAccessible(const_cast<TDBGridAccessible *>(this), row, column, true);
    QAccessible::registerAccessibleInterface(c);
    // The hash and the queue must change together, since a key missing from the queue would never
    // be evicted.
    tableRowCells_.insert(key, c);
    tableRowCellOrder_.push_back(key);
    return c;
}

int TDBGridAccessible::childCount() const
{
    if (gone()) {
        return 0;
    }
    const int columns = columnCount();
    const TDBGrid *g = grid();
    // The added row is the header. Three columns and five rows shown give 18 children, or 19 with
    // the editor open.
    return columns * (shownRowCount() + 1) + (g->editorVisible() ? 1 : 0);
}

QAccessibleInterface *TDBGridAccessible::child(int index) const
{
    if (gone()) {
        return nullptr;
    }
    const int columns = columnCount();
    const int cells = columns * (shownRowCount() + 1);
    if (index < 0) {
        return nullptr;
    }
    if (index < cells) {
        // With 3 columns, index 7 is row 7 / 3 - 1 = 1, column 7 % 3 = 1. Without columns cells is
        // 0, so this division is not reached.
        return cell(index / columns - 1, index % columns);
    }
    if (index == cells && grid()->editorVisible()) {
        return QAccessible::queryAccessibleInterface(grid()->inplaceEditor());
    }
    return nullptr;
}

// The inverse of child(): the cell at row 1, column 1 of 3 columns gives (1 + 1) * 3 + 1 = 7.
// These two and childCount() must keep the same order.
int TDBGridAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    if (!child || gone()) {
        return -1;
    }
    if (child->role() == QAccessible::Cell || child->role() == QAccessible::ColumnHeader) {
        // The pointer is looked up in the caches rather than cast, so a cell belonging to another
        // grid is found in neither and gives -1.
        for (auto it = cells_.cbegin(); it != cells_.cend(); ++it) {
            if (it.value() == child) {
                const TDBGridCellAccessible *c = it.value();
                return c->isValid() ? (c->shownRow() + 1) * columnCount() + c->column() : -1;
            }
        }
        // A cell of a table row is a child only while its row is shown.
        for (const TDBGridCellAccessible *c : std::as_const(tableRowCells_)) {
            if (c == child) {
                const int shown = c->isValid() ? c->shownRow() : -2;
                return shown >= 0 ? (shown + 1) * columnCount() + c->column() : -1;
            }
        }
        return -1;
    }
    if (grid()->editorVisible() && child->object() == grid()->inplaceEditor()) {
        return columnCount() * (shownRowCount() + 1);
    }
    return -1;
}

QAccessibleInterface *TDBGridAccessible::childAt(int x, int y) const
{
    for (int i = 0, n = childCount(); i < n; ++i) {
        QAccessibleInterface *c = child(i);
        if (c && c->rect().contains(x, y)) {
            // The open editor lies over its cell and wins.
            if (grid()->editorVisible() && i < n - 1) {
                QAccessibleInterface *editor = child(n - 1);
                if (editor && editor->rect().contains(x, y)) {
                    return editor;
                }
            }
            return c;
        }
    }
    return nullptr;
}

QAccessibleInterface *TDBGridAccessible::focusChild() const
{
    if (gone()) {
        return nullptr;
    }
    const TDBGrid *g = grid();
    // Visible is not enough: the editor must hold the focus, or the focus is looked for on the
    // grid itself.
    if (g->editorVisible() && g->inplaceEditor()->hasFocus()) {
        return QAccessible::queryAccessibleInterface(g->inplaceEditor());
    }
    if (g->hasFocus()) {
        return cell(g->currentRow(), g->selectedIndex());
    }
    return nullptr;
}

int TDBGridAccessible::selectedCellCount() const { return selectedCells().size(); }

QList<QAccessibleInterface *> TDBGridAccessible::selectedCells() const
{
    if (gone()) {
        return {};
    }
    const TDBGrid *g = grid();
    QAccessibleInterface *current = cell(g->currentRow(), g->selectedIndex());
    // The list holds one cell or none, because cell() returns null when the current position is
    // out of range.
    return current ? QList<QAccessibleInterface *>{current} : QList<QAccessibleInterface *>{};
}

void TDBGridAccessible::announce(TDBGrid *grid, TGridAnnouncedCell &announced, bool layoutChanged, bool focusGained)
{
    if (!listening()) {
        return;
    }
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(grid);
    // tableInterface() goes through interface_cast(), so an interface that is not a table gives
    // null and nothing is announced.
    auto *table = iface ? static_cast<TDBGridAccessible *>(iface->tableInterface()) : nullptr;
    if (!table) {
        return;
    }
    if (layoutChanged) {
        // The records shown, their number or the columns changed: every
        // cell may read differently now.
        QAccessibleTableModelChangeEvent reset(grid, QAccessibleTableModelChangeEvent::ModelReset);
        send(&reset);
    }
    // Without rows the position is stored as -1, -1 with no text. The first record shown
    // afterwards then differs from it and is announced as a move.
    const int row = table->shownRowCount() > 0 ? grid->currentRow() : -1;
    const int column = row >= 0 ? grid->selectedIndex() : -1;
    const QString text = row >= 0 ? table->cellText(row, column) : QString();
    const bool moved = row != announced.row || column != announced.column;
    // A move and a text change exclude each other: going from row 2 to row 3 reports the new cell,
    // even if its text differs, and sends no name change.
    const bool changed = !moved && text != announced.text;
    // Stored before the early return, so that an emptied grid is remembered as well.
    announced = {row, column, text};
    if (row < 0) {
        return;
    }
    const int index = table->indexOfChild(table->cell(row, column));
    if (moved || focusGained) {
        const QWidget *focus = QApplication::focusWidget();
        // While the editor has the focus, a focus event for the cell would draw the reader away
        // from it; the selection event below is sent in either case.
        if (focus == grid) {
            QAccessibleEvent focusEvent(grid, QAccessible::Focus);
            focusEvent.setChild(index);
            send(&focusEvent);
        }
        QAccessibleEvent selection(grid, QAccessible::Selection);
        selection.setChild(index);
        send(&selection);
    }
    if (changed) {
        QAccessibleEvent nameChange(grid, QAccessible::NameChanged);
        nameChange.setChild(index);
        send(&nameChange);
    }
}

void TDBGridAccessible::announceEditor(TDBGrid *grid)
{
    if (!listening() || !grid->editorVisible() || !grid->inplaceEditor()->hasFocus()) {
        return;
    }
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(grid);
    if (!iface || !iface->tableInterface()) {
        return;
    }
    // Named by the table, so the editor is read as the table's child that
    // took the focus over the current cell.
    QAccessibleEvent focus(grid, QAccessible::Focus);
    // child() puts the editor last, and the visibility check above ensures that it is counted, so
    // the last index is the editor's and not a cell's.
    focus.setChild(iface->childCount() - 1);
    send(&focus);
}
