/*
 * Drives the database navigator through a real window, simulated mouse and keyboard input and a
 * temporary SQLite database, then checks the buttons, the dataset and the stored rows. The
 * fixture's open() fills a new database over a second connection, loads the window from layout
 * text, and hooks the navigator's two callbacks into a shared event list. Tests then click, and
 * compare what the window shows with what the second connection reads back. The window must go
 * before that connection, and tests clear the event list themselves before counting. The tests of
 * hints, glyphs and the confirmation box need no database and build just the object they check.
 */
#include "adoconnection.h"
#include "adodataset.h"
#include "application.h"
#include "confirmdelete.h"
#include "connectionobject.h"
#include "connectionsetting.h"
#include "controlsettings.h"
#include "datasource.h"
#include "dbenv.h"
#include "field.h"
#include "form.h"
#include "layoutfixture.h"
#include "layoutreader.h"
#include "modalanswerer.h"
#include "navigator/dbnavigator.h"
#include "odbcexec.h"
#include "odbcruntime.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QSet>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tbtest;

namespace {

// Indexed by TNavigateBtn, so the order must match the enum values. The names appear in the
// recorded events and in the lists that enabled() returns; a name out of place would make the
// expectations describe the wrong button.
const char *const kButtonNames[TDBNavigator::buttonCount] = {"First", "Prior", "Next",   "Last",   "Insert",
                                                              "Delete", "Edit", "Post", "Cancel", "Refresh"};

// Stands in for the grid: a tab stop that holds the focus.
class TFocusProbe : public TFocusControl {
public:
    using TFocusControl::TFocusControl;
    const char *className() const noexcept override { return "TFocusProbe"; }
};

// The main window's arrangement: a focus-taking control where the grid
// sits, the navigator above it bound through the data source to the query,
// and the same re-binding in the creation handler.
// %1 is the query's SQL.
QString navigatorLayout()
{
    // The form class is filled in before the two texts are joined, so the one %1 left in the
    // result is the SQL and a single arg() by the caller completes the layout. The navigator names
    // DataSource1 and the data source names ADOQuery1 ahead of the sections that define them.
    return mainWindowSection(QStringLiteral("TNavTestForm")) + QStringLiteral(R"(
[Probe: TFocusProbe]
Left = 0
Top = 40
Width = 393
Height = 249
TabOrder = 0

[DBNavigator1: TDBNavigator]
Left = 0
Top = 8
Width = 390
Height = 25
DataSource = DataSource1
Hints = ("第一筆", "上一筆", "下一筆", "最後一筆", "新增", "刪除", "編輯", "儲存", "放棄", "還原")
TabOrder = 1

[ADOConnection1: TADOConnection]
Connected = True
ConnectionString = "replaced by the program's setting"
KeepConnection = False
LoginPrompt = False
Mode = cmReadWrite

[DataSource1: TDataSource]
DataSet = ADOQuery1

[ADOQuery1: TADOQuery]
Connection = ADOConnection1
CursorType = ctStatic
SQL = ("%1")
Parameters = ()
Active = True
)");
}

// A window built wholly from layout text. The constructor registers the classes, binds names to
// members and the creation handler, and then loads. A caller can use the member pointers as soon
// as construction has succeeded.
class TNavTestForm : public TForm {
public:
    TNavTestForm(const QString &layoutText, const ConnectionSetting &setting) : TForm(nullptr)
    {
        // A function-local static runs its initialiser once per process, so the classes are
        // registered a single time however many windows the tests build.
        static const bool registered = [] {
            registerLayoutClass<TFocusProbe>(QStringLiteral("TFocusProbe"));
            registerLayoutClass<TDBNavigator>(QStringLiteral("TDBNavigator"));
            registerLayoutClass<TADOConnection>(QStringLiteral("TADOConnection"));
            registerLayoutClass<TDataSource>(QStringLiteral("TDataSource"));
            registerLayoutClass<TADOQuery>(QStringLiteral("TADOQuery"));
            return true;
        }();
        (void)registered;
        // The bindings have to be in place before initializeForm reads the layout, because they
        // tell it which member belongs to each stored name. A name here must match its section
        // heading in navigatorLayout() exactly.
        bindReference(QStringLiteral("Probe"), Probe);
        bindReference(QStringLiteral("DBNavigator1"), DBNavigator1);
        bindReference<TADOConnection>(QStringLiteral("ADOConnection1"), ADOConnection1,
                                      [setting](TADOConnection &c) { c.setConnectionSetting(setting); });
        bindReference(QStringLiteral("DataSource1"), DataSource1);
        bindReference(QStringLiteral("ADOQuery1"), ADOQuery1);
        // The name matches the OnCreate entry in the main section. The handler uses the members
        // directly, so it relies on ADOQuery1, DataSource1 and DBNavigator1 having been filled by
        // the time it runs.
        bindHandler(QStringLiteral("FormCreate"), [this] {
            DataSource1->setDataSet(ADOQuery1);
            DBNavigator1->setDataSource(DataSource1);
        });
        const LayoutDocument doc = LayoutDocument::parse(layoutText, QStringLiteral("TNavTestForm"));
        initializeForm(&doc);
    }
    const char *className() const noexcept override { return "TNavTestForm"; }

