/*
 * Checks on a SQLite file that rows inserted under a guard vanish when its scope ends without
 * commit(), and stay once commit() was called. The counts inside the test run on the connection
 * that made the inserts. The last one follows a close and reopen, so it reads what reached the
 * file.
 */
#include "transactionguard.h"

#include "connectionobject.h"
#include "connectionobjectprivate.h"
#include "dbenv.h"
#include "odbcexec.h"
#include "odbcruntime.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(TransactionGuardTest, RollsBackUnlessCommitted)
{
    ASSERT_TRUE(odbc::Runtime::initialize());
    QTemporaryDir dir;
    auto connection = odbc::ConnectionObject::create();
    connection->open(tbtest::sqliteConnectionString(dir.filePath(QStringLiteral("tx.db"))), {}, {}, 0);
    odbctest::exec(*connection, QStringLiteral("CREATE TABLE t (a INTEGER)"));
    const auto count = [&] { return odbctest::queryText(*connection, QStringLiteral("SELECT COUNT(*) FROM t")); };

    {
        odbc::TransactionGuard guard(odbc::ConnectionObjectPrivate::of(*connection).handle());
        odbctest::exec(*connection, QStringLiteral("INSERT INTO t VALUES (1)"));
        // The connection sees its own uncommitted row, so the 0 after the scope proves a rollback,
        // not an insert that never ran.
        EXPECT_EQ(count(), QStringLiteral("1"));
    }
    EXPECT_EQ(count(), QStringLiteral("0"));
    {
        odbc::TransactionGuard guard(odbc::ConnectionObjectPrivate::of(*connection).handle());
        odbctest::exec(*connection, QStringLiteral("INSERT INTO t VALUES (2)"));
        guard.commit();
        EXPECT_TRUE(guard.isCommitted());
    }
    EXPECT_EQ(count(), QStringLiteral("1"));
    // Back in auto-commit: this insert stays without any commit.
    odbctest::exec(*connection, QStringLiteral("INSERT INTO t VALUES (3)"));
    connection->close();
    connection->open(tbtest::sqliteConnectionString(dir.filePath(QStringLiteral("tx.db"))), {}, {}, 0);
    EXPECT_EQ(count(), QStringLiteral("2"));
}
