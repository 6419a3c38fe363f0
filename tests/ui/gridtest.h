#pragma once

#include "adodataset.h"
#include "application.h"
#include "connectionobject.h"
#include "connectionsetting.h"
#include "dbenv.h"
#include "field.h"
#include "grid/dbgrid.h"
#include "grid/dbgridinplaceedit.h"
#include "odbcexec.h"
#include "odbcruntime.h"
#include "scratchdatabase.h"
#include "unit1.h"

#include <QApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

// The real Form1 on a database the test fills: SQLite by default, the
// private MariaDB on request (a database of its own per test, since the
// suites run in parallel). The window is shown with the focus in the grid.
class GridTest : public ::testing::Test {
protected:
    static constexpr const char *kColumns = "id INTEGER PRIMARY KEY, name VARCHAR(20), qty INTEGER";

    void SetUp() override { app.initialize(); }
    void TearDown() override
    {
        other.reset();
        app.finalize();
        scratch.drop();
    }

    // Creates test1 with `columns`, runs `inserts`, opens the window.
    // Returns false (test skipped) when MariaDB is asked for and missing.
    bool open(const QString &columns, const QStringList &inserts = {}, bool onMariaDb = false)
    {
        return open(columns, inserts, onMariaDb ? tbtest::Engine::MariaDB : tbtest::Engine::SQLite);
    }
    bool open(const QString &columns, const QStringList &inserts, tbtest::Engine engine)
    {
        if (!scratch.create(engine)) {
            return false;
        }
        const QString setting = scratch.connectionString();
        other = odbc::ConnectionObject::create();
        other->open(setting, {}, {}, -1);
        odbctest::exec(*other, QStringLiteral("CREATE TABLE test1 (%1)").arg(columns));
        for (const QString &s : inserts) {
            odbctest::exec(*other, s);
        }
        app.createForm(Form1, ConnectionSetting{setting, QStringLiteral("test"), {}});
        grid = Form1->DBGrid1;
        query = Form1->ADOQuery1;
        Form1->showForm();
        QApplication::processEvents();
        grid->setFocus();
        QApplication::processEvents();
        return true;
    }
    // test1 (id, name, qty) with rows r1..rn, qty 1..n.
    bool rows(int n, bool onMariaDb = false)
    {
        QStringList inserts;
        for (int i = 1; i <= n; ++i) {
            inserts << QStringLiteral("INSERT INTO test1 (id, name, qty) VALUES (%1, 'r%1', %1)").arg(i);
        }
        return open(QString::fromLatin1(kColumns), inserts, onMariaDb);
    }

    // Keys go where the focus is, as the keyboard sends them.
    // Offscreen, a window that a message box closed over is activated
    // again by a posted event, as a window manager would do it.
    QWidget *target() const
    {
        QApplication::processEvents();
        return QApplication::focusWidget() ? QApplication::focusWidget() : grid;
    }
    void key(int k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(target(), static_cast<Qt::Key>(k), m); }
    // One key per character, each to where the focus then is.
    void type(const QString &text)
    {
        for (QChar c : text) {
            if (c.unicode() < 128) {
                QTest::keyClick(target(), static_cast<char>(c.unicode()));
            } else {
                // Outside ASCII the key code says nothing; the text carries it.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(target(), &press);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(target(), &release);
            }
        }
    }
    void clickCell(int column, int row, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(grid->viewport(), button, Qt::NoModifier, grid->cellRect(column, row).center());
    }

    QString field(const char *name) const { return query->fieldByName(QString::fromLatin1(name))->displayText(); }
    QString stored(const QString &sql) const { return odbctest::queryText(*other, sql); }
    QString editorText() const { return grid->inplaceEditor() ? grid->inplaceEditor()->text() : QString(); }
    QImage image() const { return grid->viewport()->grab().toImage(); }

    TApplication app;
    tbtest::ScratchDatabase scratch;
    std::unique_ptr<odbc::ConnectionObject> other; // another user of the database
    TDBGrid *grid = nullptr;
    TADOQuery *query = nullptr;
};
