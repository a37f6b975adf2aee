/*
 * Lists one folder at a time for a derived walk and hands the entries to the delegate.
 * directoryScan gets the folder at m_path from a read-ahead listing or opens and reads it itself;
 * both ways end in deliver, which passes folders on at once and gathers files in batches.
 * pauseScan and stopScan leave a request under m_lock, which takeCommand picks up on the scanning
 * thread. The open folder stays in m_folder across a pause, so the next directoryScan continues
 * it. beginScanPath has to come before a scan, and cleanupScanInfo releases what the scan held.
 */
#include "kit/DirScanner/RVDirectoryScanner.h"

#include "platform/files/RVFileName.h"
#include "platform/files/RVNoFollowPath.h"

#include "kit/DirScanner/RVFSAttributesUtils.h"
#include "kit/DirScanner/RVFolderReadAhead.h"
#include "kit/Utils/crc64.h"
#include "kit/info/RVException.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// O_DIRECTORY refuses anything but a folder, O_NOFOLLOW refuses a link as the last component, and
// O_CLOEXEC keeps the descriptor out of programs started meanwhile.
constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Filesystems whose folders describe the running system, not files: never listed.
bool isPseudoMagic(unsigned long magic)
{
    switch (magic) {
    case 0x9fa0:     // proc
    case 0x62656572: // sysfs
    case 0x27e0eb:   // cgroup
    case 0x63677270: // cgroup2
    case 0x64626720: // debugfs
    case 0x74726163: // tracefs
    case 0x73636673: // securityfs
    case 0x6165676c: // pstore
    case 0xcafe4a11: // bpf
    case 0x62656570: // configfs
    case 0x65735543: // fusectl
    case 0x19800202: // mqueue
    case 0x958458f6: // hugetlbfs
    case 0x0187:     // autofs
    case 0x42494e4d: // binfmt_misc
    case 0x1cd1:     // devpts
        return true;
    default:
        return false;
    }
}

// devtmpfs reports the tmpfs magic number; the mount table tells them apart.
bool isDevtmpfs(dev_t device)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // The third field of a mountinfo line is the device as "major:minor", for example "0:5".
    const QByteArray wanted = QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device));
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3 || fields.at(2) != wanted)
            continue;
        // The number of optional fields before the "-" varies, so the type, which follows it
        // directly, is found by searching and not at a fixed position.
        const qsizetype separator = fields.indexOf("-");
        if (separator > 0 && separator + 1 < fields.size() && fields.at(separator + 1) == "devtmpfs")
            return true;
    }
    return false;
}

} // namespace

// The flush targets look at m_delegate when a batch goes out, so a delegate set after construction
// is used; without one the batch is dropped.
RVDirectoryScanner::RVDirectoryScanner()
    : m_scannedFilesCache(kBatchSize,
                          [this](const RVFSItemArray &files) {
                              if (m_delegate)
                                  m_delegate->scanner_hasScannedFiles(this, files);
                          }),
      m_scannedDirectoriesCache(kBatchSize, [this](const RVFSItemArray &directories) {
          if (m_delegate)
              m_delegate->scanner_hasScannedDirectories(this, directories);
      }),
      m_entryReader(RVFSAttributesUtils::catalogInfoBitmap())
{
}

RVDirectoryScanner::~RVDirectoryScanner()
{
    closeFolder();
    if (m_rootFd >= 0)
        ::close(m_rootFd);
}

std::unique_ptr<RVDirectoryScanner> RVDirectoryScanner::directoryScanner()
{
    return std::make_unique<RVDirectoryScanner>();
}

// Does nothing here; a derived scanner starts its walk in its own override.
void RVDirectoryScanner::scan(const QString &) {}

bool RVDirectoryScanner::pauseScan()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Being paused already counts as success, while a request that still waits to be taken refuses
    // a second one.
    if (m_isPaused)
        return true;
    if (m_isPendingCommand)
        return false;
    m_shouldPauseScan = true;
    m_isPendingCommand = true;
    return true;
}

bool RVDirectoryScanner::resumeScan()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_isPaused)
            return true;
        if (m_isPendingCommand)
            return false;
        // The lock is released before runScan, whose state setters take the same non-recursive
        // mutex and would block forever.
        m_isPaused = false;
    }
    RunningScope running(*this);
    runScan();
    return true;
}

