#include "recordset.h"

#include "connectionobject.h"
#include "connectionobjectprivate.h"
#include "dbenv.h"
#include "faultrelay.h"
#include "odbcexec.h"
#include "odbcruntime.h"
#include "scratchdatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace odbc;

// The link between the program and a server fails at a known point of a
// row write, through a relay in front of the private server: nothing may
// be written twice, lost, blamed on another user, or reported as a failure
// when it was only an idle link that had died.

namespace {

enum class Kind { MariaDB, PostgreSQL };

struct Database {
    const char *name;
    Kind kind;
};

class RecordsetFaultsTest : public ::testing::TestWithParam<Database> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(Runtime::initialize()) << "cannot load the ODBC driver manager"; }

    void SetUp() override
    {
        if (!scratch_.create(mariaDb() ? tbtest::Engine::MariaDB : tbtest::Engine::PostgreSQL)) {
            skipped_ = true;
            return;
        }
        admin_->open(scratch_.connectionString(), {}, {}, 0);
        const int port = qEnvironmentVariableIntValue(mariaDb() ? "TB_TEST_MARIADB_PORT" : "TB_TEST_PG_PORT");
        relay_ = std::make_unique<FaultRelay>(port);
        ASSERT_TRUE(relay_->started());
        connection_->setCommandTimeout(commandTimeout_);
        connection_->open(relayedConnectionString(), {}, {}, 0);
        lost_ = 0;
        connection_->onDisconnect = [this] { ++lost_; };
    }

    void TearDown() override
    {
        for (const QString &statement : cleanup_) {
            try {
                odbctest::exec(*admin_, statement);
            } catch (const EOleException &) {
            }
        }
    }

    bool mariaDb() const { return GetParam().kind == Kind::MariaDB; }
    bool postgreSql() const { return GetParam().kind == Kind::PostgreSQL; }
    QString sql(const char *mariaDbText, const char *postgreSqlText) const
    {
        return QString::fromUtf8(mariaDb() ? mariaDbText : postgreSqlText);
    }

    QString relayedConnectionString() const
    {
        const QString attributes =
            mariaDb() ? QStringLiteral("DRIVER=MariaDB;SERVER=127.0.0.1;PORT=%1;DATABASE=%2;USER=root")
                            .arg(relay_->port())
                            .arg(scratch_.name())
                      : QStringLiteral("DRIVER=PostgreSQL;Servername=127.0.0.1;Port=%1;Database=%2;Username=postgres")
                            .arg(relay_->port())
                            .arg(scratch_.name());
        return QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"%1\"").arg(attributes);
    }

    // A table (id, name) of the test's own, holding (1, 'one') and (2, 'two'),
    // with id its primary key unless `keyed` is false.
    void createTable(const QString &name, bool keyed = true)
    {
        table_ = name;
        odbctest::exec(*admin_, QStringLiteral("DROP TABLE IF EXISTS %1").arg(name));
        odbctest::exec(*admin_, QStringLiteral("CREATE TABLE %1 (id INT%2, name VARCHAR(20))")
                                    .arg(name, keyed ? QStringLiteral(" PRIMARY KEY") : QString()));
        odbctest::exec(*admin_, QStringLiteral("INSERT INTO %1 VALUES (1, 'one'), (2, 'two')").arg(name));
        cleanup_.prepend(QStringLiteral("DROP TABLE IF EXISTS %1").arg(name));
    }

    // Opens the program's connection again, its statements bounded by
    // `seconds`; so is the wait for a lost link to come back.
    void reopenWithTimeout(int seconds)
    {
        connection_->close();
        commandTimeout_ = seconds;
        connection_->setCommandTimeout(commandTimeout_);
        connection_->open(relayedConnectionString(), {}, {}, 0);
    }

    std::unique_ptr<Recordset> open()
    {
        command_.setActiveConnection(connection_.get());
        command_.setCommandTimeout(commandTimeout_);
        command_.setCommandText(QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(table_));
        auto rs = Recordset::create();
        rs->open(command_, adOpenStatic, adLockOptimistic, 0);
        return rs;
    }

    // The table as the server holds it, "id:name" by id.
    std::string content()
    {
        return odbctest::queryText(*admin_, sql("SELECT GROUP_CONCAT(CONCAT(id, ':', name) ORDER BY id) FROM %1",
                                                "SELECT string_agg(id || ':' || name, ',' ORDER BY id) FROM %1")
                                                .arg(table_))
            .toStdString();
    }

    // The message of the exception `work` throws, empty when none.
    static std::string failure(const std::function<void()> &work)
    {
        try {
            work();
        } catch (const Exception &e) {
            return e.message().isEmpty() ? std::string("(empty)") : e.message().toStdString();
        }
        return {};
    }

    bool skipped_ = false;
    int commandTimeout_ = 30;
    tbtest::ScratchDatabase scratch_;
    std::unique_ptr<ConnectionObject> admin_ = ConnectionObject::create();
    std::unique_ptr<ConnectionObject> connection_ = ConnectionObject::create();
    std::unique_ptr<FaultRelay> relay_;
    Command command_;
    QString table_;
    QStringList cleanup_;
    int lost_ = 0;
};

} // namespace

