#pragma once
// One file or folder as a scanner found it and as a plan's catalog stores it. Besides its
// values an item carries the backup flags (where it stands in the backup) and the update
// flags (which of its values the catalog must write, read or compare).

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class RVFSItem;
using RVFSItemPtr = std::shared_ptr<RVFSItem>;
using RVFSItemArray = std::vector<RVFSItemPtr>;

// Update-flag bits, in the catalog's column order (a 64-bit value has a low and a high bit).
enum RVFSItemUpdateFlag : uint32_t {
    RVUpdateParentIdLow = 0x1,
    RVUpdateParentIdHigh = 0x2,
    RVUpdateName = 0x4,
    RVUpdatePath = 0x8,
    RVUpdatePOSIXPermissions = 0x10,
    RVUpdateOwnerUID = 0x20,
    RVUpdateOwnerGID = 0x40,
    RVUpdateBackupFlags = 0x80,
    RVUpdateSpotlightComments = 0x100,
    RVUpdateMacAttributes = 0x200,
    RVUpdateLastModifiedDate = 0x400,
    RVUpdateSizeLow = 0x800,
    RVUpdateSizeHigh = 0x1000,
    RVUpdateResForkSizeLow = 0x2000,
    RVUpdateResForkSizeHigh = 0x4000,
    RVUpdateFileType = 0x8000,
    RVUpdateCreatorCode = 0x10000,
    RVUpdateChecksum = 0x20000,
    RVUpdateDirectoryIdLow = 0x40000,
    RVUpdateDirectoryIdHigh = 0x80000,
};

inline constexpr uint32_t RVFSItemDefaultUpdateFlags = 0xFFFF;

class RVFSItem {
public:
    RVFSItem() = default;
    virtual ~RVFSItem();
    // Items are identities: two items are equal only when they are the same object.
    RVFSItem(const RVFSItem &) = delete;
    RVFSItem &operator=(const RVFSItem &) = delete;

    virtual QString className() const { return QStringLiteral("RVFSItem"); }
    virtual bool isDirectory() const { return false; }
    // The base class's text is the multi-line listing of its values; files and folders
    // answer their name.
    virtual QString description() const;

    uint64_t parentId() const { return m_parentId; }
    void setParentId(uint64_t value) { m_parentId = value; }
    const QString &name() const { return m_name; }
    void setName(const QString &value) { m_name = value; }
    const QString &path() const { return m_path; }
    void setPath(const QString &value) { m_path = value; }
    const QString &originalName() const { return m_originalName; }
    void setOriginalName(const QString &value) { m_originalName = value; }
    uint16_t POSIXPermissions() const { return m_POSIXPermissions; }
    void setPOSIXPermissions(uint16_t value) { m_POSIXPermissions = value; }
    uint32_t ownerUID() const { return m_ownerUID; }
    void setOwnerUID(uint32_t value) { m_ownerUID = value; }
    uint32_t ownerGID() const { return m_ownerGID; }
    void setOwnerGID(uint32_t value) { m_ownerGID = value; }
    uint32_t backupFlags() const { return m_backupFlags; }
    void setBackupFlags(uint32_t value) { m_backupFlags = value; }
    const QString &spotlightComments() const { return m_spotlightComments; }
    void setSpotlightComments(const QString &value) { m_spotlightComments = value; }
    uint8_t macAttributes() const { return m_macAttributes; }
    void setMacAttributes(uint8_t value) { m_macAttributes = value; }
    uint32_t updateFlags() const { return m_updateFlags; }
    void setUpdateFlags(uint32_t value) { m_updateFlags = value; }
    // Seconds since 2001-01-01 00:00:00 GMT; 0 means no date.
    double lastModifiedDate() const { return m_lastModifiedDate; }
    void setLastModifiedDate(double value) { m_lastModifiedDate = value; }

    // Backup flags.
    bool isDeleted() const;
    void setIsDeleted(bool value);
    bool isPending() const;
    void setIsPending(bool value);
    bool isPresentAtDestination() const;
    void setIsPresentAtDestination(bool value);
    // 0 Add, 1 Remove, 2 Replace, 3 UpdateMetadata.
    uint32_t backupOperation() const;
    void setBackupOperation(uint32_t operation);

    // Mac attributes.
    bool isLocked() const;
    void setIsLocked(bool value);
    bool isInvisible() const;
    void setIsInvisible(bool value);
    // 0 none, 1 gray, 2 green, 3 purple, 4 blue, 5 yellow, 6 red, 7 orange.
    uint8_t labelColor() const;
    void setLabelColor(uint8_t color);

    // Update flags: each operation reads or writes its own bit only.
    bool updateParentId() const { return updateBit(RVUpdateParentIdLow); }
    void setUpdateParentId(bool value) { setUpdateBit(RVUpdateParentIdLow, value); }
    bool updateName() const { return updateBit(RVUpdateName); }
    void setUpdateName(bool value) { setUpdateBit(RVUpdateName, value); }
    bool updatePath() const { return updateBit(RVUpdatePath); }
    void setUpdatePath(bool value) { setUpdateBit(RVUpdatePath, value); }
    bool updatePOSIXPermissions() const { return updateBit(RVUpdatePOSIXPermissions); }
    void setUpdatePOSIXPermissions(bool value) { setUpdateBit(RVUpdatePOSIXPermissions, value); }
    bool updateOwnerUID() const { return updateBit(RVUpdateOwnerUID); }
    void setUpdateOwnerUID(bool value) { setUpdateBit(RVUpdateOwnerUID, value); }
    bool updateOwnerGID() const { return updateBit(RVUpdateOwnerGID); }
    void setUpdateOwnerGID(bool value) { setUpdateBit(RVUpdateOwnerGID, value); }
    bool updateBackupFlags() const { return updateBit(RVUpdateBackupFlags); }
    void setUpdateBackupFlags(bool value) { setUpdateBit(RVUpdateBackupFlags, value); }
    bool updateSpotlightComments() const { return updateBit(RVUpdateSpotlightComments); }
    void setUpdateSpotlightComments(bool value) { setUpdateBit(RVUpdateSpotlightComments, value); }
    bool updateMacAttributes() const { return updateBit(RVUpdateMacAttributes); }
    void setUpdateMacAttributes(bool value) { setUpdateBit(RVUpdateMacAttributes, value); }
    bool updateLastModifiedDate() const { return updateBit(RVUpdateLastModifiedDate); }
    void setUpdateLastModifiedDate(bool value) { setUpdateBit(RVUpdateLastModifiedDate, value); }

protected:
    bool updateBit(uint32_t mask) const { return (m_updateFlags & mask) != 0; }
    void setUpdateBit(uint32_t mask, bool value)
    {
        if (value)
            m_updateFlags |= mask;
        else
            m_updateFlags &= ~mask;
    }

private:
    uint64_t m_parentId = 0;
    QString m_name;
    QString m_path;
    QString m_originalName;
    uint16_t m_POSIXPermissions = 0;
    uint32_t m_ownerUID = 0;
    uint32_t m_ownerGID = 0;
    uint32_t m_backupFlags = 0;
    QString m_spotlightComments;
    uint8_t m_macAttributes = 0;
    uint32_t m_updateFlags = RVFSItemDefaultUpdateFlags;
    double m_lastModifiedDate = 0;
};
