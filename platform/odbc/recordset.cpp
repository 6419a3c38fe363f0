#include "recordset.h"

#include "connectionobject.h"
#include "odbcruntime.h"
#include "recordsetprivate.h"

#include <limits>

namespace odbc {

using namespace recordsetmessage;
using Place = RecordsetPrivate::Place;

std::unique_ptr<Recordset> Recordset::create()
{
    if (!Runtime::isInitialized()) {
        throw Exception(QString::fromLatin1(kErrorCreatingObject));
    }
    return std::unique_ptr<Recordset>(new Recordset());
}

Recordset::Recordset() : d_(std::make_unique<RecordsetPrivate>()) {}

Recordset::~Recordset() = default;

void Recordset::open(Command &command, CursorTypeEnum /*always static*/, LockTypeEnum /*always optimistic*/,
                     int /*options: the command type says it all*/)
{
    close();
    d_->connection_ = command.activeConnection();
    if (!d_->connection_) {
        RecordsetPrivate::fail(kNoConnection);
    }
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
    d_->open_ = false;
    d_->schema_ = RecordsetSchema();
    d_->forgetRows();
    d_->order_.reset(0, d_->order_.end());
    d_->place_ = Place::Bof;
    d_->current_ = 0;
    d_->editMode_ = adEditNone;
    d_->pending_.clear();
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
    static const std::vector<ColumnInfo> none;
    return d_->open_ ? d_->schema_.infos : none;
}

bool Recordset::bof() const
{
    d_->requireOpen();
    return d_->place_ == Place::Bof || d_->order_.count() == 0;
}

bool Recordset::eof() const
{
    d_->requireOpen();
    return d_->place_ == Place::Eof || d_->order_.count() == 0;
}

void Recordset::moveFirst()
{
    d_->requireOpen();
    if (d_->order_.count() == 0) {
        d_->place_ = Place::Bof;
        return;
    }
    d_->placeOnPosition(0);
}

void Recordset::moveLast()
{
    d_->requireOpen();
    if (d_->order_.count() == 0) {
        d_->place_ = Place::Eof;
        return;
    }
    d_->placeOnPosition(d_->order_.count() - 1);
}

void Recordset::moveNext()
{
    d_->requireOpen();
    if (eof()) {
        RecordsetPrivate::fail(kNoCurrentRow);
    }
    if (d_->place_ == Place::Bof) {
        d_->placeOnPosition(0);
        return;
    }
    const std::optional<Bookmark> next = d_->order_.next(d_->current_);
    if (!next) {
        d_->place_ = Place::Eof;
        d_->current_ = 0;
        return;
    }
    d_->current_ = *next;
}

void Recordset::movePrevious()
{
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
    return position ? int(*position + 1) : -1;
}

void Recordset::setAbsolutePosition(int position)
{
    d_->requireOpen();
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
    if (d_->editMode_ == adEditAdd) {
        const auto it = d_->pending_.find(index);
        return it == d_->pending_.end() ? Variant() : it->second;
    }
    d_->requireCurrent();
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
    return d_->store_.value(d_->order_.slotOf(row), index);
}

void Recordset::addNew()
{
    d_->requireWritable();
    d_->requireIdle();
    d_->editMode_ = adEditAdd;
    d_->pending_.clear();
}

void Recordset::setValue(int index, const Variant &value)
{
    d_->requireColumn(index);
    d_->requireWritable();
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
    d_->requireOpen();
    if (d_->editMode_ == adEditNone) {
        return;
    }
    d_->requireWritable();
    if (d_->editMode_ == adEditInProgress) {
        if (!d_->order_.contains(d_->editRow_)) {
            RecordsetPrivate::fail(kNoCurrentRow);
        }
        std::size_t slot = d_->order_.slotOf(d_->editRow_);
        if (!d_->pending_.empty()) {
            d_->requireIdentified(slot);
            ColumnStore landed;
            const bool landedBefore = d_->earlierWriteLanded(RecordsetPrivate::WriteOp::Update, slot, landed);
            if (landedBefore) {
                // Posted again after a lost COMMIT that did land: the row
                // as stored now is what any change left is measured from.
                d_->store_.appendRow(landed, 0);
                slot = d_->store_.rowCount() - 1;
                d_->order_.relocate(d_->editRow_, slot);
            }
            // Otherwise every value typed is written, one equal to the
            // value read too: the write then finds another user's change.
            if (!landedBefore || !d_->dropWrittenValues(slot)) {
                writeEdit(slot);
            }
        }
        d_->clearEdit();
        return;
    }
    ColumnStore landed;
    if (d_->earlierWriteLanded(RecordsetPrivate::WriteOp::Insert, std::nullopt, landed)) {
        // The new row is in the table already: it is shown, and only the
        // values changed since that insert are written, to that row.
        d_->store_.appendRow(landed, 0);
        const std::size_t slot = d_->store_.rowCount() - 1;
        const Bookmark row = d_->order_.append(slot);
        if (!d_->dropWrittenValues(slot)) {
            const Place place = d_->place_;
            const Bookmark current = d_->current_;
            d_->editMode_ = adEditInProgress;
            d_->editRow_ = row;
            try {
                writeEdit(slot);
            } catch (...) {
                // Still an insert to the caller, which posts it again: the
                // row is looked up once more, as either write left it.
                ColumnStore alsoReadBack;
                if (d_->unresolved_ && d_->unresolved_->op == RecordsetPrivate::WriteOp::Update) {
                    alsoReadBack = std::move(d_->unresolved_->readBack);
                }
                d_->unresolved_ = RecordsetPrivate::Unresolved{RecordsetPrivate::WriteOp::Insert, 0,
                                                               ColumnStore(storeKinds(d_->schema_.columns)),
                                                               std::move(alsoReadBack)};
                d_->unresolved_->readBack.appendRow(d_->store_, slot);
                d_->order_.remove(row);
                d_->editMode_ = adEditAdd;
                d_->editRow_ = 0;
                d_->place_ = place;
                d_->current_ = current;
                throw;
            }
        }
        d_->current_ = row;
        d_->place_ = Place::Row;
        d_->clearEdit();
        return;
    }
    ColumnStore after(storeKinds(d_->schema_.columns));
    if (d_->write(std::nullopt, after)) {
        d_->store_.appendRow(after, 0);
    } else {
        d_->appendWritten(std::nullopt, d_->pending_);
        d_->unidentified_.insert(d_->store_.rowCount() - 1);
    }
    d_->current_ = d_->order_.append(d_->store_.rowCount() - 1);
    d_->place_ = Place::Row;
    d_->clearEdit();
}

void Recordset::writeEdit(std::size_t slot)
{
    ColumnStore after(storeKinds(d_->schema_.columns));
    const bool readBack = d_->write(slot, after);
    // The row takes a new slot; its bookmark and place stay.
    if (readBack) {
        d_->store_.appendRow(after, 0);
    } else {
        d_->appendWritten(slot, d_->pending_);
        d_->unidentified_.insert(d_->store_.rowCount() - 1);
    }
    d_->order_.relocate(d_->editRow_, d_->store_.rowCount() - 1);
}

void Recordset::cancelUpdate() noexcept
{
    d_->clearEdit();
}

void Recordset::abandonChange() noexcept
{
    d_->clearEdit();
    if (d_->unresolved_ && d_->unresolved_->op != RecordsetPrivate::WriteOp::Delete) {
        d_->unresolved_.reset();
    }
}

void Recordset::deleteCurrent()
{
    d_->requireWritable();
    d_->requireIdle();
    d_->requireCurrent();
    d_->requireIdentified(d_->order_.slotOf(d_->current_));
    d_->remove(d_->order_.slotOf(d_->current_));
    const std::size_t position = *d_->order_.positionOf(d_->current_);
    d_->order_.remove(d_->current_);
    d_->placeOnPosition(position);
}

void Recordset::resync()
{
    d_->requireOpen();
    d_->requireIdle();
    std::optional<RecordsetPrivate::Result> result = d_->fetch();
    if (!result) {
        throw EOleException(QStringLiteral("The statement no longer returns rows"));
    }
    const Place place = d_->place_;
    const std::optional<std::size_t> oldPosition =
        place == Place::Row ? d_->order_.positionOf(d_->current_) : std::nullopt;
    const std::optional<std::size_t> found = d_->findCurrentIn(*result);

    d_->adopt(std::move(*result));
    if (place == Place::Bof) {
        d_->place_ = d_->order_.count() == 0 ? Place::Eof : Place::Bof;
        d_->current_ = 0;
    } else if (place == Place::Eof) {
        d_->place_ = Place::Eof;
        d_->current_ = 0;
    } else {
        // The fresh store's slots are its positions, nothing deleted yet.
        d_->placeOnPosition(found ? *found : oldPosition.value_or(0));
    }
}

void Recordset::requery()
{
    d_->requireOpen();
    d_->requireIdle();
    std::optional<RecordsetPrivate::Result> result = d_->fetch();
    if (!result) {
        close();
        return;
    }
    d_->adopt(std::move(*result));
    d_->placeOnPosition(0);
}

} // namespace odbc
