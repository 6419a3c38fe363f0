/*
 * Builds a dataset's field list from the columns of its recordset. For each column createFields
 * asks fieldTypeForColumn for the kind and createField for the object, then sets name, positions,
 * size and write access. A column whose kind has no field class is left out without an error.
 * Names are made unique against the fields already in the list, so the order of the columns
 * decides which one keeps its plain name.
 */
#include "fieldfactory.h"

#include "fields.h"

#include <climits>
#include <cstdint>
#include <limits>

using namespace odbc;

// Only the codes the recordset's schema gives its columns
// (platform/recordsetschema); any other is unknown and gets no field.
TFieldType fieldTypeForColumn(const ColumnInfo &column)
{
    // Applies to 32-bit and short numeric columns only; a 64-bit auto-increment column stays
    // ftLargeint and is merely made read-only in createFields.
    const auto integerKind = [&] { return column.autoIncrement ? ftAutoInc : ftInteger; };
    switch (column.type) {
    case adVarChar:
        return ftString;
    case adChar:
        return ftFixedChar;
    case adWChar:
    case adVarWChar:
        return ftWideString;
    case adLongVarChar:
    case adLongVarWChar:
        return ftMemo;
    case adSmallInt:
    case adTinyInt:
        return ftSmallint;
    case adInteger:
    case adUnsignedInt:
        return integerKind();
    case adUnsignedTinyInt:
    case adUnsignedSmallInt:
        return ftWord;
    case adBigInt:
    case adUnsignedBigInt:
        return ftLargeint;
    case adSingle:
    case adDouble:
        return ftFloat;
    case adNumeric:
        // Whole numbers of fewer than ten digits fit a 32-bit integer; a
        // scale the database does not hold values to says nothing.
        if (column.numericScale == 0 && column.precision < 10 && column.sizeEnforced) {
            return integerKind();
        }
        return ftBCD;
    case adBoolean:
        return ftBoolean;
    case adDBDate:
        return ftDate;
    case adDBTime:
        return ftTime;
    case adDBTimeStamp:
        return ftDateTime;
    case adBinary:
        return ftBytes;
    case adVarBinary:
        return ftVarBytes;
    case adLongVarBinary:
        return ftBlob;
    case adGUID:
        return ftGuid;
    default:
        return ftUnknown;
    }
}

std::unique_ptr<TField> createField(TFieldType type, TFieldOwner *owner, const FieldFormats &formats)
{
    switch (type) {
    case ftString:
    case ftFixedChar:
        // One class serves both kinds, so the type is passed along to tell them apart.
        return std::make_unique<TStringField>(owner, formats, type);
    case ftWideString:
        return std::make_unique<TWideStringField>(owner, formats);
    case ftMemo:
        return std::make_unique<TMemoField>(owner, formats);
    case ftSmallint:
        return std::make_unique<TSmallintField>(owner, formats);
    case ftInteger:
        return std::make_unique<TIntegerField>(owner, formats);
    case ftAutoInc:
        return std::make_unique<TAutoIncField>(owner, formats);
    case ftWord:
        return std::make_unique<TWordField>(owner, formats);
    case ftLargeint:
        return std::make_unique<TLargeintField>(owner, formats);
    case ftFloat:
        return std::make_unique<TFloatField>(owner, formats);
    case ftBCD:
        return std::make_unique<TBCDField>(owner, formats);
    case ftBoolean:
        return std::make_unique<TBooleanField>(owner, formats);
    case ftDate:
        return std::make_unique<TDateField>(owner, formats);
    case ftTime:
        return std::make_unique<TTimeField>(owner, formats);
    case ftDateTime:
        return std::make_unique<TDateTimeField>(owner, formats);
    case ftBytes:
        return std::make_unique<TBytesField>(owner, formats);
    case ftVarBytes:
        return std::make_unique<TVarBytesField>(owner, formats);
    case ftBlob:
        return std::make_unique<TBlobField>(owner, formats);
    case ftGuid:
        return std::make_unique<TGuidField>(owner, formats);
    case ftVariant:
        return std::make_unique<TVariantField>(owner, formats);
    case ftInterface:
        return std::make_unique<TInterfaceField>(owner, formats);
    case ftIDispatch:
        return std::make_unique<TIDispatchField>(owner, formats);
    case ftUnknown:
    case ftDataSet:
        // The null returned for these two makes createFields skip the column.
        break;
    }
    return nullptr;
}