// A link that died while the program sat idle (the relay drops it, as a
// balancer's idle time-out or a restarted node does; the server ends the
// session) costs the next statement nothing: it runs again on a new link.
TEST_P(RecordsetFaultsTest, AnIdleLinkThatDiedIsConnectedAgainWithoutAWord)
{
    if (skipped_) {
        return;
    }
    createTable(QStringLiteral("rf_idle"));
    auto rs = open();
    const struct {
        const char *what;
        std::function<void()> work;
        const char *content;
    } steps[] = {
        {"update", [&] { rs->setValue(1, QStringLiteral("changed")); rs->update(); }, "1:changed,2:two"},
        {"refresh", [&] { rs->resync(); }, "1:changed,2:two"},
        {"insert",
         [&] {
             rs->addNew();
             rs->setValue(0, 3);
             rs->setValue(1, QStringLiteral("three"));
             rs->update();
         },
         "1:changed,2:two,3:three"},
        {"delete", [&] { rs->moveFirst(); rs->deleteCurrent(); }, "2:two,3:three"},
    };
    int links = relay_->links();
    for (const auto &step : steps) {
        relay_->cut();
        EXPECT_EQ(failure(step.work), "") << step.what;
        EXPECT_EQ(content(), std::string(step.content)) << step.what;
        EXPECT_EQ(relay_->links(), ++links) << step.what << ": one new link";
    }
    EXPECT_EQ(rs->recordCount(), 2);

    // The server itself ends the idle session: PostgreSQL says so with
    // 57P01 on the next statement, MariaDB just closes the link.
    const QString session = odbctest::queryText(*connection_, sql("SELECT CONNECTION_ID()", "SELECT pg_backend_pid()"));
    odbctest::exec(*admin_, sql("KILL CONNECTION %1", "SELECT pg_terminate_backend(%1)").arg(session));
    rs->moveFirst();
    EXPECT_EQ(failure([&] { rs->setValue(1, QStringLiteral("again")); rs->update(); }), "");
    EXPECT_EQ(content(), "2:again,3:three");
    EXPECT_EQ(lost_, 5);
}

// The link goes while COMMIT is on its way: the server committed and its
// answer was lost, or it never saw the COMMIT. Either way the program finds
// out on a new link and ends with the table holding the user's change
// exactly once, without a message.
TEST_P(RecordsetFaultsTest, ALostCommitIsLookedUpAndTheWriteHappensExactlyOnce)
{
    if (skipped_) {
        return;
    }
    const struct {
        const char *what;
        bool committed;
    } fates[] = {{"answer lost", true}, {"never arrived", false}};
    for (const auto &fate : fates) {
        createTable(fate.committed ? QStringLiteral("rf_commit_lost") : QStringLiteral("rf_commit_cut"));
        auto rs = open();
        const auto arm = [&] {
            if (fate.committed) {
                relay_->loseCommitAnswer();
            } else {
                relay_->cutBeforeCommit();
            }
        };
        const int commitsBefore = relay_->commits();

        arm();
        EXPECT_EQ(failure([&] {
                      rs->addNew();
                      rs->setValue(0, 3);
                      rs->setValue(1, QStringLiteral("three"));
                      rs->update();
                  }),
                  "")
            << fate.what;
        EXPECT_EQ(content(), "1:one,2:two,3:three") << fate.what << ": inserted once";
        EXPECT_EQ(rs->value(1), Variant(QStringLiteral("three")));
        EXPECT_EQ(rs->editMode(), adEditNone);

        arm();
        rs->moveFirst();
        EXPECT_EQ(failure([&] { rs->setValue(1, QStringLiteral("changed")); rs->update(); }), "") << fate.what;
        EXPECT_EQ(content(), "1:changed,2:two,3:three") << fate.what;
        EXPECT_EQ(rs->value(1), Variant(QStringLiteral("changed")));

        arm();
        rs->moveFirst();
        EXPECT_EQ(failure([&] { rs->deleteCurrent(); }), "") << fate.what;
        EXPECT_EQ(content(), "2:two,3:three") << fate.what;
        EXPECT_EQ(rs->recordCount(), 2);

        // Each write was committed once: none was run again after landing.
        EXPECT_EQ(relay_->commits() - commitsBefore, 3) << fate.what;
    }
}

// The answer to COMMIT is lost and the server cannot be reached to ask:
// the user is told that plainly and keeps the row; posting it again once
// the server is back asks first, and the row is not inserted twice.
TEST_P(RecordsetFaultsTest, AnOutcomeThatCannotBeFoundOutIsSaidSoAndAskedAgainOnThePost)
{
    if (skipped_) {
        return;
    }
    reopenWithTimeout(3); // links refused until told otherwise: waited for 3 s
    createTable(QStringLiteral("rf_unknown"));
    auto rs = open();
    relay_->loseCommitAnswer();
    relay_->refuse();
    rs->addNew();
    rs->setValue(0, 3);
    rs->setValue(1, QStringLiteral("three"));
    const std::string message = failure([&] { rs->update(); });
    EXPECT_NE(message.find("whether it was saved cannot be found out"), std::string::npos) << message;
    EXPECT_EQ(rs->editMode(), adEditAdd);
    EXPECT_EQ(content(), "1:one,2:two,3:three");

    relay_->accept();
    EXPECT_EQ(failure([&] { rs->update(); }), "");
    EXPECT_EQ(content(), "1:one,2:two,3:three");
    EXPECT_EQ(rs->editMode(), adEditNone);
    EXPECT_EQ(rs->value(1), Variant(QStringLiteral("three")));

    // Without a primary key there is nothing to ask by, now or later.
    createTable(QStringLiteral("rf_unknown_keyless"), false);
    auto keyless = open();
    relay_->loseCommitAnswer();
    keyless->addNew();
    keyless->setValue(0, 3);
    const std::string unknowable = failure([&] { keyless->update(); });
    EXPECT_NE(unknowable.find("no primary key to look the row up by"), std::string::npos) << unknowable;
    EXPECT_EQ(keyless->editMode(), adEditAdd);
}

