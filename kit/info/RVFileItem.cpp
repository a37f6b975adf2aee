/*
 * Adds the checksum copy and the file-only flag accessors on top of the base item. These flags
 * share the base class's two packed words, which are private there, so each setter goes through a
 * helper that reads the word, changes a local copy and stores it back.
 */
#include "kit/info/RVFileItem.h"

#include "kit/DirScanner/RVFSAttributesUtils.h"

using Utils = RVFSAttributesUtils;

RVFileItem::~RVFileItem() = default;

std::shared_ptr<RVFileItem> RVFileItem::fileItem() { return std::make_shared<RVFileItem>(); }

void RVFileItem::setChecksum(const void *bytes, qsizetype length)
{
    // Copies the bytes, so the caller may release its buffer afterwards. A null pointer gives a
    // null checksum, meaning none, but a valid pointer with length 0 gives an empty one that is
    // not null.
    m_checksum = QByteArray(static_cast<const char *>(bytes), length);
}

namespace {
template <typename Set>
void changeFlags(RVFileItem &item, Set set, bool value)
{
    // The setter needs a variable it can modify, and the getter returns only a value. The sequence
    // takes no lock, so threads changing the same item must be synchronised by their callers.
    uint32_t flags = item.backupFlags();
    set(flags, value);
    item.setBackupFlags(flags);
}
template <typename Set>
void changeAttributes(RVFileItem &item, Set set, bool value)
{
    // The local is one byte wide, like the stored attributes, so nothing is narrowed on the way
    // back.
    uint8_t attributes = item.macAttributes();
    set(attributes, value);
    item.setMacAttributes(attributes);
}
} // namespace

bool RVFileItem::hasMultipleVersions() const { return Utils::backupFlagsHasMultipleVersions(backupFlags()); }
void RVFileItem::setHasMultipleVersions(bool value)
{
    changeFlags(*this, Utils::setBackupFlagsHasMultipleVersions, value);
}
bool RVFileItem::backupFailed() const { return Utils::backupFlagsBackupFailed(backupFlags()); }
void RVFileItem::setBackupFailed(bool value) { changeFlags(*this, Utils::setBackupFlagsBackupFailed, value); }
bool RVFileItem::backupFailedNoRetry() const { return Utils::backupFlagsBackupFailedNoRetry(backupFlags()); }
void RVFileItem::setBackupFailedNoRetry(bool value)
{
    changeFlags(*this, Utils::setBackupFlagsBackupFailedNoRetry, value);
}

bool RVFileItem::isStationeryPad() const { return Utils::macAttributesIsStationeryPad(macAttributes()); }
void RVFileItem::setIsStationeryPad(bool value) { changeAttributes(*this, Utils::setMacAttributesIsStationeryPad, value); }
bool RVFileItem::hasCustomIcon() const { return Utils::macAttributesHasCustomIcon(macAttributes()); }
void RVFileItem::setHasCustomIcon(bool value) { changeAttributes(*this, Utils::setMacAttributesHasCustomIcon, value); }
bool RVFileItem::isAlias() const { return Utils::macAttributesIsAlias(macAttributes()); }
void RVFileItem::setIsAlias(bool value) { changeAttributes(*this, Utils::setMacAttributesIsAlias, value); }
