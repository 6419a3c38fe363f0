#include "recordsetschema.h"

#include "diagnostics.h"
#include "odbchandle.h"
#include "statementrun.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace odbc {

namespace {

// Text and binary columns up to this size are bound in blocks; larger ones
// are long columns. A bound buffer is allocated for a whole block of rows,
// so the limit keeps one block of one column within a few megabytes.
constexpr SQLULEN kMaxBoundCharacters = 4000;
constexpr SQLULEN kMaxBoundBytes = 8000;
// The room a long text column is first bound with (see boundFirst).
constexpr std::size_t kFirstBoundTextBytes = 1024;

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

DataTypeEnum adoType(const RecordsetColumn &c)
{
    switch (c.sqlType) {
    case SQL_CHAR:
        return adChar;
    case SQL_VARCHAR:
        return adVarChar;
    case SQL_WCHAR:
        return adWChar;
    case SQL_WVARCHAR:
        return adVarWChar;
    case SQL_LONGVARCHAR:
        return adLongVarChar;
    case SQL_WLONGVARCHAR:
        return adLongVarWChar;
    case SQL_SMALLINT:
        return c.isUnsigned ? adUnsignedSmallInt : adSmallInt;
    case SQL_TINYINT:
        return c.isUnsigned ? adUnsignedTinyInt : adTinyInt;
    case SQL_INTEGER:
        return c.isUnsigned ? adUnsignedInt : adInteger;
    case SQL_BIGINT:
        return c.isUnsigned ? adUnsignedBigInt : adBigInt;
    case SQL_REAL:
        return adSingle;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return adDouble;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        return adNumeric;
    case SQL_BIT:
        return adBoolean;
    case SQL_TYPE_DATE:
    case SQL_DATE:
        return adDBDate;
    case SQL_TYPE_TIME:
    case SQL_TIME:
        return adDBTime;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
        return adDBTimeStamp;
    case SQL_BINARY:
        return adBinary;
    case SQL_VARBINARY:
        return adVarBinary;
    case SQL_LONGVARBINARY:
        return adLongVarBinary;
    case SQL_GUID:
        return adGUID;
    default:
        return adEmpty;
    }
}

// The width of an integer column's values.
StoreKind integerKind(const RecordsetColumn &c, const SqlDialect &dialect)
{
    if (dialect.integersIn64Bits) {
        return StoreKind::Int64;
    }
    switch (c.sqlType) {
    case SQL_TINYINT:
        return c.isUnsigned ? StoreKind::UInt8 : StoreKind::Int8;
    case SQL_SMALLINT:
        return c.isUnsigned ? StoreKind::UInt16 : StoreKind::Int16;
    case SQL_INTEGER:
        return c.isUnsigned ? StoreKind::UInt32 : StoreKind::Int32;
    default:
        return c.isUnsigned ? StoreKind::UInt64 : StoreKind::Int64;
    }
}

// A character column: bound up to kMaxBoundCharacters, long beyond.
void planText(RecordsetColumn &c, bool utf8Text)
{
    c.kind = StoreKind::Text;
    switch (c.sqlType) {
    case SQL_GUID:
        c.capacity = 40;
        break;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
        c.isLong = true;
        break;
    default:
        c.isLong = c.size == 0 || c.size > kMaxBoundCharacters;
        // Sizes count characters: one outside the basic plane takes a
        // surrogate pair, or four bytes in UTF-8.
        c.capacity = c.isLong ? 0 : std::size_t(c.size) * (utf8Text ? 4 : 2);
        break;
    }
    if (c.isLong) {
        c.boundFirst = true;
        c.capacity = kFirstBoundTextBytes / (utf8Text ? 1 : sizeof(SQLWCHAR));
    }
}

// A binary column: bound up to kMaxBoundBytes, long beyond.
void planBinary(RecordsetColumn &c)
{
    c.kind = StoreKind::Binary;
    if (c.sqlType == SQL_LONGVARBINARY) {
        c.isLong = true;
    } else {
        c.isLong = c.size == 0 || c.size > kMaxBoundBytes;
        c.capacity = c.isLong ? 0 : std::size_t(c.size);
    }
}

// A date or timestamp read as the driver's text (SqlDialect::datesAsText).
void planTemporalText(RecordsetColumn &c)
{
    c.kind = StoreKind::Time;
    c.capacity = 64;
}

// SQLite keeps dates and times as text, which its driver takes apart into
// the structures at twice the cost of handing the text over (a 1 000 000-row
// open: 130 ms for a DATETIME column against 70 ms). The text's canonical
// form is taken apart here to the same numbers; a value in any other form
// reads the column through the driver's structures again.
void planCanonicalText(RecordsetColumn &c)
{
    c.temporalAsText = true;
    c.capacity = 32;
}

// How a column's values are held, by its SQL type: the store kind, and
// for values bound in blocks the room each needs, or long.
void planStorage(RecordsetColumn &c, const SqlDialect &dialect, bool utf8Text)
{
    switch (c.sqlType) {
    case SQL_BIT:
        c.kind = StoreKind::Bool;
        break;
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
        c.kind = integerKind(c, dialect);
        break;
    case SQL_REAL:
        c.kind = StoreKind::Float;
        break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        c.kind = StoreKind::Double;
        break;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        c.kind = StoreKind::Decimal;
        // Sign, point and digits; SQLite's REAL text in exponent form is
        // longer than the declared precision.
        c.capacity = std::max<std::size_t>(c.size + 3, 40);
        break;
    case SQL_TYPE_DATE:
    case SQL_DATE:
        c.kind = StoreKind::Date;
        if (dialect.datesAsText) {
            planTemporalText(c);
        } else if (dialect.datesInCanonicalText) {
            planCanonicalText(c);
        }
        break;
    case SQL_TYPE_TIME:
    case SQL_TIME:
        c.kind = StoreKind::Time;
        c.capacity = 32;
        break;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
        c.kind = StoreKind::Timestamp;
        if (dialect.datesAsText) {
            planTemporalText(c);
        } else if (dialect.datesInCanonicalText) {
            planCanonicalText(c);
        }
        break;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_GUID:
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
        planText(c, utf8Text);
        break;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        planBinary(c);
        break;
    default:
        c.kind = StoreKind::None;
        break;
    }
}

// Whether the column's values compare exactly in a WHERE clause.
bool isComparable(const RecordsetColumn &c, const SqlDialect &dialect)
{
    switch (c.kind) {
    case StoreKind::None:
    case StoreKind::Float:
    case StoreKind::Double:
        return false; // no exact equality for floating point
    case StoreKind::Decimal:
        return dialect.decimalsExact;
    default:
        return !c.isLong;
    }
}

bool isFixedLength(DataTypeEnum type)
{
    switch (type) {
    case adChar:
    case adWChar:
    case adBinary:
    case adSmallInt:
    case adUnsignedSmallInt:
    case adTinyInt:
    case adUnsignedTinyInt:
    case adInteger:
    case adUnsignedInt:
    case adBigInt:
    case adUnsignedBigInt:
    case adSingle:
    case adDouble:
    case adBoolean:
    case adDBDate:
    case adDBTime:
    case adDBTimeStamp:
    case adGUID:
        return true;
    default:
        return false;
    }
}

// The field attributes of a column whose type is set: the key and row-id
// marks the catalog gave, then what the driver said about it.
int fieldAttributes(const RecordsetColumn &c, bool writable)
{
    int attributes = c.info.attributes & (adFldKeyColumn | adFldRowID);
    if (writable) {
        if (c.updatable == SQL_ATTR_WRITE) {
            attributes |= adFldUpdatable;
        } else if (c.updatable == SQL_ATTR_READWRITE_UNKNOWN) {
            attributes |= adFldUnknownUpdatable;
        }
    }
    if (c.nullable == SQL_NULLABLE) {
        attributes |= adFldIsNullable | adFldMayBeNull;
    } else if (c.nullable == SQL_NULLABLE_UNKNOWN) {
        attributes |= adFldMayBeNull;
    }
    if (c.isLong) {
        attributes |= adFldLong;
    }
    if (isFixedLength(c.info.type)) {
        attributes |= adFldFixed;
    }
    return attributes;
}

// Precision, scale and defined size by the field's type: one table.
void describeSize(ColumnInfo &info, const RecordsetColumn &c)
{
    info.precision = 0;
    info.numericScale = 0;
    switch (info.type) {
    case adNumeric:
        info.precision = int(c.size);
        info.numericScale = c.digits;
        info.definedSize = std::int64_t(c.size) + 2;
        break;
    case adTinyInt:
    case adUnsignedTinyInt:
        info.precision = 3;
        info.definedSize = 1;
        break;
    case adSmallInt:
    case adUnsignedSmallInt:
        info.precision = 5;
        info.definedSize = 2;
        break;
    case adInteger:
    case adUnsignedInt:
        info.precision = 10;
        info.definedSize = 4;
        break;
    case adBigInt:
        info.precision = 19;
        info.definedSize = 8;
        break;
    case adUnsignedBigInt:
        info.precision = 20;
        info.definedSize = 8;
        break;
    case adSingle:
        info.precision = 7;
        info.definedSize = 4;
        break;
    case adDouble:
        info.precision = 15;
        info.definedSize = 8;
        break;
    case adBoolean:
        info.definedSize = 2;
        break;
    case adDBDate:
        info.definedSize = 6;
        break;
    case adDBTime:
        info.definedSize = 6;
        info.numericScale = c.digits;
        break;
    case adDBTimeStamp:
        info.definedSize = 16;
        info.numericScale = c.digits;
        break;
    case adGUID:
        info.definedSize = 16;
        break;
    default:
        info.definedSize = std::int64_t(std::min<SQLULEN>(c.size, SQLULEN(std::numeric_limits<std::int64_t>::max())));
        break;
    }
}

} // namespace

