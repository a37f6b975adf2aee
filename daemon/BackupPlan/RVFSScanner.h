#pragma once
// A plan's file-system scanner: three queues of pending scans (full scans of every root
// folder, deep scans of one folder and everything below it, shallow scans of one folder's
// entries) worked off by one scan thread in that order of priority, driving the directory
// scanners and, after a full scan when the plan asks for it, the destination scanner.
//
// Queue rules keep redundant work out: a full scan empties the other queues, a deep scan drops
// the shallow scans it covers, and a shallow scan inside a queued deep scan or already queued
// is not queued again. Queue locks are taken in the order full, deep, shallow; the state lock
// is never held together with a queue lock.
//
// A folder that could not be listed, a root folder whose volume is missing, and a scan that
// failed or was cut short are reported to the plan (directoryNotScanned) before the scan's
// flush, so that nothing below them is taken for deleted.
//
// A plan with nothing to scan holds no thread: the scan thread leaves once the queues have been
// empty for kLeaveAfter, and queuing a scan starts another.
//
// States: 0 not started, 1 running (with a thread, or none while the queues are empty),
// 2 paused at the scan thread's pause point, 3 paused before running (or with no thread),
// 4 stopped.

#include "daemon/BackupPlan/RVDestinationScanner.h"
#include "kit/DirScanner/RVScannerCallbacks.h"
#include "platform/threads/RVWakeSignal.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class RVDirectoryDeepScanner;
class RVDirectoryMapping;
class RVDirectoryScanner;
class RVDirectoryShallowScanner;
class RVScanTarget;

