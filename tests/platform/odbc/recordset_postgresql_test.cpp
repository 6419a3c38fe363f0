// PostgreSQL's own: its types, generated keys, lock time-outs, row-level
// security policies, child tables and partitions.

#include "recordset_fixture.h"

#include <QElapsedTimer>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace odbc;
using namespace recordsettest;

// The types a PostgreSQL user meets beyond the shared ones: what each reads
// as, and that a value written through the recordset is the one stored.
using PostgreSqlTypesTest = RecordsetTest;

TEST_P(PostgreSqlTypesTest, ReadsAndWritesEveryCommonType)
{
    createTable(QStringLiteral("rs_pg_types"),
                QStringLiteral("id SERIAL PRIMARY KEY, s SMALLINT, i INTEGER, b BIGINT, n NUMERIC(12,3), r REAL, "
                               "d DOUBLE PRECISION, f BOOLEAN, t TEXT, v VARCHAR(10), c CHAR(4), u VARCHAR, "
                               "day DATE, clock TIME, ts TIMESTAMP, tz TIMESTAMPTZ, bin BYTEA, g UUID, j JSON, "
                               "arr INT[]"));
    exec(QStringLiteral("INSERT INTO rs_pg_types (s, i, b, n, r, d, f, t, v, c, u, day, clock, ts, tz, bin, g, j, arr) "
                        "VALUES (-32768, 2147483647, -9007199254740993, 123456789.125, 0.5, 2.25, false, %1, 'v', 'ab', "
                        "%2, '2024-02-29', '23:59:58.25', '2024-01-02 03:04:05.5', '2024-01-02 03:04:05', "
                        "'\\x0001ff', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{\"k\": [1, 2]}', '{1,2,3}')")
             .arg(textLiteral(str(u"t\u00e4\U0001F600")), textLiteral(QString(300, QLatin1Char('x')))));
    auto rs = open(QStringLiteral("SELECT * FROM rs_pg_types"));
    ASSERT_TRUE(rs->supports(adUpdate));
    struct Expected {
        const char *name;
        DataTypeEnum type;
        Variant value;
    };
    const Expected expected[] = {
        {"id", adInteger, 1},
        {"s", adSmallInt, -32768},
        {"i", adInteger, 2147483647},
        {"b", adBigInt, std::int64_t{-9007199254740993}},
        {"n", adNumeric, *Bcd::fromString(QStringLiteral("123456789.125"))},
        {"r", adSingle, 0.5},
        {"d", adDouble, 2.25},
        {"f", adBoolean, false},
        // text: the database's own string, without a size.
        {"t", adVarWChar, str(u"t\u00e4\U0001F600")},
        {"v", adVarWChar, QStringLiteral("v")},
        {"c", adWChar, QStringLiteral("ab  ")},
        // VARCHAR without a length: text without a size, never cut.
        {"u", adVarWChar, QString(300, QLatin1Char('x'))},
        {"day", adDBDate, QDate(2024, 2, 29)},
        {"clock", adDBTime, QTime(23, 59, 58, 250)},
        {"ts", adDBTimeStamp, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 500), Qt::UTC)},
        // In the session's time zone, as it was written.
        {"tz", adDBTimeStamp, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)},
        {"bin", adLongVarBinary, QByteArray("\x00\x01\xff", 3)},
        // The driver gives a GUID in capitals.
        {"g", adGUID, QStringLiteral("A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11")},
        // Types the driver has no ODBC type for: text without a size, never cut.
        {"j", adVarWChar, QStringLiteral("{\"k\": [1, 2]}")},
        // Arrays: text with a size of the driver's making (8190), which
        // the database does not hold them to.
        {"arr", adVarWChar, QStringLiteral("{1,2,3}")},
    };
    const std::vector<ColumnInfo> &columns = rs->columns();
    ASSERT_EQ(columns.size(), std::size(expected));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(columns[i].name, QLatin1String(expected[i].name));
        EXPECT_EQ(columns[i].type, expected[i].type);
        EXPECT_EQ(rs->value(int(i)), expected[i].value);
    }
    EXPECT_TRUE(columns[0].autoIncrement);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // Of the text columns with a size, only the character types keep it.
        const bool sizedText = (columns[i].type == adVarWChar || columns[i].type == adWChar) && columns[i].definedSize;
        const bool held =
            !sizedText || columns[i].name == QLatin1String("v") || columns[i].name == QLatin1String("c");
        EXPECT_EQ(columns[i].sizeEnforced, held) << expected[i].name;
    }

    // Every column written at once, then compared in SQL.
    const std::pair<const char *, Variant> writes[] = {
        {"s", 32767},
        {"i", -2147483647 - 1},
        {"b", std::int64_t{9007199254740993}},
        {"n", *Bcd::fromString(QStringLiteral("-0.005"))},
        {"r", 1.5},
        {"d", -0.125},
        {"f", true},
        {"t", str(u"\u4e2d\U0001F601")},
        {"v", QStringLiteral("ten chars!")},
        {"c", QStringLiteral("wxyz")},
        {"u", QString(5000, QLatin1Char('y'))},
        {"day", QDate(1999, 12, 31)},
        {"clock", QTime(0, 0, 1, 500)},
        {"ts", QDateTime(QDate(2000, 2, 29), QTime(12, 0, 0, 250), Qt::UTC)},
        {"tz", QDateTime(QDate(2000, 3, 1), QTime(1, 2, 3), Qt::UTC)},
        {"bin", QByteArray("\x00\xfe", 2)},
        {"g", QStringLiteral("00000000-0000-0000-0000-000000000001")},
        {"j", QStringLiteral("[true, null]")},
        {"arr", QStringLiteral("{4,5}")},
    };
    for (const auto &[name, value] : writes) {
        const auto column = std::find_if(columns.begin(), columns.end(),
                                         [&](const ColumnInfo &c) { return c.name == QLatin1String(name); });
        rs->setValue(int(column - columns.begin()), value);
    }
    rs->update();
    EXPECT_EQ(text(QStringLiteral(
                  "SELECT concat_ws('|', s, i, b, n, r, d, f, t, v, c, length(u), day, clock, ts, "
                  "to_char(tz, 'YYYY-MM-DD HH24:MI:SS'), encode(bin, 'hex'), g, j, arr) FROM rs_pg_types"))
                  .toStdString(),
              str(u"32767|-2147483648|9007199254740993|-0.005|1.5|-0.125|t|\u4e2d\U0001F601|ten chars!|wxyz|5000|"
                  u"1999-12-31|00:00:01.5|2000-02-29 12:00:00.25|2000-03-01 01:02:03|00fe|"
                  u"00000000-0000-0000-0000-000000000001|[true, null]|{4,5}")
                  .toStdString());
    // Read back: what the database stored.
    EXPECT_EQ(rs->value(7), Variant(true));
    EXPECT_EQ(rs->value(4), Variant(*Bcd::fromString(QStringLiteral("-0.005"))));
}

