#include "gridtest.h"

#include "modalanswerer.h"

#include <QThread>

namespace {

const QString kReadOnly = QStringLiteral("The database is read-only: it accepts no changes.");

// Form1 on a PostgreSQL standby (scripts/test starts one beside the
// primary): the rows show, every change is refused, and the user's first
// attempt to change says why, once per open of the query. The test's
// database is made on the primary and read on the standby once replayed.
class ReadOnlyServerGrid : public GridTest {
protected:
    // test1 with rows 1 and 2 on the primary; Form1 open on the standby.
    bool openOnStandby()
    {
        if (!scratch.create(tbtest::Engine::PostgreSQL)) {
            return false;
        }
        const int standbyPort = qEnvironmentVariableIntValue("TB_TEST_PG_STANDBY_PORT");
        if (standbyPort <= 0) {
            if (qEnvironmentVariableIsSet("CI")) {
                ADD_FAILURE() << "TB_TEST_PG_STANDBY_PORT is not set; under CI the standby tests must run";
            } else {
                [] { GTEST_SKIP() << "no PostgreSQL standby (scripts/test starts one)"; }();
            }
            return false;
        }
        const QString primary = scratch.connectionString();
        other = odbc::ConnectionObject::create();
        other->open(primary, {}, {}, -1);
        odbctest::exec(*other, QStringLiteral("CREATE TABLE test1 (id INTEGER PRIMARY KEY, name VARCHAR(20))"));
        odbctest::exec(*other, QStringLiteral("INSERT INTO test1 VALUES (1, 'r1'), (2, 'r2')"));

        const QString standby = QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DRIVER=PostgreSQL;"
                                               "Servername=127.0.0.1;Port=%1;Database=%2;Username=postgres\"")
                                    .arg(standbyPort)
                                    .arg(scratch.name());
        // The standby replays the database and its rows a moment later.
        bool replayed = false;
        for (int i = 0; i < 100 && !replayed; ++i) {
            try {
                auto c = odbc::ConnectionObject::create();
                c->open(standby, {}, {}, -1);
                replayed = odbctest::queryText(*c, QStringLiteral("SELECT count(*) FROM test1")) == QLatin1String("2");
            } catch (const EOleException &) {
            }
            if (!replayed) {
                QThread::msleep(100);
            }
        }
        EXPECT_TRUE(replayed) << "the standby did not replay test1";

        app.createForm(Form1, ConnectionSetting{standby, QStringLiteral("test"), {}});
        grid = Form1->DBGrid1;
        query = Form1->ADOQuery1;
        Form1->showForm();
        QApplication::processEvents();
        grid->setFocus();
        QApplication::processEvents();
        return replayed;
    }

    void reopen()
    {
        query->close();
        query->open();
        grid->setFocus();
        QApplication::processEvents();
    }

    QString stored() const
    {
        return odbctest::queryText(*other, QStringLiteral("SELECT string_agg(id || name, ',' ORDER BY id) FROM test1"));
    }

};

TEST_F(ReadOnlyServerGrid, FirstTypedCharacterSaysTheServerIsReadOnlyOnceAndWritesNothing)
{
    ModalAnswerer answerer;
    if (!openOnStandby()) {
        return;
    }
    ASSERT_FALSE(query->canModify());
    key(Qt::Key_Right);
    type(QStringLiteral("x"));
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].caption, app.title());
    EXPECT_EQ(answerer.seen()[0].text, kReadOnly);
    // Told once: later attempts are refused quietly, as before.
    type(QStringLiteral("yz"));
    key(Qt::Key_Insert);
    key(Qt::Key_Delete, Qt::ControlModifier);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(answerer.seen().size(), 1u) << answerer.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_EQ(field("name"), QStringLiteral("r2"));
    EXPECT_EQ(stored(), QStringLiteral("1r1,2r2"));
}

// Each attempt to change that the grid takes from a key is the first one
// on a freshly opened query; moving and opening the editor are none.
TEST_F(ReadOnlyServerGrid, InsCtrlDelDownPastTheEndAndALetterSayItOncePerOpen)
{
    ModalAnswerer answerer;
    if (!openOnStandby()) {
        return;
    }
    key(Qt::Key_Down);
    key(Qt::Key_Up);
    key(Qt::Key_F2);
    key(Qt::Key_Escape);
    key(Qt::Key_Tab);
    EXPECT_TRUE(answerer.seen().empty()) << answerer.texts().join(QLatin1Char('\n')).toStdString();

    struct Attempt {
        const char *name;
        std::vector<std::pair<int, Qt::KeyboardModifiers>> keys; // the last one is the attempt
    };
    const std::vector<Attempt> attempts = {
        {"Ins", {{Qt::Key_Insert, Qt::NoModifier}}},
        {"Ctrl+Del", {{Qt::Key_Delete, Qt::ControlModifier}}},
        {"Down on the last row", {{Qt::Key_Down, Qt::NoModifier}, {Qt::Key_Down, Qt::NoModifier}}},
    };
    for (const Attempt &a : attempts) {
        SCOPED_TRACE(a.name);
        reopen();
        const std::size_t before = answerer.seen().size();
        for (const auto &[k, m] : a.keys) {
            key(k, m);
        }
        ASSERT_EQ(answerer.seen().size(), before + 1);
        EXPECT_EQ(answerer.seen().back().text, kReadOnly);
        key(a.keys.back().first, a.keys.back().second);
        EXPECT_EQ(answerer.seen().size(), before + 1) << "once per open";
        EXPECT_EQ(query->state(), dsBrowse);
    }
    // A letter in the number column would be refused by the column too,
    // but nothing at all can be typed: the server is what to tell.
    reopen();
    key(Qt::Key_Home);
    const std::size_t before = answerer.seen().size();
    type(QStringLiteral("x"));
    ASSERT_EQ(answerer.seen().size(), before + 1);
    EXPECT_EQ(answerer.seen().back().text, kReadOnly);
    type(QStringLiteral("x"));
    EXPECT_EQ(answerer.seen().size(), before + 1);
    EXPECT_EQ(stored(), QStringLiteral("1r1,2r2"));
}

} // namespace
