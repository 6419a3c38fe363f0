// How a row is named for a write: by its key, its row id or its values, and
// never a row that only looks like it.

#include "recordset_fixture.h"

using namespace odbc;
using namespace recordsettest;

// Without a key a row is located by all its values (each kind compared its
// own way: dates and times on SQLite through julianday) and checked on all
// of them, floating point included. Rows that differ only in a value SQL
// cannot compare exactly are written through SQLite's row id and refused on
// MariaDB; of complete duplicates, which the user cannot tell apart either,
// exactly one changes. The rows are counted before anything is written, so
// a MyISAM table, which cannot roll back, never has two rows changed.
TEST_P(RecordsetTest, KeylessRowsChangeExactlyTheOneShown)
{
    for (const QString &engine : engines()) {
        SCOPED_TRACE(engine.toStdString());
        createTable(QStringLiteral("rs_keyless"),
                    QStringLiteral("name VARCHAR(20), n INT, ratio %3, day DATE, moment %1, clock TIME, "
                                   "amount DECIMAL(10,3), flag %2")
                        .arg(sql("DATETIME", "DATETIME(3)", "TIMESTAMP(3)"), sql("BOOLEAN", "BIT(1)", "BOOLEAN"),
                             sql("DOUBLE", "DOUBLE", "DOUBLE PRECISION")),
                    engine);
        const QString values =
            QStringLiteral("1, %1, '2024-01-02', '2024-01-02 03:04:05.250', '12:34:56', 1.125, ")
            + sql("1", "1", "true");
        exec(QStringLiteral("INSERT INTO rs_keyless VALUES ('twin', %1), ('twin', %1), ('twin', %1), ('near', %1), ('near', %2), "
                            "('single', %3)")
                 .arg(values.arg(0.1), values.arg(0.2), values.arg(0.3)));
        const auto table = [&] {
            return snapshot(QStringLiteral("rs_keyless"), QStringLiteral("name, n, CAST(ratio * 10 AS INTEGER)"),
                            QStringLiteral("name, n, ratio"));
        };
        auto rs = open(QStringLiteral("SELECT * FROM rs_keyless ORDER BY name, ratio"));
        ASSERT_TRUE(rs->supports(adUpdate));

        // near/0.1 and near/0.2: told apart only by the DOUBLE.
        rs->setValue(1, 7);
        if (rowIds()) {
            rs->update();
        } else {
            EXPECT_EQ(failure([&] { rs->update(); }),
                      QStringLiteral("The row cannot be identified uniquely: 2 rows in the table hold the same "
                                     "values"));
            EXPECT_EQ(rs->editMode(), adEditInProgress);
            rs->cancelUpdate();
            EXPECT_EQ(rs->value(1), Variant(1));
        }
        rs->moveNext();
        if (rowIds()) {
            rs->deleteCurrent();
        } else {
            EXPECT_THROW(rs->deleteCurrent(), EOleException);
        }

        // The single row, found by its values, then found again by the
        // values just written.
        rs->setAbsolutePosition(rowIds() ? 2 : 3);
        ASSERT_EQ(rs->value(0), Variant(QStringLiteral("single")));
        rs->setValue(0, QStringLiteral("changed"));
        rs->update();
        EXPECT_EQ(rs->value(0), Variant(QStringLiteral("changed")));
        EXPECT_EQ(rs->value(3), Variant(QDate(2024, 1, 2)));
        rs->setValue(1, 2);
        rs->update();

        // Three complete duplicates: one of them is deleted, then one of
        // the other two changed.
        rs->moveNext();
        ASSERT_EQ(rs->value(0), Variant(QStringLiteral("twin")));
        rs->deleteCurrent();
        ASSERT_EQ(rs->value(0), Variant(QStringLiteral("twin")));
        rs->setValue(1, 5);
        rs->update();

        EXPECT_EQ(table(), rowIds() ? QStringLiteral("changed|2|3\nnear|7|1\ntwin|1|1\ntwin|5|1")
                                    : QStringLiteral("changed|2|3\nnear|1|1\nnear|1|2\ntwin|1|1\ntwin|5|1"));
    }
}

