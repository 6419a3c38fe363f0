#include "connectionobjectprivate.h"

#include "connectionstring.h"
#include "connectwait.h"
#include "odbcruntime.h"
#include "secretmask.h"

#include <QByteArray>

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
// into it.
SQLRETURN driverConnect(SQLHDBC connection, const DriverProfile &driver, const QString &odbcText)
{
    if (driver.narrowConnect()) {
        QByteArray narrowText = odbcText.toUtf8();
        return api().SQLDriverConnect(connection, nullptr, reinterpret_cast<SQLCHAR *>(narrowText.data()), SQL_NTS,
                                      nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    }
    std::vector<SQLWCHAR> wideText(odbcText.utf16(), odbcText.utf16() + odbcText.size() + 1);
    return api().SQLDriverConnectW(connection, nullptr, wideText.data(), SQL_NTS, nullptr, 0, nullptr,
                                   SQL_DRIVER_NOPROMPT);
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
    const QString odbcText = attributes.toOdbc([&driver](QStringView key) { return driver.quoting(key); });
    const int effectiveMode = attributes.mode().value_or(mode);

    if (owner_.onWillConnect) {
        owner_.onWillConnect();
    }

    ConnectionHandle connection = allocateHandle<SQL_HANDLE_DBC>(environment());
    setConnectAttributes(connection.get(), connectionTimeout, effectiveMode);
    SQLRETURN rc = SQL_ERROR;
    ConnectWait::run(target, [&] { rc = driverConnect(connection.get(), driver, odbcText); });
    if (!SQL_SUCCEEDED(rc)) {
        // `connection` frees the handle on the way out.
        const EOleException error = Diagnostics::read(SQL_HANDLE_DBC, connection.get()).exception({}, driver.kind());
        throw EOleException(mask.apply(error.message()), error.sqlState(), error.nativeError(), error.kind());
    }
    connection_ = std::move(connection);
    driverKind_ = driver.kind();
    textAsUtf8_ = driver.textAsUtf8(attributes);
    boundSeconds_.reset();
    if (attributes.mode()) {
        mode = *attributes.mode();
    }
}

void ConnectionObjectPrivate::reopen()
{
    try {
        owner_.open(QString(), QString(), QString(), adConnectUnspecified);
    } catch (const EOleException &e) {
        // A reconnect that fails leaves the link as dead as it was,
        // whatever the driver calls the failure (MariaDB's: HY000 for an
        // unreachable server).
        if (!stateSaysLinkLost(e)) {
            throw lostConnection(e, "08001");
        }
        throw;
    }
}

void ConnectionObjectPrivate::boundStatements(int seconds)
{
    const SqlDialect &dialect = DriverProfile::dialect(driverKind_);
    if (!connection_ || !dialect.sessionTimeout || boundSeconds_ == seconds) {
        return;
    }
    const QString sql = dialect.sessionTimeout(seconds);
    const std::vector<SQLWCHAR> text(wide(sql), wide(sql) + sql.size() + 1);
    StatementHandle statement = allocateHandle<SQL_HANDLE_STMT>(connection_.get());
    const SQLRETURN rc = api().SQLExecDirectW(statement.get(), const_cast<SQLWCHAR *>(text.data()), SQL_NTS);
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

void ConnectionObjectPrivate::rethrowClassified(const EOleException &error)
{
    // Only the driver's own failures tell anything of the link.
    if (error.sqlState().isEmpty()) {
        return;
    }
    const Diagnostics diagnostics({{error.sqlState(), error.nativeError(), error.message()}});
    if (handleFailure(diagnostics)) {
        // Whoever catches this should see a connection failure, also where
        // the driver gave the loss a state of another kind.
        if (!stateSaysLinkLost(error)) {
            throw lostConnection(error, "08S01");
        }
        return;
    }
    // Raised where the driver was not known: its own codes may say more.
    if (const ErrorKind kind = diagnostics.kind(driverKind_); kind != error.kind()) {
        throw EOleException(error.message(), error.sqlState(), error.nativeError(), kind);
    }
}

void ConnectionObjectPrivate::markDead()
{
    if (!isOpen()) {
        return;
    }
    close();
    if (owner_.onDisconnect) {
        owner_.onDisconnect();
    }
}

} // namespace odbc
