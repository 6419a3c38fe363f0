/*
 * Drives a RecordsetOrder through append, remove and relocate and compares its answers with
 * expected ones. A randomized test changes the order and its model in step, then looks up each
 * remaining row both ways, position to bookmark and back. Two further tests use fixed layouts, one
 * for the neighbours on either side of a deleted run and one for arguments that must end the
 * process.
 */
#include "recordsetorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <vector>

using odbc::Bookmark;
using odbc::RecordsetOrder;

// Random inserts, deletes and rewrites checked against a plain vector
// after every step: positions, bookmarks, slots and gaps.
TEST(RecordsetOrderTest, AgreesWithASimpleModel)
{
    for (const std::size_t initial : {std::size_t{0}, std::size_t{1}, std::size_t{300}}) {
        SCOPED_TRACE(initial);
        RecordsetOrder order;
        // Bookmarks start at 41 while positions and slots start at 0, so mixing them up shows:
        // with 300 rows, position 299 is slot 299 but bookmark 340.
        const Bookmark first = 41;
        order.reset(initial, first);
        std::vector<Bookmark> rows; // the model: bookmarks in order
        std::map<Bookmark, std::size_t> slotOf;
        std::size_t nextSlot = initial;
        for (std::size_t i = 0; i < initial; ++i) {
            rows.push_back(Bookmark(first + i));
            slotOf[Bookmark(first + i)] = i;
        }
        std::mt19937 random(7);
        for (int step = 0; step < 1500; ++step) {
            const int what = int(random() % 3);
            // An empty order must append, since the other branches take a remainder by rows.size()
            // and would divide by zero.
            if (what == 0 || rows.empty()) {
                const Bookmark added = order.append(nextSlot);
                // Growing bookmarks keep rows sorted, which the binary_search below relies on.
                EXPECT_TRUE(rows.empty() || added > rows.back());
                rows.push_back(added);
                slotOf[added] = nextSlot++;
            } else if (what == 1) {
                const std::size_t at = random() % rows.size();
                order.remove(rows[at]);
                rows.erase(rows.begin() + std::ptrdiff_t(at));
            } else {
                const Bookmark moved = rows[random() % rows.size()];
                // Only the slot changes; the row keeps its bookmark and position. The new slot
                // number was never used before, so a stale one cannot match by chance.
                order.relocate(moved, nextSlot);
                slotOf[moved] = nextSlot++;
            }
            ASSERT_EQ(order.count(), rows.size());
            for (std::size_t p = 0; p < rows.size(); ++p) {
                ASSERT_EQ(order.bookmarkAt(p), rows[p]) << "step " << step;
                ASSERT_EQ(order.positionOf(rows[p]), p);
                ASSERT_EQ(order.slotOf(rows[p]), slotOf[rows[p]]);
                ASSERT_EQ(order.next(rows[p]), p + 1 < rows.size() ? std::optional(rows[p + 1]) : std::nullopt);
                ASSERT_EQ(order.previous(rows[p]), p > 0 ? std::optional(rows[p - 1]) : std::nullopt);
            }
            for (Bookmark b = first - 2; b < order.end() + 2; ++b) {
                const bool present = std::binary_search(rows.begin(), rows.end(), b);
                ASSERT_EQ(order.contains(b), present) << "bookmark " << b;
            }
        }
    }
}

// Steps over a long run of deleted rows, across words of the deletion bits.
TEST(RecordsetOrderTest, StepsOverLongGaps)
{
    RecordsetOrder order;
    order.reset(500, 1);
    for (Bookmark b = 11; b <= 400; ++b) {
        order.remove(b);
    }
    EXPECT_EQ(order.next(10), std::optional<Bookmark>(401));
    EXPECT_EQ(order.previous(401), std::optional<Bookmark>(10));
    // Bookmarks 1 to 10 hold positions 0 to 9, so 401 comes next at position 10.
    EXPECT_EQ(order.positionOf(401), std::optional<std::size_t>(10));
    for (Bookmark b = 401; b <= 500; ++b) {
        order.remove(b);
    }
    EXPECT_EQ(order.next(10), std::nullopt);
    EXPECT_EQ(order.bookmarkAt(order.count() - 1), 10u);
}

#ifndef NDEBUG
// A position or bookmark outside the order is a fault of the caller: a
// Debug build stops there instead of handing out another row's bookmark.
TEST(RecordsetOrderDeathTest, StopsOnAPositionOrBookmarkOutsideTheOrder)
{
    RecordsetOrder order;
    order.reset(3, 1);
    EXPECT_DEATH(order.bookmarkAt(3), "0 <= position < count");
    order.remove(2);
    // Position 2 was valid until the removal left two rows.
    EXPECT_DEATH(order.bookmarkAt(2), "0 <= position < count");
    EXPECT_DEATH(order.relocate(2, 9), "a row of the order to relocate");
    EXPECT_DEATH(order.previous(0), "a bookmark handed out");
}
#endif
