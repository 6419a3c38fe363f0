/*
 * Runs one set of tests for an ODBC-backed recordset against two real databases, SQLite and
 * MariaDB. A test builds its tables with createTable, reads and edits them through a recordset
 * from open, and checks the outcome on both sides: in the recordset itself and in the database.
 * Two connections keep those sides apart: recordsets normally work on connection_, while exec,
 * text and snapshot go through other_, which therefore also plays the second user who changes or
 * locks rows. SetUp must have opened both connections before a helper is used, and TearDown drops
 * the tables that createTable recorded. The instantiation at the end supplies the two databases.
 */
#include "recordset.h"

#include "connectionobject.h"
#include "dbenv.h"
#include "odbcexec.h"
#include "odbcruntime.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <ostream>

using namespace odbc;

// Readable values in failure messages.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

// The type test is made at compile time, so a stored type has to support just the formatting of
// its own branch; a type without a branch must be convertible to QVariant. Byte arrays are cut to
// 64 hex digits, that is 32 bytes, so a failed comparison of a 200000-byte value does not flood
// the log.
void PrintTo(const Variant &value, std::ostream *out)
{
    std::visit(
        [&](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                *out << "NULL";
            } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t>
                                 || std::is_same_v<T, std::uint64_t> || std::is_same_v<T, double>) {
                *out << v;
            } else if constexpr (std::is_same_v<T, Bcd>) {
                *out << "Bcd " << v.toString().toStdString();
            } else if constexpr (std::is_same_v<T, QString>) {
                *out << '"' << v.toStdString() << '"';
            } else if constexpr (std::is_same_v<T, QByteArray>) {
                *out << "bytes " << v.toHex().left(64).toStdString();
            } else {
                *out << QVariant(v).toString().toStdString();
            }
        },
        value.storage());
}

namespace {

// Every test runs once per database; what differs between the drivers is
// spelled out in these flags, not in copies of the tests.
struct Database {
    // Becomes the last part of the test's name, so it may hold letters and digits but no spaces or
    // punctuation, which GoogleTest does not accept there.
    const char *name;
    // False stands for MariaDB; a third database would need more than this flag, since mariaDb()
    // is its plain negation.
    bool sqlite;
};

// GoogleTest builds a new fixture for each test, so the directory, the SQLite file in it and both
// connections start fresh. The MariaDB database is shared by all of them, which is why tables have
// to be dropped there explicitly.
class RecordsetTest : public ::testing::TestWithParam<Database> {
protected:
    // Runs once ahead of the suite's tests, because the driver manager has to be loaded before a
    // connection can be opened. ASSERT_TRUE returns from the function on failure, so the return
    // type must stay void.
    static void SetUpTestSuite() { ASSERT_TRUE(Runtime::initialize()) << "cannot load the ODBC driver manager"; }

    void SetUp() override
    {
        // Without a usable MariaDB the function leaves before opening anything, and both
        // connections stay closed; TearDown has to cope with that state.
        if (!sqlite() && !tbtest::requireMariaDb()) {
            return;
        }
        connection_->open(connectionString(), {}, {}, 0);
        other_->open(connectionString(), {}, {}, 0);
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp returned early or failed. With other_ closed
        // no table can have been created through it, so there is nothing to drop.
        if (!other_->isOpen()) {
            return;
        }
        for (const QString &table : tables_) {
            // A drop that fails is swallowed per table, so the remaining tables are still dropped
            // and the result of the test itself is not changed by the tidying up.
            try {
                exec(QStringLiteral("DROP TABLE %1").arg(quoted(table)));
            } catch (const EOleException &) {
            }
        }
    }

    bool sqlite() const { return GetParam().sqlite; }
    bool mariaDb() const { return !GetParam().sqlite; }

    // Both connections use this same string and so meet in one database. For SQLite that takes a
    // file, as a plain in-memory database would be private to its connection; the file lies in
    // dir_ and disappears with the fixture.
    QString connectionString() const
    {
        return sqlite() ? tbtest::sqliteConnectionString(dir_.filePath(QStringLiteral("rs.db")))
                        : tbtest::mariaDbConnectionString();
    }

    // Puts the database's own quote character around a name and doubles it inside: on SQLite a"b
    // becomes "a""b", while on MariaDB the double quote is left alone and a backtick would be
    // doubled. The name is copied first because replace() changes the string in place.
    QString quoted(const QString &name) const
    {
        const QString q = sqlite() ? QStringLiteral("\"") : QStringLiteral("`");
        return q + QString(name).replace(q, q + q) + q;
    }

