#pragma once

#ifndef TB_ODBC_INTERNAL
#error "recordsetfetcher.h is private to platform/odbc/: use the public headers in platform/odbc/include"
#endif

// Private to platform/odbc/.

#include "columnstore.h"
#include "odbcapi.h"
#include "openprogress.h"
#include "recordsetschema.h"

#include <vector>

namespace odbc {

// Reads every row of an executed statement's current result into a column
// store: block fetches of up to 1000 rows into column-wise bound arrays, or,
// when the result has long columns, one row at a time with the short
// columns bound and the long ones read with SQLGetData.
//
// The second way exists because neither driver can do better: SQLGetData
// inside a block needs SQLSetPos, which the SQLite driver does not offer
// on its forward-only cursors and which loses rows there when forced
// (measured); MariaDB's SQLGetData after SQLSetPos returns nothing for
// columns already delivered. Single-row fetches work the same on both.
class RecordsetFetcher {
public:
    // Appends the rows to `store` (made with the columns' kinds). Returns
    // false when a bound value did not fit its buffer (SQLite does not
    // hold text to its declared length): the columns are then given room
    // for the longest value seen, or made long, and the caller runs the
    // statement again into a fresh store. The same when a date or
    // timestamp read as text (RecordsetColumn::temporalAsText) was not in
    // its canonical form: such columns are then read as the driver's
    // structures. Throws EOleException.
    // Text is read as UTF-8 bytes when `utf8Text` (bytes that are not
    // UTF-8 become U+FFFD, see ColumnStore::appendText), else as UTF-16.
    // `progress`, when given, hears the rows read after every block.
    static bool fetch(SQLHSTMT statement, std::vector<RecordsetColumn> &columns, bool utf8Text, ColumnStore &store,
                      OpenProgress *progress = nullptr);
};

} // namespace odbc