// Serial and identity keys: the key the database generated is read back,
// and the new row takes a change at once.
TEST_P(PostgreSqlTypesTest, GeneratedKeysAreReadBackAfterAnInsert)
{
    for (const char *key : {"id SERIAL PRIMARY KEY", "id INT GENERATED ALWAYS AS IDENTITY PRIMARY KEY",
                            "id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"}) {
        SCOPED_TRACE(key);
        // A second sequence, drawn from after the key's: the key read back
        // must come from the key's own sequence, not the last one used.
        createTable(QStringLiteral("rs_pg_keys"), QString::fromLatin1(key) + QStringLiteral(", name TEXT, n BIGSERIAL"));
        exec(QStringLiteral("INSERT INTO rs_pg_keys (name) VALUES ('first'), ('second')"));
        exec(QStringLiteral("SELECT setval(pg_get_serial_sequence('rs_pg_keys', 'n'), 100)"));
        auto rs = open(QStringLiteral("SELECT * FROM rs_pg_keys ORDER BY id"));
        rs->addNew();
        rs->setValue(1, QStringLiteral("third"));
        rs->update();
        EXPECT_EQ(rs->value(0), Variant(3));
        rs->setValue(1, QStringLiteral("third, changed"));
        rs->update();
        EXPECT_EQ(text(QStringLiteral("SELECT string_agg(id || '=' || name, ',' ORDER BY id) FROM rs_pg_keys")),
                  QStringLiteral("1=first,2=second,3=third, changed"));
        exec(QStringLiteral("DROP TABLE rs_pg_keys"));
    }
}

