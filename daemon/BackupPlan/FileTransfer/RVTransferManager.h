#pragma once
// A plan's transfer thread. It takes the pending files of the plan's catalog, groups them in
// batches (50 on destinations that hold real files, else 1), turns each file into an upload
// or a metadata-only update, runs each batch as one transfer transaction, and reports the
// outcomes to the plan and the catalog. It keeps the plan's pending counters (never failed and
// failed), retries a failed upload after a delay that grows with the file's size (half a
// minute to a day), limits progress reports to one per configured period across all plans,
// and lets the plan pause, resume and abort it.
//
// For a secure plan nothing is transferred until the plan's password bytes match the check
// value the plan keeps on its destination, and never to a destination that cannot encrypt.
//
// A plan with nothing to send holds no thread: the thread leaves once nothing was pending for
// kLeaveAfterTicks, or once it has been paused that long between passes, and a wake-up (new
// pending work, a resume) starts another.
//
// States: 0 never started, 1 running (with a thread, or none while it has nothing to do),
// 2 paused by its thread, 3 paused with no thread, 4 stopped (aborted, or ended on an error).

#include "daemon/BackupPlan/FileTransfer/RVTransferClock.h"
#include "daemon/BackupPlan/FileTransfer/RVTransferSource.h"
#include "daemon/BackupPlan/FileTransfer/RVTransferTransaction.h"
#include "daemon/BackupPlan/FileTransfer/RVTransferTransactionCallbacks.h"
#include "kit/filemanagers/RVSourceReader.h"
#include "kit/info/RVFSItem.h"
#include "kit/info/RVTransferInfo.h"
#include "platform/threads/RVTaskThread.h"
#include "platform/threads/RVWakeSignal.h"
#include "platform/threads/RVWorkerPool.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class RVDirectoryMapping;
class RVFileItem;
class RVMetadataChangedOperation;
class RVUploadOperation;

class RVTransferManager : public RVTransferTransactionCallbacks {
public:
    enum State : uint32_t { NeverStarted = 0, Running = 1, Paused = 2, PausedNoThread = 3, Stopped = 4 };

    // The most pending rows a pass of uploads takes from the catalog.
    static constexpr uint32_t kQueryLimit = 5000;
    // Fewer rows a pass, set before the thread starts (tests see several passes with few files).
    void setQueryLimit(uint32_t limit) { m_queryLimit = std::max<uint32_t>(1, limit); }
    // The priority of the thread and of the workers of its batches.
    static constexpr double kThreadPriority = 0.25;
    // A short batch goes once the pending files stop growing for this long, and at the latest
    // this long after the last batch began.
    static constexpr int64_t kQuietTicks = 6; // 100 ms
    static constexpr int64_t kBatchIntervalTicks = 240; // 4 s
    // Between two queries that found nothing to send (failed files not due yet).
    static constexpr int64_t kQueryIntervalTicks = 240;
    // A thread with nothing to do, or paused between passes, for this long leaves (5 s).
    static constexpr int64_t kLeaveAfterTicks = 300;

    RVTransferManager();
    ~RVTransferManager() override;
    RVTransferManager(const RVTransferManager &) = delete;
    RVTransferManager &operator=(const RVTransferManager &) = delete;

    static std::shared_ptr<RVTransferManager> transferManager() { return std::make_shared<RVTransferManager>(); }

    // The plan; not owned. Set before start.
    void setBackupPlan(RVTransferSource *plan) { m_backupPlan = plan; }
    RVTransferSource *backupPlan() const { return m_backupPlan; }
    // The daemon's folder tree (default: its shared instance). Set before start.
    void setDirectoryMapping(RVDirectoryMapping *mapping) { m_directoryMapping = mapping; }
    // The time the thread sees (default: the system clock). Set before start.
    void setClock(std::shared_ptr<RVTransferClock> clock) { m_clock = std::move(clock); }

    // --- life cycle
    void start();
    // With `wait` the caller waits until the thread has paused (or stopped).
    void pause(bool wait);
    // Also withdraws a pause asked for and not yet taken by the thread (then neither
    // transferPaused nor transferResumed is reported).
    void resume();
    // Stops the thread and waits for it; the running upload is stopped too.
    void abort();
    bool isPaused() const;
    // A pause has been asked for and the running thread has not taken it yet.
    bool pauseRequested() const;
    uint32_t state() const;
    // Wakes the thread wherever it waits (new pending work, a pause, a resume, an abort).
    void wake();

