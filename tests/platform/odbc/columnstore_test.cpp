#include "columnstore.h"

#include <QDate>
#include <QDateTime>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using odbc::ColumnStore;
using odbc::StoreKind;

TEST(ColumnStoreTest, TextComesBackUnitForUnit)
{
    const std::u16string texts[] = {
        u"", u"plain", u"\u00e4\u20ac", u"\u4e2d\u6587", u"\U0001F600x\U0001F601",
        // Lone surrogates, which a UTF-8 codec would replace.
        std::u16string(1, char16_t(0xd83d)) + u"a", u"a" + std::u16string(1, char16_t(0xde00)),
        std::u16string(1, char16_t(0xde00)) + std::u16string(1, char16_t(0xd83d)),
    };
    for (const std::u16string &text : texts) {
        std::string bytes;
        odbc::appendUtf8(bytes, text.data(), text.size());
        const QString back = odbc::decodeUtf8(bytes);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(back.utf16()), std::size_t(back.size())), text);
    }
}

TEST(ColumnStoreTest, DriverTextKeepsWellFormedUtf8AndReplacesEachIllFormedPart)
{
    struct Case {
        std::string in;
        std::u16string out;
    };
    const Case cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {"\xe4\xb8\xad\xe6\x96\x87", u"\u4e2d\u6587"},
        {"\xf0\x9f\x98\x80!", u"\U0001F600!"},
        {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", u"\uffff\U0010FFFF"},
        // Stray continuation bytes and bytes no sequence starts with.
        {"a\x80\x80" "b", u"a\ufffd\ufffdb"},
        {"\xff\xc0\xc1", u"\ufffd\ufffd\ufffd"},
        // A sequence cut short, at the end or by the next character: one
        // replacement for the whole cut part.
        {"a\xf0\x9f\x98", u"a\ufffd"},
        {"\xe4\xb8" "a", u"\ufffda"},
        // Overlong forms, surrogates and code points past U+10FFFF.
        {"\xe0\x80\xaf", u"\ufffd\ufffd\ufffd"},
        {"\xed\xa0\x80x", u"\ufffd\ufffd\ufffdx"},
        {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
    };
    for (const Case &c : cases) {
        std::string stored = "<";
        odbc::appendCheckedUtf8(stored, c.in.data(), c.in.size());
        const QString back = odbc::decodeUtf8(stored);
        EXPECT_EQ(back, QLatin1Char('<') + QString::fromStdU16String(c.out)) << c.in;
    }
}

TEST(ColumnStoreTest, DatesAndTimestampsKeepEveryField)
{
    const odbc::TimestampParts stamps[] = {
        {2024, 2, 29, 23, 59, 59, 999999}, {0, 0, 0, 0, 0, 0, 0}, {-1, 12, 31, 0, 0, 0, 1}, {9999, 1, 1, 12, 0, 0, 500}};
    for (const auto &t : stamps) {
        const auto back = odbc::unpackTimestamp(odbc::packTimestamp(t));
        EXPECT_EQ(std::tie(back.year, back.month, back.day, back.hour, back.minute, back.second, back.microsecond),
                  std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond));
        const auto day = odbc::unpackDate(odbc::packDate({t.year, t.month, t.day}));
        EXPECT_EQ(std::tie(day.year, day.month, day.day), std::tie(t.year, t.month, t.day));
    }
}

