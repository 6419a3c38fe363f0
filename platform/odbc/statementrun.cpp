#include "statementrun.h"

namespace odbc {

SQLRETURN executeText(SQLHDBC connection, SQLHSTMT statement, const SQLWCHAR *text, DriverKind driver, int seconds)
{
    SQLWCHAR *const writable = const_cast<SQLWCHAR *>(text);
    const StatementWatch watch(connection, statement, seconds);
    if (!DriverProfile::dialect(driver).prepareEveryStatement) {
        return api().SQLExecDirectW(statement, writable, SQL_NTS);
    }
    const SQLRETURN prepared = api().SQLPrepareW(statement, writable, SQL_NTS);
    if (!SQL_SUCCEEDED(prepared)) {
        return prepared;
    }
    return api().SQLExecute(statement);
}

SQLRETURN executePrepared(SQLHDBC connection, SQLHSTMT statement, int seconds)
{
    const StatementWatch watch(connection, statement, seconds);
    return api().SQLExecute(statement);
}

} // namespace odbc
