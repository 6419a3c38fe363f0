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
    cell.edited();
    cell.write(QStringLiteral("anna"));
    EXPECT_EQ(records.sets, 0) << "the reloaded text is the loaded one";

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
