#include "fieldfactory.h"
#include "fields.h"

#include <gtest/gtest.h>

using namespace odbc;

namespace {

// Rows that test something else need this flag: with neither adFldUpdatable nor
// adFldUnknownUpdatable set, the field is expected to be read-only.
constexpr int kUpdatable = adFldUpdatable;

// The defaults describe an ordinary updatable column, so a table row spells out only what its case
// depends on. sizeEnforced is not set here and keeps ColumnInfo's own default; a test that needs
// it off clears it on the returned copy.
ColumnInfo column(const QString &name, DataTypeEnum type, std::int64_t size = 0, int precision = 0, int scale = 0,
                  int attributes = kUpdatable, bool autoIncrement = false)
{
    ColumnInfo c;
    c.name = name;
    c.type = type;
    c.definedSize = size;
    c.precision = precision;
    c.numericScale = scale;
    c.attributes = attributes;
    c.autoIncrement = autoIncrement;
    return c;
}

// Keeps the order of the fields, so comparing the result with a list checks count, order and
// spelling at once.
QStringList namesOf(const std::vector<std::unique_ptr<TField>> &fields)
{
    QStringList names;
    for (const auto &f : fields) {
        names << f->fieldName();
    }
    return names;
}

} // namespace

TEST(FieldFactory, KindSizeWidthAlignmentAndReadOnlyFollowTheColumn)
{
    struct Case {
        ColumnInfo column;
        TFieldType type;
        int size;
        int precision;
        int displayWidth;
        TAlignment alignment;
        bool readOnly;
    };
    const QString n = QStringLiteral("c");
    const Case cases[] = {
        {column(n, adVarChar, 20), ftString, 20, 0, 20, taLeftJustify, false},
        {column(n, adChar, 5), ftFixedChar, 5, 0, 5, taLeftJustify, false},
        {column(n, adVarWChar, 30), ftWideString, 30, 0, 30, taLeftJustify, false},
        {column(n, adWChar, 3), ftWideString, 3, 0, 3, taLeftJustify, false},
        {column(n, adLongVarChar, 65535), ftMemo, 0, 0, 10, taLeftJustify, false},
        {column(n, adLongVarWChar, 65535), ftMemo, 0, 0, 10, taLeftJustify, false},
        {column(n, adTinyInt), ftSmallint, 0, 0, 10, taRightJustify, false},
        {column(n, adSmallInt), ftSmallint, 0, 0, 10, taRightJustify, false},
        {column(n, adInteger), ftInteger, 0, 0, 10, taRightJustify, false},
        {column(n, adUnsignedInt), ftInteger, 0, 0, 10, taRightJustify, false},
        {column(n, adNumeric, 0, 9, 0), ftInteger, 0, 0, 10, taRightJustify, false},
        {column(n, adInteger, 0, 10, 0, kUpdatable, true), ftAutoInc, 0, 0, 10, taRightJustify, true},
        {column(n, adNumeric, 0, 5, 0, kUpdatable, true), ftAutoInc, 0, 0, 10, taRightJustify, true},
        {column(n, adUnsignedTinyInt), ftWord, 0, 0, 10, taRightJustify, false},
        {column(n, adUnsignedSmallInt), ftWord, 0, 0, 10, taRightJustify, false},
        {column(n, adBigInt), ftLargeint, 0, 0, 15, taRightJustify, false},
        // Auto-increment outside the 32-bit kinds keeps its kind but is read-only.
        {column(n, adUnsignedBigInt, 0, 20, 0, kUpdatable, true), ftLargeint, 0, 0, 15, taRightJustify, true},
        {column(n, adSingle), ftFloat, 0, 0, 10, taRightJustify, false},
        {column(n, adDouble), ftFloat, 0, 0, 10, taRightJustify, false},
        {column(n, adNumeric, 0, 10, 0), ftBCD, 0, 10, 11, taRightJustify, false},
        {column(n, adNumeric, 0, 9, 2), ftBCD, 2, 9, 10, taRightJustify, false},
        // A scale the driver does not know: four places.
        {column(n, adNumeric, 0, 19, -1), ftBCD, 4, 19, 20, taRightJustify, false},
        {column(n, adBoolean), ftBoolean, 0, 0, 5, taLeftJustify, false},
        {column(n, adDBDate), ftDate, 0, 0, 10, taLeftJustify, false},
        {column(n, adDBTime), ftTime, 0, 0, 10, taLeftJustify, false},
        {column(n, adDBTimeStamp), ftDateTime, 0, 0, 18, taLeftJustify, false},
        {column(n, adBinary, 16), ftBytes, 16, 0, 10, taLeftJustify, false},
        {column(n, adVarBinary, 255), ftVarBytes, 255, 0, 10, taLeftJustify, false},
        {column(n, adLongVarBinary, 65535), ftBlob, 0, 0, 10, taLeftJustify, false},
        {column(n, adGUID, 16), ftGuid, 38, 0, 38, taLeftJustify, false},
        // Updatability: either flag allows changes, neither makes it read-only.
        {column(n, adInteger, 0, 0, 0, adFldUnknownUpdatable), ftInteger, 0, 0, 10, taRightJustify, false},
        {column(n, adInteger, 0, 0, 0, adFldIsNullable | adFldKeyColumn), ftInteger, 0, 0, 10, taRightJustify, true},
        {column(n, adVarChar, 4, 0, 0, 0), ftString, 4, 0, 4, taLeftJustify, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.column.type << " precision " << c.column.precision);
        const auto fields = createFields(nullptr, {c.column});
        ASSERT_EQ(fields.size(), 1u);
        const TField &f = *fields[0];
        EXPECT_EQ(f.dataType(), c.type);
        EXPECT_EQ(f.size(), c.size);
        EXPECT_EQ(f.precision(), c.precision);
        EXPECT_EQ(f.displayWidth(), c.displayWidth);
        EXPECT_EQ(f.alignment(), c.alignment);
        EXPECT_EQ(f.readOnly(), c.readOnly);
        EXPECT_EQ(f.canModify(), !c.readOnly);
        EXPECT_FALSE(f.required());
        EXPECT_TRUE(f.visible());
        EXPECT_TRUE(f.isDataField());
    }
}