bool RVDirectoryScanner::stopScan()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_isPendingCommand || (!m_isScanning && !m_isPaused))
        return false;
    m_shouldStopScan = true;
    m_isPendingCommand = true;
    return true;
}

void RVDirectoryScanner::resetPending() { setIsPendingCommand(false); }
void RVDirectoryScanner::resetHasBeenInterrupted() { setHasBeenInterrupted(false); }

void RVDirectoryScanner::setIsScanning(bool value)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_isScanning = value;
}

void RVDirectoryScanner::setIsPaused(bool value)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_isPaused = value;
}

void RVDirectoryScanner::setHasBeenInterrupted(bool value)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_hasBeenInterrupted = value;
}

void RVDirectoryScanner::setIsPendingCommand(bool value)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_isPendingCommand = value;
}

void RVDirectoryScanner::flushCachedItems()
{
    m_scannedFilesCache.flush();
    m_scannedDirectoriesCache.flush();
}

void RVDirectoryScanner::beginScanPath(const QString &path)
{
    // Kept as bytes, so that names from readdir can be appended without conversion. The root's
    // length marks where the relative part begins.
    m_path = RVFileName::encode(path).toStdString();
    m_rootLength = m_path.size();
    // The system may give a device number to another file system after an unmount, so answers from
    // an earlier scan are not reused.
    m_pseudoByDevice.clear();
}

void RVDirectoryScanner::closeFolder()
{
    if (m_folder) {
        // closedir also closes the descriptor that fdopendir took over, so it must not be closed a
        // second time.
        closedir(m_folder);
        m_folder = nullptr;
    }
}

void RVDirectoryScanner::cleanupScanInfo()
{
    // The read-ahead was built on m_rootFd, so it goes before that descriptor is closed.
    m_readAhead.reset();
    closeFolder();
    if (m_rootFd >= 0) {
        ::close(m_rootFd);
        m_rootFd = -1;
    }
    m_path.clear();
    m_rootLength = 0;
    m_collectNames = false;
    m_directoryNames.clear();
    // Whatever is still buffered is lost here; flushCachedItems has to run first when it should be
    // delivered.
    m_scannedFilesCache.clearItems();
    m_scannedDirectoriesCache.clearItems();
}

// Opens the scan root by its path as open(2) would (links on the way are followed, the last
// component must not be one). A path longer than the kernel takes at once is entered one
// component at a time from "/" under the same rules.
int RVDirectoryScanner::openRoot(const std::string &path)
{
    const int fd = ::open(path.c_str(), kOpenFlags);
    if (fd >= 0 || errno != ENAMETOOLONG || path.empty() || path.front() != '/')
        return fd;
    int current = ::open("/", kOpenFlags);
    size_t start = 1;
    while (current >= 0 && start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".")
            continue;
        // In "/a//b/" the empty name between the slashes is skipped, and b counts as last because
        // only slashes follow it.
        const bool last = path.find_first_not_of('/', end) == std::string::npos;
        const int next = ::openat(current, name.c_str(), last ? kOpenFlags : (kOpenFlags & ~O_NOFOLLOW));
        const int saved = errno;
        ::close(current);
        current = next;
        // close may change errno, and the caller reads it when openat has failed.
        errno = saved;
    }
    return current;
}

// Opens the folder at the current path. The scan root is opened by its path (the last
// component must not be a link); every folder below it is opened relative to the root
// without following any link, so a link planted in the tree while it is walked cannot lead
// the scan elsewhere.
int RVDirectoryScanner::openCurrentFolder(int &error)
{
    error = 0;
    // Opened once per scan; later folders are reached from this descriptor, so renaming the root
    // meanwhile does not lead the scan astray.
    if (m_rootFd < 0) {
        const int root = openRoot(m_path);
        if (root < 0) {
            error = errno;
            return -1;
        }
        m_rootFd = root;
    }
    if (m_path.size() <= m_rootLength) {
        // A second descriptor is needed because closedir closes the one it is given, while
        // m_rootFd has to stay open for the folders below.
        const int fd = ::openat(m_rootFd, ".", kOpenFlags);
        if (fd < 0)
            error = errno;
        return fd;
    }
    // With root "/data", the path "/data/a/b" skips 6 bytes and leaves "a/b"; with root "/", the
    // path "/a" skips 1 byte and leaves "a".
    const size_t skip = m_rootLength + (m_path[m_rootLength] == '/' ? 1 : 0);
    // The tail of the path, not copied (it ends where m_path ends, with its terminating NUL).
    const QByteArray relative = QByteArray::fromRawData(m_path.data() + skip, qsizetype(m_path.size() - skip));
    const int fd = RVNoFollowPath::openBeneath(m_rootFd, relative, kOpenFlags);
    error = fd < 0 ? errno : 0;
    return fd;
}

