#include "dbenv.h"

#include <gtest/gtest.h>

namespace tbtest {

namespace {

// ODBC attribute value: braces only when the path needs them, so the usual
// string stays readable.
QString odbcValue(const QString &value)
{
    const bool plain = !value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('{'))
                       && !value.contains(QLatin1Char('}')) && value == value.trimmed();
    if (plain) {
        return value;
    }
    return QLatin1Char('{') + QString(value).replace(QLatin1Char('}'), QLatin1String("}}")) + QLatin1Char('}');
}

// ADO value in double quotes, inner quotes doubled.
QString adoQuoted(const QString &value)
{
    return QLatin1Char('"') + QString(value).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

} // namespace

QString sqliteConnectionString(const QString &path)
{
    return QStringLiteral("Provider=MSDASQL.1;Extended Properties=")
           + adoQuoted(QStringLiteral("DRIVER=SQLite3;Database=") + odbcValue(path));
}

QString mariaDbDsn()
{
    return qEnvironmentVariable("TB_TEST_MARIADB_DSN");
}

QString mariaDbConnectionString()
{
    return QStringLiteral("Provider=MSDASQL.1;Data Source=%1;User ID=root;Password=\"\"").arg(mariaDbDsn());
}

namespace {

// GTEST_SKIP and FAIL return from the enclosing function, hence a function
// of its own.
void skipOrFail(const char *database, const char *variable)
{
    if (qEnvironmentVariableIsSet("CI")) {
        FAIL() << variable << " is not set; under CI the " << database << " tests must run (use scripts/test)";
    }
    GTEST_SKIP() << "No " << database << ": " << variable
                 << " is not set (scripts/test starts a private server and sets it)";
}

} // namespace

bool requireMariaDb()
{
    if (!mariaDbDsn().isEmpty()) {
        return true;
    }
    skipOrFail("MariaDB", "TB_TEST_MARIADB_DSN");
    return false;
}

QString postgreSqlDsn()
{
    return qEnvironmentVariable("TB_TEST_PG_DSN");
}

QString postgreSqlConnectionString()
{
    return QStringLiteral("Provider=MSDASQL.1;Data Source=%1;User ID=postgres;Password=\"\"").arg(postgreSqlDsn());
}

bool requirePostgreSql()
{
    if (!postgreSqlDsn().isEmpty()) {
        return true;
    }
    skipOrFail("PostgreSQL", "TB_TEST_PG_DSN");
    return false;
}

} // namespace tbtest
