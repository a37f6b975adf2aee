/*
 * Converts file metadata between what Linux reports (statx and extended attributes), a Mac-style
 * catalog record, and file or folder items. Reading goes from a path through catalogInfo() and
 * catalogInfoFromStatx() into the record, then through setFileItem() or setDirectoryItem() into an
 * item; the setCatalogInfo_with... methods fill a record from an item or from metadata. A bitmap
 * selects the groups of fields a step handles, so a record should be used with the bitmap it was
 * filled with. The rest converts dates and formats values as text. The one piece of state kept
 * between calls is a flag in listXattrNames().
 */
#include "kit/DirScanner/RVFSAttributesUtils.h"

#include "kit/Utils/crc64.h"
#include "platform/logging/RVLogger.h"
#include "platform/files/RVFileName.h"

#include <QDateTime>
#include <QTimeZone>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// 24107 days of 86400 seconds: 66 years with 17 leap days.
constexpr int64_t kSeconds1904To1970 = 2082844800LL;
// The largest count that fits the 16 high and 32 low bits of RVUTCDateTime.
constexpr int64_t kMaxUTCSeconds = (int64_t(1) << 48) - 1;

// Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would overflow
// an int. The bytes 54 45 58 54 give 0x54455854 on any host byte order.
uint32_t bigEndian32(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The Finder info of the entry at `path` (links not followed) into `out`: the bytes read, or
// -1 (errno set) when it has none or cannot be read.
template <typename Read>
ssize_t readFinderInfoWith(const Read &read, unsigned char (&out)[RVFinderInfoLength])
{
    // `read` is called with a buffer and its size and must behave like getxattr: return the
    // length, or -1 with errno set.
    ssize_t got = read(out, sizeof out);
    if (got < 0 && errno == ERANGE) {
        // Longer than it should be: its first 32 bytes are the Finder info.
        std::vector<unsigned char> all(65536);
        got = read(all.data(), all.size());
        if (got > 0)
            std::memcpy(out, all.data(), std::min<size_t>(size_t(got), sizeof out));
    }
    // After the second read this can be larger than `out`, for example 40 with 32 bytes copied.
    // Callers may test it against a minimum but must not use it as a length within `out`.
    return got;
}

ssize_t readFinderInfo(const char *path, unsigned char (&out)[RVFinderInfoLength])
{
    return readFinderInfoWith([path](void *into, size_t size) { return lgetxattr(path, RVFinderInfoXattrName, into, size); }, out);
}

// The names of the extended attributes of an entry (links not followed), as llistxattr gives
// them: relative to its folder's descriptor where the kernel has listxattrat, else by path.
ssize_t listXattrNames(int folderFd, const char *name, const char *path, char *list, size_t size)
{
#if defined(SYS_listxattrat)
    constexpr long kListXattrAt = SYS_listxattrat;
#elif defined(__x86_64__) || defined(__aarch64__)
    constexpr long kListXattrAt = 465; // the same number on every architecture that has it
#else
    constexpr long kListXattrAt = -1;
#endif
    // Shared by all threads and calls. Relaxed order is enough because the flag protects no other
    // data; a thread that sees the old value merely makes one more failing call.
    static std::atomic<bool> relativeWorks{kListXattrAt >= 0};
    if (folderFd >= 0 && name && *name && relativeWorks.load(std::memory_order_relaxed)) {
        const long got = ::syscall(kListXattrAt, folderFd, name, AT_SYMLINK_NOFOLLOW, list, size);
        // Other errors, such as ERANGE or ENOTSUP, are real answers about this entry and go back
        // to the caller with errno intact. ENOSYS and EINVAL are taken to mean that the call
        // itself is not available.
        if (got >= 0 || (errno != ENOSYS && errno != EINVAL))
            return ssize_t(got);
        relativeWorks.store(false, std::memory_order_relaxed); // an older kernel: by path from now on
    }
    return llistxattr(path, list, size);
}

// True for FIFOs, sockets and device nodes. Symbolic links pass as ordinary entries.
bool isSpecialFile(mode_t mode)
{
    return !S_ISREG(mode) && !S_ISDIR(mode) && !S_ISLNK(mode);
}

// The path with its last component removed: "/a/b" -> "/a", "/a" -> "/", "a" -> "".
QString parentPathOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString(QLatin1String(""));
    if (slash == 0)
        return path.size() > 1 ? QStringLiteral("/") : QString(QLatin1String(""));
    return path.left(slash);
}