// Rows across several chunks, NULLs among them, a 64-bit column that
// starts out in 32 bits and must widen late, and rows copied within the
// store while it grows (as a rewritten row is).
TEST(ColumnStoreTest, HoldsRowsAcrossChunks)
{
    ColumnStore store({StoreKind::Int32, StoreKind::Text, StoreKind::Binary, StoreKind::Decimal, StoreKind::Int64});
    ColumnStore narrow({StoreKind::Int32, StoreKind::Text, StoreKind::Binary, StoreKind::Decimal, StoreKind::Int64});
    const std::size_t rows = 3 * ColumnStore::kChunkRows + 5;
    const auto big = [&](std::size_t i) { return i == rows - 2 ? std::int64_t{1} << 40 : -std::int64_t(i); };
    const auto text = [](std::size_t i) { return QStringLiteral("row %1 \u4e2d").arg(i); };
    for (std::size_t i = 0; i < rows; ++i) {
        if (i % 7 == 0) {
            store.appendNull(0);
            store.appendNull(1);
        } else {
            store.appendFixed<std::int32_t>(0, std::int32_t(i));
            const QString t = text(i);
            store.appendUtf16(1, reinterpret_cast<const char16_t *>(t.utf16()), std::size_t(t.size()));
        }
        store.appendBytes(2, i % 5 == 0 ? "" : "\0x", i % 5 == 0 ? 0 : 2);
        const std::string number = std::to_string(i) + ".25";
        store.appendBytes(3, number.data(), number.size());
        store.appendFixed<std::int64_t>(4, big(i));
        store.commitRows(1);
        if (i == 5) {
            narrow.appendRow(store, i);
        }
    }
    for (std::size_t i = 0; i < 200; ++i) {
        store.appendRow(store, i * 97);
    }
    store.squeeze();
    ASSERT_EQ(store.rowCount(), rows + 200);
    for (std::size_t r = 0; r < store.rowCount(); ++r) {
        const std::size_t i = r < rows ? r : (r - rows) * 97;
        ASSERT_EQ(store.isNull(r, 0), i % 7 == 0) << r;
        if (i % 7 != 0) {
            ASSERT_EQ(store.value(r, 0), Variant(int(i))) << r;
            ASSERT_EQ(store.value(r, 1), Variant(text(i))) << r;
        }
        ASSERT_EQ(store.value(r, 2), Variant(i % 5 == 0 ? QByteArray() : QByteArray("\0x", 2))) << r;
        ASSERT_EQ(store.value(r, 3).get<Bcd>().toString(), QString::number(i) + QStringLiteral(".25"));
        ASSERT_EQ(store.value(r, 4), Variant(big(i))) << r;
        ASSERT_TRUE(store.sameValue(r, store, i, 1));
    }
    EXPECT_TRUE(narrow.sameValue(0, store, 5, 4)) << "32-bit and 64-bit layouts of the same value";
    EXPECT_FALSE(store.sameValue(1, store, 2, 1));
    EXPECT_FALSE(store.sameValue(0, store, 1, 0)) << "NULL against a value";
}

namespace {

// Rows as the fetcher appends them: blocks of 1000 (which straddle chunk
// boundaries), fixed-width values whose NULLs are marked after the block,
// then the block committed. `value` gives the Int64 of row i, `text` its
// text; every fifth Int32 is NULL.
template <typename Value, typename Text>
void fillInBlocks(ColumnStore &store, std::size_t rows, Value value, Text text)
{
    constexpr std::size_t kBlock = 1000;
    for (std::size_t first = 0; first < rows; first += kBlock) {
        const std::size_t n = std::min(kBlock, rows - first);
        std::vector<std::int32_t> ints(n);
        for (std::size_t r = 0; r < n; ++r) {
            ints[r] = std::int32_t(first + r);
        }
        const std::size_t base = store.rowCount();
        store.appendFixedRun(0, ints.data(), n);
        for (std::size_t r = 0; r < n; ++r) {
            if ((first + r) % 5 == 0) {
                store.setNull(0, base + r);
            }
            const std::string t = text(first + r);
            store.appendText(1, t.data(), t.size());
            store.appendFixed<std::int64_t>(2, value(first + r));
        }
        store.commitRows(n);
    }
}

const std::vector<StoreKind> kSharedKinds = {StoreKind::Int32, StoreKind::Text, StoreKind::Int64};

} // namespace

