/*
 * Moves field values between three shapes: the variant as it comes in, the type a field kind works
 * in, and the text a user reads or types. Conversion is lenient: convertValue hands back unchanged
 * what it cannot convert, and the number and date formatters then show such a value through
 * plainText. Parsing is strict for numbers, booleans, dates and times: text that does not fit
 * raises an error naming the problem. Typed text goes through the shared FieldFormats, while text
 * inside a variant is read in C or ISO notation. The methods are const and keep no state between
 * calls.
 */
#include "fields.h"

#include "exception.h"
#include "foreigntext.h"

#include <QUuid>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {

// UTF-8 length of one code point.
int utf8Length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Cuts text to at most `maxBytes` bytes of UTF-8, or `maxChars` code
// points, whichever is given (>0), without splitting a character or a
// surrogate pair.
QString cutText(const QString &text, int maxBytes, int maxChars)
{
    // The three counters move together: UTF-8 bytes and code points accepted so far, and the
    // UTF-16 position behind them. With maxChars 3, "a", an emoji, "b", "c" is cut at position 4,
    // because the emoji takes two units but counts as one character.
    int bytes = 0;
    int chars = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        char32_t cp = text[i].unicode();
        qsizetype units = 1;
        // A surrogate without its partner is not joined to anything; it counts as one character of
        // three bytes.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
            units = 2;
        }
        // Tested before the character is counted, so one that would cross the limit is left out
        // whole. A limit of 0 never cuts.
        if ((maxBytes > 0 && bytes + utf8Length(cp) > maxBytes) || (maxChars > 0 && chars + 1 > maxChars)) {
            return text.left(i);
        }
        bytes += utf8Length(cp);
        ++chars;
        i += units;
    }
    return text;
}

// A whole number as typed: optional sign, then ASCII digits only.
struct WholeNumber {
    // Tells only that the text is written as a whole number; it may still be too large for both
    // integer types.
    bool valid = false;
    bool fitsInt64 = false;
    // Stays 0 when the number does not fit, so fitsInt64 must be checked before this is used.
    std::int64_t value = 0;
    bool fitsUInt64 = false; // no minus sign, at most 2^64-1
    std::uint64_t unsignedValue = 0;
    double approximate = 0; // for the range message when beyond int64
};

// Rebuilds the number as plain ASCII for std::from_chars, which is independent of the locale but
// accepts no leading '+'; that sign is therefore skipped and only '-' is copied.
// "9223372036854775808" comes back valid with fitsInt64 false and fitsUInt64 true.
WholeNumber parseWholeNumber(const QString &text)
{
    WholeNumber n;
    const QString s = text.trimmed();
    std::string ascii;
    qsizetype i = 0;
    if (i < s.size() && (s[i] == QLatin1Char('-') || s[i] == QLatin1Char('+'))) {
        if (s[i] == QLatin1Char('-')) {
            ascii += '-';
        }
        ++i;
    }
    // Blank text or a sign alone has no digits and stays invalid. This also guarantees that
    // `ascii` is not empty when front() is called below.
    if (i == s.size()) {
        return n;
    }
    for (; i < s.size(); ++i) {
        // Digits of other scripts, group separators, decimal points and inner blanks all make the
        // text invalid.
        if (s[i] < QLatin1Char('0') || s[i] > QLatin1Char('9')) {
            return n;
        }
        ascii += s[i].toLatin1();
    }
    n.valid = true;
    const char *end = ascii.data() + ascii.size();
    // The syntax is already checked, so the only error left here is a number out of range.
    n.fitsInt64 = std::from_chars(ascii.data(), end, n.value).ec == std::errc();
    n.fitsUInt64 = ascii.front() != '-' && std::from_chars(ascii.data(), end, n.unsignedValue).ec == std::errc();
    std::from_chars(ascii.data(), end, n.approximate);
    return n;
}