QString lastComponentOf(const QString &path)
{
    if (path == QLatin1String("/"))
        return path;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The id is a checksum of the path's bytes, not an inode number, so it depends on the spelling of
// the path. A file's parent id matches its folder's directory id because both hash the same text.
uint64_t directoryIdOf(const QString &path)
{
    return crc_64(RVFileName::encode(path).constData());
}

} // namespace

// The label colour sits in bits 1 to 3 of the Finder flags: 0x000C gives (0x0C >> 1) & 7 = 6,
// which labelColorToString() calls "red". The locked state is no Finder flag and comes from the
// node flags.
uint8_t RVFSAttributesUtils::fileMacAttributesFromCatalogInfo(const RVCatalogInfo &info)
{
    const uint16_t flags = info.finderFlags;
    uint8_t a = 0;
    setMacAttributesLabelColor(a, static_cast<uint8_t>((flags >> 1) & 7));
    setMacAttributesIsInvisible(a, flags & kRVFinderIsInvisible);
    setMacAttributesIsStationeryPad(a, flags & kRVFinderIsStationery);
    setMacAttributesHasCustomIcon(a, flags & kRVFinderHasCustomIcon);
    setMacAttributesIsAlias(a, flags & kRVFinderIsAlias);
    setMacAttributesIsLocked(a, info.nodeFlags & kRVNodeLockedMask);
    return a;
}

// Folders carry over only colour, invisibility and the lock; the stationery, custom icon and alias
// flags are left out even when set.
uint8_t RVFSAttributesUtils::directoryMacAttributesFromCatalogInfo(const RVCatalogInfo &info)
{
    const uint16_t flags = info.finderFlags;
    uint8_t a = 0;
    setMacAttributesLabelColor(a, static_cast<uint8_t>((flags >> 1) & 7));
    setMacAttributesIsInvisible(a, flags & kRVFinderIsInvisible);
    setMacAttributesIsLocked(a, info.nodeFlags & kRVNodeLockedMask);
    return a;
}

void RVFSAttributesUtils::setIsLocked(bool locked, RVCatalogInfo &info)
{
    setBit(info.nodeFlags, kRVNodeLockedMask, locked);
}

void RVFSAttributesUtils::setFSItem(RVFSItem &item, const RVCatalogInfo &info, uint32_t bitmap)
{
    if (bitmap & kRVCatInfoPermissions)
        item.setPOSIXPermissions(info.mode);
    if (bitmap & kRVCatInfoUserAccess) {
        item.setOwnerUID(info.userID);
        item.setOwnerGID(info.groupID);
    }
    // One bit of the mask is enough to set the date; the test does not ask for all of them.
    if (bitmap & kRVCatInfoAllDates)
        item.setLastModifiedDate(lastModifiedDateFromCatalogInfo(info));
}

void RVFSAttributesUtils::setFileItem(RVFileItem &item, const RVCatalogInfo &info, uint32_t bitmap)
{
    setFSItem(item, info, bitmap);
    if (bitmap & kRVCatInfoDataSizes) {
        item.setSize(info.dataLogicalSize);
        item.setResForkSize(info.rsrcLogicalSize);
    }
    if (bitmap & kRVCatInfoFinderInfo)
        item.setMacAttributes(fileMacAttributesFromCatalogInfo(info));
    // Type and creator are copied whatever the bitmap says. catalogInfoFromStatx() fills them only
    // for kRVCatInfoFinderInfo, so without that bit the item receives what the record already
    // held.
    item.setFileType(info.fileType);
    item.setCreatorCode(info.fileCreator);
}

void RVFSAttributesUtils::setDirectoryItem(RVDirectoryItem &item, const RVCatalogInfo &info, uint32_t bitmap)
{
    setFSItem(item, info, bitmap);
    if (bitmap & kRVCatInfoFinderInfo)
        item.setMacAttributes(directoryMacAttributesFromCatalogInfo(info));
}