// A second read of the same rows keeps one copy: every chunk both stores
// finished is shared, the unfinished last one is not, a chunk with one
// value changed keeps its own copy, and whatever either store does later
// (widening a column, taking more rows) changes nothing in the other.
TEST(ColumnStoreTest, EqualChunksOfASecondReadAreSharedAndNeverChangedInPlace)
{
    const std::size_t rows = 3 * ColumnStore::kChunkRows + 123;
    const auto value = [](std::size_t i) { return std::int64_t(i) * 3; };
    const auto text = [](std::size_t i) { return "row " + std::to_string(i); };
    ColumnStore first(kSharedKinds);
    fillInBlocks(first, rows, value, text);

    ColumnStore same(kSharedKinds);
    same.shareWith(&first);
    fillInBlocks(same, rows, value, text);
    same.shareWith(nullptr);
    EXPECT_EQ(same.sharedChunkCount(), 3u * 3u) << "three finished chunks in each of three columns";

    // One text differs in the second chunk: that chunk of that column only.
    const std::size_t changed = ColumnStore::kChunkRows + 7;
    ColumnStore other(kSharedKinds);
    other.shareWith(&first);
    fillInBlocks(other, rows, value, [&](std::size_t i) { return i == changed ? std::string("new") : text(i); });
    other.shareWith(nullptr);
    EXPECT_EQ(other.sharedChunkCount(), 3u * 3u - 1u);
    EXPECT_EQ(other.value(changed, 1), Variant(QStringLiteral("new")));
    EXPECT_EQ(first.value(changed, 1), Variant(QStringLiteral("row %1").arg(changed)));

    // The shared 32-bit Int64 column widens in one store only, and rows
    // appended to one are not in the other.
    same.appendRow(first, 5);
    same.appendFixed<std::int32_t>(0, 1);
    same.appendText(1, "big", 3);
    same.appendFixed<std::int64_t>(2, std::int64_t{1} << 40);
    same.commitRows(1);
    ASSERT_EQ(same.rowCount(), rows + 2);
    EXPECT_EQ(same.value(rows + 1, 2), Variant(std::int64_t{1} << 40));
    EXPECT_EQ(first.rowCount(), rows);
    for (std::size_t r = 0; r < rows; r += 997) {
        for (const ColumnStore *store : {&first, &same, &other}) {
            ASSERT_EQ(store->isNull(r, 0), r % 5 == 0) << r;
            if (r % 5 != 0) {
                ASSERT_EQ(store->value(r, 0), Variant(int(r))) << r;
            }
            ASSERT_EQ(store->value(r, 2), Variant(value(r))) << r;
            if (store != &other || r != changed) {
                ASSERT_EQ(store->value(r, 1), Variant(QString::fromStdString(text(r)))) << r;
            }
        }
    }
    EXPECT_EQ(same.value(rows, 1), first.value(5, 1));
}

// Stores of other kinds, or whose columns are laid out otherwise, share
// nothing; nor does a store with its own rows as reference.
TEST(ColumnStoreTest, StoresOfOtherKindsOrLayoutsShareNothing)
{
    const std::size_t rows = 2 * ColumnStore::kChunkRows;
    const auto text = [](std::size_t i) { return std::to_string(i); };
    ColumnStore narrow(kSharedKinds);
    fillInBlocks(narrow, rows, [](std::size_t i) { return std::int64_t(i); }, text);
    ColumnStore wide(kSharedKinds);
    wide.shareWith(&narrow);
    // The first value already needs 64 bits: the Int64 column is wide from the start.
    fillInBlocks(wide, rows, [](std::size_t i) { return std::int64_t(i) + (i == 0 ? std::int64_t{1} << 40 : 0); }, text);
    EXPECT_EQ(wide.sharedChunkCount(), 2u * 2u) << "the Int32 and Text columns only";

    ColumnStore otherKinds({StoreKind::Int32, StoreKind::Binary, StoreKind::Int64});
    otherKinds.shareWith(&narrow);
    otherKinds.appendFixed<std::int32_t>(0, 0);
    otherKinds.appendBytes(1, "0", 1);
    otherKinds.appendFixed<std::int64_t>(2, 0);
    otherKinds.commitRows(1);
    EXPECT_EQ(otherKinds.sharedChunkCount(), 0u);

    narrow.shareWith(&narrow);
    narrow.appendRow(narrow, 0);
    EXPECT_EQ(narrow.sharedChunkCount(), 2u * 2u) << "only the chunks it shares with `wide`";
}

