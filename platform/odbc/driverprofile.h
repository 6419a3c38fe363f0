#pragma once

#ifndef TB_ODBC_INTERNAL
#error "driverprofile.h is private to platform/odbc/: use the public headers in platform/odbc/include"
#endif

// Private to platform/odbc/.

#include "connectionstring.h"
#include "exception.h"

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

// The statements and expressions with which a driver's database keeps a
// single-row write from landing anywhere but the row the user saw, and
// bounds the time a statement may take. An empty entry means the database
// offers nothing of the kind; the writer then refuses what it cannot make
// safe rather than guess.
struct SqlDialect {
    // Appended to the SELECT that reads a row inside the write
    // transaction, so the row stays locked until the transaction ends.
    QString lockingRead;
    // Run first in a write transaction, to hold the database's write lock
    // before anything is read; %1 is the quoted table.
    QString takeWriteLock;
    // True where the lock above always holds until the transaction ends,
    // whatever the table's storage: nothing can change the row between
    // its locked read and the write. (MariaDB's FOR UPDATE locks nothing
    // on a MyISAM table.)
    bool lockAlwaysHolds = false;
    // Appended to an UPDATE or DELETE so it changes one row at most.
    QString oneRowOnly;
    // A pseudo-column naming one row for the length of a transaction; the
    // table's own row-id name, when the catalog gives one, goes first. It
    // is read as text, and matched by `rowLocatorMatch` (%1: the column).
    QString rowLocator;
    QString rowLocatorMatch = QStringLiteral("%1 = ?");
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
    // `dsnOption` is the OPTION entry of the DSN, as text.
    explicit DriverProfile(DriverKind kind, QString dsnOption = {});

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
    //   value is cut, and TCP keepalives that find a silent peer, unless
    //   the string sets these options itself.
    // MariaDB also gets CHARSET=utf8mb4 unless the string names a
    //   character set, so that its character data is UTF-8.
    void adapt(ConnectionString &attributes, int connectTimeout, int commandTimeout = 0) const;

    // True when the driver hands character data over as UTF-8 bytes
    // (SQL_C_CHAR) on a connection made with `attributes` (as adapted).
    // Reading text that way skips two conversions per value: the driver's
    // to UTF-16 (MariaDB's sets up an iconv converter for every value) and
    // the store's back to UTF-8. Other drivers are read as UTF-16.
    bool textAsUtf8(const ConnectionString &attributes) const;

private:
    DriverKind kind_ = DriverKind::Other;
    QString dsnOption_;
};

} // namespace odbc
