#pragma once

#include <QString>
#include <QStringList>

namespace odbc {

// The data-access runtime: the ODBC driver manager, loaded at run time, and
// its one environment handle. The application initialises it before the
// window is created and releases it after every component is gone.
class Runtime {
public:
    // Loads the driver manager library and allocates the environment
    // (ODBC 3). Returns false on failure; the failure is not reported here,
    // the first object that needs the runtime reports it.
    static bool initialize();
    // Frees the environment and unloads the library. Safe to call twice.
    static void finalize();
    static bool isInitialized();
    // The library to load: TABLEBROWSER_ODBC_LIBRARY when set, else
    // "libodbc.so.2". Tests point it elsewhere to simulate a missing runtime.
    static QString libraryName();

    // The files in which the driver manager looks up a data source name:
    // the user's ($ODBCINI, else ~/.odbc.ini), then the system's
    // ($ODBCSYSINI/odbc.ini, else /etc/odbc.ini).
    static QStringList dataSourceFiles();

    // From now on every connect and every open fails with EAbort before it
    // starts, and an open under way stops at its next block of rows. For a
    // program that is told to end while it is still starting up: the work
    // it would wait for is of no use to anyone. Async-signal-safe; cannot
    // be undone.
    static void cancelOpening() noexcept;
    static bool openingCancelled() noexcept;
    // Throws EAbort when opening has been cancelled.
    static void checkOpeningCancelled();
    // For a program that is told to end: every statement it waits for,
    // now or later, is cancelled once it has run for two seconds, so that
    // nothing holds up the end for long (a post of the row being edited
    // still gets its moment). Async-signal-safe;
    // cannot be undone.
    static void cancelStatements() noexcept;

    // While held, the memory that a driver's copy of a result took is not
    // handed back to the system after each open: a read that follows at
    // once (the program's two start-up reads of one table) reuses those
    // pages instead of faulting in fresh ones. Letting go hands back
    // whatever is free. Main thread only.
    static void holdFreedMemory(bool hold);
    static bool freedMemoryHeld() noexcept;
};

} // namespace odbc
