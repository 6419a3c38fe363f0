#include "recordset.h"

#include "connectionobject.h"
#include "dbenv.h"
#include "odbcexec.h"
#include "odbcruntime.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace odbc;

namespace {

QString findProgram(const QString &name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty()) {
        path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    }
    return path;
}

int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0
        && getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

// A MariaDB server of the test's own, on a data folder and port of its
// own, so killing it disturbs nobody else.
class ThrowawayServer {
public:
    explicit ThrowawayServer(const QString &folder) : folder_(folder), port_(freePort()) {}
    ~ThrowawayServer() { kill(); }
    ThrowawayServer(const ThrowawayServer &) = delete;
    ThrowawayServer &operator=(const ThrowawayServer &) = delete;

    static bool available() { return !findProgram(QStringLiteral("mariadbd")).isEmpty(); }

    // The connection string for root, without password, on `database`.
    QString connectionString(const QString &database = {}) const
    {
        return QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DRIVER=MariaDB;SERVER=127.0.0.1;PORT=%1;"
                              "USER=root%2\"")
            .arg(port_)
            .arg(database.isEmpty() ? QString() : QStringLiteral(";DATABASE=") + database);
    }

    // Creates the data folder on first use, starts the server and waits
    // until it takes connections. Failures are reported as test failures.
    bool start()
    {
        const QString user = QString::fromLocal8Bit(getpwuid(geteuid())->pw_name);
        if (!QDir(folder_ + QStringLiteral("/mysql")).exists()) {
            QProcess install;
            install.start(findProgram(QStringLiteral("mariadb-install-db")),
                          {QStringLiteral("--no-defaults"), QStringLiteral("--user=") + user,
                           QStringLiteral("--auth-root-authentication-method=normal"),
                           QStringLiteral("--skip-test-db"), QStringLiteral("--datadir=") + folder_});
            if (!install.waitForFinished(120000) || install.exitCode() != 0) {
                ADD_FAILURE() << "mariadb-install-db failed: " << install.readAllStandardError().toStdString();
                return false;
            }
        }
        server_.setProgram(findProgram(QStringLiteral("mariadbd")));
        server_.setArguments({QStringLiteral("--no-defaults"), QStringLiteral("--user=") + user,
                              QStringLiteral("--datadir=") + folder_,
                              QStringLiteral("--socket=") + folder_ + QStringLiteral("/s.sock"),
                              QStringLiteral("--pid-file=") + folder_ + QStringLiteral("/s.pid"),
                              QStringLiteral("--bind-address=127.0.0.1"),
                              QStringLiteral("--port=") + QString::number(port_),
                              QStringLiteral("--log-error=") + folder_ + QStringLiteral("/error.log"),
                              QStringLiteral("--character-set-server=utf8mb4")});
        server_.start();
        if (!server_.waitForStarted(10000)) {
            ADD_FAILURE() << "mariadbd did not start";
            return false;
        }
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000) {
            auto probe = ConnectionObject::create();
            probe->setConnectionTimeout(2);
            try {
                probe->open(connectionString(), {}, {}, 0);
                return true;
            } catch (const Exception &) {
                QThread::msleep(100);
            }
        }
        ADD_FAILURE() << "mariadbd did not answer within a minute";
        return false;
    }

    // SIGKILL: the server goes without a word to its clients.
    void kill()
    {
        if (server_.state() != QProcess::NotRunning) {
            server_.kill();
            server_.waitForFinished(10000);
        }
    }

private:
    QString folder_;
    int port_;
    QProcess server_;
};

} // namespace

// The server dies between two operations: the error is the driver's, the
// rows and the pending change stay, and once the server is back the next
// operation reconnects by itself.
TEST(RecordsetLostConnectionTest, ReportsTheLossKeepsTheDataAndReconnects)
{
    if (!tbtest::requireMariaDb()) { // the test set-up registers the MariaDB driver
        return;
    }
    if (!ThrowawayServer::available()) {
        GTEST_SKIP() << "no mariadbd to start";
    }
    ASSERT_TRUE(Runtime::initialize());
    QTemporaryDir folder;
    ThrowawayServer server(folder.path());
    ASSERT_TRUE(server.start());
    {
        auto setup = ConnectionObject::create();
        setup->open(server.connectionString(), {}, {}, 0);
        odbctest::exec(*setup, QStringLiteral("CREATE DATABASE rs_lost"));
        odbctest::exec(*setup, QStringLiteral("CREATE TABLE rs_lost.t (id INT PRIMARY KEY, name VARCHAR(20))"));
        odbctest::exec(*setup, QStringLiteral("INSERT INTO rs_lost.t VALUES (1, 'one'), (2, 'two')"));
    }

    auto connection = ConnectionObject::create();
    connection->open(server.connectionString(QStringLiteral("rs_lost")), {}, {}, 0);
    int lost = 0;
    connection->onDisconnect = [&] { ++lost; };
    Command command;
    command.setActiveConnection(connection.get());
    command.setCommandText(QStringLiteral("SELECT * FROM t ORDER BY id"));
    auto rs = Recordset::create();
    rs->open(command, adOpenStatic, adLockOptimistic, 0);
    ASSERT_EQ(rs->recordCount(), 2);

    server.kill();
    rs->setValue(1, QStringLiteral("changed"));
    try {
        rs->update();
        ADD_FAILURE() << "the update succeeded without a server";
    } catch (const EOleException &e) {
        // The link that died while idle is connected again for a few
        // seconds before the failure is reported: the server is gone.
        EXPECT_TRUE(e.isConnectionFailure()) << e.sqlState().toStdString();
        EXPECT_TRUE(e.message().startsWith(QLatin1String("Can't connect to server"))) << e.message().toStdString();
    }
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(connection->isOpen());
    // Nothing in memory is lost: rows, position, the pending change.
    EXPECT_EQ(rs->recordCount(), 2);
    EXPECT_EQ(rs->editMode(), adEditInProgress);
    EXPECT_EQ(rs->valueAt(rs->bookmark(), 1), Variant(QStringLiteral("one")));

    // While the server is down, each try reports the failed reconnect.
    try {
        rs->update();
        ADD_FAILURE() << "the update succeeded without a server";
    } catch (const EOleException &e) {
        EXPECT_TRUE(e.isConnectionFailure()) << e.sqlState().toStdString();
        EXPECT_TRUE(e.message().contains(QLatin1String("Can't connect to server"))) << e.message().toStdString();
    }
    EXPECT_EQ(rs->editMode(), adEditInProgress);

    ASSERT_TRUE(server.start());
    rs->update();
    EXPECT_TRUE(connection->isOpen());
    EXPECT_EQ(rs->value(1), Variant(QStringLiteral("changed")));
    rs->resync();
    EXPECT_EQ(rs->recordCount(), 2);
    auto check = ConnectionObject::create();
    check->open(server.connectionString(QStringLiteral("rs_lost")), {}, {}, 0);
    EXPECT_EQ(odbctest::queryText(*check, QStringLiteral("SELECT name FROM t WHERE id = 1")), QStringLiteral("changed"));
    EXPECT_EQ(lost, 1);
}
