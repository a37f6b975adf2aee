#include "platform/fsevents/RVFSEventCollector.h"
#include "platform/threads/RVThreadName.h"

#include "platform/fsevents/RVFanotifyGroup.h"
#include "platform/fsevents/RVOwnWriteFolders.h"
#include "platform/fsevents/RVFSChangeBits.h"
#include "platform/fsevents/RVInotifyTree.h"
#include "platform/logging/RVLogger.h"
#include "platform/files/RVFileName.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Pause after a failing read of a source before it is read again.
constexpr int kReadRetryPauseMs = 1000;
constexpr int kGatherPauseMs = 10;
// Folders kept at most between two passes; beyond that (nobody takes them) they are dropped
// and the loss is reported like a queue overflow.
constexpr size_t kMaxPendingFolders = 500000;
// Poll period while the halves of a rename wait for each other.
constexpr int kPendingMovePollMs = 20;

bool isUnder(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

QString parentOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QStringList cleanFolders(const QStringList &folders)
{
    QStringList clean;
    for (const QString &folder : folders) {
        if (folder.isEmpty())
            continue;
        const QString path = QDir::cleanPath(QDir(folder).absolutePath());
        if (!clean.contains(path))
            clean.append(path);
    }
    return clean;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

RVFSEventCollector::RVFSEventCollector(Mode mode) : m_mode(mode)
{
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_ownWritesToken = RVOwnWriteFolders::addListener([this](int fd) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fanotify)
            m_fanotify->ignoreOwnFolder(fd, [this](const QString &folder) { return isOutsideEveryRootLocked(folder); });
    });
}

RVFSEventCollector::~RVFSEventCollector()
{
    RVOwnWriteFolders::removeListener(m_ownWritesToken);
    // No mount callback may still run once this returns.
    if (m_mountToken)
        RVMountMonitor::sharedInstance().removeObserver(m_mountToken);
    stop();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void RVFSEventCollector::openSourcesLocked()
{
    // fanotify is tried once (it fails for good without the rights); inotify again on each
    // call until it opens (an exhausted instance limit may clear up).
    if (!m_sourcesOpen) {
        m_sourcesOpen = true;
        if (m_mode == Mode::Automatic && geteuid() == 0) {
            auto group = std::make_unique<RVFanotifyGroup>(m_changes, m_lost);
            // Asked as events are read, with the lock held.
            if (m_muteOutside)
                group->setOutsideTest([this](const QString &folder) { return isOutsideEveryRootLocked(folder); });
            if (group->open())
                m_fanotify = std::move(group);
            else
                RVLOG_INFO(QStringLiteral("fanotify is not available (%1); watching folders with inotify").arg(errorText(errno)));
        }
    }
    if (!m_inotify) {
        auto tree = std::make_unique<RVInotifyTree>(m_changes, m_lost, [this](const QString &folder) { return !isIgnored(folder); });
        if (tree->open()) {
            m_inotify = std::move(tree);
            // Roots that could not be watched before.
            for (const QString &root : std::as_const(m_roots))
                if (!m_fanotifyRoots.contains(root))
                    m_inotify->addRoot(root);
        } else {
            RVLOG_ERROR(QStringLiteral("inotify is not available: %1").arg(errorText(errno)));
        }
    }
}

bool RVFSEventCollector::isIgnored(const QString &path) const
{
    for (const QString &folder : m_ignored)
        if (isUnder(path, folder))
            return true;
    return false;
}

bool RVFSEventCollector::isOutsideEveryRootLocked(const QString &folder) const
{
    bool inside = false;
    for (const QString &root : m_roots) {
        if (isUnder(root, folder))
            return false; // holds a root: its renames and removals matter
        inside = inside || isUnder(folder, root);
    }
    return !inside || isIgnored(folder);
}

void RVFSEventCollector::setIgnoredFolders(const QStringList &folders)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ignored = cleanFolders(folders);
    if (m_fanotify)
        m_fanotify->forgetOutsideFolders();
}

void RVFSEventCollector::attachRootLocked(const QString &root)
{
    if (m_fanotify) {
        if (m_fanotify->markFilesystemOf(root)) {
            if (!m_fanotifyRoots.contains(root))
                m_fanotifyRoots.append(root);
            return;
        }
        RVLOG_INFO(QStringLiteral("The file system of %1 refuses fanotify marks (%2); watching it with inotify")
                       .arg(root, errorText(errno)));
    }
    if (m_inotify)
        m_inotify->addRoot(root);
}

