#pragma once

#include "connectionobject.h"

#include <QString>

// Runs SQL straight through the connection's ODBC handle, for tests that
// need a table or a row count before the statement layer exists.
namespace odbctest {

// Executes `sql`; returns its row count. Throws EOleException on failure.
long long exec(odbc::ConnectionObject &connection, const QString &sql);
// The first column of the first row as text, empty for NULL or no row.
QString queryText(odbc::ConnectionObject &connection, const QString &sql);

} // namespace odbctest
