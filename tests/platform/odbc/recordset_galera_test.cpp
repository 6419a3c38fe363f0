#include "recordset.h"

#include "connectionobject.h"
#include "dbenv.h"
#include "faultrelay.h"
#include "odbcexec.h"
#include "odbcruntime.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QStringList>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <thread>
#include <string>

using namespace odbc;

namespace {

QString nodeString(const QString &port)
{
    return QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DRIVER=MariaDB;SERVER=127.0.0.1;PORT=%1;"
                          "DATABASE=tbtest;USER=root\"")
        .arg(port);
}

std::string failure(const std::function<void()> &work)
{
    try {
        work();
    } catch (const Exception &e) {
        return e.message().toStdString();
    }
    return {};
}

// Held by a test that kills or cuts off nodes (the end-to-end scenario
// takes the same lock): two at once could leave the cluster without quorum.
class ClusterTurn {
public:
    ClusterTurn()
        : fd_(::open((qEnvironmentVariable("TB_TEST_GALERA_DIR") + QStringLiteral("/tests.lock")).toLocal8Bit(),
                     O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_EX);
        }
    }
    ~ClusterTurn()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ClusterTurn(const ClusterTurn &) = delete;
    ClusterTurn &operator=(const ClusterTurn &) = delete;

private:
    int fd_;
};

// Brings the suite's cluster back to three synced nodes: a node that runs
// (cut off for a while, rejoining) is waited for; one that does not (an
// earlier test killed it) is started again, which waits until it is synced.
void makeClusterWhole()
{
    const QStringList ports = qEnvironmentVariable("TB_TEST_GALERA_NODE_PORTS").split(QLatin1Char(','));
    const QString lib = QStringLiteral(TB_TEST_SUPPORT_DIR "/../../scripts/lib.sh");
    for (int n = 0; n < int(ports.size()); ++n) {
        bool running = false;
        for (int i = 0; i < 300; ++i) {
            try {
                auto node = ConnectionObject::create();
                node->setConnectionTimeout(2);
                node->open(nodeString(ports[n]), {}, {}, 0);
                running = true;
                if (odbctest::queryText(*node, QStringLiteral("SELECT variable_value FROM information_schema."
                                                              "global_status WHERE variable_name = "
                                                              "'WSREP_LOCAL_STATE_COMMENT'"))
                    == QLatin1String("Synced")) {
                    break;
                }
            } catch (const EOleException &) {
                if (!running) {
                    break;
                }
            }
            QThread::msleep(100);
        }
        if (running) {
            continue;
        }
        QProcess start;
        start.start(QStringLiteral("bash"), {QStringLiteral("-c"),
                                             QStringLiteral("source \"$1\" && tb_galera_node_start \"$2\" \"$3\""),
                                             QStringLiteral("start"), lib, qEnvironmentVariable("TB_TEST_GALERA_DIR"),
                                             QString::number(n + 1)});
        start.waitForFinished(180000);
    }
}

} // namespace

// The suite's cluster behind its balancer (scripts/test starts one), taken
// for the test's whole run: tests that kill or cut off nodes take turns.
class GaleraClusterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (balancer.isEmpty() || nodes.size() != 3) {
            GTEST_SKIP() << "no Galera cluster (scripts/test starts one)";
        }
        ASSERT_TRUE(Runtime::initialize());
        turn.emplace();
    }

    const QString balancer = qEnvironmentVariable("TB_TEST_GALERA_PORT");
    const QStringList nodes = qEnvironmentVariable("TB_TEST_GALERA_NODE_PORTS").split(QLatin1Char(','));
    std::optional<ClusterTurn> turn;
};

