#pragma once

#include "component.h"

#include <QFont>
#include <QWidget>

#include <functional>
#include <map>
#include <utility>

class QScrollArea;
struct LayoutDocument;

// The window base: a top-level window built from its stored layout. It owns
// every component of the window, adapts the layout to the screen density,
// scrolls its client area when the controls do not fit, gives the focus to
// the first tab stop, and on close asks the application to end when it is
// the main window.
class TForm : public QWidget, public TComponent {
    Q_OBJECT
public:
    enum TWindowState { wsNormal, wsMinimized, wsMaximized };

    explicit TForm(TComponent *owner);
    ~TForm() override;

    // The widget the visual controls are placed on (scrolled when needed).
    QWidget *clientArea() const noexcept { return client_; }

    void readSetting(const QString &name, const SettingValue &value, SettingContext &context) override;

    // The stored place and size of the outer frame.
    QRect storedFrameGeometry() const { return {left_, top_, width_, height_}; }
    int pixelsPerInch() const noexcept { return pixelsPerInch_; }
    // The scroll range of the client area: the largest right and bottom edge
    // of the visible controls.
    QSize scrollRange() const;

    void setWindowState(TWindowState state) { windowState_ = state; }
    // Creates the window system's window, still hidden.
    void createHandle();
    // Shows the window in its window state and activates it.
    void showForm();

    // Closing the window leaves the current row of each of its datasets,
    // as moving to another row does: a changed row is posted, an untouched
    // one dropped. With `report` a failure goes to the error box and the
    // result is false (the window must stay open so the user can correct
    // or cancel); without, the failure is written to stderr and the rest
    // are still tried, for ends that cannot wait for the user.
    bool leaveEditedRows(bool report);

    // Handlers the layout may bind by name (OnCreate = FormCreate).
    std::function<void()> eventHandler(const QString &name) const;
    // Fills the member of the same name when the layout creates `component`.
    void fillReference(const QString &name, TComponent *component);

    // Height in pixels of the text "0" in `font`.
    static int measureTextHeight(const QFont &font);
    // Rounded multiply-divide, halves away from zero.
    static int mulDiv(int value, int numerator, int denominator);

Q_SIGNALS:
    // The user closed the window (close box, Alt+F4, window menu).
    void closeRequested();

protected:
    // Reads the layout for this form's class (or `layout` when given),
    // adapts it to the density, runs the loaded steps and then the creation
    // handler. The derived window calls it at the end of its constructor.
    void initializeForm(const LayoutDocument *layout = nullptr);

    // Fills `member` when the layout creates the component `name`; then
    // `prepare`, when given, runs on it before any of its stored settings
    // is read.
    template <class T>
    void bindReference(const QString &name, T *&member, std::function<void(T &)> prepare = {})
    {
        references_[name] = [&member, name, prepare = std::move(prepare)](TComponent *c) {
            member = dynamic_cast<T *>(c);
            if (!member) {
                throw EReadError(QStringLiteral("Component %1 is not of the declared class").arg(name));
            }
            if (prepare) {
                prepare(*member);
            }
        };
    }
    void bindHandler(const QString &name, std::function<void()> handler) { handlers_[name] = std::move(handler); }

    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scaleForDensity();
    void adjustToFrame();
    void updateScrollRange();
    void focusFirstControl();

    QScrollArea *scroll_ = nullptr;
    QWidget *client_ = nullptr;
    std::map<QString, std::function<void(TComponent *)>> references_;
    std::map<QString, std::function<void()>> handlers_;
    std::function<void()> onCreate_;
    QFont defaultFont_;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    int pixelsPerInch_ = 96;
    int textHeight_ = 0;
    bool fontChanged_ = false;
    bool frameAdjusted_ = false;
    bool activatedOnce_ = false;
    TWindowState windowState_ = wsNormal;
};