// Another user swaps the keys of two rows: the key the program holds for
// Ann now names Bob's row. Neither an edit nor a delete of the row shown as
// Ann may reach Bob's row; both are refused as changed by another user.
TEST_P(RecordsetTest, ARowWhoseKeyNowNamesAnotherRowIsNotWritten)
{
    createTable(QStringLiteral("rs_swap"), QStringLiteral("id INT PRIMARY KEY, name VARCHAR(20), qty INT"));
    exec(QStringLiteral("INSERT INTO rs_swap VALUES (1, 'Ann', 5), (2, 'Bob', 5)"));
    auto rs = open(QStringLiteral("SELECT * FROM rs_swap ORDER BY id"));
    exec(QStringLiteral("UPDATE rs_swap SET id = 3 WHERE id = 1"));
    exec(QStringLiteral("UPDATE rs_swap SET id = 1 WHERE id = 2"));
    exec(QStringLiteral("UPDATE rs_swap SET id = 2 WHERE id = 3"));
    const QString swapped = QStringLiteral("1|Bob|5\n2|Ann|5");
    ASSERT_EQ(snapshot(QStringLiteral("rs_swap"), QStringLiteral("*"), QStringLiteral("id")), swapped);

    const QString changed = QStringLiteral("The row was changed or deleted by another user since it was read");
    rs->setValue(2, 6);
    EXPECT_EQ(failure([&] { rs->update(); }), changed);
    rs->cancelUpdate();
    EXPECT_EQ(failure([&] { rs->deleteCurrent(); }), changed);
    EXPECT_EQ(snapshot(QStringLiteral("rs_swap"), QStringLiteral("*"), QStringLiteral("id")), swapped);
}

// Without a key, a row the database changed while writing it (a default
// filled in, a trigger counting a column up) is shown as stored, so a later
// edit or delete reaches it and not an older row that holds what was sent.
// Where it cannot be read back (MariaDB has no row id, and its UPDATE
// returns nothing), writes to it are refused until the rows are read again.
TEST_P(RecordsetTest, KeylessRowsChangedByTheDatabaseAreNeverConfusedWithOthers)
{
    const auto table = [&] {
        return snapshot(QStringLiteral("rs_plain"), QStringLiteral("name, qty, COALESCE(version, -1)"),
                        QStringLiteral("name, COALESCE(qty, -1), version"));
    };
    createTable(QStringLiteral("rs_plain"), QStringLiteral("name VARCHAR(10), qty INT DEFAULT 5, version INT"));
    exec(QStringLiteral("INSERT INTO rs_plain VALUES ('Ann', NULL, NULL)"));
    auto rs = open(QStringLiteral("SELECT * FROM rs_plain"));
    rs->addNew();
    rs->setValue(0, QStringLiteral("Ann"));
    rs->update();
    EXPECT_EQ(rs->value(1), Variant(5));
    rs->setValue(1, 6);
    rs->update();
    EXPECT_EQ(table(), QStringLiteral("Ann|<null>|-1\nAnn|6|-1"));
    rs->deleteCurrent();
    EXPECT_EQ(table(), QStringLiteral("Ann|<null>|-1"));

    // A trigger counts the version up on every update; the row ('Ann', 2, 0)
    // holds what the program would think it wrote.
    exec(QStringLiteral("DELETE FROM rs_plain"));
    exec(QStringLiteral("INSERT INTO rs_plain VALUES ('Ann', 1, 0), ('Ann', 2, 0)"));
    if (postgreSql()) {
        exec(QStringLiteral("CREATE OR REPLACE FUNCTION rs_plain_count() RETURNS trigger AS $$ BEGIN "
                            "NEW.version := OLD.version + 1; RETURN NEW; END $$ LANGUAGE plpgsql"));
    }
    exec(sql("CREATE TRIGGER rs_plain_count AFTER UPDATE OF qty ON rs_plain BEGIN "
             "UPDATE rs_plain SET version = version + 1 WHERE _ROWID_ = NEW._ROWID_; END",
             "CREATE TRIGGER rs_plain_count BEFORE UPDATE ON rs_plain FOR EACH ROW SET NEW.version = OLD.version + 1",
             "CREATE TRIGGER rs_plain_count BEFORE UPDATE ON rs_plain FOR EACH ROW EXECUTE FUNCTION rs_plain_count()"));
    rs = open(QStringLiteral("SELECT * FROM rs_plain ORDER BY qty"));
    rs->setValue(1, 2);
    rs->update();
    if (mariaDb()) {
        const QString unknown = QStringLiteral("The row cannot be identified: the database stored it differently "
                                               "from what was written, and it could not be found again. Refresh to "
                                               "see it as stored");
        rs->setValue(1, 3);
        EXPECT_EQ(failure([&] { rs->update(); }), unknown);
        rs->cancelUpdate();
        EXPECT_EQ(failure([&] { rs->deleteCurrent(); }), unknown);
        EXPECT_EQ(table(), QStringLiteral("Ann|2|0\nAnn|2|1"));
        return;
    }
    EXPECT_EQ(rs->value(2), Variant(1));
    rs->setValue(1, 3);
    rs->update();
    EXPECT_EQ(rs->value(2), Variant(2));
    EXPECT_EQ(table(), QStringLiteral("Ann|2|0\nAnn|3|2"));
    rs->deleteCurrent();
    EXPECT_EQ(table(), QStringLiteral("Ann|2|0"));
}