// The database stays out of reach for longer than a balancer's failover
// (8 s: a standby being promoted, a balancer refusing links meanwhile)
// while a post's COMMIT answer is lost or a link dies before COMMIT: the
// program keeps trying for as long as a failover takes, bounded by the
// command time-out, finds out what the write did, and ends without a
// message, the change made once. A shorter time-out ends the wait sooner.
TEST_P(RecordsetFaultsTest, AFailoverLongerThanABalancersIsWaitedForWithinTheTimeOut)
{
    if (skipped_) {
        return;
    }
    createTable(QStringLiteral("rf_long_failover"));
    auto rs = open();
    relay_->loseCommitAnswer();
    relay_->refuseFor(8000);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(failure([&] { rs->setValue(1, QStringLiteral("changed")); rs->update(); }), "");
    RecordProperty("update_ms", int(clock.elapsed()));
    EXPECT_GE(clock.elapsed(), 7500);
    EXPECT_EQ(content(), "1:changed,2:two");

    relay_->cutBeforeCommit();
    relay_->refuseFor(8000);
    clock.start();
    EXPECT_EQ(failure([&] {
                  rs->addNew();
                  rs->setValue(0, 3);
                  rs->setValue(1, QStringLiteral("three"));
                  rs->update();
              }),
              "");
    RecordProperty("insert_ms", int(clock.elapsed()));
    EXPECT_EQ(content(), "1:changed,2:two,3:three");
    EXPECT_EQ(rs->recordCount(), 3);

    relay_->cut();
    relay_->refuseFor(8000);
    rs->moveFirst();
    EXPECT_EQ(failure([&] { rs->deleteCurrent(); }), "");
    EXPECT_EQ(content(), "2:two,3:three");

    // Statements bounded by 3 s wait no longer than that for the link.
    reopenWithTimeout(3);
    auto bounded = open();
    relay_->cut();
    relay_->refuseFor(8000);
    clock.start();
    const std::string message = failure([&] { bounded->setValue(1, QStringLiteral("late")); bounded->update(); });
    EXPECT_NE(message, "");
    EXPECT_LT(clock.elapsed(), 7000) << message;
    EXPECT_EQ(content(), "2:two,3:three");
}

// As above, but posted again the way the window posts: the failed post
// drops the recordset's pending change, the row keeps the user's values in
// the window, and the post sets them again. Whatever the lost COMMIT did
// is found out first and kept; only what did not happen is written, once,
// and the user's own change is never taken for another user's. Each write
// either landed (its answer lost) or never reached the server (cut before
// it), with the server out of reach until the post comes again; a value
// may have been changed in between.
TEST_P(RecordsetFaultsTest, APostAgainAfterAnUnresolvedCommitWritesOnlyWhatDidNotHappen)
{
    if (skipped_) {
        return;
    }
    // Refusing links, the server is given up after the reconnect window,
    // which the command time-out bounds.
    reopenWithTimeout(3);
    enum class Op { Insert, Update, Delete };
    const struct {
        const char *what;
        Op op;
        bool landed;
        const char *again; // the value posted the second time; null: the same
        const char *content;
        const char *shown; // the value the row shows afterwards
    } cases[] = {
        {"insert landed", Op::Insert, true, nullptr, "1:one,2:two,3:three", "three"},
        {"insert lost", Op::Insert, false, nullptr, "1:one,2:two,3:three", "three"},
        {"insert landed, changed since", Op::Insert, true, "drei", "1:one,2:two,3:drei", "drei"},
        {"update landed", Op::Update, true, nullptr, "1:changed,2:two", "changed"},
        {"update lost", Op::Update, false, nullptr, "1:changed,2:two", "changed"},
        {"update landed, changed since", Op::Update, true, "again", "1:again,2:two", "again"},
        {"delete landed", Op::Delete, true, nullptr, "2:two", "two"},
        {"delete lost", Op::Delete, false, nullptr, "2:two", "two"},
    };
    int n = 0;
    for (const auto &c : cases) {
        createTable(QStringLiteral("rf_repost_%1").arg(++n));
        auto rs = open();
        const QString first = c.op == Op::Insert ? QStringLiteral("three") : QStringLiteral("changed");
        const auto post = [&](const QString &value) {
            try {
                if (c.op == Op::Delete) {
                    rs->moveFirst();
                    rs->deleteCurrent();
                    return;
                }
                if (c.op == Op::Insert) {
                    rs->addNew();
                    rs->setValue(0, 3);
                } else {
                    rs->moveFirst();
                }
                rs->setValue(1, value);
                rs->update();
            } catch (...) {
                rs->cancelUpdate();
                throw;
            }
        };
        if (c.landed) {
            relay_->loseCommitAnswer();
        } else {
            relay_->cutBeforeCommit();
        }
        relay_->refuse();
        const int commitsBefore = relay_->commits();
        const std::string message = failure([&] { post(first); });
        EXPECT_NE(message.find("whether it was saved cannot be found out"), std::string::npos)
            << c.what << ": " << message;
        relay_->accept();
        EXPECT_EQ(failure([&] { post(c.again ? QString::fromUtf8(c.again) : first); }), "") << c.what;
        EXPECT_EQ(content(), std::string(c.content)) << c.what;
        EXPECT_EQ(rs->editMode(), adEditNone) << c.what;
        EXPECT_EQ(rs->recordCount(), c.op == Op::Insert ? 3 : c.op == Op::Update ? 2 : 1) << c.what << ": shown once";
        EXPECT_EQ(rs->value(1), Variant(QString::fromUtf8(c.shown))) << c.what;
        // A write that landed is not made again; one that did not, or a
        // value changed since, is made once.
        EXPECT_EQ(relay_->commits() - commitsBefore, c.landed && c.again ? 2 : 1) << c.what;
    }

    // Given up instead (cancelled), the unresolved insert is not looked up
    // on a later one: a new row of other values is a row of its own.
    createTable(QStringLiteral("rf_repost_cancelled"));
    auto rs = open();
    relay_->loseCommitAnswer();
    relay_->refuse();
    rs->addNew();
    rs->setValue(0, 3);
    rs->setValue(1, QStringLiteral("three"));
    EXPECT_NE(failure([&] { rs->update(); }), "");
    rs->abandonChange();
    relay_->accept();
    rs->addNew();
    rs->setValue(0, 4);
    rs->setValue(1, QStringLiteral("four"));
    EXPECT_EQ(failure([&] { rs->update(); }), "");
    EXPECT_EQ(content(), "1:one,2:two,3:three,4:four");
}

