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

bool requireMariaDb()
{
    if (!mariaDbDsn().isEmpty()) {
        return true;
    }
    // GTEST_SKIP and FAIL return from the enclosing function, hence the lambda.
    [] {
        if (qEnvironmentVariableIsSet("CI")) {
            FAIL() << "TB_TEST_MARIADB_DSN is not set; under CI the MariaDB tests must run (use scripts/test)";
        }
        GTEST_SKIP() << "No MariaDB: TB_TEST_MARIADB_DSN is not set (scripts/test starts a private server and sets it)";
    }();
    return false;
}

} // namespace tbtest