// A PostgreSQL view has no row id: its rows are found by their values, and
// a row written through it is read back as the view shows it. MariaDB's
// views are written the same way.
TEST_P(RecordsetTest, RowsOfAViewAreWrittenWithoutARowId)
{
    if (sqlite()) {
        return; // SQLite's views take no writes
    }
    createTable(QStringLiteral("rs_viewed"), QStringLiteral("id INT PRIMARY KEY, name VARCHAR(20)"));
    exec(QStringLiteral("DROP VIEW IF EXISTS rs_view"));
    exec(QStringLiteral("CREATE VIEW rs_view AS SELECT id, name FROM rs_viewed"));
    struct DropView {
        std::function<void()> drop;
        ~DropView() { drop(); }
    } dropView{[&] { exec(QStringLiteral("DROP VIEW IF EXISTS rs_view")); }};
    exec(QStringLiteral("INSERT INTO rs_viewed VALUES (1, 'one'), (2, 'two')"));
    // As the program opens it: no ORDER BY, which would hide the view's
    // name from a driver that names no base table.
    auto rs = open(QStringLiteral("SELECT * FROM rs_view"));
    ASSERT_TRUE(rs->supports(adUpdate));
    rs->setValue(1, QStringLiteral("uno"));
    rs->update();
    rs->addNew();
    rs->setValue(0, 3);
    rs->setValue(1, QStringLiteral("three"));
    rs->update();
    EXPECT_EQ(rs->value(0), Variant(3));
    rs->setValue(1, QStringLiteral("tres"));
    rs->update();
    rs->moveFirst();
    rs->moveNext();
    rs->deleteCurrent();
    EXPECT_EQ(snapshot(QStringLiteral("rs_viewed"), QStringLiteral("*"), QStringLiteral("id")),
              QStringLiteral("1|uno\n3|tres"));
}

