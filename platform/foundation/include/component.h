#pragma once

#include <QString>

#include "settingvalue.h"

#include <exception>
#include <functional>
#include <utility>
#include <vector>

// Base of every component the window owns: a name, an owner that frees it,
// the components it owns in creation order, the loading flag, the loaded
// step, and free notifications to components that refer to it.
//
// Ownership: an owner destroys what it owns, the last created first. Visual
// controls are also Qt widgets; their owner deletes them before Qt's own
// parent/child clean-up could reach them, so nothing is deleted twice.
class TComponent {
public:
    explicit TComponent(TComponent *owner);
    virtual ~TComponent();
    TComponent(const TComponent &) = delete;
    TComponent &operator=(const TComponent &) = delete;

    const QString &name() const noexcept { return name_; }
    virtual void setName(const QString &name);
    // The class name as written in the stored layout (TForm1, TADOConnection...).
    virtual const char *className() const noexcept = 0;

    TComponent *owner() const noexcept { return owner_; }
    const std::vector<TComponent *> &components() const noexcept { return components_; }
    TComponent *findComponent(const QString &name) const;

    // Applies one stored setting, in stored order. Throws EReadError for a
    // setting the class does not have or a value of the wrong kind.
    virtual void readSetting(const QString &name, const SettingValue &value, SettingContext &context);

    // True while the stored layout is being read and until the loaded step.
    bool isLoading() const noexcept { return loading_; }
    void beginLoading() noexcept { loading_ = true; }
    // The loaded step: clears the loading flag and acts on remembered settings.
    virtual void loaded();

    bool isDestroying() const noexcept { return destroying_; }
    // Marks this component and everything it owns as being destroyed.
    void markDestroying() noexcept;

    // Tell `other` when this component goes away, and the other way round.
    void freeNotification(TComponent *other);
    void removeFreeNotification(TComponent *other);

protected:
    // Called on every component that asked for free notification when
    // `component` is being destroyed: drop every reference to it.
    virtual void notification(TComponent *component);
    // Destroys the owned components, the last created first. Controls call
    // this from their own destructor so the components go while the widget
    // parts still exist.
    void destroyComponents();
    void removeComponent(TComponent *component);

private:
    QString name_;
    TComponent *owner_ = nullptr;
    std::vector<TComponent *> components_;
    std::vector<TComponent *> freeNotifies_;
    bool loading_ = false;
    bool destroying_ = false;
};

// The one place an exception caught at the edge of an event handler, or in
// a loaded step, is handed on. The application installs the handler that
// shows the error box; without one the exception is written to stderr.
using ExceptionHandler = std::function<void(std::exception_ptr, TComponent *sender)>;
void setExceptionHandler(ExceptionHandler handler);
void handleException(std::exception_ptr error, TComponent *sender);

// Runs `body`, handing any exception to the handler. Every Qt event handler
// we override runs its body through this, so exceptions never cross a Qt frame.
template <typename F>
void guarded(TComponent *sender, F &&body) noexcept
{
    try {
        body();
    } catch (...) {
        handleException(std::current_exception(), sender);
    }
}

// A setting that names another component, which must be a `T` (`kind`,
// "a data source", names what it must be in the message otherwise):
// `apply` gets it once the layout has given it, through `context`.
template <typename T, typename Apply>
void readReference(SettingContext &context, const SettingValue &value, const char *kind, Apply apply)
{
    context.reference(value.toIdentifier(), value.line,
                      [apply = std::move(apply), kind, line = value.line](TComponent *c) {
                          auto *target = dynamic_cast<T *>(c);
                          if (!target) {
                              throw EReadError(QStringLiteral("Layout line %1: %2 is not ").arg(line).arg(c->name())
                                               + QLatin1String(kind));
                          }
                          apply(target);
                      });
}
