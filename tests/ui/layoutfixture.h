#pragma once

#include "component.h"
#include "controlsettings.h"
#include "layoutreader.h"

#include <QString>
#include <QWidget>

// What the layout and navigator tests build their windows from.
namespace tbtest {

// The main window's stored section as the program's own layout has it: the
// outer frame at (192, 107), 407 x 360, the font 8-point MS Sans Serif stored
// at 96 dpi with a text height of 13, and the creation handler FormCreate.
// The tests compare geometry against these numbers, so every window under
// test starts from the same section; its controls follow after a blank line.
inline QString mainWindowSection(const QString &formClass)
{
    return QStringLiteral("[Main: %1]\n"
                          "Left = 192\n"
                          "Top = 107\n"
                          "Width = 407\n"
                          "Height = 360\n"
                          "Caption = \"Form1\"\n"
                          "Color = clBtnFace\n"
                          "Font.Charset = DEFAULT_CHARSET\n"
                          "Font.Color = clWindowText\n"
                          "Font.Height = -11\n"
                          "Font.Name = \"MS Sans Serif\"\n"
                          "Font.Style = []\n"
                          "OldCreateOrder = False\n"
                          "OnCreate = FormCreate\n"
                          "PixelsPerInch = 96\n"
                          "TextHeight = 13\n")
        .arg(formClass);
}

// A plain control that stands where the grid sits: a tab stop that takes the
// focus and reads its place and size. Tests give it a class name of their
// own and may read further settings before handing on to this one.
class TFocusControl : public QWidget, public TComponent {
public:
    explicit TFocusControl(TComponent *owner) : TComponent(owner) { setFocusPolicy(Qt::StrongFocus); }
    void readSetting(const QString &name, const SettingValue &v, SettingContext &context) override
    {
        if (!readPlacementSetting(*this, name, v)) {
            TComponent::readSetting(name, v, context);
        }
    }
};

// Makes class T known to the layout reader under `className`, for layouts
// that name it.
template <class T>
void registerLayoutClass(const QString &className)
{
    LayoutReader::registerClass(className, [](TForm *owner) -> TComponent * { return new T(owner); });
}

} // namespace tbtest
