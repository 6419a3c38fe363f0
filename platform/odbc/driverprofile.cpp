#include "driverprofile.h"

#include "odbcapi.h"
#include "recordsetschema.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <dlfcn.h>
#include <langinfo.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

namespace odbc {

namespace {

// MariaDB's OPTION bit for "return matched rows": without it the row count
// of an UPDATE counts only rows whose values changed, and an update that
// writes a record's own values back would look like a lost record.
constexpr unsigned kMariaDbFoundRows = 2;

// The driver reads OPTION with a plain number conversion, so does this:
// leading digits count, anything else is zero.
unsigned leadingNumber(const QString &text)
{
    unsigned value = 0;
    for (QChar c : text.trimmed()) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            break;
        }
        value = value * 10 + unsigned(c.unicode() - '0');
    }
    return value;
}

// file: URI for SQLite, which the SQLite driver opens with URI names
// allowed. Percent-encoding lets any path through its ';'-cutting parser.
QString sqliteUri(const QString &path)
{
    const QByteArray encoded = path.toUtf8().toPercentEncoding("/");
    // An absolute path gets the empty authority: file:///path.
    return (path.startsWith(QLatin1Char('/')) ? QStringLiteral("file://") : QStringLiteral("file:"))
           + QString::fromLatin1(encoded);
}

bool needsUri(const QString &path)
{
    return path.contains(QLatin1Char(';')) || path.startsWith(QLatin1Char('{')) || path != path.trimmed();
}

// MariaDB Connector/ODBC 3.1 ignores SQL_ATTR_QUERY_TIMEOUT: a post on a
// row another session holds waited the server's innodb_lock_wait_timeout
// (51 s) instead. The server's own bounds are session variables:
// max_statement_time ends any statement, the two lock waits end sooner
// with their own message. 0 seconds means no bound, as for the attribute.
QString mariaDbTimeout(int seconds)
{
    if (seconds <= 0) {
        return QStringLiteral("SET SESSION max_statement_time = 0, innodb_lock_wait_timeout = DEFAULT, "
                              "lock_wait_timeout = DEFAULT");
    }
    return QStringLiteral("SET SESSION max_statement_time = %1, innodb_lock_wait_timeout = %1, lock_wait_timeout = %1")
        .arg(seconds);
}

// MariaDB's INSERT ... RETURNING came with 10.5; a MySQL server speaks
// the same protocol and has none. The driver gives the server's name,
// and its version as "10.11.000019".
bool mariaDbInsertReturns(SQLHDBC connection)
{
    const auto info = [&](SQLUSMALLINT type) {
        SQLWCHAR buffer[128] = {};
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(api().SQLGetInfoW(connection, type, buffer, sizeof buffer, &length))) {
            return QString();
        }
        return fromWide(buffer, std::clamp<qsizetype>(length / qsizetype(sizeof(SQLWCHAR)), 0, 127));
    };
    if (!info(SQL_DBMS_NAME).contains(QLatin1String("MariaDB"), Qt::CaseInsensitive)) {
        return false;
    }
    const QStringList parts = info(SQL_DBMS_VER).split(QLatin1Char('.'));
    const int major = parts.value(0).toInt();
    const int minor = parts.value(1).toInt();
    return major > 10 || (major == 10 && minor >= 5);
}

// MariaDB's driver describes BIT(n) beyond one bit as binary; the catalog
// still names the type. Its INET6, INET4 and UUID and its ENUM and SET
// come as CHAR of their longest canonical text, which the database does not
// hold them to: it judges a value by its type. Cut to that length, a
// mistyped value may turn into a valid one (an ENUM value one letter too
// long, a member).
void correctMariaDbColumn(RecordsetColumn &c, const QString &typeName, const std::vector<QString> &)
{
    const QString name = typeName.trimmed();
    if ((c.sqlType == SQL_BINARY || c.sqlType == SQL_VARBINARY)
        && name.compare(QLatin1String("BIT"), Qt::CaseInsensitive) == 0) {
        c.bitField = true;
        return;
    }
    const bool characterType = name.compare(QLatin1String("char"), Qt::CaseInsensitive) == 0
                               || name.compare(QLatin1String("varchar"), Qt::CaseInsensitive) == 0;
    if ((c.sqlType == SQL_CHAR || c.sqlType == SQL_VARCHAR || c.sqlType == SQL_WCHAR || c.sqlType == SQL_WVARCHAR)
        && !characterType && !name.isEmpty()) {
        c.sizeEnforced = false;
    }
}

