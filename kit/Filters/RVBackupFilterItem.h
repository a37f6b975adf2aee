#pragma once
// The item a filter judges: a file or folder described by its name, the path of its folder
// and the few attributes filters test.

#include "kit/Filters/RVQuickPickNode.h"
#include "platform/values/PlistValue.h"

#include <cstdint>
#include <memory>

class RVFSItem;
class RVFileItem;
class RVDirectoryItem;

inline constexpr char RVBackupFilterItem_Name[] = "name";
inline constexpr char RVBackupFilterItem_Parent[] = "parent";
inline constexpr char RVBackupFilterItem_IsFile[] = "isFile";
inline constexpr char RVBackupFilterItem_MacAttributes[] = "macAttributes";
inline constexpr char RVBackupFilterItem_UID[] = "uid";
inline constexpr char RVBackupFilterItem_GID[] = "gid";
inline constexpr char RVBackupFilterItem_POSIXPermissions[] = "POSIXPermissions";
inline constexpr char RVBackupFilterItem_FileType[] = "fileType";
inline constexpr char RVBackupFilterItem_CreatorCode[] = "creatorCode";
inline constexpr char RVBackupFilterItem_FileSize[] = "fileSize";

class RVBackupFilterItem {
public:
    // An empty item: a file, every number 0, no name, no parent.
    RVBackupFilterItem() = default;

    static RVBackupFilterItem backupFilterItem() { return RVBackupFilterItem(); }
    // From any file-system item: a folder with the item's name, mode, owner and attributes.
    static RVBackupFilterItem backupFilterItemWithFSItem(const RVFSItem &item, const QString &parentPath);
    // From a file item: as above, a file with the item's type, creator and data size.
    static RVBackupFilterItem backupFilterItemWithFile(const RVFileItem &item, const QString &parentPath);
    // From a folder item: as from a file-system item.
    static RVBackupFilterItem backupFilterItemWithDirectory(const RVDirectoryItem &item, const QString &parentPath);
    // Convenience for callers that build items field by field.
    static RVBackupFilterItem fileItem(const QString &parent, const QString &name, uint64_t fileSize = 0);
    static RVBackupFilterItem folderItem(const QString &parent, const QString &name);

    void initWithFSItem(const RVFSItem &item, const QString &parentPath);
    void initWithFile(const RVFileItem &item, const QString &parentPath);
    void initWithDirectory(const RVDirectoryItem &item, const QString &parentPath);

    // Reads the dictionary form; a missing number gives 0, a missing "isFile" NO. A missing
    // "name" raises the internal-consistency exception.
    void initWithDictionary(const RVDictionary &dict);
    static RVBackupFilterItem backupFilterItemWithDictionary(const RVDictionary &dict);
    // The masking flag is ignored: an item holds nothing secret.
    RVDictionary toDictionary(bool masked = false) const;
    QString description() const;

    const QString &name() const { return m_name; }
    // Setting no name (a null string) raises the internal-consistency exception.
    void setName(const QString &name);
    const QString &parent() const { return m_parent; }
    void setParent(const QString &parent) { m_parent = parent; }
    bool isFile() const { return m_isFile; }
    void setIsFile(bool value) { m_isFile = value; }
    int32_t macAttributes() const { return m_macAttributes; }
    void setMacAttributes(int32_t value) { m_macAttributes = value; }
    int32_t uid() const { return m_uid; }
    void setUid(int32_t value) { m_uid = value; }
    int32_t gid() const { return m_gid; }
    void setGid(int32_t value) { m_gid = value; }
    int32_t POSIXpermissions() const { return m_POSIXpermissions; }
    void setPOSIXPermissions(int32_t value) { m_POSIXpermissions = value; }
    uint32_t fileType() const { return m_fileType; }
    void setFileType(uint32_t value) { m_fileType = value; }
    uint32_t creatorCode() const { return m_creatorCode; }
    void setCreatorCode(uint32_t value) { m_creatorCode = value; }
    uint64_t fileSize() const { return m_fileSize; }
    void setFileSize(uint64_t value) { m_fileSize = value; }

    // `parent` joined with `name` with exactly one separator.
    QString fullPath() const;

    // Attributes for qualifiers: the item's path as a node, and its file type.
    RVQuickPickNode node() const;
    uint32_t typeCode() const { return m_fileType; }

private:
    QString m_name;
    QString m_parent;
    bool m_isFile = true;
    int32_t m_macAttributes = 0;
    int32_t m_uid = 0;
    int32_t m_gid = 0;
    int32_t m_POSIXpermissions = 0;
    uint32_t m_fileType = 0;
    uint32_t m_creatorCode = 0;
    uint64_t m_fileSize = 0;
};
