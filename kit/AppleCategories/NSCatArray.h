#pragma once
// Dictionary forms of lists of records (info objects, filters) and of lists of strings.

#include "platform/values/PlistValue.h"

#include <QStringList>

#include <memory>

namespace NSCatArray {

// The dictionary form of each element, in order, with the same masking flag.
template <typename List>
RVArray toDictionary(const List &records, bool masked)
{
    RVArray out;
    out.reserve(qsizetype(records.size()));
    for (const auto &record : records)
        out.append(record ? QVariant(record->toDictionary(masked)) : QVariant(RVDictionary()));
    return out;
}

// A list value of strings.
inline RVArray fromStrings(const QStringList &strings)
{
    RVArray array;
    array.reserve(strings.size());
    for (const QString &s : strings)
        array.append(s);
    return array;
}

// The strings of a list value, in order; its other elements are left out.
inline QStringList toStrings(const QVariant &value)
{
    QStringList strings;
    for (const QVariant &element : PlistValue::toArray(value))
        if (PlistValue::kindOf(element) == PlistValue::Kind::String)
            strings.append(element.toString());
    return strings;
}

} // namespace NSCatArray
