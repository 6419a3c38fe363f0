#include "adoconnection.h"
#include "adodataset.h"
#include "busyscope.h"
#include "connectionobject.h"
#include "datasource.h"
#include "dbenv.h"
#include "field.h"
#include "odbcexec.h"
#include "odbcruntime.h"
#include "scratchdatabase.h"


#include <QCryptographicHash>
#include <QRegularExpression>

#include <functional>

#include <gtest/gtest.h>

using namespace tbtest;

namespace {

using Db = Engine;

// Records what a bound control would be told.
class RecordingLink : public TDataLink {
public:
    // Calls are kept in order as short words, so a test can compare a whole sequence at once and
    // not just the last call.
    QStringList events;
    // Clearing events leaves this value alone, so it always tells of the latest scroll.
    int lastScroll = 0;

protected:
    void activeChanged() override { events << (active() ? QStringLiteral("active") : QStringLiteral("inactive")); }
    void editingChanged() override { events << (editing() ? QStringLiteral("editing") : QStringLiteral("browsing")); }
    void dataSetChanged() override { events << QStringLiteral("data"); }
    // The distance says how far the rows shown have shifted: 0 when only the current row moves
    // within the window, -1 when the window shifts one row towards the end.
    void dataSetScrolled(int distance) override
    {
        lastScroll = distance;
        events << QStringLiteral("scroll %1").arg(distance);
    }
    // A null field stands for a change to the whole record and is logged as plain "record";
    // otherwise the name of the field follows.
    void recordChanged(TField *field) override
    {
        events << (field ? QStringLiteral("record ") + field->fieldName() : QStringLiteral("record"));
    }
    void updateData() override { events << QStringLiteral("update"); }
};

// One suite body for every database: each test gets its own table `ds` with
// an auto-increment key, a unique name and a NOT NULL column.
class DataSetTest : public ::testing::TestWithParam<Db> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(odbc::Runtime::initialize());
        if (!scratch.create(GetParam())) {
            return;
        }
        setting = scratch.connectionString();
        table = QStringLiteral("ds");
        other = odbc::ConnectionObject::create();
        other->open(setting, {}, {}, -1);
        odbctest::exec(*other, QStringLiteral("DROP TABLE IF EXISTS %1").arg(table));
        const QString key = GetParam() == Db::MariaDB      ? QStringLiteral("id INT AUTO_INCREMENT PRIMARY KEY")
                            : GetParam() == Db::PostgreSQL ? QStringLiteral("id SERIAL PRIMARY KEY")
                                                           : QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT");
        odbctest::exec(*other, QStringLiteral("CREATE TABLE %1 (%2, name VARCHAR(20) NOT NULL UNIQUE, qty INT)")
                                   .arg(table, key));
    }
    void TearDown() override
    {
        query.reset();
        source.reset();
        conn.reset();
        if (other) {
            try {
                odbctest::exec(*other, QStringLiteral("DROP TABLE IF EXISTS %1").arg(table));
            } catch (...) {
            }
            other->close();
        }
    }

    void addRows(int n)
    {
        for (int i = 1; i <= n; ++i) {
            odbctest::exec(*other, QStringLiteral("INSERT INTO %1 (name, qty) VALUES ('r%2', %2)").arg(table).arg(i));
        }
    }
    // The dataset as the window builds it: connection, data source, query.
    void openQuery(int windowRows = 1)
    {
        // A second open lets the datasets go before their connection.
        query.reset();
        source.reset();
        conn = std::make_unique<TADOConnection>(nullptr);
        conn->setConnectionString(setting);
        conn->setKeepConnection(false);
        query = std::make_unique<TADOQuery>(nullptr);
        query->setConnection(conn.get());
        query->setSql({QStringLiteral("select * from %1").arg(table)});
        source = std::make_unique<TDataSource>(nullptr);
        source->setDataSet(query.get());
        link.setBufferCount(windowRows);
        link.setDataSource(source.get());
        query->open();
        link.events.clear();
    }
    QString stored(const QString &sql) { return odbctest::queryText(*other, sql.arg(table)); }
    QString name() const { return query->fieldByName(QStringLiteral("name"))->displayText(); }
    void setText(const char *field, const QString &text) { query->fieldByName(QString::fromLatin1(field))->setText(text); }

    ScratchDatabase scratch;
    QString setting;
    QString table;
    std::unique_ptr<odbc::ConnectionObject> other; // the other user
    std::unique_ptr<TADOConnection> conn;
    std::unique_ptr<TDataSource> source;
    std::unique_ptr<TADOQuery> query;
    RecordingLink link;
};

TEST_P(DataSetTest, FlagsAfterOpeningNoneOneAndManyRows)
{
    struct Case {
        int rows;
        bool bof, eof, empty;
        int recNo;
    };
    for (const Case c : {Case{0, true, true, true, -1}, Case{1, true, false, false, 1}, Case{3, true, false, false, 1}}) {
        odbctest::exec(*other, QStringLiteral("DELETE FROM %1").arg(table));
        addRows(c.rows);
        openQuery();
        EXPECT_EQ(query->state(), dsBrowse);
        EXPECT_EQ(query->bof(), c.bof) << c.rows;
        EXPECT_EQ(query->eof(), c.eof) << c.rows;
        EXPECT_EQ(query->isEmpty(), c.empty) << c.rows;
        EXPECT_EQ(query->recordCount(), c.rows);
        EXPECT_EQ(query->recNo(), c.recNo);
        EXPECT_EQ(query->fields().size(), 3u);
        // A control asking for more rows (the grid binding after the query
        // opened) widens the window without moving: the flags stay.
        link.setBufferCount(12);
        EXPECT_EQ(query->windowRowCount(), c.rows);
        EXPECT_EQ(query->bof(), c.bof) << c.rows;
        EXPECT_EQ(query->eof(), c.eof) << c.rows;
        link.setBufferCount(1);
        query->next();
        EXPECT_TRUE(query->eof() || c.rows > 1) << "one next on one row sets at end without moving";
        EXPECT_EQ(query->recNo(), c.rows > 1 ? 2 : c.recNo);
        query.reset();
    }
}