    // Creates a table (dropping a leftover first) and drops it after the
    // test. `engine` (MariaDB only) picks the storage engine.
    void createTable(const QString &name, const QString &columns, const QString &engine = {})
    {
        // A leftover may come from an interrupted earlier run on MariaDB, or from the same test,
        // since several of them create one table name again for each engine, column type or key
        // variant.
        exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoted(name)));
        // Columns go in as they stand, so a caller has to quote unusual column names itself. An
        // empty engine leaves the clause out and the database uses its default.
        exec(QStringLiteral("CREATE TABLE %1 (%2)%3")
                 .arg(quoted(name), columns, engine.isEmpty() ? QString() : QStringLiteral(" ENGINE=") + engine));
        // Loops that recreate a table would otherwise list it several times, and TearDown would
        // try to drop it again after it is gone.
        if (!tables_.contains(name)) {
            tables_ << name;
        }
    }

    // The storage engines a test runs on: MariaDB's transactional one and
    // the one that cannot roll back; SQLite has one.
    QStringList engines() const
    {
        // SQLite's single entry is an empty name: a loop over the engines still runs once, and
        // createTable then adds no ENGINE clause.
        return sqlite() ? QStringList{QString()} : QStringList{QStringLiteral("InnoDB"), QStringLiteral("MyISAM")};
    }

    // An auto-numbered integer key column.
    QString autoKey() const
    {
        return sqlite() ? QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT")
                        : QStringLiteral("id INT AUTO_INCREMENT PRIMARY KEY");
    }

    // Text as an SQL expression built from its UTF-8 bytes: statement text
    // outside the basic plane does not survive the driver manager's
    // conversion for the SQLite driver, parameters do.
    QString textLiteral(const QString &text) const
    {
        // The statement contains nothing but ASCII this way, and hex digits need no escaping: the
        // text a turns into x'61', which the cast makes text again.
        const QString hex = QString::fromLatin1(text.toUtf8().toHex());
        return sqlite() ? QStringLiteral("CAST(x'%1' AS TEXT)").arg(hex)
                        : QStringLiteral("CONVERT(x'%1' USING utf8mb4)").arg(hex);
    }

    // Runs on other_, so a BEGIN or LOCK TABLES sent through here stays in force over later calls,
    // until the matching ROLLBACK or UNLOCK TABLES is sent the same way.
    long long exec(const QString &sql) { return odbctest::exec(*other_, sql); }
    QString text(const QString &sql) { return odbctest::queryText(*other_, sql); }

    // Command_ is shared and refilled on each call, snapshot's calls included. The connection,
    // type and text are replaced every time, but a time-out set by a test stays in force for its
    // later opens. A null connection means connection_.
    std::unique_ptr<Recordset> open(const QString &text, CommandTypeEnum type = adCmdText,
                                    ConnectionObject *connection = nullptr)
    {
        command_.setActiveConnection(connection ? connection : connection_.get());
        command_.setCommandType(type);
        command_.setCommandText(text);
        auto rs = Recordset::create();
        rs->open(command_, adOpenStatic, adLockOptimistic, 0);
        return rs;
    }

    // The message of the EOleException `operation` throws, or a failure.
    static QString failure(const std::function<void()> &operation)
    {
        // Other exception types are not caught here and end the test with GoogleTest's own report.
        try {
            operation();
        } catch (const EOleException &e) {
            return e.message();
        }
        // ADD_FAILURE records the failure without returning, as a function with a result needs;
        // the empty text then returned also fails a comparison with an expected message.
        ADD_FAILURE() << "no EOleException";
        return {};
    }

    // The rows of `table` as "a|b|c" lines, NULL as <null>, for comparing
    // the whole table before and after.
    QString snapshot(const QString &table, const QString &columns, const QString &order)
    {
        // Reads through other_, so the lines show what reached the database and not what the
        // recordset under test holds in memory. The table name is quoted here, but columns and
        // order are inserted as SQL, which lets callers pass expressions such as hex(k). The order
        // must be unambiguous, or equal tables could give different text.
        auto rs = open(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(columns, quoted(table), order), adCmdText,
                       other_.get());
        QStringList lines;
        for (; !rs->eof(); rs->moveNext()) {
            QStringList values;
            for (int c = 0; c < int(rs->columns().size()); ++c) {
                const Variant v = rs->value(c);
                if (v.isNull()) {
                    values << QStringLiteral("<null>");
                } else if (v.is<QString>()) {
                    values << v.get<QString>();
                } else if (v.is<std::int64_t>()) {
                    values << QString::number(v.get<std::int64_t>());
                } else if (v.is<Bcd>()) {
                    values << v.get<Bcd>().toString();
                } else {
                    // Doubles, dates and binary values all look alike here, so a change in one of
                    // them would go unnoticed. A caller that cares converts the column in its
                    // SELECT, as the keyless test does with CAST(ratio * 10 AS INTEGER).
                    values << QStringLiteral("<value>");
                }
            }
            lines << values.join(QLatin1Char('|'));
        }
        return lines.join(QLatin1Char('\n'));
    }

    // Declared before the connections and therefore destroyed after them: the SQLite file is
    // closed by the time the directory is removed, which matters on systems that refuse to delete
    // open files.
    QTemporaryDir dir_;
    std::unique_ptr<ConnectionObject> connection_ = ConnectionObject::create();
    // The other user, on a connection of its own.
    std::unique_ptr<ConnectionObject> other_ = ConnectionObject::create();
    // Holds a plain pointer to a connection between opens; being declared after the two
    // connections, it is destroyed before them.
    Command command_;
    // Names of created tables, unquoted and without duplicates, in order of creation; TearDown
    // quotes them again.
    QStringList tables_;
};

// Expects zero-terminated UTF-16, so the text cannot contain a NUL. A character outside the basic
// plane written as \U0001F600 arrives as a surrogate pair and counts as two in QString::size().
QString str(const char16_t *text)
{
    return QString::fromUtf16(text);
}

} // namespace

