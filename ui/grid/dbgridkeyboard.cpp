/*
 * Carries out key presses and input-method events for the grid. A typed character opens the cell
 * editor and is forwarded to it; any other key goes through gridKey(), where a snapshot of the
 * grid's state lets TGridKeys choose an action and perform() runs it. The open editor hands its
 * navigation keys to the same gridKey(), so a key is decided alike whichever of the two received
 * it.
 */
#include "dbgrid.h"

#include "confirmdelete.h"
#include "dataset.h"
#include "dbgrid_p.h"
#include "dbgridinplaceedit.h"
#include "field.h"

#include <QCoreApplication>
#include <QKeyEvent>

// The keys: TGridKeys decides what a key does, the grid carries it out.

void TDBGrid::keyPressEvent(QKeyEvent *event)
{
    guarded(this, [&] {
        if (TGridKeys::isCharacter(event->key(), event->modifiers(), event->text())) {
            typed(event);
            return;
        }
        // Other flags, such as the keypad's, are masked off, so an arrow on the keypad arrives
        // like an ordinary one. The editor masks the same four before it calls gridKey().
        gridKey(event->key(), event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier
                                                     | Qt::MetaModifier));
    });
}

void TDBGrid::typed(QKeyEvent *event)
{
    showEditor(true);
    // If the editor did not open, the character is dropped.
    if (editorVisible()) {
        // The editor gets the character, not the chord: Alt changes no key
        // here, while the line edit would read Alt+Backspace as undo.
        QKeyEvent copy(event->type(), event->key(), event->modifiers() & ~Qt::AltModifier, event->text(),
                       event->isAutoRepeat(), static_cast<quint16>(event->count()));
        QCoreApplication::sendEvent(d->editor, &copy);
    }
}

void TDBGrid::gridKey(int key, Qt::KeyboardModifiers modifiers)
{
    keyDown(key, modifiers);
    // Checked after the key has run, because moving to another column or pressing Escape hides the
    // editor; with this option it comes back on the cell that is now current.
    if (hasOption(dgAlwaysShowEditor) && !editorVisible() && gridFocused()) {
        showEditor(true);
    }
}

void TDBGrid::keyDown(int key, Qt::KeyboardModifiers modifiers)
{
    perform(TGridKeys::keyDown(key, modifiers, keyState()));
}

TGridKeys::State TDBGrid::keyState() const
{
    TGridKeys::State state;
    state.active = active();
    state.editorVisible = editorVisible();
    state.editing = hasOption(dgEditing);
    state.readOnly = d->readOnly;
    state.column = d->col;
    state.widths.reserve(d->columns.size());
    for (const TGridColumn &c : d->columns) {
        state.widths.push_back(c.width);
    }
    state.visibleRows = visibleRowCount();
    // The dataset is asked only while the grid is active; otherwise these members keep the
    // defaults of State.
    if (state.active) {
        const TDataSet *ds = dataSet();
        state.canModify = ds->canModify();
        state.readOnlyNoticeDue = ds->readOnlyNoticeDue();
        state.empty = ds->isEmpty();
        state.activeRecord = d->link->activeRecord();
        state.recordCount = d->link->recordCount();
    }
    return state;
}

void TDBGrid::perform(const TGridKeys::Action &action)
{
    using Act = TGridKeys::Act;
    switch (action.act) {
    case Act::None:
        break;
    case Act::EditorEnter:
        editorEnter();
        break;
    case Act::WriteAndShowEditor:
        writePending();
        showEditor(true);
        break;
    case Act::PriorRow:
        priorRow();
        break;
    case Act::NextRow:
        nextRow(true);
        break;
    case Act::MoveBy:
        moveBy(action.value);
        break;
    case Act::First:
        dataSet()->first();
        break;
    case Act::Last:
        dataSet()->last();
        break;
    case Act::SelectColumn:
        selectColumn(action.value);
        break;
    case Act::Tab:
        tab(action.value != 0);
        break;
    case Act::Insert:
        dataSet()->insert();
        break;
    case Act::Escape:
        escape();
        break;
    case Act::ShowEditorAtEnd:
        showEditor(false);
        break;
    case Act::DeleteRecord:
        deleteRecord();
        break;
    case Act::ReadOnlyNotice:
        dataSet()->noticeReadOnly();
        break;
    }
}

