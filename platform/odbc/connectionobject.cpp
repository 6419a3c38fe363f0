/*
 * Public face of an ODBC connection with ADO-style properties: each call reads or changes the
 * state held in d_, which also owns the driver handle. The connection string, mode and connection
 * timeout are settled before open(), so their setters throw while a handle exists. Cursor location
 * and command timeout may change at any time.
 */
#include "connectionobject.h"

#include "connectionobjectprivate.h"
#include "connectionstring.h"
#include "odbcruntime.h"

namespace odbc {

const char *const kErrorCreatingObject = "Error creating object.  Please verify that the Microsoft Data Access "
                                         "Components 2.1 (or later) have been properly installed";

namespace {

void requireClosed(const ConnectionObjectPrivate &d)
{
    if (d.isOpen()) {
        throw Exception(QStringLiteral("Operation is not allowed when the object is open"));
    }
}

} // namespace

std::unique_ptr<ConnectionObject> ConnectionObject::create()
{
    if (!Runtime::isInitialized()) {
        throw Exception(QString::fromLatin1(kErrorCreatingObject));
    }
    return std::unique_ptr<ConnectionObject>(new ConnectionObject());
}

ConnectionObject::ConnectionObject() : d_(std::make_unique<ConnectionObjectPrivate>(*this)) {}

ConnectionObject::~ConnectionObject()
{
    // Also fine on an object that was never opened or is already closed: without a handle, close()
    // only resets empty state.
    close();
}

void ConnectionObject::setConnectionString(const QString &value)
{
    requireClosed(*d_);
    d_->connectionString = value;
}

QString ConnectionObject::connectionString() const
{
    return d_->connectionString;
}

QString ConnectionObject::dataSourceName() const
{
    try {
        return ConnectionString::fromAdo(d_->connectionString).value(u"DSN");
    } catch (const Exception &) {
        // A malformed string fails the connect with its own message.
        return {};
    }
}

bool ConnectionObject::holdsPassword(const QString &connectionString)
{
    try {
        return !ConnectionString::fromAdo(connectionString).secrets().isEmpty();
    } catch (const Exception &) {
        // Text that cannot be parsed is judged by substring, erring towards yes. Both tests are
        // needed: "PWD=x" contains "pw", but "Password=x" does not.
        return connectionString.contains(QLatin1String("pw"), Qt::CaseInsensitive)
               || connectionString.contains(QLatin1String("password"), Qt::CaseInsensitive);
    }
}

void ConnectionObject::setMode(int mode)
{
    requireClosed(*d_);
    // Only a default: a mode given in the connection string wins at open() and then replaces this
    // value.
    d_->mode = mode;
}

int ConnectionObject::mode() const
{
    return d_->mode;
}

void ConnectionObject::setCursorLocation(int location)
{
    d_->cursorLocation = location;
}

int ConnectionObject::cursorLocation() const
{
    return d_->cursorLocation;
}

int ConnectionObject::connectionTimeout() const
{
    return d_->connectionTimeout;
}

void ConnectionObject::setConnectionTimeout(int seconds)
{
    requireClosed(*d_);
    d_->connectionTimeout = seconds;
}

int ConnectionObject::commandTimeout() const
{
    return d_->commandTimeout;
}

void ConnectionObject::setCommandTimeout(int seconds)
{
    d_->commandTimeout = seconds;
}

void ConnectionObject::open(const QString &connectionString, const QString &userId, const QString &password,
                            int /*options: connecting is always synchronous*/)
{
    requireClosed(*d_);
    // An empty argument means the stored string, which is how reconnect() gets back to the same
    // source.
    const QString text = connectionString.isEmpty() ? d_->connectionString : connectionString;
    d_->open(text, userId, password);
    // Stored only after the connect succeeded; a throw above leaves the previous string in place.
    d_->connectionString = text;
}

bool ConnectionObject::isOpen() const
{
    return d_->isOpen();
}

void ConnectionObject::close() noexcept
{
    d_->close();
}

} // namespace odbc
