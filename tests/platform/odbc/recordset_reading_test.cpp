// Opening a result and moving over it: results without columns or without
// one base table, a second read of the same rows, the progress of an open.

#include "recordset_fixture.h"

#include "openprogress.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator, which leaves malloc's statistics empty.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

using namespace odbc;
using namespace recordsettest;

// A statement that returns no columns is no error: open() runs it and hands back a recordset that
// is closed. Asking such a closed recordset what it supports answers false instead of throwing.
TEST_P(RecordsetTest, SkipsResultsWithoutColumns)
{
    createTable(QStringLiteral("rs_rowless"), QStringLiteral("a INT"));
    // The UPDATE matches nothing, since the only row holds 1, so a statement that affects no rows
    // is covered as well as one that does.
    for (const QString &sql : {QStringLiteral("INSERT INTO rs_rowless VALUES (1)"),
                               QStringLiteral("UPDATE rs_rowless SET a = 2 WHERE a = 99")}) {
        auto rs = open(sql);
        EXPECT_FALSE(rs->isOpen()) << sql.toStdString();
        EXPECT_FALSE(rs->supports(adBookmark));
    }
    // A count of 1 shows that the INSERT really ran, and ran once.
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM rs_rowless")), QStringLiteral("1"));

    if (mariaDb()) {
        // Only MariaDB runs batches (with its multi-statement option); the
        // SQLite driver refuses a second statement.
        auto batches = ConnectionObject::create();
        // The option goes on a connection of its own, so the fixture's connection keeps its usual
        // behaviour.
        batches->open(connectionString() + QStringLiteral(";Extended Properties=\"OPTION=67108864\""), {},
                      {}, 0);
        // Two results without columns come before the SELECT, and open() has to pass over both.
        // The row holds 1, the UPDATE makes it 2, and 40 + 2 gives the 42 expected below; 41 would
        // mean that the UPDATE was skipped.
        auto rs = open(QStringLiteral("SET @rs_x = 40; UPDATE rs_rowless SET a = a + 1; SELECT @rs_x + a AS x FROM "
                                      "rs_rowless"),
                       adCmdText, batches.get());
        ASSERT_TRUE(rs->isOpen());
        EXPECT_EQ(rs->recordCount(), 1);
        EXPECT_EQ(rs->value(0), Variant(42));
    }
}

TEST_P(RecordsetTest, CursorMovesOverEmptyOneAndManyRows)
{
    createTable(QStringLiteral("rs_cursor"), QStringLiteral("id INT PRIMARY KEY"));
    // No row, one row that is both first and last, and enough rows to have some in the middle.
    for (const int rows : {0, 1, 5}) {
        SCOPED_TRACE(rows);
        exec(QStringLiteral("DELETE FROM rs_cursor"));
        for (int i = 1; i <= rows; ++i) {
            exec(QStringLiteral("INSERT INTO rs_cursor VALUES (%1)").arg(i));
        }
        auto rs = open(QStringLiteral("SELECT id FROM rs_cursor ORDER BY id"));
        ASSERT_TRUE(rs->isOpen());
        EXPECT_EQ(rs->recordCount(), rows);
        // The ids run from 1 without gaps and the query sorts by them, so a row's id equals its
        // position. One number therefore checks both the position reported and the row actually
        // read.
        const auto at = [&](int position) {
            EXPECT_FALSE(rs->bof());
            EXPECT_FALSE(rs->eof());
            EXPECT_EQ(rs->absolutePosition(), position);
            EXPECT_EQ(rs->value(0), Variant(position));
        };
        if (rows == 0) {
            EXPECT_TRUE(rs->bof());
            EXPECT_TRUE(rs->eof());
            EXPECT_EQ(rs->absolutePosition(), -1);
            // Jumping to either end of an empty result is allowed and changes nothing, while a
            // relative step, a read, a bookmark or a position throws.
            rs->moveFirst();
            rs->moveLast();
            EXPECT_TRUE(rs->bof() && rs->eof());
            EXPECT_THROW(rs->moveNext(), EOleException);
            EXPECT_THROW(rs->movePrevious(), EOleException);
            EXPECT_THROW(rs->value(0), EOleException);
            EXPECT_THROW(rs->bookmark(), EOleException);
            EXPECT_THROW(rs->setAbsolutePosition(1), EOleException);
            continue;
        }
        at(1);
        for (int p = 2; p <= rows; ++p) {
            rs->moveNext();
            at(p);
        }
        // One step past the last row is allowed and leaves no current row, hence position -1. A
        // second step throws, and stepping back returns to the last row. The start of the result
        // behaves the same way in the other direction.
        rs->moveNext();
        EXPECT_TRUE(rs->eof());
        EXPECT_FALSE(rs->bof());
        EXPECT_EQ(rs->absolutePosition(), -1);
        EXPECT_THROW(rs->value(0), EOleException);
        EXPECT_THROW(rs->moveNext(), EOleException);
        rs->movePrevious();
        at(rows);
        rs->moveFirst();
        rs->movePrevious();
        EXPECT_TRUE(rs->bof());
        EXPECT_FALSE(rs->eof());
        EXPECT_THROW(rs->movePrevious(), EOleException);
        rs->moveNext();
        at(1);
        rs->moveLast();
        at(rows);
        rs->setAbsolutePosition(1);
        at(1);
        rs->setAbsolutePosition(rows);
        at(rows);
        // Positions count from 1, so with five rows both 0 and 6 are out of range. A refused
        // position leaves the cursor where it was, which the last check confirms.
        EXPECT_THROW(rs->setAbsolutePosition(0), EOleException);
        EXPECT_THROW(rs->setAbsolutePosition(rows + 1), EOleException);
        at(rows);
    }
}

