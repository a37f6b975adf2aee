#include "platform/fsevents/RVFanotifyGroup.h"

#include "platform/fsevents/RVFSChangeBits.h"
#include "platform/logging/RVLogger.h"
#include "platform/files/RVFileName.h"

#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

constexpr uint64_t kEventMask = FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_MODIFY | FAN_CLOSE_WRITE |
                                FAN_ATTRIB | FAN_ONDIR;

// Key layout: kind byte ('C' the folder named by the handle, 'S' its parent), 8 bytes of file
// system id, 4 bytes of handle type, the handle bytes.
constexpr int kFsidOffset = 1;
constexpr int kTypeOffset = 9;
constexpr int kHandleOffset = 13;
// Folders decided at most before the decisions start over.
constexpr int kMaxDecisions = 200000;

quint32 changeBits(uint64_t mask)
{
    quint32 bits = 0;
    if (mask & FAN_CREATE)
        bits |= (mask & FAN_ONDIR) ? RVFSChangeBits::DirectoryCreated : RVFSChangeBits::FileCreated;
    if (mask & FAN_DELETE)
        bits |= RVFSChangeBits::Deleted;
    if (mask & (FAN_MOVED_FROM | FAN_MOVED_TO))
        bits |= RVFSChangeBits::Renamed;
    if (mask & (FAN_MODIFY | FAN_CLOSE_WRITE))
        bits |= RVFSChangeBits::ContentModified;
    if (mask & FAN_ATTRIB)
        bits |= RVFSChangeBits::AttributesChanged;
    return bits;
}

// The path of an open folder; empty when it is no folder or has been removed.
QString folderPathOfFd(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_nlink == 0)
        return QString();
    char target[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = readlink(link.constData(), target, sizeof target - 1);
    // A removed folder shows as "... (deleted)": nothing left there to scan.
    if (n <= 0 || target[0] != '/')
        return QString();
    return RVFileName::decode(QByteArray(target, int(n)));
}

QString parentFolder(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

RVFanotifyGroup::RVFanotifyGroup(RVChangedFolderSet &changes, std::atomic<bool> &dropped)
    : m_changes(changes), m_dropped(dropped)
{
}

RVFanotifyGroup::~RVFanotifyGroup()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RVFanotifyGroup::open()
{
    if (m_fd >= 0)
        return true;
    m_fd = fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE);
    return m_fd >= 0;
}

QByteArray RVFanotifyGroup::fsidOf(int fd)
{
    struct statfs st {};
    if (fstatfs(fd, &st) != 0)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(&st.f_fsid), 8);
}

