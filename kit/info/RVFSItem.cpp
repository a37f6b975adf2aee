/*
 * Gives named access to the bits packed into an item's backup flags and Mac attributes, and lists
 * the item's values as text. Getters pass the packed word to RVFSAttributesUtils for decoding,
 * while most setters hand it the member itself to be changed in place. None of these setters
 * touches the update flags, so a caller that wants a change marked for the catalog must set the
 * matching update bit separately.
 */
#include "kit/info/RVFSItem.h"

#include "kit/DirScanner/RVFSAttributesUtils.h"

using Utils = RVFSAttributesUtils;

RVFSItem::~RVFSItem() = default;

bool RVFSItem::isDeleted() const { return Utils::backupFlagsIsDeleted(m_backupFlags); }
void RVFSItem::setIsDeleted(bool value) { Utils::setBackupFlagsIsDeleted(m_backupFlags, value); }
bool RVFSItem::isPending() const { return Utils::backupFlagsIsPending(m_backupFlags); }
void RVFSItem::setIsPending(bool value) { Utils::setBackupFlagsIsPending(m_backupFlags, value); }
bool RVFSItem::isPresentAtDestination() const { return Utils::backupFlagsIsPresentAtDestination(m_backupFlags); }
void RVFSItem::setIsPresentAtDestination(bool value) { Utils::setBackupFlagsIsPresentAtDestination(m_backupFlags, value); }
uint32_t RVFSItem::backupOperation() const { return Utils::backupFlagsBackupOperation(m_backupFlags); }
void RVFSItem::setBackupOperation(uint32_t operation)
{
    // Callers pass 0-3; the word keeps every other bit.
    m_backupFlags = (m_backupFlags & ~Utils::backupFlagsOperationMask) | (operation << 4);
}

bool RVFSItem::isLocked() const { return Utils::macAttributesIsLocked(m_macAttributes); }
void RVFSItem::setIsLocked(bool value) { Utils::setMacAttributesIsLocked(m_macAttributes, value); }
bool RVFSItem::isInvisible() const { return Utils::macAttributesIsInvisible(m_macAttributes); }
void RVFSItem::setIsInvisible(bool value) { Utils::setMacAttributesIsInvisible(m_macAttributes, value); }
uint8_t RVFSItem::labelColor() const { return Utils::macAttributesLabelColor(m_macAttributes); }
void RVFSItem::setLabelColor(uint8_t color) { Utils::setMacAttributesLabelColor(m_macAttributes, color); }

// Backup flags, update flags and the original name do not appear in the listing.
QString RVFSItem::description() const
{
    const auto yesNo = [](bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); };
    QString text;
    text += QStringLiteral("ParentId: %1\n").arg(Utils::directoryIdToString(m_parentId));
    // Name and path lose their line only when null; an empty string still prints its label.
    if (!m_name.isNull())
        text += QStringLiteral("Name: %1\n").arg(m_name);
    if (!m_path.isNull())
        text += QStringLiteral("Path: %1\n").arg(m_path);
    text += QStringLiteral("POSIXPermissions: %1\n").arg(Utils::POSIXPermissionsToString(m_POSIXPermissions));
    // The cast to int prints ids above 2147483647 as negative numbers, so 4294967294 shows as -2.
    text += QStringLiteral("OwnerUID: %1 [%2]\n").arg(Utils::uidToUser(m_ownerUID)).arg(int(m_ownerUID));
    text += QStringLiteral("OwnerGID: %1 [%2]\n").arg(Utils::gidToGroup(m_ownerGID)).arg(int(m_ownerGID));
    text += QStringLiteral("IsLocked: %1\n").arg(yesNo(isLocked()));
    text += QStringLiteral("IsInvisible: %1\n").arg(yesNo(isInvisible()));
    text += QStringLiteral("LastModifiedDate: %1\n").arg(Utils::dateToString(m_lastModifiedDate));
    text += QStringLiteral("LabelColor: %1\n").arg(Utils::labelColorToString(labelColor()));
    // Unlike name and path, an empty comment is treated like a null one and drops the whole block.
    if (!m_spotlightComments.isEmpty()) {
        text += QStringLiteral("~~~SpotlightComments~~~\n");
        text += m_spotlightComments;
        text += QStringLiteral("\n~~~End of SpotlightComments~~~\n");
    }
    return text;
}