// Gives an integer only when nothing is lost: 2.0 gives 2, but 2.5 gives none. Null and types not
// handled below give none as well, which lets the callers keep the original value.
std::optional<std::int64_t> toInt64(const Variant &value)
{
    if (const auto *v = value.getIf<std::int64_t>()) {
        return *v;
    }
    if (const auto *v = value.getIf<std::uint64_t>()) {
        // Larger values are refused, since the cast would turn them negative.
        if (*v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(*v);
        }
        return std::nullopt;
    }
    if (const auto *v = value.getIf<bool>()) {
        return *v ? 1 : 0;
    }
    // The range is tested before the cast because converting a double outside the int64 range is
    // undefined behaviour. NaN and infinity are refused first.
    if (const auto *v = value.getIf<double>()) {
        // 2^63 is exactly representable; anything below it fits.
        if (std::isfinite(*v) && std::trunc(*v) == *v && *v >= -9223372036854775808.0 && *v < 9223372036854775808.0) {
            return static_cast<std::int64_t>(*v);
        }
        return std::nullopt;
    }
    // Text and Bcd share the parser for typed numbers, so surrounding blanks are accepted and a
    // Bcd whose text has a decimal point gives none.
    QString text;
    if (const auto *v = value.getIf<QString>()) {
        text = *v;
    } else if (const auto *v = value.getIf<Bcd>()) {
        text = v->toString();
    } else {
        return std::nullopt;
    }
    const WholeNumber n = parseWholeNumber(text);
    if (n.valid && n.fitsInt64) {
        return n.value;
    }
    return std::nullopt;
}

} // namespace

// --- Text -----------------------------------------------------------------

TStringField::TStringField(TFieldOwner *owner, const FieldFormats &formats, TFieldType dataType)
    : TField(owner, dataType, formats)
{
}

// Bytes that are not valid UTF-8 decode to the replacement character, which is what showsExactly
// looks for later.
QString TStringField::textOf(const Variant &value) const
{
    if (const auto *bytes = value.getIf<QByteArray>()) {
        return QString::fromUtf8(*bytes);
    }
    return plainText(value);
}

// Nothing is cut here, so a stored text longer than the declared size stays whole; only typed text
// is cut. Null is passed on before textOf can turn it into text.
Variant TStringField::convertValue(const Variant &value) const
{
    if (value.isNull() || value.is<QString>()) {
        return value;
    }
    return textOf(value);
}

// Empty text stays an empty string, whereas the number, date and binary kinds turn it into an
// empty Variant.
Variant TStringField::parseText(const QString &text) const
{
    // The database sizes text columns in characters, and in UTF-8 a
    // character may take several bytes: cutting at the byte count would
    // throw away text the column can hold. So the size counts characters.
    return cutsToSize() ? cutText(text, 0, size()) : QString(text);
}

// Both conditions are needed: a size of 0 means no limit is known, and a size the database does
// not enforce must not shorten text it can hold.
bool TStringField::cutsToSize() const noexcept { return size() > 0 && sizeEnforced(); }

// A replacement character may stand for bytes lost in decoding, so the shown text cannot be taken
// for the stored value. Text that really contains that character is refused too.
bool TStringField::showsExactly(const Variant &value) const
{
    if (const auto *text = value.getIf<QString>(); text && text->contains(QChar::ReplacementCharacter)) {
        return false;
    }
    return readsBackExactly(value);
}

TWideStringField::TWideStringField(TFieldOwner *owner, const FieldFormats &formats)
    : TStringField(owner, formats, ftWideString)
{
}

// Unlike the base class this also cuts values that are already strings: with an enforced size of
// 3, "abcd" becomes "abc". Null has to leave first, or it would become text.
Variant TWideStringField::convertValue(const Variant &value) const
{
    if (value.isNull()) {
        return value;
    }
    const QString text = textOf(value);
    return cutsToSize() ? cutText(text, 0, size()) : text;
}

// Applies the same cut as convertValue, so typed and converted text obey one limit.
Variant TWideStringField::parseText(const QString &text) const
{
    return cutsToSize() ? cutText(text, 0, size()) : QString(text);
}

// --- Whole numbers ----------------------------------------------------------

TIntegerField::TIntegerField(TFieldOwner *owner, const FieldFormats &formats)
    : TIntegerField(owner, formats, ftInteger, std::numeric_limits<std::int32_t>::min(),
                    std::numeric_limits<std::int32_t>::max())
{
}