// MariaDB's queries of its catalog and its cluster state.
void mariaDbCatalog(SqlDialect &d)
{
    // The driver names the database as the catalog.
    d.tableTriggers = QStringLiteral("SELECT COUNT(*) FROM information_schema.triggers WHERE event_object_table = ? "
                                     "AND event_object_schema = COALESCE(NULLIF(?, ''), DATABASE())");
    d.tableTriggersNames = QStringLiteral("tc");
    // Without quorum a node fails every read of a session that waits for
    // the cluster (wsrep_sync_wait) as a lock wait (1205), at once.
    d.nodeOutOfCluster = QStringLiteral(
        "SELECT COUNT(*) FROM information_schema.global_status "
        "WHERE variable_name = 'WSREP_CLUSTER_STATUS' AND variable_value <> 'Primary'");
    d.prepareEveryStatement = true;
    // What the driver's SQLColumns answers for the columns read
    // (TABLE_NAME, COLUMN_NAME, TYPE_NAME, DECIMAL_DIGITS, NULLABLE), with
    // its rule for NULLABLE; and SQLPrimaryKeys (COLUMN_NAME, KEY_SEQ).
    // Its SQLSpecialColumns never calls a column a pseudo-column.
    const QString where = QStringLiteral("TABLE_SCHEMA = BINARY COALESCE(NULLIF(?, ''), DATABASE()) "
                                         "AND TABLE_NAME = BINARY ?");
    d.catalogColumns = QStringLiteral("SELECT NULL, NULL, TABLE_NAME, COLUMN_NAME, NULL, UCASE(DATA_TYPE), NULL, NULL, "
                                      "NUMERIC_SCALE, NULL, IF(DATA_TYPE = 'timestamp' OR IS_NULLABLE = 'YES' OR "
                                      "EXTRA = 'auto_increment', 1, 0) FROM INFORMATION_SCHEMA.COLUMNS WHERE ")
                       + where + QStringLiteral(" ORDER BY ORDINAL_POSITION");
    d.catalogKeys = QStringLiteral("SELECT NULL, NULL, TABLE_NAME, COLUMN_NAME, ORDINAL_POSITION "
                                   "FROM INFORMATION_SCHEMA.COLUMNS WHERE COLUMN_KEY = 'pri' AND ")
                    + where + QStringLiteral(" ORDER BY ORDINAL_POSITION");
    d.noPseudoColumns = true;
}

SqlDialect mariaDbDialect()
{
    SqlDialect d;
    d.lockingRead = QStringLiteral(" FOR UPDATE");
    d.oneRowOnly = QStringLiteral(" LIMIT 1");
    // The driver cuts text read as character data at the first NUL.
    d.textAsRead = QStringLiteral("SUBSTRING_INDEX(%1, CHAR(0 USING utf8mb4), 1)");
    // The expression above hides a text key from its index; the prefix
    // keeps the look for cut text on it.
    d.textStartsWith = QStringLiteral("%1 LIKE ? ESCAPE '!'");
    d.holdsNul = QStringLiteral("LOCATE(CHAR(0 USING utf8mb4), %1)");
    // "=" follows the collation; the binary one without padding compares
    // the characters themselves. The value is made utf8mb4 first, whatever
    // the connection's character set, and the column converted to it.
    d.exactTextMatch = QStringLiteral("%1 = CONVERT(? USING utf8mb4) COLLATE utf8mb4_nopad_bin");
    d.sessionTimeout = mariaDbTimeout;
    d.insertDefaults = QStringLiteral("INSERT INTO %1 () VALUES ()");
    // An INSERT returns the row itself, there being no row locator:
    // MariaDB's triggers cannot change the table they fire on, so what it
    // returns is what it stored.
    d.returning = QStringLiteral(" RETURNING %1");
    d.insertReturns = mariaDbInsertReturns;
    d.generatedKey = QStringLiteral("SELECT LAST_INSERT_ID()");
    // The driver reads a zero date as NULL, and IS NULL never finds it.
    d.nullMayBeInvalidDate = true;
    // Its TEXT kinds stay long text: longTextIsPlain stays false.
    d.correctColumn = correctMariaDbColumn;
    // A statement beyond max_allowed_packet makes the server drop the
    // link: the driver then says "Server has gone away" as often as it
    // names the packet.
    d.statementLimit = QStringLiteral("SELECT @@max_allowed_packet");
    // A replica or a node set read_only is not to be written, even by an
    // account the server would let through.
    d.serverReadOnly = QStringLiteral("SELECT @@global.read_only OR @@session.tx_read_only");
    // Unknown to a server built without Galera support (MySQL): no answer,
    // no Galera.
    d.galeraNode = QStringLiteral("SELECT @@wsrep_on");
    mariaDbCatalog(d);
    return d;
}

