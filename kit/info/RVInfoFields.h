#pragma once
// The field handling the value records share. A record lists its fields once, each with its
// key, in a `fields(self, visit)` function that calls `visit(key, member)` for every field in
// the order of its archive; the visitors below then read and write the four forms from that
// one list: the dictionary (read, and written with absent fields left out, also straight to a
// property list) and the coder
// archive (decoded and encoded, under the key or by position).
//
// A member is a QVariant kept as it came, a QString or a QDateTime converted on the way.

#include "kit/AppleCategories/NSCatCoder.h"
#include "platform/coding/RVCoder.h"
#include "platform/plist/PlistXmlDict.h"
#include "platform/values/PlistValue.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

namespace RVInfoFields {

struct FromDictionary {
    const RVDictionary &dict;
    void operator()(const char *key, QVariant &field) const { field = dict.value(key); }
    void operator()(const char *key, QString &field) const { field = PlistValue::toString(dict.value(key)); }
    void operator()(const char *key, QDateTime &field) const { field = PlistValue::toDate(dict.value(key)); }
};

struct ToDictionary {
    RVDictionary &dict;
    void operator()(const char *key, const QVariant &field) const
    {
        if (!PlistValue::isAbsent(field))
            dict.insert(key, field);
    }
    void operator()(const char *key, const QString &field) const { (*this)(key, PlistValue::fromString(field)); }
    void operator()(const char *key, const QDateTime &field) const { (*this)(key, PlistValue::fromDate(field)); }
};

// The dictionary form written straight to a property list: the entries ToDictionary makes,
// without copying a value.
struct ToPlistDict {
    PlistXmlDict &dict;
    template <typename Field>
    void operator()(const char *key, const Field &field) const
    {
        dict.add(key, field);
    }
};

struct Decode {
    RVCoder &coder;
    void operator()(const char *key, QVariant &field) const { field = NSCatCoder::decodeSafeObject(coder, key); }
    void operator()(const char *key, QString &field) const
    {
        field = PlistValue::toString(NSCatCoder::decodeSafeObject(coder, key));
    }
    void operator()(const char *key, QDateTime &field) const
    {
        field = PlistValue::toDate(NSCatCoder::decodeSafeObject(coder, key));
    }
};

struct Encode {
    RVCoder &coder;
    void operator()(const char *key, const QVariant &field) const { NSCatCoder::encode(coder, field, key); }
    void operator()(const char *key, const QString &field) const { (*this)(key, PlistValue::fromString(field)); }
    void operator()(const char *key, const QDateTime &field) const { (*this)(key, PlistValue::fromDate(field)); }
};

} // namespace RVInfoFields
