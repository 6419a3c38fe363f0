/*
 * Checks how an input method is picked by its display name and when the default layout is
 * activated, using a fake service that records activations instead of switching anything. The
 * tests hand the fake to selectInputMethod or activateDefaultLayout and then compare the ids it
 * recorded. The locale test calls the static isEastAsian directly and needs no service.
 */
#include "inputmethod.h"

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
    // Matched against the display name, while the expected result in `activated` is an id:
    // selecting "english (us)" activates "xkb:us::eng".
    const char *selecting;
    const char *activated; // "" for nothing
};
// Test names show the case, not its bytes.
void PrintTo(const SelectCase &c, std::ostream *os) { *os << c.name; }


class InputMethodSelection : public ::testing::TestWithParam<SelectCase> {};

TEST_P(InputMethodSelection, FollowsTheRules)
{
    const SelectCase &c = GetParam();
    // The default layout is given even when nothing is installed, so the empty list alone has to
    // hold back the fallback.
    FakeService service(c.eastAsian, c.installed ? kInstalled : std::vector<InputMethodInfo>{},
                        QStringLiteral("xkb:us::eng"));
    selectInputMethod(service, QString::fromUtf8(c.selecting));
    // Joining the ids lets one comparison cover their number and order too. A method activated
    // along with the fallback would give "bopomofo,xkb:us::eng", and no activation gives "".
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
    // Same methods and same layout as above: only the locale flag differs, so it alone decides the
    // result.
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

} // namespace
