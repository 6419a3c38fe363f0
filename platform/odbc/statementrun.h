#pragma once

#ifndef TB_ODBC_INTERNAL
#error "statementrun.h is private to platform/odbc/: use the public headers in platform/odbc/include"
#endif

// Private to platform/odbc/: how every statement the layer sends is run,
// and written in the statement log (sqllog.h).

#include "driverprofile.h"
#include "odbcapi.h"
#include "sqllog.h"
#include "statementwatch.h"

namespace odbc {

// Runs the statement text `text` (NUL-terminated) on `statement`, as
// SQLExecDirect would, and returns what the driver said. Where the driver's
// direct execution cannot survive a link that breaks in the middle of the
// answer (SqlDialect::prepareEveryStatement) the text is prepared first and
// then executed, which fails cleanly with a lost link instead. The
// execution is watched (StatementWatch), with `seconds` its time-out where
// the driver's statements need that (SqlDialect::watchStatements).
SQLRETURN executeText(SQLHDBC connection, SQLHSTMT statement, const SQLWCHAR *text, DriverKind driver, int seconds);
// SQLPrepare of `text` (NUL-terminated) on `statement`, for executePrepared,
// whose entry in the statement log (sqllog.h) names the text kept here.
SQLRETURN prepareText(SQLHSTMT statement, const SQLWCHAR *text);
// SQLExecute of a prepared statement, watched the same way.
SQLRETURN executePrepared(SQLHDBC connection, SQLHSTMT statement, DriverKind driver, int seconds);

} // namespace odbc
