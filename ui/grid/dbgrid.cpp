#include "dbgrid.h"

#include "confirmdelete.h"
#include "controlsettings.h"
#include "dataset.h"
#include "datasource.h"
#include "dbgridaccessible.h"
#include "dbgridinplaceedit.h"
#include "editorrules.h"
#include "field.h"
#include "griddatalink.h"
#include "inputmethod.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <algorithm>
#include <cstdlib>

namespace {

// The text height of "Wg", as the grid's row heights are measured.
int textHeight(const QFont &font) { return QFontMetrics(font).size(Qt::TextSingleLine, QStringLiteral("Wg")).height(); }

const QPixmap &indicatorGlyph(TDataSetState state)
{
    static const QPixmap arrow(QStringLiteral(":/DBGARROW"));
    static const QPixmap edit(QStringLiteral(":/DBEDIT"));
    static const QPixmap insert(QStringLiteral(":/DBINSERT"));
    switch (state) {
    case dsEdit:
        return edit;
    case dsInsert:
        return insert;
    default:
        return arrow;
    }
}

const char *const kOptionNames[] = {
    "dgEditing",     "dgAlwaysShowEditor",    "dgTitles",        "dgIndicator",     "dgColumnResize",
    "dgColLines",    "dgRowLines",            "dgTabs",          "dgRowSelect",     "dgAlwaysShowSelection",
    "dgConfirmDelete", "dgCancelOnExit",      "dgMultiSelect",
};

const char *const kImeModeNames[] = {"imDisable", "imClose",  "imOpen",    "imDontCare", "imSAlpha",   "imAlpha",
                                     "imHira",    "imSKata",  "imKata",    "imChinese",  "imSHanguel", "imHanguel"};

} // namespace

TDBGrid::TDBGrid(TComponent *owner) : TComponent(owner), link_(std::make_unique<TGridDataLink>(*this))
{
    TDBGridAccessible::install();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // The classic single sunken border.
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setMouseTracking(true);
    setContextMenuPolicy(Qt::NoContextMenu);
    titleFont_ = font();
    // Korean input needs the editor open before the composition starts.
    if (QLocale::system().language() == QLocale::Korean) {
        options_ |= dgBit(dgAlwaysShowEditor);
    }
    moveTimer_.setInterval(60);
    connect(&moveTimer_, &QTimer::timeout, this, [this] { guarded(this, [&] { moveTimerTick(); }); });
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int action) { guarded(this, [&] { verticalAction(action); }); });
    connect(verticalScrollBar(), &QAbstractSlider::sliderPressed, this,
            [this] { sliderStart_ = verticalScrollBar()->value(); });
    connect(verticalScrollBar(), &QAbstractSlider::sliderReleased, this,
            [this] { guarded(this, [&] { verticalReleased(); }); });
    connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int action) { guarded(this, [&] { horizontalAction(action); }); });
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget *old, QWidget *now) { guarded(this, [&] { focusMoved(old, now); }); });
    updateMetrics();
    layoutColumns();
}

TDBGrid::~TDBGrid()
{
    markDestroying();
    if (qApp) {
        disconnect(qApp, nullptr, this, nullptr);
    }
    moveTimer_.stop();
    link_->setDataSource(nullptr);
    destroyComponents();
}

// ---------------------------------------------------------------- settings

