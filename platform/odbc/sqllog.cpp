/*
 * Writes one debug line for each statement, connection event, fetch or commit lookup reported to
 * it. A statement's line is built in two steps: its text and parameters are gathered before it
 * runs, the driver's answer and the time are added afterwards. The text of a prepared statement
 * waits in a slot of its thread until the execution takes it. Statement texts and connect targets
 * pass through foreigntext::visible(), and connect targets through SecretMask as well. Entries
 * with a duration depend on a clock that was started while the log was on, the others test the
 * flag themselves or are called behind such a test.
 */
#include "sqllog.h"

#include "diagnostics.h"
#include "foreigntext.h"
#include "secretmask.h"

#include <QStringList>

#include <utility>

namespace odbc {

// Warnings and worse always pass; the debug messages only when switched on.
Q_LOGGING_CATEGORY(sqlLog, "tablebrowser.sql", QtWarningMsg)

namespace sqllog {

namespace {

// The text of the statement last prepared on this thread, for the entry of
// its execution: SQLExecute is given a handle, not the text.
struct PreparedText {
    // The null handle means that no text is kept.
    SQLHSTMT statement = SQL_NULL_HSTMT;
    QString text;
};
// There is one slot per thread, not one per statement. If A and then B are prepared before A runs,
// B's text has replaced A's, and A is logged as prepared elsewhere.
thread_local PreparedText lastPrepared;

// Hands the text out once: a second execution of the same handle without a new prepare gets the
// substitute text.
QString takePrepared(SQLHSTMT statement)
{
    if (lastPrepared.statement != statement) {
        return QStringLiteral("(a statement prepared elsewhere)");
    }
    // Without this, a later statement that happens to get the same handle value would be logged
    // with a text that is not its own.
    lastPrepared.statement = SQL_NULL_HSTMT;
    return std::exchange(lastPrepared.text, QString());
}

// Without noquote() Qt would put the line in quotation marks and escape special characters in it.
void write(const QString &line)
{
    qCDebug(sqlLog).noquote() << line;
}

QString elapsed(const Clock &clock)
{
    return QStringLiteral(", %1 ms").arg(clock.ms());
}

QString typeName(SQLSMALLINT type)
{
    switch (type) {
    case SQL_CHAR: return QStringLiteral("CHAR");
    case SQL_VARCHAR: return QStringLiteral("VARCHAR");
    case SQL_LONGVARCHAR: return QStringLiteral("LONGVARCHAR");
    case SQL_WCHAR: return QStringLiteral("WCHAR");
    case SQL_WVARCHAR: return QStringLiteral("WVARCHAR");
    case SQL_WLONGVARCHAR: return QStringLiteral("WLONGVARCHAR");
    case SQL_DECIMAL: return QStringLiteral("DECIMAL");
    case SQL_NUMERIC: return QStringLiteral("NUMERIC");
    case SQL_BIT: return QStringLiteral("BIT");
    case SQL_TINYINT: return QStringLiteral("TINYINT");
    case SQL_SMALLINT: return QStringLiteral("SMALLINT");
    case SQL_INTEGER: return QStringLiteral("INTEGER");
    case SQL_BIGINT: return QStringLiteral("BIGINT");
    case SQL_REAL: return QStringLiteral("REAL");
    case SQL_FLOAT: return QStringLiteral("FLOAT");
    case SQL_DOUBLE: return QStringLiteral("DOUBLE");
    case SQL_BINARY: return QStringLiteral("BINARY");
    case SQL_VARBINARY: return QStringLiteral("VARBINARY");
    case SQL_LONGVARBINARY: return QStringLiteral("LONGVARBINARY");
    case SQL_TYPE_DATE: return QStringLiteral("DATE");
    case SQL_TYPE_TIME: return QStringLiteral("TIME");
    case SQL_TYPE_TIMESTAMP: return QStringLiteral("TIMESTAMP");
    case SQL_GUID: return QStringLiteral("GUID");
    // A type outside the list, such as a driver's own, is shown by its number, so the entry still
    // tells what was bound.
    default: return QStringLiteral("type %1").arg(type);
    }
}

// A failure gives the null handle, which descriptorCount() answers with false, so the calls can be
// chained without a test in between.
SQLHDESC descriptor(SQLHSTMT statement, SQLINTEGER which)
{
    SQLHDESC handle = SQL_NULL_HDESC;
    return SQL_SUCCEEDED(api().SQLGetStmtAttrW(statement, which, &handle, SQL_IS_POINTER, nullptr)) ? handle
                                                                                                   : SQL_NULL_HDESC;
}

// The count is a field of the descriptor's header, hence record 0. `count` means something only
// when this returns true.
bool descriptorCount(SQLHDESC descriptor, SQLSMALLINT &count)
{
    return descriptor != SQL_NULL_HDESC
           && SQL_SUCCEEDED(api().SQLGetDescFieldW(descriptor, 0, SQL_DESC_COUNT, &count, SQL_IS_SMALLINT, nullptr));
}

// " [2 parameters: VARCHAR, INTEGER]": the parameters bound, counted by
// the descriptors SQLBindParameter fills (the implementation's, else the
// application's: the MariaDB driver keeps the count only there), else, on
// a prepared statement, by its markers; typed by the implementation
// descriptor where the driver has one (not SQLite's). Empty without any.
QString describeParameters(SQLHSTMT statement, bool isPrepared)
{
    const SQLHDESC implementation = descriptor(statement, SQL_ATTR_IMP_PARAM_DESC);
    SQLSMALLINT count = 0;
    // The first source that answers decides, even if its answer is 0; only a failed call moves on
    // to the next. SQLNumParams comes last and only for prepared statements, because on others it
    // is a function sequence error.
    const bool counted = descriptorCount(implementation, count)
                         || descriptorCount(descriptor(statement, SQL_ATTR_APP_PARAM_DESC), count)
                         || (isPrepared && SQL_SUCCEEDED(api().SQLNumParams(statement, &count)));
    if (!counted) {
        return {};
    }
    if (count <= 0) {
        return {};
    }
    QStringList types;
    bool typed = false;
    // Parameter records are numbered from 1. Without an implementation descriptor the loop does
    // not run and only the number is reported.
    for (SQLSMALLINT i = 1; implementation != SQL_NULL_HDESC && i <= count; ++i) {
        SQLSMALLINT type = 0;
        const bool known = SQL_SUCCEEDED(
            api().SQLGetDescFieldW(implementation, i, SQL_DESC_CONCISE_TYPE, &type, SQL_IS_SMALLINT, nullptr));
        // A type that cannot be read keeps its place as "?", so the list still lines up with the
        // markers: " [2 parameters: INTEGER, ?]". If none can be read, the list is left out.
        types << (known ? typeName(type) : QStringLiteral("?"));
        typed = typed || known;
    }
    const QString number = count == 1 ? QStringLiteral("1 parameter") : QStringLiteral("%1 parameters").arg(count);
    return typed ? QStringLiteral(" [%1: %2]").arg(number, types.join(QStringLiteral(", ")))
                 : QStringLiteral(" [%1]").arg(number);
}

// A statement that succeeded without warnings: no diagnostics to lose, so
// the driver may be asked what it did.
QString succeeded(SQLHSTMT statement)
{
    // The columns are asked for first, because the row count of a statement with a result is not
    // dependable in ODBC: drivers may give -1 or something else.
    SQLSMALLINT columns = 0;
    if (SQL_SUCCEEDED(api().SQLNumResultCols(statement, &columns)) && columns > 0) {
        // Its rows are counted by whoever fetches them.
        return columns == 1 ? QStringLiteral("result of 1 column")
                            : QStringLiteral("result of %1 columns").arg(columns);
    }
    // A driver that does not know the count reports -1, which falls through to "done"; 0 is a real
    // answer and gives "0 rows affected".
    SQLLEN rows = -1;
    if (SQL_SUCCEEDED(api().SQLRowCount(statement, &rows)) && rows >= 0) {
        return rows == 1 ? QStringLiteral("1 row affected") : QStringLiteral("%1 rows affected").arg(rows);
    }
    return QStringLiteral("done");
}

// What `rc` says, the diagnostics on `handle` read as `driver` means them.
// Reading diagnostics leaves them in place for the caller.
QString answer(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, DriverKind driver)
{
    switch (rc) {
    case SQL_SUCCESS:
        return handleType == SQL_HANDLE_STMT ? succeeded(handle) : QStringLiteral("done");
    case SQL_NO_DATA:
        return QStringLiteral("no rows");
    case SQL_SUCCESS_WITH_INFO:
    case SQL_ERROR: {
        const Diagnostics diagnostics = Diagnostics::read(handleType, handle);
        // Only the first record is named. When the driver left none, an empty record stands in,
        // and front() is not called on an empty list.
        const DiagnosticRecord first =
            diagnostics.records().empty() ? DiagnosticRecord{} : diagnostics.records().front();
        if (rc == SQL_SUCCESS_WITH_INFO) {
            return QStringLiteral("done with a warning, SQLSTATE %1 (native %2)")
                .arg(first.sqlState)
                .arg(first.nativeError);
        }
        return QStringLiteral("failed: ") + failure(first.sqlState, first.nativeError, diagnostics.kind(driver));
    }
    // This takes what is left, for example SQL_INVALID_HANDLE, shown as "answered -2"; there are
    // no diagnostics to read for it.
    default:
        return QStringLiteral("answered %1").arg(rc);
    }
}

const char *driverName(DriverKind driver)
{
    switch (driver) {
    case DriverKind::MariaDb: return "MariaDB";
    case DriverKind::Sqlite: return "SQLite";
    case DriverKind::PostgreSql: return "PostgreSQL";
    case DriverKind::Other: break;
    }
    return "another driver";
}

// The attribute `key` (any case) unless it may be a piece of a password
// written without quotes.
const ConnectionAttribute *attribute(const ConnectionString &attributes, QStringView key, bool &withheld)
{
    // The first attribute with the key decides, and a later duplicate is not looked at. `withheld`
    // is only ever set, never cleared, so one flag can gather the result of several lookups.
    for (const ConnectionAttribute &a : attributes.attributes()) {
        if (a.key.compare(key, Qt::CaseInsensitive) == 0) {
            withheld = withheld || a.mayBePassword;
            return a.mayBePassword ? nullptr : &a;
        }
    }
    return nullptr;
}

// The value of the first of `keys` that the connection string or else the
// data source `dsn` (when not empty) sets.
QString setting(const ConnectionString &attributes, const QString &dsn, std::initializer_list<const char *> keys,
                bool &withheld)
{
    // All keys are tried in the connection string before any in the data source, so HOST in the
    // string wins over SERVER in ODBC.INI. A key present with an empty value also ends the search.
    for (const char *key : keys) {
        if (const ConnectionAttribute *a = attribute(attributes, QString::fromLatin1(key), withheld)) {
            return a->value;
        }
    }
    for (const char *key : keys) {
        // Without a data source name there is no section to read, so the file is not asked. An
        // empty value there counts as not set, and the next key is tried.
        if (QString value = dsn.isEmpty() ? QString() : privateProfileString(dsn, QString::fromLatin1(key), "ODBC.INI");
            !value.isEmpty()) {
            return value;
        }
    }
    return {};
}

// The hosts of libpq's options ("host=a,b port=1,2 ..."); nothing else of
// them, which may hold a password.
QString pqoptHosts(const QString &options)
{
    // "host=a,b port=1,2 user=x" becomes "a,b port 1,2". Both prefixes are five characters long,
    // which is what mid(5) cuts off; if one occurs twice, the last counts.
    QString hosts;
    QString ports;
    for (const QString &word : options.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (word.startsWith(QLatin1String("host="), Qt::CaseInsensitive)) {
            hosts = word.mid(5);
        } else if (word.startsWith(QLatin1String("port="), Qt::CaseInsensitive)) {
            ports = word.mid(5);
        }
    }
    // Ports without a host give an empty text, as they name no place by themselves.
    return hosts.isEmpty() || ports.isEmpty() ? hosts : hosts + QStringLiteral(" port ") + ports;
}

// ", host H:P" as the string or the data source names it; empty when
// neither does (a file database, a local socket).
QString hostPart(const ConnectionString &attributes, const QString &dsn, bool &withheld)
{
    // Host and port are looked up separately, so a host from the connection string can be joined
    // by a port from the data source. The options in pqopt are consulted only when no host is
    // named directly.
    QString host = setting(attributes, dsn, {"SERVER", "Servername", "HOST"}, withheld);
    if (!host.isEmpty()) {
        const QString port = setting(attributes, dsn, {"PORT"}, withheld);
        return QStringLiteral(", host ") + host + (port.isEmpty() ? QString() : QLatin1Char(':') + port);
    }
    host = pqoptHosts(setting(attributes, dsn, {"pqopt"}, withheld));
    return host.isEmpty() ? QString() : QStringLiteral(", host ") + host;
}

// "data source TbTest (MariaDB, host 127.0.0.1:3306)": what a connect goes
// to, without anything of the connection string but those names.
QString target(const ConnectionString &attributes, DriverKind driver)
{
    // One flag goes through every lookup below, so a single withheld attribute is enough to add
    // the notice at the end.
    bool withheld = false;
    QString name;
    QString dsn;
    if (const ConnectionAttribute *a = attribute(attributes, u"DSN", withheld)) {
        dsn = a->value;
        name = QStringLiteral("data source ") + dsn;
    } else if (const ConnectionAttribute *d = attribute(attributes, u"DRIVER", withheld)) {
        name = QStringLiteral("driver ") + d->value;
    } else {
        // Both lookups also fail when the key is there but withheld; the flag keeps that case from
        // being reported as the default data source.
        name = withheld ? QStringLiteral("a data source") : QStringLiteral("the default data source");
    }
    // hostPart() can still set the flag, so the line must be put together before the flag is
    // tested.
    QString line =
        name + QStringLiteral(" (") + QLatin1String(driverName(driver)) + hostPart(attributes, dsn, withheld);
    if (withheld) {
        line += QStringLiteral("; names that follow an unquoted credential are withheld");
    }
    line += QLatin1Char(')');
    // Masking is done last and on the whole line, so that it also covers names that came from
    // ODBC.INI and not from the connection string.
    return SecretMask(attributes.secrets(), attributes.publicValues()).apply(foreigntext::visible(line));
}

QString what(const EOleException &error)
{
    return failure(error.sqlState(), error.nativeError(), error.kind());
}

QString lookupOf(const char *write)
{
    return QStringLiteral("lookup of a %1 whose COMMIT lost its answer -> ").arg(QLatin1String(write));
}

QString tries(int count)
{
    return count == 1 ? QStringLiteral("1 try") : QStringLiteral("%1 tries").arg(count);
}

} // namespace

const char *kindName(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::Other: return "other";
    case ErrorKind::ConnectionLost: return "connection lost";
    case ErrorKind::Constraint: return "constraint";
    case ErrorKind::TimeOut: return "time-out";
    case ErrorKind::Privilege: return "privilege";
    case ErrorKind::Data: return "data";
    case ErrorKind::Conflict: return "conflict";
    case ErrorKind::ReadOnly: return "read-only";
    case ErrorKind::NotInCluster: return "not in cluster";
    }
    // Reached only by a value that is none of the enumerators.
    return "other";
}

// An empty state is written as "none", so the entry keeps its form: "SQLSTATE none (native 0),
// other".
QString failure(const QString &sqlState, int nativeError, ErrorKind kind)
{
    return QStringLiteral("SQLSTATE %1 (native %2), %3")
        .arg(sqlState.isEmpty() ? QStringLiteral("none") : sqlState)
        .arg(nativeError)
        .arg(QLatin1String(kindName(kind)));
}

// Runs before the statement does. A null text means a prepared statement, whose text is taken from
// this thread's slot and whose markers may be counted.
void Statement::begin(SQLHSTMT statement, const SQLWCHAR *text)
{
    statement_ = statement;
    text_ = foreigntext::visible(text ? fromWide(text, -1) : takePrepared(statement));
    parameters_ = describeParameters(statement, text == nullptr);
    // Started last, so the questions put to the driver above are not counted as the statement's
    // time. The running clock is also what tells ran() that there is an entry to write.
    clock_.start();
}

void Statement::write(SQLRETURN rc, DriverKind driver) const
{
    // The time is read before answer(), which may call the driver again and would add to it.
    const qint64 ms = clock_.elapsed();
    // The qualified name is needed because the member write() hides the function of the namespace.
    sqllog::write(text_ + parameters_ + QStringLiteral(" -> ") + answer(rc, SQL_HANDLE_STMT, statement_, driver)
                  + QStringLiteral(", %1 ms").arg(ms));
}

// A prepare that succeeds writes nothing: its text is kept unchanged and made visible when the
// execution takes it. One that fails has no execution to wait for, so it is written at once and
// leaves the slot as it was.
void notePrepared(SQLHSTMT statement, const SQLWCHAR *text, SQLRETURN rc)
{
    if (SQL_SUCCEEDED(rc)) {
        lastPrepared = {statement, fromWide(text, -1)};
        return;
    }
    // The caller passes no driver kind, so the diagnostics are read as those of an unspecified
    // driver.
    write(QStringLiteral("prepare ") + foreigntext::visible(fromWide(text, -1)) + QStringLiteral(" -> ")
          + answer(rc, SQL_HANDLE_STMT, statement, DriverKind::Other));
}

void connectionCall(const char *what, SQLHDBC connection, SQLRETURN rc, const Clock &clock)
{
    // The clock is tested instead of enabled(), so a call that began while the log was off gets no
    // entry, as its duration is unknown.
    if (clock.running()) {
        const QString ms = elapsed(clock);
        write(QLatin1String(what) + QStringLiteral(" -> ") + answer(rc, SQL_HANDLE_DBC, connection, DriverKind::Other)
              + ms);
    }
}

void connected(const ConnectionString &attributes, DriverKind driver, SQLHDBC connection, SQLRETURN rc,
               const Clock &clock)
{
    if (clock.running()) {
        // Taken before the diagnostics are read, so that the entry shows only the connect's own
        // time.
        const QString ms = elapsed(clock);
        const QString outcome =
            SQL_SUCCEEDED(rc) ? QStringLiteral("connected") : answer(rc, SQL_HANDLE_DBC, connection, driver);
        write(QStringLiteral("connect to ") + target(attributes, driver) + QStringLiteral(" -> ") + outcome + ms);
    }
}

void disconnected()
{
    if (enabled()) {
        write(QStringLiteral("disconnect"));
    }
}

void linkLost()
{
    if (enabled()) {
        write(QStringLiteral("the link is found lost: the connection is given up"));
    }
}

void reconnecting(int windowSeconds)
{
    if (enabled()) {
        write(QStringLiteral("connecting again, for up to %1 s").arg(windowSeconds));
    }
}

void reconnected(int count, const Clock &clock)
{
    if (clock.running()) {
        write(QStringLiteral("connected again after ") + tries(count) + elapsed(clock));
    }
}

void reconnectFailed(int count, const EOleException &error, const Clock &clock)
{
    if (clock.running()) {
        write(QStringLiteral("gave up connecting again after ") + tries(count) + elapsed(clock) + QStringLiteral(": ")
              + what(error));
    }
}

void retrying(const char *work, const EOleException &error)
{
    if (enabled()) {
        write(QStringLiteral("the %1 runs again after %2").arg(QLatin1String(work), what(error)));
    }
}

// When not complete, `rows` is the count of the attempt that was broken off: 3 gives "fetched 3
// rows, then a value outgrew its buffer: reading again".
void fetched(std::size_t rows, bool complete)
{
    if (enabled()) {
        const QString counted = rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows);
        write(QStringLiteral("fetched ") + counted
              + (complete ? QString() : QStringLiteral(", then a value outgrew its buffer: reading again")));
    }
}

void lookedUp(const char *write, Lookup result, const Clock &clock)
{
    if (!clock.running()) {
        return;
    }
    // Lookup::Unknown has no test of its own and takes the last text, as would any value added to
    // the enumeration later.
    const char *outcome = result == Lookup::Landed      ? "it landed"
                          : result == Lookup::NotLanded ? "it did not land"
                                                        : "cannot be asked (no primary key, or no row to ask by)";
    // The parameter `write` hides the function of that name, hence the qualified call.
    sqllog::write(lookupOf(write) + QLatin1String(outcome) + elapsed(clock));
}

void lookupFailed(const char *write, const EOleException &error, const Clock &clock)
{
    if (clock.running()) {
        sqllog::write(lookupOf(write) + QStringLiteral("failed: ") + what(error) + elapsed(clock));
    }
}

} // namespace sqllog

} // namespace odbc
