/*
 * Runs a plan's scans on one background thread, which is started when there is work and leaves
 * again after a quiet spell. Callers put paths into three queues; runCycle() prefers a full scan
 * to a deep one and a deep one to a shallow one, and the directory scanners report their finds
 * back here, from where they go to the plan. pause(), resume() and abort() steer the thread
 * through flags and m_wakeSignal. Locks have a fixed order: the queues' as full, deep, shallow;
 * the state's before the thread's; the thread's last.
 */
#include "daemon/BackupPlan/RVFSScanner.h"
#include "platform/threads/RVThreadName.h"

#include "daemon/BackupPlan/RVScanTarget.h"
#include "daemon/DirectoryMapping/RVDirectoryMapping.h"
#include "daemon/RVThreadPriority.h"
#include "kit/DirScanner/RVDirectoryDeepScanner.h"
#include "kit/DirScanner/RVDirectoryShallowScanner.h"
#include "kit/Utils/RVPathUtils.h"
#include "kit/info/RVException.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"
#include "platform/files/RVFileName.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <sys/stat.h>

namespace {

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

constexpr int kCallerPollMs = 100;
constexpr int kPausePointPollMs = 500;
constexpr int kIdlePollMs = 500;
// The scan thread works in the background; a new plan's first scan, which its owner waits for,
// runs at the normal priority (as the owner's own programs do) while it lasts.
constexpr double kScanPriority = 0.2;
constexpr double kFirstScanPriority = 0.5;

// The destructor sets the scan thread's usual 0.2, not the value found on entry, so this belongs
// on the scan thread alone, after scanThread() has set its priority.
class PriorityScope {
public:
    explicit PriorityScope(bool raised) : m_raised(raised)
    {
        if (m_raised)
            RVThreadPriority::setCurrentThreadPriority(kFirstScanPriority);
    }
    ~PriorityScope()
    {
        if (m_raised)
            RVThreadPriority::setCurrentThreadPriority(kScanPriority);
    }
    PriorityScope(const PriorityScope &) = delete;
    PriorityScope &operator=(const PriorityScope &) = delete;

private:
    bool m_raised;
};

bool contains(const QString &ancestor, const QString &path)
{
    return RVPathUtils::path_isDescendantOfPath(path, ancestor, false);
}

bool itemExists(const QString &path)
{
    struct stat st;
    return ::lstat(RVFileName::encode(path).constData(), &st) == 0;
}

} // namespace

RVFSScanner::RVFSScanner()
    : m_deepScanner(std::make_unique<RVDirectoryDeepScanner>())
    , m_shallowScanner(std::make_unique<RVDirectoryShallowScanner>())
    , m_destinationScanner(std::make_unique<RVDestinationScanner>())
{
    m_deepScanner->setDelegate(this);
    m_shallowScanner->setDelegate(this);
    m_destinationScanner->setDelegate(this);
    m_destinationScanner->setDataSource(this);
}

RVFSScanner::~RVFSScanner()
{
    // The thread works on members of this object, so it must be over before they go; destroying a
    // std::thread that is still joinable would end the process.
    abort();
    if (m_thread.joinable())
        m_thread.join();
}

void RVFSScanner::setDirectoryMapping(RVDirectoryMapping *mapping)
{
    m_directoryMapping = mapping;
    m_destinationScanner->setDirectoryMapping(mapping);
}

RVDirectoryMapping &RVFSScanner::directoryMapping()
{
    return m_directoryMapping ? *m_directoryMapping : RVDirectoryMapping::sharedInstance();
}

QString RVFSScanner::planName() const
{
    return m_backupPlan ? m_backupPlan->name() : QString();
}

// --- queues

void RVFSScanner::scheduleFullScan()
{
    if (!m_backupPlan)
        return;
    const QStringList roots = m_backupPlan->rootDirectories();
    std::lock_guard<std::mutex> full(m_scheduledFullScansLock);
    std::lock_guard<std::mutex> deep(m_scheduledDeepScansLock);
    std::lock_guard<std::mutex> shallow(m_scheduledShallowScansLock);
    // The full scan covers the plan's roots, so narrower scans still waiting are dropped. All
    // three locks are held so that none can be queued between the clearing and the new entry.
    m_scheduledShallowScans.clear();
    m_scheduledDeepScans.clear();
    m_scheduledFullScans = roots;
    RVLOG_INFO(QStringLiteral("Scheduled a full scan for the backup plan \"%1\"").arg(planName()));
    wakeThread();
}