void TDBGrid::moveBy(int distance)
{
    if (distance != 0) {
        dataSet()->moveBy(distance);
    }
}

bool TDBGrid::newRecordUntouched() const
{
    const TDataSet *ds = dataSet();
    // Text typed in the cell but not yet written is known only to the cell, so both it and the
    // dataset must report no change.
    return ds && ds->state() == dsInsert && !ds->modified() && !d->cell.pending();
}

void TDBGrid::nextRow(bool downKey)
{
    TDataSet *ds = dataSet();
    // An untouched new row at the end stays where it is, so repeated Down does not add one blank
    // row after another. Elsewhere dropping it takes the place of the move, and next() is not
    // called as well.
    if (newRecordUntouched()) {
        if (ds->eof()) {
            return;
        }
        ds->cancel();
    } else {
        ds->next();
    }
    if (ds->eof() && !d->readOnly && hasOption(dgEditing)) {
        if (ds->canModify()) {
            ds->append();
        } else if (downKey) {
            // Down past the last row asks for a new one; Tab wrapping
            // there only goes round the columns of a read-only grid.
            ds->noticeReadOnly();
        }
    }
}

void TDBGrid::priorRow()
{
    TDataSet *ds = dataSet();
    // Dropping the untouched last row counts as the step up; prior() on top of it would be a
    // second step.
    if (newRecordUntouched() && ds->eof()) {
        ds->cancel();
        return;
    }
    ds->prior();
}

bool TDBGrid::isTabStop(int column) const
{
    // The range check must come before the column is indexed below.
    if (!active() || column < 0 || column >= columnCount()) {
        return false;
    }
    const TField *f = d->columns[column].field;
    return f && !d->readOnly && f->visible() && f->isDataField() && !f->readOnly();
}

void TDBGrid::tab(bool forward)
{
    // Written while the old row and column are still current; if this throws, neither has changed.
    writePending();
    std::vector<bool> stops(d->columns.size());
    for (int c = 0; c < columnCount(); ++c) {
        stops[c] = isTabStop(c);
    }
    const TGridKeys::TabTarget target = TGridKeys::tabTarget(d->col, forward, stops);
    if (target.wrapped) {
        if (forward) {
            nextRow();
        } else {
            priorRow();
        }
    }
    selectColumn(target.column);
}

void TDBGrid::escape()
{
    // One Escape undoes one level: pending cell text if there is any, otherwise the record's
    // changes.
    if (d->cell.pending()) {
        // Undo the edit of this cell only; the record stays in its state.
        reloadEditor();
    } else {
        dataSet()->cancel();
    }
    hideEditor();
}

void TDBGrid::deleteRecord()
{
    if (hasOption(dgConfirmDelete) && !confirmDelete(this)) {
        return;
    }
    dataSet()->deleteRecord();
}

void TDBGrid::selectColumn(int column)
{
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. With 5 columns, 7 becomes 4; with none, the result is 0.
    column = std::clamp(column, 0, std::max(0, columnCount() - 1));
    // Choosing the current column again neither writes pending text nor closes the editor.
    if (column == d->col) {
        scrollColumnIntoView(column);
        return;
    }
    // Must precede the change of d->col, so that the text is written while its own column is
    // current.
    writePending();
    hideEditor();
    invalidateRow(currentRow());
    d->col = column;
    scrollColumnIntoView(column);
    invalidateRow(currentRow());
    selectInputMethod();
    announceCurrentCell(false);
}

void TDBGrid::inputMethodEvent(QInputMethodEvent *event)
{
    guarded(this, [&] {
        // An event with no text must not open the editor.
        if (event->preeditString().isEmpty() && event->commitString().isEmpty()) {
            event->ignore();
            return;
        }
        // A composition starting in the grid opens the editor, which takes
        // the composition over.
        showEditor(true);
        if (editorVisible()) {
            QCoreApplication::sendEvent(d->editor, event);
        }
    });
}

QVariant TDBGrid::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImCursorRectangle:
        // The cell's rectangle is relative to the viewport; adding the viewport's position makes
        // it relative to the grid widget, which answers the query.
        return d->geometry.cellRect(d->col, currentRow()).translated(viewport()->pos());
    case Qt::ImEnabled:
        // Enabled even while the editor is closed, so that a composition can start in the grid and
        // reach inputMethodEvent().
        return true;
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}
