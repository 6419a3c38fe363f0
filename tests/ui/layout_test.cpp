/*
 * Turns layout text into sections of typed settings and builds real forms from them, checking both
 * the results and the error messages. The path is the same throughout: LayoutDocument::parse reads
 * the text, a form's constructor hands the document to initializeForm, and this creates the
 * controls in stored order, gives them their settings, resolves links between them, and then runs
 * loaded and the create handler. The later tests cover scaling to the screen density, scrolling,
 * rounding and the order of destruction. The load order is kept in a static list shared by the
 * forms of the process, so a test that reads it has to clear it first.
 */
#include "controlsettings.h"
#include "exception.h"
#include "form.h"
#include "layoutreader.h"

#include <QApplication>
#include <QScrollBar>
#include <QScrollArea>

#include <gtest/gtest.h>

#include "dbenv.h"
#include "layoutfixture.h"

namespace {

// The placeholder control, with a link to another component and a record of
// the order in which the controls finished loading.
class TTestControl : public tbtest::TFocusControl {
public:
    using TFocusControl::TFocusControl;
    const char *className() const noexcept override { return "TTestControl"; }
    // Takes Peer itself and passes other names on to the base class. The link is handed over as a
    // name with a setter, not looked up here, because the component may stand further down in the
    // layout: Grid names Nav before Nav exists.
    void readSetting(const QString &name, const SettingValue &v, SettingContext &context) override
    {
        if (name == QLatin1String("Peer")) {
            context.reference(v.toIdentifier(), v.line, [this](TComponent *c) { peer = c; });
        } else {
            TFocusControl::readSetting(name, v, context);
        }
    }
    void loaded() override
    {
        TComponent::loaded();
        loadOrder().push_back(name());
    }
    // A function-local static, so it outlives the forms and keeps growing with each control that
    // loads in this process.
    static std::vector<QString> &loadOrder()
    {
        static std::vector<QString> order;
        return order;
    }
    // A plain pointer without ownership, null until the link is resolved.
    TComponent *peer = nullptr;
};

// A form laid out from a text given by the test. Errors in the text leave the constructor as
// exceptions.
class TTestForm : public TForm {
public:
    TTestForm(TComponent *owner, const QString &layoutText) : TForm(owner)
    {
        // The static initializer runs once per process, however many test forms are built, so the
        // class is registered a single time and before the first layout that names it.
        static const bool registered = [] {
            tbtest::registerLayoutClass<TTestControl>(QStringLiteral("TTestControl"));
            return true;
        }();
        (void)registered;
        // The bindings have to be in place before initializeForm, which fills grid and calls the
        // handler while it runs. A handler name that was not bound makes the construction fail.
        bindReference(QStringLiteral("Grid"), grid);
        bindHandler(QStringLiteral("FormCreate"), [this] { ++created; });
        const LayoutDocument doc = LayoutDocument::parse(layoutText, QStringLiteral("TTestForm"));
        // Called from this constructor and not from that of TForm, because className is virtual
        // and would not yet reach the override there. The document is a local and is gone when the
        // constructor returns, so the form can't go on using the pointer afterwards.
        initializeForm(&doc);
    }
    // Has to match the class in the first block of the layout; a block for TOther is refused with
    // "not TTestForm".
    const char *className() const noexcept override { return "TTestForm"; }
    TTestControl *grid = nullptr;
    int created = 0;
};

// The main window with two placeholder controls linked to each other.
QString testLayout()
{
    // Grid comes first and links forward, Nav links back, so both directions are covered. Later
    // tests depend on these numbers: Grid ends at 40 + 249 = 289, which gives the scroll height,
    // and its TabOrder of 0 lets it take the focus.
    return QStringLiteral("# test window\n") + tbtest::mainWindowSection(QStringLiteral("TTestForm"))
           + QStringLiteral(R"(
[Grid: TTestControl]
Left = 0
Top = 40
Width = 393
Height = 249
TabOrder = 0
Peer = Nav

[Nav: TTestControl]
Left = 0
Top = 8
Width = 390
Height = 25
TabOrder = 1
Peer = Grid
)");
}

TEST(LayoutDocument, KeepsStoredOrderAndValueKinds)
{
    const LayoutDocument doc = LayoutDocument::parse(QString::fromUtf8(R"([F: TF]
A = -11
B = "say \"hi\" \\ there"
C = clBtnFace
D = [fsBold, fsItalic]
E = ("select * from test1", "")
F = []
[X1: TX]
)"),
                                                     QStringLiteral("t"));
    // The size checks are ASSERTs because the lines below index into the vectors, and a shorter
    // result would be read out of bounds.
    ASSERT_EQ(doc.sections.size(), 2u);
    const auto &s = doc.sections[0].settings;
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[0].first, QStringLiteral("A"));
    EXPECT_EQ(s[0].second.toInt(), -11);
    EXPECT_EQ(s[1].second.toString(), QStringLiteral("say \"hi\" \\ there"));
    EXPECT_EQ(s[2].second.toIdentifier(), QStringLiteral("clBtnFace"));
    EXPECT_EQ(s[3].second.toSet(), (QStringList{QStringLiteral("fsBold"), QStringLiteral("fsItalic")}));
    // The empty second string must survive as an entry of its own; dropping it would shorten the
    // list.
    EXPECT_EQ(s[4].second.toStrings(), (QStringList{QStringLiteral("select * from test1"), QString()}));
    EXPECT_TRUE(s[5].second.toSet().isEmpty());
    EXPECT_EQ(doc.sections[1].name, QStringLiteral("X1"));
    EXPECT_EQ(doc.sections[1].className, QStringLiteral("TX"));
    // The kinds are strict: a number asked for as a string throws and is not converted.
    EXPECT_THROW(s[0].second.toString(), EReadError);
}

