/*
 * Tests how a field turns stored values into text and typed text back into values, with a fake
 * dataset behind it. Reading goes from displayText(), editText() or value() to the owner's
 * fieldValue(); writing goes from setText() through the conversion to the owner's setFieldValue(),
 * which logs what it accepts. The tests therefore look at the text shown for a value put into
 * rows, at the entry added to sets, or at the message of the EDatabaseError thrown instead.
 * Formats are passed in when a field is created, so a test picks its own locale. The round trip
 * over the locales calls formatValue() and parseText() directly.
 */
#include "exception.h"
#include "fieldfactory.h"
#include "fields.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>

namespace {

// A dataset as far as a field sees it: values per window row, and the
// dataset's checks on a set (state, then read-only) in its order.
class FakeOwner : public TFieldOwner {
public:
    // A row without an entry reads as null, so a test leaves a row out to get an empty cell.
    std::map<int, Variant> rows; // window row -> value of the one column under test
    int current = 0;
    bool editing = true;
    // Accepted writes in the order they came. Refused ones throw before this is touched, so an
    // empty list means that no write went through. The field pointers are not owned and serve for
    // identity checks.
    std::vector<std::pair<const TField *, Variant>> sets;
    int layoutChanges = 0;

    Variant fieldValue(const TField &, int windowRow) const override
    {
        // Any negative row means the current one, not just -1. The lookup uses find() because
        // operator[] would add an entry and cannot be called in a const method.
        const auto it = rows.find(windowRow < 0 ? current : windowRow);
        return it == rows.end() ? Variant() : it->second;
    }
    void setFieldValue(TField &field, const Variant &value) override
    {
        // The state check comes first, so a read-only field in a dataset that is not editing
        // reports the state, not the field.
        if (!editing) {
            throw EDatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
        }
        if (field.readOnly()) {
            throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(field.displayName()));
        }
        sets.emplace_back(&field, value);
        rows[current] = value;
    }
    void fieldLayoutChanged(TField &) override { ++layoutChanges; }
};

// One object for the whole run. Fields and case tables take it by reference, so it must outlive
// them.
const FieldFormats &cFormats()
{
    static const FieldFormats formats{QLocale::c()};
    return formats;
}

const FieldFormats &germanFormats()
{
    static const FieldFormats formats{QLocale(QLocale::German, QLocale::Germany)};
    return formats;
}

// Creates a field named F, the name the expected messages quote. The field is given a plain
// pointer to the owner, so the owner has to be declared before the field and live longer. The size
// goes in after creation; it is a length for text and byte kinds and a scale for decimals.
std::unique_ptr<TField> makeField(FakeOwner &owner, TFieldType type, int size = 0,
                                  const FieldFormats &formats = cFormats())
{
    auto field = createField(type, &owner, formats);
    field->setFieldName(QStringLiteral("F"));
    // A Guid field keeps the size it was created with; the default argument of 0 would otherwise
    // replace it.
    if (type != ftGuid) {
        field->setSize(size);
    }
    return field;
}

// For literals known to parse: the result of fromString() is dereferenced without a check, so a
// text it cannot read must not be passed.
Bcd bcd(const char *text) { return *Bcd::fromString(QString::fromLatin1(text)); }

// Spells out a Variant for failure messages. Null, decimals and strings show their content; for
// the other alternatives the index in the storage must do, which tells a wrong type from the right
// one but not two values of one type.
std::string describe(const Variant &v)
{
    if (v.isNull()) {
        return "null";
    }
    if (const auto *b = v.getIf<Bcd>()) {
        return "Bcd " + b->toString().toStdString();
    }
    if (const auto *s = v.getIf<QString>()) {
        return "QString \"" + s->toStdString() + "\"";
    }
    return "value of alternative " + std::to_string(v.storage().index());
}

