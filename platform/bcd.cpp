#include "bcd.h"

namespace {

constexpr int kScale = 4; // places after the point

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Adds one to a string of decimal digits, carrying as far as needed.
void incrementDigits(QString &digits)
{
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        if (digits[i] != QLatin1Char('9')) {
            digits[i] = QChar(digits[i].unicode() + 1);
            return;
        }
        digits[i] = QLatin1Char('0');
    }
    digits.prepend(QLatin1Char('1'));
}

void stripLeadingZeros(QString &digits)
{
    qsizetype first = 0;
    while (first < digits.size() - 1 && digits[first] == QLatin1Char('0')) {
        ++first;
    }
    digits.remove(0, first);
    if (digits.isEmpty()) {
        digits = QStringLiteral("0");
    }
}

} // namespace

std::optional<Bcd> Bcd::fromString(const QString &text) { return fromString(text, QLatin1Char('.')); }

std::optional<Bcd> Bcd::fromString(const QString &text, QChar decimalSeparator)
{
    const QString s = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('-') || s[i] == QLatin1Char('+'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    QString whole;
    QString fraction;
    bool inFraction = false;
    for (; i < s.size(); ++i) {
        const QChar c = s[i];
        if (isAsciiDigit(c)) {
            (inFraction ? fraction : whole).append(c);
        } else if (c == decimalSeparator && !inFraction) {
            inFraction = true;
        } else {
            return std::nullopt;
        }
    }
    if (whole.isEmpty() && fraction.isEmpty()) {
        return std::nullopt;
    }

    // Units are the whole digits followed by exactly four places; the first
    // dropped place decides the rounding, half away from zero, which on a
    // magnitude is simply "round up at 5".
    QString units = whole + fraction.left(kScale).leftJustified(kScale, QLatin1Char('0'));
    stripLeadingZeros(units);
    if (fraction.size() > kScale && fraction[kScale] >= QLatin1Char('5')) {
        incrementDigits(units);
    }
    Bcd result;
    result.digits_ = units;
    result.negative_ = negative && !result.isZero(); // no negative zero
    return result;
}

Bcd Bcd::fromUnits(long long units)
{
    Bcd result;
    // Through the unsigned magnitude, so the most negative value works too.
    const unsigned long long magnitude =
        units < 0 ? 0ULL - static_cast<unsigned long long>(units) : static_cast<unsigned long long>(units);
    result.digits_ = QString::number(magnitude);
    result.negative_ = units < 0;
    return result;
}

Bcd Bcd::fromInt64(std::int64_t value)
{
    Bcd result = fromUnits(value);
    if (!result.isZero()) {
        result.digits_.append(QString(kScale, QLatin1Char('0')));
    }
    return result;
}

QString Bcd::toString() const { return toString(QLatin1Char('.')); }

QString Bcd::toString(QChar decimalSeparator) const
{
    const QString padded = digits_.rightJustified(kScale + 1, QLatin1Char('0'));
    const qsizetype point = padded.size() - kScale;
    QString fraction = padded.mid(point);
    while (!fraction.isEmpty() && fraction.back() == QLatin1Char('0')) {
        fraction.chop(1);
    }
    QString result;
    if (negative_) {
        result.append(QLatin1Char('-'));
    }
    result.append(QStringView(padded).left(point));
    if (!fraction.isEmpty()) {
        result.append(decimalSeparator);
        result.append(fraction);
    }
    return result;
}

int Bcd::integerDigits() const { return digits_.size() > kScale ? static_cast<int>(digits_.size() - kScale) : 0; }

std::strong_ordering operator<=>(const Bcd &a, const Bcd &b)
{
    if (a.negative_ != b.negative_) {
        return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // Same sign: compare magnitudes (no leading zeros, so length first),
    // then flip for negatives.
    std::strong_ordering magnitude = a.digits_.size() <=> b.digits_.size();
    if (magnitude == std::strong_ordering::equal) {
        const int c = a.digits_.compare(b.digits_);
        magnitude = c <=> 0;
    }
    return a.negative_ ? 0 <=> magnitude : magnitude;
}
