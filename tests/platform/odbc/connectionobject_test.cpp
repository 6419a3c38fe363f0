/*
 * Runs ConnectionObject against real ODBC drivers: SQLite files in a temporary directory, and
 * MariaDB and PostgreSQL servers. The tests open connections from ADO style strings, send SQL
 * through the odbctest helpers and check state, callbacks and error texts. Much of the work goes
 * into values that contain connection string syntax: they must arrive unchanged or be refused
 * before connecting, and passwords must stay out of messages. The credential fixture keeps an
 * administrator's connection open beside the logins under test, to create their accounts first and
 * drop them at the end.
 */
#include "connectionobject.h"
#include "connectionobjectprivate.h"
#include "dbenv.h"
#include "odbcexec.h"
#include "odbcruntime.h"
#include "scratchdatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>

using odbc::ConnectionObject;

namespace {

// The outcome of an open that was expected to fail.
struct Failure {
    // True when the failure came as an EOleException, which carries a SQLSTATE from the driver or
    // driver manager. False for a plain Exception, as thrown when a value is refused before
    // connecting.
    bool ole = false;
    QString message;
    QString sqlState;
};

// Opens with the given string and turns the exception into a Failure that tests can compare.
// EOleException is caught first, since the handler for Exception would take it as well and the
// SQLSTATE would be lost.
Failure openFailure(ConnectionObject &connection, const QString &text)
{
    try {
        connection.open(text, {}, {}, odbc::adConnectUnspecified);
    } catch (const EOleException &e) {
        return {true, e.message(), e.sqlState()};
    } catch (const Exception &e) {
        return {false, e.message(), {}};
    }
    // Reached only when open did not throw. The test is marked as failed here but goes on with an
    // empty Failure, so its later expectations still run.
    ADD_FAILURE() << "open succeeded: " << text.toStdString();
    return {};
}

// A TCP port on loopback that takes connections into its backlog and never
// says a word: a server that hangs before its greeting.
class SilentListener {
public:
    // Binds port 0, which lets the system choose a free port, and asks getsockname which one it
    // was. There is no accept anywhere: the kernel completes the handshake for connections in the
    // backlog, so a client sees its connect succeed and then waits for a greeting.
    SilentListener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The checks run in order and stop at the first failure. After a failure port_ stays 0,
        // while fd_ may already hold an open socket for the destructor to close.
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(fd_, 8) != 0
            || getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot listen on loopback";
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // The object owns its descriptor. A copy would close the same number twice, perhaps after the
    // system had given it to something else.
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;

    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

class ConnectionObjectTest : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of each suite built on this fixture, so the
    // driver manager is loaded before a test opens a connection.
    static void SetUpTestSuite() { ASSERT_TRUE(odbc::Runtime::initialize()) << "cannot load the ODBC driver manager"; }

    QString dbPath(const QString &name) const { return dir_.filePath(name); }

    // Declared before connection_ because members are destroyed in reverse order: the connection
    // goes first, then the directory with its database files.
    QTemporaryDir dir_;
    std::unique_ptr<ConnectionObject> connection_ = ConnectionObject::create();
};

class MariaDbConnectionTest : public ConnectionObjectTest {
protected:
    // Done in SetUp because GoogleTest leaves out the test body after a skip or a fatal failure
    // here, so the tests themselves need no check of their own.
    void SetUp() override { tbtest::requireMariaDb(); }
};

} // namespace

TEST_F(ConnectionObjectTest, StartsWithTheAdoDefaults)
{
    EXPECT_FALSE(connection_->isOpen());
    EXPECT_EQ(connection_->mode(), odbc::adModeUnknown);
    EXPECT_EQ(connection_->cursorLocation(), odbc::adUseServer);
    // Both timeouts are in seconds.
    EXPECT_EQ(connection_->connectionTimeout(), 15);
    EXPECT_EQ(connection_->commandTimeout(), 30);
}

