#pragma once

#include "field.h"

#include <cstdint>

// The field classes, one per kind. Each is created by the dataset when it
// opens (see fieldfactory.h); constructing one directly is for tests and
// for callers that build a field by hand.

// ftString (variable) and ftFixedChar text; size in bytes of UTF-8.
// Typed text is cut to the size, never inside a character.
class TStringField : public TField {
public:
    explicit TStringField(TFieldOwner *owner, const FieldFormats &formats = {}, TFieldType dataType = ftString);
    Variant convertValue(const Variant &value) const override;
    Variant parseText(const QString &text) const override;
    // Text is its own rendering, but for U+FFFD, which stands in for bytes
    // that were not UTF-8; null takes the empty text.
    bool showsExactly(const Variant &value) const override;

protected:
    // Text of any value; no cut.
    QString textOf(const Variant &value) const;
    // Whether text is cut to the size: only where the database would.
    bool cutsToSize() const noexcept;
};

// ftWideString; size in characters, read and typed text cut to it.
class TWideStringField : public TStringField {
public:
    explicit TWideStringField(TFieldOwner *owner, const FieldFormats &formats = {});
    Variant convertValue(const Variant &value) const override;
    Variant parseText(const QString &text) const override;
};

// Whole numbers in a range. Values are held as std::int64_t.
class TIntegerField : public TField {
public:
    explicit TIntegerField(TFieldOwner *owner, const FieldFormats &formats = {});
    // The range typed numbers must lie in; the kind's own until set (an
    // unsigned column's is wider).
    void setRange(std::int64_t min, std::int64_t max) noexcept
    {
        min_ = min;
        max_ = max;
    }
    Variant convertValue(const Variant &value) const override;
    QString formatValue(const Variant &value) const override;
    // "'%s' is not a valid integer value for field '%s'" for no whole
    // number; "%g is not a valid value for field '%s'. The allowed range is
    // %g to %g" outside the range, numbers in the general number format.
    Variant parseText(const QString &text) const override;
    bool showsExactly(const Variant &value) const override;

protected:
    TIntegerField(TFieldOwner *owner, const FieldFormats &formats, TFieldType dataType, std::int64_t min,
                  std::int64_t max);
    QString numberText(double value) const;

private:

    std::int64_t min_;
    std::int64_t max_;
};

class TSmallintField : public TIntegerField {
public:
    explicit TSmallintField(TFieldOwner *owner, const FieldFormats &formats = {});
};

class TWordField : public TIntegerField {
public:
    explicit TWordField(TFieldOwner *owner, const FieldFormats &formats = {});
};

// Read-only: the database gives the value. Typed text is still converted
// first, so a wrong text fails with the integer message.
class TAutoIncField : public TIntegerField {
public:
    explicit TAutoIncField(TFieldOwner *owner, const FieldFormats &formats = {});
};

// The whole 64-bit range; a number beyond it is "not a valid integer".
// An unsigned column's value above that range is kept as std::uint64_t.
class TLargeintField : public TIntegerField {
public:
    explicit TLargeintField(TFieldOwner *owner, const FieldFormats &formats = {});
    // An unsigned column: typed numbers from 0 to 2^64-1, those beyond the
    // signed range held as std::uint64_t.
    void setUnsigned(bool isUnsigned) noexcept { unsigned_ = isUnsigned; }
    Variant parseText(const QString &text) const override;

private:
    bool unsigned_ = false;
};

class TFloatField : public TField {
public:
    explicit TFloatField(TFieldOwner *owner, const FieldFormats &formats = {});
    Variant convertValue(const Variant &value) const override;
    QString formatValue(const Variant &value) const override;
    Variant parseText(const QString &text) const override;
    // Only a number that fifteen digits give back exactly.
    bool showsExactly(const Variant &value) const override;
};

// Exact decimal (Bcd); size = the column's scale, precision = its digits.
// Values hold four places, or the column's own scale when it has more, or
// every place when the database holds values to no scale.
class TBCDField : public TField {
public:
    explicit TBCDField(TFieldOwner *owner, const FieldFormats &formats = {});
    // The places values are rounded to; -1: none, every place is kept.
    int places() const noexcept;
    // `value` rounded to places().
    Bcd fitted(const Bcd &value) const;
    Variant convertValue(const Variant &value) const override;
    QString formatValue(const Variant &value) const override;
    Variant parseText(const QString &text) const override;
    bool showsExactly(const Variant &value) const override;
};

