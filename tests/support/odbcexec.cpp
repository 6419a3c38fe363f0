/*
 * Both entry points run the SQL on a new statement handle of the given connection, and each ODBC
 * return code goes through odbc::check before the result is used.
 */
#include "odbcexec.h"

#include "connectionobjectprivate.h"
#include "diagnostics.h"
#include "odbchandle.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace odbctest {

namespace {

odbc::StatementHandle execute(odbc::ConnectionObject &connection, const QString &sql)
{
    odbc::StatementHandle statement =
        odbc::allocateHandle<SQL_HANDLE_STMT>(odbc::ConnectionObjectPrivate::of(connection).handle());
    // SQLExecDirectW takes a non-const pointer, so the text is copied, with one more unit for the
    // terminating zero that SQL_NTS relies on.
    std::vector<SQLWCHAR> text(odbc::wide(sql), odbc::wide(sql) + sql.size() + 1);
    odbc::check(odbc::api().SQLExecDirectW(statement.get(), text.data(), SQL_NTS), SQL_HANDLE_STMT,
                statement.get());
    return statement;
}

} // namespace

long long exec(odbc::ConnectionObject &connection, const QString &sql)
{
    odbc::StatementHandle statement = execute(connection, sql);
    SQLLEN rows = -1;
    odbc::check(odbc::api().SQLRowCount(statement.get(), &rows), SQL_HANDLE_STMT, statement.get());
    return rows;
}

QString queryText(odbc::ConnectionObject &connection, const QString &sql)
{
    odbc::StatementHandle statement = execute(connection, sql);
    const SQLRETURN rc = odbc::api().SQLFetch(statement.get());
    odbc::check(rc, SQL_HANDLE_STMT, statement.get());
    if (rc == SQL_NO_DATA) {
        return {};
    }
    SQLWCHAR buffer[256] = {};
    SQLLEN indicator = 0;
    odbc::check(odbc::api().SQLGetData(statement.get(), 1, SQL_C_WCHAR, buffer, sizeof buffer, &indicator),
                SQL_HANDLE_STMT, statement.get());
    if (indicator == SQL_NULL_DATA) {
        return {};
    }
    const qsizetype capacity = qsizetype(std::size(buffer)) - 1;
    // The indicator counts bytes: 10 bytes of a two-byte SQLWCHAR are 5 units. It is negative when
    // the driver cannot tell the length, and the buffer is then taken as full. Longer values are
    // cut to capacity, 255 units.
    const qsizetype length = indicator < 0 ? capacity : qsizetype(indicator) / qsizetype(sizeof(SQLWCHAR));
    return odbc::fromWide(buffer, std::min(length, capacity));
}

} // namespace odbctest
