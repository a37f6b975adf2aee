/*
 * Keeps a folder's empty mark inside its inherited backup flags.
 */
#include "kit/info/RVDirectoryItem.h"

#include "kit/DirScanner/RVFSAttributesUtils.h"

RVDirectoryItem::~RVDirectoryItem() = default;

std::shared_ptr<RVDirectoryItem> RVDirectoryItem::directoryItem() { return std::make_shared<RVDirectoryItem>(); }

bool RVDirectoryItem::isEmpty() const { return RVFSAttributesUtils::backupFlagsIsEmpty(backupFlags()); }

void RVDirectoryItem::setIsEmpty(bool value)
{
    // The helper changes this local copy, so the flags must be stored back afterwards.
    uint32_t flags = backupFlags();
    RVFSAttributesUtils::setBackupFlagsIsEmpty(flags, value);
    setBackupFlags(flags);
}
