#include "daemon/BackupPlan/FileTransfer/RVTransferManager.h"
#include "platform/threads/RVThreadName.h"

#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"
#include "daemon/BackupPlan/FileTransfer/RVFSCredentialsScope.h"
#include "daemon/BackupPlan/FileTransfer/RVMetadataChangedOperation.h"
#include "daemon/BackupPlan/FileTransfer/RVUploadOperation.h"
#include "daemon/DirectoryMapping/RVDirectoryMapping.h"
#include "daemon/RVConfigurationManager.h"
#include "daemon/RVThreadPriority.h"
#include "daemon/RVTestSeams.h"
#include "kit/DirScanner/RVCatalogInfo.h"
#include "kit/DirScanner/RVFSAttributesUtils.h"
#include "kit/Utils/RVUserAccounts.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/filemanagers/RVSourceReader.h"
#include "kit/info/RVException.h"
#include "kit/info/RVFileItem.h"
#include "kit/info/RVFileMetadataInfo.h"
#include "kit/info/RVVersionInfo.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"
#include "platform/values/PlistValue.h"

#include <QScopeGuard>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <future>
#include <limits>
#include <system_error>

namespace {

// Opens with the rights of one account: its ids and groups, for the open alone.
RVSourceReader::Opener ownerOpener(uid_t uid, gid_t gid)
{
    const auto account = RVUserAccounts::accountWithUID(uid);
    const std::vector<gid_t> groups = account ? RVUserAccounts::groupsOfAccount(*account) : std::vector<gid_t>{gid};
    return [uid, gid, groups](const std::function<int()> &open) {
        const RVFSCredentialsScope scope(uid, gid, groups);
        if (!scope.isValid()) {
            errno = EACCES;
            return -1;
        }
        return open();
    };
}

using Attr = RVFSAttributesUtils;

// When the last progress report of any manager went out, in ticks; none yet when unset.
std::atomic<int64_t> g_lastNotificationTick{std::numeric_limits<int64_t>::min()};

// The manager whose transfer thread the calling thread is.
thread_local const RVTransferManager *t_ownThreadOf = nullptr;

} // namespace

RVTransferManager::RVTransferManager()
    : m_clock(RVTransferClock::systemClock())
{
}

RVTransferManager::~RVTransferManager()
{
    abort();
    joinThread();
}

void RVTransferManager::resetProgressThrottle()
{
    g_lastNotificationTick = std::numeric_limits<int64_t>::min();
}

int64_t RVTransferManager::retryDelayForSize(uint64_t size)
{
    // One hour per 100 MiB, computed without overflow for any size.
    const uint64_t perHundredMiB = 104857600ULL;
    const uint64_t delay = size / perHundredMiB * 3600 + size % perHundredMiB * 3600 / perHundredMiB;
    return int64_t(std::clamp<uint64_t>(delay, 30, 86400));
}

int64_t RVTransferManager::retryDelayWhileFailingTemporarily(int failures)
{
    return std::min<int64_t>(int64_t(5) << std::clamp(failures - 1, 0, 4), 40);
}

// ---------------------------------------------------------------- life cycle

uint32_t RVTransferManager::state() const
{
    std::lock_guard guard(m_stateLock);
    return m_state;
}

void RVTransferManager::setState(uint32_t state)
{
    {
        std::lock_guard guard(m_stateLock);
        m_state = state;
    }
    wake();
}

void RVTransferManager::wake()
{
    m_wakeSignal.wake();
    if (!m_threadAlive.load())
        ensureThread();
}

bool RVTransferManager::onOwnThread() const
{
    return t_ownThreadOf == this;
}

void RVTransferManager::ensureThread()
{
    if (onOwnThread())
        return;
    std::lock_guard state(m_stateLock);
    if (m_state != Running)
        return;
    std::lock_guard guard(m_threadLock);
    if (m_threadAlive.load())
        return;
    // The one that left does nothing any more that waits for anybody: joined at once.
    if (m_thread.joinable())
        m_thread.join();
    m_threadAlive = true;
    m_thread = std::thread([this] { transferThread(); });
}

void RVTransferManager::threadStopped()
{
    {
        std::lock_guard state(m_stateLock);
        std::lock_guard guard(m_threadLock);
        m_state = Stopped;
        m_threadAlive = false;
    }
    m_wakeSignal.wake();
}

bool RVTransferManager::waitForWake(std::chrono::milliseconds duration, uint64_t seen)
{
    // The transfer clock keeps the time (tests run it faster).
    std::unique_lock lock(m_wakeSignal.mutex());
    m_clock->waitFor(duration, m_wakeSignal.condition(), lock, [this, seen] { return m_wakeSignal.countLocked() != seen; });
    return m_wakeSignal.countLocked() != seen;
}

void RVTransferManager::waitUntil(const std::function<bool()> &until)
{
    for (;;) {
        const uint64_t seen = m_wakeSignal.count();
        if (until())
            return;
        // The time limit only guards against a state change made without a wake-up.
        m_wakeSignal.waitFor(std::chrono::milliseconds(250), seen);
    }
}

bool RVTransferManager::isPaused() const
{
    const uint32_t s = state();
    return s == Paused || s == PausedNoThread;
}

bool RVTransferManager::pauseRequested() const
{
    std::lock_guard guard(m_stateLock);
    return m_state == Running && m_shouldPause.load();
}

void RVTransferManager::joinThread()
{
    if (onOwnThread())
        return;
    std::lock_guard guard(m_threadLock);
    if (m_thread.joinable())
        m_thread.join();
}

void RVTransferManager::start()
{
    std::lock_guard state(m_stateLock);
    switch (m_state) {
    case PausedNoThread:
        m_pendingStart = true;
        return;
    case Running:
    case Paused:
        return;
    default:
        break;
    }
    m_state = Running; // claimed here so that a second start does nothing
    std::lock_guard guard(m_threadLock);
    if (m_thread.joinable())
        m_thread.join(); // a thread that stopped has nothing left to do
    m_shouldAbort = false;
    m_shouldPause = false;
    m_committedFirstBatch = false;
    m_threadAlive = true;
    m_thread = std::thread([this] { transferThread(); });
}

void RVTransferManager::pause(bool wait)
{
    uint32_t current;
    {
        std::lock_guard guard(m_stateLock);
        current = m_state;
        if (current == NeverStarted || current == Stopped) {
            m_prevState = current;
            m_state = PausedNoThread;
        } else if (current == Running && !m_threadAlive.load()) {
            // Nothing under way and no thread: paused at once, and resumed without one.
            m_prevState = Running;
            m_state = PausedNoThread;
            current = PausedNoThread;
        } else if (current == Running) {
            m_shouldPause = true;
        }
    }
    m_wakeSignal.wake();
    if (current != Running) {
        if (m_backupPlan)
            m_backupPlan->transferPaused();
        return;
    }
    {
        std::lock_guard guard(m_transferInfoLock);
        if (m_currentTransaction)
            m_currentTransaction->pause();
    }
    if (!wait || onOwnThread())
        return;
    // Until the thread has taken the pause, or a resume has withdrawn it.
    waitUntil([this] { return !pauseRequested(); });
}

