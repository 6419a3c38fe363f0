#pragma once

// The application owns windows; the component base and the exception
// handler come with them.
#include "form.h"

#include <QIcon>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <utility>

class QSocketNotifier;

// The one application object: title, icon, the error box through which
// every failure escaping an event handler is shown, the start-up failure
// report, the event loop and the orderly end of the program.
class TApplication : public QObject, public TComponent {
    Q_OBJECT
public:
    // Needs a QApplication. Derives the title from the program file's path,
    // loads the icon and installs itself as the exception handler.
    TApplication();
    ~TApplication() override;
    const char *className() const noexcept override { return "TApplication"; }

    const QString &title() const noexcept { return title_; }
    // Title rule: the file name after the last separator, cut at its first
    // period, every character after the first in lower case.
    static QString titleFromPath(const QString &path);

    // The whole life of the program: initialise, create the main window with
    // `createMainForm`, run, finalise. Returns the exit code: 0 after a normal
    // end, 1 after a start-up failure report.
    int execute(const std::function<void(TApplication &)> &createMainForm);

    // Steps of execute(), public for tests.
    void initialize();
    void run();
    void finalize();

    // Creates a form owned by the application. `reference` points at the new
    // object before its construction starts, so code running during the
    // construction already reaches the window through it; it is reset when
    // the construction fails. The first form becomes the main window.
    // `args` follow the owner in the form's constructor.
    template <class T, class... Args>
    void createForm(T *&reference, Args &&...args)
    {
        void *memory = ::operator new(sizeof(T));
        reference = static_cast<T *>(memory);
        try {
            new (memory) T(this, std::forward<Args>(args)...);
        } catch (...) {
            reference = nullptr;
            ::operator delete(memory);
            throw;
        }
        if (!mainForm_) {
            reference->createHandle();
        }
        setMainForm(reference);
    }

    // Makes `form` the main window when none exists yet.
    void setMainForm(TForm *form);
    TForm *mainForm() const noexcept { return mainForm_; }
    bool isComInitialized() const noexcept { return runtimeInitialized_; }

    // Asks the event loop to end (exit value 0).
    void terminate();
    // The end by a termination signal or the session's end: posts what can
    // be posted without asking, then terminates.
    void endUnattended();
    bool isTerminated() const noexcept { return terminated_; }

    // The error box: message with the period rule, title as caption, stop
    // icon, one OK button, application-modal; focus returns afterwards.
    void showException(std::exception_ptr error, TComponent *sender = nullptr);
    // Text of the error box for a message (the period rule).
    static QString errorBoxText(const QString &message);
    // Text of the start-up failure report.
    static QString startupReportText(std::exception_ptr error);
    // Shows the start-up failure report's box (no owner, "Application Error").
    void showStartupFailure(std::exception_ptr error);

    // Launch show state: TABLEBROWSER_SHOW_STATE; 10 (default) when unset.
    static int launchShowState();

    // Catches SIGTERM and SIGINT from here on: call it first thing in main,
    // before anything that may take a while (finding the display,
    // connecting, opening). A signal that comes while the program is still
    // starting cancels the connects and opens still to come or under way,
    // closes a box that is open and lets no other come up; the window is
    // then never shown. Either way the program ends as after its window was
    // closed, with every component destroyed and exit code 0.
    static void catchEndSignals();
    // Whether such a signal has come.
    static bool endSignalled() noexcept;

private:
    void watchEndSignals();

    QString title_;
    QIcon icon_;
    TForm *mainForm_ = nullptr;
    bool runtimeInitialized_ = false;
    bool terminated_ = false;
    QSocketNotifier *signalNotifier_ = nullptr;
};
