// Benchmarks of Recordset::open against a plain ODBC block fetch of the
// same rows, of the cursor at 100 and 1 000 000 rows, and (run as a child
// per case, see --measure) of the memory an open takes.
//
// The databases come from the environment, as bench/run sets it up:
//   TB_BENCH_SQLITE       path of an SQLite file with the bench_* tables
//   TB_BENCH_MARIADB_DSN  a MariaDB data source (root, no password) with them
//   TB_BENCH_PG_DSN       a PostgreSQL data source (postgres, no password)
//                         with them, read in both of the driver's modes
//   TB_BENCH_PG_FETCH     rows per server-cursor fetch (default 1000,
//                         as the program sets it)
//   TB_BENCH_LARGE        1: also 5 000 000 rows on MariaDB and PostgreSQL,
//                         and 10 000 000 rows on SQLite and MariaDB
// Table bench_<n> holds n rows: id INT key, name VARCHAR(40), qty INT,
// price DECIMAL(12,2), day DATE, stamp DATETIME.

#include "connectionobject.h"
#include "procstatus.h"
#include "connectionobjectprivate.h"
#include "odbcapi.h"
#include "odbchandle.h"
#include "odbcruntime.h"
#include "recordset.h"
#include "recordsetorder.h"

#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <chrono>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace odbc;

namespace {

struct Database {
    QString name;
    QString connectionString;
};

// PostgreSQL in both of psqlODBC's ways of reading a result: the whole
// result into the driver's memory at execute (PgWhole), or a server cursor
// read a block of TB_BENCH_PG_FETCH rows at a time (PgCursor). The key is
// set in the connection string, so the program's own default for it does
// not apply; the baseline shares the connection and so the mode.
void appendPostgreSql(std::vector<Database> &result)
{
    const QString dsn = qEnvironmentVariable("TB_BENCH_PG_DSN");
    if (dsn.isEmpty()) {
        return;
    }
    const QString fetch = qEnvironmentVariable("TB_BENCH_PG_FETCH", QStringLiteral("1000"));
    const QString base = QStringLiteral("Provider=MSDASQL.1;Data Source=%1;User ID=postgres;Password=\"\";"
                                        "Extended Properties=\"%2\"")
                             .arg(dsn);
    result.push_back({QStringLiteral("PgWhole"), base.arg(QStringLiteral("UseDeclareFetch=0"))});
    result.push_back({QStringLiteral("PgCursor"), base.arg(QStringLiteral("UseDeclareFetch=1;Fetch=%1").arg(fetch))});
}

bool isPostgreSql(const Database &db)
{
    return db.name.startsWith(QLatin1String("Pg"));
}

std::vector<Database> databases()
{
    std::vector<Database> result;
    if (const QString path = qEnvironmentVariable("TB_BENCH_SQLITE"); !path.isEmpty()) {
        result.push_back({QStringLiteral("SQLite"),
                          QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DRIVER=SQLite3;Database=%1\"")
                              .arg(path)});
    }
    if (const QString dsn = qEnvironmentVariable("TB_BENCH_MARIADB_DSN"); !dsn.isEmpty()) {
        result.push_back({QStringLiteral("MariaDB"),
                          QStringLiteral("Provider=MSDASQL.1;Data Source=%1;User ID=root;Password=\"\"").arg(dsn)});
    }
    appendPostgreSql(result);
    return result;
}

// Drivers' other modes, for --measure only: the SQLite driver without
// StepAPI, and MariaDB asking for the result streamed (NO_CACHE, which
// Connector/ODBC knows from 3.1.17 on).
std::vector<Database> otherModes(const std::vector<Database> &all)
{
    std::vector<Database> result;
    for (const Database &db : all) {
        if (db.name == QLatin1String("SQLite")) {
            result.push_back({QStringLiteral("SQLiteNoStep"),
                              QString(db.connectionString)
                                  .replace(QStringLiteral("DRIVER=SQLite3;"), QStringLiteral("DRIVER=SQLite3;StepAPI=0;"))});
        } else if (db.name == QLatin1String("MariaDB")) {
            result.push_back({QStringLiteral("MariaDBNoCache"),
                              db.connectionString + QStringLiteral(";Extended Properties=\"NO_CACHE=1\"")});
        }
    }
    return result;
}