// A faulty layout text and a part of the message it must produce, usually with the line, counted
// from 1.
struct Malformed {
    const char *text;
    const char *fragment;
};

class MalformedLayout : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedLayout, IsRejectedWithTheLine)
{
    try {
        LayoutDocument::parse(QString::fromUtf8(GetParam().text), QStringLiteral("T"));
        // FAIL records the failure and returns; it does not throw, so the handler below can't
        // mistake it for a rejection.
        FAIL() << "accepted";
    } catch (const EReadError &e) {
        EXPECT_TRUE(e.message().contains(QString::fromUtf8(GetParam().fragment))) << e.message().toStdString();
    }
}

// A setting before any block, a text with no block, and faults inside a line are covered. The long
// number has twenty digits and exceeds even an unsigned 64-bit integer, so it must be refused, not
// cut down to fit.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedLayout,
                         ::testing::Values(Malformed{"A = 1\n", "line 1: setting outside"},
                                           Malformed{"", "no [Name: Class] block"},
                                           Malformed{"[F: T]\nA = \"open\n", "line 2: unterminated string"},
                                           Malformed{"[F: T]\nA 1\n", "line 2: \"=\" expected"},
                                           Malformed{"[F T]\n", "line 1: \":\" expected"},
                                           Malformed{"[F: T]\nA = [x, ]\n", "line 2: name expected"},
                                           Malformed{"[F: T]\nA = 1 2\n", "line 2: unexpected text"},
                                           Malformed{"[F: T]\nA = \"\\q\"\n", "line 2: unknown escape"},
                                           Malformed{"[F: T]\nA = 99999999999999999999\n", "malformed number"},
                                           Malformed{"[F: T]\nA. = 1\n", "malformed name"},
                                           Malformed{"[F: T]\nA = ?\n", "line 2: value expected"}), tbtest::CaseIndexName());

TEST(FormLayout, CreatesInStoredOrderResolvesLaterLinksAndRunsLoadedThenCreate)
{
    // Earlier tests in the same process may have left names in the shared list.
    TTestControl::loadOrder().clear();
    TTestForm form(nullptr, testLayout());
    ASSERT_NE(form.grid, nullptr);
    ASSERT_EQ(form.components().size(), 2u);
    EXPECT_EQ(form.components()[0]->name(), QStringLiteral("Grid"));
    // The cast is unchecked and holds because testLayout declares both controls as TTestControl.
    auto *nav = static_cast<TTestControl *>(form.components()[1]);
    EXPECT_EQ(form.grid->peer, nav);  // link to a later component
    EXPECT_EQ(nav->peer, form.grid);  // link to an earlier one
    EXPECT_EQ(TTestControl::loadOrder(), (std::vector<QString>{QStringLiteral("Grid"), QStringLiteral("Nav")}));
    EXPECT_EQ(form.created, 1);
    EXPECT_FALSE(form.isLoading());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Form1"));
    EXPECT_EQ(form.grid->parentWidget(), form.clientArea());
}

// These texts parse well; they fail when the form is built from them. The exception leaves the
// constructor of TTestForm after TForm is complete, so the destructor of TForm runs and that of
// TTestForm does not.
TEST(FormLayout, UnknownClassSettingOrLinkFailsTheConstruction)
{
    const std::pair<const char *, const char *> cases[] = {
        {"[Main: TTestForm]\n[X: TNoSuchClass]\n", "class TNoSuchClass not found"},
        {"[Main: TTestForm]\nBogus = 1\n", "TTestForm has no setting Bogus"},
        {"[Main: TTestForm]\n[X: TTestControl]\nPeer = Nobody\n", "no component named Nobody"},
        {"[Main: TTestForm]\nOnCreate = NoHandler\n", "has no handler NoHandler"},
        {"[Main: TTestForm]\nLeft = \"x\"\n", "line 2: an integer expected"},
        {"[Main: TOther]\n", "not TTestForm"},
        {"[Main: TTestForm]\n[X: TTestControl]\n[X: TTestControl]\n", "named X already exists"},
    };
    for (const auto &[text, fragment] : cases) {
        try {
            TTestForm form(nullptr, QString::fromUtf8(text));
            // ADD_FAILURE, unlike FAIL, does not return, so the remaining cases are still tried.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const EReadError &e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(fragment))) << e.message().toStdString();
        }
    }
}

