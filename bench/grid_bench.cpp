// The grid's cost per action with 100 rows and with 1 000 000 rows: the
// real Form1 over a SQLite file through the ODBC driver manager, shown on
// the offscreen platform. Painting, one-row moves, PgDn, Ctrl+End and a
// click must not grow with the result, since only the rows shown are read
// and drawn. Repainting the band of one row, as a row change asks for,
// must cost less than repainting the whole grid.
//
//   grid_bench [--benchmark_repetitions=5 ...]
//
// TB_BENCH_DIR keeps the generated database files between runs (default:
// a temporary folder). The SQLite3 ODBC driver must be registered (ODBCSYSINI).

#include "adodataset.h"
#include "application.h"
#include "connectionsetting.h"
#include "connectionobject.h"
#include "dataaccess.h"
#include "dataset.h"
#include "field.h"
#include "grid/dbgrid.h"
#include "odbcruntime.h"
#include "openprogresswindow.h"
#include "recordset.h"
#include "unit1.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

QString databaseFolder()
{
    static QTemporaryDir temporary;
    const QString kept = qEnvironmentVariable("TB_BENCH_DIR");
    if (!kept.isEmpty()) {
        QDir().mkpath(kept);
        return kept;
    }
    return temporary.path();
}

QString settingFor(const QString &path)
{
    return QStringLiteral("Provider=MSDASQL.1;Extended Properties=\"DRIVER=SQLite3;Database=%1\"").arg(path);
}

// Runs a statement that returns no rows.
void run(odbc::ConnectionObject &connection, const QString &sql)
{
    odbc::Command command;
    command.setActiveConnection(&connection);
    command.setCommandText(sql);
    auto rs = odbc::Recordset::create();
    rs->open(command, odbc::adOpenStatic, odbc::adLockOptimistic, odbc::adCmdText);
}

// test1 (id, name, qty, price) with `rows` rows, made once per file.
QString database(int rows)
{
    const QString path = QDir(databaseFolder()).filePath(QStringLiteral("grid_%1.sqlite").arg(rows));
    if (QFileInfo::exists(path)) {
        return path;
    }
    const QString building = path + QStringLiteral(".part");
    QFile::remove(building);
    auto c = odbc::ConnectionObject::create();
    c->open(settingFor(building), {}, {}, -1);
    run(*c, QStringLiteral("CREATE TABLE test1 (id INTEGER PRIMARY KEY, name VARCHAR(40), qty INTEGER, "
                           "price DECIMAL(12,2))"));
    run(*c, QStringLiteral("INSERT INTO test1 WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
                           "WHERE x < %1) SELECT x, 'item ' || x, x % 1000, (x % 100000) / 100.0 FROM n")
                .arg(rows));
    c->close();
    QFile::rename(building, path);
    return path;
}

// One application and one open window per row count, kept for all runs.
struct Window {
    std::unique_ptr<TApplication> app;
    TForm1 *form = nullptr;
    TDBGrid *grid = nullptr;
    QImage canvas;
};

std::map<int, Window> windows;

Window &window(int rows)
{
    auto it = windows.find(rows);
    if (it != windows.end()) {
        return it->second;
    }
    // One window at a time: the previous one goes with its application.
    for (auto &[n, w] : windows) {
        w.app->finalize();
        w.app.reset();
    }
    windows.clear();
    odbc::Runtime::initialize();
    const QString path = database(rows);
    Window &w = windows[rows];
    w.app = std::make_unique<TApplication>();
    w.app->initialize();
    w.app->createForm(Form1, ConnectionSetting{settingFor(path), QStringLiteral("bench"), {}});
    w.form = Form1;
    w.grid = Form1->DBGrid1;
    w.form->showForm();
    // As the running program: a refresh shows how far it has got.
    OpenProgressWindow::startupDone();
    QApplication::processEvents();
    w.grid->setFocus();
    QApplication::processEvents();
    w.canvas = QImage(w.grid->viewport()->size(), QImage::Format_RGB32);
    if (Form1->ADOQuery1->recordCount() != rows) {
        std::fprintf(stderr, "expected %d rows, the query holds %d\n", rows, Form1->ADOQuery1->recordCount());
        std::abort();
    }
    return w;
}

