/*
 * Decides whether a row write or delete took effect by reading the row back under its key, and
 * answers Landed, NotLanded or Unknown. ofWrite and ofDelete both go through byKey, which builds a
 * SELECT from the schema's key columns and runs it on the stored connection. A write counts as
 * landed when exactly one row comes back and its values match, a delete when no row does. Without
 * key columns the answer is Unknown and the database is not asked.
 */
#include "writeoutcome.h"

#include "diagnostics.h"
#include "odbchandle.h"
#include "recordsetfetcher.h"
#include "rowwriterparameters.h"

#include <QStringList>

#include <vector>

namespace odbc {

WriteOutcome::WriteOutcome(SQLHDBC connection, const RecordsetSchema &schema, int timeoutSeconds)
    : connection_(connection), schema_(schema), timeout_(timeoutSeconds)
{
}

ColumnStore WriteOutcome::byKey(const ColumnStore &store, std::size_t row)
{
    QStringList names;
    for (const RecordsetColumn &c : schema_.columns) {
        names << schema_.quoted(c.baseColumn);
    }
    RowWriterParameters parameters;
    // Terms and parameters grow in step: a null key adds a term without a marker, so it must add
    // no parameter either. Keys a = 5 and b null give "a = ? AND b IS NULL" with one bound value.
    // An equals test against NULL would match no row.
    QStringList terms;
    for (int k : schema_.keyColumns) {
        const RecordsetColumn &c = schema_.columns[std::size_t(k)];
        const QString name = schema_.quoted(c.baseColumn);
        if (store.isNull(row, k)) {
            terms << name + QStringLiteral(" IS NULL");
            continue;
        }
        // SQLite keeps dates as text in more than one form.
        const bool sqliteDate = schema_.driver == DriverKind::Sqlite
                                && (c.kind == StoreKind::Date || c.kind == StoreKind::Timestamp
                                    || c.kind == StoreKind::Time);
        terms << (sqliteDate ? QStringLiteral("julianday(%1) = julianday(?)").arg(name) : name + QStringLiteral(" = ?"));
        parameters.addStored(store, row, k, c);
    }
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                            .arg(names.join(QStringLiteral(", ")), schema_.qualifiedTable(),
                                 terms.join(QStringLiteral(" AND ")));
    // The extra element copies the terminating zero, which SQL_NTS relies on.
    const std::vector<SQLWCHAR> text(wide(sql), wide(sql) + sql.size() + 1);
    // A retry gives a column that outgrew its buffer more room.
    std::vector<RecordsetColumn> columns = schema_.columns;
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Each attempt has a fresh statement, so the timeout and the parameters are set again.
        StatementHandle statement = allocateHandle<SQL_HANDLE_STMT>(connection_);
        if (timeout_ > 0) {
            api().SQLSetStmtAttrW(statement.get(), SQL_ATTR_QUERY_TIMEOUT,
                                  reinterpret_cast<SQLPOINTER>(SQLULEN(timeout_)), 0);
        }
        check(api().SQLPrepareW(statement.get(), const_cast<SQLWCHAR *>(text.data()), SQL_NTS), SQL_HANDLE_STMT,
              statement.get());
        parameters.bind(statement.get());
        check(api().SQLExecute(statement.get()), SQL_HANDLE_STMT, statement.get());
        ColumnStore rows(storeKinds(columns));
        if (RecordsetFetcher::fetch(statement.get(), columns, schema_.utf8Text, rows)) {
            return rows;
        }
    }
    throw EOleException(QStringLiteral("The values of the result kept outgrowing their buffers"));
}

// Fills found only on Landed; otherwise the caller's store stays untouched.
WriteOutcome::Result WriteOutcome::ofWrite(const ColumnStore &written, ColumnStore &found)
{
    if (schema_.keyColumns.empty() || written.rowCount() != 1) {
        return Unknown;
    }
    ColumnStore rows = byKey(written, 0);
    // No row and several rows both end as NotLanded.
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