void RVTransferManager::resume()
{
    bool withdrawn = false;
    bool startNow = false;
    {
        std::lock_guard guard(m_stateLock);
        if (m_state == Running && m_shouldPause.load()) {
            // Asked to pause and to go on again before the thread took the pause: the request
            // is withdrawn, or the thread would pause later with nobody left to resume it.
            m_shouldPause = false;
            withdrawn = true;
        } else if (m_state == Paused || m_state == PausedNoThread) {
            m_shouldPause = false;
            m_state = m_prevState;
            startNow = m_pendingStart;
            m_pendingStart = false;
        } else {
            return;
        }
    }
    wake();
    if (withdrawn) {
        // The batch was asked to pause too. Should it have stopped already, its remaining
        // files stay pending and go with the next pass.
        std::lock_guard guard(m_transferInfoLock);
        if (m_currentTransaction)
            m_currentTransaction->cancelPause();
        return;
    }
    if (m_backupPlan)
        m_backupPlan->transferResumed();
    if (startNow)
        start();
}

void RVTransferManager::abort()
{
    {
        std::lock_guard guard(m_stateLock);
        bool over = false;
        switch (m_state) {
        case NeverStarted:
        case PausedNoThread:
            m_state = Stopped;
            m_pendingStart = false;
            over = true;
            break;
        case Stopped:
            over = true;
            break;
        default:
            // A manager with nothing to do has no thread to stop.
            if (!m_threadAlive.load()) {
                m_state = Stopped;
                over = true;
            }
            break;
        }
        if (over) {
            // A thread that left may still be on its way out.
            std::lock_guard threads(m_threadLock);
            if (m_thread.joinable() && !onOwnThread())
                m_thread.join();
            return;
        }
        m_shouldAbort = true;
    }
    m_wakeSignal.wake();
    std::shared_ptr<RVTransferTransaction> transaction;
    {
        std::lock_guard guard(m_transferInfoLock);
        transaction = m_currentTransaction;
    }
    // The transfer thread needs the info lock while the batch winds down: never hold it here.
    if (transaction)
        transaction->abort();
    if (onOwnThread())
        return; // asked from a callback of the thread itself: it stops at its next check
    waitUntil([this] { return state() == Stopped; });
    joinThread();
}

RVTransferManager::PausePoint RVTransferManager::pausePoint(bool betweenPasses, uint64_t *seenThen)
{
    if (m_shouldAbort.exchange(false))
        return PausePoint::Abort;
    if (m_shouldPause.load()) {
        // A paused plan records nothing: the record of the last batch is done first; nothing
        // of the destination stays open while it waits.
        finishRecording();
        dropKeptFolders();
        {
            // Taking the request and entering the paused state are one step, so that a resume
            // always finds one or the other and a waiting pause(true) never leaves too early.
            std::lock_guard guard(m_stateLock);
            if (!m_shouldPause.exchange(false))
                return PausePoint::GoOn;
            m_prevState = m_state;
            m_state = Paused;
        }
        m_wakeSignal.wake(); // a caller of pause(true) waits for this
        if (m_backupPlan)
            m_backupPlan->transferPaused();
    } else if (state() != Paused) {
        return PausePoint::GoOn;
    }
    // Paused now, or still (the thread could not leave a moment ago).
    const int64_t pausedAt = m_clock->ticks();
    for (;;) {
        const uint64_t seen = m_wakeSignal.count();
        if (m_shouldAbort.exchange(false))
            return PausePoint::Abort;
        if (state() != Paused)
            return PausePoint::GoOn;
        // A long pause (a destination away) holds no thread.
        if (betweenPasses && m_clock->ticks() - pausedAt >= kLeaveAfterTicks) {
            if (seenThen)
                *seenThen = seen;
            return PausePoint::MayLeave;
        }
        waitForWake(std::chrono::milliseconds(500), seen);
    }
}

void RVTransferManager::raiseAborted()
{
    RVException::raise(QLatin1String(kRVAbortedException), QStringLiteral("Transfer manager has been aborted"));
}

// ---------------------------------------------------------------- counters

void RVTransferManager::pendingWorkArrived()
{
    ++m_pendingChanges;
    wake();
}

void RVTransferManager::recountPendingBetweenBatches()
{
    m_recountPending = true;
    wake();
}

void RVTransferManager::recountPending(RVBackupDBManager &db)
{
    const uint32_t pending = Attr::backupFlagsIsPendingMask;
    const uint32_t failed = Attr::backupFlagsBackupFailedMask;
    setPendingNotFailedCount(db.numberOfFSItemsFromTable(db.filesTable(), pending, failed));
    setPendingNotFailedSize(db.sizeOfFSItemsFromTable(db.filesTable(), pending, failed));
    setPendingFailedCount(db.numberOfFSItemsFromTable(db.filesTable(), pending | failed, 0));
    setPendingFailedSize(db.sizeOfFSItemsFromTable(db.filesTable(), pending | failed, 0));
}

void RVTransferManager::incPendingNotFailed(uint32_t count, uint64_t size)
{
    {
        std::lock_guard guard(m_countersLock);
        m_pendingNotFailedCount += count;
        m_pendingNotFailedSize += size;
    }
    pendingWorkArrived();
    if (m_backupPlan)
        m_backupPlan->pendingFilesChanged();
}

void RVTransferManager::incPendingFailed(uint32_t count, uint64_t size)
{
    {
        std::lock_guard guard(m_countersLock);
        m_pendingFailedCount += count;
        m_pendingFailedSize += size;
    }
    pendingWorkArrived();
    if (m_backupPlan)
        m_backupPlan->pendingFilesChanged();
}

namespace {

bool decrement(uint32_t &countField, uint64_t &sizeField, uint32_t count, uint64_t size)
{
    if (count > countField) {
        RVLOG_ERROR(QStringLiteral("Attempting to decrement %1 pending files from %2").arg(count).arg(countField));
        return false;
    }
    if (size > sizeField) {
        RVLOG_ERROR(QStringLiteral("Attempting to decrement %1 pending bytes from %2").arg(size).arg(sizeField));
        return false;
    }
    countField -= count;
    sizeField -= size;
    return true;
}

} // namespace

void RVTransferManager::decPendingNotFailed(uint32_t count, uint64_t size)
{
    {
        std::lock_guard guard(m_countersLock);
        decrement(m_pendingNotFailedCount, m_pendingNotFailedSize, count, size);
    }
    if (m_backupPlan)
        m_backupPlan->pendingFilesChanged();
}

void RVTransferManager::decPendingFailed(uint32_t count, uint64_t size)
{
    {
        std::lock_guard guard(m_countersLock);
        decrement(m_pendingFailedCount, m_pendingFailedSize, count, size);
    }
    if (m_backupPlan)
        m_backupPlan->pendingFilesChanged();
}

#define RV_SET_COUNTER(method, field, type)                                                                  \
    void RVTransferManager::method(type value)                                                               \
    {                                                                                                        \
        {                                                                                                    \
            std::lock_guard guard(m_countersLock);                                                           \
            field = value;                                                                                   \
        }                                                                                                    \
        pendingWorkArrived();                                                                                \
        if (m_backupPlan)                                                                                    \
            m_backupPlan->pendingFilesChanged();                                                             \
    }
RV_SET_COUNTER(setPendingNotFailedCount, m_pendingNotFailedCount, uint32_t)
RV_SET_COUNTER(setPendingNotFailedSize, m_pendingNotFailedSize, uint64_t)
RV_SET_COUNTER(setPendingFailedCount, m_pendingFailedCount, uint32_t)
RV_SET_COUNTER(setPendingFailedSize, m_pendingFailedSize, uint64_t)
#undef RV_SET_COUNTER

