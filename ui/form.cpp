#include "form.h"

#include "controlsettings.h"
#include "dataset.h"
#include "exception.h"
#include "layoutreader.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QScrollArea>
#include <QMetaMethod>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// The resources live in a static library; nothing would pull them in
// unless they are registered explicitly.
static void registerResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)done;
}

TForm::TForm(TComponent *owner) : QWidget(nullptr), TComponent(owner)
{
    registerResources();
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The client area scrolls when the controls do not fit in it.
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setFocusPolicy(Qt::NoFocus);
    client_ = new QWidget;
    client_->installEventFilter(this);
    scroll_->setWidget(client_);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_);
    setBackgroundRole(QPalette::Button);
    client_->setBackgroundRole(QPalette::Button);
    scroll_->viewport()->setBackgroundRole(QPalette::Button);
    defaultFont_ = font();
    pixelsPerInch_ = logicalDpiY();
}

TForm::~TForm()
{
    markDestroying();
    hide();
    // Child controls first, the last created first; then the remaining
    // components, the last created first. Done here, while the widget still
    // exists, so Qt's own clean-up of children finds nothing of ours left.
    std::vector<TComponent *> controls;
    for (TComponent *c : components()) {
        if (auto *w = dynamic_cast<QWidget *>(c); w && w->parentWidget()) {
            controls.push_back(c);
        }
    }
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
        removeComponent(*it);
        delete *it;
    }
    destroyComponents();
}

void TForm::createHandle() { (void)winId(); }

std::function<void()> TForm::eventHandler(const QString &name) const
{
    auto it = handlers_.find(name);
    return it == handlers_.end() ? std::function<void()>() : it->second;
}

void TForm::fillReference(const QString &name, TComponent *component)
{
    auto it = references_.find(name);
    if (it != references_.end()) {
        it->second(component);
    }
    if (auto *w = dynamic_cast<QWidget *>(component)) {
        w->setParent(client_);
    }
}

int TForm::mulDiv(int value, int numerator, int denominator)
{
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    const long long q = product >= 0 ? (product + half) / denominator : (product - half) / denominator;
    return static_cast<int>(q);
}

int TForm::measureTextHeight(const QFont &font)
{
    // The cell height of "0": the font's ascent plus descent, as the text
    // extent reports it.
    return QFontMetrics(font).size(Qt::TextSingleLine, QStringLiteral("0")).height();
}

void TForm::readSetting(const QString &name, const SettingValue &value, SettingContext &context)
{
    if (name == QLatin1String("Left")) {
        left_ = value.toInt();
        move(left_, top_);
    } else if (name == QLatin1String("Top")) {
        top_ = value.toInt();
        move(left_, top_);
    } else if (name == QLatin1String("Width")) {
        width_ = value.toInt();
        resize(width_, height());
    } else if (name == QLatin1String("Height")) {
        height_ = value.toInt();
        resize(width(), height_);
    } else if (name == QLatin1String("Caption")) {
        setWindowTitle(value.toString());
    } else if (name == QLatin1String("Color")) {
        const QString color = value.toIdentifier();
        if (color != QLatin1String("clBtnFace")) {
            throw EReadError(QStringLiteral("Layout line %1: unsupported colour %2").arg(value.line).arg(color));
        }
        setBackgroundRole(QPalette::Button);
    } else if (name.startsWith(QLatin1String("Font."))) {
        QFont f = font();
        ::applyFontSetting(f, QStringLiteral("Font"), name.mid(5), value);
        if (f != font()) {
            setFont(f);
        }
    } else if (name == QLatin1String("OldCreateOrder")) {
        // Read for its check only: nothing in the window depends on it.
        (void)value.toBool();
    } else if (name == QLatin1String("OnCreate")) {
        onCreate_ = context.handler(value.toIdentifier(), value.line);
    } else if (name == QLatin1String("PixelsPerInch")) {
        pixelsPerInch_ = value.toInt();
        if (pixelsPerInch_ <= 0) {
            throw EReadError(QStringLiteral("Layout line %1: PixelsPerInch must be positive").arg(value.line));
        }
    } else if (name == QLatin1String("TextHeight")) {
        textHeight_ = value.toInt();
    } else {
        TComponent::readSetting(name, value, context);
    }
}

void TForm::initializeForm(const LayoutDocument *layout)
{
    if (layout) {
        LayoutReader::apply(*this, *layout);
    } else {
        LayoutReader::readForm(*this);
    }
    fontChanged_ = font() != defaultFont_;
    scaleForDensity();
    // The loaded steps, the window first, then each component in stored
    // order. Components report their own failures (error box) and go on.
    TComponent::loaded();
    const std::vector<TComponent *> owned = components();
    for (TComponent *c : owned) {
        c->loaded();
    }
    updateScrollRange();
    if (onCreate_) {
        guarded(this, onCreate_);
    }
}

