#pragma once
// Conversions between the catalog information of files and folders and the item model:
// reading it from the volume (status, ownership, dates and the Mac metadata kept in
// extended attributes), filling items from it and it from items, the bit fields of the
// backup flags and Mac attributes, and the text forms used by logs and descriptions.
//
// On this system the Mac metadata lives in extended attributes: the 32-byte Finder info in
// "user.com.apple.FinderInfo" (absent means all zero), the resource fork in
// "user.com.apple.ResourceFork" and the Finder comment in "user.xdg.comment". The locked
// node flag is the file's immutable attribute.

#include "kit/DirScanner/RVCatalogInfo.h"
#include "kit/info/RVDirectoryItem.h"
#include "kit/info/RVFileItem.h"
#include "kit/info/RVFileMetadataInfo.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

struct statx;

inline constexpr char RVFinderInfoXattrName[] = "user.com.apple.FinderInfo";
inline constexpr char RVResourceForkXattrName[] = "user.com.apple.ResourceFork";
inline constexpr char RVCommentXattrName[] = "user.xdg.comment";
inline constexpr int RVFinderInfoLength = 32;

// Seconds between 1904-01-01 and 2001-01-01, and between 1970-01-01 and 2001-01-01.
inline constexpr int64_t RVSeconds1904To2001 = 3061152000LL;
inline constexpr int64_t RVSeconds1970To2001 = 978307200LL;

class RVFSAttributesUtils {
public:
    RVFSAttributesUtils() = delete;

    // ---- Backup flags -------------------------------------------------------------------
    static constexpr uint32_t backupFlagsIsDeletedMask = 0x1;
    static constexpr uint32_t backupFlagsIsPendingMask = 0x2;
    static constexpr uint32_t backupFlagsHasMultipleVersionsMask = 0x4;
    static constexpr uint32_t backupFlagsIsPresentAtDestinationMask = 0x8;
    static constexpr uint32_t backupFlagsIsEmptyMask = 0x40;
    static constexpr uint32_t backupFlagsBackupFailedMask = 0x80;
    static constexpr uint32_t backupFlagsBackupFailedNoRetryMask = 0x100;
    static constexpr uint32_t backupFlagsOperationMask = 0x30;
    static constexpr uint32_t backupFlagsAddOperationMask = 0x00;
    static constexpr uint32_t backupFlagsRemoveOperationMask = 0x10;
    static constexpr uint32_t backupFlagsReplaceOperationMask = 0x20;
    static constexpr uint32_t backupFlagsUpdateMetadataOperationMask = 0x30;

    static bool backupFlagsIsDeleted(uint32_t flags) { return flags & backupFlagsIsDeletedMask; }
    static bool backupFlagsIsPending(uint32_t flags) { return flags & backupFlagsIsPendingMask; }
    static bool backupFlagsHasMultipleVersions(uint32_t flags) { return flags & backupFlagsHasMultipleVersionsMask; }
    static bool backupFlagsIsPresentAtDestination(uint32_t flags) { return flags & backupFlagsIsPresentAtDestinationMask; }
    static uint32_t backupFlagsBackupOperation(uint32_t flags) { return (flags & backupFlagsOperationMask) >> 4; }
    static bool backupFlagsIsEmpty(uint32_t flags) { return flags & backupFlagsIsEmptyMask; }
    static bool backupFlagsBackupFailed(uint32_t flags) { return flags & backupFlagsBackupFailedMask; }
    static bool backupFlagsBackupFailedNoRetry(uint32_t flags) { return flags & backupFlagsBackupFailedNoRetryMask; }

