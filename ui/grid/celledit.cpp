/*
 * Tracks which field and record the editor's text belongs to: open binds a field, write and reload
 * settle the pending change, and follow, reset and dropField discard it.
 */
#include "celledit.h"

#include "field.h"

QString TCellEdit::open(TField *field)
{
    field_ = field;
    return reload();
}

QString TCellEdit::reload()
{
    pending_ = false;
    return field_ ? field_->editText() : QString();
}

void TCellEdit::write(const QString &typed)
{
    if (!pending_) {
        return;
    }
    if (field_ && (field_->showsExactly(field_->value()) || typed != field_->editText())) {
        field_->setText(typed);
    }
    pending_ = false;
}

bool TCellEdit::outdated(const TField *changed, const QString &shown) const
{
    return field_ && (!changed || changed == field_) && field_->editText() != shown;
}

bool TCellEdit::follow(int row, int distance)
{
    // Equal rows alone don't prove the same record: with the current record at row 4 before and
    // after a scroll of 1, row 4 now holds another one.
    if (row == row_ && distance == 0) {
        return false;
    }
    row_ = row;
    pending_ = false;
    return true;
}

void TCellEdit::reset(int row)
{
    dropField();
    row_ = row;
}

void TCellEdit::dropField() noexcept
{
    field_ = nullptr;
    pending_ = false;
}

bool TCellEdit::takeInputMethodReselect() noexcept
{
    const bool due = reselectInputMethod_;
    reselectInputMethod_ = false;
    return due;
}