void TForm::scaleForDensity()
{
    if (textHeight_ <= 0) {
        return;
    }
    const int screenPpi = logicalDpiY();
    if (fontChanged_ && screenPpi != pixelsPerInch_) {
        QFont f = font();
        f.setPixelSize(std::abs(mulDiv(QFontInfo(f).pixelSize(), screenPpi, pixelsPerInch_)));
        setFont(f);
    }
    pixelsPerInch_ = screenPpi;
    const int measured = measureTextHeight(font());
    if (measured == textHeight_) {
        return;
    }
    for (QObject *o : client_->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        if (!w || !dynamic_cast<TComponent *>(w)) {
            continue;
        }
        const QRect r = w->geometry();
        const int l = mulDiv(r.left(), measured, textHeight_);
        const int t = mulDiv(r.top(), measured, textHeight_);
        const int right = mulDiv(r.left() + r.width(), measured, textHeight_);
        const int bottom = mulDiv(r.top() + r.height(), measured, textHeight_);
        w->setGeometry(l, t, right - l, bottom - t);
    }
}

QSize TForm::scrollRange() const
{
    int right = 0;
    int bottom = 0;
    for (QObject *o : client_->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        if (w && !w->isHidden()) {
            right = std::max(right, w->geometry().right() + 1);
            bottom = std::max(bottom, w->geometry().bottom() + 1);
        }
    }
    return {right, bottom};
}

void TForm::updateScrollRange() { client_->setMinimumSize(scrollRange()); }

bool TForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == client_ && event->type() == QEvent::ChildAdded) {
        if (auto *w = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child())) {
            w->installEventFilter(this);
        }
    } else if (watched != client_ && watched->parent() == client_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            updateScrollRange();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm::showForm()
{
    switch (windowState_) {
    case wsMinimized:
        showMinimized();
        return;
    case wsMaximized:
        showMaximized();
        break;
    case wsNormal:
        show();
        break;
    }
    // Without a window manager nobody else activates the window.
    activateWindow();
    raise();
}


void TForm::focusFirstControl()
{
    std::vector<QWidget *> candidates;
    for (QObject *o : client_->children()) {
        auto *w = qobject_cast<QWidget *>(o);
        if (w && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            candidates.push_back(w);
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](QWidget *a, QWidget *b) {
        return a->property("tabOrder").toInt() < b->property("tabOrder").toInt();
    });
    if (!candidates.empty()) {
        candidates.front()->setFocus(Qt::ActiveWindowFocusReason);
    }
}

void TForm::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange) {
        // Back from minimised the frame is the normal one already. Back
        // from maximised it is still the maximised one (no side borders)
        // until the move and resize that follow, which place the window.
        const Qt::WindowStates old = static_cast<QWindowStateChangeEvent *>(event)->oldState();
        if (!(old & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
            adjustToFrame();
        }
    }
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !activatedOnce_) {
        activatedOnce_ = true;
        if (!client_->focusWidget()) {
            focusFirstControl();
        }
    }
    QWidget::changeEvent(event);
}

bool TForm::leaveEditedRows(bool report)
{
    bool left = true;
    for (TComponent *c : components()) {
        auto *ds = dynamic_cast<TDataSet *>(c);
        if (!ds || (ds->state() != dsEdit && ds->state() != dsInsert)) {
            continue;
        }
        try {
            ds->checkBrowseMode();
        } catch (...) {
            left = false;
            if (report) {
                handleException(std::current_exception(), this);
                return false;
            }
            try {
                throw;
            } catch (const Exception &e) {
                std::fprintf(stderr, "%s: change not saved: %s\n", qPrintable(c->name()), qPrintable(e.message()));
            } catch (...) {
                std::fprintf(stderr, "%s: change not saved\n", qPrintable(c->name()));
            }
        }
    }
    return left;
}

void TForm::closeEvent(QCloseEvent *event)
{
    // Closing is leaving the row being edited: its change is posted first,
    // and a change that cannot be posted keeps the window open, with the
    // reason in the error box, rather than being dropped unseen.
    bool closing = true;
    guarded(this, [&] { closing = leaveEditedRows(true); });
    if (!closing) {
        event->ignore();
        return;
    }
    // The window stays on screen until the program's end destroys it.
    if (isSignalConnected(QMetaMethod::fromSignal(&TForm::closeRequested))) {
        // The main window: the program ends instead of the window hiding.
        event->ignore();
        Q_EMIT closeRequested();
    } else {
        QWidget::closeEvent(event);
    }
}

void TForm::adjustToFrame()
{
    // The stored place and size are the outer frame's, and only a normal
    // window has the frame they are meant for: a window first shown
    // maximised or minimised is placed when it is first restored.
    if (frameAdjusted_ || !isVisible() || (QWidget::windowState() & ~Qt::WindowActive)) {
        return;
    }
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    if (frame.size() == inner.size()) {
        return; // no frame reported (yet, or no window manager at all)
    }
    frameAdjusted_ = true;
    resize(width_ - (frame.width() - inner.width()), height_ - (frame.height() - inner.height()));
    move(left_, top_);
}

void TForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    adjustToFrame();
}

void TForm::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    adjustToFrame();
}

void TForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    adjustToFrame();
}