// psqlODBC turns the statement time-out into the server's statement_timeout,
// which also bounds a post waiting for another user's row lock.
TEST_P(PostgreSqlTypesTest, APostWaitingOnALockGivesUpAfterTheTimeout)
{
    createTable(QStringLiteral("rs_pg_lock"), QStringLiteral("id INT PRIMARY KEY, name TEXT"));
    exec(QStringLiteral("INSERT INTO rs_pg_lock VALUES (1, 'a')"));
    command_.setCommandTimeout(1);
    auto rs = open(QStringLiteral("SELECT * FROM rs_pg_lock"));
    exec(QStringLiteral("BEGIN"));
    exec(QStringLiteral("UPDATE rs_pg_lock SET name = 'locked' WHERE id = 1"));
    rs->setValue(1, QStringLiteral("mine"));
    QElapsedTimer timer;
    timer.start();
    const QString message = failure([&] { rs->update(); });
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_TRUE(message.contains(QLatin1String("statement timeout"))) << message.toStdString();
    exec(QStringLiteral("ROLLBACK"));
    rs->cancelUpdate();
    EXPECT_EQ(text(QStringLiteral("SELECT name FROM rs_pg_lock")), QStringLiteral("a"));
}

// A row's place names it only within its own table: a parent and its
// child (which inherits no key), or two partitions, each hold a row at
// the same place, with the same key or the same values.
TEST_P(PostgreSqlTypesTest, RowsOfChildTablesAndPartitionsAreNamedWithTheirTable)
{
    struct Case {
        const char *what;
        const char *create; // the parent rs_parent and the table rs_other its second row goes into
        const char *second; // that row's name
    };
    const Case cases[] = {
        {"a child with the parent's key",
         "CREATE TABLE rs_parent (id INT PRIMARY KEY, name VARCHAR(10));"
         "CREATE TABLE rs_other () INHERITS (rs_parent)",
         "c"},
        {"a child holding the parent's row",
         "CREATE TABLE rs_parent (id INT, name VARCHAR(10));"
         "CREATE TABLE rs_other () INHERITS (rs_parent)",
         "p"},
        {"two partitions",
         "CREATE TABLE rs_parent (id INT, name VARCHAR(10)) PARTITION BY LIST (name);"
         "CREATE TABLE rs_part PARTITION OF rs_parent FOR VALUES IN ('p', 'p2');"
         "CREATE TABLE rs_other PARTITION OF rs_parent FOR VALUES IN ('c', 'c2')",
         "c"},
    };
    tables_ << QStringLiteral("rs_parent");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const bool partitioned = std::string(c.what) == "two partitions";
        exec(QStringLiteral("DROP TABLE IF EXISTS rs_parent CASCADE"));
        for (const QString &statement : QString::fromUtf8(c.create).split(QLatin1Char(';'))) {
            exec(statement);
        }
        exec(QStringLiteral("INSERT INTO rs_parent VALUES (1, 'p')"));
        exec(QStringLiteral("INSERT INTO rs_other VALUES (1, '%1')").arg(QString::fromUtf8(c.second)));
        // Rows alike in every value may be written in either table.
        const bool alike = std::string(c.second) == "p";
        const auto table = [&] {
            return snapshot(QStringLiteral("rs_parent"),
                            alike ? QStringLiteral("'-', id, name") : QStringLiteral("tableoid::regclass::text, id, name"),
                            QStringLiteral("1, 2, 3"))
                .toStdString();
        };
        // The other table's row first.
        auto rs = open(QStringLiteral("SELECT * FROM rs_parent ORDER BY tableoid::regclass::text"));
        ASSERT_TRUE(rs->supports(adUpdate));
        rs->setValue(1, QStringLiteral("c2"));
        rs->update();
        rs->setValue(0, 2);
        rs->update();
        rs->moveNext();
        rs->setValue(0, 3);
        rs->update();
        EXPECT_EQ(table(), alike ? "-|2|c2\n-|3|p"
                                 : "rs_other|2|c2\n" + std::string(partitioned ? "rs_part" : "rs_parent") + "|3|p");
        rs->moveFirst();
        rs->deleteCurrent();
        rs->addNew();
        rs->setValue(0, 4);
        rs->setValue(1, QStringLiteral("p2"));
        rs->update();
        EXPECT_EQ(rs->value(1), Variant(QStringLiteral("p2")));
        rs->setValue(0, 5);
        rs->update();
        if (!alike) {
            EXPECT_EQ(table(), partitioned ? "rs_part|3|p\nrs_part|5|p2" : "rs_parent|3|p\nrs_parent|5|p2");
        }
    }
}

