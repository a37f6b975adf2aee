/*
 * Backs the RVCoder interface with one dictionary, which encoding fills and decoding looks up.
 */
#pragma once
#include "platform/coding/RVCoder.h"

// Keyed archive: reads and writes a dictionary.
class RVKeyedCoder final : public RVCoder {
public:
    // Start with no archive to encode, or with a stored one to decode.
    explicit RVKeyedCoder(RVDictionary archive = {});

    bool allowsKeyedCoding() const override { return true; }
    void encodeObject(const QVariant &value) override;
    QVariant decodeObject() override;
    void encodeObject(const QVariant &value, const QString &key) override;
    QVariant decodeObjectForKey(const QString &key) override;
    QVariant archive() const override { return m_archive; }
    std::unique_ptr<RVCoder> makeEncoder() const override;
    std::unique_ptr<RVCoder> makeDecoder(const QVariant &archive) const override;

    const RVDictionary &dictionary() const { return m_archive; }

private:
    RVDictionary m_archive;
    // Number of the next generated key; it advances on each call without a key, even for an absent
    // value.
    int m_nextAnonymous = 0;
};
