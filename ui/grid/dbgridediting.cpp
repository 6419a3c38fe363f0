#include "dbgrid.h"

#include "dataset.h"
#include "dbgrid_p.h"
#include "dbgridaccessible.h"
#include "dbgridinplaceedit.h"
#include "editorrules.h"
#include "field.h"
#include "inputmethod.h"

#include <QApplication>

// The cell editor and the focus, and how both follow the dataset's
// notifications. Text typed into the editor belongs to one record and one
// field and must never be written anywhere else: TCellEdit keeps that rule,
// the grid tells it when the record or the field goes.

// ------------------------------------------------------------- link events

void TDBGrid::linkActiveChanged()
{
    if (isDestroying()) {
        return;
    }
    // Closing drops the pending text with the fields it belonged to.
    d->cell.reset(currentRow());
    hideEditor();
    layoutColumns();
    updateLayout();
    announceCurrentCell(true);
}

void TDBGrid::linkEditingChanged()
{
    if (isDestroying()) {
        return;
    }
    invalidateRow(currentRow());
    announceCurrentCell(false);
}

bool TDBGrid::followCurrentRow(int distance)
{
    // Text left in the editor belonged to the record that was current;
    // it must never be written into another one.
    if (!d->cell.follow(currentRow(), distance)) {
        return false;
    }
    hideEditor();
    return true;
}

void TDBGrid::linkDataSetChanged()
{
    if (isDestroying()) {
        return;
    }
    if (!followCurrentRow() && editorVisible()) {
        reloadEditor();
    }
    updateScrollBars();
    viewport()->update();
    announceCurrentCell(true);
}

void TDBGrid::linkDataSetScrolled(int distance)
{
    if (isDestroying()) {
        return;
    }
    // Another record under the same row is another record too.
    followCurrentRow(distance);
    updateScrollBars();
    viewport()->update();
    announceCurrentCell(true);
}

void TDBGrid::linkLayoutChanged()
{
    if (isDestroying()) {
        return;
    }
    layoutColumns();
    updateLayout();
    announceCurrentCell(true);
}

void TDBGrid::linkRecordChanged(TField *field)
{
    if (isDestroying()) {
        return;
    }
    invalidateRow(currentRow());
    if (editorVisible() && d->cell.outdated(field, d->editor->text())) {
        reloadEditor();
    }
    announceCurrentCell(false);
}

void TDBGrid::linkUpdateData()
{
    if (isDestroying()) {
        return;
    }
    writePending();
}

// ----------------------------------------------------------------- editor

void TDBGrid::writePending()
{
    // Nothing is pending before the editor first opens.
    if (d->editor) {
        d->cell.write(d->editor->text());
    }
}

void TDBGrid::editorTextEdited() { d->cell.edited(); }

bool TDBGrid::canEditModify()
{
    const TField *f = d->cell.field();
    if (d->readOnly || !active() || !f) {
        return false;
    }
    if (!TEditorRules::isTypeable(f->dataType())) {
        return false;
    }
    if (f->readOnly() || !f->canModify()) {
        // A read-only server refuses the change: the first attempt says so.
        dataSet()->noticeReadOnly();
        return false;
    }
    return d->link->edit();
}

void TDBGrid::showEditor(bool selectAll)
{
    if (!hasOption(dgEditing) || !isActiveControl()) {
        return;
    }
    if (!d->editor) {
        d->editor = new TDBGridInplaceEdit(this);
    }
    if (!d->editor->isVisible()) {
        setUpEditor();
    }
    if (selectAll) {
        d->editor->selectAll();
    } else {
        d->editor->deselect();
        d->editor->setCursorPosition(static_cast<int>(d->editor->text().size()));
    }
    positionEditor();
    d->editor->show();
    d->editor->raise();
    if (window()->focusWidget() == this) {
        d->editor->setFocus(Qt::OtherFocusReason);
        TDBGridAccessible::announceEditor(this);
    }
}

void TDBGrid::setUpEditor()
{
    TField *f = selectedField();
    const QString text = d->cell.open(active() ? f : nullptr);
    const TField *edited = d->cell.field();
    d->editor->setCharLimit(TEditorRules::maxLength(edited));
    d->editor->setReadOnly(d->readOnly || (edited && edited->readOnly()));
    d->editor->setFont(font());
    // A screen reader names the text box after the column it edits.
    d->editor->setAccessibleName(f ? f->displayName() : QString());
    d->editor->load(text, true);
}

