#pragma once

#include "settingvalue.h"

#include <QString>

#include <functional>
#include <map>
#include <vector>

class QWidget;
class TComponent;
class TForm;

// One component's block in a stored layout: its name, class and settings
// in stored order.
struct LayoutSection {
    QString name;
    QString className;
    int line = 0;
    std::vector<std::pair<QString, SettingValue>> settings;
};

// A parsed layout. The text format, one setting per line:
//
//   # comment
//   [Form1: TForm1]            the window itself comes first
//   Caption = "Form1"          strings in double quotes, \" and \\ escaped
//   Left = 192                 whole numbers
//   Color = clBtnFace          names (also True/False and component links)
//   Font.Style = []            sets of names in brackets
//   SQL = ("select * from t")  lists of strings in parentheses
//   [ADOConnection1: TADOConnection]   then each owned component in order
//
// parse() throws EReadError naming the line for anything malformed.
struct LayoutDocument {
    std::vector<LayoutSection> sections;
    static LayoutDocument parse(const QString &text, const QString &sourceName);
};

// Creates components from a layout into a form: class registry, creation
// in stored order, settings in stored order, links to later components
// resolved after the whole layout has been read.
class LayoutReader {
public:
    using Factory = std::function<TComponent *(TForm *owner)>;
    // Registers a class the layout may name.
    static void registerClass(const QString &className, Factory factory);

    // Loads the layout resource of `form`'s class (":/layouts/<class>.layout").
    // Throws Exception "Resource <class> not found" when there is none.
    static void readForm(TForm &form);
    // Reads a layout document into `form`; returns the components created,
    // in stored order.
    static std::vector<TComponent *> apply(TForm &form, const LayoutDocument &layout);
};
