#include "scratchdatabase.h"

#include "connectionobject.h"
#include "dbenv.h"
#include "odbcexec.h"
#include "odbcruntime.h"

#include <QCoreApplication>
#include <QTemporaryDir>

namespace tbtest {

namespace {

// The administrator's string to the server's default database, from which
// the scratch database is made and dropped.
QString serverConnectionString(Engine engine)
{
    return engine == Engine::MariaDB ? mariaDbConnectionString() : postgreSqlConnectionString();
}

// Runs `sql` on the server's default database.
void onServer(Engine engine, const QString &sql)
{
    auto admin = odbc::ConnectionObject::create();
    admin->open(serverConnectionString(engine), {}, {}, 0);
    odbctest::exec(*admin, sql);
    admin->close();
}

QString dropStatement(Engine engine, const QString &name)
{
    // PostgreSQL refuses to drop a database that sessions still use; the
    // test is over, so they go.
    return engine == Engine::MariaDB ? QStringLiteral("DROP DATABASE IF EXISTS %1").arg(name)
                                     : QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name);
}

} // namespace

ScratchDatabase::ScratchDatabase() = default;

ScratchDatabase::~ScratchDatabase()
{
    drop();
}

bool ScratchDatabase::create(Engine engine)
{
    drop();
    engine_ = engine;
    if (engine == Engine::SQLite) {
        dir_ = std::make_unique<QTemporaryDir>();
        connectionString_ = sqliteConnectionString(dir_->filePath(QStringLiteral("scratch.db")));
        return true;
    }
    if (engine == Engine::MariaDB ? !requireMariaDb() : !requirePostgreSql()) {
        return false;
    }
    odbc::Runtime::initialize();
    static int made = 0;
    name_ = QStringLiteral("tbs_%1_%2").arg(QCoreApplication::applicationPid()).arg(++made);
    onServer(engine, dropStatement(engine, name_));
    onServer(engine, engine == Engine::MariaDB
                         ? QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci").arg(name_)
                         : QStringLiteral("CREATE DATABASE %1").arg(name_));
    connectionString_ = serverConnectionString(engine) + QStringLiteral(";Initial Catalog=%1").arg(name_);
    return true;
}

void ScratchDatabase::drop() noexcept
{
    if (!name_.isEmpty()) {
        // A test's TearDown may have finalised the runtime already.
        const bool opened = !odbc::Runtime::isInitialized() && odbc::Runtime::initialize();
        try {
            onServer(engine_, dropStatement(engine_, name_));
        } catch (...) {
        }
        if (opened) {
            odbc::Runtime::finalize();
        }
    }
    name_.clear();
    connectionString_.clear();
    dir_.reset();
}

} // namespace tbtest
