#pragma once

#include "exception.h"

#include <QString>

#include <functional>
#include <memory>

namespace odbc {

// ADO-style values the connection component passes through.
enum : int {
    adModeUnknown = 0,
    adModeRead = 1,
    adModeWrite = 2,
    adModeReadWrite = 3,
    adModeShareDenyRead = 4,
    adModeShareDenyWrite = 8,
    adModeShareExclusive = 12,
    adModeShareDenyNone = 16,
    adUseServer = 2,
    adUseClient = 3,
    adConnectUnspecified = -1,
};

// Raised when the data-access runtime is missing (class not registered).
extern const char *const kErrorCreatingObject;

class ConnectionObjectPrivate;

// The data-access layer's Connection object, standing in for ADO's
// Connection over the ODBC provider. It takes an ADO-style connection string
// (Provider, Data Source, User ID, Password, Mode, Extended Properties ...),
// translates it to an ODBC connection string in which no value can add or
// change another attribute, and connects without ever prompting.
class ConnectionObject {
public:
    // Creates the object. Throws Exception(kErrorCreatingObject) when the
    // runtime could not be initialised.
    static std::unique_ptr<ConnectionObject> create();
    ~ConnectionObject(); // closes; never throws

    ConnectionObject(const ConnectionObject &) = delete;
    ConnectionObject &operator=(const ConnectionObject &) = delete;

    void setConnectionString(const QString &value); // only while closed
    QString connectionString() const;
    // The ODBC data source that the connection string names (Data Source,
    // or DSN inside Extended Properties); empty when it names none or cannot
    // be read. For messages: the string is handed on as it is.
    QString dataSourceName() const;
    // Whether an ADO-style connection string gives a password that is not
    // empty; a string that cannot be read counts as one that may.
    static bool holdsPassword(const QString &connectionString);
    // Mode and ConnectionTimeout, like the connection string, can only be
    // changed while closed. A Mode key in the connection string sets Mode
    // on open.
    void setMode(int mode);
    int mode() const;
    void setCursorLocation(int location);
    int cursorLocation() const;
    int connectionTimeout() const; // seconds, default 15
    void setConnectionTimeout(int seconds);
    int commandTimeout() const; // seconds, default 30
    void setCommandTimeout(int seconds);

    // Connects. userId and password, when not empty, override the string's.
    // Throws Exception for a malformed string or an unsupported provider and
    // EOleException with the driver's description for a failed connect.
    // Neither ever contains the password.
    void open(const QString &connectionString, const QString &userId, const QString &password, int options);
    bool isOpen() const;
    // Ends the database connection. Never throws.
    void close() noexcept;

    // Announced while open runs, before the driver is asked to connect.
    std::function<void()> onWillConnect;
    // Announced when the layer finds the connection cut (SQLSTATE 08xxx).
    std::function<void()> onDisconnect;

private:
    // The recordset layer inside platform/odbc/ reaches the ODBC connection
    // through ConnectionObjectPrivate::of; nothing outside can.
    friend class ConnectionObjectPrivate;
    ConnectionObject();
    std::unique_ptr<ConnectionObjectPrivate> d_;
};

} // namespace odbc
