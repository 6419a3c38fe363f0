/*
 * Checks the conversion between values and the text shown or typed for them, in both directions
 * and under several locales. Formatting is compared with exact text, while parsing is tried on
 * what a user might type and must either give the value or an empty result. Much of the work is in
 * the tables: each row pairs a text with its value, and an invalid date or time there means the
 * text has to be refused. Several tests also feed formatted text back to the parser, since what is
 * shown must be readable again.
 */
#include "fieldformats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Naming the locales keeps the expected text independent of the machine's settings. They differ
// where it counts: c and de put the day first, us the month, and de has a decimal comma.
const FieldFormats c{QLocale::c()};
const FieldFormats us{QLocale(QLocale::English, QLocale::UnitedStates)};
const FieldFormats de{QLocale(QLocale::German, QLocale::Germany)};

} // namespace

TEST(FieldFormats, FloatsInGeneralFormatWithFifteenDigits)
{
    // Plain notation holds up to 999999999999999 and down to 0.00001; beyond either end the
    // exponent form takes over. The sum 0.1 + 0.2 is really 0.30000000000000004 and shows as 0.3
    // once cut to 15 digits. Negative zero loses its sign.
    const std::pair<double, const char *> cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {100, "100"},
        {-1.5, "-1.5"},
        {123456.789, "123456.789"},
        {1.0 / 3, "0.333333333333333"},
        {0.1 + 0.2, "0.3"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1E15"},
        {123456789012345678.0, "1.23456789012346E17"},
        {9.9999999999999999e14, "1E15"}, // rounding to 15 digits carries into the exponent
        {0.00001, "0.00001"},
        {0.000001, "1E-6"},
        {-1.5e-7, "-1.5E-7"},
        {1e300, "1E300"},
        {std::numeric_limits<double>::infinity(), "INF"},
    };
    for (const auto &[value, text] : cases) {
        EXPECT_EQ(c.formatFloat(value), QString::fromLatin1(text)) << text;
    }
    EXPECT_EQ(de.formatFloat(-1.5e-7), QStringLiteral("-1,5E-7"));
    // Shown text reads back.
    for (const double v : {1.0 / 3, 123456789012345678.0, -1.5e-7}) {
        // Fifteen digits cannot carry a full double, so the comparison is relative. For 1/3 the
        // text is off by about one part in 1e15, well inside the 1e-14 allowed.
        EXPECT_NEAR(*c.parseFloat(c.formatFloat(v)), v, std::abs(v) * 1e-14);
    }
}

TEST(FieldFormats, FloatInput)
{
    const std::pair<const char *, double> good[] = {
        {"1e3", 1000}, {"1E+3", 1000}, {"-.5", -0.5}, {"5.", 5}, {"+1", 1}, {" 2.5 ", 2.5}, {"1e-2", 0.01},
    };
    for (const auto &[text, value] : good) {
        // An empty result is unequal to any number, so a refused text fails here as well.
        EXPECT_EQ(c.parseFloat(QString::fromLatin1(text)), value) << text;
    }
    // Each text must be refused whole, not read as far as it makes sense: "1,5" is not 1 and "1
    // 000" is not 1. "1e400" exceeds the largest double, about 1.8e308, and "inf" is no input even
    // though infinity is shown as INF.
    for (const char *text : {"", "-", ".", "1e", "1,5", "1 000", "0x10", "inf", "nan", "1e400", "1.2.3", "e5"}) {
        EXPECT_FALSE(c.parseFloat(QString::fromLatin1(text))) << text;
    }
    EXPECT_EQ(de.parseFloat(QStringLiteral("-1,5e1")), -15.0);
    // The dot groups thousands in German; skipping it would silently turn this into 15.
    EXPECT_FALSE(de.parseFloat(QStringLiteral("1.5")));
}

TEST(FieldFormats, ShownDatesAndTimesKeepTheYearAndDropTheZone)
{
    // The year lies more than a century back on purpose. Shown as 90 it could not return as 1890,
    // because two-digit years are read as years near today.
    const QDate day(1890, 7, 4);
    const QTime time(21, 5, 9);
    EXPECT_EQ(c.formatDate(day), QStringLiteral("4 Jul 1890"));
    EXPECT_EQ(us.formatDate(day), QStringLiteral("7/4/1890")); // locale: M/d/yy
    EXPECT_EQ(de.formatDate(day), QStringLiteral("04.07.1890")); // locale: dd.MM.yy
    EXPECT_EQ(c.formatTime(time), QStringLiteral("21:05:09"));
    EXPECT_EQ(us.formatTime(time), QStringLiteral("9:05:09 PM"));
    EXPECT_EQ(de.formatTime(time), QStringLiteral("21:05:09"));
    // What is shown is read back as the same value.
    for (const FieldFormats *f : {&c, &us, &de}) {
        EXPECT_EQ(f->parseDate(f->formatDate(day)), day);
        EXPECT_EQ(f->parseTime(f->formatTime(time)), time);
        // Parsed stamps are in UTC. QDateTime compares points in time, so a local stamp here would
        // differ wherever the local zone is not UTC.
        const QDateTime stamp(day, time, Qt::UTC);
        EXPECT_EQ(f->parseDateTime(f->formatDateTime(stamp)), stamp);
    }
}