// "decimal(20,6)" -> 20, 6.
std::optional<std::pair<int, int>> declaredPrecision(const QString &typeName)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*(?:decimal|numeric)\s*\(\s*(\d+)\s*(?:,\s*(\d+)\s*)?\))"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = pattern.match(typeName);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    return std::make_pair(m.captured(1).toInt(), m.captured(2).isEmpty() ? 0 : m.captured(2).toInt());
}

// The SQLite driver describes DECIMAL(p,s) as VARCHAR and a BLOB as
// BINARY(255); its declared type name tells the truth.
void correctSqliteColumn(RecordsetColumn &c, const QString &typeName, const std::vector<QString> &)
{
    const QString name = typeName.trimmed();
    if (const auto precision = declaredPrecision(typeName)) {
        c.sqlType = name.startsWith(QLatin1String("numeric"), Qt::CaseInsensitive) ? SQL_NUMERIC : SQL_DECIMAL;
        c.size = SQLULEN(precision->first);
        c.digits = SQLSMALLINT(precision->second);
    } else if (name.compare(QLatin1String("blob"), Qt::CaseInsensitive) == 0) {
        c.sqlType = SQL_LONGVARBINARY;
        c.size = 0;
    } else if (name.compare(QLatin1String("numeric"), Qt::CaseInsensitive) == 0
               || name.compare(QLatin1String("decimal"), Qt::CaseInsensitive) == 0) {
        // NUMERIC without a precision comes as DOUBLE (and DECIMAL as
        // VARCHAR), but keeps integers exactly up to 2^63: read as the
        // digits SQLite gives, never through a double, which would change
        // 123456789012345678.
        c.sqlType = SQL_NUMERIC;
        c.size = 0;
        c.digits = 0;
    }
}

