#include "adoconnection.h"
#include "connectionsetting.h"
#include "dbenv.h"
#include "odbcruntime.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tbtest;

namespace {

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
        c->setConnectionSetting(setting);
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
    table.open = query.open = true;

    query.open = false;
    c->releaseCheck();
    EXPECT_TRUE(c->connected()) << "never closed while a dataset is open";
    table.open = false;
    c->releaseCheck();
    EXPECT_FALSE(c->connected());
    EXPECT_EQ(table.closing, 1);

    c->ensureOpen();
    EXPECT_TRUE(c->connected());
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
    const QString userFile = qEnvironmentVariable("ODBCINI", QDir::homePath() + QStringLiteral("/.odbc.ini"));
    const QString systemDir = qEnvironmentVariable("ODBCSYSINI", QStringLiteral("/etc"));
    const QString notDefined = QStringLiteral("The ODBC data source \"NoSuchDsn\" is not defined: it is neither in %1 "
                                              "nor in %2/odbc.ini.\n")
                                   .arg(userFile, systemDir);
    const QString check = QStringLiteral("\nCheck the data source with \"isql -v NoSuchDsn\"");
    const QString noDsnLib = QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DRIVER=/nonexistent/libnothing.so\"");
    struct Case {
        QString connection;
        QString source;
        QString message;
    };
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
         QStringLiteral("The ODBC data source \"No Such's\" is not defined: it is neither in %1 nor in %2/odbc.ini.\n"
                        "The connection setting is the built-in default.\n"
                        "Check the data source with \"isql -v 'No Such'\\''s'\"")
             .arg(userFile, systemDir)},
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
            EXPECT_EQ(e.message(), k.message);
            EXPECT_FALSE(e.message().contains(QStringLiteral("s3cret")));
        }
        EXPECT_FALSE(c->connected());
    }
}

} // namespace
