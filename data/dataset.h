#pragma once

#include "component.h"
#include "fieldowner.h"
#include "recordwindow.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class TDataSource;
class TField;

// The result the dataset reads and writes; only data/ sees its header, so
// the controls reach the database through the dataset alone.
namespace odbc {
class Recordset;
}

// The dataset's states, and what each operation does to them.
//
//   state     rows in the record window    edit data          bof/eof
//   inactive  none (no result, no fields)  none               both set
//   browse    rows of the result           none               both set only when no row
//   edit      the current row is the       typed values and   as in browse
//             result's, being changed      modified fields
//   insert    a new row, current; the      as in edit, and    both set only when the result
//             result's rows around it      the insert mark    has no row shown
//
//   operation            from              to         flags it sets
//   open                 inactive          browse     bof; eof when empty
//   close                any               inactive   bof, eof
//   first, last          any active        browse     bof or eof, and both when empty
//   moveBy, setRecNo,    any active        browse     bof or eof where the move ran out
//   moveToWindowRow
//   edit                 browse            edit       (an empty dataset inserts)
//   insert               any active        insert     inserted-before: the row the new one stands before
//   append               any active        insert     appending; eof, not bof
//   setFieldValue        edit, insert      the same   modified
//   post                 edit, insert      browse     bof, eof cleared (a failed write: no change)
//   cancel               edit, insert      browse     bof, eof cleared; both when no row is left
//   deleteRecord         browse, edit      browse     as cancel (in insert it is cancel)
//   refresh              any active        browse     as cancel; inactive when the result is gone
//   checkBrowseMode      edit, insert      browse     posts when modified, else cancels
//
// An operation from edit or insert that moves or fills the window first
// leaves the row through the browse-mode check. Every change of state clears
// modified; the insert marks (inserted-before, appending) live only in
// insert. Debug builds check these rules whenever an operation returns to
// its caller (TDataSet::checkInvariants).
enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// What the dataset tells its data sources, which pass it on to the bound
// controls.
enum class TDataEvent {
    StateChange,     // the state changed
    DataSetChange,   // the rows of the record window may all differ
    DataSetScroll,   // stepped; info = how far the window shifted (<0 towards the end)
    LayoutChange,    // a field's display properties changed
    RecordChange,    // a field of the current row was set (info = field), or the row entered edit
    UpdateRecord,    // write pending input into the fields
    CheckBrowseMode, // finish pending input
};

// A dataset over a static client-side recordset: the state machine, the
// flags, the record window of rows around the current row, per-row edit
// data, and the operations the controls run. The current row is the record
// window's and the edit values are the dataset's: writes and refreshes name
// their row to the recordset and carry the values, so nothing here moves
// the recordset's own cursor. Every posted change and every
// deletion is written to the database at once; a failed write leaves every
// buffer as it was.
class TDataSet : public TComponent, public TFieldOwner {
public:
    explicit TDataSet(TComponent *owner);
    ~TDataSet() override;

    // Operations. Each throws EDatabaseError with the user-facing message
    // (or EOleException from the database) and leaves the state as the
    // failure rules say.
    void open();
    void close();
    bool active() const noexcept { return state_ != dsInactive; }
    void first();
    void last();
    void next() { moveBy(1); }
    void prior() { moveBy(-1); }
    int moveBy(int distance);
    // Makes the row shown at `windowRow` of the record window current. The
    // browse-mode check runs first and may drop or post a new row, which
    // shifts the rows shown; the row is found again by identity, so the
    // move lands on the row that was pointed at. Returns the rows moved.
    int moveToWindowRow(int windowRow);
    void setRecNo(int recNo);
    void insert();
    void append();
    void edit();
    void post();
    void cancel();
    void deleteRecord();
    void refresh();
    void checkBrowseMode();

    TDataSetState state() const noexcept { return state_; }
    bool bof() const noexcept { return bof_; }
    bool eof() const noexcept { return eof_; }
    bool isEmpty() const noexcept { return window_.isEmpty(); }
    bool modified() const noexcept { return modified_; }
    bool canModify() const;
    // Whether the dataset takes no changes because the database server
    // said it takes none (a standby, a server set read-only), and the user
    // has not yet been told so since it was opened or refreshed.
    bool readOnlyNoticeDue() const;
    // Tells the user why a change is refused: throws the read-only message
    // when it is due, so once per open or refresh; otherwise does nothing,
    // and a later attempt is refused as quietly as on any read-only dataset.
    void noticeReadOnly();
    int recordCount() const;
    // 1-based position of the current row; -1 when empty or inserting.
    // Read from the record window: the recordset does not move.
    int recNo() const;
    bool isSequenced() const;

