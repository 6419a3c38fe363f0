#include "openprogresswindow.h"

#include "dataaccess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

OpenProgressWindow::OpenProgressWindow(const QString &table)
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowDoesNotAcceptFocus),
      rows_(new QLabel(this)),
      bar_(new QProgressBar(this))
{
    setObjectName(QStringLiteral("OpenProgress"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Opening %1").arg(table));
    setWindowIcon(QApplication::windowIcon());
    rows_->setTextFormat(Qt::PlainText);
    bar_->setTextVisible(false);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(rows_);
    layout->addWidget(bar_);
    setRows(0, 0);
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
    struct State {
        QElapsedTimer started;
        QElapsedTimer updated;
        std::unique_ptr<OpenProgressWindow> window;
    };
    auto state = std::make_shared<State>();
    DataAccess::setOpenProgressHandler([state, delayMs](const QString &table, std::size_t rows, std::size_t expected,
                                                    bool done) {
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
            state->window = std::make_unique<OpenProgressWindow>(table);
            state->window->show();
        } else if (state->updated.elapsed() < 100) {
            return;
        }
        state->updated.start();
        state->window->setRows(rows, expected);
        // Paints the window; the user's input waits for the open to end,
        // as it would without the window.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    });
}

void OpenProgressWindow::uninstall()
{
    DataAccess::setOpenProgressHandler(nullptr);
}
