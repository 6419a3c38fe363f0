#pragma once

#ifndef TB_ODBC_INTERNAL
#error "transactionguard.h is private to platform/odbc/: use the public headers in platform/odbc/include"
#endif

// Private to platform/odbc/.

#include "exception.h"
#include "odbcapi.h"

namespace odbc {

// A COMMIT that failed. Where the link went with it, the server may have
// committed before its answer was lost: the caller must find out rather
// than take it for a failure.
class CommitFailure : public EOleException {
public:
    explicit CommitFailure(const EOleException &error) : EOleException(error) {}
};

// Runs the statements of one change as a transaction: switches auto-commit
// off on construction and, unless commit() succeeded, rolls back when it
// goes out of scope. Auto-commit is switched back on either way. The
// destructor never throws; a failed rollback leaves nothing to do but go on.
class TransactionGuard {
public:
    // Throws EOleException when the driver refuses manual commit.
    explicit TransactionGuard(SQLHDBC connection);
    ~TransactionGuard();

    TransactionGuard(const TransactionGuard &) = delete;
    TransactionGuard &operator=(const TransactionGuard &) = delete;

    // Throws CommitFailure when the commit fails; the destructor then
    // still rolls back.
    void commit();
    bool isCommitted() const noexcept { return committed_; }

private:
    SQLHDBC connection_;
    bool committed_ = false;
};

} // namespace odbc
