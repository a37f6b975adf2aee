/*
 * Keeps records as a bare list in which position alone identifies a value. Keyed calls drop their
 * key, so encoder and decoder must make the same calls in the same order.
 */
#include "platform/coding/RVSequentialCoder.h"

RVSequentialCoder::RVSequentialCoder(RVArray archive) : m_archive(std::move(archive)) {}

void RVSequentialCoder::encodeObject(const QVariant &value)
{
    m_archive.append(PlistValue::isAbsent(value) ? PlistValue::nullPlaceholder() : value);
}

QVariant RVSequentialCoder::decodeObject()
{
    // Reading past the end gives an invalid value, so missing trailing objects look absent instead
    // of failing.
    if (atEnd())
        return {};
    return m_archive.at(m_position++);
}

void RVSequentialCoder::encodeObject(const QVariant &value, const QString &)
{
    encodeObject(value);
}

QVariant RVSequentialCoder::decodeObjectForKey(const QString &)
{
    return decodeObject();
}

std::unique_ptr<RVCoder> RVSequentialCoder::makeEncoder() const
{
    return std::make_unique<RVSequentialCoder>();
}

std::unique_ptr<RVCoder> RVSequentialCoder::makeDecoder(const QVariant &archive) const
{
    return std::make_unique<RVSequentialCoder>(PlistValue::toArray(archive));
}