TEST_F(ConnectionObjectTest, OpensAndClosesSqlite)
{
    const QString text = tbtest::sqliteConnectionString(dbPath(QStringLiteral("plain.db")));
    connection_->setConnectionString(text);
    int announced = 0;
    // Runs from within open, once for each attempt, while the object still counts as closed.
    connection_->onWillConnect = [&] {
        ++announced;
        EXPECT_FALSE(connection_->isOpen());
    };
    connection_->open({}, {}, {}, odbc::adConnectUnspecified); // the stored string
    EXPECT_EQ(announced, 1);
    ASSERT_TRUE(connection_->isOpen());
    EXPECT_EQ(odbctest::queryText(*connection_, QStringLiteral("SELECT 40 + 2")), QStringLiteral("42"));

    // An open connection takes neither a new string nor a second open. Both throw, and the
    // connection stays usable until close.
    EXPECT_THROW(connection_->setConnectionString(text), Exception);
    EXPECT_THROW(connection_->open(text, {}, {}, 0), Exception);

    connection_->close();
    EXPECT_FALSE(connection_->isOpen());
    // A Mode key sets the Mode property; the drivers take the read-only
    // hint without complaint.
    connection_->close();
    // The close just above met an object that was already closed. It must do nothing, and this
    // reopening must work after it.
    connection_->open(text + QStringLiteral(";Mode=Read"), {}, {}, 0);
    EXPECT_TRUE(connection_->isOpen());
    EXPECT_EQ(connection_->mode(), odbc::adModeRead);
}

// Every path must reach the SQLite driver as it is, whatever characters
// the ODBC string syntax gives a meaning to.
TEST_F(ConnectionObjectTest, SqliteDatabasePathsArriveUnchanged)
{
    const char *const names[] = {"semi;colon.db", "brace}x{y.db", "{lead.db", "eq=;DSN=x.db", "pct%41 #?.db",
                                 "Ümlaut ä €.db", " blank .db", "quo\"te's.db"};
    for (const char *name : names) {
        // Each name gets a folder of its own, called by a plain number, so only the file name
        // carries special characters and the listing below sees no file from another case.
        const QString folder = dbPath(QString::number(qHash(QString::fromUtf8(name))));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QLatin1Char('/') + QString::fromUtf8(name);
        auto connection = ConnectionObject::create();
        connection->open(tbtest::sqliteConnectionString(path), {}, {}, 0);
        // SQLite creates the file only when it first needs it, so a table is written to be sure
        // that there is something to list.
        odbctest::exec(*connection, QStringLiteral("CREATE TABLE t (a INTEGER)"));
        connection->close();
        // Looking at the disk shows which path the driver really used. A path cut at its semicolon
        // would leave "semi" here instead of "semi;colon.db", and the query alone would still have
        // succeeded.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QString::fromUtf8(name)}) << name;
    }
}

// The SQLite driver has only narrow entry points: wide text to it and
// back goes through the driver manager's conversion.
TEST_F(ConnectionObjectTest, SqliteMessagesKeepNonAsciiText)
{
    connection_->open(tbtest::sqliteConnectionString(dbPath(QStringLiteral("text.db"))), {}, {}, 0);
    try {
        // The missing table's name is sent in the statement and comes back in the error, so one
        // failing query covers both directions. The euro sign lies outside Latin-1, which a
        // narrowing to that character set would lose.
        odbctest::exec(*connection_, QStringLiteral("SELECT * FROM tä€_missing"));
        ADD_FAILURE() << "the query succeeded";
    } catch (const EOleException &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("tä€_missing"))) << e.message().toStdString();
    }
}

namespace {

// A message that a database raises reaches the error text exactly as the
// driver gives it, trimmed of its blanks and periods at the end, whatever
// characters it holds: no trailing NULs, nothing cut. Each case: the text
// raised and how the message must end.
using RaisedCases = std::vector<std::pair<const char *, const char *>>;

// Calls `raise` once for each case and expects an EOleException every time; a call that returns
// normally counts as a failure. Only the end of the message is compared, because the tags in front
// of it differ between drivers. An exception of another type is not caught here.
void expectRaisedMessagesKept(const RaisedCases &cases, const std::function<void(const QString &)> &raise)
{
    for (const auto &[raised, ending] : cases) {
        try {
            raise(QString::fromUtf8(raised));
            ADD_FAILURE() << "nothing raised for " << raised;
        } catch (const EOleException &e) {
            EXPECT_TRUE(e.message().endsWith(QString::fromUtf8(ending))) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains(QChar(u'\0'))) << raised;
        }
    }
}

} // namespace