TEST_P(DataSetTest, MovingThroughAWindowShiftsAndScrolls)
{
    addRows(5);
    openQuery(3);
    EXPECT_EQ(query->windowRowCount(), 3);
    query->next();
    query->next();
    EXPECT_EQ(query->activeRecord(), 2);
    EXPECT_EQ(link.events, (QStringList{QStringLiteral("scroll 0"), QStringLiteral("scroll 0")}));
    query->next(); // past the window's edge: it shifts by one towards the end
    EXPECT_EQ(link.lastScroll, -1);
    EXPECT_EQ(name(), QStringLiteral("r4"));
    EXPECT_EQ(query->moveBy(5), 1);
    EXPECT_TRUE(query->eof());
    EXPECT_EQ(name(), QStringLiteral("r5"));
    link.events.clear();
    query->next(); // at end: nothing moves, nothing is sent
    EXPECT_TRUE(link.events.isEmpty());
    query->first();
    EXPECT_TRUE(query->bof());
    EXPECT_FALSE(query->eof());
    EXPECT_EQ(name(), QStringLiteral("r1"));
    query->last();
    EXPECT_TRUE(query->eof());
    EXPECT_EQ(query->activeRecord(), 2);
    query->setRecNo(2);
    EXPECT_EQ(query->recNo(), 2);
    EXPECT_EQ(query->activeRecord(), 1) << "rebuilt with the row in the middle";
    EXPECT_FALSE(query->bof());
    EXPECT_FALSE(query->eof());
    EXPECT_EQ(query->moveBy(-5), -1);
    EXPECT_TRUE(query->bof());
}

TEST_P(DataSetTest, EditPostsOnlyTheChangedFieldAndMovingOffPosts)
{
    odbctest::exec(*other, QStringLiteral("ALTER TABLE %1 ADD COLUMN note TEXT").arg(table));
    addRows(2);
    openQuery();
    query->edit();
    EXPECT_EQ(query->state(), dsEdit);
    EXPECT_EQ(link.events, (QStringList{QStringLiteral("editing"), QStringLiteral("record")}));
    // Another user changes a long text of the same row meanwhile, which
    // the post neither compares nor writes (a change to a column that
    // compares exactly would refuse it: the row is not the one read).
    odbctest::exec(*other, QStringLiteral("UPDATE %1 SET note = 'theirs' WHERE id = 1").arg(table));
    setText("qty", QStringLiteral("42"));
    EXPECT_TRUE(query->modified());
    query->next(); // the browse-mode check posts
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_EQ(stored(QStringLiteral("SELECT qty FROM %1 WHERE id = 1")), QStringLiteral("42"));
    EXPECT_EQ(stored(QStringLiteral("SELECT note FROM %1 WHERE id = 1")), QStringLiteral("theirs"));
    EXPECT_EQ(name(), QStringLiteral("r2"));
}

// The controls are asked for their pending input, and to finish it, once
// on every way out of an edit: asking twice would write a control's text
// twice, or into the row that follows.
TEST_P(DataSetTest, EveryWayOutOfAnEditAsksTheControlsOnce)
{
    class CountingLink : public TDataLink {
    public:
        int updates = 0;
        int checks = 0;

    protected:
        void updateData() override { ++updates; }
        void checkBrowseMode() override { ++checks; }
    };
    const struct {
        const char *way;
        bool typed;
        void (*leave)(TDataSet &);
        int updates;
        int checks;
    } cases[] = {
        {"post", true, [](TDataSet &ds) { ds.post(); }, 1, 1},
        {"move off a changed row", true, [](TDataSet &ds) { ds.next(); }, 1, 1},
        {"move off an unchanged row", false, [](TDataSet &ds) { ds.next(); }, 1, 1},
        {"cancel", true, [](TDataSet &ds) { ds.cancel(); }, 0, 1},
    };
    addRows(2);
    openQuery();
    CountingLink counter;
    counter.setDataSource(source.get());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.way);
        query->first();
        query->edit();
        if (c.typed) {
            setText("qty", QStringLiteral("7"));
        }
        counter.updates = counter.checks = 0;
        c.leave(*query);
        EXPECT_EQ(query->state(), dsBrowse);
        EXPECT_EQ(counter.updates, c.updates);
        EXPECT_EQ(counter.checks, c.checks);
    }
}

// A decimal column with more than four places shows, edits and writes
// every place of its scale; rounding to four would destroy stored digits.
TEST_P(DataSetTest, DecimalsKeepEveryPlaceOfTheirScale)
{
    const bool mariaDb = GetParam() == Db::MariaDB;
    odbctest::exec(*other, QStringLiteral("ALTER TABLE %1 ADD COLUMN amount DECIMAL(20,8)").arg(table));
    // SQLite holds decimals as REAL: only MariaDB can keep 65 digits.
    const QString huge = QStringLiteral("12345678901234567890123456789012345.123456789012345678901234567891");
    if (mariaDb) {
        odbctest::exec(*other, QStringLiteral("ALTER TABLE %1 ADD COLUMN huge DECIMAL(65,30)").arg(table));
        odbctest::exec(*other, QStringLiteral("INSERT INTO %1 (name, amount, huge) VALUES ('r1', 3.14159265, %2)")
                                   .arg(table, huge));
    } else {
        odbctest::exec(*other, QStringLiteral("INSERT INTO %1 (name, amount) VALUES ('r1', 3.14159265)").arg(table));
    }
    openQuery();
    TField *amount = query->fieldByName(QStringLiteral("amount"));
    EXPECT_EQ(amount->displayText(), QStringLiteral("3.14159265"));
    if (mariaDb) {
        EXPECT_EQ(query->fieldByName(QStringLiteral("huge"))->displayText(), huge);
    }

    query->edit();
    setText("amount", QStringLiteral("2.12345678"));
    const QString typedHuge = QStringLiteral("-98765432109876543210987654321098765.987654321098765432109876543211");
    if (mariaDb) {
        setText("huge", typedHuge);
    }
    query->post();
    EXPECT_EQ(stored(QStringLiteral("SELECT amount FROM %1 WHERE id = 1")), QStringLiteral("2.12345678"));
    EXPECT_EQ(amount->displayText(), QStringLiteral("2.12345678"));
    if (mariaDb) {
        EXPECT_EQ(stored(QStringLiteral("SELECT huge FROM %1 WHERE id = 1")), typedHuge);
        EXPECT_EQ(query->fieldByName(QStringLiteral("huge"))->displayText(), typedHuge);
    }
}

TEST_P(DataSetTest, AFailedPostKeepsTheRowInEditWithTheUsersValues)
{
    addRows(2);
    openQuery();
    query->edit();
    setText("name", QStringLiteral("r2")); // duplicate of the other row
    EXPECT_THROW(query->next(), EOleException);
    EXPECT_EQ(query->state(), dsEdit);
    EXPECT_EQ(name(), QStringLiteral("r2"));
    EXPECT_EQ(query->recNo(), 1) << "the move did not happen";
    EXPECT_EQ(stored(QStringLiteral("SELECT name FROM %1 WHERE id = 1")), QStringLiteral("r1"));
    setText("name", QStringLiteral("fixed"));
    query->post();
    EXPECT_EQ(stored(QStringLiteral("SELECT name FROM %1 WHERE id = 1")), QStringLiteral("fixed"));
}

