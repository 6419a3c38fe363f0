/*
 * Runs the browse, edit and insert states over one recordset, showing a window of rows read
 * through a cursor. Moves, inserts, jumps and refreshes first pass through leaveCurrentRow(),
 * which posts or cancels a row in edit, so typed values stay with their row. Those values wait in
 * editValues_ until postRow() hands them to the recordset; after a successful write the window is
 * rebuilt around the row's bookmark and the data sources are told. State, flags, window and edit
 * data must change together, and OperationScope has Debug builds check this when the outermost
 * operation ends.
 */
#include "dataset.h"

#include "busyscope.h"
#include "foreigntext.h"
#include "datasource.h"
#include "field.h"
#include "fieldfactory.h"
#include "recordset.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void fail(const char *message) { throw EDatabaseError(QString::fromLatin1(message)); }
} // namespace

TDataSet::TDataSet(TComponent *owner) : TComponent(owner) {}

TDataSet::~TDataSet()
{
    // Closing never fails the destruction; data sources let go of us.
    try {
        // The derived part is already destroyed here, so close() reaches this class's
        // closeCursor() and no override. A subclass with its own closing rule has to close in its
        // own destructor.
        close();
    } catch (...) {
    }
    // Loops over a copy, because a source that lets go may call removeDataSource() and change
    // sources_ under the loop.
    for (TDataSource *s : std::vector<TDataSource *>(sources_)) {
        s->setDataSet(nullptr);
    }
}

// ---------------------------------------------------------------- settings

void TDataSet::readSetting(const QString &name, const SettingValue &value, SettingContext &context)
{
    if (name == QLatin1String("Active")) {
        // Only remembered here: opening waits for loaded(), when the settings that the open
        // depends on have been read too.
        streamedActive_ = value.toBool();
    } else {
        TComponent::readSetting(name, value, context);
    }
}

void TDataSet::loaded()
{
    TComponent::loaded();
    if (streamedActive_) {
        try {
            open();
        } catch (...) {
            handleException(std::current_exception(), this);
        }
    }
}

// -------------------------------------------------------------- the rules

TDataSet::OperationScope::OperationScope(TDataSet &dataSet) noexcept : dataSet_(dataSet) { ++dataSet_.operationDepth_; }

TDataSet::OperationScope::~OperationScope()
{
    // Nested operations only count down. In first(), for example, the depth is 1, rises to 2
    // inside checkBrowseMode(), and the check runs when first() itself brings it to 0.
    if (--dataSet_.operationDepth_ == 0) {
        dataSet_.checkInvariants();
    }
}

void TDataSet::checkInvariants() const
{
#ifndef NDEBUG
    // Aborts instead of throwing, because the check runs in a destructor, possibly while an
    // exception is already on its way.
    const auto require = [this](bool holds, const char *rule) {
        if (!holds) {
            std::fprintf(stderr, "TDataSet %s: state %d breaks the rule: %s\n", qPrintable(name()), int(state_), rule);
            std::abort();
        }
    };
    const bool editing = state_ == dsEdit || state_ == dsInsert;
    int newRows = 0;
    for (int row = 0; row < window_.rowCount(); ++row) {
        newRows += window_.isNew(row) ? 1 : 0;
    }
    const int current = window_.current();
    require(window_.isEmpty() ? current == -1 : current >= 0 && current < window_.rowCount(),
            "the current row is one of the rows shown");
    require(active() == (rs_ != nullptr), "a result exactly while active");
    require(active() || (window_.isEmpty() && fieldList_.empty()), "no rows and no fields while inactive");
    require(editing || (editValues_.empty() && modifiedFields_.empty()), "no edit values while browsing");
    // setFieldValue() enters a field once in each container, however often it is set, so the two
    // sizes must match.
    require(modified_ == !modifiedFields_.empty() && editValues_.size() == modifiedFields_.size(),
            "modified exactly when a field was set since the edit began");
    require(state_ == dsInsert || (!insertedBefore_ && !appending_), "the insert marks only while inserting");
    require(!(insertedBefore_ && appending_), "a new row is inserted or appended, not both");
    require(state_ == dsInsert ? newRows == 1 && window_.isNew(current) : newRows == 0,
            "one new row, the current one, exactly while inserting");
    require(state_ != dsEdit || !window_.isEmpty(), "a row to edit");
    // Counting new rows allows for an insert into an empty dataset: both flags stay set while the
    // window holds one row, and that row is the new one.
    require(!(bof_ && eof_) || window_.rowCount() == newRows, "at beginning and at end only with no row shown");
    require(editing || !window_.isEmpty() || (bof_ && eof_), "at beginning and at end when no row is shown");
#endif
}

