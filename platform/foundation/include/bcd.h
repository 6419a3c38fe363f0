#pragma once

#include <QString>

#include <compare>
#include <cstdint>
#include <optional>

// An exact decimal number of any size and any number of places, held as
// an arbitrary-precision scaled integer (value = digits / 10^scale), so
// decimal columns never pass through binary floating point. The value is
// kept in its shortest form (no trailing zeros after the point), so equal
// numbers compare equal whatever text they came from.
class Bcd {
public:
    Bcd() = default;
    // Parses an exact decimal text with '.' as separator ("-12.34567";
    // "1e3" is not accepted), keeping every digit. Returns nothing for
    // text that is no number.
    static std::optional<Bcd> fromString(const QString &text);
    // The same with another decimal separator (the locale's, for typed
    // input). Blanks around the number are ignored; an optional sign, then
    // digits with at most one separator; at least one digit.
    static std::optional<Bcd> fromString(const QString &text, QChar decimalSeparator);
    static Bcd fromUnits(long long units); // value = units / 10000
    static Bcd fromInt64(std::int64_t value);

    // The value with at most `places` digits after the point, rounded half
    // away from zero.
    Bcd rounded(int places) const;
    // Digits after the point, trailing zeros not counted.
    int scale() const noexcept { return scale_; }

    // Canonical text: '.' separator, no exponent, trailing zeros and a
    // trailing point dropped ("12.5", "-0.0001", "3").
    QString toString() const;
    // The same digits with the given decimal separator.
    QString toString(QChar decimalSeparator) const;
    // Significant digits in front of the point (0 for |value| < 1).
    int integerDigits() const;
    bool isNegative() const noexcept { return negative_; }
    bool isZero() const noexcept { return digits_ == QLatin1String("0"); }

    friend bool operator==(const Bcd &a, const Bcd &b)
    {
        return a.negative_ == b.negative_ && a.scale_ == b.scale_ && a.digits_ == b.digits_;
    }
    friend std::strong_ordering operator<=>(const Bcd &a, const Bcd &b);

private:
    // value = units / 10^scale.
    static Bcd fromScaled(long long units, int scale);
    // Drops leading zeros and the trailing zeros of the fraction; no -0.
    void normalize();

    bool negative_ = false;
    QString digits_ = QStringLiteral("0"); // decimal digits of value * 10^scale_, no leading zeros
    int scale_ = 0;
};
