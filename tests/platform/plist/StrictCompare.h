#pragma once
// Exact comparison of property-list values for the tests: kinds must match exactly (a
// qint64 is not a quint64, a bool is not an integer), reals bit for bit, dates to the
// millisecond. Returns an empty text when equal, else where and how they differ.

#include "platform/values/PlistValue.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <cstring>
#include <string>

namespace StrictCompare {

inline QString differenceText(const QVariant &expected, const QVariant &actual, const QString &where = QStringLiteral("value"))
{
    using PlistValue::Kind;
    const Kind ek = PlistValue::kindOf(expected);
    const Kind ak = PlistValue::kindOf(actual);
    if (ek != ak)
        return QStringLiteral("%1: kind %2 != %3").arg(where, PlistValue::kindName(ek), PlistValue::kindName(ak));
    switch (ek) {
    case Kind::Array: {
        const auto e = expected.toList(), a = actual.toList();
        if (e.size() != a.size())
            return QStringLiteral("%1: length %2 != %3").arg(where).arg(e.size()).arg(a.size());
        for (qsizetype i = 0; i < e.size(); ++i) {
            const QString d = differenceText(e[i], a[i], where + QStringLiteral("[%1]").arg(i));
            if (!d.isEmpty())
                return d;
        }
        return {};
    }
    case Kind::Dictionary: {
        const auto e = expected.toMap(), a = actual.toMap();
        if (e.keys() != a.keys())
            return QStringLiteral("%1: keys (%2) != (%3)").arg(where, e.keys().join(u','), a.keys().join(u','));
        for (auto it = e.constBegin(); it != e.constEnd(); ++it) {
            const QString d = differenceText(it.value(), a.value(it.key()), where + QStringLiteral("[%1]").arg(it.key()));
            if (!d.isEmpty())
                return d;
        }
        return {};
    }
    case Kind::Double: {
        const double e = expected.toDouble(), a = actual.toDouble();
        if (std::memcmp(&e, &a, sizeof e) != 0 && !(e != e && a != a))
            return QStringLiteral("%1: %2 != %3").arg(where).arg(e, 0, 'g', 17).arg(a, 0, 'g', 17);
        return {};
    }
    case Kind::Date:
        if (expected.toDateTime().toMSecsSinceEpoch() != actual.toDateTime().toMSecsSinceEpoch()
            || actual.toDateTime().timeSpec() != Qt::UTC)
            return QStringLiteral("%1: %2 != %3 (UTC expected)")
                .arg(where, expected.toDateTime().toString(Qt::ISODateWithMs), actual.toDateTime().toString(Qt::ISODateWithMs));
        return {};
    default:
        if (expected != actual)
            return QStringLiteral("%1: %2 != %3").arg(where, PlistValue::describe(expected), PlistValue::describe(actual));
        return {};
    }
}

// The same as text for test expectations: empty when equal.
inline std::string difference(const QVariant &expected, const QVariant &actual)
{
    return differenceText(expected, actual).toStdString();
}

} // namespace StrictCompare