TEST_P(DataSetTest, InsertPostReadsTheNewRowBackAndACorrectedRetryWorks)
{
    addRows(2);
    openQuery(3);
    query->next();
    query->insert();
    EXPECT_EQ(query->state(), dsInsert);
    EXPECT_EQ(query->recNo(), -1);
    EXPECT_TRUE(query->fieldByName(QStringLiteral("id"))->isNull());
    setText("name", QStringLiteral("r1")); // duplicate
    setText("qty", QStringLiteral("7"));
    EXPECT_THROW(query->post(), EOleException);
    EXPECT_EQ(query->state(), dsInsert);
    EXPECT_EQ(query->fieldByName(QStringLiteral("qty"))->displayText(), QStringLiteral("7"));
    setText("name", QStringLiteral("new"));
    query->post();
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_EQ(name(), QStringLiteral("new"));
    // The key the database gave (a failed insert may have used one up).
    EXPECT_EQ(query->fieldByName(QStringLiteral("id"))->displayText(),
              stored(QStringLiteral("SELECT id FROM %1 WHERE name = 'new'")))
        << "key read back";
    EXPECT_FALSE(query->fieldByName(QStringLiteral("id"))->isNull());
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM %1")), QStringLiteral("3"));
}

TEST_P(DataSetTest, InsertThenMoveWithNothingTypedWritesNothing)
{
    addRows(2);
    openQuery();
    query->next();
    query->insert();
    query->next();
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM %1")), QStringLiteral("2"));
}

TEST_P(DataSetTest, CancelRestoresTheRowThatWasCurrent)
{
    addRows(3);
    openQuery(3);
    query->next();
    query->edit();
    setText("name", QStringLiteral("changed"));
    query->cancel();
    EXPECT_EQ(name(), QStringLiteral("r2"));
    query->insert();
    query->cancel();
    EXPECT_EQ(name(), QStringLiteral("r2"));
    query->append();
    EXPECT_TRUE(query->eof());
    query->cancel();
    EXPECT_EQ(name(), QStringLiteral("r3"));
    EXPECT_EQ(stored(QStringLiteral("SELECT name FROM %1 WHERE id = 2")), QStringLiteral("r2"));
}

TEST_P(DataSetTest, DeleteMakesTheNextThenThePriorRowCurrent)
{
    addRows(3);
    openQuery(3);
    query->next();
    query->deleteRecord();
    EXPECT_EQ(name(), QStringLiteral("r3"));
    query->deleteRecord(); // the last row: the one before becomes current
    EXPECT_EQ(name(), QStringLiteral("r1"));
    query->insert();
    query->deleteRecord(); // while inserting: only the new row goes
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM %1")), QStringLiteral("1"));
    query->edit();
    setText("name", QStringLiteral("unposted"));
    query->deleteRecord(); // the stored row goes, the edit is lost
    EXPECT_TRUE(query->isEmpty());
    EXPECT_TRUE(query->bof() && query->eof());
    EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM %1")), QStringLiteral("0"));
    try {
        query->deleteRecord();
        FAIL();
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cannot perform this operation on an empty dataset"));
    }
    query->edit(); // on an empty dataset edit inserts
    EXPECT_EQ(query->state(), dsInsert);
}

TEST_P(DataSetTest, RefreshPostsFirstAndShowsOtherUsersRows)
{
    addRows(2);
    openQuery(3);
    query->next();
    query->edit();
    setText("qty", QStringLiteral("99"));
    odbctest::exec(*other, QStringLiteral("INSERT INTO %1 (name, qty) VALUES ('theirs', 1)").arg(table));
    query->refresh();
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_EQ(stored(QStringLiteral("SELECT qty FROM %1 WHERE id = 2")), QStringLiteral("99"));
    EXPECT_EQ(query->recordCount(), 3);
    EXPECT_EQ(name(), QStringLiteral("r2")) << "the current row stays current";
    EXPECT_EQ(query->windowRowCount(), 3);
}

TEST_P(DataSetTest, ClosedDatasetRefusesEveryOperation)
{
    openQuery();
    query->close();
    const std::pair<const char *, std::function<void()>> ops[] = {
        {"first", [&] { query->first(); }},   {"next", [&] { query->next(); }},
        {"insert", [&] { query->insert(); }}, {"edit", [&] { query->edit(); }},
        {"delete", [&] { query->deleteRecord(); }}, {"refresh", [&] { query->refresh(); }},
        {"recno", [&] { query->setRecNo(1); }},
    };
    for (const auto &[what, op] : ops) {
        try {
            op();
            ADD_FAILURE() << what;
        } catch (const EDatabaseError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Cannot perform this operation on a closed dataset")) << what;
        }
    }
    try {
        query->post();
        ADD_FAILURE() << "post";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Dataset not in edit or insert mode"));
    }
}

TEST_P(DataSetTest, DataSourceReattachAndEditRequest)
{
    addRows(1);
    openQuery();
    source->setDataSet(query.get()); // as the window's creation handler does
    EXPECT_EQ(link.events, (QStringList{QStringLiteral("inactive"), QStringLiteral("active")}));
    EXPECT_EQ(source->state(), dsBrowse);
    source->setAutoEdit(false);
    EXPECT_FALSE(link.edit());
    EXPECT_EQ(query->state(), dsBrowse);
    source->setAutoEdit(true);
    EXPECT_TRUE(link.edit());
    EXPECT_EQ(query->state(), dsEdit);
    try {
        query->fieldByName(QStringLiteral("id"))->setText(QStringLiteral("5"));
        FAIL();
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Field 'id' cannot be modified"));
    }
}

TEST_P(DataSetTest, ConnectionClosesWithTheLastDatasetAndReopensForTheNext)
{
    openQuery();
    TADOTable tableSet(nullptr);
    tableSet.setConnection(conn.get());
    tableSet.setTableName(table);
    tableSet.open();
    query->close();
    EXPECT_TRUE(conn->connected());
    tableSet.close();
    EXPECT_FALSE(conn->connected());
    query->open();
    EXPECT_TRUE(conn->connected());
}

// A boolean column, in each database's own type, is a boolean field: it
// shows True and False and takes text starting either.
TEST_P(DataSetTest, BooleansShowAndTakeTrueAndFalse)
{
    const QString type = GetParam() == Db::MariaDB ? QStringLiteral("BIT(1)") : QStringLiteral("BOOLEAN");
    odbctest::exec(*other, QStringLiteral("ALTER TABLE %1 ADD flag %2").arg(table, type));
    const QString yes = GetParam() == Db::PostgreSQL ? QStringLiteral("true") : QStringLiteral("1");
    odbctest::exec(*other, QStringLiteral("INSERT INTO %1 (name, flag) VALUES ('r1', %2), ('r2', NULL)").arg(table, yes));
    openQuery();
    TField *flag = query->fieldByName(QStringLiteral("flag"));
    EXPECT_EQ(flag->dataType(), ftBoolean);
    EXPECT_EQ(flag->displayText(), QStringLiteral("True"));
    query->edit();
    flag->setText(QStringLiteral("f"));
    query->post();
    EXPECT_EQ(flag->displayText(), QStringLiteral("False"));
    query->next();
    EXPECT_EQ(flag->displayText(), QString());
    query->edit();
    flag->setText(QStringLiteral("TR"));
    query->post();
    const QString stored = this->stored(
        GetParam() == Db::PostgreSQL  ? QStringLiteral("SELECT string_agg(flag::text, ',' ORDER BY id) FROM %1")
        : GetParam() == Db::MariaDB ? QStringLiteral("SELECT GROUP_CONCAT(flag + 0 ORDER BY id) FROM %1")
                                    : QStringLiteral("SELECT GROUP_CONCAT(flag + 0) FROM (SELECT flag FROM %1 ORDER BY id)"));
    EXPECT_EQ(stored, GetParam() == Db::PostgreSQL ? QStringLiteral("false,true") : QStringLiteral("0,1"));
}