// The link goes while the open asks the server what it may write (a node
// killed during the first read): the open runs again on a new link, and
// the rows come up editable, as they would have without the fault.
TEST_P(RecordsetFaultsTest, ALinkLostWhileOpeningIsOpenedAgainEditable)
{
    if (skipped_) {
        return;
    }
    createTable(QStringLiteral("rf_open_cut"));
    const struct {
        const char *what;
        const char *text; // what the link dies at
        const char *value; // then written
    } points[] = {
        {"read-only check", mariaDb() ? "@@global.read_only" : "pg_is_in_recovery", "check"},
        {"the statement", "from rf_open_cut", "statement"},
        {"the catalog's columns", mariaDb() ? "information_schema" : "pg_attribute", "catalog"},
    };
    for (const auto &point : points) {
        const int links = relay_->links();
        relay_->cutAt(point.text);
        std::unique_ptr<Recordset> rs;
        EXPECT_EQ(failure([&] { rs = open(); }), "") << point.what;
        ASSERT_TRUE(rs) << point.what;
        EXPECT_EQ(rs->recordCount(), 2) << point.what;
        EXPECT_TRUE(rs->supports(adUpdate)) << point.what;
        EXPECT_FALSE(rs->serverReadOnly()) << point.what;
        EXPECT_EQ(relay_->links(), links + 1) << point.what << ": cut once, opened again on one new link";
        EXPECT_EQ(failure([&] { rs->setValue(1, QString::fromUtf8(point.value)); rs->update(); }), "") << point.what;
        EXPECT_EQ(content(), "1:" + std::string(point.value) + ",2:two") << point.what;
    }
}

