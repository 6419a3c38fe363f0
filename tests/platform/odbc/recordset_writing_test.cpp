// Edits, inserts and deletes reach the database and show what it stored;
// bookmarks stay with their rows.

#include "recordset_fixture.h"

#include <map>

using namespace odbc;
using namespace recordsettest;

TEST_P(RecordsetTest, BookmarksStayWithTheirRowsAcrossInsertsAndDeletes)
{
    createTable(QStringLiteral("rs_marks"), autoKey() + QStringLiteral(", name VARCHAR(20)"));
    for (int i = 1; i <= 6; ++i) {
        exec(QStringLiteral("INSERT INTO rs_marks (name) VALUES ('row %1')").arg(i));
    }
    auto rs = open(QStringLiteral("SELECT id, name FROM rs_marks ORDER BY id"));
    std::map<int, Bookmark> marks;
    for (; !rs->eof(); rs->moveNext()) {
        marks[int(rs->value(0).get<std::int64_t>())] = rs->bookmark();
    }

    // Delete rows 2 and 6 (the last), insert one: the others keep their bookmarks.
    rs->setBookmark(marks[2]);
    rs->deleteCurrent();
    EXPECT_EQ(rs->value(0), Variant(3)) << "the next row becomes current";
    rs->setBookmark(marks[6]);
    rs->deleteCurrent();
    EXPECT_EQ(rs->value(0), Variant(5)) << "after the last row, the new last one";
    rs->addNew();
    rs->setValue(1, QStringLiteral("new"));
    rs->update();
    const Bookmark added = rs->bookmark();
    EXPECT_EQ(rs->absolutePosition(), 5);
    EXPECT_EQ(rs->recordCount(), 5);

    for (const auto &[id, mark] : marks) {
        SCOPED_TRACE(id);
        EXPECT_NE(mark, added);
        if (id == 2 || id == 6) {
            EXPECT_THROW(rs->setBookmark(mark), EOleException);
            EXPECT_THROW(rs->valueAt(mark, 0), EOleException);
            continue;
        }
        EXPECT_EQ(rs->valueAt(mark, 1), Variant(QStringLiteral("row %1").arg(id)));
        rs->setBookmark(mark);
        EXPECT_EQ(rs->value(0), Variant(id));
        EXPECT_EQ(rs->absolutePosition(), id == 1 ? 1 : id - 1);
    }
    // The order without the deleted rows, the new one last.
    QStringList names;
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
        names << rs->value(1).get<QString>();
    }
    EXPECT_EQ(names, QStringList({"row 1", "row 3", "row 4", "row 5", "new"}));
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM rs_marks")), QStringLiteral("5"));
}

