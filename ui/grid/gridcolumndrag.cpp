/*
 * Follows one column drag from press() through move() to release(), with the pointer's last x
 * shared between move() and tick(). release() clears the kind but keeps the column and the start
 * values, so the caller can still ask for the new width or the drop column afterwards.
 */
#include "gridcolumndrag.h"

TGridColumnDrag::TGridColumnDrag(std::function<void(int step)> scroll) : scroll_(std::move(scroll))
{
    timer_.setInterval(60);
}

bool TGridColumnDrag::press(QPoint pos, const TGridGeometry &geometry, bool hasField)
{
    const int border = geometry.borderAt(pos);
    if (border >= 0) {
        kind_ = Kind::Resizing;
        column_ = border;
        startX_ = pos.x();
        // The width at the release is counted from here: a column 80 wide, pressed at x 200 and
        // released at 230, becomes 110.
        startWidth_ = geometry.columnWidth(border);
        x_ = pos.x();
        return true;
    }
    const TGridGeometry::Hit hit = geometry.hitTest(pos, 0);
    if (hit.area == TGridGeometry::Area::Title && hasField) {
        kind_ = Kind::Moving;
        column_ = hit.column;
        startX_ = pos.x();
        x_ = pos.x();
        return true;
    }
    return false;
}

void TGridColumnDrag::move(QPoint pos, const TGridGeometry &geometry)
{
    x_ = pos.x();
    if (kind_ != Kind::Moving) {
        return;
    }
    const int last = geometry.lastFullyVisibleColumn();
    const int right = last >= 0 ? geometry.columnLeft(last) + geometry.columnWidth(last) : 0;
    const bool outside = pos.x() < geometry.dataLeft() || pos.x() > right;
    // The timer is started only when idle, because starting a running QTimer begins its interval
    // anew and steady mouse movement would hold back the scrolling.
    if (outside && !timer_.isActive()) {
        timer_.start();
    } else if (!outside) {
        timer_.stop();
    }
}

void TGridColumnDrag::tick(const TGridGeometry &geometry)
{
    if (kind_ != Kind::Moving) {
        timer_.stop();
        return;
    }
    // The stored x gives the direction, so scrolling goes on while the pointer rests outside.
    scroll_(x_ < geometry.dataLeft() ? -1 : 1);
}

TGridColumnDrag::Kind TGridColumnDrag::release()
{
    const Kind kind = kind_;
    kind_ = Kind::None;
    timer_.stop();
    return kind;
}

int TGridColumnDrag::dropColumn(int x, const TGridGeometry &geometry, int rowCount) const
{
    int target = -1;
    if (x < geometry.dataLeft()) {
        target = geometry.leftColumn();
    } else {
        // The test uses y 0, so the pointer may have left the title row. A drop that hits no title
        // goes to the grid's last column, even when that one is scrolled out of view.
        const TGridGeometry::Hit hit = geometry.hitTest(QPoint(x, 0), rowCount);
        target = hit.area == TGridGeometry::Area::Title ? hit.column : geometry.columnCount() - 1;
    }
    return target == column_ ? -1 : target;
}