// The ordinary text types of PostgreSQL (text, varchar without a length)
// and SQLite (TEXT) are strings without a limit, typed into like any other
// and written back whole; SQLite keeps text of any length in a VARCHAR(5)
// too. MariaDB's TEXT stays long text, shown as "(MEMO)".
TEST_P(DataSetTest, TextHasNoLimitWhereTheDatabaseHasNone)
{
    const Db db = GetParam();
    odbctest::exec(*other, QStringLiteral("ALTER TABLE %1 ADD COLUMN t TEXT").arg(table));
    odbctest::exec(*other, QStringLiteral("ALTER TABLE %1 ADD COLUMN v VARCHAR(5)").arg(table));
    const QString storedV = db == Db::SQLite ? QStringLiteral("abcdefgh") : QStringLiteral("abc");
    odbctest::exec(*other, QStringLiteral("INSERT INTO %1 (name, t, v) VALUES ('r1', 'short', '%2')").arg(table, storedV));
    openQuery();
    TField *t = query->fieldByName(QStringLiteral("t"));
    TField *v = query->fieldByName(QStringLiteral("v"));
    EXPECT_EQ(v->displayText(), storedV);
    if (db == Db::MariaDB) {
        EXPECT_EQ(t->dataType(), ftMemo);
        EXPECT_EQ(t->displayText(), QStringLiteral("(MEMO)"));
        EXPECT_TRUE(v->sizeEnforced());
        return;
    }
    EXPECT_EQ(t->dataType(), ftWideString);
    EXPECT_EQ(t->size(), 0);
    EXPECT_EQ(t->displayText(), QStringLiteral("short"));
    EXPECT_EQ(v->sizeEnforced(), db != Db::SQLite);

    const QString whole = QString(70000, QLatin1Char('x')) + QStringLiteral("\u00e4\u4e2d");
    query->edit();
    t->setText(whole);
    if (db == Db::SQLite) {
        v->setText(QStringLiteral("abcdefghij"));
    }
    query->post();
    EXPECT_EQ(t->displayText(), whole);
    EXPECT_EQ(stored(QStringLiteral("SELECT length(t) FROM %1")), QStringLiteral("70002"));
    if (db == Db::SQLite) {
        EXPECT_EQ(stored(QStringLiteral("SELECT v FROM %1")), QStringLiteral("abcdefghij"));
    }
    query->close();
    query->open();
    EXPECT_EQ(query->fieldByName(QStringLiteral("t"))->displayText(), whole) << "read back whole";
}

// A time or timestamp with a fraction of a second shows it, so its shown
// text typed back is the stored value, on every database.
TEST_P(DataSetTest, FractionsOfASecondShowAndTypeBack)
{
    const Db db = GetParam();
    const QString types = db == Db::MariaDB      ? QStringLiteral("ADD COLUMN ts DATETIME(3), ADD COLUMN tm TIME(3)")
                          : db == Db::PostgreSQL ? QStringLiteral("ADD COLUMN ts TIMESTAMP(3), ADD COLUMN tm TIME(3)")
                                                 : QString();
    if (db == Db::SQLite) {
        odbctest::exec(*other, QStringLiteral("ALTER TABLE %1 ADD COLUMN ts TIMESTAMP").arg(table));
        odbctest::exec(*other, QStringLiteral("ALTER TABLE %1 ADD COLUMN tm TIME").arg(table));
    } else {
        odbctest::exec(*other, QStringLiteral("ALTER TABLE %1 %2").arg(table, types));
    }
    odbctest::exec(*other, QStringLiteral("INSERT INTO %1 (name, ts, tm) VALUES ('r1', '2024-10-27 02:30:00.125', "
                                          "'12:00:00.5')").arg(table));
    openQuery();
    TField *ts = query->fieldByName(QStringLiteral("ts"));
    TField *tm = query->fieldByName(QStringLiteral("tm"));
    query->edit();
    ts->setText(ts->displayText());
    tm->setText(tm->displayText());
    EXPECT_TRUE(query->modified());
    query->post();
    const QString sql = db == Db::SQLite ? QStringLiteral("SELECT strftime('%Y-%m-%d %H:%M:%f', ts) || '|' || "
                                                          "strftime('%H:%M:%f', tm) FROM %1")
                        : db == Db::MariaDB ? QStringLiteral("SELECT CONCAT(ts, '|', tm) FROM %1")
                                            : QStringLiteral("SELECT concat_ws('|', ts, tm) FROM %1");
    EXPECT_EQ(stored(sql), db == Db::PostgreSQL ? QStringLiteral("2024-10-27 02:30:00.125|12:00:00.5")
                                                : QStringLiteral("2024-10-27 02:30:00.125|12:00:00.500"));
}

