/*
 * Checks a decimal number that keeps each digit it parses and drops places only when rounded() is
 * called. Tables feed text to fromString(), round where asked and compare what toString() prints,
 * so no binary floating point comes between. Trailing zeros after the separator do not count
 * towards scale(), and numbers with different scales must still compare by value. A refused text
 * gives an empty optional, which the first test checks before reading through it.
 */
#include "bcd.h"

#include <gtest/gtest.h>

#include <climits>

TEST(Bcd, ParsesRoundsToFourPlacesAndPrints)
{
    // Printing gives one form for each value: no plus, no spare zeros and no minus on zero, so
    // "-0.00004999" rounds to plain "0".
    const std::pair<const char *, const char *> cases[] = {
        {"0", "0"},
        {"-0", "0"},
        {"-0.0000", "0"},
        {"12.5", "12.5"},
        {"12.50000", "12.5"},
        {"+3", "3"},
        {"007.10", "7.1"},
        {".5", "0.5"},
        {"5.", "5"},
        {" 2.5 ", "2.5"},
        // Half away from zero at the fifth place, on either side of zero.
        {"1.23456", "1.2346"},
        {"1.23455", "1.2346"},
        {"1.234549999", "1.2345"},
        {"-1.23455", "-1.2346"},
        {"-0.00005", "-0.0001"},
        {"-0.00004999", "0"},
        {"0.99995", "1"},
        {"9999.99995", "10000"},
        // Far beyond any binary floating point's digits, and exact.
        {"123456789012345678901234567890.1234", "123456789012345678901234567890.1234"},
        {"-999999999999999999999999999999.99995", "-1000000000000000000000000000000"},
        {"0.00000000000000000000000000009", "0"},
    };
    for (const auto &[text, expected] : cases) {
        const auto value = Bcd::fromString(QString::fromLatin1(text));
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(value->rounded(4).toString(), QString::fromLatin1(expected)) << text;
    }
    // "5." and ".5" parse, but a lone separator has no digit and fails; a space inside fails
    // although outer ones are dropped.
    for (const char *text : {"", " ", "-", "+", ".", "-.", "1e3", "1.2.3", "1,5", "abc", "1 2", "--1", "0x1", "١"}) {
        EXPECT_FALSE(Bcd::fromString(QString::fromUtf8(text))) << text;
    }
}

// A number keeps every digit it was given until it is rounded, at any
// number of places: a DECIMAL(65,30) value must survive whole.
TEST(Bcd, KeepsEveryPlaceUntilRounded)
{
    // 35 digits before the point and 30 after it, 65 in all.
    const char *huge = "-12345678901234567890123456789012345.123456789012345678901234567891";
    EXPECT_EQ(Bcd::fromString(QString::fromLatin1(huge))->toString(), QString::fromLatin1(huge));
    EXPECT_EQ(Bcd::fromString(QString::fromLatin1(huge))->scale(), 30);
    EXPECT_EQ(Bcd::fromString(QStringLiteral("3.14159265000"))->toString(), QStringLiteral("3.14159265"));
    // Three trailing zeros go, so eleven places become eight.
    EXPECT_EQ(Bcd::fromString(QStringLiteral("3.14159265000"))->scale(), 8);
    EXPECT_EQ(Bcd::fromString(QStringLiteral("1200"))->scale(), 0);

    struct Case {
        const char *text;
        int places;
        const char *expected;
    };
    // A half goes away from zero: 12.5 gives 13 where rounding to even would give 12. In
    // 9.9999999995 at nine places the carry runs through all the nines and gives 10.
    const Case cases[] = {
        {"3.14159265", 8, "3.14159265"},   {"3.14159265", 6, "3.141593"}, {"2.123456785", 8, "2.12345679"},
        {"-2.123456785", 8, "-2.12345679"}, {"0.000000005", 8, "0.00000001"}, {"-0.000000004", 8, "0"},
        {"9.9999999995", 9, "10"},          {"12.5", 0, "13"},             {"-12.5", 0, "-13"},
        {"12.4999", 0, "12"},               {"0.5", 0, "1"},               {"0.4", 0, "0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Bcd::fromString(QString::fromLatin1(c.text))->rounded(c.places).toString(),
                  QString::fromLatin1(c.expected))
            << c.text << " at " << c.places;
    }
}

