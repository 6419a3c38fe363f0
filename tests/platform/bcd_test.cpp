/*
 * Checks a decimal number by way of its text: what parses, how it rounds to four places, how it
 * prints and how it orders. Parsing yields an optional that is empty for a refused text, so a test
 * reads through it only for texts that must parse. Rounding is checked on printed text, which
 * keeps binary floating point out of it.
 */
#include "bcd.h"

#include <gtest/gtest.h>

#include <climits>

TEST(Bcd, ParsesRoundsAndPrints)
{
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
        // Stops the test here, as the next line would read through an empty optional.
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(value->toString(), QString::fromLatin1(expected)) << text;
    }
    // A sign or separator needs a digit somewhere, spaces may stand only outside the number, and
    // the last text, an Arabic-Indic one, shows that digits have to be ASCII.
    for (const char *text : {"", " ", "-", "+", ".", "-.", "1e3", "1.2.3", "1,5", "abc", "1 2", "--1", "0x1", "١"}) {
        EXPECT_FALSE(Bcd::fromString(QString::fromUtf8(text))) << text;
    }
}

TEST(Bcd, OtherSeparatorsUnitsAndIntegers)
{
    EXPECT_EQ(Bcd::fromString(QStringLiteral("-1,23456"), QLatin1Char(','))->toString(QLatin1Char(',')),
              QStringLiteral("-1,2346"));
    EXPECT_FALSE(Bcd::fromString(QStringLiteral("1.5"), QLatin1Char(',')));

    // One unit is a ten-thousandth, so 123456 units print as 12.3456.
    EXPECT_EQ(Bcd::fromUnits(123456).toString(), QStringLiteral("12.3456"));
    EXPECT_EQ(Bcd::fromUnits(-1).toString(), QStringLiteral("-0.0001"));
    // LLONG_MIN has no positive counterpart in 64 bits, so its sign cannot just be flipped in that
    // type.
    EXPECT_EQ(Bcd::fromUnits(LLONG_MIN).toString(), QStringLiteral("-922337203685477.5808"));
    EXPECT_EQ(Bcd::fromInt64(-42).toString(), QStringLiteral("-42"));
    EXPECT_EQ(Bcd::fromInt64(LLONG_MAX).toString(), QStringLiteral("9223372036854775807"));
    EXPECT_TRUE(Bcd::fromInt64(0).isZero());
    EXPECT_TRUE(Bcd().isZero());
    EXPECT_EQ(Bcd(), Bcd::fromInt64(0));
    EXPECT_TRUE(Bcd::fromUnits(-5).isNegative());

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
        // Comparing neighbours covers the whole row, including -10 below -1.5, where the larger
        // magnitude is the smaller number.
        const Bcd b = *Bcd::fromString(QString::fromLatin1(ascending[i + 1]));
        EXPECT_LT(a, b) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(b, a);
    }
    EXPECT_EQ(*Bcd::fromString(QStringLiteral("1.50")), *Bcd::fromString(QStringLiteral("1.5")));
    EXPECT_TRUE((*Bcd::fromString(QStringLiteral("-0")) <=> Bcd()) == 0);
}