void TDBGrid::readSetting(const QString &name, const SettingValue &value, SettingContext &context)
{
    if (readPlacementSetting(*this, name, value)) {
        return;
    }
    if (name == QLatin1String("TabStop")) {
        setFocusPolicy(value.toBool() ? Qt::StrongFocus : Qt::ClickFocus);
    } else if (name == QLatin1String("DataSource")) {
        context.reference(value.toIdentifier(), value.line, [this, line = value.line](TComponent *c) {
            auto *source = dynamic_cast<TDataSource *>(c);
            if (!source) {
                throw EReadError(QStringLiteral("Layout line %1: %2 is not a data source").arg(line).arg(c->name()));
            }
            setDataSource(source);
        });
    } else if (name == QLatin1String("ImeName")) {
        imeName_ = value.toString();
    } else if (name == QLatin1String("ImeMode")) {
        const QString mode = value.toIdentifier();
        const auto *it = std::find_if(std::begin(kImeModeNames), std::end(kImeModeNames),
                                      [&](const char *n) { return mode == QLatin1String(n); });
        if (it == std::end(kImeModeNames)) {
            throw EReadError(QStringLiteral("Layout line %1: unknown ImeMode %2").arg(value.line).arg(mode));
        }
        imeMode_ = static_cast<TImeMode>(it - std::begin(kImeModeNames));
    } else if (name == QLatin1String("ReadOnly")) {
        setReadOnly(value.toBool());
    } else if (name == QLatin1String("Options")) {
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
        QFont f = titleFont_;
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
    if (component == link_->dataSource()) {
        link_->setDataSource(nullptr);
    }
}

TDataSource *TDBGrid::dataSource() const { return link_->dataSource(); }

void TDBGrid::setDataSource(TDataSource *source)
{
    if (source == link_->dataSource()) {
        return;
    }
    if (TDataSource *old = link_->dataSource()) {
        removeFreeNotification(old);
    }
    link_->setDataSource(source);
    if (source) {
        freeNotification(source);
    }
    layoutColumns();
    updateLayout();
}

void TDBGrid::setOptions(TDBGridOptions options)
{
    if (options == options_) {
        return;
    }
    options_ = options;
    if (!hasOption(dgEditing)) {
        hideEditor();
    }
    viewport()->update();
}

void TDBGrid::setReadOnly(bool value)
{
    readOnly_ = value;
    viewport()->update();
}

void TDBGrid::setTitleFont(const QFont &font)
{
    if (font == titleFont_) {
        return;
    }
    titleFont_ = font;
    updateMetrics();
    layoutColumns();
    updateLayout();
}

// ------------------------------------------------------------ data access

TDataSet *TDBGrid::dataSet() const { return link_->dataSet(); }

bool TDBGrid::active() const { return link_->active() && dataSet(); }

TField *TDBGrid::selectedField() const
{
    return col_ >= 0 && col_ < columnCount() ? columns_[col_].field : nullptr;
}

int TDBGrid::currentRow() const
{
    if (!active()) {
        return 0;
    }
    return std::clamp(link_->activeRecord(), 0, std::max(0, rowCount() - 1));
}

int TDBGrid::rowCount() const { return std::max(1, active() ? link_->recordCount() : 0); }

int TDBGrid::shownRecordCount() const { return active() ? link_->recordCount() : 0; }

QString TDBGrid::cellText(int column, int row) const
{
    if (column < 0 || column >= columnCount() || row < 0 || row >= shownRecordCount()) {
        return {};
    }
    const TField *f = columns_[column].field;
    return f ? f->displayText(row) : QString();
}

void TDBGrid::announceCurrentCell(bool layoutChanged, bool focusGained)
{
    TDBGridAccessible::announce(this, announced_, layoutChanged, focusGained);
}

bool TDBGrid::editorVisible() const { return editor_ && editor_->isVisible(); }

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
        width = std::max(width, QFontMetrics(titleFont_).horizontalAdvance(field->displayName()) + 4);
    }
    return width;
}

void TDBGrid::layoutColumns()
{
    TField *current = selectedField();
    std::vector<Column> columns;
    if (active()) {
        for (TField *f : dataSet()->fields()) {
            if (!f->visible()) {
                continue;
            }
            Column c;
            c.field = f;
            auto it = std::find_if(columns_.begin(), columns_.end(), [f](const Column &old) { return old.field == f; });
            if (it != columns_.end() && it->userWidth) {
                c.width = it->width;
                c.userWidth = true;
            } else {
                c.width = defaultColumnWidth(f);
            }
            columns.push_back(c);
        }
    } else {
        columns.push_back(Column{});
    }
    columns_ = std::move(columns);
    // The current column follows its field when the order changes.
    int col = std::clamp(col_, 0, columnCount() - 1);
    for (int i = 0; current && i < columnCount(); ++i) {
        if (columns_[i].field == current) {
            col = i;
        }
    }
    col_ = col;
    if (editorField_ && std::none_of(columns_.begin(), columns_.end(),
                                     [this](const Column &c) { return c.field == editorField_; })) {
        editorField_ = nullptr;
        editPending_ = false;
        hideEditor();
    }
}

void TDBGrid::setColumnWidth(int column, int width)
{
    if (column < 0 || column >= columnCount() || width <= 1) {
        return;
    }
    Column &c = columns_[column];
    c.width = width;
    c.userWidth = true;
    updateLayout();
    if (c.field) {
        const int zero = std::max(1, QFontMetrics(font()).horizontalAdvance(QLatin1Char('0')));
        // Tells the dataset, whose layout change rebuilds the columns; the
        // pixel width set here stays.
        c.field->setDisplayWidth(std::max(1, (width - 4) / zero));
    }
}

// --------------------------------------------------------------- geometry

void TDBGrid::updateMetrics()
{
    geometry_.setIndicatorWidth(hasOption(dgIndicator) ? 11 : 0);
    geometry_.setLineWidth(1);
    geometry_.setTitleHeight(textHeight(titleFont_) + 4);
    // The line width is part of a data row's height besides the line that
    // follows it.
    geometry_.setRowHeight(textHeight(font()) + 3 + (hasOption(dgRowLines) ? 1 : 0));
}