void RVFSScanner::scheduleShallowScan(const QString &path)
{
    std::lock_guard<std::mutex> deep(m_scheduledDeepScansLock);
    std::lock_guard<std::mutex> shallow(m_scheduledShallowScansLock);
    scheduleShallowScanLocked(path, false);
}

// Call with the deep and the shallow queue locked, since both are read. A path is dropped when a
// queued deep scan covers it (with "/home/u" queued deep, "/home/u/docs" adds nothing) or when it
// is waiting already. The plan's filters are asked only for reported changes; a root or a direct
// request goes in without them.
void RVFSScanner::scheduleShallowScanLocked(const QString &path, bool checkFilters)
{
    if (path.isEmpty())
        return;
    if (checkFilters && m_backupPlan && !m_backupPlan->isValidDirectory(path, true))
        return;
    for (const QString &deep : m_scheduledDeepScans)
        if (contains(deep, path))
            return;
    if (m_scheduledShallowScans.contains(path))
        return;
    m_scheduledShallowScans.append(path);
    wakeThread();
    RVLOG_DEBUG(QStringLiteral("New scheduled shallow scan for backup plan \"%1\" on path \"%2\"").arg(planName(), path));
    RVLOG_DEBUG(QStringLiteral("Scheduled shallow scans: %1").arg(m_scheduledShallowScans.join(QStringLiteral(", "))));
}

// A deep scan takes in what lies below its path, so it is not queued when a waiting one covers it,
// and it removes the shallow ones it covers: "/home/u" queued deep drops a shallow "/home/u/docs".
// The spacing delay at the end runs with no lock held, so that the scan thread can take the path
// meanwhile.
void RVFSScanner::scheduleDeepScan(const QString &path)
{
    bool queued = false;
    {
        std::lock_guard<std::mutex> deep(m_scheduledDeepScansLock);
        for (const QString &queuedPath : m_scheduledDeepScans)
            if (contains(queuedPath, path))
                return;
        std::lock_guard<std::mutex> shallow(m_scheduledShallowScansLock);
        m_scheduledShallowScans.removeIf([&path](const QString &shallowPath) { return contains(path, shallowPath); });
        m_scheduledDeepScans.append(path);
        queued = true;
        wakeThread();
        RVLOG_INFO(QStringLiteral("New scheduled deep scan for backup plan \"%1\" on path \"%2\"").arg(planName(), path));
        RVLOG_DEBUG(QStringLiteral("Scheduled deep scans: %1").arg(m_scheduledDeepScans.join(QStringLiteral(", "))));
        RVLOG_DEBUG(QStringLiteral("Scheduled shallow scans: %1").arg(m_scheduledShallowScans.join(QStringLiteral(", "))));
    }
    if (queued && m_deepScanSpacingMs.load() > 0)
        sleepMs(m_deepScanSpacingMs.load());
}

void RVFSScanner::shallowScanAddedDirectories(const RVFSItemArray &directories)
{
    for (const RVFSItemPtr &item : directories) {
        if (!item)
            continue;
        const QString parent = directoryMapping().pathForDirectoryId(item->parentId());
        if (parent.isEmpty())
            continue;
        // A parent of "/" already ends with a slash: "srv" below it must give "/srv", not "//srv".
        scheduleDeepScan(parent.endsWith(QLatin1Char('/')) ? parent + item->name() : parent + QLatin1Char('/') + item->name());
    }
}

// A change can remove or bring back a root that lies below the reported folder, such as
// "/media/disk/photos" when "/media/disk" is reported. The presence of such a root is compared
// with the plan's deleted mark; only a difference flips the mark and queues the root, so a
// repeated report does not queue it again on that account. The reported folder itself must pass
// the plan's filters.
void RVFSScanner::detectedChangesAtPath(const QString &path)
{
    if (!m_backupPlan || path.isEmpty())
        return;
    const QString q = QDir::cleanPath(path);
    const QStringList roots = m_backupPlan->rootDirectories();
    std::lock_guard<std::mutex> deep(m_scheduledDeepScansLock);
    std::lock_guard<std::mutex> shallow(m_scheduledShallowScansLock);
    for (const QString &root : roots) {
        if (!contains(q, root))
            continue;
        const bool exists = itemExists(root);
        const bool deleted = m_backupPlan->rootDirIsDeleted(root);
        if (exists && deleted) {
            m_backupPlan->remDeletedRootDir(root);
            scheduleShallowScanLocked(root, false);
        } else if (!exists && !deleted) {
            m_backupPlan->addDeletedRootDir(root);
            scheduleShallowScanLocked(root, false);
        }
    }
    scheduleShallowScanLocked(q, true);
}

