/*
 * Turns a dataset's record window into a scrollable table. layoutColumns derives the columns from
 * the visible fields; updateLayout then hands their widths to the geometry in d, works out how
 * many rows fit, asks the data link for that many records and realigns scroll bars and editor. A
 * font change therefore runs updateMetrics, layoutColumns and updateLayout in that order. Painting
 * takes a snapshot of the state and leaves the drawing to TGridPainter. The table row functions
 * translate between rows of the window and rows of the whole dataset.
 */
#include "dbgrid.h"

#include "controlsettings.h"
#include "dataset.h"
#include "datasource.h"
#include "dbgrid_p.h"
#include "dbgridaccessible.h"
#include "dbgridinplaceedit.h"
#include "field.h"
#include "gridpainter.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

// The grid's code is spread over a few files along its concerns: this one
// holds construction, settings, columns, layout and painting;
// dbgridediting.cpp the cell editor, the focus and the dataset's
// notifications; dbgridkeyboard.cpp the keys; dbgridmouse.cpp the mouse
// and the scroll bars.

namespace {

// The text height of "Wg", as the grid's row heights are measured.
int textHeight(const QFont &font) { return QFontMetrics(font).size(Qt::TextSingleLine, QStringLiteral("Wg")).height(); }

// The position in this list is the option's bit number, so the order must stay that of
// TDBGridOption: dgTitles at index 2 is bit value 4.
const char *const kOptionNames[] = {
    "dgEditing",     "dgAlwaysShowEditor",    "dgTitles",        "dgIndicator",     "dgColumnResize",
    "dgColLines",    "dgRowLines",            "dgTabs",          "dgRowSelect",     "dgAlwaysShowSelection",
    "dgConfirmDelete", "dgCancelOnExit",      "dgMultiSelect",
};

// A stored ImeMode is checked and dropped: the grid picks a keyboard
// layout by ImeName and never touches the conversion mode.
const char *const kImeModeNames[] = {"imDisable", "imClose",  "imOpen",    "imDontCare", "imSAlpha",   "imAlpha",
                                     "imHira",    "imSKata",  "imKata",    "imChinese",  "imSHanguel", "imHanguel"};

} // namespace

// The callback moves the leftmost column by a relative step; setLeftColumn clamps the target, so a
// step past either end stops at the end.
TDBGrid::TDBGrid(TComponent *owner)
    : TComponent(owner),
      d(std::make_unique<TDBGridPrivate>(*this, [this](int step) { setLeftColumn(leftColumn() + step); }))
{
    TDBGridAccessible::install();
    setFocusPolicy(Qt::StrongFocus);
    // Without this attribute Qt delivers no input method events to the grid, and composed text
    // could not start an edit.
    setAttribute(Qt::WA_InputMethodEnabled);
    // The classic single sunken border.
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // updateLayout subtracts this bar's width from the client area without asking whether it is
    // shown, so the policy and that calculation belong together.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Only the starting state: updateLayout switches the bar on when the columns do not fit.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setBackgroundRole(QPalette::Base);
    // Move events are wanted without a pressed button too; by default Qt sends them only during a
    // press.
    viewport()->setMouseTracking(true);
    setContextMenuPolicy(Qt::NoContextMenu);
    // Must come before updateMetrics below, which measures the title row with this font.
    d->titleFont = font();
    // Korean input needs the editor open before the composition starts.
    if (QLocale::system().language() == QLocale::Korean) {
        d->options |= dgBit(dgAlwaysShowEditor);
    }
    connect(&d->drag.timer(), &QTimer::timeout, this, [this] { guarded(this, [&] { d->drag.tick(d->geometry); }); });
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int action) { guarded(this, [&] { verticalAction(action); }); });
    // The thumb's release, "Scroll here" from the bar's own menu, the wheel
    // over the bar and an assistive tool setting its value all end in a
    // change of the value; each goes to the record the bar then points at.
    connect(verticalScrollBar(), &QAbstractSlider::sliderReleased, this,
            [this] { guarded(this, [&] { verticalValueChanged(verticalScrollBar()->value()); }); });
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, this,
            [this](int value) { guarded(this, [&] { verticalValueChanged(value); }); });
    connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int action) { guarded(this, [&] { horizontalAction(action); }); });
    connect(horizontalScrollBar(), &QAbstractSlider::valueChanged, this,
            [this](int value) { guarded(this, [&] { horizontalValueChanged(value); }); });
    // The signal covers the whole application, so focus changes between unrelated widgets arrive
    // here as well.
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget *old, QWidget *now) { guarded(this, [&] { focusMoved(old, now); }); });
    updateMetrics();
    layoutColumns();
}

