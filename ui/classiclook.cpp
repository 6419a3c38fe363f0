/*
 * Switches the application to Qt's "Windows" style and decides whether the palette in force
 * survives the change. A palette equal to the Fusion style's standard one in every group and role
 * is replaced by the new style's own; a single differing colour keeps the desktop's.
 */
#include "classiclook.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <memory>

namespace {

// Qt's palette when the desktop gives none is the one its Fusion style
// stands for; every colour is compared.
bool isQtsDefault(const QPalette &palette)
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    if (!fusion) {
        return false;
    }
    const QPalette standard = fusion->standardPalette();
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto g = static_cast<QPalette::ColorGroup>(group);
            const auto r = static_cast<QPalette::ColorRole>(role);
            if (palette.color(g, r) != standard.color(g, r)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

void applyClassicLook()
{
    // If the style cannot be created, both style and palette stay as they are.
    QStyle *style = QStyleFactory::create(QStringLiteral("Windows"));
    if (!style) {
        return;
    }
    // Judged before setStyle, which may itself change the application palette.
    const bool desktopColours = !isQtsDefault(QApplication::palette());
    QApplication::setStyle(style);
    if (!desktopColours) {
        QApplication::setPalette(style->standardPalette());
    }
}
