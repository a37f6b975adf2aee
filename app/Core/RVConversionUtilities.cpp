#include "app/Core/RVConversionUtilities.h"

#include <QRegularExpression>

#include "app/Core/RVAppStrings.h"

#include <QLocale>

#include <cmath>
#include <limits>

QString RVConversionUtilities::timeToString(double seconds)
{
    if (!(seconds > 0)) // negative and not-a-number
        seconds = 0;
    const char *one = "second";
    const char *many = "seconds";
    double value = seconds;
    if (seconds >= 60) {
        value = seconds / 60;
        one = "minute";
        many = "minutes";
        if (value >= 60) {
            value = seconds / 3600;
            one = "hour";
            many = "hours";
        }
    }
    const double whole = std::trunc(value);
    const quint64 n = whole >= 1.8e19 ? std::numeric_limits<quint64>::max() : quint64(whole);
    return countOf(n, one, many);
}

QString RVConversionUtilities::countOf(quint64 n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(RVAppStrings::text(n == 1 ? one : many));
}

QString RVConversionUtilities::dataSizeToString(double bytes)
{
    if (!(bytes > 0))
        bytes = 0;
    if (bytes <= 1024)
        return countOf(quint64(bytes), "byte", "bytes");
    double value = bytes;
    const char *unit = "bytes";
    if (bytes > 1024) {
        const double kb = bytes / 1024;
        value = kb;
        unit = "KB";
        if (kb > 1024) {
            const double mb = kb / 1024;
            value = mb;
            unit = "MB";
            if (mb >= 1024) {
                value = mb / 1024;
                unit = "GB";
            }
        }
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(RVAppStrings::text(unit));
}

static QDateTime toMinute(const QDateTime &date)
{
    QDateTime local = date.toLocalTime();
    const QTime t = local.time();
    local.setTime(QTime(t.hour(), t.minute()));
    return local;
}

RVConversionUtilities::Day RVConversionUtilities::dayOf(const QDateTime &date, const QDateTime &now)
{
    if (!date.isValid())
        return Day::Other;
    const QDateTime d = toMinute(date);
    const QDateTime n = now.toLocalTime();
    if (d > n)
        return Day::Other; // in the future
    const qint64 days = d.date().daysTo(n.date());
    if (days == 0)
        return Day::Today;
    if (days == 1)
        return Day::Yesterday;
    return Day::Other;
}

static QString compactTime(const QDateTime &date)
{
    // Hour 01-12, minutes, AM/PM, whatever the locale.
    return QLocale::c().toString(toMinute(date).time(), QStringLiteral("hh:mm AP"));
}

static QString compactDate(const QDateTime &date)
{
    // Full month name, day of the month with a leading blank below 10, year.
    const QDate d = toMinute(date).date();
    return QStringLiteral("%1 %2, %3")
        .arg(QLocale::c().monthName(d.month(), QLocale::LongFormat))
        .arg(d.day(), 2, 10, QLatin1Char(' '))
        .arg(d.year());
}

QString RVConversionUtilities::convertDateToCompactedString(const QDateTime &date, const QDateTime &now)
{
    switch (dayOf(date, now)) {
    case Day::Today:
        return RVAppStrings::text("Today") + RVAppStrings::text(" at ") + compactTime(date);
    case Day::Yesterday:
        return RVAppStrings::text("Yesterday") + RVAppStrings::text(" at ") + compactTime(date);
    case Day::Other:
        break;
    }
    return QStringLiteral("%1 %2").arg(compactDate(date), compactTime(date));
}

QString RVConversionUtilities::timeDescriptionFromTime(const QDateTime &date)
{
    // The locale's short form without seconds: some locales' short form has them ("C" gives
    // "HH:mm:ss"), and a time cut to the minute has none to show.
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    static const QRegularExpression seconds(QStringLiteral("[:.]s{1,2}(\\.z+)?"));
    format.remove(seconds);
    return QLocale().toString(toMinute(date).time(), format);
}

static QString longDate(const QDateTime &date)
{
    return QLocale().toString(toMinute(date).date(), QLocale::LongFormat);
}

QString RVConversionUtilities::convertDateToCompactedString_prefix(const QDateTime &date, const QString &prefix,
                                                                   const QDateTime &now)
{
    const QString at = RVAppStrings::text(" at ");
    const QString time = timeDescriptionFromTime(date);
    switch (dayOf(date, now)) {
    case Day::Today:
        return prefix + RVAppStrings::text("today") + at + time;
    case Day::Yesterday:
        return prefix + RVAppStrings::text("yesterday") + at + time;
    case Day::Other:
        break;
    }
    // The prefix brings its own trailing blank: " on " would double it.
    QString on = RVAppStrings::text(" on ");
    if (prefix.endsWith(QLatin1Char(' ')) && on.startsWith(QLatin1Char(' ')))
        on.remove(0, 1);
    return prefix + on + longDate(date) + at + time;
}

QString RVConversionUtilities::dateDescriptionFromDate(const QDateTime &date, const QDateTime &now)
{
    switch (dayOf(date, now)) {
    case Day::Today:
        return RVAppStrings::text("Today");
    case Day::Yesterday:
        return RVAppStrings::text("Yesterday");
    case Day::Other:
        break;
    }
    return longDate(date);
}
