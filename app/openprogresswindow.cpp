#include "openprogresswindow.h"

#include "busyscope.h"
#include "dataaccess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

#include <QAbstractEventDispatcher>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// Runs a connect on a thread of its own. For `delayMs` this thread only
// waits, as it did while the call blocked it; then a window says what is
// being waited for, and this thread paints it (taking no input and running
// no timers, so nothing of the program runs half-way through its start-up)
// until the connect returns.
void runConnect(const QString &target, const std::function<void()> &call, int delayMs,
                std::unique_ptr<OpenProgressWindow> *kept = nullptr)
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    // Whatever the call might throw after all (memory) is raised here, on
    // the caller's thread, not left to end the process on the worker's.
    std::exception_ptr failure;
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                call();
            } catch (...) {
                failure = std::current_exception();
            }
            {
                const std::lock_guard<std::mutex> lock(mutex);
                done = true;
            }
            returned.notify_one();
            // Wakes the painting below, which may be sleeping for events.
            if (dispatcher) {
                dispatcher->wakeUp();
            }
        });
    } catch (const std::system_error &) {
        // No thread to be had: wait as before, without the window.
        call();
        return;
    }
    const auto isDone = [&] {
        const std::lock_guard<std::mutex> lock(mutex);
        return done;
    };
    {
        std::unique_lock<std::mutex> lock(mutex);
        returned.wait_for(lock, std::chrono::milliseconds(delayMs), [&] { return done; });
    }
    if (!isDone()) {
        std::unique_ptr<OpenProgressWindow> own;
        std::unique_ptr<OpenProgressWindow> &window = kept ? *kept : own;
        if (!window) {
            window = OpenProgressWindow::forConnect(target);
            window->show();
        }
        // Not an event loop of its own: QCoreApplication::exit, which a
        // signal to end may call meanwhile, must not cut the wait short
        // while the call still uses its handle.
        while (!isDone()) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers |
                                            QEventLoop::X11ExcludeTimers | QEventLoop::WaitForMoreEvents);
        }
        // The window goes before the caller can show a box for a failure.
    }
    worker.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// What the handler of open progress keeps between its calls.
struct ProgressState {
    QElapsedTimer started;
    QElapsedTimer updated;
    std::unique_ptr<OpenProgressWindow> window;
    bool refreshing = false; // start-up is over: every read is a refresh
    int delayMs = 1000;
    // A reconnect after start-up: its tries and the pauses between them are
    // one wait, shown from `delayMs` after its first try until the
    // operation that needed the link is over.
    QElapsedTimer reconnecting;
    std::unique_ptr<OpenProgressWindow> reconnectWindow;
};

std::shared_ptr<ProgressState> &progressState()
{
    static std::shared_ptr<ProgressState> state;
    return state;
}

} // namespace

OpenProgressWindow::OpenProgressWindow(const QString &table, bool again)
    : OpenProgressWindow((again ? QStringLiteral("Refreshing %1") : QStringLiteral("Opening %1")).arg(table), QString())
{
}

void OpenProgressWindow::setTable(const QString &table, bool again)
{
    setWindowTitle((again ? QStringLiteral("Refreshing %1") : QStringLiteral("Opening %1")).arg(table));
}

std::unique_ptr<OpenProgressWindow> OpenProgressWindow::forConnect(const QString &target)
{
    const QString title = target.isEmpty() ? QStringLiteral("Connecting to the database\u2026")
                                           : QStringLiteral("Connecting to %1\u2026").arg(target);
    return std::unique_ptr<OpenProgressWindow>(
        new OpenProgressWindow(title, QStringLiteral("Waiting for the database to answer")));
}

OpenProgressWindow::OpenProgressWindow(const QString &title, const QString &text)
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowDoesNotAcceptFocus),
      rows_(new QLabel(this)),
      bar_(new QProgressBar(this))
{
    setObjectName(QStringLiteral("OpenProgress"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(title);
    setWindowIcon(QApplication::windowIcon());
    rows_->setTextFormat(Qt::PlainText);
    bar_->setTextVisible(false);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(rows_);
    layout->addWidget(bar_);
    setRows(0, 0);
    if (!text.isEmpty()) {
        rows_->setText(text);
    }
    setFixedSize(320, sizeHint().height());
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

void OpenProgressWindow::setRows(std::size_t rows, std::size_t expected)
{
    rows_->setText(QStringLiteral("%1 rows read").arg(QLocale().toString(qulonglong(rows))));
    if (expected > 0) {
        // Per mille, so that any row count fits the bar's int range.
        bar_->setRange(0, 1000);
        bar_->setValue(int(std::min<std::size_t>(rows, expected) * 1000 / expected));
    } else {
        bar_->setRange(0, 0);
    }
}

void OpenProgressWindow::install(int delayMs)
{
    DataAccess::setConnectRunner([delayMs](const QString &target, const std::function<void()> &call) {
        runConnect(target, call, delayMs);
    });
    progressState() = std::make_shared<ProgressState>();
    progressState()->delayMs = delayMs;
    DataAccess::setOpenProgressHandler([state = progressState(), delayMs](const QString &table, std::size_t rows,
                                                                          std::size_t expected, bool done) {
        if (done) {
            state->window.reset();
            state->started.invalidate();
            return;
        }
        if (!state->started.isValid()) {
            state->started.start();
            return;
        }
        // Called for every block: the clock is all it costs until the open
        // has taken long enough to be worth a window.
        if (!state->window) {
            if (state->started.elapsed() < delayMs) {
                return;
            }
            state->window = std::make_unique<OpenProgressWindow>(table, state->refreshing);
            state->window->show();
        } else if (state->updated.elapsed() < 100) {
            return;
        }
        state->updated.start();
        // Before its result is described, an open knows only its command.
        state->window->setTable(table, state->refreshing);
        state->window->setRows(rows, expected);
        // Paints the window; the user's input waits for the open to end,
        // as it would without the window, and so do the timers (a held
        // navigator button's repeat, the grid's scrolling while a button
        // is held) and the sockets (a signal to end the program, the
        // accessibility bus). What runs are the window system's other
        // events and the events Qt posted, which paint and lay out: they
        // read the rows the dataset still holds until the read is over.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers |
                                        QEventLoop::X11ExcludeTimers);
    });
}

void OpenProgressWindow::startupDone()
{
    DataAccess::setConnectRunner(nullptr);
    if (const std::shared_ptr<ProgressState> state = progressState()) {
        state->refreshing = true;
        // A connect now is a lost link found by a post, a delete or a
        // refresh, tried again for as long as a failover may take: the
        // user sees what the program waits for, painted as a refresh is.
        DataAccess::setConnectRunner([state](const QString &target, const std::function<void()> &call) {
            if (!state->reconnecting.isValid()) {
                state->reconnecting.start();
            }
            const int delay = int(std::max<qint64>(0, state->delayMs - state->reconnecting.elapsed()));
            runConnect(target, call, delay, &state->reconnectWindow);
            if (!BusyScope::active()) {
                reconnectOver(); // nothing else will say when the wait is over
            }
        });
    }
}

void OpenProgressWindow::reconnectOver()
{
    if (const std::shared_ptr<ProgressState> &state = progressState()) {
        state->reconnectWindow.reset();
        state->reconnecting.invalidate();
    }
}

void OpenProgressWindow::uninstall()
{
    progressState().reset();
    DataAccess::setOpenProgressHandler(nullptr);
    DataAccess::setConnectRunner(nullptr);
}