void RVTransferManager::resetPending()
{
    {
        std::lock_guard guard(m_countersLock);
        m_pendingNotFailedCount = 0;
        m_pendingNotFailedSize = 0;
        m_pendingFailedCount = 0;
        m_pendingFailedSize = 0;
    }
    pendingWorkArrived();
    if (m_backupPlan)
        m_backupPlan->pendingFilesChanged();
}

uint32_t RVTransferManager::pendingNotFailedCount() const
{
    std::lock_guard guard(m_countersLock);
    return m_pendingNotFailedCount;
}

uint64_t RVTransferManager::pendingNotFailedSize() const
{
    std::lock_guard guard(m_countersLock);
    return m_pendingNotFailedSize;
}

uint32_t RVTransferManager::pendingFailedCount() const
{
    std::lock_guard guard(m_countersLock);
    return m_pendingFailedCount;
}

uint64_t RVTransferManager::pendingFailedSize() const
{
    std::lock_guard guard(m_countersLock);
    return m_pendingFailedSize;
}

// ---------------------------------------------------------------- the thread

void RVTransferManager::makeHelpers()
{
    const auto scope = [opener = m_sourceOpener](const std::function<void()> &body) {
        const RVSourceReader::Scope reader(opener);
        RVThreadPriority::setCurrentThreadPriority(kThreadPriority);
        body();
    };
    m_workers = std::make_shared<RVWorkerPool>(scope);
    m_planner = std::make_unique<RVTaskThread>(scope);
    m_reader = std::make_unique<RVTaskThread>(scope);
    m_recorder = std::make_unique<RVTaskThread>(scope);
}

void RVTransferManager::dropHelpers()
{
    // The planner's and the reader's tasks under way are over before the run is (they use the plan).
    m_workers.reset();
    m_planner.reset();
    m_reader.reset();
    m_recorder.reset();
}

bool RVTransferManager::leave(uint64_t seen, uint32_t expected, uint32_t leaving)
{
    // Everything of the thread ends first, while nobody waits for it; what is left after the
    // decision below is only to return.
    finishRecording();
    dropKeptFolders();
    dropHelpers();
    {
        std::lock_guard state(m_stateLock);
        std::lock_guard guard(m_threadLock);
        if (m_state == expected && !m_shouldPause.load() && !m_shouldAbort.load() && m_wakeSignal.count() == seen) {
            m_state = leaving;
            m_threadAlive = false;
            return true;
        }
    }
    makeHelpers();
    return false;
}

void RVTransferManager::transferThread()
{
    RVThreadName::set("rv-transfer");
    t_ownThreadOf = this;
    m_hasRun = true;
    m_keyChecked = false;
    m_refusal.reset();
    m_queriedOnce = false;
    try {
        if (!m_backupPlan)
            RVException::raise(QLatin1String(kRVInternalException), QStringLiteral("Transfer manager has no plan"));
        m_filesPerBatch = (m_backupPlan->destinationCreatorPermissions() & 1) ? 50 : 1;
        // Source files are opened with their owner's rights, never with the daemon's; the
        // workers of a batch open them the same way, at the same priority.
        m_sourceOpener = ownerOpener(m_backupPlan->sourceOwnerUID(), m_backupPlan->sourceOwnerGID());
        const RVSourceReader::Scope reader(m_sourceOpener);
        RVThreadPriority::setCurrentThreadPriority(kThreadPriority);
        // The source-file monitor the uploads share, kept between batches (it would otherwise
        // end with each batch's last upload and start again with the next).
        const auto monitor = m_backupPlan->fileMonitor();
        // The batches' extra copy workers, the planner and the recorder, kept from one batch to
        // the next (a batch is over in a few milliseconds when its files are small: starting
        // threads for each costs more than some of its copies).
        makeHelpers();
        const auto workersGone = qScopeGuard([this] {
            m_workers.reset();
            m_planner.reset();
            m_reader.reset();
        });
        runPasses();
    } catch (const Left &) {
        return; // nothing is under way, and nothing here is touched any more
    } catch (const RVException &e) {
        RVLOG_CAUGHT(QStringLiteral("Exception caught "), e);
    } catch (const std::exception &e) {
        RVLOG_ERROR(QStringLiteral("Exception caught in the transfer thread: %1").arg(QString::fromUtf8(e.what())));
    }
    finishRecording();
    m_recorder.reset();
    dropKeptFolders(); // every batch is over by now: nothing should be left, whatever stopped it
    {
        std::lock_guard guard(m_transferInfoLock);
        m_currentTransaction.reset();
        m_batchItems.clear();
        m_batchPendingFiles.clear();
    }
    threadStopped();
}

