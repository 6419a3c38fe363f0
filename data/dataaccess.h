#pragma once

#include <QString>

#include <cstddef>
#include <functional>

// The data-access layer as the application sets it up at start and takes it
// down at the end: the runtime every connection needs, and how far a long
// open has got, for a window that shows it. Nothing here knows a widget.
class DataAccess {
public:
    // Starts the runtime under every connection (the driver manager and its
    // environment). Returns false when it cannot; the failure is not reported
    // here: creating the first connection fails with the reason.
    static bool startRuntime();
    // Stops the runtime; call it once every connection and dataset is gone.
    // Safe to call twice.
    static void stopRuntime();

    // Told 0 rows when an open begins, then the rows read so far after every
    // block of rows, and once `done` when the open ends, however it ends.
    // Called often while a large result is read: it must be cheap and decide
    // for itself when to show anything. `expectedRows` is 0 when unknown.
    // Main thread only.
    using OpenProgressHandler =
        std::function<void(const QString &table, std::size_t rows, std::size_t expectedRows, bool done)>;
    // Replaces the handler; none: nothing is told.
    static void setOpenProgressHandler(OpenProgressHandler handler);

    // Runs the driver's connect, which may block for the whole connect
    // time-out: given the data source (or driver) being connected to and
    // the call, it must run the call exactly once, on this thread or
    // another, and return after the call has. The call never throws.
    // None: the call runs on the main thread.
    using ConnectRunner = std::function<void(const QString &target, const std::function<void()> &call)>;
    static void setConnectRunner(ConnectRunner runner);

    // The program is ending before it has finished starting: every connect
    // and open from now on fails silently (EAbort), and an open under way
    // stops at its next block of rows. Async-signal-safe; for good.
    static void cancelOpening() noexcept;
    // The program is ending: the database statement it waits for now is
    // cancelled, and so is any later one that takes more than a moment.
    // Async-signal-safe; for good.
    static void cancelStatements() noexcept;

    // While held, the memory freed after an open is kept for the next one
    // instead of being handed back to the system; letting go hands it back.
    // For reads that follow each other at once, as at start-up.
    static void holdFreedMemory(bool hold);
};
