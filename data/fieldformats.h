#pragma once

#include "bcd.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTime>

#include <optional>

// The system's number, date and time formats as fields show and read
// them, taken from a locale once, when a field is created: a field keeps
// the formats it was born with even if the locale changes later.
//
// Shown texts are made so that typing them back gives the same value:
// a two-digit year in the locale's short date format is widened to four
// digits, and the time zone is left out of the long time format (database
// times carry none).
class FieldFormats {
public:
    FieldFormats(); // the system locale: QLocale::system()
    explicit FieldFormats(const QLocale &locale);

    const QLocale &locale() const noexcept { return locale_; }
    QChar decimalSeparator() const noexcept { return decimalSeparator_; }

    // General number format: at most 15 significant digits, no trailing
    // zeros; exponent form ("1.5E20", "1E-6") when the exponent is 15 or
    // more or the magnitude is below 0.00001.
    QString formatFloat(double value) const;
    QString formatBcd(const Bcd &value) const;
    QString formatDate(const QDate &date) const;
    // The long time format; a time with a fraction of a second shows it
    // behind the seconds, in milliseconds ("14:05:09.250").
    QString formatTime(const QTime &time) const;
    // The date, then a blank and the time unless the time is midnight.
    QString formatDateTime(const QDateTime &value) const;

    // Typed input; nothing when the text does not convert. Blanks around
    // the text are ignored.
    // Optional sign, digits with the locale's decimal separator, optional
    // exponent ("1,5e3" in a comma locale). No group separators. The
    // largest double's shown text, rounded up past the range, is read as
    // the largest double.
    std::optional<double> parseFloat(const QString &text) const;
    // The same without exponent, every digit kept.
    std::optional<Bcd> parseBcd(const QString &text) const;
    // The text as shown; or day, month and year in the order of the short
    // date format, separated by any punctuation or blanks; the month may be
    // given by name; without a year the current year; a one- or two-digit
    // year lies within 50 years of the current year; "2024-01-31" is read
    // as year-month-day.
    std::optional<QDate> parseDate(const QString &text) const;
    // The text as shown; or hours and minutes, optional seconds and
    // fraction, separated by punctuation; an AM/PM marker before or after
    // makes a 12-hour time (then the hour alone suffices).
    std::optional<QTime> parseTime(const QString &text) const;
    // A date optionally followed by a time, or a time alone on the current
    // date. The result is a wall-clock value in Qt::UTC, which has no
    // daylight-saving gaps that would shift a typed time.
    std::optional<QDateTime> parseDateTime(const QString &text) const;

private:
    // Text that follows `format` exactly (field by field, blanks and case
    // aside); read by our own code, never by Qt's date/time parser.
    std::optional<QDate> dateByFormat(const QString &text, const QString &format) const;
    std::optional<QTime> timeByFormat(const QString &text, const QString &format) const;
    std::optional<QDate> parseNumericDate(const QString &text) const;
    std::optional<QTime> parseNumericTime(const QString &text) const;

    QLocale locale_;
    QChar decimalSeparator_;
    QString shortDateFormat_;    // as shown, four-digit year
    QString localeShortDate_;    // as the locale gives it
    QString longTimeFormat_;     // as shown, no time zone
    QString longTimeWithFraction_; // the same with milliseconds behind the seconds
    QString localeLongTime_;
    char dateOrder_[3] = {'d', 'M', 'y'}; // field order of the short date format
};