// Numbers are shown and taken as the database keeps them: SQLite's NUMERIC
// holds integers exactly, and the 2.5 an INTEGER column may hold stays when
// the row is edited; PostgreSQL's
// NUMERIC without a precision keeps every place though the driver reports
// a scale of 6; MariaDB's unsigned columns go beyond the signed ranges.
TEST_P(DataSetTest, NumbersKeepEveryDigitTheDatabaseKeeps)
{
    const Db db = GetParam();
    const auto add = [&](const char *column) {
        odbctest::exec(*other, QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(table, QString::fromLatin1(column)));
    };
    if (db == Db::SQLite) {
        add("n NUMERIC");
        add("i INTEGER");
        odbctest::exec(*other, QStringLiteral("INSERT INTO %1 (name, n, i) VALUES ('r1', 123456789012345678, 2.5)").arg(table));
    } else if (db == Db::PostgreSQL) {
        add("n NUMERIC");
        odbctest::exec(*other, QStringLiteral("INSERT INTO %1 (name, n) VALUES ('r1', 1.41421356)").arg(table));
    } else {
        add("n INT UNSIGNED");
        add("i BIGINT UNSIGNED");
        odbctest::exec(*other, QStringLiteral("INSERT INTO %1 (name, n, i) VALUES ('r1', 4294967295, 18446744073709551615)")
                                   .arg(table));
    }
    openQuery();
    TField *n = query->fieldByName(QStringLiteral("n"));
    if (db == Db::SQLite) {
        TField *i = query->fieldByName(QStringLiteral("i"));
        EXPECT_EQ(n->displayText(), QStringLiteral("123456789012345678"));
        ASSERT_NE(i, nullptr);
        query->edit();
        setText("qty", QStringLiteral("7"));
        query->post();
        EXPECT_EQ(stored(QStringLiteral("SELECT typeof(i) || ':' || i FROM %1")), QStringLiteral("real:2.5"));
        query->edit();
        n->setText(QStringLiteral("123456789012345679"));
        query->post();
        EXPECT_EQ(stored(QStringLiteral("SELECT typeof(n) || ':' || n FROM %1")),
                  QStringLiteral("integer:123456789012345679"));
    } else if (db == Db::PostgreSQL) {
        EXPECT_EQ(n->displayText(), QStringLiteral("1.41421356"));
        query->edit();
        n->setText(QStringLiteral("1.1234567890123"));
        query->post();
        EXPECT_EQ(stored(QStringLiteral("SELECT n::text FROM %1")), QStringLiteral("1.1234567890123"));
        EXPECT_EQ(n->displayText(), QStringLiteral("1.1234567890123"));
    } else {
        TField *i = query->fieldByName(QStringLiteral("i"));
        EXPECT_EQ(n->displayText(), QStringLiteral("4294967295"));
        EXPECT_EQ(i->displayText(), QStringLiteral("18446744073709551615"));
        query->edit();
        n->setText(n->displayText());
        i->setText(QStringLiteral("18446744073709551614"));
        query->post();
        EXPECT_EQ(stored(QStringLiteral("SELECT CONCAT(n, '|', i) FROM %1")),
                  QStringLiteral("4294967295|18446744073709551614"));
    }
}

// PostgreSQL's dates beyond the calendar the driver's structures hold
// (infinity, -infinity, dates before the common era) show as no real date,
// timestamps keep their era, and a row holding them is edited without
// changing them. A bit(n) column, whose base column the driver does not
// name, is editable like the rest of the table.
TEST_P(DataSetTest, PostgreSqlDatesBeyondTheCalendarAndBitStringsShowAsStored)
{
    if (GetParam() != Db::PostgreSQL) {
        return;
    }
    odbctest::exec(*other, QStringLiteral("ALTER TABLE %1 ADD COLUMN d DATE, ADD COLUMN ts TIMESTAMP, "
                                          "ADD COLUMN b BIT(3)").arg(table));
    odbctest::exec(*other, QStringLiteral("INSERT INTO %1 (name, d, ts, b) VALUES "
                                          "('r1', 'infinity', '-infinity', B'101'), "
                                          "('r2', '0044-03-15 BC', '0044-03-15 12:00:00 BC', B'010'), "
                                          "('r3', '2024-02-29', '2024-10-27 02:30:00.25', NULL)").arg(table));
    const auto row = [](const char *name) {
        return QStringLiteral("SELECT concat_ws('|', qty, d, ts, b) FROM %1 WHERE name = '") + QLatin1String(name)
               + QLatin1Char('\'');
    };
    openQuery();
    ASSERT_TRUE(query->canModify()) << "a bit string column makes no table read-only";
    TField *d = query->fieldByName(QStringLiteral("d"));
    TField *ts = query->fieldByName(QStringLiteral("ts"));
    TField *b = query->fieldByName(QStringLiteral("b"));
    // The driver gives an infinite date as the impossible 0000-00-00 (it
    // used to show as today's date) and -infinity as a year no timestamp
    // can have.
    EXPECT_EQ(d->displayText(), QStringLiteral("0000-00-00"));
    EXPECT_EQ(ts->displayText(), QStringLiteral("9999-01-01 00:00:00 BC"));
    EXPECT_EQ(b->displayText(), QStringLiteral("101"));
    EXPECT_FALSE(b->readOnly());
    query->edit();
    setText("qty", QStringLiteral("5"));
    b->setText(QStringLiteral("110"));
    query->post();
    EXPECT_EQ(stored(row("r1")), QStringLiteral("5|infinity|-infinity|110"));

    query->next();
    EXPECT_EQ(ts->displayText(), QStringLiteral("0044-03-15 12:00:00 BC"));
    query->edit();
    setText("qty", QStringLiteral("6"));
    query->post();
    EXPECT_EQ(stored(row("r2")),
              QStringLiteral("6|0044-03-15 BC|0044-03-15 12:00:00 BC|010"));

    // Ordinary dates are still dates.
    query->next();
    EXPECT_EQ(d->value(), Variant(QDate(2024, 2, 29)));
    EXPECT_EQ(ts->value(), Variant(QDateTime(QDate(2024, 10, 27), QTime(2, 30, 0, 250), Qt::UTC)));
    query->edit();
    ts->setText(QStringLiteral("2024-10-27 03:30:00.25"));
    query->post();
    EXPECT_EQ(stored(QStringLiteral("SELECT ts FROM %1 WHERE name = 'r3'")), QStringLiteral("2024-10-27 03:30:00.25"));
}

// MariaDB compares a BIT(n) column as a number: the row is found by its
// bits, with and without a key (then every bit column locates it), for
// values of none, some and all bits set, and a typed value's bytes are
// written as its bits.
TEST_P(DataSetTest, MariaDbBitFieldsOfEveryWidthFindAndWriteTheirRow)
{
    if (GetParam() != Db::MariaDB) {
        return;
    }
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "keyed" : "keyless");
        odbctest::exec(*other, QStringLiteral("DROP TABLE %1").arg(table));
        odbctest::exec(*other, QStringLiteral("CREATE TABLE %1 (id INT%2, b1 BIT(1), b8 BIT(8), b64 BIT(64))")
                                   .arg(table, keyed ? QStringLiteral(" PRIMARY KEY") : QString()));
        odbctest::exec(*other, QStringLiteral("INSERT INTO %1 VALUES (1, 0, 0, 0), (2, 1, 255, 18446744073709551615), "
                                              "(3, 1, 5, 9223372036854775808)")
                                   .arg(table));
        const auto row = [this](int id) {
            return stored(QStringLiteral("SELECT CONCAT_WS('|', id, b1+0, b8+0, b64+0) FROM %1 WHERE id = ")
                          + QString::number(id));
        };
        openQuery();
        for (const char *before : {"1|0|0|0", "2|1|255|18446744073709551615", "3|1|5|9223372036854775808"}) {
            const QString was = QString::fromLatin1(before);
            const int id = was.section(QLatin1Char('|'), 0, 0).toInt();
            // Another column changed: the bits locate the row and stay.
            query->edit();
            setText("id", QString::number(id + 10));
            ASSERT_NO_THROW(query->post()) << before;
            EXPECT_EQ(row(id + 10), QString::number(id + 10) + was.mid(was.indexOf(QLatin1Char('|'))));
            query->next();
        }
        // Typed bytes are the bits written; the row is found again by them.
        query->first();
        query->edit();
        setText("b8", QStringLiteral("A"));
        setText("b64", QStringLiteral("ABCDEFGH"));
        ASSERT_NO_THROW(query->post());
        EXPECT_EQ(row(11), QStringLiteral("11|0|65|4702394921427289928"));
        query->edit();
        setText("id", QStringLiteral("1"));
        ASSERT_NO_THROW(query->post());
        EXPECT_EQ(row(1), QStringLiteral("1|0|65|4702394921427289928"));
        ASSERT_NO_THROW(query->deleteRecord());
        EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM %1")), QStringLiteral("2"));
    }
}

