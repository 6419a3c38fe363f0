/*
 * Tests when the connection component opens and closes and what it says when it cannot connect.
 * The fixture starts the ODBC runtime and offers stored(), which feeds a component its settings
 * after beginLoading(); a test then calls loaded(), where a stored Connected takes effect.
 * FakeDataset plays the datasets whose open state decides whether the connection may close. The
 * message tests call connectFailureText() directly or let open() fail, and strip the invisible
 * joiners where they compare a text that may hold them.
 */
#include "adoconnection.h"
#include "connectionsetting.h"
#include "dbenv.h"
#include "odbcruntime.h"
#include "unbrokentext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace tbtest;

namespace {

// The test sets open, and the connection reads it through isClientOpen(); closing counts how often
// the connection announced that it closes.
struct FakeDataset : TADOConnectionClient {
    bool open = false;
    int closing = 0;
    bool isClientOpen() const override { return open; }
    void connectionClosing() override { ++closing; }
};

struct NoLinks : SettingContext {
    void reference(const QString &, int, std::function<void(TComponent *)>) override {}
    std::function<void()> handler(const QString &, int) override { return {}; }
};

SettingValue identifier(const char *text)
{
    SettingValue v;
    v.kind = SettingValue::Identifier;
    v.text = QString::fromLatin1(text);
    return v;
}

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(odbc::Runtime::initialize());
        setting = {sqliteConnectionString(dir.filePath(QStringLiteral("c.db"))), {}, {}};
    }

    // A connection component set up from stored settings as the window does.
    std::unique_ptr<TADOConnection> stored(bool connected)
    {
        auto c = std::make_unique<TADOConnection>(nullptr);
        // This is the setting that has to win: the stored ConnectionString read below must not
        // replace it.
        c->setConnectionSetting(setting);
        // From here until loaded() a stored Connected of True is held back, as settings read
        // later, such as the connection string, are not in yet.
        c->beginLoading();
        NoLinks links;
        SettingValue str;
        str.kind = SettingValue::String;
        str.text = QStringLiteral("replaced by the program's setting");
        c->readSetting(QStringLiteral("Connected"), identifier(connected ? "True" : "False"), links);
        c->readSetting(QStringLiteral("ConnectionString"), str, links);
        c->readSetting(QStringLiteral("KeepConnection"), identifier("False"), links);
        c->readSetting(QStringLiteral("LoginPrompt"), identifier("False"), links);
        c->readSetting(QStringLiteral("Mode"), identifier("cmReadWrite"), links);
        return c;
    }

    QTemporaryDir dir;
    ConnectionSetting setting; // the program's, handed to the connection
};

TEST_F(ConnectionTest, ConnectsOnlyAtTheLoadedStepWithTheProgramSetting)
{
    FakeDataset ds; // outlives the connection, as datasets deregister first
    auto c = stored(true);
    EXPECT_FALSE(c->connected());
    EXPECT_EQ(c->connectionString(), setting.value);
    EXPECT_EQ(c->mode(), cmReadWrite);
    EXPECT_FALSE(c->keepConnection());
    EXPECT_FALSE(c->loginPrompt());
    // Neither timeout is among the settings stored() reads, so these are the component's own
    // starting values.
    EXPECT_EQ(c->connectionTimeout(), 15);
    EXPECT_EQ(c->commandTimeout(), 30);
    c->registerClient(&ds);
    c->loaded();
    EXPECT_TRUE(c->connected());
}

TEST_F(ConnectionTest, ClosesWhenTheLastOpenDatasetLetsGoAndReconnectsOnDemand)
{
    FakeDataset table;
    FakeDataset query;
    auto c = stored(true);
    c->registerClient(&table);
    c->registerClient(&query);
    c->loaded();
    // The flags are set by hand; the connection learns of a change when releaseCheck() makes it
    // ask its clients.
    table.open = query.open = true;

    query.open = false;
    c->releaseCheck();
    EXPECT_TRUE(c->connected()) << "never closed while a dataset is open";
    table.open = false;
    c->releaseCheck();
    EXPECT_FALSE(c->connected());
    // One notice for one real close: the earlier releaseCheck(), which kept the connection, sent
    // none.
    EXPECT_EQ(table.closing, 1);

    c->ensureOpen();
    EXPECT_TRUE(c->connected());
    // Both datasets are still closed here, so the connection is idle and KeepConnection alone
    // decides what releaseCheck() does.
    c->setKeepConnection(true);
    c->releaseCheck();
    EXPECT_TRUE(c->connected()) << "KeepConnection keeps an idle connection";
    c->setKeepConnection(false);  // applies the rule at once
    EXPECT_FALSE(c->connected());
}