// Both bounds are inclusive. They are applied to typed text in parseText; convertValue lets a
// value outside them through.
TIntegerField::TIntegerField(TFieldOwner *owner, const FieldFormats &formats, TFieldType dataType, std::int64_t min,
                             std::int64_t max)
    : TField(owner, dataType, formats), min_(min), max_(max)
{
}

// A value with no exact int64 form keeps its type: 2.5 stays a double, and an unsigned number
// above 2^63-1 stays unsigned, which unsigned large columns rely on.
Variant TIntegerField::convertValue(const Variant &value) const
{
    if (value.isNull() || value.is<std::int64_t>()) {
        return value;
    }
    if (const auto v = toInt64(value)) {
        return *v;
    }
    return value;
}

// Writes plain digits without grouping, the form parseWholeNumber can read back.
QString TIntegerField::formatValue(const Variant &value) const
{
    if (const auto *v = value.getIf<std::int64_t>()) {
        return QString::number(*v);
    }
    return plainText(value);
}

// Numbers in messages take the general number format that floats are
// shown in (up to 15 significant digits): six would print 2147483648 as
// "2.14748e+09", the same as the bound it lies outside of.
QString TIntegerField::numberText(double value) const { return formats().formatFloat(value); }

// Bad syntax and a bad range get separate messages. In a smallint field "12a" raises the first,
// while "40000" parses well but exceeds 32767 and raises the second.
Variant TIntegerField::parseText(const QString &text) const
{
    if (text.isEmpty()) {
        return {};
    }
    const WholeNumber n = parseWholeNumber(text);
    if (!n.valid) {
        raise(QStringLiteral("'%1' is not a valid integer value for field '%2'")
                  .arg(foreigntext::isolated(text), foreigntext::isolated(displayName())));
    }
    // fitsInt64 comes first because n.value is 0 for a number too large for int64 and would pass
    // the range test. The message uses the approximate double for the same reason.
    if (!n.fitsInt64 || n.value < min_ || n.value > max_) {
        raise(QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is %3 to %4")
                  .arg(numberText(n.approximate), foreigntext::isolated(displayName()),
                       numberText(static_cast<double>(min_)),
                       numberText(static_cast<double>(max_))));
    }
    return n.value;
}

// A database that does not hold a column to its declared size may not hold
// it to its type either: SQLite keeps 2.5 in an INTEGER column, which its
// driver reads as 2.
bool TIntegerField::showsExactly(const Variant &value) const { return sizeEnforced() && readsBackExactly(value); }

TSmallintField::TSmallintField(TFieldOwner *owner, const FieldFormats &formats)
    : TIntegerField(owner, formats, ftSmallint, -32768, 32767)
{
}

TWordField::TWordField(TFieldOwner *owner, const FieldFormats &formats)
    : TIntegerField(owner, formats, ftWord, 0, 65535)
{
}

TAutoIncField::TAutoIncField(TFieldOwner *owner, const FieldFormats &formats)
    : TIntegerField(owner, formats, ftAutoInc, std::numeric_limits<std::int32_t>::min(),
                    std::numeric_limits<std::int32_t>::max())
{
}

TLargeintField::TLargeintField(TFieldOwner *owner, const FieldFormats &formats)
    : TIntegerField(owner, formats, ftLargeint, std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::int64_t>::max())
{
}

// Replaces the base parser because an unsigned column reaches beyond int64. There
// "18446744073709551615" is returned as uint64, and "-1" raises the range message. In a signed
// column a number too large for int64 gets the "not a valid integer" message.
Variant TLargeintField::parseText(const QString &text) const
{
    if (text.isEmpty()) {
        return {};
    }
    const WholeNumber n = parseWholeNumber(text);
    // Entered only for numbers int64 cannot hold or that are negative; text that is no number
    // falls through to the check below.
    if (unsigned_ && n.valid && (!n.fitsInt64 || n.value < 0)) {
        if (n.fitsUInt64) {
            // An unsigned column thus yields int64 up to 2^63-1 and uint64 above it. convertValue
            // keeps the same split, so equal numbers have the same type whether typed or read.
            return n.unsignedValue;
        }
        raise(QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is 0 to %3")
                  .arg(numberText(n.approximate), foreigntext::isolated(displayName()),
                       numberText(double(std::numeric_limits<std::uint64_t>::max()))));
    }
    if (!n.valid || !n.fitsInt64) {
        raise(QStringLiteral("'%1' is not a valid integer value for field '%2'")
                  .arg(foreigntext::isolated(text), foreigntext::isolated(displayName())));
    }
    return n.value;
}