bool RVFanotifyGroup::markFilesystemOf(const QString &path)
{
    const int dirFd = ::open(RVFileName::encode(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return false;
    if (fanotify_mark(m_fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kEventMask, dirFd, nullptr) != 0) {
        const int error = errno;
        ::close(dirFd);
        errno = error;
        return false;
    }
    const QByteArray fsid = fsidOf(dirFd);
    ::close(dirFd);
    std::lock_guard<std::mutex> lock(m_mountsMutex);
    if (!fsid.isEmpty())
        m_mountPaths.insert(fsid, path);
    return true;
}

void RVFanotifyGroup::unmarkFilesystemOf(const QString &path)
{
    const int dirFd = ::open(RVFileName::encode(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    fanotify_mark(m_fd, FAN_MARK_REMOVE | FAN_MARK_FILESYSTEM, kEventMask, dirFd, nullptr);
    const QByteArray fsid = fsidOf(dirFd);
    ::close(dirFd);
    std::lock_guard<std::mutex> lock(m_mountsMutex);
    m_mountPaths.remove(fsid);
}

bool RVFanotifyGroup::isMarked(const QString &path) const
{
    const int dirFd = ::open(RVFileName::encode(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return false;
    const QByteArray fsid = fsidOf(dirFd);
    ::close(dirFd);
    std::lock_guard<std::mutex> lock(m_mountsMutex);
    return !fsid.isEmpty() && m_mountPaths.contains(fsid);
}

void RVFanotifyGroup::forgetOutsideFolders()
{
    // The group's only inode marks are ignore marks: a flush of inode marks removes them
    // and leaves the whole-filesystem marks.
    if (m_ignoreMarks > 0 && m_fd >= 0)
        fanotify_mark(m_fd, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
    m_decisions.clear();
    m_insideCount = 0;
    m_ignoreMarks = 0;
}

int RVFanotifyGroup::openHandleKey(const QByteArray &key, QHash<QByteArray, int> &mountFds, int flags) const
{
    if (key.size() < kHandleOffset) {
        errno = EINVAL;
        return -1;
    }
    const QByteArray fsid = key.mid(kFsidOffset, 8);
    auto mount = mountFds.find(fsid);
    if (mount == mountFds.end()) {
        QString where;
        {
            std::lock_guard<std::mutex> lock(m_mountsMutex);
            where = m_mountPaths.value(fsid);
        }
        int fd = -1;
        if (!where.isEmpty()) {
            fd = ::open(RVFileName::encode(where).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // The folder may now lie on another volume.
            if (fd >= 0 && fsidOf(fd) != fsid) {
                ::close(fd);
                fd = -1;
            }
        }
        mount = mountFds.insert(fsid, fd);
    }
    if (*mount < 0) {
        errno = ENODEV;
        return -1;
    }
    const int bytes = key.size() - kHandleOffset;
    QByteArray storage(int(sizeof(file_handle)) + bytes, '\0');
    auto *handle = reinterpret_cast<file_handle *>(storage.data());
    handle->handle_bytes = unsigned(bytes);
    std::memcpy(&handle->handle_type, key.constData() + kTypeOffset, 4);
    std::memcpy(handle->f_handle, key.constData() + kHandleOffset, size_t(bytes));
    return open_by_handle_at(*mount, handle, flags | O_CLOEXEC);
}

bool RVFanotifyGroup::wanted(const QByteArray &key, QHash<QByteArray, int> &mountFds)
{
    if (!m_outside)
        return true;
    const auto known = m_decisions.constFind(key);
    if (known != m_decisions.constEnd())
        return *known;
    const int fd = openHandleKey(key, mountFds, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        // A folder already removed holds nothing to back up: its removal is a change of the
        // folder that held it, reported on its own. Anything else is decided when the changes are taken.
        return errno != ESTALE;
    }
    const QString path = folderPathOfFd(fd);
    if (path.isEmpty()) {
        ::close(fd);
        return true;
    }
    // An event on a folder itself is a change of the folder that holds it.
    const bool outside = m_outside(key.at(0) == 'S' ? parentFolder(path) : path);
    if (outside && !m_ignoreMarksRefused && !addIgnoreMark(fd)) {
        m_ignoreMarksRefused = true;
        RVLOG_INFO(QStringLiteral("The kernel refuses fanotify ignore marks (%1); events elsewhere are dropped as they are read")
                       .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    ::close(fd);
    if (m_decisions.size() >= kMaxDecisions) {
        m_decisions.clear(); // the marks stay; only the answers here are asked again
        m_insideCount = 0;
    }
    m_decisions.insert(key, !outside);
    if (!outside)
        ++m_insideCount;
    return !outside;
}

bool RVFanotifyGroup::addIgnoreMark(int fd)
{
    if (m_fd < 0 || m_ignoreMarksRefused)
        return false;
    // The folder's items, and the folder itself, are no longer reported. Evictable: the mark
    // never keeps the folder in memory (should the kernel drop it, the folder is still known
    // here, or its next event marks it again).
    if (fanotify_mark(m_fd, FAN_MARK_ADD | FAN_MARK_IGNORE_SURV | FAN_MARK_EVICTABLE, kEventMask | FAN_EVENT_ON_CHILD, fd,
                      nullptr) == 0) {
        ++m_ignoreMarks;
        return true;
    }
    return false;
}

void RVFanotifyGroup::ignoreOwnFolder(int fd, const OutsideTest &outside)
{
    if (m_fd < 0 || m_ignoreMarksRefused || !outside)
        return;
    const QString path = folderPathOfFd(fd);
    if (path.isEmpty() || !outside(path))
        return;
    addIgnoreMark(fd);
}

void RVFanotifyGroup::ignoreFolder(const QString &path)
{
    if (m_fd < 0 || m_ignoreMarksRefused)
        return;
    const int fd = ::open(RVFileName::encode(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    addIgnoreMark(fd);
    ::close(fd);
}

bool RVFanotifyGroup::readEvents()
{
    char buffer[64 * 1024];
    QHash<QByteArray, int> mountFds; // opened for this call only
    const auto closeMounts = qScopeGuard([&mountFds] {
        for (int fd : std::as_const(mountFds))
            if (fd >= 0)
                ::close(fd);
    });
    for (int reads = 0; reads < 16; ++reads) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        // Records are packed without padding: copy each header out before reading it.
        for (ssize_t offset = 0; offset + ssize_t(sizeof(fanotify_event_metadata)) <= n;) {
            fanotify_event_metadata meta;
            std::memcpy(&meta, buffer + offset, sizeof meta);
            if (meta.event_len < FAN_EVENT_METADATA_LEN || offset + ssize_t(meta.event_len) > n)
                break;
            const char *record = buffer + offset;
            offset += meta.event_len;
            if (meta.vers != FANOTIFY_METADATA_VERSION)
                continue;
            if (meta.fd >= 0)
                ::close(meta.fd);
            if (meta.mask & FAN_Q_OVERFLOW) {
                if (!m_dropped.exchange(true))
                    RVLOG_WARN(QStringLiteral("Detected dropped events"));
                continue;
            }
            // A folder moved into a watched place may carry folders found outside with it.
            const bool folderMovedIn = (meta.mask & FAN_ONDIR) && (meta.mask & FAN_MOVED_TO);
            const quint32 bits = changeBits(meta.mask);
            const char *info = record + meta.metadata_len;
            const char *end = record + meta.event_len;
            while (info + sizeof(fanotify_event_info_header) <= end) {
                fanotify_event_info_header header;
                std::memcpy(&header, info, sizeof header);
                if (header.len < sizeof(fanotify_event_info_header) || info + header.len > end)
                    break;
                // Layout: header, 8 bytes of file system id, handle size (4), type (4), handle, name.
                const char *fsid = info + sizeof header;
                const char *handleAt = fsid + 8;
                if ((header.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME || header.info_type == FAN_EVENT_INFO_TYPE_DFID) &&
                    handleAt + 8 <= info + header.len) {
                    quint32 handleBytes;
                    qint32 type;
                    std::memcpy(&handleBytes, handleAt, 4);
                    std::memcpy(&type, handleAt + 4, 4);
                    const char *handle = handleAt + 8;
                    const char *handleEnd = handle + handleBytes;
                    if (handleBytes <= 128 && handleEnd <= info + header.len) {
                        // A name of "." is the folder itself: its parent holds the change.
                        const bool self = header.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME && handleEnd + 2 <= info + header.len &&
                                          handleEnd[0] == '.' && handleEnd[1] == '\0';
                        QByteArray key;
                        key.reserve(kHandleOffset + int(handleBytes));
                        key.append(self ? 'S' : 'C');
                        key.append(fsid, 8);
                        key.append(reinterpret_cast<const char *>(&type), 4);
                        key.append(handle, int(handleBytes));
                        if (wanted(key, mountFds)) {
                            // Without an outside test the only marks are those of the
                            // process's own folders, and any folder moved may carry one.
                            if (folderMovedIn && (m_outside || m_ignoreMarks > 0))
                                forgetOutsideFolders();
                            m_changes.addHandle(key, bits);
                        }
                    }
                }
                info += header.len;
            }
        }
    }
    return true;
}

QStringList RVFanotifyGroup::resolve(const QList<QByteArray> &keys) const
{
    QHash<QByteArray, int> mountFds; // opened for this call only
    QStringList paths;
    paths.reserve(keys.size());
    for (const QByteArray &key : keys) {
        paths.append(QString());
        const int fd = openHandleKey(key, mountFds, O_PATH);
        if (fd < 0)
            continue;
        QString path = folderPathOfFd(fd);
        ::close(fd);
        if (!path.isEmpty() && key.at(0) == 'S')
            path = parentFolder(path);
        paths.last() = path;
    }
    for (int fd : std::as_const(mountFds))
        if (fd >= 0)
            ::close(fd);
    return paths;
}
