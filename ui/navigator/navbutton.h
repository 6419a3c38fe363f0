#pragma once

#include <QBasicTimer>
#include <QPixmap>
#include <QString>
#include <QWidget>

class TDBNavigator;

// The navigator's buttons, by index.
enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };

// One captionless picture button of the navigator. It never takes the
// focus, clicks on a left-button release over itself, and, when allowed,
// repeats its action while held down (400 ms, then every 100 ms, paused
// while the pointer is off the button). Clicks go to the navigator.
class TNavButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int repeatDelay = 400;    // ms from the press to the first repeat
    static constexpr int repeatInterval = 100; // ms between later repeats

    TNavButton(TDBNavigator *navigator, TNavigateBtn index, QWidget *parent);

    TNavigateBtn index() const noexcept { return index_; }
    const QString &hint() const noexcept { return hint_; }
    void setHint(const QString &hint) { hint_ = hint; }
    void setAllowRepeat(bool value) { allowRepeat_ = value; }
    // The picture for the enabled button (also while pressed) and the one
    // for the disabled button.
    void setGlyph(const QPixmap &enabled, const QPixmap &disabled);
    const QPixmap &glyph() const noexcept { return glyph_; }
    const QPixmap &disabledGlyph() const noexcept { return disabledGlyph_; }
    // Drawn sunken: held down with the pointer over it.
    bool isDown() const noexcept { return down_; }
    // A click as the mouse gives it, for assistive technology's press
    // action; failures go to the error box.
    void click();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setDown(bool down);
    void endPress();

    TDBNavigator *navigator_;
    TNavigateBtn index_;
    QString hint_;
    QPixmap glyph_;
    QPixmap disabledGlyph_;
    QBasicTimer repeatTimer_;
    bool allowRepeat_ = false;
    bool pressed_ = false; // the left button went down on us and is still held
    bool down_ = false;
};
