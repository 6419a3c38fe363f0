#pragma once

#include <QString>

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
};

} // namespace odbc
