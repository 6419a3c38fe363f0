#include "recordset.h"

#include "connectionobject.h"
#include "dbenv.h"
#include "odbcexec.h"
#include "odbcruntime.h"
#include "scratchdatabase.h"
#include "openprogress.h"

#include <QElapsedTimer>
#include <QVariant>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator, which leaves malloc's statistics empty.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <ostream>

using namespace odbc;

// Readable values in failure messages.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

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
// spelled out in these flags and in the SQL each database speaks, not in
// copies of the tests.
enum class Kind { SQLite, MariaDB, PostgreSQL };
struct Database {
    const char *name;
    Kind kind;
};

class RecordsetTest : public ::testing::TestWithParam<Database> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(Runtime::initialize()) << "cannot load the ODBC driver manager"; }

    void SetUp() override
    {
        if (!scratch_.create(by(tbtest::Engine::SQLite, tbtest::Engine::MariaDB, tbtest::Engine::PostgreSQL))) {
            return;
        }
        connection_->open(connectionString(), {}, {}, 0);
        other_->open(connectionString(), {}, {}, 0);
    }

    void TearDown() override
    {
        if (!other_->isOpen()) {
            return;
        }
        for (const QString &table : tables_) {
            try {
                exec(QStringLiteral("DROP TABLE %1").arg(quoted(table)));
            } catch (const EOleException &) {
            }
        }
    }

    bool sqlite() const { return GetParam().kind == Kind::SQLite; }
    bool mariaDb() const { return GetParam().kind == Kind::MariaDB; }
    bool postgreSql() const { return GetParam().kind == Kind::PostgreSQL; }

    // The database's own spelling of a piece of SQL or an expected value.
    template <typename T>
    T by(T sqliteValue, T mariaDbValue, T postgreSqlValue) const
    {
        return sqlite() ? sqliteValue : mariaDb() ? mariaDbValue : postgreSqlValue;
    }
    QString sql(const char *sqliteText, const char *mariaDbText, const char *postgreSqlText) const
    {
        return QString::fromUtf8(by(sqliteText, mariaDbText, postgreSqlText));
    }

    QString connectionString() const { return scratch_.connectionString(); }

    QString quoted(const QString &name) const
    {
        const QString q = mariaDb() ? QStringLiteral("`") : QStringLiteral("\"");
        return q + QString(name).replace(q, q + q) + q;
    }

    // Creates a table (dropping a leftover first) and drops it after the
    // test. `engine` (MariaDB only) picks the storage engine.
    void createTable(const QString &name, const QString &columns, const QString &engine = {})
    {
        exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoted(name)));
        exec(QStringLiteral("CREATE TABLE %1 (%2)%3")
                 .arg(quoted(name), columns, engine.isEmpty() ? QString() : QStringLiteral(" ENGINE=") + engine));
        if (!tables_.contains(name)) {
            tables_ << name;
        }
    }

    // The storage engines a test runs on: MariaDB's transactional one and
    // the one that cannot roll back; SQLite and PostgreSQL have one.
    QStringList engines() const
    {
        return mariaDb() ? QStringList{QStringLiteral("InnoDB"), QStringLiteral("MyISAM")} : QStringList{QString()};
    }

    // Whether the database names each row by an id of its own (SQLite's
    // rowid, PostgreSQL's ctid), so that rows with equal values can still be
    // told apart for a write.
    bool rowIds() const { return !mariaDb(); }

    // An auto-numbered integer key column.
    QString autoKey() const
    {
        return sql("id INTEGER PRIMARY KEY AUTOINCREMENT", "id INT AUTO_INCREMENT PRIMARY KEY",
                   "id INT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
    }

    // Text as an SQL expression built from its UTF-8 bytes: statement text
    // outside the basic plane does not survive the driver manager's
    // conversion for the SQLite driver, parameters do.
    QString textLiteral(const QString &text) const
    {
        const QString hex = QString::fromLatin1(text.toUtf8().toHex());
        return sql("CAST(x'%1' AS TEXT)", "CONVERT(x'%1' USING utf8mb4)", "convert_from('\\x%1'::bytea, 'UTF8')").arg(hex);
    }

    long long exec(const QString &sql) { return odbctest::exec(*other_, sql); }
    QString text(const QString &sql) { return odbctest::queryText(*other_, sql); }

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
        try {
            operation();
        } catch (const EOleException &e) {
            return e.message();
        }
        ADD_FAILURE() << "no EOleException";
        return {};
    }

    // The rows of `table` as "a|b|c" lines, NULL as <null>, for comparing
    // the whole table before and after.
    QString snapshot(const QString &table, const QString &columns, const QString &order)
    {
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
                    values << QStringLiteral("<value>");
                }
            }
            lines << values.join(QLatin1Char('|'));
        }
        return lines.join(QLatin1Char('\n'));
    }

    tbtest::ScratchDatabase scratch_;
    std::unique_ptr<ConnectionObject> connection_ = ConnectionObject::create();
    // The other user, on a connection of its own.
    std::unique_ptr<ConnectionObject> other_ = ConnectionObject::create();
    Command command_;
    QStringList tables_;
};

