#include "bcd.h"

namespace {

constexpr int kUnitScale = 4; // places of fromUnits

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

} // namespace

void Bcd::normalize()
{
    qsizetype trailing = 0;
    while (trailing < scale_ && trailing < digits_.size()
           && digits_[digits_.size() - 1 - trailing] == QLatin1Char('0')) {
        ++trailing;
    }
    digits_.chop(trailing);
    scale_ -= int(trailing);
    qsizetype first = 0;
    while (first < digits_.size() - 1 && digits_[first] == QLatin1Char('0')) {
        ++first;
    }
    digits_.remove(0, first);
    if (digits_.isEmpty() || digits_ == QLatin1String("0")) {
        digits_ = QStringLiteral("0");
        scale_ = 0;
        negative_ = false;
    }
}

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
    QString digits;
    digits.reserve(s.size());
    int scale = 0;
    bool inFraction = false;
    for (; i < s.size(); ++i) {
        const QChar c = s[i];
        if (isAsciiDigit(c)) {
            digits.append(c);
            scale += inFraction ? 1 : 0;
        } else if (c == decimalSeparator && !inFraction) {
            inFraction = true;
        } else {
            return std::nullopt;
        }
    }
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    Bcd result;
    result.digits_ = digits;
    result.scale_ = scale;
    result.negative_ = negative;
    result.normalize();
    return result;
}

Bcd Bcd::fromScaled(long long units, int scale)
{
    Bcd result;
    // Through the unsigned magnitude, so the most negative value works too.
    const unsigned long long magnitude =
        units < 0 ? 0ULL - static_cast<unsigned long long>(units) : static_cast<unsigned long long>(units);
    result.digits_ = QString::number(magnitude);
    result.scale_ = scale;
    result.negative_ = units < 0;
    result.normalize();
    return result;
}

Bcd Bcd::fromUnits(long long units) { return fromScaled(units, kUnitScale); }

Bcd Bcd::fromInt64(std::int64_t value) { return fromScaled(value, 0); }

Bcd Bcd::rounded(int places) const
{
    if (places < 0 || scale_ <= places) {
        return *this;
    }
    const int dropped = scale_ - places;
    // At least one kept digit in front of the first dropped one.
    const QString padded = digits_.rightJustified(dropped + 1, QLatin1Char('0'));
    Bcd result = *this;
    result.digits_ = padded.left(padded.size() - dropped);
    result.scale_ = places;
    // Half away from zero: on the magnitude, round up at 5.
    if (padded[padded.size() - dropped] >= QLatin1Char('5')) {
        incrementDigits(result.digits_);
    }
    result.normalize();
    return result;
}

QString Bcd::toString() const { return toString(QLatin1Char('.')); }

QString Bcd::toString(QChar decimalSeparator) const
{
    const QString padded = digits_.rightJustified(scale_ + 1, QLatin1Char('0'));
    const qsizetype point = padded.size() - scale_;
    QString result;
    result.reserve(padded.size() + 2);
    if (negative_) {
        result.append(QLatin1Char('-'));
    }
    result.append(QStringView(padded).left(point));
    if (scale_ > 0) {
        result.append(decimalSeparator);
        result.append(QStringView(padded).mid(point));
    }
    return result;
}

int Bcd::integerDigits() const { return digits_.size() > scale_ ? static_cast<int>(digits_.size() - scale_) : 0; }

std::strong_ordering operator<=>(const Bcd &a, const Bcd &b)
{
    if (a.negative_ != b.negative_) {
        return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    if (a.isZero() || b.isZero()) {
        // Zero has no sign, so the other one's decides.
        if (a.isZero() && b.isZero()) {
            return std::strong_ordering::equal;
        }
        return a.isZero() ? (b.negative_ ? std::strong_ordering::greater : std::strong_ordering::less)
                          : (a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater);
    }
    // Same sign: compare magnitudes at a common scale (no leading zeros, so
    // length first), then flip for negatives.
    const int scale = std::max(a.scale_, b.scale_);
    const QString x = a.digits_ + QString(scale - a.scale_, QLatin1Char('0'));
    const QString y = b.digits_ + QString(scale - b.scale_, QLatin1Char('0'));
    std::strong_ordering magnitude = x.size() <=> y.size();
    if (magnitude == std::strong_ordering::equal) {
        const int c = x.compare(y);
        magnitude = c <=> 0;
    }
    // clang-tidy 14 takes the 0 of `0 <=> ordering` for a null pointer.
    return a.negative_ ? 0 <=> magnitude : magnitude; // NOLINT(modernize-use-nullptr)
}