// ------------------------------------------------------------ notifications

void TDataSet::dataEvent(TDataEvent event, std::intptr_t info)
{
    // A copy again: a control answering the event may attach or detach a data source.
    for (TDataSource *s : std::vector<TDataSource *>(sources_)) {
        s->dataEvent(event, info);
    }
}

void TDataSet::setState(TDataSetState state)
{
    // Setting the same state again sends nothing. Operations that must put the rows right before
    // anyone hears of the change assign state_ directly and send StateChange themselves.
    if (state_ != state) {
        state_ = state;
        modified_ = false;
        dataEvent(TDataEvent::StateChange);
    }
}

void TDataSet::addDataSource(TDataSource *source)
{
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end()) {
        sources_.push_back(source);
    }
    updateWindowSize();
}

void TDataSet::removeDataSource(TDataSource *source)
{
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
    updateWindowSize();
}

void TDataSet::updateWindowSize()
{
    const OperationScope scope(*this);
    // Starts at 1, so the window has room for the current row even with no data source attached.
    int size = 1;
    for (TDataSource *s : sources_) {
        size = std::max(size, s->requestedRowCount());
    }
    if (size == window_.capacity()) {
        return;
    }
    window_.setCapacity(size);
    // In edit or insert the rows are not read again here, since rebuildAround() refuses to run
    // while a row is being edited.
    if (state_ == dsBrowse && !window_.isEmpty()) {
        // Keep the current row where it is; read rows after it, then before.
        // Nothing moved, so the flags stay as they were: a grid binding to
        // an open query must not make the first row look like a middle one.
        const int current = window_.current();
        const bool bof = bof_;
        const bool eof = eof_;
        // The index is cut to the new size: with the current row at 7 and a window shrunk to 5
        // rows, it becomes 4, the last place.
        rebuildAround(window_.bookmark(current), std::min(current, size - 1));
        bof_ = bof;
        eof_ = eof;
        dataEvent(TDataEvent::DataSetChange);
    }
}

// --------------------------------------------------------------- open/close

void TDataSet::open()
{
    const OperationScope scope(*this);
    const BusyScope busy;
    if (active()) {
        return;
    }
    readOnlyTold_ = false;
    try {
        openCursor();
        // openCursor() can succeed without a result, as with a statement that returns no rows or
        // columns. That counts as a failed open and is undone below like any other.
        if (!rs_ || !rs_->isOpen()) {
            fail("CommandText does not return a result set");
        }
        createFields();
    } catch (...) {
        destroyFields();
        closeCursor();
        throw;
    }
    bof_ = true;
    eof_ = false;
    fillFromFirst();
    eof_ = window_.isEmpty();
    // Comes last, so that controls answering the state change find fields, rows and flags in
    // place.
    setState(dsBrowse);
}

void TDataSet::close()
{
    const OperationScope scope(*this);
    if (!active()) {
        return;
    }
    // Sent while the old fields still exist, so controls can let go of them before they are
    // destroyed. A row in edit is not posted: its values are dropped with clearEditData().
    setState(dsInactive);
    window_.clear();
    clearEditData();
    destroyFields();
    closeCursor();
    bof_ = eof_ = true;
}

