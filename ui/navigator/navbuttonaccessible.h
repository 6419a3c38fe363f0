#pragma once

#include <QAccessibleWidget>

class TNavButton;

// What screen readers see of a navigator button: a push button named after
// its action ("Next record"), enabled or not as the button is, that can be
// pressed. The buttons show no tool tips, so no description is given.
class TNavButtonAccessible : public QAccessibleWidget {
public:
    explicit TNavButtonAccessible(TNavButton *button);

    // Registers the factory that gives every navigator button this interface.
    static void install();

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
};