// PostgreSQL's date and timestamp text held packed gives back the very
// text read; any other form is refused, and a Time column that meets one
// holds every value as text from then on, the earlier ones unchanged,
// NULLs kept.
TEST(ColumnStoreTest, TemporalTextPackedComesBackAsRead)
{
    const char *packable[] = {"2024-02-29", "0001-01-01", "infinity", "-infinity", "0044-03-15 BC",
                              "2024-02-29 23:59:59.999999", "2024-02-29 23:59:59.5", "1999-12-31 00:00:00.000001",
                              "0044-03-15 12:00:00.25 BC", "10000-01-01", "16383-12-31 23:59:59"};
    for (const char *text : packable) {
        const std::optional<std::uint64_t> packed = odbc::packTemporalText(text);
        ASSERT_TRUE(packed) << text;
        std::string back;
        odbc::appendTemporalText(back, *packed);
        EXPECT_EQ(back, text);
    }
    const char *refused[] = {"", "12:30:00", "838:59:59", "2024-2-29", "02024-01-01", "16384-01-01", "infinit",
                             "2024-02-29 23:59:59.50", "2024-02-29 23:59:59.1234567", "2024-02-29T23:59:59",
                             "2024-02-29 23:59:59+02", "294276-12-31 23:59:59", "2024-02-29 BC BC"};
    for (const char *text : refused) {
        EXPECT_FALSE(odbc::packTemporalText(text)) << text;
    }
    EXPECT_EQ(odbc::temporalValue(*odbc::packTemporalText("2024-02-29 23:59:59.999999")),
              Variant(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::UTC)));
    EXPECT_EQ(odbc::temporalValue(*odbc::packTemporalText("2024-02-29")), Variant(QDate(2024, 2, 29)));
    EXPECT_EQ(odbc::temporalValue(*odbc::packTemporalText("10000-01-01")), Variant(QStringLiteral("10000-01-01")));

    // Across a chunk's end, then a value in another form late in the column.
    ColumnStore store({StoreKind::Time});
    ColumnStore packedCopy({StoreKind::Time});
    std::vector<std::string> texts;
    const std::size_t rows = ColumnStore::kChunkRows + 10;
    for (std::size_t i = 0; i < rows; ++i) {
        texts.push_back(i % 5 == 0 ? std::string() : i % 3 == 0 ? packable[i % std::size(packable)] : "2020-01-02 03:04:05");
    }
    texts.back() = "838:59:59";
    for (std::size_t i = 0; i < rows; ++i) {
        texts[i].empty() ? store.appendNull(0) : store.appendBytes(0, texts[i].data(), texts[i].size());
        store.commitRows(1);
        if (i + 1 < rows) {
            packedCopy.appendRow(store, i);
        }
    }
    for (std::size_t i = 0; i + 1 < rows; ++i) {
        ASSERT_EQ(store.isNull(i, 0), texts[i].empty()) << i;
        ASSERT_EQ(store.textAt(i, 0), texts[i]) << i;
        ASSERT_TRUE(packedCopy.sameValue(i, store, i, 0)) << i;
        ASSERT_EQ(packedCopy.value(i, 0), store.value(i, 0)) << i;
    }
    EXPECT_EQ(store.value(rows - 1, 0), Variant(QStringLiteral("838:59:59")));
    packedCopy.appendRow(store, rows - 1);
    EXPECT_EQ(packedCopy.bytes(rows - 1, 0), "838:59:59");
    EXPECT_EQ(packedCopy.textAt(3, 0), texts[3]);
}