// A Galera cluster behind HAProxy (scripts/test starts one): the node the
// balancer sends the program to is killed while the program sits idle. The
// next post, insert and refresh reach another node without a message, each
// write lands once, and every node left holds what the user did.
TEST_F(GaleraClusterTest, ANodeKilledWhileIdleCostsTheUserNothing)
{
    auto first = ConnectionObject::create();
    first->open(nodeString(nodes[0]), {}, {}, 0);
    odbctest::exec(*first, QStringLiteral("DROP TABLE IF EXISTS gc_idle"));
    odbctest::exec(*first, QStringLiteral("CREATE TABLE gc_idle (id INT PRIMARY KEY, name VARCHAR(20))"));
    odbctest::exec(*first, QStringLiteral("INSERT INTO gc_idle VALUES (1, 'one'), (2, 'two')"));

    auto connection = ConnectionObject::create();
    connection->open(nodeString(balancer), {}, {}, 0);
    Command command;
    command.setActiveConnection(connection.get());
    command.setCommandText(QStringLiteral("SELECT * FROM gc_idle ORDER BY id"));
    auto rs = Recordset::create();
    rs->open(command, adOpenStatic, adLockOptimistic, 0);
    // Reads wait until the node has applied the cluster's commits.
    EXPECT_EQ(odbctest::queryText(*connection, QStringLiteral("SELECT @@session.wsrep_sync_wait")), QStringLiteral("1"));

    QFile pidFile(qEnvironmentVariable("TB_TEST_GALERA_DIR") + QStringLiteral("/node1/mysqld.pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const int pid = pidFile.readAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);

    // Within HAProxy's 2 s of noticing, its first handshake still goes to
    // the dead node; the reconnect keeps trying.
    EXPECT_EQ(failure([&] { rs->setValue(1, QStringLiteral("changed")); rs->update(); }), "");
    EXPECT_EQ(failure([&] {
                  rs->addNew();
                  rs->setValue(0, 3);
                  rs->setValue(1, QStringLiteral("three"));
                  rs->update();
              }),
              "");
    EXPECT_EQ(failure([&] { rs->resync(); }), "");
    EXPECT_EQ(rs->recordCount(), 3);
    for (int n = 1; n < 3; ++n) {
        auto node = ConnectionObject::create();
        node->open(nodeString(nodes[n]), {}, {}, 0);
        EXPECT_EQ(odbctest::queryText(*node, QStringLiteral("SELECT GROUP_CONCAT(CONCAT(id, ':', name) ORDER BY id) "
                                                            "FROM gc_idle"))
                      .toStdString(),
                  "1:changed,2:two,3:three")
            << "node " << n + 1;
    }
}

// A node cut off from the others (isolated, as when the two others die)
// sits in a non-primary component: it takes no reads or writes, and says
// so in codes that read like a lost link or a lock wait. A post, a refresh
// and an open there say in plain words that the node is not part of a
// working cluster; the row keeps its change, and once the node is back in
// the cluster the next post saves it.
TEST_F(GaleraClusterTest, ANodeWithoutQuorumIsReportedAsSuch)
{
    const QString &port = nodes[2];
    auto admin = ConnectionObject::create();
    admin->open(nodeString(port), {}, {}, 0);
    odbctest::exec(*admin, QStringLiteral("DROP TABLE IF EXISTS gc_quorum"));
    odbctest::exec(*admin, QStringLiteral("CREATE TABLE gc_quorum (id INT PRIMARY KEY, name VARCHAR(20))"));
    odbctest::exec(*admin, QStringLiteral("INSERT INTO gc_quorum VALUES (1, 'one'), (2, 'two')"));

    auto connection = ConnectionObject::create();
    connection->setCommandTimeout(5);
    connection->open(nodeString(port), {}, {}, 0);
    Command command;
    command.setActiveConnection(connection.get());
    command.setCommandTimeout(5);
    command.setCommandText(QStringLiteral("SELECT * FROM gc_quorum ORDER BY id"));
    auto rs = Recordset::create();
    rs->open(command, adOpenStatic, adLockOptimistic, 0);

    const auto clusterStatus = [&] {
        return odbctest::queryText(*admin, QStringLiteral("SELECT variable_value FROM information_schema.global_status "
                                                          "WHERE variable_name = 'WSREP_CLUSTER_STATUS'"));
    };
    const auto waitFor = [&](const char *status) {
        for (int i = 0; i < 300 && clusterStatus() != QLatin1String(status); ++i) {
            QThread::msleep(100);
        }
        return clusterStatus().toStdString();
    };
    odbctest::exec(*admin, QStringLiteral("SET GLOBAL wsrep_provider_options = 'gmcast.isolate=1'"));
    struct Rejoin {
        ConnectionObject &admin;
        ~Rejoin()
        {
            try {
                odbctest::exec(admin, QStringLiteral("SET GLOBAL wsrep_provider_options = 'gmcast.isolate=0'"));
            } catch (const EOleException &) {
            }
        }
    } rejoin{*admin};
    ASSERT_EQ(waitFor("non-Primary"), "non-Primary");

    const std::string notInCluster =
        "The database node is not part of a working cluster: it accepts no reads or writes now";
    EXPECT_EQ(failure([&] { rs->setValue(1, QStringLiteral("changed")); rs->update(); }), notInCluster);
    EXPECT_EQ(rs->editMode(), adEditInProgress);
    rs->cancelUpdate();
    EXPECT_EQ(failure([&] { rs->resync(); }), notInCluster);
    auto again = Recordset::create();
    EXPECT_EQ(failure([&] { again->open(command, adOpenStatic, adLockOptimistic, 0); }), notInCluster);
    // A session begun there hears 1047 under 08S01: no lost link either.
    auto fresh = ConnectionObject::create();
    fresh->open(nodeString(port), {}, {}, 0);
    Command freshCommand;
    freshCommand.setActiveConnection(fresh.get());
    freshCommand.setCommandText(command.commandText());
    auto onFresh = Recordset::create();
    EXPECT_EQ(failure([&] { onFresh->open(freshCommand, adOpenStatic, adLockOptimistic, 0); }), notInCluster);

    odbctest::exec(*admin, QStringLiteral("SET GLOBAL wsrep_provider_options = 'gmcast.isolate=0'"));
    ASSERT_EQ(waitFor("Primary"), "Primary");
    for (int i = 0; i < 100 && odbctest::queryText(*admin, QStringLiteral("SELECT variable_value FROM "
                                                                          "information_schema.global_status WHERE "
                                                                          "variable_name = 'WSREP_LOCAL_STATE_COMMENT'"))
                                    != QLatin1String("Synced");
         ++i) {
        QThread::msleep(100);
    }
    EXPECT_EQ(failure([&] { rs->setValue(1, QStringLiteral("changed")); rs->update(); }), "");
    EXPECT_EQ(odbctest::queryText(*admin, QStringLiteral("SELECT name FROM gc_quorum WHERE id = 1")),
              QStringLiteral("changed"));
}

// The node the balancer sends the program to is cut off from the other two
// and so loses quorum. The balancer's health check asks the node whether it
// is a synced member of the working cluster, not just whether it takes a
// login (which a node without quorum still does), marks it down and ends
// its sessions: the program's next post goes to another node and lands,
// without a message.
TEST_F(GaleraClusterTest, TheBalancerLeavesANodeWithoutQuorum)
{
    makeClusterWhole();
    const auto nodeBehind = [&]() -> QString {
        try {
            auto probe = ConnectionObject::create();
            probe->setConnectionTimeout(2);
            probe->open(nodeString(balancer), {}, {}, 0);
            return odbctest::queryText(*probe, QStringLiteral("SELECT @@port"));
        } catch (const EOleException &) {
            return QString();
        }
    };
    // A node started again is taken back after two good checks.
    QString used = nodeBehind();
    for (int i = 0; i < 100 && used != nodes[0]; ++i) {
        QThread::msleep(100);
        used = nodeBehind();
    }
    ASSERT_EQ(used, nodes[0]) << "the balancer does not route to its first node";
    auto admin = ConnectionObject::create();
    admin->open(nodeString(used), {}, {}, 0);
    odbctest::exec(*admin, QStringLiteral("DROP TABLE IF EXISTS gc_balancer"));
    odbctest::exec(*admin, QStringLiteral("CREATE TABLE gc_balancer (id INT PRIMARY KEY, name VARCHAR(20))"));
    odbctest::exec(*admin, QStringLiteral("INSERT INTO gc_balancer VALUES (1, 'one'), (2, 'two')"));

    auto connection = ConnectionObject::create();
    connection->open(nodeString(balancer), {}, {}, 0);
    Command command;
    command.setActiveConnection(connection.get());
    command.setCommandText(QStringLiteral("SELECT * FROM gc_balancer ORDER BY id"));
    auto rs = Recordset::create();
    rs->open(command, adOpenStatic, adLockOptimistic, 0);

    odbctest::exec(*admin, QStringLiteral("SET GLOBAL wsrep_provider_options = 'gmcast.isolate=1'"));
    struct Rejoin {
        ConnectionObject &admin;
        ~Rejoin()
        {
            try {
                odbctest::exec(admin, QStringLiteral("SET GLOBAL wsrep_provider_options = 'gmcast.isolate=0'"));
            } catch (const EOleException &) {
            }
            makeClusterWhole();
        }
    } rejoin{*admin};
    // The node notices in a few seconds, the balancer two checks later.
    QString now = used;
    for (int i = 0; i < 300 && (now == used || now.isEmpty()); ++i) {
        QThread::msleep(100);
        now = nodeBehind();
    }
    ASSERT_NE(now, used) << "the balancer still sends new links to the node without quorum";

    EXPECT_EQ(failure([&] { rs->setValue(1, QStringLiteral("changed")); rs->update(); }), "");
    auto other = ConnectionObject::create();
    other->open(nodeString(now), {}, {}, 0);
    EXPECT_EQ(odbctest::queryText(*other, QStringLiteral("SELECT name FROM gc_balancer WHERE id = 1")),
              QStringLiteral("changed"));
}

// A failover that takes longer than a balancer's two seconds: the node
// dies right after it answered a post's COMMIT, the answer is lost, and
// the cluster cannot be reached for 8 s (a relay in front of HAProxy
// refusing links, as a balancer with no server marked up yet does). The
// program keeps trying, finds the write landed on the node that takes
// over, and ends without a message; the next insert through another such
// wait is made once.
TEST_F(GaleraClusterTest, AFailoverLongerThanTheBalancersLandsEachWriteOnce)
{
    makeClusterWhole();
    auto admin = ConnectionObject::create();
    admin->open(nodeString(nodes[1]), {}, {}, 0);
    odbctest::exec(*admin, QStringLiteral("DROP TABLE IF EXISTS gc_long"));
    odbctest::exec(*admin, QStringLiteral("CREATE TABLE gc_long (id INT AUTO_INCREMENT PRIMARY KEY, "
                                          "name VARCHAR(20))"));
    odbctest::exec(*admin, QStringLiteral("INSERT INTO gc_long (name) VALUES ('one'), ('two')"));

    FaultRelay relay(balancer.toInt());
    ASSERT_TRUE(relay.started());
    auto connection = ConnectionObject::create();
    connection->open(nodeString(QString::number(relay.port())), {}, {}, 0);
    Command command;
    command.setActiveConnection(connection.get());
    command.setCommandText(QStringLiteral("SELECT * FROM gc_long ORDER BY id"));
    auto rs = Recordset::create();
    rs->open(command, adOpenStatic, adLockOptimistic, 0);
    const QString used = odbctest::queryText(*connection, QStringLiteral("SELECT @@port"));
    const int node = int(nodes.indexOf(used)) + 1;
    ASSERT_GT(node, 0);
    QFile pidFile(qEnvironmentVariable("TB_TEST_GALERA_DIR") + QStringLiteral("/node%1/mysqld.pid").arg(node));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const int pid = pidFile.readAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    struct Restart {
        ~Restart() { makeClusterWhole(); }
    } restart;

    relay.loseCommitAnswer();
    relay.refuseFor(8000);
    // The node goes after it answered the COMMIT (a post takes a few
    // milliseconds here), while the program waits for links again.
    std::thread killer([pid] {
        QThread::msleep(1000);
        ::kill(pid, SIGKILL);
    });
    QElapsedTimer clock;
    clock.start();
    const std::string updated = failure([&] { rs->setValue(1, QStringLiteral("changed")); rs->update(); });
    const qint64 updateMs = clock.elapsed();
    killer.join();
    EXPECT_EQ(updated, "");
    EXPECT_GE(updateMs, 7500);
    EXPECT_EQ(relay.commits(), 1);
    RecordProperty("update_ms", int(updateMs));

    relay.loseCommitAnswer();
    relay.refuseFor(8000);
    EXPECT_EQ(failure([&] {
                  rs->addNew();
                  rs->setValue(1, QStringLiteral("three"));
                  rs->update();
              }),
              "");
    EXPECT_EQ(rs->recordCount(), 3);
    for (int n = 0; n < 3; ++n) {
        if (n + 1 == node) {
            continue;
        }
        auto other = ConnectionObject::create();
        other->open(nodeString(nodes[n]), {}, {}, 0);
        EXPECT_EQ(odbctest::queryText(*other, QStringLiteral("SELECT GROUP_CONCAT(name ORDER BY id) FROM gc_long"))
                      .toStdString(),
                  "changed,two,three")
            << "node " << n + 1;
    }
}

// The node the balancer sends the program to dies while the program reads
// a large table for the first time: the open runs again on the node that
// takes over and the rows come up complete and editable, as a refresh
// would. (The whole read takes about 150 ms here; the relay's cut at the
// catalog's questions hits the one point that used to leave it read-only.)
TEST_F(GaleraClusterTest, ANodeKilledDuringTheFirstReadOpensCompleteAndEditable)
{
    makeClusterWhole();
    struct Restart {
        ~Restart() { makeClusterWhole(); }
    } restart;
    {
        auto admin = ConnectionObject::create();
        admin->open(nodeString(nodes[1]), {}, {}, 0);
        odbctest::exec(*admin, QStringLiteral("DROP TABLE IF EXISTS gc_open"));
        odbctest::exec(*admin, QStringLiteral("CREATE TABLE gc_open (id INT PRIMARY KEY, name VARCHAR(20))"));
        odbctest::exec(*admin, QStringLiteral("INSERT INTO gc_open SELECT seq, CONCAT('row ', seq) FROM seq_1_to_200000"));
    }
    for (const int afterMs : {50}) {
        makeClusterWhole();
        QString used;
        for (int i = 0; i < 100 && used != nodes[0]; ++i) {
            try {
                auto probe = ConnectionObject::create();
                probe->open(nodeString(balancer), {}, {}, 0);
                used = odbctest::queryText(*probe, QStringLiteral("SELECT @@port"));
            } catch (const EOleException &) {
            }
            if (used != nodes[0]) {
                QThread::msleep(100);
            }
        }
        ASSERT_EQ(used, nodes[0]) << "the balancer does not route to its first node";
        QFile pidFile(qEnvironmentVariable("TB_TEST_GALERA_DIR") + QStringLiteral("/node1/mysqld.pid"));
        ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
        const int pid = pidFile.readAll().trimmed().toInt();
        ASSERT_GT(pid, 0);

        auto connection = ConnectionObject::create();
        connection->open(nodeString(balancer), {}, {}, 0);
        Command command;
        command.setActiveConnection(connection.get());
        command.setCommandText(QStringLiteral("SELECT * FROM gc_open ORDER BY id"));
        auto rs = Recordset::create();
        std::thread killer([pid, afterMs] {
            QThread::msleep(afterMs);
            ::kill(pid, SIGKILL);
        });
        QElapsedTimer clock;
        clock.start();
        const std::string opened = failure([&] { rs->open(command, adOpenStatic, adLockOptimistic, 0); });
        killer.join();
        RecordProperty(("open_ms_" + std::to_string(afterMs)).c_str(), int(clock.elapsed()));
        EXPECT_EQ(opened, "") << "killed after " << afterMs << " ms";
        EXPECT_EQ(rs->recordCount(), 200000) << "killed after " << afterMs << " ms";
        EXPECT_TRUE(rs->supports(adUpdate)) << "killed after " << afterMs << " ms";
        EXPECT_EQ(failure([&] { rs->setValue(1, QStringLiteral("changed")); rs->update(); }), "")
            << "killed after " << afterMs << " ms";
    }
}