void RVFSAttributesUtils::setCatalogInfo_withFSItem(RVCatalogInfo &info, const RVFSItem &item, uint32_t bitmap)
{
    if (bitmap & kRVCatInfoPermissions)
        info.mode = item.POSIXPermissions();
    if (bitmap & kRVCatInfoUserAccess) {
        info.userID = item.ownerUID();
        info.groupID = item.ownerGID();
    }
    // The lock travels with the Finder info bit here, although reading from disk fills it under
    // kRVCatInfoNodeFlags. The other node flags stay as they were.
    if (bitmap & kRVCatInfoFinderInfo)
        setIsLocked(item.isLocked(), info);
}

void RVFSAttributesUtils::setCatalogInfo_withFileItem(RVCatalogInfo &info, const RVFileItem &item, uint32_t bitmap)
{
    setCatalogInfo_withFSItem(info, item, bitmap);
    if (bitmap & kRVCatInfoAllDates)
        setLastModifiedDate(item.lastModifiedDate(), info);
    if (bitmap & kRVCatInfoDataSizes) {
        info.dataLogicalSize = item.size();
        info.rsrcLogicalSize = item.resForkSize();
    }
    if (bitmap & kRVCatInfoFinderInfo)
        info.finderFlags = finderFlagsFromFileMacAttributes(item.macAttributes());
    info.fileType = item.fileType();
    info.fileCreator = item.creatorCode();
}

// Dates are not written for folders, whatever the bitmap asks; the record keeps the ones it had.
void RVFSAttributesUtils::setCatalogInfo_withDirectoryItem(RVCatalogInfo &info, const RVDirectoryItem &item,
                                                           uint32_t bitmap)
{
    setCatalogInfo_withFSItem(info, item, bitmap);
    if (bitmap & kRVCatInfoFinderInfo)
        info.finderFlags = finderFlagsFromDirectoryMacAttributes(item.macAttributes());
}

void RVFSAttributesUtils::setCatalogInfo_withFileMetadata(RVCatalogInfo &info, const RVFileMetadataInfo &metadata,
                                                          uint32_t bitmap)
{
    // A metadata field may be absent, which shows as an invalid QVariant and is stored as 0. An
    // absent permission value therefore becomes mode 0, not "unchanged".
    auto number = [](const QVariant &value) -> quint64 { return value.isValid() ? value.toULongLong() : 0; };
    if (bitmap & kRVCatInfoPermissions)
        info.mode = static_cast<uint16_t>(number(metadata.POSIXPermissions()));
    if (bitmap & kRVCatInfoUserAccess) {
        info.userID = static_cast<uint32_t>(number(metadata.ownerUID()));
        info.groupID = static_cast<uint32_t>(number(metadata.ownerGID()));
    }
    if (bitmap & kRVCatInfoFinderInfo) {
        const uint8_t attributes = static_cast<uint8_t>(number(metadata.macAttributes()));
        setIsLocked(macAttributesIsLocked(attributes), info);
        info.finderFlags = finderFlagsFromFileMacAttributes(attributes);
    }
    info.fileType = static_cast<uint32_t>(number(metadata.fileType()));
    info.fileCreator = static_cast<uint32_t>(number(metadata.creatorCode()));
}

// Builds the flags from zero, so Finder flags that have no counterpart in the attribute byte are
// lost in a round trip. Colour 6 becomes 0x000C, the reverse of the shift used when reading.
uint16_t RVFSAttributesUtils::finderFlagsFromFSItemMacAttributes(uint8_t attributes)
{
    uint16_t flags = static_cast<uint16_t>(macAttributesLabelColor(attributes) << 1);
    if (macAttributesIsInvisible(attributes))
        flags |= kRVFinderIsInvisible;
    return flags;
}

uint16_t RVFSAttributesUtils::finderFlagsFromFileMacAttributes(uint8_t attributes)
{
    uint16_t flags = finderFlagsFromFSItemMacAttributes(attributes);
    if (macAttributesIsStationeryPad(attributes))
        flags |= kRVFinderIsStationery;
    if (macAttributesHasCustomIcon(attributes))
        flags |= kRVFinderHasCustomIcon;
    if (macAttributesIsAlias(attributes))
        flags |= kRVFinderIsAlias;
    return flags;
}

uint16_t RVFSAttributesUtils::finderFlagsFromDirectoryMacAttributes(uint8_t attributes)
{
    return finderFlagsFromFSItemMacAttributes(attributes);
}