TEST_P(RecordsetTest, ReadsEveryColumnKind)
{
    // Five characters but six UTF-16 units, as the emoji takes two. The plain z behind it would be
    // lost or damaged if a length were counted in the wrong unit.
    const QString cjkEmoji = str(u"a\u4e2d\u6587\U0001F600z");
    if (sqlite()) {
        createTable(QStringLiteral("rs_kinds"),
                    QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(40) NOT NULL, note TEXT, "
                                   "fixed CHAR(3), amount DECIMAL(20,6), ratio DOUBLE, big BIGINT, tiny TINYINT, "
                                   "flag BOOLEAN, day DATE, moment DATETIME, clock TIME, data BLOB, bin VARBINARY(16)"));
        // The BIGINT is 2^53 + 1, the smallest positive integer a double cannot hold: a detour
        // through floating point would turn ...993 into ...992 and fail the comparison below.
        exec(QStringLiteral("INSERT INTO rs_kinds (name, note, fixed, amount, ratio, big, tiny, flag, day, moment, "
                            "clock, data, bin) VALUES (%1, '', 'abc', 1234.5678, 1.5, 9007199254740993, 1, 1, "
                            "'2024-02-29', '2024-01-02 03:04:05.123', '12:34:56.5', x'00ff0000', x'0001')")
                 .arg(textLiteral(cjkEmoji)));
    } else {
        createTable(QStringLiteral("rs_kinds"),
                    QStringLiteral("id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(40) NOT NULL, note TEXT, "
                                   "fixed CHAR(3), amount DECIMAL(20,6), ratio DOUBLE, big BIGINT, tiny TINYINT(1), "
                                   "flag BIT(1), day DATE, moment DATETIME(3), clock TIME(3), data BLOB, "
                                   "bin VARBINARY(16), ubig BIGINT UNSIGNED"));
        // The amount is stored as .123456 and expected back as .1235, with four decimals. The
        // unsigned column gets 2^64 - 1, which does not fit a signed 64-bit integer and so has to
        // arrive as an unsigned one.
        exec(QStringLiteral("INSERT INTO rs_kinds (name, note, fixed, amount, ratio, big, tiny, flag, day, moment, "
                            "clock, data, bin, ubig) VALUES (%1, '', 'abc', 12345678901234.123456, 1.5, "
                            "9007199254740993, 1, 1, '2024-02-29', '2024-01-02 03:04:05.123', '12:34:56.5', "
                            "x'00ff0000', x'0001', 18446744073709551615)")
                 .arg(textLiteral(cjkEmoji)));
    }
    exec(QStringLiteral("INSERT INTO rs_kinds (name) VALUES ('only a name')"));

    auto rs = open(QStringLiteral("select * from rs_kinds"));
    ASSERT_TRUE(rs->isOpen());
    ASSERT_EQ(rs->recordCount(), 2);
    EXPECT_TRUE(rs->supports(adUpdate));

    // One entry per column, in the order of the CREATE TABLE statements, because the loop below
    // pairs them by index. The SQLite type of a column that SQLite's table lacks is given as
    // adEmpty and is never compared.
    struct Expected {
        const char *name;
        DataTypeEnum sqliteType;
        DataTypeEnum mariaDbType;
        Variant value;
    };
    // The length is passed because the data contains zero bytes: taken as a C string, it would end
    // at the first of them and be empty.
    const QByteArray blob("\x00\xff\x00\x00", 4);
    const Expected expected[] = {
        {"id", adInteger, adInteger, 1},
        {"name", adVarChar, adVarWChar, cjkEmoji},
        {"note", adLongVarChar, adLongVarWChar, QString()}, // empty text, not NULL
        // The SQLite driver calls CHAR(3) VARCHAR.
        {"fixed", adVarChar, adWChar, QStringLiteral("abc")},
        // Exact digits from the driver's text; SQLite keeps DECIMAL as REAL,
        // so only MariaDB has all twenty.
        {"amount", adNumeric, adNumeric,
         *Bcd::fromString(sqlite() ? QStringLiteral("1234.5678") : QStringLiteral("12345678901234.1235"))},
        {"ratio", adDouble, adDouble, 1.5},
        {"big", adBigInt, adBigInt, std::int64_t{9007199254740993}},
        {"tiny", adTinyInt, adTinyInt, 1},
        {"flag", adBoolean, adBoolean, true},
        {"day", adDBDate, adDBDate, QDate(2024, 2, 29)},
        {"moment", adDBTimeStamp, adDBTimeStamp, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 123), Qt::UTC)},
        {"clock", adDBTime, adDBTime, QTime(12, 34, 56, 500)},
        {"data", adLongVarBinary, adLongVarBinary, blob},
        {"bin", adVarBinary, adVarBinary, QByteArray("\x00\x01", 2)},
        {"ubig", adEmpty, adUnsignedBigInt, std::uint64_t{18446744073709551615u}},
    };
    const std::vector<ColumnInfo> &columns = rs->columns();
    // SQLite's table has no ubig column. As that entry is the last one, leaving it off keeps all
    // the other indexes aligned, and the assertion stops the test before a wrong count could index
    // past the array.
    ASSERT_EQ(columns.size(), sqlite() ? std::size(expected) - 1 : std::size(expected));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Expected &e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(columns[i].name, QLatin1String(e.name));
        EXPECT_EQ(columns[i].type, sqlite() ? e.sqliteType : e.mariaDbType);
        const Variant v = rs->value(int(i));
        // Two variants can print alike and still differ in the type they hold, for instance a
        // signed and an unsigned integer; the index in the message tells them apart.
        EXPECT_EQ(v, e.value) << "variant index " << v.storage().index();
    }
    // Descriptions the datasets build fields from.
    EXPECT_TRUE(columns[0].autoIncrement);
    EXPECT_TRUE(columns[0].attributes & adFldKeyColumn);
    EXPECT_FALSE(columns[1].attributes & adFldIsNullable); // NOT NULL, though SQLite's SQLDescribeCol denies it
    EXPECT_TRUE(columns[2].attributes & adFldIsNullable);
    EXPECT_TRUE(columns[2].attributes & adFldLong);
    EXPECT_EQ(columns[1].definedSize, 40);
    EXPECT_EQ(columns[4].precision, 20);
    EXPECT_EQ(columns[4].numericScale, 6);
    // MariaDB calls every column's updatability unknown, SQLite writable.
    EXPECT_TRUE(columns[1].attributes & (sqlite() ? adFldUpdatable : adFldUnknownUpdatable));

    // The second row: NULL everywhere it was not given.
    rs->moveNext();
    // Starts behind id and name, the two columns that have a value in the second row: one
    // generated, one inserted.
    for (std::size_t i = 2; i < columns.size(); ++i) {
        EXPECT_TRUE(rs->value(int(i)).isNull()) << columns[i].name.toStdString();
    }
}

TEST_P(RecordsetTest, SkipsResultsWithoutColumns)
{
    createTable(QStringLiteral("rs_rowless"), QStringLiteral("a INT"));
    // Neither statement yields a column, and the second does not even match a row. Opening them
    // must not throw: the recordset just stays closed.
    for (const QString &sql : {QStringLiteral("INSERT INTO rs_rowless VALUES (1)"),
                               QStringLiteral("UPDATE rs_rowless SET a = 2 WHERE a = 99")}) {
        auto rs = open(sql);
        EXPECT_FALSE(rs->isOpen()) << sql.toStdString();
        EXPECT_FALSE(rs->supports(adBookmark));
    }
    // Exactly one row shows that the INSERT was executed, and not a second time while looking for
    // a result.
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM rs_rowless")), QStringLiteral("1"));

    if (mariaDb()) {
        // Only MariaDB runs batches (with its multi-statement option); the
        // SQLite driver refuses a second statement.
        auto batches = ConnectionObject::create();
        // Declared before the recordset that uses it, so the connection outlives that recordset at
        // the end of the block.
        batches->open(tbtest::mariaDbConnectionString() + QStringLiteral(";Extended Properties=\"OPTION=67108864\""), {},
                      {}, 0);
        auto rs = open(QStringLiteral("SET @rs_x = 40; UPDATE rs_rowless SET a = a + 1; SELECT @rs_x + a AS x FROM "
                                      "rs_rowless"),
                       adCmdText, batches.get());
        ASSERT_TRUE(rs->isOpen());
        EXPECT_EQ(rs->recordCount(), 1);
        // The row was inserted with a = 1 and the UPDATE above matched nothing, so the batch
        // raises a to 2 and selects 40 + 2. The value shows that both earlier statements ran and
        // that their results were passed over to reach the SELECT.
        EXPECT_EQ(rs->value(0), Variant(42));
    }
}