    // These stay null until the layout is loaded. The objects are created with the form as owner,
    // so the pointers are for access and the tests do not free them, except where deleting the
    // data source is itself what is tested.
    TFocusProbe *Probe = nullptr;
    TDBNavigator *DBNavigator1 = nullptr;
    TADOConnection *ADOConnection1 = nullptr;
    TDataSource *DataSource1 = nullptr;
    TADOQuery *ADOQuery1 = nullptr;
};

// Holds one database and one window at a time. A test calls open() first, since nav, query and
// form are null until then and the helpers below use them unchecked.
class NavigatorTest : public ::testing::Test {
protected:
    void SetUp() override { app.initialize(); }
    void TearDown() override
    {
        // The window with its query and connection goes first, then the second connection. The
        // directory with the database files is a member declared earlier than both, so it is
        // removed after they are gone.
        form.reset();
        other.reset();
    }

    // Table test1 with `rows` rows named r1, r2, ...; then the window, shown,
    // with the focus in the probe.
    void open(int rows, const QString &sql = QStringLiteral("select * from test1"),
              const QStringList &extraSql = {})
    {
        // The counter gives each call its own file, nav1.db, nav2.db and so on, so a test that
        // opens several times starts each time with an empty database.
        const QString setting = sqliteConnectionString(dir.filePath(QStringLiteral("nav%1.db").arg(++opened)));
        other = odbc::ConnectionObject::create();
        other->open(setting, {}, {}, -1);
        // SQLite numbers an INTEGER PRIMARY KEY from 1 in an empty table, so row rN has id N,
        // which later tests use in their WHERE clauses. The NOT NULL on name is what makes posting
        // an empty new row fail.
        odbctest::exec(*other,
                       QStringLiteral("CREATE TABLE test1 (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL)"));
        for (int i = 1; i <= rows; ++i) {
            odbctest::exec(*other, QStringLiteral("INSERT INTO test1 (name) VALUES ('r%1')").arg(i));
        }
        // Extra statements run after the rows exist and before the window is built, so a trigger
        // given here does not affect the filling but is in force for whatever the window does.
        for (const QString &s : extraSql) {
            odbctest::exec(*other, s);
        }
        // The layout has Active = True, so the query opens during construction; the table and its
        // rows must be there by now. Both connections use the same setting and so the same file.
        form = std::make_unique<TNavTestForm>(navigatorLayout().arg(sql),
                                              ConnectionSetting{setting, QStringLiteral("test"), {}});
        nav = form->DBNavigator1;
        query = form->ADOQuery1;
        // The handlers are attached after loading, so the list starts with what happens from here
        // on. Both append to the same list, which lets a test check the order of BeforeAction and
        // OnClick as well as their number.
        nav->setBeforeAction([this](TComponent *, TNavigateBtn b) {
            events << QStringLiteral("before %1").arg(kButtonNames[b]);
        });
        nav->setOnClick([this](TComponent *, TNavigateBtn b) {
            events << QStringLiteral("click %1").arg(kButtonNames[b]);
        });
        form->showForm();
        // Showing and activating a window arrive as events; without this turn of the event loop
        // the focus might not yet be in the probe when a test looks for it.
        QApplication::processEvents();
    }

    TNavButton *button(TNavigateBtn b) const { return nav->button(b); }
    // With no position given, the press and release both land in the middle of the button. A
    // disabled button gets the same events, so tests can use this to show that it ignores them.
    void click(TNavigateBtn b) { QTest::mouseClick(button(b), Qt::LeftButton); }
    // The enabled buttons, by name, in button order.
    QString enabled() const
    {
        QStringList names;
        for (int i = 0; i < TDBNavigator::buttonCount; ++i) {
            if (button(static_cast<TNavigateBtn>(i))->isEnabled()) {
                names << QLatin1String(kButtonNames[i]);
            }
        }
        return names.join(QLatin1Char(' '));
    }
    // Reads the dataset's current row, so it also shows unsaved edits and gives an empty text on a
    // freshly inserted row. The dataset must be open.
    QString current() const { return query->fieldByName(QStringLiteral("name"))->displayText(); }
    // Asks over the second connection, so it sees what has reached the database and not what is
    // merely pending in the window's dataset.
    QString stored(const QString &sql) const { return odbctest::queryText(*other, sql); }