void TDBGrid::updateLayout()
{
    std::vector<int> widths;
    widths.reserve(columns_.size());
    for (const Column &c : columns_) {
        widths.push_back(c.width);
    }
    geometry_.setColumnWidths(std::move(widths));
    // The client size is worked out here rather than read from the
    // viewport: a hidden widget's viewport is laid out only when shown,
    // and the record window size must be right before the dataset opens.
    const int frame = frameWidth();
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    QSize client(std::max(0, width() - 2 * frame - extent), std::max(0, height() - 2 * frame));
    geometry_.setClientSize(client);
    const bool needHorizontal = !geometry_.allColumnsFit();
    if (needHorizontal) {
        client.rheight() = std::max(0, client.height() - extent);
        geometry_.setClientSize(client);
    }
    const Qt::ScrollBarPolicy policy = needHorizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (horizontalScrollBarPolicy() != policy) {
        setHorizontalScrollBarPolicy(policy);
    }
    geometry_.setLeftColumn(std::clamp(geometry_.leftColumn(), 0, needHorizontal ? geometry_.maxLeftColumn() : 0));
    link_->setBufferCount(geometry_.fullRowCount());
    followCurrentRow();
    updateScrollBars();
    placeEditor();
    viewport()->update();
}

void TDBGrid::setLeftColumn(int column)
{
    column = std::clamp(column, 0, std::max(0, geometry_.maxLeftColumn()));
    if (geometry_.allColumnsFit()) {
        column = 0;
    }
    if (column == geometry_.leftColumn()) {
        return;
    }
    geometry_.setLeftColumn(column);
    updateScrollBars();
    placeEditor();
    viewport()->update();
}

void TDBGrid::scrollColumnIntoView(int column) { setLeftColumn(geometry_.leftColumnShowing(column)); }