void RVTransferManager::runPasses()
{
    RVTransferSource &plan = *m_backupPlan;
    int64_t lastBatchStart = m_clock->ticks();
    RVFSItemArray working;
    m_lastPassSent = false;
    // A sweep takes the pending rows in the catalog's order, a pass after the other, while the
    // last passes' records go on: their rows are behind it. It ends, and every copy made is
    // recorded, before the pending rows are asked for from the start again.
    uint32_t sweptUpTo = 0; // the last row a sweep took; 0 when none is under way
    // The rows after `sweptUpTo`, read while the pass before them copies.
    struct Rows {
        RVFSItemArray items;
        uint32_t upTo = 0;
    };
    std::future<Rows> nextRows;
    uint32_t nextRowsAfter = 0;
    bool passesUntold = false; // passes of the sweep went without the plan hearing they are over
    // Every copy recorded, then the plan told that its passes are over.
    const auto passesOver = [&] {
        finishRecording();
        sweptUpTo = 0;
        passesUntold = false;
        plan.transferBatchCompleted();
    };
    const auto endSweep = [&] {
        if (passesUntold) {
            passesOver();
        } else if (sweptUpTo != 0) {
            finishRecording();
            sweptUpTo = 0;
        }
    };
    // Since when nothing was pending, in ticks; 0 while something was.
    int64_t idleSince = 0;
    // Leaves when the state is still `expected` and nothing came since `seen`; a sweep under
    // way is recorded first, and a read of rows ahead is over.
    const auto leaveIfQuiet = [&](uint64_t seen, uint32_t expected, uint32_t leaving) {
        endSweep();
        if (nextRows.valid())
            nextRows.wait();
        nextRows = {};
        if (leave(seen, expected, leaving))
            throw Left{};
    };
    // Every wait is cut short by a wake-up: new pending work, a pause, a resume, an abort.
    for (;;) {
        const uint64_t seen = m_wakeSignal.count();
        uint64_t seenPaused = seen;
        switch (pausePoint(true, &seenPaused)) {
        case PausePoint::Abort:
            raiseAborted();
        case PausePoint::MayLeave:
            leaveIfQuiet(seenPaused, Paused, PausedNoThread);
            continue;
        case PausePoint::GoOn:
            break;
        }
        if (sweptUpTo == 0 && m_recountPending.exchange(false)) {
            if (auto db = plan.dbManager()) {
                try {
                    recountPending(*db);
                } catch (const RVException &e) {
                    RVLOG_CAUGHT(e);
                }
            }
        }

        // 1. A full batch goes at once; a short one once the pending files stop growing for a
        //    moment (a change is stored as soon as the scan of its folder is done), or at the
        //    latest 4 s after the last batch began.
        bool partial = false;
        const uint32_t notFailed = pendingNotFailedCount();
        if (notFailed < m_filesPerBatch) {
            endSweep(); // a sweep goes on while full batches are pending
            if (!m_initialUploadHasCompleted && notFailed == 0 && !plan.scanAddsFiles()) {
                m_initialUploadHasCompleted = true;
                plan.initialUploadCompleted();
            }
            if (uint64_t(notFailed) + pendingFailedCount() == 0) {
                // Nothing to send for a while: the thread goes until something comes.
                const int64_t now = m_clock->ticks();
                if (idleSince == 0)
                    idleSince = now;
                else if (now - idleSince >= kLeaveAfterTicks)
                    leaveIfQuiet(seen, Running, Running);
                waitForWake(std::chrono::seconds(1), seen);
                continue;
            }
            idleSince = 0;
            if (notFailed > 0 && m_clock->ticks() - lastBatchStart < kBatchIntervalTicks) {
                if (waitForWake(std::chrono::milliseconds(kQuietTicks * 1000 / 60), seen))
                    continue; // still growing, or woken for a pause or an abort: look again
            } else if (notFailed == 0 && m_clock->ticks() - lastBatchStart < kBatchIntervalTicks) {
                // Only failed files: no hurry.
                waitForWake(std::chrono::seconds(1), seen);
                continue;
            }
            partial = true;
        }

        // 2. The pending files: at once while there is work, else at most once per 4 s
        //    unless new work arrived since the last query.
        RVFSItemArray fetched;
        const int64_t now = m_clock->ticks();
        auto db = plan.dbManager();
        if (!db) {
            waitForWake(std::chrono::seconds(1), seen);
            continue;
        }
        const bool newWork = m_pendingChanges.load() != m_pendingChangesQueried;
        if (!m_queriedOnce || m_lastPassSent || newWork || now - m_lastQueryTime > kQueryIntervalTicks) {
            m_pendingChangesQueried = m_pendingChanges.load();
            m_lastPassSent = false;
            try {
                const uint64_t expected = std::min<uint64_t>(uint64_t(pendingNotFailedCount()) + pendingFailedCount(), m_queryLimit);
                const bool fromStart = sweptUpTo == 0;
                if (!fromStart && nextRows.valid() && nextRowsAfter == sweptUpTo) {
                    Rows rows = nextRows.get();
                    fetched = std::move(rows.items);
                    sweptUpTo = rows.upTo;
                } else {
                    fetched = db->getFSItemsFromTable_havingBackupFlags_startingFromRecordUID(
                        db->filesTable(), Attr::backupFlagsIsPendingMask, sweptUpTo, m_queryLimit);
                }
                nextRows = {};
                // A full pass is likely followed by another, whose rows are read while this one
                // copies (none of this pass's rows is among them; a scan's change to one meanwhile
                // is met as a change during its copy, or by the next sweep).
                if (fetched.size() >= m_queryLimit && m_reader) {
                    auto made = std::make_shared<std::promise<Rows>>();
                    auto future = made->get_future();
                    if (m_reader->post([made, db, after = sweptUpTo, limit = m_queryLimit] {
                            try {
                                Rows rows{{}, after};
                                rows.items = db->getFSItemsFromTable_havingBackupFlags_startingFromRecordUID(
                                    db->filesTable(), Attr::backupFlagsIsPendingMask, rows.upTo, limit);
                                made->set_value(std::move(rows));
                            } catch (...) {
                                made->set_exception(std::current_exception());
                            }
                        })) {
                        nextRows = std::move(future);
                        nextRowsAfter = sweptUpTo;
                    }
                }
                if (!fromStart && fetched.empty()) {
                    // Past the last pending row: the records under way first, then from the start.
                    endSweep();
                    m_lastPassSent = true;
                    continue;
                }
                if (fromStart && fetched.empty())
                    m_transferredFirstBatch = true;
                if (fromStart && fetched.size() < expected) {
                    recountPending(*db);
                    m_pendingChangesQueried = m_pendingChanges.load(); // no new work, only counted again
                    RVLOG_INFO(QStringLiteral("Refreshed the pending files counter because it had an invalid value"));
                }
                m_lastQueryTime = now;
                m_queriedOnce = true;
            } catch (const RVException &e) {
                RVLOG_CAUGHT(e);
                fetched.clear();
            }
            if (fetched.empty())
                endSweep();
        } else {
            // The last query is too recent and found nothing to send: wait for new work or
            // for the next query rather than spin.
            waitForWake(std::chrono::milliseconds((kQueryIntervalTicks - (now - m_lastQueryTime)) * 1000 / 60 + 1), seen);
            continue;
        }

        // 3. Never-failed files first, then failed uploads that are due for another try.
        const bool connected = !fetched.empty() && plan.isDestinationConnected();
        if (connected) {
            for (const auto &item : fetched)
                if (item && !Attr::backupFlagsBackupFailed(item->backupFlags()))
                    working.push_back(item);
            QMap<QString, std::shared_ptr<RVErrorInfo>> failures;
            bool haveFailures = false;
            for (const auto &item : fetched) {
                if (!item)
                    continue;
                const uint32_t flags = item->backupFlags();
                const uint32_t operation = Attr::backupFlagsBackupOperation(flags);
                if (!Attr::backupFlagsBackupFailed(flags) || Attr::backupFlagsBackupFailedNoRetry(flags)
                    || (operation != 0 && operation != 2))
                    continue;
                if (!haveFailures) {
                    failures = plan.failedTransferRecords();
                    haveFailures = true;
                }
                const QString path = pathForItem(*item);
                if (!path.isEmpty() && retryIsDue(*item, path, failures))
                    working.push_back(item);
            }
        }
        if (working.empty()) {
            endSweep(); // what was fetched is asked for again
            waitForWake(std::chrono::seconds(1), seen);
            continue;
        }

        // 4. A secure plan uploads only with the right key and to a destination that encrypts.
        if (plan.isSecure()) {
            if (auto refusal = secureRefusal()) {
                (void)refusal;
                working.clear();
                endSweep();
                waitForWake(std::chrono::seconds(1), seen);
                continue;
            }
        }

        // 5. Progress baseline.
        uint64_t workingBytes = 0;
        for (const auto &item : working)
            if (auto file = std::dynamic_pointer_cast<RVFileItem>(item))
                workingBytes += file->size() + file->resForkSize();
        bool initialWillBegin = false;
        {
            std::lock_guard guard(m_transferInfoLock);
            if (m_initialUploadHasCompleted) {
                m_transferStartTickCount = m_clock->ticks();
                m_transferredBytes = 0;
                m_totalBytes = workingBytes;
            } else if (!m_committedFirstBatch) {
                m_totalBytes = pendingNotFailedSize() + pendingFailedSize();
                m_transferStartTickCount = m_clock->ticks();
                m_transferredBytes = 0;
                initialWillBegin = true;
            } else {
                // A first scan that hands its files over makes the first upload grow.
                m_totalBytes = std::max(m_totalBytes, m_transferredBytes + pendingNotFailedSize() + pendingFailedSize());
            }
        }
        if (initialWillBegin)
            plan.initialUploadWillBegin();
        m_pendingCount = uint32_t(working.size());

        // 6. The batches.
        plan.transferBatchWillBegin();
        size_t offset = 0;
        // The batch that starts at `from`, and whether one does.
        const auto batchFollowsAt = [&](size_t from) { return (partial && from < working.size()) || working.size() - from >= m_filesPerBatch; };
        const auto batchAt = [&](size_t from) {
            const size_t take = std::min<size_t>(m_filesPerBatch, working.size() - from);
            return RVFSItemArray(working.begin() + qsizetype(from), working.begin() + qsizetype(from + take));
        };
        // The operations of the batch after the one copying, made meanwhile by the planner.
        std::future<BatchOperations> following;
        while (batchFollowsAt(offset)) {
            const RVFSItemArray batch = batchAt(offset);
            offset += batch.size();
            BatchOperations operations = following.valid() ? following.get() : batchOperations(batch);
            if (batchFollowsAt(offset)) {
                auto made = std::make_shared<std::promise<BatchOperations>>();
                auto future = made->get_future();
                // What making them throws comes out where they are taken, as when made there.
                if (m_planner && m_planner->post([this, made, after = batchAt(offset)] {
                        try {
                            made->set_value(batchOperations(after));
                        } catch (...) {
                            made->set_exception(std::current_exception());
                        }
                    }))
                    following = std::move(future);
                // else no thread to be had: made when its turn comes.
            }

            // Odd from the first copy until the catalog records the batch, also when it is cut
            // short; a batch's record may still be under way while the next one copies.
            batchBegins();
            auto batchOver = qScopeGuard([this] { batchEnds(); });
            auto transaction = RVTransferTransaction::transaction();
            transaction->setDelegate(this);
            if (const auto fileManager = plan.transferFileManager())
                transaction->setConcurrency(fileManager->concurrentUploads(), m_workers);
            {
                std::lock_guard guard(m_transferInfoLock);
                m_batchPendingFiles = batch;
            }
            transaction->performOperations(registerBatchOperations(std::move(operations)));
            lastBatchStart = m_clock->ticks();
            {
                std::lock_guard guard(m_transferInfoLock);
                m_currentTransaction = transaction;
            }
            if (checkAbortPause())
                raiseAborted();
            transaction->commit();
            // Stored files free room in the catalog's pending list: query again at once. A
            // batch that stored nothing leaves the next query to its period.
            if (!transaction->completedOperations().empty())
                m_lastPassSent = true;
            m_transferredFirstBatch = true;
            m_committedFirstBatch = true;
            {
                std::lock_guard guard(m_transferInfoLock);
                m_transferredBytes += transaction->transferredBytes();
            }
            // This batch's record goes on while the next batch copies (its files are on the disk
            // before it is recorded). Batches that end while a record is under way wait for the
            // next one and share its flush of the disk (up to a limit, which waits for it).
            batchOver.dismiss();
            queueRecord(true);
            if (m_queuedRecords.size() >= kMaxQueuedRecords)
                waitForRecorder();
            if (recorderIsFree())
                startRecording();
            // A pause asked for now is taken between passes, where a long one holds no thread:
            // the files of the pass not sent yet stay pending and come with the next query.
            const bool pausing = m_shouldPause.load() && !m_shouldAbort.load();
            const bool stop = !pausing && checkAbortPause();
            {
                std::lock_guard guard(m_transferInfoLock);
                m_currentTransaction.reset();
                m_batchPendingFiles.clear();
                m_batchItems.clear();
            }
            if (stop) {
                finishRecording();
                raiseAborted();
            }
            if (pausing)
                break;
        }
        // A full pass whose files all went on to be copied leaves the sweep to the next pass.
        // Otherwise every batch of the pass is recorded before the catalog is asked again; files
        // left over stay pending and come back with a later query.
        const bool sweepGoesOn = sweptUpTo != 0 && fetched.size() >= m_queryLimit && offset == working.size();
        working.clear();
        if (sweepGoesOn)
            passesUntold = true;
        else
            passesOver();
    }
}