// --- Float and BCD -----------------------------------------------------------

TFloatField::TFloatField(TFieldOwner *owner, const FieldFormats &formats) : TField(owner, ftFloat, formats) {}

// Integers above 2^53 may be rounded to the nearest double: 9007199254740993 becomes
// 9007199254740992. Null, booleans and values that are already double come back unchanged.
Variant TFloatField::convertValue(const Variant &value) const
{
    if (const auto *v = value.getIf<std::int64_t>()) {
        return static_cast<double>(*v);
    }
    if (const auto *v = value.getIf<std::uint64_t>()) {
        return static_cast<double>(*v);
    }
    QString text;
    if (const auto *v = value.getIf<Bcd>()) {
        text = v->toString();
    } else if (const auto *v = value.getIf<QString>()) {
        text = *v;
    } else {
        return value;
    }
    bool ok = false;
    const double d = text.toDouble(&ok); // C format, as the data-access layer writes
    // Text that is no number is kept as it is, so it can still be shown.
    return ok ? Variant(d) : value;
}

QString TFloatField::formatValue(const Variant &value) const
{
    if (const auto *v = value.getIf<double>()) {
        return formats().formatFloat(*v);
    }
    return plainText(value);
}

// The text is read by the user's formats, not in the C notation of convertValue; the two must not
// be swapped, since separators can differ.
Variant TFloatField::parseText(const QString &text) const
{
    if (text.isEmpty()) {
        return {};
    }
    const auto v = formats().parseFloat(text);
    if (!v) {
        raise(QStringLiteral("'%1' is not a valid floating point value for field '%2'")
                  .arg(foreigntext::isolated(text), foreigntext::isolated(displayName())));
    }
    return *v;
}

// Tied to sizeEnforced for the reason given at TIntegerField: without enforcement the column may
// hold something other than the declared type.
bool TFloatField::showsExactly(const Variant &value) const { return sizeEnforced() && readsBackExactly(value); }

TBCDField::TBCDField(TFieldOwner *owner, const FieldFormats &formats) : TField(owner, ftBCD, formats) {}

// The number of decimal places a value may keep. An enforced size of 2 still gives 4, and a size
// of 8 gives 8.
int TBCDField::places() const noexcept
{
    // A column whose scale the database does not hold values to
    // (PostgreSQL's NUMERIC without a precision, SQLite's NUMERIC) keeps
    // every place a value has.
    if (!sizeEnforced()) {
        // -1 means no limit, so callers must test for a negative result before comparing it with a
        // scale.
        return -1;
    }
    // Four places is what the fixed-point kind has always held. A column
    // with a larger scale keeps all of it: rounding a DECIMAL(20,8) value
    // to four places would change stored data as soon as the row is
    // written back.
    return std::max(4, size());
}

// Only ever shortens: with 4 places 1.234567 becomes 1.2346, while 1.5 is returned as it is,
// without added zeros.
Bcd TBCDField::fitted(const Bcd &value) const
{
    const int p = places();
    return p < 0 || value.scale() <= p ? value : value.rounded(p);
}

