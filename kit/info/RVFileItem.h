/*
 * Extends the scanned item with what only files have. The sizes, type, creator and checksum are
 * stored here, whereas the boolean properties are views on the base class's backup-flag,
 * Mac-attribute and update-flag words. Replacing one of those words through the base setters
 * therefore changes the matching properties here too.
 */
#pragma once
// A file of the source volume: the item values plus its fork sizes, Finder type and creator
// and, when one is known, its content checksum.

#include "kit/info/RVFSItem.h"

class RVFileItem : public RVFSItem {
public:
    RVFileItem() = default;
    ~RVFileItem() override;

    // Items cannot be copied, so they are passed around as shared pointers to one object.
    static std::shared_ptr<RVFileItem> fileItem();

    QString className() const override { return QStringLiteral("RVFileItem"); }
    QString description() const override { return name(); }

    uint64_t size() const { return m_size; }
    void setSize(uint64_t value) { m_size = value; }
    uint64_t resForkSize() const { return m_resForkSize; }
    void setResForkSize(uint64_t value) { m_resForkSize = value; }
    uint32_t fileType() const { return m_fileType; }
    void setFileType(uint32_t value) { m_fileType = value; }
    uint32_t creatorCode() const { return m_creatorCode; }
    void setCreatorCode(uint32_t value) { m_creatorCode = value; }
    // A null byte string means no checksum.
    const QByteArray &checksum() const { return m_checksum; }
    // Passing a null byte string removes the checksum.
    void setChecksum(const QByteArray &value) { m_checksum = value; }
    void setChecksum(const void *bytes, qsizetype length);

    bool hasMultipleVersions() const;
    void setHasMultipleVersions(bool value);
    bool backupFailed() const;
    void setBackupFailed(bool value);
    bool backupFailedNoRetry() const;
    void setBackupFailedNoRetry(bool value);

    bool isStationeryPad() const;
    void setIsStationeryPad(bool value);
    bool hasCustomIcon() const;
    void setHasCustomIcon(bool value);
    bool isAlias() const;
    void setIsAlias(bool value);

    // Only the low size bit is used; the high bit keeps its state. Clearing it from the default
    // 0xFFFF leaves 0xF7FF, with 0x1000 still set.
    bool updateSize() const { return updateBit(RVUpdateSizeLow); }
    void setUpdateSize(bool value) { setUpdateBit(RVUpdateSizeLow, value); }
    bool updateFileType() const { return updateBit(RVUpdateFileType); }
    void setUpdateFileType(bool value) { setUpdateBit(RVUpdateFileType, value); }
    // Starts out false, as does updateChecksum(): the default flags 0xFFFF end at the file type
    // bit 0x8000, below 0x10000 and 0x20000. A caller that wants either value handled must switch
    // its bit on.
    bool updateCreatorCode() const { return updateBit(RVUpdateCreatorCode); }
    void setUpdateCreatorCode(bool value) { setUpdateBit(RVUpdateCreatorCode, value); }
    bool updateChecksum() const { return updateBit(RVUpdateChecksum); }
    void setUpdateChecksum(bool value) { setUpdateBit(RVUpdateChecksum, value); }

private:
    uint64_t m_size = 0;
    uint64_t m_resForkSize = 0;
    uint32_t m_fileType = 0;
    uint32_t m_creatorCode = 0;
    QByteArray m_checksum;
};