class RVFSScanner : public RVScannerCallbacks,
                    public RVDestinationScanner::DataSource,
                    public RVDestinationScanner::Delegate {
public:
    enum State : uint32_t { NotStarted = 0, Running = 1, Paused = 2, PausedNotRunning = 3, Stopped = 4 };
    // How long the scan thread stays with nothing queued.
    static constexpr std::chrono::milliseconds kLeaveAfter{5000};

    RVFSScanner();
    ~RVFSScanner() override;
    RVFSScanner(const RVFSScanner &) = delete;
    RVFSScanner &operator=(const RVFSScanner &) = delete;

    // The plan (not owned); set before start.
    void setBackupPlan(RVScanTarget *plan) { m_backupPlan = plan; }
    // The tree that keeps the scanned folders' ids; the process's tree when unset.
    void setDirectoryMapping(RVDirectoryMapping *mapping);

    void start();
    void scheduleFullScan();
    // Queues a shallow scan without asking the plan's filter.
    void scheduleShallowScan(const QString &path);
    // Queues a deep scan of each folder (folder items of the catalog).
    void shallowScanAddedDirectories(const RVFSItemArray &directories);
    // A folder in which something changed: notices root folders that went or came back and
    // queues a shallow scan of the folder.
    void detectedChangesAtPath(const QString &path);

    bool isPaused() const;
    uint32_t state() const { return m_state.load(); }
    // Pauses the scanner; with `wait`, returns once the scan thread has stopped at its pause
    // point (at once when it does not run).
    void pause(bool wait);
    void resume();
    // Stops the scan thread and waits for it; the queues stay as they are.
    void abort();
    // Stops the running directory scans; the thread goes on with its queues.
    void abortScan();
    // A stop of the scan thread was asked for.
    bool abortRequested() const { return m_shouldAbort.load(); }
    // Whether a scan thread is there now, for inspection.
    bool hasThread() const { return m_threadAlive.load(); }

    // The queues, for inspection.
    QStringList scheduledFullScans() const;
    QStringList scheduledDeepScans() const;
    QStringList scheduledShallowScans() const;

    // Time the queuing thread waits after queuing a deep scan, spacing out the scans that one
    // shallow scan starts (0.5 s).
    void setDeepScanSpacingMs(int ms) { m_deepScanSpacingMs = ms; }
    // How long the scan thread stays with nothing queued (kLeaveAfter).
    void setLeaveAfter(std::chrono::milliseconds after) { m_leaveAfter = after; }

    // RVScannerCallbacks
    bool scanner_shouldScanDirectory(RVDirectoryScanner *scanner, const QString &path) override;
    void scanner_hasScannedFiles(RVDirectoryScanner *scanner, const RVFSItemArray &files) override;
    void scanner_hasScannedDirectories(RVDirectoryScanner *scanner, const RVFSItemArray &directories) override;
    void scanner_failedToScanDirectory(RVDirectoryScanner *scanner, const QString &path, int errorCode) override;

    // RVDestinationScanner::DataSource and Delegate
    std::shared_ptr<RVGenericDevice> deviceForDestinationScanner(RVDestinationScanner *scanner) override;
    std::shared_ptr<RVBackupDBManager> dbManagerForDestinationDevice(RVDestinationScanner *scanner) override;
    QString destinationScannerPathForSourcePath(RVDestinationScanner *scanner, const QString &path) override;
    void destinationScanner_hasScannedFiles(RVDestinationScanner *scanner, const RVFSItemArray &files) override;

private:
    void scanThread();
    // What the scan thread does next.
    enum class Cycle { Again, End, Left };
    Cycle runCycle();
    bool runDeepCycle(const QStringList &paths, bool fullScan);
    bool runShallowCycle(const QString &path);
    // Runs one directory scan to its end, honouring pause requests; false when it did not
    // complete (stopped, failed or aborted).
    bool runDirectoryScan(RVDirectoryScanner &scanner, const QString &path);
    void runDestinationScan();
    // The pause point: true when a pause ended (false at once without a pause request).
    bool checkAbortPause();
    // Callers hold the deep and shallow queue locks.
    void scheduleShallowScanLocked(const QString &path, bool checkFilters);
    void scheduleDeepScan(const QString &path);
    RVDirectoryMapping &directoryMapping();
    QString planName() const;

    std::atomic<bool> m_pendingStart{false};
    mutable std::mutex m_stateLock;
    std::atomic<uint32_t> m_state{NotStarted};
    std::atomic<uint32_t> m_prevState{NotStarted};
    std::atomic<bool> m_shouldPause{false};
    std::atomic<bool> m_shouldResume{false};
    std::atomic<bool> m_shouldAbort{false};
    // Set when a running directory scan was stopped from outside.
    std::atomic<bool> m_scanInterrupted{false};
    RVScanTarget *m_backupPlan = nullptr;
    // Folders the deep scan listed and the plan took, not entered yet (scan thread only): their
    // listing answered for them.
    QSet<QString> m_foldersTaken;
    RVDirectoryMapping *m_directoryMapping = nullptr;

    QStringList m_scheduledShallowScans;
    mutable std::mutex m_scheduledShallowScansLock;
    QStringList m_scheduledDeepScans;
    mutable std::mutex m_scheduledDeepScansLock;
    QStringList m_scheduledFullScans;
    mutable std::mutex m_scheduledFullScansLock;

    std::unique_ptr<RVDirectoryDeepScanner> m_deepScanner;
    std::unique_ptr<RVDirectoryShallowScanner> m_shallowScanner;
    std::unique_ptr<RVDestinationScanner> m_destinationScanner;
    std::thread m_thread;
    std::atomic<int> m_deepScanSpacingMs{500};
    std::atomic<std::chrono::milliseconds> m_leaveAfter{kLeaveAfter};

    // Wakes the scan thread where it waits (idle, or paused): new work, a resume, an abort;
    // starts one when the scanner runs and has none. Wake-ups are counted so that one given
    // between a look at the queues and the wait is never lost.
    void wakeThread();
    // Starts the scan thread when the scanner runs and none is there.
    void ensureThread();
    // The scan thread leaves when nothing woke it since `seen` (false: it stays).
    bool leave(uint64_t seen);
    // The scan thread ended: the state and its presence in one step.
    void threadStopped();
    RVWakeSignal m_wakeSignal;
    // Taken after m_stateLock and after the queue locks, never before them.
    std::mutex m_threadLock;
    std::atomic<bool> m_threadAlive{false}; // written under m_threadLock
    // Since when the scan thread found nothing to do (scan thread only).
    std::optional<std::chrono::steady_clock::time_point> m_idleSince;
};
