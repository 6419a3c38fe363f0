/*
 * A timer looks for the active modal widget, so the poll runs inside the nested event loop of a
 * blocking box and can press its button from there. What the box showed is stored before the
 * click, because the click ends the box.
 */
#include "modalanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

ModalAnswerer::ModalAnswerer(QString buttonText) : buttonText_(std::move(buttonText))
{
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer_.start();
}

ModalAnswerer::~ModalAnswerer() { timer_.stop(); }

QStringList ModalAnswerer::captions() const
{
    QStringList out;
    for (const Seen &s : seen_) {
        out << s.caption;
    }
    return out;
}

QStringList ModalAnswerer::texts() const
{
    QStringList out;
    for (const Seen &s : seen_) {
        out << s.text;
    }
    return out;
}

void ModalAnswerer::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box->property("tbAnswered").toBool()) {
        return;
    }
    // Marked before the click, so a later tick that still finds this box visible does not record
    // or press it twice.
    box->setProperty("tbAnswered", true);
    Seen s;
    s.caption = box->windowTitle();
    s.text = box->text();
    s.icon = box->icon();
    s.format = box->textFormat();
    // Order of choice: the button with the wanted text, then the default button, then the first
    // one.
    QAbstractButton *chosen = box->defaultButton();
    for (QAbstractButton *b : box->buttons()) {
        s.buttons << b->text().remove(QLatin1Char('&'));
        if (!buttonText_.isEmpty() && b->text().remove(QLatin1Char('&')) == buttonText_) {
            chosen = b;
        }
    }
    if (!chosen && !box->buttons().isEmpty()) {
        chosen = box->buttons().constFirst();
    }
    seen_.push_back(s);
    if (chosen) {
        chosen->click();
    } else {
        box->reject();
    }
}
