/*
 * Runs the program's start and end on the real Form1, with SQLite files in a temporary directory
 * or a data source that does not exist. A test calls createForm directly to look at the form
 * without an event loop, or passes it to execute to take the program through its whole life. What
 * went wrong is read from the boxes that ModalAnswerer recorded, and the rest from the global
 * Form1 and its components. Steps that need the running loop are queued with a timer before
 * execute, and their results are carried out in locals, because execute returns only after the
 * program has ended.
 */
#include "adoconnection.h"
#include "adodataset.h"
#include "connectionobject.h"
#include "datasource.h"
#include "odbcexec.h"
#include "odbcruntime.h"
#include "application.h"
#include "connectionsetting.h"
#include "dbenv.h"
#include "modalanswerer.h"
#include "unbrokentext.h"
#include "unit1.h"
#include "grid/dbgrid.h"
#include "grid/dbgridinplaceedit.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tbtest;

namespace {

// GoogleTest builds a new fixture for each test, so the directory starts empty and the table can
// be created without dropping an old one.
class Form1Test : public ::testing::Test {
protected:
    void useSetting(const QString &value) { programSetting = {value, QStringLiteral("test"), {}}; }
    // A SQLite database holding table test1 with `rows` rows.
    QString sqliteWithTest1(int rows)
    {
        const QString setting = sqliteConnectionString(dir.filePath(QStringLiteral("f.db")));
        // Both callers build the database before they create their TApplication, so the ODBC
        // runtime has to be started here.
        odbc::Runtime::initialize();
        auto c = odbc::ConnectionObject::create();
        c->open(setting, {}, {}, -1);
        odbctest::exec(*c, QStringLiteral("CREATE TABLE test1 (id INTEGER PRIMARY KEY, name VARCHAR(20))"));
        for (int i = 1; i <= rows; ++i) {
            // The id is left to SQLite, which numbers an INTEGER PRIMARY KEY from 1 in an empty
            // table: three rows become (1, n1), (2, n2), (3, n3).
            odbctest::exec(*c, QStringLiteral("INSERT INTO test1 (name) VALUES ('n%1')").arg(i));
        }
        c->close();
        return setting;
    }
    QTemporaryDir dir;
    ConnectionSetting programSetting; // what the program would have read at start-up
};

TEST_F(Form1Test, OpensConnectedWithStoredPlaceAndNoErrorBox)
{
    useSetting(sqliteWithTest1(3));
    TApplication app;
    app.initialize();
    // Must exist before createForm, since the datasets open while the form is being created and
    // that is when error boxes would appear.
    ModalAnswerer answerer;
    app.createForm(Form1, programSetting);
    ASSERT_NE(Form1, nullptr);
    EXPECT_EQ(app.mainForm(), Form1);
    EXPECT_TRUE(answerer.seen().empty()) << answerer.texts().join(QLatin1Char('|')).toStdString();
    ASSERT_NE(Form1->ADOConnection1, nullptr);
    EXPECT_TRUE(Form1->ADOConnection1->connected());
    EXPECT_EQ(Form1->ADOConnection1->owner(), Form1);
    EXPECT_EQ(Form1->windowTitle(), QStringLiteral("Form1"));
    EXPECT_EQ(Form1->storedFrameGeometry(), QRect(192, 107, 407, 360));
    // Creating the form does not show it; under execute the window is visible once the loop runs,
    // as the closing test checks.
    EXPECT_FALSE(Form1->isVisible());
    // Both datasets open in the loaded step; the data source shows the query.
    EXPECT_EQ(Form1->ADOTable1->state(), dsBrowse);
    EXPECT_EQ(Form1->ADOQuery1->state(), dsBrowse);
    EXPECT_EQ(Form1->ADOQuery1->recordCount(), 3);
    EXPECT_EQ(Form1->DataSource1->dataSet(), Form1->ADOQuery1);
    EXPECT_EQ(Form1->DataSource1->state(), dsBrowse);
    EXPECT_EQ(Form1->ADOQuery1->connection(), Form1->ADOConnection1);
    EXPECT_EQ(Form1->ADOTable1->connection(), Form1->ADOConnection1);
    app.finalize();
}

TEST_F(Form1Test, UnreachableDatabaseGivesThreeErrorBoxesAndTheWindowStillOpens)
{
    useSetting(QStringLiteral("Provider=MSDASQL.1;Password=\"\";Persist Security Info=True;User ID=root;"
                              "Data Source=NoSuchDsn;Mode=ReadWrite"));
    // Has to follow useSetting, which replaces the whole structure. The source ends up in the
    // message: "default" is what yields "the built-in default" below.
    programSetting.source = QStringLiteral("default");
    TApplication app;
    app.initialize();
    ModalAnswerer answerer;
    app.createForm(Form1, programSetting);
    ASSERT_NE(Form1, nullptr);
    // One box each for the connection, the table and the query.
    ASSERT_EQ(answerer.seen().size(), 3u);
    for (const auto &box : answerer.seen()) {
        EXPECT_EQ(box.caption, app.title());
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        // Ours, not the driver manager's: the data source, where the
        // setting came from and how to check it.
        const QString text = withoutJoiners(box.text);
        EXPECT_TRUE(text.startsWith(QStringLiteral("The ODBC data source \"NoSuchDsn\" is not defined: it is ")))
            << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("The connection setting is the built-in default.\n"
                                                 "Check the data source with \"isql -v NoSuchDsn\"")))
            << text.toStdString();
    }
    EXPECT_FALSE(Form1->ADOConnection1->connected());
    EXPECT_EQ(Form1->ADOQuery1->state(), dsInactive);
    EXPECT_EQ(Form1->DataSource1->state(), dsInactive);
    app.finalize();
}

