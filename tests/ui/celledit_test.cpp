#include "exception.h"
#include "fields.h"
#include "grid/celledit.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// Records of two fields, one current; a set goes into the current record.
class Records : public TFieldOwner {
public:
    std::vector<std::map<const TField *, Variant>> records;
    int current = 0;
    int sets = 0;

    Variant fieldValue(const TField &field, int) const override
    {
        const auto &record = records.at(current);
        const auto it = record.find(&field);
        return it == record.end() ? Variant() : it->second;
    }
    void setFieldValue(TField &field, const Variant &value) override
    {
        ++sets;
        records.at(current)[&field] = value;
    }
    void fieldLayoutChanged(TField &) override {}
};

class CellEdit : public ::testing::Test {
protected:
    void SetUp() override
    {
        records.records = {{{&name, QStringLiteral("ann")}, {&ratio, 1.0 / 3}},
                           {{&name, QStringLiteral("bob")}, {&ratio, 0.5}}};
    }

    Records records;
    TStringField name{&records};
    TFloatField ratio{&records};
    TCellEdit cell;
};

TEST_F(CellEdit, WritesOnlyTextTheUserChanged)
{
    struct Case {
        const char *what;
        bool edited;
        QString typed;
        int sets;
    };
    const Case cases[] = {
        {"loaded, never edited", false, QStringLiteral("0.25"), 0},
        // The shown fifteen digits are not the stored third.
        {"edited back to the shown text", true, QStringLiteral("0.333333333333333"), 0},
        {"edited", true, QStringLiteral("0.25"), 1},
    };
    for (const Case &c : cases) {
        records.sets = 0;
        records.records[0][&ratio] = 1.0 / 3;
        EXPECT_EQ(cell.open(&ratio), QStringLiteral("0.333333333333333")) << c.what;
        if (c.edited) {
            cell.edited();
        }
        EXPECT_EQ(cell.pending(), c.edited) << c.what;
        cell.write(c.typed);
        EXPECT_EQ(records.sets, c.sets) << c.what;
        EXPECT_FALSE(cell.pending()) << c.what;
        EXPECT_EQ(ratio.value().get<double>(), c.sets ? 0.25 : 1.0 / 3) << c.what;
        cell.write(c.typed);
        EXPECT_EQ(records.sets, c.sets) << c.what << ": written once";
    }
}