TEST_P(RecordsetTest, CursorMovesOverEmptyOneAndManyRows)
{
    createTable(QStringLiteral("rs_cursor"), QStringLiteral("id INT PRIMARY KEY"));
    for (const int rows : {0, 1, 5}) {
        SCOPED_TRACE(rows);
        exec(QStringLiteral("DELETE FROM rs_cursor"));
        for (int i = 1; i <= rows; ++i) {
            exec(QStringLiteral("INSERT INTO rs_cursor VALUES (%1)").arg(i));
        }
        auto rs = open(QStringLiteral("SELECT id FROM rs_cursor ORDER BY id"));
        ASSERT_TRUE(rs->isOpen());
        EXPECT_EQ(rs->recordCount(), rows);
        // The ids run from 1 without gaps and the query sorts by them, so a row's id equals its
        // position. Comparing both catches a cursor that reports the right position while showing
        // another row.
        const auto at = [&](int position) {
            EXPECT_FALSE(rs->bof());
            EXPECT_FALSE(rs->eof());
            EXPECT_EQ(rs->absolutePosition(), position);
            EXPECT_EQ(rs->value(0), Variant(position));
        };
        // With no rows BOF and EOF hold together and the position is -1. Moving to the first or
        // last row is allowed and does nothing, whereas a relative move or any access to a row
        // throws. The steps after the continue need at least one row.
        if (rows == 0) {
            EXPECT_TRUE(rs->bof());
            EXPECT_TRUE(rs->eof());
            EXPECT_EQ(rs->absolutePosition(), -1);
            rs->moveFirst();
            rs->moveLast();
            EXPECT_TRUE(rs->bof() && rs->eof());
            EXPECT_THROW(rs->moveNext(), EOleException);
            EXPECT_THROW(rs->movePrevious(), EOleException);
            EXPECT_THROW(rs->value(0), EOleException);
            EXPECT_THROW(rs->bookmark(), EOleException);
            EXPECT_THROW(rs->setAbsolutePosition(1), EOleException);
            continue;
        }
        at(1);
        for (int p = 2; p <= rows; ++p) {
            rs->moveNext();
            at(p);
        }
        // One step past the last row is allowed and leads to EOF, where there is no position and
        // no value; a second step throws. From there movePrevious returns to the last row, and the
        // same rules hold in mirror image at BOF.
        rs->moveNext();
        EXPECT_TRUE(rs->eof());
        EXPECT_FALSE(rs->bof());
        EXPECT_EQ(rs->absolutePosition(), -1);
        EXPECT_THROW(rs->value(0), EOleException);
        EXPECT_THROW(rs->moveNext(), EOleException);
        rs->movePrevious();
        at(rows);
        rs->moveFirst();
        rs->movePrevious();
        EXPECT_TRUE(rs->bof());
        EXPECT_FALSE(rs->eof());
        EXPECT_THROW(rs->movePrevious(), EOleException);
        rs->moveNext();
        at(1);
        rs->moveLast();
        at(rows);
        rs->setAbsolutePosition(1);
        at(1);
        rs->setAbsolutePosition(rows);
        at(rows);
        // Valid positions run from 1 to the row count. A refused one must leave the cursor where
        // it was, as the check after these two lines confirms.
        EXPECT_THROW(rs->setAbsolutePosition(0), EOleException);
        EXPECT_THROW(rs->setAbsolutePosition(rows + 1), EOleException);
        at(rows);
    }
}

