#pragma once

#include <QWidget>

#include <cstddef>
#include <memory>

class QLabel;
class QProgressBar;

// The small window that shows how far a long open has got: the rows read so
// far and a bar; or, titled "Connecting to <data source>…", that a connect
// is waiting for the server. It takes no focus and stays off the task bar,
// so that it neither steals the keyboard from the window the user works in
// nor outlives the wait as an entry of its own.
class OpenProgressWindow : public QWidget {
public:
    // A window for the open of `table`, or for reading it again (a refresh).
    explicit OpenProgressWindow(const QString &table, bool again = false);
    // A window for the connect to `target` (a data source name, or empty).
    static std::unique_ptr<OpenProgressWindow> forConnect(const QString &target);

    // `expected`: the rows the result holds, 0 when unknown (the bar then
    // just shows activity).
    void setRows(std::size_t rows, std::size_t expected);
    // Names what is opened (or read again) once it is known better.
    void setTable(const QString &table, bool again);

    // The handler for the progress of opens: shows a window for an open that
    // has run longer than `delayMs`, updates it every tenth of a second at
    // most, and removes it when the open ends. And the runner of connects:
    // the driver's connect runs on a thread of its own while this thread
    // paints, and a connect that has waited longer than `delayMs` gets a
    // window until it returns.
    static void install(int delayMs = 1000);
    // Start-up is over: connects show the wait cursor only, and the rows
    // read are shown for a refresh (Refreshing <table>). Painting the window
    // then lets no timer run, as no user input, so nothing but painting
    // reaches the controls while their dataset reads its rows.
    // Afterwards a connect is a reconnect of a lost link: its tries and
    // pauses are one wait, shown in the "Connecting" window once it has
    // lasted `delayMs`, until reconnectOver().
    static void startupDone();
    // The operation that connected again is over (its busy scope ended):
    // the reconnect's window goes.
    static void reconnectOver();
    static void uninstall();

private:
    OpenProgressWindow(const QString &title, const QString &text);

    QLabel *rows_;
    QProgressBar *bar_;
};