TEST_P(RecordsetTest, UpdateInsertAndDeleteReachTheDatabase)
{
    createTable(QStringLiteral("rs_write"),
                autoKey()
                    + QStringLiteral(", name VARCHAR(40) NOT NULL, amount DECIMAL(12,4), day DATE, moment %2, "
                                     "flag %1, data %3")
                          .arg(sql("BOOLEAN", "BIT(1)", "BOOLEAN"), sql("DATETIME", "DATETIME", "TIMESTAMP"),
                               sql("BLOB", "BLOB", "BYTEA")));
    exec(QStringLiteral("INSERT INTO rs_write (name, amount, day, moment, flag) VALUES ('first', 1.5, '2020-01-01', "
                        "'2020-01-01 10:00:00', %1)")
             .arg(sql("0", "0", "false")));
    exec(QStringLiteral("INSERT INTO rs_write (name) VALUES ('second')"));
    auto rs = open(QStringLiteral("select * from rs_write"));
    ASSERT_TRUE(rs->supports(adUpdate) && rs->supports(adAddNew) && rs->supports(adDelete));

    // Update: every kind of value, text outside the basic plane included.
    const QString name = str(u"\u00e4\u4e2d\U0001F600");
    const QByteArray data("\x00\x01\x00", 3);
    rs->setValue(1, name);
    rs->setValue(2, *Bcd::fromString(QStringLiteral("-12.3456")));
    rs->setValue(3, QDate(2024, 12, 31));
    rs->setValue(4, QDateTime(QDate(2024, 3, 31), QTime(2, 30, 0), Qt::UTC));
    rs->setValue(5, true);
    rs->setValue(6, data);
    EXPECT_EQ(rs->editMode(), adEditInProgress);
    EXPECT_EQ(rs->value(1), Variant(name)) << "the pending value shows";
    rs->update();
    EXPECT_EQ(rs->editMode(), adEditNone);
    EXPECT_EQ(text(QStringLiteral("SELECT name FROM rs_write WHERE id = 1")), name);
    EXPECT_EQ(text(QStringLiteral("SELECT amount FROM rs_write WHERE id = 1")), QStringLiteral("-12.3456"));
    EXPECT_EQ(text(QStringLiteral("SELECT %1 FROM rs_write WHERE id = 1")
                       .arg(sql("hex(data)", "hex(data)", "encode(data, 'hex')"))),
              QStringLiteral("000100"));
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM rs_write WHERE day = '2024-12-31' AND flag = %1")
                       .arg(sql("1", "1", "true"))),
              QStringLiteral("1"));
    EXPECT_EQ(rs->value(6), Variant(data));
    EXPECT_EQ(rs->value(4), Variant(QDateTime(QDate(2024, 3, 31), QTime(2, 30, 0), Qt::UTC)));

    // NULL and back: the condition must find a row whose original is NULL.
    rs->setValue(2, Variant());
    rs->update();
    EXPECT_TRUE(rs->value(2).isNull());
    rs->setValue(2, *Bcd::fromString(QStringLiteral("7")));
    rs->update();
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM rs_write WHERE amount = 7")), QStringLiteral("1"));

    // Insert.
    rs->addNew();
    EXPECT_EQ(rs->editMode(), adEditAdd);
    rs->setValue(1, QStringLiteral("third"));
    rs->setValue(3, QDate(1999, 1, 2));
    rs->update();
    EXPECT_EQ(rs->recordCount(), 3);
    EXPECT_EQ(rs->value(1), Variant(QStringLiteral("third")));
    EXPECT_EQ(rs->value(0), Variant(3));
    EXPECT_EQ(text(QStringLiteral("SELECT name FROM rs_write WHERE id = 3 AND day = '1999-01-02'")),
              QStringLiteral("third"));

    // Delete.
    rs->moveFirst();
    rs->deleteCurrent();
    EXPECT_EQ(rs->recordCount(), 2);
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM rs_write WHERE id = 1")), QStringLiteral("0"));
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM rs_write")), QStringLiteral("2"));
}

