#include "application.h"

#include "busyscope.h"
#include "classiclook.h"
#include "dataaccess.h"
#include "failure.h"
#include "form.h"
#include "openprogresswindow.h"
#include "pngresource.h"
#include "startupreport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QStyle>
#include <QStyleFactory>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

int signalPipe[2] = {-1, -1};
// Set from the signal handler: lock-free atomics only.
std::atomic<bool> endSignalledFlag{false};
std::atomic<bool> runningFlag{false};

// A box that comes up while a database call is still under way (a control
// reporting a failure from inside a notification) shows the normal pointer:
// the wait cursor over it would say that it cannot be answered yet.
class NormalCursorOverBox {
public:
    NormalCursorOverBox() : lifted_(BusyScope::active())
    {
        if (lifted_) {
            QApplication::setOverrideCursor(Qt::ArrowCursor);
        }
    }
    ~NormalCursorOverBox()
    {
        if (lifted_) {
            QApplication::restoreOverrideCursor();
        }
    }
    NormalCursorOverBox(const NormalCursorOverBox &) = delete;
    NormalCursorOverBox &operator=(const NormalCursorOverBox &) = delete;

private:
    bool lifted_;
};

// A box's text keeps its paths and commands whole with joiners, which Qt's
// copy out of a selectable label keeps: while the box is open, a copy of
// its text on the clipboard or the selection is put back without them, so
// a pasted path or command is the real one.
class CopiesWithoutJoiners {
public:
    explicit CopiesWithoutJoiners(const QString &shown)
    {
        // Qt's copy gives no-break spaces as blanks.
        QString copied = shown;
        copied.replace(QChar(QChar::Nbsp), QLatin1Char(' '));
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboardWatch_ = QObject::connect(clipboard, &QClipboard::dataChanged, clipboard,
                                           [copied] { clean(copied, QClipboard::Clipboard); });
        selectionWatch_ = QObject::connect(clipboard, &QClipboard::selectionChanged, clipboard,
                                           [copied] { clean(copied, QClipboard::Selection); });
    }
    ~CopiesWithoutJoiners()
    {
        QObject::disconnect(clipboardWatch_);
        QObject::disconnect(selectionWatch_);
    }
    CopiesWithoutJoiners(const CopiesWithoutJoiners &) = delete;
    CopiesWithoutJoiners &operator=(const CopiesWithoutJoiners &) = delete;

private:
    static void clean(const QString &copied, QClipboard::Mode mode)
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        const QString text = clipboard->text(mode);
        // Another program's copy is none of ours.
        if (text.isEmpty() || !copied.contains(text)) {
            return;
        }
        const QString plain = Failure::withoutJoiners(text);
        if (plain != text) {
            // Changes the data once more; the text then has no joiner.
            clipboard->setText(plain, mode);
        }
    }

    QMetaObject::Connection clipboardWatch_;
    QMetaObject::Connection selectionWatch_;
};

void onTerminationSignal(int)
{
    // Only async-signal-safe work here: note it, stop start-up work that
    // no one will see, and wake the event loop.
    endSignalledFlag.store(true);
    if (!runningFlag.load()) {
        DataAccess::cancelOpening();
    }
    // A statement the window waits for holds up the event loop that would
    // end the program.
    DataAccess::cancelStatements();
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}

} // namespace

TApplication::TApplication() : TComponent(nullptr)
{
    setName(QStringLiteral("Application"));
    watchEndSignals();
    title_ = titleFromPath(QCoreApplication::applicationFilePath());
    icon_ = QIcon(QPixmap::fromImage(readPngResource(QStringLiteral(":/MAINICON"))));
    QApplication::setWindowIcon(icon_);
    QApplication::setApplicationDisplayName(QString());
    applyClassicLook();
    // Closing the main window requests the end itself; Qt must not quit on
    // its own when the last window hides.
    QApplication::setQuitOnLastWindowClosed(false);
    setExceptionHandler([this](std::exception_ptr e, TComponent *sender) { showException(e, sender); });
    // Database calls run on this thread and hold the window up until they
    // return (a post waiting on a row lock, a large open): the wait cursor
    // over every window of the program says so.
    BusyScope::setHandler([](bool busy) {
        if (busy) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
        } else {
            OpenProgressWindow::reconnectOver();
            QApplication::restoreOverrideCursor();
        }
    });
    // An open that reads a large table shows how far it has got.
    OpenProgressWindow::install();
}

TApplication::~TApplication()
{
    finalize();
    OpenProgressWindow::uninstall();
    BusyScope::setHandler(nullptr);
    setExceptionHandler(nullptr);
}

QString TApplication::titleFromPath(const QString &path)
{
    // The program file name is already in the local 8-bit encoding's
    // Unicode form; there is no separate OEM character set to convert from.
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        name.truncate(dot);
    }
    if (name.size() > 1) {
        name = name.left(1) + name.mid(1).toLower();
    }
    return name;
}

int TApplication::launchShowState()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("TABLEBROWSER_SHOW_STATE", &ok);
    return ok ? value : 10;
}

int TApplication::execute(const std::function<void(TApplication &)> &createMainForm)
{
    int exitCode = 0;
    try {
        initialize();
        createMainForm(*this);
        run();
    } catch (...) {
        showStartupFailure(std::current_exception());
        exitCode = 1;
    }
    finalize();
    return exitCode;
}

