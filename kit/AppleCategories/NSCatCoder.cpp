/*
 * Chooses keyed or sequential coding by asking the coder, and turns the null placeholder into an
 * invalid QVariant so that callers test for one kind of absence.
 */
#include "kit/AppleCategories/NSCatCoder.h"

namespace NSCatCoder {

QVariant decodeSafeObject(RVCoder &coder)
{
    const QVariant value = coder.decodeObject();
    return PlistValue::isNullPlaceholder(value) ? QVariant() : value;
}

QVariant decodeSafeObjectForKey(RVCoder &coder, const QString &key)
{
    const QVariant value = coder.decodeObjectForKey(key);
    return PlistValue::isNullPlaceholder(value) ? QVariant() : value;
}

void encode(RVCoder &coder, const QVariant &value, const QString &key)
{
    if (coder.allowsKeyedCoding())
        coder.encodeObject(value, key);
    else
        coder.encodeObject(value);
}

// Sequential coders ignore the key, so values must be decoded in the order they were encoded.
QVariant decodeSafeObject(RVCoder &coder, const QString &key)
{
    return coder.allowsKeyedCoding() ? decodeSafeObjectForKey(coder, key) : decodeSafeObject(coder);
}

} // namespace NSCatCoder
