#pragma once

#ifndef TB_ODBC_INTERNAL
#error "driverprofile.h is private to platform/odbc/: use the public headers in platform/odbc/include"
#endif

// Private to platform/odbc/.

#include "connectionstring.h"
#include "exception.h"
#include "odbcapi.h"

#include <QLatin1String>
#include <QString>

#include <vector>

namespace odbc {

// The drivers whose quirks the layer works around.
enum class DriverKind {
    Other,
    MariaDb,
    Sqlite,
    PostgreSql,
};

struct RecordsetColumn;

// What the layer says and chooses differently per database and driver: the
// statements and expressions with which a driver's database keeps a
// single-row write from landing anywhere but the row the user saw, finds a
// written row again, bounds the time a statement may take and answers what
// the program asks of the server; how its values are held and compared;
// and what the driver's description of a column gets wrong. An empty entry
// means the database offers nothing of the kind; the writer then refuses
// what it cannot make safe rather than guess. Nothing outside the driver
// profile asks which driver it is talking to.
struct SqlDialect {
    // Appended to the SELECT that reads a row inside the write
    // transaction, so the row stays locked until the transaction ends.
    QString lockingRead;
    // True where the locking read applies rules for writers that a plain
    // read does not (PostgreSQL's row-level security policies for UPDATE),
    // and a plain read in the write transaction sees what was committed
    // last: a row only the locking read misses is one the user may not
    // change. (Under MariaDB's repeatable read a plain read may see an
    // older snapshot than its locking read.)
    bool lockingReadHides = false;
    // Run first in a write transaction, to hold the database's write lock
    // before anything is read; %1 is the quoted table.
    QString takeWriteLock;
    // True where the lock above always holds until the transaction ends,
    // whatever the table's storage: nothing can change the row between
    // its locked read and the write. (MariaDB's FOR UPDATE locks nothing
    // on a MyISAM table.)
    bool lockAlwaysHolds = false;
    // The most columns a result may have, 0 where there is no limit short
    // of a table's: the locked read of a row, which reads more than the
    // table's columns, is split into reads within it.
    int maxResultColumns = 0;
    // A query of one number: the most bytes the server takes in one
    // statement with its values; empty where no such limit is known.
    QString statementLimit;
    // Appended to an UPDATE or DELETE so it changes one row at most.
    QString oneRowOnly;
    // A pseudo-column naming one row for the length of a transaction; the
    // table's own row-id name, when the catalog gives one, goes first. It
    // is read as text, and matched by `rowLocatorMatch` (%1: the column).
    QString rowLocator;
    QString rowLocatorMatch = QStringLiteral("%1 = ?");
    // Where the row locator names a row only within its own table, and a
    // query of one table reads the rows of others too (PostgreSQL's child
    // tables and partitions repeat ctids): the pseudo-column naming the
    // table a row is in, read as text with the locator and matched by
    // `rowTableMatch` (%1: the column). Empty: the locator is enough.
    QString rowTable;
    QString rowTableMatch = QStringLiteral("%1 = ?");
    // Other names the database knows the row locator by, tried in turn
    // where a column of the table takes the names before it (a column
    // hides the row id of its name); none free: the table has none.
    std::vector<QString> rowLocatorAliases;
    // A text column's value as the driver hands it over (%1 is the quoted
    // column): the drivers cut text at its first NUL character.
    QString textAsRead = QStringLiteral("%1");
    // A condition the index can serve that holds for every value of the
    // text column %1 beginning with the bound text: LIKE with '!' as its
    // escape character. Empty where scanning costs little.
    QString textStartsWith;
    // Non-zero when the text column %1 holds a NUL character, so its value
    // cannot be held exactly; empty when the database cannot store one or
    // cannot say.
    QString holdsNul;

    // The statement that bounds every later statement of the session to
    // `seconds` (0: no bound), for drivers that ignore the statement
    // time-out attribute; none when the attribute is enough or the bound
    // can only be set when connecting (DriverProfile::adapt).
    QString (*sessionTimeout)(int seconds) = nullptr;

    // An INSERT of a row that takes every column's default; %1 is the
    // quoted table.
    QString insertDefaults = QStringLiteral("INSERT INTO %1 DEFAULT VALUES");
    // Appended to an INSERT (and to an UPDATE, see locatorMovesOnUpdate)
    // so that it returns the expressions %1 of the rows it wrote.
    QString returning;
    // Whether the server behind `connection` takes `returning` after an
    // INSERT; none: every server of the dialect does.
    bool (*insertReturns)(SQLHDBC connection) = nullptr;
    // True where an UPDATE gives the row another row locator, which the
    // UPDATE then returns through `returning`.
    bool locatorMovesOnUpdate = false;
    // A query of one number, the row locator of the row the session
    // inserted last, matched by `rowLocatorMatch`.
    QString insertedLocator;
    // A query of one number, the value the session's last INSERT gave an
    // auto-increment key.
    QString generatedKey;