// A table of as many columns as the database allows is written like any
// other, with and without a key: the program's own statements, which read
// more than the table's columns and compare every one, stay within the
// database's limits on a result's columns and an expression's depth.
TEST_P(DataSetTest, ATableOfAsManyColumnsAsTheDatabaseAllowsIsWritten)
{
    // SQLite's 2000 columns; PostgreSQL's 1600; MariaDB's 4096 are out of
    // reach (a table's definition is too large for its file beyond about
    // 2500 of these, and InnoDB stops at 1017), so as many as MyISAM takes.
    const int columns = GetParam() == Db::SQLite ? 2000 : GetParam() == Db::MariaDB ? 2500 : 1600;
    // Keyed, keyless and, in SQLite, keyed without a row id.
    for (const int variant : {0, 1, 2}) {
        const bool keyed = variant != 1;
        const bool withoutRowId = variant == 2;
        if (withoutRowId && GetParam() != Db::SQLite) {
            continue;
        }
        SCOPED_TRACE(variant == 0 ? "keyed" : variant == 1 ? "keyless" : "without row id");
        // Text and numbers by turns, the first the row's number.
        QStringList definitions{keyed ? QStringLiteral("c1 INT PRIMARY KEY") : QStringLiteral("c1 INT")};
        QStringList values{QStringLiteral("1")};
        for (int c = 2; c <= columns; ++c) {
            // Small values: a PostgreSQL row must fit in a page.
            definitions << QStringLiteral("c%1 %2").arg(c).arg(c % 2 ? QStringLiteral("SMALLINT") : QStringLiteral("VARCHAR(5)"));
            values << (c % 2 ? QString::number(c) : QStringLiteral("'t'"));
        }
        odbctest::exec(*other, QStringLiteral("DROP TABLE %1").arg(table));
        odbctest::exec(*other, QStringLiteral("CREATE TABLE %1 (%2)%3")
                                   .arg(table, definitions.join(QStringLiteral(", ")),
                                        GetParam() == Db::MariaDB ? QStringLiteral(" ENGINE=MyISAM")
                                        : withoutRowId            ? QStringLiteral(" WITHOUT ROWID")
                                                                  : QString()));
        odbctest::exec(*other, QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(table, values.join(QStringLiteral(", "))));
        values[0] = QStringLiteral("2");
        odbctest::exec(*other, QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(table, values.join(QStringLiteral(", "))));
        openQuery();
        ASSERT_EQ(query->fields().size(), std::size_t(columns));
        ASSERT_TRUE(query->canModify());
        query->edit();
        setText("c2", QStringLiteral("new"));
        const QString last = QStringLiteral("c%1").arg(columns);
        query->fieldByName(last)->setText(QStringLiteral("7"));
        ASSERT_NO_THROW(query->post());
        EXPECT_EQ(stored(QStringLiteral("SELECT c2 FROM %1 WHERE c1 = 1")), QStringLiteral("new"));
        EXPECT_EQ(stored(QStringLiteral("SELECT ") + last + QStringLiteral(" FROM %1 WHERE c1 = 1")), QStringLiteral("7"));
        EXPECT_EQ(stored(QStringLiteral("SELECT c2 FROM %1 WHERE c1 = 2")), QStringLiteral("t"));
        query->append();
        setText("c1", QStringLiteral("3"));
        setText("c2", QStringLiteral("ins"));
        ASSERT_NO_THROW(query->post());
        EXPECT_EQ(stored(QStringLiteral("SELECT c2 FROM %1 WHERE c1 = 3")), QStringLiteral("ins"));
        query->first();
        ASSERT_NO_THROW(query->deleteRecord());
        EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE c1 = 1")), QStringLiteral("0"));
        EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM %1")), QStringLiteral("2"));
        // A NUL the driver hides is still seen, and nothing is written.
        if (GetParam() == Db::PostgreSQL) {
            continue; // its text holds none
        }
        const QString nul = GetParam() == Db::SQLite ? QStringLiteral("'t' || char(0) || 'u'")
                                                     : QStringLiteral("CONCAT('t', CHAR(0), 'u')");
        odbctest::exec(*other, QStringLiteral("UPDATE %1 SET c%2 = %3 WHERE c1 = 2").arg(table).arg(columns).arg(nul));
        openQuery();
        query->edit();
        setText("c2", QStringLiteral("nul"));
        try {
            query->post();
            ADD_FAILURE() << "posted over a NUL";
        } catch (const EOleException &e) {
            EXPECT_EQ(e.message().toStdString(), "The row cannot be identified uniquely: it holds text with a NUL "
                                                 "character, which cannot be read exactly");
        }
        EXPECT_EQ(stored(QStringLiteral("SELECT c2 FROM %1 WHERE c1 = 2")), QStringLiteral("t"));
    }
}

// Text of twenty million characters is written and read back whole, in
// the kind of column that holds long text on each database. MariaDB's
// server takes no statement beyond its max_allowed_packet (16 MB here) and
// drops the link over one: that is said plainly before anything is sent,
// the row keeps the value, and ten million go through.
TEST_P(DataSetTest, TwentyMillionCharactersAreWrittenWhole)
{
    const bool mariaDb = GetParam() == Db::MariaDB;
    odbctest::exec(*other, QStringLiteral("ALTER TABLE %1 ADD COLUMN t %2")
                               .arg(table, mariaDb ? QStringLiteral("LONGTEXT") : QStringLiteral("TEXT")));
    addRows(1);
    openQuery();
    TField *t = query->fieldByName(QStringLiteral("t"));
    const auto text = [](int length) { return QString(length - 1, QLatin1Char('a')) + QChar(0x00E9); };
    query->edit();
    t->setText(text(20000000));
    if (mariaDb) {
        try {
            query->post();
            ADD_FAILURE() << "posted";
        } catch (const EOleException &e) {
            const QString limit = odbctest::queryText(*other, QStringLiteral("SELECT @@max_allowed_packet"));
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^The row's values take about 200\\d{5} bytes, more than the "
                                                          "database server takes in one statement \\(%1 bytes\\): "
                                                          "nothing was written$").arg(limit))
                            .match(e.message())
                            .hasMatch())
                << e.message().toStdString();
        }
        EXPECT_EQ(query->state(), dsEdit);
        EXPECT_EQ(t->value().get<QString>().size(), 20000000);
        t->setText(text(10000000));
    }
    ASSERT_NO_THROW(query->post());
    const int length = mariaDb ? 10000000 : 20000000;
    EXPECT_EQ(stored(QStringLiteral("SELECT ") + (mariaDb ? QStringLiteral("CHAR_LENGTH") : QStringLiteral("length"))
                     + QStringLiteral("(t) FROM %1")),
              QString::number(length));
    EXPECT_TRUE(t->value() == Variant(text(length))) << "read back whole";
}

