#pragma once

#include "settingvalue.h"

#include <QFont>
#include <QString>

class QWidget;

// Stored settings shared by the window and its controls.

// Applies Left, Top, Width, Height or TabOrder to a control; returns false
// for any other setting. TabOrder is kept as the "tabOrder" property, which
// the window reads to find its first tab stop.
bool readPlacementSetting(QWidget &control, const QString &name, const SettingValue &value);

// Applies one font setting (the part after "Font." or "TitleFont.": Name,
// Height, Style, Charset, Color) to `font`. `owner` names the font in
// messages ("Font", "TitleFont"). Throws EReadError for anything else.
void applyFontSetting(QFont &font, const QString &owner, const QString &name, const SettingValue &value);