TEST_P(RecordsetTest, BookmarksStayWithTheirRowsAcrossInsertsAndDeletes)
{
    createTable(QStringLiteral("rs_marks"), autoKey() + QStringLiteral(", name VARCHAR(20)"));
    for (int i = 1; i <= 6; ++i) {
        exec(QStringLiteral("INSERT INTO rs_marks (name) VALUES ('row %1')").arg(i));
    }
    auto rs = open(QStringLiteral("SELECT id, name FROM rs_marks ORDER BY id"));
    std::map<int, Bookmark> marks;
    // Bookmarks are collected by id before anything changes, so that each can later be checked
    // against the row it was taken from.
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
        // Holds for the two deleted rows as well: the new row must not be given the bookmark of a
        // row that is gone, or an old bookmark would silently lead to it.
        EXPECT_NE(mark, added);
        if (id == 2 || id == 6) {
            EXPECT_THROW(rs->setBookmark(mark), EOleException);
            EXPECT_THROW(rs->valueAt(mark, 0), EOleException);
            continue;
        }
        EXPECT_EQ(rs->valueAt(mark, 1), Variant(QStringLiteral("row %1").arg(id)));
        rs->setBookmark(mark);
        EXPECT_EQ(rs->value(0), Variant(id));
        // Deleting row 2 moves the rows behind it up by one: ids 3, 4 and 5 now stand at positions
        // 2, 3 and 4, while id 1 keeps position 1.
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
                    + QStringLiteral(", name VARCHAR(40) NOT NULL, amount DECIMAL(12,4), day DATE, moment DATETIME, "
                                     "flag %1, data BLOB")
                          .arg(sqlite() ? QStringLiteral("BOOLEAN") : QStringLiteral("BIT(1)")));
    // The first row leaves data NULL and the second row everything but its name, so the updates
    // below start from NULL as well as from set values.
    exec(QStringLiteral("INSERT INTO rs_write (name, amount, day, moment, flag) VALUES ('first', 1.5, '2020-01-01', "
                        "'2020-01-01 10:00:00', 0)"));
    exec(QStringLiteral("INSERT INTO rs_write (name) VALUES ('second')"));
    auto rs = open(QStringLiteral("select * from rs_write"));
    ASSERT_TRUE(rs->supports(adUpdate) && rs->supports(adAddNew) && rs->supports(adDelete));

    // Update: every kind of value, text outside the basic plane included.
    const QString name = str(u"\u00e4\u4e2d\U0001F600");
    const QByteArray data("\x00\x01\x00", 3);
    rs->setValue(1, name);
    rs->setValue(2, *Bcd::fromString(QStringLiteral("-12.3456")));
    rs->setValue(3, QDate(2024, 12, 31));
    // Clocks in central Europe skip this hour on that day. A conversion through local time in such
    // a zone would move the value, so it has to come back below exactly as it was given.
    rs->setValue(4, QDateTime(QDate(2024, 3, 31), QTime(2, 30, 0), Qt::UTC));
    rs->setValue(5, true);
    rs->setValue(6, data);
    EXPECT_EQ(rs->editMode(), adEditInProgress);
    EXPECT_EQ(rs->value(1), Variant(name)) << "the pending value shows";
    rs->update();
    EXPECT_EQ(rs->editMode(), adEditNone);
    EXPECT_EQ(text(QStringLiteral("SELECT name FROM rs_write WHERE id = 1")), name);
    EXPECT_EQ(text(QStringLiteral("SELECT amount FROM rs_write WHERE id = 1")), QStringLiteral("-12.3456"));
    EXPECT_EQ(text(QStringLiteral("SELECT hex(data) FROM rs_write WHERE id = 1")), QStringLiteral("000100"));
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM rs_write WHERE day = '2024-12-31' AND flag = 1")),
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
    // The id was never set: 3 is the number the database generated after 1 and 2, read back into
    // the recordset by update.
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
                    QStringLiteral("name VARCHAR(20), n INT, ratio DOUBLE, day DATE, moment %1, clock TIME, "
                                   "amount DECIMAL(10,3), flag %2")
                        .arg(sqlite() ? QStringLiteral("DATETIME") : QStringLiteral("DATETIME(3)"),
                             sqlite() ? QStringLiteral("BOOLEAN") : QStringLiteral("BIT(1)")),
                    engine);
        // A row without its name, with %1 left open for ratio. All six rows share the other
        // values, so they differ in name and ratio alone.
        const QString values =
            QStringLiteral("1, %1, '2024-01-02', '2024-01-02 03:04:05.250', '12:34:56', 1.125, 1");
        exec(QStringLiteral("INSERT INTO rs_keyless VALUES ('twin', %1), ('twin', %1), ('twin', %1), ('near', %1), ('near', %2), "
                            "('single', %3)")
                 .arg(values.arg(0.1), values.arg(0.2), values.arg(0.3)));
        // The ratio is multiplied by ten and cast so that snapshot can print it: 0.1, 0.2 and 0.3
        // appear as 1, 2 and 3.
        const auto table = [&] {
            return snapshot(QStringLiteral("rs_keyless"), QStringLiteral("name, n, CAST(ratio * 10 AS INTEGER)"),
                            QStringLiteral("name, n, ratio"));
        };
        // Sorted, the rows are near/0.1, near/0.2, single/0.3 and then three times twin/0.1; the
        // moves below rely on this order.
        auto rs = open(QStringLiteral("SELECT * FROM rs_keyless ORDER BY name, ratio"));
        ASSERT_TRUE(rs->supports(adUpdate));

        // near/0.1 and near/0.2: told apart only by the DOUBLE.
        rs->setValue(1, 7);
        if (sqlite()) {
            rs->update();
        } else {
            // The count of 2 stands for the two near rows, as their differing ratio is left out of
            // the search. The refusal leaves the edit pending, and cancelUpdate has to bring back
            // the old value before the cursor moves on.
            EXPECT_EQ(failure([&] { rs->update(); }),
                      QStringLiteral("The row cannot be identified uniquely: 2 rows in the table hold the same "
                                     "values"));
            EXPECT_EQ(rs->editMode(), adEditInProgress);
            rs->cancelUpdate();
            EXPECT_EQ(rs->value(1), Variant(1));
        }
        rs->moveNext();
        if (sqlite()) {
            rs->deleteCurrent();
        } else {
            EXPECT_THROW(rs->deleteCurrent(), EOleException);
        }

        // The single row, found by its values, then found again by the
        // values just written.
        rs->setAbsolutePosition(sqlite() ? 2 : 3);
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
        // The next row becomes current after a delete, here the second twin. The write that
        // follows therefore faces two remaining duplicates and may change just one of them.
        rs->deleteCurrent();
        ASSERT_EQ(rs->value(0), Variant(QStringLiteral("twin")));
        rs->setValue(1, 5);
        rs->update();

        // SQLite has near/0.1 changed to 7 and near/0.2 gone; MariaDB keeps both near rows
        // untouched. On either one the three twins end as one with n = 1 and one with n = 5.
        EXPECT_EQ(table(), sqlite() ? QStringLiteral("changed|2|3\nnear|7|1\ntwin|1|1\ntwin|5|1")
                                    : QStringLiteral("changed|2|3\nnear|1|1\nnear|1|2\ntwin|1|1\ntwin|5|1"));
    }
}