TEST_F(Form1Test, ClosingTheMainWindowEndsTheLoopWithExitCodeZero)
{
    useSetting(sqliteWithTest1(1));
    TApplication app;
    ModalAnswerer answerer;
    bool closedBeforeRuntimeRelease = false;
    // Fires only once execute runs the event loop, by which time the form has been created and
    // shown.
    QTimer::singleShot(50, [&] {
        ASSERT_NE(Form1, nullptr);
        EXPECT_TRUE(Form1->isVisible());
        EXPECT_TRUE(Form1->ADOConnection1->connected());
        // QObject emits destroyed from its destructor, so the flag becomes true only if the form
        // is destroyed while the runtime is still initialized. It stays false if the form is never
        // destroyed.
        QObject::connect(Form1, &QObject::destroyed, [&] { closedBeforeRuntimeRelease = app.isComInitialized(); });
        Form1->close();
        EXPECT_TRUE(Form1->isVisible()) << "the window stays until the program's end";
    });
    const int code = app.execute([this](TApplication &a) { a.createForm(Form1, programSetting); });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(answerer.seen().empty()) << answerer.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(closedBeforeRuntimeRelease);
}

TEST_F(Form1Test, MissingDataAccessRuntimeIsAStartupFailureWithExitCodeOne)
{
    // Read when the runtime is loaded, so it is set before execute. It is unset right after the
    // run, because the environment belongs to the process and would make later tests fail to start
    // too.
    qputenv("TABLEBROWSER_ODBC_LIBRARY", "/nonexistent/libodbc.so.2");
    TApplication app;
    ModalAnswerer answerer;
    const int code = app.execute([this](TApplication &a) { a.createForm(Form1, programSetting); });
    qunsetenv("TABLEBROWSER_ODBC_LIBRARY");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(Form1, nullptr);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].caption, QStringLiteral("Application Error"));
    EXPECT_TRUE(answerer.seen()[0].text.startsWith(QStringLiteral("Exception Exception in module ")));
    EXPECT_TRUE(answerer.seen()[0].text.endsWith(
        QStringLiteral("Error creating object.  Please verify that the Microsoft Data Access Components 2.1 (or "
                       "later) have been properly installed.\r\n")))
        << answerer.seen()[0].text.toStdString();
}