TDBGrid::~TDBGrid()
{
    // Everything that could call back into the grid is cut off first, while d still exists: the
    // focus signal, the drag timer and the data link. The owned components go last.
    markDestroying();
    // QObject would drop the connection itself, but only in its own destructor, after d is gone.
    // qApp is null when the grid outlives the application object.
    if (qApp) {
        disconnect(qApp, nullptr, this, nullptr);
    }
    d->drag.timer().stop();
    d->link->setDataSource(nullptr);
    destroyComponents();
}

bool TDBGrid::hasOption(TDBGridOption option) const noexcept { return d->options & dgBit(option); }
const QFont &TDBGrid::titleFont() const noexcept { return d->titleFont; }
int TDBGrid::columnCount() const noexcept { return static_cast<int>(d->columns.size()); }
// A column out of range throws std::out_of_range here and in columnWidth, whereas cellText answers
// it with an empty text.
TField *TDBGrid::columnField(int column) const { return d->columns.at(column).field; }
int TDBGrid::columnWidth(int column) const { return d->columns.at(column).width; }
int TDBGrid::selectedIndex() const noexcept { return d->col; }
int TDBGrid::visibleRowCount() const { return d->geometry.fullRowCount(); }
int TDBGrid::leftColumn() const noexcept { return d->geometry.leftColumn(); }
QRect TDBGrid::cellRect(int column, int row) const { return d->geometry.cellRect(column, row); }
TDBGridInplaceEdit *TDBGrid::inplaceEditor() const noexcept { return d->editor; }
bool TDBGrid::editPending() const noexcept { return d->cell.pending(); }
TField *TDBGrid::editorField() const noexcept { return d->cell.field(); }

// ---------------------------------------------------------------- settings

void TDBGrid::readSetting(const QString &name, const SettingValue &value, SettingContext &context)
{
    // A name is offered first to the placement settings, then to the grid's own, and last to
    // TComponent.
    if (readPlacementSetting(*this, name, value)) {
        return;
    }
    if (name == QLatin1String("TabStop")) {
        // Without a tab stop the grid leaves the tab order but still takes the focus from a click.
        setFocusPolicy(value.toBool() ? Qt::StrongFocus : Qt::ClickFocus);
    } else if (name == QLatin1String("DataSource")) {
        readReference<TDataSource>(context, value, "a data source",
                                   [this](TDataSource *source) { setDataSource(source); });
    } else if (name == QLatin1String("ImeName")) {
        d->imeName = value.toString();
    } else if (name == QLatin1String("ImeMode")) {
        const QString mode = value.toIdentifier();
        if (std::none_of(std::begin(kImeModeNames), std::end(kImeModeNames),
                         [&](const char *n) { return mode == QLatin1String(n); })) {
            throw EReadError(QStringLiteral("Layout line %1: unknown ImeMode %2").arg(value.line).arg(mode));
        }
    } else if (name == QLatin1String("ReadOnly")) {
        setReadOnly(value.toBool());
    } else if (name == QLatin1String("Options")) {
        // Starts from nothing, so an option the layout does not list ends up off, even one that is
        // on by default. The set is applied only after all names were recognised.
        TDBGridOptions set = 0;
        for (const QString &item : value.toSet()) {
            const auto *it = std::find_if(std::begin(kOptionNames), std::end(kOptionNames),
                                          [&](const char *n) { return item == QLatin1String(n); });
            if (it == std::end(kOptionNames)) {
                throw EReadError(QStringLiteral("Layout line %1: unknown grid option %2").arg(value.line).arg(item));
            }
            set |= 1u << (it - std::begin(kOptionNames));
        }
        setOptions(set);
    } else if (name.startsWith(QLatin1String("TitleFont."))) {
        // Each setting changes one attribute of a copy of the present title font, so several lines
        // add up. Comparing the copy with the old font lets setTitleFont skip the new layout when
        // nothing changed. The prefix cut off by mid(10) is the ten characters of "TitleFont.".
        QFont f = d->titleFont;
        applyFontSetting(f, QStringLiteral("TitleFont"), name.mid(10), value);
        setTitleFont(f);
    } else {
        TComponent::readSetting(name, value, context);
    }
}

