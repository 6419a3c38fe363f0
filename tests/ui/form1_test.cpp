#include "adoconnection.h"
#include "application.h"
#include "connectionsetting.h"
#include "dbenv.h"
#include "modalanswerer.h"
#include "unit1.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tbtest;

namespace {

class Form1Test : public ::testing::Test {
protected:
    void TearDown() override { ConnectionSetting::setProgram(ConnectionSetting::load()); }
    void useSetting(const QString &value) { ConnectionSetting::setProgram({value, QStringLiteral("test"), {}}); }
    QTemporaryDir dir;
};

TEST_F(Form1Test, OpensConnectedWithStoredPlaceAndNoErrorBox)
{
    useSetting(sqliteConnectionString(dir.filePath(QStringLiteral("f.db"))));
    TApplication app;
    app.initialize();
    ModalAnswerer answerer;
    app.createForm(Form1);
    ASSERT_NE(Form1, nullptr);
    EXPECT_EQ(app.mainForm(), Form1);
    EXPECT_TRUE(answerer.seen().empty()) << answerer.texts().join(QLatin1Char('|')).toStdString();
    ASSERT_NE(Form1->ADOConnection1, nullptr);
    EXPECT_TRUE(Form1->ADOConnection1->connected());
    EXPECT_EQ(Form1->ADOConnection1->owner(), Form1);
    EXPECT_EQ(Form1->windowTitle(), QStringLiteral("Form1"));
    EXPECT_EQ(Form1->storedFrameGeometry(), QRect(192, 107, 407, 360));
    EXPECT_FALSE(Form1->isVisible());
    app.finalize();
}

TEST_F(Form1Test, UnreachableDatabaseGivesAnErrorBoxAndTheWindowStillOpens)
{
    useSetting(QStringLiteral("Provider=MSDASQL.1;Password=\"\";Persist Security Info=True;User ID=root;"
                              "Data Source=NoSuchDsn;Mode=ReadWrite"));
    TApplication app;
    app.initialize();
    ModalAnswerer answerer;
    app.createForm(Form1);
    ASSERT_NE(Form1, nullptr);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].caption, app.title());
    EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(answerer.seen()[0].text,
              QStringLiteral("[unixODBC][Driver Manager]Data source name not found and no default driver specified."));
    EXPECT_FALSE(Form1->ADOConnection1->connected());
    app.finalize();
}

TEST_F(Form1Test, ClosingTheMainWindowEndsTheLoopWithExitCodeZero)
{
    useSetting(sqliteConnectionString(dir.filePath(QStringLiteral("f.db"))));
    TApplication app;
    ModalAnswerer answerer;
    bool closedBeforeRuntimeRelease = false;
    QTimer::singleShot(50, [&] {
        ASSERT_NE(Form1, nullptr);
        EXPECT_TRUE(Form1->isVisible());
        EXPECT_TRUE(Form1->ADOConnection1->connected());
        QObject::connect(Form1, &QObject::destroyed, [&] { closedBeforeRuntimeRelease = app.isComInitialized(); });
        Form1->close();
        EXPECT_TRUE(Form1->isVisible()) << "the window stays until the program's end";
    });
    const int code = app.execute([](TApplication &a) { a.createForm(Form1); });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(answerer.seen().empty()) << answerer.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(closedBeforeRuntimeRelease);
}

TEST_F(Form1Test, MissingDataAccessRuntimeIsAStartupFailureWithExitCodeOne)
{
    qputenv("TABLEBROWSER_ODBC_LIBRARY", "/nonexistent/libodbc.so.2");
    TApplication app;
    ModalAnswerer answerer;
    const int code = app.execute([](TApplication &a) { a.createForm(Form1); });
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

} // namespace
