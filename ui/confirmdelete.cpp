#include "confirmdelete.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

namespace {

// Qt places a dialog over its parent; this box belongs on the middle of the
// screen. The parent is kept so the box stays above the window it blocks.
//
// What is centred is the outer frame, title bar included. A window manager
// adds the frame only after the box is shown, so the box is centred once as
// it shows (by what is known then) and once more as soon as its frame is
// known; after that it stays where the user puts it. The manager's word on
// the frame (_NET_FRAME_EXTENTS) raises no event of its own: on a busy
// machine it can arrive after the last move, activation and paint, so the
// box also looks for it a few times in its first second.
class ScreenCentredBox : public QMessageBox {
public:
    ScreenCentredBox(Icon icon, const QString &title, const QString &text, StandardButtons buttons, QWidget *parent)
        : QMessageBox(icon, title, text, buttons, parent)
    {
        frameWatch_.setInterval(kFrameWatchMs);
        connect(&frameWatch_, &QTimer::timeout, this, [this] {
            // The manager may also place the box by its own policy (under
            // the pointer, say) after we did: while the watch runs, a box
            // that is not centred is centred again.
            framed_ = false;
            centreFramed();
            if (++frameWatchTicks_ >= kFrameWatchTicks) {
                frameWatch_.stop();
            }
        });
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        if (event->spontaneous()) {
            return;
        }
        framed_ = false;
        const QRect area = screenArea();
        const QSize outer = frameGeometry().size();
        move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
        frameWatchTicks_ = 0;
        frameWatch_.start();
    }

    bool event(QEvent *event) override
    {
        const bool handled = QMessageBox::event(event);
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowActivate:
        case QEvent::Paint:
            centreFramed();
            break;
        default:
            break;
        }
        return handled;
    }

private:
    QRect screenArea() const
    {
        const QScreen *screen = parentWidget() ? parentWidget()->screen() : QApplication::primaryScreen();
        return screen ? screen->geometry() : QRect();
    }

    // The window knows its frame as soon as the manager announces it; the
    // widget learns it only at its next move, which may never come.
    void centreFramed()
    {
        QWindow *w = windowHandle();
        if (framed_ || !isVisible() || !w) {
            return;
        }
        const QMargins frame = w->frameMargins();
        if (frame.isNull()) {
            return;
        }
        framed_ = true;
        const QRect area = screenArea();
        const QSize outer = size().grownBy(frame);
        const QPoint centred(area.x() + (area.width() - outer.width()) / 2,
                             area.y() + (area.height() - outer.height()) / 2);
        if (w->framePosition() != centred) {
            w->setFramePosition(centred);
        }
    }

    static constexpr int kFrameWatchMs = 25;
    static constexpr int kFrameWatchTicks = 40;
    bool framed_ = false;
    QTimer frameWatch_;
    int frameWatchTicks_ = 0;
};

} // namespace

bool confirmDelete(QWidget *parent)
{
    ScreenCentredBox box(QMessageBox::Question, QStringLiteral("Confirm"), QStringLiteral("Delete record?"),
                         QMessageBox::NoButton, parent ? parent->window() : nullptr);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // Own texts: no mnemonics, no translation, the same words everywhere.
    QPushButton *ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel);
    // Desktop themes may right-align dialog buttons; this box has them
    // centred along its bottom edge.
    if (auto *buttons = box.findChild<QDialogButtonBox *>()) {
        buttons->setCenterButtons(true);
    }
    // Without a window manager nobody hands the activation back when the box
    // closes, so we do. Just after another box closed, the window's own
    // activation may still be on its way: then the parent's window and its
    // last focused control are the ones to come back to.
    QPointer<QWidget> activeWindow = QApplication::activeWindow();
    if (!activeWindow && parent) {
        activeWindow = parent->window();
    }
    QPointer<QWidget> focus = QApplication::focusWidget();
    if (!focus && activeWindow) {
        focus = activeWindow->focusWidget();
    }
    box.exec();
    if (activeWindow) {
        activeWindow->activateWindow();
    }
    if (focus) {
        focus->setFocus(Qt::OtherFocusReason);
    }
    return box.clickedButton() == ok;
}
