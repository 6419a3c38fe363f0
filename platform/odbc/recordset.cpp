/*
 * Implements a scrollable, editable cursor over rows fetched from a command. fetch() runs the
 * command, adopt() takes over its result, and order_ then maps bookmarks to positions and to slots
 * in store_. The cursor is the pair place_ and current_: current_ names a row while place_ is Row,
 * and the moves here set it to 0 when they step off either end. Edits collect in pending_ and
 * reach updateRow() or insertRow() through update(); the calls that take a bookmark write
 * directly, without that buffer.
 */
#include "recordset.h"

#include "connectionobject.h"
#include "odbcruntime.h"
#include "recordsetprivate.h"

#include <limits>

namespace odbc {

using namespace recordsetmessage;
using Place = RecordsetPrivate::Place;

namespace {

// Checks the recordset's rules once an operation that changes it returns,
// also by an exception.
class Checked {
public:
    explicit Checked(const RecordsetPrivate &d) noexcept : d_(d) {}
    // Runs during unwinding too, so checkInvariants() must not throw: an exception leaving a
    // destructor ends the process. Guards nest, as when open() calls close(), so the rules must
    // already hold whenever an inner operation returns.
    ~Checked() { d_.checkInvariants(); }
    Checked(const Checked &) = delete;
    Checked &operator=(const Checked &) = delete;

private:
    const RecordsetPrivate &d_;
};

} // namespace

std::unique_ptr<Recordset> Recordset::create()
{
    if (!Runtime::isInitialized()) {
        throw Exception(QString::fromLatin1(kErrorCreatingObject));
    }
    return std::unique_ptr<Recordset>(new Recordset());
}

Recordset::Recordset() : d_(std::make_unique<RecordsetPrivate>()) {}

// Defaulted here, where RecordsetPrivate is a complete type, because unique_ptr needs that to
// delete it.
Recordset::~Recordset() = default;

void Recordset::open(Command &command, CursorTypeEnum /*always static*/, LockTypeEnum /*always optimistic*/,
                     int /*options: the command type says it all*/)
{
    const Checked checked(*d_);
    // Closing first means that a missing connection, a failing fetch or a statement without rows
    // all leave the recordset closed instead of showing the previous result.
    close();
    d_->connection_ = command.activeConnection();
    if (!d_->connection_) {
        RecordsetPrivate::fail(kNoConnection);
    }
    // The command's settings are copied before fetch() and stay in place afterwards, so requery()
    // and resync() can run the statement again without the Command.
    d_->commandType_ = command.commandType();
    d_->commandText_ = command.commandText();
    d_->timeout_ = command.commandTimeout();
    std::optional<RecordsetPrivate::Result> result = d_->fetch();
    if (!result) {
        return;
    }
    d_->adopt(std::move(*result));
    d_->placeOnPosition(0);
}

bool Recordset::isOpen() const
{
    return d_->open_;
}

void Recordset::close() noexcept
{
    const Checked checked(*d_);
    d_->open_ = false;
    d_->schema_ = RecordsetSchema();
    d_->forgetRows();
    d_->order_.reset(0, d_->order_.end());
    d_->place_ = Place::Bof;
    d_->current_ = 0;
    d_->clearEdit();
}

bool Recordset::supports(CursorOptionEnum option) const
{
    if (!d_->open_) {
        return false;
    }
    switch (option) {
    case adBookmark:
    case adMovePrevious:
    case adApproxPosition:
    case adResync:
        return true;
    case adUpdate:
    case adAddNew:
    case adDelete:
        return d_->schema_.writable;
    }
    return false;
}

bool Recordset::serverReadOnly() const
{
    return d_->open_ && d_->schema_.serverReadOnly;
}

QString Recordset::readOnlyMessage()
{
    return RecordsetPrivate::readOnlyMessage();
}

const std::vector<ColumnInfo> &Recordset::columns() const
{
    // The function returns a reference, so a closed recordset needs an empty list that outlives
    // the call. While open, the reference points into schema_, which close() replaces; don't keep
    // it across a close.
    static const std::vector<ColumnInfo> none;
    return d_->open_ ? d_->schema_.infos : none;
}

bool Recordset::bof() const
{
    d_->requireOpen();
    // An empty recordset reports both bof() and eof(), whatever place_ says.
    return d_->place_ == Place::Bof || d_->order_.count() == 0;
}

bool Recordset::eof() const
{
    d_->requireOpen();
    return d_->place_ == Place::Eof || d_->order_.count() == 0;
}

void Recordset::moveFirst()
{
    const Checked checked(*d_);
    d_->requireOpen();
    if (d_->order_.count() == 0) {
        d_->place_ = Place::Bof;
        return;
    }
    d_->placeOnPosition(0);
}

void Recordset::moveLast()
{
    const Checked checked(*d_);
    d_->requireOpen();
    if (d_->order_.count() == 0) {
        d_->place_ = Place::Eof;
        return;
    }
    d_->placeOnPosition(d_->order_.count() - 1);
}

void Recordset::moveNext()
{
    const Checked checked(*d_);
    d_->requireOpen();
    // eof() is also true for an empty recordset, so from here on there is at least one row and
    // position 0 exists.
    if (eof()) {
        RecordsetPrivate::fail(kNoCurrentRow);
    }
    if (d_->place_ == Place::Bof) {
        d_->placeOnPosition(0);
        return;
    }
    const std::optional<Bookmark> next = d_->order_.next(d_->current_);
    if (!next) {
        // Stepping past the last row is not an error; it parks the cursor at Eof. Only another
        // moveNext() from there fails.
        d_->place_ = Place::Eof;
        d_->current_ = 0;
        return;
    }
    d_->current_ = *next;
}

void Recordset::movePrevious()
{
    const Checked checked(*d_);
    d_->requireOpen();
    if (bof()) {
        RecordsetPrivate::fail(kNoCurrentRow);
    }
    if (d_->place_ == Place::Eof) {
        d_->placeOnPosition(d_->order_.count() - 1);
        return;
    }
    const std::optional<Bookmark> previous = d_->order_.previous(d_->current_);
    if (!previous) {
        d_->place_ = Place::Bof;
        d_->current_ = 0;
        return;
    }
    d_->current_ = *previous;
}

int Recordset::recordCount() const
{
    d_->requireOpen();
    return int(std::min<std::size_t>(d_->order_.count(), std::numeric_limits<int>::max()));
}

int Recordset::absolutePosition() const
{
    d_->requireOpen();
    if (d_->place_ != Place::Row) {
        return -1;
    }
    const std::optional<std::size_t> position = d_->order_.positionOf(d_->current_);
    // Positions in order_ count from 0, those of the public interface from 1: the first row gives
    // 0 + 1 = 1. Before the first row or after the last the answer is -1.
    return position ? int(*position + 1) : -1;
}

void Recordset::setAbsolutePosition(int position)
{
    const Checked checked(*d_);
    d_->requireOpen();
    // The test against 1 comes first because a negative position would turn into a huge number in
    // the cast. With 3 rows, 1 to 3 pass and become 0 to 2.
    if (position < 1 || std::size_t(position) > d_->order_.count()) {
        RecordsetPrivate::fail(kOutOfRange);
    }
    d_->placeOnPosition(std::size_t(position - 1));
}

Bookmark Recordset::bookmark() const
{
    d_->requireCurrent();
    return d_->current_;
}

Bookmark Recordset::bookmarkAt(int position) const
{
    d_->requireOpen();
    if (position < 1 || std::size_t(position) > d_->order_.count()) {
        RecordsetPrivate::fail(kOutOfRange);
    }
    return d_->order_.bookmarkAt(std::size_t(position - 1));
}

void Recordset::setBookmark(Bookmark bookmark)
{
    const Checked checked(*d_);
    d_->requireOpen();
    if (!d_->order_.contains(bookmark)) {
        RecordsetPrivate::fail(kRowGone);
    }
    d_->place_ = Place::Row;
    d_->current_ = bookmark;
}

Variant Recordset::value(int index) const
{
    d_->requireColumn(index);
    // A row being added has no stored values yet, so a column not set so far reads as an empty
    // Variant, and no current row is needed.
    if (d_->editMode_ == adEditAdd) {
        const auto it = d_->pending_.find(index);
        return it == d_->pending_.end() ? Variant() : it->second;
    }
    d_->requireCurrent();
    // Pending values show only on the row they belong to. If row A is being edited and the cursor
    // moves to B, B reads from the store, and A shows its edits again on return.
    if (d_->editMode_ == adEditInProgress && d_->editRow_ == d_->current_) {
        if (const auto it = d_->pending_.find(index); it != d_->pending_.end()) {
            return it->second;
        }
    }
    return d_->store_.value(d_->order_.slotOf(d_->current_), index);
}

Variant Recordset::valueAt(Bookmark row, int index) const
{
    d_->requireColumn(index);
    if (!d_->order_.contains(row)) {
        RecordsetPrivate::fail(kRowGone);
    }
    // Reads the stored value even when that row has a pending edit, unlike value().
    return d_->store_.value(d_->order_.slotOf(row), index);
}

void Recordset::addNew()
{
    const Checked checked(*d_);
    d_->requireWritable();
    d_->requireIdle();
    // The cursor stays where it is until update() succeeds, so cancelUpdate() leaves it on the row
    // it was on.
    d_->editMode_ = adEditAdd;
    d_->pending_.clear();
}

void Recordset::setValue(int index, const Variant &value)
{
    const Checked checked(*d_);
    d_->requireColumn(index);
    d_->requireWritable();
    // The first value set starts the edit and ties it to the current row. Moving away neither
    // writes nor drops the edit, but further values are refused until the cursor is back on that
    // row or the edit has ended.
    if (d_->editMode_ == adEditNone) {
        d_->requireCurrent();
        d_->editMode_ = adEditInProgress;
        d_->editRow_ = d_->current_;
    } else if (d_->editMode_ == adEditInProgress && (d_->place_ != Place::Row || d_->current_ != d_->editRow_)) {
        RecordsetPrivate::fail(kNotNow);
    }
    d_->pending_[index] = value;
}

EditModeEnum Recordset::editMode() const
{
    return d_->editMode_;
}

void Recordset::update()
{
    const Checked checked(*d_);
    d_->requireOpen();
    if (d_->editMode_ == adEditNone) {
        return;
    }
    d_->requireWritable();
    if (d_->editMode_ == adEditInProgress) {
        if (!d_->order_.contains(d_->editRow_)) {
            RecordsetPrivate::fail(kNoCurrentRow);
        }
        // Writes the row the edit began on, even if the cursor has moved since. If the write
        // throws, clearEdit() is not reached and the edit stays open, to be tried again or
        // cancelled.
        d_->updateRow(d_->editRow_, d_->pending_);
        d_->clearEdit();
        return;
    }
    d_->current_ = d_->insertRow(d_->pending_);
    d_->place_ = Place::Row;
    d_->clearEdit();
}

void Recordset::cancelUpdate() noexcept
{
    const Checked checked(*d_);
    d_->clearEdit();
}

void Recordset::abandonChange() noexcept
{
    const Checked checked(*d_);
    d_->clearEdit();
    // Unlike cancelUpdate(), this also forgets an unresolved insert or update. An unresolved
    // delete is kept.
    if (d_->unresolved_ && d_->unresolved_->op != RecordsetPrivate::WriteOp::Delete) {
        d_->unresolved_.reset();
    }
}

void Recordset::deleteCurrent()
{
    const Checked checked(*d_);
    d_->requireWritable();
    d_->requireIdle();
    d_->requireCurrent();
    d_->removeRow(d_->current_);
}

void Recordset::resync()
{
    // Remembered beforehand because the overload, given no row to keep, leaves the cursor at Eof;
    // a cursor that stood at Bof is put back below, unless no rows came.
    const Place place = d_->place_;
    resync(place == Place::Row ? std::optional(d_->current_) : std::nullopt);
    if (place == Place::Bof) {
        d_->place_ = d_->order_.count() == 0 ? Place::Eof : Place::Bof;
        d_->current_ = 0;
    }
}

void Recordset::requery()
{
    const Checked checked(*d_);
    d_->requireOpen();
    d_->requireIdle();
    std::optional<RecordsetPrivate::Result> result = d_->fetch();
    if (!result) {
        // A statement that has stopped returning rows closes the recordset here, whereas resync()
        // throws and keeps the old rows.
        close();
        return;
    }
    d_->adopt(std::move(*result));
    d_->placeOnPosition(0);
}

// ------------------------------------------------------------ by bookmark

int Recordset::positionOf(Bookmark row) const
{
    d_->requireOpen();
    const std::optional<std::size_t> position = d_->order_.positionOf(row);
    if (!position) {
        RecordsetPrivate::fail(kRowGone);
    }
    return int(*position + 1);
}

std::optional<Bookmark> Recordset::rowAfter(Bookmark row) const
{
    // Called for its check alone: a missing row throws, so an empty result can only mean that
    // there is no next row.
    positionOf(row);
    return d_->order_.next(row);
}

std::optional<Bookmark> Recordset::rowBefore(Bookmark row) const
{
    positionOf(row);
    return d_->order_.previous(row);
}

namespace {

void requireColumns(const RecordsetPrivate &d, const Recordset::Changes &changes)
{
    // Every column is checked before the first write, so a bad index cannot leave a change half
    // applied.
    for (const auto &[column, value] : changes) {
        d.requireColumn(column);
    }
}

} // namespace

Bookmark Recordset::update(Bookmark row, const Changes &changes)
{
    const Checked checked(*d_);
    positionOf(row);
    requireColumns(*d_, changes);
    // Tested after the row and columns but before writability: an empty change succeeds on a
    // read-only recordset, yet still fails for a row that is gone.
    if (changes.empty()) {
        return row;
    }
    d_->requireWritable();
    d_->requireIdle();
    Changes left = changes;
    return d_->updateRow(row, left);
}

Bookmark Recordset::insert(const Changes &values)
{
    const Checked checked(*d_);
    d_->requireWritable();
    d_->requireIdle();
    requireColumns(*d_, values);
    Changes left = values;
    return d_->insertRow(left);
}

void Recordset::remove(Bookmark row)
{
    const Checked checked(*d_);
    positionOf(row);
    d_->requireWritable();
    d_->requireIdle();
    d_->removeRow(row);
}

std::optional<Bookmark> Recordset::resync(std::optional<Bookmark> keep)
{
    const Checked checked(*d_);
    d_->requireOpen();
    d_->requireIdle();
    std::optional<RecordsetPrivate::Result> result = d_->fetch();
    if (!result) {
        throw EOleException(QStringLiteral("The statement no longer returns rows"));
    }
    // Both lookups must come before adopt(), which replaces the order that keep belongs to and
    // takes over the result. A row found again is followed to its new position; otherwise its old
    // position is used. If keep was at position 4 and is now at 6, the cursor goes to 6; if it has
    // vanished, to 4.
    const std::optional<std::size_t> oldPosition = keep ? d_->order_.positionOf(*keep) : std::nullopt;
    const std::optional<std::size_t> found = keep ? d_->findIn(*result, *keep) : std::nullopt;
    d_->adopt(std::move(*result));
    if (!keep) {
        d_->place_ = Place::Eof;
        d_->current_ = 0;
        return std::nullopt;
    }
    // The fresh store's slots are its positions, nothing deleted yet.
    d_->placeOnPosition(found ? *found : oldPosition.value_or(0));
    // An empty result has no row to stand on, so there is no bookmark to return.
    if (d_->place_ != Place::Row) {
        return std::nullopt;
    }
    return d_->current_;
}

} // namespace odbc
