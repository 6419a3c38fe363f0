/*
 * Draws the exposed part of the grid from one snapshot of its state. paint() turns the exposed
 * region into a range of columns and rows, draws the title row, then each touched row from its
 * indicator cell to its data cells, and the drag marks last so that they lie over everything.
 * Positions come from the shared TGridGeometry, and colours from the grid widget's palette.
 * Helpers that change the painter's clip or font save and restore it, so the indicator cells,
 * which lie outside the data clip, can be drawn between them.
 */
#include "gridpainter.h"

#include "dbgrid_p.h"
#include "field.h"
#include "foreigntext.h"
#include "glyphcolours.h"
#include "pngresource.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QWidget>

#include <algorithm>

namespace {

// The pixmaps are loaded on the first call and kept, so the returned reference stays valid.
// QPixmap needs a running GUI application, so this must not be called before one exists. States
// other than dsEdit and dsInsert share the arrow.
const QPixmap &indicatorGlyph(TDataSetState state)
{
    static const QPixmap arrow = QPixmap::fromImage(readPngResource(QStringLiteral(":/DBGARROW")));
    static const QPixmap edit = QPixmap::fromImage(readPngResource(QStringLiteral(":/DBEDIT")));
    static const QPixmap insert = QPixmap::fromImage(readPngResource(QStringLiteral(":/DBINSERT")));
    switch (state) {
    case dsEdit:
        return edit;
    case dsInsert:
        return insert;
    default:
        return arrow;
    }
}

// Applies to data cells only; titles are drawn left-aligned whatever the field says.
Qt::Alignment textAlignment(const TField &field)
{
    switch (field.alignment()) {
    case taRightJustify:
        return Qt::AlignRight;
    case taCenter:
        return Qt::AlignHCenter;
    default:
        return Qt::AlignLeft;
    }
}

} // namespace

// Only the state and the area are copied; the painter, the widget and the grid's data are held by
// reference and must outlive this object. The clip's width is held at 0 when the area is narrower
// than the indicator column.
TGridPainter::TGridPainter(QPainter &painter, const QWidget &grid, const TDBGridPrivate &d,
                           const TGridPaintState &state, QRect area)
    : p_(painter),
      grid_(grid),
      d_(d),
      state_(state),
      area_(area),
      dataClip_(d.geometry.dataLeft(), 0, std::max(0, area.width() - d.geometry.dataLeft()), area.height()),
      line_(d.geometry.lineWidth())
{
}

bool TGridPainter::hasOption(int option) const { return d_.options & dgBit(static_cast<TDBGridOption>(option)); }

// Every cell draws only inside its own band (the cell and the lines right
// of and below it), so the bands the exposed region misses can be left
// out without changing a pixel inside it.
void TGridPainter::paint(const QRegion &exposed)
{
    const TGridGeometry &g = d_.geometry;
    const QRect bounds = exposed.boundingRect().intersected(area_);
    p_.fillRect(exposed.boundingRect(), grid_.palette().color(QPalette::Base));
    if (bounds.isEmpty()) {
        paintDragMarks();
        return;
    }
    // columnAt() gives columnCount() right of the last column, hence the upper bound. When only
    // the indicator column is exposed it gives -1: lastColumn is then -1 and firstColumn the left
    // column, so the column loops do nothing while the indicator cells are still drawn.
    const int lastColumn = std::min(g.columnCount() - 1, g.columnAt(bounds.right()));
    const int firstColumn = std::max(g.leftColumn(), g.columnAt(bounds.left()));
    const bool withIndicator = g.indicatorWidth() > 0 && bounds.left() < g.dataLeft();
    if (hasOption(dgTitles) && bounds.top() < g.dataTop()) {
        paintTitles(firstColumn, lastColumn, withIndicator);
    }
    p_.setFont(grid_.font());
    // One row above the exposed ones, for the current row's glyph.
    const int firstRow = std::max(0, g.rowAt(bounds.top()) - 1);
    const int lastRow = std::min(state_.rows - 1, g.rowAt(bounds.bottom()) + 1);
    for (int row = firstRow; row <= lastRow; ++row) {
        if (g.rowTop(row) >= area_.height()) {
            break;
        }
        if (rowExposed(row, exposed)) {
            paintRow(row, firstColumn, lastColumn, withIndicator);
        }
    }
    paintDragMarks();
}

