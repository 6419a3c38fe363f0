#include "rowwriter.h"

#include "diagnostics.h"
#include "recordsetfetcher.h"
#include "statementrun.h"
#include "transactionguard.h"

#include <QStringList>

#include <algorithm>
#include <set>

namespace odbc {

namespace {

// Whether the dialect matches values of `kind` through its temporalMatch,
// not by equality.
bool matchedAsMoment(const SqlDialect &dialect, StoreKind kind)
{
    return !dialect.temporalMatch.isEmpty()
           && (kind == StoreKind::Date || kind == StoreKind::Timestamp || kind == StoreKind::Time);
}

// U+FFFD in UTF-8: what the store holds in place of bytes that were not UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A column of one text value, for row ids read back from the database.
RecordsetColumn textColumn()
{
    RecordsetColumn c;
    c.kind = StoreKind::Text;
    c.sqlType = SQL_WVARCHAR;
    c.capacity = 64;
    return c;
}

// Whether a warning a write came back with says the value was not stored as
// sent: MariaDB's driver passes a strict-mode refusal of an ENUM value
// (1265) on as a warning, and a server out of strict mode stores a cut or
// clipped value with one.
bool refusesValue(const DiagnosticRecord &record, DriverKind driver)
{
    return errorKind(record, driver) == ErrorKind::Data || record.sqlState == QLatin1String("01004");
}

} // namespace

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

QString RowWriter::inexactMessage(const QString &column)
{
    return QStringLiteral("The row cannot be identified: the value of column '%1' cannot be read exactly as "
                          "stored")
        .arg(column);
}

QString RowWriter::notStoredMessage()
{
    return QStringLiteral("The database did not store the new row");
}

QString RowWriter::unidentifiedMessage()
{
    return QStringLiteral("The row cannot be identified: the database stored it differently from what was "
                          "written, and it could not be found again. Refresh to see it as stored");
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
    std::set<QString> seen;
    for (int c : wanted) {
        if (seen.insert(schema_.columns[std::size_t(c)].baseColumn.toLower()).second) {
            result.push_back(c);
        }
    }
    return result;
}

QString RowWriter::term(int column, bool isNull) const
{
    const RecordsetColumn &c = schema_.columns[std::size_t(column)];
    const QString name = schema_.quoted(c.baseColumn);
    if (isNull) {
        return name + QStringLiteral(" IS NULL");
    }
    if (matchedAsMoment(schema_.dialect(), c.kind)) {
        return schema_.dialect().temporalMatch.arg(name);
    }
    return name + QStringLiteral(" = ?");
}

bool RowWriter::exactInSql(const ColumnStore &store, std::size_t row, int column) const
{
    const StoreKind kind = schema_.columns[std::size_t(column)].kind;
    if (store.isNull(row, column)) {
        return !(schema_.dialect().nullMayBeInvalidDate && (kind == StoreKind::Date || kind == StoreKind::Timestamp));
    }
    return kind != StoreKind::Text || store.bytes(row, column).find(kReplacement) == std::string_view::npos;
}

QString RowWriter::rowCondition(const ColumnStore &store, std::size_t row, const std::vector<int> &columns,
                                RowWriterParameters &parameters, bool asRead, bool verified) const
{
    const SqlDialect &dialect = schema_.dialect();
    QStringList terms;
    for (int c : columns) {
        if (!verified && !exactInSql(store, row, c)) {
            continue;
        }
        const bool isNull = store.isNull(row, c);
        const RecordsetColumn &column = schema_.columns[std::size_t(c)];
        if (asRead && !isNull && column.kind == StoreKind::Text) {
            const QString name = schema_.quoted(column.baseColumn);
            if (!dialect.textStartsWith.isEmpty()) {
                QString pattern = decodeUtf8(store.bytes(row, c));
                pattern.replace(QLatin1Char('!'), QStringLiteral("!!"))
                    .replace(QLatin1Char('%'), QStringLiteral("!%"))
                    .replace(QLatin1Char('_'), QStringLiteral("!_"));
                terms << dialect.textStartsWith.arg(name);
                parameters.addValue(pattern + QLatin1Char('%'), column);
            }
            terms << dialect.textAsRead.arg(name) + QStringLiteral(" = ?");
            parameters.addStored(store, row, c, column);
            continue;
        }
        terms << term(c, isNull);
        if (!isNull) {
            parameters.addStored(store, row, c, schema_.columns[std::size_t(c)]);
        }
    }
    return terms.isEmpty() ? QStringLiteral("1 = 1") : terms.join(QStringLiteral(" AND "));
}

StatementHandle RowWriter::prepare(const QString &sql, RowWriterParameters &parameters)
{
    StatementHandle statement = allocateHandle<SQL_HANDLE_STMT>(connection_);
    if (timeout_ > 0) {
        api().SQLSetStmtAttrW(statement.get(), SQL_ATTR_QUERY_TIMEOUT,
                              reinterpret_cast<SQLPOINTER>(SQLULEN(timeout_)), 0);
    }
    std::vector<SQLWCHAR> text(wide(sql), wide(sql) + sql.size() + 1);
    check(api().SQLPrepareW(statement.get(), text.data(), SQL_NTS), SQL_HANDLE_STMT, statement.get());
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

void RowWriter::requireOneRow(long long rows) const
{
    if (rows == 0) {
        throw EOleException(changedMessage());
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

std::vector<int> RowWriter::comparedColumns(const std::map<int, Variant> *changes) const
{
    // An update of a keyed row: the key and the changed columns, and every
    // other column SQL compares exactly, so a key another user gave to
    // another row (two keys swapped) names a row that differs from the one
    // read. Another user's change to a floating-point or long value the
    // user did not touch is kept, and read back. Every column otherwise.
    std::vector<int> result;
    for (int c = 0; c < int(schema_.columns.size()); ++c) {
        const RecordsetColumn &column = schema_.columns[std::size_t(c)];
        if (column.kind == StoreKind::None) {
            continue;
        }
        if (!changes || schema_.keyColumns.empty() || column.comparable || changes->count(c)
            || std::find(schema_.keyColumns.begin(), schema_.keyColumns.end(), c) != schema_.keyColumns.end()) {
            result.push_back(c);
        }
    }
    return result;
}

ColumnStore RowWriter::select(const QString &sql, RowWriterParameters &parameters,
                              std::vector<RecordsetColumn> columns)
{
    // Each retry gives a column that overflowed more room or makes it
    // long, so this ends; the bound is only a guard.
    for (int attempt = 0; attempt < 8; ++attempt) {
        StatementHandle statement = prepare(sql, parameters);
        check(executePrepared(connection_, statement.get(), schema_.driver, timeout_), SQL_HANDLE_STMT, statement.get());
        ColumnStore rows(storeKinds(columns));
        if (RecordsetFetcher::fetch(statement.get(), columns, schema_.utf8Text, rows)) {
            return rows;
        }
    }
    throw EOleException(QStringLiteral("The values of the result kept outgrowing their buffers"));
}

ColumnStore RowWriter::rowsByKey(const ColumnStore &store, std::size_t row)
{
    QStringList names;
    for (const RecordsetColumn &c : schema_.columns) {
        names << schema_.quoted(c.baseColumn);
    }
    RowWriterParameters parameters;
    QStringList terms;
    for (int k : schema_.keyColumns) {
        const bool isNull = store.isNull(row, k);
        terms << term(k, isNull);
        if (!isNull) {
            parameters.addStored(store, row, k, schema_.columns[std::size_t(k)]);
        }
    }
    return select(QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                      .arg(names.join(QStringLiteral(", ")), schema_.qualifiedTable(),
                           terms.join(QStringLiteral(" AND "))),
                  parameters, schema_.columns);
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
        c.capacity = kind == StoreKind::Text ? 64 : 0;
        columns.push_back(c);
        names << expression;
        return int(columns.size()) - 1;
    }

    std::vector<RecordsetColumn> columns;
    QStringList names;
    int rowIdColumn = -1; // none: the database offers no row id
    QString rowId;        // the row id's name
    std::vector<int> nulFlags;
    // Per locator column whose value is not exactInSql: the column, and
    // the flag that says the row holds the program's value there.
    std::vector<std::pair<int, int>> exactFlags;
    ColumnStore rows;
};

QString RowWriter::rowLocator() const
{
    if (!schema_.rowIds) {
        return {};
    }
    return schema_.rowIdName.isEmpty() ? schema_.dialect().rowLocator : schema_.rowIdName;
}

bool RowWriter::isText(int column) const
{
    return schema_.columns[std::size_t(column)].kind == StoreKind::Text;
}

QString RowWriter::nulTest(int column) const
{
    return schema_.dialect().holdsNul.arg(schema_.quoted(schema_.columns[std::size_t(column)].baseColumn));
}

void RowWriter::refuseUnreadableLocator(const ColumnStore &store, std::size_t row, const std::vector<int> &locator)
{
    // Every row the driver reads as this one, its text cut at a NUL
    // included: if any of them holds a NUL, the program cannot know which
    // of them it holds, and the locator's text could name another. A plain
    // read: a locking one would also lock the neighbours of a text key that
    // the index range touches.
    const SqlDialect &dialect = schema_.dialect();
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
    const ColumnStore found = select(QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                                         .arg(flags.join(QStringLiteral(", ")), schema_.qualifiedTable(),
                                              rowCondition(store, row, locator, probe, true)),
                                     probe, flagColumns);
    for (std::size_t r = 0; r < found.rowCount(); ++r) {
        for (int f = 0; f < found.columnCount(); ++f) {
            if (!found.isNull(r, f) && found.int64At(r, f) != 0) {
                throw EOleException(unreadableMessage());
            }
        }
    }
}

RowWriter::LockedRows RowWriter::readLocked(const ColumnStore &store, std::size_t row,
                                            const std::vector<int> &locator, const std::vector<int> &compared)
{
    const SqlDialect &dialect = schema_.dialect();
    LockedRows locked;
    locked.columns = schema_.columns;
    for (const RecordsetColumn &c : schema_.columns) {
        locked.names << schema_.quoted(c.baseColumn);
    }
    if (const QString rowId = rowLocator(); !rowId.isEmpty()) {
        locked.rowId = rowId;
        // As text: a row id may be no number (a tuple's place, say).
        locked.rowIdColumn = locked.add(locked.rowId, StoreKind::Text, SQL_WVARCHAR);
    }
    // A compared text value with a NUL cannot be compared exactly either.
    if (!dialect.holdsNul.isEmpty()) {
        for (int c : std::set<int>(compared.begin(), compared.end())) {
            if (isText(c)) {
                locked.nulFlags.push_back(locked.add(nulTest(c), StoreKind::Int64, SQL_BIGINT));
            }
        }
    }
    // A locator value the lookup leaves out is asked of each row instead:
    // whether the database holds the program's value there. Their markers
    // stand before the WHERE clause's.
    RowWriterParameters lookup;
    for (int c : locator) {
        if (exactInSql(store, row, c)) {
            continue;
        }
        const bool isNull = store.isNull(row, c);
        const int flag = locked.add(QStringLiteral("CASE WHEN %1 THEN 1 ELSE 0 END").arg(term(c, isNull)),
                                    StoreKind::Int64, SQL_BIGINT);
        if (!isNull) {
            lookup.addStored(store, row, c, schema_.columns[std::size_t(c)]);
        }
        locked.exactFlags.emplace_back(c, flag);
    }
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3%4")
                            .arg(locked.names.join(QStringLiteral(", ")), schema_.qualifiedTable(),
                                 rowCondition(store, row, locator, lookup, false), dialect.lockingRead);
    locked.rows = select(sql, lookup, locked.columns);
    return locked;
}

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
        if (std::all_of(compared.begin(), compared.end(),
                        [&](int c) { return store.sameValue(row, candidates, r, c); })) {
            // Read alike, but the database says it holds another value:
            // the program cannot tell this row from others by it.
            for (const auto &[column, flag] : locked.exactFlags) {
                if (candidates.isNull(r, flag) || candidates.int64At(r, flag) == 0) {
                    throw EOleException(inexactMessage(schema_.columns[std::size_t(column)].info.name));
                }
            }
            matching.push_back(r);
        }
    }
    return matching;
}

std::vector<int> RowWriter::guardedColumns(const std::vector<int> &locator, const std::vector<int> &compared) const
{
    // The write names the row again by its locator, plus the values read of
    // every compared column SQL compares exactly: where the lock holds
    // nothing (a MyISAM table, a driver we know no lock for) a change made
    // since that read still fails the write instead of being overwritten.
    // Where the lock always holds, the locked read has already compared
    // them, and naming them again could only fail the write falsely: a
    // value the driver cannot hand over as stored (SQLite's 2.5 in an
    // INTEGER column, read as 2; PostgreSQL's infinite date) is found by
    // the read through the same driver but not by SQL.
    std::vector<int> guarded = locator;
    if (schema_.dialect().lockAlwaysHolds) {
        return guarded;
    }
    for (int c : compared) {
        if (schema_.columns[std::size_t(c)].comparable && std::find(guarded.begin(), guarded.end(), c) == guarded.end()) {
            guarded.push_back(c);
        }
    }
    return guarded;
}

QString RowWriter::writeCondition(const ColumnStore &store, std::size_t row, const std::vector<int> &compared,
                                  const LockedRows &locked, const std::vector<std::size_t> &matching,
                                  const std::vector<int> &guarded, RowWriterParameters &parameters) const
{
    const SqlDialect &dialect = schema_.dialect();
    const long long found = (long long)(locked.rows.rowCount());
    if (found == 1) {
        return rowCondition(store, row, guarded, parameters, false) + dialect.oneRowOnly;
    }
    // Several rows answer the locator. Told apart by the program, or
    // complete duplicates: only a row id or a one-row limit writes one.
    const bool wholeRow =
        compared.size() == schema_.columns.size()
        && std::none_of(schema_.columns.begin(), schema_.columns.end(),
                        [](const RecordsetColumn &c) { return c.kind == StoreKind::None; });
    if (matching.size() > 1 && !wholeRow) {
        throw EOleException(ambiguousMessage(found));
    }
    if (locked.rowIdColumn >= 0) {
        parameters.addStored(locked.rows, matching.front(), locked.rowIdColumn,
                             locked.columns[std::size_t(locked.rowIdColumn)]);
        return dialect.rowLocatorMatch.arg(locked.rowId) + QStringLiteral(" AND ")
               + rowCondition(store, row, guarded, parameters, false);
    }
    if (wholeRow && (long long)(matching.size()) == found && !dialect.oneRowOnly.isEmpty()) {
        return rowCondition(store, row, guarded, parameters, false) + dialect.oneRowOnly;
    }
    throw EOleException(ambiguousMessage(found));
}

RowWriter::LockedRow RowWriter::lockRow(const ColumnStore &store, std::size_t row, const std::vector<int> &compared,
                                        RowWriterParameters &parameters)
{
    const SqlDialect &dialect = schema_.dialect();
    const std::vector<int> locator = locatorColumns();
    // A key value the program does not hold as stored names no row it knows.
    if (!schema_.keyColumns.empty()) {
        for (int k : locator) {
            if (!exactInSql(store, row, k)) {
                throw EOleException(inexactMessage(schema_.columns[std::size_t(k)].info.name));
            }
        }
    }
    if (!dialect.takeWriteLock.isEmpty()) {
        RowWriterParameters none;
        run(dialect.takeWriteLock.arg(schema_.qualifiedTable()), none);
    }
    refuseUnreadableLocator(store, row, locator);
    const LockedRows locked = readLocked(store, row, locator, compared);
    const std::vector<std::size_t> matching = matchingRows(locked, store, row, compared);
    if (matching.empty()) {
        throw EOleException(changedMessage());
    }
    LockedRow result;
    result.condition =
        writeCondition(store, row, compared, locked, matching, guardedColumns(locator, compared), parameters);
    if (locked.rowIdColumn >= 0) {
        // The row written: the one matching row, or of complete duplicates
        // the one writeCondition named.
        result.rowId = ColumnStore({StoreKind::Text});
        result.rowId.appendValue(0, locked.rows.value(matching.front(), locked.rowIdColumn));
        result.rowId.commitRows(1);
    }
    return result;
}

QString RowWriter::columnList() const
{
    QStringList names;
    for (const RecordsetColumn &c : schema_.columns) {
        names << schema_.quoted(c.baseColumn);
    }
    return names.join(QStringLiteral(", "));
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
            c.capacity = 0;
        }
        if (c.temporalAsText) {
            c.temporalAsText = false;
            c.capacity = 0;
        }
    }
    StatementHandle statement = prepare(sql, parameters);
    const SQLRETURN rc = executePrepared(connection_, statement.get(), schema_.driver, timeout_);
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