// A new row is shown as the database stored it and takes later edits,
// whatever chose its values: a key drawn from a sequence by the column's
// default, or a trigger that changed the key typed (here into one whose
// older row 7 exists). Where the new row cannot be found again exactly (a
// trigger moved it after the insert), writes to it are refused until the
// rows are read again, and nothing else changes.
TEST_P(RecordsetTest, NewRowsAreShownAndEditedAsTheDatabaseStoredThem)
{
    const auto table = [&] { return snapshot(QStringLiteral("rs_born"), QStringLiteral("*"), QStringLiteral("id")); };
    // (a) A key from a sequence the column does not own; SQLite has none.
    if (!sqlite()) {
        exec(QStringLiteral("DROP SEQUENCE IF EXISTS rs_born_seq"));
        exec(QStringLiteral("CREATE SEQUENCE rs_born_seq START WITH 100"));
        createTable(QStringLiteral("rs_born"),
                    sql("", "id INT PRIMARY KEY DEFAULT (NEXT VALUE FOR rs_born_seq), name VARCHAR(20)",
                        "id INT PRIMARY KEY DEFAULT nextval('rs_born_seq'), name VARCHAR(20)"));
        auto rs = open(QStringLiteral("SELECT * FROM rs_born"));
        rs->addNew();
        rs->setValue(1, QStringLiteral("new"));
        rs->update();
        EXPECT_EQ(rs->value(0), Variant(100));
        rs->setValue(1, QStringLiteral("edited"));
        rs->update();
        EXPECT_EQ(table(), QStringLiteral("100|edited"));
        exec(QStringLiteral("DROP TABLE rs_born"));
        exec(QStringLiteral("DROP SEQUENCE rs_born_seq"));
    }

    // (b) A trigger changes the key typed: before the row is stored where
    // the database lets it (MariaDB, PostgreSQL), after it on SQLite.
    createTable(QStringLiteral("rs_born"), QStringLiteral("id INT PRIMARY KEY, name VARCHAR(20)"));
    exec(QStringLiteral("INSERT INTO rs_born VALUES (7, 'older')"));
    if (postgreSql()) {
        exec(QStringLiteral("CREATE OR REPLACE FUNCTION rs_born_move() RETURNS trigger AS $$ BEGIN "
                            "NEW.id := NEW.id + 500; RETURN NEW; END $$ LANGUAGE plpgsql"));
    }
    exec(sql("CREATE TRIGGER rs_born_move AFTER INSERT ON rs_born BEGIN "
             "UPDATE rs_born SET id = id + 500 WHERE _ROWID_ = NEW._ROWID_; END",
             "CREATE TRIGGER rs_born_move BEFORE INSERT ON rs_born FOR EACH ROW SET NEW.id = NEW.id + 500",
             "CREATE TRIGGER rs_born_move BEFORE INSERT ON rs_born FOR EACH ROW EXECUTE FUNCTION rs_born_move()"));
    auto rs = open(QStringLiteral("SELECT * FROM rs_born ORDER BY id"));
    rs->addNew();
    // SQLite checks the key typed before its trigger runs.
    rs->setValue(0, sqlite() ? 8 : 7);
    rs->setValue(1, QStringLiteral("new"));
    rs->update();
    EXPECT_EQ(rs->value(0), Variant(sqlite() ? 508 : 507));
    EXPECT_EQ(rs->value(1), Variant(QStringLiteral("new")));
    rs->setValue(1, QStringLiteral("edited"));
    rs->update();
    EXPECT_EQ(table(), sqlite() ? QStringLiteral("7|older\n508|edited") : QStringLiteral("7|older\n507|edited"));

    // A SQLite table without row ids is written by its key alone.
    if (sqlite()) {
        exec(QStringLiteral("DROP TABLE rs_born"));
        exec(QStringLiteral("CREATE TABLE rs_born (id INT PRIMARY KEY, name VARCHAR(20)) WITHOUT ROWID"));
        exec(QStringLiteral("INSERT INTO rs_born VALUES (7, 'older')"));
        rs = open(QStringLiteral("SELECT * FROM rs_born ORDER BY id"));
        rs->setValue(1, QStringLiteral("old"));
        rs->update();
        rs->addNew();
        rs->setValue(0, 8);
        rs->setValue(1, QStringLiteral("new"));
        rs->update();
        rs->setValue(1, QStringLiteral("edited"));
        rs->update();
        rs->moveFirst();
        rs->deleteCurrent();
        EXPECT_EQ(table(), QStringLiteral("8|edited"));
    }

    // (c) Moved after the insert, beyond the reach of what named it:
    // SQLite's row id is its integer key, PostgreSQL's place changes with
    // every update. MariaDB's triggers cannot change their own table.
    if (mariaDb()) {
        return;
    }
    createTable(QStringLiteral("rs_born"),
                sql("id INTEGER PRIMARY KEY, name VARCHAR(20)", "", "id INT PRIMARY KEY, name VARCHAR(20)"));
    exec(QStringLiteral("INSERT INTO rs_born VALUES (7, 'older')"));
    if (postgreSql()) {
        exec(QStringLiteral("CREATE OR REPLACE FUNCTION rs_born_later() RETURNS trigger AS $$ BEGIN "
                            "UPDATE rs_born SET id = id + 500 WHERE id = NEW.id; RETURN NULL; END $$ LANGUAGE plpgsql"));
    }
    exec(sql("CREATE TRIGGER rs_born_move AFTER INSERT ON rs_born BEGIN "
             "UPDATE rs_born SET id = id + 500 WHERE id = NEW.id; END",
             "",
             "CREATE TRIGGER rs_born_move AFTER INSERT ON rs_born FOR EACH ROW EXECUTE FUNCTION rs_born_later()"));
    rs = open(QStringLiteral("SELECT * FROM rs_born ORDER BY id"));
    rs->addNew();
    rs->setValue(0, 8);
    rs->setValue(1, QStringLiteral("new"));
    rs->update();
    EXPECT_EQ(rs->recordCount(), 2);
    const QString unknown = QStringLiteral("The row cannot be identified: the database stored it differently from "
                                           "what was written, and it could not be found again. Refresh to see it as "
                                           "stored");
    rs->setValue(1, QStringLiteral("edited"));
    EXPECT_EQ(failure([&] { rs->update(); }), unknown);
    rs->cancelUpdate();
    EXPECT_EQ(failure([&] { rs->deleteCurrent(); }), unknown);
    EXPECT_EQ(table(), QStringLiteral("7|older\n508|new"));
    // Read again, it is found and written.
    rs->resync();
    rs->moveLast();
    ASSERT_EQ(rs->value(0), Variant(508));
    rs->setValue(1, QStringLiteral("edited"));
    rs->update();
    EXPECT_EQ(table(), QStringLiteral("7|older\n508|edited"));
}