QStringList RVFSScanner::scheduledFullScans() const
{
    std::lock_guard<std::mutex> guard(m_scheduledFullScansLock);
    return m_scheduledFullScans;
}

QStringList RVFSScanner::scheduledDeepScans() const
{
    std::lock_guard<std::mutex> guard(m_scheduledDeepScansLock);
    return m_scheduledDeepScans;
}

QStringList RVFSScanner::scheduledShallowScans() const
{
    std::lock_guard<std::mutex> guard(m_scheduledShallowScansLock);
    return m_scheduledShallowScans;
}

// --- state

void RVFSScanner::start()
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    const uint32_t state = m_state.load();
    if (state == NotStarted || state == Stopped) {
        m_state = Running;
        ensureThread(); // the one that ended is joined there: state 4 is set as its last step
    } else if (state == PausedNotRunning) {
        // A start during a pause is only noted; resume() carries it out.
        m_pendingStart = true;
    }
}

// The wake comes first, then the look at m_threadAlive: a thread about to leave either sees the
// moved count in leave() and stays, or has already cleared m_threadAlive, and a new one is started
// here. The other way round, a scan could stay queued with no thread to take it. For the same
// reason a path must be in its queue before this is called.
void RVFSScanner::wakeThread()
{
    m_wakeSignal.wake();
    if (!m_threadAlive.load())
        ensureThread();
}

void RVFSScanner::ensureThread()
{
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_threadAlive.load() || m_state.load() != Running)
        return;
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id())
        return;
    // The one that ended does nothing any more that waits for anybody: joined at once.
    if (m_thread.joinable())
        m_thread.join();
    m_threadAlive = true;
    m_thread = std::thread([this]() {
        RVThreadName::set("rv-scan");
        scanThread();
    });
}

// Lets an idle thread go while the state stays Running, unless something happened since `seen` was
// read: with 7 seen and a count of 8, a wake came in between and the queues must be looked at
// again. pause() and abort() make their requests under m_stateLock, so none can slip in between
// the check and m_threadAlive turning false.
bool RVFSScanner::leave(uint64_t seen)
{
    std::lock_guard<std::mutex> state(m_stateLock);
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_wakeSignal.count() != seen || m_shouldPause.load() || m_shouldAbort.load() || m_state.load() != Running)
        return false;
    m_threadAlive = false;
    return true;
}

// The abort flag is cleared so that a thread started later does not end at once. The wake comes
// after the state is set, because abort() sleeps on the signal until it reads Stopped.
void RVFSScanner::threadStopped()
{
    {
        std::lock_guard<std::mutex> state(m_stateLock);
        std::lock_guard<std::mutex> guard(m_threadLock);
        m_shouldAbort = false;
        m_state = Stopped;
        m_threadAlive = false;
    }
    m_wakeSignal.wake();
}

bool RVFSScanner::isPaused() const
{
    const uint32_t state = m_state.load();
    return state == Paused || state == PausedNotRunning;
}

// The pause point of the scan thread, which stays in here while paused. True comes only after a
// pause that ended without an abort; with no pause requested the answer is false as well, so
// callers test m_shouldAbort themselves.
bool RVFSScanner::checkAbortPause()
{
    if (m_shouldAbort.load() || !m_shouldPause.load())
        return false;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        if (!m_shouldPause.load())
            return false; // withdrawn by a resume meanwhile
        m_prevState = m_state.load();
        m_state = Paused;
        m_shouldPause = false;
    }
    if (m_backupPlan)
        m_backupPlan->scanPaused();
    for (;;) {
        // Read before the flags, so that a resume or abort arriving just after they were checked
        // has moved the count and is not slept through.
        const uint64_t seen = m_wakeSignal.count();
        if (m_shouldResume.load() || m_shouldAbort.load())
            break;
        m_wakeSignal.waitFor(std::chrono::milliseconds(kPausePointPollMs), seen);
    }
    if (m_shouldResume.load()) {
        // m_stateLock must not be taken here: resume() holds it while waiting for this very
        // change. The state goes back before the flag is cleared, so whichever of the two resume()
        // notices first, the state is already restored.
        m_state = m_prevState.load();
        m_shouldResume = false;
    }
    return !m_shouldAbort.load();
}

