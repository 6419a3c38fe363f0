#pragma once

#include <QString>

#include <string>

// How tests reach their databases. The ODBC configuration is private to
// the test run: scripts/test points ODBCSYSINI and ODBCINI at files that
// register the drivers as "MariaDB", "SQLite3" and "PostgreSQL" and name
// the MariaDB data source in TB_TEST_MARIADB_DSN, the PostgreSQL one in
// TB_TEST_PG_DSN.
namespace tbtest {

// DSN-less ADO-style string for the SQLite database file at `path`.
QString sqliteConnectionString(const QString &path);

// The MariaDB test data source; empty when none is configured.
QString mariaDbDsn();
// ADO-style string for the MariaDB test database, as root without password.
QString mariaDbConnectionString();

// Skips the running test, saying why, when no MariaDB is configured; under
// CI (env CI set) a missing database is a broken set-up and fails the test
// instead. Returns whether the test may go on. Call it from SetUp, or as
// `if (!tbtest::requireMariaDb()) { return; }` in a test body.
bool requireMariaDb();

// The PostgreSQL test data source; empty when none is configured.
QString postgreSqlDsn();
// ADO-style string for the PostgreSQL test database, as the superuser
// postgres, who logs in without a password.
QString postgreSqlConnectionString();
// As requireMariaDb, for PostgreSQL.
bool requirePostgreSql();

// Names parameterised cases by their position ("case0", "case1", ...), so
// test names stay stable where the parameter has no readable form.
struct CaseIndexName {
    template <typename Info>
    std::string operator()(const Info &info) const
    {
        return "case" + std::to_string(info.index);
    }
};

} // namespace tbtest

