#include "connectionobjectprivate.h"

#include "connectionstring.h"

#include <QByteArray>

#include <vector>

namespace odbc {

void ConnectionObjectPrivate::open(const QString &text, const QString &userId, const QString &password)
{
    ConnectionString attributes = ConnectionString::fromAdo(text);
    if (!userId.isEmpty()) {
        attributes.setUserId(userId);
    }
    if (!password.isEmpty()) {
        attributes.setPassword(password);
    }
    const DriverProfile driver = DriverProfile::lookup(attributes);
    driver.adapt(attributes, connectionTimeout, commandTimeout);
    const QStringList secrets = attributes.secrets();
    const bool narrow = driver.narrowConnect();
    const QString odbcText = attributes.toOdbc([&driver](QStringView key) { return driver.quoting(key); });
    QByteArray narrowText;
    std::vector<SQLWCHAR> wideText;
    if (narrow) {
        narrowText = odbcText.toUtf8();
    } else {
        wideText.assign(odbcText.utf16(), odbcText.utf16() + odbcText.size() + 1);
    }

    const int effectiveMode = attributes.mode().value_or(mode);

    if (owner_.onWillConnect) {
        owner_.onWillConnect();
    }

    ConnectionHandle connection = allocateHandle<SQL_HANDLE_DBC>(environment());
    // Failures of these two attributes are ignored: a driver that cannot
    // honour them still connects, and the MariaDB driver gets its time-out
    // through CONN_TIMEOUT instead.
    if (connectionTimeout > 0) {
        api().SQLSetConnectAttrW(connection.get(), SQL_ATTR_LOGIN_TIMEOUT,
                                 reinterpret_cast<SQLPOINTER>(SQLULEN(connectionTimeout)), SQL_IS_UINTEGER);
    }
    if ((effectiveMode & adModeReadWrite) == adModeRead) {
        api().SQLSetConnectAttrW(connection.get(), SQL_ATTR_ACCESS_MODE,
                                 reinterpret_cast<SQLPOINTER>(SQLULEN(SQL_MODE_READ_ONLY)), SQL_IS_UINTEGER);
    }

    // No window and SQL_DRIVER_NOPROMPT: a driver never asks the user for
    // anything. No output buffer: the MariaDB driver would copy the
    // password into it.
    const SQLRETURN rc =
        narrow ? api().SQLDriverConnect(connection.get(), nullptr, reinterpret_cast<SQLCHAR *>(narrowText.data()),
                                        SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)
               : api().SQLDriverConnectW(connection.get(), nullptr, wideText.data(), SQL_NTS, nullptr, 0, nullptr,
                                         SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        // `connection` frees the handle on the way out.
        Diagnostics::read(SQL_HANDLE_DBC, connection.get()).raise(secrets);
    }
    connection_ = std::move(connection);
    driverKind_ = driver.kind();
    textAsUtf8_ = driver.textAsUtf8(attributes);
    boundSeconds_.reset();
    if (attributes.mode()) {
        mode = *attributes.mode();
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
        if (diagnostics.hasState(u"08")) {
            diagnostics.raise();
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
    if (!diagnostics.hasState(u"08") && !isConnectionDead()) {
        return false;
    }
    markDead();
    return true;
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