bool RVDirectoryScanner::isPseudoFileSystem(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    // The answer is remembered by device, so the file-system type and the mount table are not read
    // again for every folder. When fstatfs fails, the folder is treated as an ordinary one.
    const uint64_t device = uint64_t(st.st_dev);
    const auto known = m_pseudoByDevice.find(device);
    if (known != m_pseudoByDevice.end())
        return known->second;
    bool pseudo = false;
    struct statfs fs;
    if (fstatfs(fd, &fs) == 0) {
        const auto magic = static_cast<unsigned long>(fs.f_type);
        pseudo = isPseudoMagic(magic) || (magic == TMPFS_MAGIC && isDevtmpfs(st.st_dev));
    }
    m_pseudoByDevice.emplace(device, pseudo);
    return pseudo;
}

void RVDirectoryScanner::reportFailedFolder(int error)
{
    // One folder gives one report, however many of its entries fail. The flag is reset when a
    // folder is begun, not when it is continued after a pause.
    if (m_folderReported)
        return;
    m_folderReported = true;
    const QString path = currentPath();
    RVLOG_ERROR(QStringLiteral("Could not list the folder %1 completely: %2 (%3)")
                    .arg(path, QString::fromLocal8Bit(strerror(error)))
                    .arg(error));
    if (m_delegate)
        m_delegate->scanner_failedToScanDirectory(this, path, error);
}

int RVDirectoryScanner::directoryScan()
{
    try {
        const size_t lastSlash = m_path.rfind('/');
        const char *lastName = m_path.c_str() + (lastSlash == std::string::npos ? 0 : lastSlash + 1);
        if (std::strcmp(lastName, "..namedfork") == 0)
            return Done;
        m_parentId = crc_64(m_path.c_str());

        m_listedAhead = false;
        // A folder that is still open was interrupted by a pause and has to be continued by
        // reading. The root has an empty place and is read here too.
        if (!m_folder && m_readAhead && !m_place.empty()) {
            if (const int command = takeCommand(); command != Done)
                return command;
            // A place is only a row of positions, so the path is compared as well; without a
            // matching listing the folder is read below.
            if (auto listing = m_readAhead->take(m_place); listing && listing->relative == relativePath()) {
                deliverListing(*listing);
                m_listedAhead = true;
                return Done;
            }
        }
        if (!m_folder) {
            m_folderReported = false;
            int error = 0;
            const int fd = openCurrentFolder(error);
            if (fd < 0) {
                switch (error) {
                case ENOENT:
                case ENOTDIR:
                case ELOOP:
                    // Gone, or not a folder (a link is a file): nothing to list.
                    return Done;
                // A lack of descriptors or memory is not particular to this folder, so it ends the
                // scan, while other errors such as a refused access are reported and the walk goes
                // on.
                case EMFILE:
                case ENFILE:
                case ENOMEM:
                    RVException::raise(QStringLiteral("RVDirectoryScannerException"),
                                       QStringLiteral("Open folder iterator failed. Error code: %1").arg(error));
                default:
                    reportFailedFolder(error);
                    return Done;
                }
            }
            // No directory stream owns the descriptor yet, so it is closed by hand here and when
            // fdopendir fails.
            if (isPseudoFileSystem(fd)) {
                ::close(fd);
                return Done;
            }
            m_folder = fdopendir(fd);
            if (!m_folder) {
                const int saved = errno;
                ::close(fd);
                RVException::raise(QStringLiteral("RVDirectoryScannerException"),
                                   QStringLiteral("Open folder iterator failed. Error code: %1").arg(saved));
            }
            m_entryReader.beginFolder(fd, m_path, m_parentId);
        }
        return listEntries();
    } catch (const RVException &exception) {
        RVLOG_ERROR(exception.reason());
        RVLOG_CAUGHT(exception);
    } catch (const std::exception &exception) {
        RVLOG_CAUGHT(exception);
    } catch (...) {
        RVLOG_CAUGHT_UNKNOWN(RVCaughtException::caught());
    }
    // The path and the root descriptor are gone after this, so a failed scan cannot be continued,
    // only started again.
    cleanupScanInfo();
    return Failed;
}