SqlDialect sqliteDialect()
{
    SqlDialect d;
    // A write transaction excludes every other writer; a write that
    // touches no row takes its lock before the row is read. SQLite has no
    // locking read of its own.
    d.takeWriteLock = QStringLiteral("DELETE FROM %1 WHERE 0");
    d.lockAlwaysHolds = true;
    // SQLITE_MAX_COLUMN as built, which a table may reach as well.
    d.maxResultColumns = 2000;
    d.rowLocator = QStringLiteral("_ROWID_");
    d.rowLocatorAliases = {QStringLiteral("rowid"), QStringLiteral("oid")};
    // The driver hands text over as C strings; length() counts characters
    // up to the first NUL as well.
    d.textAsRead = QStringLiteral("substr(%1, 1, length(%1))");
    d.holdsNul = QStringLiteral("instr(CAST(%1 AS BLOB), x'00')");
    // The row id of the row inserted, even when a trigger changed its key
    // after the insert; gone when the trigger changed the key that is the
    // row id.
    d.insertedLocator = QStringLiteral("SELECT last_insert_rowid()");
    // Dates and times are text, which one moment can spell several ways.
    d.temporalMatch = QStringLiteral("julianday(%1) = julianday(?)");
    // The driver takes that text apart into its date structures at twice
    // the cost of handing the text over.
    d.datesInCanonicalText = true;
    // SQLite keeps every integer in 64 bits whatever the declared type; a
    // narrower buffer would wrap a value it does not fit.
    d.integersIn64Bits = true;
    // SQLite holds DECIMAL values as REAL and its driver prints them with
    // 15 digits: the text read is not the value stored.
    d.decimalsExact = false;
    // SQLite holds no column to its declared length, precision or scale.
    d.enforcesDeclaredSize = false;
    // TEXT, which the driver describes as long text.
    d.longTextIsPlain = true;
    d.correctColumn = correctSqliteColumn;
    // The driver describes a statement against the schema the connection
    // last saw: after another connection changed the table, the first run
    // describes the old columns over rows of the new ones (and crashes in
    // the driver fetching a dropped one). A first fetch from a run that
    // yields no rows makes the connection notice the change; the check
    // after the fetch (describesSameColumns) catches what this misses.
    d.describeAfresh = QStringLiteral("SELECT * FROM (%1) LIMIT 0");
    d.tableTriggers = QStringLiteral(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ? COLLATE NOCASE");
    d.tableTriggersNames = QStringLiteral("t");
    return d;
}

// psqlODBC describes a varchar without a length (type oid 1043, no type
// modifier) as VARCHAR(255): a field of that size would cut longer text.
// It is text of any length. A numeric without a precision holds any number
// of places; the driver still reports a scale of 6 (and precision 28), and
// a field that rounded to it would change typed values.
//
// Of the types the driver describes as text of a size, only the character
// types hold their values to it. The others get a size of the driver's
// making: interval 32 (its text runs to 40 and more), inet and cidr 50,
// macaddr 17 (typed forms run longer), arrays and bit strings 8190, and a
// domain over any of them the same. The database judges such text by its
// type, not its length, so a field must not cut it to that size.
void correctPostgreSqlColumn(RecordsetColumn &c, const QString &, const std::vector<QString> &extras)
{
    constexpr int kCharOid = 18; // "char", one byte
    constexpr int kNameOid = 19; // cut to 63 bytes by the database itself
    constexpr int kBpcharOid = 1042;
    constexpr int kVarcharOid = 1043;
    constexpr int kNumericOid = 1700;
    constexpr int kTimestampTzOid = 1184;
    const int typeOid = extras[0].toInt();
    c.zonedTimestamp = typeOid == kTimestampTzOid;
    const bool unmodified = extras[1].toInt() < 0;
    if (typeOid == kVarcharOid && unmodified) {
        c.sqlType = SQL_WLONGVARCHAR;
        c.size = 0;
    }
    if (typeOid == kNumericOid && unmodified) {
        c.sizeEnforced = false;
    }
    switch (c.sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
        if (typeOid != kCharOid && typeOid != kNameOid && typeOid != kBpcharOid && typeOid != kVarcharOid) {
            c.sizeEnforced = false;
        }
        break;
    default:
        break;
    }
}

// How PostgreSQL's dates, timestamps and zoned timestamps are read and
// written.
void postgreSqlMoments(SqlDialect &d)
{
    // Dates and timestamps include infinity, -infinity and dates before
    // the common era, which the driver's date and timestamp structures
    // cannot carry: a date of infinity came as today's date, a timestamp
    // before the common era lost its era. As the driver's text, a timestamp
    // keeps its era ("0044-03-15 12:00:00 BC") and an infinite date shows
    // as the impossible "0000-00-00" rather than as a real date; the
    // ordinary values still come as dates and timestamps
    // (ColumnStore::value).
    d.datesAsText = true;
    // The driver gives a timestamptz as its wall-clock time in the
    // session's zone and drops the offset, so in the hour a clock change
    // repeats two instants read alike, and the typed time alone would name
    // the later one. The value replaced has the offset the user saw: its
    // offset is tried first, and taken where the zone shows the instant so
    // formed as the time typed; otherwise the zone gives the instant.
    // A NULL replaced gives no offset, and the zone decides.
    d.zonedWallClock = QStringLiteral(
        "CASE WHEN ((CAST(? AS timestamp) - ((%1 AT TIME ZONE current_setting('TimeZone')) - (%1 AT TIME ZONE 'UTC')))"
        " AT TIME ZONE 'UTC') AT TIME ZONE current_setting('TimeZone') = CAST(? AS timestamp)"
        " THEN (CAST(? AS timestamp) - ((%1 AT TIME ZONE current_setting('TimeZone')) - (%1 AT TIME ZONE 'UTC')))"
        " AT TIME ZONE 'UTC' ELSE CAST(? AS timestamptz) END");
    // "tz = ?" with the time read would name the later instant alone.
    d.zonedMatch = QStringLiteral("%1 AT TIME ZONE current_setting('TimeZone') = CAST(? AS timestamp)");
}

SqlDialect postgreSqlDialect()
{
    SqlDialect d;
    d.lockingRead = QStringLiteral(" FOR UPDATE");
    d.lockingReadHides = true;
    d.lockAlwaysHolds = true;
    // A target list holds 1664 entries, a table 1600 columns.
    d.maxResultColumns = 1664;
    // The row's physical place, stable while the transaction holds the row
    // locked; the driver hands it over as text such as "(0,1)".
    d.rowLocator = QStringLiteral("ctid");
    d.rowLocatorMatch = QStringLiteral("%1 = CAST(? AS tid)");
    // A ctid is a place in one table: a child table's rows, or another
    // partition's, read through the parent have the same places.
    d.rowTable = QStringLiteral("tableoid");
    d.rowTableMatch = QStringLiteral("%1 = CAST(? AS oid)");
    // Text cannot hold a NUL character in PostgreSQL, and the driver
    // honours the statement time-out attribute (a lock wait ends with
    // 57014), so neither needs a stand-in.
    // An INSERT returns the new row's place, by which the row is read again
    // after the triggers that ran after the insert; an UPDATE gives the row
    // a new place.
    d.returning = QStringLiteral(" RETURNING %1");
    d.locatorMovesOnUpdate = true;
    postgreSqlMoments(d);
    // text and varchar without a length, which the driver describes as long
    // text.
    d.longTextIsPlain = true;
    // A view has no ctid.
    d.locatorOnlyInTables = true;
    // psqlODBC's type oid and type modifier.
    d.catalogExtras = {20, 25};
    d.correctColumn = correctPostgreSqlColumn;
    d.serverReadOnly = QStringLiteral(
        "SELECT CASE WHEN pg_is_in_recovery() OR current_setting('transaction_read_only') = 'on' THEN 1 ELSE 0 END");
    // The triggers a user made; those behind foreign keys are internal.
    d.tableTriggers = QStringLiteral(
        "SELECT COUNT(*) FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid JOIN pg_namespace n ON n.oid = "
        "c.relnamespace WHERE NOT t.tgisinternal AND c.relname = ? AND n.nspname = COALESCE(NULLIF(?, ''), "
        "current_schema())");
    d.tableTriggersNames = QStringLiteral("ts");
    // psqlODBC has no read time-out, and a result comes in blocks of rows
    // (declare and fetch), so an execute is short.
    d.watchStatements = true;
    return d;
}

// How much longer than the statement time-out the client waits for a
// server's answer before it gives the link up: the server's own time-out
// (max_statement_time, the lock waits) ends a slow statement first, with
// its own message; only a server that says nothing at all is cut off.
constexpr int kSilentServerGrace = 5;

void adaptMariaDb(ConnectionString &attributes, const QString &dsnOption, int connectTimeout, int commandTimeout)
{
    // An OPTION in the connect string replaces the DSN's whole value, so
    // the DSN's bits are carried over rather than lost.
    bool given = false;
    for (const QString &key : {QStringLiteral("OPTION"), QStringLiteral("OPTIONS")}) {
        if (attributes.contains(key)) {
            attributes.setValue(key, QString::number(leadingNumber(attributes.value(key)) | kMariaDbFoundRows));
            given = true;
        }
    }
    if (!given) {
        attributes.setValue(QStringLiteral("OPTION"), QString::number(leadingNumber(dsnOption) | kMariaDbFoundRows));
    }
    // MariaDB Connector/ODBC 3.1 ignores SQL_ATTR_LOGIN_TIMEOUT; its
    // CONN_TIMEOUT bounds the TCP connect and the wait for the server's
    // greeting, and does not apply to statements after the connect.
    if (connectTimeout > 0 && !attributes.contains(u"CONN_TIMEOUT")) {
        attributes.setValue(QStringLiteral("CONN_TIMEOUT"), QString::number(connectTimeout));
    }
    // A server that stops answering (a frozen host, a path that drops
    // packets) never ends a statement by its own time-out; these bound the
    // client's wait for each read and write on the socket instead.
    if (commandTimeout > 0) {
        for (const QString &key : {QStringLiteral("READ_TIMEOUT"), QStringLiteral("WRITE_TIMEOUT")}) {
            if (!attributes.contains(key)) {
                attributes.setValue(key, QString::number(commandTimeout + kSilentServerGrace));
            }
        }
    }
    // The driver's character data is then UTF-8, read as bytes.
    if (!attributes.contains(u"CHARSET")) {
        attributes.setValue(QStringLiteral("CHARSET"), QStringLiteral("utf8mb4"));
    }
}

void adaptSqlite(ConnectionString &attributes, int commandTimeout)
{
    if (const QString path = attributes.value(u"Database"); needsUri(path)) {
        attributes.setValue(QStringLiteral("Database"), sqliteUri(path));
    }
    // Without StepAPI the driver reads a whole result into its own table of
    // strings before the first fetch: a second copy of every row the
    // recordset reads (opening a million rows of six columns peaked at
    // 300 MB instead of 50 MB).
    if (!attributes.contains(u"StepAPI")) {
        attributes.setValue(QStringLiteral("StepAPI"), QStringLiteral("1"));
    }
    // What makes an SQLite statement wait is another connection's lock.
    // The driver ignores SQL_ATTR_QUERY_TIMEOUT and PRAGMA busy_timeout
    // (its own busy handler stays); only its Timeout key, read when
    // connecting, bounds the wait, and it waits that long twice for one
    // statement (measured: 2.05 s at Timeout=1000), hence half.
    if (commandTimeout > 0 && !attributes.contains(u"Timeout")) {
        attributes.setValue(QStringLiteral("Timeout"), QString::number(qint64(commandTimeout) * 500));
    }
}

// Rows per FETCH from the server cursor: the recordset's own block size.
// The driver holds one such block at a time; fewer rows did not lower the
// peak of an open any further (measured in bench/), more raise it, and
// each block costs a round trip to the server.
constexpr int kPostgreSqlFetchRows = 1000;

void adaptPostgreSql(ConnectionString &attributes, const QString &dsnDeclareFetch)
{
    const auto setDefault = [&](const QString &key, const QString &value) {
        if (!attributes.contains(key)) {
            attributes.setValue(key, value);
        }
    };
    // Without it psqlODBC describes boolean as a one-character text column
    // holding "1" or "0".
    setDefault(QStringLiteral("BoolsAsChar"), QStringLiteral("0"));
    // text as long text, read in pieces of any length; types the driver has
    // no ODBC type for (json, xml, ...) as long text too, rather than as
    // VARCHAR(255), whose field would cut longer input.
    setDefault(QStringLiteral("TextAsLongVarchar"), QStringLiteral("1"));
    setDefault(QStringLiteral("UnknownsAsLongVarchar"), QStringLiteral("1"));
    // libpq has no read time-out; TCP keepalives on the waiting socket are
    // what finds a host that went silent or a path that drops packets:
    // probes from 5 s of silence on, one a second (the system's count of
    // them, 9 on Linux, then ends the link). A server that is only slow
    // answers them, so no statement is cut short by this.
    setDefault(QStringLiteral("KeepaliveTime"), QStringLiteral("5"));
    setDefault(QStringLiteral("KeepaliveInterval"), QStringLiteral("1"));
    // Without UseDeclareFetch the driver reads the whole result into its
    // own memory when the statement runs, a second copy of every row the
    // recordset reads: a 1 000 000-row open peaked at 347 MB against 74 MB
    // through a server cursor, which was no slower. A choice the string or
    // the DSN makes stays.
    if (!attributes.contains(u"UseDeclareFetch") && dsnDeclareFetch.isEmpty()) {
        attributes.setValue(QStringLiteral("UseDeclareFetch"), QStringLiteral("1"));
        setDefault(QStringLiteral("Fetch"), QString::number(kPostgreSqlFetchRows));
    }
}

// MariaDB Connector/ODBC passes the client library's and the server's
// error numbers on as native codes, under SQLSTATEs that often say less:
// a link dropped in the middle of a call comes as HY000 or HY001, a lock
// wait that ran out as HY000.
std::vector<DriverError> mariaDbErrors()
{
    using enum ErrorKind;
    return {
        {{}, 2002, ConnectionLost}, // cannot connect through the socket
        {{}, 2003, ConnectionLost}, // cannot connect to the server
        {{}, 2005, ConnectionLost}, // unknown server host
        {{}, 2006, ConnectionLost}, // server has gone away
        {{}, 2013, ConnectionLost}, // lost connection during a query
        {{}, 2055, ConnectionLost}, // lost connection, with the system error
        {{}, 1047, NotInCluster},   // a Galera node without quorum, under 08S01; the link is fine
        // A write on a Galera node that lost quorum while it ran.
        {{}, 1180, NotInCluster, QLatin1String("Error while appending streaming replication fragment")},
        {{}, 1205, TimeOut},        // innodb_lock_wait_timeout ran out
        {{}, 1213, Conflict},       // deadlock, and a Galera node's failed certification
        {{}, 1290, ReadOnly},       // the server runs with --read-only
        {{}, 1792, ReadOnly},       // a read-only transaction
        {{}, 1969, TimeOut},        // max_statement_time ran out
        {{}, 1044, Privilege},      // no access to the database
        {{}, 1142, Privilege},      // no right on the table
        {{}, 1143, Privilege},      // no right on the column
        {{}, 1227, Privilege},      // the statement needs a privilege
        // A value the column does not take; the driver passes some of these
        // on as warnings (an ENUM value not in the list: 1265, SQLSTATE
        // 01000), which the row writer must not take for success.
        {{}, 1264, Data},           // out of the column's range
        {{}, 1265, Data},           // cut to the column (or not in the ENUM list)
        {{}, 1292, Data},           // an incorrect date or number
        {{}, 1366, Data},           // an incorrect value for the column
        {{}, 1406, Data},           // too long for the column
    };
}

// The SQLite driver reports SQLite's result code as the native code,
// nearly always under HY000.
std::vector<DriverError> sqliteErrors()
{
    using enum ErrorKind;
    return {
        {{}, 5, TimeOut},     // SQLITE_BUSY: the busy time-out ran out
        {{}, 6, TimeOut},     // SQLITE_LOCKED
        {{}, 8, Privilege},   // SQLITE_READONLY: the file cannot be written
        {{}, 19, Constraint}, // SQLITE_CONSTRAINT
        {{}, 23, Privilege},  // SQLITE_AUTH
    };
}

// psqlODBC passes the server's SQLSTATE on.
std::vector<DriverError> postgreSqlErrors()
{
    using enum ErrorKind;
    return {
        {QLatin1String("57014"), 0, TimeOut}, // statement_timeout (the time-out attribute) ran out
        {QLatin1String("55P03"), 0, TimeOut}, // lock_timeout ran out
        {QLatin1String("40P01"), 0, Conflict}, // deadlock detected
        // The server ended the session: an administrator's shutdown or
        // pg_terminate_backend, a crash shutdown, a server still starting
        // (or a standby being promoted). The driver leaves the connection
        // marked alive, but nothing more will come over it.
        {QLatin1String("57P01"), 0, ConnectionLost},
        {QLatin1String("57P02"), 0, ConnectionLost},
        {QLatin1String("57P03"), 0, ConnectionLost},
        // The driver's own words for a link that broke under a statement
        // (the server or the path went away), under a general HY000 and
        // with the connection still marked alive.
        {QLatin1String("HY000"), 0, ConnectionLost, QLatin1String("The connection has been lost")},
    };
}

// Reading a million rows through the SQLite driver spent a quarter of its
// time in two locks the SQLite library takes by default: the connection's
// mutex around each of the driver's calls for a value, and the lock of the
// memory statistics around each allocation (the driver copies every value
// it reads). Both only matter to a connection used from several threads at
// once, or to a program that asks for the statistics; neither is the case
// here. sqlite3_config works only before the library's first
// initialisation, which the driver's first connect does, and refuses
// (SQLITE_MISUSE) afterwards, leaving the library as it was.
void configureSqliteLibrary(const QString &driverLibrary)
{
    // The driver's own scope finds the SQLite library it was linked with;
    // the handle stays open, so the library keeps its settings.
    if (driverLibrary.isEmpty()) {
        return;
    }
    void *driver = dlopen(QFile::encodeName(driverLibrary).constData(), RTLD_LAZY | RTLD_LOCAL);
    void *config = driver ? dlsym(driver, "sqlite3_config") : nullptr;
    if (!config) {
        return;
    }
    using Config = int (*)(int, ...);
    constexpr int kSqliteConfigMultiThread = 2; // SQLITE_CONFIG_MULTITHREAD
    constexpr int kSqliteConfigMemStatus = 9;   // SQLITE_CONFIG_MEMSTATUS
    const auto sqliteConfig = reinterpret_cast<Config>(config);
    sqliteConfig(kSqliteConfigMultiThread);
    sqliteConfig(kSqliteConfigMemStatus, 0);
}

} // namespace