// A conflict with another transaction (a deadlock, a failed serialisation,
// a cluster's certification) rolls the write back; it is run once more,
// then reported as another user's change. A trigger stands in for the
// other transaction, failing the first `failures` tries.
TEST_P(RecordsetFaultsTest, AConflictIsRetriedOnceThenReportedAsAnotherUsersChange)
{
    if (skipped_) {
        return;
    }
    createTable(QStringLiteral("rf_conflict"));
    if (mariaDb()) {
        // Aria keeps the count when the transaction is rolled back.
        odbctest::exec(*admin_, QStringLiteral("DROP TABLE IF EXISTS rf_conflict_count"));
        odbctest::exec(*admin_, QStringLiteral("CREATE TABLE rf_conflict_count (tries INT, failures INT) ENGINE=Aria"));
        odbctest::exec(*admin_, QStringLiteral(
                                    "CREATE TRIGGER rf_conflict_trigger BEFORE UPDATE ON rf_conflict FOR EACH ROW BEGIN "
                                    "UPDATE rf_conflict_count SET tries = tries + 1; "
                                    "IF (SELECT tries <= failures FROM rf_conflict_count) THEN SIGNAL SQLSTATE '40001' "
                                    "SET MESSAGE_TEXT = 'Deadlock found when trying to get lock'; END IF; END"));
        cleanup_.prepend(QStringLiteral("DROP TABLE IF EXISTS rf_conflict_count"));
    } else {
        // A sequence keeps counting when the transaction is rolled back.
        odbctest::exec(*admin_, QStringLiteral("DROP TABLE IF EXISTS rf_conflict_count"));
        odbctest::exec(*admin_, QStringLiteral("DROP SEQUENCE IF EXISTS rf_conflict_tries"));
        odbctest::exec(*admin_, QStringLiteral("CREATE TABLE rf_conflict_count (tries INT, failures INT)"));
        odbctest::exec(*admin_, QStringLiteral("CREATE SEQUENCE rf_conflict_tries"));
        odbctest::exec(*admin_, QStringLiteral(
                                    "CREATE OR REPLACE FUNCTION rf_conflict_fail() RETURNS trigger AS $$ BEGIN "
                                    "IF nextval('rf_conflict_tries') <= (SELECT failures FROM rf_conflict_count) THEN "
                                    "RAISE EXCEPTION 'could not serialize access' USING ERRCODE = '40001'; END IF; "
                                    "RETURN NEW; END $$ LANGUAGE plpgsql"));
        odbctest::exec(*admin_, QStringLiteral("CREATE TRIGGER rf_conflict_trigger BEFORE UPDATE ON rf_conflict "
                                               "FOR EACH ROW EXECUTE FUNCTION rf_conflict_fail()"));
        cleanup_.prepend(QStringLiteral("DROP SEQUENCE IF EXISTS rf_conflict_tries"));
        cleanup_.prepend(QStringLiteral("DROP FUNCTION IF EXISTS rf_conflict_fail() CASCADE"));
        cleanup_.prepend(QStringLiteral("DROP TABLE IF EXISTS rf_conflict_count"));
    }
    const auto failFirst = [&](int failures) {
        odbctest::exec(*admin_, QStringLiteral("DELETE FROM rf_conflict_count"));
        odbctest::exec(*admin_, QStringLiteral("INSERT INTO rf_conflict_count VALUES (0, %1)").arg(failures));
        if (postgreSql()) {
            odbctest::exec(*admin_, QStringLiteral("SELECT setval('rf_conflict_tries', 1, false)"));
        }
    };
    auto rs = open();

    failFirst(1);
    EXPECT_EQ(failure([&] { rs->setValue(1, QStringLiteral("changed")); rs->update(); }), "");
    EXPECT_EQ(content(), "1:changed,2:two");

    failFirst(2);
    rs->moveNext();
    EXPECT_EQ(failure([&] { rs->setValue(1, QStringLiteral("lost")); rs->update(); }),
              "The row was changed or deleted by another user since it was read");
    EXPECT_EQ(content(), "1:changed,2:two");
    EXPECT_EQ(rs->editMode(), adEditInProgress);
}

// A server that stops answering in the middle of a post cannot end the
// statement by its own time-out: the relay holds what the program sends,
// as a frozen host or a path that drops packets would, or the session's
// server process is stopped while its host still answers. The program
// waits once, the command time-out and a few seconds' grace, then the post
// fails with a message and the row keeps the user's change; the silent
// link is not waited for a second time.
TEST_P(RecordsetFaultsTest, APostToASilentServerEndsSoonAfterTheTimeOut)
{
    if (skipped_) {
        return;
    }
    createTable(QStringLiteral("rf_silent"));
    connection_->close();
    commandTimeout_ = 2;
    connection_->setCommandTimeout(commandTimeout_);
    const struct {
        const char *what;
        bool stopServer; // PostgreSQL only: its server process per session
    } silences[] = {{"link held", false}, {"server process stopped", true}};
    for (const auto &silence : silences) {
        if (silence.stopServer && !postgreSql()) {
            continue; // MariaDB's one server process serves the other tests too
        }
        connection_->open(relayedConnectionString(), {}, {}, 0);
        auto rs = open();
        pid_t stopped = 0;
        if (silence.stopServer) {
            stopped = pid_t(odbctest::queryText(*connection_, QStringLiteral("SELECT pg_backend_pid()")).toInt());
            ASSERT_GT(stopped, 0);
            ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
        } else {
            relay_->hold();
        }
        const std::unique_ptr<void, std::function<void(void *)>> resume(&stopped, [&](void *) {
            if (stopped > 0) {
                ::kill(stopped, SIGCONT);
            }
        });
        QElapsedTimer clock;
        clock.start();
        const std::string message = failure([&] { rs->setValue(1, QStringLiteral("changed")); rs->update(); });
        const qint64 elapsed = clock.elapsed();
        RecordProperty(silence.stopServer ? "post_stopped_ms" : "post_held_ms", int(elapsed));
        EXPECT_NE(message.find("connection"), std::string::npos) << silence.what << ": " << message;
        EXPECT_EQ(rs->editMode(), adEditInProgress) << silence.what;
        EXPECT_EQ(rs->value(1), Variant(QStringLiteral("changed"))) << silence.what;
        EXPECT_EQ(content(), "1:one,2:two") << silence.what;
        // The time-out, the grace, a cancel that cannot help and the link
        // given up; a second wait would take as long again.
        EXPECT_GE(elapsed, commandTimeout_ * 1000) << silence.what;
        EXPECT_LT(elapsed, (commandTimeout_ + 10) * 1000) << silence.what;
        connection_->close();
    }
}