TEST_F(ConnectionObjectTest, SqliteRaisedMessagesKeepTheirText)
{
    connection_->open(tbtest::sqliteConnectionString(dbPath(QStringLiteral("raise.db"))), {}, {}, 0);
    odbctest::exec(*connection_, QStringLiteral("CREATE TABLE t (a TEXT)"));
    // Gives each INSERT a value of its own. The trigger aborts before the row is stored, so the
    // table stays empty throughout.
    int n = 0;
    // The driver adds SQLite's result code, so nothing is left to trim.
    const RaisedCases cases = {
        {"Prix refusé", "]Prix refusé (19)"},
        {"價格被拒絕", "]價格被拒絕 (19)"},
        {"plain ascii", "]plain ascii (19)"},
    };
    // The "]" that begins each expected ending ties the text to the driver's last bracketed tag,
    // so a character lost at the front of the message would show as well as one lost at its end.
    expectRaisedMessagesKept(cases, [&](const QString &message) {
        QString quoted = message;
        quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
        // The message is a literal inside the trigger, so the trigger is built anew for each case.
        // IF EXISTS covers the first round, when there is none yet.
        odbctest::exec(*connection_, QStringLiteral("DROP TRIGGER IF EXISTS refuse"));
        odbctest::exec(*connection_, QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON t "
                                                    "BEGIN SELECT RAISE(ABORT, '%1'); END")
                                         .arg(quoted));
        odbctest::exec(*connection_, QStringLiteral("INSERT INTO t VALUES (%1)").arg(++n));
    });
}

TEST_F(ConnectionObjectTest, RefusesAPasswordTheSqliteDriverWouldMisread)
{
    const QString evil = dbPath(QStringLiteral("evil.db"));
    // ADO quoting makes all of s3cret;Database=<evil path> one password. Handed on without
    // protection, its second half would read as another Database key and the driver would open
    // evil.db instead of good.db.
    const QString text = tbtest::sqliteConnectionString(dbPath(QStringLiteral("good.db")))
                         + QStringLiteral(";Password=\"s3cret;Database=%1\"").arg(evil);
    bool announced = false;
    connection_->onWillConnect = [&] { announced = true; };
    const Failure failure = openFailure(*connection_, text);
    // The refusal is made before the driver is involved: it is no EOleException, onWillConnect has
    // not run, and evil.db was never created. The message names the key that was refused and
    // leaves out its value.
    EXPECT_FALSE(failure.ole);
    EXPECT_TRUE(failure.message.contains(QLatin1String("'PWD' cannot be passed"))) << failure.message.toStdString();
    EXPECT_FALSE(failure.message.contains(QLatin1String("s3cret")));
    EXPECT_FALSE(announced);
    EXPECT_FALSE(connection_->isOpen());
    EXPECT_FALSE(QFileInfo::exists(evil));
}

TEST_F(ConnectionObjectTest, ReportsDriverManagerFailures)
{
    struct Case {
        QString text;
        QString sqlState;
        QString message;
    };
    // The first string fails when the data source is looked up, the second when the driver library
    // is loaded. Both answers come from unixODBC itself, before a database is reached.
    const Case cases[] = {
        {QStringLiteral("Provider=MSDASQL.1;Data Source=TbNoSuchDsn"), QStringLiteral("IM002"),
         QStringLiteral("[unixODBC][Driver Manager]Data source name not found and no default driver specified")},
        {QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DRIVER=/nonexistent/libnothing.so\""),
         QStringLiteral("01000"),
         QStringLiteral("[unixODBC][Driver Manager]Can't open lib '/nonexistent/libnothing.so' : file not found")},
    };
    // The same object goes through both failures and then the successful open below, so whatever a
    // failed attempt leaves behind would show up there.
    for (const Case &c : cases) {
        const Failure failure = openFailure(*connection_, c.text);
        EXPECT_TRUE(failure.ole) << c.text.toStdString();
        EXPECT_EQ(failure.sqlState, c.sqlState);
        EXPECT_EQ(failure.message, c.message);
        EXPECT_FALSE(connection_->isOpen());
    }
    // The object stays usable after a failed open.
    connection_->open(tbtest::sqliteConnectionString(dbPath(QStringLiteral("after.db"))), {}, {}, 0);
    EXPECT_TRUE(connection_->isOpen());
}