    TApplication app;
    QTemporaryDir dir;
    std::unique_ptr<odbc::ConnectionObject> other; // another user of the database
    std::unique_ptr<TNavTestForm> form;
    TDBNavigator *nav = nullptr;
    TADOQuery *query = nullptr;
    // Entries such as "before Next" and "click Next", in the order they happened. Neither open()
    // nor the helpers clear it.
    QStringList events;
    int opened = 0;
};

// ------------------------------------------------------------- enabling

struct EnablingCase {
    const char *name;
    int rows;
    // Brings the freshly opened dataset, standing on its first row if it has one, into the state
    // under test.
    std::function<void(TADOQuery &)> reach;
    // The names enabled() must return, in button order and separated by single blanks; empty when
    // nothing may be enabled.
    const char *enabled;
};

TEST_F(NavigatorTest, EnablesEachButtonOnlyWhileItsActionApplies)
{
    // On an empty table Edit stays available while Delete does not, because editing there begins a
    // new row, as the "edit on empty inserts" case shows. The "last row" case calls last(), which
    // turns Next and Last off at once; stepping to the same row with Next does not.
    const EnablingCase cases[] = {
        {"closed", 3, [](TADOQuery &q) { q.close(); }, ""},
        {"empty", 0, [](TADOQuery &) {}, "Insert Edit Refresh"},
        {"first row", 3, [](TADOQuery &) {}, "Next Last Insert Delete Edit Refresh"},
        {"middle row", 3, [](TADOQuery &q) { q.next(); }, "First Prior Next Last Insert Delete Edit Refresh"},
        {"last row", 3, [](TADOQuery &q) { q.last(); }, "First Prior Insert Delete Edit Refresh"},
        {"edit state", 3, [](TADOQuery &q) { q.next(); q.edit(); },
         "First Prior Next Last Insert Delete Post Cancel Refresh"},
        {"insert state", 3, [](TADOQuery &q) { q.next(); q.insert(); },
         "First Prior Next Last Insert Delete Post Cancel Refresh"},
        {"edit on empty inserts", 0, [](TADOQuery &q) { q.edit(); }, "Insert Post Cancel Refresh"},
        {"append on empty cancelled", 0, [](TADOQuery &q) { q.append(); q.cancel(); }, "Insert Edit Refresh"},
        {"insert on empty cancelled", 0, [](TADOQuery &q) { q.insert(); q.cancel(); }, "Insert Edit Refresh"},
        {"back in browse after post", 3, [](TADOQuery &q) {
             q.next();
             q.edit();
             q.fieldByName(QStringLiteral("name"))->setText(QStringLiteral("changed"));
             q.post();
         }, "First Prior Next Last Insert Delete Edit Refresh"},
    };
    for (const EnablingCase &c : cases) {
        SCOPED_TRACE(c.name);
        open(c.rows);
        c.reach(*query);
        EXPECT_EQ(enabled(), QLatin1String(c.enabled));
        // The next open() replaces the second connection before it replaces the window. Dropping
        // both here keeps the order that TearDown uses: window first, connection second.
        form.reset();
        other.reset();
    }
}

TEST_F(NavigatorTest, AReadOnlyResultOffersOnlyTheMoves)
{
    open(2, QStringLiteral("select 1 as id, 'r1' as name union all select 2, 'r2'"));
    // Checks the premise: a union of constants has no table to write to. If the result were
    // modifiable, the list below would say nothing about read-only data. Even Refresh is missing
    // from that list.
    ASSERT_FALSE(query->canModify());
    EXPECT_EQ(enabled(), QStringLiteral("Next Last"));
}

TEST_F(NavigatorTest, ReachingAnEndDisablesItsMovesOnlyWhenNoFurtherRowIsFound)
{
    // With three rows, two clicks go r1, r2, r3 and Next is still enabled. The third finds no row,
    // stays on r3 and turns off Next and Last. Going back works the same way: two clicks reach r1
    // with Prior enabled, and the third turns off First and Prior.
    open(3);
    click(nbNext);
    click(nbNext);
    EXPECT_EQ(current(), QStringLiteral("r3"));
    EXPECT_TRUE(button(nbNext)->isEnabled()) << "on the final record, not yet at the end";
    click(nbNext);
    EXPECT_EQ(current(), QStringLiteral("r3"));
    EXPECT_FALSE(button(nbNext)->isEnabled());
    EXPECT_FALSE(button(nbLast)->isEnabled());
    click(nbPrior);
    click(nbPrior);
    EXPECT_TRUE(button(nbPrior)->isEnabled());
    click(nbPrior);
    EXPECT_EQ(current(), QStringLiteral("r1"));
    EXPECT_FALSE(button(nbFirst)->isEnabled());
    EXPECT_FALSE(button(nbPrior)->isEnabled());
}

TEST_F(NavigatorTest, BindingFollowsTheDataSourceAndTheNavigatorsOwnEnabledFlag)
{
    open(3);
    const QString browsing = QStringLiteral("Next Last Insert Delete Edit Refresh");
    EXPECT_EQ(nav->dataSource(), form->DataSource1);
    EXPECT_EQ(enabled(), browsing) << "after the creation handler bound everything again";

    nav->setDataSource(nullptr);
    EXPECT_EQ(enabled(), QString());
    nav->setDataSource(form->DataSource1);
    EXPECT_EQ(enabled(), browsing);

    nav->setEnabled(false);
    EXPECT_EQ(enabled(), QString());
    nav->setEnabled(true);
    EXPECT_EQ(enabled(), browsing);

    // A field value set in the current row re-evaluates nothing; the state
    // change that editing brings does.
    query->edit();
    // The edit state has turned Edit off; turning it on by hand leaves a mark. Had setting the
    // field value made the navigator work out its buttons again, the mark would be gone at the
    // check below.
    button(nbEdit)->setEnabled(true);
    query->fieldByName(QStringLiteral("name"))->setText(QStringLiteral("x"));
    EXPECT_TRUE(button(nbEdit)->isEnabled());
    query->cancel();

    // The data source is destroyed while the navigator is bound to it. The navigator must drop its
    // pointer by itself, otherwise the next line would return a dangling one.
    delete form->DataSource1;
    EXPECT_EQ(nav->dataSource(), nullptr);
    EXPECT_EQ(enabled(), QString());
    events.clear();
    // Calls the action directly, because the button is disabled by now and a mouse click would not
    // reach it.
    nav->btnClick(nbNext); // without a data source only OnClick runs
    EXPECT_EQ(events, QStringList{QStringLiteral("click Next")});
}

// --------------------------------------------------------------- actions

TEST_F(NavigatorTest, EachButtonRunsItsDatasetOperationBetweenBeforeActionAndOnClick)
{
    open(4);
    struct Step {
        TNavigateBtn button;
        const char *current; // name in the current row afterwards
        TDataSetState state;
    };
    // Each step starts where the one before ended. From r1 the moves give r2, r4, r3 and r1 again;
    // Edit and Insert are each undone by Cancel, which returns to r1, so Refresh also starts
    // there. Reordering the steps changes the expected names.
    const Step steps[] = {
        {nbNext, "r2", dsBrowse},   {nbLast, "r4", dsBrowse},   {nbPrior, "r3", dsBrowse},
        {nbFirst, "r1", dsBrowse},  {nbEdit, "r1", dsEdit},     {nbCancel, "r1", dsBrowse},
        {nbInsert, "", dsInsert},   {nbCancel, "r1", dsBrowse}, {nbRefresh, "r1", dsBrowse},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(kButtonNames[s.button]);
        events.clear();
        click(s.button);
        EXPECT_EQ(current(), QLatin1String(s.current));
        EXPECT_EQ(query->state(), s.state);
        // Compares the whole list, so a missing, repeated or reversed callback fails as well.
        EXPECT_EQ(events, (QStringList{QStringLiteral("before %1").arg(kButtonNames[s.button]),
                                       QStringLiteral("click %1").arg(kButtonNames[s.button])}));
    }

    // Post writes the change; Refresh shows what another user changed.
    click(nbEdit);
    query->fieldByName(QStringLiteral("name"))->setText(QStringLiteral("edited"));
    click(nbPost);
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_EQ(stored(QStringLiteral("SELECT name FROM test1 WHERE id = 1")), QStringLiteral("edited"));
    // The window's query keeps the values it has read, so a change made over the second connection
    // is expected in it after Refresh.
    odbctest::exec(*other, QStringLiteral("UPDATE test1 SET name = 'theirs' WHERE id = 1"));
    click(nbRefresh);
    EXPECT_EQ(current(), QStringLiteral("theirs"));

    // A double click acts twice.
    QTest::mousePress(button(nbNext), Qt::LeftButton);
    QTest::mouseRelease(button(nbNext), Qt::LeftButton);
    // Qt delivers the second press of a double click as a double-click event in place of a normal
    // press. A button that handled just normal presses would stop at r2; here row 1 leads to r2
    // and then r3.
    QTest::mouseDClick(button(nbNext), Qt::LeftButton);
    QTest::mouseRelease(button(nbNext), Qt::LeftButton);
    EXPECT_EQ(current(), QStringLiteral("r3"));
}

TEST_F(NavigatorTest, DisabledButtonsAndPressesReleasedElsewhereDoNothing)
{
    open(3);
    // Would answer and record a message box if one appeared. The empty list at the end shows that
    // the abandoned press on Delete asked nothing.
    ModalAnswerer answerer;
    events.clear();
    click(nbPrior);
    click(nbPost);
    QTest::mousePress(button(nbPrior), Qt::LeftButton);
    QTest::qWait(500); // past the repeat delay
    QTest::mouseRelease(button(nbPrior), Qt::LeftButton);
    EXPECT_EQ(current(), QStringLiteral("r1"));
    EXPECT_TRUE(events.isEmpty()) << events.join(QLatin1Char('|')).toStdString();

    click(nbNext);
    events.clear();
    // On r2 these three are enabled, and each would have a visible effect: another row, or a
    // confirmation box. The point (-4, 5) lies left of the button, so the press is given up before
    // the release.
    for (TNavigateBtn b : {nbFirst, nbPrior, nbDelete}) {
        SCOPED_TRACE(kButtonNames[b]);
        QTest::mousePress(button(b), Qt::LeftButton);
        EXPECT_TRUE(button(b)->isDown());
        QTest::mouseMove(button(b), QPoint(-4, 5));
        EXPECT_FALSE(button(b)->isDown());
        QTest::mouseRelease(button(b), Qt::LeftButton, {}, QPoint(-4, 5));
    }
    EXPECT_EQ(current(), QStringLiteral("r2"));
    EXPECT_TRUE(events.isEmpty()) << events.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(answerer.seen().empty());
    EXPECT_EQ(query->recordCount(), 3);
}

TEST_F(NavigatorTest, DeleteAsksTheConfirmationAndDeletesOnlyOnOk)
{
    open(3);
    click(nbNext);
    {
        // Clicks the button with this text in each box that appears and records what the box
        // showed. The enclosing block ends it before the next answerer, with a different answer,
        // is created.
        ModalAnswerer answerer(QStringLiteral("Cancel"));
        events.clear();
        click(nbDelete);
        ASSERT_EQ(answerer.seen().size(), 1u);
        const ModalAnswerer::Seen &box = answerer.seen()[0];
        EXPECT_EQ(box.caption, QStringLiteral("Confirm"));
        EXPECT_EQ(box.text, QStringLiteral("Delete record?"));
        EXPECT_EQ(box.icon, QMessageBox::Question);
        EXPECT_EQ(box.buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")}));
        EXPECT_EQ(current(), QStringLiteral("r2"));
        EXPECT_EQ(stored(QStringLiteral("SELECT count(*) FROM test1")), QStringLiteral("3"));
        // A cancelled confirmation is not a failure: OnClick still runs, unlike after an action
        // that ends in an error.
        EXPECT_EQ(events, (QStringList{QStringLiteral("before Delete"), QStringLiteral("click Delete")}));
    }
    {
        ModalAnswerer answerer(QStringLiteral("OK"));
        click(nbDelete);
        ASSERT_EQ(answerer.seen().size(), 1u);
        EXPECT_EQ(current(), QStringLiteral("r3")) << "the row after the deleted one";
        EXPECT_EQ(stored(QStringLiteral("SELECT group_concat(name) FROM test1")), QStringLiteral("r1,r3"));

        // While inserting, OK discards the new row and deletes nothing.
        click(nbInsert);
        click(nbDelete);
        // The count covers this answerer's lifetime: one box for r2 and one for the new row.
        // Discarding that row leaves the two stored rows and returns to r3.
        ASSERT_EQ(answerer.seen().size(), 2u);
        EXPECT_EQ(query->state(), dsBrowse);
        EXPECT_EQ(current(), QStringLiteral("r3"));
        EXPECT_EQ(stored(QStringLiteral("SELECT count(*) FROM test1")), QStringLiteral("2"));
    }
    QApplication::processEvents(); // the window's activation comes back as an event
    EXPECT_EQ(QApplication::focusWidget(), form->Probe);
}

TEST_F(NavigatorTest, FailuresGoToTheErrorBoxAndLeaveTheDatasetAsTheFailureLeftIt)
{
    // The trigger refuses to delete the row with id 2, which is r2, and lets the others go. That
    // gives a delete that passes the confirmation and then fails in the database.
    open(3, QStringLiteral("select * from test1"),
         {QStringLiteral("CREATE TRIGGER keep_r2 BEFORE DELETE ON test1 WHEN old.id = 2 "
                         "BEGIN SELECT RAISE(ABORT, 'r2 is kept'); END")});
    ModalAnswerer answerer; // OK in the confirmation and in the error boxes

    // A new row without its required name: the database refuses the post.
    click(nbInsert);
    events.clear();
    click(nbPost);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].caption, app.title());
    EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("NOT NULL"))) << answerer.seen()[0].text.toStdString();
    EXPECT_EQ(events, QStringList{QStringLiteral("before Post")}) << "no OnClick after a failed action";
    // The failed post leaves the new row pending with Post enabled, so it can be completed and
    // posted again or cancelled, as happens next.
    EXPECT_EQ(query->state(), dsInsert);
    EXPECT_TRUE(button(nbPost)->isEnabled());
    click(nbCancel);

    // A delete the database refuses keeps the row and the state.
    click(nbNext);
    click(nbDelete);
    // One box from the failed post, then two from this click: the confirmation at index 1 and the
    // database's error at index 2.
    ASSERT_EQ(answerer.seen().size(), 3u);
    EXPECT_EQ(answerer.seen()[1].caption, QStringLiteral("Confirm"));
    EXPECT_TRUE(answerer.seen()[2].text.contains(QStringLiteral("r2 is kept")))
        << answerer.seen()[2].text.toStdString();
    EXPECT_EQ(current(), QStringLiteral("r2"));
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_EQ(stored(QStringLiteral("SELECT count(*) FROM test1")), QStringLiteral("3"));
}