// The link breaks half-way through the answer to one statement: the relay
// cuts it, goes silent or garbles every later byte. Whatever the statement
// (the open's query and its refresh, the questions to the server, the
// catalog's, the row writer's), the program gets a failure it can report,
// or runs the statement again on a new link, and never crashes; the table
// holds what it held, or the user's change once, and a silent link is
// waited for once.
TEST_P(RecordsetFaultsTest, AnAnswerBrokenHalfWayIsAFailureNeverACrash)
{
    if (skipped_) {
        return;
    }
    createTable(QStringLiteral("rf_broken"));
    // Rows enough that the result spans many packets.
    odbctest::exec(*admin_, sql("INSERT INTO rf_broken SELECT seq, REPEAT('x', 20) FROM seq_3_to_400",
                                "INSERT INTO rf_broken SELECT n, repeat('x', 20) FROM generate_series(3, 400) n"));
    connection_->close();
    commandTimeout_ = 2; // a silent answer ends soon after the time-out
    connection_->setCommandTimeout(commandTimeout_);
    connection_->open(relayedConnectionString(), {}, {}, 0);
    std::unique_ptr<Recordset> rs;
    const auto post = [&] {
        rs->setValue(1, QStringLiteral("changed"));
        rs->update();
    };
    const struct {
        const char *what;
        const char *trigger; // a text of the statement whose answer breaks
        std::function<void()> work;
    } statements[] = {
        {"open", "ORDER BY id", [&] { rs = open(); }},
        {"refresh", "ORDER BY id", [&] { rs->requery(); }},
        {"read-only question", mariaDb() ? "read_only" : "transaction_read_only", [&] { rs = open(); }},
        {"catalog columns", mariaDb() ? "IS_NULLABLE" : "attnotnull", [&] { rs = open(); }},
        {"catalog keys", mariaDb() ? "COLUMN_KEY" : "ia.attnum", [&] { rs = open(); }},
        {"post", "rf_broken", post},
    };
    const char *modes[] = {"cut", "garble", "stall"};
    for (const char *mode : modes) {
        // In the prepare's answer, in the first rows, further on.
        for (int bytes : {60, 700, 6000}) {
            if (std::string(mode) != "cut" && bytes != 700) {
                continue; // each may cost the time-out
            }
            for (const auto &statement : statements) {
                const std::string what = statement.what;
                if ((!rs && what == "refresh") || (std::string(mode) == "stall" && what != "open" && what != "post")) {
                    continue;
                }
                odbctest::exec(*admin_, QStringLiteral("UPDATE rf_broken SET name = 'one' WHERE id = 1"));
                if (what == "post") {
                    rs = open();
                }
                // The row writer's answers are short.
                relay_->breakResult(mode, what == "post" ? bytes / 10 : bytes, QString::fromUtf8(statement.trigger));
                QElapsedTimer clock;
                clock.start();
                const std::string message = failure(statement.work);
                const qint64 elapsed = clock.elapsed();
                const std::string where = std::string(mode) + " after " + std::to_string(bytes) + " bytes: " +
                                          statement.what + ": " + message;
                EXPECT_NE(message, "(empty)") << where;
                const std::string first = content().substr(0, 10);
                EXPECT_TRUE(first == "1:one,2:tw" || first == "1:changed,") << where;
                if (!message.empty() && rs && what == "post") {
                    EXPECT_EQ(rs->editMode(), adEditInProgress) << where << ": the edit is kept";
                }
                // One wait for a silent link, of the time-out and the grace
                // after it; not two.
                EXPECT_LT(elapsed, (commandTimeout_ + 10) * 1000) << where;
                // The trigger taken or not, the next case starts clean.
                relay_->breakResult(mode, 1 << 30, QStringLiteral("no statement says this"));
            }
        }
    }
}