const std::vector<DriverError> &DriverProfile::errors(DriverKind kind)
{
    static const std::vector<DriverError> none;
    static const std::vector<DriverError> mariaDb = mariaDbErrors();
    static const std::vector<DriverError> sqlite = sqliteErrors();
    static const std::vector<DriverError> postgreSql = postgreSqlErrors();
    switch (kind) {
    case DriverKind::MariaDb:
        return mariaDb;
    case DriverKind::Sqlite:
        return sqlite;
    case DriverKind::PostgreSql:
        return postgreSql;
    case DriverKind::Other:
        break;
    }
    return none;
}

const SqlDialect &DriverProfile::dialect(DriverKind kind)
{
    // An unknown driver: rows are still read and compared before a write,
    // but nothing is locked, and rows that only a row id or a one-row limit
    // could tell apart are refused.
    static const SqlDialect other;
    static const SqlDialect mariaDb = mariaDbDialect();
    static const SqlDialect sqlite = sqliteDialect();
    static const SqlDialect postgreSql = postgreSqlDialect();
    switch (kind) {
    case DriverKind::MariaDb:
        return mariaDb;
    case DriverKind::Sqlite:
        return sqlite;
    case DriverKind::PostgreSql:
        return postgreSql;
    case DriverKind::Other:
        break;
    }
    return other;
}

