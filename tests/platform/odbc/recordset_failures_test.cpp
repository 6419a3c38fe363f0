// What the database refuses, and locks and constraints: reported as what
// they are, changing nothing.

#include "recordset_fixture.h"

#include <QElapsedTimer>

#include <iostream>
#include <utility>
#include <vector>

using namespace odbc;
using namespace recordsettest;

// A refusal the driver passes on as a warning is the database's refusal,
// not a row that another user took away; a value the program cannot read
// exactly (a zero date MariaDB's driver reads as NULL, SQLite text with
// bytes that are not UTF-8) locates no row: a row that needs it to be
// identified is refused with a message that says so, one with a key is
// written by its key.
TEST_P(RecordsetTest, RefusalsAndUnreadableValuesAreReportedAsWhatTheyAre)
{
    const QString changed = QStringLiteral("The row was changed or deleted by another user since it was read");
    if (mariaDb()) {
        createTable(QStringLiteral("rs_refuse"), QStringLiteral("id INT PRIMARY KEY, e ENUM('a', 'b')"));
        exec(QStringLiteral("INSERT INTO rs_refuse VALUES (1, 'a')"));
        auto rs = open(QStringLiteral("SELECT * FROM rs_refuse"));
        rs->setValue(1, QStringLiteral("c"));
        const QString message = failure([&] { rs->update(); });
        EXPECT_TRUE(message.contains(QLatin1String("Data truncated for column 'e'"))) << message.toStdString();
        rs->cancelUpdate();
        rs->addNew();
        rs->setValue(0, 2);
        rs->setValue(1, QStringLiteral("c"));
        EXPECT_TRUE(failure([&] { rs->update(); }).contains(QLatin1String("Data truncated for column 'e'")));
        rs->cancelUpdate();
        EXPECT_EQ(snapshot(QStringLiteral("rs_refuse"), QStringLiteral("*"), QStringLiteral("id")),
                  QStringLiteral("1|a"));
    }
    if (postgreSql()) {
        return; // reads every date and all text as stored
    }
    const QString unreadable = sql("CAST(x'41ff42' AS TEXT)", "'0000-00-00'", "");
    const QString type = sql("VARCHAR(10)", "DATE", "");
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "primary key" : "no key");
        createTable(QStringLiteral("rs_unread"),
                    QStringLiteral("%1v %2, n INT").arg(keyed ? QStringLiteral("id INT PRIMARY KEY, ") : QString(), type));
        if (mariaDb()) {
            exec(QStringLiteral("SET SESSION sql_mode = ''"));
        }
        exec(keyed ? QStringLiteral("INSERT INTO rs_unread VALUES (1, %1, 1), (2, NULL, 2)").arg(unreadable)
                   : QStringLiteral("INSERT INTO rs_unread VALUES (%1, 1), (NULL, 2)").arg(unreadable));
        const auto table = [&] {
            return snapshot(QStringLiteral("rs_unread"), sql("hex(v), n", "CAST(v AS CHAR), n", ""),
                            QStringLiteral("n"));
        };
        auto rs = open(QStringLiteral("SELECT * FROM rs_unread ORDER BY n"));
        const int n = keyed ? 2 : 1;
        rs->setValue(n, 7);
        if (keyed) {
            rs->update();
            rs->setValue(n, 8);
            rs->update();
        } else {
            const QString message = failure([&] { rs->update(); });
            EXPECT_EQ(message, QStringLiteral("The row cannot be identified: the value of column 'v' cannot be read "
                                              "exactly as stored"));
            EXPECT_NE(message, changed);
            rs->cancelUpdate();
        }
        // The row whose value is a true NULL is found as ever.
        rs->moveNext();
        rs->setValue(n, 9);
        rs->update();
        // SQLite's hex() of NULL is empty.
        EXPECT_EQ(table(), sql(keyed ? "41FF42|8\n|9" : "41FF42|1\n|9",
                               keyed ? "0000-00-00|8\n<null>|9" : "0000-00-00|1\n<null>|9", ""));
    }
}