// A stop or a pause asked for meanwhile: Stopped or Paused (and the request taken), else Done.
int RVDirectoryScanner::takeCommand()
{
    // A stop releases everything at once, on the scanning thread. A pause releases nothing, which
    // leaves the open folder at its read position.
    if (m_shouldStopScan) {
        cleanupScanInfo();
        m_shouldStopScan = false;
        return Stopped;
    }
    if (m_shouldPauseScan) {
        m_shouldPauseScan = false;
        return Paused;
    }
    return Done;
}

// The name is null for read-ahead entries, because deliverListing takes over their folder names as
// a whole.
void RVDirectoryScanner::deliver(RVFolderEntryReader::Entry &entry, const char *name, size_t length)
{
    switch (entry.outcome) {
    case RVFolderEntryReader::Unreadable:
        reportFailedFolder(entry.error);
        break;
    case RVFolderEntryReader::Folder:
        // Sent at once and not batched, so the delegate hears of a folder before it is asked
        // whether to scan it.
        if (m_delegate)
            m_delegate->scanner_hasScannedDirectories(this, RVFSItemArray{entry.item});
        if (m_collectNames && name)
            m_directoryNames.emplace_back(name, length);
        break;
    case RVFolderEntryReader::File:
        m_scannedFilesCache.addItem(std::move(entry.item));
        break;
    case RVFolderEntryReader::Skipped:
        break;
    }
}

void RVDirectoryScanner::deliverListing(RVFolderReadAhead::Listing &listing)
{
    // Reset here because a listing read ahead bypasses the opening step in directoryScan that does
    // it otherwise.
    m_folderReported = false;
    for (auto &entry : listing.entries)
        deliver(entry, nullptr, 0);
    if (m_collectNames)
        m_directoryNames = std::move(listing.folderNames);
    // Comes after the entries, so those read before the failure are still delivered.
    if (listing.error != 0)
        reportFailedFolder(listing.error);
}

std::string RVDirectoryScanner::relativePath() const
{
    if (m_path.size() <= m_rootLength)
        return std::string();
    return m_path.substr(m_rootLength + (m_path[m_rootLength] == '/' ? 1 : 0));
}

void RVDirectoryScanner::startReadAhead()
{
    // A call while the readers are running changes nothing, so a start and a resume can both make
    // it.
    if (m_readAhead || m_readAheadThreads <= 0 || m_rootFd < 0)
        return;
    m_readAhead = std::make_unique<RVFolderReadAhead>(m_rootFd, m_path.substr(0, m_rootLength),
                                                      RVFSAttributesUtils::catalogInfoBitmap(), m_readAheadThreads);
}

void RVDirectoryScanner::stopReadAhead()
{
    m_readAhead.reset();
}

int RVDirectoryScanner::listEntries()
{
    for (;;) {
        // Checked once per group of kEntriesPerRead entries, so a request waits for one group at
        // most, even in a very large folder.
        if (const int command = takeCommand(); command != Done)
            return command;
        for (uint32_t n = 0; n < kEntriesPerRead; ++n) {
            // readdir returns null both at the end and on an error; errno tells them apart only
            // when it was cleared before the call.
            errno = 0;
            const struct dirent *entry = readdir(m_folder);
            if (!entry) {
                // After an error the folder still counts as done, with the entries read so far
                // already delivered.
                if (errno != 0)
                    reportFailedFolder(errno);
                closeFolder();
                return Done;
            }
            // The name lies in the stream's own memory and may be overwritten by the next readdir,
            // so it is used up, or copied into m_directoryNames, within this round.
            const char *name = entry->d_name;
            // Entering "." or ".." would lead the walk in circles; names such as ".a" and "..a"
            // pass.
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            const size_t length = std::strlen(name);
            auto read = m_entryReader.read(name, length);
            deliver(read, name, length);
        }
    }
}