// Every other number type is first made a Bcd and then passes through fitted, so the same rounding
// applies whatever the source. Text that does not parse, NaN and infinity leave `bcd` empty and
// the value unchanged.
Variant TBCDField::convertValue(const Variant &value) const
{
    if (const auto *v = value.getIf<Bcd>()) {
        // The common case, once per painted cell: most stored values need
        // no rounding and pass through uncopied.
        const int p = places();
        return p < 0 || v->scale() <= p ? value : Variant(v->rounded(p));
    }
    std::optional<Bcd> bcd;
    if (const auto *v = value.getIf<std::int64_t>()) {
        bcd = Bcd::fromInt64(*v);
    } else if (const auto *v = value.getIf<std::uint64_t>()) {
        // Goes through decimal text because values above 2^63-1 do not fit the signed fromInt64.
        bcd = Bcd::fromString(QString::number(*v));
    } else if (const auto *v = value.getIf<QString>()) {
        bcd = Bcd::fromString(*v);
    } else if (const auto *v = value.getIf<double>()) {
        // The shortest text that reads back as the same double: the digits
        // the database meant, so 0.1 stays 0.1 and rounds from there.
        if (std::isfinite(*v)) {
            // The 'f' format keeps exponents out of the text: 1e-7 is written as 0.0000001.
            bcd = Bcd::fromString(QString::number(*v, 'f', QLocale::FloatingPointShortest));
        }
    }
    return bcd ? Variant(fitted(*bcd)) : value;
}

QString TBCDField::formatValue(const Variant &value) const
{
    if (const auto *v = value.getIf<Bcd>()) {
        return formats().formatBcd(*v);
    }
    return plainText(value);
}

// Typed values are rounded by the same rule as converted ones, so both end up with the same
// places.
Variant TBCDField::parseText(const QString &text) const
{
    if (text.isEmpty()) {
        return {};
    }
    const auto v = formats().parseBcd(text);
    if (!v) {
        raise(QStringLiteral("'%1' is not a valid floating point value for field '%2'")
                  .arg(foreigntext::isolated(text), foreigntext::isolated(displayName())));
    }
    return fitted(*v);
}

bool TBCDField::showsExactly(const Variant &value) const { return sizeEnforced() && readsBackExactly(value); }

// --- Boolean ------------------------------------------------------------------

TBooleanField::TBooleanField(TFieldOwner *owner, const FieldFormats &formats) : TField(owner, ftBoolean, formats) {}

// toInt64 accepts booleans too, so they are excluded here and pass through as they are. Any whole
// number but 0 gives true, also as text: "1" is true, while the text "true" is no whole number and
// stays text.
Variant TBooleanField::convertValue(const Variant &value) const
{
    if (const auto v = toInt64(value); v && !value.is<bool>()) {
        return *v != 0;
    }
    return value;
}

// The words are fixed and not translated, because parseText compares typed text with the same two.
QString TBooleanField::formatValue(const Variant &value) const
{
    if (const auto *v = value.getIf<bool>()) {
        return *v ? QStringLiteral("True") : QStringLiteral("False");
    }
    return plainText(value);
}

// Any beginning of the two words is enough, in either case: "f", "Tr" and "TRUE" all work. Blanks
// are not trimmed, so " true" raises.
Variant TBooleanField::parseText(const QString &text) const
{
    // Has to come first: every string starts with the empty one, so empty text would otherwise be
    // read as False.
    if (text.isEmpty()) {
        return {};
    }
    if (QStringLiteral("False").startsWith(text, Qt::CaseInsensitive)) {
        return false;
    }
    if (QStringLiteral("True").startsWith(text, Qt::CaseInsensitive)) {
        return true;
    }
    raise(QStringLiteral("'%1' is not a valid boolean value for field '%2'")
              .arg(foreigntext::isolated(text), foreigntext::isolated(displayName())));
}

bool TBooleanField::showsExactly(const Variant &value) const { return sizeEnforced() && readsBackExactly(value); }

// --- Dates and times ------------------------------------------------------------

TDateTimeField::TDateTimeField(TFieldOwner *owner, const FieldFormats &formats)
    : TDateTimeField(owner, formats, ftDateTime)
{
}

TDateTimeField::TDateTimeField(TFieldOwner *owner, const FieldFormats &formats, TFieldType dataType)
    : TField(owner, dataType, formats)
{
}

// A date alone becomes midnight UTC, the same form parseDateTime gives a typed date. Text that is
// not ISO is kept unchanged.
Variant TDateTimeField::convertValue(const Variant &value) const
{
    if (const auto *v = value.getIf<QDate>()) {
        return QDateTime(*v, QTime(0, 0), Qt::UTC);
    }
    if (const auto *v = value.getIf<QString>()) {
        const QDateTime dt = QDateTime::fromString(*v, Qt::ISODateWithMs);
        if (dt.isValid()) {
            return dt;
        }
    }
    return value;
}

