#include "recordset.h"

#include "connectionobject.h"
#include "dbenv.h"
#include "faultrelay.h"
#include "odbcexec.h"
#include "odbcruntime.h"
#include "scratchdatabase.h"
#include "sqllog.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace odbc;

namespace {

// Collects what the statement log ("tablebrowser.sql") writes while it
// lives, with the category switched on or left as it is; every other
// message goes on to the handler before it.
class LogCapture {
public:
    explicit LogCapture(bool switchOn)
    {
        if (switchOn) {
            QLoggingCategory::setFilterRules(QStringLiteral("tablebrowser.sql.debug=true"));
        }
        current = this;
        previous = qInstallMessageHandler(handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const QStringList &lines() const { return lines_; }
    QString text() const { return lines_.join(QLatin1Char('\n')); }

    // Each pattern matched by a line after the line that matched the one
    // before; names the first that is not.
    ::testing::AssertionResult inOrder(const QStringList &patterns) const
    {
        qsizetype from = 0;
        for (const QString &pattern : patterns) {
            const QRegularExpression expression(pattern);
            while (from < lines_.size() && !expression.match(lines_.at(from)).hasMatch()) {
                ++from;
            }
            if (from == lines_.size()) {
                return ::testing::AssertionFailure()
                       << "no line matching '" << pattern.toStdString() << "' in its place in:\n"
                       << text().toStdString();
            }
            ++from;
        }
        return ::testing::AssertionSuccess();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (current && context.category && QLatin1String(context.category) == QLatin1String("tablebrowser.sql")) {
            current->lines_ << message;
        } else if (previous) {
            previous(type, context, message);
        }
    }

    static inline LogCapture *current = nullptr;
    static inline QtMessageHandler previous = nullptr;
    QStringList lines_;
};

struct Database {
    const char *name;
    tbtest::Engine engine;
};

class SqlLogTest : public ::testing::TestWithParam<Database> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(Runtime::initialize()) << "cannot load the ODBC driver manager"; }

    void SetUp() override
    {
        if (!scratch_.create(GetParam().engine)) {
            return;
        }
        auto setup = ConnectionObject::create();
        setup->open(scratch_.connectionString(), {}, {}, 0);
        odbctest::exec(*setup, QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20))"));
        odbctest::exec(*setup, QStringLiteral("INSERT INTO t VALUES (1, 'one'), (2, 'two')"));
    }

    // Opens t, changes the first row's name to "Value-Never-Logged", then
    // deletes it.
    void openPostDelete()
    {
        connection_ = ConnectionObject::create();
        connection_->open(scratch_.connectionString(), {}, {}, 0);
        Command command;
        command.setActiveConnection(connection_.get());
        command.setCommandType(adCmdTable);
        command.setCommandText(QStringLiteral("t"));
        recordset_ = Recordset::create();
        recordset_->open(command, adOpenStatic, adLockOptimistic, 0);
        recordset_->moveFirst();
        recordset_->setValue(1, QStringLiteral("Value-Never-Logged"));
        recordset_->update();
        recordset_->deleteCurrent();
        ASSERT_EQ(recordset_->recordCount(), 1);
    }

    tbtest::ScratchDatabase scratch_;
    std::unique_ptr<ConnectionObject> connection_;
    std::unique_ptr<Recordset> recordset_;
};

} // namespace

// What an open, a post and a delete send, one line per statement with its
// outcome, in the order sent; the parameters by number (and type where the
// driver's descriptors say), never by value.
TEST_P(SqlLogTest, OpenPostAndDeleteLogTheirStatementsAndOutcomesInOrder)
{
    if (!scratch_.created()) {
        return;
    }
    LogCapture log(true);
    openPostDelete();
    const QString ms = QStringLiteral(", \\d+ ms$");
    const QString table = QStringLiteral("([\"`]\\w+[\"`]\\.)*[\"`]t[\"`]");
    // The parameters' types where the driver's descriptors hold them (not
    // SQLite's); their count everywhere. PostgreSQL's UPDATE returns the
    // row's place; MariaDB's compares the name too.
    const auto parameters = [&](const char *sqlite, const char *mariaDb, const char *postgreSql) {
        const tbtest::Engine engine = GetParam().engine;
        return QLatin1String(engine == tbtest::Engine::SQLite    ? sqlite
                             : engine == tbtest::Engine::MariaDB ? mariaDb
                                                                 : postgreSql);
    };
    const QString changed = parameters("\\[2 parameters\\] -> 1 row affected",
                                       "\\[3 parameters: WVARCHAR, BIGINT, WVARCHAR\\] -> 1 row affected",
                                       "\\[2 parameters: WVARCHAR, BIGINT\\] -> result of 2 columns");
    const QString deleted =
        parameters("\\[1 parameter\\]", "\\[2 parameters: BIGINT, WVARCHAR\\]", "\\[1 parameter: BIGINT\\]");
    EXPECT_TRUE(log.inOrder({
        QStringLiteral("^connect to .* -> connected") + ms,
        QStringLiteral("^SELECT \\* FROM ") + table + QStringLiteral(" -> result of 2 columns") + ms,
        QStringLiteral("^fetched 2 rows$"),
        QStringLiteral("^BEGIN \\(auto-commit off\\) -> done") + ms,
        QStringLiteral("^UPDATE ") + table + QStringLiteral(" SET [\"`]name[\"`] = \\? WHERE .* ") + changed + ms,
        QStringLiteral("^COMMIT -> done") + ms,
        QStringLiteral("^auto-commit on -> done") + ms,
        QStringLiteral("^BEGIN \\(auto-commit off\\) -> done") + ms,
        QStringLiteral("^DELETE FROM ") + table + QStringLiteral(" WHERE [\"`]id[\"`] = \\? .*") + deleted
            + QStringLiteral(" -> 1 row affected") + ms,
        QStringLiteral("^COMMIT -> done") + ms,
        QStringLiteral("^auto-commit on -> done") + ms,
    }));
    EXPECT_FALSE(log.text().contains(QLatin1String("Value-Never-Logged"))) << log.text().toStdString();
}