    // How a text column %1 is matched to a bound value exactly, every
    // character and trailing blank as stored, where "%1 = ?" follows the
    // column's collation ('a' = 'A' = 'a '); empty: "%1 = ?" is exact.
    // A key column is still matched by "=", which its index serves: its
    // values are unique under the collation, and the row read under lock
    // is compared exactly.
    QString exactTextMatch;
    // How a date, time or timestamp column %1 is matched to a bound value,
    // where the database keeps such values in a form that spells one moment
    // several ways; empty: "%1 = ?". Such a match is no exact comparison.
    QString temporalMatch;
    // True where the driver reads a date or timestamp it cannot carry as
    // NULL, so that IS NULL may not find the row a NULL was read from.
    bool nullMayBeInvalidDate = false;
    // The value an UPDATE gives a timestamp-with-time-zone column %1
    // (RecordsetColumn::zonedTimestamp) for a wall-clock time typed in the
    // session's zone, every "?" bound to that time: the instant the zone
    // shows as that time, and of two (the hour a clock change repeats) the
    // one with the offset of the value it replaces. Empty: "?".
    QString zonedWallClock;
    // How such a column %1 is matched to the wall-clock time read from it:
    // by that time in the session's zone, which both instants of a
    // repeated hour show. Empty: "%1 = ?".
    QString zonedMatch;
    // True where an integer column holds 64-bit values whatever its
    // declared type.
    bool integersIn64Bits = false;
    // True where dates and timestamps are read as the driver's text rather
    // than as the driver's date structures.
    bool datesAsText = false;
    // True where dates and timestamps are stored as text in one canonical
    // form, which is cheaper to take apart here than through the driver's
    // structures (a value in any other form reads the column through the
    // structures again).
    bool datesInCanonicalText = false;
    // False where a DECIMAL value read is not the value stored.
    bool decimalsExact = true;
    // False where the database holds no column to its declared length,
    // precision or scale.
    bool enforcesDeclaredSize = true;
    // True where text the driver describes as long is the database's
    // ordinary string type, typed into like any other.
    bool longTextIsPlain = false;

    // True where only a table, not a view, has the row locator, as the
    // catalog tells; else a query that names the locator tells.
    bool locatorOnlyInTables = false;
    // The columns of the SQLColumns result, besides the standard ones,
    // that `correctColumn` is given.
    std::vector<SQLUSMALLINT> catalogExtras;
    // Corrects the driver's description of `column` from its catalog row:
    // the type's name as declared and the `catalogExtras`, in order.
    void (*correctColumn)(RecordsetColumn &column, const QString &typeName,
                          const std::vector<QString> &extras) = nullptr;
    // A statement run before each open of the statement %1, so that the
    // driver describes its columns as they are now; where there is one,
    // the columns are described again after the rows are read, and the
    // open runs again when they differ.
    QString describeAfresh;

    // A query of one number, non-zero when the table has triggers of its
    // own, which may change other rows than the one written; its markers
    // take, in the order of `tableTriggersNames`, the table's name ('t'),
    // schema ('s') and catalog ('c'), empty where the driver names none.
    // Empty where the database has no triggers or cannot say.
    QString tableTriggers;
    QString tableTriggersNames;

