/*
 * Starts a private ibus-daemon and drives the input method service against it: connect, list the
 * engines, switch the global engine by its displayed name and read it back. The daemon and the
 * client meet at a socket in a temporary directory, whose address both are given. Without a daemon
 * a connection must give null, and where none can be started the engine test is skipped, not
 * failed.
 */
#include "inputmethod.h"
#include "inputmethodibus.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(IBusInputMethods, NoDaemonMeansNoService)
{
    EXPECT_EQ(IBusInputMethodService::connect(QString(), true), nullptr);
    // An address in a fresh directory, where no socket exists.
    QTemporaryDir dir;
    EXPECT_EQ(IBusInputMethodService::connect(QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("none")), true),
              nullptr);
}

// A private IBus daemon on a bus of its own, for as long as the test runs.
class IBusDaemon {
public:
    // False means the daemon cannot be used here, which the caller turns into a skip.
    bool start()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("ibus-daemon"));
        if (daemon.isEmpty() || !dir_.isValid()) {
            return false;
        }
        address_ = QStringLiteral("unix:path=") + dir_.filePath(QStringLiteral("bus"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Home and XDG directories inside the temporary one keep the user's own IBus settings out
        // of the run.
        env.insert(QStringLiteral("HOME"), dir_.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir_.filePath(QStringLiteral("cache")));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(daemon, {QStringLiteral("--single"), QStringLiteral("--panel=disable"),
                                QStringLiteral("--emoji-extension=disable"), QStringLiteral("--config=disable"),
                                QStringLiteral("--cache=none"), QStringLiteral("--address=") + address_});
        if (!process_.waitForStarted(5000)) {
            return false;
        }
        // A started process may not have opened its socket yet, so this polls up to 100 times at
        // 50 ms, about five seconds.
        for (int i = 0; i < 100 && !QFileInfo::exists(dir_.filePath(QStringLiteral("bus"))); ++i) {
            QTest::qWait(50);
        }
        return QFileInfo::exists(dir_.filePath(QStringLiteral("bus")));
    }
    ~IBusDaemon()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            // Asks first and kills after three seconds; the waits let the process end before
            // process_ is destroyed.
            if (!process_.waitForFinished(3000)) {
                process_.kill();
                process_.waitForFinished(3000);
            }
        }
    }
    const QString &address() const { return address_; }

private:
    // Declared before process_, so it is destroyed later and the directory outlasts the daemon.
    QTemporaryDir dir_;
    QProcess process_;
    QString address_;
};

TEST(IBusInputMethods, ListsEnginesByLongNameAndSwitchesTheGlobalEngine)
{
    IBusDaemon daemon;
    if (!daemon.start()) {
        GTEST_SKIP() << "ibus-daemon is not installed or did not start";
    }
    auto service = IBusInputMethodService::connect(daemon.address(), true);
    ASSERT_NE(service, nullptr);
    const std::vector<InputMethodInfo> engines = service->installed();
    ASSERT_FALSE(engines.empty());
    const auto english = std::find_if(engines.begin(), engines.end(),
                                      [](const InputMethodInfo &m) { return m.id == QLatin1String("xkb:us::eng"); });
    ASSERT_NE(english, engines.end());
    EXPECT_EQ(english->displayName, QStringLiteral("English (US)"));
    // This engine may be absent, so its name is checked only when it is listed.
    const auto chewing = std::find_if(engines.begin(), engines.end(),
                                      [](const InputMethodInfo &m) { return m.id == QLatin1String("chewing"); });
    if (chewing != engines.end()) {
        EXPECT_EQ(chewing->displayName, QStringLiteral("Chewing"));
    }

    // The name differs in case from the listed "English (US)" and must still lead to the id
    // xkb:us::eng.
    selectInputMethod(*service, QStringLiteral("ENGLISH (US)"));
    EXPECT_EQ(service->globalEngine(), QStringLiteral("xkb:us::eng"));
    // A later start takes the engine then active as its default layout.
    auto later = IBusInputMethodService::connect(daemon.address(), true);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->defaultLayout(), QStringLiteral("xkb:us::eng"));
}

} // namespace