void TDBGrid::updateScrollBars()
{
    QScrollBar *h = horizontalScrollBar();
    h->setRange(0, geometry_.allColumnsFit() ? 0 : geometry_.maxLeftColumn());
    h->setPageStep(1);
    h->setSliderPosition(geometry_.leftColumn());

    QScrollBar *v = verticalScrollBar();
    TDataSet *ds = active() ? dataSet() : nullptr;
    v->setEnabled(ds != nullptr);
    if (!ds) {
        v->setRange(0, 0);
        return;
    }
    if (ds->isSequenced()) {
        v->setRange(0, std::max(0, ds->recordCount() - 1));
        v->setPageStep(std::max(1, visibleRowCount()));
        const int recNo = ds->recNo();
        if (recNo > 0) {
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
}

void TDBGrid::scrollContentsBy(int, int)
{
    // The grid paints rows and columns by itself; the bars only report.
    viewport()->update();
}

void TDBGrid::invalidateRow(int row)
{
    const QRect r = geometry_.cellRect(-1, row);
    viewport()->update(QRect(0, r.top(), viewport()->width(), r.height() + geometry_.lineWidth()));
}

// ------------------------------------------------------------- link events

void TDBGrid::linkActiveChanged()
{
    if (isDestroying()) {
        return;
    }
    // Closing drops the pending text with the fields it belonged to.
    editPending_ = false;
    editorField_ = nullptr;
    hideEditor();
    layoutColumns();
    lastRow_ = currentRow();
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

void TDBGrid::followCurrentRow()
{
    const int row = currentRow();
    if (row != lastRow_) {
        lastRow_ = row;
        // Text left in the editor belonged to the record that was current;
        // it must never be written into another one.
        editPending_ = false;
        hideEditor();
    }
}

void TDBGrid::linkDataSetChanged()
{
    if (isDestroying()) {
        return;
    }
    const int before = lastRow_;
    followCurrentRow();
    if (before == lastRow_ && editorVisible()) {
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
    const int before = lastRow_;
    followCurrentRow();
    if (distance != 0 && before == lastRow_) {
        // Another record under the same row: the editor belonged to the old one.
        editPending_ = false;
        hideEditor();
    }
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
    if (editorVisible() && editorField_ && (!field || field == editorField_)
        && editorField_->editText() != editor_->text()) {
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
    if (!editPending_) {
        return;
    }
    if (editorField_ && editor_) {
        // Throws with the field's message; the text stays pending.
        editorField_->setText(editor_->text());
    }
    editPending_ = false;
}

void TDBGrid::editorTextEdited()
{
    editPending_ = true;
}

bool TDBGrid::canEditModify()
{
    if (readOnly_ || !active() || !editorField_) {
        return false;
    }
    const TField *f = editorField_;
    if (f->readOnly() || !f->canModify() || !TEditorRules::isTypeable(f->dataType())) {
        return false;
    }
    return link_->edit();
}

void TDBGrid::showEditor(bool selectAll)
{
    if (!hasOption(dgEditing) || !isActiveControl()) {
        return;
    }
    if (!editor_) {
        editor_ = new TDBGridInplaceEdit(this);
    }
    if (!editor_->isVisible()) {
        setUpEditor();
    }
    if (selectAll) {
        editor_->selectAll();
    } else {
        editor_->deselect();
        editor_->setCursorPosition(static_cast<int>(editor_->text().size()));
    }
    positionEditor();
    editor_->show();
    editor_->raise();
    if (window()->focusWidget() == this) {
        editor_->setFocus(Qt::OtherFocusReason);
    }
}

void TDBGrid::setUpEditor()
{
    TField *f = selectedField();
    editorField_ = active() ? f : nullptr;
    editPending_ = false;
    const int max = TEditorRules::maxLength(editorField_);
    editor_->setCharLimit(max);
    editor_->setReadOnly(readOnly_ || (editorField_ && editorField_->readOnly()));
    editor_->setFont(font());
    // A screen reader names the text box after the column it edits.
    editor_->setAccessibleName(f ? f->displayName() : QString());
    editor_->load(editorField_ ? editorField_->editText() : QString(), true);
}

void TDBGrid::reloadEditor()
{
    if (!editor_) {
        return;
    }
    editPending_ = false;
    editor_->load(editorField_ ? editorField_->editText() : QString(), false);
}

void TDBGrid::placeEditor()
{
    if (!editor_ || !editor_->isVisible()) {
        return;
    }
    positionEditor();
}

void TDBGrid::positionEditor()
{
    const QRect cell = geometry_.cellRect(col_, currentRow());
    editor_->setGeometry(cell);
    // Scrolled partly under the indicator column, only the data part shows.
    if (cell.left() < geometry_.dataLeft()) {
        editor_->setMask(QRegion(geometry_.dataLeft() - cell.left(), 0, cell.width(), cell.height()));
    } else {
        editor_->clearMask();
    }
}

void TDBGrid::hideEditor()
{
    if (!editor_ || !editor_->isVisible()) {
        return;
    }
    // The grid takes the focus back first, so hiding the editor does not
    // send the focus elsewhere.
    if (window()->focusWidget() == editor_) {
        setFocus(Qt::OtherFocusReason);
    }
    editor_->hide();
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

// ------------------------------------------------------------------ focus

bool TDBGrid::isActiveControl() const
{
    const QWidget *focus = window()->focusWidget();
    return focus == this || (editor_ && focus == editor_);
}

bool TDBGrid::gridFocused() const { return hasFocus() || (editor_ && editor_->hasFocus()); }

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
    const auto inside = [this](QWidget *w) { return w && (w == this || (editor_ && w == editor_)); };
    // The editor set up after the grid selected the input method selects
    // it again as it takes the focus.
    if (editor_ && now == editor_ && selectImeOnEditorFocus_) {
        selectImeOnEditorFocus_ = false;
        ::selectInputMethod(InputMethodService::instance(), imeName_);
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
                editor_->setFocus(Qt::OtherFocusReason);
            } else {
                setFocus(Qt::OtherFocusReason);
            }
            throw;
        }
    }
}

void TDBGrid::selectInputMethod()
{
    ::selectInputMethod(InputMethodService::instance(), imeName_);
    selectImeOnEditorFocus_ = true;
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

// --------------------------------------------------------------- keyboard

void TDBGrid::keyPressEvent(QKeyEvent *event)
{
    guarded(this, [&] {
        const Qt::KeyboardModifiers mods =
            event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        const QString t = event->text();
        const bool character = !t.isEmpty() && !(mods & (Qt::ControlModifier | Qt::MetaModifier))
                               && (t.front().unicode() >= 32 || event->key() == Qt::Key_Backspace)
                               && t.front().unicode() != 127;
        if (character && event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab
            && event->key() != Qt::Key_Escape && event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
            typed(event);
            return;
        }
        gridKey(event->key(), mods);
    });
}

void TDBGrid::typed(QKeyEvent *event)
{
    showEditor(true);
    if (editorVisible()) {
        // The editor gets the character, not the chord: Alt changes no key
        // here, while the line edit would read Alt+Backspace as undo.
        QKeyEvent copy(event->type(), event->key(), event->modifiers() & ~Qt::AltModifier, event->text(),
                       event->isAutoRepeat(), static_cast<quint16>(event->count()));
        QCoreApplication::sendEvent(editor_, &copy);
    }
}

void TDBGrid::gridKey(int key, Qt::KeyboardModifiers modifiers)
{
    keyDown(key, modifiers);
    if (hasOption(dgAlwaysShowEditor) && !editorVisible() && gridFocused()) {
        showEditor(true);
    }
}

void TDBGrid::keyDown(int key, Qt::KeyboardModifiers modifiers)
{
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool alt = modifiers & Qt::AltModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    // The modifier rule is settled before any key acts: with Ctrl held only
    // the Ctrl keys do anything, so Ctrl+Enter or Ctrl+F2 must not
    // reach the plain keys (nor, with the query closed, open an editor).
    if (ctrl) {
        if (active()) {
            ctrlKey(key);
        }
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (editorVisible()) {
            editorEnter();
        } else {
            writePending();
            showEditor(true);
        }
        return;
    }
    if (!active()) {
        return; // a closed query: only Enter and typing act
    }
    TDataSet *ds = dataSet();
    switch (key) {
    case Qt::Key_Up:
        priorRow();
        break;
    case Qt::Key_Down:
        nextRow();
        break;
    case Qt::Key_PageUp:
        moveBy(-visibleRowCount());
        break;
    case Qt::Key_PageDown:
        moveBy(visibleRowCount());
        break;
    case Qt::Key_Left:
        for (int c = col_ - 1; c >= 0; --c) {
            if (columns_[c].width > 0) {
                selectColumn(c);
                break;
            }
        }
        break;
    case Qt::Key_Right:
        for (int c = col_ + 1; c < columnCount(); ++c) {
            if (columns_[c].width > 0) {
                selectColumn(c);
                break;
            }
        }
        break;
    case Qt::Key_Home:
        if (columnCount() == 1) {
            ds->first();
        } else {
            selectColumn(0);
        }
        break;
    case Qt::Key_End:
        if (columnCount() == 1) {
            ds->last();
        } else {
            selectColumn(columnCount() - 1);
        }
        break;
    case Qt::Key_Tab:
        if (!alt) {
            tab(!shift);
        }
        break;
    case Qt::Key_Backtab:
        if (!alt) {
            tab(false);
        }
        break;
    case Qt::Key_Insert:
        if (ds->canModify() && !readOnly_ && hasOption(dgEditing)) {
            ds->insert();
        }
        break;
    case Qt::Key_Escape:
        escape();
        break;
    case Qt::Key_F2:
        showEditor(false);
        break;
    default:
        break;
    }
}

// The keys that act while Ctrl is held; every other key then does nothing.
void TDBGrid::ctrlKey(int key)
{
    TDataSet *ds = dataSet();
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_PageUp:
        moveBy(-link_->activeRecord());
        break;
    case Qt::Key_Down:
    case Qt::Key_PageDown:
        moveBy(std::max(0, link_->recordCount() - 1) - link_->activeRecord());
        break;
    case Qt::Key_Home:
        ds->first();
        break;
    case Qt::Key_End:
        ds->last();
        break;
    case Qt::Key_Left:
        selectColumn(0);
        break;
    case Qt::Key_Right:
        selectColumn(columnCount() - 1);
        break;
    case Qt::Key_Delete:
        deleteRecord();
        break;
    default:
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
    return ds && ds->state() == dsInsert && !ds->modified() && !editPending_;
}

void TDBGrid::nextRow()
{
    TDataSet *ds = dataSet();
    if (newRecordUntouched()) {
        if (ds->eof()) {
            return;
        }
        ds->cancel();
    } else {
        ds->next();
    }
    if (ds->eof() && ds->canModify() && !readOnly_ && hasOption(dgEditing)) {
        ds->append();
    }
}

void TDBGrid::priorRow()
{
    TDataSet *ds = dataSet();
    if (newRecordUntouched() && ds->eof()) {
        ds->cancel();
        return;
    }
    ds->prior();
}

bool TDBGrid::isTabStop(int column) const
{
    if (!active() || column < 0 || column >= columnCount()) {
        return false;
    }
    const TField *f = columns_[column].field;
    return f && !readOnly_ && f->visible() && f->isDataField() && !f->readOnly();
}

void TDBGrid::tab(bool forward)
{
    writePending();
    const int start = col_;
    int c = start;
    while (true) {
        if (forward) {
            ++c;
            if (c >= columnCount()) {
                nextRow();
                c = 0;
            }
        } else {
            --c;
            if (c < 0) {
                priorRow();
                c = columnCount() - 1;
            }
        }
        if (c == start || isTabStop(c)) {
            break;
        }
    }
    selectColumn(c);
}

void TDBGrid::escape()
{
    if (editPending_) {
        // Undo the edit of this cell only; the record stays in its state.
        reloadEditor();
    } else {
        dataSet()->cancel();
    }
    hideEditor();
}

void TDBGrid::deleteRecord()
{
    TDataSet *ds = dataSet();
    if (readOnly_ || ds->isEmpty() || !ds->canModify()) {
        return;
    }
    if (hasOption(dgConfirmDelete) && !confirmDelete(this)) {
        return;
    }
    ds->deleteRecord();
}

void TDBGrid::selectColumn(int column)
{
    column = std::clamp(column, 0, std::max(0, columnCount() - 1));
    if (column == col_) {
        scrollColumnIntoView(column);
        return;
    }
    writePending();
    hideEditor();
    invalidateRow(currentRow());
    col_ = column;
    scrollColumnIntoView(column);
    invalidateRow(currentRow());
    selectInputMethod();
    announceCurrentCell(false);
}

void TDBGrid::setSelectedIndex(int column)
{
    guarded(this, [&] { selectColumn(column); });
}

void TDBGrid::inputMethodEvent(QInputMethodEvent *event)
{
    guarded(this, [&] {
        if (event->preeditString().isEmpty() && event->commitString().isEmpty()) {
            event->ignore();
            return;
        }
        // A composition starting in the grid opens the editor, which takes
        // the composition over.
        showEditor(true);
        if (editorVisible()) {
            QCoreApplication::sendEvent(editor_, event);
        }
    });
}

QVariant TDBGrid::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImCursorRectangle:
        return geometry_.cellRect(col_, currentRow()).translated(viewport()->pos());
    case Qt::ImEnabled:
        return true;
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// ------------------------------------------------------------------ mouse

void TDBGrid::mousePressEvent(QMouseEvent *event)
{
    guarded(this, [&] {
        if (!takeFocus()) {
            return;
        }
        const QPoint pos = event->position().toPoint();
        const TGridGeometry::Hit hit = geometry_.hitTest(pos, rowCount());
        switch (hit.area) {
        case TGridGeometry::Area::None:
            return;
        case TGridGeometry::Area::TitleIndicator:
        case TGridGeometry::Area::Title: {
            writePending();
            if (event->button() != Qt::LeftButton || !hasOption(dgColumnResize)) {
                return;
            }
            const int border = geometry_.borderAt(pos);
            if (border >= 0) {
                pointer_ = Pointer::Resizing;
                dragColumn_ = border;
                dragStartX_ = pos.x();
                dragStartWidth_ = columns_[border].width;
                dragX_ = pos.x();
            } else if (hit.area == TGridGeometry::Area::Title && columns_[hit.column].field) {
                pointer_ = Pointer::Moving;
                dragColumn_ = hit.column;
                dragStartX_ = pos.x();
                dragX_ = pos.x();
            }
            viewport()->update();
            return;
        }
        case TGridGeometry::Area::Indicator:
        case TGridGeometry::Area::Data: {
            const int row = currentRow();
            const bool onCurrent = hit.area == TGridGeometry::Area::Data && hit.row == row && hit.column == col_;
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
                    editor_->markOpenedByClick();
                }
            }
            return;
        }
        }
    });
}

void TDBGrid::mouseMoveEvent(QMouseEvent *event)
{
    guarded(this, [&] {
        const QPoint pos = event->position().toPoint();
        switch (pointer_) {
        case Pointer::Normal:
            if (hasOption(dgColumnResize) && geometry_.borderAt(pos) >= 0) {
                viewport()->setCursor(Qt::SplitHCursor);
            } else {
                viewport()->unsetCursor();
            }
            return;
        case Pointer::Resizing:
            dragX_ = pos.x();
            viewport()->update();
            return;
        case Pointer::Moving: {
            dragX_ = pos.x();
            const int last = geometry_.lastFullyVisibleColumn();
            const int right = last >= 0 ? geometry_.columnLeft(last) + columns_[last].width : 0;
            const bool outside = pos.x() < geometry_.dataLeft() || pos.x() > right;
            if (outside && !moveTimer_.isActive()) {
                moveTimer_.start();
            } else if (!outside) {
                moveTimer_.stop();
            }
            viewport()->update();
            return;
        }
        }
    });
}

void TDBGrid::moveTimerTick()
{
    if (pointer_ != Pointer::Moving) {
        moveTimer_.stop();
        return;
    }
    if (dragX_ < geometry_.dataLeft()) {
        setLeftColumn(geometry_.leftColumn() - 1);
    } else {
        setLeftColumn(geometry_.leftColumn() + 1);
    }
}

void TDBGrid::mouseReleaseEvent(QMouseEvent *event)
{
    guarded(this, [&] {
        const Pointer pointer = pointer_;
        pointer_ = Pointer::Normal;
        moveTimer_.stop();
        viewport()->update();
        const QPoint pos = event->position().toPoint();
        if (pointer == Pointer::Resizing) {
            setColumnWidth(dragColumn_, dragStartWidth_ + pos.x() - dragStartX_);
        } else if (pointer == Pointer::Moving) {
            finishColumnMove(pos.x());
        }
    });
}

void TDBGrid::finishColumnMove(int x)
{
    if (dragColumn_ < 0 || dragColumn_ >= columnCount() || !active()) {
        return;
    }
    // The drop place: the data column under the pointer, or the first or
    // last visible one beyond the edges.
    int target = -1;
    if (x < geometry_.dataLeft()) {
        target = geometry_.leftColumn();
    } else {
        const TGridGeometry::Hit hit = geometry_.hitTest(QPoint(x, 0), rowCount());
        target = hit.area == TGridGeometry::Area::Title ? hit.column : columnCount() - 1;
    }
    if (target == dragColumn_ || target < 0) {
        return;
    }
    TField *moved = columns_[dragColumn_].field;
    TField *atDrop = columns_[target].field;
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
        wheelDelta_ += event->angleDelta().y();
        const int notches = wheelDelta_ / 120;
        if (notches == 0) {
            return;
        }
        wheelDelta_ -= notches * 120;
        moveBy(-notches * QApplication::wheelScrollLines());
    });
}