void TDataSet::closeCursor() noexcept
{
    // Released from the user down: the window holds a bare pointer to the cursor, and the cursor
    // reads the recordset. Each step also works with nothing open, as after an openCursor() that
    // threw early.
    window_.setCursor(nullptr);
    cursor_.reset();
    if (rs_) {
        rs_->close();
        rs_.reset();
    }
}

void TDataSet::setRecordset(std::unique_ptr<odbc::Recordset> rs, std::unique_ptr<TRecordCursor> cursor)
{
    window_.setCursor(nullptr);
    // The cursor is replaced before the recordset, so an old cursor is gone before the recordset
    // it reads.
    cursor_ = std::move(cursor);
    rs_ = std::move(rs);
    window_.setCursor(cursor_.get());
}

void TDataSet::createFields()
{
    ownedFields_ = ::createFields(this, rs_->columns());
    fieldList_.clear();
    for (auto &f : ownedFields_) {
        // The index is the place in the list and changes with setFieldIndex(); fieldNo() names the
        // column in the result, and values are read and written by that.
        f->setIndex(static_cast<int>(fieldList_.size()));
        fieldList_.push_back(f.get());
    }
}

void TDataSet::destroyFields()
{
    fieldList_.clear();
    ownedFields_.clear();
}

TField *TDataSet::findField(const QString &name) const
{
    for (TField *f : fieldList_) {
        // Case is ignored, and of several fields with the same name the first in list order is
        // found.
        if (f->fieldName().compare(name, Qt::CaseInsensitive) == 0) {
            return f;
        }
    }
    return nullptr;
}

TField *TDataSet::fieldByName(const QString &name) const
{
    if (TField *f = findField(name)) {
        return f;
    }
    throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(foreigntext::isolated(name)));
}

void TDataSet::setFieldIndex(TField *field, int index)
{
    auto it = std::find(fieldList_.begin(), fieldList_.end(), field);
    if (it == fieldList_.end()) {
        return;
    }
    // The field was found, so the list is not empty and the upper bound is at least 0.
    index = std::clamp(index, 0, static_cast<int>(fieldList_.size()) - 1);
    const int from = static_cast<int>(it - fieldList_.begin());
    if (from == index) {
        return;
    }
    // The index counts places after the removal, so it is the final place: moving A to 2 in A, B,
    // C, D leaves B, C, D and then gives B, C, A, D.
    fieldList_.erase(it);
    fieldList_.insert(fieldList_.begin() + index, field);
    for (std::size_t i = 0; i < fieldList_.size(); ++i) {
        fieldList_[i]->setIndex(static_cast<int>(i));
    }
    if (active()) {
        dataEvent(TDataEvent::LayoutChange);
    }
}

// ------------------------------------------------------------------ window

void TDataSet::showNoRows()
{
    window_.clear();
    bof_ = eof_ = true;
}

void TDataSet::fillFromFirst()
{
    requireNoRowInEdit();
    window_.fillFromFirst();
}

void TDataSet::fillFromLast()
{
    requireNoRowInEdit();
    window_.fillFromLast();
}

void TDataSet::rebuildAround(TBookmark anchor, int index)
{
    requireNoRowInEdit();
    window_.rebuildAround(anchor, index);
    // Callers that know the row is at an end set the flag again afterwards, as updateWindowSize()
    // does.
    bof_ = eof_ = false;
}

// ------------------------------------------------------------------ moving

void TDataSet::checkActive() const
{
    if (!active()) {
        fail("Cannot perform this operation on a closed dataset");
    }
}