// Without a thread the pause takes effect at once as PausedNotRunning, and the earlier state is
// kept for resume(). With one it is a request, met at the thread's next pause point; the scanners
// are told too, as otherwise a long directory scan would run to its end first. With `wait` the
// caller blocks until the thread has taken the request or the state is no longer Running, as after
// an abort.
void RVFSScanner::pause(bool wait)
{
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        switch (m_state.load()) {
        case NotStarted:
        case Stopped:
            m_prevState = m_state.load();
            m_state = PausedNotRunning;
            if (m_backupPlan)
                m_backupPlan->scanPaused();
            return;
        case Running: {
            // Nothing to scan and no thread: paused at once, and resumed without one. With a
            // thread, the request is made here, where the thread cannot leave meanwhile.
            std::lock_guard<std::mutex> threads(m_threadLock);
            if (m_threadAlive.load()) {
                m_shouldPause = true;
                break;
            }
            m_prevState = Running;
            m_state = PausedNotRunning;
            if (m_backupPlan)
                m_backupPlan->scanPaused();
            return;
        }
        case Paused:
        case PausedNotRunning:
            if (m_backupPlan)
                m_backupPlan->scanPaused();
            return;
        default:
            break;
        }
    }
    wakeThread();
    m_shallowScanner->pauseScan();
    // The deep scanner answers false while another request is pending; that request is
    // consumed by its scan, so a few tries are enough.
    for (int tries = 0; tries < 20 && !m_deepScanner->pauseScan() && !m_shouldAbort.load(); ++tries)
        sleepMs(kCallerPollMs);
    if (wait)
        while (m_shouldPause.load() && m_state.load() == Running)
            sleepMs(kCallerPollMs);
}

void RVFSScanner::resume()
{
    bool pendingStart = false;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        const uint32_t state = m_state.load();
        if (state == Paused) {
            m_shouldResume = true;
            wakeThread();
            while (m_shouldResume.load() && m_state.load() == Paused)
                sleepMs(kCallerPollMs);
        } else if (state == PausedNotRunning) {
            m_state = m_prevState.load();
        } else {
            // Running: a pause requested but not reached yet is withdrawn.
            if (m_shouldPause.exchange(false)) {
                m_shallowScanner->resetPending();
                m_deepScanner->resetPending();
            }
            return;
        }
        m_shallowScanner->resetPending();
        m_deepScanner->resetPending();
        if (m_backupPlan)
            m_backupPlan->scanResumed();
    }
    // start() takes m_stateLock itself, so the noted start has to wait until the block above has
    // released it.
    if (m_pendingStart.exchange(false))
        pendingStart = true;
    if (pendingStart)
        start();
    // Scans queued while it was paused, with no thread to take them.
    wakeThread();
}

// Returns when the scan thread is over. With no thread running, the state is simply set to
// Stopped; otherwise the flag is raised, both scanners are stopped, a paused or sleeping thread is
// woken, and the caller waits for threadStopped() to set the state. It must not be called on the
// running scan thread, which would wait for itself.
void RVFSScanner::abort()
{
    const auto joinEnded = [this] {
        std::lock_guard<std::mutex> threads(m_threadLock);
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
            m_thread.join();
    };
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        const uint32_t state = m_state.load();
        bool over = state == Stopped;
        if (state == NotStarted || state == PausedNotRunning) {
            m_state = Stopped;
            m_pendingStart = false;
            over = true;
        } else if (state == Running && !m_threadAlive.load()) {
            m_state = Stopped; // nothing was queued: no thread to stop
            over = true;
        }
        if (over) {
            joinEnded(); // a thread that left may still be on its way out
            return;
        }
        m_shouldAbort = true; // here, where the thread cannot leave meanwhile
    }
    m_scanInterrupted = true;
    m_deepScanner->stopScan();
    m_shallowScanner->stopScan();
    m_wakeSignal.wake();
    for (;;) {
        const uint64_t seen = m_wakeSignal.count();
        if (m_state.load() == Stopped)
            break;
        m_wakeSignal.waitFor(std::chrono::milliseconds(kCallerPollMs), seen);
    }
    joinEnded();
}