TEST_F(ConnectionObjectTest, MarkDeadClosesAndAnnouncesOnce)
{
    connection_->open(tbtest::sqliteConnectionString(dbPath(QStringLiteral("dead.db"))), {}, {}, 0);
    int announced = 0;
    // The object must already count as closed when the callback runs, so that a handler asking
    // isOpen gets the new state.
    connection_->onDisconnect = [&] {
        ++announced;
        EXPECT_FALSE(connection_->isOpen());
    };
    // An ordinary failure leaves the connection alone.
    EXPECT_FALSE(odbc::ConnectionObjectPrivate::of(*connection_).handleFailure(
        odbc::Diagnostics({{QStringLiteral("42000"), 1064, QStringLiteral("syntax error")}})));
    EXPECT_TRUE(connection_->isOpen());
    // handleFailure returns whether the diagnostics mean that the connection is lost. SQLSTATE
    // class 08 stands for connection errors, so 08S01 closes the object, while 42000 above, a
    // syntax error, left it open.
    EXPECT_TRUE(odbc::ConnectionObjectPrivate::of(*connection_).handleFailure(
        odbc::Diagnostics({{QStringLiteral("08S01"), 2013, QStringLiteral("Lost connection")}})));
    EXPECT_FALSE(connection_->isOpen());
    // The connection is already marked as dead by the call before. Marking it again must not
    // announce a second time.
    odbc::ConnectionObjectPrivate::of(*connection_).markDead();
    EXPECT_EQ(announced, 1);
}

TEST_F(MariaDbConnectionTest, OpensAndClosesMariaDb)
{
    connection_->open(tbtest::mariaDbConnectionString(), {}, {}, 0);
    ASSERT_TRUE(connection_->isOpen());
    EXPECT_EQ(odbc::ConnectionObjectPrivate::of(*connection_).driverKind(), odbc::DriverKind::MariaDb);
    // DATABASE() names the schema the session works in, which shows that the connection string's
    // settings reached the server.
    EXPECT_EQ(odbctest::queryText(*connection_, QStringLiteral("SELECT DATABASE()")), QStringLiteral("tbtest"));
    connection_->close();
    EXPECT_FALSE(connection_->isOpen());
}

// The found-rows option: an UPDATE that writes a row's own values back
// still counts the row.
TEST_F(MariaDbConnectionTest, UpdateCountsMatchedRows)
{
    tbtest::ScratchDatabase scratch;
    ASSERT_TRUE(scratch.create(tbtest::Engine::MariaDB));
    connection_->open(scratch.connectionString(), {}, {}, 0);
    odbctest::exec(*connection_, QStringLiteral("DROP TABLE IF EXISTS tb_platform_found_rows"));
    odbctest::exec(*connection_, QStringLiteral("CREATE TABLE tb_platform_found_rows (id INT PRIMARY KEY, v INT)"));
    odbctest::exec(*connection_, QStringLiteral("INSERT INTO tb_platform_found_rows VALUES (1, 5), (2, 6)"));
    // Row 1 already holds 5, so only row 2 changes. A count of changed rows would be 1; the count
    // of matched rows is 2.
    EXPECT_EQ(odbctest::exec(*connection_, QStringLiteral("UPDATE tb_platform_found_rows SET v = 5")), 2);
    odbctest::exec(*connection_, QStringLiteral("DROP TABLE tb_platform_found_rows"));
}

TEST_F(MariaDbConnectionTest, SignalledMessagesKeepTheirText)
{
    connection_->open(tbtest::mariaDbConnectionString(), {}, {}, 0);
    // The text is a parameter, so one procedure serves all the cases. OR REPLACE takes over one
    // left behind by an interrupted run.
    odbctest::exec(*connection_, QStringLiteral("CREATE OR REPLACE PROCEDURE tb_platform_refuse(m VARCHAR(200)) "
                                                "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = m"));
    // The server keeps signalled texts in three-byte UTF-8: a character
    // beyond it arrives as "?".
    // The driver's and the server's version tags in front are dropped.
    const RaisedCases cases = {
        {"Prix refusé", "Prix refusé"},
        {"價格被拒絕", "價格被拒絕"},
        {"Zeile für Kunde 7", "Zeile für Kunde 7"},
        {"Preis \xF0\x9F\x98\x80 abgelehnt", "Preis ? abgelehnt"},
        {"Bestand zu klein für Größe ä. \n", "Bestand zu klein für Größe ä"},
        {"plain ascii", "plain ascii"},
    };
    expectRaisedMessagesKept(cases, [&](const QString &message) {
        QString quoted = message;
        quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
        // The shared helper compares only the end of a message and would accept tags left in front
        // of it. This handler checks the start and then rethrows the same exception, which the
        // helper still has to see.
        try {
            odbctest::exec(*connection_, QStringLiteral("CALL tb_platform_refuse('%1')").arg(quoted));
        } catch (const EOleException &e) {
            EXPECT_FALSE(e.message().startsWith(QLatin1Char('['))) << e.message().toStdString();
            throw;
        }
    });
    odbctest::exec(*connection_, QStringLiteral("DROP PROCEDURE tb_platform_refuse"));
}