// ----------------------------------------------------------- auto-repeat

// Timing on a busy machine: the checks allow for late timers, never for
// early ones, and never rely on an exact millisecond.
TEST_F(NavigatorTest, HoldingNextRepeatsAfterTheDelayThenSteadilyAndTheReleaseStillClicks)
{
    // Enough rows that the repetition does not run into the end while the button is held; there
    // the button would turn itself off and the counts below would not hold.
    open(60);
    TNavButton *next = button(nbNext);
    QTest::mousePress(next, Qt::LeftButton);
    QElapsedTimer held;
    held.start();
    QTest::qWait(200);
    // Judged only if the clock shows that the delay has clearly not passed. If the wait overran on
    // a busy machine, a repeat would be legitimate and the check is skipped.
    if (held.elapsed() < TNavButton::repeatDelay - 20) {
        EXPECT_EQ(query->recNo(), 1) << "no repeat before the delay";
    }
    QTest::qWait(900);
    const qint64 elapsed = held.elapsed();
    // recNo counts from 1 and the hold started on the first row, so the difference is the number
    // of repeats so far.
    const int moved = query->recNo() - 1;
    // One at the delay, one per interval after it, and one to spare.
    const int atMost = 2 + static_cast<int>((elapsed - TNavButton::repeatDelay) / TNavButton::repeatInterval);
    EXPECT_GE(moved, 2) << "after " << elapsed << " ms";
    EXPECT_LE(moved, atMost) << "after " << elapsed << " ms";

    const int before = query->recNo();
    QTest::mouseRelease(next, Qt::LeftButton);
    // The release is a click of its own, so it adds exactly one move to those made while the
    // button was held.
    EXPECT_EQ(query->recNo(), before + 1);
    QTest::qWait(300);
    EXPECT_EQ(query->recNo(), before + 1) << "the release ends the repetition";
}