namespace {

// A login the test's connection acts as (SET ROLE), so that the table's
// row-level security policies apply to it; the administrator's connection
// keeps seeing and changing every row. Dropped with what it was granted.
class PostgreSqlPolicyTest : public RecordsetTest {
protected:
    void SetUp() override
    {
        RecordsetTest::SetUp();
        if (!other_->isOpen()) {
            return;
        }
        role_ = QStringLiteral("tb_rls_") + scratch_.name();
        exec(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role_));
        exec(QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(role_));
    }
    void TearDown() override
    {
        if (!role_.isEmpty()) {
            try {
                odbctest::exec(*connection_, QStringLiteral("RESET ROLE"));
                RecordsetTest::TearDown();
                exec(QStringLiteral("DROP OWNED BY %1").arg(role_));
                exec(QStringLiteral("DROP ROLE %1").arg(role_));
            } catch (const EOleException &) {
            }
        }
    }

    // Creates `name` with `columns`, row-level security on and the policies
    // `policies` ("FOR UPDATE USING (...)", ...), readable and writable by
    // the role as far as they allow; the test's connection then acts as it.
    void createPolicedTable(const QString &name, const QString &columns, const QStringList &policies)
    {
        createTable(name, columns);
        exec(QStringLiteral("GRANT ALL ON %1 TO %2").arg(name, role_));
        exec(QStringLiteral("ALTER TABLE %1 ENABLE ROW LEVEL SECURITY").arg(name));
        for (int i = 0; i < policies.size(); ++i) {
            exec(QStringLiteral("CREATE POLICY p%1 ON %2 %3").arg(QString::number(i), name, policies[i]));
        }
        odbctest::exec(*connection_, QStringLiteral("SET ROLE %1").arg(role_));
    }

    QString role_;
};

} // namespace

// Everybody may read every row, only its owner change or delete it (and
// delete it only while v is below 100). A row the user may not write is
// refused as such, not blamed on another user; a row another user did
// change still is.
TEST_P(PostgreSqlPolicyTest, ARowTheUserMayNotChangeIsRefusedAsThat)
{
    createPolicedTable(QStringLiteral("rs_rls"), QStringLiteral("id INT PRIMARY KEY, owner TEXT, v INT"),
                       {QStringLiteral("FOR SELECT USING (true)"), QStringLiteral("FOR INSERT WITH CHECK (true)"),
                        QStringLiteral("FOR UPDATE USING (owner = current_user)"),
                        QStringLiteral("FOR DELETE USING (owner = current_user AND v < 100)")});
    exec(QStringLiteral("INSERT INTO rs_rls VALUES (1, 'bob', 1), (2, '%1', 2), (3, '%1', 100), (4, '%1', 4)")
             .arg(role_));
    const QString refused = QStringLiteral("The database does not let you change this row");
    const QString changed = QStringLiteral("The row was changed or deleted by another user since it was read");
    const QString before = snapshot(QStringLiteral("rs_rls"), QStringLiteral("*"), QStringLiteral("id"));
    auto rs = open(QStringLiteral("SELECT * FROM rs_rls ORDER BY id"));
    ASSERT_EQ(rs->recordCount(), 4);

    // Bob's row: neither changed nor deleted.
    rs->setValue(2, 10);
    EXPECT_EQ(failure([&] { rs->update(); }), refused);
    rs->cancelUpdate();
    EXPECT_EQ(failure([&] { rs->deleteCurrent(); }), refused);
    // The user's row that may be changed but not deleted: the lock is
    // taken, the DELETE finds nothing.
    rs->setAbsolutePosition(3);
    ASSERT_EQ(rs->value(0), Variant(3));
    EXPECT_EQ(failure([&] { rs->deleteCurrent(); }), refused);
    EXPECT_EQ(snapshot(QStringLiteral("rs_rls"), QStringLiteral("*"), QStringLiteral("id")), before);
    EXPECT_EQ(rs->recordCount(), 4);

    // Another user's change to a row the user may write is still that.
    exec(QStringLiteral("UPDATE rs_rls SET v = 40 WHERE id = 4"));
    rs->moveLast();
    rs->setValue(2, 44);
    EXPECT_EQ(failure([&] { rs->update(); }), changed);
    rs->cancelUpdate();
    // And one that took the row out of the user's reach (another owner,
    // so the locked read misses it) is not the user's missing right.
    exec(QStringLiteral("UPDATE rs_rls SET owner = 'bob', v = 20 WHERE id = 2"));
    rs->movePrevious();
    rs->movePrevious();
    ASSERT_EQ(rs->value(0), Variant(2));
    rs->setValue(2, 22);
    EXPECT_EQ(failure([&] { rs->update(); }), changed);
    rs->cancelUpdate();

    // What the policies allow is written.
    rs->moveLast();
    rs->resync();
    rs->moveLast();
    rs->setValue(2, 45);
    rs->update();
    rs->deleteCurrent();
    EXPECT_EQ(snapshot(QStringLiteral("rs_rls"), QStringLiteral("id, v"), QStringLiteral("id")),
              QStringLiteral("1|1\n2|20\n3|100"));
}

