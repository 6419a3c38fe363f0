#pragma once

#include "gridgeometry.h"

#include <QTimer>

#include <functional>

// Resizing and moving a column with the mouse in the title row: which
// drag is under way, where the pointer is, and the timer that scrolls the
// columns while a moved column is held beyond the visible ones.
class TGridColumnDrag {
public:
    enum class Kind { None, Resizing, Moving };

    // `scroll` moves the left column by one step (-1 or +1) on each tick.
    explicit TGridColumnDrag(std::function<void(int step)> scroll);

    Kind kind() const noexcept { return kind_; }
    int column() const noexcept { return column_; }
    int x() const noexcept { return x_; }
    QTimer &timer() noexcept { return timer_; }

    // A press on the title row at `pos`: on a column's border the resize
    // starts, elsewhere on a title with a field the move. Returns whether
    // either started.
    bool press(QPoint pos, const TGridGeometry &geometry, bool hasField);
    // The pointer moved to `pos`; a moved column held beyond the columns
    // shown starts the scroll timer.
    void move(QPoint pos, const TGridGeometry &geometry);
    // The scroll timer's step.
    void tick(const TGridGeometry &geometry);
    // The button went up: the drag ends, its kind returned.
    Kind release();

    // The new width at the release point `x` of a resize.
    int resizedWidth(int x) const { return startWidth_ + x - startX_; }
    // The column a moved column lands on when dropped at `x`: the title
    // under the pointer, or the first or last visible one beyond the
    // edges; -1 when it stays where it is.
    int dropColumn(int x, const TGridGeometry &geometry, int rowCount) const;

private:
    std::function<void(int)> scroll_;
    QTimer timer_;
    Kind kind_ = Kind::None;
    int column_ = -1;
    int startX_ = 0;
    int startWidth_ = 0;
    int x_ = 0;
};