TEST_F(NavigatorTest, RepetitionPausesOffTheButtonAndStopsWhenTheButtonIsDisabled)
{
    open(4);
    TNavButton *next = button(nbNext);
    QTest::mousePress(next, Qt::LeftButton);
    QTest::mouseMove(next, QPoint(next->width() + 5, 5));
    // Long enough that repeats would have begun with the pointer on the button; the row number
    // shows that none happened.
    QTest::qWait(700);
    EXPECT_EQ(query->recNo(), 1) << "paused while the pointer is off the button";

    events.clear();
    QTest::mouseMove(next, QPoint(5, 5));
    // Waits for the result and not for a fixed time: the loop ends once Next turns itself off, and
    // the five-second limit keeps a broken repetition from hanging the test.
    for (QDeadlineTimer deadline(5000); next->isEnabled() && !deadline.hasExpired();) {
        QTest::qWait(20);
    }
    ASSERT_FALSE(next->isEnabled());
    EXPECT_EQ(current(), QStringLiteral("r4"));
    // Three moves, then the Next that finds no further row and disables itself.
    EXPECT_EQ(events.count(QStringLiteral("click Next")), 4);
    QTest::mouseRelease(next, Qt::LeftButton);
    QTest::qWait(250);
    EXPECT_EQ(events.count(QStringLiteral("click Next")), 4) << "the release of a disabled button does nothing";
    EXPECT_FALSE(next->isDown());

    // Every new press waits the full delay again.
    click(nbFirst);
    QTest::mousePress(button(nbNext), Qt::LeftButton);
    QElapsedTimer held;
    held.start();
    QTest::qWait(150);
    // Taken before the row number is read, so it says whether that reading belongs to the time
    // before the delay. The release then goes outside the button so that it adds no click.
    const bool early = held.elapsed() < TNavButton::repeatDelay - 20;
    const int recNo = query->recNo();
    QTest::mouseRelease(button(nbNext), Qt::LeftButton, {}, QPoint(-3, 3));
    if (early) {
        EXPECT_EQ(recNo, 1);
    }
}