DriverProfile::DriverProfile(DriverKind kind, QString dsnOption, QString library)
    : kind_(kind), dsnOption_(std::move(dsnOption)), library_(std::move(library))
{
}

DriverKind DriverProfile::classifyLibrary(const QString &path)
{
    if (path.isEmpty()) {
        return DriverKind::Other;
    }
    const QFileInfo file(path);
    const QString names = (file.fileName() + QLatin1Char('/') + QFileInfo(file.canonicalFilePath()).fileName()).toLower();
    if (names.contains(QLatin1String("maodbc"))) {
        return DriverKind::MariaDb;
    }
    if (names.contains(QLatin1String("sqlite"))) {
        return DriverKind::Sqlite;
    }
    // psqlodbcw.so, psqlodbca.so (and the upstream build's psqlodbc.so).
    if (names.contains(QLatin1String("psqlodbc"))) {
        return DriverKind::PostgreSql;
    }
    return DriverKind::Other;
}

DriverProfile DriverProfile::lookup(const ConnectionString &attributes)
{
    // The driver manager goes by whichever of DSN and DRIVER comes first.
    QString dsn;
    QString driver;
    for (const ConnectionAttribute &a : attributes.attributes()) {
        if (a.key.compare(QLatin1String("DSN"), Qt::CaseInsensitive) == 0) {
            dsn = a.value;
            driver = privateProfileString(dsn, QStringLiteral("Driver"), "ODBC.INI");
            break;
        }
        if (a.key.compare(QLatin1String("DRIVER"), Qt::CaseInsensitive) == 0) {
            driver = a.value;
            break;
        }
    }
    if (driver.isEmpty()) {
        return {};
    }
    // A Driver entry is either the library's path or a driver's name.
    QString library = driver;
    if (!driver.contains(QLatin1Char('/'))) {
        library = privateProfileString(driver, QStringLiteral("Driver"), "ODBCINST.INI");
        if (library.isEmpty()) {
            library = privateProfileString(driver, QStringLiteral("Driver64"), "ODBCINST.INI");
        }
    }
    const DriverKind kind = classifyLibrary(library);
    QString option;
    if (kind == DriverKind::MariaDb && !dsn.isEmpty()) {
        // The driver reads either spelling from odbc.ini.
        option = privateProfileString(dsn, QStringLiteral("OPTION"), "ODBC.INI");
        if (option.isEmpty()) {
            option = privateProfileString(dsn, QStringLiteral("OPTIONS"), "ODBC.INI");
        }
    } else if (kind == DriverKind::PostgreSql && !dsn.isEmpty()) {
        option = privateProfileString(dsn, QStringLiteral("UseDeclareFetch"), "ODBC.INI");
    }
    return DriverProfile(kind, option, library);
}