std::optional<Database> databaseNamed(const QString &name)
{
    std::vector<Database> all = databases();
    for (Database &db : otherModes(all)) {
        all.push_back(std::move(db));
    }
    for (const Database &db : all) {
        if (db.name == name) {
            return db;
        }
    }
    return std::nullopt;
}

QString table(int rows)
{
    return QStringLiteral("bench_%1").arg(rows);
}

QString selectAll(int rows)
{
    return QStringLiteral("SELECT * FROM %1").arg(table(rows));
}

std::unique_ptr<ConnectionObject> connect(const Database &db)
{
    auto connection = ConnectionObject::create();
    connection->open(db.connectionString, {}, {}, 0);
    return connection;
}

// The floor: the same rows block-fetched (column-wise binding, 1000-row
// arrays) the fastest way the driver offers them, text as UTF-8 bytes
// (SQL_C_CHAR), numbers and dates in their C types, the decimal as its
// text, and appended to plain column arrays as the driver delivers them,
// each reserved for the known row count up front, so nothing is copied
// twice.
// How the baseline reads the date and the timestamp: in their C types, or
// as the text PostgreSQL's driver makes of them (what the recordset reads
// there: only the text keeps infinity and dates before the common era).
enum class Dates { Structs, Text };

struct Columns {
    std::vector<std::int32_t> id;
    std::vector<std::int32_t> qty;
    std::string names;
    std::vector<std::uint32_t> nameEnds;
    std::string prices;
    std::vector<std::uint32_t> priceEnds;
    std::vector<SQL_DATE_STRUCT> days;
    std::vector<SQL_TIMESTAMP_STRUCT> stamps;
    std::vector<std::uint8_t> nulls; // a flag per value
    // The dates as text (Dates::Text) instead of `days` and `stamps`.
    std::string dayTexts;
    std::vector<std::uint32_t> dayEnds;
    std::string stampTexts;
    std::vector<std::uint32_t> stampEnds;
};

void reserveColumns(Columns &out, std::size_t expectedRows, Dates dates)
{
    if (dates == Dates::Text) {
        out.dayTexts.reserve(expectedRows * 10);
        out.dayEnds.reserve(expectedRows);
        out.stampTexts.reserve(expectedRows * 19);
        out.stampEnds.reserve(expectedRows);
    } else {
        out.days.reserve(expectedRows);
        out.stamps.reserve(expectedRows);
    }
    out.id.reserve(expectedRows);
    out.qty.reserve(expectedRows);
    out.names.reserve(expectedRows * 12);
    out.nameEnds.reserve(expectedRows);
    out.prices.reserve(expectedRows * 8);
    out.priceEnds.reserve(expectedRows);
    out.nulls.reserve(expectedRows * 6);
}

// The arrays one block of rows is fetched into, with the length or null
// indicators of the six columns one after another.
struct FetchBlock {
    static constexpr SQLULEN kRows = 1000;
    static constexpr SQLLEN kNameBytes = 160 + 1;
    static constexpr SQLLEN kPriceBytes = 40 + 1;
    std::vector<std::int32_t> id = std::vector<std::int32_t>(kRows);
    std::vector<std::int32_t> qty = std::vector<std::int32_t>(kRows);
    std::vector<char> name = std::vector<char>(kRows * kNameBytes);
    std::vector<char> price = std::vector<char>(kRows * kPriceBytes);
    std::vector<SQL_DATE_STRUCT> day = std::vector<SQL_DATE_STRUCT>(kRows);
    std::vector<SQL_TIMESTAMP_STRUCT> stamp = std::vector<SQL_TIMESTAMP_STRUCT>(kRows);
    // The date and timestamp as text, for PostgreSQL's second baseline.
    static constexpr SQLLEN kDateTextBytes = 64 + 1;
    std::vector<char> dayText;
    std::vector<char> stampText;
    std::vector<SQLLEN> indicators = std::vector<SQLLEN>(6 * kRows);

    const SQLLEN *indicator(std::size_t column) const { return indicators.data() + column * kRows; }
    SQLLEN *indicator(std::size_t column) { return indicators.data() + column * kRows; }
};