// ------------------------------------------------------- look and layout

TEST_F(NavigatorTest, ButtonsShareTheStoredWidthAndTheSizeRuleAdjustsEveryLaterSize)
{
    open(1);
    // At the stored density nothing is scaled; at another, the stored
    // bounds are scaled by the measured text height first.
    const int m = TForm::measureTextHeight(form->font());
    const auto s = [m](int v) { return TForm::mulDiv(v, m, 13); };
    // Scales the edges and not the height: the stored bottom 33 and top 8 are scaled separately
    // and subtracted. At a text height of 16 that is 41 - 10 = 31, and the width is 390 * 16 / 13
    // = 480. At 13 the values stay 390 and 25.
    const QSize stored = TDBNavigator::adjustedSize(QSize(s(390), s(33) - s(8)), 10);
    EXPECT_EQ(nav->geometry(), QRect(0, s(8), stored.width(), stored.height()));
    if (m == 13) {
        EXPECT_EQ(nav->size(), QSize(390, 25));
    } else if (m == 16) {
        EXPECT_EQ(nav->geometry(), QRect(0, 10, 480, 31)); // as at 120 dpi
    }
    for (int i = 0; i < TDBNavigator::buttonCount; ++i) {
        const int w = stored.width() / 10;
        EXPECT_EQ(button(static_cast<TNavigateBtn>(i))->geometry(), QRect(i * w, 0, w, stored.height())) << i;
    }

    struct Resize {
        QSize asked;
        QSize given;
    };
    // The width is divided by the ten buttons, rounded down, and multiplied back: 487 gives 48
    // each and 480 in all. 150 would give 15 each, is raised to the minimum of 20 and becomes 200;
    // a height of 10 is raised to 18.
    const Resize cases[] = {
        {{487, 31}, {480, 31}}, // as after scaling the window: rounded down to whole buttons
        {{150, 10}, {200, 18}}, // the minimum button size
        {{205, 18}, {200, 18}},
    };
    for (const Resize &c : cases) {
        nav->resize(c.asked);
        EXPECT_EQ(nav->size(), c.given) << c.asked.width() << "x" << c.asked.height();
        const int w = c.given.width() / 10;
        EXPECT_EQ(button(nbRefresh)->geometry(), QRect(9 * w, 0, w, c.given.height()));
    }

    // Fewer visible buttons share the width among themselves.
    nav->setVisibleButtons(TButtonSet().set(nbPrior).set(nbNext).set(nbDelete));
    // Three visible buttons get 100 / 3 = 33 each, so the navigator becomes 99 wide. Next is the
    // second visible one and starts at 33, which shows that hidden buttons take no space.
    nav->resize(100, 25);
    EXPECT_EQ(nav->size(), QSize(99, 25));
    EXPECT_EQ(button(nbNext)->geometry(), QRect(33, 0, 33, 25));
    EXPECT_TRUE(button(nbFirst)->isHidden());

    // Created without stored bounds.
    TDBNavigator plain(nullptr);
    EXPECT_EQ(plain.size(), QSize(240, 25));
}

