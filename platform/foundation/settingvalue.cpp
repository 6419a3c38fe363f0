/*
 * Each conversion checks the kind first and hands back the matching field. A mismatch ends in one
 * shared function that throws with the layout line, so a bad setting never turns into a default.
 */
#include "settingvalue.h"

namespace {
[[noreturn]] void wrongKind(const SettingValue &v, const char *expected)
{
    throw EReadError(QStringLiteral("Layout line %1: %2 expected").arg(v.line).arg(QLatin1String(expected)));
}
} // namespace

int SettingValue::toInt() const
{
    // The range is tested before the cast: 2147483648 is an Integer, yet it throws as a wrong kind
    // does.
    if (kind != Integer || integer < INT32_MIN || integer > INT32_MAX) {
        wrongKind(*this, "an integer");
    }
    return static_cast<int>(integer);
}

bool SettingValue::toBool() const
{
    if (kind == Identifier) {
        if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
            return true;
        }
        if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
            return false;
        }
    }
    // Reached by other kinds and by an identifier such as Yes. wrongKind() never returns, so no
    // value is needed here.
    wrongKind(*this, "True or False");
}

QString SettingValue::toString() const
{
    if (kind != String) {
        wrongKind(*this, "a quoted string");
    }
    return text;
}

QString SettingValue::toIdentifier() const
{
    if (kind != Identifier) {
        wrongKind(*this, "a name");
    }
    return text;
}

QStringList SettingValue::toSet() const
{
    if (kind != Set) {
        wrongKind(*this, "a set in brackets");
    }
    return items;
}

QStringList SettingValue::toStrings() const
{
    if (kind != List) {
        wrongKind(*this, "a list of strings in parentheses");
    }
    return items;
}