// Text the user typed is written whenever the field's text is its value,
// the same text and the empty one included; where the text only renders
// the value, text equal to what the field shows now leaves the value be.
// Either way the comparison is with the field as it is now: after a
// refused post it holds the refused value, which a correction back to the
// stored text must replace.
TEST_F(CellEdit, TypedTextIsWrittenUnlessItOnlyRepeatsARendering)
{
    TIntegerField count(&records);
    TIntegerField loose(&records); // a database that does not hold it to its type
    loose.setSizeEnforced(false);
    TDateField day(&records);
    struct Case {
        const char *what;
        TField *field;
        Variant stored;
        Variant held; // set since the row was read (a refused post); null: none
        QString typed;
        bool written;
        Variant after;
    };
    const QString alpha = QStringLiteral("alpha");
    const Case cases[] = {
        {"text retyped as it was", &name, alpha, {}, alpha, true, alpha},
        {"text emptied", &name, alpha, {}, QString(), true, QString()},
        {"nothing typed into a null text", &name, Variant(), {}, QString(), true, QString()},
        {"text corrected back after a refusal", &name, alpha, QStringLiteral("oops"), alpha, true, alpha},
        {"whole number retyped", &count, 7, {}, QStringLiteral("7"), true, 7},
        {"double of fifteen digits retyped", &ratio, 1.0 / 3, {}, QStringLiteral("0.333333333333333"), false, {}},
        {"double that shows whole retyped", &ratio, 0.5, {}, QStringLiteral("0.5"), true, 0.5},
        {"double corrected back after a refusal", &ratio, 1.0 / 3, 0.25, QStringLiteral("0.333333333333333"), true,
         0.333333333333333},
        {"text standing in for other bytes", &name, QStringLiteral("a\uFFFDb"), {}, QStringLiteral("a\uFFFDb"), false, {}},
        {"number a loose database may hold otherwise", &loose, 2, {}, QStringLiteral("2"), false, {}},
        {"date read as null (a zero date)", &day, Variant(), {}, QString(), false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        records.records[0][c.field] = c.held.isNull() ? c.stored : c.held;
        records.sets = 0;
        cell.open(c.field);
        cell.edited();
        cell.write(c.typed);
        EXPECT_FALSE(cell.pending());
        EXPECT_EQ(records.sets, c.written ? 1 : 0);
        EXPECT_EQ(records.records[0][c.field], c.written ? c.after : c.held.isNull() ? c.stored : c.held);
    }
}

TEST_F(CellEdit, TextTheFieldRefusesStaysPending)
{
    TIntegerField number(&records);
    cell.open(&number);
    cell.edited();
    EXPECT_THROW(cell.write(QStringLiteral("12a")), EDatabaseError);
    EXPECT_TRUE(cell.pending());
    cell.write(QStringLiteral("12"));
    EXPECT_FALSE(cell.pending());
    EXPECT_EQ(number.value().get<std::int64_t>(), 12);
}

// The text typed into the first record is written into no other: not after
// the current record moves to another row, nor after the window scrolls
// another record under the same row, nor once its field is gone.
TEST_F(CellEdit, TextBelongsToOneRecordAndOneField)
{
    struct Case {
        const char *what;
        int row;
        int distance;
        bool dropField;
        bool anotherRecord;
    };
    const Case cases[] = {
        {"same record", 2, 0, false, false},
        {"record at another row", 3, 0, false, true},
        {"window scrolled under the row", 2, 1, false, true},
        {"field left the columns", 2, 0, true, false},
    };
    for (const Case &c : cases) {
        records.sets = 0;
        cell.reset(2);
        EXPECT_EQ(cell.field(), nullptr) << c.what;
        cell.open(&name);
        cell.edited();
        if (c.anotherRecord) {
            records.current = 1;
        }
        EXPECT_EQ(cell.follow(c.row, c.distance), c.anotherRecord) << c.what;
        if (c.dropField) {
            cell.dropField();
            EXPECT_EQ(cell.field(), nullptr) << c.what;
        }
        const bool kept = !c.anotherRecord && !c.dropField;
        EXPECT_EQ(cell.pending(), kept) << c.what;
        cell.write(QStringLiteral("typed"));
        EXPECT_EQ(records.sets, kept ? 1 : 0) << c.what;
        EXPECT_EQ(records.records[1][&name], Variant(QStringLiteral("bob"))) << c.what;
        records.current = 0;
        records.records[0][&name] = QStringLiteral("ann");
    }
    // After a move the row is the text's again.
    cell.follow(5);
    EXPECT_FALSE(cell.follow(5));
}

TEST_F(CellEdit, AChangeFromElsewhereIsLoadedAndDropsTheTypedText)
{
    EXPECT_EQ(cell.open(&name), QStringLiteral("ann"));
    EXPECT_FALSE(cell.outdated(nullptr, QStringLiteral("ann")));
    records.records[0][&name] = QStringLiteral("anna");
    EXPECT_TRUE(cell.outdated(nullptr, QStringLiteral("ann"))) << "any field";
    EXPECT_TRUE(cell.outdated(&name, QStringLiteral("ann")));
    EXPECT_FALSE(cell.outdated(&ratio, QStringLiteral("ann"))) << "another field";
    EXPECT_FALSE(cell.outdated(&name, QStringLiteral("anna"))) << "the editor shows it already";

    cell.edited();
    EXPECT_EQ(cell.reload(), QStringLiteral("anna"));
    EXPECT_FALSE(cell.pending());
    cell.write(QStringLiteral("typed"));
    EXPECT_EQ(records.sets, 0) << "the reload dropped the typed text";

    TCellEdit none;
    EXPECT_EQ(none.open(nullptr), QString());
    none.edited();
    none.write(QStringLiteral("typed"));
    EXPECT_FALSE(none.pending());
    EXPECT_FALSE(none.outdated(nullptr, QStringLiteral("typed")));
}

TEST(CellEditInputMethod, ReselectedOnceAfterEachSelection)
{
    TCellEdit cell;
    EXPECT_FALSE(cell.takeInputMethodReselect());
    cell.inputMethodSelected();
    cell.inputMethodSelected();
    EXPECT_TRUE(cell.takeInputMethodReselect());
    EXPECT_FALSE(cell.takeInputMethodReselect());
}

} // namespace