OdbcQuoting DriverProfile::quoting(QStringView key) const noexcept
{
    switch (kind_) {
    case DriverKind::Sqlite:
        // The SQLite driver's attribute parser cuts at ';' and keeps braces
        // as part of the value: DSN={x} would look for a data source named
        // "{x}".
        return OdbcQuoting::Bare;
    case DriverKind::PostgreSql:
        // psqlODBC 13 unquotes {...} for the password only; any other value
        // keeps its braces (UID={me} logs in as "{me}") and its blanks.
        return key.compare(QLatin1String("PWD"), Qt::CaseInsensitive) == 0
                       || key.compare(QLatin1String("Password"), Qt::CaseInsensitive) == 0
                   ? OdbcQuoting::Braces
                   : OdbcQuoting::BareKeepsBlanks;
    case DriverKind::MariaDb:
        // MariaDB Connector/ODBC 3.1 trims a value, braces or not:
        // PWD={ p } sends "p".
        return OdbcQuoting::BracesTrimmed;
    case DriverKind::Other:
        break;
    }
    return OdbcQuoting::Braces;
}

bool DriverProfile::narrowConnect() const noexcept
{
    // unixODBC converts a wide connect string for a driver without wide
    // entry points (the SQLite driver has none) before it has set up its
    // character conversion, by dropping the high byte of every UTF-16 unit:
    // "ä€" would arrive as two Latin-1 bytes. Handed over narrow, the
    // string goes to the driver untouched, and the SQLite driver reads it
    // as UTF-8. Later wide calls (statements, diagnostics) are converted
    // with the locale's character set, UTF-8 under Qt, and need no help.
    return kind_ == DriverKind::Sqlite;
}

