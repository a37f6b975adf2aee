/*
 * Fills filter items from scanned file-system objects, from loose field values or from a stored
 * dictionary, and writes them back to a dictionary. The static factories create an empty item and
 * hand it to the matching init method or to setters. Both initWithFSItem and initWithDictionary
 * first reset the whole object, so an item can be filled again without keeping old values. Names
 * pass through setName on these routes, which keeps a null name out; a default-constructed item is
 * the one that still has none. The path is not stored but joined from parent and name on request.
 */
#include "kit/Filters/RVBackupFilterItem.h"

#include "kit/Filters/RVFilterPathUtils.h"
#include "kit/info/RVDirectoryItem.h"
#include "kit/info/RVException.h"
#include "kit/info/RVFileItem.h"

RVBackupFilterItem RVBackupFilterItem::backupFilterItemWithFSItem(const RVFSItem &item, const QString &parentPath)
{
    RVBackupFilterItem out;
    out.initWithFSItem(item, parentPath);
    return out;
}

RVBackupFilterItem RVBackupFilterItem::backupFilterItemWithFile(const RVFileItem &item, const QString &parentPath)
{
    RVBackupFilterItem out;
    out.initWithFile(item, parentPath);
    return out;
}

RVBackupFilterItem RVBackupFilterItem::backupFilterItemWithDirectory(const RVDirectoryItem &item,
                                                                     const QString &parentPath)
{
    RVBackupFilterItem out;
    out.initWithDirectory(item, parentPath);
    return out;
}

// Owner, group, permissions, attributes, type and creator stay 0 here, so a filter testing those
// sees an item without them. A null name raises in setName.
RVBackupFilterItem RVBackupFilterItem::fileItem(const QString &parent, const QString &name, uint64_t fileSize)
{
    RVBackupFilterItem out;
    out.setParent(parent);
    out.setName(name);
    out.setIsFile(true);
    out.setFileSize(fileSize);
    return out;
}

RVBackupFilterItem RVBackupFilterItem::folderItem(const QString &parent, const QString &name)
{
    RVBackupFilterItem out;
    out.setParent(parent);
    out.setName(name);
    // A fresh item counts as a file, so this must be cleared explicitly.
    out.setIsFile(false);
    return out;
}

// The reset comes first, so parentPath must not be a reference to this item's own parent(): it
// would already be emptied when it is copied.
void RVBackupFilterItem::initWithFSItem(const RVFSItem &item, const QString &parentPath)
{
    *this = RVBackupFilterItem();
    m_parent = parentPath;
    // A null name becomes an empty one because setName raises on null; a nameless source object
    // thus still gives a usable item.
    setName(item.name().isNull() ? QString(QLatin1String("")) : item.name());
    m_POSIXpermissions = item.POSIXPermissions();
    // The ids are held as signed 32-bit numbers, so one above 2147483647 turns negative:
    // 4294967294 is kept as -2.
    m_uid = static_cast<int32_t>(item.ownerUID());
    m_gid = static_cast<int32_t>(item.ownerGID());
    m_macAttributes = item.macAttributes();
    m_isFile = false;
}

void RVBackupFilterItem::initWithFile(const RVFileItem &item, const QString &parentPath)
{
    // Must run before the assignments below, as it resets every field and marks the item as a
    // folder.
    initWithFSItem(item, parentPath);
    m_isFile = true;
    m_fileType = item.fileType();
    m_creatorCode = item.creatorCode();
    m_fileSize = item.size();
}

// Type, creator and size keep the 0 left by the reset, and the folder mark set by initWithFSItem
// stands.
void RVBackupFilterItem::initWithDirectory(const RVDirectoryItem &item, const QString &parentPath)
{
    initWithFSItem(item, parentPath);
}

void RVBackupFilterItem::initWithDictionary(const RVDictionary &dict)
{
    *this = RVBackupFilterItem();
    // Raises after the reset, so a dictionary without a name leaves this object empty rather than
    // with its former values.
    setName(PlistValue::toString(dict.value(QLatin1String(RVBackupFilterItem_Name))));
    m_parent = PlistValue::toString(dict.value(QLatin1String(RVBackupFilterItem_Parent)));
    m_isFile = PlistValue::toBool(dict.value(QLatin1String(RVBackupFilterItem_IsFile)));
    m_macAttributes = PlistValue::toInt32(dict.value(QLatin1String(RVBackupFilterItem_MacAttributes)));
    m_uid = PlistValue::toInt32(dict.value(QLatin1String(RVBackupFilterItem_UID)));
    m_gid = PlistValue::toInt32(dict.value(QLatin1String(RVBackupFilterItem_GID)));
    m_POSIXpermissions = PlistValue::toInt32(dict.value(QLatin1String(RVBackupFilterItem_POSIXPermissions)));
    m_fileType = PlistValue::toUInt32(dict.value(QLatin1String(RVBackupFilterItem_FileType)));
    m_creatorCode = PlistValue::toUInt32(dict.value(QLatin1String(RVBackupFilterItem_CreatorCode)));
    m_fileSize = PlistValue::toUInt64(dict.value(QLatin1String(RVBackupFilterItem_FileSize)));
}

RVBackupFilterItem RVBackupFilterItem::backupFilterItemWithDictionary(const RVDictionary &dict)
{
    RVBackupFilterItem out;
    out.initWithDictionary(dict);
    return out;
}

// Null strings are left out while empty ones are written, so the two stay distinct. The numbers
// are written even when 0. An item that never got a name yields a dictionary that
// initWithDictionary refuses.
RVDictionary RVBackupFilterItem::toDictionary(bool) const
{
    RVDictionary dict;
    if (!m_name.isNull())
        dict.insert(QLatin1String(RVBackupFilterItem_Name), m_name);
    if (!m_parent.isNull())
        dict.insert(QLatin1String(RVBackupFilterItem_Parent), m_parent);
    dict.insert(QLatin1String(RVBackupFilterItem_IsFile), PlistValue::fromBool(m_isFile));
    dict.insert(QLatin1String(RVBackupFilterItem_MacAttributes), PlistValue::fromInt32(m_macAttributes));
    dict.insert(QLatin1String(RVBackupFilterItem_UID), PlistValue::fromInt32(m_uid));
    dict.insert(QLatin1String(RVBackupFilterItem_GID), PlistValue::fromInt32(m_gid));
    dict.insert(QLatin1String(RVBackupFilterItem_POSIXPermissions), PlistValue::fromInt32(m_POSIXpermissions));
    dict.insert(QLatin1String(RVBackupFilterItem_FileType), PlistValue::fromUInt32(m_fileType));
    dict.insert(QLatin1String(RVBackupFilterItem_CreatorCode), PlistValue::fromUInt32(m_creatorCode));
    dict.insert(QLatin1String(RVBackupFilterItem_FileSize), PlistValue::fromUInt64(m_fileSize));
    return dict;
}

QString RVBackupFilterItem::description() const
{
    return PlistValue::describe(toDictionary());
}

void RVBackupFilterItem::setName(const QString &name)
{
    // Checked before the assignment, so the old name survives a refused call.
    if (name.isNull())
        RVException::raise(QStringLiteral("NSInternalInconsistencyException"),
                           QStringLiteral("Invalid parameter not satisfying: name != nil"));
    m_name = name;
}

QString RVBackupFilterItem::fullPath() const
{
    return RVFilterPathUtils::appendPathComponent(m_parent, m_name);
}

RVQuickPickNode RVBackupFilterItem::node() const
{
    return RVQuickPickNode(fullPath());
}