    // Queries of one number, non-zero when the server takes no changes
    // (a standby, a server set read-only), and when it is a node of a
    // Galera cluster; empty where neither can be.
    QString serverReadOnly;
    QString galeraNode;
    // A query of one number on a cluster node, non-zero when the node is
    // outside its cluster's working part; asked with the session's wait for
    // the cluster off. Empty where there is no such cluster.
    QString nodeOutOfCluster;
    // Whether every statement is prepared and then executed, never run
    // directly: MariaDB's driver crashes the process in SQLExecDirect when
    // the link breaks in the middle of the answer (cut, silent or garbled),
    // and fails cleanly with a lost link in SQLPrepare and SQLExecute.
    bool prepareEveryStatement = false;
    // Queries that stand in for SQLColumns and SQLPrimaryKeys where the
    // driver's own run their statements directly (see
    // prepareEveryStatement), answering the columns the layer reads at the
    // same positions; their parameters are the table's catalog (empty: the
    // current one) and its name. Empty: the catalog functions are called.
    QString catalogColumns;
    QString catalogKeys;
    // The driver names no row-id pseudo-column: SQLSpecialColumns is not
    // asked.
    bool noPseudoColumns = false;
    // Whether a statement still running a few seconds after its time-out
    // is cancelled, and its link then given up (StatementWatch): where
    // nothing else bounds the wait for a server that went silent. Not on
    // MariaDB, whose driver bounds every read (READ_TIMEOUT) and reads the
    // whole result in the execute, which may rightly take longer than the
    // time-out for a large table.
    bool watchStatements = false;
};

// A failure a driver reports in words of its own: its SQLSTATE (empty: any)
// with its native code (0: any), and its message's start where only the
// driver's own fixed text tells it apart (empty: any), means `kind`.
struct DriverError {
    QLatin1String sqlState;
    int nativeError = 0;
    ErrorKind kind = ErrorKind::Other;
    QLatin1String messageStart = {};
};

// What the layer knows about the driver a connection string will load, and
// the attributes that driver needs added.
//
// The driver is found before connecting, from the same configuration the
// driver manager reads (odbc.ini for the DSN's Driver entry, odbcinst.ini
// for a driver name), through libodbcinst. Asking the driver itself with
// SQLGetInfo(SQL_DRIVER_NAME) would only work once connected, and both the
// quoting and the MariaDB options must be in the connect string already;
// connecting twice would double the wait on a slow server.
class DriverProfile {
public:
    DriverProfile() = default;
    // `dsnOption` is the DSN's entry the driver's defaults depend on, as
    // text: OPTION for MariaDB, UseDeclareFetch for PostgreSQL; `library`
    // the driver's shared library, as configured.
    explicit DriverProfile(DriverKind kind, QString dsnOption = {}, QString library = {});

    static DriverProfile lookup(const ConnectionString &attributes);
    // By the library's file name (and that of the file a link points to).
    static DriverKind classifyLibrary(const QString &path);

    DriverKind kind() const noexcept { return kind_; }
    static const SqlDialect &dialect(DriverKind kind);
    // The failures the driver names differently from the standard
    // SQLSTATE of their kind (errorKind reads them first).
    static const std::vector<DriverError> &errors(DriverKind kind);
    // How the driver reads the value of attribute `key`.
    OdbcQuoting quoting(QStringView key) const noexcept;
    // True when the connect string must go through the narrow
    // SQLDriverConnect, as UTF-8.
    bool narrowConnect() const noexcept;

    // Adds or adjusts the attributes this driver needs:
    // MariaDB: the found-rows bit in OPTION, CONN_TIMEOUT from
    //   `connectTimeout` unless the string sets one, and READ_TIMEOUT and
    //   WRITE_TIMEOUT a few seconds beyond `commandTimeout`;
    // SQLite: a database path that cannot be written bare becomes a URI,
    //   StepAPI=1 unless the string sets StepAPI, and the busy time-out
    //   from `commandTimeout` (seconds, 0: the driver's own) unless the
    //   string sets Timeout;
    // PostgreSQL: booleans as SQL_BIT, text columns described so that no
    //   value is cut, TCP keepalives that find a silent peer, and results
    //   read through a server cursor (UseDeclareFetch=1, Fetch=1000) unless
    //   the string sets these options itself (or, for the cursor, the DSN).
    // MariaDB also gets CHARSET=utf8mb4 unless the string names a
    //   character set, so that its character data is UTF-8.
    void adapt(ConnectionString &attributes, int connectTimeout, int commandTimeout = 0) const;

    // Sets up, once per process and before the driver's first connect,
    // what its library is best run with. SQLite: the SQLite library the
    // driver links, in multi-thread mode (no mutex around every call on a
    // connection, which the layer never uses from two threads at once) and
    // without memory statistics (a global lock around every allocation; the
    // driver allocates each value it reads). Nothing happens when the
    // library was set up already, e.g. by an earlier connect.
    void prepareLibrary() const;

    // True when the driver hands character data over as UTF-8 bytes
    // (SQL_C_CHAR) on a connection made with `attributes` (as adapted).
    // Reading text that way skips two conversions per value: the driver's
    // to UTF-16 (MariaDB's sets up an iconv converter for every value) and
    // the store's back to UTF-8. Other drivers are read as UTF-16.
    bool textAsUtf8(const ConnectionString &attributes) const;

private:
    DriverKind kind_ = DriverKind::Other;
    QString dsnOption_;
    QString library_;
};

} // namespace odbc