void TDataSet::checkBrowseMode()
{
    const OperationScope scope(*this);
    checkActive();
    dataEvent(TDataEvent::CheckBrowseMode);
    if (state_ == dsEdit || state_ == dsInsert) {
        // Controls may hold typed text that no field has yet. This event makes them store it
        // through setFieldValue(), which sets modified_ and so decides below between posting and
        // cancelling.
        dataEvent(TDataEvent::UpdateRecord);
        // Both notifications are out: post and cancel do not send them
        // again. Leaving the state clears modified, so a row still
        // modified is still in edit or insert.
        if (modified_) {
            postRow();
        } else if (state_ == dsEdit || state_ == dsInsert) {
            cancelRow();
        }
    }
}

void TDataSet::leaveCurrentRow()
{
    checkBrowseMode();
    // The check either finished the row or threw; a row still in edit here
    // would carry its typed values to whatever row becomes current next.
    requireNoRowInEdit();
}

void TDataSet::requireNoRowInEdit() const
{
    if (state_ == dsEdit || state_ == dsInsert) {
        fail("Cannot change the current record while it is being edited");
    }
}

void TDataSet::first()
{
    const OperationScope scope(*this);
    leaveCurrentRow();
    fillFromFirst();
    bof_ = true;
    // With a single row eof_ stays false although that row is also the last. A following next() is
    // therefore still tried, and sets eof_ when it runs out.
    eof_ = window_.isEmpty();
    dataEvent(TDataEvent::DataSetChange);
}

void TDataSet::last()
{
    const OperationScope scope(*this);
    leaveCurrentRow();
    fillFromLast();
    eof_ = true;
    bof_ = window_.isEmpty();
    dataEvent(TDataEvent::DataSetChange);
}

int TDataSet::moveToWindowRow(int windowRow)
{
    const OperationScope scope(*this);
    checkActive();
    if (windowRow < 0 || windowRow >= window_.rowCount() || windowRow == window_.current()) {
        return 0;
    }
    // Only the current row can be new, and that one is not windowRow.
    const TBookmark target = window_.bookmark(windowRow);
    leaveCurrentRow();
    const int found = window_.find(target);
    if (found < 0) {
        return 0; // no longer shown: better no move than a move to another row
    }
    // The distance is taken from the rows as they are now. Say the window shows A, a new row, B, C
    // and row 3 (C) is wanted: once the unmodified new row is dropped, B is current at 1 and C is
    // at 2, so the move is 1 and not 2.
    return moveBy(found - window_.current());
}

int TDataSet::moveBy(int distance)
{
    const OperationScope scope(*this);
    leaveCurrentRow();
    // At an end already reached, nothing is sent and the flags stay; the opposite direction is
    // still open.
    if (distance == 0 || (distance > 0 && eof_) || (distance < 0 && bof_)) {
        return 0;
    }
    const int rowsBefore = window_.rowCount();
    bof_ = eof_ = false;
    const TRecordWindow::Step step = window_.moveBy(distance);
    if (step.ranOut) {
        (distance > 0 ? eof_ : bof_) = true;
    }
    // A scroll event carries just a shift, which cannot describe a window that has gained or lost
    // rows, so then the controls are told to read everything again.
    if (window_.rowCount() != rowsBefore) {
        dataEvent(TDataEvent::DataSetChange);
    } else {
        dataEvent(TDataEvent::DataSetScroll, step.shift);
    }
    return step.moved;
}

void TDataSet::setRecNo(int recNo)
{
    const OperationScope scope(*this);
    checkActive();
    if (recNo == this->recNo()) {
        return;
    }
    // A jump by number leaves the row like any other move: without the
    // check, a row in edit would take its typed values to the row jumped to.
    leaveCurrentRow();
    // Finishing the row can itself lead to the target. With an unmodified new row standing before
    // record 5, recNo() is -1 at first; the cancel makes record 5 current again and no jump is
    // left to do.
    if (recNo == this->recNo()) {
        return;
    }
    requireNoRowInEdit();
    // Puts the record in the middle of the window: at index 4 with 10 rows, at 0 with 1.
    window_.rebuildAtPosition(recNo, (window_.capacity() - 1) / 2);
    bof_ = eof_ = false;
    dataEvent(TDataEvent::DataSetChange);
}

