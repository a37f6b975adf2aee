#pragma once
// The file-system event fan-out: one thread that owns the watcher, asks it for the folders in
// which something changed and hands each folder to every registered plan. When the watcher
// lost events, every plan rescans all of its folders. The watcher is kept told of the plans'
// root folders.
//
// The thread connects the watcher (retrying every 5 s). A watcher that signals incoming changes
// is waited on: a pass runs once changes have stopped coming for a moment (100 ms), at the
// latest 1 s after the first of them, and every second anyway (plan roots, lost events).
// Another watcher is polled: every second while nothing changes, every 5 s after a pass that
// handed folders on.

#include "daemon/BackupPlan/RVFSWatcher.h"

#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class RVWatchedPlanRegistry;

class RVFSWatcherThread {
public:
    using WatcherFactory = std::function<std::unique_ptr<RVFSWatcher>()>;

    // `registry` must outlive the thread. Without a factory the watcher plug-in is loaded.
    explicit RVFSWatcherThread(RVWatchedPlanRegistry &registry, WatcherFactory factory = WatcherFactory());
    ~RVFSWatcherThread();
    RVFSWatcherThread(const RVFSWatcherThread &) = delete;
    RVFSWatcherThread &operator=(const RVFSWatcherThread &) = delete;

    void start();
    // Ends the thread (the daemon never does; tests and shutdown do).
    void stop();

    // Poll intervals: after a pass with changes (5 s), after an idle pass (1 s), between
    // connection attempts (5 s).
    void setIntervals(int busyMs, int idleMs, int retryMs);
    // For a watcher that signals changes: the quiet period before a pass, and the longest
    // wait after the first change (100 ms, 1 s).
    void setQuietPeriod(int quietMs, int maxDelayMs);
    // Whether the watcher signals its changes (known once connected).
    bool isSignalled() const { return m_signalled.load(); }
    bool isConnected() const { return m_connected.load(); }
    // Passes done so far.
    int passes() const { return m_passes.load(); }
    // How often the watcher told of changes.
    uint64_t changeSignals();
    // Hands the plans' current roots to the watcher now and waits (up to `timeoutMs`) until it
    // has them: a plan's first scan must not begin before changes in its folders are seen.
    // Returns at once while the watcher is not connected; false when the wait timed out.
    bool applyPlanRootsNow(int timeoutMs);

    // One pass: hands the changed folders on; answers how many there were.
    int runPass(RVFSWatcher *watcher);

private:
    void threadBody();
    // Sleeps up to `ms`; false when stopping.
    bool sleepFor(int ms);
    // Called by the watcher's own thread when changes come in.
    void changesArrived();
    // Waits for changes told since `seen` (up to the idle interval), then until they have been
    // quiet for the quiet period (or the longest delay); false when stopping.
    bool waitForQuietChanges(uint64_t seen);
    // Under m_sleepMutex.
    bool rootsAskedLocked() const { return m_rootRequests != m_rootRequestsDone; }
    void updatePlanRoots(RVFSWatcher *watcher);
    // Lets go of every caller of applyPlanRootsNow that asked up to `asked`.
    void rootsApplied(uint64_t asked);

    RVWatchedPlanRegistry &m_registry;
    WatcherFactory m_factory;
    std::thread m_thread;
    std::mutex m_sleepMutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_passes{0};
    std::atomic<int> m_busyMs{5000};
    std::atomic<int> m_idleMs{1000};
    std::atomic<int> m_retryMs{5000};
    std::atomic<int> m_quietMs{100};
    std::atomic<int> m_maxDelayMs{1000};
    std::atomic<bool> m_signalled{false};
    uint64_t m_changeSignals = 0; // under m_sleepMutex
    uint64_t m_rootRequests = 0; // under m_sleepMutex
    uint64_t m_rootRequestsDone = 0; // under m_sleepMutex
    std::condition_variable m_rootsApplied;
    QStringList m_planRoots;
    bool m_planRootsSent = false;
};
