#pragma once

#include "component.h"
#include "gridgeometry.h"
#include "gridkeys.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>
#include <QTimer>

#include <memory>
#include <vector>

class TDataSet;
class TDataSource;
class TField;
class TGridDataLink;
class TDBGridInplaceEdit;
class TDBGridPrivate;

// Options of the grid; bit n of the set stands for the n-th member.
enum TDBGridOption {
    dgEditing,
    dgAlwaysShowEditor,
    dgTitles,
    dgIndicator,
    dgColumnResize,
    dgColLines,
    dgRowLines,
    dgTabs,
    dgRowSelect,
    dgAlwaysShowSelection,
    dgConfirmDelete,
    dgCancelOnExit,
    dgMultiSelect,
};
using TDBGridOptions = unsigned;
constexpr TDBGridOptions dgBit(TDBGridOption option) { return 1u << option; }
// dgEditing, dgTitles, dgIndicator, dgColumnResize, dgColLines,
// dgRowLines, dgTabs, dgConfirmDelete, dgCancelOnExit.
constexpr TDBGridOptions kDefaultDBGridOptions = 0xCFD;

// The current cell as assistive technology was last told of it.
struct TGridAnnouncedCell {
    int row = -1;
    int column = -1;
    QString text;
};

// The data grid: one column per visible field of the bound dataset, one
// row per record of the record window, the current record marked in the
// indicator column, and a cell editor over the current cell.
//
// It owns no data: what it shows is each field's display text; what it
// changes goes through the dataset's operations and TField::setText. Text
// typed into the cell editor stays pending in the grid until the dataset
// asks for it (update request) or the grid writes it itself before a
// column move, a click, Enter or leaving the grid.
//
// The state lives in TDBGridPrivate (dbgrid_p.h); the key table, the
// painting, the column drags and the pending text are units of their own
// (gridkeys, gridpainter, gridcolumndrag, celledit).
class TDBGrid : public QAbstractScrollArea, public TComponent {
    Q_OBJECT
public:
    explicit TDBGrid(TComponent *owner);
    ~TDBGrid() override;
    const char *className() const noexcept override { return "TDBGrid"; }

    void setDataSource(TDataSource *source);
    void setOptions(TDBGridOptions options);
    bool hasOption(TDBGridOption option) const noexcept;
    void setReadOnly(bool value);
    const QFont &titleFont() const noexcept;
    void setTitleFont(const QFont &font);

    // Data columns, left to right.
    int columnCount() const noexcept;
    TField *columnField(int column) const;
    int columnWidth(int column) const;
    // As the user's resize does: the width stays for the rest of the run
    // and the field's display width follows. Widths of 1 or less are ignored.
    void setColumnWidth(int column, int width);
    // The current data column.
    int selectedIndex() const noexcept;
    TField *selectedField() const;
    // The data row of the current record (0 when there is none).
    int currentRow() const;
    // Data rows that fit completely: the record window size asked for.
    int visibleRowCount() const;
    // Data rows shown: the records of the window, or one blank row.
    int rowCount() const;
    // Records shown: 0 while the dataset is closed or empty.
    int shownRecordCount() const;
    // Screen readers count the whole table, not only the rows shown: its
    // rows (the records, and the new row while one is shown), and the
    // place among them of the row shown at `row`.
    int tableRowCount() const;
    int tableRowOfShownRow(int row) const;
    // The text a data cell shows; empty for a blank row.
    QString cellText(int column, int row) const;
    // The shown row of the table's row `tableRow`, or -1 when it is not shown.
    int shownRowOfTableRow(int tableRow) const;
    // The text the cell in `column` of the table's row `tableRow` would show,
    // whether the row is shown or not. A row not shown is read from the
    // stored record: the current record stays, the controls hear nothing.
    // Empty outside the table; throws when the record cannot be read.
    QString tableCellText(int column, int tableRow) const;
    int leftColumn() const noexcept;
    // A cell in viewport coordinates; column -1 is the indicator column,
    // row -1 the title row.
    QRect cellRect(int column, int row) const;

    // The cell editor; null until it first opens.
    TDBGridInplaceEdit *inplaceEditor() const noexcept;
    bool editorVisible() const;
    // Whether the editor's text has been changed and not yet written.
    bool editPending() const noexcept;

    void readSetting(const QString &name, const SettingValue &value, SettingContext &context) override;
    void loaded() override;

    // ---- used by the cell editor
    // The grid's keyboard table, for the keys the editor hands on.
    void gridKey(int key, Qt::KeyboardModifiers modifiers);
    // Enter in the editor: write the pending text, then close.
    void editorEnter();
    // The modification check; runs the data source's edit request.
    bool canEditModify();
    bool editorQueryActive() const;
    TField *editorField() const noexcept;
    void editorTextEdited();
    // The default beep, for refused characters.
    void beep();
    // A character the cell does not take: on a read-only server the first
    // one says why nothing can be typed, the others beep.
    void refuseCharacter();
    // The focus moved from the editor or the grid to `now`.
    void focusMoved(QWidget *old, QWidget *now);

Q_SIGNALS:
    // A refused character or action sounded the beep.
    void beeped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void scrollContentsBy(int dx, int dy) override;
    void notification(TComponent *component) override;

private:
    friend class TGridDataLink;
    friend class TDBGridAccessible;

    // Data link entry points.
    void linkActiveChanged();
    void linkEditingChanged();
    void linkDataSetChanged();
    void linkDataSetScrolled(int distance);
    void linkLayoutChanged();
    void linkRecordChanged(TField *field);
    void linkUpdateData();

    TDataSet *dataSet() const;
    bool active() const;
    void layoutColumns();
    int defaultColumnWidth(const TField *field) const;
    void updateMetrics();
    void updateLayout();
    void updateScrollBars();
    // True, the editor closed, when the current record is another one.
    bool followCurrentRow(int distance = 0);
    bool isTabStop(int column) const;
    bool isActiveControl() const;
    bool gridFocused() const;
    bool takeFocus();
    void invalidateRow(int row);
    void scrollColumnIntoView(int column);
    void setLeftColumn(int column);

    // Keyboard actions.
    void keyDown(int key, Qt::KeyboardModifiers modifiers);
    void perform(const TGridKeys::Action &action);
    TGridKeys::State keyState() const;
    void typed(QKeyEvent *event);
    void selectColumn(int column);
    void nextRow(bool downKey = false);
    void priorRow();
    bool newRecordUntouched() const;
    void tab(bool forward);
    void escape();
    void deleteRecord();
    void moveBy(int distance);

    // The cell editor.
    void showEditor(bool selectAll);
    void setUpEditor();
    void placeEditor();
    void positionEditor();
    void hideEditor();
    void reloadEditor();
    void writePending();
    void selectInputMethod();

    // Screen readers: the current cell, its text and the rows shown.
    void announceCurrentCell(bool layoutChanged, bool focusGained = false);

    // Mouse.
    void pressOnTitle(QMouseEvent *event, const TGridGeometry::Hit &hit);
    void pressOnRow(QMouseEvent *event, const TGridGeometry::Hit &hit);
    void finishColumnMove(int x);

    // Scroll bars.
    void verticalAction(int action);
    void verticalValueChanged(int value);
    void goToBarPosition(int position);
    void horizontalAction(int action);
    void horizontalValueChanged(int value);

    std::unique_ptr<TDBGridPrivate> const d;
};