// ----------------------------------------------------------------- editing

bool TDataSet::canModify() const { return active() && rs_ && rs_->supports(odbc::adUpdate); }

// canModify() is also false on a closed dataset, so active() has to be tested before rs_ is used.
bool TDataSet::readOnlyNoticeDue() const { return !readOnlyTold_ && !canModify() && active() && rs_->serverReadOnly(); }

void TDataSet::noticeReadOnly()
{
    if (readOnlyNoticeDue()) {
        readOnlyTold_ = true;
        throw EOleException(odbc::Recordset::readOnlyMessage(), {}, 0, ErrorKind::ReadOnly);
    }
}

void TDataSet::checkCanModify() const
{
    if (!canModify()) {
        fail("Cannot modify a read-only dataset");
    }
}

void TDataSet::clearEditData()
{
    editValues_.clear();
    modifiedFields_.clear();
    modified_ = false;
    insertedBefore_.reset();
    appending_ = false;
}

void TDataSet::edit()
{
    const OperationScope scope(*this);
    if (state_ == dsEdit || state_ == dsInsert) {
        return;
    }
    checkActive();
    if (window_.isEmpty()) {
        // insert() makes its own check that the dataset can be modified.
        insert();
        return;
    }
    leaveCurrentRow();
    checkCanModify();
    clearEditData();
    setState(dsEdit);
    // An info of 0 names no field: the row as a whole entered edit.
    dataEvent(TDataEvent::RecordChange, 0);
}

void TDataSet::insert() { doInsert(false); }
void TDataSet::append() { doInsert(true); }

void TDataSet::doInsert(bool append)
{
    const OperationScope scope(*this);
    leaveCurrentRow();
    checkCanModify();
    clearEditData();
    if (append) {
        requireNoRowInEdit();
        window_.appendNewRow();
        appending_ = true;
        eof_ = true;
        bof_ = false;
    } else {
        if (!window_.isEmpty()) {
            // Taken before the new row goes in, because afterwards the current row is the new one.
            // cancelRow() returns to this bookmark; on an empty dataset it stays unset.
            insertedBefore_ = window_.bookmark(window_.current());
        }
        window_.insertNewRow();
    }
    setState(dsInsert);
    modified_ = false;
    dataEvent(TDataEvent::DataSetChange);
}

Variant TDataSet::fieldValue(const TField &field, int windowRow) const
{
    if (windowRow < 0) {
        windowRow = window_.current();
    }
    if (windowRow < 0 || windowRow >= window_.rowCount()) {
        return {};
    }
    // Typed values cover the stored ones for the current row alone; a field not yet set falls
    // through to the window's value.
    if (windowRow == window_.current() && (state_ == dsEdit || state_ == dsInsert)) {
        auto it = editValues_.find(&field);
        if (it != editValues_.end()) {
            return it->second;
        }
    }
    // A field whose column is not in this result reads null.
    return window_.value(windowRow, field.fieldNo());
}

Variant TDataSet::recordValue(int recNo, const TField &field) const
{
    if (!active()) {
        return {};
    }
    // Looked up before the column is tested, so a number outside the records throws even for a
    // field that has no column.
    const TBookmark row = rs_->bookmarkAt(recNo);
    const int column = field.fieldNo();
    if (column < 0 || column >= int(rs_->columns().size())) {
        return {};
    }
    return rs_->valueAt(row, column);
}

void TDataSet::setFieldValue(TField &field, const Variant &value)
{
    const OperationScope scope(*this);
    if (state_ != dsEdit && state_ != dsInsert) {
        fail("Dataset not in edit or insert mode");
    }
    if (field.readOnly()) {
        throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified")
                                 .arg(foreigntext::isolated(field.displayName())));
    }
    editValues_[&field] = value;
    // Setting a field again replaces its value but adds no second entry. A value equal to the
    // stored one still counts as a modification.
    if (std::find(modifiedFields_.begin(), modifiedFields_.end(), &field) == modifiedFields_.end()) {
        modifiedFields_.push_back(&field);
    }
    modified_ = true;
    dataEvent(TDataEvent::RecordChange, reinterpret_cast<std::intptr_t>(&field));
}