    static void setBackupFlagsIsDeleted(uint32_t &flags, bool v) { setBit(flags, backupFlagsIsDeletedMask, v); }
    static void setBackupFlagsIsPending(uint32_t &flags, bool v) { setBit(flags, backupFlagsIsPendingMask, v); }
    static void setBackupFlagsHasMultipleVersions(uint32_t &flags, bool v) { setBit(flags, backupFlagsHasMultipleVersionsMask, v); }
    static void setBackupFlagsIsPresentAtDestination(uint32_t &flags, bool v) { setBit(flags, backupFlagsIsPresentAtDestinationMask, v); }
    // Keeps every bit but 4 and 5 and ORs the operation (0-3) into them.
    static void setBackupFlagsBackupOperation(uint32_t &flags, uint32_t operation)
    {
        flags = (flags & ~backupFlagsOperationMask) | ((operation << 4) & backupFlagsOperationMask);
    }
    static void setBackupFlagsIsEmpty(uint32_t &flags, bool v) { setBit(flags, backupFlagsIsEmptyMask, v); }
    static void setBackupFlagsBackupFailed(uint32_t &flags, bool v) { setBit(flags, backupFlagsBackupFailedMask, v); }
    static void setBackupFlagsBackupFailedNoRetry(uint32_t &flags, bool v) { setBit(flags, backupFlagsBackupFailedNoRetryMask, v); }

    // ---- Mac attributes -----------------------------------------------------------------
    static constexpr uint8_t macAttributesLockedMask = 0x01;
    static constexpr uint8_t macAttributesInvisibleMask = 0x02;
    static constexpr uint8_t macAttributesStationeryPadMask = 0x04;
    static constexpr uint8_t macAttributesCustomIconMask = 0x08;
    static constexpr uint8_t macAttributesAliasMask = 0x10;
    static constexpr uint8_t macAttributesLabelMask = 0xE0;

    static bool macAttributesIsLocked(uint8_t a) { return a & macAttributesLockedMask; }
    static bool macAttributesIsInvisible(uint8_t a) { return a & macAttributesInvisibleMask; }
    static bool macAttributesIsStationeryPad(uint8_t a) { return a & macAttributesStationeryPadMask; }
    static bool macAttributesHasCustomIcon(uint8_t a) { return a & macAttributesCustomIconMask; }
    static bool macAttributesIsAlias(uint8_t a) { return a & macAttributesAliasMask; }
    static uint8_t macAttributesLabelColor(uint8_t a) { return a >> 5; }

    static void setMacAttributesIsLocked(uint8_t &a, bool v) { setBit(a, macAttributesLockedMask, v); }
    static void setMacAttributesIsInvisible(uint8_t &a, bool v) { setBit(a, macAttributesInvisibleMask, v); }
    static void setMacAttributesIsStationeryPad(uint8_t &a, bool v) { setBit(a, macAttributesStationeryPadMask, v); }
    static void setMacAttributesHasCustomIcon(uint8_t &a, bool v) { setBit(a, macAttributesCustomIconMask, v); }
    static void setMacAttributesIsAlias(uint8_t &a, bool v) { setBit(a, macAttributesAliasMask, v); }
    // Keeps the low five bits and puts the low three bits of the label into bits 5-7.
    static void setMacAttributesLabelColor(uint8_t &a, uint8_t label)
    {
        a = static_cast<uint8_t>((a & 0x1F) | ((label & 7) << 5));
    }

    // The update flags of the values that make an item's metadata.
    static constexpr uint32_t metadataAttributes() { return 0x18370; }
    // What every scan and every item made from a path reads.
    static constexpr uint32_t catalogInfoBitmap() { return 0x8CC42; }