// Ends only the directory scan in progress: m_shouldAbort stays as it is, so the thread goes on
// with its next path. The folder given up is reported to the plan with EINTR.
void RVFSScanner::abortScan()
{
    m_scanInterrupted = true;
    m_deepScanner->stopScan();
    m_shallowScanner->stopScan();
}

// --- scan thread

void RVFSScanner::scanThread()
{
    RVThreadPriority::setCurrentThreadPriority(kScanPriority);
    m_idleSince.reset();
    try {
        for (;;) {
            const Cycle next = runCycle();
            // leave() has already given up the thread's place and another may be running by now,
            // so threadStopped() must not follow: it would set Stopped under the new thread.
            if (next == Cycle::Left)
                return; // nothing here is touched any more
            if (next == Cycle::End)
                break;
        }
    } catch (...) {
        // Thrown objects that are no exceptions end the thread (logged; the state says so).
        RVLOG_ERROR(QStringLiteral("The scan thread of the backup plan \"%1\" ended on an unknown error").arg(planName()));
    }
    threadStopped();
}

// One round takes at most one piece of work. The roots of a full scan go together, while deep and
// shallow paths are taken singly, so that a full scan queued meanwhile gets its turn between them.
// A deep scan the plan does not allow yet lets shallow ones pass; a waiting full scan does not.
RVFSScanner::Cycle RVFSScanner::runCycle()
{
    // Read before the queues are looked at, so that a path queued later in this round cuts the
    // wait short and keeps leave() from ending the thread.
    const uint64_t seen = m_wakeSignal.count();
    checkAbortPause();
    if (m_shouldAbort.load() || !m_backupPlan)
        return Cycle::End;

    QStringList paths;
    bool fullScan = false;
    bool heldBack = false;
    {
        std::lock_guard<std::mutex> full(m_scheduledFullScansLock);
        if (!m_scheduledFullScans.isEmpty()) {
            // A full scan waiting for its turn holds back the narrower scans it supersedes.
            heldBack = !m_backupPlan->allowFullScan();
            if (!heldBack) {
                paths = m_scheduledFullScans;
                m_scheduledFullScans.clear();
                fullScan = true;
            }
        } else {
            std::lock_guard<std::mutex> deep(m_scheduledDeepScansLock);
            if (!m_scheduledDeepScans.isEmpty() && m_backupPlan->allowDeepScan(false))
                paths.append(m_scheduledDeepScans.takeFirst());
        }
    }
    const auto again = [](bool goOn) { return goOn ? Cycle::Again : Cycle::End; };
    if (!paths.isEmpty()) {
        m_idleSince.reset();
        return again(runDeepCycle(paths, fullScan));
    }
    if (heldBack) {
        m_idleSince.reset();
        m_wakeSignal.waitFor(std::chrono::milliseconds(kIdlePollMs), seen);
        return Cycle::Again;
    }

    QString shallowPath;
    bool queued = false;
    {
        std::lock_guard<std::mutex> shallow(m_scheduledShallowScansLock);
        queued = !m_scheduledShallowScans.isEmpty();
        if (queued && m_backupPlan->allowShallowScan())
            shallowPath = m_scheduledShallowScans.takeFirst();
    }
    if (!shallowPath.isEmpty()) {
        m_idleSince.reset();
        return again(runShallowCycle(shallowPath));
    }
    if (!queued && scheduledDeepScans().isEmpty()) {
        // Nothing queued for a while: the thread goes; queuing a scan starts another.
        const auto now = std::chrono::steady_clock::now();
        if (!m_idleSince)
            m_idleSince = now;
        else if (now - *m_idleSince >= m_leaveAfter.load() && leave(seen))
            return Cycle::Left;
    } else {
        m_idleSince.reset(); // scans wait for their turn (a transfer, a restore)
    }
    // Not longer than m_leaveAfter, so that a short leave time is kept: at 100 ms the wait is 100
    // ms, not 500.
    m_wakeSignal.waitFor(std::min(std::chrono::milliseconds(kIdlePollMs), m_leaveAfter.load()), seen);
    return Cycle::Again;
}