bool RowWriter::readBack(const QString &condition, RowWriterParameters &parameters, ColumnStore &after)
{
    const QString sql =
        QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(columnList(), schema_.qualifiedTable(), condition);
    const ColumnStore row = select(sql, parameters, schema_.columns);
    if (row.rowCount() != 1) {
        return false;
    }
    after.appendRow(row, 0);
    return true;
}

bool RowWriter::readBackByRowId(const ColumnStore &rowId, ColumnStore &after)
{
    if (rowId.rowCount() != 1 || rowId.isNull(0, 0)) {
        return false;
    }
    RowWriterParameters parameters;
    parameters.addStored(rowId, 0, 0, textColumn());
    return readBack(schema_.dialect().rowLocatorMatch.arg(rowLocator()), parameters, after);
}

bool RowWriter::readBackByKey(const ColumnStore &store, std::size_t row, const std::map<int, Variant> &values,
                              ColumnStore &after)
{
    RowWriterParameters keyParameters;
    QStringList terms;
    for (int k : schema_.keyColumns) {
        if (const auto it = values.find(k); it != values.end()) {
            terms << term(k, it->second.isNull());
            if (!it->second.isNull()) {
                keyParameters.addValue(it->second, schema_.columns[std::size_t(k)]);
            }
        } else {
            if (store.rowCount() == 0) {
                return false; // a new row whose key was not given
            }
            terms << term(k, store.isNull(row, k));
            if (!store.isNull(row, k)) {
                keyParameters.addStored(store, row, k, schema_.columns[std::size_t(k)]);
            }
        }
    }
    return readBack(terms.join(QStringLiteral(" AND ")), keyParameters, after);
}