TEST_F(ConnectionTest, ABadSettingFailsEveryConnectWithItsMessage)
{
    setting = {{}, QStringLiteral("/x.conf"), QStringLiteral("The connection setting file /x.conf is malformed at line 3: oops")};
    auto c = stored(false);
    c->loaded();
    // Tried twice because a first failure must neither use up the message nor leave the component
    // connected.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            c->open();
            FAIL() << "connected";
        } catch (const Exception &e) {
            EXPECT_EQ(e.message(), QStringLiteral("The connection setting file /x.conf is malformed at line 3: oops"));
        }
        EXPECT_FALSE(c->connected());
    }
}

// A first start with nothing set up: the message names the data source,
// where unixODBC looked for it, where the setting came from and how to
// check the data source, never the password.
TEST_F(ConnectionTest, AFailedConnectSaysWhichDataSourceWhereTheSettingCameFromAndHowToCheckIt)
{
    // unixODBC takes the user's file from ODBCINI and the system file's folder from ODBCSYSINI;
    // the fallbacks are its usual places. The expected text is built from the same variables so
    // that it holds on a machine where either is set.
    const QString userFile = qEnvironmentVariable("ODBCINI", QDir::homePath() + QStringLiteral("/.odbc.ini"));
    const QString systemDir = qEnvironmentVariable("ODBCSYSINI", QStringLiteral("/etc"));
    // Each place once: the test run's ODBCINI is the system file itself.
    const QString places = QFileInfo(userFile).canonicalFilePath() == QFileInfo(systemDir + QStringLiteral("/odbc.ini")).canonicalFilePath()
                               ? QStringLiteral("it is not in %1").arg(userFile)
                               : QStringLiteral("it is neither in %1 nor in %2/odbc.ini").arg(userFile, systemDir);
    const QString notDefined = QStringLiteral("The ODBC data source \"NoSuchDsn\" is not defined: %1.\n").arg(places);
    const QString check = QStringLiteral("\nCheck the data source with \"isql -v NoSuchDsn\"");
    const QString noDsnLib = QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DRIVER=/nonexistent/libnothing.so\"");
    struct Case {
        QString connection;
        QString source;
        QString message;
    };
    // The first three cases differ in the source alone: default and environment are fixed words
    // with sentences of their own, and a path is named as the file. In the fourth, an apostrophe
    // can't stand inside single quotes, so the shell form closes them, adds an escaped apostrophe
    // and opens them again: No Such's becomes 'No Such'\''s'.
    const Case cases[] = {
        {QStringLiteral("Provider=MSDASQL.1;Password=\"s3cret\";User ID=root;Data Source=NoSuchDsn"),
         QStringLiteral("default"), notDefined + QStringLiteral("The connection setting is the built-in default.") + check},
        {QStringLiteral("Provider=MSDASQL.1;Password=\"s3cret\";User ID=root;Data Source=NoSuchDsn"),
         QStringLiteral("environment"),
         notDefined + QStringLiteral("The connection setting comes from the environment variable TABLEBROWSER_CONNECTION.") +
             check},
        {QStringLiteral("Provider=MSDASQL.1;Password=\"s3cret\";User ID=root;Data Source=NoSuchDsn"),
         QStringLiteral("/home/u/.config/tablebrowser/tablebrowser.conf"),
         notDefined +
             QStringLiteral("The connection setting comes from the file /home/u/.config/tablebrowser/tablebrowser.conf.") +
             check},
        // A data source name that is more than a word is quoted for the shell.
        {QStringLiteral("Provider=MSDASQL.1;Data Source=No Such's"), QStringLiteral("default"),
         QStringLiteral("The ODBC data source \"No Such's\" is not defined: %1.\n"
                        "The connection setting is the built-in default.\n"
                        "Check the data source with \"isql -v 'No Such'\\''s'\"")
             .arg(places)},
        // No data source: the driver's own words, and nothing to check with isql.
        {noDsnLib, QStringLiteral("environment"),
         QStringLiteral("Cannot connect to the database: [unixODBC][Driver Manager]Can't open lib "
                        "'/nonexistent/libnothing.so' : file not found.\n"
                        "The connection setting comes from the environment variable TABLEBROWSER_CONNECTION.")},
    };
    for (const Case &k : cases) {
        setting = {k.connection, k.source, {}};
        auto c = stored(false);
        c->loaded();
        try {
            c->open();
            ADD_FAILURE() << "connected";
        } catch (const EOleException &e) {
            EXPECT_EQ(withoutJoiners(e.message()), k.message);
            EXPECT_FALSE(e.message().contains(QStringLiteral("s3cret")));
        }
        EXPECT_FALSE(c->connected());
    }
}