// Answers false only after an abort, which ends the thread and leaves out the closing calls to the
// plan. A folder that is missing or whose scan broke off is reported, and the next one follows. A
// full scan is announced once for the whole set, a queued deep scan with its path.
bool RVFSScanner::runDeepCycle(const QStringList &paths, bool fullScan)
{
    if (fullScan)
        m_backupPlan->deepScanWillBegin(QString());
    const PriorityScope priority(fullScan && m_backupPlan->isFirstScanOfNewPlan());
    for (const QString &path : paths) {
        if (!fullScan)
            m_backupPlan->deepScanWillBegin(path);
        RVLOG_INFO(QStringLiteral("Perform deep scan on folder \"%1\" for backup plan \"%2\"").arg(path, planName()));
        checkAbortPause();
        if (m_shouldAbort.load())
            break;
        struct stat st;
        const bool present = ::lstat(RVFileName::encode(path).constData(), &st) == 0;
        if (!present || !m_backupPlan->sourceVolumeIsMounted(path)) {
            // A missing root (or one whose volume is gone) says nothing about its files.
            RVLOG_WARN(QStringLiteral("The folder \"%1\" of backup plan \"%2\" is not there; it is not scanned").arg(path, planName()));
            m_backupPlan->directoryNotScanned(path, present ? ENODEV : ENOENT);
            continue;
        }
        if (!runDirectoryScan(*m_deepScanner, path) && !m_shouldAbort.load())
            m_backupPlan->directoryNotScanned(path, EINTR);
        if (m_shouldAbort.load())
            break;
    }
    if (m_shouldAbort.load())
        return false;
    if (!fullScan) {
        m_backupPlan->flushDBData();
        m_backupPlan->backupTableUpdateWillBegin(false);
        m_backupPlan->deepScanFlushAuxTables(false);
        checkAbortPause();
        m_backupPlan->deepScanCompleted(false);
        return true;
    }
    // Done before the closing steps, so that the files found missing have reached the plan by the
    // time it flushes its data and updates its tables.
    if (m_backupPlan->needsDestinationScan())
        runDestinationScan();
    if (m_shouldAbort.load())
        return false;
    m_backupPlan->flushDBData();
    m_backupPlan->backupTableUpdateWillBegin(true);
    m_backupPlan->deepScanFlushAuxTables(true);
    checkAbortPause();
    m_backupPlan->deepScanCompleted(true);
    return true;
}

bool RVFSScanner::runShallowCycle(const QString &path)
{
    m_backupPlan->shallowScanWillBegin();
    RVLOG_INFO(QStringLiteral("Perform shallow scan on folder \"%1\" for backup plan \"%2\"").arg(path, planName()));
    checkAbortPause();
    if (m_shouldAbort.load())
        return false;
    if (!runDirectoryScan(*m_shallowScanner, path) && !m_shouldAbort.load())
        m_backupPlan->directoryNotScanned(path, EINTR);
    if (m_shouldAbort.load())
        return false;
    m_backupPlan->flushDBData();
    m_backupPlan->backupTableUpdateWillBegin(false);
    m_backupPlan->shallowScanFlushAuxTables(path);
    checkAbortPause();
    m_backupPlan->shallowScanCompleted();
    return true;
}

// True only when the scan ran through, so not after an exception, a stop, or an abort during a
// pause. scan() also returns when the scanner was paused; the thread then waits in
// checkAbortPause() and continues the same scan with resumeScan().
bool RVFSScanner::runDirectoryScan(RVDirectoryScanner &scanner, const QString &path)
{
    // A stop meant for an earlier scan must not count against this one, and folders remembered
    // from that scan must not pass as already judged.
    m_scanInterrupted = false;
    m_foldersTaken.clear();
    try {
        // The tree links every folder to its parent: the folders above the scan root come first.
        directoryMapping().addDirectoriesWithPaths(RVPathUtils::ancestors({path}));
        scanner.scan(path);
        // A paused scan continues once the pause has ended (or at once when the pause request
        // reached the scanner after the scanner thread's own pause point).
        while (scanner.isPaused() && !m_shouldAbort.load()) {
            checkAbortPause();
            if (m_shouldAbort.load())
                break;
            while (!scanner.resumeScan() && !m_shouldAbort.load()) {
                scanner.resetPending();
                sleepMs(kCallerPollMs);
            }
        }
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
        return false;
    } catch (const std::exception &e) {
        RVLOG_CAUGHT(e);
        return false;
    }
    return !m_scanInterrupted.load() && !scanner.isPaused();
}