// A row another session holds locked fails the write once the command's
// time-out is up, on every driver, with the database's own message; the
// change stays for a retry, which succeeds once the lock is gone.
TEST_P(RecordsetTest, ALockedRowTimesOutAndKeepsTheChange)
{
    // The SQLite driver takes its bound from the connection, when it
    // connects; MariaDB's comes from the command.
    auto connection = ConnectionObject::create();
    connection->setCommandTimeout(2);
    connection->open(connectionString(), {}, {}, 0);
    command_.setCommandTimeout(2);
    for (const QString &engine : engines()) {
        SCOPED_TRACE(engine.toStdString());
        createTable(QStringLiteral("rs_lock"), QStringLiteral("id INT PRIMARY KEY, name VARCHAR(20)"), engine);
        exec(QStringLiteral("INSERT INTO rs_lock VALUES (1, 'one'), (2, 'two')"));
        auto rs = open(QStringLiteral("SELECT * FROM rs_lock ORDER BY id"), adCmdText, connection.get());
        rs->setValue(1, QStringLiteral("mine"));

        QString unlock = QStringLiteral("ROLLBACK");
        if (sqlite()) {
            exec(QStringLiteral("BEGIN IMMEDIATE"));
        } else if (engine == QLatin1String("InnoDB") || postgreSql()) {
            exec(QStringLiteral("BEGIN"));
            exec(QStringLiteral("UPDATE rs_lock SET name = 'held' WHERE id = 1"));
        } else {
            exec(QStringLiteral("LOCK TABLES rs_lock WRITE"));
            unlock = QStringLiteral("UNLOCK TABLES");
        }
        QElapsedTimer clock;
        clock.start();
        const QString message = failure([&] { rs->update(); });
        const qint64 waited = clock.elapsed();
        exec(unlock);
        std::cout << "[ measured ] " << engine.toStdString() << " write on a locked row failed after " << waited
                  << " ms: " << message.toStdString() << std::endl;
        EXPECT_GE(waited, 1500);
        EXPECT_LT(waited, 10000);
        EXPECT_FALSE(message.isEmpty());
        EXPECT_EQ(rs->editMode(), adEditInProgress);
        EXPECT_EQ(rs->value(1), Variant(QStringLiteral("mine")));

        rs->update();
        EXPECT_EQ(text(QStringLiteral("SELECT name FROM rs_lock WHERE id = 1")), QStringLiteral("mine"));
    }

    if (mariaDb()) {
        // A text key finds its row through the index: a neighbour that
        // another session holds is no obstacle.
        createTable(QStringLiteral("rs_lock"), QStringLiteral("k VARCHAR(10) PRIMARY KEY, n INT"),
                    QStringLiteral("InnoDB"));
        exec(QStringLiteral("INSERT INTO rs_lock VALUES ('a', 1), ('b', 2)"));
        auto rs = open(QStringLiteral("SELECT * FROM rs_lock ORDER BY k"), adCmdText, connection.get());
        exec(QStringLiteral("BEGIN"));
        exec(QStringLiteral("UPDATE rs_lock SET n = 3 WHERE k = 'b'"));
        rs->setValue(1, 5);
        EXPECT_NO_THROW(rs->update());
        rs->moveNext();
        rs->setValue(1, 6);
        EXPECT_THROW(rs->update(), EOleException);
        exec(QStringLiteral("ROLLBACK"));
        EXPECT_EQ(snapshot(QStringLiteral("rs_lock"), QStringLiteral("*"), QStringLiteral("k")),
                  QStringLiteral("a|5\nb|2"));

        // An open that runs too long stops at the time-out too, and the
        // connection stays usable.
        QElapsedTimer clock;
        clock.start();
        EXPECT_THROW(open(QStringLiteral("SELECT SLEEP(20) AS s"), adCmdText, connection.get()), EOleException);
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_EQ(open(QStringLiteral("SELECT 1 AS one"), adCmdText, connection.get())->value(0), Variant(1));
    }
}

