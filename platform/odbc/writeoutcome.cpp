#include "writeoutcome.h"

#include "rowwriter.h"
#include "sqllog.h"

namespace odbc {

namespace {

sqllog::Lookup logged(WriteOutcome::Result result)
{
    return result == WriteOutcome::Landed      ? sqllog::Lookup::Landed
           : result == WriteOutcome::NotLanded ? sqllog::Lookup::NotLanded
                                               : sqllog::Lookup::Unknown;
}

// Runs `lookup` and writes its result, or its failure, in the statement
// log under `write`.
template <typename Lookup>
WriteOutcome::Result lookedUp(const char *write, Lookup &&lookup)
{
    const sqllog::Clock clock;
    try {
        const WriteOutcome::Result result = lookup();
        sqllog::lookedUp(write, logged(result), clock);
        return result;
    } catch (const EOleException &error) {
        sqllog::lookupFailed(write, error, clock);
        throw;
    }
}

} // namespace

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
    return lookedUp("write", [&] {
        if (schema_.keyColumns.empty() || written.rowCount() != 1) {
            return Unknown;
        }
        ColumnStore rows = byKey(written, 0);
        if (rows.rowCount() != 1) {
            return NotLanded;
        }
        for (int c = 0; c < written.columnCount(); ++c) {
            if (!written.sameValue(0, rows, 0, c)) {
                // The row under that key is not what the write made of it:
                // as it was before, or another user's. Writing again finds
                // out which, under lock, as any write does.
                return NotLanded;
            }
        }
        found = std::move(rows);
        return Landed;
    });
}

WriteOutcome::Result WriteOutcome::ofDelete(const ColumnStore &store, std::size_t row)
{
    return lookedUp("delete", [&] {
        if (schema_.keyColumns.empty()) {
            return Unknown;
        }
        return byKey(store, row).rowCount() == 0 ? Landed : NotLanded;
    });
}

} // namespace odbc
