#pragma once
// Short texts for durations, byte counts and dates, as the plan rows, logs and restore views
// show them. Pure functions; the dates take "now" as an argument so that they can be checked
// at any moment (callers pass QDateTime::currentDateTime()).

#include <QDateTime>
#include <QString>

class RVConversionUtilities {
public:
    // "<n> seconds" below a minute, else "<n> minutes" below an hour, else "<n> hours" (the
    // singular for 1); truncated, negative and not-a-number give 0.
    static QString timeToString(double seconds);
    // "<n> bytes" (whole, "1 byte") up to 1024, "<n.n> KB" up to 1024 KB, "MB" below 1024 MB,
    // else "GB".
    static QString dataSizeToString(double bytes);
    // "<n> <one>" for 1, else "<n> <many>": "1 file", "3 files".
    static QString countOf(quint64 n, const char *one, const char *many);

    // "Today at 09:41 AM", "Yesterday at ...", else "March 5, 2026 09:41 AM".
    static QString convertDateToCompactedString(const QDateTime &date, const QDateTime &now);
    // prefix + "today at 9:41 AM" / "yesterday at ..." / "on <long date> at <short time>".
    static QString convertDateToCompactedString_prefix(const QDateTime &date, const QString &prefix,
                                                       const QDateTime &now);
    // "Today", "Yesterday" or the long date.
    static QString dateDescriptionFromDate(const QDateTime &date, const QDateTime &now);
    // The short time to the minute, in the locale's form without seconds.
    static QString timeDescriptionFromTime(const QDateTime &date);

    enum class Day { Today, Yesterday, Other };
    // Which day `date` is seen from `now`, both in local time, cut to whole minutes; a date in
    // the future is never today or yesterday.
    static Day dayOf(const QDateTime &date, const QDateTime &now);
};
