#include "writeoutcome.h"

#include "rowwriter.h"

namespace odbc {

WriteOutcome::WriteOutcome(SQLHDBC connection, const RecordsetSchema &schema, int timeoutSeconds)
    : connection_(connection), schema_(schema), timeout_(timeoutSeconds)
{
}

ColumnStore WriteOutcome::byKey(const ColumnStore &store, std::size_t row)
{
    return RowWriter(connection_, schema_, timeout_).rowsByKey(store, row);
}

WriteOutcome::Result WriteOutcome::ofWrite(const ColumnStore &written, ColumnStore &found)
{
    if (schema_.keyColumns.empty() || written.rowCount() != 1) {
        return Unknown;
    }
    ColumnStore rows = byKey(written, 0);
    if (rows.rowCount() != 1) {
        return NotLanded;
    }
    for (int c = 0; c < written.columnCount(); ++c) {
        if (!written.sameValue(0, rows, 0, c)) {
            // The row under that key is not what the write made of it: as
            // it was before, or another user's. Writing again finds out
            // which, under lock, as any write does.
            return NotLanded;
        }
    }
    found = std::move(rows);
    return Landed;
}

WriteOutcome::Result WriteOutcome::ofDelete(const ColumnStore &store, std::size_t row)
{
    if (schema_.keyColumns.empty()) {
        return Unknown;
    }
    return byKey(store, row).rowCount() == 0 ? Landed : NotLanded;
}

} // namespace odbc