void RVFSEventCollector::detachRootLocked(const QString &root)
{
    if (m_fanotifyRoots.removeOne(root)) {
        // Keep the mark while another root lives on the same file system.
        struct stat mine {};
        bool shared = false;
        if (::stat(RVFileName::encode(root).constData(), &mine) == 0)
            for (const QString &other : std::as_const(m_fanotifyRoots)) {
                struct stat theirs {};
                shared = shared || (::stat(RVFileName::encode(other).constData(), &theirs) == 0 && theirs.st_dev == mine.st_dev);
            }
        if (!shared)
            m_fanotify->unmarkFilesystemOf(root);
    }
    if (m_inotify)
        m_inotify->removeRoot(root);
}

void RVFSEventCollector::setRoots(const QStringList &roots)
{
    const QStringList wanted = cleanFolders(roots);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        openSourcesLocked();
        for (const QString &root : QStringList(m_roots))
            if (!wanted.contains(root))
                detachRootLocked(root);
        for (const QString &root : wanted)
            if (!m_roots.contains(root))
                attachRootLocked(root);
        if (m_fanotify && m_roots != wanted)
            m_fanotify->forgetOutsideFolders();
        m_roots = wanted;
    }
    wake();   // a watch refused for lack of room is reported by the reader
    if (!m_mountToken)
        m_mountToken = RVMountMonitor::sharedInstance().addObserver([this](const RVMountEvent &event) { handleMountEvent(event); });
}

QStringList RVFSEventCollector::roots() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_roots;
}

bool RVFSEventCollector::hasSources() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fanotify || m_inotify;
}

bool RVFSEventCollector::hasFanotify() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fanotify != nullptr;
}

bool RVFSEventCollector::isServedByFanotify(const QString &root) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fanotifyRoots.contains(QDir::cleanPath(root));
}

int RVFSEventCollector::outsideFolderCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fanotify ? m_fanotify->outsideFolderCount() : 0;
}

int RVFSEventCollector::ignoreMarkCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fanotify ? m_fanotify->ignoreMarkCount() : 0;
}

void RVFSEventCollector::handleMountEvent(const RVMountEvent &event)
{
    if (event.type == RVMountEvent::Type::Moved)
        volumeAppeared(event.previous.mountPoint);
    volumeAppeared(event.volume.mountPoint);
}

void RVFSEventCollector::volumeAppeared(const QString &mountPoint)
{
    if (mountPoint.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A folder found outside may now lie inside a root, or the other way round, only where
    // the volume comes or goes inside a root or under one: a mount elsewhere (another
    // program's, a container's) leaves every answer and every ignore mark as it was.
    bool touchesARoot = false;
    for (const QString &root : std::as_const(m_roots))
        touchesARoot = touchesARoot || isUnder(mountPoint, root) || isUnder(root, mountPoint);
    if (m_fanotify && touchesARoot)
        m_fanotify->forgetOutsideFolders();
    for (const QString &root : std::as_const(m_roots)) {
        if (isUnder(mountPoint, root)) {
            // A volume mounted (or unmounted) inside a root: its content changed, and a new
            // file system there needs its own mark or watches.
            if (!(m_fanotify && m_fanotify->markFilesystemOf(mountPoint)) && m_inotify) {
                if (!m_inotify->roots().contains(root))
                    m_inotify->addRoot(root);
                m_inotify->addMountedTree(mountPoint);
            }
            if (!isIgnored(mountPoint))
                m_changes.addPath(mountPoint, RVFSChangeBits::All);
        } else if (isUnder(root, mountPoint)) {
            // The volume that holds a root (re)appeared.
            m_fanotifyRoots.removeOne(root);
            attachRootLocked(root);
        }
    }
    wake();
}

void RVFSEventCollector::wake()
{
    eventfd_write(m_wakeFd, 1);
}

bool RVFSEventCollector::pumpOnce(int timeoutMs)
{
    int fanFd = -1, inoFd = -1;
    bool pendingMoves = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fanotify)
            fanFd = m_fanotify->fd();
        if (m_inotify) {
            inoFd = m_inotify->fd();
            pendingMoves = m_inotify->hasPendingMoves();
        }
    }
    if (pendingMoves && (timeoutMs < 0 || timeoutMs > kPendingMovePollMs))
        timeoutMs = kPendingMovePollMs;
    pollfd fds[3] = {{m_wakeFd, POLLIN, 0}, {fanFd, POLLIN, 0}, {inoFd, POLLIN, 0}};
    const int ready = ::poll(fds, 3, timeoutMs);
    if (ready < 0) {
        if (errno == EINTR)
            return true;
        RVLOG_ERROR(QStringLiteral("Waiting for file-system events failed: %1").arg(errorText(errno)));
        return false;
    }
    if (fds[0].revents & POLLIN) {
        eventfd_t value;
        eventfd_read(m_wakeFd, &value);
    }
    bool ok = true;
    const uint64_t additions = m_changes.additions();
    bool changed = false;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_fanotify && (fds[1].revents & (POLLIN | POLLERR)) && !m_fanotify->readEvents()) {
        RVLOG_ERROR(QStringLiteral("Reading fanotify events failed: %1").arg(errorText(errno)));
        ok = false;
    }
    if (m_inotify && (fds[2].revents & (POLLIN | POLLERR)) && !m_inotify->readEvents()) {
        RVLOG_ERROR(QStringLiteral("Reading inotify events failed: %1").arg(errorText(errno)));
        ok = false;
    }
    if (m_inotify)
        m_inotify->expirePendingMoves(false);
    if (m_changes.size() > kMaxPendingFolders) {
        RVLOG_WARN(QStringLiteral("More than %1 changed folders waiting; dropping them").arg(kMaxPendingFolders));
        m_changes.takeAll();
        m_lost = true;
    }
    if (m_lost.exchange(false)) {
        m_dropped = true;
        changed = true;
        if (m_droppedHandler)
            m_droppedHandler();
    }
    lock.unlock();
    if (m_changeHandler && (changed || m_changes.additions() != additions))
        m_changeHandler();
    return ok;
}