void RVTransferManager::batchBegins()
{
    std::lock_guard guard(m_batchesLock);
    if (m_batchesUnderWay++ > 0)
        return;
    ++m_batchSequence;
    // The destination may keep the folders the batches reach until the last of them is over.
    m_foldersKeptBy = m_backupPlan ? m_backupPlan->transferFileManager() : nullptr;
    if (m_foldersKeptBy)
        m_foldersKeptBy->beginKeepingFolders();
}

void RVTransferManager::batchEnds()
{
    std::lock_guard guard(m_batchesLock);
    if (m_batchesUnderWay == 0 || --m_batchesUnderWay > 0)
        return;
    // No batch under way: nothing of the destination stays open (its volume may be unmounted).
    if (m_foldersKeptBy) {
        m_foldersKeptBy->endKeepingFolders();
        m_foldersKeptBy.reset();
    }
    ++m_batchSequence;
}

void RVTransferManager::dropKeptFolders()
{
    std::shared_ptr<RVDeviceFileManagement> keeper;
    {
        std::lock_guard guard(m_batchesLock);
        keeper = m_foldersKeptBy;
    }
    if (keeper)
        keeper->dropKeptFolders();
}

void RVTransferManager::queueRecord(bool endsBatch)
{
    m_queuedRecords.push_back(QueuedRecord{std::move(m_pendingRecord), endsBatch});
    m_pendingRecord = BatchRecord();
}

bool RVTransferManager::recorderIsFree()
{
    return !m_recorder || m_recorder->idle();
}

void RVTransferManager::startRecording()
{
    std::vector<QueuedRecord> records;
    records.swap(m_queuedRecords);
    if (records.empty())
        return;
    const auto run = [this, records = std::move(records)] {
        // One flush of the destination's disk for every batch taken here: the catalog may only
        // say "stored" for copies that reached it. Where lists are named after the flush, a
        // second one makes their names durable in turn.
        const auto flushStarted = std::chrono::steady_clock::now();
        const bool needsSync = std::any_of(records.begin(), records.end(), [](const QueuedRecord &r) { return r.record.needsSync; });
        bool flushed = !needsSync || flushDestination();
        QSet<const RVFSItem *> notStored;
        bool named = false;
        for (const QueuedRecord &queued : records) {
            for (const auto &[operation, item] : queued.record.unnamed) {
                try {
                    if (!flushed)
                        operation->abandonUnnamedFiles();
                    else if (operation->nameUnnamedFiles())
                        named = true;
                    else
                        notStored.insert(item);
                } catch (const std::exception &e) {
                    RVLOG_ERROR(QStringLiteral("Exception caught while naming a batch's lists: %1").arg(QString::fromUtf8(e.what())));
                    notStored.insert(item);
                }
            }
        }
        if (flushed && named)
            flushed = flushDestination();
        m_backupPlan->destinationFlushed(flushed);
        if (!flushed || !notStored.isEmpty()) {
            // What is not recorded stays pending, and is counted so again before the next sweep.
            recountPendingBetweenBatches();
        }
        for (const QueuedRecord &queued : records) {
            try {
                // A batch whose flush failed is not recorded: its files are stored again.
                if (queued.record.catalog && flushed)
                    queued.record.catalog(notStored);
            } catch (const RVException &e) {
                RVLOG_CAUGHT(QStringLiteral("Exception caught while recording a batch."), e);
            } catch (const std::exception &e) {
                RVLOG_ERROR(QStringLiteral("Exception caught while recording a batch: %1").arg(QString::fromUtf8(e.what())));
            }
        }
        try {
            // The plan's own record of the batches (statistics, settings on the destination).
            m_backupPlan->makePersistentBatch();
        } catch (const RVException &e) {
            RVLOG_CAUGHT(QStringLiteral("Exception caught while recording a batch."), e);
        } catch (const std::exception &e) {
            RVLOG_ERROR(QStringLiteral("Exception caught while recording a batch: %1").arg(QString::fromUtf8(e.what())));
        }
        for (const QueuedRecord &queued : records)
            if (queued.endsBatch)
                batchEnds();
        // Flushes are spaced: the batches that end meanwhile wait for the next one together
        // (a flush holds what it writes back for a while, and the copies under way with it).
        // The end of a pass, a pause or a stop does not wait for the spacing.
        if (needsSync) {
            std::unique_lock lock(m_recorderMutex);
            m_recorderWake.wait_until(lock, flushStarted + kFlushSpacing, [this] { return m_recorderHurry; });
        }
    };
    if (m_recorder && m_recorder->post(run))
        return;
    // No thread to be had: recorded here and now, without waiting for the spacing.
    {
        std::lock_guard lock(m_recorderMutex);
        m_recorderHurry = true;
    }
    run();
    std::lock_guard lock(m_recorderMutex);
    m_recorderHurry = false;
}