    bool hasRun() const { return m_hasRun.load(); }
    // Whether a thread is there now (it leaves when idle), for inspection.
    bool hasThread() const { return m_threadAlive.load(); }
    bool transferredFirstBatch() const { return m_transferredFirstBatch.load(); }
    bool initialUploadHasCompleted() const { return m_initialUploadHasCompleted.load(); }
    void setInitialUploadHasCompleted(bool value) { m_initialUploadHasCompleted = value; }

    // --- pending counters; every change is followed by pendingFilesChanged to the plan
    void incPendingNotFailed(uint32_t count, uint64_t size);
    void incPendingFailed(uint32_t count, uint64_t size);
    // Subtract both when both fit; otherwise nothing changes and the attempt is logged.
    void decPendingNotFailed(uint32_t count, uint64_t size);
    void decPendingFailed(uint32_t count, uint64_t size);
    void setPendingNotFailedCount(uint32_t count);
    void setPendingNotFailedSize(uint64_t size);
    void setPendingFailedCount(uint32_t count);
    void setPendingFailedSize(uint64_t size);
    void resetPending();
    // Batches so far: odd while one is under way (from its first copy until the catalog
    // records it), even between batches. A reader of the catalog compares two readings to
    // learn whether a batch counted files the catalog did not hold yet.
    uint64_t batchSequence() const { return m_batchSequence.load(); }
    // The pending counters are counted again from the catalog by the thread, between batches
    // (asked when a count taken elsewhere met a batch under way).
    void recountPendingBetweenBatches();
    uint32_t pendingNotFailedCount() const;
    uint64_t pendingNotFailedSize() const;
    uint32_t pendingFailedCount() const;
    uint64_t pendingFailedSize() const;

    // Progress of the batch being committed; null between batches.
    std::shared_ptr<RVTransferInfo> transferInfo();

    // Seconds a failed upload of a file of `size` bytes waits before its next try: one hour
    // per 100 MiB, at least half a minute, at most a day.
    // Seconds before a file whose failures had a cause that may pass is tried again, after
    // `failures` such failures in a row: 5, doubled each time, at most 40, so the file goes
    // again within a minute of the cause going and asks little of a destination while it stays.
    static int64_t retryDelayWhileFailingTemporarily(int failures);
    static int64_t retryDelayForSize(uint64_t size);
    // Forgets when the last progress report of any manager went out.
    static void resetProgressThrottle();

    // RVTransferTransactionCallbacks
    void transferTransactionTransferredBytes(RVTransferTransaction &transaction, bool interrupted) override;
    void transferTransaction_performedOperation(RVTransferTransaction &transaction,
                                                const RVTransferOperationPtr &operation) override;
    void transferTransactionIsAboutToBeCommited(RVTransferTransaction &transaction) override;
    void transferTransaction_operationFailed(RVTransferTransaction &transaction,
                                             const RVTransferOperationPtr &operation) override;

private:
    // What the thread does at a pause point.
    enum class PausePoint { GoOn, Abort, MayLeave };
    struct Left {}; // the thread left: thrown from runPasses to the end of transferThread

