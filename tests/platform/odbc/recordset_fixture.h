#pragma once

// The fixture of the recordset's database tests, shared by the files that
// hold them by theme (reading, types, writing, keys, conflicts, failures,
// PostgreSQL's own): one recordset and another user's connection on a
// scratch database of each kind.

#include "recordset.h"

#include "connectionobject.h"
#include "dbenv.h"
#include "odbcexec.h"
#include "odbcruntime.h"
#include "scratchdatabase.h"

#include <QVariant>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

// Readable values in failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const Variant &value, std::ostream *out)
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

// Not in an anonymous namespace: the suites' tests live in several files
// and must all name the one fixture class.
namespace recordsettest {

using namespace odbc;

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

inline QString str(const char16_t *text)
{
    return QString::fromUtf16(text);
}

} // namespace recordsettest
