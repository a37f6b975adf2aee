#pragma once
// Coding helpers shared by the value records: one call that codes under a key with a keyed
// coder and by position with a sequential one, null-safe decoding, and nested records.

#include "platform/coding/RVCoder.h"

#include <memory>

namespace NSCatCoder {

// The next object of a sequential archive, absent when it is the null placeholder.
QVariant decodeSafeObject(RVCoder &coder);
// The object under a key of a keyed archive, absent when it is the null placeholder.
QVariant decodeSafeObjectForKey(RVCoder &coder, const QString &key);

// Keyed coders use the key, sequential coders the position.
void encode(RVCoder &coder, const QVariant &value, const QString &key);
QVariant decodeSafeObject(RVCoder &coder, const QString &key);

// Nested records are coded as nested archives of the same kind; an absent record is coded
// as absent.
template <typename Record>
void encodeRecord(RVCoder &coder, const std::shared_ptr<Record> &record, const QString &key)
{
    if (!record) {
        encode(coder, QVariant(), key);
        return;
    }
    auto nested = coder.makeEncoder();
    record->encodeWithCoder(*nested);
    encode(coder, nested->archive(), key);
}

template <typename Record>
std::shared_ptr<Record> decodeRecord(RVCoder &coder, const QString &key)
{
    const QVariant archive = decodeSafeObject(coder, key);
    if (PlistValue::isAbsent(archive))
        return nullptr;
    auto nested = coder.makeDecoder(archive);
    auto record = std::make_shared<Record>();
    record->initWithCoder(*nested);
    return record;
}

} // namespace NSCatCoder
