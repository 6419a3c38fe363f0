/*
 * Pixel positions are worked out from the column widths, the row height and the client size, and
 * points are turned back into cells. Columns are found by walking the widths from the left column
 * and adding one line after each, while rows need only a multiplication or division because they
 * share one height. Nothing is cached, so an answer reflects whatever the setters last stored.
 */
#include "gridgeometry.h"

#include <algorithm>

// With widths 50, 30, 40, left column 1 and the default sizes, dataLeft() is 12: column 2 starts
// at 12 + 31 = 43 and column 0 at 12 - 51 = -39. The widths are read unchecked, so `column` must
// lie between 0 and columnCount().
int TGridGeometry::columnLeft(int column) const
{
    int x = dataLeft();
    if (column >= leftColumn_) {
        for (int c = leftColumn_; c < column; ++c) {
            x += widths_[c] + lineWidth_;
        }
    } else {
        for (int c = column; c < leftColumn_; ++c) {
            x -= widths_[c] + lineWidth_;
        }
    }
    return x;
}

int TGridGeometry::fullRowCount() const
{
    const int available = client_.height() - dataTop();
    if (available < rowHeight_) {
        return 1;
    }
    // The last row needs no room for its line. With 53 pixels, rows of 17 and a line of 1, (53 -
    // 17) / 18 + 1 gives 3 rows; 52 pixels give 2.
    return std::max(1, (available - rowHeight_) / (rowHeight_ + lineWidth_) + 1);
}

bool TGridGeometry::allColumnsFit() const
{
    int x = dataLeft();
    for (int w : widths_) {
        x += w;
        // Tested before the line is added, so the last column still fits when only its line is cut
        // off.
        if (x > client_.width()) {
            return false;
        }
        x += lineWidth_;
    }
    return true;
}

int TGridGeometry::lastFullyVisibleColumn() const
{
    if (widths_.empty()) {
        return -1;
    }
    int last = leftColumn_;
    int x = dataLeft();
    for (int c = leftColumn_; c < columnCount(); ++c) {
        if (x + widths_[c] > client_.width()) {
            break;
        }
        last = c;
        x += widths_[c] + lineWidth_;
    }
    return last;
}

int TGridGeometry::maxLeftColumn() const
{
    if (widths_.empty()) {
        return 0;
    }
    int left = columnCount() - 1;
    // Works back from the last column. With widths 50, 30, 40 and a client width of 90, x goes
    // from 52 to 83 and stops at column 1, as column 0 would need 134.
    int x = dataLeft() + widths_[left];
    while (left > 0 && x + lineWidth_ + widths_[left - 1] <= client_.width()) {
        --left;
        x += lineWidth_ + widths_[left];
    }
    return left;
}

int TGridGeometry::leftColumnShowing(int column) const
{
    if (column < 0 || column >= columnCount()) {
        return leftColumn_;
    }
    if (column < leftColumn_) {
        return column;
    }
    int left = leftColumn_;
    // Scroll right until the column fits, but never past the column itself.
    while (left < column) {
        int x = dataLeft();
        for (int c = left; c < column; ++c) {
            x += widths_[c] + lineWidth_;
        }
        if (x + widths_[column] <= client_.width()) {
            break;
        }
        ++left;
    }
    return left;
}

QRect TGridGeometry::cellRect(int column, int row) const
{
    const int x = column < 0 ? 0 : columnLeft(column);
    const int w = column < 0 ? indicatorWidth_ : widths_.at(column);
    const int y = row < 0 ? 0 : rowTop(row);
    const int h = row < 0 ? titleHeight_ : rowHeight_;
    return {x, y, w, h};
}

int TGridGeometry::rowAt(int y) const noexcept
{
    // The comparison is needed because integer division rounds towards zero: a point just above
    // the first row would otherwise count as row 0.
    return y < dataTop() ? -1 : (y - dataTop()) / (rowHeight_ + lineWidth_);
}

int TGridGeometry::columnAt(int x) const
{
    if (x < dataLeft()) {
        return -1;
    }
    int right = dataLeft();
    for (int c = leftColumn_; c < columnCount(); ++c) {
        right += widths_[c] + lineWidth_;
        if (x < right) {
            return c;
        }
    }
    return columnCount();
}

TGridGeometry::Hit TGridGeometry::hitTest(QPoint p, int rowCount) const
{
    Hit hit;
    if (p.x() < 0 || p.y() < 0 || p.x() >= client_.width() || p.y() >= client_.height()) {
        return hit;
    }
    int row = -1;
    if (p.y() >= dataTop()) {
        row = (p.y() - dataTop()) / (rowHeight_ + lineWidth_);
        if (row >= rowCount) {
            return hit;
        }
    }
    int column = -1;
    if (p.x() >= dataLeft()) {
        int x = dataLeft();
        // -2 means that no column was hit, since -1 already stands for the indicator column.
        column = -2;
        for (int c = leftColumn_; c < columnCount(); ++c) {
            if (p.x() < x + widths_[c] + lineWidth_) {
                column = c;
                break;
            }
            x += widths_[c] + lineWidth_;
        }
        if (column == -2) {
            return hit;
        }
    }
    hit.row = row;
    hit.column = column;
    if (row < 0) {
        hit.area = column < 0 ? Area::TitleIndicator : Area::Title;
    } else {
        hit.area = column < 0 ? Area::Indicator : Area::Data;
    }
    return hit;
}

int TGridGeometry::borderAt(QPoint p) const
{
    if (p.y() < 0 || p.y() >= titleHeight_) {
        return -1;
    }
    int x = dataLeft();
    for (int c = leftColumn_; c < columnCount(); ++c) {
        // With dataLeft() 12 and a width of 50, x is 62 and the zone runs from 59 to 66. Where the
        // zones of narrow columns overlap, the left one wins.
        x += widths_[c];
        // The line right of the cell starts at x.
        if (p.x() >= x - 3 && p.x() <= x + 4) {
            return c;
        }
        x += lineWidth_;
        if (x > client_.width()) {
            break;
        }
    }
    return -1;
}
