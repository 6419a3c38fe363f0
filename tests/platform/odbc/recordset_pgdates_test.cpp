#include "recordset.h"

#include "connectionobject.h"
#include "odbcexec.h"
#include "odbcruntime.h"
#include "scratchdatabase.h"

#include <QDate>
#include <QDateTime>
#include <QVariant>

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

using namespace odbc;

namespace {

// A value as text for a failure message.
std::string shown(const Variant &value)
{
    return std::visit(
        [](const auto &v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return "NULL";
            } else if constexpr (std::is_same_v<T, QString>) {
                return '"' + v.toStdString() + '"';
            } else {
                return QVariant::fromValue(v).toString().toStdString();
            }
        },
        value.storage());
}

// PostgreSQL's dates and timestamps at the edges of what they hold, read
// as the driver's text and held packed where that text has the database's
// one form: a row shows what the driver gave, down to the era and the
// sixth digit of a second, and a write of the row leaves them as the
// database holds them. The driver's text is its own at the edges: an
// infinite date comes as the impossible 0000-00-00, infinity as the last
// second of 9999 and -infinity as the year 9999 BC, a date before the
// common era without its era (a timestamp keeps it), and a year past 9999
// cut to four digits with the month and day zero.
TEST(RecordsetPostgreSqlDatesTest, ValuesAtTheEdgesReadShowAndWriteBackAsStored)
{
    ASSERT_TRUE(Runtime::initialize()) << "cannot load the ODBC driver manager";
    tbtest::ScratchDatabase scratch;
    if (!scratch.create(tbtest::Engine::PostgreSQL)) {
        return;
    }
    auto connection = ConnectionObject::create();
    auto other = ConnectionObject::create();
    connection->open(scratch.connectionString(), {}, {}, 0);
    other->open(scratch.connectionString(), {}, {}, 0);
    odbctest::exec(*other, QStringLiteral("CREATE TABLE edges (id INT PRIMARY KEY, n INT, d DATE, ts TIMESTAMP, "
                                          "tz TIMESTAMPTZ)"));
    struct Row {
        const char *d;
        const char *ts;
        const char *tz;
        Variant date; // what the row shows
        Variant stamp;
    };
    const Row rows[] = {
        {"infinity", "infinity", "infinity", QStringLiteral("0000-00-00"),
         Variant(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC))},
        {"-infinity", "-infinity", "-infinity", QStringLiteral("0000-00-00"),
         QStringLiteral("9999-01-01 00:00:00 BC")},
        {"0044-03-15 BC", "0044-03-15 12:00:00.5 BC", "0044-03-15 12:00:00+00 BC", Variant(QDate(44, 3, 15)),
         QStringLiteral("0044-03-15 12:00:00.5 BC")},
        {"2024-02-29", "2024-02-29 23:59:59.999999", "2024-10-27 02:30:00.123456+02", Variant(QDate(2024, 2, 29)),
         Variant(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::UTC))},
        {"10000-01-01", "10000-01-01 00:00:00.000001", "10000-01-01 00:00:00+00", QStringLiteral("1000-00-00"),
         QStringLiteral("0000-00-00 00:00:00")},
        {nullptr, nullptr, nullptr, Variant(), Variant()},
        {"5874897-12-31", "294276-12-31 23:59:59.999999", "294276-12-30 23:59:59.999999+00",
         QStringLiteral("5874-00-00"), QStringLiteral("0000-00-00 00:00:00")},
    };
    const auto literal = [](const char *text) {
        return text ? QStringLiteral("'%1'").arg(QLatin1String(text)) : QStringLiteral("NULL");
    };
    for (int i = 0; i < int(std::size(rows)); ++i) {
        const Row &r = rows[i];
        odbctest::exec(*other, QStringLiteral("INSERT INTO edges VALUES (%1, 0, %2, %3, %4)")
                                   .arg(i)
                                   .arg(literal(r.d), literal(r.ts), literal(r.tz)));
    }
    // The database's own text of every row, before and after the writes.
    const auto stored = [&] {
        QStringList lines;
        for (int i = 0; i < int(std::size(rows)); ++i) {
            lines << odbctest::queryText(*other, QStringLiteral("SELECT concat_ws('|', d, ts, tz) FROM edges "
                                                                "WHERE id = %1")
                                                     .arg(i));
        }
        return lines;
    };
    const QStringList before = stored();

    Command command;
    command.setActiveConnection(connection.get());
    command.setCommandText(QStringLiteral("SELECT id, n, d, ts, tz FROM edges ORDER BY id"));
    auto rs = Recordset::create();
    rs->open(command, adOpenStatic, adLockOptimistic, 0);
    for (int i = 0; i < int(std::size(rows)); ++i, rs->moveNext()) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(rs->eof());
        EXPECT_TRUE(rs->value(2) == rows[i].date) << shown(rs->value(2));
        EXPECT_TRUE(rs->value(3) == rows[i].stamp) << shown(rs->value(3));
        EXPECT_EQ(rs->value(4).isNull(), rows[i].tz == nullptr);
        // A write of another column leaves them as they are.
        rs->setValue(1, std::int64_t(i + 1));
        rs->update();
        EXPECT_TRUE(rs->value(2) == rows[i].date) << shown(rs->value(2));
        EXPECT_TRUE(rs->value(3) == rows[i].stamp) << shown(rs->value(3));
    }
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(odbctest::queryText(*other, QStringLiteral("SELECT string_agg(n::text, ',' ORDER BY id) FROM edges")),
              QStringLiteral("1,2,3,4,5,6,7"));
}

} // namespace