void TDBGrid::loaded()
{
    TComponent::loaded();
    layoutColumns();
    updateLayout();
}

void TDBGrid::notification(TComponent *component)
{
    TComponent::notification(component);
    // The registration made in setDataSource leads here when the source goes away; the link would
    // otherwise keep a pointer to a destroyed object.
    if (component == d->link->dataSource()) {
        d->link->setDataSource(nullptr);
    }
}


void TDBGrid::setDataSource(TDataSource *source)
{
    if (source == d->link->dataSource()) {
        return;
    }
    if (TDataSource *old = d->link->dataSource()) {
        // The old source must no longer report to this grid, which from here on has no interest in
        // its end.
        removeFreeNotification(old);
    }
    d->link->setDataSource(source);
    if (source) {
        freeNotification(source);
    }
    // Needed for a null source as well: the columns of the former dataset then give way to the
    // single blank one.
    layoutColumns();
    updateLayout();
}

void TDBGrid::setOptions(TDBGridOptions options)
{
    if (options == d->options) {
        return;
    }
    d->options = options;
    if (!hasOption(dgEditing)) {
        hideEditor();
    }
    viewport()->update();
}

void TDBGrid::setReadOnly(bool value)
{
    d->readOnly = value;
    viewport()->update();
}

void TDBGrid::setTitleFont(const QFont &font)
{
    if (font == d->titleFont) {
        return;
    }
    d->titleFont = font;
    // The title height has to be known before the rows are counted in updateLayout, and the
    // columns come in between because a title can widen its column.
    updateMetrics();
    layoutColumns();
    updateLayout();
}

// ------------------------------------------------------------ data access

TDataSet *TDBGrid::dataSet() const { return d->link->dataSet(); }

// The null check lets callers use dataSet() without a test of their own once this returned true.
bool TDBGrid::active() const { return d->link->active() && dataSet(); }

TField *TDBGrid::selectedField() const
{
    // Null is a normal result: the blank column of a closed dataset has no field.
    return d->col >= 0 && d->col < columnCount() ? d->columns[d->col].field : nullptr;
}

int TDBGrid::currentRow() const
{
    if (!active()) {
        return 0;
    }
    // rowCount() is at least 1, so the upper bound is never negative and an empty dataset yields
    // the blank row 0.
    return std::clamp(d->link->activeRecord(), 0, std::max(0, rowCount() - 1));
}

// An empty dataset has one row here but none in shownRecordCount; code that reads records must use
// the latter.
int TDBGrid::rowCount() const { return std::max(1, active() ? d->link->recordCount() : 0); }

int TDBGrid::shownRecordCount() const { return active() ? d->link->recordCount() : 0; }

int TDBGrid::tableRowCount() const
{
    const int shown = shownRecordCount();
    // Without record numbers the place of the window in the table is unknown, so the rows shown
    // count as the whole table.
    if (shown == 0 || !dataSet()->isSequenced()) {
        return shown;
    }
    // The new row is not among the stored records yet: 50 records and an insertion make 51 rows.
    return dataSet()->recordCount() + (dataSet()->state() == dsInsert ? 1 : 0);
}