void TDBGrid::reloadEditor()
{
    if (!d->editor) {
        return;
    }
    d->editor->load(d->cell.reload(), false);
}

void TDBGrid::placeEditor()
{
    if (!d->editor || !d->editor->isVisible()) {
        return;
    }
    positionEditor();
}

void TDBGrid::positionEditor()
{
    const QRect cell = d->geometry.cellRect(d->col, currentRow());
    d->editor->setGeometry(cell);
    // Scrolled partly under the indicator column, only the data part shows.
    if (cell.left() < d->geometry.dataLeft()) {
        d->editor->setMask(QRegion(d->geometry.dataLeft() - cell.left(), 0, cell.width(), cell.height()));
    } else {
        d->editor->clearMask();
    }
}

void TDBGrid::hideEditor()
{
    if (!d->editor || !d->editor->isVisible()) {
        return;
    }
    // The grid takes the focus back first, so hiding the editor does not
    // send the focus elsewhere.
    if (window()->focusWidget() == d->editor) {
        setFocus(Qt::OtherFocusReason);
    }
    d->editor->hide();
}

void TDBGrid::editorEnter()
{
    writePending();
    hideEditor();
}

void TDBGrid::beep()
{
    QApplication::beep();
    Q_EMIT beeped();
}

void TDBGrid::refuseCharacter()
{
    if (!d->readOnly && active()) {
        dataSet()->noticeReadOnly();
    }
    beep();
}

// ------------------------------------------------------------------ focus

bool TDBGrid::isActiveControl() const
{
    const QWidget *focus = window()->focusWidget();
    return focus == this || (d->editor && focus == d->editor);
}

bool TDBGrid::gridFocused() const { return hasFocus() || (d->editor && d->editor->hasFocus()); }

bool TDBGrid::takeFocus()
{
    if (!isActiveControl()) {
        if (!isEnabled() || !isVisible() || focusPolicy() == Qt::NoFocus) {
            return false;
        }
        setFocus(Qt::MouseFocusReason);
    }
    return isActiveControl();
}

void TDBGrid::focusMoved(QWidget *old, QWidget *now)
{
    if (isDestroying()) {
        return;
    }
    const auto inside = [this](QWidget *w) { return w && (w == this || (d->editor && w == d->editor)); };
    // The editor set up after the grid selected the input method selects
    // it again as it takes the focus.
    if (d->editor && now == d->editor && d->cell.takeInputMethodReselect()) {
        ::selectInputMethod(InputMethodService::instance(), d->imeName);
    }
    if (!inside(old) && inside(now)) {
        if (now == this) {
            selectInputMethod();
            if (hasOption(dgAlwaysShowEditor)) {
                showEditor(true);
            }
        }
        return;
    }
    if (inside(old) && !inside(now)) {
        if (!now || now->window() != window()) {
            return; // the window went inactive: the grid keeps its focus
        }
        activateDefaultLayout(InputMethodService::instance());
        if (!active()) {
            return;
        }
        if (hasOption(dgCancelOnExit) && newRecordUntouched()) {
            dataSet()->cancel();
            return;
        }
        try {
            writePending();
        } catch (...) {
            // Back into the grid before the message shows.
            if (editorVisible()) {
                d->editor->setFocus(Qt::OtherFocusReason);
            } else {
                setFocus(Qt::OtherFocusReason);
            }
            throw;
        }
    }
}

void TDBGrid::selectInputMethod()
{
    ::selectInputMethod(InputMethodService::instance(), d->imeName);
    d->cell.inputMethodSelected();
}

void TDBGrid::focusInEvent(QFocusEvent *event)
{
    guarded(this, [&] {
        QAbstractScrollArea::focusInEvent(event);
        invalidateRow(currentRow());
        announceCurrentCell(false, true);
    });
}

void TDBGrid::focusOutEvent(QFocusEvent *event)
{
    guarded(this, [&] {
        QAbstractScrollArea::focusOutEvent(event);
        invalidateRow(currentRow());
    });
}

bool TDBGrid::focusNextPrevChild(bool next)
{
    // With dgTabs, Tab moves between cells and never leaves the grid.
    if (hasOption(dgTabs)) {
        return false;
    }
    return QAbstractScrollArea::focusNextPrevChild(next);
}