// The user may insert any row but read only their own. A new row of
// another owner is stored once, though the database refuses to return it;
// it is shown as written and cannot be written again until the rows are
// read again. A row the insert policy refuses is refused with the
// database's reason, and nothing is stored. Without a key, a row written
// twice would show twice.
TEST_P(PostgreSqlPolicyTest, ARowTheUserMayInsertButNotReadIsStoredOnce)
{
    createPolicedTable(QStringLiteral("rs_rls_new"), QStringLiteral("id INT, owner TEXT, v INT"),
                       {QStringLiteral("FOR SELECT USING (owner = current_user)"),
                        QStringLiteral("FOR INSERT WITH CHECK (v < 100)"),
                        QStringLiteral("FOR UPDATE USING (true)"), QStringLiteral("FOR DELETE USING (true)")});
    exec(QStringLiteral("INSERT INTO rs_rls_new VALUES (1, '%1', 1)").arg(role_));
    auto rs = open(QStringLiteral("SELECT * FROM rs_rls_new ORDER BY id"));
    ASSERT_EQ(rs->recordCount(), 1);
    const auto insert = [&](int id, const QString &owner, int v) {
        rs->addNew();
        rs->setValue(0, id);
        rs->setValue(1, owner);
        rs->setValue(2, v);
        rs->update();
    };

    insert(9, QStringLiteral("bob"), 1);
    EXPECT_EQ(rs->recordCount(), 2);
    EXPECT_EQ(rs->value(1), Variant(QStringLiteral("bob")));
    const QString unknown = QStringLiteral("The row cannot be identified: the database stored it differently from "
                                           "what was written, and it could not be found again. Refresh to see it as "
                                           "stored");
    rs->setValue(2, 2);
    EXPECT_EQ(failure([&] { rs->update(); }), unknown);
    rs->cancelUpdate();

    // The user's own new row is read back as usual.
    insert(10, role_, 3);
    rs->setValue(2, 4);
    rs->update();

    const QString violation = failure([&] { insert(11, QStringLiteral("bob"), 100); });
    EXPECT_TRUE(violation.contains(QLatin1String("row-level security"))) << violation.toStdString();
    rs->cancelUpdate();

    EXPECT_EQ(snapshot(QStringLiteral("rs_rls_new"), QStringLiteral("*"), QStringLiteral("id")),
              QStringLiteral("1|%1|1\n9|bob|1\n10|%1|4").arg(role_));
}

INSTANTIATE_TEST_SUITE_P(Databases, PostgreSqlPolicyTest, ::testing::Values(Database{"PostgreSQL", Kind::PostgreSQL}),
                         [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Databases, PostgreSqlTypesTest, ::testing::Values(Database{"PostgreSQL", Kind::PostgreSQL}),
                         [](const auto &info) { return std::string(info.param.name); });