QString TDateTimeField::formatValue(const Variant &value) const
{
    if (const auto *v = value.getIf<QDateTime>()) {
        return formats().formatDateTime(*v);
    }
    return plainText(value);
}

// A part may be left out: a date alone gets the time 0:00, and a time alone gets today's date.
Variant TDateTimeField::parseText(const QString &text) const
{
    if (text.isEmpty()) {
        return {};
    }
    const auto v = formats().parseDateTime(text);
    if (!v) {
        raise(QStringLiteral("'%1' is not a valid date and time").arg(foreigntext::isolated(text)));
    }
    return *v;
}

TDateField::TDateField(TFieldOwner *owner, const FieldFormats &formats) : TDateTimeField(owner, formats, ftDate) {}

// Drops the time of day from a date-time, as it stands in that value's own time zone, without
// converting it first.
Variant TDateField::convertValue(const Variant &value) const
{
    if (const auto *v = value.getIf<QDateTime>()) {
        return v->date();
    }
    if (const auto *v = value.getIf<QString>()) {
        const QDate d = QDate::fromString(*v, Qt::ISODate);
        if (d.isValid()) {
            return d;
        }
    }
    return value;
}

QString TDateField::formatValue(const Variant &value) const
{
    if (const auto *v = value.getIf<QDate>()) {
        return formats().formatDate(*v);
    }
    return plainText(value);
}

// When the date is read part by part, a missing year means the current one, and a two-digit year
// falls between 50 years back and 49 ahead: in 2024, 73 gives 2073 and 75 gives 1975.
Variant TDateField::parseText(const QString &text) const
{
    if (text.isEmpty()) {
        return {};
    }
    const auto v = formats().parseDate(text);
    if (!v) {
        raise(QStringLiteral("'%1' is not a valid date").arg(foreigntext::isolated(text)));
    }
    return *v;
}

// A null date never counts as exact here; the number kinds leave null to readsBackExactly.
bool TDateField::showsExactly(const Variant &value) const
{
    return sizeEnforced() && !value.isNull() && readsBackExactly(value);
}

TTimeField::TTimeField(TFieldOwner *owner, const FieldFormats &formats) : TDateTimeField(owner, formats, ftTime) {}

// Keeps only the time of day of a date-time. ISO text may carry fractions of a second.
Variant TTimeField::convertValue(const Variant &value) const
{
    if (const auto *v = value.getIf<QDateTime>()) {
        return v->time();
    }
    if (const auto *v = value.getIf<QString>()) {
        const QTime t = QTime::fromString(*v, Qt::ISODateWithMs);
        if (t.isValid()) {
            return t;
        }
    }
    return value;
}

QString TTimeField::formatValue(const Variant &value) const
{
    if (const auto *v = value.getIf<QTime>()) {
        return formats().formatTime(*v);
    }
    return plainText(value);
}

// When read by parts, a bare number counts only with an AM/PM marker: "9 PM" gives 21:00 (9 % 12 +
// 12), "12 AM" gives 0:00, and "9" alone is refused there.
Variant TTimeField::parseText(const QString &text) const
{
    if (text.isEmpty()) {
        return {};
    }
    const auto v = formats().parseTime(text);
    if (!v) {
        raise(QStringLiteral("'%1' is not a valid time").arg(foreigntext::isolated(text)));
    }
    return *v;
}

// --- Binary and long text ------------------------------------------------------

TBinaryField::TBinaryField(TFieldOwner *owner, const FieldFormats &formats, TFieldType dataType,
                           const char *kindName)
    : TField(owner, dataType, formats), kindName_(kindName)
{
}

// Text is held as its UTF-8 bytes, the same encoding parseText uses.
Variant TBinaryField::convertValue(const Variant &value) const
{
    if (const auto *v = value.getIf<QString>()) {
        return v->toUtf8();
    }
    return value;
}

// Shows a placeholder instead of the content; only its case tells whether there is a value:
// "(Blob)" for null, "(BLOB)" otherwise.
QString TBinaryField::formatValue(const Variant &value) const
{
    const QString name = QString::fromLatin1(kindName_);
    return QLatin1Char('(') + (value.isNull() ? name : name.toUpper()) + QLatin1Char(')');
}