TEST_F(MariaDbConnectionTest, RefusedLoginKeepsThePasswordOut)
{
    // The DSN named inside the password must not be the one used: the
    // server, not the driver manager, answers.
    const QString text = tbtest::mariaDbConnectionString()
                         + QStringLiteral(";Password=\"s3cret;DSN=TbNoSuchDsn}{\"\"x\"");
    const Failure failure = openFailure(*connection_, text);
    EXPECT_TRUE(failure.ole);
    // SQLSTATE 28000 is a refused login and can come only from a server that was reached. Had the
    // DSN inside the password been used, the driver manager would have answered with IM002.
    EXPECT_EQ(failure.sqlState, QStringLiteral("28000")) << failure.message.toStdString();
    EXPECT_TRUE(failure.message.contains(QLatin1String("Access denied"))) << failure.message.toStdString();
    EXPECT_FALSE(failure.message.contains(QLatin1String("s3cret")));
    EXPECT_FALSE(connection_->isOpen());

    // A password equal to the user name: the refusal still names the user.
    const Failure same = openFailure(*connection_, tbtest::mariaDbConnectionString() +
                                                       QStringLiteral(";User ID=tb_nobody;Password=tb_nobody"));
    EXPECT_EQ(same.sqlState, QStringLiteral("28000")) << same.message.toStdString();
    // User name and password are the same word here. Removing the password wherever it occurs in
    // the text would take the user name away too.
    EXPECT_TRUE(same.message.contains(QLatin1String("Access denied for user 'tb_nobody'"))) << same.message.toStdString();
}

// A password full of ODBC syntax reaches the server exactly.
TEST_F(MariaDbConnectionTest, HostilePasswordArrivesUnchanged)
{
    // Holds a semicolon, a DSN key, braces in the wrong order, a double quote and non-ASCII
    // letters. It has no single quote, so it can stand in the SQL literal below without doubling.
    const QString password = QStringLiteral("p;DSN=TbNoSuchDsn}{\"q}ä€");
    connection_->open(tbtest::mariaDbConnectionString(), {}, {}, 0);
    odbctest::exec(*connection_, QStringLiteral("DROP USER IF EXISTS tb_platform_hostile"));
    odbctest::exec(*connection_, QStringLiteral("CREATE USER tb_platform_hostile IDENTIFIED BY '%1'").arg(password));
    odbctest::exec(*connection_, QStringLiteral("GRANT SELECT ON tbtest.* TO tb_platform_hostile"));

    auto other = ConnectionObject::create();
    // In an ADO string a double quote inside a quoted value is written twice, so the password's
    // one quote is doubled before it is put in.
    EXPECT_NO_THROW(other->open(QStringLiteral("Provider=MSDASQL.1;Data Source=%1;User ID=tb_platform_hostile;"
                                               "Password=\"%2\"")
                                    .arg(tbtest::mariaDbDsn(), QString(password).replace(QLatin1String("\""),
                                                                                         QLatin1String("\"\""))),
                                {}, {}, 0));
    // EXPECT_NO_THROW records a failure but does not end the test, so a connection that did not
    // open has to be passed over here.
    if (other->isOpen()) {
        EXPECT_TRUE(odbctest::queryText(*other, QStringLiteral("SELECT CURRENT_USER()"))
                        .startsWith(QLatin1String("tb_platform_hostile@")));
    }
    // The same through open's own arguments, which override the string's.
    auto third = ConnectionObject::create();
    EXPECT_NO_THROW(third->open(tbtest::mariaDbConnectionString(), QStringLiteral("tb_platform_hostile"), password, 0));
    // Both sessions end before their account is dropped.
    other.reset();
    third.reset();
    odbctest::exec(*connection_, QStringLiteral("DROP USER tb_platform_hostile"));
}