// The message of the EDatabaseError that `action` throws.
QString failureOf(const std::function<void()> &action)
{
    // Catches EDatabaseError alone; another exception type passes through to the test framework
    // and fails the test. If nothing is thrown, the text in parentheses is returned, which matches
    // none of the expected messages, so a missing failure shows up as a mismatch.
    try {
        action();
    } catch (const EDatabaseError &e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

} // namespace

TEST(Field, DisplayTextOfEachKind)
{
    struct Case {
        TFieldType type;
        int size;
        Variant stored; // as the data-access layer hands it over
        QString text;
    };
    const QDate day(2024, 1, 5);
    // Letter case carries meaning for memo, blob and bytes: null shows "(Memo)", content shows
    // "(MEMO)", and an empty but non-null string counts as content. Floats show fifteen
    // significant digits, so 0.1 + 0.2, which is 0.30000000000000004, shows 0.3. Decimals lose
    // trailing zeros, 12.50 becoming 12.5, and -0.00004 rounds to 0 without a minus. The sixteen
    // Guid bytes appear in stored order. Date-times show their own clock time, whether local or
    // UTC, and midnight drops the time part.
    const Case cases[] = {
        {ftString, 10, QString(), QString()},
        {ftString, 10, QStringLiteral("Grüße"), QStringLiteral("Grüße")},
        {ftString, 10, QByteArray("bytes"), QStringLiteral("bytes")},
        {ftWideString, 3, QStringLiteral("日本語です"), QStringLiteral("日本語")},
        {ftMemo, 0, Variant(), QStringLiteral("(Memo)")},
        {ftMemo, 0, QStringLiteral("long text"), QStringLiteral("(MEMO)")},
        {ftMemo, 0, QString(""), QStringLiteral("(MEMO)")},
        {ftBlob, 0, Variant(), QStringLiteral("(Blob)")},
        {ftBlob, 0, QByteArray("\x01\x02", 2), QStringLiteral("(BLOB)")},
        {ftBytes, 4, Variant(), QStringLiteral("(Bytes)")},
        {ftBytes, 4, QByteArray("abcd"), QStringLiteral("(BYTES)")},
        {ftVarBytes, 4, QByteArray("ab"), QStringLiteral("(VARBYTES)")},
        {ftSmallint, 0, Variant(), QString()},
        {ftSmallint, 0, -32768, QStringLiteral("-32768")},
        {ftInteger, 0, std::uint64_t{7}, QStringLiteral("7")},
        {ftLargeint, 0, std::int64_t{-9223372036854775807LL - 1}, QStringLiteral("-9223372036854775808")},
        {ftLargeint, 0, std::uint64_t{18446744073709551615ULL}, QStringLiteral("18446744073709551615")},
        {ftFloat, 0, 1.0 / 3, QStringLiteral("0.333333333333333")},
        {ftFloat, 0, 2.0 / 3, QStringLiteral("0.666666666666667")},
        {ftFloat, 0, 0.1 + 0.2, QStringLiteral("0.3")},
        {ftFloat, 0, -1e20, QStringLiteral("-1E20")},
        {ftFloat, 0, std::int64_t{42}, QStringLiteral("42")},
        // Decimals are rounded to four places, or to their column's scale
        // when it has more, half away from zero, whatever form they arrive in.
        {ftBCD, 4, QStringLiteral("1.23456"), QStringLiteral("1.2346")},
        {ftBCD, 4, QStringLiteral("-0.00005"), QStringLiteral("-0.0001")},
        {ftBCD, 4, QStringLiteral("-0.00004"), QStringLiteral("0")},
        {ftBCD, 2, bcd("12.50"), QStringLiteral("12.5")},
        {ftBCD, 4, 1.23456, QStringLiteral("1.2346")},
        {ftBCD, 0, std::int64_t{-42}, QStringLiteral("-42")},
        {ftBCD, 4, QStringLiteral("123456789012345678901234567890.12345"),
         QStringLiteral("123456789012345678901234567890.1235")},
        // A column with more places keeps all of them.
        {ftBCD, 8, bcd("3.14159265"), QStringLiteral("3.14159265")},
        {ftBCD, 8, QStringLiteral("-2.123456785"), QStringLiteral("-2.12345679")},
        {ftBCD, 30, QStringLiteral("12345678901234567890123456789012345.123456789012345678901234567890"),
         QStringLiteral("12345678901234567890123456789012345.12345678901234567890123456789")},
        {ftBoolean, 0, true, QStringLiteral("True")},
        {ftBoolean, 0, std::int64_t{0}, QStringLiteral("False")},
        {ftBoolean, 0, Variant(), QString()},
        {ftDate, 0, day, QStringLiteral("5 Jan 2024")},
        {ftDate, 0, QDate(1890, 12, 31), QStringLiteral("31 Dec 1890")},
        // A fraction of a second shows behind the seconds, so it types back.
        {ftTime, 0, QTime(13, 5, 9, 250), QStringLiteral("13:05:09.250")},
        {ftDateTime, 0, QDateTime(day, QTime(0, 0)), QStringLiteral("5 Jan 2024")},
        {ftDateTime, 0, QDateTime(day, QTime(0, 0, 1)), QStringLiteral("5 Jan 2024 00:00:01")},
        {ftDateTime, 0, QDateTime(day, QTime(13, 5, 9), Qt::UTC), QStringLiteral("5 Jan 2024 13:05:09")},
        {ftGuid, 0, QByteArray::fromHex("00112233445566778899aabbccddeeff"),
         QStringLiteral("{00112233-4455-6677-8899-AABBCCDDEEFF}")},
        {ftGuid, 0, QStringLiteral("{0A}"), QStringLiteral("{0A}")},
        {ftVariant, 0, false, QStringLiteral("False")},
        {ftVariant, 0, 2.5, QStringLiteral("2.5")},
        {ftInterface, 0, QStringLiteral("obj"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.type << ", expected " << c.text.toStdString());
        FakeOwner owner;
        owner.rows[0] = c.stored;
        const auto field = makeField(owner, c.type, c.size);
        EXPECT_EQ(field->displayText(), c.text);
        EXPECT_EQ(field->editText(), c.text);
        // isNull() must follow the stored value, not the text: a null memo has text, and an
        // Interface value that is not null shows none.
        EXPECT_EQ(field->isNull(), c.stored.isNull());
    }
}

TEST(Field, ReadsTheAskedWindowRowAndMinusOneIsTheCurrentRow)
{
    FakeOwner owner;
    // Row 1 has no entry and the current row is 2, so rows 0, 1 and -1 give three different
    // answers: 10, null and 30. A field that ignored its argument would give 30 each time.
    owner.rows = {{0, 10}, {2, 30}};
    owner.current = 2;
    const auto field = makeField(owner, ftInteger);
    EXPECT_EQ(field->displayText(0), QStringLiteral("10"));
    EXPECT_TRUE(field->isNull(1));
    EXPECT_EQ(field->displayText(-1), QStringLiteral("30"));
    EXPECT_EQ(field->value(-1), Variant(std::int64_t{30}));
}

TEST(Field, SetTextConvertsByKind)
{
    struct Case {
        TFieldType type;
        int size;
        QString text;
        Variant expected;
    };
    const QDate day(2024, 1, 5);
    // In these cases empty text becomes null except for the sized text kinds, which store an empty
    // string; a memo goes with null although it holds text. Typed date-times come out as UTC, so
    // the expected values carry Qt::UTC as well; a local one would denote another instant on a
    // host in another zone. "2.123456785" at scale 8 has a 5 in the ninth place and rounds away
    // from zero to 2.12345679. A date without a time gets midnight.
    const Case cases[] = {
        // Text kinds: cut to the size; empty text is empty text, not null.
        {ftString, 5, QStringLiteral("abcdefg"), QStringLiteral("abcde")},
        {ftString, 2, QStringLiteral("aéé"), QStringLiteral("aé")}, // sizes count characters, not UTF-8 bytes
        {ftFixedChar, 3, QStringLiteral("ab😀c"), QStringLiteral("ab😀")}, // a surrogate pair is one character
        {ftString, 5, QString(), QString("")},
        {ftWideString, 3, QStringLiteral("äöüß"), QStringLiteral("äöü")},
        {ftWideString, 2, QStringLiteral("😀😀😀"), QStringLiteral("😀😀")},
        {ftWideString, 3, QString(), QString("")},
        {ftMemo, 0, QString(5000, QLatin1Char('m')), QString(5000, QLatin1Char('m'))},
        {ftMemo, 0, QString(), Variant()},
        {ftBlob, 0, QStringLiteral("é"), QByteArray("\xc3\xa9")},
        {ftBlob, 0, QString(), Variant()},
        {ftVarBytes, 2, QStringLiteral("abc"), QByteArray("ab")},
        {ftGuid, 0, QStringLiteral("{00112233-4455-6677-8899-AABBCCDDEEFF}"),
         QStringLiteral("{00112233-4455-6677-8899-AABBCCDDEEFF}")},
        {ftGuid, 0, QString(), Variant()},
        {ftVariant, 0, QStringLiteral("x"), QStringLiteral("x")},
        // Whole numbers: sign and digits; the range ends are allowed.
        {ftInteger, 0, QStringLiteral("+42"), std::int64_t{42}},
        {ftInteger, 0, QStringLiteral("-2147483648"), std::int64_t{-2147483648LL}},
        {ftSmallint, 0, QStringLiteral("32767"), std::int64_t{32767}},
        {ftWord, 0, QStringLiteral("65535"), std::int64_t{65535}},
        {ftWord, 0, QStringLiteral("-0"), std::int64_t{0}},
        {ftLargeint, 0, QStringLiteral("-9223372036854775808"), std::int64_t{-9223372036854775807LL - 1}},
        {ftInteger, 0, QString(), Variant()},
        // Floats take an exponent; BCD is rounded to four places or its scale.
        {ftFloat, 0, QStringLiteral("1.5e3"), 1500.0},
        {ftFloat, 0, QStringLiteral("-.5"), -0.5},
        {ftFloat, 0, QStringLiteral("2E-2"), 0.02},
        {ftFloat, 0, QString(), Variant()},
        {ftBCD, 4, QStringLiteral("1.23456"), bcd("1.2346")},
        {ftBCD, 4, QStringLiteral("-0.00005"), bcd("-0.0001")},
        {ftBCD, 4, QStringLiteral("123456789012345678901234567890"), bcd("123456789012345678901234567890")},
        {ftBCD, 8, QStringLiteral("2.12345678"), bcd("2.12345678")},
        {ftBCD, 8, QStringLiteral("2.123456785"), bcd("2.12345679")},
        {ftBCD, 4, QString(), Variant()},
        // Booleans: any beginning of "True" or "False", any case.
        {ftBoolean, 0, QStringLiteral("t"), true},
        {ftBoolean, 0, QStringLiteral("F"), false},
        {ftBoolean, 0, QStringLiteral("tRuE"), true},
        {ftBoolean, 0, QStringLiteral("fals"), false},
        {ftBoolean, 0, QString(), Variant()},
        {ftDate, 0, QStringLiteral("5 Jan 2024"), day},
        {ftDate, 0, QStringLiteral("2024-01-05"), day},
        {ftDate, 0, QString(), Variant()},
        {ftTime, 0, QStringLiteral("13:05"), QTime(13, 5)},
        {ftTime, 0, QStringLiteral("1:05:09 pm"), QTime(13, 5, 9)},
        {ftDateTime, 0, QStringLiteral("5 Jan 2024 13:05:09"), QDateTime(day, QTime(13, 5, 9), Qt::UTC)},
        {ftDateTime, 0, QStringLiteral("5 Jan 2024"), QDateTime(day, QTime(0, 0), Qt::UTC)},
        {ftDateTime, 0, QString(), Variant()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.type << ", text \"" << c.text.toStdString() << '"');
        FakeOwner owner;
        const auto field = makeField(owner, c.type, c.size);
        field->setText(c.text);
        ASSERT_EQ(owner.sets.size(), 1u);
        EXPECT_EQ(owner.sets[0].first, field.get());
        EXPECT_EQ(owner.sets[0].second, c.expected)
            << describe(owner.sets[0].second) << " instead of " << describe(c.expected);
    }
}

// Limits the database does not hold values to are no limits: SQLite keeps
// text of any length in a VARCHAR(5), PostgreSQL a NUMERIC without a
// precision to any number of places, though the drivers report a size and
// a scale. Neither what is read nor what is typed is cut or rounded there.
TEST(Field, TextAndDecimalsAreCutOnlyToLimitsTheDatabaseEnforces)
{
    struct Case {
        TFieldType type;
        int size;
        Variant stored;
        QString typed;
        Variant enforced;   // typed, where the database holds values to the size
        Variant unenforced; // typed, where it does not
    };
    const QString eight = QStringLiteral("abcdefgh");
    // The scale of 6 cuts 1.1234567890123 after 1.123456, and the next digit, 7, rounds it up to
    // 1.123457. Without enforcement all thirteen places stay. The stored 1.41421356 has two places
    // more than the scale, so a read that still rounded would be caught.
    const Case cases[] = {
        {ftString, 5, eight, eight, QStringLiteral("abcde"), eight},
        {ftFixedChar, 3, eight, eight, QStringLiteral("abc"), eight},
        {ftWideString, 4, eight, eight, QStringLiteral("abcd"), eight},
        {ftBCD, 6, bcd("1.41421356"), QStringLiteral("1.1234567890123"), bcd("1.123457"), bcd("1.1234567890123")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.type);
        for (const bool enforced : {true, false}) {
            FakeOwner owner;
            owner.rows[0] = c.stored;
            const auto field = makeField(owner, c.type, c.size);
            // The size itself stays set; the flag alone decides whether it limits values.
            field->setSizeEnforced(enforced);
            if (!enforced) {
                EXPECT_EQ(field->value(), c.stored) << "read as stored";
            }
            field->setText(c.typed);
            EXPECT_EQ(owner.sets.at(0).second, enforced ? c.enforced : c.unenforced)
                << describe(owner.sets.at(0).second) << (enforced ? " (enforced)" : " (not enforced)");
        }
    }
}

// An unsigned column shows values beyond the signed range of its kind; each
// must type back as shown, and nothing below zero or beyond the top is taken.
TEST(Field, UnsignedColumnsTakeTheirWholeRange)
{
    FakeOwner owner;
    // Built through createFields() because the unsigned range comes from the column's type code,
    // which makeField() has no parameter for.
    odbc::ColumnInfo u32;
    u32.name = QStringLiteral("u");
    u32.type = odbc::adUnsignedInt;
    u32.attributes = odbc::adFldUpdatable;
    // The copy keeps the name, so both columns are called u; the second field is then named u_1,
    // as the messages further down show.
    odbc::ColumnInfo u64 = u32;
    u64.type = odbc::adUnsignedBigInt;
    const auto fields = createFields(&owner, {u32, u64}, cFormats());
    ASSERT_EQ(fields.size(), 2u);
    TField &small = *fields[0];
    TField &big = *fields[1];

    // 4294967295 is beyond a signed 32-bit integer, whose top is 2147483647, but fits the 64-bit
    // form. The value is shown, and that text is typed back.
    owner.rows[0] = std::int64_t{4294967295};
    small.setText(small.displayText());
    EXPECT_EQ(owner.sets.at(0).second, Variant(std::int64_t{4294967295}));
    owner.rows[0] = std::uint64_t{18446744073709551615u};
    big.setText(big.displayText());
    EXPECT_EQ(owner.sets.at(1).second, Variant(std::uint64_t{18446744073709551615u}));
    // A small number in the same column is expected signed, while the top value above came back
    // unsigned: which alternative is used follows from the value, not from the column.
    big.setText(QStringLiteral("42"));
    EXPECT_EQ(owner.sets.at(2).second, Variant(std::int64_t{42}));

    const auto message = [](TField &field, const char *text) {
        try {
            field.setText(QString::fromLatin1(text));
        } catch (const EDatabaseError &e) {
            return e.message();
        }
        return QStringLiteral("taken");
    };
    EXPECT_EQ(message(small, "4294967296"),
              QStringLiteral("4294967296 is not a valid value for field 'u'. The allowed range is 0 to 4294967295"));
    EXPECT_EQ(message(small, "-1"),
              QStringLiteral("-1 is not a valid value for field 'u'. The allowed range is 0 to 4294967295"));
    EXPECT_EQ(message(big, "-1"), QStringLiteral("-1 is not a valid value for field 'u_1'. The allowed range is 0 to "
                                                 "1.84467440737096E19"));
    // Numbers in range messages show fifteen digits. 18446744073709551616 and the bound one below
    // it differ in the last digit of twenty, so both print as 1.84467440737096E19.
    EXPECT_EQ(message(big, "18446744073709551616"),
              QStringLiteral("1.84467440737096E19 is not a valid value for field 'u_1'. The allowed range is 0 to "
                             "1.84467440737096E19"));
    // Three accepted writes from above; none of the four refused texts may have added one.
    EXPECT_EQ(owner.sets.size(), 3u);
}

TEST(Field, TextThatDoesNotConvertFailsWithTheKindsMessage)
{
    struct Case {
        TFieldType type;
        QString text;
        QString message;
    };
    // Syntax is judged first, range second: 12a is quoted as no integer, while 40000 reads well
    // and then exceeds 32767. A Smallint number far beyond 64 bits still gets the range message,
    // printed as -1E20. Floats refuse inf, and 1e999, well formed but too large for a double, gets
    // the same message as malformed text. A decimal refuses an exponent that a float takes. Date
    // and time messages leave out the field name.
    const Case cases[] = {
        {ftInteger, QStringLiteral("12a"), QStringLiteral("'12a' is not a valid integer value for field 'F'")},
        {ftInteger, QStringLiteral("1.5"), QStringLiteral("'1.5' is not a valid integer value for field 'F'")},
        {ftSmallint, QStringLiteral("1,000"), QStringLiteral("'1,000' is not a valid integer value for field 'F'")},
        {ftWord, QStringLiteral("-"), QStringLiteral("'-' is not a valid integer value for field 'F'")},
        {ftInteger, QStringLiteral(" "), QStringLiteral("' ' is not a valid integer value for field 'F'")},
        {ftSmallint, QStringLiteral("40000"),
         QStringLiteral("40000 is not a valid value for field 'F'. The allowed range is -32768 to 32767")},
        {ftWord, QStringLiteral("-1"),
         QStringLiteral("-1 is not a valid value for field 'F'. The allowed range is 0 to 65535")},
        // Numbers in the general number format: all of a bound's digits.
        {ftInteger, QStringLiteral("2147483648"),
         QStringLiteral("2147483648 is not a valid value for field 'F'. The allowed range is -2147483648 to "
                        "2147483647")},
        {ftInteger, QStringLiteral("-123456789012345"),
         QStringLiteral("-123456789012345 is not a valid value for field 'F'. The allowed range is -2147483648 to "
                        "2147483647")},
        {ftSmallint, QStringLiteral("-100000000000000000000"),
         QStringLiteral("-1E20 is not a valid value for field 'F'. The allowed range is -32768 to 32767")},
        // Largeint has no range message: beyond 64 bits is no integer.
        {ftLargeint, QStringLiteral("9223372036854775808"),
         QStringLiteral("'9223372036854775808' is not a valid integer value for field 'F'")},
        {ftFloat, QStringLiteral("1,5"), QStringLiteral("'1,5' is not a valid floating point value for field 'F'")},
        {ftFloat, QStringLiteral("1e"), QStringLiteral("'1e' is not a valid floating point value for field 'F'")},
        {ftFloat, QStringLiteral("inf"), QStringLiteral("'inf' is not a valid floating point value for field 'F'")},
        {ftFloat, QStringLiteral("1e999"),
         QStringLiteral("'1e999' is not a valid floating point value for field 'F'")},
        {ftBCD, QStringLiteral("1e3"), QStringLiteral("'1e3' is not a valid floating point value for field 'F'")},
        {ftBCD, QStringLiteral("1.2.3"), QStringLiteral("'1.2.3' is not a valid floating point value for field 'F'")},
        {ftBoolean, QStringLiteral("yes"), QStringLiteral("'yes' is not a valid boolean value for field 'F'")},
        {ftBoolean, QStringLiteral("truely"), QStringLiteral("'truely' is not a valid boolean value for field 'F'")},
        {ftDate, QStringLiteral("31 Feb 2024"), QStringLiteral("'31 Feb 2024' is not a valid date")},
        {ftDate, QStringLiteral("13:05"), QStringLiteral("'13:05' is not a valid date")},
        {ftTime, QStringLiteral("25:00"), QStringLiteral("'25:00' is not a valid time")},
        {ftTime, QStringLiteral("5 Jan 2024"), QStringLiteral("'5 Jan 2024' is not a valid time")},
        {ftDateTime, QStringLiteral("5 Jan 2024 25:00"),
         QStringLiteral("'5 Jan 2024 25:00' is not a valid date and time")},
        {ftInterface, QStringLiteral("x"), QStringLiteral("Field 'F' cannot be modified")},
    };
    for (const Case &c : cases) {
        FakeOwner owner;
        const auto field = makeField(owner, c.type);
        EXPECT_EQ(failureOf([&] { field->setText(c.text); }), c.message);
        EXPECT_TRUE(owner.sets.empty()) << "the dataset was told of " << c.text.toStdString();
    }
}

TEST(Field, ConversionFailsBeforeTheDatasetsChecks)
{
    FakeOwner owner;
    // With editing off, both kinds of failure are possible, so the message tells which check ran
    // first: x fails in the conversion, while 5 converts and then fails in the owner's state
    // check.
    owner.editing = false;
    const auto number = makeField(owner, ftInteger);
    EXPECT_EQ(failureOf([&] { number->setText(QStringLiteral("x")); }),
              QStringLiteral("'x' is not a valid integer value for field 'F'"));
    EXPECT_EQ(failureOf([&] { number->setText(QStringLiteral("5")); }),
              QStringLiteral("Dataset not in edit or insert mode"));

    // An auto-increment column converts typed text, then is refused as read-only.
    owner.editing = true;
    // autoIncrement is a property of the column, so the field is made from a ColumnInfo. The
    // column is marked updatable, yet typing 7 is refused as read-only, while 1.5 already fails in
    // the conversion.
    const auto fields = createFields(&owner, {[] {
                                         odbc::ColumnInfo c;
                                         c.name = QStringLiteral("id");
                                         c.type = odbc::adInteger;
                                         c.attributes = odbc::adFldUpdatable;
                                         c.autoIncrement = true;
                                         return c;
                                     }()},
                                     cFormats());
    TField &id = *fields[0];
    EXPECT_EQ(failureOf([&] { id.setText(QStringLiteral("1.5")); }),
              QStringLiteral("'1.5' is not a valid integer value for field 'id'"));
    EXPECT_EQ(failureOf([&] { id.setText(QStringLiteral("7")); }), QStringLiteral("Field 'id' cannot be modified"));
    EXPECT_TRUE(owner.sets.empty());
}

TEST(Field, CommaLocaleReadsAndShowsItsOwnSeparatorAndDates)
{
    // The four fields share one owner and with it row 0, so each displayText() has to follow the
    // value stored for its own kind. Storing all four first would leave only the last.
    FakeOwner owner;
    const auto real = makeField(owner, ftFloat, 0, germanFormats());
    const auto money = makeField(owner, ftBCD, 4, germanFormats());
    const auto date = makeField(owner, ftDate, 0, germanFormats());
    const auto stamp = makeField(owner, ftDateTime, 0, germanFormats());

    owner.rows[0] = 1.5;
    EXPECT_EQ(real->displayText(), QStringLiteral("1,5"));
    owner.rows[0] = bcd("-12.3456");
    EXPECT_EQ(money->displayText(), QStringLiteral("-12,3456"));
    owner.rows[0] = QDate(2024, 1, 5);
    EXPECT_EQ(date->displayText(), QStringLiteral("05.01.2024")); // "dd.MM.yy" widened to four digits
    owner.rows[0] = QDateTime(QDate(2024, 1, 5), QTime(13, 5, 9));
    EXPECT_EQ(stamp->displayText(), QStringLiteral("05.01.2024 13:05:09"));

    // Each setText() also overwrites row 0, so the results are read from the log, whose order is
    // the order of these four calls.
    real->setText(QStringLiteral("1,5e3"));
    money->setText(QStringLiteral("1,23456"));
    date->setText(QStringLiteral("5.1.2024"));
    stamp->setText(QStringLiteral("05.01.2024 13:05"));
    ASSERT_EQ(owner.sets.size(), 4u);
    EXPECT_EQ(owner.sets[0].second, Variant(1500.0));
    EXPECT_EQ(owner.sets[1].second, Variant(bcd("1.2346")));
    EXPECT_EQ(owner.sets[2].second, Variant(QDate(2024, 1, 5)));
    EXPECT_EQ(owner.sets[3].second, Variant(QDateTime(QDate(2024, 1, 5), QTime(13, 5), Qt::UTC)));

    // A point is no decimal separator here.
    EXPECT_THROW(real->setText(QStringLiteral("1.5")), EDatabaseError);
    EXPECT_THROW(money->setText(QStringLiteral("1.5")), EDatabaseError);
}

TEST(Field, ValidCharactersFollowTheKindAndTheSeparatorOfItsCreation)
{
    FakeOwner owner;
    struct Case {
        TFieldType type;
        // A reference member, so each case has to name an object that outlives the table, as the
        // two static format objects do.
        const FieldFormats &formats;
        QString accepted;
        QString refused;
    };
    // Each character is judged alone, not as part of a text: a sign passes for an integer though
    // "-" by itself does not convert. An empty refused string gives its loop nothing to do, so
    // text and date fields are only checked for what they accept.
    const Case cases[] = {
        {ftInteger, cFormats(), QStringLiteral("+-0123456789"), QStringLiteral(".,eE a")},
        {ftLargeint, cFormats(), QStringLiteral("+-09"), QStringLiteral(".")},
        {ftFloat, cFormats(), QStringLiteral("+-09.eE"), QStringLiteral(", x")},
        {ftBCD, cFormats(), QStringLiteral("+-09."), QStringLiteral(",eE")},
        {ftBCD, germanFormats(), QStringLiteral(","), QStringLiteral(".")},
        {ftFloat, germanFormats(), QStringLiteral(",e"), QStringLiteral(".")},
        {ftString, cFormats(), QStringLiteral("a .,é😀"), QString()},
        {ftDate, cFormats(), QStringLiteral("a:/"), QString()},
    };
    for (const Case &c : cases) {
        const auto field = makeField(owner, c.type, 0, c.formats);
        // This walks UTF-16 units, so the emoji arrives as two surrogates and each half must be
        // accepted by itself.
        for (const QChar ch : c.accepted) {
            EXPECT_TRUE(field->isValidChar(ch)) << c.type << " refuses " << QString(ch).toStdString();
        }
        for (const QChar ch : c.refused) {
            EXPECT_FALSE(field->isValidChar(ch)) << c.type << " accepts " << QString(ch).toStdString();
        }
    }
}

TEST(Field, DisplayWidthChangeTellsTheDataset)
{
    FakeOwner owner;
    const auto field = makeField(owner, ftString, 12);
    EXPECT_EQ(field->displayWidth(), 12);
    field->setDisplayWidth(12);
    // Setting the width it already has is no change. The count also covers makeField(), so naming
    // and sizing a field must not report one either.
    EXPECT_EQ(owner.layoutChanges, 0);
    field->setDisplayWidth(30);
    EXPECT_EQ(field->displayWidth(), 30);
    EXPECT_EQ(owner.layoutChanges, 1);
    // The index is the dataset's bookkeeping and tells nobody.
    field->setIndex(3);
    EXPECT_EQ(field->index(), 3);
    EXPECT_EQ(owner.layoutChanges, 1);
}

// Whatever a field shows must type back to the same value, in every locale
// Qt knows: separators, digits of other scripts, month names, AM/PM markers
// with blanks in them, right-to-left marks, the largest and smallest
// doubles. Floats show fifteen digits, so for them the value typed back
// must show the same text. Typed text is read by our own code only: Qt
// 6.4's date/time parser overflows a heap buffer on some locales' texts
// (ee_GH), which the ASan run of this test would catch.
TEST(Field, ShownTextTypesBackToTheSameValueInEveryLocale)
{
    // With a two-digit year, 1999 and 9999 would both show 99 and could not come back. Year 1
    // tests the low end, and 29 February 2000 the leap day of a century year.
    const QDate days[] = {QDate(1, 1, 1), QDate(1000, 1, 1), QDate(1999, 12, 31), QDate(2000, 2, 29),
                          QDate(2024, 1, 5), QDate(2024, 11, 30), QDate(9999, 12, 31)};
    // Fractions of a second too (TIME(3), DATETIME(3)).
    const QTime times[] = {QTime(0, 0), QTime(0, 30, 5), QTime(1, 45, 12), QTime(11, 59, 59),
                           QTime(12, 0), QTime(12, 30), QTime(13, 45, 12), QTime(23, 59, 59),
                           QTime(0, 0, 0, 1), QTime(13, 45, 12, 250), QTime(23, 59, 59, 999)};
    // Rounded to fifteen digits, the largest double shows as 1.79769313486232E308, slightly more
    // than the real maximum of about 1.7976931348623157E308, and that text must still be taken,
    // unlike 1e999.
    const double doubles[] = {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                              0.1, -1.5e-7, 1e15, 123456789012345678.0, 1.0 / 3, -2.5};
    const char *decimals[] = {"-12345678901234567890.12345678", "0.00000001", "42", "-0.5"};

    QList<QLocale> locales;
    for (const char *name : {"sq_AL", "ee_GH", "en_US", "de_DE", "fr_FR", "fr_CA", "zh_CN", "zh_TW", "ja_JP", "ko_KR",
                             "ar_EG", "fa_IR", "he_IL", "my_MM"}) {
        locales << QLocale(QString::fromLatin1(name));
    }
    locales << QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);

    QStringList failures;
    int checked = 0;
    for (const QLocale &locale : std::as_const(locales)) {
        // Declared before the fields, which are given it by reference, and so destroyed after
        // them; the same goes for the owner.
        const FieldFormats formats(locale);
        FakeOwner owner;
        const auto date = makeField(owner, ftDate, 0, formats);
        const auto time = makeField(owner, ftTime, 0, formats);
        const auto dateTime = makeField(owner, ftDateTime, 0, formats);
        const auto real = makeField(owner, ftFloat, 0, formats);
        // Scale 8, as two of the decimals have eight places; at the minimum of four, 0.00000001
        // would show as 0.
        const auto decimal = makeField(owner, ftBCD, 8, formats);
        // The shown text of `value`, typed back; `same` says whether it came back.
        const auto check = [&](const TField &field, const Variant &value,
                               const std::function<bool(const Variant &, const QString &)> &same) {
            ++checked;
            const QString shown = field.formatValue(value);
            QString outcome;
            try {
                const Variant back = field.parseText(shown);
                if (same(back, shown)) {
                    return;
                }
                outcome = QStringLiteral("read as ") + field.formatValue(back);
            } catch (const EDatabaseError &e) {
                outcome = e.message();
            }
            // shown and outcome go in with one arg() call, which replaces both in one pass; in
            // separate calls a %4 inside the shown text would be taken for a placeholder.
            failures << QStringLiteral("%1 kind %2: \"%3\": %4").arg(locale.name()).arg(field.dataType()).arg(shown,
                                                                                                             outcome);
        };
        const auto equal = [](const Variant &expected) {
            return [expected](const Variant &back, const QString &) { return back == expected; };
        };
        for (const QDate &d : days) {
            check(*date, d, equal(d));
            for (const QTime &t : times) {
                // UTC matches what parseText() returns and has no clock changes, so each pairing
                // of day and time exists.
                const QDateTime stamp(d, t, Qt::UTC);
                check(*dateTime, stamp, equal(stamp));
            }
        }
        for (const QTime &t : times) {
            check(*time, t, equal(t));
        }
        for (const double v : doubles) {
            // The type is checked first: another type with the same text, such as a string, would
            // otherwise pass. The double itself may differ, as 1.0 / 3 comes back as
            // 0.333333333333333.
            check(*real, v, [&](const Variant &back, const QString &shown) {
                return back.is<double>() && real->formatValue(back) == shown;
            });
        }
        for (const char *text : decimals) {
            const Variant v(*Bcd::fromString(QString::fromLatin1(text)));
            check(*decimal, v, equal(v));
        }
    }
    // Each locale makes 109 checks: 7 days with 1 date and 11 date-times, 11 times, 10 doubles and
    // 4 decimals. The 14 named locales alone make 1526, so this fails if the full list comes back
    // nearly empty.
    EXPECT_GT(checked, 10000);
    EXPECT_TRUE(failures.isEmpty()) << failures.size() << " shown texts did not type back, first ones:\n"
                                    << failures.mid(0, 40).join(QLatin1Char('\n')).toStdString();

    // The zone is dropped with the separator in front of it.
    const FieldFormats albanian(QLocale(QStringLiteral("sq_AL")));
    EXPECT_FALSE(albanian.formatTime(QTime(13, 45, 12)).endsWith(QLatin1Char(',')))
        << albanian.formatTime(QTime(13, 45, 12)).toStdString();
}