// Limits the database does not enforce reach the field as such: text is
// then not cut and decimals keep every place; a numeric without enforced
// precision is never taken for a 32-bit integer. Text without a size gets
// a column wide enough to read.
TEST(FieldFactory, LimitsTheDatabaseDoesNotEnforceAreNoLimits)
{
    const QString n = QStringLiteral("c");
    // Size 0 means no size was given. The width then falls back to 20, and the field still reports
    // its size as enforced because that flag was left alone.
    ColumnInfo text = column(n, adVarWChar, 0);
    ColumnInfo declared = column(n, adVarChar, 5);
    // Only the flag changes: the declared 5 is still expected as both size and display width.
    declared.sizeEnforced = false;
    ColumnInfo numeric = column(n, adNumeric, 30, 28, 6);
    numeric.sizeEnforced = false;
    // Precision 0 would slip through a plain check for at most 9 digits, so the missing
    // enforcement has to be looked at before a 32-bit kind is chosen.
    ColumnInfo whole = column(n, adNumeric, 0, 0, 0);
    whole.sizeEnforced = false;
    const auto fields = createFields(nullptr, {text, declared, numeric, whole});
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0]->dataType(), ftWideString);
    EXPECT_EQ(fields[0]->displayWidth(), 20);
    EXPECT_TRUE(fields[0]->sizeEnforced());
    EXPECT_EQ(fields[1]->size(), 5);
    EXPECT_EQ(fields[1]->displayWidth(), 5);
    EXPECT_FALSE(fields[1]->sizeEnforced());
    // Must be fatal, because the static_cast that follows is unchecked and needs the object to be
    // a TBCDField.
    ASSERT_EQ(fields[2]->dataType(), ftBCD);
    // -1 stands for no fixed number of places, although the column declares a scale of 6.
    EXPECT_EQ(static_cast<const TBCDField &>(*fields[2]).places(), -1);
    EXPECT_EQ(fields[3]->dataType(), ftBCD);
}

TEST(FieldFactory, LeavesOutChaptersUnknownTypesAndRowIdentifiers)
{
    const std::vector<ColumnInfo> columns = {
        column(QStringLiteral("a"), adInteger),
        column(QStringLiteral("chapter"), adChapter),
        column(QStringLiteral("rowid"), adInteger, 0, 0, 0, adFldRowID | kUpdatable),
        column(QStringLiteral("empty"), adEmpty),
        column(QStringLiteral("odd"), static_cast<DataTypeEnum>(999)),
        column(QStringLiteral("b"), adVarChar, 10),
    };
    const auto fields = createFields(nullptr, columns);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0]->fieldName(), QStringLiteral("a"));
    EXPECT_EQ(fields[0]->fieldNo(), 0);
    EXPECT_EQ(fields[0]->index(), 0);
    // fieldNo stays the recordset's column index across the gap.
    EXPECT_EQ(fields[1]->fieldName(), QStringLiteral("b"));
    EXPECT_EQ(fields[1]->fieldNo(), 5);
    EXPECT_EQ(fields[1]->index(), 1);
    EXPECT_EQ(fieldTypeForColumn(columns[4]), ftUnknown);
    EXPECT_EQ(createField(ftDataSet, nullptr), nullptr);
}

TEST(FieldFactory, MissingAndRepeatedNamesAreMadeUnique)
{
    struct Case {
        QStringList columns;
        QStringList fields;
    };
    // In the second case "A" clashes with "a" and becomes "A_1". The third column tries "a_1",
    // finds it taken by "A_1" and settles on "a_2"; the last one, really named "a_1", is then
    // taken too and gets "a_1_1". A suffix keeps the column's own spelling, and an empty name
    // becomes COLUMN with a number.
    const Case cases[] = {
        {{"id", "name", "id"}, {"id", "name", "id_1"}},
        // Names compare without regard to case; the counter rises past
        // names that are taken, whoever took them.
        {{"a", "A", "a", "a_1"}, {"a", "A_1", "a_2", "a_1_1"}},
        {{"", "", "COLUMN1"}, {"COLUMN1", "COLUMN2", "COLUMN1_1"}},
        {{"column1", ""}, {"column1", "COLUMN2"}},
        {{"x", "x_1", "x"}, {"x", "x_1", "x_2"}},
    };
    for (const Case &c : cases) {
        std::vector<ColumnInfo> columns;
        for (const QString &name : c.columns) {
            columns.push_back(column(name, adInteger));
        }
        EXPECT_EQ(namesOf(createFields(nullptr, columns)), c.fields) << c.columns.join(',').toStdString();
    }

    // A left-out column takes no name.
    const auto fields = createFields(nullptr, {column(QStringLiteral("x"), adInteger, 0, 0, 0, adFldRowID),
                                               column(QStringLiteral("x"), adInteger)});
    // Had the row identifier in front claimed "x", this field would be named "x_1".
    EXPECT_EQ(namesOf(fields), QStringList{"x"});
    // Nothing has set a label, so the display name is the field name.
    EXPECT_EQ(fields[0]->displayName(), QStringLiteral("x"));
}
