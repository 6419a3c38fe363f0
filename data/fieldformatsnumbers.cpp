#include "fieldformats.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

// Numbers as fields show and read them; dates and times are in
// fieldformats.cpp, fieldformatsparse.cpp and fieldformatsbyformat.cpp.

namespace {

// The largest double in the general number format, rounded up.
constexpr long double kLargestShown = 1.79769313486232e308L;

bool isMinus(QChar c) { return c == QLatin1Char('-') || c == QChar(0x2212); }

bool isSign(QChar c) { return isMinus(c) || c == QLatin1Char('+'); }

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// The mantissa from s[i] on: digits with at most one decimal separator
// among them, appended to `ascii` with '.' for the separator. False when it
// has no digit.
bool readMantissa(const QString &s, qsizetype &i, QChar decimalSeparator, std::string &ascii)
{
    int digits = 0;
    bool seenSeparator = false;
    for (; i < s.size(); ++i) {
        const QChar c = s[i];
        if (isAsciiDigit(c)) {
            ascii += c.toLatin1();
            ++digits;
        } else if (c == decimalSeparator && !seenSeparator) {
            ascii += '.';
            seenSeparator = true;
        } else {
            break;
        }
    }
    return digits > 0;
}

// The exponent from s[i] on, if one starts there: 'e' or 'E', an optional
// sign and digits. False when it starts but has no digit.
bool readExponent(const QString &s, qsizetype &i, std::string &ascii)
{
    if (i >= s.size() || (s[i] != QLatin1Char('e') && s[i] != QLatin1Char('E'))) {
        return true;
    }
    ascii += 'e';
    ++i;
    if (i < s.size() && isSign(s[i])) {
        ascii += isMinus(s[i]) ? '-' : '+';
        ++i;
    }
    int digits = 0;
    for (; i < s.size() && isAsciiDigit(s[i]); ++i) {
        ascii += s[i].toLatin1();
        ++digits;
    }
    return digits > 0;
}

// Typed number text in the plain form from_chars reads ("-1.5e3"); nothing
// unless the whole text is an optional sign, a mantissa and an optional
// exponent.
std::optional<std::string> plainNumberText(const QString &s, QChar decimalSeparator)
{
    std::string ascii;
    qsizetype i = 0;
    if (i < s.size() && isSign(s[i])) {
        if (isMinus(s[i])) {
            ascii += '-';
        }
        ++i;
    }
    if (!readMantissa(s, i, decimalSeparator, ascii) || !readExponent(s, i, ascii) || i != s.size()) {
        return std::nullopt;
    }
    return ascii;
}

std::optional<double> doubleFromPlainText(const std::string &ascii)
{
    const char *const end = ascii.data() + ascii.size();
    double value = 0;
    const auto result = std::from_chars(ascii.data(), end, value);
    if (result.ec == std::errc::result_out_of_range) {
        // The largest doubles are shown rounded up to fifteen digits
        // ("1.79769313486232E308"), just beyond the range: such a text
        // means the largest double, anything further is out of range.
        long double wide = 0;
        const auto again = std::from_chars(ascii.data(), end, wide);
        if (again.ec == std::errc() && std::fabs(wide) > 1 && std::fabs(wide) <= kLargestShown) {
            return std::copysign(std::numeric_limits<double>::max(), double(wide));
        }
        return std::nullopt;
    }
    if (result.ec != std::errc() || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace

QString FieldFormats::formatFloat(double value) const
{
    if (std::isnan(value)) {
        return QStringLiteral("NAN");
    }
    if (std::isinf(value)) {
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    }
    if (value == 0) {
        return QStringLiteral("0"); // also for -0
    }
    // Fifteen significant digits, correctly rounded, as d.dddddddddddddde±x.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    const std::string text(buffer, result.ptr);
    const bool negative = text[0] == '-';
    const std::size_t mantissaStart = negative ? 1 : 0;
    const std::size_t e = text.find('e');
    std::string digits;
    for (std::size_t i = mantissaStart; i < e; ++i) {
        if (text[i] != '.') {
            digits += text[i];
        }
    }
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    const int exponent = std::atoi(text.c_str() + e + 1);

    QString out;
    if (negative) {
        out.append(QLatin1Char('-'));
    }
    if (exponent < -5 || exponent >= 15) {
        out.append(QLatin1Char(digits[0]));
        if (digits.size() > 1) {
            out.append(decimalSeparator_);
            out.append(QLatin1String(digits.data() + 1, static_cast<qsizetype>(digits.size() - 1)));
        }
        out.append(QLatin1Char('E'));
        out.append(QString::number(exponent));
    } else if (exponent >= 0) {
        const std::size_t wholeCount = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= wholeCount) {
            out.append(QLatin1String(digits.data(), static_cast<qsizetype>(digits.size())));
            out.append(QString(static_cast<qsizetype>(wholeCount - digits.size()), QLatin1Char('0')));
        } else {
            out.append(QLatin1String(digits.data(), static_cast<qsizetype>(wholeCount)));
            out.append(decimalSeparator_);
            out.append(QLatin1String(digits.data() + wholeCount, static_cast<qsizetype>(digits.size() - wholeCount)));
        }
    } else {
        out.append(QLatin1Char('0'));
        out.append(decimalSeparator_);
        out.append(QString(-exponent - 1, QLatin1Char('0')));
        out.append(QLatin1String(digits.data(), static_cast<qsizetype>(digits.size())));
    }
    return out;
}

QString FieldFormats::formatBcd(const Bcd &value) const { return value.toString(decimalSeparator_); }

std::optional<double> FieldFormats::parseFloat(const QString &text) const
{
    // Checked here by our own grammar and converted by from_chars, which
    // neither depends on the C library's locale nor accepts group
    // separators, "inf" or "nan".
    const auto plain = plainNumberText(text.trimmed(), decimalSeparator_);
    if (!plain) {
        return std::nullopt;
    }
    return doubleFromPlainText(*plain);
}

std::optional<Bcd> FieldFormats::parseBcd(const QString &text) const
{
    QString s = text.trimmed();
    if (!s.isEmpty() && s[0] == QChar(0x2212)) {
        s[0] = QLatin1Char('-');
    }
    return Bcd::fromString(s, decimalSeparator_);
}