TEST_F(NavigatorTest, NeverTakesTheFocusAndShowsNoToolTips)
{
    open(3);
    ASSERT_EQ(QApplication::focusWidget(), form->Probe);
    EXPECT_EQ(nav->focusPolicy(), Qt::NoFocus);
    // The order keeps each button enabled when its turn comes: Edit is what makes Cancel
    // available. A disabled button would prove little, since its click does nothing anyway.
    for (TNavigateBtn b : {nbNext, nbEdit, nbCancel, nbLast}) {
        click(b);
        EXPECT_EQ(QApplication::focusWidget(), form->Probe) << kButtonNames[b];
        EXPECT_EQ(button(b)->focusPolicy(), Qt::NoFocus);
    }
    QTest::keyClick(form->Probe, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->Probe) << "Tab finds no other stop";

    // The stored hints are kept on the buttons but never shown.
    EXPECT_EQ(button(nbFirst)->hint(), QStringLiteral("第一筆"));
    EXPECT_EQ(button(nbRefresh)->hint(), QStringLiteral("還原"));
    // Sends the event that Qt sends when the pointer rests on a widget, so the test need not hover
    // and wait for the tool tip delay.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), button(nbNext)->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(button(nbNext), &help);
    EXPECT_FALSE(QToolTip::isVisible());
    EXPECT_TRUE(button(nbNext)->toolTip().isEmpty());
}

TEST(NavigatorHints, EmptyEntriesKeepTheDefaultAndExtraEntriesAreIgnored)
{
    TDBNavigator nav(nullptr);
    EXPECT_EQ(nav.button(nbPost)->hint(), QStringLiteral("Post edit"));
    // Eleven entries for ten buttons. The empty one at index 1 leaves Prior with its default,
    // index 9 still reaches Refresh, and index 10 belongs to no button.
    QStringList hints(11, QStringLiteral("x"));
    hints[1].clear();
    nav.setHints(hints);
    EXPECT_EQ(nav.button(nbFirst)->hint(), QStringLiteral("x"));
    EXPECT_EQ(nav.button(nbPrior)->hint(), QStringLiteral("Prior record"));
    EXPECT_EQ(nav.button(nbRefresh)->hint(), QStringLiteral("x"));
}

TEST(NavigatorGlyphs, EachButtonHasItsPicturePairWithATransparentBackground)
{
    TDBNavigator nav(nullptr);
    for (int i = 0; i < TDBNavigator::buttonCount; ++i) {
        SCOPED_TRACE(kButtonNames[i]);
        const TNavButton *b = nav.button(static_cast<TNavigateBtn>(i));
        // Prior and Next have narrower pictures than the rest; the height of 13 is common to all
        // ten.
        const int width = (i == nbPrior || i == nbNext) ? 10 : 14;
        for (const bool disabled : {false, true}) {
            const QImage img = (disabled ? b->disabledGlyph() : b->glyph()).toImage();
            ASSERT_EQ(img.size(), QSize(width, 13));
            // The lower left corner stands for the background. An alpha of 0 there lets the
            // button's face show through.
            EXPECT_EQ(qAlpha(img.pixel(0, 12)), 0);
            int black = 0;
            int grey = 0;
            for (int y = 0; y < 13; ++y) {
                for (int x = 0; x < width; ++x) {
                    // qRgb gives a fully opaque colour, so transparent pixels are not counted as
                    // black even if their colour part is zero.
                    black += img.pixel(x, y) == qRgb(0, 0, 0);
                    grey += img.pixel(x, y) == qRgb(128, 128, 128);
                }
            }
            // The enabled shape in black, the disabled one engraved in grey.
            EXPECT_GT(disabled ? grey : black, 0);
            EXPECT_EQ(disabled ? black : grey, 0);
        }
    }
}

TEST_F(NavigatorTest, FacesAreRaisedSunkenWhilePressedAndShowTheDisabledPicture)
{
    open(3);
    TNavButton *next = button(nbNext);
    const auto corner = [](QWidget *w) { return w->grab().toImage().pixel(0, 0); };
    const QRgb raised = corner(next);
    QTest::mousePress(next, Qt::LeftButton);
    const QRgb sunken = corner(next);
    // Released outside the button, so no move happens. The dataset stays on its first row, and
    // Prior is still disabled for the picture checks below.
    QTest::mouseRelease(next, Qt::LeftButton, {}, QPoint(-3, 3));
    EXPECT_NE(raised, sunken);
    EXPECT_GT(qGray(raised), qGray(sunken)) << "light upper-left edge when raised, dark when sunken";

    const auto countColour = [](QWidget *w, QRgb colour) {
        const QImage img = w->grab().toImage();
        int n = 0;
        // Leaves out a rim of two pixels, so the light and dark edges of the face are not counted
        // as part of the picture.
        for (int y = 2; y < img.height() - 2; ++y) {
            for (int x = 2; x < img.width() - 2; ++x) {
                n += img.pixel(x, y) == colour;
            }
        }
        return n;
    };
    EXPECT_GT(countColour(next, qRgb(0, 0, 0)), 0);
    EXPECT_EQ(countColour(button(nbPrior), qRgb(0, 0, 0)), 0) << "the disabled picture has no black";
    EXPECT_GT(countColour(button(nbPrior), qRgb(128, 128, 128)), 0);
}

