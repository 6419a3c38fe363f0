#include "recordsetschema.h"

#include "diagnostics.h"
#include "odbchandle.h"
#include "statementrun.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace odbc {

namespace {

// A name or catalog text the driver wrote into `buffer`, of at most `units`
// UTF-16 units. The SQLite driver counts a name outside ASCII by its UTF-8
// bytes, so the length it gives runs past the name's end into the zeroed
// buffer: the name ends at its first NUL, which no identifier holds.
QString nameFromWide(const SQLWCHAR *buffer, qsizetype units)
{
    const SQLWCHAR *end = std::find(buffer, buffer + units, SQLWCHAR(0));
    return fromWide(buffer, end - buffer);
}

QString stringAttribute(SQLHSTMT statement, SQLUSMALLINT column, SQLUSMALLINT field)
{
    std::vector<SQLWCHAR> buffer(256);
    SQLSMALLINT length = 0;
    SQLRETURN rc = api().SQLColAttributeW(statement, column, field, buffer.data(),
                                          SQLSMALLINT(buffer.size() * sizeof(SQLWCHAR)), &length, nullptr);
    if (rc == SQL_SUCCESS_WITH_INFO && std::size_t(length) >= buffer.size() * sizeof(SQLWCHAR)) {
        buffer.resize(std::size_t(length) / sizeof(SQLWCHAR) + 1);
        rc = api().SQLColAttributeW(statement, column, field, buffer.data(),
                                    SQLSMALLINT(buffer.size() * sizeof(SQLWCHAR)), &length, nullptr);
    }
    if (!SQL_SUCCEEDED(rc) || length <= 0) {
        return {};
    }
    const qsizetype units = std::min<qsizetype>(length / qsizetype(sizeof(SQLWCHAR)), qsizetype(buffer.size()) - 1);
    return nameFromWide(buffer.data(), units);
}

SQLLEN numericAttribute(SQLHSTMT statement, SQLUSMALLINT column, SQLUSMALLINT field, SQLLEN fallback)
{
    SQLLEN value = fallback;
    if (!SQL_SUCCEEDED(api().SQLColAttributeW(statement, column, field, nullptr, 0, nullptr, &value))) {
        return fallback;
    }
    return value;
}

// Runs a catalog function on a statement of its own and reads the wanted
// columns of every row as text (NULL as a null QString).
template <typename Call>
std::vector<std::vector<QString>> catalogRows(SQLHDBC connection, const std::vector<SQLUSMALLINT> &wanted, int seconds,
                                              Call call)
{
    StatementHandle statement = allocateHandle<SQL_HANDLE_STMT>(connection);
    {
        const StatementWatch watch(connection, statement.get(), seconds);
        check(call(statement.get()), SQL_HANDLE_STMT, statement.get());
    }
    std::vector<std::vector<QString>> rows;
    for (;;) {
        const SQLRETURN rc = api().SQLFetch(statement.get());
        if (rc == SQL_NO_DATA) {
            break;
        }
        check(rc, SQL_HANDLE_STMT, statement.get());
        std::vector<QString> row;
        for (SQLUSMALLINT column : wanted) {
            SQLWCHAR buffer[512] = {};
            SQLLEN indicator = 0;
            check(api().SQLGetData(statement.get(), column, SQL_C_WCHAR, buffer, sizeof buffer, &indicator),
                  SQL_HANDLE_STMT, statement.get());
            if (indicator == SQL_NULL_DATA) {
                row.emplace_back();
            } else {
                const qsizetype capacity = qsizetype(std::size(buffer)) - 1;
                const qsizetype units = indicator < 0 ? capacity : qsizetype(indicator) / qsizetype(sizeof(SQLWCHAR));
                row.push_back(nameFromWide(buffer, std::min(units, capacity)));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Runs `sql` (SqlDialect::catalogColumns, catalogKeys) on `statement` with
// the catalog and the table's name as its parameters.
SQLRETURN catalogQuery(SQLHDBC connection, SQLHSTMT statement, const QString &sql, const QString &catalog,
                       const QString &table, DriverKind driver, int seconds)
{
    const QString *values[] = {&catalog, &table};
    // Read by the driver when the statement runs, below.
    SQLLEN lengths[2] = {};
    for (SQLUSMALLINT i = 0; i < 2; ++i) {
        const QString &value = *values[i];
        lengths[i] = SQLLEN(value.size() * qsizetype(sizeof(SQLWCHAR)));
        const SQLRETURN rc = api().SQLBindParameter(statement, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR,
                                                    SQL_WVARCHAR, SQLULEN(std::max<qsizetype>(value.size(), 1)), 0,
                                                    const_cast<SQLWCHAR *>(wide(value)), lengths[i], &lengths[i]);
        if (!SQL_SUCCEEDED(rc)) {
            return rc;
        }
    }
    return executeText(connection, statement, wide(sql), driver, seconds);
}

// Pointer and length for a catalog function's name argument: a null
// pointer for "any" when the name is empty.
SQLWCHAR *nameArgument(const QString &name)
{
    return name.isEmpty() ? nullptr : const_cast<SQLWCHAR *>(wide(name));
}
SQLSMALLINT nameLength(const QString &name)
{
    return name.isEmpty() ? 0 : SQLSMALLINT(name.size());
}

// `select * from <one identifier>`, nothing else: the statement a driver
// that names no base tables must still be able to write through.
QString plainTableSelect(const QString &text, const QString &quote)
{
    static const QRegularExpression bare(
        QStringLiteral(R"(^\s*select\s+\*\s+from\s+([A-Za-z_][A-Za-z0-9_$]*)\s*;?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch m = bare.match(text); m.hasMatch()) {
        return m.captured(1);
    }
    if (quote.size() == 1) {
        const QString q = QRegularExpression::escape(quote);
        const QRegularExpression quoted(QStringLiteral(R"(^\s*select\s+\*\s+from\s+%1((?:[^%1]|%1%1)+)%1\s*;?\s*$)")
                                            .arg(q),
                                        QRegularExpression::CaseInsensitiveOption);
        if (const QRegularExpressionMatch m = quoted.match(text); m.hasMatch()) {
            return m.captured(1).replace(quote + quote, quote);
        }
    }
    return {};
}


} // namespace

RecordsetSchema RecordsetSchema::describe(SQLHSTMT statement, DriverKind driver)
{
    RecordsetSchema result;
    result.driver = driver;
    SQLSMALLINT count = 0;
    check(api().SQLNumResultCols(statement, &count), SQL_HANDLE_STMT, statement);
    result.columns.resize(std::size_t(std::max<SQLSMALLINT>(count, 0)));
    for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(count); ++i) {
        RecordsetColumn &c = result.columns[i - 1];
        std::vector<SQLWCHAR> name(256);
        SQLSMALLINT nameLength = 0;
        check(api().SQLDescribeColW(statement, i, name.data(), SQLSMALLINT(name.size()), &nameLength, &c.sqlType,
                                    &c.size, &c.digits, &c.nullable),
              SQL_HANDLE_STMT, statement);
        if (nameLength >= SQLSMALLINT(name.size())) {
            name.resize(std::size_t(nameLength) + 1);
            check(api().SQLDescribeColW(statement, i, name.data(), SQLSMALLINT(name.size()), &nameLength,
                                        &c.sqlType, &c.size, &c.digits, &c.nullable),
                  SQL_HANDLE_STMT, statement);
        }
        c.info.name = nameFromWide(name.data(), std::clamp<qsizetype>(nameLength, 0, qsizetype(name.size()) - 1));
        c.isUnsigned = numericAttribute(statement, i, SQL_DESC_UNSIGNED, SQL_FALSE) == SQL_TRUE;
        c.updatable = numericAttribute(statement, i, SQL_DESC_UPDATABLE, SQL_ATTR_READWRITE_UNKNOWN);
        c.info.autoIncrement = numericAttribute(statement, i, SQL_DESC_AUTO_UNIQUE_VALUE, SQL_FALSE) == SQL_TRUE;
        c.baseCatalog = stringAttribute(statement, i, SQL_DESC_CATALOG_NAME);
        c.baseSchema = stringAttribute(statement, i, SQL_DESC_SCHEMA_NAME);
        c.baseTable = stringAttribute(statement, i, SQL_DESC_BASE_TABLE_NAME);
        c.baseColumn = stringAttribute(statement, i, SQL_DESC_BASE_COLUMN_NAME);
    }
    return result;
}

QString identifierQuote(SQLHDBC connection)
{
    SQLWCHAR buffer[8] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(api().SQLGetInfoW(connection, SQL_IDENTIFIER_QUOTE_CHAR, buffer, sizeof buffer, &length))) {
        return {};
    }
    // A blank says the driver does not quote identifiers.
    return fromWide(buffer, std::clamp<qsizetype>(length / qsizetype(sizeof(SQLWCHAR)), 0, 7)).trimmed();
}

QString quoteIdentifier(const QString &identifier, const QString &quote)
{
    if (quote.isEmpty()) {
        return identifier;
    }
    return quote + QString(identifier).replace(quote, quote + quote) + quote;
}

QString RecordsetSchema::quoted(const QString &identifier) const
{
    return quoteIdentifier(identifier, quote);
}

QString RecordsetSchema::qualifiedTable() const
{
    QString name;
    if (!catalog.isEmpty()) {
        name += quoted(catalog) + QLatin1Char('.');
    }
    if (!schema.isEmpty()) {
        name += quoted(schema) + QLatin1Char('.');
    }
    return name + quoted(table);
}

void RecordsetSchema::findTable(CommandTypeEnum type, const QString &commandText)
{
    if (type == adCmdTable) {
        table = commandText;
        if (!columns.empty() && columns.front().baseTable.compare(table, Qt::CaseInsensitive) == 0) {
            catalog = columns.front().baseCatalog;
            schema = columns.front().baseSchema;
        }
        return;
    }
    if (columns.empty()) {
        return;
    }
    const RecordsetColumn &first = columns.front();
    const bool oneTable = std::all_of(columns.begin(), columns.end(), [&](const RecordsetColumn &c) {
        return !c.baseTable.isEmpty() && !c.baseColumn.isEmpty() && c.baseTable == first.baseTable
               && c.baseCatalog == first.baseCatalog && c.baseSchema == first.baseSchema;
    });
    const bool nobodySays =
        std::all_of(columns.begin(), columns.end(), [](const RecordsetColumn &c) { return c.baseTable.isEmpty(); });
    // psqlODBC names no base column for a column of a type it does not
    // know (bit(n)); the statement that selects every column of the one
    // table the columns name still comes from that table alone, and its
    // columns are named as in the table.
    const auto named = std::find_if(columns.begin(), columns.end(),
                                    [](const RecordsetColumn &c) { return !c.baseTable.isEmpty(); });
    const bool othersAgree = named != columns.end()
        && std::all_of(columns.begin(), columns.end(), [&](const RecordsetColumn &c) {
               return c.baseTable.isEmpty()
                      || (c.baseTable == named->baseTable && c.baseCatalog == named->baseCatalog
                          && c.baseSchema == named->baseSchema);
           })
        && plainTableSelect(commandText, quote).compare(named->baseTable, Qt::CaseInsensitive) == 0;
    if (oneTable) {
        table = first.baseTable;
        catalog = first.baseCatalog;
        schema = first.baseSchema;
    } else if (othersAgree) {
        table = named->baseTable;
        catalog = named->baseCatalog;
        schema = named->baseSchema;
        for (RecordsetColumn &c : columns) {
            if (c.baseTable.isEmpty()) {
                c.baseTable = table;
                c.baseCatalog = catalog;
                c.baseSchema = schema;
            }
            if (c.baseColumn.isEmpty()) {
                // The driver calls such a column read-only only because it
                // does not know which column it is; the database decides.
                c.updatable = SQL_ATTR_READWRITE_UNKNOWN;
            }
        }
    } else if (nobodySays) {
        // The SQLite driver only names base tables when its SQLite library
        // keeps column metadata; without that, the one statement a table
        // browser must be able to write through is still recognised.
        table = plainTableSelect(commandText, quote);
    }
}

void RecordsetSchema::resolve(SQLHDBC connection, bool readWrite, CommandTypeEnum type, const QString &commandText)
{
    quote = identifierQuote(connection);

    findTable(type, commandText);
    for (RecordsetColumn &c : columns) {
        if (c.baseColumn.isEmpty() && !table.isEmpty()) {
            c.baseColumn = c.info.name;
        }
    }

    if (!table.isEmpty()) {
        try {
            correctFromCatalog(connection);
            readKeys(connection);
            rowIdName = freeRowIdName(rowIdName);
            rowIds = !dialect().rowLocator.isEmpty() && !rowIdName.isEmpty()
                     && (dialect().locatorOnlyInTables ? isPlainTable(connection) : answersRowId(connection));
            if (!rowIds) {
                rowIdName.clear();
            }
        } catch (const EOleException &e) {
            // A link lost while asking is no answer: the caller runs the
            // open again on a new one. Taken for the catalog's silence, it
            // left an editable table shown read-only without a word.
            SQLUINTEGER dead = SQL_CD_FALSE;
            if (errorKind(DiagnosticRecord{e.sqlState(), e.nativeError(), {}}, driver) == ErrorKind::ConnectionLost
                || (SQL_SUCCEEDED(api().SQLGetConnectAttrW(connection, SQL_ATTR_CONNECTION_DEAD, &dead,
                                                           SQL_IS_UINTEGER, nullptr))
                    && dead == SQL_CD_TRUE)) {
                throw;
            }
            // Without the catalog's word the rows can still be shown, but
            // not written safely.
            table.clear();
            keyColumns.clear();
            rowIdName.clear();
            rowIds = false;
            tableColumns.clear();
            unseenColumns = false;
        }
    }

    for (RecordsetColumn &c : columns) {
        planColumn(c);
    }
    if (std::any_of(keyColumns.begin(), keyColumns.end(), [&](int k) { return !columns[std::size_t(k)].comparable; })) {
        keyColumns.clear(); // e.g. a FLOAT key: the row is named by its other values
    }
    const bool keyUsable = !keyColumns.empty();
    const bool anyComparable =
        std::any_of(columns.begin(), columns.end(), [](const RecordsetColumn &c) { return c.comparable; });
    updatable = !table.isEmpty() && (keyUsable || anyComparable);
    writable = readWrite && updatable;

    infos.clear();
    for (RecordsetColumn &c : columns) {
        describeColumn(c);
        infos.push_back(c.info);
    }
}

void RecordsetSchema::correctFromCatalog(SQLHDBC connection)
{
    // TABLE_NAME, COLUMN_NAME, DATA_TYPE, TYPE_NAME, COLUMN_SIZE,
    // DECIMAL_DIGITS, NULLABLE. The table argument is a search pattern
    // ('_' matches any character), hence the exact check on the rows.
    // Then the columns the dialect's corrections read.
    const auto call = [&](SQLHSTMT s) {
        if (!this->dialect().catalogColumns.isEmpty()) {
            return catalogQuery(connection, s, this->dialect().catalogColumns, catalog, table, driver, statementTimeout);
        }
        return api().SQLColumnsW(s, nameArgument(catalog), nameLength(catalog), nameArgument(schema),
                                 nameLength(schema), const_cast<SQLWCHAR *>(wide(table)), SQLSMALLINT(table.size()),
                                 nullptr, 0);
    };
    const SqlDialect &dialect = this->dialect();
    std::vector<SQLUSMALLINT> wanted = {3, 4, 5, 6, 7, 9, 11};
    const auto standard = std::ptrdiff_t(wanted.size());
    wanted.insert(wanted.end(), dialect.catalogExtras.begin(), dialect.catalogExtras.end());
    const auto rows = catalogRows(connection, wanted, watchedTimeout(), call);
    tableColumns.clear();
    for (const auto &row : rows) {
        if (row[0].compare(table, Qt::CaseInsensitive) != 0) {
            continue;
        }
        tableColumns.push_back(row[1]);
        for (RecordsetColumn &c : columns) {
            if (c.baseColumn.compare(row[1], Qt::CaseInsensitive) != 0) {
                continue;
            }
            // SQLDescribeCol of the SQLite driver calls every column
            // nullable; the catalog knows NOT NULL.
            c.nullable = SQLSMALLINT(row[6].toInt());
            if (dialect.correctColumn) {
                dialect.correctColumn(c, row[3], std::vector<QString>(row.begin() + standard, row.end()));
            }
        }
    }
    unseenColumns = std::any_of(tableColumns.begin(), tableColumns.end(), [&](const QString &name) {
        return std::none_of(columns.begin(), columns.end(), [&](const RecordsetColumn &c) {
            return c.baseColumn.compare(name, Qt::CaseInsensitive) == 0;
        });
    });
}

void RecordsetSchema::readKeys(SQLHDBC connection)
{
    // COLUMN_NAME, KEY_SEQ
    auto keys = catalogRows(connection, {4, 5}, watchedTimeout(), [&](SQLHSTMT s) {
        if (!dialect().catalogKeys.isEmpty()) {
            return catalogQuery(connection, s, dialect().catalogKeys, catalog, table, driver, statementTimeout);
        }
        return api().SQLPrimaryKeysW(s, nameArgument(catalog), nameLength(catalog), nameArgument(schema),
                                     nameLength(schema), const_cast<SQLWCHAR *>(wide(table)),
                                     SQLSMALLINT(table.size()));
    });
    std::sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a[1].toInt() < b[1].toInt(); });
    keyColumns.clear();
    bool complete = !keys.empty();
    for (const auto &key : keys) {
        const auto found = std::find_if(columns.begin(), columns.end(), [&](const RecordsetColumn &c) {
            return c.baseColumn.compare(key[0], Qt::CaseInsensitive) == 0;
        });
        if (found == columns.end()) {
            complete = false;
            continue;
        }
        found->info.attributes |= adFldKeyColumn;
        keyColumns.push_back(int(found - columns.begin()));
    }
    if (!complete) {
        // A key the result does not hold whole cannot name a row.
        keyColumns.clear();
    }

    // The row-id pseudo-column, if the table has one. The SQLite driver
    // answers _ROWID_ here even when the table has its own primary key, so
    // this is never taken for the key.
    if (dialect().noPseudoColumns) {
        rowIdName.clear();
        return;
    }
    const auto special = catalogRows(connection, {2, 8}, watchedTimeout(), [&](SQLHSTMT s) {
        return api().SQLSpecialColumnsW(s, SQL_BEST_ROWID, nameArgument(catalog), nameLength(catalog),
                                        nameArgument(schema), nameLength(schema),
                                        const_cast<SQLWCHAR *>(wide(table)), SQLSMALLINT(table.size()),
                                        SQL_SCOPE_CURROW, SQL_NULLABLE);
    });
    rowIdName.clear();
    for (const auto &row : special) {
        // A pseudo-column a column of the table shadows names no row.
        if (row[1].toInt() != SQL_PC_PSEUDO || isTableColumn(row[0])) {
            continue;
        }
        rowIdName = row[0];
        for (RecordsetColumn &c : columns) {
            if (c.baseColumn.compare(row[0], Qt::CaseInsensitive) == 0) {
                c.info.attributes |= adFldRowID;
            }
        }
    }
}

bool RecordsetSchema::writesMayChangeOtherRows(SQLHDBC connection) const
{
    // UPDATE_RULE and DELETE_RULE of each key; a rule the driver does not
    // give may act.
    const auto act = [](const std::vector<std::vector<QString>> &keys) {
        return std::any_of(keys.begin(), keys.end(), [](const std::vector<QString> &rules) {
            return std::any_of(rules.begin(), rules.end(), [](const QString &rule) {
                bool known = false;
                const int value = rule.toInt(&known);
                return !known || value == SQL_CASCADE || value == SQL_SET_NULL || value == SQL_SET_DEFAULT;
            });
        });
    };
    const auto keys = [&](bool referring) {
        return catalogRows(connection, {10, 11}, watchedTimeout(), [&](SQLHSTMT s) {
            SQLWCHAR *name = const_cast<SQLWCHAR *>(wide(table));
            const auto length = SQLSMALLINT(table.size());
            // The keys of other tables that refer to this one, or this
            // table's own keys.
            return referring ? api().SQLForeignKeysW(s, nameArgument(catalog), nameLength(catalog),
                                                     nameArgument(schema), nameLength(schema), name, length, nullptr,
                                                     0, nullptr, 0, nullptr, 0)
                             : api().SQLForeignKeysW(s, nullptr, 0, nullptr, 0, nullptr, 0, nameArgument(catalog),
                                                     nameLength(catalog), nameArgument(schema), nameLength(schema),
                                                     name, length);
        });
    };
    if (act(keys(false)) && act(keys(true))) {
        return true;
    }
    const SqlDialect &dialect = this->dialect();
    if (dialect.tableTriggers.isEmpty()) {
        return false;
    }
    StatementHandle statement = allocateHandle<SQL_HANDLE_STMT>(connection);
    check(api().SQLPrepareW(statement.get(), const_cast<SQLWCHAR *>(wide(dialect.tableTriggers)), SQL_NTS),
          SQL_HANDLE_STMT, statement.get());
    std::vector<QString> names;
    for (const QChar which : dialect.tableTriggersNames) {
        names.push_back(which == u't' ? table : which == u's' ? schema : catalog);
    }
    std::vector<SQLLEN> lengths(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        lengths[i] = SQLLEN(names[i].size() * sizeof(SQLWCHAR));
        check(api().SQLBindParameter(statement.get(), SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                     SQLULEN(std::max<qsizetype>(names[i].size(), 1)), 0,
                                     const_cast<SQLWCHAR *>(wide(names[i])), lengths[i], &lengths[i]),
              SQL_HANDLE_STMT, statement.get());
    }
    check(api().SQLExecute(statement.get()), SQL_HANDLE_STMT, statement.get());
    const SQLRETURN rc = api().SQLFetch(statement.get());
    check(rc, SQL_HANDLE_STMT, statement.get());
    SQLBIGINT count = 0;
    SQLLEN indicator = 0;
    if (rc != SQL_NO_DATA) {
        check(api().SQLGetData(statement.get(), 1, SQL_C_SBIGINT, &count, sizeof count, &indicator), SQL_HANDLE_STMT,
              statement.get());
    }
    return indicator != SQL_NULL_DATA && count > 0;
}

bool RecordsetSchema::isTableColumn(const QString &name) const
{
    return std::any_of(tableColumns.begin(), tableColumns.end(),
                       [&](const QString &column) { return column.compare(name, Qt::CaseInsensitive) == 0; });
}

QString RecordsetSchema::freeRowIdName(const QString &offered) const
{
    std::vector<QString> names;
    if (!offered.isEmpty()) {
        names.push_back(offered);
    }
    if (!dialect().rowLocator.isEmpty()) {
        names.push_back(dialect().rowLocator);
        names.insert(names.end(), dialect().rowLocatorAliases.begin(), dialect().rowLocatorAliases.end());
    }
    const auto free = std::find_if(names.begin(), names.end(), [&](const QString &name) { return !isTableColumn(name); });
    return free == names.end() ? QString() : *free;
}

bool RecordsetSchema::isPlainTable(SQLHDBC connection)
{
    // TABLE_NAME, TABLE_TYPE. A view has no ctid: only a table's rows are
    // named by it. psqlODBC calls those "TABLE".
    const auto rows = catalogRows(connection, {3, 4}, watchedTimeout(), [&](SQLHSTMT s) {
        return api().SQLTablesW(s, nameArgument(catalog), nameLength(catalog), nameArgument(schema), nameLength(schema),
                                const_cast<SQLWCHAR *>(wide(table)), SQLSMALLINT(table.size()), nullptr, 0);
    });
    return std::any_of(rows.begin(), rows.end(), [&](const std::vector<QString> &row) {
        return row[0].compare(table, Qt::CaseInsensitive) == 0 && row[1] == QLatin1String("TABLE");
    });
}

bool RecordsetSchema::answersRowId(SQLHDBC connection) const
{
    // A SQLite table made WITHOUT ROWID has none, and a query that names
    // it fails.
    const QString probe = QStringLiteral("SELECT %1 FROM %2 WHERE 1 = 0").arg(rowIdName, qualifiedTable());
    StatementHandle statement = allocateHandle<SQL_HANDLE_STMT>(connection);
    return SQL_SUCCEEDED(executeText(connection, statement.get(), wide(probe), driver, statementTimeout));
}

} // namespace odbc