void TDBGrid::contextMenuEvent(QContextMenuEvent *event) { event->accept(); }

// ------------------------------------------------------------ scroll bars

void TDBGrid::verticalAction(int action)
{
    if (!active() || !takeFocus()) {
        updateScrollBars();
        return;
    }
    TDataSet *ds = dataSet();
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        moveBy(link_->recordCount() - link_->activeRecord());
        break;
    case QAbstractSlider::SliderSingleStepSub:
        moveBy(-link_->activeRecord() - 1);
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
    case QAbstractSlider::SliderMove:
        // The thumb is being dragged; its release moves.
        return;
    default:
        break;
    }
    updateScrollBars();
}

void TDBGrid::verticalReleased()
{
    if (!active() || !takeFocus()) {
        updateScrollBars();
        return;
    }
    TDataSet *ds = dataSet();
    const int pos = verticalScrollBar()->value();
    if (ds->isSequenced()) {
        if (pos + 1 != ds->recNo()) {
            ds->setRecNo(pos + 1);
        }
    } else if (pos <= 0) {
        ds->first();
    } else if (pos >= 2) {
        ds->last();
    } else if (pos < sliderStart_) {
        moveBy(-visibleRowCount());
    } else if (pos > sliderStart_) {
        moveBy(visibleRowCount());
    }
    updateScrollBars();
}

