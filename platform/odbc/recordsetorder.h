#pragma once

#ifndef TB_ODBC_INTERNAL
#error "recordsetorder.h is private to platform/odbc/: use the public headers in platform/odbc/include"
#endif

// Private to platform/odbc/.

#include "recordset.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace odbc {

// The rows of an open recordset in their order, by bookmark.
//
// Every row gets the next bookmark when it enters (the fetched rows in
// order, then each inserted row), so the order is always the order of the
// bookmarks and a bookmark is never handed out twice. A deleted row leaves
// a gap. Until the first deletion, position and bookmark differ by a
// constant; afterwards a Fenwick tree over the bookmarks counts the rows
// still there, which makes position <-> bookmark O(log n) without ever
// shifting an array.
//
// A row's values live in a store slot, the same number as its bookmark's
// offset unless the row was rewritten into a new slot (an update) or
// inserted after such a rewrite; those few are kept in a map.
class RecordsetOrder {
public:
    // `rows` rows in slots 0..rows-1, bookmarks from `first` on.
    void reset(std::size_t rows, Bookmark first);

    std::size_t count() const noexcept { return ids_ - removed_; }
    // 0-based position < count(); a Debug build stops on any other.
    Bookmark bookmarkAt(std::size_t position) const;
    // Nothing for a bookmark that is not (or no longer) in the order.
    std::optional<std::size_t> positionOf(Bookmark bookmark) const;
    bool contains(Bookmark bookmark) const { return positionOf(bookmark).has_value(); }
    // The row after and before one in the order, without counting
    // positions: a step over the deletion bits, O(1) unless a long run of
    // rows was deleted.
    // `bookmark` must have been handed out (it may have been removed since).
    std::optional<Bookmark> next(Bookmark bookmark) const;
    std::optional<Bookmark> previous(Bookmark bookmark) const;
    std::size_t slotOf(Bookmark bookmark) const;
    // One past the last bookmark handed out.
    Bookmark end() const noexcept { return Bookmark(first_ + ids_); }

    // A new row at the end, its values in `slot`.
    Bookmark append(std::size_t slot);
    // Of a row in the order.
    void relocate(Bookmark bookmark, std::size_t slot);
    void remove(Bookmark bookmark);

    // In a Debug build, stops the program where the order breaks a rule of
    // its own (the counts, the deletion bits and the tree agree; relocated
    // rows are rows of the order); run after every change.
    void checkInvariants() const;

private:
    std::size_t prefix(std::size_t ids) const; // rows among the first `ids` ids
    void buildTree();

    Bookmark first_ = 1;
    std::size_t ids_ = 0;
    std::size_t removed_ = 0;
    std::vector<std::uint64_t> gone_;  // a bit per id, once a row was removed
    std::vector<std::uint32_t> tree_;  // 1-based Fenwick tree, once a row was removed
    std::unordered_map<Bookmark, std::size_t> slots_;
};

} // namespace odbc