    void transferThread();
    void runPasses();
    // True when asked to stop. `betweenPasses`: the thread holds nothing of a batch, and
    // may leave when it has been paused there for a while (MayLeave, with *seen the wake-ups
    // counted then).
    bool checkAbortPause() { return pausePoint(false) == PausePoint::Abort; }
    PausePoint pausePoint(bool betweenPasses, uint64_t *seen = nullptr);
    // Starts the thread when the manager runs and none is there.
    void ensureThread();
    // Makes and drops the threads that help the transfer thread (copy workers, planner, reader,
    // recorder).
    void makeHelpers();
    void dropHelpers();
    // Leaves when nothing came since `seen` and neither a pause nor a stop is asked for: the
    // state becomes `leaving` (running, or paused with no thread). False when the thread must
    // stay (its helpers are made again then).
    bool leave(uint64_t seen, uint32_t expected, uint32_t leaving);
    // The thread is over: stopped, both the state and the thread's presence in one step.
    void threadStopped();
    // Called on the transfer thread.
    bool onOwnThread() const;
    [[noreturn]] void raiseAborted();
    bool retryIsDue(const RVFSItem &item, const QString &path,
                    const QMap<QString, std::shared_ptr<RVErrorInfo>> &failures);
    // Files whose last failures had causes that may pass (failedTemporarily), with how many
    // such failures in a row each had; kept until the file is stored or fails for good.
    std::mutex m_temporaryFailuresLock;
    QHash<QString, int> m_temporaryFailures;
    // Files whose last uploads a lost connection cut off, with how many in a row each had (see
    // RVUploadOperation::setCutOffsInARow); kept until the file is stored or fails otherwise. Under
    // m_temporaryFailuresLock.
    QHash<QString, int> m_cutOffs;
    std::optional<RVTransferRefusal> secureRefusal();
    // A batch's operations with the items they store, made without touching the batch under
    // way (the next batch's are made while one copies); registered as the batch's when it begins.
    using BatchOperations = std::vector<std::pair<RVTransferOperationPtr, RVFSItemPtr>>;
    BatchOperations batchOperations(const RVFSItemArray &items);
    std::vector<RVTransferOperationPtr> registerBatchOperations(BatchOperations &&built);
    RVTransferOperationPtr transferOperationWithFileItem(const RVFSItemPtr &item);
    RVTransferOperationPtr uploadOperationWithFileItem(const std::shared_ptr<RVFileItem> &item, const QString &path,
                                                       uint32_t backupOperation);
    RVTransferOperationPtr metadataChangedOperationWithFileItem(const std::shared_ptr<RVFileItem> &item,
                                                                const QString &path);
    QString pathForItem(const RVFSItem &item);
    RVDirectoryMapping &directoryMapping();
    void setState(uint32_t state);
    void joinThread();
    // Waits up to `duration` (on the manager's clock) for a wake-up after `seen`, or for
    // `until` to hold; true when woken.
    bool waitForWake(std::chrono::milliseconds duration, uint64_t seen);
    // Waits, without a time limit, until `until` holds; re-checked at every wake-up.
    void waitUntil(const std::function<bool()> &until);
    // The pending counters changed: the catalog may hold new work.
    void pendingWorkArrived();
    // Sets the pending counters from the catalog; on the thread, between batches.
    void recountPending(RVBackupDBManager &db);
    // A batch from its first copy until its record is done (or it is given up).
    // The first of the batches under way opens a span in which the destination may keep the
    // folders it reaches; the last one to end closes it.
    void batchBegins();
    void batchEnds();
    // Closes the folders kept so far by the span under way (the thread pauses).
    void dropKeptFolders();
    // Queues the record of the batch just run (m_pendingRecord); `endsBatch` when recording it
    // ends its batch (a batch given up has ended already).
    void queueRecord(bool endsBatch);
    // True when no record is under way (a finished one is joined).
    bool recorderIsFree();
    // Hands every queued record to the recorder: one flush of the destination's disk,
    // then the catalog's record of each batch, which ends the batch.
    void startRecording();
    // Waits for the record under way.
    void waitForRecorder();
    // Waits for the record under way, and records the batches not handed on yet.
    void finishRecording();

