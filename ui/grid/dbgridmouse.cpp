#include "dbgrid.h"

#include "dataset.h"
#include "dbgrid_p.h"
#include "dbgridinplaceedit.h"
#include "field.h"

#include <QApplication>
#include <QScopedValueRollback>
#include <QMouseEvent>
#include <QScrollBar>

// ------------------------------------------------------------------ mouse

void TDBGrid::mousePressEvent(QMouseEvent *event)
{
    guarded(this, [&] {
        if (!takeFocus()) {
            return;
        }
        const TGridGeometry::Hit hit = d->geometry.hitTest(event->position().toPoint(), rowCount());
        switch (hit.area) {
        case TGridGeometry::Area::None:
            return;
        case TGridGeometry::Area::TitleIndicator:
        case TGridGeometry::Area::Title:
            pressOnTitle(event, hit);
            return;
        case TGridGeometry::Area::Indicator:
        case TGridGeometry::Area::Data:
            pressOnRow(event, hit);
            return;
        }
    });
}

// A left press on a title starts a column's resize (on its border) or move.
void TDBGrid::pressOnTitle(QMouseEvent *event, const TGridGeometry::Hit &hit)
{
    writePending();
    if (event->button() != Qt::LeftButton || !hasOption(dgColumnResize)) {
        return;
    }
    const bool hasField = hit.area == TGridGeometry::Area::Title && d->columns[hit.column].field;
    d->drag.press(event->position().toPoint(), d->geometry, hasField);
    viewport()->update();
}

// A press on a row makes it current; on the current cell it opens the editor.
void TDBGrid::pressOnRow(QMouseEvent *event, const TGridGeometry::Hit &hit)
{
    const int row = currentRow();
    const bool onCurrent = hit.area == TGridGeometry::Area::Data && hit.row == row && hit.column == d->col;
    writePending();
    hideEditor();
    if (active() && hit.row != row) {
        // By the row's identity, not by distance: dropping an
        // untouched new row above the click shifts the rows.
        dataSet()->moveToWindowRow(hit.row);
    }
    if (hit.area == TGridGeometry::Area::Data) {
        selectColumn(hit.column);
    }
    if (event->button() == Qt::LeftButton && onCurrent) {
        showEditor(true);
        if (editorVisible()) {
            d->editor->markOpenedByClick();
        }
    }
}

void TDBGrid::mouseMoveEvent(QMouseEvent *event)
{
    guarded(this, [&] {
        const QPoint pos = event->position().toPoint();
        if (d->drag.kind() != TGridColumnDrag::Kind::None) {
            d->drag.move(pos, d->geometry);
            viewport()->update();
        } else if (hasOption(dgColumnResize) && d->geometry.borderAt(pos) >= 0) {
            viewport()->setCursor(Qt::SplitHCursor);
        } else {
            viewport()->unsetCursor();
        }
    });
}

void TDBGrid::mouseReleaseEvent(QMouseEvent *event)
{
    guarded(this, [&] {
        const TGridColumnDrag::Kind kind = d->drag.release();
        viewport()->update();
        const int x = event->position().toPoint().x();
        if (kind == TGridColumnDrag::Kind::Resizing) {
            setColumnWidth(d->drag.column(), d->drag.resizedWidth(x));
        } else if (kind == TGridColumnDrag::Kind::Moving) {
            finishColumnMove(x);
        }
    });
}

void TDBGrid::finishColumnMove(int x)
{
    const int column = d->drag.column();
    if (column < 0 || column >= columnCount() || !active()) {
        return;
    }
    const int target = d->drag.dropColumn(x, d->geometry, rowCount());
    if (target < 0) {
        return;
    }
    TField *moved = d->columns[column].field;
    TField *atDrop = d->columns[target].field;
    if (moved && atDrop) {
        dataSet()->setFieldIndex(moved, atDrop->index());
    }
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click does no more than its first click did.
    event->accept();
}

void TDBGrid::wheelEvent(QWheelEvent *event)
{
    guarded(this, [&] {
        event->accept();
        if (!active() || !takeFocus()) {
            return;
        }
        // The wheel scrolls the rows the way the scroll bar's arrows do:
        // the usual number of lines per notch, and since the current record
        // always stays among the rows shown, it moves with them.
        d->wheelDelta += event->angleDelta().y();
        const int notches = d->wheelDelta / 120;
        if (notches == 0) {
            return;
        }
        d->wheelDelta -= notches * 120;
        moveBy(-notches * QApplication::wheelScrollLines());
    });
}

void TDBGrid::contextMenuEvent(QContextMenuEvent *event) { event->accept(); }

// ------------------------------------------------------------ scroll bars

namespace {

// Ends a press held on a bar's arrow or track the way its release would: the
// bar's own repetition stops and it no longer looks pressed. A press on the
// thumb is left alone: the thumb moves nothing until its release.
void endPress(QScrollBar *bar)
{
    if (bar->isSliderDown()) {
        return;
    }
    const QPoint at = bar->rect().center();
    QMouseEvent release(QEvent::MouseButtonRelease, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &release);
}

} // namespace

