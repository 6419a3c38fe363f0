#pragma once

#include <QString>

#include <functional>

namespace odbc {

// The driver's connect blocks until the server answers, refuses, or the
// connect time-out runs out (15 s by default). An application that wants to
// show a sign of life meanwhile installs a runner: it is given what is being
// connected to and the call itself, must run the call exactly once (it may
// do so on a thread of its own: the call touches nothing but its connection
// handle) and returns only after the call has returned. The call never
// throws. Without a runner the call runs where it is.
// Main thread only.
class ConnectWait {
public:
    // `target`: the data source name, or the driver when there is none.
    using Runner = std::function<void(const QString &target, const std::function<void()> &call)>;

    // Replaces the runner; none: the call runs on the caller's thread.
    static void setRunner(Runner runner);
    static void run(const QString &target, const std::function<void()> &call);
};

} // namespace odbc