TEST_F(MariaDbConnectionTest, NoticesAConnectionTheServerCut)
{
    connection_->open(tbtest::mariaDbConnectionString(), {}, {}, 0);
    // The server's own number for this session, which KILL needs. It has to be read while the
    // connection still works.
    const QString id = odbctest::queryText(*connection_, QStringLiteral("SELECT CONNECTION_ID()"));
    auto killer = ConnectionObject::create();
    killer->open(tbtest::mariaDbConnectionString(), {}, {}, 0);
    odbctest::exec(*killer, QStringLiteral("KILL %1").arg(id));

    int announced = 0;
    connection_->onDisconnect = [&] { ++announced; };
    // Filled inside the block below and used after it. By then the statement handle is freed, so
    // handleFailure can close the connection with no statement left on it.
    std::optional<odbc::Diagnostics> diagnostics;
    {
        odbc::StatementHandle statement =
            odbc::allocateHandle<SQL_HANDLE_STMT>(odbc::ConnectionObjectPrivate::of(*connection_).handle());
        // Spelled out unit by unit because SQLWCHAR has 16 bits with unixODBC, while a wide
        // literal on Linux has 32 bits for each character. The closing 0 is what SQL_NTS relies on
        // to find the end.
        std::vector<SQLWCHAR> sql{'S', 'E', 'L', 'E', 'C', 'T', ' ', '1', 0};
        ASSERT_EQ(odbc::api().SQLExecDirectW(statement.get(), sql.data(), SQL_NTS), SQL_ERROR);
        // ODBC keeps diagnostics with the handle that failed, so they must be read before the
        // statement is freed at the end of this block.
        diagnostics = odbc::Diagnostics::read(SQL_HANDLE_STMT, statement.get());
    }
    EXPECT_TRUE(odbc::ConnectionObjectPrivate::of(*connection_).handleFailure(*diagnostics))
        << diagnostics->exception().message().toStdString();
    EXPECT_EQ(announced, 1);
    EXPECT_FALSE(connection_->isOpen());
}

// The MariaDB driver ignores SQL_ATTR_LOGIN_TIMEOUT; the connect must still
// give up in time when the server accepts but never greets.
TEST_F(MariaDbConnectionTest, GivesUpOnAServerThatNeverAnswers)
{
    SilentListener listener;
    // One value well below the default of 15 seconds and the default itself, so a fixed limit that
    // ignores the property cannot pass both rounds.
    for (const int timeout : {2, 15}) {
        auto connection = ConnectionObject::create();
        connection->setConnectionTimeout(timeout);
        QElapsedTimer timer;
        timer.start();
        // Names the driver directly instead of a data source, so that the listener's port can be
        // given in the string.
        const Failure failure = openFailure(
            *connection, QStringLiteral("Provider=MSDASQL.1;Password=s3cret;Extended Properties=\"DRIVER={MariaDB};"
                                        "SERVER=127.0.0.1;PORT=%1;USER=root\"")
                             .arg(listener.port()));
        const qint64 elapsed = timer.elapsed();
        EXPECT_TRUE(failure.ole);
        EXPECT_TRUE(failure.sqlState.startsWith(QLatin1String("08"))) << failure.message.toStdString();
        EXPECT_FALSE(failure.message.contains(QLatin1String("s3cret")));
        // The lower bound catches an open that fails at once, such as a refused connection, which
        // would prove nothing about the timeout. With 2 seconds the failure must come between 1500
        // and 4000 ms, with 15 seconds between 14500 and 17000 ms.
        EXPECT_GE(elapsed, timeout * 1000 - 500) << "timeout " << timeout;
        EXPECT_LE(elapsed, (timeout + 2) * 1000) << "timeout " << timeout;
    }
}

