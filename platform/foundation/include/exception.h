#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <string>

// The program's failures travel as exceptions carrying a message text.
// Each one remembers the code address that raised it, for the start-up
// failure report, which names the module and the offset inside it.
class Exception : public std::exception {
public:
    explicit Exception(QString message);
    Exception(const Exception &) = default;
    Exception &operator=(const Exception &) = default;
    ~Exception() override = default;

    const QString &message() const noexcept { return message_; }
    // The class name as shown in the start-up failure report.
    virtual const char *className() const noexcept { return "Exception"; }
    const char *what() const noexcept override { return utf8_.c_str(); }
    // Where the exception object was made: inside the raising function.
    const void *raiseAddress() const noexcept { return raiseAddress_; }

private:
    QString message_;
    std::string utf8_;
    const void *raiseAddress_ = nullptr;
};

// Silent exception: ends the current operation without any message.
class EAbort : public Exception {
public:
    EAbort();
    explicit EAbort(QString message);
    const char *className() const noexcept override { return "EAbort"; }
};


// What a failure of the database means to the program, whatever words and
// codes the driver chose for it.
enum class ErrorKind {
    Other,
    ConnectionLost, // the link to the database is gone or could not be made
    Constraint,     // a key, NOT NULL, foreign key or check refused the row
    TimeOut,        // the statement or its wait for a lock ran out of time
    Privilege,      // the login or its rights do not allow it
    Data,           // a value does not fit its column: too long, out of range, not a date
    Conflict,       // another transaction got in the way (deadlock, serialisation, a cluster's
                    // certification): the transaction was rolled back and may be run again
    ReadOnly,       // the server takes no writes (a standby, a replica, read_only)
    NotInCluster,   // the node is cut off from its cluster's working part (no quorum):
                    // it takes no reads or writes until it is back
};

// A failure of the data-access layer: the driver's description (trailing
// blanks, line breaks and periods removed), its SQLSTATE and native code,
// and what kind of failure that is.
class EOleException : public Exception {
public:
    EOleException(QString message, QString sqlState = {}, int nativeError = 0, ErrorKind kind = ErrorKind::Other);
    const char *className() const noexcept override { return "EOleException"; }
    const QString &sqlState() const noexcept { return sqlState_; }
    int nativeError() const noexcept { return nativeError_; }
    ErrorKind kind() const noexcept { return kind_; }
    // The connection is gone or was never made.
    bool isConnectionFailure() const noexcept { return kind_ == ErrorKind::ConnectionLost; }

private:
    QString sqlState_;
    int nativeError_ = 0;
    ErrorKind kind_ = ErrorKind::Other;
};

// A failure of a dataset or field operation raised by our own data code.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
    const char *className() const noexcept override { return "EDatabaseError"; }
};

// Forms a driver's description the way the program shows it: blanks, line
// breaks and periods at the end removed.
QString trimDescription(const QString &text);