// Sets an environment variable for one scope, as it was afterwards.
class ScopedEnvironment {
public:
    // The initialisers save the old state before the body overwrites it. had_ is kept apart from
    // old_ because qgetenv gives an empty result for an unset variable and for an empty one alike.
    ScopedEnvironment(const char *name, const QString &value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        qputenv(name, value.toLocal8Bit());
    }
    ~ScopedEnvironment()
    {
        if (had_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }

private:
    const char *name_;
    bool had_;
    QByteArray old_;
};

// The places a data source was looked for, each named once however it is
// spelt; the paths and the command are kept whole for the box's word wrap
// (joined, and given back plain by withoutJoiners).
TEST(ConnectFailureText, NamesEachPlaceOnceAndKeepsPathsAndCommandsWhole)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("other"));
    const QString system = dir.filePath(QStringLiteral("odbc.ini"));
    // Opening for writing creates the empty file, and the temporary closes it at the end of the
    // statement. The file has to exist so that the different spellings of its path can be resolved
    // to it.
    QFile(system).open(QIODevice::WriteOnly);
    QFile::link(system, dir.filePath(QStringLiteral("link.ini")));
    struct Case {
        QString odbcIni;
        QString places;
    };
    // Three spellings reach the same file: the path itself, a doubled slash and a symbolic link.
    // It is named once, as ODBCINI spelt it. The fourth is a different path, so both places are
    // named.
    const Case cases[] = {
        {system, QStringLiteral("it is not in %1").arg(system)},
        {dir.path() + QStringLiteral("//odbc.ini"), QStringLiteral("it is not in %1//odbc.ini").arg(dir.path())},
        {dir.filePath(QStringLiteral("link.ini")), QStringLiteral("it is not in %1").arg(dir.filePath(QStringLiteral("link.ini")))},
        {dir.filePath(QStringLiteral("other/odbc.ini")),
         QStringLiteral("it is neither in %1 nor in %2").arg(dir.filePath(QStringLiteral("other/odbc.ini")), system)},
    };
    const ScopedEnvironment sysIni("ODBCSYSINI", dir.path());
    for (const Case &k : cases) {
        const ScopedEnvironment ini("ODBCINI", k.odbcIni);
        const QString text = TADOConnection::connectFailureText(QStringLiteral("Data source name not found"),
                                                                QStringLiteral("IM002"), QStringLiteral("My DSN"),
                                                                QStringLiteral("/home/u/my settings.conf"));
        EXPECT_EQ(withoutJoiners(text),
                  QStringLiteral("The ODBC data source \"My DSN\" is not defined: %1.\n"
                                 "The connection setting comes from the file /home/u/my settings.conf.\n"
                                 "Check the data source with \"isql -v 'My DSN'\"")
                      .arg(k.places));
        // withoutJoiners() above would hide missing joiners, so the raw text is searched for the
        // joined form of each path and of the command.
        EXPECT_TRUE(text.contains(unbrokenText(k.odbcIni))) << text.toStdString();
        EXPECT_TRUE(text.contains(unbrokenText(QStringLiteral("/home/u/my settings.conf"))));
        EXPECT_TRUE(text.contains(QStringLiteral("\"") + unbrokenText(QStringLiteral("isql -v 'My DSN'")) + QStringLiteral("\"")));
        // The data source's name in quotes is ordinary text.
        EXPECT_TRUE(text.startsWith(QStringLiteral("The ODBC data source \"My DSN\" is not defined: it is ")));
    }
}

