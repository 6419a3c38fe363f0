#pragma once

#ifndef TB_ODBC_INTERNAL
#error "recordsetschema.h is private to platform/odbc/: use the public headers in platform/odbc/include"
#endif

// Private to platform/odbc/.

#include "columnstore.h"
#include "driverprofile.h"
#include "odbcapi.h"
#include "recordset.h"

#include <QString>

#include <cstddef>
#include <vector>

namespace odbc {

// One column of a result: its public description, what the driver said
// about it and how the layer fetches, stores and compares it.
struct RecordsetColumn {
    ColumnInfo info;
    SQLSMALLINT sqlType = 0; // after the catalog's corrections
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    bool isUnsigned = false;
    SQLLEN updatable = SQL_ATTR_READWRITE_UNKNOWN;
    SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
    QString baseCatalog;
    QString baseSchema;
    QString baseTable;
    QString baseColumn;

    StoreKind kind = StoreKind::None;
    // Of a long kind (text or bytes without a useful size): read with
    // SQLGetData row by row instead of bound in blocks, unless boundFirst.
    bool isLong = false;
    // A long text column bound in blocks all the same, with `capacity`
    // room, for as long as its values fit: most such columns hold short
    // text, and a block fetch reads it far faster than value by value.
    // The first value that does not fit turns this off and the statement
    // runs again with the column read in pieces (see RecordsetFetcher::fetch).
    bool boundFirst = false;
    // A date or timestamp read as the text the database holds and taken
    // apart here, as long as every value has the one canonical form; a
    // value in any other form turns this off and the statement runs again
    // (see RecordsetFetcher::fetch).
    bool temporalAsText = false;
    // Room in the bound buffer: for text, units of its C type (UTF-16
    // units, or bytes when read as UTF-8); bytes otherwise.
    std::size_t capacity = 0;
    // May stand in a WHERE clause: its values compare exactly in SQL.
    bool comparable = false;
    // The database holds values to the size, precision and scale above
    // (see ColumnInfo::sizeEnforced).
    bool sizeEnforced = true;
    // A bit field the driver hands over as its bytes (MariaDB's BIT(n),
    // n > 1): the database compares such a column as a number, never as
    // bytes, so it is bound as the unsigned number the bytes spell.
    bool bitField = false;
    // A timestamp the database holds as an instant and shows in the
    // session's time zone; the driver hands over only the wall-clock time.
    bool zonedTimestamp = false;
};

// The store kinds of columns, in order: the layout of a ColumnStore for them.
std::vector<StoreKind> storeKinds(const std::vector<RecordsetColumn> &columns);

// The columns of a result and what writing to it needs: the one base
// table, its key, the driver's identifier quoting.
class RecordsetSchema {
public:
    // Describes the current result of an executed statement (which must
    // have columns). Throws EOleException.
    static RecordsetSchema describe(SQLHSTMT statement, DriverKind driver);

    // Finds the base table, its primary key and row-id pseudo-column, and
    // corrects the driver's descriptions from the catalog; then decides
    // how each column is fetched. `tableName` is the command's table for
    // adCmdTable, `commandText` the statement otherwise. A catalog call
    // that fails leaves the result read-only rather than failing the open.
    void resolve(SQLHDBC connection, bool readWrite, CommandTypeEnum type, const QString &commandText);

    std::vector<RecordsetColumn> columns;
    std::vector<ColumnInfo> infos;
    DriverKind driver = DriverKind::Other;
    // Text is read as UTF-8 bytes rather than UTF-16; set before resolve.
    bool utf8Text = false;
    // The time-out of the catalog's statements, for their watch
    // (StatementWatch); 0: none.
    int statementTimeout = 0;
    QString quote;     // the identifier quote character; empty when there is none
    QString catalog;   // of the base table, when the driver names it
    QString schema;
    QString table;     // empty: no single base table, read-only
    std::vector<int> keyColumns; // result columns holding the whole primary key
    QString rowIdName; // the row locator's name in this table, no column's (SQLite: _ROWID_)
    // Every column of the base table, as the catalog names them.
    std::vector<QString> tableColumns;
    // The table has columns the result does not hold (MariaDB's INVISIBLE
    // ones, a query of some columns): rows alike in every column shown
    // may still differ.
    bool unseenColumns = false;
    // The dialect's row locator names this table's rows: a table of its
    // own, not a view (which has no row id in PostgreSQL).
    bool rowIds = false;
    bool writable = false;
    // The rows would be writable but for the server, which said when they
    // were read that it takes no changes (a standby, a server set
    // read-only); set by the recordset after resolve.
    bool serverReadOnly = false;
    // Whether the rows could be written at all, were writing allowed.
    bool updatable = false;

    const SqlDialect &dialect() const { return DriverProfile::dialect(driver); }
    // statementTimeout where the driver's statements are watched for it.
    int watchedTimeout() const { return dialect().watchStatements ? statementTimeout : 0; }
    QString quoted(const QString &identifier) const;
    QString qualifiedTable() const;
    // Whether a write to one row may make the database change others of
    // the table: a trigger on it, or foreign keys that act on the rows
    // referring to a changed or deleted one (ON DELETE or ON UPDATE
    // CASCADE, SET NULL, SET DEFAULT) both into and out of it, which a
    // key referring to the table itself is. Throws EOleException.
    bool writesMayChangeOtherRows(SQLHDBC connection) const;

private:
    // Which table the rows come from (see resolve): sets `table`, and its
    // catalog and schema where the driver names them; without a single
    // table it leaves them as they are.
    void findTable(CommandTypeEnum type, const QString &commandText);
    void correctFromCatalog(SQLHDBC connection);
    void readKeys(SQLHDBC connection);
    // Whether the catalog calls the table a table, not a view.
    bool isPlainTable(SQLHDBC connection);
    // Whether a query may name the dialect's row locator in the table.
    bool answersRowId(SQLHDBC connection) const;
    // Whether the table has a column of that name.
    bool isTableColumn(const QString &name) const;
    // The first name of the row locator (the driver's, then the dialect's)
    // that no column of the table takes; empty when columns take them all.
    QString freeRowIdName(const QString &offered) const;
    void planColumn(RecordsetColumn &column) const;
    void describeColumn(RecordsetColumn &column) const;
};

// The C type values of a column held as `kind` are fetched as.
SQLSMALLINT fetchCType(StoreKind kind);

// The driver's identifier quote character; empty when it has none.
QString identifierQuote(SQLHDBC connection);
// `identifier` between `quote`s, those inside doubled.
QString quoteIdentifier(const QString &identifier, const QString &quote);

} // namespace odbc
