#pragma once

// Private to platform/.

#include "connectionstring.h"

#include <QString>

namespace odbc {

// The drivers whose quirks the layer works around.
enum class DriverKind {
    Other,
    MariaDb,
    Sqlite,
    PostgreSql,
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
    // `dsnOption` is the OPTION entry of the DSN, as text.
    explicit DriverProfile(DriverKind kind, QString dsnOption = {});

    static DriverProfile lookup(const ConnectionString &attributes);
    // By the library's file name (and that of the file a link points to).
    static DriverKind classifyLibrary(const QString &path);

    DriverKind kind() const noexcept { return kind_; }
    // How the driver reads the value of attribute `key`.
    OdbcQuoting quoting(QStringView key) const noexcept;
    // True when the connect string must go through the narrow
    // SQLDriverConnect, as UTF-8.
    bool narrowConnect() const noexcept;

    // Adds or adjusts the attributes this driver needs:
    // MariaDB: the found-rows bit in OPTION, and CONN_TIMEOUT from
    //   `connectTimeout` unless the string sets one;
    // SQLite: a database path that cannot be written bare becomes a URI,
    //   and StepAPI=1 unless the string sets StepAPI;
    // PostgreSQL: booleans as SQL_BIT and text columns described so that no
    //   value is cut, unless the string sets these options itself.
    void adapt(ConnectionString &attributes, int connectTimeout) const;

private:
    DriverKind kind_ = DriverKind::Other;
    QString dsnOption_;
};

} // namespace odbc