    // Fields, in list order (the grid may reorder them).
    const std::vector<TField *> &fields() const noexcept { return fieldList_; }
    TField *findField(const QString &name) const;
    TField *fieldByName(const QString &name) const; // throws "Field '%s' not found"
    void setFieldIndex(TField *field, int index);

    // The record window as the controls read it.
    int windowRowCount() const noexcept { return window_.rowCount(); }
    int activeRecord() const noexcept { return window_.current(); }
    int windowSize() const noexcept { return window_.capacity(); }
    // Agreed with the data sources: the largest row count a bound control asks for.
    void updateWindowSize();

    // The stored value of `field` in the record at 1-based `recNo`, for a
    // reader of records no control shows (a screen reader walking the
    // table): it neither moves the current record nor tells the controls
    // anything. Null for a field whose column is not in the result; throws
    // outside the records.
    Variant recordValue(int recNo, const TField &field) const;

    // TFieldOwner
    Variant fieldValue(const TField &field, int windowRow) const override;
    void setFieldValue(TField &field, const Variant &value) override;
    void fieldLayoutChanged(TField &field) override;

    void addDataSource(TDataSource *source);
    void removeDataSource(TDataSource *source);

    void readSetting(const QString &name, const SettingValue &value, SettingContext &context) override;
    // Opens when Active was stored True; a failure goes to the error box.
    void loaded() override;

protected:
    // Runs the statement into an open recordset (connection handling is the
    // subclass's) and hands it to setRecordset, or throws.
    virtual void openCursor() = 0;
    // Releases the recordset and applies the connection's closing rule.
    virtual void closeCursor() noexcept;
    // `cursor` reads `rs` for the record window and is released before it.
    void setRecordset(std::unique_ptr<odbc::Recordset> rs, std::unique_ptr<TRecordCursor> cursor);

private:
    // Counts the operations under way, so the rules are checked once the
    // outermost returns (also by an exception): one running inside another
    // may see the outer one half done.
    class OperationScope {
    public:
        explicit OperationScope(TDataSet &dataSet) noexcept;
        ~OperationScope();
        OperationScope(const OperationScope &) = delete;
        OperationScope &operator=(const OperationScope &) = delete;

    private:
        TDataSet &dataSet_;
    };
    // Aborts with the broken rule in Debug builds; does nothing otherwise.
    void checkInvariants() const;
    // post and cancel without their notifications, for the browse-mode
    // check, which has sent them already.
    void postRow();
    void cancelRow();
    void dataEvent(TDataEvent event, std::intptr_t info = 0);
    void setState(TDataSetState state);
    void checkActive() const;
    // The one way into a change of the current row: the browse-mode check,
    // so a row in edit is posted (or dropped) before another row is current.
    void leaveCurrentRow();
    // Every step that fills the record window anew holds to this: a row in
    // edit or insert is never carried to another row.
    void requireNoRowInEdit() const;
    void checkCanModify() const;
    void createFields();
    void destroyFields();
    // The refreshed result's columns differ from the fields': new fields
    // for the new columns, and the controls told to read them again.
    void followNewColumns();
    // Fills the window around `bm` keeping it at `index` where rows allow;
    // clears both flags.
    void rebuildAround(TBookmark bm, int index);
    // An empty record window: no current row, at beginning and at end.
    void showNoRows();
    void fillFromFirst();
    void fillFromLast();
    void clearEditData();
    void doInsert(bool append);

    std::unique_ptr<odbc::Recordset> rs_;
    std::unique_ptr<TRecordCursor> cursor_;
    std::vector<std::unique_ptr<TField>> ownedFields_;
    std::vector<TField *> fieldList_;
    std::vector<TDataSource *> sources_;
    TRecordWindow window_;
    TDataSetState state_ = dsInactive;
    bool bof_ = true;
    bool eof_ = true;
    bool modified_ = false;
    bool streamedActive_ = false;
    bool readOnlyTold_ = false;
    // Edit data of the current row.
    std::map<const TField *, Variant> editValues_;
    std::vector<TField *> modifiedFields_;
    // Insert bookkeeping: the row the new one stands before, if any.
    std::optional<TBookmark> insertedBefore_;
    bool appending_ = false;
    int operationDepth_ = 0;
};
