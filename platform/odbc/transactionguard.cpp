/*
 * Turns a connection's auto-commit off for the life of the guard, ends the transaction with
 * SQLEndTran and then turns auto-commit on again. Both helpers time their driver call, log it and
 * hand back the return code. The constructor and commit() turn a failing code into an exception,
 * while the destructor drops it.
 */
#include "transactionguard.h"

#include "diagnostics.h"
#include "sqllog.h"

namespace odbc {

namespace {

// `what` names the switch in the statement log as the transaction's edge
// it is: the driver sends that (or begins the transaction with the next
// statement).
SQLRETURN setAutoCommit(SQLHDBC connection, SQLULEN value, const char *what)
{
    const sqllog::Clock clock;
    const SQLRETURN rc = api().SQLSetConnectAttrW(connection, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(value),
                                                  SQL_IS_UINTEGER);
    sqllog::connectionCall(what, connection, rc, clock);
    return rc;
}

SQLRETURN endTransaction(SQLHDBC connection, SQLSMALLINT completion)
{
    const sqllog::Clock clock;
    const SQLRETURN rc = api().SQLEndTran(SQL_HANDLE_DBC, connection, completion);
    sqllog::connectionCall(completion == SQL_COMMIT ? "COMMIT" : "ROLLBACK", connection, rc, clock);
    return rc;
}

} // namespace

TransactionGuard::TransactionGuard(SQLHDBC connection) : connection_(connection)
{
    // If this throws, the destructor does not run, so neither a rollback nor a switch back is
    // attempted.
    check(setAutoCommit(connection_, SQL_AUTOCOMMIT_OFF, "BEGIN (auto-commit off)"), SQL_HANDLE_DBC, connection_);
}

TransactionGuard::~TransactionGuard()
{
    if (!api().SQLEndTran) {
        return;
    }
    if (!committed_) {
        endTransaction(connection_, SQL_ROLLBACK);
    }
    // Must follow the rollback: in ODBC, turning auto-commit on commits a transaction that is
    // still open.
    setAutoCommit(connection_, SQL_AUTOCOMMIT_ON, "auto-commit on");
}

void TransactionGuard::commit()
{
    const SQLRETURN rc = endTransaction(connection_, SQL_COMMIT);
    if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) {
        throw CommitFailure(Diagnostics::read(SQL_HANDLE_DBC, connection_).exception());
    }
    committed_ = true;
}

} // namespace odbc
