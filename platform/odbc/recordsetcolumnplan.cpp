#include "recordsetschema.h"

// How each column of a result is fetched, held and described: its store
// kind and bound room by its SQL type, whether it may stand in a WHERE
// clause, and the field type, attributes and sizes the layers above see.

#include <algorithm>
#include <limits>
#include <optional>

namespace odbc {

namespace {

// Text and binary columns up to this size are bound in blocks; larger ones
// are long columns. A bound buffer is allocated for a whole block of rows,
// so the limit keeps one block of one column within a few megabytes.
constexpr SQLULEN kMaxBoundCharacters = 4000;
constexpr SQLULEN kMaxBoundBytes = 8000;
// The room a long text column is first bound with (see boundFirst).
constexpr std::size_t kFirstBoundTextBytes = 1024;

DataTypeEnum adoType(const RecordsetColumn &c)
{
    switch (c.sqlType) {
    case SQL_CHAR:
        return adChar;
    case SQL_VARCHAR:
        return adVarChar;
    case SQL_WCHAR:
        return adWChar;
    case SQL_WVARCHAR:
        return adVarWChar;
    case SQL_LONGVARCHAR:
        return adLongVarChar;
    case SQL_WLONGVARCHAR:
        return adLongVarWChar;
    case SQL_SMALLINT:
        return c.isUnsigned ? adUnsignedSmallInt : adSmallInt;
    case SQL_TINYINT:
        return c.isUnsigned ? adUnsignedTinyInt : adTinyInt;
    case SQL_INTEGER:
        return c.isUnsigned ? adUnsignedInt : adInteger;
    case SQL_BIGINT:
        return c.isUnsigned ? adUnsignedBigInt : adBigInt;
    case SQL_REAL:
        return adSingle;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return adDouble;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        return adNumeric;
    case SQL_BIT:
        return adBoolean;
    case SQL_TYPE_DATE:
    case SQL_DATE:
        return adDBDate;
    case SQL_TYPE_TIME:
    case SQL_TIME:
        return adDBTime;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
        return adDBTimeStamp;
    case SQL_BINARY:
        return adBinary;
    case SQL_VARBINARY:
        return adVarBinary;
    case SQL_LONGVARBINARY:
        return adLongVarBinary;
    case SQL_GUID:
        return adGUID;
    default:
        return adEmpty;
    }
}

// The width of an integer column's values.
StoreKind integerKind(const RecordsetColumn &c, const SqlDialect &dialect)
{
    if (dialect.integersIn64Bits) {
        return StoreKind::Int64;
    }
    switch (c.sqlType) {
    case SQL_TINYINT:
        return c.isUnsigned ? StoreKind::UInt8 : StoreKind::Int8;
    case SQL_SMALLINT:
        return c.isUnsigned ? StoreKind::UInt16 : StoreKind::Int16;
    case SQL_INTEGER:
        return c.isUnsigned ? StoreKind::UInt32 : StoreKind::Int32;
    default:
        return c.isUnsigned ? StoreKind::UInt64 : StoreKind::Int64;
    }
}

// A character column: bound up to kMaxBoundCharacters, long beyond.
void planText(RecordsetColumn &c, bool utf8Text)
{
    c.kind = StoreKind::Text;
    switch (c.sqlType) {
    case SQL_GUID:
        c.capacity = 40;
        break;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
        c.isLong = true;
        break;
    default:
        c.isLong = c.size == 0 || c.size > kMaxBoundCharacters;
        // Sizes count characters: one outside the basic plane takes a
        // surrogate pair, or four bytes in UTF-8.
        c.capacity = c.isLong ? 0 : std::size_t(c.size) * (utf8Text ? 4 : 2);
        break;
    }
    if (c.isLong) {
        c.boundFirst = true;
        c.capacity = kFirstBoundTextBytes / (utf8Text ? 1 : sizeof(SQLWCHAR));
    }
}

// A binary column: bound up to kMaxBoundBytes, long beyond.
void planBinary(RecordsetColumn &c)
{
    c.kind = StoreKind::Binary;
    if (c.sqlType == SQL_LONGVARBINARY) {
        c.isLong = true;
    } else {
        c.isLong = c.size == 0 || c.size > kMaxBoundBytes;
        c.capacity = c.isLong ? 0 : std::size_t(c.size);
    }
}

// A date or timestamp read as the driver's text (SqlDialect::datesAsText).
void planTemporalText(RecordsetColumn &c)
{
    c.kind = StoreKind::Time;
    c.capacity = 64;
}

// SQLite keeps dates and times as text, which its driver takes apart into
// the structures at twice the cost of handing the text over (a 1 000 000-row
// open: 130 ms for a DATETIME column against 70 ms). The text's canonical
// form is taken apart here to the same numbers; a value in any other form
// reads the column through the driver's structures again.
void planCanonicalText(RecordsetColumn &c)
{
    c.temporalAsText = true;
    c.capacity = 32;
}

// A date or a timestamp column: held as `kind`, read as the dialect reads them.
void planTemporal(RecordsetColumn &c, StoreKind kind, const SqlDialect &dialect)
{
    c.kind = kind;
    if (dialect.datesAsText) {
        planTemporalText(c);
    } else if (dialect.datesInCanonicalText) {
        planCanonicalText(c);
    }
}

// A column of a number type: its store kind, and the room of a decimal's
// text. False for any other type.
bool planNumber(RecordsetColumn &c, const SqlDialect &dialect)
{
    switch (c.sqlType) {
    case SQL_BIT:
        c.kind = StoreKind::Bool;
        return true;
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
        c.kind = integerKind(c, dialect);
        return true;
    case SQL_REAL:
        c.kind = StoreKind::Float;
        return true;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        c.kind = StoreKind::Double;
        return true;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        c.kind = StoreKind::Decimal;
        // Sign, point and digits; SQLite's REAL text in exponent form is
        // longer than the declared precision.
        c.capacity = std::max<std::size_t>(c.size + 3, 40);
        return true;
    default:
        return false;
    }
}

// How a column's values are held, by its SQL type: the store kind, and
// for values bound in blocks the room each needs, or long.
void planStorage(RecordsetColumn &c, const SqlDialect &dialect, bool utf8Text)
{
    if (planNumber(c, dialect)) {
        return;
    }
    switch (c.sqlType) {
    case SQL_TYPE_DATE:
    case SQL_DATE:
        planTemporal(c, StoreKind::Date, dialect);
        break;
    case SQL_TYPE_TIME:
    case SQL_TIME:
        c.kind = StoreKind::Time;
        c.capacity = 32;
        break;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
        planTemporal(c, StoreKind::Timestamp, dialect);
        break;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_GUID:
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
        planText(c, utf8Text);
        break;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        planBinary(c);
        break;
    default:
        c.kind = StoreKind::None;
        break;
    }
}

// Whether the column's values compare exactly in a WHERE clause.
bool isComparable(const RecordsetColumn &c, const SqlDialect &dialect)
{
    switch (c.kind) {
    case StoreKind::None:
    case StoreKind::Float:
    case StoreKind::Double:
        return false; // no exact equality for floating point
    case StoreKind::Decimal:
        return dialect.decimalsExact;
    default:
        return !c.isLong;
    }
}

bool isFixedLength(DataTypeEnum type)
{
    switch (type) {
    case adChar:
    case adWChar:
    case adBinary:
    case adSmallInt:
    case adUnsignedSmallInt:
    case adTinyInt:
    case adUnsignedTinyInt:
    case adInteger:
    case adUnsignedInt:
    case adBigInt:
    case adUnsignedBigInt:
    case adSingle:
    case adDouble:
    case adBoolean:
    case adDBDate:
    case adDBTime:
    case adDBTimeStamp:
    case adGUID:
        return true;
    default:
        return false;
    }
}

// The field attributes of a column whose type is set: the key and row-id
// marks the catalog gave, then what the driver said about it.
int fieldAttributes(const RecordsetColumn &c, bool writable)
{
    int attributes = c.info.attributes & (adFldKeyColumn | adFldRowID);
    if (writable) {
        if (c.updatable == SQL_ATTR_WRITE) {
            attributes |= adFldUpdatable;
        } else if (c.updatable == SQL_ATTR_READWRITE_UNKNOWN) {
            attributes |= adFldUnknownUpdatable;
        }
    }
    if (c.nullable == SQL_NULLABLE) {
        attributes |= adFldIsNullable | adFldMayBeNull;
    } else if (c.nullable == SQL_NULLABLE_UNKNOWN) {
        attributes |= adFldMayBeNull;
    }
    if (c.isLong) {
        attributes |= adFldLong;
    }
    if (isFixedLength(c.info.type)) {
        attributes |= adFldFixed;
    }
    return attributes;
}

// The precision and defined size of a type whose size the type alone
// decides; nothing for the others.
struct TypeSize {
    int precision = 0;
    std::int64_t definedSize = 0;
};
std::optional<TypeSize> typeSize(DataTypeEnum type)
{
    switch (type) {
    case adTinyInt:
    case adUnsignedTinyInt:
        return TypeSize{3, 1};
    case adSmallInt:
    case adUnsignedSmallInt:
        return TypeSize{5, 2};
    case adInteger:
    case adUnsignedInt:
        return TypeSize{10, 4};
    case adBigInt:
        return TypeSize{19, 8};
    case adUnsignedBigInt:
        return TypeSize{20, 8};
    case adSingle:
        return TypeSize{7, 4};
    case adDouble:
        return TypeSize{15, 8};
    case adBoolean:
        return TypeSize{0, 2};
    case adDBDate:
        return TypeSize{0, 6};
    case adGUID:
        return TypeSize{0, 16};
    default:
        return std::nullopt;
    }
}

// Precision, scale and defined size by the field's type.
void describeSize(ColumnInfo &info, const RecordsetColumn &c)
{
    info.precision = 0;
    info.numericScale = 0;
    if (const std::optional<TypeSize> size = typeSize(info.type)) {
        info.precision = size->precision;
        info.definedSize = size->definedSize;
        return;
    }
    switch (info.type) {
    case adNumeric:
        info.precision = int(c.size);
        info.numericScale = c.digits;
        info.definedSize = std::int64_t(c.size) + 2;
        break;
    case adDBTime:
        info.definedSize = 6;
        info.numericScale = c.digits;
        break;
    case adDBTimeStamp:
        info.definedSize = 16;
        info.numericScale = c.digits;
        break;
    default:
        info.definedSize = std::int64_t(std::min<SQLULEN>(c.size, SQLULEN(std::numeric_limits<std::int64_t>::max())));
        break;
    }
}

} // namespace

SQLSMALLINT fetchCType(StoreKind kind)
{
    switch (kind) {
    case StoreKind::Bool:
        return SQL_C_BIT; // MariaDB's BIT(1) read as SQL_C_LONG gives garbage
    case StoreKind::Int8:
        return SQL_C_STINYINT;
    case StoreKind::UInt8:
        return SQL_C_UTINYINT;
    case StoreKind::Int16:
        return SQL_C_SSHORT;
    case StoreKind::UInt16:
        return SQL_C_USHORT;
    case StoreKind::Int32:
        return SQL_C_SLONG;
    case StoreKind::UInt32:
        return SQL_C_ULONG;
    case StoreKind::Int64:
        return SQL_C_SBIGINT;
    case StoreKind::UInt64:
        return SQL_C_UBIGINT;
    case StoreKind::Float:
        // Never SQL_C_FLOAT: in a column-wise block fetch the MariaDB
        // driver writes those 8 bytes apart, past the end of a buffer of
        // 4 bytes a row. A double holds every float exactly.
        return SQL_C_DOUBLE;
    case StoreKind::Double:
        return SQL_C_DOUBLE;
    case StoreKind::Date:
        return SQL_C_TYPE_DATE;
    case StoreKind::Timestamp:
        return SQL_C_TYPE_TIMESTAMP;
    case StoreKind::Decimal: // the exact digits, never through a double
    case StoreKind::Time:    // SQL_TIME_STRUCT has no fraction of a second
        return SQL_C_CHAR;
    case StoreKind::Text:
        // UTF-16 unless the driver hands text over as UTF-8 (see
        // RecordsetFetcher::fetch).
        return SQL_C_WCHAR;
    case StoreKind::Binary:
        return SQL_C_BINARY;
    case StoreKind::None:
        break;
    }
    return 0;
}

std::vector<StoreKind> storeKinds(const std::vector<RecordsetColumn> &columns)
{
    std::vector<StoreKind> kinds;
    kinds.reserve(columns.size());
    for (const RecordsetColumn &c : columns) {
        kinds.push_back(c.kind);
    }
    return kinds;
}

void RecordsetSchema::planColumn(RecordsetColumn &c) const
{
    c.isLong = false;
    c.boundFirst = false;
    c.temporalAsText = false;
    c.capacity = 0;
    planStorage(c, dialect(), utf8Text);
    c.comparable = isComparable(c, dialect());
}

void RecordsetSchema::describeColumn(RecordsetColumn &c) const
{
    c.info.type = adoType(c);
    // SqlDialect::longTextIsPlain: text without a size.
    const bool unsizedText =
        dialect().longTextIsPlain && (c.sqlType == SQL_LONGVARCHAR || c.sqlType == SQL_WLONGVARCHAR);
    if (unsizedText) {
        c.info.type = adVarWChar;
    }
    c.info.attributes = fieldAttributes(c, writable);
    describeSize(c.info, c);
    if (unsizedText) {
        c.info.definedSize = 0;
    }
    c.info.sizeEnforced = c.sizeEnforced && dialect().enforcesDeclaredSize;
}

} // namespace odbc