TEST_P(RecordsetTest, QuotesEveryIdentifier)
{
    const QString table = QStringLiteral("rs odd\"table`");
    createTable(table, QStringLiteral("%1 INT PRIMARY KEY, %2 VARCHAR(10), %3 INT, %4 VARCHAR(10)")
                           .arg(quoted(QStringLiteral("order")), quoted(QStringLiteral("a\"b")),
                                quoted(QStringLiteral("two words")), quoted(QStringLiteral("c`d"))));
    exec(QStringLiteral("INSERT INTO %1 VALUES (1, 'x', 2, 'y')").arg(quoted(table)));
    for (const CommandTypeEnum type : {adCmdTable, adCmdText}) {
        SCOPED_TRACE(type);
        auto rs = type == adCmdTable ? open(table, adCmdTable)
                                     : open(QStringLiteral("SELECT * FROM %1").arg(quoted(table)));
        ASSERT_TRUE(rs->supports(adUpdate));
        EXPECT_EQ(rs->columns()[1].name, QStringLiteral("a\"b"));
        rs->setValue(1, QStringLiteral("changed"));
        rs->setValue(3, QStringLiteral("also"));
        rs->update();
        rs->addNew();
        rs->setValue(0, 2);
        rs->setValue(2, 3);
        rs->update();
        EXPECT_EQ(rs->value(2), Variant(3));
        rs->deleteCurrent();
        EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = 'changed' AND %3 = 'also'")
                           .arg(quoted(table), quoted(QStringLiteral("a\"b")), quoted(QStringLiteral("c`d")))),
                  QStringLiteral("1"));
        EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM %1").arg(quoted(table))), QStringLiteral("1"));
        exec(QStringLiteral("UPDATE %1 SET %2 = 'x', %3 = 'y'")
                 .arg(quoted(table), quoted(QStringLiteral("a\"b")), quoted(QStringLiteral("c`d"))));
    }
}

