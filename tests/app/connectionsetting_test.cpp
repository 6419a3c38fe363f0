/*
 * These tests pin down where the connection string comes from and how a damaged setting file is
 * reported. Each builds its own process environment and hands it to load or configFilePath, or
 * hands text straight to parseFile, so the settings of the account running the tests have no
 * influence. A result carries a value, its source and an error, and the checks read these
 * together.
 */
#include "connectionconfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// HOME names a folder that should not exist, so a setting can only come from configHome or from a
// variable the test adds.
QProcessEnvironment envWithConfig(const QString &configHome)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent-home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    return env;
}

// Returns void because ASSERT_TRUE needs that. The file closes when f goes out of scope, so its
// text is on disk before the caller loads it.
void writeConfig(const QString &configHome, const QByteArray &text)
{
    QDir().mkpath(configHome + QStringLiteral("/tablebrowser"));
    QFile f(configHome + QStringLiteral("/tablebrowser/tablebrowser.conf"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

TEST(ConnectionSetting, EnvironmentWinsOverFileAndFileOverDefault)
{
    QTemporaryDir dir;
    QProcessEnvironment env = envWithConfig(dir.path());

    ConnectionSetting s = connectionconfig::load(env);
    EXPECT_EQ(s.value,
              QStringLiteral("Provider=MSDASQL.1;Password=\"\";Persist Security Info=True;User ID=root;"
                             "Data Source=MysqlConn;Mode=ReadWrite"));
    EXPECT_EQ(s.source, QStringLiteral("default"));

    // The text mixes a CRLF comment, an empty line and spaces around the first "=". Only that "="
    // separates, so the value keeps its own: "Data Source=Other;User ID=me".
    writeConfig(dir.path(), "# mine\r\n\nConnectionString = Data Source=Other;User ID=me\n");
    s = connectionconfig::load(env);
    ASSERT_TRUE(s.isValid()) << s.error.toStdString();
    EXPECT_EQ(s.value, QStringLiteral("Data Source=Other;User ID=me"));

    env.insert(QStringLiteral("TABLEBROWSER_CONNECTION"), QStringLiteral("Data Source=FromEnv"));
    s = connectionconfig::load(env);
    EXPECT_EQ(s.value, QStringLiteral("Data Source=FromEnv"));
    EXPECT_EQ(s.source, QStringLiteral("environment"));
}

TEST(ConnectionSetting, RelativeConfigHomeFallsBackToHome)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), QStringLiteral("/home/u"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("relative/dir"));
    EXPECT_EQ(connectionconfig::configFilePath(env), QStringLiteral("/home/u/.config/tablebrowser/tablebrowser.conf"));
}

TEST(ConnectionSetting, MalformedFilesAreRejectedWithoutEchoingValues)
{
    const std::pair<const char *, const char *> cases[] = {
        {"just text\n", "line 1: expected ConnectionString="},
        {"# ok\nPassword=secret\n", "line 2: unknown setting \"Password\""},
        {"ConnectionString=a\nConnectionString=b\n", "line 2: ConnectionString is given twice"},
        {"# nothing\n", "holds no ConnectionString line"},
    };
    for (const auto &[text, fragment] : cases) {
        const ConnectionSetting s = connectionconfig::parseFile(QString::fromUtf8(text), QStringLiteral("/x.conf"));
        EXPECT_FALSE(s.isValid()) << text;
        EXPECT_TRUE(s.error.contains(QString::fromUtf8(fragment))) << s.error.toStdString();
        EXPECT_FALSE(s.error.contains(QStringLiteral("secret")));
        EXPECT_TRUE(s.value.isEmpty());
    }
}

TEST(ConnectionSetting, UnreadableFileIsAnError)
{
    QTemporaryDir dir;
    // A folder where the file should be cannot be read as one.
    QDir().mkpath(dir.path() + QStringLiteral("/tablebrowser/tablebrowser.conf"));
    const ConnectionSetting s = connectionconfig::load(envWithConfig(dir.path()));
    EXPECT_FALSE(s.isValid());
    EXPECT_TRUE(s.error.startsWith(QStringLiteral("Cannot read the connection setting file"))) << s.error.toStdString();
}

} // namespace