int TDBGrid::tableRowOfShownRow(int row) const
{
    if (shownRecordCount() == 0 || !dataSet()->isSequenced()) {
        return row;
    }
    // The rows shown are consecutive rows of the table, a new row counted
    // where it stands. A new row has no record number: appended, it comes
    // after every record; inserted, the rows above it are where they were
    // before the insertion.
    const TDataSet *ds = dataSet();
    // Record numbers start at 1, table rows at 0. With record 51 current at window row 3, the
    // window starts at table row 51 - 1 - 3 = 47, and its row 5 is table row 52.
    const int recNo = ds->recNo();
    if (recNo > 0) {
        d->firstTableRow = recNo - 1 - d->link->activeRecord();
    } else if (ds->state() == dsInsert && ds->eof()) {
        // An appended row follows the last record: with 50 records and the new row at window row
        // 9, the window starts at 41 and the new row is table row 50.
        d->firstTableRow = ds->recordCount() - d->link->activeRecord();
    }
    // For a row inserted among the records neither case applies, and the value kept from an
    // earlier call is used. That is why this const method stores it in d.
    return d->firstTableRow + row;
}

QString TDBGrid::cellText(int column, int row) const
{
    // The row is checked against the records, not against rowCount(), so the blank row of an empty
    // dataset gives an empty text without asking the field.
    if (column < 0 || column >= columnCount() || row < 0 || row >= shownRecordCount()) {
        return {};
    }
    const TField *f = d->columns[column].field;
    return f ? f->displayText(row) : QString();
}

int TDBGrid::shownRowOfTableRow(int tableRow) const
{
    const int shown = shownRecordCount();
    if (shown == 0 || tableRow < 0) {
        return -1;
    }
    // The inverse of tableRowOfShownRow: with a window of 10 rows starting at table row 47, table
    // row 50 is shown row 3, and 57 is not shown.
    const int row = tableRow - tableRowOfShownRow(0);
    return row >= 0 && row < shown ? row : -1;
}

QString TDBGrid::tableCellText(int column, int tableRow) const
{
    if (column < 0 || column >= columnCount() || tableRow < 0 || tableRow >= tableRowCount()) {
        return {};
    }
    const int shown = shownRowOfTableRow(tableRow);
    if (shown >= 0) {
        return cellText(column, shown);
    }
    const TField *f = d->columns[column].field;
    if (!f) {
        return {};
    }
    // Not shown, so a record of the table: the new row of an insertion is
    // the current row and always shown, and the records below it are one
    // row further down than their number says.
    const TDataSet *ds = dataSet();
    // Row 6 is normally record 7. With a new row standing at table row 5, rows 0 to 4 are records
    // 1 to 5 and row 6 is record 6, so the number is then the row itself.
    int recNo = tableRow + 1;
    if (ds->state() == dsInsert && tableRow > tableRowOfShownRow(d->link->activeRecord())) {
        recNo = tableRow;
    }
    return f->formatValue(f->convertValue(ds->recordValue(recNo, *f)));
}

void TDBGrid::announceCurrentCell(bool layoutChanged, bool focusGained)
{
    TDBGridAccessible::announce(this, d->announced, layoutChanged, focusGained);
}

bool TDBGrid::editorVisible() const { return d->editor && d->editor->isVisible(); }

bool TDBGrid::editorQueryActive() const { return active(); }

// ---------------------------------------------------------------- columns

int TDBGrid::defaultColumnWidth(const TField *field) const
{
    if (!field) {
        return 64;
    }
    // Qt's metrics carry no overhang, so the rule reduces to W * d + 4.
    const QFontMetrics fm(font());
    int width = fm.horizontalAdvance(QLatin1Char('0')) * field->displayWidth() + 4;
    if (hasOption(dgTitles)) {
        // The title can widen the column but not narrow it: with digits 7 pixels wide, a display
        // width of 10 gives 74, and a title of 90 pixels raises that to 94.
        width = std::max(width, QFontMetrics(d->titleFont).horizontalAdvance(field->displayName()) + 4);
    }
    return width;
}