TEST(FieldFormats, DateInput)
{
    // Texts without a year, such as "5 Jan", are expected to fall in the year of the test run.
    const int year = QDate::currentDate().year();
    struct Case {
        // A reference is enough, as the formats are constants that outlive the table.
        const FieldFormats &formats;
        QString text;
        QDate date; // invalid: refused
    };
    // The locale fixes the order of day and month: "5/1/2024" in c and "1/5/2024" in us are both 5
    // January. An impossible month is refused, not swapped, so "13/5/2024" fails in us. A year
    // written first is taken as year, month, day in c and de alike.
    const Case cases[] = {
        {c, QStringLiteral("5 Jan 2024"), QDate(2024, 1, 5)},
        {c, QStringLiteral("05 january 2024"), QDate(2024, 1, 5)},
        {c, QStringLiteral("5/1/2024"), QDate(2024, 1, 5)},
        {c, QStringLiteral("5-1-2024"), QDate(2024, 1, 5)},
        {c, QStringLiteral("2024-01-05"), QDate(2024, 1, 5)},
        {c, QStringLiteral("5 Jan"), QDate(year, 1, 5)},
        {c, QStringLiteral("Jan 5 2024"), QDate()},
        {c, QStringLiteral("31 Feb 2024"), QDate()},
        {c, QStringLiteral("5 Foo 2024"), QDate()},
        {c, QStringLiteral("13:05"), QDate()},
        {c, QStringLiteral("5"), QDate()},
        {c, QStringLiteral("1/2/3/4"), QDate()},
        {us, QStringLiteral("1/5/2024"), QDate(2024, 1, 5)},
        {us, QStringLiteral("13/5/2024"), QDate()},
        {de, QStringLiteral("5.1.2024"), QDate(2024, 1, 5)},
        {de, QStringLiteral("05.01."), QDate(year, 1, 5)},
        {de, QStringLiteral("2024-01-05"), QDate(2024, 1, 5)},
    };
    for (const Case &k : cases) {
        const auto date = k.formats.parseDate(k.text);
        EXPECT_EQ(date.value_or(QDate()), k.date) << k.text.toStdString();
    }

    // Two-digit years fall within 50 years of now.
    const int soon = year + 10;
    const int past = year - 40;
    // The padding to two places matters for years like 2009, which must be typed as 09 and not as
    // 9.
    EXPECT_EQ(de.parseDate(QStringLiteral("1.1.%1").arg(soon % 100, 2, 10, QLatin1Char('0')))->year(), soon);
    EXPECT_EQ(de.parseDate(QStringLiteral("1.1.%1").arg(past % 100, 2, 10, QLatin1Char('0')))->year(), past);
}

TEST(FieldFormats, TimeAndDateTimeInput)
{
    struct Case {
        const FieldFormats &formats;
        QString text;
        QTime time; // invalid: refused
    };
    // With a marker, 12 am is hour 0, 12 PM stays 12, and 13 PM is refused. An hour alone counts
    // only with a marker, so "12 PM" is a time and "10" is not. The ".5" is a fraction of a second
    // and gives 500 ms.
    const Case times[] = {
        {c, QStringLiteral("13:05"), QTime(13, 5)},
        {c, QStringLiteral("13:05:09"), QTime(13, 5, 9)},
        {c, QStringLiteral("13:05:09.5"), QTime(13, 5, 9, 500)},
        {c, QStringLiteral("1:05 PM"), QTime(13, 5)},
        {c, QStringLiteral("12:00 am"), QTime(0, 0)},
        {c, QStringLiteral("12 PM"), QTime(12, 0)},
        {us, QStringLiteral("9:05:09 PM"), QTime(21, 5, 9)},
        {c, QStringLiteral("13 PM"), QTime()},
        {c, QStringLiteral("25:00"), QTime()},
        {c, QStringLiteral("12:60"), QTime()},
        {c, QStringLiteral("10"), QTime()},
        {c, QStringLiteral("10:"), QTime()},
        {c, QStringLiteral("10::30"), QTime()},
        {c, QStringLiteral("10 30"), QTime()},
        {c, QStringLiteral("1:05 XM"), QTime()},
    };
    for (const Case &k : times) {
        // QTime() is invalid whereas midnight is a valid time, so "12:00 am" cannot be mistaken
        // for a refusal.
        EXPECT_EQ(k.formats.parseTime(k.text).value_or(QTime()), k.time) << k.text.toStdString();
    }

    const QDate day(2024, 1, 5);
    // The date contains blanks itself, so the first blank cannot be taken as the border between
    // date and time.
    EXPECT_EQ(c.parseDateTime(QStringLiteral("5 Jan 2024 1:05 pm")), QDateTime(day, QTime(13, 5), Qt::UTC));
    EXPECT_EQ(us.parseDateTime(QStringLiteral("1/5/24 9:05:09 PM")), QDateTime(day, QTime(21, 5, 9), Qt::UTC));
    EXPECT_EQ(de.parseDateTime(QStringLiteral(" 5.1.2024   8:00 ")), QDateTime(day, QTime(8, 0), Qt::UTC));
    // A time alone is on today's date.
    const auto alone = c.parseDateTime(QStringLiteral("08:30"));
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->time(), QTime(8, 30));
    EXPECT_EQ(alone->date(), QDate::currentDate());
    // One bad half refuses the whole text, and the time may not come before the date.
    for (const char *text : {"5 Jan 2024 25:00", "5 Jan 2024 x", "x 13:00", "13:00 5 Jan 2024"}) {
        EXPECT_FALSE(c.parseDateTime(QString::fromLatin1(text))) << text;
    }
}

