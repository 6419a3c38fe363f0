/*
 * Runs statements from text or already prepared, each inside a log entry that is opened before the
 * driver is called and closed with its answer. The driver's return code is passed on unchanged, so
 * judging it is the caller's task.
 */
#include "statementrun.h"

namespace odbc {

namespace {

int watchedSeconds(DriverKind driver, int seconds)
{
    return DriverProfile::dialect(driver).watchStatements ? seconds : 0;
}

SQLRETURN runText(SQLHDBC connection, SQLHSTMT statement, const SQLWCHAR *text, DriverKind driver, int seconds)
{
    SQLWCHAR *const writable = const_cast<SQLWCHAR *>(text);
    // Lives until the function returns, so it spans the prepare as well as the execution.
    const StatementWatch watch(connection, statement, watchedSeconds(driver, seconds));
    if (!DriverProfile::dialect(driver).prepareEveryStatement) {
        return api().SQLExecDirectW(statement, writable, SQL_NTS);
    }
    const SQLRETURN prepared = api().SQLPrepareW(statement, writable, SQL_NTS);
    if (!SQL_SUCCEEDED(prepared)) {
        return prepared;
    }
    return api().SQLExecute(statement);
}

} // namespace

SQLRETURN executeText(SQLHDBC connection, SQLHSTMT statement, const SQLWCHAR *text, DriverKind driver, int seconds)
{
    const sqllog::Statement entry(statement, text);
    const SQLRETURN rc = runText(connection, statement, text, driver, seconds);
    entry.ran(rc, driver);
    return rc;
}

SQLRETURN prepareText(SQLHSTMT statement, const SQLWCHAR *text)
{
    const SQLRETURN rc = api().SQLPrepareW(statement, const_cast<SQLWCHAR *>(text), SQL_NTS);
    sqllog::prepared(statement, text, rc);
    return rc;
}

SQLRETURN executePrepared(SQLHDBC connection, SQLHSTMT statement, DriverKind driver, int seconds)
{
    // The null text makes the entry use what prepareText() kept, which works only on the same
    // thread.
    const sqllog::Statement entry(statement, nullptr);
    SQLRETURN rc = SQL_ERROR;
    {
        // The inner scope ends the watch before ran(), which may put further questions to the
        // driver.
        const StatementWatch watch(connection, statement, watchedSeconds(driver, seconds));
        rc = api().SQLExecute(statement);
    }
    entry.ran(rc, driver);
    return rc;
}

} // namespace odbc
