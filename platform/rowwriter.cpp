/*
 * Turns one recordset row into a single UPDATE, DELETE or INSERT, run in a transaction that is
 * committed only as the last step, so an exception on the way leaves the write uncommitted. Update
 * and remove first pass through lockRow, which reads the candidate rows, compares them with the
 * caller's stored row and hands back the WHERE text for the write. SQL text and
 * RowWriterParameters are built side by side: values must be added in the order their question
 * marks appear, across helper calls too. Statements go through prepare, and queries that return
 * rows through select. Update and insert then try to append the stored row to the caller's
 * ColumnStore and return whether they could.
 */
#include "rowwriter.h"

#include "diagnostics.h"
#include "recordsetfetcher.h"
#include "transactionguard.h"

#include <QStringList>

#include <algorithm>
#include <set>

namespace odbc {

namespace {

// SQLite has no date type of its own, so one moment can be stored in several spellings. The kinds
// listed here are compared through julianday in term, where '2024-01-05' and '2024-01-05 00:00:00'
// give the same number although the texts differ.
bool isSqliteDateTime(DriverKind driver, StoreKind kind)
{
    return driver == DriverKind::Sqlite
           && (kind == StoreKind::Date || kind == StoreKind::Timestamp || kind == StoreKind::Time);
}

} // namespace

// The functions used here answer for the current session, so the query has to run on the
// connection that did the insert and before another insert there. insert does not call this for
// DriverKind::Other, which would get SQLite's query.
QString RowWriter::generatedKeyQuery(const QString &keyColumn) const
{
    switch (schema_.driver) {
    case DriverKind::MariaDb:
        return QStringLiteral("SELECT LAST_INSERT_ID()");
    case DriverKind::PostgreSql: {
        // The key column's own sequence, not lastval(): a trigger that
        // draws from another sequence would make lastval() name another row.
        // Serial and identity columns both have one. The table goes in as
        // it would be written in SQL, the column as its plain name.
        const auto literal = [](const QString &text) {
            // Doubling the quote keeps it inside the literal: a column named it's becomes 'it''s'.
            return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
        };
        // Both literals go in through one arg call, which replaces the markers in a single pass,
        // so a table name that happens to contain %2 is left as it is.
        return QStringLiteral("SELECT currval(pg_get_serial_sequence(%1, %2))")
            .arg(literal(schema_.qualifiedTable()), literal(keyColumn));
    }
    case DriverKind::Sqlite:
    case DriverKind::Other:
        break;
    }
    // SQLite's auto-numbered key is the row id itself.
    return QStringLiteral("SELECT last_insert_rowid()");
}

// The schema is kept as a reference and the connection as a plain handle, so both must outlive the
// writer. A timeout of 0 or less sets no query timeout.
RowWriter::RowWriter(SQLHDBC connection, const RecordsetSchema &schema, int timeoutSeconds)
    : connection_(connection), schema_(schema), timeout_(timeoutSeconds)
{
}

QString RowWriter::changedMessage()
{
    return QStringLiteral("The row was changed or deleted by another user since it was read");
}

QString RowWriter::ambiguousMessage(long long rows)
{
    return QStringLiteral("The row cannot be identified uniquely: %1 rows in the table hold the same values").arg(rows);
}

QString RowWriter::unreadableMessage()
{
    return QStringLiteral("The row cannot be identified uniquely: it holds text with a NUL character, which cannot "
                          "be read exactly");
}

std::vector<int> RowWriter::locatorColumns() const
{
    std::vector<int> wanted = schema_.keyColumns;
    if (wanted.empty()) {
        for (int c = 0; c < int(schema_.columns.size()); ++c) {
            if (schema_.columns[std::size_t(c)].comparable) {
                wanted.push_back(c);
            }
        }
    }
    // A base column the result holds twice is compared once.
    std::vector<int> result;
    // The lower-case name is the identity here, so Id and ID count as one column and the index met
    // first stays. With columns 0 and 4 both reading Id, only 0 remains.
    std::set<QString> seen;
    for (int c : wanted) {
        if (seen.insert(schema_.columns[std::size_t(c)].baseColumn.toLower()).second) {
            result.push_back(c);
        }
    }
    return result;
}

// In SQL a comparison with NULL is never true, so a null value needs IS NULL, which has no
// question mark. The caller must therefore add a parameter only when isNull is false, or every
// later value moves to the wrong marker.
QString RowWriter::term(int column, bool isNull) const
{
    const RecordsetColumn &c = schema_.columns[std::size_t(column)];
    const QString name = schema_.quoted(c.baseColumn);
    if (isNull) {
        return name + QStringLiteral(" IS NULL");
    }
    if (isSqliteDateTime(schema_.driver, c.kind)) {
        return QStringLiteral("julianday(%1) = julianday(?)").arg(name);
    }
    return name + QStringLiteral(" = ?");
}

// Appends to whatever parameters already holds, so the returned text must stand after the SQL
// those earlier values belong to. A column gives one marker, none when it is null, or two for text
// compared as read with a prefix term.
QString RowWriter::rowCondition(const ColumnStore &store, std::size_t row, const std::vector<int> &columns,
                                RowWriterParameters &parameters, bool asRead) const
{
    const SqlDialect &dialect = DriverProfile::dialect(schema_.driver);
    QStringList terms;
    for (int c : columns) {
        const bool isNull = store.isNull(row, c);
        const RecordsetColumn &column = schema_.columns[std::size_t(c)];
        if (asRead && !isNull && column.kind == StoreKind::Text) {
            const QString name = schema_.quoted(column.baseColumn);
            if (!dialect.textStartsWith.isEmpty()) {
                // The escape character is doubled first; done last, it would also double the marks
                // just put before % and _. The text 5%_! becomes 5!%!_!! and then gets a bare % at
                // its end as the wildcard.
                QString pattern = decodeUtf8(store.bytes(row, c));
                pattern.replace(QLatin1Char('!'), QStringLiteral("!!"))
                    .replace(QLatin1Char('%'), QStringLiteral("!%"))
                    .replace(QLatin1Char('_'), QStringLiteral("!_"));
                terms << dialect.textStartsWith.arg(name);
                parameters.addValue(pattern + QLatin1Char('%'), column);
            }
            // The prefix term alone would also accept longer texts, such as abcd for abc. This
            // term, on the text as the driver hands it over, decides the match.
            terms << dialect.textAsRead.arg(name) + QStringLiteral(" = ?");
            parameters.addStored(store, row, c, column);
            continue;
        }
        terms << term(c, isNull);
        if (!isNull) {
            parameters.addStored(store, row, c, schema_.columns[std::size_t(c)]);
        }
    }
    return terms.join(QStringLiteral(" AND "));
}

// ODBC reads bound parameter buffers when the statement is executed, not when they are bound, so
// the parameters object must stay alive and unchanged until the caller has run SQLExecute.
StatementHandle RowWriter::prepare(const QString &sql, RowWriterParameters &parameters)
{
    StatementHandle statement = allocateHandle<SQL_HANDLE_STMT>(connection_);
    if (timeout_ > 0) {
        // The return code is not looked at, so a driver that refuses the attribute still runs the
        // statement, without this limit.
        api().SQLSetStmtAttrW(statement.get(), SQL_ATTR_QUERY_TIMEOUT,
                              reinterpret_cast<SQLPOINTER>(SQLULEN(timeout_)), 0);
    }
    // SQLPrepareW takes a pointer to non-const text, hence the copy. The extra element carries the
    // terminating zero that SQL_NTS relies on.
    std::vector<SQLWCHAR> text(wide(sql), wide(sql) + sql.size() + 1);
    check(api().SQLPrepareW(statement.get(), text.data(), SQL_NTS), SQL_HANDLE_STMT, statement.get());
    parameters.bind(statement.get());
    return statement;
}

long long RowWriter::run(const QString &sql, RowWriterParameters &parameters)
{
    StatementHandle statement = prepare(sql, parameters);
    const SQLRETURN rc = api().SQLExecute(statement.get());
    // SQLite answers an UPDATE or DELETE that matched nothing with SQL_NO_DATA.
    if (rc == SQL_NO_DATA) {
        return 0;
    }
    check(rc, SQL_HANDLE_STMT, statement.get());
    SQLLEN rows = 0;
    check(api().SQLRowCount(statement.get(), &rows), SQL_HANDLE_STMT, statement.get());
    return rows;
}

// Has to be called before the commit: the exception then leaves the transaction uncommitted, which
// is what undoes a write that touched several rows.
void RowWriter::requireOneRow(long long rows) const
{
    if (rows == 0) {
        throw EOleException(changedMessage());
    }
    if (rows > 1) {
        throw EOleException(ambiguousMessage(rows));
    }
}

// A null `changes` stands for a delete. With key column 0 and a change to column 3 the result is
// 0, 3; without a key, or for a delete, it is every column whose kind is not None. A changed key
// column appears twice, so the result is a list and not a set.
std::vector<int> RowWriter::comparedColumns(const std::map<int, Variant> *changes) const
{
    std::vector<int> result;
    if (changes && !schema_.keyColumns.empty()) {
        result = schema_.keyColumns;
        for (const auto &[column, value] : *changes) {
            result.push_back(column);
        }
        return result;
    }
    for (int c = 0; c < int(schema_.columns.size()); ++c) {
        if (schema_.columns[std::size_t(c)].kind != StoreKind::None) {
            result.push_back(c);
        }
    }
    return result;
}

// The columns are taken by value because a fetch that runs out of room adjusts them for the next
// attempt; the caller's descriptions keep their sizes.
ColumnStore RowWriter::select(const QString &sql, RowWriterParameters &parameters,
                              std::vector<RecordsetColumn> columns)
{
    // Each retry gives a column that overflowed more room or makes it
    // long, so this ends; the bound is only a guard.
    for (int attempt = 0; attempt < 8; ++attempt) {
        StatementHandle statement = prepare(sql, parameters);
        check(api().SQLExecute(statement.get()), SQL_HANDLE_STMT, statement.get());
        // A new store for each attempt, so rows read before a value overflowed are not returned
        // twice.
        ColumnStore rows(storeKinds(columns));
        if (RecordsetFetcher::fetch(statement.get(), columns, schema_.utf8Text, rows)) {
            return rows;
        }
    }
    throw EOleException(QStringLiteral("The values of the result kept outgrowing their buffers"));
}

// The rows the locator names, read inside the write transaction under the
// database's lock: every column as the recordset reads it, then the row
// id and, per compared text column, whether it holds a NUL.
struct RowWriter::LockedRows {
    // Adds a column read as `expression`; returns its index.
    int add(const QString &expression, StoreKind kind, SQLSMALLINT sqlType)
    {
        RecordsetColumn c;
        c.kind = kind;
        c.sqlType = sqlType;
        // Only a starting size for text: a longer row id makes the fetch report an overflow, and
        // select tries again with more room.
        c.capacity = kind == StoreKind::Text ? 64 : 0;
        columns.push_back(c);
        names << expression;
        return int(columns.size()) - 1;
    }