// Updates an existing attribute byte in place. The lock is not part of the Finder flags, so it is
// not set here and has to come from elsewhere.
void RVFSAttributesUtils::setFSItemMacAttributesWithFinderFlags(uint8_t &attributes, uint16_t finderFlags)
{
    setMacAttributesLabelColor(attributes, static_cast<uint8_t>((finderFlags >> 1) & 7));
    setMacAttributesIsInvisible(attributes, finderFlags & kRVFinderIsInvisible);
}

void RVFSAttributesUtils::setFileMacAttributesWithFinderFlags(uint8_t &attributes, uint16_t finderFlags)
{
    setFSItemMacAttributesWithFinderFlags(attributes, finderFlags);
    setMacAttributesIsStationeryPad(attributes, finderFlags & kRVFinderIsStationery);
    setMacAttributesHasCustomIcon(attributes, finderFlags & kRVFinderHasCustomIcon);
    setMacAttributesIsAlias(attributes, finderFlags & kRVFinderIsAlias);
}

void RVFSAttributesUtils::setDirectoryMacAttributesWithFinderFlags(uint8_t &attributes, uint16_t finderFlags)
{
    setFSItemMacAttributesWithFinderFlags(attributes, finderFlags);
}

// ---- Reading from the volume -----------------------------------------------------------