// Typed text in a locale's own shape, not only exactly as shown: markers
// in any case, blanks left out, other digits, names and literal words.
TEST(FieldFormats, TimesAndDatesInTheLocalesOwnShape)
{
    const auto in = [](const char *name) { return FieldFormats(QLocale(QString::fromLatin1(name))); };
    struct TimeCase {
        const char *locale;
        const char *text;
        QTime time; // invalid: refused
    };
    // The marker may stand before or after the digits and consist of several words, and it decides
    // the hour: 1:45 becomes 13:45, while 12:30 in the morning becomes 0:30. An unknown word after
    // a complete time still refuses the text. The Arabic rows show that a locale with its own
    // digits accepts the Latin ones too.
    const TimeCase times[] = {
        {"sq_AL", "1:45:12 e pasdites", QTime(13, 45, 12)},
        {"sq_AL", "1:45:12 E PARADITES", QTime(1, 45, 12)},
        {"sq_AL", "12:30:00 E PARADITES", QTime(0, 30)},
        {"sq_AL", "13:45:12 E PASDITES", QTime()},
        {"sq_AL", "1:45:12 E PASDITES nesër", QTime()},
        {"ee_GH", "ŋdi ga 1:45:12", QTime(1, 45, 12)},
        {"ee_GH", "ɣetrɔ ga 1:45:12", QTime(13, 45, 12)},
        {"ko_KR", "오후 1시 45분 12초", QTime(13, 45, 12)},
        {"ja_JP", "13時45分12秒", QTime(13, 45, 12)},
        {"fr_CA", "13 h 45 min 12 s", QTime(13, 45, 12)},
        {"fr_CA", "13 h 45", QTime(13, 45)},
        {"ar_EG", "1:45:12 م", QTime(13, 45, 12)},
        {"ar_EG", "١:٤٥:١٢ ص", QTime(1, 45, 12)},
        {"en_US", "1:45:12PM", QTime(13, 45, 12)},
    };
    for (const TimeCase &k : times) {
        EXPECT_EQ(in(k.locale).parseTime(QString::fromUtf8(k.text)).value_or(QTime()), k.time)
            << k.locale << ' ' << k.text;
    }
    struct DateCase {
        const char *locale;
        const char *text;
        QDate date;
    };
    // Other digits change nothing about the order: the Persian text is year, month, day of the
    // Gregorian calendar. Month 13 is refused here as well.
    const DateCase dates[] = {
        {"ko_KR", "2024. 1. 5.", QDate(2024, 1, 5)},
        {"ar_EG", "٥/١/٢٠٢٤", QDate(2024, 1, 5)},
        {"ar_EG", "5/1/2024", QDate(2024, 1, 5)},
        {"fa_IR", "۲۰۲۴/۱/۵", QDate(2024, 1, 5)},
        {"zh_CN", "2024/1/5", QDate(2024, 1, 5)},
        {"zh_CN", "2024/13/5", QDate()},
    };
    for (const DateCase &k : dates) {
        EXPECT_EQ(in(k.locale).parseDate(QString::fromUtf8(k.text)).value_or(QDate()), k.date)
            << k.locale << ' ' << k.text;
    }
    // Both halves hold blanks and the time begins with its marker, so the border has to be found
    // among several candidates.
    EXPECT_EQ(in("ko_KR").parseDateTime(QStringLiteral("2024. 1. 5. 오후 1시 45분 12초")),
              QDateTime(QDate(2024, 1, 5), QTime(13, 45, 12), Qt::UTC));
}
