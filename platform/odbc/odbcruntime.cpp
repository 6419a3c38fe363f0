#include "odbcruntime.h"

#include "odbcapi.h"
#include "odbchandle.h"

#include "exception.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <clocale>
#include <cstring>
#include <utility>

#include <dlfcn.h>
#include <langinfo.h>
#include <strings.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace odbc {

namespace {

struct State {
    void *library = nullptr;
    void *installerLibrary = nullptr;
    Api api;
    EnvironmentHandle environment;

    // Without finalize the handle is left to the process exit: calling into
    // the driver manager from a static destructor could find it half torn down.
    ~State() { environment.release(); }
};

State state;

// Lock-free, so the signal handler may set it.
std::atomic<bool> openingCancelledFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

bool resolve(void *library, Api &api)
{
    bool complete = true;
#define TB_ODBC_RESOLVE(name)                                                                                          \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(library, #name));                                           \
    complete = complete && api.name != nullptr;
    TB_ODBC_FUNCTIONS(TB_ODBC_RESOLVE)
#undef TB_ODBC_RESOLVE
    return complete;
}

// A sanitizer build keeps the driver manager mapped after finalize: what
// it allocates for the life of the process is suppressed at exit by library
// (tests/lsan.supp), and LeakSanitizer can name a library only while it is
// loaded.
#ifdef __SANITIZE_ADDRESS__
constexpr int kKeepLoaded = RTLD_NODELETE;
#else
constexpr int kKeepLoaded = 0;
#endif

// The driver manager carries its own copy of the configuration reader but
// does not export it; libodbcinst does. Every driver we know links against
// libodbcinst, so it is there whenever a driver is, and missing it only
// costs the driver-specific connect options.
void *loadInstaller(const QString &managerName)
{
    const QFileInfo manager(managerName);
    if (managerName.contains(QLatin1Char('/'))) {
        const QString sibling = manager.absolutePath() + QStringLiteral("/libodbcinst.so.2");
        if (void *library = dlopen(QFile::encodeName(sibling).constData(), RTLD_NOW | RTLD_LOCAL | kKeepLoaded)) {
            return library;
        }
    }
    return dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_LOCAL | kKeepLoaded);
}

// The driver manager converts wide text for a driver that has no wide
// entry points (the SQLite driver) with the character set of LC_CTYPE, as
// it is when a connection is made. Under the "C" locale that set is ASCII
// and "ä€" reaches the driver as two stray bytes; the drivers, and Qt,
// expect UTF-8.
void ensureUtf8CharacterSet()
{
    const char *codeset = nl_langinfo(CODESET);
    if (codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0)) {
        return;
    }
    setlocale(LC_CTYPE, "C.UTF-8");
}

void unload()
{
    // The environment goes first, while the functions to free it are still there.
    state.environment.reset();
    state.api = Api{};
    if (state.installerLibrary) {
        dlclose(state.installerLibrary);
        state.installerLibrary = nullptr;
    }
    if (state.library) {
        dlclose(state.library);
        state.library = nullptr;
    }
}

} // namespace

bool Runtime::initialize()
{
    if (isInitialized()) {
        return true;
    }
    ensureUtf8CharacterSet();
    const QString name = libraryName();
    state.library = dlopen(QFile::encodeName(name).constData(), RTLD_NOW | RTLD_LOCAL | kKeepLoaded);
    if (!state.library) {
        return false;
    }
    if (!resolve(state.library, state.api)) {
        unload();
        return false;
    }
    SQLHANDLE environment = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(state.api.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) {
        unload();
        return false;
    }
    state.environment = EnvironmentHandle(environment);
    if (!SQL_SUCCEEDED(state.api.SQLSetEnvAttr(state.environment.get(), SQL_ATTR_ODBC_VERSION,
                                               reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
        unload();
        return false;
    }

    state.installerLibrary = loadInstaller(name);
    if (state.installerLibrary) {
        state.api.SQLGetPrivateProfileString = reinterpret_cast<Api::GetPrivateProfileString>(
            dlsym(state.installerLibrary, "SQLGetPrivateProfileString"));
    }
    return true;
}

void Runtime::finalize()
{
    unload();
}

bool Runtime::isInitialized()
{
    return bool(state.environment);
}

QString Runtime::libraryName()
{
    const QString configured = qEnvironmentVariable("TABLEBROWSER_ODBC_LIBRARY");
    return configured.isEmpty() ? QStringLiteral("libodbc.so.2") : configured;
}

QStringList Runtime::dataSourceFiles()
{
    // unixODBC's own order and defaults (Debian builds it with /etc).
    QString user = qEnvironmentVariable("ODBCINI");
    if (user.isEmpty()) {
        user = QDir::homePath() + QStringLiteral("/.odbc.ini");
    }
    QString system = qEnvironmentVariable("ODBCSYSINI");
    if (system.isEmpty()) {
        system = QStringLiteral("/etc");
    }
    return {user, system + QStringLiteral("/odbc.ini")};
}

void Runtime::cancelOpening() noexcept
{
    openingCancelledFlag.store(true, std::memory_order_relaxed);
}

bool Runtime::openingCancelled() noexcept
{
    return openingCancelledFlag.load(std::memory_order_relaxed);
}

namespace {
bool freedMemoryHeldFlag = false;
} // namespace

void Runtime::holdFreedMemory(bool hold)
{
    const bool wasHeld = std::exchange(freedMemoryHeldFlag, hold);
#ifdef __GLIBC__
    if (wasHeld && !hold) {
        malloc_trim(0);
    }
#else
    (void)wasHeld;
#endif
}

bool Runtime::freedMemoryHeld() noexcept { return freedMemoryHeldFlag; }

void Runtime::checkOpeningCancelled()
{
    if (openingCancelled()) {
        throw EAbort();
    }
}

const Api &api()
{
    return state.api;
}

SQLHENV environment()
{
    return state.environment.get();
}

QString privateProfileString(const QString &section, const QString &entry, const char *fileName)
{
    if (!state.api.SQLGetPrivateProfileString || section.isEmpty()) {
        return {};
    }
    char buffer[1024] = {};
    const int length = state.api.SQLGetPrivateProfileString(section.toUtf8().constData(), entry.toUtf8().constData(),
                                                            "", buffer, int(sizeof buffer), fileName);
    if (length <= 0) {
        return {};
    }
    return QString::fromUtf8(buffer, qstrnlen(buffer, sizeof buffer)).trimmed();
}

} // namespace odbc