namespace {

// ADO value in double quotes, inner quotes doubled.
QString adoQuoted(const QString &value)
{
    // Turns quo"te's into "quo""te's". The argument is copied first because QString::replace
    // changes the string it is called on.
    return QLatin1Char('"') + QString(value).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

// The SQL counterpart, with single quotes: quo"te's becomes 'quo"te''s'.
QString sqlLiteral(const QString &value)
{
    return QLatin1Char('\'') + QString(value).replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
}

// Values full of what the connection string's syntax gives a meaning to.
// Each is used as a password (and, on PostgreSQL, as a user name); what the
// server sees must be exactly what was written, or the value must be
// refused before anything is sent.
struct CredentialCase {
    const char *value;
    // The MariaDB driver drops blanks at the ends of a value, even inside
    // braces: it cannot take such a password.
    bool mariaDbRefusesAsPassword;
    // psqlODBC reads a user name bare: it cannot take these at all.
    bool postgreSqlRefusesAsUser;
};
// The names refused on PostgreSQL each contain a semicolon or begin with a brace. A brace further
// in, as in "in{side" or "close}brace}", goes through, as do blanks at the ends and quotes.
const CredentialCase kCredentialCases[] = {
    {"plain", false, false},
    {"semi;colon", false, true},
    {"{brace", false, true},
    {"in{side", false, false},
    {"close}brace}", false, false},
    {"e=qual", false, false},
    {" blanks at ends ", true, false},
    {"quo\"te's", false, false},
    {"\xc3\xa4\xe2\x82\xac\xe4\xb8\xad", false, false}, // ä€中
    {"x;DSN=TbNoSuchDsn;UID=postgres}{", false, true},
};

enum class Server { MariaDB, PostgreSQL };

// Runs the same credential tests on each server. admin_ creates the accounts, loginAs tries them
// over connections of its own, and TearDown drops whatever createUser noted down.
class CredentialTest : public ConnectionObjectTest, public ::testing::WithParamInterface<Server> {
protected:
    void SetUp() override
    {
        // The result is kept for the test bodies, which return early when it is false. In that
        // case admin_ is never opened.
        ready_ = GetParam() == Server::MariaDB ? tbtest::requireMariaDb() : tbtest::requirePostgreSql();
        if (ready_) {
            admin_->open(GetParam() == Server::MariaDB ? tbtest::mariaDbConnectionString()
                                                       : tbtest::postgreSqlConnectionString(),
                         {}, {}, 0);
        }
    }
    // Runs after failed tests too. A DROP that fails is passed over so that the remaining accounts
    // are still removed; with no accounts noted, admin_ is not touched.
    void TearDown() override
    {
        for (const QString &user : users_) {
            try {
                odbctest::exec(*admin_, QStringLiteral("DROP USER %1").arg(user));
            } catch (const EOleException &) {
            }
        }
    }

    // Creates a login `name` with `password`; returns it as SQL names it.
    QString createUser(const QString &name, const QString &password)
    {
        // MariaDB names an account as a literal with a host, 'tb_cs_0'@'%', and PostgreSQL as a
        // quoted identifier, "tb_cs_0". Quoting the identifier also keeps its case and its special
        // characters.
        const QString user = GetParam() == Server::MariaDB
                                 ? sqlLiteral(name) + QStringLiteral("@'%'")
                                 : QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QLatin1String("\"\""))
                                       + QLatin1Char('"');
        // An account left by an interrupted run would make the CREATE fail, or keep an old
        // password.
        odbctest::exec(*admin_, QStringLiteral("DROP USER IF EXISTS %1").arg(user));
        odbctest::exec(*admin_, GetParam() == Server::MariaDB
                                    ? QStringLiteral("CREATE USER %1 IDENTIFIED BY %2").arg(user, sqlLiteral(password))
                                    : QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD %2").arg(user, sqlLiteral(password)));
        // Noted as soon as the account exists, before the grant, so TearDown drops it even if the
        // grant throws.
        users_ << user;
        if (GetParam() == Server::MariaDB) {
            // The data source opens database tbtest, which needs a grant.
            odbctest::exec(*admin_, QStringLiteral("GRANT SELECT ON tbtest.* TO %1").arg(user));
        }
        return user;
    }

    QString dsn() const { return GetParam() == Server::MariaDB ? tbtest::mariaDbDsn() : tbtest::postgreSqlDsn(); }

    // The user the server says it serves, or the refusal's message.
    QString loginAs(const QString &user, const QString &password)
    {
        auto connection = ConnectionObject::create();
        try {
            // The three values go in through a single arg call, which replaces all the places in
            // one pass. With chained calls, a "%2" or "%3" inside a user name would itself be
            // filled in.
            connection->open(QStringLiteral("Provider=MSDASQL.1;Data Source=%1;User ID=%2;Password=%3")
                                 .arg(dsn(), adoQuoted(user), adoQuoted(password)),
                             {}, {}, 0);
        } catch (const Exception &e) {
            // Covers refusals made before connecting as well as those of the server. The prefix
            // keeps a refusal from being taken for a user name.
            return QStringLiteral("refused: ") + e.message();
        }
        // MariaDB names the account as user@host.
        return odbctest::queryText(*connection, GetParam() == Server::MariaDB
                                                    ? QStringLiteral("SELECT SUBSTRING_INDEX(CURRENT_USER(), '@', 1)")
                                                    : QStringLiteral("SELECT current_user"));
    }

    bool ready_ = false;
    std::unique_ptr<ConnectionObject> admin_ = ConnectionObject::create();
    // Names already quoted for SQL, as createUser returns them, ready to be put after DROP USER.
    QStringList users_;
};

} // namespace

TEST_P(CredentialTest, PasswordsArriveAsWritten)
{
    if (!ready_) {
        return;
    }
    // Numbers the accounts tb_cs_0, tb_cs_1 and so on. The user name stays plain, so only the
    // password is put to the test.
    int index = 0;
    for (const CredentialCase &c : kCredentialCases) {
        const QString value = QString::fromUtf8(c.value);
        SCOPED_TRACE(c.value);
        const QString user = QStringLiteral("tb_cs_%1").arg(index++);
        createUser(user, value);
        if (GetParam() == Server::MariaDB && c.mariaDbRefusesAsPassword) {
            // The account was created with this very password, so the server would accept it. The
            // refusal expected here is the one made before connecting.
            const QString result = loginAs(user, value);
            EXPECT_TRUE(result.startsWith(QLatin1String("refused: The value of 'PWD' cannot be passed")))
                << result.toStdString();
            continue;
        }
        // The server's answer is compared, not just the success of the open: had part of the
        // password been read as another UID, the login could have been for someone else.
        EXPECT_EQ(loginAs(user, value), user);
        // A password that differs only in what quoting could lose is refused.
        const QString refused = loginAs(user, value + QLatin1Char('}'));
        EXPECT_TRUE(refused.startsWith(QLatin1String("refused: "))) << refused.toStdString();
        // Very short values are left out, since a few characters may turn up in a message by
        // chance. Of the table's values this concerns only the one with three non-ASCII
        // characters.
        EXPECT_FALSE(refused.contains(value) && value.size() >= 4) << "the password shows in the message";
    }
}

// psqlODBC takes a user name (and every attribute but the password) bare:
// what it cannot take unchanged is refused before connecting, the rest
// arrives as written.
TEST_P(CredentialTest, UserNamesArriveAsWrittenOrAreRefused)
{
    if (!ready_ || GetParam() != Server::PostgreSQL) {
        return;
    }
    for (const CredentialCase &c : kCredentialCases) {
        const QString value = QString::fromUtf8(c.value);
        SCOPED_TRACE(c.value);
        // The account is created under the exact name, even for names that will be refused, so a
        // refusal below cannot come from a user the server does not know. The password is plain,
        // which leaves the name as the only difficulty.
        createUser(value, QStringLiteral("pw"));
        const QString result = loginAs(value, QStringLiteral("pw"));
        if (c.postgreSqlRefusesAsUser) {
            EXPECT_TRUE(result.startsWith(QLatin1String("refused: The value of 'UID' cannot be passed")))
                << result.toStdString();
        } else {
            EXPECT_EQ(result, value);
        }
    }
}

// Each server gets its own named instance, so a failure shows at once which one it belongs to.
INSTANTIATE_TEST_SUITE_P(Servers, CredentialTest, ::testing::Values(Server::MariaDB, Server::PostgreSQL),
                         [](const auto &info) { return info.param == Server::MariaDB ? "MariaDB" : "PostgreSQL"; });

TEST_F(ConnectionObjectTest, OpensPostgreSqlThroughItsDsn)
{
    if (!tbtest::requirePostgreSql()) {
        return;
    }
    connection_->open(tbtest::postgreSqlConnectionString(), {}, {}, 0);
    ASSERT_TRUE(connection_->isOpen());
    // The kind is worked out for a connection opened by data source name, where the string itself
    // need not name a driver.
    EXPECT_EQ(odbc::ConnectionObjectPrivate::of(*connection_).driverKind(), odbc::DriverKind::PostgreSql);
    EXPECT_EQ(odbctest::queryText(*connection_, QStringLiteral("SELECT current_database()")), QStringLiteral("tbtest"));
}