    // ---- Reading a record ---------------------------------------------------------------
    static uint64_t sizeFromCatalogInfo(const RVCatalogInfo &info) { return info.dataLogicalSize; }
    static uint64_t resForkSizeFromCatalogInfo(const RVCatalogInfo &info) { return info.rsrcLogicalSize; }
    static double lastModifiedDateFromCatalogInfo(const RVCatalogInfo &info) { return absoluteTimeFromUTCDateTime(info.contentModDate); }
    static double createDateFromCatalogInfo(const RVCatalogInfo &info) { return absoluteTimeFromUTCDateTime(info.createDate); }
    static double attributeModDateFromCatalogInfo(const RVCatalogInfo &info) { return absoluteTimeFromUTCDateTime(info.attributeModDate); }
    static double accessDateFromCatalogInfo(const RVCatalogInfo &info) { return absoluteTimeFromUTCDateTime(info.accessDate); }
    static double backupDateFromCatalogInfo(const RVCatalogInfo &info) { return absoluteTimeFromUTCDateTime(info.backupDate); }
    static uint32_t fileTypeFromCatalogInfo(const RVCatalogInfo &info) { return info.fileType; }
    static uint32_t creatorCodeFromCatalogInfo(const RVCatalogInfo &info) { return info.fileCreator; }
    static bool isLockedFromCatalogInfo(const RVCatalogInfo &info) { return info.nodeFlags & kRVNodeLockedMask; }
    static uint16_t POSIXPermissionsFromCatalogInfo(const RVCatalogInfo &info) { return info.mode; }
    static uint32_t ownerUIDFromCatalogInfo(const RVCatalogInfo &info) { return info.userID; }
    static uint32_t ownerGIDFromCatalogInfo(const RVCatalogInfo &info) { return info.groupID; }
    static uint8_t fileMacAttributesFromCatalogInfo(const RVCatalogInfo &info);
    static uint8_t directoryMacAttributesFromCatalogInfo(const RVCatalogInfo &info);

    // ---- Writing a record ---------------------------------------------------------------
    static void setSize(uint64_t size, RVCatalogInfo &info) { info.dataLogicalSize = size; }
    static void setResForkSize(uint64_t size, RVCatalogInfo &info) { info.rsrcLogicalSize = size; }
    static void setLastModifiedDate(double date, RVCatalogInfo &info) { setUTCDateTime(date, info.contentModDate); }
    static void setCreateDate(double date, RVCatalogInfo &info) { setUTCDateTime(date, info.createDate); }
    static void setAttributeModDate(double date, RVCatalogInfo &info) { setUTCDateTime(date, info.attributeModDate); }
    static void setAccessDate(double date, RVCatalogInfo &info) { setUTCDateTime(date, info.accessDate); }
    static void setBackupDate(double date, RVCatalogInfo &info) { setUTCDateTime(date, info.backupDate); }
    static void setFileType(uint32_t type, RVCatalogInfo &info) { info.fileType = type; }
    static void setCreatorCode(uint32_t creator, RVCatalogInfo &info) { info.fileCreator = creator; }
    static void setIsLocked(bool locked, RVCatalogInfo &info);
    static void setPOSIXPermissions(uint16_t mode, RVCatalogInfo &info) { info.mode = mode; }
    static void setOwnerUID(uint32_t uid, RVCatalogInfo &info) { info.userID = uid; }
    static void setOwnerGID(uint32_t gid, RVCatalogInfo &info) { info.groupID = gid; }

    // ---- Record to item -----------------------------------------------------------------
    static void setFSItem(RVFSItem &item, const RVCatalogInfo &info, uint32_t bitmap);
    static void setFileItem(RVFileItem &item, const RVCatalogInfo &info, uint32_t bitmap);
    static void setDirectoryItem(RVDirectoryItem &item, const RVCatalogInfo &info, uint32_t bitmap);

    // ---- Item or metadata to record -----------------------------------------------------
    static void setCatalogInfo_withFSItem(RVCatalogInfo &info, const RVFSItem &item, uint32_t bitmap);
    static void setCatalogInfo_withFileItem(RVCatalogInfo &info, const RVFileItem &item, uint32_t bitmap);
    static void setCatalogInfo_withDirectoryItem(RVCatalogInfo &info, const RVDirectoryItem &item, uint32_t bitmap);
    // The writes of setCatalogInfo_withFileItem taken from a version's metadata record (an
    // absent field counts as 0); no date and no size is written.
    static void setCatalogInfo_withFileMetadata(RVCatalogInfo &info, const RVFileMetadataInfo &metadata,
                                                uint32_t bitmap);