TEST(FormLayout, AtStoredDensityNothingIsScaledAndSmallWindowsScroll)
{
    TTestForm form(nullptr, testLayout());
    if (form.logicalDpiY() != 96) {
        GTEST_SKIP() << "screen is not at 96 dpi";
    }
    // A text height of 13 is the base of the scaling, so controls keep their stored numbers here.
    EXPECT_EQ(TForm::measureTextHeight(form.font()), 13);
    EXPECT_EQ(form.grid->geometry(), QRect(0, 40, 393, 249));
    // The far edges of the controls: width 393 and height 40 + 249 = 289.
    EXPECT_EQ(form.scrollRange(), QSize(393, 289));
    form.showForm();
    QApplication::processEvents();
    // The stored place and size are those of the outer frame.
    EXPECT_EQ(form.frameGeometry(), QRect(192, 107, 407, 360));
    EXPECT_EQ(QApplication::focusWidget(), form.grid);

    auto *scroll = form.findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    // 200 by 150 is smaller than the range of 393 by 289 in both directions, so both bars are
    // needed; 600 by 500 further down exceeds it in both.
    form.resize(200, 150);
    QApplication::processEvents();
    EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    EXPECT_EQ(form.grid->geometry(), QRect(0, 40, 393, 249));  // resizing never moves controls
    form.resize(600, 500);
    QApplication::processEvents();
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
}

TEST(FormLayout, ScalesFontAndControlsToTheScreenDensity)
{
    TTestForm form(nullptr, testLayout());
    const int ppi = form.logicalDpiY();
    if (ppi == 96) {
        GTEST_SKIP() << "run with QT_FONT_DPI=120 to check scaling";
    }
    EXPECT_EQ(form.pixelsPerInch(), ppi);
    // The font follows the density: at 120 dpi, 11 * 120 / 96 = 13.75 gives 14 pixels.
    EXPECT_EQ(QFontInfo(form.font()).pixelSize(), TForm::mulDiv(11, ppi, 96));
    const int m = TForm::measureTextHeight(form.font());
    // Controls follow the measured text height over 13, not the density, so the two factors can
    // differ.
    const auto s = [m](int v) { return TForm::mulDiv(v, m, 13); };
    // The height is the scaled bottom edge less the scaled top. With m = 16 that is 356 - 49 =
    // 307, while scaling 249 directly would give 306 and move the bottom edge by a pixel.
    EXPECT_EQ(form.grid->geometry(), QRect(0, s(40), s(393), s(289) - s(40)));
    // The window's outer size stays as stored.
    EXPECT_EQ(form.storedFrameGeometry(), QRect(192, 107, 407, 360));
    // Fixed numbers for one known combination, since the check above computes its expectation with
    // mulDiv itself.
    if (ppi == 120 && m == 16) {
        EXPECT_EQ(form.grid->geometry(), QRect(0, 49, 484, 307));
    }
}

// Calls initializeForm without a document, so the layout is looked up under the class name, and
// none is stored for this one.
class TNoLayout : public TForm {
public:
    explicit TNoLayout(TComponent *owner) : TForm(owner) { initializeForm(); }
    const char *className() const noexcept override { return "TNoLayout"; }
};

TEST(FormLayout, AWindowWithoutStoredLayoutCannotBeCreated)
{
    try {
        TNoLayout form(nullptr);
        FAIL() << "created";
    } catch (const EResNotFound &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Resource TNoLayout not found"));
    }
}

// -11 * 120 / 96 is -13.75 and gives -14, where integer division would cut it to -13. The exact
// halves -16.5, 1.5 and -1.5 become -17, 2 and -2.
TEST(FormLayout, MulDivRoundsHalvesAwayFromZero)
{
    EXPECT_EQ(TForm::mulDiv(-11, 120, 96), -14);
    EXPECT_EQ(TForm::mulDiv(-11, 144, 96), -17);
    EXPECT_EQ(TForm::mulDiv(-11, 192, 96), -22);
    EXPECT_EQ(TForm::mulDiv(40, 16, 13), 49);
    EXPECT_EQ(TForm::mulDiv(3, 1, 2), 2);
    EXPECT_EQ(TForm::mulDiv(-3, 1, 2), -2);
}

TEST(FormLayout, OwnerDestroysControlsLastCreatedFirst)
{
    // Declared outside the inner block, because the handlers write to it while the form is
    // destroyed at the end of that block.
    std::vector<QString> order;
    {
        TTestForm form(nullptr, testLayout());
        for (TComponent *c : form.components()) {
            auto *w = dynamic_cast<QWidget *>(c);
            // The name is copied into the handler now. QObject emits destroyed from its own
            // destructor, when the derived parts of the control are already gone and name() could
            // no longer be called.
            QObject::connect(w, &QObject::destroyed, [&order, name = c->name()] { order.push_back(name); });
        }
    }
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("Nav"), QStringLiteral("Grid")}));
}

} // namespace