void DriverProfile::adapt(ConnectionString &attributes, int connectTimeout, int commandTimeout) const
{
    switch (kind_) {
    case DriverKind::MariaDb:
        adaptMariaDb(attributes, dsnOption_, connectTimeout, commandTimeout);
        break;
    case DriverKind::Sqlite:
        adaptSqlite(attributes, commandTimeout);
        break;
    case DriverKind::PostgreSql:
        adaptPostgreSql(attributes, dsnOption_);
        break;
    case DriverKind::Other:
        break;
    }
}

void DriverProfile::prepareLibrary() const
{
    if (kind_ != DriverKind::Sqlite) {
        return;
    }
    static std::once_flag once;
    std::call_once(once, [this] { configureSqliteLibrary(library_); });
}

bool DriverProfile::textAsUtf8(const ConnectionString &attributes) const
{
    switch (kind_) {
    case DriverKind::MariaDb: {
        // A character set the user chose is kept; only the UTF-8 ones can
        // be read as UTF-8 bytes.
        const QString charset = attributes.value(u"CHARSET").trimmed().toLower();
        return charset == QLatin1String("utf8mb4") || charset == QLatin1String("utf8")
               || charset == QLatin1String("utf8mb3");
    }
    case DriverKind::Sqlite:
        // SQLite keeps text as UTF-8 and the driver hands it over as is.
        return true;
    case DriverKind::PostgreSql:
        // The Unicode driver sets the session's client_encoding to UTF8
        // whatever the database's encoding, and hands SQL_C_CHAR data over
        // as it came, unless the program's locale has another character
        // set, which it then converts to.
        return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    case DriverKind::Other:
        break;
    }
    return false;
}

} // namespace odbc
