// Another user's changes: found when a write meets them and on a refresh,
// and never blamed for what the database did for the user's own write.

#include "recordset_fixture.h"

#include <map>

using namespace odbc;
using namespace recordsettest;

TEST_P(RecordsetTest, FindsWhatAnotherUserChangedInBetween)
{
    createTable(QStringLiteral("rs_other"), QStringLiteral("id INT PRIMARY KEY, name VARCHAR(20), n INT"));
    const QString changed = QStringLiteral("The row was changed or deleted by another user since it was read");
    struct Case {
        const char *what;
        const char *otherUser; // run between reading and writing
        bool updateConflicts;
        bool deleteConflicts;
    };
    const Case cases[] = {
        {"changed the same column", "UPDATE rs_other SET name = 'theirs' WHERE id = 1", true, false},
        // Every column is compared: the key alone may name another row now.
        {"changed another column", "UPDATE rs_other SET n = 99 WHERE id = 1", true, false},
        {"changed the row's other column to its old value", "UPDATE rs_other SET n = 5 WHERE id = 1", false, false},
        {"deleted the row", "DELETE FROM rs_other WHERE id = 1", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        exec(QStringLiteral("DELETE FROM rs_other"));
        exec(QStringLiteral("INSERT INTO rs_other VALUES (1, 'mine', 5), (2, 'two', 6)"));
        auto rs = open(QStringLiteral("SELECT * FROM rs_other ORDER BY id"));
        exec(QString::fromLatin1(c.otherUser));
        const QString before = snapshot(QStringLiteral("rs_other"), QStringLiteral("*"), QStringLiteral("id"));

        rs->setValue(1, QStringLiteral("ours"));
        if (c.updateConflicts) {
            EXPECT_EQ(failure([&] { rs->update(); }), changed);
            EXPECT_EQ(rs->editMode(), adEditInProgress) << "the change stays until cancelled";
            rs->cancelUpdate();
            EXPECT_EQ(rs->value(1), Variant(QStringLiteral("mine")));
            EXPECT_EQ(snapshot(QStringLiteral("rs_other"), QStringLiteral("*"), QStringLiteral("id")), before);
        } else {
            rs->update();
            EXPECT_EQ(snapshot(QStringLiteral("rs_other"), QStringLiteral("*"), QStringLiteral("id")),
                      QStringLiteral("1|ours|5\n2|two|6"));
        }
        if (c.deleteConflicts) {
            EXPECT_EQ(failure([&] { rs->deleteCurrent(); }), changed);
            EXPECT_EQ(rs->recordCount(), 2);
        }
    }
}

// The database changes other rows of the table while writing one: a key
// referring to the table itself cascades a delete (and, on PostgreSQL, a
// change of the key), or a trigger changes another row. A later write to
// such a row is not blamed on another user alone, and after a refresh it
// lands. Another user's change is still named as that where no write of
// the user's came between (or the table cannot change other rows).
TEST_P(RecordsetTest, RowsTheDatabaseChangedForTheUsersOwnWriteAreNotBlamedOnAnotherUser)
{
    const QString own = QStringLiteral("The row was changed or deleted since it was read, by another user or by the "
                                       "database as part of an earlier change of yours (a cascading foreign key or "
                                       "a trigger). Refresh to see it as stored");
    const QString changed = QStringLiteral("The row was changed or deleted by another user since it was read");
    struct Case {
        const char *what;
        bool applies;
        QString columns;
        QString trigger; // run after the table is made
        // The user's write to row 1 (by position) and the row (by id) the
        // database changes with it.
        std::function<void(Recordset &)> write;
        int changedRow;
    };
    const QString selfKey = sql("", "parent INT, FOREIGN KEY (parent) REFERENCES rs_tree (id) ON DELETE CASCADE",
                                "parent INT REFERENCES rs_tree (id) ON DELETE CASCADE ON UPDATE CASCADE");
    const auto removeFirst = [](Recordset &rs) { rs.deleteCurrent(); };
    const auto renumberFirst = [](Recordset &rs) {
        rs.setValue(0, 10);
        rs.update();
    };
    const auto renameFirst = [](Recordset &rs) {
        rs.setValue(1, QStringLiteral("renamed"));
        rs.update();
    };
    if (postgreSql()) {
        exec(QStringLiteral("CREATE OR REPLACE FUNCTION rs_tree_count() RETURNS trigger AS $$ BEGIN "
                            "UPDATE rs_tree SET n = n + 1 WHERE id = 3 AND NEW.id <> 3; RETURN NULL; END $$ "
                            "LANGUAGE plpgsql"));
    }
    const QString counter =
        sql("CREATE TRIGGER rs_tree_count AFTER UPDATE ON rs_tree WHEN NEW.id <> 3 BEGIN "
            "UPDATE rs_tree SET n = n + 1 WHERE id = 3; END",
            "", "CREATE TRIGGER rs_tree_count AFTER UPDATE ON rs_tree FOR EACH ROW EXECUTE FUNCTION rs_tree_count()");
    const Case cases[] = {
        {"a delete cascades", !sqlite(), QStringLiteral("id INT PRIMARY KEY, name VARCHAR(20), n INT, ") + selfKey,
         {}, removeFirst, 2},
        {"a key change cascades", postgreSql(),
         QStringLiteral("id INT PRIMARY KEY, name VARCHAR(20), n INT, ") + selfKey, {}, renumberFirst, 2},
        // MariaDB lets no trigger change its own table.
        {"a trigger changes another row", !mariaDb(), QStringLiteral("id INT PRIMARY KEY, name VARCHAR(20), n INT"),
         counter, renameFirst, 3},
    };
    for (const Case &c : cases) {
        if (!c.applies) {
            continue;
        }
        SCOPED_TRACE(c.what);
        createTable(QStringLiteral("rs_tree"), c.columns, mariaDb() ? QStringLiteral("InnoDB") : QString());
        const bool tree = c.trigger.isEmpty();
        exec(tree ? QStringLiteral("INSERT INTO rs_tree VALUES (1, 'root', 0, NULL), (2, 'child', 0, 1), "
                                   "(3, 'other', 0, NULL)")
                  : QStringLiteral("INSERT INTO rs_tree VALUES (1, 'root', 0), (2, 'child', 0), (3, 'other', 0)"));
        if (!tree) {
            exec(c.trigger);
        }
        auto rs = open(QStringLiteral("SELECT * FROM rs_tree ORDER BY id"));

        // Before any write of the user's, another user's change is that.
        exec(QStringLiteral("UPDATE rs_tree SET n = 5 WHERE id = %1").arg(c.changedRow));
        rs->setAbsolutePosition(c.changedRow);
        rs->setValue(1, QStringLiteral("mine"));
        EXPECT_EQ(failure([&] { rs->update(); }), changed);
        rs->cancelUpdate();
        rs->resync();

        rs->moveFirst();
        c.write(*rs);
        const QString stored = snapshot(QStringLiteral("rs_tree"), QStringLiteral("*"), QStringLiteral("id"));
        for (rs->moveFirst(); !rs->eof() && rs->value(0) != Variant(c.changedRow); rs->moveNext()) {
        }
        ASSERT_FALSE(rs->eof());
        rs->setValue(1, QStringLiteral("mine"));
        EXPECT_EQ(failure([&] { rs->update(); }), own);
        rs->cancelUpdate();
        EXPECT_EQ(failure([&] { rs->deleteCurrent(); }), own);
        EXPECT_EQ(snapshot(QStringLiteral("rs_tree"), QStringLiteral("*"), QStringLiteral("id")), stored);

        // Read again, what is left of the row takes the user's change.
        rs->resync();
        for (rs->moveFirst(); !rs->eof() && rs->value(0) != Variant(c.changedRow); rs->moveNext()) {
        }
        if (!rs->eof()) {
            rs->setValue(1, QStringLiteral("mine"));
            rs->update();
            EXPECT_EQ(text(QStringLiteral("SELECT name FROM rs_tree WHERE id = %1").arg(c.changedRow)),
                      QStringLiteral("mine"));
        }
        exec(QStringLiteral("DROP TABLE rs_tree"));
    }

    // A table whose writes change no other row: after a write of the
    // user's, another user's change is still that.
    createTable(QStringLiteral("rs_flat"), QStringLiteral("id INT PRIMARY KEY, name VARCHAR(20)"));
    exec(QStringLiteral("INSERT INTO rs_flat VALUES (1, 'a'), (2, 'b')"));
    auto rs = open(QStringLiteral("SELECT * FROM rs_flat ORDER BY id"));
    rs->setValue(1, QStringLiteral("mine"));
    rs->update();
    exec(QStringLiteral("UPDATE rs_flat SET name = 'theirs' WHERE id = 2"));
    rs->moveLast();
    rs->setValue(1, QStringLiteral("mine"));
    EXPECT_EQ(failure([&] { rs->update(); }), changed);
    rs->cancelUpdate();
}

// A trigger that silently skips the write of a row (SQLite's RAISE(IGNORE),
// a PostgreSQL BEFORE trigger returning NULL) writes nothing to a row that
// is locked and as read: the database's refusal, not another user's
// change; a new row it skips is not stored, and said so. MariaDB's
// triggers cannot skip a row silently.
TEST_P(RecordsetTest, AWriteTheDatabaseSkipsIsItsRefusal)
{
    if (mariaDb()) {
        return;
    }
    createTable(QStringLiteral("rs_skip"), QStringLiteral("id INT PRIMARY KEY, name VARCHAR(20)"));
    exec(QStringLiteral("INSERT INTO rs_skip VALUES (1, 'kept'), (2, 'free')"));
    if (postgreSql()) {
        exec(QStringLiteral("CREATE OR REPLACE FUNCTION rs_skip_kept() RETURNS trigger AS $$ BEGIN "
                            "IF TG_OP = 'INSERT' THEN IF NEW.name = 'kept' THEN RETURN NULL; END IF; RETURN NEW; "
                            "END IF; IF OLD.name = 'kept' THEN RETURN NULL; END IF; "
                            "IF TG_OP = 'DELETE' THEN RETURN OLD; END IF; RETURN NEW; END $$ LANGUAGE plpgsql"));
        exec(QStringLiteral("CREATE TRIGGER rs_skip_kept BEFORE INSERT OR UPDATE OR DELETE ON rs_skip FOR EACH ROW "
                            "EXECUTE FUNCTION rs_skip_kept()"));
    } else {
        for (const char *event : {"UPDATE", "DELETE"}) {
            exec(QStringLiteral("CREATE TRIGGER rs_skip_%1 BEFORE %1 ON rs_skip WHEN OLD.name = 'kept' BEGIN "
                                "SELECT RAISE(IGNORE); END")
                     .arg(QLatin1String(event)));
        }
        exec(QStringLiteral("CREATE TRIGGER rs_skip_insert BEFORE INSERT ON rs_skip WHEN NEW.name = 'kept' BEGIN "
                            "SELECT RAISE(IGNORE); END"));
    }
    const QString refused = QStringLiteral("The database does not let you change this row");
    auto rs = open(QStringLiteral("SELECT * FROM rs_skip ORDER BY id"));
    rs->setValue(1, QStringLiteral("mine"));
    EXPECT_EQ(failure([&] { rs->update(); }), refused);
    rs->cancelUpdate();
    EXPECT_EQ(failure([&] { rs->deleteCurrent(); }), refused);
    rs->addNew();
    rs->setValue(0, 3);
    rs->setValue(1, QStringLiteral("kept"));
    EXPECT_EQ(failure([&] { rs->update(); }), QStringLiteral("The database did not store the new row"));
    rs->cancelUpdate();
    rs->moveLast();
    rs->setValue(1, QStringLiteral("mine"));
    rs->update();
    EXPECT_EQ(snapshot(QStringLiteral("rs_skip"), QStringLiteral("*"), QStringLiteral("id")),
              QStringLiteral("1|kept\n2|mine"));
}

// Whatever the column's type, another user's change to a column being
// written, or to any column of a row being deleted, is found: no WHERE
// clause compares floating-point, long, binary or case-folded text exactly,
// the check of the locked row does. An untouched row of the same table is
// still written, so the check is no blanket refusal.
TEST_P(RecordsetTest, FindsOtherUsersChangesOnEveryColumnType)
{
    struct Case {
        const char *type;
        const char *mine;   // as read
        const char *theirs; // set by the other user in between
        Variant ours;
    };
    const Case cases[] = {
        // The drivers hand doubles over with 15 significant digits.
        {"DOUBLE", "0.1", "0.100000000000001", 7.0},
        {"FLOAT", "1.5", "1.25", 7.0},
        {"DECIMAL(20,8)", "1.5", "1.25000001", *Bcd::fromString(QStringLiteral("7"))},
        {"VARCHAR(20)", "'abc'", "'ABC'", QStringLiteral("x")},
        {"VARCHAR(16000)", "'abc'", "'abd'", QStringLiteral("x")},
        {"TEXT", "'abc'", "'abc '", QStringLiteral("x")},
        {"BLOB", "x'0001'", "x'0002'", QByteArray("x")},
    };
    const QString changed = QStringLiteral("The row was changed or deleted by another user since it was read");
    // PostgreSQL's names for the same types, and its byte-string literals.
    const std::map<QString, QString> postgreSqlType = {
        {QStringLiteral("DOUBLE"), QStringLiteral("DOUBLE PRECISION")},
        {QStringLiteral("FLOAT"), QStringLiteral("REAL")},
        {QStringLiteral("BLOB"), QStringLiteral("BYTEA")},
    };
    const auto literal = [&](const char *value) {
        QString text = QString::fromLatin1(value);
        if (postgreSql() && text.startsWith(QLatin1String("x'"))) {
            text = QStringLiteral("'\\x%1::bytea").arg(text.mid(2));
        }
        return text;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        QString type = QString::fromLatin1(c.type);
        if (const auto pg = postgreSqlType.find(type); postgreSql() && pg != postgreSqlType.end()) {
            type = pg->second;
        }
        createTable(QStringLiteral("rs_types"), QStringLiteral("id INT PRIMARY KEY, v %1").arg(type));
        exec(QStringLiteral("INSERT INTO rs_types VALUES (1, %1), (2, %1)").arg(literal(c.mine)));
        const QString theirs =
            QStringLiteral("SELECT COUNT(*) FROM rs_types WHERE id = 1 AND v = %1").arg(literal(c.theirs));
        auto rs = open(QStringLiteral("SELECT * FROM rs_types ORDER BY id"));
        exec(QStringLiteral("UPDATE rs_types SET v = %1 WHERE id = 1").arg(literal(c.theirs)));
        ASSERT_EQ(text(theirs), QStringLiteral("1"));

        rs->setValue(1, c.ours);
        EXPECT_EQ(failure([&] { rs->update(); }), changed);
        EXPECT_EQ(rs->editMode(), adEditInProgress);
        EXPECT_EQ(rs->value(1), c.ours) << "the user's value stays for a retry";
        rs->cancelUpdate();
        EXPECT_EQ(failure([&] { rs->deleteCurrent(); }), changed);
        EXPECT_EQ(rs->recordCount(), 2);
        EXPECT_EQ(text(theirs), QStringLiteral("1"));

        // The untouched row, read on its own.
        rs = open(QStringLiteral("SELECT * FROM rs_types WHERE id = 2"));
        rs->setValue(1, c.ours);
        rs->update();
        EXPECT_EQ(rs->value(1), c.ours);
        rs->deleteCurrent();
        EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM rs_types")), QStringLiteral("1"));
    }
}

// MariaDB counts only changed rows unless told to count matched ones; a
// value written back unchanged must not look like a lost row.
TEST_P(RecordsetTest, WritingAValueBackUnchangedIsNoConflict)
{
    createTable(QStringLiteral("rs_same"), QStringLiteral("id INT PRIMARY KEY, name VARCHAR(20)"));
    exec(QStringLiteral("INSERT INTO rs_same VALUES (1, 'same')"));
    auto rs = open(QStringLiteral("SELECT * FROM rs_same"));
    rs->setValue(1, QStringLiteral("same"));
    EXPECT_NO_THROW(rs->update());
    EXPECT_EQ(rs->value(1), Variant(QStringLiteral("same")));
}

TEST_P(RecordsetTest, ResyncSeesOtherUsersAndKeepsTheCurrentRow)
{
    createTable(QStringLiteral("rs_resync"), QStringLiteral("id INT PRIMARY KEY, name VARCHAR(20)"));
    exec(QStringLiteral("INSERT INTO rs_resync VALUES (1, 'a'), (2, 'b'), (3, 'c')"));
    auto rs = open(QStringLiteral("SELECT * FROM rs_resync ORDER BY id"));
    rs->setAbsolutePosition(2);

    exec(QStringLiteral("INSERT INTO rs_resync VALUES (0, 'first'), (4, 'd')"));
    exec(QStringLiteral("UPDATE rs_resync SET name = 'b2' WHERE id = 2"));
    exec(QStringLiteral("DELETE FROM rs_resync WHERE id = 3"));
    rs->resync();
    EXPECT_EQ(rs->recordCount(), 4);
    EXPECT_EQ(rs->value(0), Variant(2)) << "found again by its key";
    EXPECT_EQ(rs->value(1), Variant(QStringLiteral("b2")));
    EXPECT_EQ(rs->absolutePosition(), 3);
    const Bookmark mark = rs->bookmark();
    rs->moveFirst();
    rs->setBookmark(mark);
    EXPECT_EQ(rs->value(0), Variant(2));

    // The current row gone: the row now at its place.
    exec(QStringLiteral("DELETE FROM rs_resync WHERE id = 2"));
    rs->resync();
    EXPECT_EQ(rs->absolutePosition(), 3);
    EXPECT_EQ(rs->value(0), Variant(4));
    // ... clamped to the last row.
    exec(QStringLiteral("DELETE FROM rs_resync WHERE id = 4"));
    rs->resync();
    EXPECT_EQ(rs->absolutePosition(), 2);
    EXPECT_EQ(rs->value(0), Variant(1));
    // Nothing left: BOF and EOF.
    exec(QStringLiteral("DELETE FROM rs_resync"));
    rs->resync();
    EXPECT_TRUE(rs->bof() && rs->eof());

    exec(QStringLiteral("INSERT INTO rs_resync VALUES (5, 'e'), (6, 'f')"));
    rs->requery();
    EXPECT_EQ(rs->recordCount(), 2);
    EXPECT_EQ(rs->absolutePosition(), 1);
    EXPECT_EQ(rs->value(0), Variant(5));
}