// A server that takes no writes: a post refused there says so in plain
// words, and a result opened there is read-only from the start.
TEST_P(RecordsetFaultsTest, AReadOnlyServerRefusesPlainlyAndOpensReadOnly)
{
    if (skipped_) {
        return;
    }
    createTable(QStringLiteral("rf_readonly"));
    auto rs = open();
    EXPECT_TRUE(rs->supports(adUpdate));
    odbctest::exec(*connection_,
                   sql("SET SESSION TRANSACTION READ ONLY", "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"));
    EXPECT_EQ(failure([&] { rs->setValue(1, QStringLiteral("changed")); rs->update(); }),
              "The database is read-only: it accepts no changes");
    EXPECT_EQ(content(), "1:one,2:two");
    EXPECT_EQ(rs->editMode(), adEditInProgress);

    auto again = open();
    EXPECT_EQ(again->recordCount(), 2);
    EXPECT_FALSE(again->supports(adUpdate));
    EXPECT_FALSE(again->supports(adAddNew));
    EXPECT_FALSE(again->supports(adDelete));

    if (mariaDb()) {
        // A server that is no Galera node is not asked to wait for one.
        EXPECT_EQ(odbctest::queryText(*connection_, QStringLiteral("SELECT @@session.wsrep_sync_wait")),
                  QStringLiteral("0"));
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, RecordsetFaultsTest,
                         ::testing::Values(Database{"MariaDB", Kind::MariaDB}, Database{"PostgreSQL", Kind::PostgreSQL}),
                         [](const auto &info) { return std::string(info.param.name); });

// A PostgreSQL primary with a streaming standby (scripts/test starts both):
// the standby shows the rows read-only from the start, and a data source
// that names the standby first and the primary second, wanting a server
// that takes writes, reaches the primary and writes there.
TEST(PostgreSqlStandbyTest, AStandbyOpensReadOnlyAndAHostListFindsThePrimary)
{
    if (!tbtest::requirePostgreSql()) {
        return;
    }
    const int standbyPort = qEnvironmentVariableIntValue("TB_TEST_PG_STANDBY_PORT");
    const QString hostsDsn = qEnvironmentVariable("TB_TEST_PG_HOSTS_DSN");
    if (standbyPort <= 0 || hostsDsn.isEmpty()) {
        GTEST_SKIP() << "no PostgreSQL standby (scripts/test starts one)";
    }
    ASSERT_TRUE(Runtime::initialize());
    // Made on the primary, the database reaches the standby with its rows.
    tbtest::ScratchDatabase scratch;
    ASSERT_TRUE(scratch.create(tbtest::Engine::PostgreSQL));
    auto primary = ConnectionObject::create();
    primary->open(scratch.connectionString(), {}, {}, 0);
    odbctest::exec(*primary, QStringLiteral("CREATE TABLE rf_standby (id INT PRIMARY KEY, name VARCHAR(20))"));
    odbctest::exec(*primary, QStringLiteral("INSERT INTO rf_standby VALUES (1, 'one'), (2, 'two')"));

    const QString onStandbyString = QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DRIVER=PostgreSQL;"
                                                   "Servername=127.0.0.1;Port=%1;Database=%2;Username=postgres\"")
                                        .arg(standbyPort)
                                        .arg(scratch.name());
    // The standby replays the primary's changes a moment later: the
    // database first, then its rows.
    std::unique_ptr<ConnectionObject> standby;
    const QString waitForRows = QStringLiteral("SELECT count(*) FROM rf_standby");
    for (int i = 0; i < 100; ++i) {
        try {
            if (!standby) {
                auto c = ConnectionObject::create();
                c->open(onStandbyString, {}, {}, 0);
                standby = std::move(c);
            }
            if (odbctest::queryText(*standby, waitForRows) == QLatin1String("2")) {
                break;
            }
        } catch (const EOleException &) {
        }
        QThread::msleep(100);
    }
    ASSERT_TRUE(standby != nullptr) << "the standby never had the database";
    Command command;
    command.setCommandText(QStringLiteral("SELECT * FROM rf_standby ORDER BY id"));
    command.setActiveConnection(standby.get());
    auto onStandby = Recordset::create();
    onStandby->open(command, adOpenStatic, adLockOptimistic, 0);
    EXPECT_EQ(onStandby->recordCount(), 2);
    EXPECT_FALSE(onStandby->supports(adUpdate));
    EXPECT_TRUE(onStandby->serverReadOnly()) << "the server is why: the user is told so";
    // Opened for reading, the settings are why, and nothing is to be told.
    auto reader = ConnectionObject::create();
    reader->open(QStringLiteral("Provider=MSDASQL.1;Mode=Read;Extended Properties=\"DRIVER=PostgreSQL;"
                                "Servername=127.0.0.1;Port=%1;Database=%2;Username=postgres\"")
                     .arg(standbyPort)
                     .arg(scratch.name()),
                 {}, {}, 0);
    command.setActiveConnection(reader.get());
    auto forReading = Recordset::create();
    forReading->open(command, adOpenStatic, adLockOptimistic, 0);
    EXPECT_FALSE(forReading->supports(adUpdate));
    EXPECT_FALSE(forReading->serverReadOnly());

    auto cluster = ConnectionObject::create();
    cluster->open(QStringLiteral("Provider=MSDASQL.1;Data Source=%1;User ID=postgres;Password=\"\";Initial Catalog=%2")
                      .arg(hostsDsn, scratch.name()),
                  {}, {}, 0);
    command.setActiveConnection(cluster.get());
    auto onPrimary = Recordset::create();
    onPrimary->open(command, adOpenStatic, adLockOptimistic, 0);
    ASSERT_TRUE(onPrimary->supports(adUpdate));
    EXPECT_FALSE(onPrimary->serverReadOnly());
    onPrimary->setValue(1, QStringLiteral("changed"));
    onPrimary->update();
    EXPECT_EQ(odbctest::queryText(*primary, QStringLiteral("SELECT name FROM rf_standby WHERE id = 1")),
              QStringLiteral("changed"));
}

