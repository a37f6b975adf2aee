#include "app/Views/Setup/RVFileTallyJob.h"

#include "kit/Utils/RVPathUtils.h"
#include "platform/files/RVFileDescriptor.h"
#include "platform/files/RVFileName.h"
#include "platform/files/RVNoFollowPath.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void lowestPriority()
{
    // Counting must not slow the user's work down: the lowest ordinary priority. (The idle
    // class would starve it for as long as anything else runs.)
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 19);
}

QStringList names(const RVBackupFilterArray &filters)
{
    QStringList out;
    for (const auto &f : filters)
        if (f)
            out << f->name();
    return out;
}

} // namespace

RVFileTallyJob::RVFileTallyJob(RVBackupFilterArray inclusions, RVBackupFilterArray exclusions, QStringList skippedFolders)
    : m_inclusions(std::move(inclusions))
    , m_exclusions(std::move(exclusions))
    , m_skipped(std::move(skippedFolders))
    , m_uid(getuid())
{
    const int n = getgroups(0, nullptr);
    if (n > 0) {
        m_groups.resize(size_t(n));
        if (getgroups(n, m_groups.data()) != n)
            m_groups.clear();
    }
    m_groups.push_back(getgid());
}

RVFileTallyJob::~RVFileTallyJob()
{
    stop();
    waitToFinish();
}

std::unique_ptr<RVFileTallyJob> RVFileTallyJob::fileTallyJobWithInclusions(const RVBackupFilterArray &inclusions,
                                                                           const RVBackupFilterArray &exclusions,
                                                                           const QStringList &skippedFolders)
{
    return std::make_unique<RVFileTallyJob>(inclusions, exclusions, skippedFolders);
}

QStringList RVFileTallyJob::defaultSkippedFolders()
{
    return {QStringLiteral("/proc"), QStringLiteral("/sys"), QStringLiteral("/dev")};
}

bool RVFileTallyJob::isSkipped(const QString &path, const QStringList &folders)
{
    for (const QString &folder : folders)
        if (!folder.isEmpty() && RVPathUtils::path_isDescendantOfPath(path, folder, false))
            return true;
    return false;
}

void RVFileTallyJob::start()
{
    if (m_thread.joinable())
        return;
    m_running.store(true);
    m_thread = std::thread([this] { run(); });
}

void RVFileTallyJob::waitToFinish()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool RVFileTallyJob::mayRead(const struct stat &st) const
{
    if (m_uid == 0)
        return true;
    if (st.st_uid == m_uid)
        return st.st_mode & S_IRUSR;
    if (std::find(m_groups.begin(), m_groups.end(), st.st_gid) != m_groups.end())
        return st.st_mode & S_IRGRP;
    return st.st_mode & S_IROTH;
}

bool RVFileTallyJob::mayEnter(const struct stat &st) const
{
    if (m_uid == 0)
        return true;
    // Listing needs read and search rights.
    if (st.st_uid == m_uid)
        return (st.st_mode & (S_IRUSR | S_IXUSR)) == (S_IRUSR | S_IXUSR);
    if (std::find(m_groups.begin(), m_groups.end(), st.st_gid) != m_groups.end())
        return (st.st_mode & (S_IRGRP | S_IXGRP)) == (S_IRGRP | S_IXGRP);
    return (st.st_mode & (S_IROTH | S_IXOTH)) == (S_IROTH | S_IXOTH);
}

// The folders of one root still to count, shared by its walkers.
struct RVFileTallyJob::Walk {
    int rootFd = -1;
    QByteArray rootBytes; // the root's path as the file system spells it
    QString root;
    std::mutex lock;
    std::condition_variable wake;
    std::vector<QByteArray> pending; // paths relative to the root; empty: the root itself
    int busy = 0;
};

int RVFileTallyJob::walkerCount()
{
    // Listing and looking at files waits on the kernel far more than it computes: a few
    // threads overlap those waits. Never more than half the processors.
    const unsigned cores = std::thread::hardware_concurrency();
    return int(std::clamp<unsigned>(cores / 2, 1, 4));
}

void RVFileTallyJob::run()
{
    lowestPriority();
    try {
        RVLOG_INFO(QStringLiteral("File tally thread started for inclusions %1 and exclusions %2")
                       .arg(names(m_inclusions).join(QStringLiteral(", ")), names(m_exclusions).join(QStringLiteral(", "))));
        const QStringList roots = RVPathUtils::unionOnRootDirectoriesOfFilters(m_inclusions, false);
        for (const QString &root : roots) {
            if (m_stop.load(std::memory_order_relaxed))
                break;
            if (!root.startsWith(QLatin1Char('/')) || isSkipped(root, m_skipped))
                continue;
            scanRoot(root);
        }
        RVLOG_INFO(QStringLiteral("File tally thread stopped for inclusions %1 and exclusions %2")
                       .arg(names(m_inclusions).join(QStringLiteral(", ")), names(m_exclusions).join(QStringLiteral(", "))));
    } catch (const std::exception &e) {
        RVLOG_CAUGHT(QStringLiteral("Exception caught while counting files."), e);
    } catch (...) {
        RVLOG_ERROR(QStringLiteral("Exception caught while counting files."));
    }
    m_running.store(false);
}