void TDBGrid::layoutColumns()
{
    // Remembered before the columns are replaced. This pointer and those in the old columns are
    // only compared below, not dereferenced, since a field may be gone by the time its column is
    // dropped.
    TField *current = selectedField();
    std::vector<TGridColumn> columns;
    if (active()) {
        for (TField *f : dataSet()->fields()) {
            if (!f->visible()) {
                continue;
            }
            TGridColumn c;
            c.field = f;
            auto it = std::find_if(d->columns.begin(), d->columns.end(),
                                   [f](const TGridColumn &old) { return old.field == f; });
            // A width the user set survives as long as its field was among the previous columns;
            // other widths are measured afresh and so follow a new font or display width.
            if (it != d->columns.end() && it->userWidth) {
                c.width = it->width;
                c.userWidth = true;
            } else {
                c.width = defaultColumnWidth(f);
            }
            columns.push_back(c);
        }
    } else {
        // One column without a field stands in while no dataset is open.
        columns.push_back(TGridColumn{});
    }
    d->columns = std::move(columns);
    // The current column follows its field when the order changes.
    int col = std::clamp(d->col, 0, columnCount() - 1);
    for (int i = 0; current && i < columnCount(); ++i) {
        if (d->columns[i].field == current) {
            col = i;
        }
    }
    d->col = col;
    const TField *edited = d->cell.field();
    if (edited && std::none_of(d->columns.begin(), d->columns.end(),
                               [edited](const TGridColumn &c) { return c.field == edited; })) {
        // The field goes first, so no pending text is left for a column that is no longer there
        // when the editor closes.
        d->cell.dropField();
        hideEditor();
    }
}

void TDBGrid::setColumnWidth(int column, int width)
{
    if (column < 0 || column >= columnCount() || width <= 1) {
        return;
    }
    // setDisplayWidth below can replace the column vector, after which this reference is dangling:
    // c must not be used past that call.
    TGridColumn &c = d->columns[column];
    c.width = width;
    c.userWidth = true;
    updateLayout();
    if (c.field) {
        // At least 1, as it is a divisor. The division rounds down: 80 pixels with 7-pixel digits
        // give a display width of 10, which by itself would mean 74 pixels; userWidth keeps the
        // 80.
        const int zero = std::max(1, QFontMetrics(font()).horizontalAdvance(QLatin1Char('0')));
        // Tells the dataset, whose layout change rebuilds the columns; the
        // pixel width set here stays.
        c.field->setDisplayWidth(std::max(1, (width - 4) / zero));
    }
}

// --------------------------------------------------------------- geometry

void TDBGrid::updateMetrics()
{
    // With a text height of 16 in both fonts the title row becomes 20 pixels high, and a data row
    // 20 with dgRowLines or 19 without.
    d->geometry.setIndicatorWidth(hasOption(dgIndicator) ? 11 : 0);
    d->geometry.setLineWidth(1);
    d->geometry.setTitleHeight(textHeight(d->titleFont) + 4);
    // The line width is part of a data row's height besides the line that
    // follows it.
    d->geometry.setRowHeight(textHeight(font()) + 3 + (hasOption(dgRowLines) ? 1 : 0));
}

void TDBGrid::updateLayout()
{
    // The geometry needs the widths before it can say whether the columns fit or how far they can
    // scroll.
    std::vector<int> widths;
    widths.reserve(d->columns.size());
    for (const TGridColumn &c : d->columns) {
        widths.push_back(c.width);
    }
    d->geometry.setColumnWidths(std::move(widths));
    // The client size is worked out here rather than read from the
    // viewport: a hidden widget's viewport is laid out only when shown,
    // and the record window size must be right before the dataset opens.
    const int frame = frameWidth();
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // A grid 300 by 200 with a frame of 1 and bars of 16 pixels has a client area of 282 by 198; a
    // horizontal bar leaves 182 of the height. Very small grids stop at 0.
    QSize client(std::max(0, width() - 2 * frame - extent), std::max(0, height() - 2 * frame));
    d->geometry.setClientSize(client);
    const bool needHorizontal = !d->geometry.allColumnsFit();
    if (needHorizontal) {
        // The horizontal bar costs height, not width, so the fit need not be tested again, but the
        // rows must be counted in the smaller area.
        client.rheight() = std::max(0, client.height() - extent);
        d->geometry.setClientSize(client);
    }
    const Qt::ScrollBarPolicy policy = needHorizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    // Changing the policy makes Qt lay out the viewport again, which can lead back here through
    // resizeEvent. The nested run finds the policy already right, so it goes no deeper.
    if (horizontalScrollBarPolicy() != policy) {
        setHorizontalScrollBarPolicy(policy);
    }
    const int maxLeft = needHorizontal ? d->geometry.maxLeftColumn() : 0;
    // A wider grid or fewer columns can leave the old leftmost column too far right; when all
    // columns fit it returns to 0.
    d->geometry.setLeftColumn(std::clamp(d->geometry.leftColumn(), 0, maxLeft));
    // Only now is the client area final. A new window size can move the current record to another
    // row, so the row is followed before the scroll bars and the editor are placed by it.
    d->link->setBufferCount(d->geometry.fullRowCount());
    followCurrentRow();
    updateScrollBars();
    placeEditor();
    viewport()->update();
}

