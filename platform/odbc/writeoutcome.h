#pragma once

#ifndef TB_ODBC_INTERNAL
#error "writeoutcome.h is private to platform/odbc/: use the public headers in platform/odbc/include"
#endif

// Private to platform/odbc/.

#include "columnstore.h"
#include "odbcapi.h"
#include "recordsetschema.h"

#include <cstddef>

namespace odbc {

// What became of a row write whose COMMIT went out but whose answer was
// lost with the link: the server may have committed it or not. Asked on a
// new link, by the row's primary key; a table without one cannot be asked.
class WriteOutcome {
public:
    enum Result {
        Landed,    // the row is as the write left it
        NotLanded, // it is not: nothing of the write is in the table
        Unknown,   // the database cannot be asked, or the row not named
    };

    WriteOutcome(SQLHDBC connection, const RecordsetSchema &schema, int timeoutSeconds);

    // An insert or update: `written` holds, in its one row, the row as the
    // writer read it back inside the write's transaction. Landed when the
    // table holds that row under its key; `found` then receives it.
    Result ofWrite(const ColumnStore &written, ColumnStore &found);
    // A delete of row `row` of `store`: landed when its key is gone.
    Result ofDelete(const ColumnStore &store, std::size_t row);

private:
    // The rows holding the key of `row` in `store`. Throws EOleException.
    ColumnStore byKey(const ColumnStore &store, std::size_t row);

    SQLHDBC connection_;
    const RecordsetSchema &schema_;
    int timeout_;
};

} // namespace odbc