TEST_P(RecordsetTest, InsertAndUpdateShowWhatTheDatabaseStored)
{
    // The UNIQUE columns make the SQLite driver name them, not _ROWID_, as
    // the best row identifier.
    createTable(QStringLiteral("rs_defaults"), autoKey()
                                                   + QStringLiteral(", name VARCHAR(20) DEFAULT 'n/a' NOT NULL, "
                                                                    "price DECIMAL(10,2), n INT DEFAULT 7, "
                                                                    "code VARCHAR(5) UNIQUE"));
    createTable(QStringLiteral("rs_nokey"), QStringLiteral("name VARCHAR(20) UNIQUE, n INT DEFAULT 7"));
    auto rs = open(QStringLiteral("select * from rs_defaults"));
    ASSERT_TRUE(rs->isOpen());
    EXPECT_TRUE(rs->eof() && rs->bof());

    rs->addNew();
    rs->setValue(2, *Bcd::fromString(QStringLiteral("1.005")));
    rs->update();
    EXPECT_EQ(rs->value(0), Variant(1)) << "the generated key";
    EXPECT_EQ(rs->value(1), Variant(QStringLiteral("n/a"))) << "the column default";
    EXPECT_EQ(rs->value(3), Variant(7));
    // MariaDB and PostgreSQL round to the column's scale; SQLite keeps what
    // it was given.
    EXPECT_EQ(rs->value(2), Variant(*Bcd::fromString(sqlite() ? QStringLiteral("1.005") : QStringLiteral("1.01"))));

    rs->addNew(); // nothing set: every column takes its default
    rs->update();
    EXPECT_EQ(rs->value(0), Variant(2));
    EXPECT_EQ(rs->value(1), Variant(QStringLiteral("n/a")));
    EXPECT_EQ(rs->recordCount(), 2);

    rs->moveFirst();
    rs->setValue(2, *Bcd::fromString(QStringLiteral("2.345")));
    rs->update();
    EXPECT_EQ(rs->value(2), Variant(*Bcd::fromString(sqlite() ? QStringLiteral("2.345") : QStringLiteral("2.35"))));

    // Without any key: SQLite and PostgreSQL find the new row by its row
    // id, MariaDB has it returned by the insert.
    auto keyless = open(QStringLiteral("select * from rs_nokey"));
    keyless->addNew();
    keyless->setValue(0, QStringLiteral("k"));
    keyless->update();
    EXPECT_EQ(keyless->value(0), Variant(QStringLiteral("k")));
    EXPECT_EQ(keyless->value(1), Variant(7));
    EXPECT_EQ(text(QStringLiteral("SELECT n FROM rs_nokey WHERE name = 'k'")), QStringLiteral("7"));
}

// Names in any script are quoted and written like any other.
TEST_P(RecordsetTest, ColumnsNamedInAnyScriptAreWritten)
{
    const QString accented = str(u"n\u00e4me");
    const QString japanese = str(u"\u65e5\u672c");
    const QString table = str(u"rs_t\u00e4bl\u00e9");
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed);
        createTable(table, QStringLiteral("%1 INT%2, %3 VARCHAR(10)")
                               .arg(quoted(japanese), keyed ? " PRIMARY KEY" : "", quoted(accented)));
        exec(QStringLiteral("INSERT INTO %1 VALUES (1, 'one')").arg(quoted(table)));
        auto rs = open(QStringLiteral("SELECT * FROM %1").arg(quoted(table)));
        ASSERT_TRUE(rs->supports(adUpdate));
        EXPECT_EQ(rs->columns()[1].name, accented);
        EXPECT_EQ((rs->columns()[0].attributes & adFldKeyColumn) != 0, keyed);
        rs->setValue(1, QStringLiteral("uno"));
        rs->update();
        rs->addNew();
        rs->setValue(0, 2);
        rs->setValue(1, QStringLiteral("two"));
        rs->update();
        EXPECT_EQ(rs->value(1), Variant(QStringLiteral("two")));
        rs->moveFirst();
        rs->deleteCurrent();
        EXPECT_EQ(snapshot(table, QStringLiteral("*"), quoted(japanese)), QStringLiteral("2|two"));
    }
}
