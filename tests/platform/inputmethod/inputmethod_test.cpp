#include "inputmethod.h"
#include "inputmethodibus.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Installed methods, default layout and locale as given; records every
// activation.
class FakeService : public InputMethodService {
public:
    FakeService(bool eastAsian, std::vector<InputMethodInfo> methods, QString defaultLayout)
        : eastAsian_(eastAsian), methods_(std::move(methods)), default_(std::move(defaultLayout))
    {
    }
    std::vector<InputMethodInfo> installed() override { return methods_; }
    QString defaultLayout() override { return default_; }
    void activate(const QString &id) override { activated << id; }
    bool isEastAsianLocale() const override { return eastAsian_; }
    QStringList activated;

private:
    bool eastAsian_;
    std::vector<InputMethodInfo> methods_;
    QString default_;
};

const std::vector<InputMethodInfo> kInstalled = {
    {QStringLiteral("xkb:us::eng"), QStringLiteral("English (US)")},
    {QStringLiteral("bopomofo"), QStringLiteral("中文 (繁體) - 新注音")},
};

struct SelectCase {
    const char *name;
    bool eastAsian;
    bool installed;
    const char *selecting;
    const char *activated; // "" for nothing
};
// Test names show the case, not its bytes.
void PrintTo(const SelectCase &c, std::ostream *os) { *os << c.name; }


class InputMethodSelection : public ::testing::TestWithParam<SelectCase> {};

TEST_P(InputMethodSelection, FollowsTheRules)
{
    const SelectCase &c = GetParam();
    FakeService service(c.eastAsian, c.installed ? kInstalled : std::vector<InputMethodInfo>{},
                        QStringLiteral("xkb:us::eng"));
    selectInputMethod(service, QString::fromUtf8(c.selecting));
    EXPECT_EQ(service.activated.join(QLatin1Char(',')), QString::fromUtf8(c.activated));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputMethodSelection,
    ::testing::Values(SelectCase{"ByDisplayName", true, true, "中文 (繁體) - 新注音", "bopomofo"},
                      SelectCase{"IgnoringCase", true, true, "english (us)", "xkb:us::eng"},
                      SelectCase{"NoMatchGivesTheDefaultLayout", true, true, "Chewing", "xkb:us::eng"},
                      SelectCase{"NothingInstalledDoesNothing", true, false, "中文 (繁體) - 新注音", ""},
                      SelectCase{"OutsideEastAsiaNeverSwitches", false, true, "中文 (繁體) - 新注音", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(InputMethodDefault, IsActivatedOnlyInAnEastAsianLocale)
{
    FakeService eastAsian(true, kInstalled, QStringLiteral("xkb:us::eng"));
    activateDefaultLayout(eastAsian);
    EXPECT_EQ(eastAsian.activated, QStringList{QStringLiteral("xkb:us::eng")});
    FakeService western(false, kInstalled, QStringLiteral("xkb:us::eng"));
    activateDefaultLayout(western);
    EXPECT_TRUE(western.activated.isEmpty());
}

TEST(InputMethodLocale, ChineseJapaneseAndKoreanAreTheDoubleByteOnes)
{
    for (const char *name : {"zh_TW", "zh_CN", "ja_JP", "ko_KR"}) {
        EXPECT_TRUE(InputMethodService::isEastAsian(QLocale(QString::fromLatin1(name)))) << name;
    }
    for (const char *name : {"en_US", "de_DE", "C", "vi_VN"}) {
        EXPECT_FALSE(InputMethodService::isEastAsian(QLocale(QString::fromLatin1(name)))) << name;
    }
}

TEST(IBusInputMethods, NoDaemonMeansNoService)
{
    EXPECT_EQ(IBusInputMethodService::connect(QString(), true), nullptr);
    QTemporaryDir dir;
    EXPECT_EQ(IBusInputMethodService::connect(QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("none")), true),
              nullptr);
}

// A private IBus daemon on a bus of its own, for as long as the test runs.
class IBusDaemon {
public:
    bool start()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("ibus-daemon"));
        if (daemon.isEmpty() || !dir_.isValid()) {
            return false;
        }
        address_ = QStringLiteral("unix:path=") + dir_.filePath(QStringLiteral("bus"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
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
        for (int i = 0; i < 100 && !QFileInfo::exists(dir_.filePath(QStringLiteral("bus"))); ++i) {
            QTest::qWait(50);
        }
        return QFileInfo::exists(dir_.filePath(QStringLiteral("bus")));
    }
    ~IBusDaemon()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(3000)) {
                process_.kill();
                process_.waitForFinished(3000);
            }
        }
    }
    const QString &address() const { return address_; }

private:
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
    const auto chewing = std::find_if(engines.begin(), engines.end(),
                                      [](const InputMethodInfo &m) { return m.id == QLatin1String("chewing"); });
    if (chewing != engines.end()) {
        EXPECT_EQ(chewing->displayName, QStringLiteral("Chewing"));
    }

    selectInputMethod(*service, QStringLiteral("ENGLISH (US)"));
    EXPECT_EQ(service->globalEngine(), QStringLiteral("xkb:us::eng"));
    // A later start takes the engine then active as its default layout.
    auto later = IBusInputMethodService::connect(daemon.address(), true);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->defaultLayout(), QStringLiteral("xkb:us::eng"));
}

} // namespace