QString str(const char16_t *text)
{
    return QString::fromUtf16(text);
}

} // namespace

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

TEST_P(RecordsetTest, SkipsResultsWithoutColumns)
{
    createTable(QStringLiteral("rs_rowless"), QStringLiteral("a INT"));
    for (const QString &sql : {QStringLiteral("INSERT INTO rs_rowless VALUES (1)"),
                               QStringLiteral("UPDATE rs_rowless SET a = 2 WHERE a = 99")}) {
        auto rs = open(sql);
        EXPECT_FALSE(rs->isOpen()) << sql.toStdString();
        EXPECT_FALSE(rs->supports(adBookmark));
    }
    EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM rs_rowless")), QStringLiteral("1"));

    if (mariaDb()) {
        // Only MariaDB runs batches (with its multi-statement option); the
        // SQLite driver refuses a second statement.
        auto batches = ConnectionObject::create();
        batches->open(connectionString() + QStringLiteral(";Extended Properties=\"OPTION=67108864\""), {},
                      {}, 0);
        auto rs = open(QStringLiteral("SET @rs_x = 40; UPDATE rs_rowless SET a = a + 1; SELECT @rs_x + a AS x FROM "
                                      "rs_rowless"),
                       adCmdText, batches.get());
        ASSERT_TRUE(rs->isOpen());
        EXPECT_EQ(rs->recordCount(), 1);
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
        const auto at = [&](int position) {
            EXPECT_FALSE(rs->bof());
            EXPECT_FALSE(rs->eof());
            EXPECT_EQ(rs->absolutePosition(), position);
            EXPECT_EQ(rs->value(0), Variant(position));
        };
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

TEST_P(RecordsetTest, ResultsWithoutOneBaseTableAreReadOnly)
{
    createTable(QStringLiteral("rs_ro_a"), QStringLiteral("id INT PRIMARY KEY, name VARCHAR(20)"));
    createTable(QStringLiteral("rs_ro_b"), QStringLiteral("id INT PRIMARY KEY, extra VARCHAR(20)"));
    exec(QStringLiteral("INSERT INTO rs_ro_a VALUES (1, 'a')"));
    exec(QStringLiteral("INSERT INTO rs_ro_b VALUES (1, 'b')"));

    auto readOnly = ConnectionObject::create();
    readOnly->open(connectionString() + QStringLiteral(";Mode=Read"), {}, {}, 0);
    struct Case {
        const char *sql;
        ConnectionObject *connection;
    };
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

TEST_P(RecordsetTest, ASecondReadOfTheSameRowsHoldsOneCopyAndEachChangesAlone)
{
    // More than three chunks of rows, so most of them are finished ones.
    const int rows = 3 * 16384 + 100;
    createTable(QStringLiteral("rs_twice"),
                QStringLiteral("id INT PRIMARY KEY, name VARCHAR(40), note %1").arg(sql("TEXT", "TEXT", "TEXT")));
    if (sqlite()) {
        exec(QStringLiteral("INSERT INTO rs_twice WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
                            "WHERE i < %1) SELECT i, 'name ' || i, 'note ' || i FROM c")
                 .arg(rows));
    } else if (mariaDb()) {
        exec(QStringLiteral("INSERT INTO rs_twice SELECT seq, CONCAT('name ', seq), CONCAT('note ', seq) "
                            "FROM seq_1_to_%1")
                 .arg(rows));
    } else {
        exec(QStringLiteral("INSERT INTO rs_twice SELECT i, 'name ' || i, 'note ' || i FROM generate_series(1, %1) i")
                 .arg(rows));
    }
    const QString select = QStringLiteral("SELECT * FROM rs_twice ORDER BY id");
    const auto heap = [] {
#if defined(__SANITIZE_ADDRESS__)
        return std::int64_t(__sanitizer_get_current_allocated_bytes());
#else
        return std::int64_t(mallinfo2().uordblks);
#endif
    };
    const std::int64_t start = heap();
    auto first = open(select);
    const std::int64_t one = heap() - start;
    auto second = open(select);
    const std::int64_t two = heap() - start - one;
    EXPECT_LT(two, one / 4) << "the first read held " << one << " bytes, the second " << two;

    // A change through one is the other's only once it reads its rows again.
    second->moveFirst();
    second->setValue(1, QStringLiteral("changed"));
    second->update();
    first->moveFirst();
    EXPECT_EQ(first->value(1), Variant(QStringLiteral("name 1")));
    first->requery();
    EXPECT_EQ(first->value(1), Variant(QStringLiteral("changed")));
    for (Recordset *rs : {first.get(), second.get()}) {
        ASSERT_EQ(rs->recordCount(), rows);
        rs->moveFirst();
        for (int i = 1; i <= rows; ++i, rs->moveNext()) {
            ASSERT_EQ(rs->value(0), Variant(i));
            ASSERT_EQ(rs->value(1), Variant(i == 1 ? QStringLiteral("changed") : QStringLiteral("name %1").arg(i)));
            ASSERT_EQ(rs->value(2), Variant(QStringLiteral("note %1").arg(i)));
        }
    }
}

TEST_P(RecordsetTest, OpensReportTheirProgressAndEndItBeforeTheirResultOrError)
{
    createTable(QStringLiteral("rs_progress"), QStringLiteral("id INT PRIMARY KEY, name VARCHAR(10)"));
    exec(QStringLiteral("INSERT INTO rs_progress VALUES (1, 'a')"));
    for (int i = 1; i < 2500; i *= 2) {
        exec(QStringLiteral("INSERT INTO rs_progress SELECT id + %1, name FROM rs_progress WHERE id + %1 <= 2500")
                 .arg(i));
    }
    struct Call {
        QString table;
        std::size_t rows;
        std::size_t expected;
        bool done;
    };
    std::vector<Call> calls;
    odbc::OpenProgress::setHandler([&calls](const QString &table, std::size_t rows, std::size_t expected, bool done) {
        calls.push_back({table, rows, expected, done});
    });
    struct Reset {
        ~Reset() { odbc::OpenProgress::setHandler(nullptr); }
    } reset;

    auto rs = open(QStringLiteral("SELECT * FROM rs_progress"));
    EXPECT_EQ(rs->recordCount(), 2500);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().rows, 0u);
    EXPECT_TRUE(calls.back().done);
    EXPECT_EQ(calls.back().rows, 2500u);
    for (std::size_t i = 1; i < calls.size(); ++i) {
        // Between the statements before the result is described, the
        // command's text stands for the table.
        if (calls[i].rows > 0 || calls[i].done) {
            EXPECT_EQ(calls[i].table, QStringLiteral("rs_progress"));
        } else {
            EXPECT_TRUE(calls[i].table == QStringLiteral("rs_progress")
                        || calls[i].table == QStringLiteral("SELECT * FROM rs_progress"))
                << calls[i].table.toStdString();
        }
        EXPECT_GE(calls[i].rows, calls[i - 1].rows);
        // Known up front or not at all, never a wrong total.
        EXPECT_TRUE(calls[i].expected == 0 || calls[i].expected == 2500) << calls[i].expected;
    }
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const Call &c) { return c.done; }), 1);

    // A failing open has ended its progress when the error reaches the caller.
    calls.clear();
    bool endedFirst = false;
    try {
        open(QStringLiteral("SELECT * FROM rs_no_such_table"));
    } catch (const EOleException &) {
        endedFirst = !calls.empty() && calls.back().done;
    }
    EXPECT_TRUE(endedFirst);
}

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

INSTANTIATE_TEST_SUITE_P(Databases, PostgreSqlTypesTest, ::testing::Values(Database{"PostgreSQL", Kind::PostgreSQL}),
                         [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Databases, RecordsetTest,
                         ::testing::Values(Database{"SQLite", Kind::SQLite}, Database{"MariaDB", Kind::MariaDB},
                                           Database{"PostgreSQL", Kind::PostgreSQL}),
                         [](const auto &info) { return std::string(info.param.name); });
