/*
 * Keeps the process's one input-method service, created on first use, and applies the selection
 * rules to whichever service a caller passes. The connect function must be registered before the
 * first instance() call, which asks it once and keeps what it gets.
 */
#include "inputmethod.h"

namespace {
std::unique_ptr<InputMethodService> &current()
{
    static std::unique_ptr<InputMethodService> service;
    return service;
}

InputMethodService::SystemService &systemService()
{
    static InputMethodService::SystemService connect = nullptr;
    return connect;
}
} // namespace

InputMethodService &InputMethodService::instance()
{
    auto &service = current();
    if (!service) {
        // Outside East Asian locales nothing is ever switched, so the
        // system is not even asked.
        const bool eastAsian = isEastAsian(QLocale::system());
        if (eastAsian && systemService()) {
            service = systemService()();
        }
        // Also taken when the connect function returns nullptr. The empty service then stays, so
        // the system is not asked again until setInstance(nullptr) clears the slot.
        if (!service) {
            service = std::make_unique<NoInputMethodService>(eastAsian);
        }
    }
    return *service;
}

void InputMethodService::setInstance(std::unique_ptr<InputMethodService> service) { current() = std::move(service); }

// Has no effect on a service that already exists.
void InputMethodService::setSystemService(SystemService connect) { systemService() = connect; }

bool InputMethodService::isEastAsian(const QLocale &locale)
{
    switch (locale.language()) {
    case QLocale::Chinese:
    case QLocale::Japanese:
    case QLocale::Korean:
        return true;
    default:
        return false;
    }
}

void selectInputMethod(InputMethodService &service, const QString &name)
{
    if (!service.isEastAsianLocale()) {
        return;
    }
    const std::vector<InputMethodInfo> methods = service.installed();
    if (methods.empty()) {
        return;
    }
    for (const InputMethodInfo &m : methods) {
        // Among methods of the same display name the first listed wins.
        if (m.displayName.compare(name, Qt::CaseInsensitive) == 0) {
            service.activate(m.id);
            return;
        }
    }
    activateDefaultLayout(service);
}

void activateDefaultLayout(InputMethodService &service)
{
    if (!service.isEastAsianLocale()) {
        return;
    }
    const QString id = service.defaultLayout();
    // An empty id means the start layout is unknown, so the present one stays.
    if (!id.isEmpty()) {
        service.activate(id);
    }
}