bool TGridPainter::rowExposed(int row, const QRegion &exposed) const
{
    const TGridGeometry &g = d_.geometry;
    // The band includes the line below the row. With row height 17, line width 1 and a title of
    // 17, row 2 starts at 18 + 2 * 18 = 54 and its band covers 54 to 71.
    const QRect band(0, g.rowTop(row), area_.width(), g.rowHeight() + line_);
    if (exposed.intersects(band)) {
        return true;
    }
    // The same condition under which paintIndicator() draws the glyph; the two must change
    // together.
    return state_.active && row == state_.current && g.indicatorWidth() > 0 && exposed.intersects(glyphRect(row));
}

QRect TGridPainter::glyphRect(int row) const
{
    const QRect ind = d_.geometry.cellRect(-1, row);
    const QPixmap &glyph = indicatorGlyph(state_.dataSetState);
    // Centred, and larger than the cell if need be: a glyph 11 high in a row of 9 gets the offset
    // (9 - 11) / 2 = -1 and starts one pixel above the row.
    return {ind.left() + (ind.width() - glyph.width()) / 2, ind.top() + (ind.height() - glyph.height()) / 2,
            glyph.width(), glyph.height()};
}

// A raised cell of the title row or the indicator column.
void TGridPainter::fixedCell(const QRect &r)
{
    const QPalette &pal = grid_.palette();
    p_.fillRect(r, pal.color(QPalette::Button));
    p_.setPen(pal.color(QPalette::Light));
    p_.drawLine(r.left(), r.top(), r.right(), r.top());
    p_.drawLine(r.left(), r.top(), r.left(), r.bottom());
    // Drawn after the light edges, so the top right and bottom left corners, which both pairs
    // share, end up dark.
    p_.setPen(pal.color(QPalette::Dark));
    p_.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    p_.drawLine(r.right(), r.top(), r.right(), r.bottom());
    // The line right of and below the cell.
    const QColor fixedLine = pal.color(QPalette::Shadow);
    // QRect::right() is the last pixel inside the cell, so the line starts at right() + 1. Both
    // fills take in the corner where the lines meet.
    p_.fillRect(QRect(r.right() + 1, r.top(), line_, r.height() + line_), fixedLine);
    p_.fillRect(QRect(r.left(), r.bottom() + 1, r.width() + line_, line_), fixedLine);
}

void TGridPainter::paintTitles(int firstColumn, int lastColumn, bool withIndicator)
{
    if (withIndicator) {
        fixedCell(d_.geometry.cellRect(-1, -1));
    }
    p_.save();
    p_.setClipRect(dataClip_);
    p_.setFont(d_.titleFont);
    for (int c = firstColumn; c <= lastColumn; ++c) {
        const QRect r = d_.geometry.cellRect(c, -1);
        if (r.left() >= area_.width()) {
            break;
        }
        paintTitle(c, r);
    }
    p_.restore();
}