// A key as the keyboard sends it, then the grid painted as it would be.
void press(Window &w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : w.grid;
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &up);
    w.grid->viewport()->render(&w.canvas);
}

void click(Window &w, int column, int row)
{
    const QPointF at = w.grid->cellRect(column, row).center();
    const QPointF global = w.grid->viewport()->mapToGlobal(at);
    QMouseEvent down(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.grid->viewport(), &down);
    QMouseEvent up(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w.grid->viewport(), &up);
    w.grid->viewport()->render(&w.canvas);
}

// Starts each benchmark at record 50 of either result: away from both ends
// (Down on the last row would append), and with the same texts on screen,
// so only the size of the result differs.
Window &middle(int rows)
{
    Window &w = window(rows);
    Form1->ADOQuery1->setRecNo(50);
    QApplication::processEvents();
    return w;
}

void Paint(benchmark::State &state)
{
    Window &w = middle(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        w.grid->viewport()->render(&w.canvas);
    }
}

// The viewport repainted through the widget's own path, as an update of
// the same region would be painted: one row's band, or everything.
void RepaintRow(benchmark::State &state)
{
    Window &w = middle(static_cast<int>(state.range(0)));
    const QRect cell = w.grid->cellRect(-1, 5);
    const QRect band(0, cell.top(), w.grid->viewport()->width(), cell.height() + 1);
    for (auto _ : state) {
        w.grid->viewport()->repaint(band);
    }
}

void RepaintAll(benchmark::State &state)
{
    Window &w = middle(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        w.grid->viewport()->repaint();
    }
}

void DownUp(benchmark::State &state)
{
    Window &w = middle(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        press(w, Qt::Key_Down);
        press(w, Qt::Key_Up);
    }
    state.SetItemsProcessed(2 * state.iterations());
}

void PgDnPgUp(benchmark::State &state)
{
    Window &w = middle(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        press(w, Qt::Key_PageDown);
        press(w, Qt::Key_PageUp);
    }
    state.SetItemsProcessed(2 * state.iterations());
}

void CtrlEndCtrlHome(benchmark::State &state)
{
    Window &w = middle(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        press(w, Qt::Key_End, Qt::ControlModifier);
        press(w, Qt::Key_Home, Qt::ControlModifier);
    }
    state.SetItemsProcessed(2 * state.iterations());
}

void ClickTwoRows(benchmark::State &state)
{
    Window &w = middle(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        click(w, 1, 8);
        click(w, 1, 2);
    }
    state.SetItemsProcessed(2 * state.iterations());
}

// A user's change through the whole program: the dataset writes the row
// to the database, rebuilds its record window, and the grid repaints.
// The middle row deleted is put back (untimed, by an append); the row
// inserted before record 2 is deleted again (untimed), so the table keeps
// its rows. Neither may cost more at 10 000 000 rows than at 100 beyond
// the database's own write.
// The row's values as the grid's editor shows them and writes them back.
std::vector<QString> currentValues(TDataSet &ds)
{
    std::vector<QString> values;
    for (TField *f : ds.fields()) {
        values.push_back(f->editText());
    }
    return values;
}

void postRow(TDataSet &ds, const std::vector<QString> &values)
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        ds.fields()[i]->setText(values[i]);
    }
    ds.post();
}

void DeleteMiddle(benchmark::State &state)
{
    Window &w = window(static_cast<int>(state.range(0)));
    TDataSet &ds = *Form1->ADOQuery1;
    for (auto _ : state) {
        state.PauseTiming();
        ds.setRecNo(ds.recordCount() / 2);
        const std::vector<QString> row = currentValues(ds);
        state.ResumeTiming();
        ds.deleteRecord();
        w.grid->viewport()->render(&w.canvas);
        state.PauseTiming();
        ds.append();
        postRow(ds, row);
        state.ResumeTiming();
    }
}