// A primary that dies right after it answered a post's COMMIT (the answer
// lost, its port closed from then on) and a standby that is promoted 8 s
// later, as a failover manager does: the data source lists both hosts and
// wants the one that takes writes. The program keeps trying until the
// standby has taken over, finds the write there, and ends without a
// message. The standby is one of this test's own, made from the primary.
TEST(PostgreSqlFailoverTest, AStandbyPromotedLaterThanABalancerWouldIsWaitedFor)
{
    if (!tbtest::requirePostgreSql()) {
        return;
    }
    const QString socketDir = qEnvironmentVariable("TB_TEST_PG_SOCKET_DIR");
    const QString runDir = qEnvironmentVariable("TB_TEST_ODBC_DIR");
    if (socketDir.isEmpty() || runDir.isEmpty()) {
        GTEST_SKIP() << "no PostgreSQL of scripts/test";
    }
    ASSERT_TRUE(Runtime::initialize());
    tbtest::ScratchDatabase scratch;
    ASSERT_TRUE(scratch.create(tbtest::Engine::PostgreSQL));
    auto admin = ConnectionObject::create();
    admin->open(scratch.connectionString(), {}, {}, 0);
    odbctest::exec(*admin, QStringLiteral("CREATE TABLE rf_promote (id INT PRIMARY KEY, name VARCHAR(20))"));
    odbctest::exec(*admin, QStringLiteral("INSERT INTO rf_promote VALUES (1, 'one'), (2, 'two')"));

    const QString lib = QStringLiteral(TB_TEST_SUPPORT_DIR "/../../scripts/lib.sh");
    const QString dir = QFileInfo(runDir).absolutePath() + QStringLiteral("/pgpromote-%1").arg(QCoreApplication::applicationPid());
    const auto shell = [&](const QString &script, const QStringList &arguments = {}) {
        QProcess bash;
        bash.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bash.start(QStringLiteral("bash"), QStringList{QStringLiteral("-c"),
                                                       QStringLiteral("source \"$1\"; shift; ") + script,
                                                       QStringLiteral("shell"), lib}
                                               + arguments);
        bash.waitForFinished(120000);
        return QString::fromUtf8(bash.readAllStandardOutput()).trimmed();
    };
    const QString standbyPort = shell(QStringLiteral("tb_free_port"));
    ASSERT_FALSE(standbyPort.isEmpty());
    shell(QStringLiteral("owner=postgres; [[ $(id -u) -eq 0 ]] || owner=$(id -un); mkdir -p \"$1\" && chown \"$owner\" \"$1\" && "
                         "tb_pg_as_owner \"$(tb_pg_bindir)/pg_basebackup\" -h \"$2\" -p \"$3\" -U postgres -D \"$1/data\" "
                         "-R -X stream -c fast >\"$1/basebackup.log\" 2>&1 && tb_pg_start \"$1\" \"$4\" >&2"),
          {dir, socketDir, qEnvironmentVariable("TB_TEST_PG_PORT"), standbyPort});
    struct Remove {
        std::function<void()> work;
        ~Remove() { work(); }
    } remove{[&] { shell(QStringLiteral("tb_pg_stop \"$1\"; rm -rf \"$1\""), {dir}); }};

    FaultRelay relay(qEnvironmentVariableIntValue("TB_TEST_PG_PORT"));
    ASSERT_TRUE(relay.started());
    auto connection = ConnectionObject::create();
    connection->open(QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DRIVER=PostgreSQL;Database=%1;"
                                    "Username=postgres;pqopt=host=127.0.0.1,127.0.0.1 port=%2,%3 "
                                    "target_session_attrs=read-write\"")
                         .arg(scratch.name())
                         .arg(relay.port())
                         .arg(standbyPort),
                     {}, {}, 0);
    Command command;
    command.setActiveConnection(connection.get());
    command.setCommandText(QStringLiteral("SELECT * FROM rf_promote ORDER BY id"));
    auto rs = Recordset::create();
    rs->open(command, adOpenStatic, adLockOptimistic, 0);
    ASSERT_TRUE(rs->supports(adUpdate)) << "reached the primary";

    relay.loseCommitAnswer();
    relay.unlisten(); // the primary's host is gone for good
    std::thread promote([&] {
        QThread::msleep(8000);
        QProcess bash;
        bash.start(QStringLiteral("bash"), {QStringLiteral("-c"),
                                            QStringLiteral("source \"$1\"; tb_pg_as_owner \"$(tb_pg_bindir)/pg_ctl\" "
                                                           "-D \"$2/data\" -w promote >/dev/null"),
                                            QStringLiteral("promote"), lib, dir});
        bash.waitForFinished(60000);
    });
    QElapsedTimer clock;
    clock.start();
    std::string message;
    try {
        rs->setValue(1, QStringLiteral("changed"));
        rs->update();
    } catch (const Exception &e) {
        message = e.message().toStdString();
    }
    const qint64 elapsed = clock.elapsed();
    promote.join();
    RecordProperty("update_ms", int(elapsed));
    EXPECT_EQ(message, "");
    EXPECT_GE(elapsed, 7500);
    EXPECT_EQ(relay.commits(), 1) << "written once";
    EXPECT_EQ(rs->value(1), Variant(QStringLiteral("changed")));
    auto promoted = ConnectionObject::create();
    promoted->open(QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DRIVER=PostgreSQL;Servername=127.0.0.1;"
                                  "Port=%1;Database=%2;Username=postgres\"")
                       .arg(standbyPort, scratch.name()),
                   {}, {}, 0);
    EXPECT_EQ(odbctest::queryText(*promoted, QStringLiteral("SELECT string_agg(id || ':' || name, ',' ORDER BY id) "
                                                            "FROM rf_promote")),
              QStringLiteral("1:changed,2:two"));
}