    // ---- Finder flags -------------------------------------------------------------------
    static uint16_t finderFlagsFromFSItemMacAttributes(uint8_t attributes);
    static uint16_t finderFlagsFromFileMacAttributes(uint8_t attributes);
    static uint16_t finderFlagsFromDirectoryMacAttributes(uint8_t attributes);
    static void setFSItemMacAttributesWithFinderFlags(uint8_t &attributes, uint16_t finderFlags);
    static void setFileMacAttributesWithFinderFlags(uint8_t &attributes, uint16_t finderFlags);
    static void setDirectoryMacAttributesWithFinderFlags(uint8_t &attributes, uint16_t finderFlags);

    // ---- Items for paths ----------------------------------------------------------------
    // Reads the record of the entry at `path` (symbolic links are not followed: a link is a
    // file). Fails without a log line when the entry cannot be read; logs a kind mismatch.
    // FIFOs, sockets and device nodes are neither files nor folders here.
    static bool catalogInfo(RVCatalogInfo &info, const QString &path, uint32_t bitmap, bool isDirectory);
    static std::shared_ptr<RVFileItem> fileItemWithPath(const QString &path);
    // The file type of the regular file at `path` from its Finder info (one attribute read,
    // links not followed); 0 when it has none or cannot be read.
    static uint32_t fileTypeOfFile(const QString &path);
    // The same through an open descriptor of the file.
    static uint32_t fileTypeOfDescriptor(int fd);
    static std::shared_ptr<RVDirectoryItem> directoryItemWithPath(const QString &path);
    static std::vector<std::shared_ptr<RVDirectoryItem>> directoryItemsWithPaths(const QStringList &paths);
    // Data plus resource-fork size, or -1.
    static int64_t fileSizeFromPath(const QString &path);
    // The Finder comment, or a null string when there is none.
    static QString spotlightCommentsFromPath(const QString &path);
    // Replaces every "/" of the name by ":"; with `copyBuffer` into a new buffer the caller
    // frees with delete[], else in place.
    static char16_t *fsItemName(char16_t *name, size_t length, bool copyBuffer);

    // Fills a record from an entry's status (taken without following links) and, for the
    // Finder info and resource-fork parts of the bitmap, from the extended attributes of
    // the entry at `xattrPath`. `readXattrs` (in and out) turns the attribute reads off; it
    // is cleared when the volume has no extended attributes. When the Finder comment is
    // present and `comment` is given, it is stored there. Given the entry's folder as a
    // descriptor and its `name` in it, the attributes are listed relative to the folder where
    // the kernel can (no walk of the whole path for the many entries that have none).
    static void catalogInfoFromStatx(RVCatalogInfo &info, const struct statx &stx, const char *xattrPath,
                                     uint32_t bitmap, bool *readXattrs = nullptr, QString *comment = nullptr,
                                     int folderFd = -1, const char *name = nullptr);

    // ---- Dates --------------------------------------------------------------------------
    // 1904-based record to absolute time (0 for no date), and back (0 clears the record;
    // a time the record cannot hold is logged and leaves the record unchanged).
    static double absoluteTimeFromUTCDateTime(const RVUTCDateTime &date);
    static bool setUTCDateTime(double absoluteTime, RVUTCDateTime &date);
    // A POSIX time in seconds and nanoseconds as a 1904-based record (zero before 1904).
    static RVUTCDateTime utcDateTimeFromUnixTime(int64_t seconds, uint32_t nanoseconds);
    // An absolute time (seconds since 2001) as a date in UTC, to the millisecond.
    static QDateTime utcDateFromAbsoluteTime(double absoluteTime);

    // ---- Text ---------------------------------------------------------------------------
    // The account name of the id, or the id in decimal when it has none.
    static QString uidToUser(uint32_t uid);
    static QString gidToGroup(uint32_t gid);
    static QString labelColorToString(uint32_t label);
    static QString directoryIdToString(uint64_t id);
    static QString POSIXPermissionsToString(uint16_t mode);
    static QString dateToString(double absoluteTime);
    static QString checksumToString(const void *bytes, size_t length);
    static QString backupOperationToString(uint32_t operation);

private:
    template <typename T, typename M>
    static void setBit(T &word, M mask, bool value)
    {
        if (value)
            word = static_cast<T>(word | mask);
        else
            word = static_cast<T>(word & ~mask);
    }
};