void TDBGrid::setLeftColumn(int column)
{
    // The inner maximum keeps the upper bound from falling below the lower one, which std::clamp
    // does not allow.
    column = std::clamp(column, 0, std::max(0, d->geometry.maxLeftColumn()));
    if (d->geometry.allColumnsFit()) {
        column = 0;
    }
    // The geometry is changed before the scroll bar is updated, so a call that comes back from the
    // bar with the same column ends here.
    if (column == d->geometry.leftColumn()) {
        return;
    }
    d->geometry.setLeftColumn(column);
    updateScrollBars();
    placeEditor();
    viewport()->update();
}

void TDBGrid::scrollColumnIntoView(int column) { setLeftColumn(d->geometry.leftColumnShowing(column)); }

void TDBGrid::invalidateRow(int row)
{
    // The indicator cell only supplies the top and height; the area spans the whole viewport and
    // includes the line below the row. A row 20 pixels high with a line of 1 repaints 21.
    const QRect r = d->geometry.cellRect(-1, row);
    viewport()->update(QRect(0, r.top(), viewport()->width(), r.height() + d->geometry.lineWidth()));
}

// ------------------------------------------------------------------ events

void TDBGrid::resizeEvent(QResizeEvent *event)
{
    guarded(this, [&] {
        QAbstractScrollArea::resizeEvent(event);
        updateLayout();
    });
}

void TDBGrid::showEvent(QShowEvent *event)
{
    guarded(this, [&] {
        QAbstractScrollArea::showEvent(event);
        updateLayout();
    });
}

void TDBGrid::changeEvent(QEvent *event)
{
    guarded(this, [&] {
        QAbstractScrollArea::changeEvent(event);
        if (event->type() == QEvent::FontChange) {
            // The title font follows the grid's font only while parentFont is set, and it must do
            // so before the metrics are measured.
            if (d->parentFont) {
                d->titleFont = font();
            }
            updateMetrics();
            layoutColumns();
            updateLayout();
        } else if (event->type() == QEvent::ActivationChange) {
            // Whether the window is active affects the focused and dotted states in paintEvent,
            // which concern the current row, so the other rows are left alone.
            invalidateRow(currentRow());
        }
    });
}

// ---------------------------------------------------------------- painting

void TDBGrid::paintEvent(QPaintEvent *event)
{
    guarded(this, [&] {
        // A scroll area's content is painted on its viewport, not on the widget itself.
        QPainter p(viewport());
        TGridPaintState state;
        // An empty dataset gives 1 here and 0 in dataRows, which lets the painter tell the blank
        // row from a record.
        state.rows = rowCount();
        state.current = currentRow();
        state.active = active();
        // The dataset is asked only when active, as there may be none.
        state.dataSetState = state.active ? dataSet()->state() : dsInactive;
        state.dataRows = state.active ? d->link->recordCount() : 0;
        state.focused = gridFocused() && window()->isActiveWindow();
        // Never true together with focused: it marks a grid that is the active control of a window
        // which is itself inactive.
        state.dotted = !state.focused && isActiveControl() && !window()->isActiveWindow();
        TGridPainter(p, *this, *d, state, viewport()->rect()).paint(event->region());
    });
}