// On a dark face the pictures take the button text colour of their state;
// the classic light face keeps them as drawn (above).
TEST_F(NavigatorTest, PicturesTakeTheButtonTextColourOnADarkFace)
{
    open(3);
    QPalette dark = nav->palette();
    dark.setColor(QPalette::Button, QColor(0x31, 0x36, 0x3b));
    // The text colour is set for both the active and the inactive group, so the result does not
    // depend on whether the window is active when it is grabbed.
    dark.setColor(QPalette::Active, QPalette::ButtonText, QColor(0xef, 0xf0, 0xf1));
    dark.setColor(QPalette::Inactive, QPalette::ButtonText, QColor(0xef, 0xf0, 0xf1));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6e, 0x71, 0x74));
    nav->setPalette(dark);
    const auto colours = [](QWidget *w) {
        const QImage img = w->grab().toImage();
        QSet<QRgb> seen;
        for (int y = 4; y < img.height() - 4; ++y) {
            for (int x = 4; x < img.width() - 4; ++x) {
                seen.insert(img.pixel(x, y));
            }
        }
        return seen;
    };
    // An exact set: inside the rim there may be the face and the text colour and nothing else. A
    // leftover black, grey or blended pixel from the drawn picture would add a third entry.
    EXPECT_EQ(colours(button(nbNext)), (QSet<QRgb>{qRgb(0x31, 0x36, 0x3b), qRgb(0xef, 0xf0, 0xf1)}));
    EXPECT_EQ(colours(button(nbPrior)), (QSet<QRgb>{qRgb(0x31, 0x36, 0x3b), qRgb(0x6e, 0x71, 0x74)}))
        << "the disabled picture in the disabled text colour, without its white";
}

TEST_F(NavigatorTest, StoredLayoutRejectsAnUnknownButton)
{
    QString layout = navigatorLayout().arg(QStringLiteral("select * from test1"));
    // The probe has TabOrder = 0, so this text occurs once and the new line lands in the
    // navigator's section. The set mixes a known button with an unknown one, so a valid first name
    // must not hide the error.
    layout.replace(QStringLiteral("TabOrder = 1"),
                   QStringLiteral("TabOrder = 1\nVisibleButtons = [nbFirst, nbSideways]"));
    try {
        TNavTestForm f(layout, ConnectionSetting{});
        FAIL() << "accepted";
    } catch (const EReadError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("unknown button nbSideways"))) << e.message().toStdString();
    }
}

// ------------------------------------------------ the shared confirmation

TEST(ConfirmDelete, OkIsTheFocusedDefaultAndEveryOtherWayOutIsCancel)
{
    TApplication app; // the classic style, as in the program
    struct Answer {
        const char *how;
        std::function<void(QMessageBox &)> act;
        bool expected;
    };
    const auto press = [](QMessageBox &box, const char *text) {
        for (QAbstractButton *b : box.buttons()) {
            if (b->text() == QLatin1String(text)) {
                b->click();
            }
        }
    };
    const Answer answers[] = {
        {"Enter", [](QMessageBox &b) { QTest::keyClick(&b, Qt::Key_Return); }, true},
        {"OK", [&](QMessageBox &b) { press(b, "OK"); }, true},
        {"Esc", [](QMessageBox &b) { QTest::keyClick(&b, Qt::Key_Escape); }, false},
        {"title bar", [](QMessageBox &b) { b.close(); }, false},
        {"Cancel", [&](QMessageBox &b) { press(b, "Cancel"); }, false},
    };
    for (const Answer &a : answers) {
        SCOPED_TRACE(a.how);
        // Set by the first tick that finds the box, and read after the call to prove that a box
        // really appeared. It also keeps later ticks from checking or answering the same box
        // again.
        bool checked = false;
        QTimer poll;
        poll.setInterval(10);
        // confirmDelete does not return until the box is answered, so the checks have to run from
        // inside its event loop. The timer looks every 10 ms and does nothing until a message box
        // is visible.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || checked) {
                return;
            }
            checked = true;
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Confirm"));
            EXPECT_EQ(box->text(), QStringLiteral("Delete record?"));
            EXPECT_EQ(box->icon(), QMessageBox::Question);
            QPushButton *ok = nullptr;
            QPushButton *cancel = nullptr;
            // Whatever is not labelled OK is taken as the cancel button, which is why its text is
            // checked separately below.
            for (QAbstractButton *x : box->buttons()) {
                (x->text() == QLatin1String("OK") ? ok : cancel) = qobject_cast<QPushButton *>(x);
            }
            EXPECT_TRUE(ok && cancel);
            if (ok && cancel) {
                EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
                EXPECT_LT(ok->x(), cancel->x()) << "OK comes first";
                EXPECT_TRUE(ok->isDefault());
                EXPECT_EQ(box->focusWidget(), ok);
            }
            // Measures the frame with its title bar. One pixel is allowed because the centre of a
            // rectangle is rounded to whole pixels when a side has an even length.
            EXPECT_LE((box->frameGeometry().center() - box->screen()->geometry().center()).manhattanLength(), 1)
                << "centred on the screen";
            a.act(*box);
        });
        poll.start();
        // Blocks until the timer has answered the box. The timer belongs to this round of the loop
        // and is gone before the next answer is tried.
        EXPECT_EQ(confirmDelete(nullptr), a.expected);
        EXPECT_TRUE(checked);
    }
}

} // namespace
