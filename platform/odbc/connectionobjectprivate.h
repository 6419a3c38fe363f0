#pragma once

#ifndef TB_ODBC_INTERNAL
#error "connectionobjectprivate.h is private to platform/odbc/: use the public headers in platform/odbc/include"
#endif

// Private to platform/odbc/: the recordset layer reaches the ODBC connection
// through this class.

#include "connectionobject.h"
#include "diagnostics.h"
#include "driverprofile.h"
#include "odbchandle.h"
#include "statementwatch.h"

#include <QString>

#include <optional>

namespace odbc {

class ConnectionObjectPrivate {
public:
    explicit ConnectionObjectPrivate(ConnectionObject &owner) : owner_(owner) {}

    // The state behind `connection`, for the recordset layer.
    static ConnectionObjectPrivate &of(const ConnectionObject &connection) noexcept { return *connection.d_; }

    // The ADO-level properties.
    QString connectionString;
    int mode = adModeUnknown;
    int cursorLocation = adUseServer;
    int connectionTimeout = 15;
    int commandTimeout = 30;

    void open(const QString &text, const QString &userId, const QString &password);
    bool isOpen() const noexcept { return bool(connection_); }
    void close() noexcept;

    // Valid while open.
    SQLHDBC handle() const noexcept { return connection_.get(); }
    // The driver of the open connection, for the recordset layer's own
    // driver workarounds.
    DriverKind driverKind() const noexcept { return driverKind_; }
    // Whether character data is read as UTF-8 bytes (DriverProfile::textAsUtf8).
    bool textAsUtf8() const noexcept { return textAsUtf8_; }
    // Bounds the statements that follow on this connection to `seconds`
    // (0: no bound) where the driver needs the database's own setting for
    // that (SqlDialect::sessionTimeout); runs the setting only when the
    // bound changes. Call it outside a transaction. Throws EOleException.
    void boundStatements(int seconds);
    // Whether the server takes writes on this session: a PostgreSQL
    // standby, a server or session set read-only say no. Asked each time
    // (a failover may have turned the node into a standby since); a server
    // that cannot say is taken as writable. Throws a lost link.
    bool serverReadOnly();
    // Whether this session's server is a cluster node outside its
    // cluster's working part (a Galera node in a non-primary component).
    // False when it cannot say.
    bool nodeOutOfCluster();
    static QString notInClusterMessage();

    // For the recordset layer, after an ODBC call on this connection or one
    // of its statements failed: when the failure says the link is gone
    // (its kind is ErrorKind::ConnectionLost, or the driver reports
    // SQL_ATTR_CONNECTION_DEAD)
    // the connection is marked dead and true returned. Pass the diagnostics
    // as read straight after the failing call. Free (or release) the
    // connection's statement handles first: the disconnect frees them. The
    // caller still raises its error afterwards.
    bool handleFailure(const Diagnostics &diagnostics);
    // `error` as thrown by the layer, after handleFailure, with the kind
    // this driver's codes give it: on a node without quorum, that (with a
    // plain message, also where the node called it a lock wait); where the
    // link turned out gone, a loss
    // of the connection under 08S01 also where its SQLSTATE says otherwise
    // (the MariaDB driver reports a link lost during SET autocommit as
    // HY001).
    EOleException classified(const EOleException &error);
    // Connects again with the string the connection was opened with, tried
    // again for up to `windowSeconds` while the server cannot be reached (a
    // node restarting, a balancer that has not yet seen a node die, a
    // standby being promoted); each try waits no longer than what is left
    // of that window. A failure is thrown as a connection failure: the link
    // stays dead.
    void reconnect(int windowSeconds);
    // How long a lost link is tried again for statements bounded by
    // `commandTimeoutSeconds` (0: none): a failover's length, no longer
    // than the time-out.
    static int reconnectWindow(int commandTimeoutSeconds);
    // Asks the driver whether the link is gone; false when it cannot say.
    bool isConnectionDead() const noexcept;
    // Closes the connection handle and announces onDisconnect, once. The
    // handler sees the object closed. An exception from the handler passes
    // on to the caller.
    void markDead();

private:
    ConnectionObject &owner_;
    ConnectionHandle connection_;
    DriverKind driverKind_ = DriverKind::Other;
    QString target_; // the data source name, or the driver: what is connected to
    bool textAsUtf8_ = false;
    // The bound the session has now; none before the first statement.
    std::optional<int> boundSeconds_;
    // What the server of this session is, asked once per connect.
    struct ServerTraits {
        bool galera = false; // a Galera node: reads wait until it has caught up
    };
    std::optional<ServerTraits> server_;
    const ServerTraits &serverTraits();
};

} // namespace odbc