// A failed destination scan is logged and goes no further, so the full scan it belongs to still
// goes through its closing steps.
void RVFSScanner::runDestinationScan()
{
    RVLOG_INFO(QStringLiteral("Perform destination scan for backup plan \"%1\"").arg(planName()));
    checkAbortPause();
    if (m_shouldAbort.load())
        return;
    m_backupPlan->destinationScanWillBegin();
    try {
        m_destinationScanner->scan();
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
    } catch (const std::exception &e) {
        RVLOG_CAUGHT(e);
    }
}

// --- directory scanner callbacks

bool RVFSScanner::scanner_shouldScanDirectory(RVDirectoryScanner *, const QString &path)
{
    Q_ASSERT_X(!path.isNull(), "scanner_shouldScanDirectory", "Invalid parameter not satisfying: directory");
    if (path.isNull() || !m_backupPlan)
        return false;
    // A folder its parent's listing showed was judged from that listing; it is not looked up
    // again. The scan root, and any folder the plan did not take then, is judged by its path.
    if (!m_foldersTaken.remove(path) && !m_backupPlan->isValidDirectory(path, false))
        return false;
    directoryMapping().addDirectoryWithPath(path);
    return true;
}

void RVFSScanner::scanner_hasScannedFiles(RVDirectoryScanner *scanner, const RVFSItemArray &files)
{
    if (!m_backupPlan)
        return;
    if (scanner == m_deepScanner.get())
        m_backupPlan->addScannedFiles(files, false);
    else if (scanner == m_shallowScanner.get())
        m_backupPlan->addScannedFiles(files, true);
}

void RVFSScanner::scanner_hasScannedDirectories(RVDirectoryScanner *scanner, const RVFSItemArray &directories)
{
    if (!m_backupPlan)
        return;
    if (scanner == m_deepScanner.get()) {
        const RVFSItemArray taken = m_backupPlan->addScannedDirectories(directories, false);
        if (taken.empty())
            return;
        // Only folders the plan took are remembered, by full path: while "/home/u" is scanned, an
        // accepted "docs" is kept as "/home/u/docs", and scanner_shouldScanDirectory() uses the
        // entry up when the scanner gets there.
        const QString folder = scanner->currentPath();
        for (const auto &item : taken)
            m_foldersTaken.insert(RVPathUtils::joinedPath(folder, item->name()));
    } else if (scanner == m_shallowScanner.get())
        m_backupPlan->addScannedDirectories(directories, true);
}

void RVFSScanner::scanner_failedToScanDirectory(RVDirectoryScanner *, const QString &path, int errorCode)
{
    if (m_backupPlan)
        m_backupPlan->directoryNotScanned(path, errorCode);
}

// --- destination scanner

std::shared_ptr<RVGenericDevice> RVFSScanner::deviceForDestinationScanner(RVDestinationScanner *scanner)
{
    return scanner == m_destinationScanner.get() && m_backupPlan ? m_backupPlan->device() : nullptr;
}

std::shared_ptr<RVBackupDBManager> RVFSScanner::dbManagerForDestinationDevice(RVDestinationScanner *)
{
    return m_backupPlan ? m_backupPlan->dbManager() : nullptr;
}

QString RVFSScanner::destinationScannerPathForSourcePath(RVDestinationScanner *, const QString &path)
{
    return m_backupPlan ? m_backupPlan->destinationPathForSourcePath(path) : path;
}

void RVFSScanner::destinationScanner_hasScannedFiles(RVDestinationScanner *scanner, const RVFSItemArray &files)
{
    // The batch holds missing and damaged files alike; nothing in this call tells the plan which
    // is which.
    if (scanner == m_destinationScanner.get() && m_backupPlan)
        m_backupPlan->destinationScannerFoundMissingFiles(files);
}