TEST(Bcd, OtherSeparatorsUnitsAndIntegers)
{
    // All five places come back, as nothing here rounds.
    EXPECT_EQ(Bcd::fromString(QStringLiteral("-1,23456"), QLatin1Char(','))->toString(QLatin1Char(',')),
              QStringLiteral("-1,23456"));
    EXPECT_FALSE(Bcd::fromString(QStringLiteral("1.5"), QLatin1Char(',')));

    EXPECT_EQ(Bcd::fromUnits(123456).toString(), QStringLiteral("12.3456"));
    EXPECT_EQ(Bcd::fromUnits(-1).toString(), QStringLiteral("-0.0001"));
    // The magnitude of LLONG_MIN does not fit a signed 64-bit integer.
    EXPECT_EQ(Bcd::fromUnits(LLONG_MIN).toString(), QStringLiteral("-922337203685477.5808"));
    EXPECT_EQ(Bcd::fromInt64(-42).toString(), QStringLiteral("-42"));
    EXPECT_EQ(Bcd::fromInt64(LLONG_MAX).toString(), QStringLiteral("9223372036854775807"));
    EXPECT_TRUE(Bcd::fromInt64(0).isZero());
    EXPECT_TRUE(Bcd().isZero());
    EXPECT_EQ(Bcd(), Bcd::fromInt64(0));
    EXPECT_TRUE(Bcd::fromUnits(-5).isNegative());

    // The lone zero before the point does not count as a digit, and neither does the sign.
    EXPECT_EQ(Bcd::fromString(QStringLiteral("0.5"))->integerDigits(), 0);
    EXPECT_EQ(Bcd::fromString(QStringLiteral("-12.5"))->integerDigits(), 2);
    EXPECT_EQ(Bcd::fromString(QStringLiteral("123456789012345678901234567890"))->integerDigits(), 30);
}

TEST(Bcd, OrdersByValue)
{
    const char *ascending[] = {"-100000000000000000000", "-10", "-1.5", "-0.0001", "0", "0.0001", "1", "1.5", "10",
                               "99999999999999999999"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const Bcd a = *Bcd::fromString(QString::fromLatin1(ascending[i]));
        const Bcd b = *Bcd::fromString(QString::fromLatin1(ascending[i + 1]));
        EXPECT_LT(a, b) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(b, a);
    }
    EXPECT_EQ(*Bcd::fromString(QStringLiteral("1.50")), *Bcd::fromString(QStringLiteral("1.5")));
    // Different scales compare by value.
    EXPECT_LT(*Bcd::fromString(QStringLiteral("0.12345678")), *Bcd::fromString(QStringLiteral("0.1235")));
    // Below zero the order turns round: 0.12345678 is less than 0.1235, so its negative is the
    // greater.
    EXPECT_GT(*Bcd::fromString(QStringLiteral("-0.12345678")), *Bcd::fromString(QStringLiteral("-0.1235")));
    EXPECT_LT(Bcd(), *Bcd::fromString(QStringLiteral("0.00000001")));
    EXPECT_GT(Bcd(), *Bcd::fromString(QStringLiteral("-0.00000001")));
    // Compared as bare digits, 10 would lose to 999999999; at a common scale of 8 it is 1000000000
    // and wins.
    EXPECT_GT(*Bcd::fromString(QStringLiteral("10")), *Bcd::fromString(QStringLiteral("9.99999999")));
    EXPECT_TRUE((*Bcd::fromString(QStringLiteral("-0")) <=> Bcd()) == 0);
}
