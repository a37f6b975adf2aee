#pragma once
// Archivers for value records: a keyed form (a dictionary under the records' own keys) and
// a sequential form (a list of objects in a fixed order, the form records take on the wire).

#include "platform/values/PlistValue.h"

#include <memory>

class RVCoder {
public:
    virtual ~RVCoder() = default;

    virtual bool allowsKeyedCoding() const = 0;

    // Sequential coding: objects are appended and read back in order. An absent value is
    // stored as the null placeholder so that positions never shift.
    virtual void encodeObject(const QVariant &value) = 0;
    virtual QVariant decodeObject() = 0;

    // Keyed coding: an absent value stores nothing under its key.
    virtual void encodeObject(const QVariant &value, const QString &key) = 0;
    virtual QVariant decodeObjectForKey(const QString &key) = 0;

    // What has been encoded so far: a dictionary (keyed) or a list (sequential).
    virtual QVariant archive() const = 0;

    // A fresh coder of the same kind, for nested records: empty for encoding, or reading
    // the given nested archive.
    virtual std::unique_ptr<RVCoder> makeEncoder() const = 0;
    virtual std::unique_ptr<RVCoder> makeDecoder(const QVariant &archive) const = 0;
};
