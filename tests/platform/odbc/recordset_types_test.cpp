// What each kind of column reads as, row by row and in blocks, and values
// of any length read whole.

#include "recordset_fixture.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace odbc;
using namespace recordsettest;

TEST_P(RecordsetTest, ReadsEveryColumnKind)
{
    const QString cjkEmoji = str(u"a\u4e2d\u6587\U0001F600z");
    if (sqlite()) {
        createTable(QStringLiteral("rs_kinds"),
                    QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(40) NOT NULL, note TEXT, "
                                   "fixed CHAR(3), amount DECIMAL(20,6), ratio DOUBLE, big BIGINT, tiny TINYINT, "
                                   "flag BOOLEAN, day DATE, moment DATETIME, clock TIME, data BLOB, bin VARBINARY(16)"));
        exec(QStringLiteral("INSERT INTO rs_kinds (name, note, fixed, amount, ratio, big, tiny, flag, day, moment, "
                            "clock, data, bin) VALUES (%1, '', 'abc', 1234.5678, 1.5, 9007199254740993, 1, 1, "
                            "'2024-02-29', '2024-01-02 03:04:05.123', '12:34:56.5', x'00ff0000', x'0001')")
                 .arg(textLiteral(cjkEmoji)));
    } else if (postgreSql()) {
        createTable(QStringLiteral("rs_kinds"),
                    QStringLiteral("id SERIAL PRIMARY KEY, name VARCHAR(40) NOT NULL, note TEXT, "
                                   "fixed CHAR(3), amount NUMERIC(20,6), ratio DOUBLE PRECISION, big BIGINT, "
                                   "tiny SMALLINT, flag BOOLEAN, day DATE, moment TIMESTAMP(3), clock TIME(3), "
                                   "data BYTEA"));
        exec(QStringLiteral("INSERT INTO rs_kinds (name, note, fixed, amount, ratio, big, tiny, flag, day, moment, "
                            "clock, data) VALUES (%1, '', 'abc', 12345678901234.123456, 1.5, "
                            "9007199254740993, 1, true, '2024-02-29', '2024-01-02 03:04:05.123', '12:34:56.5', "
                            "'\\x00ff0000')")
                 .arg(textLiteral(cjkEmoji)));
    } else {
        createTable(QStringLiteral("rs_kinds"),
                    QStringLiteral("id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(40) NOT NULL, note TEXT, "
                                   "fixed CHAR(3), amount DECIMAL(20,6), ratio DOUBLE, big BIGINT, tiny TINYINT(1), "
                                   "flag BIT(1), day DATE, moment DATETIME(3), clock TIME(3), data BLOB, "
                                   "bin VARBINARY(16), ubig BIGINT UNSIGNED"));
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

    struct Expected {
        const char *name;
        DataTypeEnum sqliteType;
        DataTypeEnum mariaDbType;
        DataTypeEnum postgreSqlType;
        Variant value;
    };
    const QByteArray blob("\x00\xff\x00\x00", 4);
    const Expected expected[] = {
        {"id", adInteger, adInteger, adInteger, 1},
        {"name", adVarChar, adVarWChar, adVarWChar, cjkEmoji},
        // Empty text, not NULL. TEXT is SQLite's and PostgreSQL's ordinary
        // string, text without a size; MariaDB's is long text.
        {"note", adVarWChar, adLongVarWChar, adVarWChar, QString()},
        // The SQLite driver calls CHAR(3) VARCHAR.
        {"fixed", adVarChar, adWChar, adWChar, QStringLiteral("abc")},
        // Exact digits from the driver's text, every place kept; SQLite keeps
        // DECIMAL as REAL, so only MariaDB and PostgreSQL have all twenty.
        {"amount", adNumeric, adNumeric, adNumeric,
         *Bcd::fromString(sqlite() ? QStringLiteral("1234.5678") : QStringLiteral("12345678901234.123456"))},
        {"ratio", adDouble, adDouble, adDouble, 1.5},
        {"big", adBigInt, adBigInt, adBigInt, std::int64_t{9007199254740993}},
        // PostgreSQL's smallest integer is SMALLINT.
        {"tiny", adTinyInt, adTinyInt, adSmallInt, 1},
        {"flag", adBoolean, adBoolean, adBoolean, true},
        {"day", adDBDate, adDBDate, adDBDate, QDate(2024, 2, 29)},
        {"moment", adDBTimeStamp, adDBTimeStamp, adDBTimeStamp,
         QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 123), Qt::UTC)},
        {"clock", adDBTime, adDBTime, adDBTime, QTime(12, 34, 56, 500)},
        {"data", adLongVarBinary, adLongVarBinary, adLongVarBinary, blob},
        // Neither of these two on PostgreSQL: BYTEA is its one binary type,
        // and it has no unsigned integers.
        {"bin", adVarBinary, adVarBinary, adEmpty, QByteArray("\x00\x01", 2)},
        {"ubig", adEmpty, adUnsignedBigInt, adEmpty, std::uint64_t{18446744073709551615u}},
    };
    const std::vector<ColumnInfo> &columns = rs->columns();
    ASSERT_EQ(columns.size(), std::size(expected) - by(1, 0, 2));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Expected &e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(columns[i].name, QLatin1String(e.name));
        EXPECT_EQ(columns[i].type, by(e.sqliteType, e.mariaDbType, e.postgreSqlType));
        const Variant v = rs->value(int(i));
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
    // MariaDB calls every column's updatability unknown, SQLite and
    // PostgreSQL writable.
    EXPECT_TRUE(columns[1].attributes & (mariaDb() ? adFldUnknownUpdatable : adFldUpdatable));

    // The second row: NULL everywhere it was not given.
    rs->moveNext();
    for (std::size_t i = 2; i < columns.size(); ++i) {
        EXPECT_TRUE(rs->value(int(i)).isNull()) << columns[i].name.toStdString();
    }
}