bool RVTransferManager::flushDestination()
{
    try {
        if (auto fileManager = m_backupPlan->transferFileManager(); fileManager && !fileManager->synchronize()) {
            RVLOG_ERROR(QStringLiteral("The destination did not confirm that the batch reached its disk: the batch is not "
                                       "recorded and its files are stored again"));
            return false;
        }
        return true;
    } catch (const RVException &e) {
        RVLOG_CAUGHT(QStringLiteral("Exception caught while flushing the destination."), e);
        return false;
    }
}

void RVTransferManager::waitForRecorder()
{
    if (!m_recorder)
        return;
    {
        std::lock_guard lock(m_recorderMutex);
        m_recorderHurry = true;
    }
    m_recorderWake.notify_all();
    m_recorder->waitIdle();
    std::lock_guard lock(m_recorderMutex);
    m_recorderHurry = false;
}

void RVTransferManager::finishRecording()
{
    waitForRecorder();
    // A batch cut short before it was handed on (its span already ended) is recorded too.
    if (m_pendingRecord.catalog || m_pendingRecord.needsSync || !m_pendingRecord.unnamed.empty())
        queueRecord(false);
    if (m_queuedRecords.empty())
        return;
    startRecording();
    waitForRecorder();
}

bool RVTransferManager::retryIsDue(const RVFSItem &item, const QString &path,
                                   const QMap<QString, std::shared_ptr<RVErrorInfo>> &failures)
{
    (void)item;
    const int64_t size = Attr::fileSizeFromPath(path);
    if (size < 0)
        return false; // gone from the source
    const auto found = failures.constFind(path);
    if (found == failures.constEnd() || !found.value() || !found.value()->timestamp().isValid())
        return true; // no failure time on record: try again now, which records one
    const QDateTime failedAt = found.value()->timestamp();
    const QDateTime now = m_clock->now();
    if (failedAt > now)
        return false;
    int64_t delay = retryDelayForSize(uint64_t(size));
    {
        std::lock_guard guard(m_temporaryFailuresLock);
        if (const auto temporary = m_temporaryFailures.constFind(path); temporary != m_temporaryFailures.constEnd())
            delay = retryDelayWhileFailingTemporarily(temporary.value());
    }
    // Tests shorten the delay to see a failed file tried again.
    const std::optional<int> seconds = RVTestSeams::number("RAVLO_RETRY_DELAY_S");
    if (seconds && *seconds >= 0)
        delay = *seconds;
    return failedAt.secsTo(now) >= delay;
}

std::optional<RVTransferRefusal> RVTransferManager::secureRefusal()
{
    RVTransferSource &plan = *m_backupPlan;
    const auto fileManager = plan.transferFileManager();
    std::optional<RVTransferRefusal> refusal;
    if (plan.password().isEmpty())
        refusal = RVTransferRefusal::NoPassword;
    else if (!fileManager || !fileManager->transformsContent())
        refusal = RVTransferRefusal::CannotEncrypt;
    else if (!plan.cipherKeys())
        // The plan opens its keys against the check value on the destination when it connects.
        refusal = RVTransferRefusal::WrongKey;
    const bool changed = !m_keyChecked || refusal != m_refusal;
    m_keyChecked = true;
    m_refusal = refusal;
    if (refusal && changed) {
        RVLOG_ERROR(QStringLiteral("Transfers of a secure plan are held back: %1")
                        .arg(*refusal == RVTransferRefusal::WrongKey      ? QStringLiteral("the password does not match the destination")
                             : *refusal == RVTransferRefusal::NoPassword ? QStringLiteral("the password is not available")
                                                                          : QStringLiteral("the destination cannot encrypt")));
        plan.secureTransfersRefused(*refusal);
    }
    return refusal;
}

// ---------------------------------------------------------------- operations

RVDirectoryMapping &RVTransferManager::directoryMapping()
{
    return m_directoryMapping ? *m_directoryMapping : RVDirectoryMapping::sharedInstance();
}

QString RVTransferManager::pathForItem(const RVFSItem &item)
{
    const QString folder = directoryMapping().pathForDirectoryId(item.parentId());
    if (folder.isEmpty())
        return QString();
    return folder.endsWith(QLatin1Char('/')) ? folder + item.name() : folder + QLatin1Char('/') + item.name();
}

RVTransferManager::BatchOperations RVTransferManager::batchOperations(const RVFSItemArray &items)
{
    BatchOperations out;
    out.reserve(items.size());
    m_backupPlan->batchMappingWillBegin();
    const auto mapped = qScopeGuard([this] { m_backupPlan->batchMappingCompleted(); });
    for (const auto &item : items)
        if (auto operation = transferOperationWithFileItem(item))
            out.emplace_back(std::move(operation), item);
    return out;
}

std::vector<RVTransferOperationPtr> RVTransferManager::registerBatchOperations(BatchOperations &&built)
{
    std::vector<RVTransferOperationPtr> operations;
    operations.reserve(built.size());
    std::lock_guard guard(m_transferInfoLock);
    for (auto &[operation, item] : built) {
        m_batchItems[operation.get()] = item;
        operations.push_back(std::move(operation));
    }
    return operations;
}

RVTransferOperationPtr RVTransferManager::transferOperationWithFileItem(const RVFSItemPtr &item)
{
    auto file = std::dynamic_pointer_cast<RVFileItem>(item);
    if (!file)
        return nullptr;
    const uint32_t operation = Attr::backupFlagsBackupOperation(file->backupFlags());
    const QString path = pathForItem(*file);
    if (path.isEmpty())
        return nullptr;
    RVTransferOperationPtr built;
    if (operation == 0 || operation == 2)
        built = uploadOperationWithFileItem(file, path, operation);
    else if (operation == 3)
        built = metadataChangedOperationWithFileItem(file, path);
    if (built && Attr::backupFlagsBackupFailed(file->backupFlags()))
        built->setWasFailed(true);
    if (built && operation != 3)
        built->setPendingSize(file->size() + file->resForkSize());
    return built;
}

