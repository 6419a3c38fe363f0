#pragma once

#ifndef TB_IBUS_INTERNAL
#error "inputmethodibus.h is private to platform/ibus/: use the public headers in platform/ibus/include"
#endif

#include "inputmethod.h"

#include <memory>

// Input methods through the IBus daemon's own D-Bus bus: its engines are
// the installed input methods (their long names are the display names),
// the global engine at connection time is the default layout, and
// switching sets the global engine.
class IBusInputMethodService : public InputMethodService {
public:
    // The daemon's bus address: IBUS_ADDRESS when set, else what
    // `ibus address` prints; empty when IBus is not running.
    static QString busAddress();
    // A service connected to the daemon at `address`, or nullptr when
    // nothing answers there.
    static std::unique_ptr<IBusInputMethodService> connect(const QString &address, bool eastAsian);
    ~IBusInputMethodService() override;

    std::vector<InputMethodInfo> installed() override;
    QString defaultLayout() override { return defaultEngine_; }
    void activate(const QString &id) override;
    bool isEastAsianLocale() const override { return eastAsian_; }

    // The engine now active, read from the daemon.
    QString globalEngine();

private:
    IBusInputMethodService(const QString &connectionName, bool eastAsian);

    // The D-Bus connection is known by name only, so users of this header
    // need no QtDBus.
    QString connectionName_;
    QString defaultEngine_;
    bool eastAsian_;
};
