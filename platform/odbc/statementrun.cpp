#include "statementrun.h"

namespace odbc {

namespace {

int watchedSeconds(DriverKind driver, int seconds)
{
    return DriverProfile::dialect(driver).watchStatements ? seconds : 0;
}

} // namespace

SQLRETURN executeText(SQLHDBC connection, SQLHSTMT statement, const SQLWCHAR *text, DriverKind driver, int seconds)
{
    SQLWCHAR *const writable = const_cast<SQLWCHAR *>(text);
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

SQLRETURN executePrepared(SQLHDBC connection, SQLHSTMT statement, DriverKind driver, int seconds)
{
    const StatementWatch watch(connection, statement, watchedSeconds(driver, seconds));
    return api().SQLExecute(statement);
}

} // namespace odbc