void TApplication::initialize()
{
    // The data-access runtime stands where COM initialisation stood: a
    // failure is not reported here; creating the connection object fails.
    runtimeInitialized_ = DataAccess::startRuntime();
    // The two start-up reads of the table come back to back, each with the
    // driver's own copy of the whole result while it reads: the second
    // reuses the pages the first copy took instead of faulting in as many
    // fresh ones (a third of the start-up's page faults at a million rows).
    // For that, the memory stays with the process until the window is up,
    // and blocks of up to 32 MiB come from the heap from the start (as
    // glibc lets them once the first such block is freed) instead of each
    // being mapped afresh and handed back when freed.
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
    DataAccess::holdFreedMemory(true);
}

void TApplication::setMainForm(TForm *form)
{
    if (!mainForm_ && form) {
        mainForm_ = form;
        // Closing the main window ends the program instead of hiding it.
        QObject::connect(form, &TForm::closeRequested, this, &TApplication::terminate);
    }
}

void TApplication::run()
{
    if (!mainForm_) {
        return;
    }
    // From here on a long read shows its rows only for a refresh, and a
    // reconnect that lasts shows the "Connecting" window, both painting
    // without letting timers or input reach the controls (a reconnect can
    // come in the middle of a write, which the controls do not see until
    // it is over).
    OpenProgressWindow::startupDone();
    DataAccess::holdFreedMemory(false);
    runningFlag.store(true);
    if (endSignalled()) {
        // Told to end while starting: the window is never shown.
        terminate();
        return;
    }
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { endUnattended(); });
    switch (launchShowState()) {
    case 3:
        mainForm_->setWindowState(TForm::wsMaximized);
        break;
    case 7:
        mainForm_->setWindowState(TForm::wsMinimized);
        break;
    default:
        break;
    }
    mainForm_->showForm();
    if (!terminated_) {
        QApplication::exec();
    }
}

void TApplication::endUnattended()
{
    // A signal or the session's end cannot wait for an answer: the row
    // being edited is posted if it can be (a move would have posted it
    // too), a failure is written to stderr, and the program ends either way.
    if (mainForm_ && !terminated_) {
        mainForm_->leaveEditedRows(false);
    }
    terminate();
}

void TApplication::terminate()
{
    terminated_ = true;
    QCoreApplication::exit(0);
}

void TApplication::finalize()
{
    // Components first (the main window with everything it owns), then the
    // data-access runtime, so every dataset and connection is closed before
    // the driver manager goes away.
    markDestroying();
    destroyComponents();
    mainForm_ = nullptr;
    DataAccess::holdFreedMemory(false);
    if (runtimeInitialized_) {
        DataAccess::stopRuntime();
        runtimeInitialized_ = false;
    }
    // The handlers stay: a signal during the rest of the clean-up only
    // writes to the pipe, which the process's end closes.
    delete signalNotifier_;
    signalNotifier_ = nullptr;
}

void TApplication::catchEndSignals()
{
    if (signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool TApplication::endSignalled() noexcept { return endSignalledFlag.load(); }

void TApplication::watchEndSignals()
{
    // A signal that came before this (while Qt looked for the display)
    // waits in the pipe and is seen at the first turn of an event loop.
    if (signalNotifier_ || signalPipe[0] < 0) {
        return;
    }
    signalNotifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
        char byte;
        [[maybe_unused]] const auto n = ::read(signalPipe[0], &byte, 1);
        endUnattended();
    });
}

QString TApplication::errorBoxText(const QString &message)
{
    // A period is added when the last character sorts after "."; letters,
    // digits, "?", ":" and every non-ASCII character do.
    if (!message.isEmpty() && message.back().unicode() > u'.') {
        return message + QLatin1Char('.');
    }
    return message;
}

QString TApplication::startupReportText(std::exception_ptr error) { return formatStartupReport(error); }

void TApplication::showException(std::exception_ptr error, TComponent *)
{
    const Failure failure = Failure::of(error);
    if (failure.kind == Failure::Abort) {
        return;
    }
    if (endSignalled()) {
        // Told to end: no one is there to answer a box, and a box would
        // hold the end up. The message is not lost.
        std::fprintf(stderr, "%s\n", Failure::withoutJoiners(errorBoxText(failure.message)).toLocal8Bit().constData());
        return;
    }
    if (failure.kind != Failure::Program) {
        // Not one of ours: the report's box, without ending the program.
        const NormalCursorOverBox cursor;
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), formatStartupReport(error),
                        QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    const QString text = errorBoxText(failure.message);
    QPointer<QWidget> activeWindow = QApplication::activeWindow();
    QPointer<QWidget> focus = QApplication::focusWidget();
    const NormalCursorOverBox cursor;
    const CopiesWithoutJoiners copies(text);
    QMessageBox box(QMessageBox::Critical, title_, text, QMessageBox::Ok);
    // Messages carry values from the database and from the user; markup in
    // them is shown as typed, never drawn (an <img> would load a file).
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowIcon(icon_);
    box.exec();
    if (activeWindow) {
        activeWindow->activateWindow();
    }
    if (focus) {
        focus->setFocus(Qt::OtherFocusReason);
    }
}

void TApplication::showStartupFailure(std::exception_ptr error)
{
    const QString text = formatStartupReport(error);
    std::fprintf(stderr, "%s", text.toLocal8Bit().constData());
    if (endSignalled()) {
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
