/*
 * Keeps a deque of consecutive result rows and the index of the current one, reading through a
 * borrowed cursor. A fill drops the held rows, puts the cursor on a starting row and grows the
 * deque outwards from its edges until it is full or the result ends. Steps change only the index
 * until they reach an edge, where one row is read in and, if the window overflows, one leaves at
 * the other end. Public changes open a ChangeScope, so the invariants are checked again as each
 * one returns, nested calls included.
 */
#include "recordwindow.h"

#include "staterule.h"

#include <algorithm>
#include <set>

namespace {

void require(bool holds, const char *rule)
{
    requireRule(holds, "TRecordWindow", rule);
}

} // namespace

// ------------------------------------------------------------------ rules

void TRecordWindow::checkInvariants() const
{
#ifndef NDEBUG
    require(rows_.empty() ? current_ == -1 : current_ >= 0 && current_ < rowCount(),
            "the current row is a held row, and none is current when none is held");
    require(std::count_if(rows_.begin(), rows_.end(), [](const Row &r) { return r.isNew; }) <= 1,
            "at most one new row");
    require(std::all_of(rows_.begin(), rows_.end(), [](const Row &r) { return !r.isNew || r.position == -1; }),
            "the new row has no place in the result");
    // A new row is left out of the duplicate test, since its bookmark is just the default 0, which
    // a row of the result may also have.
    std::set<TBookmark> held;
    for (const Row &r : rows_) {
        require(r.isNew || held.insert(r.bookmark).second, "no row of the result held twice");
    }
    require(capacity_ >= 1, "room for a row");
#endif
}

const TRecordWindow::Row &TRecordWindow::heldRow(int row) const
{
    require(row >= 0 && row < rowCount(), "0 <= row < rowCount()");
    return rows_[std::size_t(row)];
}

void TRecordWindow::requireCursor() const
{
    require(cursor_ != nullptr, "a cursor to read rows through");
}

void TRecordWindow::setCursor(TRecordCursor *cursor) noexcept
{
    const ChangeScope scope(*this);
    cursor_ = cursor;
    clear();
}

void TRecordWindow::setCapacity(int rows) noexcept
{
    // The held rows can outnumber a reduced capacity, so full() tests with >= and no invariant
    // compares the two.
    const ChangeScope scope(*this);
    capacity_ = std::max(1, rows);
}

Variant TRecordWindow::value(int row, int column) const
{
    const Row &r = heldRow(row);
    if (r.isNew || column < 0 || column >= static_cast<int>(r.values.size())) {
        return {};
    }
    // The optional tells a column not read yet from one read as null, so a null is fetched only
    // once too. Held rows imply a cursor, because setCursor drops them whenever it changes it.
    std::optional<Variant> &cached = r.values[column];
    if (!cached) {
        cached = cursor_->value(r.bookmark, column);
    }
    return *cached;
}

int TRecordWindow::find(TBookmark bookmark) const
{
    for (int i = 0; i < rowCount(); ++i) {
        if (!rows_[i].isNew && rows_[i].bookmark == bookmark) {
            return i;
        }
    }
    return -1;
}

// ----------------------------------------------------------------- reading

TRecordWindow::Row TRecordWindow::currentRow() const
{
    Row r;
    r.bookmark = cursor_->bookmark();
    r.position = cursor_->position();
    r.values.resize(cursor_->columnCount());
    return r;
}

TRecordWindow::Row TRecordWindow::newRow() const
{
    Row r;
    r.isNew = true;
    r.values.resize(cursor_->columnCount());
    return r;
}

// On success the cursor is left on the row found, and appendNext relies on this when it calls
// currentRow straight afterwards. rowBefore and prependPrior work the same way.
std::optional<TBookmark> TRecordWindow::rowAfter(TBookmark row)
{
    requireCursor();
    cursor_->moveTo(row);
    cursor_->moveNext();
    if (cursor_->atEnd()) {
        return std::nullopt;
    }
    return cursor_->bookmark();
}

std::optional<TBookmark> TRecordWindow::rowBefore(TBookmark row)
{
    requireCursor();
    cursor_->moveTo(row);
    cursor_->movePrior();
    if (cursor_->atBegin()) {
        return std::nullopt;
    }
    return cursor_->bookmark();
}

// Both read from the held edge row's bookmark, not from wherever the cursor
// stands: something else may have moved it since.
bool TRecordWindow::appendNext()
{
    if (rows_.empty() || !rowAfter(rows_.back().bookmark)) {
        return false;
    }
    rows_.push_back(currentRow());
    return true;
}

bool TRecordWindow::prependPrior()
{
    if (rows_.empty() || !rowBefore(rows_.front().bookmark)) {
        return false;
    }
    rows_.push_front(currentRow());
    return true;
}

// ----------------------------------------------------------------- filling