void setBlockSize(SQLHSTMT s, SQLULEN &fetched)
{
    check(api().SQLSetStmtAttrW(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(FetchBlock::kRows), 0),
          SQL_HANDLE_STMT, s);
    check(api().SQLSetStmtAttrW(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_HANDLE_STMT, s);
}

void bindBlock(SQLHSTMT s, FetchBlock &b, Dates dates)
{
    check(api().SQLBindCol(s, 1, SQL_C_SLONG, b.id.data(), 0, b.indicator(0)), SQL_HANDLE_STMT, s);
    check(api().SQLBindCol(s, 2, SQL_C_CHAR, b.name.data(), FetchBlock::kNameBytes, b.indicator(1)), SQL_HANDLE_STMT,
          s);
    check(api().SQLBindCol(s, 3, SQL_C_SLONG, b.qty.data(), 0, b.indicator(2)), SQL_HANDLE_STMT, s);
    check(api().SQLBindCol(s, 4, SQL_C_CHAR, b.price.data(), FetchBlock::kPriceBytes, b.indicator(3)),
          SQL_HANDLE_STMT, s);
    if (dates == Dates::Text) {
        b.dayText.resize(FetchBlock::kRows * FetchBlock::kDateTextBytes);
        b.stampText.resize(FetchBlock::kRows * FetchBlock::kDateTextBytes);
        check(api().SQLBindCol(s, 5, SQL_C_CHAR, b.dayText.data(), FetchBlock::kDateTextBytes, b.indicator(4)),
              SQL_HANDLE_STMT, s);
        check(api().SQLBindCol(s, 6, SQL_C_CHAR, b.stampText.data(), FetchBlock::kDateTextBytes, b.indicator(5)),
              SQL_HANDLE_STMT, s);
        return;
    }
    check(api().SQLBindCol(s, 5, SQL_C_TYPE_DATE, b.day.data(), 0, b.indicator(4)), SQL_HANDLE_STMT, s);
    check(api().SQLBindCol(s, 6, SQL_C_TYPE_TIMESTAMP, b.stamp.data(), 0, b.indicator(5)), SQL_HANDLE_STMT, s);
}

// Fetches the next block; false at the end of the rows.
bool fetchBlock(SQLHSTMT s)
{
    const SQLRETURN rc = api().SQLFetch(s);
    if (rc == SQL_NO_DATA) {
        return false;
    }
    check(rc, SQL_HANDLE_STMT, s);
    return true;
}

// The dates as text, appended like the other text.
void appendDateText(const FetchBlock &b, std::size_t n, Columns &out)
{
    for (std::size_t r = 0; r < n; ++r) {
        if (const SQLLEN length = b.indicator(4)[r]; length > 0) {
            out.dayTexts.append(b.dayText.data() + r * FetchBlock::kDateTextBytes, std::size_t(length));
        }
        out.dayEnds.push_back(std::uint32_t(out.dayTexts.size()));
        if (const SQLLEN length = b.indicator(5)[r]; length > 0) {
            out.stampTexts.append(b.stampText.data() + r * FetchBlock::kDateTextBytes, std::size_t(length));
        }
        out.stampEnds.push_back(std::uint32_t(out.stampTexts.size()));
    }
}

// Appends the first `n` rows of the block to the column arrays.
void appendBlock(const FetchBlock &b, std::size_t n, Columns &out)
{
    out.id.insert(out.id.end(), b.id.begin(), b.id.begin() + std::ptrdiff_t(n));
    out.qty.insert(out.qty.end(), b.qty.begin(), b.qty.begin() + std::ptrdiff_t(n));
    if (b.dayText.empty()) {
        out.days.insert(out.days.end(), b.day.begin(), b.day.begin() + std::ptrdiff_t(n));
        out.stamps.insert(out.stamps.end(), b.stamp.begin(), b.stamp.begin() + std::ptrdiff_t(n));
    } else {
        appendDateText(b, n, out);
    }
    for (std::size_t r = 0; r < n; ++r) {
        const SQLLEN nameLength = b.indicator(1)[r];
        if (nameLength > 0) {
            out.names.append(b.name.data() + r * FetchBlock::kNameBytes, std::size_t(nameLength));
        }
        out.nameEnds.push_back(std::uint32_t(out.names.size()));
        const SQLLEN priceLength = b.indicator(3)[r];
        if (priceLength > 0) {
            out.prices.append(b.price.data() + r * FetchBlock::kPriceBytes, std::size_t(priceLength));
        }
        out.priceEnds.push_back(std::uint32_t(out.prices.size()));
        for (std::size_t c = 0; c < 6; ++c) {
            out.nulls.push_back(b.indicator(c)[r] == SQL_NULL_DATA);
        }
    }
}

void baselineFetch(SQLHDBC connection, const QString &sql, std::size_t expectedRows, Columns &out,
                   Dates dates = Dates::Structs)
{
    reserveColumns(out, expectedRows, dates);
    StatementHandle statement = allocateHandle<SQL_HANDLE_STMT>(connection);
    SQLHSTMT s = statement.get();
    std::vector<SQLWCHAR> text(wide(sql), wide(sql) + sql.size() + 1);
    check(api().SQLExecDirectW(s, text.data(), SQL_NTS), SQL_HANDLE_STMT, s);
    SQLULEN fetched = 0;
    setBlockSize(s, fetched);
    FetchBlock block;
    bindBlock(s, block, dates);
    while (fetchBlock(s)) {
        appendBlock(block, fetched, out);
    }
}

std::unique_ptr<Recordset> openRecordset(ConnectionObject &connection, const QString &sql)
{
    Command command;
    command.setActiveConnection(&connection);
    command.setCommandText(sql);
    auto rs = Recordset::create();
    rs->open(command, adOpenStatic, adLockOptimistic, 0);
    return rs;
}

// Both ways of reading the same rows, in turns within each iteration, so
// that other load on the machine hits both alike. The iteration time is
// the recordset's; the baseline's and the ratio are counters. The rows are
// freed outside the timed part.
void openBenchmark(benchmark::State &state, const Database &db, int rows)
{
    using Clock = std::chrono::steady_clock;
    auto connection = connect(db);
    double baselineSeconds = 0;
    double recordsetSeconds = 0;
    double textDatesSeconds = 0; // PostgreSQL: the baseline with the dates as text
    bool baselineFirst = true;
    for (auto _ : state) {
        double baseline = 0;
        double recordset = 0;
        Columns columns;
        std::unique_ptr<Recordset> rs;
        const auto runBaseline = [&] {
            const auto start = Clock::now();
            baselineFetch(ConnectionObjectPrivate::of(*connection).handle(), selectAll(rows), std::size_t(rows),
                          columns);
            baseline = std::chrono::duration<double>(Clock::now() - start).count();
        };
        const auto runRecordset = [&] {
            const auto start = Clock::now();
            rs = openRecordset(*connection, selectAll(rows));
            recordset = std::chrono::duration<double>(Clock::now() - start).count();
        };
        if (baselineFirst) {
            runBaseline();
            columns = Columns();
            runRecordset();
        } else {
            runRecordset();
            rs.reset();
            runBaseline();
        }
        baselineFirst = !baselineFirst;
        state.SetIterationTime(recordset);
        baselineSeconds += baseline;
        recordsetSeconds += recordset;
        if (isPostgreSql(db)) {
            rs.reset();
            columns = Columns();
            const auto start = Clock::now();
            baselineFetch(ConnectionObjectPrivate::of(*connection).handle(), selectAll(rows), std::size_t(rows),
                          columns, Dates::Text);
            textDatesSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
    state.counters["baseline_ms"] = benchmark::Counter(baselineSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = recordsetSeconds / baselineSeconds;
    if (isPostgreSql(db)) {
        state.counters["textdates_ms"] =
            benchmark::Counter(textDatesSeconds * 1000, benchmark::Counter::kAvgIterations);
        state.counters["ratio_textdates"] = recordsetSeconds / textDatesSeconds;
    }
    state.counters["rows"] = rows;
}

// The same rows with the note column declared TEXT (long: no useful size)
// and VARCHAR(60), opened in turns within each iteration; the iteration
// time is the TEXT table's and `ratio` is TEXT over VARCHAR.
void longTextBenchmark(benchmark::State &state, const Database &db, int rows)
{
    using Clock = std::chrono::steady_clock;
    auto connection = connect(db);
    const auto timedOpen = [&](const QString &kind) {
        const auto start = Clock::now();
        std::unique_ptr<Recordset> rs =
            openRecordset(*connection, QStringLiteral("SELECT * FROM notes_%1_%2").arg(kind).arg(rows));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (rs->recordCount() != rows) {
            state.SkipWithError("the notes tables are not filled");
        }
        return seconds;
    };
    double textSeconds = 0;
    double varcharSeconds = 0;
    bool textFirst = true;
    for (auto _ : state) {
        double text = 0;
        if (textFirst) {
            text = timedOpen(QStringLiteral("text"));
            varcharSeconds += timedOpen(QStringLiteral("varchar"));
        } else {
            varcharSeconds += timedOpen(QStringLiteral("varchar"));
            text = timedOpen(QStringLiteral("text"));
        }
        textFirst = !textFirst;
        textSeconds += text;
        state.SetIterationTime(text);
    }
    state.counters["varchar_ms"] = benchmark::Counter(varcharSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = textSeconds / varcharSeconds;
    state.counters["rows"] = rows;
}

// One open recordset per database and size, shared by the cursor benchmarks.
Recordset &sharedRecordset(const Database &db, int rows)
{
    static std::map<QString, std::pair<std::unique_ptr<ConnectionObject>, std::unique_ptr<Recordset>>> open;
    const QString key = db.name + QString::number(rows);
    auto &entry = open[key];
    if (!entry.second) {
        entry.first = connect(db);
        entry.second = openRecordset(*entry.first, selectAll(rows) + QStringLiteral(" ORDER BY id"));
    }
    return *entry.second;
}

enum class CursorOp { Next, Prior, First, Last, Position, Read, Update };

void cursorBenchmark(benchmark::State &state, const Database &db, int rows, CursorOp op)
{
    Recordset &rs = sharedRecordset(db, rows);
    rs.setAbsolutePosition(rows / 2);
    int i = 0;
    for (auto _ : state) {
        switch (op) {
        case CursorOp::Next:
            rs.moveNext();
            if (rs.eof()) {
                rs.moveFirst();
            }
            break;
        case CursorOp::Prior:
            rs.movePrevious();
            if (rs.bof()) {
                rs.moveLast();
            }
            break;
        case CursorOp::First:
            rs.moveFirst();
            break;
        case CursorOp::Last:
            rs.moveLast();
            break;
        case CursorOp::Position:
            rs.setAbsolutePosition(1 + int((std::uint64_t(i) * 7919) % std::uint64_t(rows)));
            break;
        case CursorOp::Read:
            // A cell read: the id and the date of the next row, through
            // the chunk that holds it.
            rs.moveNext();
            if (rs.eof()) {
                rs.moveFirst();
            }
            benchmark::DoNotOptimize(rs.value(0));
            benchmark::DoNotOptimize(rs.value(4));
            break;
        case CursorOp::Update:
            rs.setValue(2, i % 2);
            rs.update();
            break;
        }
        benchmark::DoNotOptimize(rs.absolutePosition());
        ++i;
    }
}

// The order once every tenth row was deleted: stepping to the next row
// (a look at the deletion bits) and position <-> bookmark (the Fenwick
// tree, O(log n)).
void gapsBenchmark(benchmark::State &state, bool step)
{
    const std::size_t rows = std::size_t(state.range(0));
    RecordsetOrder order;
    order.reset(rows, 1);
    for (std::size_t i = 0; i < rows; i += 10) {
        order.remove(Bookmark(1 + i));
    }
    Bookmark current = order.bookmarkAt(0);
    std::size_t i = 0;
    for (auto _ : state) {
        if (step) {
            const std::optional<Bookmark> next = order.next(current);
            current = next ? *next : order.bookmarkAt(0);
            benchmark::DoNotOptimize(current);
        } else {
            const Bookmark b = order.bookmarkAt((i * 7919) % order.count());
            benchmark::DoNotOptimize(order.positionOf(b));
        }
        ++i;
    }
}

// A refresh is a re-read: Recordset::resync on an open recordset
// (standing in the middle of the rows) against the same baseline fetch as
// the open, in turns within each iteration as there.
void refreshBenchmark(benchmark::State &state, const Database &db, int rows)
{
    using Clock = std::chrono::steady_clock;
    auto connection = connect(db);
    std::unique_ptr<Recordset> rs = openRecordset(*connection, selectAll(rows));
    rs->setAbsolutePosition(rows / 2);
    double baselineSeconds = 0;
    double refreshSeconds = 0;
    for (auto _ : state) {
        {
            Columns columns;
            const auto start = Clock::now();
            baselineFetch(ConnectionObjectPrivate::of(*connection).handle(), selectAll(rows), std::size_t(rows),
                          columns);
            baselineSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
        const auto start = Clock::now();
        rs->resync();
        const double refresh = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(refresh);
        refreshSeconds += refresh;
    }
    if (rs->absolutePosition() != rows / 2) {
        state.SkipWithError("the refresh lost the current row");
    }
    state.counters["baseline_ms"] = benchmark::Counter(baselineSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = refreshSeconds / baselineSeconds;
}

// The values of the current row, to write it again.
std::vector<Variant> currentRow(const Recordset &rs)
{
    std::vector<Variant> values;
    for (int c = 0; c < int(rs.columns().size()); ++c) {
        values.push_back(rs.value(c));
    }
    return values;
}

void insertRow(Recordset &rs, const std::vector<Variant> &values)
{
    rs.addNew();
    for (int c = 0; c < int(values.size()); ++c) {
        rs.setValue(c, values[c]);
    }
    rs.update();
}

// One user action on a large result, each written to the database: the
// delete of the middle row (put back untimed, so the table keeps its rows),
// and the insert of a row while the cursor stands near the start (deleted
// again untimed). Neither may cost more at 10 000 000 rows than at 100
// beyond what the database's own write costs.
enum class ChangeOp { DeleteMiddle, InsertNearStart };

void changeBenchmark(benchmark::State &state, const Database &db, int rows, ChangeOp op)
{
    Recordset &rs = sharedRecordset(db, rows);
    int next = 0;
    for (auto _ : state) {
        if (op == ChangeOp::DeleteMiddle) {
            state.PauseTiming();
            rs.setAbsolutePosition(rs.recordCount() / 2);
            const std::vector<Variant> row = currentRow(rs);
            state.ResumeTiming();
            rs.deleteCurrent();
            state.PauseTiming();
            insertRow(rs, row);
            state.ResumeTiming();
        } else {
            state.PauseTiming();
            rs.setAbsolutePosition(2);
            std::vector<Variant> row = currentRow(rs);
            row[0] = Variant(rows + 1 + next++); // a key no row has
            state.ResumeTiming();
            insertRow(rs, row);
            state.PauseTiming();
            rs.deleteCurrent();
            state.ResumeTiming();
        }
    }
    if (rs.recordCount() != rows) {
        state.SkipWithError("the rows did not come back to their count");
    }
}

// The first delete from an order without gaps builds its Fenwick tree over
// every bookmark: O(n) once (later deletes are O(log n)), timed with the
// order reset (not timed) before each.
void firstRemoveBenchmark(benchmark::State &state)
{
    const std::size_t rows = std::size_t(state.range(0));
    RecordsetOrder order;
    for (auto _ : state) {
        state.PauseTiming();
        order.reset(rows, 1);
        state.ResumeTiming();
        order.remove(Bookmark(1 + rows / 2));
    }
}

std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

long long scalar(ConnectionObject &connection, const QString &sql)
{
    StatementHandle statement = allocateHandle<SQL_HANDLE_STMT>(ConnectionObjectPrivate::of(connection).handle());
    std::vector<SQLWCHAR> text(wide(sql), wide(sql) + sql.size() + 1);
    check(api().SQLExecDirectW(statement.get(), text.data(), SQL_NTS), SQL_HANDLE_STMT, statement.get());
    check(api().SQLFetch(statement.get()), SQL_HANDLE_STMT, statement.get());
    SQLBIGINT value = 0;
    SQLLEN indicator = 0;
    check(api().SQLGetData(statement.get(), 1, SQL_C_SBIGINT, &value, sizeof value, &indicator), SQL_HANDLE_STMT,
          statement.get());
    return value;
}

// One measurement in a fresh process: the peak resident memory the
// operation adds, and the heap it leaves in use, next to the raw size of
// the values (int 4 bytes, text its UTF-8 bytes, decimal its digits as
// text, date 4, datetime 8).
int measure(const QString &what, const QString &dbName, int rows)
{
    const std::optional<Database> db = databaseNamed(dbName);
    if (!db) {
        std::fprintf(stderr, "unknown database %s\n", qPrintable(dbName));
        return 2;
    }
    auto connection = connect(*db);
    // A refresh is measured on a recordset already open: what the re-read
    // adds to the rows held (the fresh copy beside the old one).
    std::unique_ptr<Recordset> refreshed;
    if (what == QLatin1String("refresh")) {
        refreshed = openRecordset(*connection, selectAll(rows));
    }
    malloc_trim(0);
    const long before = statusKiB("VmRSS:");
    {
        // Resets the peak (VmHWM) to the current size.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly)) {
            clear.write("5");
        }
    }
    Columns columns;
    Columns second;
    std::unique_ptr<Recordset> rs;
    const auto start = std::chrono::steady_clock::now();
    if (what == QLatin1String("baseline")) {
        baselineFetch(ConnectionObjectPrivate::of(*connection).handle(), selectAll(rows), std::size_t(rows), columns);
    } else if (what == QLatin1String("baseline2")) {
        // The program's floor: its two opens of one table as two fetches,
        // the first kept while the second runs, in a process that has not
        // touched the memory before.
        baselineFetch(ConnectionObjectPrivate::of(*connection).handle(), selectAll(rows), std::size_t(rows), columns);
        baselineFetch(ConnectionObjectPrivate::of(*connection).handle(), selectAll(rows), std::size_t(rows), second);
    } else if (refreshed) {
        refreshed->resync();
    } else {
        rs = openRecordset(*connection, selectAll(rows));
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const long peak = statusKiB("VmHWM:") - before;
    // Resident once the open is over and the driver's statement is gone.
    const long resident = statusKiB("VmRSS:") - before;
    // What the result holds: the heap it gives back when it goes. (The heap
    // before the open would also count the driver's caches, e.g. SQLite's
    // page cache, which stay with the connection.)
    const std::size_t heapOpen = heapInUse();
    columns = Columns();
    second = Columns();
    rs.reset();
    refreshed.reset();
    const long long held = (long long)heapOpen - (long long)heapInUse();
    QString rawSql =
        db->name.startsWith(QLatin1String("SQLite"))
            ? QStringLiteral("SELECT SUM(4 + LENGTH(CAST(name AS BLOB)) + 4 + LENGTH(CAST(price AS TEXT)) + 4 + 8) "
                             "FROM %1")
            : QStringLiteral("SELECT SUM(4 + OCTET_LENGTH(name) + 4 + LENGTH(CAST(price AS CHAR)) + 4 + 8) FROM %1");
    if (isPostgreSql(*db)) {
        rawSql = QStringLiteral("SELECT SUM(4 + OCTET_LENGTH(name) + 4 + LENGTH(CAST(price AS TEXT)) + 4 + 8) FROM %1");
    }
    const long long raw = scalar(*connection, rawSql.arg(table(rows)));
    std::printf("measure %s %s %d peak_kib=%ld held_bytes=%lld raw_bytes=%lld resident_kib=%ld ms=%.1f\n",
                qPrintable(what), qPrintable(dbName), rows, peak, held, raw, resident, ms);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (!Runtime::initialize()) {
        std::fprintf(stderr, "cannot load the ODBC driver manager\n");
        return 2;
    }
    if (argc == 5 && std::strcmp(argv[1], "--measure") == 0) {
        return measure(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
    }

    const bool large = qEnvironmentVariable("TB_BENCH_LARGE") == QLatin1String("1");
    for (const Database &db : databases()) {
        for (const int rows : {100000, 1000000, 5000000}) {
            if (rows == 5000000 && (!large || (db.name != QLatin1String("MariaDB") && !isPostgreSql(db)))) {
                continue;
            }
            const std::string name = QStringLiteral("Open/%1/%2").arg(db.name).arg(rows).toStdString();
            benchmark::RegisterBenchmark(name.c_str(), openBenchmark, db, rows)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(rows > 1000000 ? 1 : rows > 100000 ? 2 : 6)
                ->Repetitions(3) // the median of each figure
                ->ReportAggregatesOnly(true)
                ->UseManualTime();
        }
    }
    for (const Database &db : databases()) {
        for (const int rows : {100000, 1000000}) {
            const std::string name = QStringLiteral("LongText/%1/%2").arg(db.name).arg(rows).toStdString();
            benchmark::RegisterBenchmark(name.c_str(), longTextBenchmark, db, rows)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(rows > 100000 ? 2 : 6)
                ->Repetitions(3)
                ->ReportAggregatesOnly(true)
                ->UseManualTime();
        }
    }
    const std::pair<const char *, CursorOp> ops[] = {{"next", CursorOp::Next},   {"prior", CursorOp::Prior},
                                                     {"first", CursorOp::First}, {"last", CursorOp::Last},
                                                     {"position", CursorOp::Position}, {"read", CursorOp::Read},
                                                     {"update", CursorOp::Update}};
    for (const Database &db : databases()) {
        // PostgreSQL's cursor figures once, in the mode the program uses.
        if (db.name == QLatin1String("PgWhole")) {
            continue;
        }
        for (const auto &[opName, op] : ops) {
            for (const int rows : {100, 1000000}) {
                const std::string name =
                    QStringLiteral("Cursor/%1/%2/%3").arg(db.name, QLatin1String(opName)).arg(rows).toStdString();
                auto *b = benchmark::RegisterBenchmark(name.c_str(), cursorBenchmark, db, rows, op);
                if (op == CursorOp::Update) {
                    b->Unit(benchmark::kMicrosecond)->Iterations(300)->UseRealTime();
                } else {
                    b->Unit(benchmark::kNanosecond);
                }
            }
        }
    }
    // 10 000 000 rows (large only): the open, the cursor, a refresh and
    // single-row changes, against the same at 100 and 1 000 000 rows.
    std::vector<int> scaleSizes = {100, 1000000};
    if (large) {
        scaleSizes.push_back(10000000);
        for (const Database &db : databases()) {
            if (isPostgreSql(db)) {
                continue;
            }
            const std::string name = QStringLiteral("Open/%1/10000000").arg(db.name).toStdString();
            benchmark::RegisterBenchmark(name.c_str(), openBenchmark, db, 10000000)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->Repetitions(3)
                ->ReportAggregatesOnly(true)
                ->UseManualTime();
            for (const auto &[opName, op] : ops) {
                if (op == CursorOp::Update) {
                    continue; // a write's cost is the database's; the changes below cover writes
                }
                const std::string cursor =
                    QStringLiteral("Cursor/%1/%2/10000000").arg(db.name, QLatin1String(opName)).toStdString();
                benchmark::RegisterBenchmark(cursor.c_str(), cursorBenchmark, db, 10000000, op)
                    ->Unit(benchmark::kNanosecond);
            }
        }
    }
    for (const Database &db : databases()) {
        if (isPostgreSql(db)) {
            continue; // the refresh and the changes share their code with the other databases
        }
        for (const int rows : scaleSizes) {
            const std::string name = QStringLiteral("Refresh/%1/%2").arg(db.name).arg(rows).toStdString();
            benchmark::RegisterBenchmark(name.c_str(), refreshBenchmark, db, rows)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(rows > 1000000 ? 1 : rows > 100 ? 2 : 50)
                ->Repetitions(3)
                ->ReportAggregatesOnly(true)
                ->UseManualTime();
            for (const auto &[opName, op] : {std::pair{"delete", ChangeOp::DeleteMiddle},
                                             std::pair{"insert", ChangeOp::InsertNearStart}}) {
                const std::string change =
                    QStringLiteral("Change/%1/%2/%3").arg(db.name, QLatin1String(opName)).arg(rows).toStdString();
                benchmark::RegisterBenchmark(change.c_str(), changeBenchmark, db, rows, op)
                    ->Unit(benchmark::kMicrosecond)
                    ->Iterations(100)
                    ->Repetitions(3)
                    ->ReportAggregatesOnly(true);
            }
        }
    }
    benchmark::RegisterBenchmark("Order/firstRemove", firstRemoveBenchmark)
        ->Arg(100)
        ->Arg(1000000)
        ->Arg(10000000)
        ->Iterations(10)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Gaps/next", gapsBenchmark, true)->Arg(100)->Arg(1000000);
    benchmark::RegisterBenchmark("Gaps/position", gapsBenchmark, false)->Arg(100)->Arg(1000000);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
