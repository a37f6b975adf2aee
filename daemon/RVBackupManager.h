#pragma once
// The daemon's core: the registry of running plans (plan id -> plan), the daemon state with
// its pause and resume cycles, the client proxy, the 2-second free-space timer, destination
// queries, failed-file queries and the relay of per-user settings. startDaemon runs the
// start-up sequence once.
//
// States: 0 initializing, 1 running, 2 paused, 3 pausing, 5 resuming. A pause (resume) cycle
// asks every registered plan and ends when each has answered "Paused" ("Resumed"), or when the
// last plan still owing an answer is unregistered. A resume that comes while the daemon is still
// pausing cancels the pause (a resume cycle starts at once, and the daemon ends running without
// ever saying "paused"); likewise a pause while resuming. Other repeats are ignored.
//
// Locks: the plans lock guards the registry; the state lock guards the state and the cycle.
// The plans lock may be held when the state lock is taken, never the other way round.

#include "daemon/BackupPlan/RVBackupPlan.h"
#include "daemon/RVFSWatcherThread.h"
#include "daemon/RVWatchedPlanRegistry.h"
#include "daemon/server/RVClientProxy.h"
#include "kit/info/RVBackupDestinationInfo.h"
#include "kit/info/RVGlobalSettingsInfo.h"

#include <QMap>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QTimer;
class RVGlobalSettings;
class RVMasterDBManager;

class RVBackupManager : public RVWatchedPlanRegistry {
public:
    enum State : quint32 { Initializing = 0, Running = 1, PausedState = 2, Pausing = 3, Resuming = 5 };
    using PlanPtr = std::shared_ptr<RVBackupPlan>;
    using PlanMap = QMap<QString, PlanPtr>;

    // The daemon's manager, over the shared master database and settings registry.
    static RVBackupManager &sharedInstance();

    RVBackupManager(RVMasterDBManager &masterDB, RVGlobalSettings &settings);
    ~RVBackupManager() override;
    RVBackupManager(const RVBackupManager &) = delete;
    RVBackupManager &operator=(const RVBackupManager &) = delete;

    RVClientProxy &clientProxy() { return m_clientProxy; }

    // The start-up sequence (once, on the main thread): catalog compatibility (databases of an
    // older or damaged installation are moved to the old-installation folder and their plans
    // marked for reattaching), settings and plans loaded, plans started, the file-system event
    // thread started (when enabled), the usage report, first-run verification.
    void startDaemon();
    // Lets startDaemon start the file-system event thread (with the watcher plug-in unless a
    // factory is given).
    void enableFSWatcher(RVFSWatcherThread::WatcherFactory factory = {});
    void withPlans(const std::function<void(RVWatchedPlan &)> &body) override;
    // Stops every plan (its parts and catalog closed); the registry stays as it is stored.
    void shutdown();
    // Starts the repeating free-space timer on the calling thread's event loop.
    void startFreeSpaceTimer();

    quint32 state() const { return m_state.load(); }
    bool isInitializationDone() const { return m_state.load() != Initializing; }
    bool isPaused() const { return m_state.load() == PausedState; }

    void pause();
    void resume();

    // Adds and starts a plan. Refused (false, nothing changed) when a plan with that id is
    // registered already. False as well when the plan does not start; it is then dropped.
    bool registerBackupPlan(const PlanPtr &plan, bool newBackupPlan);
    // Stops and forgets the plan; false when no plan has that id.
    bool unregisterBackupPlan(const QString &planId);
    void modifyBackupPlan(const RVBackupPlanInfo &info, bool changeSettings);

    PlanMap backupPlans() const;
    PlanPtr backupPlanForId(const QString &planId) const;
    std::shared_ptr<RVBackupPlanInfo> backupPlanInfoForId(const QString &planId) const;
    std::shared_ptr<RVBackupPlanProperties> backupPlanPropertiesForId(const QString &planId) const;

    quint32 numberOfFailedFilesNoRetry(const QString &planId);
    // Path -> error record dictionary, or nothing for an unknown plan.
    std::optional<RVDictionary> queryFailedTransfers(const QString &planId);
    void restoreWillBegin(const QString &planId);
    void restoreCompleted(const QString &planId);

    // Connects a device made from the settings and answers what the destination holds, read
    // with the rights of the account `uid` (any when it is privileged).
    std::shared_ptr<RVBackupDestinationInfo> queryBackupDestination(const RVDictionary &settings,
                                                                    const QString &planFolder, uid_t uid = 0);

    std::shared_ptr<RVGlobalSettingsInfo> queryGlobalSettings(quint32 uid);
    void updateGlobalSettings(const RVGlobalSettingsInfo &settings);

    // One tick of the free-space timer.
    void deviceFreeSpaceTimerCallback();

    // The usage report's address for `count` plans, empty when no host is configured.
    static QString usageReportURL(const QString &host, quint32 count);

private:
    void paused(const void *sender);
    void resumed(const void *sender);
    // A plan of the running cycle has paused (resumed): tells it, and ends the cycle once every
    // plan asked has answered. Answers outside their cycle, or repeated, are ignored.
    void planAnswered(const void *sender, State cycle, void (RVBackupPlan::*notify)());
    void startCycle(bool pause);
    void finishCycleIfComplete();
    void callUpdateMetricPHP();
    // Moves incompatible databases aside; answers the ids of plans whose catalog was moved.
    QStringList checkCatalogCompatibility(bool *incompatible);

    RVMasterDBManager &m_masterDB;
    RVGlobalSettings &m_settings;
    RVClientProxy m_clientProxy;

    mutable std::mutex m_backupPlansLock;
    PlanMap m_backupPlans;

    std::mutex m_stateLock;
    std::atomic<quint32> m_state{Initializing};
    quint32 m_prevState = Initializing;
    std::vector<PlanPtr> m_pauseResumeRequests;
    std::vector<PlanPtr> m_pauseResumeResponses;

    quint64 m_pausedObserver = 0;
    quint64 m_resumedObserver = 0;
    std::unique_ptr<QTimer> m_freeSpaceTimer;
    bool m_fsWatcherEnabled = false;
    RVFSWatcherThread::WatcherFactory m_fsWatcherFactory;
    std::unique_ptr<RVFSWatcherThread> m_fsWatcherThread;
};