TEST_P(RecordsetTest, ResultsWithoutOneBaseTableAreReadOnly)
{
    createTable(QStringLiteral("rs_ro_a"), QStringLiteral("id INT PRIMARY KEY, name VARCHAR(20)"));
    createTable(QStringLiteral("rs_ro_b"), QStringLiteral("id INT PRIMARY KEY, extra VARCHAR(20)"));
    exec(QStringLiteral("INSERT INTO rs_ro_a VALUES (1, 'a')"));
    exec(QStringLiteral("INSERT INTO rs_ro_b VALUES (1, 'b')"));

    auto readOnly = ConnectionObject::create();
    readOnly->open(connectionString() + QStringLiteral(";Mode=Read"), {}, {}, 0);
    struct Case {
        const char *sql;
        ConnectionObject *connection;
    };
    // Three separate reasons for being read-only: two base tables, a computed column, and a
    // connection opened for reading over a query that could otherwise be written.
    const Case cases[] = {
        {"SELECT a.id, a.name, b.extra FROM rs_ro_a a JOIN rs_ro_b b ON a.id = b.id", connection_.get()},
        {"SELECT id, 1 + 1 AS two FROM rs_ro_a", connection_.get()},
        {"SELECT * FROM rs_ro_a", readOnly.get()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        auto rs = open(QString::fromLatin1(c.sql), adCmdText, c.connection);
        ASSERT_TRUE(rs->isOpen());
        EXPECT_TRUE(rs->supports(adBookmark));
        EXPECT_FALSE(rs->supports(adUpdate));
        EXPECT_FALSE(rs->supports(adAddNew));
        EXPECT_FALSE(rs->supports(adDelete));
        // Column 1 is a plain table column in the first and third case, and still must not be
        // marked updatable.
        EXPECT_FALSE(rs->columns()[1].attributes & (adFldUpdatable | adFldUnknownUpdatable));
        // The refusal comes at setValue() already, not only once update() would send the change.
        EXPECT_THROW(rs->setValue(1, QStringLiteral("x")), EOleException);
        EXPECT_THROW(rs->addNew(), EOleException);
        EXPECT_THROW(rs->deleteCurrent(), EOleException);
    }
    EXPECT_EQ(text(QStringLiteral("SELECT name FROM rs_ro_a")), QStringLiteral("a"));
}

TEST_P(RecordsetTest, ASecondReadOfTheSameRowsHoldsOneCopyAndEachChangesAlone)
{
    // More than three chunks of rows, so most of them are finished ones.
    const int rows = 3 * 16384 + 100;
    createTable(QStringLiteral("rs_twice"),
                QStringLiteral("id INT PRIMARY KEY, name VARCHAR(40), note %1").arg(sql("TEXT", "TEXT", "TEXT")));
    // Each database generates the rows in one statement of its own dialect. All three must give
    // the same values, 'name i' and 'note i' for id i, because the final loop compares every row
    // with them.
    if (sqlite()) {
        exec(QStringLiteral("INSERT INTO rs_twice WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
                            "WHERE i < %1) SELECT i, 'name ' || i, 'note ' || i FROM c")
                 .arg(rows));
    } else if (mariaDb()) {
        exec(QStringLiteral("INSERT INTO rs_twice SELECT seq, CONCAT('name ', seq), CONCAT('note ', seq) "
                            "FROM seq_1_to_%1")
                 .arg(rows));
    } else {
        exec(QStringLiteral("INSERT INTO rs_twice SELECT i, 'name ' || i, 'note ' || i FROM generate_series(1, %1) i")
                 .arg(rows));
    }
    const QString select = QStringLiteral("SELECT * FROM rs_twice ORDER BY id");
    // Bytes allocated in the process at this moment, signed so that a difference may also come out
    // negative.
    const auto heap = [] {
#if defined(__SANITIZE_ADDRESS__)
        return std::int64_t(__sanitizer_get_current_allocated_bytes());
#else
        return std::int64_t(mallinfo2().uordblks);
#endif
    };
    const std::int64_t start = heap();
    auto first = open(select);
    const std::int64_t one = heap() - start;
    // The first recordset has to stay open here, or there would be no rows left in memory to
    // share.
    auto second = open(select);
    const std::int64_t two = heap() - start - one;
    // A second full copy would make the two figures about equal. A quarter leaves room for what
    // each recordset keeps for itself.
    EXPECT_LT(two, one / 4) << "the first read held " << one << " bytes, the second " << two;

    // A change through one is the other's only once it reads its rows again.
    second->moveFirst();
    second->setValue(1, QStringLiteral("changed"));
    second->update();
    first->moveFirst();
    EXPECT_EQ(first->value(1), Variant(QStringLiteral("name 1")));
    // requery() also puts the cursor on the first row, so the next check needs no move.
    first->requery();
    EXPECT_EQ(first->value(1), Variant(QStringLiteral("changed")));
    for (Recordset *rs : {first.get(), second.get()}) {
        ASSERT_EQ(rs->recordCount(), rows);
        rs->moveFirst();
        // The moveNext() after the last row only reaches EOF, which is allowed. ASSERT stops at
        // the first wrong row instead of reporting thousands.
        for (int i = 1; i <= rows; ++i, rs->moveNext()) {
            ASSERT_EQ(rs->value(0), Variant(i));
            ASSERT_EQ(rs->value(1), Variant(i == 1 ? QStringLiteral("changed") : QStringLiteral("name %1").arg(i)));
            ASSERT_EQ(rs->value(2), Variant(QStringLiteral("note %1").arg(i)));
        }
    }
}

TEST_P(RecordsetTest, OpensReportTheirProgressAndEndItBeforeTheirResultOrError)
{
    createTable(QStringLiteral("rs_progress"), QStringLiteral("id INT PRIMARY KEY, name VARCHAR(10)"));
    exec(QStringLiteral("INSERT INTO rs_progress VALUES (1, 'a')"));
    // Each round copies the existing rows with their ids shifted by i: 1 row becomes 2, then 4, up
    // to 2048. The last round, with i = 2048, adds only ids 2049 to 2500 because of the WHERE
    // limit.
    for (int i = 1; i < 2500; i *= 2) {
        exec(QStringLiteral("INSERT INTO rs_progress SELECT id + %1, name FROM rs_progress WHERE id + %1 <= 2500")
                 .arg(i));
    }
    struct Call {
        QString table;
        std::size_t rows;
        std::size_t expected;
        bool done;
    };
    std::vector<Call> calls;
    odbc::OpenProgress::setHandler([&calls](const QString &table, std::size_t rows, std::size_t expected, bool done) {
        calls.push_back({table, rows, expected, done});
    });
    // The handler is global and refers to the local list of calls. Declared after that list, this
    // guard is destroyed before it, and so removes the handler in time even when an ASSERT leaves
    // the test early.
    struct Reset {
        ~Reset() { odbc::OpenProgress::setHandler(nullptr); }
    } reset;

    auto rs = open(QStringLiteral("SELECT * FROM rs_progress"));
    EXPECT_EQ(rs->recordCount(), 2500);
    // ASSERT, because front() and back() below need a list that is not empty.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().rows, 0u);
    EXPECT_TRUE(calls.back().done);
    EXPECT_EQ(calls.back().rows, 2500u);
    for (std::size_t i = 1; i < calls.size(); ++i) {
        // Between the statements before the result is described, the
        // command's text stands for the table.
        if (calls[i].rows > 0 || calls[i].done) {
            EXPECT_EQ(calls[i].table, QStringLiteral("rs_progress"));
        } else {
            EXPECT_TRUE(calls[i].table == QStringLiteral("rs_progress")
                        || calls[i].table == QStringLiteral("SELECT * FROM rs_progress"))
                << calls[i].table.toStdString();
        }
        // The row count is a running total, so it may stand still between calls but not fall.
        EXPECT_GE(calls[i].rows, calls[i - 1].rows);
        // Known up front or not at all, never a wrong total.
        EXPECT_TRUE(calls[i].expected == 0 || calls[i].expected == 2500) << calls[i].expected;
    }
    // With the last call known to be the final one, a single such call means that nothing is
    // reported after the end.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const Call &c) { return c.done; }), 1);

    // A failing open has ended its progress when the error reaches the caller.
    calls.clear();
    bool endedFirst = false;
    try {
        open(QStringLiteral("SELECT * FROM rs_no_such_table"));
    } catch (const EOleException &) {
        // Looked at inside the handler, so an end reported only after the error arrived would not
        // count. If open() does not throw at all, the flag stays false and the test fails.
        endedFirst = !calls.empty() && calls.back().done;
    }
    EXPECT_TRUE(endedFirst);
}

// Every RecordsetTest, in whichever file of the suite, runs once per database.
INSTANTIATE_TEST_SUITE_P(Databases, RecordsetTest,
                         ::testing::Values(Database{"SQLite", Kind::SQLite}, Database{"MariaDB", Kind::MariaDB},
                                           Database{"PostgreSQL", Kind::PostgreSQL}),
                         [](const auto &info) { return std::string(info.param.name); });