void RVFileTallyJob::scanRoot(const QString &root)
{
    Walk walk;
    walk.root = root;
    walk.rootBytes = RVFileName::encode(root);
    RVFileDescriptor rootFd(::open(walk.rootBytes.constData(), kFolderFlags));
    if (!rootFd.valid())
        return; // vanished, no rights, or a link
    struct stat st;
    if (::fstat(rootFd.get(), &st) != 0 || !mayEnter(st))
        return;
    walk.rootFd = rootFd.get();
    walk.pending.emplace_back();
    std::vector<std::thread> helpers;
    for (int i = 1; i < walkerCount(); ++i) {
        try {
            helpers.emplace_back([this, &walk] {
                lowestPriority();
                walker(walk);
            });
        } catch (const std::system_error &) {
            break; // no more threads: fewer walkers
        }
    }
    walker(walk);
    for (std::thread &t : helpers)
        t.join();
}

void RVFileTallyJob::walker(Walk &walk)
{
    std::vector<QByteArray> subfolders;
    std::unique_lock<std::mutex> held(walk.lock);
    for (;;) {
        walk.wake.wait(held, [&] { return !walk.pending.empty() || walk.busy == 0; });
        if (walk.pending.empty() || m_stop.load(std::memory_order_relaxed))
            break; // everything counted (or stopped)
        // Deepest first: the list of waiting folders stays short.
        const QByteArray relative = std::move(walk.pending.back());
        walk.pending.pop_back();
        ++walk.busy;
        held.unlock();
        subfolders.clear();
        // Nothing may leave a walker: a folder that cannot be counted is left out.
        try {
            countFolder(walk, relative, subfolders);
        } catch (const std::exception &e) {
            RVLOG_CAUGHT(QStringLiteral("Exception caught while counting files."), e);
        } catch (...) {
            RVLOG_ERROR(QStringLiteral("Exception caught while counting files."));
        }
        held.lock();
        --walk.busy;
        if (m_stop.load(std::memory_order_relaxed))
            walk.pending.clear();
        // Read order kept: the first sub-folder is taken next.
        walk.pending.insert(walk.pending.end(), std::make_move_iterator(subfolders.rbegin()),
                            std::make_move_iterator(subfolders.rend()));
        walk.wake.notify_all();
    }
    walk.wake.notify_all();
}

void RVFileTallyJob::countFolder(Walk &walk, const QByteArray &relative, std::vector<QByteArray> &subfolders)
{
    RVFileDescriptor fd(RVNoFollowPath::openBeneath(walk.rootFd, relative, kFolderFlags));
    if (!fd.valid())
        return; // vanished, no rights, or a link on the way
    DIR *dir = fdopendir(fd.get());
    if (!dir)
        return;
    fd.release();
    // The folder's path as filters see it; names that are not UTF-8 are read as the daemon
    // reads them (their bytes kept).
    QByteArray bytes = walk.rootBytes;
    if (!relative.isEmpty()) {
        if (!bytes.endsWith('/'))
            bytes += '/';
        bytes += relative;
    }
    const QString folder = RVFileName::decode(bytes);
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    RVBackupFilterItem item;
    item.setIsFile(true);
    item.setParent(folder);
    std::vector<qint64> files(m_inclusions.size(), 0), sizes(m_inclusions.size(), 0);
    const int dirFd = dirfd(dir);
    while (!m_stop.load(std::memory_order_relaxed)) {
        errno = 0;
        const dirent *entry = readdir(dir);
        if (!entry)
            break;
        const char *n = entry->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        // Links, devices, sockets and pipes are neither counted nor entered: no need to look.
        const unsigned char type = entry->d_type;
        if (type != DT_UNKNOWN && type != DT_REG && type != DT_DIR)
            continue;
        struct stat st;
        if (fstatat(dirFd, n, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (!mayEnter(st))
                continue;
            if (!m_skipped.isEmpty() && isSkipped(prefix + RVFileName::decode(n), m_skipped))
                continue;
            subfolders.push_back(relative.isEmpty() ? QByteArray(n) : relative + '/' + n);
        } else if (S_ISREG(st.st_mode) && mayRead(st)) {
            item.setName(RVFileName::decode(n));
            item.setFileSize(quint64(st.st_size));
            item.setPOSIXPermissions(int32_t(st.st_mode & 0xFFFF));
            item.setUid(int32_t(st.st_uid));
            item.setGid(int32_t(st.st_gid));
            processFile(item, files, sizes);
        }
    }
    closedir(dir);
    // The counters are shared with the other walkers and the window: once per folder.
    for (size_t i = 0; i < m_inclusions.size(); ++i) {
        if (!files[i])
            continue;
        for (qint64 n = 0; n < files[i]; ++n)
            m_inclusions[i]->fileTallyIncrementNoOfFiles();
        m_inclusions[i]->fileTallyIncreaseTotalSize(int64_t(sizes[i]));
    }
}

void RVFileTallyJob::processFile(const RVBackupFilterItem &item, std::vector<qint64> &files, std::vector<qint64> &bytes)
{
    for (const auto &exclusion : m_exclusions)
        if (exclusion && exclusion->fileTallyAcceptsItem(item) == RVFilterExclude)
            return;
    for (size_t i = 0; i < m_inclusions.size(); ++i) {
        const auto &inclusion = m_inclusions[i];
        if (inclusion && inclusion->fileTallyAcceptsItem(item) == RVFilterInclude) {
            ++files[i];
            bytes[i] += qint64(item.fileSize());
        }
    }
}
