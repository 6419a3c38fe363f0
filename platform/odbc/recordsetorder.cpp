/*
 * Converts between bookmarks, 0-based positions and store slots by way of ids, an id being a
 * bookmark less first_. While tree_ is empty a position is simply the id. The first removal builds
 * tree_ and gone_ together, and from then on append() and remove() must change both in step, until
 * reset() drops them. positionOf() and bookmarkAt() count through the tree, whereas next() and
 * previous() read the bits alone.
 */
#include "recordsetorder.h"

#include "staterule.h"

#include <bit>

namespace odbc {

namespace {

std::size_t lowBit(std::size_t i)
{
    // Keeps just the lowest set bit: 6 (binary 110) gives 2. Zero gives 0, so a loop that adds it
    // must start from 1.
    return i & (~i + 1);
}

void require(bool holds, const char *rule)
{
    requireRule(holds, "RecordsetOrder", rule);
}

} // namespace

void RecordsetOrder::checkInvariants() const
{
#ifndef NDEBUG
    require(removed_ <= ids_, "no more rows removed than entered");
    require(tree_.empty() == gone_.empty() && tree_.empty() == (removed_ == 0),
            "the deletion bits and the tree exactly once a row was removed");
    if (!tree_.empty()) {
        require(tree_.size() == ids_ + 1 && tree_[0] == 0 && gone_.size() == (ids_ + 63) / 64,
                "a tree node per id and a deletion bit per id");
        // append() takes over a new id's bit in the last word as it stands, so a stray one would
        // make the new row count as deleted.
        require(ids_ % 64 == 0 || gone_.back() >> (ids_ % 64) == 0, "no deletion bit past the last id");
        require(prefix(ids_) == count(), "the tree counts the rows still there");
    }
    for (const auto &[bookmark, slot] : slots_) {
        require(contains(bookmark), "a relocated row is a row of the order");
        require(slot != std::size_t(bookmark - first_), "a row is relocated only to another slot");
    }
#endif
}

void RecordsetOrder::reset(std::size_t rows, Bookmark first)
{
    first_ = first;
    ids_ = rows;
    removed_ = 0;
    gone_.clear();
    // clear() alone keeps the capacity, which grows with the rows of the last result.
    gone_.shrink_to_fit();
    tree_.clear();
    tree_.shrink_to_fit();
    slots_.clear();
    checkInvariants();
}

std::size_t RecordsetOrder::prefix(std::size_t ids) const
{
    std::size_t sum = 0;
    // `ids` is a number of leading ids, not an id: prefix(6) adds node 6 (ids 4 and 5) and node 4
    // (ids 0 to 3).
    for (std::size_t i = ids; i > 0; i -= lowBit(i)) {
        sum += tree_[i];
    }
    return sum;
}

void RecordsetOrder::buildTree()
{
    gone_.assign((ids_ + 63) / 64, 0);
    tree_.assign(ids_ + 1, 1);
    tree_[0] = 0;
    // One pass is enough: a node's sum is complete when the loop reaches it, and goes on to its
    // parent. All rows count as present here, so remove() must still take its own off.
    for (std::size_t i = 1; i <= ids_; ++i) {
        const std::size_t parent = i + lowBit(i);
        if (parent <= ids_) {
            tree_[parent] += tree_[i];
        }
    }
}

Bookmark RecordsetOrder::bookmarkAt(std::size_t position) const
{
    require(position < count(), "0 <= position < count()");
    if (tree_.empty()) {
        return Bookmark(first_ + position);
    }
    // The smallest id with position + 1 rows up to and including it.
    std::size_t index = 0;
    std::size_t remaining = position + 1;
    // With ids 0 to 4 and id 1 removed, position 1 looks for the second row: node 4 holds 3 and is
    // not skipped, node 2 holds 1 and is, node 3 holds the 1 remaining. The result is id 2. The
    // strict comparison keeps the search from ending on a removed id.
    for (std::size_t step = std::bit_floor(ids_); step > 0; step >>= 1) {
        if (index + step <= ids_ && tree_[index + step] < remaining) {
            index += step;
            remaining -= tree_[index];
        }
    }
    return Bookmark(first_ + index);
}

std::optional<std::size_t> RecordsetOrder::positionOf(Bookmark bookmark) const
{
    if (bookmark < first_ || std::size_t(bookmark - first_) >= ids_) {
        return std::nullopt;
    }
    const std::size_t id = bookmark - first_;
    if (tree_.empty()) {
        return id;
    }
    if (gone_[id >> 6] >> (id & 63) & 1u) {
        return std::nullopt;
    }
    // Counts the rows before this one, itself left out, hence 0-based.
    return prefix(id);
}

std::optional<Bookmark> RecordsetOrder::next(Bookmark bookmark) const
{
    require(bookmark >= first_ && bookmark < end(), "a step from a bookmark handed out");
    std::size_t id = std::size_t(bookmark - first_) + 1;
    while (id < ids_) {
        // Rows still there from `id` on, in this word of the bits.
        const std::uint64_t present = gone_.empty() ? ~std::uint64_t{0} : ~gone_[id >> 6] >> (id & 63);
        if (present != 0) {
            id += std::size_t(std::countr_zero(present));
            // Bits past the last id are clear in gone_ and look like rows, so the bound is needed
            // here.
            return id < ids_ ? std::optional<Bookmark>(Bookmark(first_ + id)) : std::nullopt;
        }
        id = (id | 63) + 1;
    }
    return std::nullopt;
}

std::optional<Bookmark> RecordsetOrder::previous(Bookmark bookmark) const
{
    require(bookmark >= first_ && bookmark < end(), "a step from a bookmark handed out");
    std::size_t id = bookmark - first_;
    while (id > 0) {
        --id;
        // Rows still there up to `id`, in this word of the bits.
        const std::uint64_t present = gone_.empty() ? ~std::uint64_t{0} : ~gone_[id >> 6] << (63 - (id & 63));
        if (present != 0) {
            // The shift put `id` in the top bit, so the leading zeros are the removed ids to step
            // down over.
            return Bookmark(first_ + id - std::size_t(std::countl_zero(present)));
        }
        // Goes to the word's first id; the decrement above then enters the word before.
        id &= ~std::size_t{63};
    }
    return std::nullopt;
}

std::size_t RecordsetOrder::slotOf(Bookmark bookmark) const
{
    if (!slots_.empty()) {
        if (const auto it = slots_.find(bookmark); it != slots_.end()) {
            return it->second;
        }
    }
    return bookmark - first_;
}

Bookmark RecordsetOrder::append(std::size_t slot)
{
    const std::size_t id = ids_++;
    const Bookmark bookmark = Bookmark(first_ + id);
    if (slot != id) {
        slots_[bookmark] = slot;
    }
    if (!tree_.empty()) {
        // Needed when ids_ passes a multiple of 64, as with the 65th id.
        if (gone_.size() * 64 < ids_) {
            gone_.push_back(0);
        }
        // The new node covers ids (i - lowbit(i), i]: itself plus the
        // rows of the ones before it in that range.
        const std::size_t i = ids_;
        tree_.push_back(std::uint32_t(1 + prefix(i - 1) - prefix(i - lowBit(i))));
    }
    checkInvariants();
    return bookmark;
}

void RecordsetOrder::relocate(Bookmark bookmark, std::size_t slot)
{
    require(contains(bookmark), "a row of the order to relocate");
    // A row in the slot of its own offset has no entry, as slotOf() falls back to that offset.
    if (slot == std::size_t(bookmark - first_)) {
        slots_.erase(bookmark);
    } else {
        slots_[bookmark] = slot;
    }
    checkInvariants();
}

void RecordsetOrder::remove(Bookmark bookmark)
{
    // A second removal of the same row would lower the tree's counts twice.
    if (!contains(bookmark)) {
        return;
    }
    if (tree_.empty()) {
        buildTree();
    }
    const std::size_t id = bookmark - first_;
    gone_[id >> 6] |= std::uint64_t{1} << (id & 63);
    // Visits the nodes whose range holds the id: for id 4 of 8 these are 5, 6 and 8.
    for (std::size_t i = id + 1; i <= ids_; i += lowBit(i)) {
        --tree_[i];
    }
    ++removed_;
    slots_.erase(bookmark);
    checkInvariants();
}

} // namespace odbc
