#include "navbutton.h"

#include "dbnavigator.h"
#include "exception.h"
#include "glyphcolours.h"
#include "navbuttonaccessible.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

TNavButton::TNavButton(TDBNavigator *navigator, TNavigateBtn index, QWidget *parent)
    : QWidget(parent), navigator_(navigator), index_(index)
{
    // The focus stays where it was (normally the grid) when a button is pressed.
    setFocusPolicy(Qt::NoFocus);
    TNavButtonAccessible::install();
}

void TNavButton::click()
{
    guarded(navigator_, [&] {
        if (isEnabled()) {
            navigator_->btnClick(index_);
        }
    });
}

void TNavButton::setGlyph(const QPixmap &enabled, const QPixmap &disabled)
{
    glyph_ = enabled;
    disabledGlyph_ = disabled;
    update();
}

void TNavButton::setDown(bool down)
{
    if (down != down_) {
        down_ = down;
        update();
    }
}

void TNavButton::endPress()
{
    pressed_ = false;
    repeatTimer_.stop();
    setDown(false);
}

void TNavButton::paintEvent(QPaintEvent *)
{
    guarded(navigator_, [&] {
        QPainter painter(this);
        QStyleOptionButton option;
        option.initFrom(this);
        option.state |= down_ ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &painter, this);
        const QPixmap &picture = isEnabled() ? glyph_ : disabledGlyph_;
        if (picture.isNull()) {
            return;
        }
        QPoint at((width() - picture.width()) / 2, (height() - picture.height()) / 2);
        if (down_) {
            at += QPoint(1, 1); // the picture sinks with the face
        }
        painter.drawPixmap(at, glyphForFace(picture, palette(), isEnabled()));
    });
}

void TNavButton::mousePressEvent(QMouseEvent *event)
{
    guarded(navigator_, [&] {
        if (event->button() != Qt::LeftButton || !isEnabled()) {
            event->ignore();
            return;
        }
        // A double click arrives as a second press: it clicks again.
        pressed_ = true;
        setDown(true);
        if (allowRepeat_) {
            // Precise: a coarse timer may fire up to 5 % early.
            repeatTimer_.start(repeatDelay, Qt::PreciseTimer, this);
            if (!repeatTimer_.isActive()) {
                // This press still clicks on release; it just does not repeat.
                throw Exception(QStringLiteral("Not enough timers available"));
            }
        }
    });
}

void TNavButton::mouseMoveEvent(QMouseEvent *event)
{
    guarded(navigator_, [&] {
        if (pressed_) {
            setDown(rect().contains(event->position().toPoint()));
        }
    });
}

void TNavButton::mouseReleaseEvent(QMouseEvent *event)
{
    guarded(navigator_, [&] {
        if (event->button() != Qt::LeftButton || !pressed_) {
            event->ignore();
            return;
        }
        const bool over = rect().contains(event->position().toPoint());
        endPress();
        if (over && isEnabled()) {
            navigator_->btnClick(index_);
        }
    });
}

void TNavButton::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != repeatTimer_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    guarded(navigator_, [&] {
        if (!pressed_) {
            repeatTimer_.stop();
            return;
        }
        repeatTimer_.start(repeatInterval, Qt::PreciseTimer, this);
        // Off the button the repetition only pauses.
        if (!down_ || !isEnabled()) {
            return;
        }
        try {
            navigator_->btnClick(index_);
        } catch (...) {
            // A failing repeat ends the press before the error box shows, so
            // the box does not keep a held button repeating behind it.
            endPress();
            throw;
        }
    });
}

void TNavButton::changeEvent(QEvent *event)
{
    guarded(navigator_, [&] {
        QWidget::changeEvent(event);
        // Reaching the beginning or the end disables Prior or Next under the
        // held mouse button: the repetition stops and the release does nothing.
        if (event->type() == QEvent::EnabledChange && !isEnabled()) {
            endPress();
        }
    });
}