void TGridPainter::paintTitle(int column, const QRect &r)
{
    fixedCell(r);
    if (const TField *f = d_.columns[column].field) {
        p_.setPen(grid_.palette().color(QPalette::WindowText));
        p_.save();
        // setClipRect() replaces the current clip instead of narrowing it, so the data clip has to
        // be intersected in again here.
        p_.setClipRect(r.intersected(dataClip_));
        p_.drawText(r.adjusted(2, 2, -2, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    foreigntext::visibleBidiControls(f->displayName()));
        p_.restore();
    }
}

void TGridPainter::paintRow(int row, int firstColumn, int lastColumn, bool withIndicator)
{
    if (withIndicator) {
        paintIndicator(row);
    }
    p_.save();
    p_.setClipRect(dataClip_);
    for (int c = firstColumn; c <= lastColumn; ++c) {
        if (d_.geometry.columnLeft(c) >= area_.width()) {
            break;
        }
        paintCell(c, row);
    }
    p_.restore();
}

void TGridPainter::paintIndicator(int row)
{
    fixedCell(d_.geometry.cellRect(-1, row));
    if (state_.active && row == state_.current) {
        p_.drawPixmap(glyphRect(row).topLeft(), glyphForFace(indicatorGlyph(state_.dataSetState), grid_.palette()));
    }
}

void TGridPainter::paintCell(int column, int row)
{
    const QRect r = d_.geometry.cellRect(column, row);
    const QPalette &pal = grid_.palette();
    // With dgRowSelect no cell counts as current, which rules out both the highlight and the focus
    // frame.
    const bool isCurrent = row == state_.current && column == d_.col && !hasOption(dgRowSelect);
    const bool highlight = isCurrent && (state_.focused || hasOption(dgAlwaysShowSelection));
    p_.fillRect(r, pal.color(highlight ? QPalette::Highlight : QPalette::Base));
    // Lines right of and below the cell.
    const QColor dataLine = pal.color(QPalette::Button);
    // With an option off, its line keeps the Base colour that paint() filled in beforehand.
    if (hasOption(dgColLines)) {
        p_.fillRect(QRect(r.right() + 1, r.top(), line_, r.height() + line_), dataLine);
    }
    if (hasOption(dgRowLines)) {
        p_.fillRect(QRect(r.left(), r.bottom() + 1, r.width() + line_, line_), dataLine);
    }
    paintCellText(column, row, r, highlight);
    if (isCurrent && state_.dotted) {
        paintFocusFrame(r);
    }
}

void TGridPainter::paintCellText(int column, int row, const QRect &r, bool highlight)
{
    const TField *f = d_.columns[column].field;
    // Rows past the last record are shown blank.
    if (!f || row >= state_.dataRows) {
        return;
    }
    QString text = f->displayText(row);
    if (text.isEmpty()) {
        return;
    }
    // A cell shows a few hundred characters at most; laying out a value of
    // many millions would take seconds, and beyond some tens of millions
    // the text engine draws nothing at all. Its beginning is drawn, read
    // without touching the rest: the value is shared with the dataset.
    if (const qsizetype shown = 2 * qsizetype(std::max(r.width(), 0)) + 256; text.size() > shown) {
        // A column 100 wide keeps 2 * 100 + 256 = 456 UTF-16 units. If the last of them is a high
        // surrogate only 455 are kept, as the cut would otherwise split a pair. The index is in
        // range because the text is longer than `shown`. Cutting comes before
        // visibleBidiControls(), which then handles only the short text.
        const QStringView whole(text);
        text = whole.left(whole[shown - 1].isHighSurrogate() ? shown - 1 : shown).toString();
    }
    p_.save();
    p_.setClipRect(r.intersected(dataClip_));
    p_.setPen(grid_.palette().color(highlight ? QPalette::HighlightedText : QPalette::Text));
    // A value's bidirectional controls are drawn as marks: "abc", U+202E,
    // "gnp.exe" must not read "abcexe.png". Line breaks are drawn as blanks
    // by the single-line drawing.
    p_.drawText(r.adjusted(2, 2, -2, 0), textAlignment(*f) | Qt::AlignTop | Qt::TextSingleLine,
                foreigntext::visibleBidiControls(text));
    p_.restore();
}

void TGridPainter::paintFocusFrame(const QRect &r)
{
    QStyleOptionFocusRect option;
    option.initFrom(&grid_);
    // Must follow initFrom(), which sets the rectangle to that of the whole widget.
    option.rect = r;
    option.backgroundColor = grid_.palette().color(QPalette::Base);
    grid_.style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p_, &grid_);
}

// The sizing guide and the move marker.
void TGridPainter::paintDragMarks()
{
    const TGridColumnDrag &drag = d_.drag;
    const QPalette &pal = grid_.palette();
    if (drag.kind() == TGridColumnDrag::Kind::Resizing) {
        p_.fillRect(QRect(drag.x(), 0, 1, area_.height()), pal.color(QPalette::WindowText));
    } else if (drag.kind() == TGridColumnDrag::Kind::Moving) {
        const TGridGeometry &g = d_.geometry;
        // A pointer left of the data area is moved to its edge, so the marker shows at the first
        // visible column. Right of the last column the hit is Area::None and no marker is drawn.
        const TGridGeometry::Hit hit = g.hitTest(QPoint(std::max(drag.x(), g.dataLeft()), 0), state_.rows);
        if (hit.area == TGridGeometry::Area::Title) {
            const QRect r = g.cellRect(hit.column, -1);
            // Two pixels wide, over the last pixel before the column and its first one: for a
            // column starting at 113 the marker covers 112 and 113.
            p_.fillRect(QRect(r.left() - 1, 0, 2, area_.height()), pal.color(QPalette::Highlight));
        }
    }
}
