/*
 * Looks values up by column name and converts them to numbers; the numeric readers go through
 * value(), so a missing column and a NULL both end as zero.
 */
#include "platform/sqlite/RVSQLRow.h"

QVariant RVSQLRow::value(const QString &column) const
{
    if (!m_index)
        return QVariant();
    auto it = m_index->constFind(column);
    if (it == m_index->constEnd())
        return QVariant();
    return m_values[*it];
}

qint64 RVSQLRow::int64Value(const QString &column) const
{
    const QVariant v = value(column);
    if (!v.isValid())
        return 0;
    // The cast drops the fraction where QVariant's own conversion would round: 2.7 becomes 2.
    if (v.typeId() == QMetaType::Double)
        return qint64(v.toDouble());
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        qint64 n = v.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
        return qint64(v.toString().trimmed().toDouble());
    }
    return v.toLongLong();
}

quint32 RVSQLRow::uint32Value(const QString &column) const
{
    // Keeps the low 32 bits, so -1 reads as 4294967295 and 4294967297 as 1.
    return quint32(quint64(int64Value(column)) & 0xFFFFFFFFu);
}

double RVSQLRow::doubleValue(const QString &column) const
{
    const QVariant v = value(column);
    if (!v.isValid())
        return 0.0;
    if (v.typeId() == QMetaType::QString)
        return v.toString().trimmed().toDouble();
    return v.toDouble();
}