void InsertNearStart(benchmark::State &state)
{
    const int rows = static_cast<int>(state.range(0));
    Window &w = window(rows);
    TDataSet &ds = *Form1->ADOQuery1;
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ds.setRecNo(2);
        std::vector<QString> row = currentValues(ds);
        row[0] = QString::number(rows + 1 + next++); // a key no row has
        state.ResumeTiming();
        ds.insert();
        w.grid->viewport()->render(&w.canvas);
        postRow(ds, row);
        w.grid->viewport()->render(&w.canvas);
        state.PauseTiming();
        ds.deleteRecord();
        state.ResumeTiming();
    }
}

// Refresh from the navigator's dataset, standing on record 50: the rows
// read again, the window rebuilt around the same row, the grid repainted.
void Refresh(benchmark::State &state)
{
    Window &w = middle(static_cast<int>(state.range(0)));
    TDataSet &ds = *Form1->ADOQuery1;
    const Variant id = ds.fields()[0]->value();
    for (auto _ : state) {
        ds.refresh();
        w.grid->viewport()->render(&w.canvas);
    }
    if (!(ds.fields()[0]->value() == id)) {
        state.SkipWithError("the refresh lost the current row");
    }
}

// The same without the progress window, which a refresh of more than a
// second shows: what showing the rows read costs.
void RefreshQuiet(benchmark::State &state)
{
    DataAccess::setOpenProgressHandler(nullptr);
    Refresh(state);
    OpenProgressWindow::install();
    OpenProgressWindow::startupDone();
}

// All actions on the small result first, then on the large one: opening
// a million rows takes seconds and is done once.
BENCHMARK(Paint)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(RepaintRow)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(RepaintAll)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(DownUp)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(PgDnPgUp)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(CtrlEndCtrlHome)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(ClickTwoRows)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(Paint)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RepaintRow)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RepaintAll)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(DownUp)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(PgDnPgUp)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(CtrlEndCtrlHome)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ClickTwoRows)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// The same at 10 000 000 rows (TB_BENCH_LARGE=1), and the changes and the
// refresh at every size, registered in main.
void registerScaleBenchmarks()
{
    std::vector<int> sizes = {100, 1000000};
    if (qEnvironmentVariable("TB_BENCH_LARGE") == QLatin1String("1")) {
        sizes.push_back(10000000);
    }
    for (const int rows : sizes) {
        if (rows == 10000000) {
            using Run = void (*)(benchmark::State &);
            const std::pair<const char *, Run> actions[] = {
                {"Paint", Paint},   {"RepaintRow", RepaintRow}, {"RepaintAll", RepaintAll},
                {"DownUp", DownUp}, {"PgDnPgUp", PgDnPgUp},     {"CtrlEndCtrlHome", CtrlEndCtrlHome},
                {"ClickTwoRows", ClickTwoRows}};
            for (const auto &[name, run] : actions) {
                benchmark::RegisterBenchmark(name, run)->Arg(rows)->Unit(benchmark::kMicrosecond);
            }
        }
        benchmark::RegisterBenchmark("DeleteMiddle", DeleteMiddle)
            ->Arg(rows)
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(50);
        benchmark::RegisterBenchmark("InsertNearStart", InsertNearStart)
            ->Arg(rows)
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(50);
        benchmark::RegisterBenchmark("Refresh", Refresh)
            ->Arg(rows)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(rows > 100 ? 1 : 50);
        if (rows > 100) {
            benchmark::RegisterBenchmark("RefreshQuiet", RefreshQuiet)
                ->Arg(rows)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication qapp(argc, argv);
    registerScaleBenchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The window goes while the Qt application still exists.
    windows.clear();
    return 0;
}
