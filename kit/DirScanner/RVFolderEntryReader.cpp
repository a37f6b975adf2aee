/*
 * Turns one directory entry into a scan item in two steps: its status and attributes fill an
 * RVCatalogInfo, and that record then fills a folder or file item. beginFolder must come before
 * read, since read works with the descriptor, path and parent id set there. The path buffers are
 * members, so their storage is reused from entry to entry.
 */
#include "kit/DirScanner/RVFolderEntryReader.h"

#include "kit/DirScanner/RVFSAttributesUtils.h"
#include "kit/Utils/crc64.h"
#include "platform/files/RVFileName.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>

namespace {
constexpr uint32_t kBusyFileType = 0x62726F6B; // 'brok': a file the Finder is still copying
}

// Only the address of folderPath is kept, so the string must outlive the reads of this folder.
// Attribute reads are switched on again because an earlier folder may have cleared the flag.
void RVFolderEntryReader::beginFolder(int folderFd, const std::string &folderPath, uint64_t parentId)
{
    m_folderFd = folderFd;
    m_folderPath = &folderPath;
    m_parentId = parentId;
    m_readXattrs = true;
}

RVFolderEntryReader::Entry RVFolderEntryReader::read(const char *name, size_t length)
{
    Entry entry;
    struct statx stx;
    if (statx(m_folderFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
        // An entry deleted since it was listed keeps the default outcome, Skipped with error 0.
        if (errno != ENOENT) {
            entry.outcome = Unreadable;
            entry.error = errno;
        }
        return entry;
    }
    const bool isDirectory = S_ISDIR(stx.stx_mode);
    if (!isDirectory && !S_ISREG(stx.stx_mode) && !S_ISLNK(stx.stx_mode))
        return entry; // FIFOs, sockets and device nodes hold nothing to back up

    m_entryPath.assign(*m_folderPath);
    if (m_entryPath.empty() || m_entryPath.back() != '/')
        m_entryPath.push_back('/');
    m_entryPath.append(name, length);
    // Extended attributes are read by path where the kernel cannot read them relative to the
    // folder; a path it would refuse is reached through the folder's descriptor instead.
    const char *xattrPath = m_entryPath.c_str();
    if (m_entryPath.size() >= PATH_MAX - 1) {
        m_longPath = "/proc/self/fd/" + std::to_string(m_folderFd) + "/" + name;
        xattrPath = m_longPath.c_str();
    }
    RVCatalogInfo info;
    QString comment;
    RVFSAttributesUtils::catalogInfoFromStatx(info, stx, xattrPath, m_bitmap, &m_readXattrs, &comment, m_folderFd, name);

    if (isDirectory) {
        auto item = RVDirectoryItem::directoryItem();
        RVFSAttributesUtils::setDirectoryItem(*item, info, m_bitmap);
        // Hashes the full path bytes, the same string that RVFolderReadAhead::readFolder hashes as
        // the parent id of this folder's entries.
        item->setDirectoryId(crc_64(m_entryPath.c_str()));
        item->setParentId(m_parentId);
        item->setName(RVFileName::decode(QByteArrayView(name, qsizetype(length))));
        item->setSpotlightComments(comment);
        entry.outcome = Folder;
        entry.item = std::move(item);
        return entry;
    }
    // The type is known only once the record is filled, so this test cannot come earlier.
    if (info.fileType == kBusyFileType)
        return entry;
    auto item = RVFileItem::fileItem();
    RVFSAttributesUtils::setFileItem(*item, info, m_bitmap);
    item->setParentId(m_parentId);
    item->setName(RVFileName::decode(QByteArrayView(name, qsizetype(length))));
    item->setSpotlightComments(comment);
    entry.outcome = File;
    entry.item = std::move(item);
    return entry;
}