void TDataSet::fieldLayoutChanged(TField &)
{
    if (active()) {
        dataEvent(TDataEvent::LayoutChange);
    }
}

void TDataSet::post()
{
    const OperationScope scope(*this);
    const BusyScope busy;
    // Sent before the state is tested, since a control storing its input may change the state.
    dataEvent(TDataEvent::UpdateRecord);
    if (state_ != dsEdit && state_ != dsInsert) {
        fail("Dataset not in edit or insert mode");
    }
    dataEvent(TDataEvent::CheckBrowseMode);
    postRow();
}

void TDataSet::postRow()
{
    const BusyScope busy;
    const bool inserting = state_ == dsInsert;
    odbc::Recordset::Changes changes;
    for (TField *f : modifiedFields_) {
        const auto &column = rs_->columns()[f->fieldNo()];
        // Values for columns known not to be updatable are left out of the write without an error;
        // columns whose status is unknown are tried.
        if (column.attributes & (odbc::adFldUpdatable | odbc::adFldUnknownUpdatable)) {
            changes[f->fieldNo()] = editValues_.at(f);
        }
    }
    // A failed write leaves the rows and the edit as they were.
    TBookmark written = 0;
    if (inserting) {
        written = rs_->insert(changes);
    } else {
        written = window_.bookmark(window_.current());
        // An edit with nothing to write skips the database and keeps its bookmark, whereas an
        // insert is sent even without values.
        if (!changes.empty()) {
            written = rs_->update(written, changes);
        }
    }
    const int index = window_.current();
    clearEditData();
    state_ = dsBrowse; // the state change is sent after the rows are right
    // Needs state_ to be dsBrowse already, or requireNoRowInEdit() would throw after the row has
    // been written.
    rebuildAround(written, index);
    modified_ = false;
    dataEvent(TDataEvent::StateChange);
    dataEvent(TDataEvent::DataSetChange);
}

void TDataSet::cancel()
{
    const OperationScope scope(*this);
    if (state_ != dsEdit && state_ != dsInsert) {
        return;
    }
    // UpdateRecord is not sent here, unlike in post(): input about to be dropped need not reach
    // the fields.
    dataEvent(TDataEvent::CheckBrowseMode);
    cancelRow();
}

void TDataSet::cancelRow()
{
    const bool wasInsert = state_ == dsInsert;
    // Copied first, because clearEditData() below resets the insert marks.
    const std::optional<TBookmark> before = insertedBefore_;
    const bool wasAppend = appending_;
    const int index = window_.current();
    // A post of this row that could not find out whether it was saved is
    // not looked up on a later one.
    if (rs_) {
        rs_->abandonChange();
    }
    clearEditData();
    state_ = dsBrowse;
    if (!wasInsert) {
        rebuildAround(window_.bookmark(index), index);
    } else if (wasAppend) {
        fillFromLast();
        if (window_.isEmpty()) {
            showNoRows(); // appended to an empty dataset: empty again
        } else {
            bof_ = eof_ = false;
        }
    } else if (before) {
        // The row the new one stood before takes over its place in the window.
        rebuildAround(*before, index);
    } else {
        // The dataset was empty before the insert.
        showNoRows();
    }
    dataEvent(TDataEvent::StateChange);
    dataEvent(TDataEvent::DataSetChange);
}

