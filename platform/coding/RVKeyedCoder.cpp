/*
 * Keeps records in a dictionary, with calls that give no key mapped onto generated ones. One
 * counter numbers such calls for encoding and decoding alike, so what was encoded must be read
 * back through a fresh decoder.
 */
#include "platform/coding/RVKeyedCoder.h"

RVKeyedCoder::RVKeyedCoder(RVDictionary archive) : m_archive(std::move(archive)) {}

void RVKeyedCoder::encodeObject(const QVariant &value)
{
    // Objects without a key in a keyed archive get private positional keys.
    encodeObject(value, QStringLiteral("$%1").arg(m_nextAnonymous++));
}

QVariant RVKeyedCoder::decodeObject()
{
    // An absent object used up its number when encoded: after A, absent, B the keys are "$0" and
    // "$2", and the second read gives an invalid value.
    return decodeObjectForKey(QStringLiteral("$%1").arg(m_nextAnonymous++));
}

void RVKeyedCoder::encodeObject(const QVariant &value, const QString &key)
{
    if (PlistValue::isAbsent(value))
        return;
    m_archive.insert(key, value);
}

QVariant RVKeyedCoder::decodeObjectForKey(const QString &key)
{
    return m_archive.value(key);
}

std::unique_ptr<RVCoder> RVKeyedCoder::makeEncoder() const
{
    return std::make_unique<RVKeyedCoder>();
}

std::unique_ptr<RVCoder> RVKeyedCoder::makeDecoder(const QVariant &archive) const
{
    return std::make_unique<RVKeyedCoder>(PlistValue::toDictionary(archive));
}