// Off unless switched on: the same work writes nothing, and the category
// still lets its warnings through.
TEST_P(SqlLogTest, NothingIsLoggedWhileTheCategoryIsOff)
{
    if (!scratch_.created()) {
        return;
    }
    EXPECT_FALSE(sqlLog().isDebugEnabled());
    EXPECT_FALSE(sqlLog().isInfoEnabled());
    EXPECT_TRUE(sqlLog().isWarningEnabled());
    LogCapture log(false);
    openPostDelete();
    EXPECT_TRUE(log.lines().isEmpty()) << log.text().toStdString();
}

// A connect's line names the data source or driver and the host, never a
// password, anything written after a password without quotes (it may be a
// piece of it), nor the connection string itself. Each case's password and
// what follows it are spelled with "Pw" so that any piece shows.
TEST_P(SqlLogTest, AConnectLogsNoPasswordNorWhatFollowsAnUnquotedOne)
{
    if (!scratch_.created()) {
        return;
    }
    struct Case {
        QString connectionString;
        QStringList secret; // pieces that must not appear
        bool connects = true; // false: refused before connecting
    };
    std::vector<Case> cases;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("pw.db"));
    switch (GetParam().engine) {
    case tbtest::Engine::SQLite:
        cases = {
            {QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DRIVER=SQLite3;Database=%1;PWD={Pw1-a;Pw1-b}\"")
                 .arg(file),
             {QStringLiteral("Pw1")},
             false}, // the SQLite driver has no way to read a ';' in a value
            {QStringLiteral("Provider=MSDASQL.1;Password=\"Pw2-a;Pw2-b\";Extended Properties=\"DRIVER=SQLite3;"
                            "Database=%1\"")
                 .arg(file),
             {QStringLiteral("Pw2")},
             false},
            {QStringLiteral("Provider=MSDASQL.1;Password=\"Pw9 a\";Extended Properties=\"DRIVER=SQLite3;Database=%1\"")
                 .arg(file),
             {QStringLiteral("Pw9")}},
            {QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"PWD=Pw3-a;Pw3-b=Pw3-c;DRIVER=SQLite3;"
                            "Database=%1\"")
                 .arg(file),
             {QStringLiteral("Pw3"), QStringLiteral("SQLite3")}},
        };
        break;
    case tbtest::Engine::MariaDB:
        cases = {
            {QStringLiteral("Provider=MSDASQL.1;Password=\"Pw4-a;Pw4-b\";User ID=root;Data Source=%1")
                 .arg(tbtest::mariaDbDsn()),
             {QStringLiteral("Pw4")}},
            {QStringLiteral("Provider=MSDASQL.1;User ID=root;Password=Pw5-a;Data Source=%1").arg(tbtest::mariaDbDsn()),
             {QStringLiteral("Pw5"), tbtest::mariaDbDsn()}},
            {QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DSN=%1;UID=root;PWD={Pw6-a;Pw6-b}\"")
                 .arg(tbtest::mariaDbDsn()),
             {QStringLiteral("Pw6")}},
        };
        break;
    case tbtest::Engine::PostgreSQL:
        cases = {
            {QStringLiteral("Provider=MSDASQL.1;Password=\"Pw7-a;Pw7-b\";User ID=postgres;Data Source=%1")
                 .arg(tbtest::postgreSqlDsn()),
             {QStringLiteral("Pw7")}},
            {QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DSN=%1;UID=postgres;PWD={Pw8-a;Pw8-b}\"")
                 .arg(tbtest::postgreSqlDsn()),
             {QStringLiteral("Pw8")}},
        };
        break;
    }
    for (const Case &c : cases) {
        LogCapture log(true);
        auto connection = ConnectionObject::create();
        try {
            connection->open(c.connectionString, {}, {}, 0);
        } catch (const Exception &) {
            // A refused login is logged the same way.
        }
        connection->close();
        const QString text = log.text();
        EXPECT_EQ(bool(log.inOrder({QStringLiteral("^connect to ")})), c.connects) << c.connectionString.toStdString();
        for (const QString &piece : c.secret + QStringList{QStringLiteral("PWD"), QStringLiteral("Password"),
                                                            QStringLiteral("Provider"), QStringLiteral("Extended")}) {
            EXPECT_FALSE(text.contains(piece, Qt::CaseInsensitive))
                << piece.toStdString() << " in:\n" << text.toStdString();
        }
    }
}

