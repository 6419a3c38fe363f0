#include "confirmdelete.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace {

// Qt places a dialog over its parent; this box belongs on the middle of the
// screen. The parent is kept so the box stays above the window it blocks.
class ScreenCentredBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        if (event->spontaneous()) {
            return;
        }
        QScreen *screen = parentWidget() ? parentWidget()->screen() : QApplication::primaryScreen();
        if (screen) {
            // The outer frame is what is centred; move() places it.
            const QRect area = screen->geometry();
            const QSize outer = frameGeometry().size();
            move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
        }
    }
};

} // namespace

bool confirmDelete(QWidget *parent)
{
    ScreenCentredBox box(QMessageBox::Question, QStringLiteral("Confirm"), QStringLiteral("Delete record?"),
                         QMessageBox::NoButton, parent ? parent->window() : nullptr);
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