// Closing the window leaves the row being edited as a move does: the text
// still in the cell editor is written and the row posted before the program
// ends. A post the database refuses keeps the window open with the reason
// in the error box; Esc then drops the change and the next close ends.
TEST_F(Form1Test, ClosingPostsTheEditedRowOrStaysOpenWhenThePostFails)
{
    // Has its own table instead of sqliteWithTest1, because the CHECK is what makes the database
    // refuse 'bad' when the row is posted.
    const QString setting = sqliteConnectionString(dir.filePath(QStringLiteral("close.db")));
    odbc::Runtime::initialize();
    auto other = odbc::ConnectionObject::create();
    other->open(setting, {}, {}, -1);
    odbctest::exec(*other, QStringLiteral("CREATE TABLE test1 (id INTEGER PRIMARY KEY, name VARCHAR(20) CHECK (name <> 'bad'))"));
    odbctest::exec(*other, QStringLiteral("INSERT INTO test1 VALUES (1, 'n1'), (2, 'n2')"));
    other->close(); // the program's end takes the runtime with it
    other.reset();
    useSetting(setting);
    TApplication app;
    ModalAnswerer answerer;
    // The receiver is looked up again for each key, because focus moves between the grid and its
    // cell editor as the editor opens and closes. With "bad", the b goes to the grid and opens the
    // editor, which then receives the a and the d.
    auto keys = [](std::initializer_list<int> ks) {
        for (int k : ks) {
            QApplication::processEvents(); // a closed box gives the window back by a posted event
            QWidget *to = QApplication::focusWidget() ? QApplication::focusWidget() : Form1->DBGrid1;
            QTest::keyClick(to, static_cast<Qt::Key>(k));
        }
    };
    auto text = [](const char *t) {
        for (; *t; ++t) {
            QApplication::processEvents();
            QWidget *to = QApplication::focusWidget() ? QApplication::focusWidget() : Form1->DBGrid1;
            QTest::keyClick(to, *t);
        }
    };
    // These are filled inside the timer, while the window still exists; after execute there is no
    // form left to ask.
    bool stayedOpen = false;
    TDataSetState stateAfterRefusal = dsInactive;
    QString editorAfterRefusal;
    // Right moves from id to name in row 1, and the first close tries to post "bad" there. The two
    // Escapes give up that change, Down goes to row 2, and "kept" replaces n2 and is posted by the
    // second close.
    QTimer::singleShot(50, [&] {
        Form1->DBGrid1->setFocus();
        keys({Qt::Key_Right});
        text("bad");
        Form1->close();
        stayedOpen = !app.isTerminated();
        stateAfterRefusal = Form1->ADOQuery1->state();
        editorAfterRefusal = Form1->DBGrid1->inplaceEditor()->text();
        keys({Qt::Key_Escape, Qt::Key_Escape, Qt::Key_Down});
        text("kept");
        Form1->close();
    });
    const int code = app.execute([this](TApplication &a) { a.createForm(Form1, programSetting); });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(stateAfterRefusal, dsEdit);
    EXPECT_EQ(editorAfterRefusal, QStringLiteral("bad")) << "the user's text is kept for correcting";
    // One box for two closes: the first was refused, the second posted without complaint.
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("CHECK"), Qt::CaseInsensitive))
        << answerer.seen()[0].text.toStdString();
    // The program released the runtime when it ended, so it is started again to read the file
    // through a new connection. Row 1 must still be n1 and row 2 must be "kept".
    odbc::Runtime::initialize();
    other = odbc::ConnectionObject::create();
    other->open(setting, {}, {}, -1);
    EXPECT_EQ(odbctest::queryText(*other, QStringLiteral("SELECT group_concat(name) FROM test1")),
              QStringLiteral("n1,kept"));
    // The connection is closed and its object released before the runtime it depends on is
    // finalized.
    other->close();
    other.reset();
    odbc::Runtime::finalize();
}

} // namespace
