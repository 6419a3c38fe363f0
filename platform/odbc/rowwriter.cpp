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

// The terms joined by AND, in parenthesised groups when they are many: a
// database parses a long chain as a tree as deep as the chain is long,
// and SQLite refuses one deeper than 1000 (a row of a table of 2000
// columns compared whole).
QString conjunction(QStringList terms)
{
    constexpr int kGroup = 64;
    if (terms.isEmpty()) {
        return QStringLiteral("1 = 1");
    }
    while (terms.size() > kGroup) {
        QStringList groups;
        for (int first = 0; first < terms.size(); first += kGroup) {
            groups << QLatin1Char('(') + terms.mid(first, kGroup).join(QStringLiteral(" AND ")) + QLatin1Char(')');
        }
        terms = groups;
    }
    return terms.join(QStringLiteral(" AND "));
}

} // namespace

RowWriter::RowWriter(SQLHDBC connection, const RecordsetSchema &schema, int timeoutSeconds, OwnWrites *ownWrites)
    : connection_(connection), schema_(schema), timeout_(timeoutSeconds), ownWrites_(ownWrites)
{
}

QString RowWriter::changedMessage()
{
    return QStringLiteral("The row was changed or deleted by another user since it was read");
}

QString RowWriter::ownChangeMessage()
{
    return QStringLiteral("The row was changed or deleted since it was read, by another user or by the database "
                          "as part of an earlier change of yours (a cascading foreign key or a trigger). Refresh "
                          "to see it as stored");
}

QString RowWriter::staleMessage() const
{
    if (!ownWrites_ || !ownWrites_->since) {
        return changedMessage();
    }
    if (!ownWrites_->changeOtherRows) {
        try {
            ownWrites_->changeOtherRows = schema_.writesMayChangeOtherRows(connection_);
        } catch (const EOleException &) {
            return ownChangeMessage(); // the catalog cannot rule it out
        }
    }
    return *ownWrites_->changeOtherRows ? ownChangeMessage() : changedMessage();
}

QString RowWriter::refusedMessage()
{
    return QStringLiteral("The database does not let you change this row");
}

QString RowWriter::ambiguousMessage(long long rows)
{
    return QStringLiteral("The row cannot be identified uniquely: %1 rows in the table hold the same values").arg(rows);
}

QString RowWriter::unseenAmbiguousMessage(long long rows)
{
    return QStringLiteral("The row cannot be identified uniquely: %1 rows in the table hold the same values in "
                          "every column shown")
        .arg(rows);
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

QString RowWriter::tooWideMessage()
{
    return QStringLiteral("The table has more columns than the database can read back with what identifies a row: "
                          "its rows cannot be written");
}

QString RowWriter::tooLargeMessage(std::size_t bytes, long long limit)
{
    return QStringLiteral("The row's values take about %1 bytes, more than the database server takes in one "
                          "statement (%2 bytes): nothing was written")
        .arg(bytes)
        .arg(limit);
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
    if (c.zonedTimestamp && !schema_.dialect().zonedMatch.isEmpty()) {
        return schema_.dialect().zonedMatch.arg(name);
    }
    if (matchedAsMoment(schema_.dialect(), c.kind)) {
        return schema_.dialect().temporalMatch.arg(name);
    }
    if (c.kind == StoreKind::Text && !isKey(column)) {
        return exactText(name);
    }
    return name + QStringLiteral(" = ?");
}

bool RowWriter::isKey(int column) const
{
    return std::find(schema_.keyColumns.begin(), schema_.keyColumns.end(), column) != schema_.keyColumns.end();
}

QString RowWriter::exactText(const QString &expression) const
{
    const QString &match = schema_.dialect().exactTextMatch;
    return match.isEmpty() ? expression + QStringLiteral(" = ?") : match.arg(expression);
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
            terms << exactText(dialect.textAsRead.arg(name));
            parameters.addStored(store, row, c, column);
            continue;
        }
        terms << term(c, isNull);
        if (!isNull) {
            parameters.addStored(store, row, c, schema_.columns[std::size_t(c)]);
        }
    }
    return conjunction(terms);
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
    int rowIdColumn = -1; // the row id's first part; none: the database offers no row id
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
    return schema_.rowIdName;
}

QStringList RowWriter::rowIdParts() const
{
    QStringList parts;
    if (const QString locator = rowLocator(); !locator.isEmpty()) {
        parts << locator;
        if (!schema_.dialect().rowTable.isEmpty()) {
            parts << schema_.dialect().rowTable;
        }
    }
    return parts;
}