void TDBGrid::updateScrollBars()
{
    const QScopedValueRollback<bool> syncing(d->syncingBars, true);
    QScrollBar *h = horizontalScrollBar();
    h->setRange(0, d->geometry.allColumnsFit() ? 0 : d->geometry.maxLeftColumn());
    h->setPageStep(1);
    h->setSliderPosition(d->geometry.leftColumn());

    QScrollBar *v = verticalScrollBar();
    TDataSet *ds = active() ? dataSet() : nullptr;
    v->setEnabled(ds != nullptr);
    if (!ds) {
        v->setRange(0, 0);
    } else if (ds->isSequenced()) {
        v->setRange(0, std::max(0, ds->recordCount() - 1));
        v->setPageStep(std::max(1, visibleRowCount()));
        const int recNo = ds->recNo();
        if (recNo > 0) {
            d->firstTableRow = recNo - 1 - d->link->activeRecord();
            v->setSliderPosition(recNo - 1);
        } else if (ds->state() == dsInsert && ds->eof()) {
            v->setSliderPosition(v->maximum());
        }
    } else {
        // Without record numbers the bar only tells beginning, middle, end.
        v->setRange(0, 2);
        v->setPageStep(1);
        v->setSliderPosition(ds->bof() ? 0 : ds->eof() ? 2 : 1);
    }
    // Outside a drag the value follows the thumb at once.
    if (!v->isSliderDown()) {
        v->setValue(v->sliderPosition());
    }
    d->barValue = v->sliderPosition();
}

void TDBGrid::scrollContentsBy(int, int)
{
    // The grid paints rows and columns by itself; the bars only report.
    viewport()->update();
}

void TDBGrid::verticalAction(int action)
{
    if (action == QAbstractSlider::SliderMove || action == QAbstractSlider::SliderNoAction) {
        // The thumb is being dragged, or the wheel turned over the bar: the
        // value's change (at the thumb's release) moves.
        return;
    }
    if (!active() || !takeFocus()) {
        updateScrollBars();
        return;
    }
    TDataSet *ds = dataSet();
    try {
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            moveBy(d->link->recordCount() - d->link->activeRecord());
            break;
        case QAbstractSlider::SliderSingleStepSub:
            moveBy(-d->link->activeRecord() - 1);
            break;
        case QAbstractSlider::SliderPageStepAdd:
            moveBy(visibleRowCount());
            break;
        case QAbstractSlider::SliderPageStepSub:
            moveBy(-visibleRowCount());
            break;
        case QAbstractSlider::SliderToMinimum:
            ds->first();
            break;
        case QAbstractSlider::SliderToMaximum:
            ds->last();
            break;
        default:
            break;
        }
    } catch (...) {
        // A move that fails (a row that cannot be written) ends the press
        // before the error box shows; the bar's own repetition would run the
        // failing move again behind the box, box after box. The thumb goes
        // back to the record that stayed current.
        endPress(verticalScrollBar());
        updateScrollBars();
        throw;
    }
    updateScrollBars();
}

// The go-to-record step of a thumb's release, for every change of the value
// that the grid did not make itself.
void TDBGrid::verticalValueChanged(int value)
{
    if (d->syncingBars || verticalScrollBar()->isSliderDown() || value == d->barValue) {
        return;
    }
    goToBarPosition(value);
}

void TDBGrid::goToBarPosition(int position)
{
    if (!active() || !takeFocus()) {
        updateScrollBars();
        return;
    }
    TDataSet *ds = dataSet();
    try {
        if (ds->isSequenced()) {
            if (position + 1 != ds->recNo()) {
                ds->setRecNo(position + 1);
            }
        } else if (position <= 0) {
            ds->first();
        } else if (position >= 2) {
            ds->last();
        } else if (position < d->barValue) {
            moveBy(-visibleRowCount());
        } else if (position > d->barValue) {
            moveBy(visibleRowCount());
        }
    } catch (...) {
        endPress(verticalScrollBar());
        updateScrollBars();
        throw;
    }
    updateScrollBars();
}

void TDBGrid::horizontalAction(int action)
{
    if (!takeFocus()) {
        horizontalScrollBar()->setSliderPosition(d->geometry.leftColumn());
        return;
    }
    if (action == QAbstractSlider::SliderNoAction) {
        return;
    }
    setLeftColumn(horizontalScrollBar()->sliderPosition());
}

// "Scroll here" from the bar's menu sets the value without an action.
void TDBGrid::horizontalValueChanged(int value)
{
    if (d->syncingBars || value == d->geometry.leftColumn()) {
        return;
    }
    if (!takeFocus()) {
        updateScrollBars();
        return;
    }
    setLeftColumn(value);
}
