#pragma once

#include "exception.h"

#include <QString>
#include <QStringList>

#include <functional>

class TComponent;

// One value of a stored setting, as the layout reader parsed it.
struct SettingValue {
    enum Kind { Integer, String, Identifier, Set, List };
    Kind kind = Identifier;
    qint64 integer = 0;
    QString text;       // String and Identifier
    QStringList items;  // Set (identifiers) and List (strings)
    int line = 0;       // where it stands in the layout, for messages

    // Each conversion throws EReadError naming the line when the value is
    // not of the asked kind.
    int toInt() const;
    bool toBool() const;
    QString toString() const;
    QString toIdentifier() const;
    QStringList toSet() const;
    QStringList toStrings() const;
};

// A malformed stored layout or setting.
class EReadError : public Exception {
public:
    using Exception::Exception;
    const char *className() const noexcept override { return "EReadError"; }
};

// Given to components while their settings are applied: links to other
// components are resolved through it, at once when the target was read
// already, else after the whole layout has been read.
class SettingContext {
public:
    virtual ~SettingContext() = default;
    virtual void reference(const QString &componentName, int line, std::function<void(TComponent *)> apply) = 0;
    // Event handlers of the form (OnCreate = FormCreate).
    virtual std::function<void()> handler(const QString &name, int line) = 0;
};

// A resource the program should carry is missing.
class EResNotFound : public Exception {
public:
    using Exception::Exception;
    const char *className() const noexcept override { return "EResNotFound"; }
};