SQLSMALLINT fetchCType(StoreKind kind)
{
    switch (kind) {
    case StoreKind::Bool:
        return SQL_C_BIT; // MariaDB's BIT(1) read as SQL_C_LONG gives garbage
    case StoreKind::Int8:
        return SQL_C_STINYINT;
    case StoreKind::UInt8:
        return SQL_C_UTINYINT;
    case StoreKind::Int16:
        return SQL_C_SSHORT;
    case StoreKind::UInt16:
        return SQL_C_USHORT;
    case StoreKind::Int32:
        return SQL_C_SLONG;
    case StoreKind::UInt32:
        return SQL_C_ULONG;
    case StoreKind::Int64:
        return SQL_C_SBIGINT;
    case StoreKind::UInt64:
        return SQL_C_UBIGINT;
    case StoreKind::Float:
        // Never SQL_C_FLOAT: in a column-wise block fetch the MariaDB
        // driver writes those 8 bytes apart, past the end of a buffer of
        // 4 bytes a row. A double holds every float exactly.
        return SQL_C_DOUBLE;
    case StoreKind::Double:
        return SQL_C_DOUBLE;
    case StoreKind::Date:
        return SQL_C_TYPE_DATE;
    case StoreKind::Timestamp:
        return SQL_C_TYPE_TIMESTAMP;
    case StoreKind::Decimal: // the exact digits, never through a double
    case StoreKind::Time:    // SQL_TIME_STRUCT has no fraction of a second
        return SQL_C_CHAR;
    case StoreKind::Text:
        // UTF-16 unless the driver hands text over as UTF-8 (see
        // RecordsetFetcher::fetch).
        return SQL_C_WCHAR;
    case StoreKind::Binary:
        return SQL_C_BINARY;
    case StoreKind::None:
        break;
    }
    return 0;
}