TEST_P(RecordsetTest, ConstraintViolationsReportTheDriversTextAndChangeNothing)
{
    createTable(QStringLiteral("rs_constraints"), QStringLiteral("id INT PRIMARY KEY, name VARCHAR(20) NOT NULL"));
    exec(QStringLiteral("INSERT INTO rs_constraints VALUES (1, 'one'), (2, 'two')"));
    const QString before = snapshot(QStringLiteral("rs_constraints"), QStringLiteral("*"), QStringLiteral("id"));
    auto rs = open(QStringLiteral("SELECT * FROM rs_constraints ORDER BY id"));
    const auto duplicate = [&](int id) {
        return by(QStringLiteral("UNIQUE constraint failed: rs_constraints.id"),
                  QStringLiteral("Duplicate entry '%1' for key 'PRIMARY'").arg(id),
                  QStringLiteral("ERROR: duplicate key value violates unique constraint \"rs_constraints_pkey\"\u240A"
                                 "DETAIL: Key (id)=(%1) already exists")
                      .arg(id));
    };
    const QString notNull =
        sql("NOT NULL constraint failed: rs_constraints.name", "Column 'name' cannot be null",
            "ERROR: null value in column \"name\" of relation \"rs_constraints\" violates not-null constraint");
    const QString noDefault = mariaDb() ? QStringLiteral("Field 'name' doesn't have a default value") : notNull;

    struct Case {
        const char *what;
        bool insert;
        std::vector<std::pair<int, Variant>> values;
        QString message;
    };
    const Case cases[] = {
        {"update to a taken key", false, {{0, 2}, {1, QStringLiteral("one")}}, duplicate(2)},
        {"update to NULL", false, {{1, Variant()}}, notNull},
        {"insert of a taken key", true, {{0, 1}, {1, QStringLiteral("new")}}, duplicate(1)},
        {"insert without the NOT NULL column", true, {{0, 3}}, noDefault},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rs->moveFirst();
        if (c.insert) {
            rs->addNew();
        }
        for (const auto &[column, value] : c.values) {
            rs->setValue(column, value);
        }
        const QString message = failure([&] { rs->update(); });
        EXPECT_TRUE(message.contains(c.message)) << message.toStdString();
        if (postgreSql()) {
            // The server's message and its DETAIL, after a mark for the
            // line break, without the driver's closing line and the
            // trailing period.
            EXPECT_TRUE(message.startsWith(QLatin1String("ERROR: ")) && message.contains(QStringLiteral("\u240ADETAIL: "))
                        && !message.contains(QLatin1String("Error while executing")) && !message.endsWith(QLatin1Char('.')))
                << message.toStdString();
        }
        EXPECT_EQ(rs->editMode(), c.insert ? adEditAdd : adEditInProgress);
        rs->cancelUpdate();
        EXPECT_EQ(rs->editMode(), adEditNone);
        EXPECT_EQ(rs->recordCount(), 2);
        EXPECT_EQ(rs->value(0), Variant(1));
        EXPECT_EQ(rs->value(1), Variant(QStringLiteral("one")));
        EXPECT_EQ(snapshot(QStringLiteral("rs_constraints"), QStringLiteral("*"), QStringLiteral("id")), before);
    }
    // Corrected, the same change goes through.
    rs->addNew();
    rs->setValue(0, 1);
    EXPECT_THROW(rs->update(), EOleException);
    rs->setValue(0, 3);
    rs->setValue(1, QStringLiteral("three"));
    rs->update();
    EXPECT_EQ(rs->value(0), Variant(3));
    rs->setValue(0, 4); // a new key: the row is read back by it
    rs->update();
    EXPECT_EQ(rs->value(0), Variant(4));
    rs->moveFirst();
    rs->setValue(1, QStringLiteral("uno"));
    rs->update();
    EXPECT_EQ(snapshot(QStringLiteral("rs_constraints"), QStringLiteral("*"), QStringLiteral("id")),
              QStringLiteral("1|uno\n2|two\n4|three"));
}

// The servers quote the refused value in their message (MariaDB's
// "Duplicate entry '...'", PostgreSQL's "Key (k)=(...)"): its line breaks
// and bidirectional controls show as marks and add no line of their own.
TEST_P(RecordsetTest, AValueQuotedInAConstraintMessageAddsNoLinesAndTurnsNothingAround)
{
    createTable(QStringLiteral("rs_quoted"), QStringLiteral("k VARCHAR(80) PRIMARY KEY"));
    const QString hostile = QStringLiteral("x\n\nThe row was saved. You may close this message.\n\u202Egnp.exe");
    auto rs = open(QStringLiteral("SELECT * FROM rs_quoted"));
    rs->addNew();
    rs->setValue(0, hostile);
    rs->update();
    rs->addNew();
    rs->setValue(0, hostile);
    const QString message = failure([&] { rs->update(); });
    EXPECT_FALSE(message.contains(QLatin1Char('\n'))) << message.toStdString();
    EXPECT_FALSE(message.contains(QChar(0x202E))) << message.toStdString();
    if (!sqlite()) {
        EXPECT_TRUE(message.contains(QStringLiteral("x\u240A\u240AThe row was saved. You may close this "
                                                    "message.\u240A<U+202E>gnp.exe")))
            << message.toStdString();
    }
    rs->cancelUpdate();
    EXPECT_EQ(snapshot(QStringLiteral("rs_quoted"), QStringLiteral("*"), QStringLiteral("k")), hostile);
}