void TDataSet::deleteRecord()
{
    const OperationScope scope(*this);
    const BusyScope busy;
    checkActive();
    if (state_ == dsInsert) {
        cancel();
        return;
    }
    if (window_.isEmpty()) {
        fail("Cannot perform this operation on an empty dataset");
    }
    // Without UpdateRecord, as in cancel(): typed values for a row being deleted are not wanted.
    dataEvent(TDataEvent::CheckBrowseMode);
    const int index = window_.current();
    const TBookmark doomed = window_.bookmark(index);
    // Where the cursor goes afterwards is decided from the rows around the
    // deleted one: the next row, else the prior one, else nothing.
    const std::optional<TBookmark> nextRow = window_.rowAfter(doomed);
    const std::optional<TBookmark> priorRow = window_.rowBefore(doomed);
    // The neighbours had to be asked for first, while the row still had a place among them. If
    // this throws, the state, the typed values and the window are untouched.
    rs_->remove(doomed);
    clearEditData();
    state_ = dsBrowse;
    if (nextRow) {
        // With A, B, C at 0, 1, 2, deleting B moves C up to 1; deleting C, which has no next row,
        // makes B current at 1.
        rebuildAround(*nextRow, index);
    } else if (priorRow) {
        rebuildAround(*priorRow, index - 1);
    } else {
        showNoRows();
    }
    dataEvent(TDataEvent::StateChange);
    dataEvent(TDataEvent::DataSetChange);
}

void TDataSet::refresh()
{
    const OperationScope scope(*this);
    const BusyScope busy;
    leaveCurrentRow();
    // An empty window has current row -1, which becomes index 0.
    const int index = std::max(window_.current(), 0);
    // The row kept current, by its key: the refreshed result names it anew.
    std::optional<TBookmark> current;
    if (!window_.isEmpty()) {
        current = window_.bookmark(window_.current());
    }
    // Another user may have added, dropped or changed columns since the
    // fields were made; each field reads and writes its column by number.
    const std::vector<odbc::ColumnInfo> columnsBefore = rs_->columns();
    std::exception_ptr failure;
    readOnlyTold_ = false; // the server is asked again
    try {
        current = rs_->resync(current);
    } catch (...) {
        // Held back until window and controls agree with the result again, then rethrown at the
        // end. The assignment did not happen, so current still names the old row.
        failure = std::current_exception(); // the rows stay as they were
    }
    // A failed refresh may have lost the result altogether; the dataset then closes instead of
    // staying active without one.
    if (!rs_->isOpen()) {
        close();
    } else {
        if (!current) {
            if (rs_->recordCount() > 0) {
                // There is no row to return to, for example because another user deleted it, so
                // the last row becomes current.
                fillFromLast();
                bof_ = eof_ = false;
            } else {
                showNoRows();
            }
        } else {
            rebuildAround(*current, index);
        }
        // Equal columns keep their field objects, and with them the order set by setFieldIndex().
        // Otherwise new fields are made, in the order of the result.
        if (columnsBefore != rs_->columns()) {
            followNewColumns(); // closes the dataset when it throws
        }
        dataEvent(TDataEvent::DataSetChange);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TDataSet::followNewColumns()
{
    // The old fields stay alive until the controls have read the new list:
    // a control that matches its columns by field must never take a new
    // field that happens to reuse an old one's memory for the old one.
    std::vector<std::unique_ptr<TField>> oldFields = std::move(ownedFields_);
    try {
        createFields();
    } catch (...) {
        // fieldList_ may still point to the old fields, so they are put back to stay alive until
        // close() has told the controls and cleared the list.
        ownedFields_ = std::move(oldFields);
        close();
        throw;
    }
    dataEvent(TDataEvent::LayoutChange);
}

int TDataSet::recordCount() const { return active() ? rs_->recordCount() : 0; }

int TDataSet::recNo() const
{
    // A new row has no place in the result yet, so it has no number either.
    if (!active() || window_.isEmpty() || state_ == dsInsert) {
        return -1;
    }
    return window_.position(window_.current());
}

bool TDataSet::isSequenced() const { return active() && rs_->supports(odbc::adApproxPosition); }