// A COMMIT whose answer is lost, then a link cut as the COMMIT goes out,
// through a relay in front of the MariaDB server: the log shows the failed
// COMMIT, the link given up, the reconnect and the lookup, which finds the
// first write landed and the second not, and then the write that runs
// again.
TEST(SqlLogLinkTest, LostLinksLogTheReconnectTheLookupAndTheRetry)
{
    if (!tbtest::requireMariaDb()) {
        return;
    }
    ASSERT_TRUE(Runtime::initialize());
    tbtest::ScratchDatabase scratch;
    ASSERT_TRUE(scratch.create(tbtest::Engine::MariaDB));
    auto admin = ConnectionObject::create();
    admin->open(scratch.connectionString(), {}, {}, 0);
    odbctest::exec(*admin, QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20))"));
    odbctest::exec(*admin, QStringLiteral("INSERT INTO t VALUES (1, 'one')"));
    FaultRelay relay(qEnvironmentVariableIntValue("TB_TEST_MARIADB_PORT"));
    ASSERT_TRUE(relay.started());
    auto connection = ConnectionObject::create();
    connection->open(QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DRIVER=MariaDB;SERVER=127.0.0.1;"
                                    "PORT=%1;DATABASE=%2;USER=root\"")
                         .arg(relay.port())
                         .arg(scratch.name()),
                     {}, {}, 0);
    Command command;
    command.setActiveConnection(connection.get());
    command.setCommandText(QStringLiteral("SELECT * FROM t"));
    auto rs = Recordset::create();
    rs->open(command, adOpenStatic, adLockOptimistic, 0);

    LogCapture log(true);
    relay.loseCommitAnswer();
    rs->setValue(1, QStringLiteral("changed"));
    rs->update();
    relay.cutBeforeCommit();
    rs->setValue(1, QStringLiteral("again"));
    rs->update();
    EXPECT_EQ(odbctest::queryText(*admin, QStringLiteral("SELECT name FROM t WHERE id = 1")), QStringLiteral("again"));
    const QString host = QStringLiteral("driver MariaDB \\(MariaDB, host 127\\.0\\.0\\.1:%1\\)").arg(relay.port());
    EXPECT_TRUE(log.inOrder({
        QStringLiteral("^UPDATE .* -> 1 row affected"),
        QStringLiteral("^COMMIT -> failed: SQLSTATE \\w+ \\(native \\d+\\), connection lost"),
        QStringLiteral("^the link is found lost"),
        QStringLiteral("^disconnect$"),
        QStringLiteral("^connecting again, for up to 30 s$"),
        QStringLiteral("^connect to ") + host + QStringLiteral(" -> connected"),
        QStringLiteral("^connected again after 1 try"),
        QStringLiteral("^SELECT .* WHERE .* -> result of 2 columns"),
        QStringLiteral("^lookup of a write whose COMMIT lost its answer -> it landed"),
        QStringLiteral("^UPDATE .* -> 1 row affected"),
        QStringLiteral("^COMMIT -> failed: SQLSTATE \\w+ \\(native \\d+\\), connection lost"),
        QStringLiteral("^connect to ") + host + QStringLiteral(" -> connected"),
        QStringLiteral("^lookup of a write whose COMMIT lost its answer -> it did not land"),
        QStringLiteral("^the write runs again after SQLSTATE \\w+ \\(native \\d+\\), connection lost$"),
        QStringLiteral("^BEGIN \\(auto-commit off\\) -> done"),
        QStringLiteral("^UPDATE .* -> 1 row affected"),
        QStringLiteral("^COMMIT -> done"),
    }));
}

INSTANTIATE_TEST_SUITE_P(Databases, SqlLogTest,
                         ::testing::Values(Database{"SQLite", tbtest::Engine::SQLite},
                                           Database{"MariaDB", tbtest::Engine::MariaDB},
                                           Database{"PostgreSQL", tbtest::Engine::PostgreSQL}),
                         [](const auto &info) { return std::string(info.param.name); });