// psqlODBC gives many types a text size of its own making (interval 32,
// inet 50, macaddr 17, arrays and bit strings 8190, and so a domain over
// them); the database holds none of them to it. Each value shows whole and
// typed text reaches the database whole. The character types keep the
// size the database holds them to.
TEST_P(DataSetTest, PostgreSqlTypesAreNotCutToSizesTheDatabaseDoesNotHold)
{
    if (GetParam() != Db::PostgreSQL) {
        return;
    }
    odbctest::exec(*other, QStringLiteral("CREATE DOMAIN ds_span AS interval"));
    odbctest::exec(*other, QStringLiteral("CREATE DOMAIN ds_short AS varchar(3)"));
    struct Column {
        const char *name;
        const char *type;
        QString stored; // as the database prints it
        QString typed;
        QString after; // as the database prints the typed text
        bool enforced;
    };
    const QString longArray =
        QLatin1Char('{') + QStringList(3000, QStringLiteral("1234")).join(QLatin1Char(',')) + QLatin1Char('}');
    const Column columns[] = {
        {"iv", "interval", QStringLiteral("10 years 11 mons 12 days 13:14:15.123456"),
         QStringLiteral("20 years 11 mons 12 days 13:14:15.123456"),
         QStringLiteral("20 years 11 mons 12 days 13:14:15.123456"), false},
        {"span", "ds_span", QStringLiteral("1 year 2 mons 3 days 04:05:06.789012"),
         QStringLiteral("2 years 2 mons 3 days 04:05:06.789012"), QStringLiteral("2 years 2 mons 3 days 04:05:06.789012"),
         false},
        {"ip", "inet", QStringLiteral("2001:db8:85a3:8d3:1319:8a2e:370:7348"),
         QStringLiteral("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255/128"),
         QStringLiteral("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128"), false},
        {"mac", "macaddr", QStringLiteral("08:00:2b:01:02:03"), QStringLiteral("  08:00:2b:01:02:04  "),
         QStringLiteral("08:00:2b:01:02:04"), false},
        {"arr", "int[]", QStringLiteral("{1,2,3}"), longArray, longArray, false},
        {"vc", "varchar(5)", QStringLiteral("abcde"), QStringLiteral("vwxyz!"), QStringLiteral("vwxyz"), true},
        {"dom", "ds_short", QStringLiteral("abc"), QStringLiteral("xyz"), QStringLiteral("xyz"), true},
    };
    QStringList adds;
    QStringList names;
    QStringList values;
    for (const Column &c : columns) {
        adds << QStringLiteral("ADD COLUMN %1 %2").arg(QLatin1String(c.name), QLatin1String(c.type));
        names << QLatin1String(c.name);
        values << QLatin1Char('\'') + c.stored + QLatin1Char('\'');
    }
    odbctest::exec(*other, QStringLiteral("ALTER TABLE %1 %2").arg(table, adds.join(QStringLiteral(", "))));
    odbctest::exec(*other, QStringLiteral("INSERT INTO %1 (name, %2) VALUES ('r1', %3)")
                               .arg(table, names.join(QStringLiteral(", ")), values.join(QStringLiteral(", "))));
    openQuery();
    query->edit();
    for (const Column &c : columns) {
        SCOPED_TRACE(c.name);
        TField *f = query->fieldByName(QLatin1String(c.name));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->sizeEnforced(), c.enforced);
        EXPECT_EQ(f->displayText().toStdString(), c.stored.toStdString());
        f->setText(c.typed);
    }
    query->post();
    for (const Column &c : columns) {
        SCOPED_TRACE(c.name);
        // Its length and digest: the text may be longer than the helper reads.
        const QString sql = QStringLiteral("SELECT length(%1::text) || ' ' || md5(%1::text) FROM ").arg(QLatin1String(c.name));
        EXPECT_EQ(stored(sql + QStringLiteral("%1")).toStdString(),
                  QStringLiteral("%1 %2")
                      .arg(c.after.size())
                      .arg(QString::fromLatin1(QCryptographicHash::hash(c.after.toUtf8(), QCryptographicHash::Md5).toHex()))
                      .toStdString());
    }
}

// MariaDB's UUID, ENUM and SET come as CHAR of their longest text, which
// the database does not hold them to: it reads a value by its type. So a
// mistyped ENUM value longer than every member is refused, not cut into a
// member. VARCHAR and CHAR keep their size.
TEST_P(DataSetTest, MariaDbTypesAreNotCutToTheirLongestText)
{
    if (GetParam() != Db::MariaDB) {
        return;
    }
    odbctest::exec(*other, QStringLiteral("ALTER TABLE %1 ADD COLUMN u UUID, ADD COLUMN e ENUM('a', 'bbbbbbbb'), "
                                          "ADD COLUMN s SET('x', 'yy'), ADD COLUMN c CHAR(3)").arg(table));
    odbctest::exec(*other, QStringLiteral("INSERT INTO %1 (name) VALUES ('r1')").arg(table));
    openQuery();
    const struct {
        const char *name;
        bool enforced;
    } sizes[] = {{"u", false}, {"e", false}, {"s", false}, {"c", true}};
    for (const auto &c : sizes) {
        EXPECT_EQ(query->fieldByName(QLatin1String(c.name))->sizeEnforced(), c.enforced) << c.name;
    }
    query->edit();
    setText("e", QStringLiteral("bbbbbbbbX"));
    EXPECT_THROW(query->post(), EOleException);
    setText("e", QStringLiteral("bbbbbbbb"));
    setText("u", QStringLiteral("123e4567-e89b-12d3-a456-426655440000"));
    setText("s", QStringLiteral("yy,x"));
    setText("c", QStringLiteral("abcd"));
    query->post();
    EXPECT_EQ(stored(QStringLiteral("SELECT CONCAT_WS('|', u, e, s, c) FROM %1")).toStdString(),
              "123e4567-e89b-12d3-a456-426655440000|bbbbbbbb|x,yy|abc");
}