// "True"/"False"; input: any beginning of either, in any case.
class TBooleanField : public TField {
public:
    explicit TBooleanField(TFieldOwner *owner, const FieldFormats &formats = {});
    Variant convertValue(const Variant &value) const override;
    QString formatValue(const Variant &value) const override;
    Variant parseText(const QString &text) const override;
    bool showsExactly(const Variant &value) const override;
};

// Values are QDateTime wall-clock values; only date() and time() count.
class TDateTimeField : public TField {
public:
    explicit TDateTimeField(TFieldOwner *owner, const FieldFormats &formats = {});
    Variant convertValue(const Variant &value) const override;
    QString formatValue(const Variant &value) const override;
    Variant parseText(const QString &text) const override;

protected:
    TDateTimeField(TFieldOwner *owner, const FieldFormats &formats, TFieldType dataType);
};

// Values are QDate.
class TDateField : public TDateTimeField {
public:
    explicit TDateField(TFieldOwner *owner, const FieldFormats &formats = {});
    Variant convertValue(const Variant &value) const override;
    QString formatValue(const Variant &value) const override;
    Variant parseText(const QString &text) const override;
    // Not null: MariaDB's driver reads a zero date as NULL.
    bool showsExactly(const Variant &value) const override;
};

// Values are QTime.
class TTimeField : public TDateTimeField {
public:
    explicit TTimeField(TFieldOwner *owner, const FieldFormats &formats = {});
    Variant convertValue(const Variant &value) const override;
    QString formatValue(const Variant &value) const override;
    Variant parseText(const QString &text) const override;
};

// Binary kinds show their kind name: "(Blob)" when null, "(BLOB)" when
// they hold a value. Values are QByteArray.
class TBinaryField : public TField {
public:
    Variant convertValue(const Variant &value) const override;
    QString formatValue(const Variant &value) const override;
    // The text's UTF-8 bytes, cut to the size when there is one.
    Variant parseText(const QString &text) const override;

protected:
    TBinaryField(TFieldOwner *owner, const FieldFormats &formats, TFieldType dataType, const char *kindName);

private:
    const char *kindName_;
};

class TBytesField : public TBinaryField {
public:
    explicit TBytesField(TFieldOwner *owner, const FieldFormats &formats = {});
};

class TVarBytesField : public TBinaryField {
public:
    explicit TVarBytesField(TFieldOwner *owner, const FieldFormats &formats = {});
};

class TBlobField : public TBinaryField {
public:
    explicit TBlobField(TFieldOwner *owner, const FieldFormats &formats = {});

protected:
    TBlobField(TFieldOwner *owner, const FieldFormats &formats, TFieldType dataType, const char *kindName);
};

// Long text: shows "(Memo)"/"(MEMO)"; typed text replaces the value whole.
// Values are QString.
class TMemoField : public TBlobField {
public:
    explicit TMemoField(TFieldOwner *owner, const FieldFormats &formats = {});
    Variant convertValue(const Variant &value) const override;
    Variant parseText(const QString &text) const override;
};

// The GUID as text, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
class TGuidField : public TField {
public:
    explicit TGuidField(TFieldOwner *owner, const FieldFormats &formats = {});
    Variant convertValue(const Variant &value) const override;
    Variant parseText(const QString &text) const override;
    bool showsExactly(const Variant &value) const override;
};

// Any value, shown as text; typed text is stored as text.
class TVariantField : public TField {
public:
    explicit TVariantField(TFieldOwner *owner, const FieldFormats &formats = {});
};

// Object references: nothing to show, nothing to type.
class TInterfaceField : public TField {
public:
    explicit TInterfaceField(TFieldOwner *owner, const FieldFormats &formats = {});
    QString formatValue(const Variant &value) const override;
    // Throws "Field '%s' cannot be modified" for any text.
    Variant parseText(const QString &text) const override;

protected:
    TInterfaceField(TFieldOwner *owner, const FieldFormats &formats, TFieldType dataType);
};

class TIDispatchField : public TInterfaceField {
public:
    explicit TIDispatchField(TFieldOwner *owner, const FieldFormats &formats = {});
};