// The drivers cut text at a NUL character: the row 'a\0b' reads as 'a'. It
// must not be located by that cut value, which names the row 'a', and as
// the program cannot tell the two apart, neither is written; a row without
// such a neighbour is.
TEST_P(RecordsetTest, TextWithANulIsNeverLocatedByItsCutValue)
{
    if (postgreSql()) {
        // PostgreSQL's text cannot hold a NUL character at all, so no such
        // row can exist there.
        createTable(QStringLiteral("rs_nul"), QStringLiteral("k VARCHAR(10), n INT"));
        EXPECT_ANY_THROW(exec(QStringLiteral("INSERT INTO rs_nul VALUES ('a' || chr(0) || 'b', 1)")));
        return;
    }
    const QString nul = sqlite() ? QStringLiteral("'a' || char(0) || 'b'") : QStringLiteral("CONCAT('a', CHAR(0), 'b')");
    const QString refused = QStringLiteral(
        "The row cannot be identified uniquely: it holds text with a NUL character, which cannot be read exactly");
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "primary key" : "no key");
        createTable(QStringLiteral("rs_nul"),
                    QStringLiteral("k VARCHAR(10)%1, n INT").arg(keyed ? QStringLiteral(" PRIMARY KEY") : QString()));
        exec(QStringLiteral("INSERT INTO rs_nul VALUES (%1, 1), ('a', 2), ('b', 3)").arg(nul));
        const auto table = [&] {
            return snapshot(QStringLiteral("rs_nul"), QStringLiteral("hex(k), n"), QStringLiteral("n"));
        };
        const QString before = table();
        auto rs = open(QStringLiteral("SELECT * FROM rs_nul ORDER BY n"));
        rs->setValue(1, 9);
        EXPECT_EQ(failure([&] { rs->update(); }), refused);
        rs->cancelUpdate();
        EXPECT_EQ(failure([&] { rs->deleteCurrent(); }), refused);
        // The row 'a' reads like the first: keyed, it is refused as well;
        // without a key its other value tells the rows apart.
        rs->moveNext();
        rs->setValue(1, 9);
        if (keyed) {
            EXPECT_EQ(failure([&] { rs->update(); }), refused);
            rs->cancelUpdate();
            EXPECT_EQ(failure([&] { rs->deleteCurrent(); }), refused);
            EXPECT_EQ(table(), before);
        } else {
            rs->update();
        }
        rs->moveLast();
        rs->setValue(1, 10);
        rs->update();
        EXPECT_EQ(table(), keyed ? QStringLiteral("610062|1\n61|2\n62|10") : QStringLiteral("610062|1\n61|9\n62|10"));
    }
}

// A column of the table may take a name the database also knows its row
// id by: it is the user's data like any other, and rows are then named by
// a row-id name no column takes, or by their values.
TEST_P(RecordsetTest, AColumnNamedLikeTheRowIdIsShownAndNeverTakenForIt)
{
    if (!sqlite()) {
        return; // only SQLite lets a column take its row id's names
    }
    // With every name taken, the table's key names its rows.
    for (const QString &taken : {QStringLiteral("_rowid_"), QStringLiteral("rowid"), QStringLiteral("oid"),
                                 QStringLiteral("_rowid_ integer, rowid integer, oid")}) {
        SCOPED_TRACE(taken.toStdString());
        const int extra = int(taken.count(QLatin1Char(','))) + 1;
        createTable(QStringLiteral("rs_rowidname"), taken + QStringLiteral(" integer, name varchar(10)%1, qty integer")
                                                            .arg(extra > 1 ? " PRIMARY KEY" : ""));
        const QString ids = QStringLiteral("2, 2, 2").left(extra * 3 - 2);
        exec(QStringLiteral("INSERT INTO rs_rowidname VALUES (%1, 'Ann', 1)").arg(ids));
        auto rs = open(QStringLiteral("SELECT * FROM rs_rowidname"));
        ASSERT_TRUE(rs->supports(adUpdate));
        ASSERT_EQ(int(rs->columns().size()), extra + 2);
        EXPECT_EQ(rs->columns()[0].attributes & adFldRowID, 0);
        rs->addNew();
        rs->setValue(extra, QStringLiteral("Cy"));
        rs->setValue(extra + 1, 5);
        rs->update();
        EXPECT_EQ(rs->value(extra), Variant(QStringLiteral("Cy")));
        EXPECT_EQ(rs->value(extra + 1), Variant(5));
        rs->setValue(extra + 1, 7);
        rs->update();
        rs->moveFirst();
        rs->setValue(extra, QStringLiteral("Bo"));
        rs->update();
        EXPECT_EQ(snapshot(QStringLiteral("rs_rowidname"), QStringLiteral("name, qty"), QStringLiteral("name")),
                  QStringLiteral("Bo|1\nCy|7"));
        EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM rs_rowidname WHERE %1 = 2")
                           .arg(taken.section(QLatin1Char(' '), 0, 0))),
                  QStringLiteral("1"));
    }
}

