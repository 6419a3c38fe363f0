/*
 * Lets assistive technology press a navigator button: a factory wraps each TNavButton for Qt's
 * accessibility layer, and the press action runs the button's click().
 */
#include "navbuttonaccessible.h"

#include "dbnavigator.h"
#include "navbutton.h"

#include <QAccessible>

namespace {

QAccessibleInterface *navButtonFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("TNavButton")) {
        if (auto *button = qobject_cast<TNavButton *>(object)) {
            return new TNavButtonAccessible(button);
        }
    }
    // Null lets Qt go on to its other factories.
    return nullptr;
}

} // namespace

TNavButtonAccessible::TNavButtonAccessible(TNavButton *button) : QAccessibleWidget(button, QAccessible::Button) {}

void TNavButtonAccessible::install()
{
    // Each button's constructor calls install(); the static initializer registers the factory only
    // once.
    static const bool installed = [] {
        QAccessible::installFactory(navButtonFactory);
        return true;
    }();
    (void)installed;
}

QStringList TNavButtonAccessible::actionNames() const
{
    return widget()->isEnabled() ? QStringList{pressAction()} : QStringList{};
}

void TNavButtonAccessible::doAction(const QString &actionName)
{
    // The cast holds because the constructor takes only a TNavButton.
    auto *button = static_cast<TNavButton *>(widget());
    if (actionName == pressAction() && button->isEnabled()) {
        button->click();
    }
}