void TRecordWindow::clear() noexcept
{
    const ChangeScope scope(*this);
    rows_.clear();
    current_ = -1;
}

void TRecordWindow::fillFromFirst()
{
    const ChangeScope scope(*this);
    requireCursor();
    clear();
    cursor_->moveFirst();
    // After moveFirst, only an empty result is at its end; without this test currentRow would read
    // a row that does not exist.
    if (cursor_->atEnd()) {
        return;
    }
    rows_.push_back(currentRow());
    while (!full() && appendNext()) {
    }
    current_ = 0;
}

void TRecordWindow::fillFromLast()
{
    const ChangeScope scope(*this);
    requireCursor();
    clear();
    cursor_->moveLast();
    if (cursor_->atBegin()) {
        return;
    }
    rows_.push_front(currentRow());
    while (!full() && prependPrior()) {
    }
    current_ = rowCount() - 1;
}

void TRecordWindow::rebuildAround(TBookmark anchor, int index)
{
    const ChangeScope scope(*this);
    requireCursor();
    // The anchor is read before the window is cleared, so a moveTo that throws because the row is
    // gone leaves the held rows untouched.
    cursor_->moveTo(anchor);
    Row anchorRow = currentRow();
    clear();
    rows_.push_back(std::move(anchorRow));
    // Rows after the anchor up to its place, then rows before it, then
    // whatever room is left after it again: near the end of the result the
    // anchor moves down rather than leave the window short.
    const int wantAfter = capacity_ - 1 - std::clamp(index, 0, capacity_ - 1);
    // With capacity 5 and index 1, up to 3 rows are wanted after the anchor. If only 1 exists, the
    // next loop can take 3 before it, and the anchor ends at index 3 instead of 1.
    for (int after = 0; after < wantAfter && appendNext(); ++after) {
    }
    int before = 0;
    while (!full() && prependPrior()) {
        ++before;
    }
    while (!full() && appendNext()) {
    }
    current_ = before;
}

void TRecordWindow::rebuildAtPosition(int position, int index)
{
    const ChangeScope scope(*this);
    requireCursor();
    cursor_->moveToPosition(position);
    rebuildAround(cursor_->bookmark(), index);
}

// ------------------------------------------------------------------ moving

TRecordWindow::Step TRecordWindow::moveBy(int distance)
{
    const ChangeScope scope(*this);
    Step step;
    // The unit carries the sign, so moved meets distance exactly; a distance of 0 never enters the
    // loop. For -3 with one held row and one unread row before the current one, the result is
    // moved -2 with ranOut set.
    const int unit = distance > 0 ? 1 : -1;
    while (step.moved != distance) {
        if (!(unit > 0 ? stepForward(step) : stepBack(step))) {
            step.ranOut = true;
            break;
        }
        step.moved += unit;
    }
    return step;
}

bool TRecordWindow::stepForward(Step &step)
{
    if (current_ + 1 < rowCount()) {
        ++current_;
        return true;
    }
    if (!appendNext()) {
        return false;
    }
    // Dropping the front row lowers the index of every row still held by one, which shift reports
    // as -1. stepBack mirrors this with +1.
    if (rowCount() > capacity_) {
        rows_.pop_front();
        --step.shift;
    }
    current_ = rowCount() - 1;
    return true;
}

bool TRecordWindow::stepBack(Step &step)
{
    if (current_ > 0) {
        --current_;
        return true;
    }
    if (!prependPrior()) {
        return false;
    }
    if (rowCount() > capacity_) {
        rows_.pop_back();
        ++step.shift;
    }
    current_ = 0;
    return true;
}

// --------------------------------------------------------------- new rows

void TRecordWindow::insertNewRow()
{
    const ChangeScope scope(*this);
    requireCursor();
    require(std::none_of(rows_.begin(), rows_.end(), [](const Row &r) { return r.isNew; }),
            "one new row at a time");
    // An empty window has current_ at -1, which would put the insert position before begin().
    // Otherwise current_ stays as it is and now denotes the new row: A B C with B current and
    // capacity 3 becomes A, new, B.
    if (rows_.empty()) {
        current_ = 0;
    }
    rows_.insert(rows_.begin() + current_, newRow());
    if (rowCount() > capacity_) {
        rows_.pop_back();
    }
}

void TRecordWindow::appendNewRow()
{
    const ChangeScope scope(*this);
    requireCursor();
    require(std::none_of(rows_.begin(), rows_.end(), [](const Row &r) { return r.isNew; }),
            "one new row at a time");
    fillFromLast();
    // Makes room at the front so that the new row fits: rows 8 9 10 at capacity 3 become 9, 10,
    // new. At capacity 1 the new row stands alone.
    while (full() && !rows_.empty()) {
        rows_.pop_front();
    }
    rows_.push_back(newRow());
    current_ = rowCount() - 1;
}