namespace {

bool nameTaken(const std::vector<std::unique_ptr<TField>> &fields, const QString &name)
{
    for (const auto &field : fields) {
        // Ignores case, so "ID" and "id" count as the same name.
        if (field->fieldName().compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

QString uniqueName(const std::vector<std::unique_ptr<TField>> &fields, const QString &columnName)
{
    if (!columnName.isEmpty() && !nameTaken(fields, columnName)) {
        return columnName;
    }
    // Tries numbers until one is free. Columns "Id", "ID" and "id" become "Id", "ID_1" and "id_2",
    // as "id_1" already clashes with "ID_1". Two unnamed columns become COLUMN1 and COLUMN2: the
    // number counts attempts and is not the column's position.
    for (int counter = 1;; ++counter) {
        const QString candidate = columnName.isEmpty() ? QStringLiteral("COLUMN%1").arg(counter)
                                                       : QStringLiteral("%1_%2").arg(columnName).arg(counter);
        if (!nameTaken(fields, candidate)) {
            return candidate;
        }
    }
}

// Brings a 64-bit size into the range of int: -1 becomes 0, which a text field's display width
// treats as no size, and 4,294,967,295 becomes 2,147,483,647.
int clampToInt(std::int64_t v) { return v > INT_MAX ? INT_MAX : v < 0 ? 0 : static_cast<int>(v); }

} // namespace

std::vector<std::unique_ptr<TField>> createFields(TFieldOwner *owner, const std::vector<ColumnInfo> &columns,
                                                  const FieldFormats &formats)
{
    std::vector<std::unique_ptr<TField>> fields;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const ColumnInfo &column = columns[i];
        if (column.attributes & adFldRowID) {
            continue; // hidden row identifiers are not the user's data
        }
        const TFieldType type = fieldTypeForColumn(column);
        std::unique_ptr<TField> field = createField(type, owner, formats);
        if (!field) {
            continue;
        }
        field->setFieldName(uniqueName(fields, column.name));
        // The position in the recordset, skipped columns included. With the second of three
        // columns skipped, the third gets field number 2 but index 1.
        field->setFieldNo(static_cast<int>(i));
        // Taken before the push_back below, so it equals the place the field is about to get in
        // the list.
        field->setIndex(static_cast<int>(fields.size()));
        switch (type) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftBytes:
        case ftVarBytes:
            field->setSize(clampToInt(column.definedSize));
            break;
        case ftBCD:
            // A negative scale gives four decimal places.
            field->setSize(column.numericScale < 0 ? 4 : column.numericScale);
            field->setPrecision(column.precision);
            break;
        default:
            break;
        }
        field->setSizeEnforced(column.sizeEnforced);
        // ftAutoInc is left out because such a field is always read-only below and takes no typed
        // value.
        if (auto *integer = dynamic_cast<TIntegerField *>(field.get()); integer && type != ftAutoInc) {
            // An unsigned column's values go beyond the signed range of its
            // kind: as shown, they must be taken back.
            if (column.type == adUnsignedInt) {
                // Allows 0 to 4,294,967,295, where a signed 32-bit range would end at
                // 2,147,483,647.
                integer->setRange(0, std::numeric_limits<std::uint32_t>::max());
            } else if (column.type == adUnsignedBigInt) {
                // The cast relies on fieldTypeForColumn giving ftLargeint for each
                // adUnsignedBigInt column, and createField a TLargeintField for that; change these
                // together.
                static_cast<TLargeintField *>(integer)->setUnsigned(true);
            }
        }
        // Either flag is enough: a column whose updatability is unknown counts as writable.
        const bool updatable = column.attributes & (adFldUpdatable | adFldUnknownUpdatable);
        field->setReadOnly(!updatable || column.autoIncrement);
        fields.push_back(std::move(field));
    }
    return fields;
}