void RVFSEventCollector::processEvents(int timeoutMs)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        openSourcesLocked();
    }
    pumpOnce(timeoutMs);
}

void RVFSEventCollector::run()
{
    // Low priority: the scan and transfer threads come first.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    while (!m_stop.load()) {
        pollfd wake{m_wakeFd, POLLIN, 0};
        if (!pumpOnce(-1)) {
            // Never spin on a failing source: pause (a stop request cuts the pause short).
            ::poll(&wake, 1, kReadRetryPauseMs);
            continue;
        }
        // Events come in bursts (a build, a copy, the daemon's own uploads): a short pause
        // lets a burst gather, to be read in a few large reads instead of one wake-up per
        // event. A wake-up (a stop, a new root) cuts it short.
        ::poll(&wake, 1, kGatherPauseMs);
    }
}

void RVFSEventCollector::start()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        openSourcesLocked();
    }
    if (m_thread.joinable())
        return;
    m_stop = false;
    m_thread = std::thread([this] {
        RVThreadName::set("rv-fsevents");
        run();
    });
}

void RVFSEventCollector::stop()
{
    if (!m_thread.joinable())
        return;
    m_stop = true;
    wake();
    m_thread.join();
}

std::vector<RVFSEventCollector::Change> RVFSEventCollector::takeChanges()
{
    std::vector<RVChangedFolderSet::Entry> entries = m_changes.takeAll();
    RVFanotifyGroup *fanotify = nullptr;
    QStringList roots, ignored;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        fanotify = m_fanotify.get();
        roots = m_roots;
        ignored = m_ignored;
    }
    // Handles are turned into paths once per pass, all together.
    QList<QByteArray> handles;
    for (const auto &entry : entries)
        if (!entry.handle.isEmpty())
            handles.append(entry.handle);
    const QStringList resolved = fanotify && !handles.isEmpty() ? fanotify->resolve(handles) : QStringList();
    int nextResolved = 0;
    std::vector<Change> changes;
    QHash<QString, size_t> seen;
    QStringList ownFolders;
    for (const auto &entry : entries) {
        const bool fromHandle = !entry.handle.isEmpty();
        const QString folder = fromHandle ? resolved.value(nextResolved++) : entry.path;
        if (folder.isEmpty())
            continue;
        // The process's own state and logs (a catalog's log written at each commit): the
        // kernel is told to stop reporting them after their first event.
        if (fromHandle && !ownFolders.contains(folder))
            for (const QString &skip : std::as_const(ignored))
                if (isUnder(folder, skip)) {
                    ownFolders.append(folder);
                    break;
                }
        bool wanted = false;
        for (const QString &root : std::as_const(roots))
            // The parent of a root comes only from the root's own removal or rename.
            wanted = wanted || isUnder(folder, root) || (!fromHandle && folder == parentOf(root));
        if (!wanted)
            continue;
        for (const QString &skip : std::as_const(ignored))
            wanted = wanted && !isUnder(folder, skip);
        if (!wanted)
            continue;
        const auto it = seen.constFind(folder);
        if (it != seen.constEnd()) {
            changes[*it].events |= entry.events;
            continue;
        }
        seen.insert(folder, changes.size());
        changes.push_back(Change{folder, entry.events});
    }
    if (!ownFolders.isEmpty()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fanotify.get() == fanotify)
            for (const QString &folder : std::as_const(ownFolders))
                if (isOutsideEveryRootLocked(folder))
                    fanotify->ignoreFolder(folder);
    }
    return changes;
}

QStringList RVFSEventCollector::takeChangedFolders()
{
    QStringList folders;
    for (const Change &change : takeChanges())
        folders.append(change.folder);
    return folders;
}