TEST_P(RecordsetTest, FindsWhatAnotherUserChangedInBetween)
{
    createTable(QStringLiteral("rs_other"), QStringLiteral("id INT PRIMARY KEY, name VARCHAR(20), n INT"));
    const QString changed = QStringLiteral("The row was changed or deleted by another user since it was read");
    struct Case {
        const char *what;
        const char *otherUser; // run between reading and writing
        bool updateConflicts;
        // When set, deleting the row is tried too and must be refused; when clear, no delete is
        // attempted.
        bool deleteConflicts;
    };
    const Case cases[] = {
        {"changed the same column", "UPDATE rs_other SET name = 'theirs' WHERE id = 1", true, false},
        {"changed another column", "UPDATE rs_other SET n = 99 WHERE id = 1", false, false},
        {"deleted the row", "DELETE FROM rs_other WHERE id = 1", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        exec(QStringLiteral("DELETE FROM rs_other"));
        exec(QStringLiteral("INSERT INTO rs_other VALUES (1, 'mine', 5), (2, 'two', 6)"));
        auto rs = open(QStringLiteral("SELECT * FROM rs_other ORDER BY id"));
        exec(QString::fromLatin1(c.otherUser));
        // Taken after the other user's statement, so a later match means that the refused write
        // added nothing of its own and left their change in place.
        const QString before = snapshot(QStringLiteral("rs_other"), QStringLiteral("*"), QStringLiteral("id"));

        rs->setValue(1, QStringLiteral("ours"));
        if (c.updateConflicts) {
            EXPECT_EQ(failure([&] { rs->update(); }), changed);
            EXPECT_EQ(rs->editMode(), adEditInProgress) << "the change stays until cancelled";
            rs->cancelUpdate();
            EXPECT_EQ(rs->value(1), Variant(QStringLiteral("mine")));
            EXPECT_EQ(snapshot(QStringLiteral("rs_other"), QStringLiteral("*"), QStringLiteral("id")), before);
        } else {
            // Just the name is written, so the change to n is no conflict: the row was read as
            // mine/5, the other user made it mine/99, and the write turns it into ours/99. Writing
            // back all columns as read would have undone the 99.
            rs->update();
            // Read back: their change to the other column shows too.
            EXPECT_EQ(rs->value(2), Variant(99));
            EXPECT_EQ(snapshot(QStringLiteral("rs_other"), QStringLiteral("*"), QStringLiteral("id")),
                      QStringLiteral("1|ours|99\n2|two|6"));
        }
        if (c.deleteConflicts) {
            EXPECT_EQ(failure([&] { rs->deleteCurrent(); }), changed);
            EXPECT_EQ(rs->recordCount(), 2);
        }
    }
}

// Whatever the column's type, another user's change to a column being
// written, or to any column of a row being deleted, is found: no WHERE
// clause compares floating-point, long, binary or case-folded text exactly,
// the check of the locked row does. An untouched row of the same table is
// still written, so the check is no blanket refusal.
TEST_P(RecordsetTest, FindsOtherUsersChangesOnEveryColumnType)
{
    // The SQL literals for mine and theirs are placed in statements as they are, quotes included.
    // Each pair differs as little as its type allows to be noticed, such as by letter case or a
    // trailing space.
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        createTable(QStringLiteral("rs_types"), QStringLiteral("id INT PRIMARY KEY, v %1").arg(c.type));
        exec(QStringLiteral("INSERT INTO rs_types VALUES (1, %1), (2, %1)").arg(c.mine));
        // Asked right after the other user's write and again after both refusals. A count of 1
        // each time means that row 1 still exists and still matches their value under SQL's own
        // comparison.
        const QString theirs = QStringLiteral("SELECT COUNT(*) FROM rs_types WHERE id = 1 AND v = %1").arg(c.theirs);
        auto rs = open(QStringLiteral("SELECT * FROM rs_types ORDER BY id"));
        exec(QStringLiteral("UPDATE rs_types SET v = %1 WHERE id = 1").arg(c.theirs));
        ASSERT_EQ(text(theirs), QStringLiteral("1"));

        // The update is refused because the written column differs from what was read, and the
        // delete after the cancel because a delete checks the whole row. The cancel comes first so
        // that the delete does not meet a pending edit.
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

// The drivers cut text at a NUL character: the row 'a\0b' reads as 'a'. It
// must not be located by that cut value, which names the row 'a', and as
// the program cannot tell the two apart, neither is written; a row without
// such a neighbour is.
TEST_P(RecordsetTest, TextWithANulIsNeverLocatedByItsCutValue)
{
    // The NUL is produced by the database itself, so it does not have to survive inside the
    // statement text.
    const QString nul = sqlite() ? QStringLiteral("'a' || char(0) || 'b'") : QStringLiteral("CONCAT('a', CHAR(0), 'b')");
    const QString refused = QStringLiteral(
        "The row cannot be identified uniquely: it holds text with a NUL character, which cannot be read exactly");
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "primary key" : "no key");
        createTable(QStringLiteral("rs_nul"),
                    QStringLiteral("k VARCHAR(10)%1, n INT").arg(keyed ? QStringLiteral(" PRIMARY KEY") : QString()));
        exec(QStringLiteral("INSERT INTO rs_nul VALUES (%1, 1), ('a', 2), ('b', 3)").arg(nul));
        // The hex form shows the complete key, 610062 for the text with the NUL and 61 for its
        // neighbour. Selected as plain text, both would read as a. Sorting by n keeps the row
        // order fixed, as the later writes do not change the ranking.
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
        // The row b has no lookalike and is written in both variants, so the refusals above
        // concern single rows and not the whole table.
        rs->moveLast();
        rs->setValue(1, 10);
        rs->update();
        EXPECT_EQ(table(), keyed ? QStringLiteral("610062|1\n61|2\n62|10") : QStringLiteral("610062|1\n61|9\n62|10"));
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
    // Has to be set before open() to count for SQLite. Command_ gets the same value, so one wait
    // of about two seconds is expected on both databases.
    connection->setCommandTimeout(2);
    connection->open(connectionString(), {}, {}, 0);
    command_.setCommandTimeout(2);
    for (const QString &engine : engines()) {
        SCOPED_TRACE(engine.toStdString());
        createTable(QStringLiteral("rs_lock"), QStringLiteral("id INT PRIMARY KEY, name VARCHAR(20)"), engine);
        exec(QStringLiteral("INSERT INTO rs_lock VALUES (1, 'one'), (2, 'two')"));
        auto rs = open(QStringLiteral("SELECT * FROM rs_lock ORDER BY id"), adCmdText, connection.get());
        // The change is entered before the lock is taken, so the only step that can meet the lock
        // is the update.
        rs->setValue(1, QStringLiteral("mine"));

        QString unlock = QStringLiteral("ROLLBACK");
        // Each engine needs its own kind of lock: BEGIN IMMEDIATE reserves writing to the whole
        // SQLite database, an uncommitted UPDATE holds one InnoDB row, and MyISAM, which has no
        // row locks, is locked as a table.
        if (sqlite()) {
            exec(QStringLiteral("BEGIN IMMEDIATE"));
        } else if (engine == QLatin1String("InnoDB")) {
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
        // The lower bound shows that the write waited for the lock and did not fail at once; the
        // upper one shows that the time-out of two seconds ended the wait, with room for a slow
        // machine.
        EXPECT_GE(waited, 1500);
        EXPECT_LT(waited, 10000);
        EXPECT_FALSE(message.isEmpty());
        EXPECT_EQ(rs->editMode(), adEditInProgress);
        EXPECT_EQ(rs->value(1), Variant(QStringLiteral("mine")));

        // No value is set again: the retry uses the pending change. On InnoDB the ROLLBACK has
        // turned 'held' back into 'one', so the row is as it was read and there is no conflict.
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
        // Row b is now held by the other connection. Writing row a must pass without waiting, and
        // writing b must fail. The ROLLBACK then restores b to 2, while a keeps 5 because it was
        // written on a different connection.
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
        // The statement alone would take 20 seconds, so finishing in under 10 shows that it was
        // interrupted and did not run to its end.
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
    // One recordset serves all the cases, so each case also depends on the cancelUpdate of the one
    // before having restored it completely.
    auto rs = open(QStringLiteral("SELECT * FROM rs_constraints ORDER BY id"));
    const auto duplicate = [&](int id) {
        return sqlite() ? QStringLiteral("UNIQUE constraint failed: rs_constraints.id")
                        : QStringLiteral("Duplicate entry '%1' for key 'PRIMARY'").arg(id);
    };
    const QString notNull = sqlite() ? QStringLiteral("NOT NULL constraint failed: rs_constraints.name")
                                     : QStringLiteral("Column 'name' cannot be null");
    // SQLite words a missing value like an explicit NULL, whereas MariaDB has a separate message
    // for a column that was left out and has no default.
    const QString noDefault = sqlite() ? notNull : QStringLiteral("Field 'name' doesn't have a default value");

    struct Case {
        const char *what;
        bool insert;
        // Pairs of column index and value, applied in this order; columns not listed keep their
        // value in an update and stay unset in an insert.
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
        // Puts row 1 in place as the row to change. For an insert it is also the row that must be
        // current again after the cancel, which the checks at the end of the loop rely on.
        rs->moveFirst();
        if (c.insert) {
            rs->addNew();
        }
        for (const auto &[column, value] : c.values) {
            rs->setValue(column, value);
        }
        const QString message = failure([&] { rs->update(); });
        // Tested with contains() because the driver may put text of its own around the database's
        // message.
        EXPECT_TRUE(message.contains(c.message)) << message.toStdString();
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
    // The failed insert is still pending, so it can be corrected in place, without another addNew:
    // the key goes from 1 to 3 and the missing name is added.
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

TEST_P(RecordsetTest, QuotesEveryIdentifier)
{
    // The name holds a space and both quote characters, so on either database the one in use has
    // to be doubled inside it.
    const QString table = QStringLiteral("rs odd\"table`");
    createTable(table, QStringLiteral("%1 INT PRIMARY KEY, %2 VARCHAR(10), %3 INT, %4 VARCHAR(10)")
                           .arg(quoted(QStringLiteral("order")), quoted(QStringLiteral("a\"b")),
                                quoted(QStringLiteral("two words")), quoted(QStringLiteral("c`d"))));
    exec(QStringLiteral("INSERT INTO %1 VALUES (1, 'x', 2, 'y')").arg(quoted(table)));
    for (const CommandTypeEnum type : {adCmdTable, adCmdText}) {
        SCOPED_TRACE(type);
        // As a table command the name is passed raw and the recordset has to quote it; as text the
        // test quotes it, and the recordset has to work out the table from the result before it
        // can write.
        auto rs = type == adCmdTable ? open(table, adCmdTable)
                                     : open(QStringLiteral("SELECT * FROM %1").arg(quoted(table)));
        ASSERT_TRUE(rs->supports(adUpdate));
        EXPECT_EQ(rs->columns()[1].name, QStringLiteral("a\"b"));
        rs->setValue(1, QStringLiteral("changed"));
        rs->setValue(3, QStringLiteral("also"));
        rs->update();
        // The added row sets the columns named order and two words, which the update above leaves
        // alone; it is deleted again so that one row remains.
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
        // Puts the first values back, so that the second command type starts from the same row and
        // its update really changes something.
        exec(QStringLiteral("UPDATE %1 SET %2 = 'x', %3 = 'y'")
                 .arg(quoted(table), quoted(QStringLiteral("a\"b")), quoted(QStringLiteral("c`d"))));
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
    // Exactly halfway between 1.00 and 1.01. As a double, 1.005 is slightly less than that and
    // would round down to 1.00, so the expected 1.01 needs the value to reach MariaDB as a
    // decimal.
    rs->setValue(2, *Bcd::fromString(QStringLiteral("1.005")));
    rs->update();
    EXPECT_EQ(rs->value(0), Variant(1)) << "the generated key";
    EXPECT_EQ(rs->value(1), Variant(QStringLiteral("n/a"))) << "the column default";
    EXPECT_EQ(rs->value(3), Variant(7));
    // MariaDB rounds to the column's scale; SQLite keeps what it was given.
    EXPECT_EQ(rs->value(2), Variant(*Bcd::fromString(sqlite() ? QStringLiteral("1.005") : QStringLiteral("1.01"))));

    // Neither row sets code, so both hold NULL in a UNIQUE column; this is allowed because NULLs
    // do not count as equal to each other.
    rs->addNew(); // nothing set: every column takes its default
    rs->update();
    EXPECT_EQ(rs->value(0), Variant(2));
    EXPECT_EQ(rs->value(1), Variant(QStringLiteral("n/a")));
    EXPECT_EQ(rs->recordCount(), 2);

    rs->moveFirst();
    rs->setValue(2, *Bcd::fromString(QStringLiteral("2.345")));
    rs->update();
    EXPECT_EQ(rs->value(2), Variant(*Bcd::fromString(sqlite() ? QStringLiteral("2.345") : QStringLiteral("2.35"))));

    // Without any key: SQLite still finds the new row by its row id,
    // MariaDB shows the values written.
    auto keyless = open(QStringLiteral("select * from rs_nokey"));
    keyless->addNew();
    keyless->setValue(0, QStringLiteral("k"));
    keyless->update();
    EXPECT_EQ(keyless->value(0), Variant(QStringLiteral("k")));
    // The database stores the default 7 on both, as the last check shows. On MariaDB the row
    // cannot be read again without a key, so n, which was never set, still shows as NULL in the
    // recordset.
    EXPECT_EQ(keyless->value(1), sqlite() ? Variant(7) : Variant());
    EXPECT_EQ(text(QStringLiteral("SELECT n FROM rs_nokey WHERE name = 'k'")), QStringLiteral("7"));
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
    // The table now holds ids 0, 1, 2 and 4. The current row, id 2, was at position 2 and is found
    // at 3, because a row was inserted ahead of it.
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
    // Ids 0, 1 and 4 remain. Position 3 is kept, and the row there is now id 4.
    rs->resync();
    EXPECT_EQ(rs->absolutePosition(), 3);
    EXPECT_EQ(rs->value(0), Variant(4));
    // ... clamped to the last row.
    exec(QStringLiteral("DELETE FROM rs_resync WHERE id = 4"));
    // Only ids 0 and 1 are left, so position 3 no longer exists and the cursor goes to position 2,
    // which is id 1.
    rs->resync();
    EXPECT_EQ(rs->absolutePosition(), 2);
    EXPECT_EQ(rs->value(0), Variant(1));
    // Nothing left: BOF and EOF.
    exec(QStringLiteral("DELETE FROM rs_resync"));
    rs->resync();
    EXPECT_TRUE(rs->bof() && rs->eof());

    exec(QStringLiteral("INSERT INTO rs_resync VALUES (5, 'e'), (6, 'f')"));
    // Unlike resync, requery does not look for the former row but starts again at the first one.
    rs->requery();
    EXPECT_EQ(rs->recordCount(), 2);
    EXPECT_EQ(rs->absolutePosition(), 1);
    EXPECT_EQ(rs->value(0), Variant(5));
}

TEST_P(RecordsetTest, ResultsWithoutOneBaseTableAreReadOnly)
{
    createTable(QStringLiteral("rs_ro_a"), QStringLiteral("id INT PRIMARY KEY, name VARCHAR(20)"));
    createTable(QStringLiteral("rs_ro_b"), QStringLiteral("id INT PRIMARY KEY, extra VARCHAR(20)"));
    exec(QStringLiteral("INSERT INTO rs_ro_a VALUES (1, 'a')"));
    exec(QStringLiteral("INSERT INTO rs_ro_b VALUES (1, 'b')"));

    auto readOnly = ConnectionObject::create();
    readOnly->open(connectionString() + QStringLiteral(";Mode=Read"), {}, {}, 0);
    // The connection is a borrowed pointer; both connections used here outlive the recordsets
    // opened in the loop.
    struct Case {
        const char *sql;
        ConnectionObject *connection;
    };
    // Three separate reasons for being read-only: columns from two tables, a computed column, and
    // a connection opened for reading. The last query could be written on a normal connection.
    const Case cases[] = {
        {"SELECT a.id, a.name, b.extra FROM rs_ro_a a JOIN rs_ro_b b ON a.id = b.id", connection_.get()},
        {"SELECT id, 1 + 1 AS two FROM rs_ro_a", connection_.get()},
        {"SELECT * FROM rs_ro_a", readOnly.get()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        auto rs = open(QString::fromLatin1(c.sql), adCmdText, c.connection);
        ASSERT_TRUE(rs->isOpen());
        EXPECT_TRUE(rs->supports(adBookmark));
        EXPECT_FALSE(rs->supports(adUpdate));
        EXPECT_FALSE(rs->supports(adAddNew));
        EXPECT_FALSE(rs->supports(adDelete));
        // A writable column carries one of these two flags, depending on the driver, so both have
        // to be absent here. Index 1 is name in the first and last query and the computed column
        // in the second.
        EXPECT_FALSE(rs->columns()[1].attributes & (adFldUpdatable | adFldUnknownUpdatable));
        EXPECT_THROW(rs->setValue(1, QStringLiteral("x")), EOleException);
        EXPECT_THROW(rs->addNew(), EOleException);
        EXPECT_THROW(rs->deleteCurrent(), EOleException);
    }
    EXPECT_EQ(text(QStringLiteral("SELECT name FROM rs_ro_a")), QStringLiteral("a"));
}

// Values longer than a bound buffer: long columns come in pieces (the
// pieces here cut through surrogate pairs), and SQLite's VARCHAR does not
// hold text to its declared length.
TEST_P(RecordsetTest, ReadsValuesOfAnyLength)
{
    createTable(QStringLiteral("rs_long"), QStringLiteral("id INT PRIMARY KEY, short_text VARCHAR(5), note %1, data %2")
                                               .arg(sqlite() ? QStringLiteral("TEXT") : QStringLiteral("LONGTEXT"),
                                                    sqlite() ? QStringLiteral("BLOB") : QStringLiteral("LONGBLOB")));
    // Past a block of 1000 rows, so a late overflow must still be caught.
    const int rows = 1500;
    exec(QStringLiteral("INSERT INTO rs_long (id, short_text) VALUES (1, 'x')"));
    // Doubles the table on each pass: i = 2 adds id 2, i = 4 adds ids 3 and 4, and so on up to i =
    // 1024, which adds ids 513 to 1024. The next value, 2048, exceeds 1500 and ends the loop.
    for (int i = 2; i <= rows; i *= 2) {
        exec(QStringLiteral("INSERT INTO rs_long (id, short_text) SELECT id + %1, short_text FROM rs_long WHERE id + "
                            "%1 <= %2")
                 .arg(i / 2)
                 .arg(rows));
    }
    // Fills the gap that doubling leaves: ids 1 to 476 are copied to 1025 to 1500. This takes a
    // dozen statements in all where single inserts would need 1500.
    exec(QStringLiteral("INSERT INTO rs_long (id, short_text) SELECT id + 1024, 'x' FROM rs_long WHERE id + 1024 <= "
                        "%1 AND id + 1024 > (SELECT MAX(id) FROM rs_long)")
             .arg(rows));
    ASSERT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM rs_long")), QString::number(rows));

    QString longText;
    for (int i = 0; i < 50000; ++i) {
        // Each repetition adds three UTF-16 units, one for the letter and two for the emoji,
        // 150000 in all. As three is odd, the pairs start at odd and even offsets in turn.
        longText += str(u"a\U0001F600");
    }
    // Most of the bytes are zero, so a zero byte cannot pass for the end of the data; the values
    // at every seventh place reveal pieces that are missing or joined in the wrong order.
    QByteArray blob(200000, '\0');
    for (int i = 0; i < blob.size(); i += 7) {
        blob[i] = char(i % 251);
    }
    // Five characters, which just fit VARCHAR(5), but ten UTF-16 units: a buffer sized by the
    // declared length alone would be too small.
    const QString emojis = str(u"\U0001F600\U0001F601\U0001F602\U0001F603\U0001F604");
    // Written through the recordset: parameters carry any text to both drivers.
    {
        auto rs = open(QStringLiteral("SELECT * FROM rs_long WHERE id = %1").arg(rows));
        rs->setValue(2, longText);
        rs->setValue(3, blob);
        rs->setValue(1, emojis);
        // SQLite first stores the five emojis and then, in the update below, a text of 20
        // characters in the same column. MariaDB enforces the declared length, so there the emojis
        // remain.
        if (sqlite()) {
            rs->update();
            rs->setValue(1, QStringLiteral("far longer than five"));
        }
        rs->update();
    }
    auto rs = open(QStringLiteral("SELECT * FROM rs_long ORDER BY id"));
    EXPECT_EQ(rs->recordCount(), rows);
    rs->moveLast();
    EXPECT_EQ(rs->value(1), Variant(sqlite() ? QStringLiteral("far longer than five") : emojis));
    EXPECT_EQ(rs->value(2), Variant(longText));
    EXPECT_EQ(rs->value(3), Variant(blob));
    // The first row was read long before the oversized values of the last one and must still show
    // its own short text and NULL.
    rs->moveFirst();
    EXPECT_EQ(rs->value(1), Variant(QStringLiteral("x")));
    EXPECT_TRUE(rs->value(2).isNull());
}

// Creates each test of the suite once per database; a new TEST_P is picked up without a change
// here. The lambda names the runs SQLite and MariaDB in place of the default index numbers, which
// also makes them easy to select by filter.
INSTANTIATE_TEST_SUITE_P(Databases, RecordsetTest,
                         ::testing::Values(Database{"SQLite", true}, Database{"MariaDB", false}),
                         [](const auto &info) { return std::string(info.param.name); });