void TDBGrid::horizontalAction(int action)
{
    if (!takeFocus()) {
        horizontalScrollBar()->setSliderPosition(geometry_.leftColumn());
        return;
    }
    if (action == QAbstractSlider::SliderNoAction) {
        return;
    }
    setLeftColumn(horizontalScrollBar()->sliderPosition());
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
            if (parentFont_) {
                titleFont_ = font();
            }
            updateMetrics();
            layoutColumns();
            updateLayout();
        } else if (event->type() == QEvent::ActivationChange) {
            invalidateRow(currentRow());
        }
    });
}

// ---------------------------------------------------------------- painting

void TDBGrid::paintEvent(QPaintEvent *event)
{
    guarded(this, [&] {
        QPainter p(viewport());
        const QPalette &pal = palette();
        const QRect area = viewport()->rect();
        p.fillRect(event->rect(), pal.color(QPalette::Base));
        const int line = geometry_.lineWidth();
        const int rows = rowCount();
        const int current = currentRow();
        const bool isActive = active();
        TDataSet *ds = isActive ? dataSet() : nullptr;
        const int dataRows = isActive ? link_->recordCount() : 0;
        const int lastColumn = columnCount() - 1;
        const QColor fixedLine = pal.color(QPalette::Shadow);
        const QColor dataLine = pal.color(QPalette::Button);

        // A raised cell of the title row or the indicator column.
        const auto fixedCell = [&](const QRect &r) {
            p.fillRect(r, pal.color(QPalette::Button));
            p.setPen(pal.color(QPalette::Light));
            p.drawLine(r.left(), r.top(), r.right(), r.top());
            p.drawLine(r.left(), r.top(), r.left(), r.bottom());
            p.setPen(pal.color(QPalette::Dark));
            p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
            p.drawLine(r.right(), r.top(), r.right(), r.bottom());
            // The line right of and below the cell.
            p.fillRect(QRect(r.right() + 1, r.top(), line, r.height() + line), fixedLine);
            p.fillRect(QRect(r.left(), r.bottom() + 1, r.width() + line, line), fixedLine);
        };

        const int indicator = geometry_.indicatorWidth();
        const QRect dataClip(geometry_.dataLeft(), 0, std::max(0, area.width() - geometry_.dataLeft()), area.height());

        // Title row.
        if (hasOption(dgTitles)) {
            if (indicator > 0) {
                fixedCell(geometry_.cellRect(-1, -1));
            }
            p.save();
            p.setClipRect(dataClip);
            p.setFont(titleFont_);
            for (int c = geometry_.leftColumn(); c <= lastColumn; ++c) {
                const QRect r = geometry_.cellRect(c, -1);
                if (r.left() >= area.width()) {
                    break;
                }
                fixedCell(r);
                if (const TField *f = columns_[c].field) {
                    p.setPen(pal.color(QPalette::WindowText));
                    const QRect text = r.adjusted(2, 2, -2, 0);
                    p.save();
                    p.setClipRect(r.intersected(dataClip));
                    p.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, f->displayName());
                    p.restore();
                }
            }
            p.restore();
        }

        // Data rows.
        const bool focused = gridFocused() && window()->isActiveWindow();
        const bool dotted = !focused && isActiveControl() && !window()->isActiveWindow();
        p.setFont(font());
        for (int row = 0; row < rows; ++row) {
            const QRect ind = geometry_.cellRect(-1, row);
            if (ind.top() >= area.height()) {
                break;
            }
            if (indicator > 0) {
                fixedCell(ind);
                if (isActive && row == current) {
                    const QPixmap &glyph = indicatorGlyph(ds->state());
                    p.drawPixmap(ind.left() + (ind.width() - glyph.width()) / 2,
                                 ind.top() + (ind.height() - glyph.height()) / 2, glyph);
                }
            }
            p.save();
            p.setClipRect(dataClip);
            for (int c = geometry_.leftColumn(); c <= lastColumn; ++c) {
                const QRect r = geometry_.cellRect(c, row);
                if (r.left() >= area.width()) {
                    break;
                }
                const bool isCurrent = row == current && c == col_ && !hasOption(dgRowSelect);
                const bool highlight = isCurrent && (focused || hasOption(dgAlwaysShowSelection));
                p.fillRect(r, pal.color(highlight ? QPalette::Highlight : QPalette::Base));
                // Lines right of and below the cell.
                if (hasOption(dgColLines)) {
                    p.fillRect(QRect(r.right() + 1, r.top(), line, r.height() + line), dataLine);
                }
                if (hasOption(dgRowLines)) {
                    p.fillRect(QRect(r.left(), r.bottom() + 1, r.width() + line, line), dataLine);
                }
                const TField *f = columns_[c].field;
                if (f && row < dataRows) {
                    const QString text = f->displayText(row);
                    if (!text.isEmpty()) {
                        p.save();
                        p.setClipRect(r.intersected(dataClip));
                        p.setPen(pal.color(highlight ? QPalette::HighlightedText : QPalette::Text));
                        const Qt::Alignment align = f->alignment() == taRightJustify ? Qt::AlignRight
                                                    : f->alignment() == taCenter     ? Qt::AlignHCenter
                                                                                     : Qt::AlignLeft;
                        p.drawText(r.adjusted(2, 2, -2, 0), align | Qt::AlignTop | Qt::TextSingleLine, text);
                        p.restore();
                    }
                }
                if (isCurrent && dotted) {
                    QStyleOptionFocusRect option;
                    option.initFrom(this);
                    option.rect = r;
                    option.backgroundColor = pal.color(QPalette::Base);
                    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
                }
            }
            p.restore();
        }

        // The sizing guide and the move marker.
        if (pointer_ == Pointer::Resizing) {
            p.fillRect(QRect(dragX_, 0, 1, area.height()), pal.color(QPalette::WindowText));
        } else if (pointer_ == Pointer::Moving) {
            const TGridGeometry::Hit hit = geometry_.hitTest(QPoint(std::max(dragX_, geometry_.dataLeft()), 0), rows);
            if (hit.area == TGridGeometry::Area::Title) {
                const QRect r = geometry_.cellRect(hit.column, -1);
                p.fillRect(QRect(r.left() - 1, 0, 2, area.height()), pal.color(QPalette::Highlight));
            }
        }
    });
}
