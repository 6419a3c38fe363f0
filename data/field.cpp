/*
 * Moves a column's value between the dataset and text. Reading takes the owner's fieldValue
 * through convertValue and then formatValue; writing takes typed text through parseText to the
 * owner's setFieldValue. The virtual conversions here are the plain defaults that a kind of field
 * can override. Nothing read is cached, so each call asks the owner again.
 */
#include "field.h"

#include "exception.h"

#include <type_traits>

TField::TField(TFieldOwner *owner, TFieldType dataType, const FieldFormats &formats)
    : owner_(owner), dataType_(dataType), formats_(formats)
{
}

TAlignment TField::alignment() const noexcept
{
    switch (dataType_) {
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftWord:
    case ftLargeint:
    case ftFloat:
    case ftBCD:
        return taRightJustify;
    default:
        return taLeftJustify;
    }
}

int TField::displayWidth() const noexcept
{
    // A width of 0 counts as set; only a negative one falls back to the default of the kind.
    if (displayWidth_ >= 0) {
        return displayWidth_;
    }
    switch (dataType_) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
        // Text without a size (PostgreSQL's text, SQLite's TEXT) gets a
        // column wide enough to read a few words of it.
        return size_ > 0 ? size_ : 20;
    case ftLargeint:
    case ftVariant:
        return 15;
    case ftBCD:
        // One character more than the digits: precision 10 gives 11.
        return precision_ > 0 ? precision_ + 1 : 10;
    case ftBoolean:
        return 5; // "False"
    case ftDateTime:
        return 18;
    case ftGuid:
        // 32 hex digits, 4 hyphens and 2 braces.
        return 38;
    default:
        return 10;
    }
}

void TField::setDisplayWidth(int width)
{
    // Compares with the width in effect, so setting an integer field to its default 10 stores
    // nothing and displayWidth_ stays -1.
    if (width == displayWidth()) {
        return;
    }
    displayWidth_ = width;
    if (owner_) {
        owner_->fieldLayoutChanged(*this);
    }
}

bool TField::isValidChar(QChar c) const
{
    // Judges one character without its position: "1-2" passes here and is left to parseText.
    const bool digitOrSign = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+')
        || c == QLatin1Char('-');
    switch (dataType_) {
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftWord:
    case ftLargeint:
        return digitOrSign;
    case ftFloat:
        return digitOrSign || c == QLatin1Char('E') || c == QLatin1Char('e') || c == formats_.decimalSeparator();
    case ftBCD:
        return digitOrSign || c == formats_.decimalSeparator();
    default:
        return true;
    }
}

Variant TField::value(int windowRow) const
{
    // Without an owner every row reads as null.
    if (!owner_) {
        return {};
    }
    return convertValue(owner_->fieldValue(*this, windowRow));
}

bool TField::isNull(int windowRow) const { return value(windowRow).isNull(); }

QString TField::displayText(int windowRow) const { return formatValue(value(windowRow)); }

void TField::setText(const QString &text)
{
    // Conversion first: a text that does not convert fails before the
    // dataset's own checks.
    const Variant converted = parseText(text);
    // Without an owner the text is still converted, and can still fail, but is stored nowhere.
    if (owner_) {
        owner_->setFieldValue(*this, converted);
    }
}

Variant TField::convertValue(const Variant &value) const { return value; }

QString TField::formatValue(const Variant &value) const { return plainText(value); }

Variant TField::parseText(const QString &text) const
{
    if (text.isEmpty()) {
        return {};
    }
    return text;
}

bool TField::showsExactly(const Variant &) const { return false; }

bool TField::readsBackExactly(const Variant &value) const
{
    // Null is answered up front, because its empty text may parse to an empty string, which is not
    // null.
    if (value.isNull()) {
        return true;
    }
    try {
        // A full round trip: a double of 0.30000000000000004 shown with fifteen digits reads back
        // as 0.3, so the answer is false.
        return parseText(formatValue(value)) == value;
    } catch (const EDatabaseError &) {
        return false;
    }
}

void TField::raise(const QString &message) const { throw EDatabaseError(message); }

QString TField::plainText(const Variant &value) const
{
    return std::visit(
        [this](const auto &v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return {};
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? QStringLiteral("True") : QStringLiteral("False");
            } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
                return QString::number(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return formats_.formatFloat(v);
            } else if constexpr (std::is_same_v<T, Bcd>) {
                return formats_.formatBcd(v);
            } else if constexpr (std::is_same_v<T, QString>) {
                return v;
            } else if constexpr (std::is_same_v<T, QByteArray>) {
                // Bytes that are not valid UTF-8 turn into replacement characters, so this text
                // cannot always be turned back into the same bytes.
                return QString::fromUtf8(v);
            } else if constexpr (std::is_same_v<T, QDate>) {
                return formats_.formatDate(v);
            } else if constexpr (std::is_same_v<T, QTime>) {
                return formats_.formatTime(v);
            } else {
                // Stops the build when Variant gains a type that has no branch above.
                static_assert(std::is_same_v<T, QDateTime>);
                return formats_.formatDateTime(v);
            }
        },
        value.storage());
}
