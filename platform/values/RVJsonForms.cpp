/*
 * Converts QVariant trees to JSON and back, calling itself for the entries of dictionaries and
 * lists. Values JSON has no form for are wrapped in an object with one "$" key, which fromJson()
 * unwraps again. Integer widths are not recorded, so a qint32 or quint32 comes back as qint64.
 */
#include "platform/values/RVJsonForms.h"

#include "platform/files/RVFileName.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

QJsonValue RVJsonForms::toJson(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::QVariantMap: {
        QJsonObject o;
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            o.insert(it.key(), toJson(it.value()));
        return o;
    }
    case QMetaType::QVariantList: {
        QJsonArray a;
        for (const QVariant &e : v.toList())
            a.append(toJson(e));
        return a;
    }
    case QMetaType::QByteArray:
        return QJsonObject{{QStringLiteral("$data"), QString::fromLatin1(v.toByteArray().toBase64())}};
    case QMetaType::QDateTime:
        return QJsonObject{{QStringLiteral("$date"), v.toDateTime().toUTC().toString(Qt::ISODateWithMs)}};
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::ULongLong:
        // Passed as a double, which is exact up to 2^53 and may round larger values.
        return double(v.toULongLong());
    case QMetaType::Double:
        return v.toDouble();
    case QMetaType::QString: {
        // JSON text is UTF-8: a file name holding bytes that are not (platform/files/RVFileName.h)
        // is written {"$text": "<base64 of the name's bytes>"}.
        const QString text = v.toString();
        if (RVFileName::hasEscapes(text))
            return QJsonObject{{QStringLiteral("$text"), QString::fromLatin1(RVFileName::encode(text).toBase64())}};
        return text;
    }
    // An absent value is written as null, and fromJson() turns null back into an invalid QVariant.
    default:
        return QJsonValue::Null;
    }
}

QVariant RVJsonForms::fromJson(const QJsonValue &j)
{
    if (j.isObject()) {
        const QJsonObject o = j.toObject();
        // The size test leaves larger objects alone: {"$data": "AA=="} becomes a single zero byte,
        // while {"$data": "AA==", "n": 1} stays a dictionary of two entries.
        if (o.size() == 1 && o.contains(QStringLiteral("$data")))
            return QByteArray::fromBase64(o.value(QStringLiteral("$data")).toString().toLatin1());
        if (o.size() == 1 && o.contains(QStringLiteral("$text")))
            return RVFileName::decode(QByteArray::fromBase64(o.value(QStringLiteral("$text")).toString().toLatin1()));
        // A text with an offset such as +02:00 keeps its instant and is moved to UTC.
        if (o.size() == 1 && o.contains(QStringLiteral("$date")))
            return QDateTime::fromString(o.value(QStringLiteral("$date")).toString(), Qt::ISODateWithMs).toUTC();
        QVariantMap map;
        for (auto it = o.begin(); it != o.end(); ++it)
            map.insert(it.key(), fromJson(it.value()));
        return map;
    }
    if (j.isArray()) {
        QVariantList list;
        for (const QJsonValue &e : j.toArray())
            list.append(fromJson(e));
        return list;
    }
    if (j.isDouble()) {
        const double d = j.toDouble();
        if (d == double(qint64(d)))
            return qint64(d);
        return d;
    }
    if (j.isBool())
        return j.toBool();
    if (j.isString())
        return j.toString();
    return QVariant();
}
