#include "transactionguard.h"

#include "diagnostics.h"

namespace odbc {

namespace {

SQLRETURN setAutoCommit(SQLHDBC connection, SQLULEN value)
{
    return api().SQLSetConnectAttrW(connection, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(value),
                                    SQL_IS_UINTEGER);
}

} // namespace

TransactionGuard::TransactionGuard(SQLHDBC connection) : connection_(connection)
{
    check(setAutoCommit(connection_, SQL_AUTOCOMMIT_OFF), SQL_HANDLE_DBC, connection_);
}

TransactionGuard::~TransactionGuard()
{
    if (!api().SQLEndTran) {
        return;
    }
    if (!committed_) {
        api().SQLEndTran(SQL_HANDLE_DBC, connection_, SQL_ROLLBACK);
    }
    setAutoCommit(connection_, SQL_AUTOCOMMIT_ON);
}

void TransactionGuard::commit()
{
    const SQLRETURN rc = api().SQLEndTran(SQL_HANDLE_DBC, connection_, SQL_COMMIT);
    if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) {
        throw CommitFailure(Diagnostics::read(SQL_HANDLE_DBC, connection_).exception());
    }
    committed_ = true;
}

} // namespace odbc