std::vector<StoreKind> storeKinds(const std::vector<RecordsetColumn> &columns)
{
    std::vector<StoreKind> kinds;
    kinds.reserve(columns.size());
    for (const RecordsetColumn &c : columns) {
        kinds.push_back(c.kind);
    }
    return kinds;
}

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

bool RecordsetSchema::hasLongColumns() const
{
    return std::any_of(columns.begin(), columns.end(), [](const RecordsetColumn &c) { return c.isLong; });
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

void RecordsetSchema::planColumn(RecordsetColumn &c) const
{
    c.isLong = false;
    c.boundFirst = false;
    c.temporalAsText = false;
    c.capacity = 0;
    planStorage(c, dialect(), utf8Text);
    c.comparable = isComparable(c, dialect());
}

void RecordsetSchema::describeColumn(RecordsetColumn &c) const
{
    c.info.type = adoType(c);
    // SqlDialect::longTextIsPlain: text without a size.
    const bool unsizedText =
        dialect().longTextIsPlain && (c.sqlType == SQL_LONGVARCHAR || c.sqlType == SQL_WLONGVARCHAR);
    if (unsizedText) {
        c.info.type = adVarWChar;
    }
    c.info.attributes = fieldAttributes(c, writable);
    describeSize(c.info, c);
    if (unsizedText) {
        c.info.definedSize = 0;
    }
    c.info.sizeEnforced = c.sizeEnforced && dialect().enforcesDeclaredSize;
}

} // namespace odbc