// Every fixed-width kind over several blocks of rows, every value checked:
// a driver that writes a value at another stride than the buffer's corrupts
// the heap (caught under ASan) or shifts the values of every row after the
// first. Each column is NULL in a row of its own every eleven rows, so the
// null marks must land on the right rows as well.
TEST_P(RecordsetTest, BlockFetchReadsEveryRowOfEveryFixedWidthKind)
{
    struct Kind {
        const char *name;
        const char *type;        // SQL type, both databases unless mariaDbType is given
        const char *mariaDbType; // nullptr: the same; "": not on MariaDB
        const char *sqliteSql;   // the value of row i as SQL
        const char *mariaDbSql;  // nullptr: the same
        std::function<Variant(std::int64_t)> expected;
    };
    const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    const std::vector<Kind> kinds = {
        {"ti", "TINYINT", nullptr, "i % 256 - 128", nullptr, [](std::int64_t i) { return Variant(i % 256 - 128); }},
        {"uti", "", "TINYINT UNSIGNED", "", "(i * 7) % 256", [](std::int64_t i) { return Variant(i * 7 % 256); }},
        {"si", "SMALLINT", nullptr, "(i * 37) % 65536 - 32768", nullptr,
         [](std::int64_t i) { return Variant(i * 37 % 65536 - 32768); }},
        {"usi", "", "SMALLINT UNSIGNED", "", "(i * 37) % 65536", [](std::int64_t i) { return Variant(i * 37 % 65536); }},
        {"mi", "", "MEDIUMINT", "", "(i * 4099) % 16777216 - 8388608",
         [](std::int64_t i) { return Variant(i * 4099 % 16777216 - 8388608); }},
        {"ii", "INT", nullptr, "(i * 2654435) % 4294967296 - 2147483648", nullptr,
         [](std::int64_t i) { return Variant(i * 2654435 % 4294967296 - 2147483648); }},
        {"ui", "", "INT UNSIGNED", "", "(i * 2654435761) % 4294967296",
         [](std::int64_t i) { return Variant(i * 2654435761 % 4294967296); }},
        {"bi", "BIGINT", nullptr, "i * 3000000000000007 - 4611686018427387904", nullptr,
         [](std::int64_t i) { return Variant(i * 3000000000000007 - 4611686018427387904); }},
        {"ubi", "", "BIGINT UNSIGNED", "", "18446744073709551615 - i",
         [](std::int64_t i) { return Variant(std::uint64_t(18446744073709551615u) - std::uint64_t(i)); }},
        {"f", "FLOAT", nullptr, "i * 0.25 - 100", nullptr, [](std::int64_t i) { return Variant(double(i) * 0.25 - 100); }},
        {"r", "REAL", nullptr, "i * 0.5 + 0.125", nullptr, [](std::int64_t i) { return Variant(double(i) * 0.5 + 0.125); }},
        // Fifteen digits at most: the SQLite driver passes REAL values on as
        // text of that many digits.
        {"d", "DOUBLE", nullptr, "i * 1500000.0 + 0.125", nullptr,
         [](std::int64_t i) { return Variant(double(i) * 1500000.0 + 0.125); }},
        {"amount", "DECIMAL(20,4)", nullptr, "i * 1000003.1234", nullptr,
         [](std::int64_t i) {
             const std::int64_t units = i * 10000031234;
             return Variant(*Bcd::fromString(QStringLiteral("%1.%2").arg(units / 10000).arg(units % 10000, 4, 10,
                                                                                              QLatin1Char('0'))));
         }},
        {"flag", "BOOLEAN", "BIT(1)", "i % 2", nullptr, [](std::int64_t i) { return Variant(i % 2 == 1); }},
        {"yr", "", "YEAR", "", "1901 + i % 255", [](std::int64_t i) { return Variant(1901 + i % 255); }},
        {"day", "DATE", nullptr, "date('2000-01-01', '+' || i || ' days')", "DATE_ADD('2000-01-01', INTERVAL i DAY)",
         [](std::int64_t i) { return Variant(QDate(2000, 1, 1).addDays(i)); }},
        {"clock", "TIME", nullptr, "time(i * 17 % 86400, 'unixepoch')", "SEC_TO_TIME(i * 17 % 86400)",
         [](std::int64_t i) { return Variant(QTime(0, 0).addSecs(int(i * 17 % 86400))); }},
        {"moment", "DATETIME", nullptr, "datetime(978307200 + i * 86413, 'unixepoch')",
         "TIMESTAMPADD(SECOND, i * 86413, '2001-01-01 00:00:00')",
         [epoch](std::int64_t i) { return Variant(epoch.addSecs(i * 86413)); }},
    };
    // PostgreSQL's spellings where they differ: its type, then the value of
    // row i (nullptr: as on SQLite); an empty type leaves the kind out.
    const std::map<std::string, std::pair<const char *, const char *>> postgreSqlSpelling = {
        {"ti", {"", nullptr}},
        {"d", {"DOUBLE PRECISION", nullptr}},
        {"flag", {nullptr, "i % 2 = 1"}},
        {"day", {nullptr, "DATE '2000-01-01' + CAST(i AS INTEGER)"}},
        {"clock", {nullptr, "TIME '00:00' + make_interval(secs => i * 17 % 86400)"}},
        {"moment", {"TIMESTAMP", "TIMESTAMP '2001-01-01 00:00:00' + make_interval(secs => i * 86413)"}},
    };
    std::vector<const Kind *> used;
    QStringList columns{QStringLiteral("id INT PRIMARY KEY")};
    QStringList names{QStringLiteral("id")};
    QStringList values{QStringLiteral("i")};
    for (const Kind &k : kinds) {
        const char *type = mariaDb() && k.mariaDbType ? k.mariaDbType : k.type;
        const char *sql = mariaDb() && k.mariaDbSql ? k.mariaDbSql : k.sqliteSql;
        if (const auto pg = postgreSqlSpelling.find(k.name); postgreSql() && pg != postgreSqlSpelling.end()) {
            type = pg->second.first ? pg->second.first : type;
            sql = pg->second.second ? pg->second.second : sql;
        }
        if (!*type) {
            continue;
        }
        const int nullAt = int(used.size()) % 11;
        used.push_back(&k);
        columns << QStringLiteral("%1 %2").arg(QLatin1String(k.name), QLatin1String(type));
        names << QLatin1String(k.name);
        values << QStringLiteral("CASE WHEN i % 11 = %1 THEN NULL ELSE %2 END").arg(nullAt).arg(QLatin1String(sql));
    }
    createTable(QStringLiteral("rs_block"), columns.join(QStringLiteral(", ")));
    const int rows = 3000;
    if (mariaDb()) {
        exec(QStringLiteral("SET SESSION max_recursive_iterations = %1").arg(rows));
    }
    // PostgreSQL's integer arithmetic overflows rather than widening.
    exec(QStringLiteral("INSERT INTO rs_block (%1) WITH RECURSIVE n(i) AS (SELECT %4 UNION ALL SELECT i + 1 FROM n "
                        "WHERE i < %2) SELECT %3 FROM n")
             .arg(names.join(QStringLiteral(", ")))
             .arg(rows)
             .arg(values.join(QStringLiteral(", ")), sql("1", "1", "CAST(1 AS BIGINT)")));

    auto rs = open(QStringLiteral("SELECT * FROM rs_block ORDER BY id"));
    ASSERT_EQ(rs->recordCount(), rows);
    int wrong = 0;
    for (std::int64_t i = 1; !rs->eof() && wrong < 20; rs->moveNext(), ++i) {
        ASSERT_EQ(rs->value(0), Variant(i));
        for (std::size_t c = 0; c < used.size(); ++c) {
            const Variant expected = i % 11 == std::int64_t(c % 11) ? Variant() : used[c]->expected(i);
            const Variant got = rs->value(int(c + 1));
            if (got != expected) {
                ADD_FAILURE() << used[c]->name << " in row " << i << ": got " << ::testing::PrintToString(got)
                              << ", expected " << ::testing::PrintToString(expected);
                ++wrong;
            }
        }
    }
}