    std::mutex m_transferInfoLock;
    std::shared_ptr<RVTransferTransaction> m_currentTransaction;
    RVFSItemArray m_batchPendingFiles;
    std::map<const RVTransferOperation *, RVFSItemPtr> m_batchItems; // operation -> its catalog item
    std::atomic<uint32_t> m_pendingCount{0};
    mutable std::mutex m_countersLock;
    uint32_t m_pendingNotFailedCount = 0;
    uint64_t m_pendingNotFailedSize = 0;
    uint32_t m_pendingFailedCount = 0;
    uint64_t m_pendingFailedSize = 0;
    RVTransferSource *m_backupPlan = nullptr;
    // How this thread and its batches' workers open source files.
    RVSourceReader::Opener m_sourceOpener;
    // The copy workers of the batches, for the transfer thread's run; used by that thread only.
    std::shared_ptr<RVWorkerPool> m_workers;
    // For the transfer thread's run: the thread that makes the next batch's operations while a
    // batch copies, the one that reads the next pass's pending rows while a pass copies, and the
    // one that records the batches copied.
    std::unique_ptr<RVTaskThread> m_planner;
    std::unique_ptr<RVTaskThread> m_reader;
    std::unique_ptr<RVTaskThread> m_recorder;
    RVDirectoryMapping *m_directoryMapping = nullptr;
    std::shared_ptr<RVTransferClock> m_clock;
    uint32_t m_filesPerBatch = 1;
    uint32_t m_queryLimit = kQueryLimit;
    int64_t m_transferStartTickCount = 0;
    std::atomic<bool> m_initialUploadHasCompleted{false};
    uint64_t m_transferredBytes = 0;
    uint64_t m_totalBytes = 0;
    uint32_t m_prevState = NeverStarted;
    uint32_t m_state = NeverStarted;
    int64_t m_lastQueryTime = 0;
    bool m_queriedOnce = false;
    mutable std::mutex m_stateLock;
    bool m_pendingStart = false;
    std::atomic<bool> m_shouldPause{false};
    std::atomic<bool> m_shouldAbort{false};
    std::atomic<bool> m_hasRun{false};
    std::atomic<bool> m_transferredFirstBatch{false};
    bool m_committedFirstBatch = false; // by this thread

    // The secure check of this session: which password bytes and file manager it was made
    // for, and its answer.
    bool m_keyChecked = false;
    std::optional<RVTransferRefusal> m_refusal;

    // Taken after m_stateLock, never before it.
    std::mutex m_threadLock;
    std::thread m_thread;
    std::atomic<bool> m_threadAlive{false}; // written under both locks

    // Every wake-up counts, so that one given between a check and the wait is never lost.
    RVWakeSignal m_wakeSignal;
    std::atomic<uint64_t> m_pendingChanges{0};
    uint64_t m_pendingChangesQueried = 0;
    bool m_lastPassSent = false;
    std::atomic<uint64_t> m_batchSequence{0};
    std::mutex m_batchesLock;
    uint32_t m_batchesUnderWay = 0;
    // The destination whose span the batches under way hold.
    std::shared_ptr<RVDeviceFileManagement> m_foldersKeptBy;
    // A batch's record: its copies made durable (when it has any), then marked in the catalog.
    // Flushes the destination's disk for a record; false (logged) when it could not confirm it.
    bool flushDestination();
    // Marks the files stored in the catalog and tells the plan.
    static void recordStored(RVTransferSource &source, const RVFSItemArray &uploadedFiles, const std::vector<uint32_t> &uploadCounts,
                             const RVFSItemArray &metadataFiles, const std::vector<uint32_t> &metadataCounts,
                             const std::vector<uint64_t> &uploadBytes, const std::vector<uint64_t> &uploadGenerations,
                             const QStringList &uploadedPaths);
    struct BatchRecord {
        bool needsSync = false;
        // Operations whose version lists are named once the flush made them durable, with
        // their files' catalog rows.
        std::vector<std::pair<RVTransferOperationPtr, const RVFSItem *>> unnamed;
        // Marks the batch's files stored, but those given (whose lists could not be named).
        std::function<void(const QSet<const RVFSItem *> &notStored)> catalog;
    };
    struct QueuedRecord {
        BatchRecord record;
        bool endsBatch = true;
    };
    // Batches whose records wait for the recorder at most; the next one waits for it.
    static constexpr size_t kMaxQueuedRecords = 32;
    // The record of the last batch: taken at its end, run beside the next batches' copies.
    BatchRecord m_pendingRecord;
    std::vector<QueuedRecord> m_queuedRecords;
    // The least time from one flush to the next while batches keep ending.
    static constexpr std::chrono::milliseconds kFlushSpacing{250};
    // Set while the transfer thread waits for the recorder: it skips the spacing.
    std::mutex m_recorderMutex;
    std::condition_variable m_recorderWake;
    bool m_recorderHurry = false;
    std::atomic<bool> m_recountPending{false};
};