// A driver's description of several lines, as libpq gives it for a host
// list: one line per host, the hint under a host joined to it, no tab.
TEST(ConnectFailureText, LaysADescriptionOutOneLinePerHostWithoutTabs)
{
    struct Case {
        const char *description;
        const char *dataSource;
        const char *text;
    };
    // A description of one host stays behind the heading; with two or more lines left, each goes
    // on a line of its own below it. A line that starts with a tab is a hint and joins the line
    // before: "refused" and "Is the server" become "refused. Is the server". The closing period is
    // added after "?" and "part" but not after a quote. In the last case CRLF counts as one break,
    // the blank line goes and the inner tab becomes a space.
    const Case cases[] = {
        {"Access denied for user 'root'@'localhost'", "MysqlConn",
         "Cannot connect to the ODBC data source \"MysqlConn\": Access denied for user 'root'@'localhost'"},
        {"connection to server at \"127.0.0.1\", port 5 failed: Connection refused\n"
         "\tIs the server running on that host and accepting TCP/IP connections?",
         "Pg",
         "Cannot connect to the ODBC data source \"Pg\": connection to server at \"127.0.0.1\", port 5 failed: "
         "Connection refused. Is the server running on that host and accepting TCP/IP connections?."},
        {"connection to server at \"127.0.0.1\", port 5433 failed: session is read-only\n"
         "connection to server at \"127.0.0.1\", port 5 failed: Connection refused\n"
         "\tIs the server running on that host and accepting TCP/IP connections?",
         "PgHosts",
         "Cannot connect to the ODBC data source \"PgHosts\":\n"
         "connection to server at \"127.0.0.1\", port 5433 failed: session is read-only\n"
         "connection to server at \"127.0.0.1\", port 5 failed: Connection refused. "
         "Is the server running on that host and accepting TCP/IP connections?."},
        {"first\r\n\r\nsecond\tpart", "",
         "Cannot connect to the database:\nfirst\nsecond part."},
    };
    for (const Case &k : cases) {
        const QString text = TADOConnection::connectFailureText(QString::fromUtf8(k.description), QStringLiteral("08001"),
                                                                QString::fromUtf8(k.dataSource), {});
        // Cuts off the advice on checking the data source, which other tests cover; where there is
        // none, section() gives the whole text.
        EXPECT_EQ(text.section(QStringLiteral("\nCheck the data source"), 0, 0).toStdString(), k.text);
    }
}

// The real thing: a host list whose first host is a standby and whose
// second takes no connections, so no host takes writes.
TEST(ConnectFailureText, AHostListWithNoHostTakingWritesSaysWhatEachHostAnswered)
{
    if (!tbtest::requirePostgreSql()) {
        return;
    }
    // An unset variable or one that is no number gives 0, which skips the test.
    const int standbyPort = qEnvironmentVariableIntValue("TB_TEST_PG_STANDBY_PORT");
    if (standbyPort <= 0) {
        GTEST_SKIP() << "no PostgreSQL standby (scripts/test starts one)";
    }
    // A port nothing listens on: bound, then let go.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets the system choose a free one; getsockname() then tells
    // which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length), 0);
    // The port is held in network byte order: on a little-endian machine 5433, bytes 15 39 in hex,
    // would read as 14613 without ntohs.
    const int deadPort = ntohs(address.sin_port);
    ::close(s);

    ASSERT_TRUE(odbc::Runtime::initialize());
    TADOConnection c(nullptr);
    // libpq pairs hosts and ports by position, so both entries are this machine with a different
    // port. target_session_attrs=read-write makes it pass over a server that is read-only and try
    // the next.
    c.setConnectionSetting({QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DRIVER=PostgreSQL;Database=tbtest;"
                                           "Username=postgres;pqopt=host=127.0.0.1,127.0.0.1 port=%1,%2 "
                                           "target_session_attrs=read-write\"")
                                .arg(standbyPort)
                                .arg(deadPort),
                            QStringLiteral("environment"),
                            {}});
    try {
        c.open();
        FAIL() << "connected";
    } catch (const EOleException &e) {
        const QStringList lines = e.message().split(QLatin1Char('\n'));
        // A heading, a line for each of the two hosts and the source of the setting; with no data
        // source there is no isql line. The ASSERT guards the indexing below.
        ASSERT_EQ(lines.size(), 4) << e.message().toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("Cannot connect to the database:"));
        EXPECT_TRUE(lines[1].contains(QStringLiteral("port %1 failed: ").arg(standbyPort))) << lines[1].toStdString();
        EXPECT_TRUE(lines[1].contains(QStringLiteral("read-only"))) << lines[1].toStdString();
        EXPECT_TRUE(lines[2].contains(QStringLiteral("port %1 failed: Connection refused. Is the server running").arg(deadPort)))
            << lines[2].toStdString();
        EXPECT_FALSE(e.message().contains(QLatin1Char('\t')));
    }
}

} // namespace