// SQLite keeps dates and times as text of any form. The usual one is taken
// apart by the layer itself; a value in any other form, even one far down
// the table after whole blocks were read, must still come out as the driver
// reads it, in its row, with the rows around it unchanged. Dates and
// timestamps in turn, each alone in being odd.
TEST_P(RecordsetTest, SqliteDatesAndTimesInAnyFormReadAsTheDriverReadsThem)
{
    if (!sqlite()) {
        return;
    }
    const int rows = 2500;
    const QDateTime epoch(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime moment(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
    struct Odd {
        int row;
        const char *text;
        Variant value;
    };
    const std::vector<Odd> oddDates = {
        {1500, "2020-1-2", QDate(2020, 1, 2)},
        {1800, "2020-01-02 10:00:00", QDate(2020, 1, 2)},
        {2400, " 2020-01-02", QDate(2020, 1, 2)},
    };
    const std::vector<Odd> oddTimes = {
        {1500, "2020-01-02T03:04:05", moment},
        {1900, "2020-01-02", QDateTime(QDate(2020, 1, 2), QTime(0, 0), Qt::UTC)},
        {1950, "2020-01-02 03:04:05.5", moment.addMSecs(500)},
        {1960, "2020-01-02 03:04:05.123456789", moment.addMSecs(123)},
        {2400, "2020-01-02 03:04:05+02:00", moment},
    };
    for (const bool dates : {true, false}) {
        SCOPED_TRACE(dates ? "odd dates" : "odd timestamps");
        createTable(QStringLiteral("rs_dates"), QStringLiteral("id INT PRIMARY KEY, d DATE, t DATETIME"));
        exec(QStringLiteral("INSERT INTO rs_dates WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                            "WHERE i < %1) SELECT i, CASE WHEN i % 7 = 0 THEN NULL ELSE date('2000-01-01', '+' || i "
                            "|| ' days') END, CASE WHEN i % 5 = 0 THEN NULL ELSE strftime('%Y-%m-%d %H:%M:%f', "
                            "946684800 + i * 1.25, 'unixepoch') END FROM n")
                 .arg(rows));
        const std::vector<Odd> &odd = dates ? oddDates : oddTimes;
        for (const Odd &o : odd) {
            exec(QStringLiteral("UPDATE rs_dates SET %1 = '%2' WHERE id = %3")
                     .arg(QLatin1String(dates ? "d" : "t"), QLatin1String(o.text))
                     .arg(o.row));
        }

        auto rs = open(QStringLiteral("SELECT * FROM rs_dates ORDER BY id"));
        ASSERT_EQ(rs->recordCount(), rows);
        int wrong = 0;
        for (int i = 1; !rs->eof() && wrong < 10; rs->moveNext(), ++i) {
            const auto found = std::find_if(odd.begin(), odd.end(), [&](const Odd &o) { return o.row == i; });
            Variant date = i % 7 == 0 ? Variant() : Variant(QDate(2000, 1, 1).addDays(i));
            Variant time = i % 5 == 0 ? Variant() : Variant(epoch.addMSecs(qint64(i) * 1250));
            if (found != odd.end()) {
                (dates ? date : time) = found->value;
            }
            if (rs->value(1) != date || rs->value(2) != time) {
                ADD_FAILURE() << "row " << i << ": got " << ::testing::PrintToString(rs->value(1)) << ", "
                              << ::testing::PrintToString(rs->value(2));
                ++wrong;
            }
        }
    }
}

// Values longer than a bound buffer: long columns come in pieces (the
// pieces here cut through surrogate pairs), and SQLite's VARCHAR does not
// hold text to its declared length.
TEST_P(RecordsetTest, ReadsValuesOfAnyLength)
{
    createTable(QStringLiteral("rs_long"), QStringLiteral("id INT PRIMARY KEY, short_text VARCHAR(5), note %1, data %2")
                                               .arg(sql("TEXT", "LONGTEXT", "TEXT"), sql("BLOB", "LONGBLOB", "BYTEA")));
    // Past a block of 1000 rows, so a late overflow must still be caught.
    const int rows = 1500;
    exec(QStringLiteral("INSERT INTO rs_long (id, short_text) VALUES (1, 'x')"));
    for (int i = 2; i <= rows; i *= 2) {
        exec(QStringLiteral("INSERT INTO rs_long (id, short_text) SELECT id + %1, short_text FROM rs_long WHERE id + "
                            "%1 <= %2")
                 .arg(i / 2)
                 .arg(rows));
    }
    exec(QStringLiteral("INSERT INTO rs_long (id, short_text) SELECT id + 1024, 'x' FROM rs_long WHERE id + 1024 <= "
                        "%1 AND id + 1024 > (SELECT MAX(id) FROM rs_long)")
             .arg(rows));
    ASSERT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM rs_long")), QString::number(rows));

    QString longText;
    for (int i = 0; i < 50000; ++i) {
        longText += str(u"a\U0001F600");
    }
    QByteArray blob(200000, '\0');
    for (int i = 0; i < blob.size(); i += 7) {
        blob[i] = char(i % 251);
    }
    const QString emojis = str(u"\U0001F600\U0001F601\U0001F602\U0001F603\U0001F604");
    // Written through the recordset: parameters carry any text to both drivers.
    {
        auto rs = open(QStringLiteral("SELECT * FROM rs_long WHERE id = %1").arg(rows));
        rs->setValue(2, longText);
        rs->setValue(3, blob);
        rs->setValue(1, emojis);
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
    rs->moveFirst();
    EXPECT_EQ(rs->value(1), Variant(QStringLiteral("x")));
    EXPECT_TRUE(rs->value(2).isNull());
}

TEST_P(RecordsetTest, ReadsTextOfEveryScriptWholeAcrossPieces)
{
    createTable(QStringLiteral("rs_utf8"),
                QStringLiteral("id INT PRIMARY KEY, name VARCHAR(10), note %1").arg(sql("TEXT", "LONGTEXT", "TEXT")));
    // Eight bytes a round, so the pieces of a long value end inside
    // characters of every length.
    QString longText;
    for (int i = 0; i < 30000; ++i) {
        longText += str(u"\u4e2d\U0001F600a");
    }
    const QString cjk = str(u"\u4e2d\u6587\u5b57\u7b26\ud55c\uae00\u3072\u3089\u304c\u306a");
    const QString emoji = str(u"\U0001F600\U0001F389\u00e4\u20ac");
    exec(QStringLiteral("INSERT INTO rs_utf8 VALUES (1, %1, %2)").arg(textLiteral(cjk), textLiteral(emoji)));
    exec(QStringLiteral("INSERT INTO rs_utf8 VALUES (2, %1, %2)").arg(textLiteral(emoji), textLiteral(longText)));
    if (sqlite()) {
        // Only SQLite stores bytes that are not UTF-8 as text; the servers
        // refuse them.
        exec(QStringLiteral("INSERT INTO rs_utf8 VALUES (3, CAST(x'61ff62e4b8' AS TEXT), CAST(x'c0af' AS TEXT))"));
    }

    auto rs = open(QStringLiteral("SELECT * FROM rs_utf8 ORDER BY id"));
    EXPECT_EQ(rs->value(1), Variant(cjk));
    EXPECT_EQ(rs->value(2), Variant(emoji));
    rs->moveNext();
    EXPECT_EQ(rs->value(1), Variant(emoji));
    EXPECT_EQ(rs->value(2), Variant(longText));
    if (sqlite()) {
        rs->moveNext();
        EXPECT_EQ(rs->value(1), Variant(str(u"a\ufffdb\ufffd")));
        EXPECT_EQ(rs->value(2), Variant(str(u"\ufffd\ufffd")));
    }
    // Written back through the recordset and read again.
    rs->moveFirst();
    rs->setValue(1, emoji);
    rs->update();
    EXPECT_EQ(open(QStringLiteral("SELECT name FROM rs_utf8 WHERE id = 1"))->value(0), Variant(emoji));
}

TEST_P(RecordsetTest, LongTextAroundItsFirstBufferIsReadWhole)
{
    // Long text is bound in blocks with 1 KiB of room first and read in
    // pieces once a value does not fit: lengths and characters that end
    // on, just before and just past that room, in UTF-8 and in UTF-16.
    createTable(QStringLiteral("rs_bound"),
                QStringLiteral("id INT PRIMARY KEY, note %1").arg(sql("TEXT", "LONGTEXT", "TEXT")));
    const QString e = str(u"\u00e9");
    const QString smile = str(u"\U0001F600");
    const QStringList values = {
        QString(511, QLatin1Char('a')),  QString(512, QLatin1Char('a')), QString(513, QLatin1Char('a')),
        QString(1023, QLatin1Char('a')), QString(1024, QLatin1Char('a')), QString(1025, QLatin1Char('a')),
        e.repeated(512),                 QLatin1Char('a') + e.repeated(512), QString(511, QLatin1Char('a')) + smile,
        QString(1022, QLatin1Char('a')) + smile,
    };
    for (int i = 0; i < values.size(); ++i) {
        exec(QStringLiteral("INSERT INTO rs_bound VALUES (%1, %2)").arg(i + 1).arg(textLiteral(values[i])));
    }
    exec(QStringLiteral("INSERT INTO rs_bound VALUES (%1, NULL)").arg(values.size() + 1));

    auto rs = open(QStringLiteral("SELECT * FROM rs_bound ORDER BY id"));
    ASSERT_EQ(rs->recordCount(), values.size() + 1);
    for (const QString &value : values) {
        EXPECT_EQ(rs->value(1), Variant(value)) << value.size() << " characters";
        rs->moveNext();
    }
    EXPECT_TRUE(rs->value(1).isNull());
}