// In Pacific/Chatham the clocks go back from 03:45 to 02:45 on 5 April
// 2026: 02:50+13:45 and 02:50+12:45, an hour apart, both read as 02:50.
// A time typed over one of them keeps the offset of the value it replaces
// where the zone shows that instant as the time typed, and takes the
// zone's instant where it does not; the other columns of the row stay as
// stored, whatever instant they hold.
TEST_P(DataSetTest, PostgreSqlTimesInTheHourAClockChangeRepeatsKeepTheirInstant)
{
    if (GetParam() != Db::PostgreSQL) {
        return;
    }
    odbctest::exec(*other, QStringLiteral("ALTER DATABASE %1 SET TimeZone = 'Pacific/Chatham'").arg(scratch.name()));
    odbctest::exec(*other, QStringLiteral("ALTER TABLE %1 ADD COLUMN tz TIMESTAMPTZ, ADD COLUMN kept TIMESTAMPTZ").arg(table));
    odbctest::exec(*other, QStringLiteral("INSERT INTO %1 (name, tz, kept) VALUES "
                                          "('first', '2026-04-05 02:50+13:45', '2026-04-05 03:10+13:45'), "
                                          "('second', '2026-04-05 02:50+12:45', '2026-04-05 03:10+12:45'), "
                                          "('none', NULL, '2026-04-05 03:10+13:45')")
                               .arg(table));
    const auto instants = [this] {
        return stored(QStringLiteral("SELECT string_agg(name || ' ' || COALESCE(to_char(tz AT TIME ZONE 'UTC', "
                                     "'HH24:MI:SS'), '-') || ' ' || to_char(kept AT TIME ZONE 'UTC', 'HH24:MI'), "
                                     "', ' ORDER BY id) FROM %1"));
    };
    // As UTC: 13:05 and 14:05 the day before.
    ASSERT_EQ(instants(), QStringLiteral("first 13:05:00 13:25, second 14:05:00 14:25, none - 13:25"));
    openQuery();
    TField *tz = query->fieldByName(QStringLiteral("tz"));
    const QString shown = tz->displayText();
    ASSERT_TRUE(shown.contains(QStringLiteral("02:50:00"))) << shown.toStdString();
    const struct {
        const char *typed; // in place of 02:50:00
        const char *after;
    } steps[] = {
        {"02:50:30", "first 13:05:30 13:25, second 14:05:00 14:25, none - 13:25"},
        {"02:50:40", "first 13:05:30 13:25, second 14:05:40 14:25, none - 13:25"},
        // Out of the repeated hour, the offset of the value replaced is
        // not the zone's: 04:00 is 15:15 UTC, not 14:15.
        {"04:00:00", "first 15:15:00 13:25, second 14:05:40 14:25, none - 13:25"},
        // Nothing replaced: the zone's choice, the later instant.
        {"02:55:00", "first 15:15:00 13:25, second 14:05:40 14:25, none 14:10:00 13:25"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.typed);
        if (step.typed == steps[1].typed) {
            query->next();
        } else if (step.typed == steps[2].typed) {
            query->first();
        } else if (step.typed == steps[3].typed) {
            query->last();
        }
        query->edit();
        tz->setText(QString(shown).replace(QStringLiteral("02:50:00"), QLatin1String(step.typed)));
        query->post();
        EXPECT_EQ(instants().toStdString(), step.after);
    }

    // Without a key the row is found by its values as read: the wall-clock
    // time names both instants of the repeated hour, not only the later.
    query->close();
    odbctest::exec(*other, QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %1_pkey").arg(table));
    odbctest::exec(*other, QStringLiteral("UPDATE %1 SET tz = '2026-04-05 02:50+13:45' WHERE name = 'first'").arg(table));
    query->open();
    for (const char *name : {"first", "second"}) {
        SCOPED_TRACE(name);
        query->first();
        while (!query->eof() && query->fieldByName(QStringLiteral("name"))->displayText() != QLatin1String(name)) {
            query->next();
        }
        query->edit();
        setText("qty", QStringLiteral("7"));
        query->post();
    }
    EXPECT_EQ(stored(QStringLiteral("SELECT string_agg(name || ' ' || COALESCE(qty::text, '-') || ' ' || "
                                    "to_char(tz AT TIME ZONE 'UTC', 'HH24:MI:SS'), ', ' ORDER BY name) FROM %1"))
                  .toStdString(),
              "first 7 13:05:00, none - 14:10:00, second 7 14:05:40");
}

// Every call that may keep the user waiting is announced once, nested calls
// included (open connects, a move posts), and the end is announced however
// the call ends.
TEST_P(DataSetTest, DatabaseCallsAnnounceBusyOnceAndAlwaysEnd)
{
    QString heard;
    BusyScope::setHandler([&heard](bool busy) { heard += busy ? QLatin1Char('+') : QLatin1Char('-'); });
    struct Reset {
        ~Reset() { BusyScope::setHandler(nullptr); }
    } reset;
    const auto call = [&heard](const std::function<void()> &operation, bool throws) {
        heard.clear();
        if (throws) {
            EXPECT_ANY_THROW(operation());
        } else {
            operation();
        }
        EXPECT_FALSE(BusyScope::active());
        return heard;
    };
    addRows(3);
    EXPECT_EQ(call([&] { openQuery(); }, false), QStringLiteral("+-")) << "connect and open";
    query->edit();
    setText("name", QStringLiteral("r2"));
    EXPECT_EQ(call([&] { query->post(); }, true), QStringLiteral("+-")) << "failing post";
    setText("name", QStringLiteral("changed"));
    EXPECT_EQ(call([&] { query->next(); }, false), QStringLiteral("+-")) << "a move that posts";
    EXPECT_EQ(call([&] { query->refresh(); }, false), QStringLiteral("+-")) << "refresh";
    EXPECT_EQ(call([&] { query->deleteRecord(); }, false), QStringLiteral("+-")) << "delete";
    EXPECT_EQ(call([&] { query->next(); }, false), QString()) << "a move within the rows read";

    TADOConnection unreachable(nullptr);
    unreachable.setConnectionString(QStringLiteral("Provider=MSDASQL.1;Data Source=NoSuchSource"));
    EXPECT_EQ(call([&] { unreachable.open(); }, true), QStringLiteral("+-")) << "failing connect";
}

// Runs every DataSetTest once for each database. The function gives the part of the test's name
// after the slash, which SetUp cuts off when it builds the table name.
INSTANTIATE_TEST_SUITE_P(Databases, DataSetTest, ::testing::Values(Db::SQLite, Db::MariaDB, Db::PostgreSQL),
                         [](const auto &info) {
                             return info.param == Db::SQLite ? "SQLite" : info.param == Db::MariaDB ? "MariaDB" : "PostgreSQL";
                         });

} // namespace
