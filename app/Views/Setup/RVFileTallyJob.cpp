#include "app/Views/Setup/RVFileTallyJob.h"

#include "kit/Filters/RVBackupFilterItem.h"
#include "kit/Utils/RVPathUtils.h"
#include "platform/logging/RVLogger.h"

#include <QFile>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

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

void RVFileTallyJob::run()
{
    // Counting must not slow the user's work down.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 19);
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    try {
        RVLOG_INFO(QStringLiteral("File tally thread started for inclusions %1 and exclusions %2")
                       .arg(names(m_inclusions).join(QStringLiteral(", ")), names(m_exclusions).join(QStringLiteral(", "))));
        const QStringList roots = RVPathUtils::unionOnRootDirectoriesOfFilters(m_inclusions, false);
        for (const QString &root : roots) {
            if (m_stop.load(std::memory_order_relaxed))
                break;
            if (!root.startsWith(QLatin1Char('/')) || isSkipped(root, m_skipped))
                continue;
            scanFolder(root);
        }
        RVLOG_INFO(QStringLiteral("File tally thread stopped for inclusions %1 and exclusions %2")
                       .arg(names(m_inclusions).join(QStringLiteral(", ")), names(m_exclusions).join(QStringLiteral(", "))));
    } catch (const std::exception &e) {
        RVLOG_ERROR(QStringLiteral("%1 Exception name:%2 reason:%3")
                        .arg(QStringLiteral("Exception caught while counting files."), QStringLiteral("std::exception"),
                             QString::fromUtf8(e.what())));
    } catch (...) {
        RVLOG_ERROR(QStringLiteral("Exception caught while counting files."));
    }
    m_running.store(false);
}

void RVFileTallyJob::scanFolder(const QString &root)
{
    // Depth first, one open folder at a time; every folder is opened without following a link.
    std::vector<QString> pending{root};
    while (!pending.empty() && !m_stop.load(std::memory_order_relaxed)) {
        const QString folder = pending.back();
        pending.pop_back();
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue; // vanished, no rights, or a link
        DIR *dir = fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        std::vector<QString> subfolders;
        while (!m_stop.load(std::memory_order_relaxed)) {
            errno = 0;
            const dirent *entry = readdir(dir);
            if (!entry)
                break;
            const char *n = entry->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
                continue;
            struct stat st;
            if (fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            const QString name = QFile::decodeName(n);
            if (S_ISDIR(st.st_mode)) {
                const QString path = folder == QLatin1String("/") ? QLatin1Char('/') + name : folder + QLatin1Char('/') + name;
                if (mayEnter(st) && !isSkipped(path, m_skipped))
                    subfolders.push_back(path);
            } else if (S_ISREG(st.st_mode) && mayRead(st)) {
                processFile(folder, name, quint64(st.st_size), st);
            }
        }
        closedir(dir);
        // Read order kept: the first sub-folder is scanned next.
        pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
    }
}

void RVFileTallyJob::processFile(const QString &parent, const QString &name, quint64 size, const struct stat &st)
{
    RVBackupFilterItem item;
    item.setIsFile(true);
    item.setName(name);
    item.setParent(parent);
    item.setFileSize(size);
    item.setPOSIXPermissions(int32_t(st.st_mode & 0xFFFF));
    item.setUid(int32_t(st.st_uid));
    item.setGid(int32_t(st.st_gid));
    for (const auto &exclusion : m_exclusions)
        if (exclusion && exclusion->fileTallyAcceptsItem(item) == RVFilterExclude)
            return;
    for (const auto &inclusion : m_inclusions) {
        if (inclusion && inclusion->fileTallyAcceptsItem(item) == RVFilterInclude) {
            inclusion->fileTallyIncrementNoOfFiles();
            inclusion->fileTallyIncreaseTotalSize(int64_t(size));
        }
    }
}
