#pragma once

#ifndef TB_ODBC_INTERNAL
#error "statementwatch.h is private to platform/odbc/: use the public headers in platform/odbc/include"
#endif

// Private to platform/odbc/.

#include "odbcapi.h"

#include <set>

namespace odbc {

// While one lives, `statement` on `connection` is the statement the program
// waits for. A thread of the layer's own cancels it with SQLCancel when the
// program is told to end (Runtime::cancelStatements), and when it runs
// longer than `seconds` plus a few seconds' grace: a server that stopped
// answering ends no statement by its own time-out. When the cancel does not
// end it either (a stopped server cannot act on it), the link is given up:
// the connection's own socket is shut down, which makes the driver's call
// fail as a lost link. No other socket is ever touched, and none when the
// connection's is not known for sure (see rememberSocket).
// Watches nest: an inner one stands for the outer one while it lives.
// Main thread only.
class StatementWatch {
public:
    StatementWatch(SQLHDBC connection, SQLHSTMT statement, int seconds) noexcept;
    ~StatementWatch();
    StatementWatch(const StatementWatch &) = delete;
    StatementWatch &operator=(const StatementWatch &) = delete;

    // The identities of the TCP sockets the process holds now.
    static std::set<unsigned long> tcpSockets();
    // After `connection` connected: the one TCP socket that is new since
    // `before` is its own; when there is not exactly one, none is known.
    static void rememberSocket(SQLHDBC connection, const std::set<unsigned long> &before);
    static void forgetSocket(SQLHDBC connection) noexcept;

    // While one lives, a connect is under way that opened no TCP socket
    // before `before`. When the program is told to end and the connect has
    // waited two seconds, the one TCP socket that is new since then (none
    // when there is not exactly one) is shut down, so that a connect
    // waiting for a silent server fails.
    class Connecting {
    public:
        explicit Connecting(const std::set<unsigned long> &before) noexcept;
        ~Connecting();
        Connecting(const Connecting &) = delete;
        Connecting &operator=(const Connecting &) = delete;
    };

private:
    SQLHDBC connection_;
    SQLHSTMT statement_;
    int seconds_;
    const StatementWatch *outer_;
};

} // namespace odbc