Variant TBinaryField::parseText(const QString &text) const
{
    if (text.isEmpty()) {
        return {};
    }
    QByteArray bytes = text.toUtf8();
    // The size counts bytes here, not characters as in text fields: "abcdé" is 6 bytes, so a size
    // of 4 leaves "abcd". A size of 0 sets no limit.
    if (size() > 0 && bytes.size() > size()) {
        bytes.truncate(size());
    }
    return bytes;
}

TBytesField::TBytesField(TFieldOwner *owner, const FieldFormats &formats)
    : TBinaryField(owner, formats, ftBytes, "Bytes")
{
}

TVarBytesField::TVarBytesField(TFieldOwner *owner, const FieldFormats &formats)
    : TBinaryField(owner, formats, ftVarBytes, "VarBytes")
{
}

TBlobField::TBlobField(TFieldOwner *owner, const FieldFormats &formats) : TBlobField(owner, formats, ftBlob, "Blob") {}

TBlobField::TBlobField(TFieldOwner *owner, const FieldFormats &formats, TFieldType dataType, const char *kindName)
    : TBinaryField(owner, formats, dataType, kindName)
{
}

TMemoField::TMemoField(TFieldOwner *owner, const FieldFormats &formats) : TBlobField(owner, formats, ftMemo, "Memo") {}

// Works the opposite way to the base class, turning bytes into text, because a memo is handled as
// text throughout.
Variant TMemoField::convertValue(const Variant &value) const
{
    if (const auto *v = value.getIf<QByteArray>()) {
        return QString::fromUtf8(*v);
    }
    return value;
}

// Returns text instead of the bytes the base class would give, and does not cut it to a size.
Variant TMemoField::parseText(const QString &text) const
{
    if (text.isEmpty()) {
        return {};
    }
    return text;
}

// --- Others ----------------------------------------------------------------------

TGuidField::TGuidField(TFieldOwner *owner, const FieldFormats &formats) : TField(owner, ftGuid, formats)
{
    // The length of the braced form: 32 hex digits, 4 hyphens and 2 braces.
    setSize(38);
}

Variant TGuidField::convertValue(const Variant &value) const
{
    if (const auto *v = value.getIf<QByteArray>()) {
        // Sixteen raw bytes are the binary form; anything else is text.
        if (v->size() == 16) {
            // The bytes are read in RFC 4122 order, most significant first. Upper case applies to
            // this binary form only; a GUID that arrives as text keeps its case.
            return QUuid::fromRfc4122(*v).toString(QUuid::WithBraces).toUpper();
        }
        return QString::fromUtf8(*v);
    }
    return value;
}

// The text is handed on as typed, without checking or changing its form.
Variant TGuidField::parseText(const QString &text) const
{
    if (text.isEmpty()) {
        return {};
    }
    return text;
}

// As with text fields, this does not depend on sizeEnforced.
bool TGuidField::showsExactly(const Variant &value) const { return readsBackExactly(value); }

TVariantField::TVariantField(TFieldOwner *owner, const FieldFormats &formats) : TField(owner, ftVariant, formats) {}

TInterfaceField::TInterfaceField(TFieldOwner *owner, const FieldFormats &formats)
    : TInterfaceField(owner, formats, ftInterface)
{
}

TInterfaceField::TInterfaceField(TFieldOwner *owner, const FieldFormats &formats, TFieldType dataType)
    : TField(owner, dataType, formats)
{
}

// An interface has no text form, so the field shows as empty whatever it holds.
QString TInterfaceField::formatValue(const Variant &) const { return {}; }

// Refuses all text, even empty text, so such a field cannot be cleared by typing either. No return
// is needed, as raise leaves by exception.
Variant TInterfaceField::parseText(const QString &) const
{
    raise(QStringLiteral("Field '%1' cannot be modified").arg(foreigntext::isolated(displayName())));
}

TIDispatchField::TIDispatchField(TFieldOwner *owner, const FieldFormats &formats)
    : TInterfaceField(owner, formats, ftIDispatch)
{
}
