#pragma once

#include "dataset.h"

#include <QRect>
#include <QRegion>

class QPainter;
class QWidget;
class TDBGridPrivate;

// What the grid shows beyond its columns and geometry, taken once per paint.
struct TGridPaintState {
    int rows = 1;          // data rows shown
    int dataRows = 0;      // records among them
    int current = 0;       // the current record's row
    bool active = false;   // the query is open
    TDataSetState dataSetState = dsInactive;
    bool focused = false;  // the grid has the focus in the active window
    bool dotted = false;   // the current cell gets the dotted focus frame
};

// Paints the grid's viewport: the title row, the indicator column, the data
// cells and the marks of a column being resized or moved. Only the rows and
// columns that the exposed region touches are drawn, so repainting one row
// costs one row.
class TGridPainter {
public:
    TGridPainter(QPainter &painter, const QWidget &grid, const TDBGridPrivate &d, const TGridPaintState &state,
                 QRect area);
    void paint(const QRegion &exposed);

private:
    bool hasOption(int option) const;
    void paintTitles(int firstColumn, int lastColumn, bool withIndicator);
    void paintTitle(int column, const QRect &r);
    void paintRow(int row, int firstColumn, int lastColumn, bool withIndicator);
    void paintIndicator(int row);
    void paintCell(int column, int row);
    void paintCellText(int column, int row, const QRect &r, bool highlight);
    void paintFocusFrame(const QRect &r);
    void paintDragMarks();
    void fixedCell(const QRect &r);
    // Whether the row, or the glyph of the current row that may reach past
    // it with a small font, shows in the exposed region.
    bool rowExposed(int row, const QRegion &exposed) const;
    QRect glyphRect(int row) const;

    QPainter &p_;
    const QWidget &grid_;
    const TDBGridPrivate &d_;
    const TGridPaintState state_;
    const QRect area_;
    // Data cells are clipped to the area right of the indicator column.
    const QRect dataClip_;
    const int line_;
};