void RVFSAttributesUtils::catalogInfoFromStatx(RVCatalogInfo &info, const struct statx &stx, const char *xattrPath,
                                               uint32_t bitmap, bool *readXattrs, QString *comment, int folderFd,
                                               const char *name)
{
    // Fills only the groups named in `bitmap`; other fields of `info` keep their values.
    // `xattrPath` may be null to skip extended attributes, and `folderFd` with `name` is an
    // optional shortcut for listing them.
    const bool isDirectory = S_ISDIR(stx.stx_mode);
    if (bitmap & kRVCatInfoNodeFlags) {
        info.nodeFlags = isDirectory ? kRVNodeIsDirectoryMask : 0;
        // The mask says whether the filesystem reports this attribute at all; without it a clear
        // bit would say nothing. An immutable entry counts as locked.
        if ((stx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) && (stx.stx_attributes & STATX_ATTR_IMMUTABLE))
            info.nodeFlags |= kRVNodeLockedMask;
    }
    // Not every filesystem records a creation time. The zero date stands for "none", and
    // absoluteTimeFromUTCDateTime() turns it into 0.
    if (bitmap & kRVCatInfoCreateDate)
        info.createDate = (stx.stx_mask & STATX_BTIME) ? utcDateTimeFromUnixTime(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec)
                                                       : RVUTCDateTime{};
    if (bitmap & kRVCatInfoContentMod)
        info.contentModDate = utcDateTimeFromUnixTime(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
    if (bitmap & kRVCatInfoAttrMod)
        info.attributeModDate = utcDateTimeFromUnixTime(stx.stx_ctime.tv_sec, stx.stx_ctime.tv_nsec);
    if (bitmap & kRVCatInfoAccessDate)
        info.accessDate = utcDateTimeFromUnixTime(stx.stx_atime.tv_sec, stx.stx_atime.tv_nsec);
    if (bitmap & kRVCatInfoBackupDate)
        info.backupDate = RVUTCDateTime{};
    // The whole mode is kept, including the file type bits above the permissions.
    if (bitmap & kRVCatInfoPermissions)
        info.mode = stx.stx_mode;
    if (bitmap & kRVCatInfoUserAccess) {
        info.userID = stx.stx_uid;
        info.groupID = stx.stx_gid;
    }
    if (bitmap & kRVCatInfoDataSizes)
        info.dataLogicalSize = isDirectory ? 0 : stx.stx_size;

    const bool wantFinderInfo = bitmap & kRVCatInfoFinderInfo;
    const bool wantResourceFork = (bitmap & kRVCatInfoRsrcSizes) && !isDirectory;
    // Cleared before any of the early returns below, so an entry without attributes does not
    // inherit values from an earlier use of the same record. For folders the resource fork size is
    // not touched at all.
    if (wantFinderInfo) {
        info.fileType = 0;
        info.fileCreator = 0;
        info.finderFlags = 0;
    }
    if (wantResourceFork)
        info.rsrcLogicalSize = 0;
    if (!wantFinderInfo && !wantResourceFork && !comment)
        return;
    // Extended attributes of symbolic links are never read: they would be those of the
    // link, and user attributes cannot be set on links anyway.
    if (S_ISLNK(stx.stx_mode) || !xattrPath || (readXattrs && !*readXattrs))
        return;

    // One listing tells which attributes exist; most entries have none, so this is the
    // only extra call for them.
    char names[1024];
    std::vector<char> largeNames;
    const char *list = names;
    ssize_t listLength = listXattrNames(folderFd, name, xattrPath, names, sizeof names);
    // The name list did not fit in 1024 bytes: ask for its size and read it again. If it grows
    // between the two calls the second read fails too, and the entry is treated as having no
    // attributes.
    if (listLength < 0 && errno == ERANGE) {
        const ssize_t needed = llistxattr(xattrPath, nullptr, 0);
        if (needed > 0) {
            largeNames.resize(size_t(needed));
            listLength = llistxattr(xattrPath, largeNames.data(), largeNames.size());
            list = largeNames.data();
        }
    }
    // A filesystem without extended attributes answers the same for its other entries. Clearing
    // the caller's flag lets later calls that pass it skip the listing.
    if (listLength < 0) {
        if ((errno == ENOTSUP || errno == EOPNOTSUPP) && readXattrs)
            *readXattrs = false;
        return;
    }
    // The list holds the names back to back, each ended by a zero byte. "user.a" and "user.b" take
    // 14 bytes: the loop visits offsets 0 and 7 and ends at 14.
    bool hasFinderInfo = false, hasResourceFork = false, hasComment = false;
    for (ssize_t offset = 0; offset < listLength;) {
        const char *name = list + offset;
        const size_t length = strnlen(name, size_t(listLength - offset));
        if (std::strcmp(name, RVFinderInfoXattrName) == 0)
            hasFinderInfo = true;
        else if (std::strcmp(name, RVResourceForkXattrName) == 0)
            hasResourceFork = true;
        else if (std::strcmp(name, RVCommentXattrName) == 0)
            hasComment = true;
        offset += ssize_t(length) + 1;
    }
    if (wantFinderInfo && hasFinderInfo) {
        // Zero-filled, so an attribute shorter than 32 bytes leaves the missing fields at 0
        // instead of undefined.
        unsigned char finderInfo[RVFinderInfoLength] = {};
        if (readFinderInfo(xattrPath, finderInfo) > 0) {
            // Files: type, creator, flags; folders: a rectangle, then the same flags.
            if (!isDirectory) {
                info.fileType = bigEndian32(finderInfo);
                info.fileCreator = bigEndian32(finderInfo + 4);
            }
            // The flags are at bytes 8 and 9, high byte first, for files and folders alike: 04 0C
            // gives 0x040C, whose label bits are 6.
            info.finderFlags = static_cast<uint16_t>((finderInfo[8] << 8) | finderInfo[9]);
        }
    }
    if (wantResourceFork && hasResourceFork) {
        // A size of 0 asks for the length alone, so a large fork is measured without being read.
        const ssize_t size = lgetxattr(xattrPath, RVResourceForkXattrName, nullptr, 0);
        if (size > 0)
            info.rsrcLogicalSize = uint64_t(size);
    }
    if (comment && hasComment)
        *comment = spotlightCommentsFromPath(RVFileName::decode(xattrPath));
}

// On false `info` is unchanged, because every check comes before the fill. A symbolic link counts
// as a file, even when it points to a folder. Only a mismatch of kind is logged; a missing or
// unreadable path is not.
bool RVFSAttributesUtils::catalogInfo(RVCatalogInfo &info, const QString &path, uint32_t bitmap, bool isDirectory)
{
    if (path.isEmpty())
        return false;
    const QByteArray bytes = RVFileName::encode(path);
    struct statx stx;
    if (statx(AT_FDCWD, bytes.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
        return false;
    // Needed because the next test separates only folders from everything else: a FIFO would
    // otherwise pass as a file.
    if (isSpecialFile(stx.stx_mode))
        return false;
    const bool foundDirectory = S_ISDIR(stx.stx_mode);
    if (foundDirectory != isDirectory) {
        RVLOG_ERROR(isDirectory ? QStringLiteral("Expected a directory but found a file")
                                : QStringLiteral("Expected a file but found a directory"));
        return false;
    }
    catalogInfoFromStatx(info, stx, bytes.constData(), bitmap);
    return true;
}

// Null when the path is missing, is a folder or is a special file.
std::shared_ptr<RVFileItem> RVFSAttributesUtils::fileItemWithPath(const QString &path)
{
    RVCatalogInfo info;
    const uint32_t bitmap = catalogInfoBitmap();
    if (!catalogInfo(info, path, bitmap, false))
        return nullptr;
    auto item = RVFileItem::fileItem();
    setFileItem(*item, info, bitmap);
    // catalogInfo() has no way to hand back the comment, so it is read separately.
    item->setSpotlightComments(spotlightCommentsFromPath(path));
    item->setName(lastComponentOf(path));
    item->setParentId(directoryIdOf(parentPathOf(path)));
    return item;
}

uint32_t RVFSAttributesUtils::fileTypeOfFile(const QString &path)
{
    unsigned char finderInfo[RVFinderInfoLength] = {};
    // The type is the first four bytes, so a shorter attribute counts as none and gives 0, as does
    // a failed read.
    return readFinderInfo(RVFileName::encode(path).constData(), finderInfo) >= 4 ? bigEndian32(finderInfo) : 0;
}

// Reads from the open file itself, so the answer belongs to that file even if its path has since
// been renamed or replaced.
uint32_t RVFSAttributesUtils::fileTypeOfDescriptor(int fd)
{
    unsigned char finderInfo[RVFinderInfoLength] = {};
    const auto read = [fd](void *into, size_t size) { return fgetxattr(fd, RVFinderInfoXattrName, into, size); };
    return readFinderInfoWith(read, finderInfo) >= 4 ? bigEndian32(finderInfo) : 0;
}

// Null when the path is missing or is not a folder; a symbolic link to a folder is refused as
// well.
std::shared_ptr<RVDirectoryItem> RVFSAttributesUtils::directoryItemWithPath(const QString &path)
{
    RVCatalogInfo info;
    const uint32_t bitmap = catalogInfoBitmap();
    if (!catalogInfo(info, path, bitmap, true))
        return nullptr;
    auto item = RVDirectoryItem::directoryItem();
    setDirectoryItem(*item, info, bitmap);
    item->setSpotlightComments(spotlightCommentsFromPath(path));
    item->setName(lastComponentOf(path));
    item->setDirectoryId(directoryIdOf(path));
    item->setParentId(directoryIdOf(path == QLatin1String("/") ? QString(QLatin1String("")) : parentPathOf(path)));
    return item;
}

// Paths that give no item are left out, so the result can be shorter than `paths` and positions
// need not correspond.
std::vector<std::shared_ptr<RVDirectoryItem>> RVFSAttributesUtils::directoryItemsWithPaths(const QStringList &paths)
{
    std::vector<std::shared_ptr<RVDirectoryItem>> items;
    items.reserve(size_t(paths.size()));
    for (const QString &path : paths)
        if (auto item = directoryItemWithPath(path))
            items.push_back(std::move(item));
    return items;
}

// Data and resource fork together: 100 and 20 bytes give 120. -1 means that the path is no usable
// file, which keeps it apart from an empty file's 0.
int64_t RVFSAttributesUtils::fileSizeFromPath(const QString &path)
{
    RVCatalogInfo info;
    if (!catalogInfo(info, path, kRVCatInfoDataSizes | kRVCatInfoRsrcSizes, false))
        return -1;
    return int64_t(info.dataLogicalSize + info.rsrcLogicalSize);
}

QString RVFSAttributesUtils::spotlightCommentsFromPath(const QString &path)
{
    const QByteArray bytes = RVFileName::encode(path);
    // Most comments should fit in one call with 256 bytes; a longer one costs two more, for its
    // size and its content.
    QByteArray value(256, Qt::Uninitialized);
    ssize_t got = lgetxattr(bytes.constData(), RVCommentXattrName, value.data(), size_t(value.size()));
    if (got < 0 && errno == ERANGE) {
        const ssize_t needed = lgetxattr(bytes.constData(), RVCommentXattrName, nullptr, 0);
        if (needed <= 0)
            return QString();
        value.resize(needed);
        // The value may have changed since its size was asked. If it grew, this call fails and the
        // result is a null string; if it shrank, the truncation below removes the rest.
        got = lgetxattr(bytes.constData(), RVCommentXattrName, value.data(), size_t(value.size()));
    }
    if (got < 0)
        return QString();
    // Bytes past `got` were never written, so they must be cut off before decoding.
    value.truncate(got);
    return QString::fromUtf8(value);
}

// Swaps the path separator for a colon: "a/b" becomes "a:b". With `copyBuffer` the caller owns the
// result and must release it with delete[]; without it `name` is changed in place and returned. No
// terminating zero is added, so the caller has to keep the length.
char16_t *RVFSAttributesUtils::fsItemName(char16_t *name, size_t length, bool copyBuffer)
{
    char16_t *out = name;
    if (copyBuffer) {
        out = new char16_t[length ? length : 1];
        std::memcpy(out, name, length * sizeof(char16_t));
    }
    for (size_t i = 0; i < length; ++i)
        if (out[i] == u'/')
            out[i] = u':';
    return out;
}

// ---- Dates ---------------------------------------------------------------------------------

double RVFSAttributesUtils::absoluteTimeFromUTCDateTime(const RVUTCDateTime &date)
{
    // An empty date maps to 0 instead of a large negative number. setUTCDateTime() keeps the same
    // convention in the other direction.
    if (date.isZero())
        return 0;
    const int64_t seconds = (int64_t(date.highSeconds) << 32) | date.lowSeconds;
    // The fraction counts 1/65536 seconds: 32768 adds 0.5.
    return double(seconds - RVSeconds1904To2001) + double(date.fraction) / 65536.0;
}

bool RVFSAttributesUtils::setUTCDateTime(double absoluteTime, RVUTCDateTime &date)
{
    if (absoluteTime == 0) {
        date = RVUTCDateTime{};
        return true;
    }
    const double since1904 = absoluteTime + double(RVSeconds1904To2001);
    // The finite check is needed for NaN, which would pass both comparisons. The upper bound is
    // 2^48, exact as a double, and excluded, so fractions within the last valid second are still
    // accepted. On failure `date` is left alone.
    if (!std::isfinite(since1904) || since1904 < 0 || since1904 >= double(kMaxUTCSeconds) + 1) {
        RVLOG_ERROR(QStringLiteral("UCConvertCFAbsoluteTimeToUTCDateTime returned error code %1").arg(-8));
        return false;
    }
    const double whole = std::floor(since1904);
    const int64_t seconds = int64_t(whole);
    date.highSeconds = uint16_t(seconds >> 32);
    date.lowSeconds = uint32_t(seconds & 0xFFFFFFFFu);
    // A remainder of 0.25 s gives 16384. The cap keeps the value within 16 bits, where 65536 would
    // wrap to 0.
    date.fraction = uint16_t(std::min(65535.0, std::floor((since1904 - whole) * 65536.0)));
    return true;
}

// Times before 1904 or beyond 48 bits give the zero date, without an error. Unix time 0 becomes
// 2082844800 with a high part of 0; Unix time 2212122496 is the first to need the high part,
// giving 1 and 0.
RVUTCDateTime RVFSAttributesUtils::utcDateTimeFromUnixTime(int64_t seconds, uint32_t nanoseconds)
{
    const int64_t since1904 = seconds + kSeconds1904To1970;
    if (since1904 < 0 || since1904 > kMaxUTCSeconds)
        return RVUTCDateTime{};
    RVUTCDateTime date;
    date.highSeconds = uint16_t(since1904 >> 32);
    date.lowSeconds = uint32_t(since1904 & 0xFFFFFFFFu);
    // Widened to 64 bits because the shift would overflow 32: 500000000 ns gives 32768.
    // `nanoseconds` must be below one billion for the result to fit.
    date.fraction = uint16_t((uint64_t(nanoseconds) << 16) / 1000000000u);
    return date;
}

// Gives 0 no special meaning: it yields the start of 2001, so a caller that uses 0 for "no date"
// must test for it first.
QDateTime RVFSAttributesUtils::utcDateFromAbsoluteTime(double absoluteTime)
{
    return QDateTime::fromMSecsSinceEpoch(qint64((absoluteTime + double(RVSeconds1970To2001)) * 1000.0), QTimeZone::utc());
}

// ---- Text ------------------------------------------------------------------------------

QString RVFSAttributesUtils::uidToUser(uint32_t uid)
{
    // sysconf may answer -1 when there is no fixed limit; 16384 is then the starting size.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    struct passwd entry;
    struct passwd *result = nullptr;
    // ERANGE means that the buffer is too small. It doubles until it reaches at least 1 MiB, which
    // from 16384 takes six steps, so a broken user database cannot make it grow forever.
    while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // The name points into `buffer`, so it is copied into a QString before returning. An unknown
    // user and a failed lookup both fall back to the number.
    if (result && result->pw_name)
        return QString::fromUtf8(result->pw_name);
    return QString::number(uid);
}

QString RVFSAttributesUtils::gidToGroup(uint32_t gid)
{
    long size = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    struct group entry;
    struct group *result = nullptr;
    // A group's member list is stored in the buffer too, so a large group can need several rounds.
    while (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &result) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (result && result->gr_name)
        return QString::fromUtf8(result->gr_name);
    return QString::number(gid);
}

QString RVFSAttributesUtils::labelColorToString(uint32_t label)
{
    // The order is the meaning: the index is the three-bit label value from the Finder flags.
    // Values of 8 and above give an empty string.
    static const char *const names[] = {"none", "gray", "green", "purple", "blue", "yellow", "red", "orange"};
    return label < 8 ? QString::fromLatin1(names[label]) : QString(QLatin1String(""));
}

QString RVFSAttributesUtils::directoryIdToString(uint64_t id)
{
    // Split into halves because %08x takes a 32-bit value. The result has 16 digits with leading
    // zeros: 0x1A gives "000000000000001a".
    return QString::asprintf("%08x%08x", unsigned(id >> 32), unsigned(id & 0xFFFFFFFFu));
}

QString RVFSAttributesUtils::POSIXPermissionsToString(uint16_t mode)
{
    QString text(9, QLatin1Char('-'));
    static const char letters[] = "rwxrwxrwx";
    // Starts at 0x100, the owner's read bit, and moves down one bit per letter: octal 0644 gives
    // "rw-r--r--". File type, set-id and sticky bits are ignored.
    for (int i = 0; i < 9; ++i)
        if (mode & (0x100 >> i))
            text[i] = QLatin1Char(letters[i]);
    return text;
}

QString RVFSAttributesUtils::dateToString(double absoluteTime)
{
    const double unixTime = absoluteTime + double(RVSeconds1970To2001);
    // The minute is rounded down, not toward zero, so the seconds left over are not negative
    // before 1970 either. Unix time -1.5 starts at minute -60 and leaves 58.5, printed as
    // 12/31/1969 23:59:58.500 in UTC.
    const double wholeMinutes = std::floor(unixTime / 60.0) * 60.0;
    const time_t minuteStart = time_t(wholeMinutes);
    struct tm parts;
    if (!std::isfinite(unixTime) || !gmtime_r(&minuteStart, &parts))
        return QString();
    return QString::asprintf("%d/%d/%d %02d:%02d:%2.3lf", parts.tm_mon + 1, parts.tm_mday, parts.tm_year + 1900,
                             parts.tm_hour, parts.tm_min, unixTime - wholeMinutes);
}

QString RVFSAttributesUtils::checksumToString(const void *bytes, size_t length)
{
    if (length == 0 || !bytes)
        return QString();
    const auto *p = static_cast<const unsigned char *>(bytes);
    QString text;
    // Exact size: two digits per byte plus a dash, or a newline after the last one.
    text.reserve(qsizetype(length * 3));
    for (size_t i = 0; i < length; ++i) {
        text += QString::asprintf("%02X", p[i]);
        // The bytes 0A FF give "0A-FF" followed by a newline, so the text ends its own line.
        text += i + 1 < length ? QLatin1Char('-') : QLatin1Char('\n');
    }
    return text;
}

QString RVFSAttributesUtils::backupOperationToString(uint32_t operation)
{
    // Indexed by the operation's number, so the order must stay in step with those values; 4 and
    // above give an empty string.
    static const char *const names[] = {"Add", "Remove", "Replace", "UpdateMetadata"};
    return operation < 4 ? QString::fromLatin1(names[operation]) : QString(QLatin1String(""));
}
