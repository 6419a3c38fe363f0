#include "connectionobjectprivate.h"

#include "connectionstring.h"
#include "connectwait.h"
#include "odbcruntime.h"
#include "secretmask.h"
#include "sqllog.h"
#include "statementrun.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <vector>

namespace odbc {

namespace {

// Failures of these two attributes are ignored: a driver that cannot honour
// them still connects, and the MariaDB driver gets its time-out through
// CONN_TIMEOUT instead.
void setConnectAttributes(SQLHDBC connection, int connectionTimeout, int mode)
{
    if (connectionTimeout > 0) {
        api().SQLSetConnectAttrW(connection, SQL_ATTR_LOGIN_TIMEOUT,
                                 reinterpret_cast<SQLPOINTER>(SQLULEN(connectionTimeout)), SQL_IS_UINTEGER);
    }
    if ((mode & adModeReadWrite) == adModeRead) {
        api().SQLSetConnectAttrW(connection, SQL_ATTR_ACCESS_MODE,
                                 reinterpret_cast<SQLPOINTER>(SQLULEN(SQL_MODE_READ_ONLY)), SQL_IS_UINTEGER);
    }
}

// No window and SQL_DRIVER_NOPROMPT: a driver never asks the user for
// anything. No output buffer: the MariaDB driver would copy the password
// into it. The copies made here are wiped once the driver has its own.
SQLRETURN driverConnect(SQLHDBC connection, const DriverProfile &driver, const QString &odbcText)
{
    if (driver.narrowConnect()) {
        QByteArray narrowText = odbcText.toUtf8();
        const SQLRETURN rc = api().SQLDriverConnect(connection, nullptr, reinterpret_cast<SQLCHAR *>(narrowText.data()),
                                                    SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        explicit_bzero(narrowText.data(), size_t(narrowText.size()));
        return rc;
    }
    std::vector<SQLWCHAR> wideText(odbcText.utf16(), odbcText.utf16() + odbcText.size() + 1);
    const SQLRETURN rc = api().SQLDriverConnectW(connection, nullptr, wideText.data(), SQL_NTS, nullptr, 0, nullptr,
                                                 SQL_DRIVER_NOPROMPT);
    explicit_bzero(wideText.data(), wideText.size() * sizeof(SQLWCHAR));
    return rc;
}

// `error` as the loss of the connection, under `sqlState` (class 08).
EOleException lostConnection(const EOleException &error, const char *sqlState)
{
    return EOleException(error.message(), QString::fromLatin1(sqlState), error.nativeError(),
                         ErrorKind::ConnectionLost);
}

// Whether the SQLSTATE of `error` itself, read the standard way, names a
// lost link; a driver's own codes may say so where it does not.
bool stateSaysLinkLost(const EOleException &error)
{
    return errorKind(DiagnosticRecord{error.sqlState(), 0, {}}) == ErrorKind::ConnectionLost;
}

// How long a lost link is tried again at most before the loss is reported:
// as long as a failover takes where one is managed for the program (HAProxy
// marks a dead node down after about 2 s; a PostgreSQL standby is promoted
// in about 10 s, and its manager's defaults allow up to 30 s). The
// statement's own time-out bounds it further: the user waits for a failover
// no longer than for a statement.
constexpr int kReconnectWindowSeconds = 30;
constexpr int kReconnectPauseMs = 250;

// A statement of one row and one number, for what the program asks of the
// server. None when the server cannot answer it (a variable it does not
// know); a lost link is thrown.
std::optional<long long> queryNumber(SQLHDBC connection, const QString &sql, DriverKind driver, int seconds)
{
    const std::vector<SQLWCHAR> text(wide(sql), wide(sql) + sql.size() + 1);
    StatementHandle statement = allocateHandle<SQL_HANDLE_STMT>(connection);
    SQLBIGINT value = 0;
    SQLLEN indicator = 0;
    SQLRETURN rc = executeText(connection, statement.get(), text.data(), driver, seconds);
    if (SQL_SUCCEEDED(rc)) {
        rc = api().SQLFetch(statement.get());
    }
    if (SQL_SUCCEEDED(rc)) {
        rc = api().SQLGetData(statement.get(), 1, SQL_C_SBIGINT, &value, sizeof value, &indicator);
    }
    if (rc == SQL_NO_DATA) {
        return std::nullopt;
    }
    if (!SQL_SUCCEEDED(rc)) {
        const Diagnostics diagnostics = Diagnostics::read(SQL_HANDLE_STMT, statement.get());
        if (diagnostics.kind(driver) == ErrorKind::ConnectionLost) {
            statement.reset();
            diagnostics.raise({}, driver);
        }
        return std::nullopt;
    }
    return indicator == SQL_NULL_DATA ? 0 : value;
}

// Runs `sql`, which returns no rows; a failure is thrown.
void runStatement(SQLHDBC connection, const QString &sql, DriverKind driver, int seconds)
{
    const std::vector<SQLWCHAR> text(wide(sql), wide(sql) + sql.size() + 1);
    StatementHandle statement = allocateHandle<SQL_HANDLE_STMT>(connection);
    const SQLRETURN rc = executeText(connection, statement.get(), text.data(), driver, seconds);
    if (rc != SQL_NO_DATA) {
        check(rc, SQL_HANDLE_STMT, statement.get());
    }
}

} // namespace

void ConnectionObjectPrivate::open(const QString &text, const QString &userId, const QString &password)
{
    Runtime::checkOpeningCancelled();
    ConnectionString attributes = ConnectionString::fromAdo(text);
    if (!userId.isEmpty()) {
        attributes.setUserId(userId);
    }
    if (!password.isEmpty()) {
        attributes.setPassword(password);
    }
    const DriverProfile driver = DriverProfile::lookup(attributes);
    driver.adapt(attributes, connectionTimeout, commandTimeout);
    const SecretMask mask(attributes.secrets(), attributes.publicValues());
    const QString target = attributes.contains(u"DSN") ? attributes.value(u"DSN") : attributes.value(u"DRIVER");
    QString odbcText = attributes.toOdbc([&driver](QStringView key) { return driver.quoting(key); });
    const int effectiveMode = attributes.mode().value_or(mode);

    if (owner_.onWillConnect) {
        owner_.onWillConnect();
    }

    driver.prepareLibrary();
    ConnectionHandle connection = allocateHandle<SQL_HANDLE_DBC>(environment());
    setConnectAttributes(connection.get(), connectionTimeout, effectiveMode);
    SQLRETURN rc = SQL_ERROR;
    const std::set<unsigned long> socketsBefore = StatementWatch::tcpSockets();
    const sqllog::Clock clock;
    {
        const StatementWatch::Connecting connecting(socketsBefore);
        ConnectWait::run(target, [&] { rc = driverConnect(connection.get(), driver, odbcText); });
    }
    sqllog::connected(attributes, driver.kind(), connection.get(), rc, clock);
    // Nothing keeps the translated string: the next connect translates again.
    odbcText.fill(QChar(0));
    // A connect given up because the program is ending is no failure to
    // report.
    Runtime::checkOpeningCancelled();
    if (!SQL_SUCCEEDED(rc)) {
        // `connection` frees the handle on the way out.
        const EOleException error = Diagnostics::read(SQL_HANDLE_DBC, connection.get()).exception({}, driver.kind());
        throw EOleException(mask.apply(error.message()), error.sqlState(), error.nativeError(), error.kind());
    }
    // The socket the watch of a statement that never ends may shut down.
    StatementWatch::rememberSocket(connection.get(), socketsBefore);
    connection_ = std::move(connection);
    target_ = target;
    driverKind_ = driver.kind();
    textAsUtf8_ = driver.textAsUtf8(attributes);
    boundSeconds_.reset();
    if (attributes.mode()) {
        mode = *attributes.mode();
    }
}

int ConnectionObjectPrivate::reconnectWindow(int commandTimeoutSeconds)
{
    return commandTimeoutSeconds > 0 ? std::min(commandTimeoutSeconds, kReconnectWindowSeconds)
                                     : kReconnectWindowSeconds;
}

void ConnectionObjectPrivate::reconnect(int windowSeconds)
{
    const QDeadlineTimer window(qint64(std::max(1, windowSeconds)) * 1000);
    const int ownTimeout = connectionTimeout;
    sqllog::reconnecting(std::max(1, windowSeconds));
    const sqllog::Clock clock;
    for (int tries = 1;; ++tries) {
        // Each try ends with the window; the connection keeps its own
        // time-out for every later connect.
        const int left = int(std::max<qint64>(1, (window.remainingTime() + 999) / 1000));
        connectionTimeout = ownTimeout > 0 ? std::min(ownTimeout, left) : left;
        try {
            owner_.open(QString(), QString(), QString(), adConnectUnspecified);
            connectionTimeout = ownTimeout;
            sqllog::reconnected(tries, clock);
            return;
        } catch (const EOleException &e) {
            connectionTimeout = ownTimeout;
            // A refused login or a missing driver will not change by
            // waiting. A reconnect that fails leaves the link as dead as it
            // was, whatever the driver calls the failure.
            if (e.kind() != ErrorKind::ConnectionLost || window.hasExpired()) {
                sqllog::reconnectFailed(tries, e, clock);
                if (!stateSaysLinkLost(e)) {
                    throw lostConnection(e, "08001");
                }
                throw;
            }
        }
        // The pause is part of the wait the user is shown, as the tries are.
        ConnectWait::run(target_, [] { QThread::msleep(kReconnectPauseMs); });
    }
}

const ConnectionObjectPrivate::ServerTraits &ConnectionObjectPrivate::serverTraits()
{
    if (!server_) {
        ServerTraits traits;
        if (const QString &galeraNode = DriverProfile::dialect(driverKind_).galeraNode;
            !galeraNode.isEmpty() && connection_) {
            // No answer, no Galera.
            traits.galera = queryNumber(connection_.get(), galeraNode, driverKind_, commandTimeout).value_or(0) != 0;
        }
        server_ = traits;
    }
    return *server_;
}

QString ConnectionObjectPrivate::notInClusterMessage()
{
    return QStringLiteral("The database node is not part of a working cluster: it accepts no reads or writes now");
}

bool ConnectionObjectPrivate::nodeOutOfCluster()
{
    const QString &sql = DriverProfile::dialect(driverKind_).nodeOutOfCluster;
    if (!connection_ || sql.isEmpty() || !serverTraits().galera) {
        return false;
    }
    try {
        // Asked without the wait for the cluster that fails every read of
        // this session now, which is then set again as boundStatements left
        // it. (The driver takes "SET STATEMENT … FOR SELECT" for a SET and
        // leaves its rows unread, and its next statement crashes.)
        runStatement(connection_.get(), QStringLiteral("SET SESSION wsrep_sync_wait = 0"), driverKind_, commandTimeout);
        const bool out = queryNumber(connection_.get(), sql, driverKind_, commandTimeout).value_or(0) != 0;
        runStatement(connection_.get(), QStringLiteral("SET SESSION wsrep_sync_wait = 1"), driverKind_, commandTimeout);
        return out;
    } catch (const EOleException &) {
        return false; // the link went meanwhile: the failure stands as it was
    }
}

bool ConnectionObjectPrivate::serverReadOnly()
{
    const QString &sql = DriverProfile::dialect(driverKind_).serverReadOnly;
    if (!connection_ || sql.isEmpty()) {
        return false;
    }
    return queryNumber(connection_.get(), sql, driverKind_, commandTimeout).value_or(0) != 0;
}

void ConnectionObjectPrivate::boundStatements(int seconds)
{
    const SqlDialect &dialect = DriverProfile::dialect(driverKind_);
    if (!connection_ || !dialect.sessionTimeout || boundSeconds_ == seconds) {
        return;
    }
    QString sql = dialect.sessionTimeout(seconds);
    // A Galera node applies the other nodes' commits a little later than
    // they were made; without this a read right after a write elsewhere
    // (the check after a lost commit, a refresh after a failover) may miss
    // it. Each read then waits until the node has caught up.
    if (serverTraits().galera) {
        sql += QStringLiteral(", wsrep_sync_wait = 1");
    }
    const std::vector<SQLWCHAR> text(wide(sql), wide(sql) + sql.size() + 1);
    StatementHandle statement = allocateHandle<SQL_HANDLE_STMT>(connection_.get());
    const SQLRETURN rc = executeText(connection_.get(), statement.get(), text.data(), driverKind_, commandTimeout);
    boundSeconds_ = seconds;
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        const Diagnostics diagnostics = Diagnostics::read(SQL_HANDLE_STMT, statement.get());
        // A server without these variables (MySQL through the same
        // driver) keeps its own bounds; a lost link is the caller's to see.
        if (diagnostics.kind() == ErrorKind::ConnectionLost) {
            diagnostics.raise({}, driverKind_);
        }
    }
}

bool ConnectionObjectPrivate::isConnectionDead() const noexcept
{
    if (!connection_) {
        return false;
    }
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLRETURN rc =
        api().SQLGetConnectAttrW(connection_.get(), SQL_ATTR_CONNECTION_DEAD, &dead, SQL_IS_UINTEGER, nullptr);
    return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

bool ConnectionObjectPrivate::handleFailure(const Diagnostics &diagnostics)
{
    if (!isOpen()) {
        return false;
    }
    if (diagnostics.kind(driverKind_) != ErrorKind::ConnectionLost && !isConnectionDead()) {
        return false;
    }
    markDead();
    return true;
}

EOleException ConnectionObjectPrivate::classified(const EOleException &error)
{
    // Only the driver's own failures tell anything of the link.
    if (error.sqlState().isEmpty()) {
        return error;
    }
    const Diagnostics diagnostics({{error.sqlState(), error.nativeError(), error.message()}});
    // Checked before the link: a node without quorum says so under 08S01
    // while the link itself is fine, and the node takes work again once
    // it is back in its cluster.
    const ErrorKind kind = diagnostics.kind(driverKind_);
    if (kind == ErrorKind::NotInCluster || (kind == ErrorKind::TimeOut && nodeOutOfCluster())) {
        return EOleException(notInClusterMessage(), error.sqlState(), error.nativeError(), ErrorKind::NotInCluster);
    }
    if (handleFailure(diagnostics)) {
        // Whoever catches this should see a connection failure, also where
        // the driver gave the loss a state of another kind.
        if (!stateSaysLinkLost(error)) {
            return lostConnection(error, "08S01");
        }
        return EOleException(error.message(), error.sqlState(), error.nativeError(), ErrorKind::ConnectionLost);
    }
    // Raised where the driver was not known: its own codes may say more.
    return EOleException(error.message(), error.sqlState(), error.nativeError(), diagnostics.kind(driverKind_));
}

void ConnectionObjectPrivate::close() noexcept
{
    if (connection_) {
        StatementWatch::forgetSocket(connection_.get());
        sqllog::disconnected();
    }
    connection_.reset();
    boundSeconds_.reset();
    server_.reset();
}

void ConnectionObjectPrivate::markDead()
{
    if (!isOpen()) {
        return;
    }
    sqllog::linkLost();
    close();
    if (owner_.onDisconnect) {
        owner_.onDisconnect();
    }
}

} // namespace odbc