RVTransferOperationPtr RVTransferManager::uploadOperationWithFileItem(const std::shared_ptr<RVFileItem> &item,
                                                                      const QString &path, uint32_t backupOperation)
{
    RVTransferSource &plan = *m_backupPlan;
    auto version = RVVersionInfo::versionInfo();
    version->generateId();
    version->setEncrypted(PlistValue::fromBool(false)); // the upload says what it stored
    version->setActualSize(PlistValue::fromUInt64(item->size()));
    version->setOriginalSize(PlistValue::fromUInt64(item->size()));
    version->setLastModifiedDate(Attr::utcDateFromAbsoluteTime(item->lastModifiedDate()));
    version->setVersionCreationDate(m_clock->now());
    // Its creation, attribute change and access dates are taken by the upload with the
    // source's state it copies (one look-up of the file there instead of one more here).
    version->setVersionType(PlistValue::fromInt32(backupOperation == 0 ? 0 : 1));
    version->setOriginalPath(path);
    auto metadata = RVFileMetadataInfo::fileMetadataInfo();
    metadata->generateId();
    metadata->setupWithFileItem(*item);
    version->setMetadata(RVFileMetadataList{metadata});

    auto upload = RVUploadOperation::operation();
    upload->setFileItem(item);
    upload->setPath(path);
    upload->setDestPath(plan.mapFilename(path, false));
    const auto fileManager = plan.transferFileManager();
    upload->setDeviceFileManager(fileManager);
    upload->setNamesAfterFlush(fileManager && fileManager->namesFilesAfterFlush());
    upload->setFileMonitor(plan.fileMonitor());
    upload->setVersionInfo(version);
    upload->setMaxVersions(plan.maxVersions());
    const bool secure = plan.isSecure();
    upload->setIsSecure(secure);
    if (secure)
        upload->setKeys(plan.cipherKeys());
    {
        std::lock_guard guard(m_temporaryFailuresLock);
        upload->setCutOffsInARow(m_cutOffs.value(path));
    }
    return upload;
}

RVTransferOperationPtr RVTransferManager::metadataChangedOperationWithFileItem(const std::shared_ptr<RVFileItem> &item,
                                                                               const QString &path)
{
    RVTransferSource &plan = *m_backupPlan;
    auto metadata = RVFileMetadataInfo::fileMetadataInfo();
    metadata->generateId();
    metadata->setupWithFileItem(*item);
    auto operation = RVMetadataChangedOperation::operation();
    operation->setFileMetadataInfo(metadata);
    operation->setPath(path);
    operation->setDestPath(plan.mapFilename(path, false));
    const auto fileManager = plan.transferFileManager();
    operation->setDeviceFileManager(fileManager);
    operation->setNamesAfterFlush(fileManager && fileManager->namesFilesAfterFlush());
    operation->setMaxVersions(plan.maxVersions());
    if (plan.isSecure())
        operation->setKeys(plan.cipherKeys());
    return operation;
}

// ---------------------------------------------------------------- progress

std::shared_ptr<RVTransferInfo> RVTransferManager::transferInfo()
{
    std::lock_guard guard(m_transferInfoLock);
    if (!m_currentTransaction)
        return nullptr;
    auto info = RVTransferInfo::transferInfo();
    info->setId(QString(""));
    uint64_t bytes = 0;
    m_currentTransaction->lockTransactionInfo();
    info->setFilePath(m_currentTransaction->filePath());
    bytes = m_transferredBytes + m_currentTransaction->transferredBytes();
    m_currentTransaction->unlockTransactionInfo();

    const double elapsed = double(m_clock->ticks() - m_transferStartTickCount) / 60.0;
    const uint32_t pending = uint32_t(std::min<uint64_t>(uint64_t(pendingNotFailedCount()) + pendingFailedCount(), 0xFFFFFFFFu));
    const uint32_t selected = m_pendingCount.load();
    int64_t speed = elapsed > 0 ? int64_t(double(bytes) / elapsed) : 0;
    if (speed == 0 && elapsed > 0) {
        // No bytes yet: the rate of finished files, sent negative.
        const int32_t filesDone = int32_t(pending - selected);
        speed = int64_t(double(filesDone) / elapsed);
    }
    info->setTransferSpeedBps(PlistValue::fromInt64(speed));
    info->setTransferFilesCount(PlistValue::fromUInt64(selected));
    info->setTransferredFilesCount(PlistValue::fromUInt64(uint32_t(selected - pending)));
    info->setTotalBytes(PlistValue::fromUInt64(m_totalBytes));
    info->setTransferredBytes(PlistValue::fromUInt64(bytes));
    return info;
}

// ---------------------------------------------------------------- transaction callbacks

void RVTransferManager::transferTransactionTransferredBytes(RVTransferTransaction &transaction, bool interrupted)
{
    (void)transaction;
    const int64_t now = m_clock->ticks();
    if (!interrupted) {
        const int64_t period = int64_t(RVConfigurationManager::sharedInstance().transferNotificationPeriod()) * 60;
        const int64_t last = g_lastNotificationTick.load();
        if (last != std::numeric_limits<int64_t>::min() && now - last < period && now >= last)
            return;
    }
    if (auto info = transferInfo()) {
        g_lastNotificationTick = now;
        m_backupPlan->transferring(*info);
    }
}

void RVTransferManager::transferTransaction_performedOperation(RVTransferTransaction &transaction,
                                                               const RVTransferOperationPtr &operation)
{
    (void)transaction;
    if (auto upload = std::dynamic_pointer_cast<RVUploadOperation>(operation)) {
        m_backupPlan->transferFileAtPath(upload->path(), upload->size(), upload->hadPreviousVersions(),
                                         upload->sameVersionExisted(), upload->deletedVersionsSize());
    }
    // The counters go down by what they were given for the file, not by what it holds now.
    const uint64_t size = operation->pendingSize();
    if (operation->wasFailed())
        decPendingFailed(1, size);
    else
        decPendingNotFailed(1, size);
}

void RVTransferManager::transferTransaction_operationFailed(RVTransferTransaction &transaction,
                                                            const RVTransferOperationPtr &operation)
{
    (void)transaction;
    const uint64_t size = operation->pendingSize();
    if (operation->failedTransiently()) {
        // Still pending, and counted so: it goes again as soon as uploads go on.
        if (operation->wasFailed()) {
            incPendingNotFailed(1, size);
            decPendingFailed(1, size);
        }
    } else if (!operation->wasFailed()) {
        incPendingFailed(1, size);
        decPendingNotFailed(1, size);
    }
    if (operation->failedNoRetry())
        m_backupPlan->backupFailedNoRetry();
    else
        m_backupPlan->backupFailed();
}

void RVTransferManager::recordStored(RVTransferSource &source, const RVFSItemArray &uploadedFiles,
                                     const std::vector<uint32_t> &uploadCounts, const RVFSItemArray &metadataFiles,
                                     const std::vector<uint32_t> &metadataCounts, const std::vector<uint64_t> &uploadBytes,
                                     const std::vector<uint64_t> &uploadGenerations, const QStringList &uploadedPaths)
{
    if (!uploadedFiles.empty() || !metadataFiles.empty()) {
        try {
            if (auto db = source.dbManager())
                db->setTransferredFilesFlagsInTable(db->filesTable(), uploadedFiles, uploadCounts, metadataFiles, metadataCounts,
                                                    uploadBytes, uploadGenerations);
        } catch (const RVException &e) {
            RVLOG_CAUGHT(e);
        }
    }
    source.backupSucceeded(uploadedPaths);
}

