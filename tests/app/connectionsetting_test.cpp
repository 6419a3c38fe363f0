/*
 * Tests where the connection string comes from and when a setting file is refused. Each test that
 * calls load() builds its own environment object and a temporary config folder, so neither the
 * user's settings nor the process environment has a say. load() picks the source and reads the
 * file, while parseFile() is called directly for the wording of syntax errors. A refused setting
 * carries a message in error, and that message must not give away a password the file held.
 */
#include "connectionconfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Starts from an empty environment, not the process's, and points HOME at a folder that isn't
// there, so a lookup that falls back to HOME finds no real setting.
QProcessEnvironment envWithConfig(const QString &configHome)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent-home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    return env;
}

void writeConfig(const QString &configHome, const QByteArray &text)
{
    QDir().mkpath(configHome + QStringLiteral("/tablebrowser"));
    QFile f(configHome + QStringLiteral("/tablebrowser/tablebrowser.conf"));
    // A failed ASSERT leaves this helper but not the test that called it.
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

    // The comment ends in CRLF, a blank line follows and spaces surround the equals sign: all of
    // it is tolerated. The value starts after the first equals sign, so those inside it stay part
    // of it.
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
    // Each text is paired with a part of its message. An unknown name is quoted in the second
    // case, but in the fourth the line follows a ConnectionString and could be the rest of a value
    // broken in two, so its name is not repeated.
    const std::pair<const char *, const char *> cases[] = {
        {"just text\n", "line 1: expected ConnectionString="},
        {"# ok\nPassword=secret\n", "line 2: unknown setting \"Password\""},
        {"ConnectionString=a\nConnectionString=b\n", "line 2: ConnectionString is given twice"},
        {"ConnectionString=Password=Tr0ub4dor;\nsecret=Battery\n", "line 2: unknown setting after the ConnectionString"},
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
    // A folder fails to read for root as well, whom permission bits would not stop.
    const ConnectionSetting s = connectionconfig::load(envWithConfig(dir.path()));
    EXPECT_FALSE(s.isValid());
    EXPECT_TRUE(s.error.startsWith(QStringLiteral("Cannot read the connection setting file"))) << s.error.toStdString();
}

// Only a regular file of a sane size is read: a FIFO would block the start
// for ever, a link to a device would read until memory runs out. Each ends
// at once with a message naming what the file is.
TEST(ConnectionSetting, ReadsOnlyRegularFilesOfASaneSize)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/tablebrowser");
    const QString path = folder + QStringLiteral("/tablebrowser.conf");
    const QByteArray name = QFile::encodeName(path);
    struct Case {
        const char *what;
        std::function<void()> make;
        const char *expected;
    };
    const Case cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(name.constData(), 0600), 0); }, "it is a FIFO, not a regular file"},
        {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", name.constData()), 0); },
         "it is a device, not a regular file"},
        {"oversized file",
         [&] {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // A well-formed line apart from its size: 17 characters of name and equals sign and
             // the line break put the file 18 bytes over the limit.
             f.write("ConnectionString=" + QByteArray(connectionconfig::kMaxFileSize, 'x') + "\n");
         },
         "it is larger than 64 KiB"},
    };
    for (const Case &c : cases) {
        // mkfifo and symlink fail when the name is taken, so what the last case made has to go
        // first.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        c.make();
        // Runs on a thread of its own, so a load that blocks is noticed after 10 s.
        auto loading = std::async(std::launch::async, [&] { return connectionconfig::load(envWithConfig(dir.path())); });
        if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let a reader stuck on the FIFO go, so the test can end.
            const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            // Opening a FIFO for writing without blocking fails while nobody reads it. When it
            // succeeds, opening and closing it gives the stuck reader its end of file.
            if (writer >= 0) {
                ::close(writer);
            }
            ADD_FAILURE() << c.what << ": still reading after 10 s";
            // The thread still uses dir and must be done before the next case replaces the file.
            loading.wait();
            continue;
        }
        const ConnectionSetting s = loading.get();
        EXPECT_FALSE(s.isValid()) << c.what;
        EXPECT_TRUE(s.error.contains(QString::fromUtf8(c.expected))) << c.what << ": " << s.error.toStdString();
        EXPECT_TRUE(s.error.contains(path)) << s.error.toStdString();
    }
}

// A file that gives a password is not used while other users may read or
// change it; one without a password, or private to its owner, is.
TEST(ConnectionSetting, RefusesAPasswordOthersCanRead)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/tablebrowser/tablebrowser.conf");
    struct Case {
        const char *text;
        QFile::Permissions permissions;
        bool used;
    };
    const auto owner = QFile::ReadOwner | QFile::WriteOwner;
    // One bit beyond the owner's is enough to refuse: group read alone, or write for others alone.
    // A password also counts when it is nested in Extended Properties as PWD, while an empty one
    // leaves the file usable even when others can read it.
    const Case cases[] = {
        {"ConnectionString=Data Source=x;Password=s3cret\n", owner | QFile::ReadGroup | QFile::ReadOther, false},
        {"ConnectionString=Data Source=x;Password=s3cret\n", owner | QFile::ReadGroup, false},
        {"ConnectionString=Data Source=x;Password=s3cret\n", owner | QFile::WriteOther, false},
        {"ConnectionString=Extended Properties='PWD=s3cret'\n", owner | QFile::ReadOther, false},
        {"ConnectionString=Data Source=x;Password=s3cret\n", owner, true},
        {"ConnectionString=Data Source=x;Password=\"\";User ID=me\n", owner | QFile::ReadGroup | QFile::ReadOther, true},
    };
    for (const Case &c : cases) {
        QFile::remove(path);
        writeConfig(dir.path(), c.text);
        // Set explicitly because the mode of a new file depends on the umask.
        ASSERT_TRUE(QFile::setPermissions(path, c.permissions));
        const ConnectionSetting s = connectionconfig::load(envWithConfig(dir.path()));
        EXPECT_EQ(s.isValid(), c.used) << c.text << " " << s.error.toStdString();
        if (!c.used) {
            EXPECT_TRUE(s.error.contains(QStringLiteral("other users can reach it"))) << s.error.toStdString();
            EXPECT_TRUE(s.error.contains(QStringLiteral("chmod 600 ") + path)) << s.error.toStdString();
            EXPECT_FALSE(s.error.contains(QStringLiteral("s3cret")));
            EXPECT_TRUE(s.value.isEmpty());
        }
    }
}

// The path is the environment's: a line break in it shows as a mark and
// starts no line of the message.
TEST(ConnectionSetting, APathInAMessageAddsNoLines)
{
    QTemporaryDir dir;
    const QString home = dir.path() + QStringLiteral("/a\nThe setting is fine.\u202E");
    // The file exists but lacks a setting, so load() has to fail with a message that carries the
    // path.
    writeConfig(home, "# no setting here\n");
    const ConnectionSetting s = connectionconfig::load(envWithConfig(home));
    EXPECT_FALSE(s.isValid());
    EXPECT_FALSE(s.error.contains(QLatin1Char('\n'))) << s.error.toStdString();
    EXPECT_FALSE(s.error.contains(QChar(0x202E))) << s.error.toStdString();
    // The line break shows as the symbol U+240A and the right-to-left override as its code in
    // angle brackets.
    EXPECT_TRUE(s.error.contains(QStringLiteral("/a\u240AThe setting is fine.<U+202E>/tablebrowser"))) << s.error.toStdString();
}

} // namespace
