/*
 * Converts in both directions by counting from one shared UTC epoch, so the local time zone does
 * not shift the count.
 */
#include "kit/DirScanner/RVDateUtilities.h"


const QDateTime &dateForJan1904()
{
    static const QDateTime date(QDate(1904, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

namespace RVDateUtilities {

QDateTime dateWithUTCDateTime(const RVUTCDateTime &date)
{
    if (date.isZero())
        return QDateTime();
    const qint64 seconds = (qint64(date.highSeconds) << 32) | date.lowSeconds;
    return dateForJan1904().addSecs(seconds);
}

RVUTCDateTime toUTCDateTime(const QDateTime &date)
{
    if (!date.isValid())
        return RVUTCDateTime{};
    const qint64 milliseconds = dateForJan1904().msecsTo(date);
    if (milliseconds < 0 || milliseconds / 1000 >= (qint64(1) << 48))
        return RVUTCDateTime{};
    const qint64 seconds = milliseconds / 1000;
    RVUTCDateTime record;
    record.highSeconds = quint16(seconds >> 32);
    record.lowSeconds = quint32(seconds & 0xFFFFFFFF);
    // A rest of 500 ms gives 500 * 65536 / 1000 = 32768; the largest rest, 999 ms, gives 65470 and
    // still fits 16 bits.
    record.fraction = quint16(((milliseconds % 1000) * 65536) / 1000);
    return record;
}

} // namespace RVDateUtilities