    // Runs parallel to names, one entry per selected expression. The schema's columns come first
    // under their own indexes, so a schema index also works on rows. With five schema columns the
    // row id is column 5 and the first NUL flag column 6.
    std::vector<RecordsetColumn> columns;
    QStringList names;
    int rowIdColumn = -1; // none: the database offers no row id
    QString rowId;        // the row id's name
    // Indexes into rows, not into the schema.
    std::vector<int> nulFlags;
    ColumnStore rows;
};

bool RowWriter::isText(int column) const
{
    return schema_.columns[std::size_t(column)].kind == StoreKind::Text;
}

// Needs a dialect whose holdsNul is not empty; both callers test that first.
QString RowWriter::nulTest(int column) const
{
    return DriverProfile::dialect(schema_.driver)
        .holdsNul.arg(schema_.quoted(schema_.columns[std::size_t(column)].baseColumn));
}

void RowWriter::refuseUnreadableLocator(const ColumnStore &store, std::size_t row, const std::vector<int> &locator)
{
    // Every row the driver reads as this one, its text cut at a NUL
    // included: if any of them holds a NUL, the program cannot know which
    // of them it holds, and the locator's text could name another. A plain
    // read: a locking one would also lock the neighbours of a text key that
    // the index range touches.
    const SqlDialect &dialect = DriverProfile::dialect(schema_.driver);
    // Without a test for NUL in the dialect, or without a non-null text value in the locator,
    // there is nothing to ask, and the extra query is skipped.
    if (dialect.holdsNul.isEmpty()
        || std::none_of(locator.begin(), locator.end(), [&](int c) { return isText(c) && !store.isNull(row, c); })) {
        return;
    }
    QStringList flags;
    std::vector<RecordsetColumn> flagColumns;
    for (int c : locator) {
        if (isText(c)) {
            flags << nulTest(c);
            RecordsetColumn flag;
            flag.kind = StoreKind::Int64;
            flag.sqlType = SQL_BIGINT;
            flagColumns.push_back(flag);
        }
    }
    RowWriterParameters probe;
    // The query returns flags only, one per text column of the locator. Finding no rows is no
    // error here: the locked read that follows decides whether the row still exists.
    const ColumnStore found = select(QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                                         .arg(flags.join(QStringLiteral(", ")), schema_.qualifiedTable(),
                                              rowCondition(store, row, locator, probe, true)),
                                     probe, flagColumns);
    for (std::size_t r = 0; r < found.rowCount(); ++r) {
        for (int f = 0; f < found.columnCount(); ++f) {
            // A text column that is null gives a null flag, which counts as holding no NUL.
            if (!found.isNull(r, f) && found.int64At(r, f) != 0) {
                throw EOleException(unreadableMessage());
            }
        }
    }
}

// Builds the select list in a fixed order: schema columns, row id, NUL flags. The positions
// returned by add are the only record of where the extra columns went, so nothing may be put in
// between later.
RowWriter::LockedRows RowWriter::readLocked(const ColumnStore &store, std::size_t row,
                                            const std::vector<int> &locator, const std::vector<int> &compared)
{
    const SqlDialect &dialect = DriverProfile::dialect(schema_.driver);
    LockedRows locked;
    locked.columns = schema_.columns;
    for (const RecordsetColumn &c : schema_.columns) {
        locked.names << schema_.quoted(c.baseColumn);
    }
    if (!dialect.rowLocator.isEmpty()) {
        locked.rowId = schema_.rowIdName.isEmpty() ? dialect.rowLocator : schema_.rowIdName;
        // As text: a row id may be no number (a tuple's place, say).
        locked.rowIdColumn = locked.add(locked.rowId, StoreKind::Text, SQL_WVARCHAR);
    }
    // A compared text value with a NUL cannot be compared exactly either.
    if (!dialect.holdsNul.isEmpty()) {
        // The set drops repeats, so a key column that is also being changed gets one flag and not
        // two.
        for (int c : std::set<int>(compared.begin(), compared.end())) {
            if (isText(c)) {
                locked.nulFlags.push_back(locked.add(nulTest(c), StoreKind::Int64, SQL_BIGINT));
            }
        }
    }
    RowWriterParameters lookup;
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3%4")
                            .arg(locked.names.join(QStringLiteral(", ")), schema_.qualifiedTable(),
                                 rowCondition(store, row, locator, lookup, false), dialect.lockingRead);
    locked.rows = select(sql, lookup, locked.columns);
    return locked;
}

// The returned numbers are row positions in locked.rows, not in `store`. Every candidate is tested
// for NUL, even one whose other values differ, because a text cut short cannot prove that it is or
// is not the wanted row.
std::vector<std::size_t> RowWriter::matchingRows(const LockedRows &locked, const ColumnStore &store, std::size_t row,
                                                 const std::vector<int> &compared) const
{
    const ColumnStore &candidates = locked.rows;
    std::vector<std::size_t> matching;
    for (std::size_t r = 0; r < candidates.rowCount(); ++r) {
        for (int flag : locked.nulFlags) {
            if (!candidates.isNull(r, flag) && candidates.int64At(r, flag) != 0) {
                throw EOleException(unreadableMessage());
            }
        }
        // The comparison is made on fetched values, so columns that SQL cannot compare exactly
        // count too. If three candidates differ only in a floating-point column, just those with
        // the same value as the caller's row are kept.
        if (std::all_of(compared.begin(), compared.end(),
                        [&](int c) { return store.sameValue(row, candidates, r, c); })) {
            matching.push_back(r);
        }
    }
    return matching;
}

// With locator 0 and compared columns 0, 3 and 5, where 5 is not comparable, the result is 0, 3.
// Column 5 has then been checked only by matchingRows.
std::vector<int> RowWriter::guardedColumns(const std::vector<int> &locator, const std::vector<int> &compared) const
{
    // The write names the row again by its locator, plus the values read of
    // every compared column SQL compares exactly: where the lock holds
    // nothing (a MyISAM table, a driver we know no lock for) a change made
    // since that read still fails the write instead of being overwritten.
    std::vector<int> guarded = locator;
    for (int c : compared) {
        if (schema_.columns[std::size_t(c)].comparable && std::find(guarded.begin(), guarded.end(), c) == guarded.end()) {
            guarded.push_back(c);
        }
    }
    return guarded;
}

// Expects at least one matching row, which lockRow makes sure of before the call; matching.front()
// depends on it.
QString RowWriter::writeCondition(const ColumnStore &store, std::size_t row, const std::vector<int> &compared,
                                  const LockedRows &locked, const std::vector<std::size_t> &matching,
                                  const std::vector<int> &guarded, RowWriterParameters &parameters) const
{
    const SqlDialect &dialect = DriverProfile::dialect(schema_.driver);
    const long long found = (long long)(locked.rows.rowCount());
    // The only row found is also the matching one, since `matching` is not empty, so no row id is
    // needed.
    if (found == 1) {
        return rowCondition(store, row, guarded, parameters, false) + dialect.oneRowOnly;
    }
    // Several rows answer the locator. Told apart by the program, or
    // complete duplicates: only a row id or a one-row limit writes one.
    const bool wholeRow =
        compared.size() == schema_.columns.size()
        && std::none_of(schema_.columns.begin(), schema_.columns.end(),
                        [](const RecordsetColumn &c) { return c.kind == StoreKind::None; });
    // Rows that agree in the compared columns may still differ in one that was not compared, and
    // picking one would be a guess. If four rows answer the locator and two of them match, the
    // message reports four.
    if (matching.size() > 1 && !wholeRow) {
        throw EOleException(ambiguousMessage(found));
    }
    if (locked.rowIdColumn >= 0) {
        // The row id's marker stands before the guarded columns in the condition, so its value has
        // to be added before rowCondition adds theirs.
        parameters.addStored(locked.rows, matching.front(), locked.rowIdColumn,
                             locked.columns[std::size_t(locked.rowIdColumn)]);
        return dialect.rowLocatorMatch.arg(locked.rowId) + QStringLiteral(" AND ")
               + rowCondition(store, row, guarded, parameters, false);
    }
    // The limit lets the database pick the row, so every row found must be a match. With three
    // found and two matching, the guarded columns might not exclude the third, for instance when
    // it differs only in a floating-point value, and the write is refused.
    if (wholeRow && (long long)(matching.size()) == found && !dialect.oneRowOnly.isEmpty()) {
        return rowCondition(store, row, guarded, parameters, false) + dialect.oneRowOnly;
    }
    throw EOleException(ambiguousMessage(found));
}

// Must run inside the caller's open transaction, or the lock would not last until the write.
// `parameters` may already hold the SET values of an UPDATE; the helper queries use parameter
// objects of their own so as not to disturb them.
QString RowWriter::lockRow(const ColumnStore &store, std::size_t row, const std::vector<int> &compared,
                           RowWriterParameters &parameters)
{
    const SqlDialect &dialect = DriverProfile::dialect(schema_.driver);
    // Taken before the first read, so that the rows checked below are still the rows written
    // afterwards.
    if (!dialect.takeWriteLock.isEmpty()) {
        RowWriterParameters none;
        run(dialect.takeWriteLock.arg(schema_.qualifiedTable()), none);
    }
    const std::vector<int> locator = locatorColumns();
    refuseUnreadableLocator(store, row, locator);
    const LockedRows locked = readLocked(store, row, locator, compared);
    const std::vector<std::size_t> matching = matchingRows(locked, store, row, compared);
    // Covers both a row that is gone, where the locator found nothing, and a row that is there
    // with other values.
    if (matching.empty()) {
        throw EOleException(changedMessage());
    }
    return writeCondition(store, row, compared, locked, matching, guardedColumns(locator, compared), parameters);
}

// Leaves `after` untouched when it returns false and otherwise appends one row, the first found.
// The condition should therefore name a single row, as a key or row id does.
bool RowWriter::readBack(const QString &condition, RowWriterParameters &parameters, ColumnStore &after)
{
    QStringList names;
    for (const RecordsetColumn &c : schema_.columns) {
        names << schema_.quoted(c.baseColumn);
    }
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                            .arg(names.join(QStringLiteral(", ")), schema_.qualifiedTable(), condition);
    const ColumnStore row = select(sql, parameters, schema_.columns);
    if (row.rowCount() == 0) {
        return false;
    }
    after.appendRow(row, 0);
    return true;
}

// Returns 0 both for no row and for a NULL result; insert takes only a positive number as a usable
// id.
long long RowWriter::lastInsertId(const QString &query)
{
    RowWriterParameters none;
    StatementHandle statement = prepare(query, none);
    check(api().SQLExecute(statement.get()), SQL_HANDLE_STMT, statement.get());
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

// `changes` is keyed by column index and walked in that order. With two changes and a key of one
// column, markers 1 and 2 belong to SET and the WHERE values start at 3, which is why the
// assignments are built before lockRow is called.
bool RowWriter::update(const ColumnStore &store, std::size_t row, const std::map<int, Variant> &changes,
                       ColumnStore &after)
{
    TransactionGuard transaction(connection_);
    RowWriterParameters parameters;
    QStringList assignments;
    for (const auto &[column, value] : changes) {
        const RecordsetColumn &c = schema_.columns[std::size_t(column)];
        assignments << schema_.quoted(c.baseColumn) + QStringLiteral(" = ?");
        // Null values are bound here as well: unlike a comparison, an assignment takes NULL
        // through a marker.
        parameters.addValue(value, c);
    }
    const QString condition = lockRow(store, row, comparedColumns(&changes), parameters);
    requireOneRow(run(QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                          .arg(schema_.qualifiedTable(), assignments.join(QStringLiteral(", ")), condition),
                      parameters));

    bool readIt = false;
    if (!schema_.keyColumns.empty()) {
        // By the key as it is now: changed key columns by their new values.
        RowWriterParameters keyParameters;
        QStringList terms;
        for (int k : schema_.keyColumns) {
            // If the key was (7, 2) and the second part is changed to 3, the row now answers to 7
            // and 3; the old pair would find nothing, or another row.
            if (const auto it = changes.find(k); it != changes.end()) {
                terms << term(k, it->second.isNull());
                if (!it->second.isNull()) {
                    keyParameters.addValue(it->second, schema_.columns[std::size_t(k)]);
                }
            } else {
                terms << term(k, store.isNull(row, k));
                if (!store.isNull(row, k)) {
                    keyParameters.addStored(store, row, k, schema_.columns[std::size_t(k)]);
                }
            }
        }
        readIt = readBack(terms.join(QStringLiteral(" AND ")), keyParameters, after);
    }
    transaction.commit();
    return readIt;
}

// Passing null compares every column with a value to compare, even for a keyed row: a change by
// someone else to any of them stops the delete.
void RowWriter::remove(const ColumnStore &store, std::size_t row)
{
    TransactionGuard transaction(connection_);
    RowWriterParameters parameters;
    const QString condition = lockRow(store, row, comparedColumns(nullptr), parameters);
    requireOneRow(run(QStringLiteral("DELETE FROM %1 WHERE %2").arg(schema_.qualifiedTable(), condition), parameters));
    transaction.commit();
}

bool RowWriter::insert(const std::map<int, Variant> &values, ColumnStore &after)
{
    TransactionGuard transaction(connection_);
    RowWriterParameters parameters;
    QString sql;
    if (values.empty()) {
        // MariaDB writes an all-default row with two empty lists and does not accept DEFAULT
        // VALUES, which the other databases handled here use.
        sql = schema_.driver == DriverKind::MariaDb
                  ? QStringLiteral("INSERT INTO %1 () VALUES ()").arg(schema_.qualifiedTable())
                  : QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(schema_.qualifiedTable());
    } else {
        QStringList names;
        QStringList markers;
        // Names, markers and values are added in one pass, so they stay in step.
        for (const auto &[column, value] : values) {
            const RecordsetColumn &c = schema_.columns[std::size_t(column)];
            names << schema_.quoted(c.baseColumn);
            markers << QStringLiteral("?");
            parameters.addValue(value, c);
        }
        sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                  .arg(schema_.qualifiedTable(), names.join(QStringLiteral(", ")), markers.join(QStringLiteral(", ")));
    }
    run(sql, parameters);

    // Read the new row back: by the key when it was given, else by the
    // value the database generated for it.
    RowWriterParameters keyParameters;
    QString condition;
    const auto &keys = schema_.keyColumns;
    // A null key value counts as not given, because the database may replace it with a generated
    // one. For a key of two columns both must be present; one alone does not name the row.
    const bool keyGiven = !keys.empty() && std::all_of(keys.begin(), keys.end(), [&](int k) {
        const auto it = values.find(k);
        return it != values.end() && !it->second.isNull();
    });
    if (keyGiven) {
        QStringList terms;
        for (int k : keys) {
            terms << term(k, false);
            keyParameters.addValue(values.at(k), schema_.columns[std::size_t(k)]);
        }
        condition = terms.join(QStringLiteral(" AND "));
    } else if (keys.size() == 1 && schema_.columns[std::size_t(keys.front())].info.autoIncrement
               && schema_.driver != DriverKind::Other) {
        // Reached only for a key of one auto-numbered column that got no value. An id of 0 leaves
        // the condition empty, so the row is not read back.
        const long long id = lastInsertId(generatedKeyQuery(schema_.columns[std::size_t(keys.front())].baseColumn));
        if (id > 0) {
            condition = schema_.quoted(schema_.columns[std::size_t(keys.front())].baseColumn) + QStringLiteral(" = ?");
            keyParameters.addInteger(id);
        }
    } else if (schema_.driver == DriverKind::Sqlite) {
        // A SQLite table that takes a row without its key has a row id (a
        // WITHOUT ROWID table refuses a row without its key), so even a
        // keyless one is read back.
        if (const long long id = lastInsertId(QStringLiteral("SELECT last_insert_rowid()")); id > 0) {
            // rowIdName takes precedence over the built-in name when the schema supplies one.
            condition = (schema_.rowIdName.isEmpty() ? QStringLiteral("_ROWID_") : schema_.rowIdName)
                        + QStringLiteral(" = ?");
            keyParameters.addInteger(id);
        }
    }
    // An empty condition means nothing names the new row. The insert is still committed, and false
    // tells the caller to go on with the values it wrote. An exception from readBack skips the
    // commit and so gives up the insert.
    const bool readIt = !condition.isEmpty() && readBack(condition, keyParameters, after);
    transaction.commit();
    return readIt;
}

} // namespace odbc
