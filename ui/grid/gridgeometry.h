#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <vector>

// Where the grid's cells lie, as plain arithmetic over the row heights,
// the column widths, the first visible data column and the client size.
//
// Columns: the indicator column (fixed, never scrolls) then the data
// columns from `leftColumn` on. Rows: the title row then the data rows.
// Every cell is followed by a line of `lineWidth` pixels. Data columns and
// rows are numbered from 0; -1 stands for the indicator column and the
// title row.
class TGridGeometry {
public:
    enum class Area { None, TitleIndicator, Title, Indicator, Data };
    struct Hit {
        Area area = Area::None;
        int column = -1;
        int row = -1;
    };

    void setIndicatorWidth(int width) { indicatorWidth_ = width; }
    void setTitleHeight(int height) { titleHeight_ = height; }
    void setRowHeight(int height) { rowHeight_ = height; }
    void setLineWidth(int width) { lineWidth_ = width; }
    void setColumnWidths(std::vector<int> widths) { widths_ = std::move(widths); }
    void setClientSize(QSize size) { client_ = size; }
    void setLeftColumn(int column) { leftColumn_ = column; }

    int indicatorWidth() const noexcept { return indicatorWidth_; }
    int rowHeight() const noexcept { return rowHeight_; }
    int lineWidth() const noexcept { return lineWidth_; }
    int columnCount() const noexcept { return static_cast<int>(widths_.size()); }
    int columnWidth(int column) const { return widths_.at(column); }
    int leftColumn() const noexcept { return leftColumn_; }

    // Left edge of the data area (after the indicator column and its line).
    int dataLeft() const noexcept { return indicatorWidth_ + lineWidth_; }
    // Top edge of the first data row.
    int dataTop() const noexcept { return titleHeight_ + lineWidth_; }
    int rowTop(int row) const noexcept { return dataTop() + row * (rowHeight_ + lineWidth_); }
    // Left edge of a data column as placed with the current left column;
    // columns scrolled off to the left lie left of dataLeft().
    int columnLeft(int column) const;

    // Data rows that fit completely below the title row; at least 1.
    int fullRowCount() const;
    // Whether every data column fits beside the indicator column.
    bool allColumnsFit() const;
    // The last data column that is completely visible from the left
    // column on (at least the left column itself), -1 without columns.
    int lastFullyVisibleColumn() const;
    // The largest left column that still shows the last column completely.
    int maxLeftColumn() const;
    // The left column that shows `column` completely, moving as little as
    // possible from the current one.
    int leftColumnShowing(int column) const;

    // The cell rectangle; column -1 is the indicator, row -1 the title row.
    QRect cellRect(int column, int row) const;
    // What lies under a point; data rows beyond `rowCount` and the space
    // right of the last column are Area::None.
    Hit hitTest(QPoint p, int rowCount) const;
    // The data row whose band (the row and the line below it) holds `y`:
    // -1 above the first data row; rows past the last one shown count on.
    int rowAt(int y) const noexcept;
    // The data column, from the left column on, whose band (the column and
    // the line right of it) holds `x`: -1 left of the data area, and
    // columnCount() right of the last column.
    int columnAt(int x) const;
    // The data column whose right border zone (3 pixels left to 4 pixels
    // right of its line) contains `p` in the title row, or -1.
    int borderAt(QPoint p) const;

private:
    std::vector<int> widths_;
    QSize client_;
    int indicatorWidth_ = 11;
    int titleHeight_ = 17;
    int rowHeight_ = 17;
    int lineWidth_ = 1;
    int leftColumn_ = 0;
};
