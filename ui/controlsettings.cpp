/*
 * Applies one stored setting at a time, given as a name and a value, to a widget's placement or to
 * a font. An unknown placement name returns false, so the caller can try it elsewhere, while an
 * unknown font setting throws EReadError with the layout line.
 */
#include "controlsettings.h"

#include <QFontInfo>
#include <QWidget>

#include <cstdlib>

bool readPlacementSetting(QWidget &control, const QString &name, const SettingValue &value)
{
    // Each branch passes the current value for the other coordinate, so the settings may come in
    // any order: Left 8, then Top 16, ends at (8, 16).
    if (name == QLatin1String("Left")) {
        control.move(value.toInt(), control.y());
    } else if (name == QLatin1String("Top")) {
        control.move(control.x(), value.toInt());
    } else if (name == QLatin1String("Width")) {
        control.resize(value.toInt(), control.height());
    } else if (name == QLatin1String("Height")) {
        control.resize(control.width(), value.toInt());
    } else if (name == QLatin1String("TabOrder")) {
        control.setProperty("tabOrder", value.toInt());
    } else {
        return false;
    }
    return true;
}

void applyFontSetting(QFont &f, const QString &owner, const QString &name, const SettingValue &value)
{
    if (name == QLatin1String("Name")) {
        const QString family = value.toString();
        if (f.family() != family) {
            f.setFamily(family);
        }
    } else if (name == QLatin1String("Height")) {
        // Negative heights are character heights in pixels; positive ones
        // cell heights, which the font engine treats the same here.
        const int pixels = std::abs(value.toInt());
        if (pixels == 0) {
            throw EReadError(QStringLiteral("Layout line %1: %2.Height must not be 0").arg(value.line).arg(owner));
        }
        // QFontInfo gives the size in use even when the font was set in points, where QFont's own
        // pixelSize() is -1. A Height of -11 leaves a font already 11 pixels high untouched.
        if (QFontInfo(f).pixelSize() != pixels) {
            f.setPixelSize(pixels);
        }
    } else if (name == QLatin1String("Style")) {
        const QStringList styles = value.toSet();
        // All names are checked before the first flag changes, so an unknown one leaves the font
        // as it was.
        for (const QString &s : styles) {
            if (s != QLatin1String("fsBold") && s != QLatin1String("fsItalic") && s != QLatin1String("fsUnderline")
                && s != QLatin1String("fsStrikeOut")) {
                throw EReadError(QStringLiteral("Layout line %1: unknown font style %2").arg(value.line).arg(s));
            }
        }
        // The set replaces the whole style: [fsBold] also turns italic, underline and strike-out
        // off, and an empty set clears all four.
        f.setBold(styles.contains(QLatin1String("fsBold")));
        f.setItalic(styles.contains(QLatin1String("fsItalic")));
        f.setUnderline(styles.contains(QLatin1String("fsUnderline")));
        f.setStrikeOut(styles.contains(QLatin1String("fsStrikeOut")));
    } else if (name == QLatin1String("Charset")) {
        // Text is Unicode throughout; the character set only needs to be valid.
        value.toIdentifier();
    } else if (name == QLatin1String("Color")) {
        // A QFont holds no colour, so this one value is accepted and nothing is stored.
        if (value.toIdentifier() != QLatin1String("clWindowText")) {
            throw EReadError(QStringLiteral("Layout line %1: unsupported font colour %2").arg(value.line).arg(value.text));
        }
    } else {
        throw EReadError(QStringLiteral("Layout line %1: %2 has no setting %3").arg(value.line).arg(owner, name));
    }
}
