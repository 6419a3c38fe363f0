#pragma once

#include "fieldformats.h"
#include "fieldowner.h"
#include "variant.h"

#include <QString>

// The kind of value a field holds.
enum TFieldType {
    ftUnknown,
    ftString,
    ftFixedChar,
    ftWideString,
    ftMemo,
    ftSmallint,
    ftInteger,
    ftAutoInc,
    ftWord,
    ftLargeint,
    ftFloat,
    ftBCD,
    ftBoolean,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftBlob,
    ftGuid,
    ftVariant,
    ftInterface,
    ftIDispatch,
    ftDataSet,
};

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// One column of an open dataset's result: its name, kind and size, its
// value in any row of the record window as display and edit text, and the
// conversion of typed text back into a value of its kind.
//
// A field holds no values itself: it asks its dataset (TFieldOwner) for
// the column value of a row and converts it, and hands converted input
// back to the dataset, which checks the state and keeps the change.
//
// Numbers, dates and times use the formats captured when the field was
// created (FieldFormats).
class TField {
public:
    virtual ~TField() = default;
    TField(const TField &) = delete;
    TField &operator=(const TField &) = delete;

    // The recordset column the field reads (0-based index into the
    // recordset's columns; a column without a field leaves a gap).
    int fieldNo() const noexcept { return fieldNo_; }
    void setFieldNo(int fieldNo) noexcept { fieldNo_ = fieldNo; }
    const QString &fieldName() const noexcept { return fieldName_; }
    void setFieldName(const QString &name) { fieldName_ = name; }
    // No display labels exist, so always the field name; failure messages
    // that name a field use it.
    const QString &displayName() const noexcept { return fieldName_; }
    TFieldType dataType() const noexcept { return dataType_; }
    // Characters (ftWideString), bytes (ftString, ftFixedChar, ftBytes,
    // ftVarBytes), decimal places (ftBCD), 38 (ftGuid); 0 otherwise.
    int size() const noexcept { return size_; }
    void setSize(int size) noexcept { size_ = size; }
    // Whether the database holds values to the size (and, for ftBCD, to
    // the scale). When it does not, text is never cut and decimals are
    // never rounded: the size is then only the column's declared one,
    // which the display width still follows.
    bool sizeEnforced() const noexcept { return sizeEnforced_; }
    void setSizeEnforced(bool enforced) noexcept { sizeEnforced_ = enforced; }
    // Total digits of an ftBCD column; 0 otherwise.
    int precision() const noexcept { return precision_; }
    void setPrecision(int precision) noexcept { precision_ = precision; }
    bool readOnly() const noexcept { return readOnly_; }
    void setReadOnly(bool readOnly) noexcept { readOnly_ = readOnly; }
    // The field's own part of "can it be modified": not read-only. Whether
    // the dataset accepts changes is the dataset's question.
    bool canModify() const noexcept { return !readOnly_; }
    bool required() const noexcept { return false; }
    bool visible() const noexcept { return true; }
    bool isDataField() const noexcept { return true; } // never calculated
    TAlignment alignment() const noexcept;

    // Width in characters, used by the grid. Defaults by kind and size
    // until set; setting a different width tells the dataset
    // (fieldLayoutChanged).
    int displayWidth() const noexcept;
    void setDisplayWidth(int width);

    // Position in the dataset's field list. The dataset owns the list and
    // keeps this number current when it moves a field; setting it here
    // moves nothing.
    int index() const noexcept { return index_; }
    void setIndex(int index) noexcept { index_ = index; }

    const FieldFormats &formats() const noexcept { return formats_; }

    // Whether a single typed character can belong to a value of this kind
    // (the cell editor's filter): digits and signs for whole numbers, plus
    // the decimal separator for BCD, plus "E"/"e" for floats; any character
    // for other kinds.
    bool isValidChar(QChar c) const;

    // Reading. `windowRow` is a row of the dataset's record window, -1 for
    // the current row. The column value comes from the dataset
    // (TFieldOwner::fieldValue) and is converted to the field's kind.
    Variant value(int windowRow = -1) const;
    bool isNull(int windowRow = -1) const;
    QString displayText(int windowRow = -1) const;
    // No edit formats exist, so the same as the display text.
    QString editText(int windowRow = -1) const { return displayText(windowRow); }

    // Writing into the current row. setText converts the text by the
    // field's rules (empty text: "" for ftString, ftFixedChar and
    // ftWideString, null otherwise) and throws EDatabaseError when it does
    // not convert or lies outside the kind's range; then the dataset
    // stores it (TFieldOwner::setFieldValue), which may throw "Dataset not
    // in edit or insert mode" or "Field '%s' cannot be modified".
    void setText(const QString &text);

    // The conversions behind the operations above, usable on their own.
    // A column value as the data-access layer gives it, in the field's
    // kind: wide text cut to the size, decimals rounded to their places.
    // Values of other types that do not convert are returned unchanged.
    virtual Variant convertValue(const Variant &value) const;
    // Display text of a value of the field's kind; null gives "" except for
    // the "(Memo)"-style kinds.
    virtual QString formatValue(const Variant &value) const;
    // Typed text as a value of the field's kind; throws EDatabaseError.
    virtual Variant parseText(const QString &text) const;
    // Whether the text shown for `value` is the value itself, so that text
    // typed over it, the same text included, is the user's value to write.
    // Not so where the text is only a rendering of what the database holds:
    // a double's fifteen digits, a time held to the millisecond, a local
    // time that a clock change repeats, text that stands in for bytes that
    // were not UTF-8, or any value of a database that does not hold its
    // columns to their types (SQLite's 2.5 in an INTEGER column reads as 2).
    // False unless a kind says otherwise.
    virtual bool showsExactly(const Variant &value) const;

protected:
    TField(TFieldOwner *owner, TFieldType dataType, const FieldFormats &formats);

    [[noreturn]] void raise(const QString &message) const;
    // Whether the text shown for `value` types back to `value` itself;
    // null shows as empty text, which types back as the kind's empty value.
    bool readsBackExactly(const Variant &value) const;
    // Any value as plain text in the field's formats.
    QString plainText(const Variant &value) const;

private:
    TFieldOwner *owner_;
    TFieldType dataType_;
    FieldFormats formats_;
    QString fieldName_;
    int fieldNo_ = -1;
    int size_ = 0;
    int precision_ = 0;
    bool sizeEnforced_ = true;
    int displayWidth_ = -1; // -1: the default of the kind
    int index_ = -1;
    bool readOnly_ = false;
};