// Rows alike in every column the result holds may differ in columns it
// does not hold (MariaDB's INVISIBLE columns, left out of SELECT *; a
// query of some columns): they are not duplicates, and none of them is
// written by a guess. A row whose shown values are its own is written.
TEST_P(RecordsetTest, RowsAlikeOnlyInTheColumnsShownAreNotWrittenByAGuess)
{
    createTable(QStringLiteral("rs_unseen"),
                QStringLiteral("name VARCHAR(10), qty INT, secret INT%1").arg(mariaDb() ? " INVISIBLE" : ""));
    exec(QStringLiteral("INSERT INTO rs_unseen (name, qty, secret) VALUES ('a', 1, 100), ('a', 1, 200), "
                        "('b', 2, 300)"));
    const auto table = [&] {
        return snapshot(QStringLiteral("rs_unseen"), QStringLiteral("name, qty, secret"), QStringLiteral("secret"));
    };
    const QString before = table();
    auto rs = open(mariaDb() ? QStringLiteral("SELECT * FROM rs_unseen")
                             : QStringLiteral("SELECT name, qty FROM rs_unseen"));
    ASSERT_TRUE(rs->supports(adUpdate));
    ASSERT_EQ(rs->columns().size(), 2u);
    rs->moveNext();
    rs->setValue(1, 5);
    const QString refusal = failure([&] { rs->update(); });
    EXPECT_TRUE(refusal.startsWith(QStringLiteral("The row cannot be identified uniquely"))) << refusal.toStdString();
    rs->cancelUpdate();
    EXPECT_THROW(rs->deleteCurrent(), EOleException);
    EXPECT_EQ(table(), before);
    rs->moveNext();
    ASSERT_EQ(rs->value(0), Variant(QStringLiteral("b")));
    rs->setValue(1, 3);
    rs->update();
    EXPECT_EQ(table(), QStringLiteral("a|1|100\na|1|200\nb|3|300"));
}

// Text that SQL under the column's collation calls equal ('a' and 'A',
// 'e' and 'é', 'b' and 'b ') is not the same value: a row is found by its
// values exactly as stored.
TEST_P(RecordsetTest, RowsEqualOnlyUnderTheCollationAreToldApart)
{
    createTable(QStringLiteral("rs_collated"),
                QStringLiteral("name %1, qty INT")
                    .arg(sql("TEXT COLLATE NOCASE", "VARCHAR(10) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci",
                             "VARCHAR(10)")));
    exec(QStringLiteral("INSERT INTO rs_collated VALUES ('a', 1), (%1, 1), ('e', 2), (%2, 2), ('b', 3), ('b ', 3)")
             .arg(textLiteral(QStringLiteral("A")), textLiteral(str(u"\u00e9"))));
    auto rs = open(QStringLiteral("SELECT * FROM rs_collated"));
    ASSERT_TRUE(rs->supports(adUpdate));
    for (int position = 2; position <= 6; position += 2) {
        rs->setAbsolutePosition(position);
        rs->setValue(1, rs->value(1).get<std::int64_t>() * 10);
        rs->update();
    }
    rs->setAbsolutePosition(5);
    rs->deleteCurrent();
    EXPECT_EQ(snapshot(QStringLiteral("rs_collated"), QStringLiteral("qty, name"), QStringLiteral("qty")).toStdString(),
              str(u"1|a\n2|e\n10|A\n20|\u00e9\n30|b ").toStdString());
}
