/*
 * Runs the recordset's bookmark-taking calls against a real three-row table, once each on SQLite,
 * MariaDB and PostgreSQL. The fixture opens a static, optimistic recordset on the table, and the
 * tests compare the rows it holds with what separate SELECTs on the same connection read back. One
 * test writes through the recordset; the other changes the table behind it with plain SQL and then
 * calls resync. Bookmarks outlive writes to other rows but not a resync, so after one the tests go
 * on with the bookmark it returned.
 */
#include "recordset.h"

#include "connectionobject.h"
#include "dbenv.h"
#include "odbcexec.h"
#include "odbcruntime.h"
#include "scratchdatabase.h"

#include <gtest/gtest.h>

using namespace odbc;
using tbtest::Engine;

namespace {

// The writes and the refresh that name their row: the dataset's way in,
// which keeps its own current row and never moves the recordset's cursor.
class RecordsetByBookmarkTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Runtime::initialize());
        if (!scratch.create(GetParam())) {
            return;
        }
        connection = ConnectionObject::create();
        connection->open(scratch.connectionString(), {}, {}, -1);
        odbctest::exec(*connection, QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(10))"));
        odbctest::exec(*connection, QStringLiteral("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')"));
        // The command gets a bare pointer; the fixture keeps ownership, so the connection must
        // outlive it.
        command.setActiveConnection(connection.get());
        command.setCommandType(adCmdTable);
        command.setCommandText(QStringLiteral("t"));
        rs = Recordset::create();
        rs->open(command, adOpenStatic, adLockOptimistic, adCmdTable);
    }
    void TearDown() override
    {
        rs.reset();
        // Still null when SetUp returned early.
        if (connection) {
            connection->close();
        }
    }
    // The names the table holds, by key.
    QString stored()
    {
        // Ids 1 to 4 cover the three starting rows and the one a test inserts. A missing id adds
        // nothing, so 'a', 'B', no row and 'd' give "aBd".
        QString names;
        for (int id = 1; id <= 4; ++id) {
            names += odbctest::queryText(*connection, QStringLiteral("SELECT name FROM t WHERE id = %1").arg(id));
        }
        return names;
    }
    // The same names from the recordset's own rows, in position order. Reading through bookmarks
    // leaves the cursor alone, so a test can call this before checking where it stands.
    QString shown() const
    {
        QString names;
        for (int p = 1; p <= rs->recordCount(); ++p) {
            names += std::get<QString>(rs->valueAt(rs->bookmarkAt(p), 1).storage());
        }
        return names;
    }

    // Declared first and so destroyed last, after the recordset, command and connection that use
    // it.
    tbtest::ScratchDatabase scratch;
    std::unique_ptr<ConnectionObject> connection;
    Command command;
    std::unique_ptr<Recordset> rs;
};

TEST_P(RecordsetByBookmarkTest, WritesGoToTheRowNamedWhereverTheCursorStands)
{
    const Bookmark first = rs->bookmarkAt(1);
    const Bookmark second = rs->bookmarkAt(2);
    const Bookmark third = rs->bookmarkAt(3);
    rs->moveFirst();

    EXPECT_EQ(rs->update(second, {{1, QStringLiteral("B")}}), second);
    EXPECT_EQ(rs->update(third, {}), third); // nothing to write
    const Bookmark added = rs->insert({{0, std::int64_t(4)}, {1, QStringLiteral("d")}});
    EXPECT_EQ(rs->positionOf(added), 4);
    rs->remove(third);
    EXPECT_EQ(rs->bookmark(), first) << "no write moves the cursor";
    EXPECT_EQ(shown(), QStringLiteral("aBd"));
    EXPECT_EQ(stored(), shown());

    // A row removed is no row to write to or to step from.
    EXPECT_THROW(rs->update(third, {{1, QStringLiteral("x")}}), EOleException);
    EXPECT_THROW(rs->remove(third), EOleException);
    EXPECT_THROW(rs->rowAfter(third), EOleException);
    // The removed third row is stepped over.
    EXPECT_EQ(rs->rowAfter(second), added);
    EXPECT_EQ(rs->rowBefore(first), std::nullopt);
    EXPECT_EQ(stored(), QStringLiteral("aBd"));

    // Only a cursor on the row removed moves, to the row after it.
    rs->remove(first);
    EXPECT_EQ(rs->bookmark(), second);
    EXPECT_EQ(stored(), QStringLiteral("Bd"));
}

TEST_P(RecordsetByBookmarkTest, RefreshFindsTheRowKeptByItsKey)
{
    const Bookmark second = rs->bookmarkAt(2);
    odbctest::exec(*connection, QStringLiteral("DELETE FROM t WHERE id = 1"));
    odbctest::exec(*connection, QStringLiteral("UPDATE t SET name = 'B' WHERE id = 2"));
    // With id 1 gone, id 2 has moved from position 2 to 1. Going by position would give 'c'
    // instead of 'B'.
    const std::optional<Bookmark> found = rs->resync(second);
    ASSERT_TRUE(found);
    EXPECT_EQ(rs->recordCount(), 2);
    EXPECT_EQ(rs->valueAt(*found, 1), Variant(QStringLiteral("B")));
    EXPECT_EQ(rs->bookmark(), *found);
    EXPECT_THROW(rs->positionOf(second), EOleException) << "every row is named anew";

    // Gone: the row now at its place; none given, or none left: no row.
    odbctest::exec(*connection, QStringLiteral("DELETE FROM t WHERE id = 2"));
    // Id 2 was at position 1, where id 3 now stands.
    const std::optional<Bookmark> atItsPlace = rs->resync(*found);
    ASSERT_TRUE(atItsPlace);
    EXPECT_EQ(rs->valueAt(*atItsPlace, 1), Variant(QStringLiteral("c")));
    EXPECT_EQ(rs->resync(std::nullopt), std::nullopt);
    EXPECT_TRUE(rs->eof());
    odbctest::exec(*connection, QStringLiteral("DELETE FROM t"));
    // The recordset still holds row 'c' until it reads again, so position 1 has a bookmark to pass
    // even though the table is empty.
    EXPECT_EQ(rs->resync(rs->bookmarkAt(1)), std::nullopt);
    EXPECT_EQ(rs->recordCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, RecordsetByBookmarkTest,
                         ::testing::Values(Engine::SQLite, Engine::MariaDB, Engine::PostgreSQL),
                         [](const auto &info) {
                             // These become part of the test names, where GoogleTest takes only
                             // letters, digits and underscores.
                             return std::string(info.param == Engine::SQLite    ? "SQLite"
                                                : info.param == Engine::MariaDB ? "MariaDB"
                                                                                : "PostgreSQL");
                         });

} // namespace
