#include "rowwriter.h"

#include "diagnostics.h"
#include "recordsetfetcher.h"
#include "statementrun.h"
#include "transactionguard.h"

#include <QStringList>

#include <algorithm>

namespace odbc {

namespace {

// Whether a warning a write came back with says the value was not stored as
// sent: MariaDB's driver passes a strict-mode refusal of an ENUM value
// (1265) on as a warning, and a server out of strict mode stores a cut or
// clipped value with one.
bool refusesValue(const DiagnosticRecord &record, DriverKind driver)
{
    return errorKind(record, driver) == ErrorKind::Data || record.sqlState == QLatin1String("01004");
}

} // namespace

RowWriter::RowWriter(SQLHDBC connection, const RecordsetSchema &schema, int timeoutSeconds, OwnWrites *ownWrites)
    : connection_(connection), schema_(schema), timeout_(timeoutSeconds), ownWrites_(ownWrites)
{
}

StatementHandle RowWriter::prepare(const QString &sql, RowWriterParameters &parameters)
{
    // Only a statement with large values asks the server for its limit.
    constexpr std::size_t kAskAbove = 64 * 1024;
    if (const QString &limitQuery = schema_.dialect().statementLimit; !limitQuery.isEmpty()) {
        const std::size_t bytes = std::size_t(sql.size()) * 3 + parameters.wireBytes();
        if (bytes > kAskAbove) {
            if (const long long limit = lastInsertId(limitQuery); limit > 0 && bytes > std::size_t(limit)) {
                throw EOleException(tooLargeMessage(bytes, limit), {}, 0, ErrorKind::Data);
            }
        }
    }
    StatementHandle statement = allocateHandle<SQL_HANDLE_STMT>(connection_);
    if (timeout_ > 0) {
        api().SQLSetStmtAttrW(statement.get(), SQL_ATTR_QUERY_TIMEOUT,
                              reinterpret_cast<SQLPOINTER>(SQLULEN(timeout_)), 0);
    }
    std::vector<SQLWCHAR> text(wide(sql), wide(sql) + sql.size() + 1);
    check(prepareText(statement.get(), text.data()), SQL_HANDLE_STMT, statement.get());
    parameters.bind(statement.get());
    return statement;
}

long long RowWriter::run(const QString &sql, RowWriterParameters &parameters)
{
    StatementHandle statement = prepare(sql, parameters);
    const SQLRETURN rc = executePrepared(connection_, statement.get(), schema_.driver, timeout_);
    // SQLite answers an UPDATE or DELETE that matched nothing with SQL_NO_DATA.
    if (rc == SQL_NO_DATA) {
        return 0;
    }
    check(rc, SQL_HANDLE_STMT, statement.get());
    // Read before any other call on the statement replaces them.
    const Diagnostics warnings =
        rc == SQL_SUCCESS_WITH_INFO ? Diagnostics::read(SQL_HANDLE_STMT, statement.get()) : Diagnostics();
    SQLLEN rows = 0;
    check(api().SQLRowCount(statement.get(), &rows), SQL_HANDLE_STMT, statement.get());
    const auto &records = warnings.records();
    // A warning with nothing written is the database's refusal (MariaDB's
    // driver reports an ENUM value the column does not take so), not a row
    // another user took away.
    if (!records.empty()
        && (rows == 0 || std::any_of(records.begin(), records.end(), [&](const DiagnosticRecord &r) {
                return refusesValue(r, schema_.driver);
            }))) {
        warnings.raise({}, schema_.driver);
    }
    return rows;
}

std::optional<ColumnStore> RowWriter::returned(const QString &sql, RowWriterParameters &parameters,
                                               std::vector<RecordsetColumn> columns)
{
    // Text and bytes in pieces of any length, and dates and times through
    // the driver's structures, so that nothing asks for the statement,
    // which writes, to run again.
    for (RecordsetColumn &c : columns) {
        if (c.kind == StoreKind::Text || c.kind == StoreKind::Binary) {
            c.isLong = true;
            c.boundFirst = false;
            c.capacity = 0;
        }
        if (c.temporalAsText) {
            c.temporalAsText = false;
            c.capacity = 0;
        }
    }
    StatementHandle statement = prepare(sql, parameters);
        const SQLRETURN rc = executePrepared(connection_, statement.get(), schema_.driver, timeout_);
    // psqlODBC answers a write that wrote no row (a trigger skipped it)
    // with SQL_NO_DATA and no result to fetch.
    if (rc == SQL_NO_DATA) {
        return ColumnStore(storeKinds(columns));
    }
    check(rc, SQL_HANDLE_STMT, statement.get());
    const Diagnostics warnings =
        rc == SQL_SUCCESS_WITH_INFO ? Diagnostics::read(SQL_HANDLE_STMT, statement.get()) : Diagnostics();
    const auto &records = warnings.records();
    if (std::any_of(records.begin(), records.end(),
                    [&](const DiagnosticRecord &r) { return refusesValue(r, schema_.driver); })) {
        warnings.raise({}, schema_.driver);
    }
    ColumnStore rows(storeKinds(columns));
    if (!RecordsetFetcher::fetch(statement.get(), columns, schema_.utf8Text, rows)) {
        return std::nullopt;
    }
    // As for run(): a warning with nothing written is the refusal.
    if (rows.rowCount() == 0 && !records.empty()) {
        warnings.raise({}, schema_.driver);
    }
    return rows;
}

void RowWriter::requireOneRow(long long rows) const
{
    // Every write goes to a row lockRow found and compared under lock.
    // Where that lock always holds, nobody changed the row since: a write
    // that still finds none is the database's own refusal (a policy that
    // lets the user lock the row but not delete it, a trigger that skips
    // it).
    if (rows == 0) {
        throw EOleException(schema_.dialect().lockAlwaysHolds ? refusedMessage() : staleMessage());
    }
    if (rows > 1) {
        throw EOleException(ambiguousMessage(rows));
    }
}

void RowWriter::requireStored(long long rows) const
{
    // No other user takes away a row not yet stored: an INSTEAD OF trigger
    // of a view, say, stored nothing.
    if (rows == 0) {
        throw EOleException(notStoredMessage());
    }
    requireOneRow(rows);
}

QString RowWriter::assignedValue(const RecordsetColumn &column, const Variant &value,
                                 RowWriterParameters &parameters) const
{
    const QString &zoned = schema_.dialect().zonedWallClock;
    if (!column.zonedTimestamp || zoned.isEmpty() || !value.is<QDateTime>()) {
        parameters.addValue(value, column);
        return QStringLiteral("?");
    }
    for (qsizetype i = zoned.count(QLatin1Char('?')); i > 0; --i) {
        parameters.addValue(value, column);
    }
    return zoned.arg(schema_.quoted(column.baseColumn));
}

long long RowWriter::lastInsertId(const QString &query)
{
    RowWriterParameters none;
    StatementHandle statement = prepare(query, none);
    check(executePrepared(connection_, statement.get(), schema_.driver, timeout_), SQL_HANDLE_STMT, statement.get());
    const SQLRETURN rc = api().SQLFetch(statement.get());
    check(rc, SQL_HANDLE_STMT, statement.get());
    if (rc == SQL_NO_DATA) {
        return 0;
    }
    SQLBIGINT id = 0;
    SQLLEN indicator = 0;
    check(api().SQLGetData(statement.get(), 1, SQL_C_SBIGINT, &id, sizeof id, &indicator), SQL_HANDLE_STMT,
          statement.get());
    return indicator == SQL_NULL_DATA ? 0 : id;
}

bool RowWriter::refusesReading(const EOleException &error) const
{
    return errorKind(DiagnosticRecord{error.sqlState(), error.nativeError(), error.message()}, schema_.driver)
           == ErrorKind::Privilege;
}

bool RowWriter::update(const ColumnStore &store, std::size_t row, const std::map<int, Variant> &changes,
                       ColumnStore &after)
{
    TransactionGuard transaction(connection_);
    RowWriterParameters parameters;
    QStringList assignments;
    for (const auto &[column, value] : changes) {
        const RecordsetColumn &c = schema_.columns[std::size_t(column)];
        assignments << schema_.quoted(c.baseColumn) + QStringLiteral(" = ") + assignedValue(c, value, parameters);
    }
    const LockedRow locked = lockRow(store, row, comparedColumns(&changes), parameters);
    const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                            .arg(schema_.qualifiedTable(), assignments.join(QStringLiteral(", ")), locked.condition);

    // The row as stored now, by what names it after the write: the row
    // locator the UPDATE returns where a changed row gets a new one; else
    // the row locator read under lock (SQLite's row id stays unless the
    // key that is the row id changed); else the key, by its new values;
    // without a key, the values written.
    const SqlDialect &dialect = schema_.dialect();
    bool readIt = false;
    if (dialect.locatorMovesOnUpdate && !rowLocator().isEmpty()) {
        const std::optional<ColumnStore> place =
            returned(sql + dialect.returning.arg(rowIdParts().join(QStringLiteral(", "))), parameters,
                     rowIdColumns());
        if (!place) {
            // Cannot happen for text read in pieces; without the count the
            // write cannot be trusted, so it is undone.
            throw EOleException(QStringLiteral("The row written could not be read back"));
        }
        requireOneRow((long long)(place->rowCount()));
        readIt = readBackByRowId(*place, after);
    } else if (!rowLocator().isEmpty() || !schema_.keyColumns.empty()) {
        requireOneRow(run(sql, parameters));
        if (!rowLocator().isEmpty()) {
            readIt = readBackByRowId(locked.rowId, after);
        }
        if (!readIt && !schema_.keyColumns.empty()) {
            readIt = readBackByKey(store, row, changes, after);
        }
    } else {
        // Neither row id nor key: the row is the one that holds the values
        // written and the others as they were, if no row held them before
        // (then another row, not this one, would answer). A trigger or an
        // ON UPDATE default that changed it more leaves none.
        ColumnStore found;
        const bool heldBefore = !rowsWritten(store, row, changes, found).empty();
        requireOneRow(run(sql, parameters));
        const std::vector<std::size_t> written = rowsWritten(store, row, changes, found);
        if (!heldBefore && written.size() == 1) {
            after.appendRow(found, written.front());
            readIt = true;
        }
    }
    transaction.commit();
    return readIt;
}

void RowWriter::remove(const ColumnStore &store, std::size_t row)
{
    TransactionGuard transaction(connection_);
    RowWriterParameters parameters;
    const LockedRow locked = lockRow(store, row, comparedColumns(nullptr), parameters);
    requireOneRow(
        run(QStringLiteral("DELETE FROM %1 WHERE %2").arg(schema_.qualifiedTable(), locked.condition), parameters));
    transaction.commit();
}

QString RowWriter::insertStatement(const std::map<int, Variant> &values, RowWriterParameters &parameters) const
{
    if (values.empty()) {
        return schema_.dialect().insertDefaults.arg(schema_.qualifiedTable());
    }
    QStringList names;
    QStringList markers;
    for (const auto &[column, value] : values) {
        const RecordsetColumn &c = schema_.columns[std::size_t(column)];
        names << schema_.quoted(c.baseColumn);
        markers << QStringLiteral("?");
        parameters.addValue(value, c);
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(schema_.qualifiedTable(), names.join(QStringLiteral(", ")), markers.join(QStringLiteral(", ")));
}

bool RowWriter::insert(const std::map<int, Variant> &values, ColumnStore &after)
{
    const SqlDialect &dialect = schema_.dialect();
    std::optional<TransactionGuard> transaction(std::in_place, connection_);
    RowWriterParameters parameters;
    const QString sql = insertStatement(values, parameters);

    // The new row as stored, by what the database says identifies it: a
    // generated key, a default, a sequence or a trigger may all have made
    // it differ from the values sent, so the values sent name no row.
    // Where the INSERT can return it, it returns the row's locator, by
    // which the row is read again, or without one the row itself; else the
    // locator of the row inserted, the key given, or the key generated.
    bool readIt = false;
    bool returns = !dialect.returning.isEmpty() && (!dialect.insertReturns || dialect.insertReturns(connection_));
    std::optional<ColumnStore> back;
    if (returns) {
        const QString rowId = rowIdParts().join(QStringLiteral(", "));
        const QString returning = dialect.returning.arg(rowId.isEmpty() ? columnList() : rowId);
        try {
            back = returned(sql + returning, parameters, rowId.isEmpty() ? schema_.columns : rowIdColumns());
        } catch (const EOleException &e) {
            if (!refusesReading(e)) {
                throw;
            }
            // The database may let the user insert a row it does not let
            // them read (a row-level security policy), and refuses the
            // INSERT as a whole for returning it. That transaction is
            // rolled back, so nothing is stored yet: the INSERT runs again
            // alone in a new one, and the row is left unidentified.
            transaction.reset();
            transaction.emplace(connection_);
            returns = false;
        }
    }
    if (returns) {
        readIt = back && readBackReturned(*back, after);
    } else {
        requireStored(run(sql, parameters));
        readIt = readBackInserted(values, after);
    }
    transaction->commit();
    return readIt;
}

} // namespace odbc