QString RowWriter::rowIdMatch() const
{
    const SqlDialect &dialect = schema_.dialect();
    const QStringList parts = rowIdParts();
    QString match = dialect.rowLocatorMatch.arg(parts.value(0));
    if (parts.size() > 1) {
        match += QStringLiteral(" AND ") + dialect.rowTableMatch.arg(parts[1]);
    }
    return match;
}

std::vector<RecordsetColumn> RowWriter::rowIdColumns() const
{
    return std::vector<RecordsetColumn>(std::size_t(rowIdParts().size()), textColumn());
}

void RowWriter::addRowId(RowWriterParameters &parameters, const ColumnStore &rows, std::size_t row, int first) const
{
    for (int p = 0; p < int(rowIdParts().size()); ++p) {
        parameters.addStored(rows, row, first + p, textColumn());
    }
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
                                            const std::vector<int> &locator, const std::vector<int> &compared,
                                            bool locking)
{
    const SqlDialect &dialect = schema_.dialect();
    LockedRows locked;
    locked.columns = schema_.columns;
    for (const RecordsetColumn &c : schema_.columns) {
        locked.names << schema_.quoted(c.baseColumn);
    }
    // As text: a row id may be no number (a tuple's place, say). Its
    // parts stand side by side.
    for (const QString &part : rowIdParts()) {
        const int column = locked.add(part, StoreKind::Text, SQL_WVARCHAR);
        if (locked.rowIdColumn < 0) {
            locked.rowIdColumn = column;
        }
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
    std::vector<int> markerOf(locked.columns.size(), -1);
    for (int c : locator) {
        if (exactInSql(store, row, c)) {
            continue;
        }
        const bool isNull = store.isNull(row, c);
        const int flag = locked.add(QStringLiteral("CASE WHEN %1 THEN 1 ELSE 0 END").arg(term(c, isNull)),
                                    StoreKind::Int64, SQL_BIGINT);
        markerOf.push_back(isNull ? -1 : c);
        locked.exactFlags.emplace_back(c, flag);
    }
    // A read of some entries of the list, each with its own markers.
    const auto read = [&](const std::vector<int> &picked, const QString &prefix, const QString &order,
                          std::vector<RecordsetColumn> columns) {
        RowWriterParameters lookup;
        QStringList names;
        for (int i : picked) {
            names << locked.names[i];
            columns.push_back(locked.columns[std::size_t(i)]);
            if (markerOf[std::size_t(i)] >= 0) {
                lookup.addStored(store, row, markerOf[std::size_t(i)],
                                 schema_.columns[std::size_t(markerOf[std::size_t(i)])]);
            }
        }
        const QString sql = QStringLiteral("SELECT %1%2 FROM %3 WHERE %4%5%6")
                                .arg(prefix, names.join(QStringLiteral(", ")), schema_.qualifiedTable(),
                                     rowCondition(store, row, locator, lookup, false), order,
                                     locking ? dialect.lockingRead : QString());
        return select(sql, lookup, std::move(columns));
    };
    const auto range = [](int first, int last) {
        std::vector<int> picked;
        for (int i = first; i < last; ++i) {
            picked.push_back(i);
        }
        return picked;
    };
    const int entries = int(locked.names.size());
    const int limit = dialect.maxResultColumns;
    if (limit <= 0 || entries <= limit) {
        locked.rows = read(range(0, entries), {}, {}, {});
        return locked;
    }
    // More than a result holds (a table as wide as the database allows
    // has no room for the row id and the flags): read in parts, put
    // together row by row. The lock (or the write lock) holds the rows
    // still between the parts. With a row id, each part carries it and
    // comes in its order.
    std::vector<std::vector<int>> parts;
    QString prefix;
    QString order;
    std::vector<RecordsetColumn> leading;
    std::vector<int> unread; // entries left null in the rows put together
    if (locked.rowIdColumn >= 0) {
        const QStringList idParts = rowIdParts();
        prefix = idParts.join(QStringLiteral(", ")) + QStringLiteral(", ");
        order = QStringLiteral(" ORDER BY ") + idParts.join(QStringLiteral(", "));
        leading = rowIdColumns();
        const int room = limit - int(leading.size());
        for (int first = 0; first < entries; first += room) {
            parts.push_back(range(first, std::min(entries, first + room)));
        }
    } else {
        // Without one, rows of two reads cannot be paired; only the NUL
        // tests, which hold for any row the locator names, are read apart,
        // and the rest must fit one read.
        const int firstNul = locked.nulFlags.empty() ? entries : locked.nulFlags.front();
        const int endNul = firstNul + int(locked.nulFlags.size());
        if (entries - (endNul - firstNul) > limit) {
            throw EOleException(tooWideMessage());
        }
        for (int first = firstNul; first < endNul; first += limit) {
            const ColumnStore flags = read(range(first, std::min(endNul, first + limit)), {}, {}, {});
            for (std::size_t r = 0; r < flags.rowCount(); ++r) {
                for (int f = 0; f < flags.columnCount(); ++f) {
                    if (!flags.isNull(r, f) && flags.int64At(r, f) != 0) {
                        throw EOleException(unreadableMessage());
                    }
                }
            }
        }
        unread = range(firstNul, endNul);
        std::vector<int> rest = range(0, firstNul);
        const std::vector<int> after = range(endNul, entries);
        rest.insert(rest.end(), after.begin(), after.end());
        parts.push_back(rest);
    }
    std::vector<ColumnStore> rows;
    for (const std::vector<int> &part : parts) {
        rows.push_back(read(part, prefix, order, leading));
        if (rows.back().rowCount() != rows.front().rowCount()) {
            throw EOleException(changedMessage());
        }
    }
    const int lead = int(leading.size());
    locked.rows = ColumnStore(storeKinds(locked.columns));
    for (std::size_t r = 0; r < rows.front().rowCount(); ++r) {
        for (std::size_t p = 0; p < parts.size(); ++p) {
            for (int l = 0; l < lead; ++l) {
                if (rows[p].isNull(r, l) || rows[p].bytes(r, l) != rows.front().bytes(r, l)) {
                    throw EOleException(changedMessage());
                }
            }
            for (std::size_t i = 0; i < parts[p].size(); ++i) {
                locked.rows.appendValueFrom(parts[p][i], rows[p], r, lead + int(i));
            }
        }
        for (int i : unread) {
            locked.rows.appendNull(i);
        }
        locked.rows.commitRows(1);
    }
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
    // Rows alike in every column the result holds are no duplicates where
    // the table has columns it does not hold: they may differ there.
    const bool wholeRow =
        compared.size() == schema_.columns.size() && !schema_.unseenColumns
        && std::none_of(schema_.columns.begin(), schema_.columns.end(),
                        [](const RecordsetColumn &c) { return c.kind == StoreKind::None; });
    if (matching.size() > 1 && !wholeRow) {
        throw EOleException(schema_.unseenColumns ? unseenAmbiguousMessage((long long)(matching.size()))
                                                  : ambiguousMessage(found));
    }
    if (locked.rowIdColumn >= 0) {
        addRowId(parameters, locked.rows, matching.front(), locked.rowIdColumn);
        return rowIdMatch() + QStringLiteral(" AND ")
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
        // A locking read applies the database's rules for writers (row
        // level security policies): a row it does not return although a
        // plain read still finds it as the user saw it is one the user may
        // not change, not another user's change.
        if (locked.rows.rowCount() == 0 && dialect.lockingReadHides
            && !matchingRows(readLocked(store, row, locator, compared, false), store, row, compared).empty()) {
            throw EOleException(refusedMessage());
        }
        throw EOleException(staleMessage());
    }
    LockedRow result;
    result.condition =
        writeCondition(store, row, compared, locked, matching, guardedColumns(locator, compared), parameters);
    if (locked.rowIdColumn >= 0) {
        // The row written: the one matching row, or of complete duplicates
        // the one writeCondition named.
        const int parts = int(rowIdParts().size());
        result.rowId = ColumnStore(std::vector<StoreKind>(std::size_t(parts), StoreKind::Text));
        for (int p = 0; p < parts; ++p) {
            result.rowId.appendValue(p, locked.rows.value(matching.front(), locked.rowIdColumn + p));
        }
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
    if (rowId.rowCount() != 1 || rowId.columnCount() != int(rowIdParts().size())) {
        return false;
    }
    for (int p = 0; p < rowId.columnCount(); ++p) {
        if (rowId.isNull(0, p)) {
            return false;
        }
    }
    RowWriterParameters parameters;
    addRowId(parameters, rowId, 0, 0);
    return readBack(rowIdMatch(), parameters, after);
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
                            .arg(columnList(), schema_.qualifiedTable(), conjunction(terms));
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

bool RowWriter::refusesReading(const EOleException &error) const
{
    return errorKind(DiagnosticRecord{error.sqlState(), error.nativeError(), error.message()}, schema_.driver)
           == ErrorKind::Privilege;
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

bool RowWriter::insert(const std::map<int, Variant> &values, ColumnStore &after)
{
    const SqlDialect &dialect = schema_.dialect();
    std::optional<TransactionGuard> transaction(std::in_place, connection_);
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
        const QString rowId = rowIdParts().join(QStringLiteral(", "));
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
    transaction->commit();
    return readIt;
}

} // namespace odbc