void RVTransferManager::transferTransactionIsAboutToBeCommited(RVTransferTransaction &transaction)
{
    RVTransferSource &plan = *m_backupPlan;
    std::map<const RVTransferOperation *, RVFSItemPtr> items;
    {
        std::lock_guard guard(m_transferInfoLock);
        items = m_batchItems;
    }
    RVFSItemArray uploadedFiles, metadataFiles;
    std::vector<uint32_t> uploadCounts, metadataCounts;
    std::vector<uint64_t> uploadBytes, uploadGenerations;
    QStringList uploadedPaths;
    for (const auto &operation : transaction.completedOperations()) {
        const auto found = items.find(operation.get());
        if (found == items.end())
            continue;
        if (operation->hasUnnamedFiles())
            m_pendingRecord.unnamed.emplace_back(operation, found->second.get());
        if (auto upload = std::dynamic_pointer_cast<RVUploadOperation>(operation)) {
            // The row takes the state of the file the copy holds: the file may have been
            // edited again after it was queued (a scan leaves a row that waits as it is).
            if (auto *file = dynamic_cast<RVFileItem *>(found->second.get()); file && upload->storedState()) {
                file->setSize(upload->storedState()->size);
                file->setLastModifiedDate(upload->storedState()->modificationDate);
                file->setUpdateFlags(RVUpdateSizeLow | RVUpdateSizeHigh | RVUpdateLastModifiedDate);
            }
            uploadedFiles.push_back(found->second);
            uploadCounts.push_back(upload->versionsCount());
            uploadBytes.push_back(upload->storedBytes());
            uploadGenerations.push_back(upload->listGeneration());
            uploadedPaths.append(upload->path());
        } else if (auto metadata = std::dynamic_pointer_cast<RVMetadataChangedOperation>(operation)) {
            metadataFiles.push_back(found->second);
            metadataCounts.push_back(metadata->versionsCount());
        }
    }
    if (!uploadedFiles.empty())
        plan.addToSnapshots(m_clock->now());
    // The record: the batch's copies made durable, then marked stored in the catalog. It runs
    // once the batch is over (see startRecording), beside the next batch's copies.
    // The recorder flushes the destination's disk first when the record has copies.
    m_pendingRecord.needsSync = !uploadedFiles.empty() || !metadataFiles.empty();
    m_pendingRecord.catalog = [this, uploadedFiles, uploadCounts, metadataFiles, metadataCounts, uploadBytes, uploadGenerations,
                               uploadedPaths](const QSet<const RVFSItem *> &notStored) {
        RVTransferSource &source = *m_backupPlan;
        if (notStored.isEmpty()) {
            recordStored(source, uploadedFiles, uploadCounts, metadataFiles, metadataCounts, uploadBytes, uploadGenerations,
                         uploadedPaths);
            return;
        }
        // The files whose lists could not be named are left out: they stay pending, and an upload
        // whose list could not take its name is a failed file that says so (its copy was put
        // back), tried again as failed files are.
        RVFSItemArray uploaded, metadata;
        std::vector<uint32_t> uploadedCounts, metadataKept;
        std::vector<uint64_t> bytes, generations;
        QStringList paths;
        std::vector<std::shared_ptr<RVErrorInfo>> unnamed;
        const QDateTime now = m_clock->now();
        for (size_t i = 0; i < uploadedFiles.size(); ++i) {
            if (notStored.contains(uploadedFiles[i].get())) {
                auto info = RVErrorInfo::errorInfoWithPath(
                    uploadedPaths.at(qsizetype(i)),
                    QStringLiteral("Unable to upload file - its version list could not be put in place on the destination"));
                info->setTimestamp(now);
                unnamed.push_back(std::move(info));
                continue;
            }
            uploaded.push_back(uploadedFiles[i]);
            uploadedCounts.push_back(uploadCounts[i]);
            bytes.push_back(uploadBytes[i]);
            generations.push_back(uploadGenerations[i]);
            paths.append(uploadedPaths.at(qsizetype(i)));
        }
        for (size_t i = 0; i < metadataFiles.size(); ++i) {
            if (notStored.contains(metadataFiles[i].get()))
                continue;
            metadata.push_back(metadataFiles[i]);
            metadataKept.push_back(metadataCounts[i]);
        }
        recordStored(source, uploaded, uploadedCounts, metadata, metadataKept, bytes, generations, paths);
        if (!unnamed.empty())
            source.backupsFailed(unnamed, {});
    };

    // The failure time is the time of the manager's clock, which decides when to retry.
    const QDateTime now = m_clock->now();
    auto infos = [&now](const std::vector<RVTransferOperationPtr> &operations) {
        std::vector<std::shared_ptr<RVErrorInfo>> out;
        for (const auto &operation : operations)
            if (auto info = operation->errInfo()) {
                info->setTimestamp(now);
                out.push_back(info);
            }
        return out;
    };
    std::vector<RVTransferOperationPtr> lasting, passing;
    for (const auto &operation : transaction.failedOperations())
        (operation->failedTransiently() ? passing : lasting).push_back(operation);
    {
        std::lock_guard guard(m_temporaryFailuresLock);
        for (const QString &path : uploadedPaths) {
            m_temporaryFailures.remove(path);
            m_cutOffs.remove(path);
        }
        for (const auto &operation : transaction.failedOperationsNoRetry()) {
            m_temporaryFailures.remove(operation->sourcePath());
            m_cutOffs.remove(operation->sourcePath());
        }
        // Kept past a failure it ended in, so that each later try cut off again waits its delay.
        for (const auto &operation : transaction.failedOperations()) {
            const auto upload = std::dynamic_pointer_cast<RVUploadOperation>(operation);
            if (upload && upload->wasCutOff())
                ++m_cutOffs[upload->sourcePath()];
            else if (upload)
                m_cutOffs.remove(upload->sourcePath());
        }
        for (const auto &operation : lasting) {
            if (operation->failedTemporarily())
                ++m_temporaryFailures[operation->sourcePath()];
            else
                m_temporaryFailures.remove(operation->sourcePath());
        }
    }
    if (!passing.empty()) {
        // A file marked failed before loses the mark: it is no longer waiting for a delay.
        // One whose metadata found no version to go with is stored again instead.
        RVFSItemArray unmark, store;
        for (const auto &operation : passing) {
            const auto found = items.find(operation.get());
            if (found == items.end())
                continue;
            if (auto metadata = std::dynamic_pointer_cast<RVMetadataChangedOperation>(operation); metadata && metadata->needsUpload())
                store.push_back(found->second);
            else if (operation->wasFailed())
                unmark.push_back(found->second);
        }
        if (!unmark.empty() || !store.empty()) {
            try {
                if (auto db = plan.dbManager()) {
                    if (!unmark.empty())
                        db->fsItems(unmark, 0, RVFSAttributesUtils::backupFlagsBackupFailedMask, db->filesTable());
                    if (!store.empty())
                        db->fsItems(store, RVFSAttributesUtils::backupFlagsReplaceOperationMask,
                                    RVFSAttributesUtils::backupFlagsBackupFailedMask | RVFSAttributesUtils::backupFlagsRemoveOperationMask,
                                    db->filesTable());
                }
            } catch (const RVException &e) {
                RVLOG_CAUGHT(e);
            }
        }
        plan.backupsDelayed(infos(passing));
    }
    plan.backupsFailed(infos(lasting), infos(transaction.failedOperationsNoRetry()));
}
