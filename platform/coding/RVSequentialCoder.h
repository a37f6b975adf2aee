/*
 * Backs the RVCoder interface with a list and a read cursor; keys are accepted but ignored.
 */
#pragma once
#include "platform/coding/RVCoder.h"

// Sequential archive: reads and writes a list of objects in order.
class RVSequentialCoder final : public RVCoder {
public:
    explicit RVSequentialCoder(RVArray archive = {});

    bool allowsKeyedCoding() const override { return false; }
    void encodeObject(const QVariant &value) override;
    QVariant decodeObject() override;
    void encodeObject(const QVariant &value, const QString &key) override;
    QVariant decodeObjectForKey(const QString &key) override;
    QVariant archive() const override { return m_archive; }
    std::unique_ptr<RVCoder> makeEncoder() const override;
    std::unique_ptr<RVCoder> makeDecoder(const QVariant &archive) const override;

    const RVArray &list() const { return m_archive; }
    // True at once for an empty archive.
    bool atEnd() const { return m_position >= m_archive.size(); }

private:
    RVArray m_archive;
    // Index of the next object to read. Appending does not move it, so a coder can read back from
    // the start what it has just encoded.
    qsizetype m_position = 0;
};
