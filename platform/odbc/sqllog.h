#pragma once

#ifndef TB_ODBC_INTERNAL
#error "sqllog.h is private to platform/odbc/: use the public headers in platform/odbc/include"
#endif

// Private to platform/odbc/: the log of what the layer sends to the
// database, so that what a post did can be seen without the server's own
// general log.
//
// It goes to the logging category "tablebrowser.sql" at debug level, off
// unless switched on (QT_LOGGING_RULES="tablebrowser.sql.debug=true").
// While it is off every entry point below returns after one flag test:
// nothing is formatted and the driver is asked nothing. While it is on the
// driver is asked only what the caller can no longer lose by it (nothing
// that replaces a statement's warnings before the caller reads them), so
// the log never changes what is sent or what the caller sees.
//
// It names a statement's text and the number and SQL types of its
// parameters, never a parameter's value: the values are the user's rows,
// and a table may hold anybody's passwords. Of a connect it names the data
// source or the driver and the host, never the connection string, nor
// anything written after a password without quotes (which may be a piece
// of it).

#include "connectionstring.h"
#include "driverprofile.h"
#include "exception.h"
#include "odbcapi.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QString>

#include <cstddef>

namespace odbc {

Q_DECLARE_LOGGING_CATEGORY(sqlLog)

namespace sqllog {

inline bool enabled()
{
    return sqlLog().isDebugEnabled();
}

// A stopwatch that runs only while the log is on.
class Clock {
public:
    Clock()
    {
        if (enabled()) {
            timer_.start();
        }
    }
    // Whether the log was on when the clock was made: then its entry is
    // written.
    bool running() const noexcept { return timer_.isValid(); }
    qint64 ms() const { return timer_.elapsed(); }

private:
    QElapsedTimer timer_;
};

// One statement's entry: made just before it runs, with its text
// (nullptr: a prepared statement, whose text prepared() kept), written by
// ran() with the outcome. Its parameters are read from the statement's
// parameter descriptor before it runs.
class Statement {
public:
    Statement(SQLHSTMT statement, const SQLWCHAR *text)
    {
        if (enabled()) {
            begin(statement, text);
        }
    }
    void ran(SQLRETURN rc, DriverKind driver) const
    {
        if (clock_.isValid()) {
            write(rc, driver);
        }
    }

private:
    void begin(SQLHSTMT statement, const SQLWCHAR *text);
    void write(SQLRETURN rc, DriverKind driver) const;

    SQLHSTMT statement_ = SQL_NULL_HSTMT;
    QString text_;
    QString parameters_;
    QElapsedTimer clock_;
};

void notePrepared(SQLHSTMT statement, const SQLWCHAR *text, SQLRETURN rc);
// `text` was prepared on `statement` (rc: the prepare's answer): kept for
// the entry of its execution, or, when the prepare failed, written now.
inline void prepared(SQLHSTMT statement, const SQLWCHAR *text, SQLRETURN rc)
{
    if (enabled()) {
        notePrepared(statement, text, rc);
    }
}

// A call on the connection handle (auto-commit on or off, COMMIT,
// ROLLBACK) and its answer; the diagnostics are read from the handle.
void connectionCall(const char *what, SQLHDBC connection, SQLRETURN rc, const Clock &clock);

// A connect to `attributes` (as handed to the driver) and its answer.
void connected(const ConnectionString &attributes, DriverKind driver, SQLHDBC connection, SQLRETURN rc,
               const Clock &clock);
void disconnected();
// The link was found dead: the connection is closed next.
void linkLost();
// Tries to connect again, for up to `windowSeconds`; then how it ended.
void reconnecting(int windowSeconds);
void reconnected(int tries, const Clock &clock);
void reconnectFailed(int tries, const EOleException &error, const Clock &clock);

// `what` ("write", "read") runs once more after `error`.
void retrying(const char *what, const EOleException &error);
// An open or refresh read `rows` rows (complete: all of them; otherwise it
// runs again with wider buffers).
void fetched(std::size_t rows, bool complete);

// The lookup, on a new link, of a write whose COMMIT lost its answer.
enum class Lookup { Landed, NotLanded, Unknown };
void lookedUp(const char *write, Lookup result, const Clock &clock);
void lookupFailed(const char *write, const EOleException &error, const Clock &clock);

// "SQLSTATE 23000 (native 1062), constraint": a failure, for the log.
QString failure(const QString &sqlState, int nativeError, ErrorKind kind);
const char *kindName(ErrorKind kind);

} // namespace sqllog

} // namespace odbc
