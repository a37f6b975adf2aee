/*
 * Converts a plan's statistics into the values of one row and back again. columns(), dataTypes()
 * and valuesForRow() describe the same four fields in the same order, so a change to one must be
 * made in all three, while setupStatistics() finds its values by column name. The time is stored
 * as seconds since the start of 2001 in UTC, and the byte count as two unsigned 32-bit halves.
 */
#include "daemon/BackupPlan/BackupDB/RVBackupPlanStatisticsTable.h"

#include "platform/sqlite/RVSQLDatabase.h"
#include "platform/sqlite/RVSQLRow.h"

#include <QTimeZone>

namespace {
const QDateTime &referenceDate()
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return reference;
}
} // namespace

QStringList RVBackupPlanStatisticsTable::columns()
{
    return {QStringLiteral("LastUpdateTime"), QStringLiteral("StoredFilesCount"), QStringLiteral("StoredFilesBytesLo"),
            QStringLiteral("StoredFilesBytesHi")};
}

QStringList RVBackupPlanStatisticsTable::dataTypes()
{
    const QString n = QLatin1String(RVSQLDatabase::IntegerType);
    return {n, n, n, n};
}

QVariantList RVBackupPlanStatisticsTable::valuesForRow(const RVBackupPlanProperties &properties) const
{
    // A plan without a valid update time is written with the current time.
    const QDateTime when = properties.lastUpdateTime().isValid() ? properties.lastUpdateTime()
                                                                 : QDateTime::currentDateTimeUtc();
    // Milliseconds survive as the fraction: 1500 ms after the reference is stored as 1.5.
    const double seconds = double(referenceDate().msecsTo(when)) / 1000.0;
    const quint64 bytes = properties.storedFilesBytes();
    // For example, 5368709120 bytes (5 GiB) are stored as Lo 1073741824 and Hi 1.
    return {seconds, qint64(properties.storedFilesCount()), qint64(bytes & 0xFFFFFFFFu), qint64(bytes >> 32)};
}

void RVBackupPlanStatisticsTable::setupStatistics(RVBackupPlanProperties &properties, const RVSQLRow &row) const
{
    const QString prefix = m_name + QLatin1Char('.');
    if (row.value(prefix + QStringLiteral("LastUpdateTime")).isValid()) {
        const double seconds = row.doubleValue(prefix + QStringLiteral("LastUpdateTime"));
        properties.setLastUpdateTime(referenceDate().addMSecs(qint64(seconds * 1000.0)));
    }
    if (row.value(prefix + QStringLiteral("StoredFilesCount")).isValid())
        properties.setStoredFilesCount(row.uint32Value(prefix + QStringLiteral("StoredFilesCount")));
    const quint64 lo = row.uint32Value(prefix + QStringLiteral("StoredFilesBytesLo"));
    const quint64 hi = row.uint32Value(prefix + QStringLiteral("StoredFilesBytesHi"));
    // hi is already 64 bits wide, so the shift keeps its bits.
    properties.setStoredFilesBytes((hi << 32) | lo);
}
