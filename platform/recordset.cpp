/*
 * Forwards the public recordset calls to the RecordsetPrivate that each Recordset creates for
 * itself, which holds the cursor, the rows and any edit under way. Apart from the runtime check in
 * create(), nothing is decided here: arguments, results and exceptions pass through unchanged.
 */
#include "recordset.h"

#include "connectionobject.h"
#include "odbcruntime.h"
#include "recordsetprivate.h"

namespace odbc {

std::unique_ptr<Recordset> Recordset::create()
{
    // Checked before anything is allocated, so a refused call leaves no half-made object behind.
    if (!Runtime::isInitialized()) {
        throw Exception(QString::fromLatin1(kErrorCreatingObject));
    }
    return std::unique_ptr<Recordset>(new Recordset());
}

Recordset::Recordset() : d_(std::make_unique<RecordsetPrivate>()) {}

// Defaulted here rather than in the header because destroying the private object needs its
// complete type, from recordsetprivate.h.
Recordset::~Recordset() = default;

void Recordset::open(Command &command, CursorTypeEnum /*always static*/, LockTypeEnum /*always optimistic*/,
                     int /*options: the command type says it all*/)
{
    // Only the command goes on, so asking for another cursor or lock type raises no error and
    // changes nothing.
    d_->open(command);
}

bool Recordset::isOpen() const
{
    return d_->isOpen();
}

void Recordset::close() noexcept
{
    // Under noexcept, an exception escaping from this call would end the program.
    d_->close();
}

bool Recordset::supports(CursorOptionEnum option) const
{
    return d_->supports(option);
}

const std::vector<ColumnInfo> &Recordset::columns() const
{
    return d_->columns();
}

bool Recordset::bof() const
{
    return d_->bof();
}

bool Recordset::eof() const
{
    return d_->eof();
}

void Recordset::moveFirst()
{
    d_->moveFirst();
}

void Recordset::moveLast()
{
    d_->moveLast();
}

void Recordset::moveNext()
{
    d_->moveNext();
}

void Recordset::movePrevious()
{
    d_->movePrevious();
}

int Recordset::recordCount() const
{
    return d_->recordCount();
}

int Recordset::absolutePosition() const
{
    return d_->absolutePosition();
}

void Recordset::setAbsolutePosition(int position)
{
    // Handed on as given, with no range check at this level.
    d_->setAbsolutePosition(position);
}

Bookmark Recordset::bookmark() const
{
    return d_->bookmark();
}

void Recordset::setBookmark(Bookmark bookmark)
{
    d_->setBookmark(bookmark);
}

Variant Recordset::value(int index) const
{
    return d_->value(index);
}

Variant Recordset::valueAt(Bookmark row, int index) const
{
    return d_->valueAt(row, index);
}

void Recordset::addNew()
{
    d_->addNew();
}

void Recordset::setValue(int index, const Variant &value)
{
    d_->setValue(index, value);
}

EditModeEnum Recordset::editMode() const
{
    return d_->editMode();
}

void Recordset::update()
{
    // Nothing is caught here, so a failed write reaches the caller as the exception it threw.
    d_->update();
}

void Recordset::cancelUpdate() noexcept
{
    d_->cancelUpdate();
}

void Recordset::deleteCurrent()
{
    d_->deleteCurrent();
}

void Recordset::resync()
{
    d_->resync();
}

void Recordset::requery()
{
    d_->requery();
}

} // namespace odbc
