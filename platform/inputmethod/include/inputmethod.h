#pragma once

#include <QLocale>
#include <QString>

#include <memory>
#include <vector>

// One input method or keyboard layout the system offers.
struct InputMethodInfo {
    QString id;          // what activate() takes
    QString displayName; // what a control's ImeName is compared with
};

// The system's input-method services, as the grid and its cell editor need
// them: the installed input methods with their display names, the layout
// that was active when the program started, switching to one, and whether
// the locale is an East Asian double-byte one (the only case in which the
// grid switches at all).
class InputMethodService {
public:
    virtual ~InputMethodService() = default;

    virtual std::vector<InputMethodInfo> installed() = 0;
    // The id of the layout active at start-up; empty when unknown.
    virtual QString defaultLayout() = 0;
    virtual void activate(const QString &id) = 0;
    // Read once when the service is created.
    virtual bool isEastAsianLocale() const = 0;

    // The service of this process: in an East Asian locale the system's
    // (see setSystemService) when it answers, otherwise one with nothing
    // installed. Created on first use.
    static InputMethodService &instance();
    // Replaces the process's service (tests); nullptr goes back to the
    // system's on next use.
    static void setInstance(std::unique_ptr<InputMethodService> service);
    // How instance() reaches the system's input methods: a function that
    // returns the service, or nullptr when the system offers none. Set by
    // the program before its window is created (the IBus service, which
    // needs D-Bus, is linked by the program alone); without it every
    // process has no input methods to switch.
    using SystemService = std::unique_ptr<InputMethodService> (*)();
    static void setSystemService(SystemService connect);

    // Chinese, Japanese and Korean use double-byte character sets.
    static bool isEastAsian(const QLocale &locale);
};

// No input method installed: nothing to list, nothing to switch.
class NoInputMethodService : public InputMethodService {
public:
    explicit NoInputMethodService(bool eastAsian = InputMethodService::isEastAsian(QLocale::system()))
        : eastAsian_(eastAsian)
    {
    }
    std::vector<InputMethodInfo> installed() override { return {}; }
    QString defaultLayout() override { return {}; }
    void activate(const QString &) override {}
    bool isEastAsianLocale() const override { return eastAsian_; }

private:
    bool eastAsian_;
};

// The selection rules. Both do nothing outside an East Asian locale.
//
// Selecting by a name: with at least one input method installed, the one
// whose display name equals `name` (ignoring case) is activated, or the
// default layout when none matches; with none installed nothing happens.
void selectInputMethod(InputMethodService &service, const QString &name);
// Back to the layout of the program's start.
void activateDefaultLayout(InputMethodService &service);