std::vector<std::size_t> RowWriter::rowsWritten(const ColumnStore &store, std::size_t row,
                                               const std::map<int, Variant> &changes, ColumnStore &found)
{
    // The values written go into the condition where the database keeps
    // them as sent; a decimal, time or timestamp may come back rounded to
    // the column, and is left to the comparison below.
    RowWriterParameters parameters;
    QStringList terms;
    std::vector<int> unchanged;
    for (int c = 0; c < int(schema_.columns.size()); ++c) {
        const RecordsetColumn &column = schema_.columns[std::size_t(c)];
        if (column.kind == StoreKind::None) {
            continue;
        }
        if (const auto it = changes.find(c); it != changes.end()) {
            const bool exact = column.comparable && column.kind != StoreKind::Decimal && column.kind != StoreKind::Time
                               && column.kind != StoreKind::Timestamp
                               && !matchedAsMoment(schema_.dialect(), column.kind);
            if (exact) {
                terms << term(c, it->second.isNull());
                if (!it->second.isNull()) {
                    parameters.addValue(it->second, column);
                }
            }
            continue;
        }
        unchanged.push_back(c);
    }
    std::vector<int> comparable;
    std::copy_if(unchanged.begin(), unchanged.end(), std::back_inserter(comparable),
                 [&](int c) { return schema_.columns[std::size_t(c)].comparable; });
    // Without a key, lockRow has made sure every comparable value is the
    // one stored, however it reads.
    if (!comparable.empty()) {
        terms << rowCondition(store, row, comparable, parameters, false, true);
    }
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                            .arg(columnList(), schema_.qualifiedTable(),
                                 terms.isEmpty() ? QStringLiteral("1 = 1") : terms.join(QStringLiteral(" AND ")));
    found = select(sql, parameters, schema_.columns);
    std::vector<std::size_t> result;
    for (std::size_t r = 0; r < found.rowCount(); ++r) {
        if (std::all_of(unchanged.begin(), unchanged.end(),
                        [&](int c) { return store.sameValue(row, found, r, c); })) {
            result.push_back(r);
        }
    }
    return result;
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

bool RowWriter::update(const ColumnStore &store, std::size_t row, const std::map<int, Variant> &changes,
                       ColumnStore &after)
{
    TransactionGuard transaction(connection_);
    RowWriterParameters parameters;
    QStringList assignments;
    for (const auto &[column, value] : changes) {
        const RecordsetColumn &c = schema_.columns[std::size_t(column)];
        assignments << schema_.quoted(c.baseColumn) + QStringLiteral(" = ?");
        parameters.addValue(value, c);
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
            returned(sql + dialect.returning.arg(rowLocator()), parameters, {textColumn()});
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

bool RowWriter::insert(const std::map<int, Variant> &values, ColumnStore &after)
{
    const SqlDialect &dialect = schema_.dialect();
    TransactionGuard transaction(connection_);
    RowWriterParameters parameters;
    QString sql;
    if (values.empty()) {
        sql = dialect.insertDefaults.arg(schema_.qualifiedTable());
    } else {
        QStringList names;
        QStringList markers;
        for (const auto &[column, value] : values) {
            const RecordsetColumn &c = schema_.columns[std::size_t(column)];
            names << schema_.quoted(c.baseColumn);
            markers << QStringLiteral("?");
            parameters.addValue(value, c);
        }
        sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                  .arg(schema_.qualifiedTable(), names.join(QStringLiteral(", ")), markers.join(QStringLiteral(", ")));
    }

    // The new row as stored, by what the database says identifies it: a
    // generated key, a default, a sequence or a trigger may all have made
    // it differ from the values sent, so the values sent name no row.
    // Where the INSERT can return it, it returns the row's locator, by
    // which the row is read again, or without one the row itself; else the
    // locator of the row inserted, the key given, or the key generated.
    const ColumnStore none;
    bool readIt = false;
    if (!dialect.returning.isEmpty() && (!dialect.insertReturns || dialect.insertReturns(connection_))) {
        const QString rowId = rowLocator();
        const std::optional<ColumnStore> back =
            rowId.isEmpty() ? returned(sql + dialect.returning.arg(columnList()), parameters, schema_.columns)
                            : returned(sql + dialect.returning.arg(rowId), parameters, {textColumn()});
        if (back) {
            requireStored((long long)(back->rowCount()));
            if (rowId.isEmpty()) {
                after.appendRow(*back, 0);
                readIt = true;
            } else {
                readIt = readBackByRowId(*back, after);
            }
        }
    } else {
        requireStored(run(sql, parameters));
        const auto &keys = schema_.keyColumns;
        const bool keyGiven = !keys.empty() && std::all_of(keys.begin(), keys.end(), [&](int k) {
            const auto it = values.find(k);
            return it != values.end() && !it->second.isNull();
        });
        if (!dialect.insertedLocator.isEmpty() && schema_.rowIds) {
            if (const long long id = lastInsertId(dialect.insertedLocator); id > 0) {
                RowWriterParameters idParameters;
                idParameters.addInteger(id);
                readIt = readBack(dialect.rowLocatorMatch.arg(rowLocator()), idParameters, after);
            }
        } else if (keyGiven) {
            readIt = readBackByKey(none, 0, values, after);
        } else if (keys.size() == 1 && schema_.columns[std::size_t(keys.front())].info.autoIncrement
                   && !dialect.generatedKey.isEmpty()) {
            const long long id = lastInsertId(dialect.generatedKey);
            if (id > 0) {
                RowWriterParameters idParameters;
                idParameters.addInteger(id);
                readIt = readBack(schema_.quoted(schema_.columns[std::size_t(keys.front())].baseColumn)
                                      + QStringLiteral(" = ?"),
                                  idParameters, after);
            }
        }
    }
    transaction.commit();
    return readIt;
}

} // namespace odbc
