#pragma once

#include <QWidget>

#include <cstddef>

class QLabel;
class QProgressBar;

// The small window that shows how far a long open has got: the rows read so
// far and a bar. It takes no focus and stays off the task bar, so that it
// neither steals the keyboard from the window the user works in nor
// outlives the open as an entry of its own.
class OpenProgressWindow : public QWidget {
public:
    explicit OpenProgressWindow(const QString &table);

    // `expected`: the rows the result holds, 0 when unknown (the bar then
    // just shows activity).
    void setRows(std::size_t rows, std::size_t expected);

    // The handler for the progress of opens: shows a window for an open that
    // has run longer than `delayMs`, updates it every tenth of a second at
    // most, and removes it when the open ends.
    static void install(int delayMs = 1000);
    static void uninstall();

private:
    QLabel *rows_;
    QProgressBar *bar_;
};
