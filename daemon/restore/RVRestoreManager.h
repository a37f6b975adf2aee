#pragma once
// The daemon's restore and browse engine.
//
// Restores: each request is queued by priority (single files, versions and lists of up to
// 500 paths first; long lists, folder trees and everything deleted after) and served in turns
// by the restore thread, one step per turn, so that no request holds up the others: trees,
// deleted files, long lists and destination restores run in steps of at most 50 files, and a
// request whose plan is paused gives its turn away instead of waiting on the thread. The files
// of a tree step are restored side by side by a few threads when the destination is a folder
// (the copy is the work, and a folder reads several files at once), each one as soon as the step
// has found it; the step waits for all of them and accounts for them in order.
// Every request ends with one completion notice to its client, aborted or not, that lists
// every file that could not be restored.
//
// Browsing: directory contents, versions, searches and backup days are worked off by the
// browse thread; listing, search and backup-day results wait in caches that the notification
// tick sends in pieces of at most 500 files and 500 folders.
//
// Rights: only a plan's owner (or root) browses or restores it; only root restores into
// another account (a user may name his own). Files are written with the rights of the receiving account: the requester,
// or for a restore into another account that account (its ids come from the account database,
// never from the client). Answers go to the requester only.

#include "daemon/restore/RVRestoreClientSink.h"
#include "daemon/restore/RVRestorePlanSource.h"
#include "daemon/restore/RVRestoreRequest.h"
#include "kit/info/RVDirectoryItem.h"
#include "kit/info/RVFileItem.h"
#include "platform/threads/RVWakeSignal.h"
#include "platform/threads/RVWorkerPool.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class RVDeviceFileManagement;
class RVFileMetaContent;
class RVGenericDevice;
class RVRestoreOperation;
class RVBackupPlanInfo;
class RVPlanKeys;

class RVRestoreManager {
public:
    static constexpr int kStepFiles = 50;
    // Files of a folder tree whose reading the destination is asked to start ahead of time.
    static constexpr int kReadAheadFiles = 16;
    static constexpr int kHighPriorityListLimit = 500;
    static constexpr uint32_t kBatchLimit = 2000;
    static constexpr int kNotificationChunk = 500;
    // While answers wait to be sent, the next notification of a kind follows after this
    // pause (at most 500 items each): a client is never flooded, and 10,000 results take
    // a fraction of a second instead of twenty ticks.
    static constexpr int kNotificationPaceMs = 20;
    // Failed files a completion notice lists one by one; the rest are counted in one last entry,
    // so that the notice stays a message the bus carries.
    static constexpr int kMaxListedFailures = 2000;
    // The file being restored is told to the requester at most this often (the first at once).
    static constexpr int kRestoringNoticeMs = 100;
    // Files of a tree step restored side by side, where the destination reads several at once:
    // one per core, at most this many. Each file costs more in opening, checking and placing it
    // than in copying its bytes, so a restore to a local disk gains from every core it gets.
    static constexpr int kMaxConcurrentFiles = 8;

    RVRestoreManager(RVRestorePlanSource &plans, RVRestoreClientSink &sink);
    ~RVRestoreManager();
    RVRestoreManager(const RVRestoreManager &) = delete;
    RVRestoreManager &operator=(const RVRestoreManager &) = delete;

    // Starts the restore and browse threads (once); stop() ends them (the destructor does).
    void start();
    void stop();
    bool isStarted() const { return m_isStarted; }
    // Runs notificationsTimerCallback() on a thread of its own: as soon as an answer is ready,
    // then every kNotificationPaceMs while answers wait, else every `intervalMs`.
    void startNotificationTimer(int intervalMs = 1000);

    // ---- restores
    // Queues a restore. Nothing is checked here: an unknown or forbidden plan or handle shows
    // when the request runs (it then completes with a failure).
    void queueRestore(const RVRestoreRequester &requester, const RVRestoreRequestParameters &parameters);
    // Marks the request aborted; it completes at its next turn. Unknown ids are ignored.
    void abortRestoreRequest(const RVRestoreRequester &requester, const QString &requestId);
    void pause(const QString &planId);
    void resume(const QString &planId);

    // ---- destinations that are not plans of this machine
    // Connects a device made from the settings for the plan; the handle, or null.
    QString registerDevice(const RVRestoreRequester &requester, const RVDictionary &deviceSettings,
                           const RVDictionary &planDictionary);
    // Registers a destination reached through a file manager (a connected device's).
    QString registerFileManager(const RVRestoreRequester &requester, std::shared_ptr<RVDeviceFileManagement> fileManager,
                                bool isSecure, std::shared_ptr<RVGenericDevice> device = nullptr);
    void unregisterDevice(const RVRestoreRequester &requester, const QString &handle);
    // A client left the bus: the destinations it registered are disconnected and forgotten.
    void clientGone(const QString &connection);
    // The keys of a secure backup on a destination (`device` reaches it, when known) when the
    // plan definition's password opens it; null, with why, otherwise. A backup that keeps no
    // check value (older versions kept none) opens with the password bytes as its key, which
    // nothing confirms: the keys are said unconfirmed, and refused for a folder where one of
    // the daemon's plans stores copies it authenticates.
    struct DestinationKeys {
        std::shared_ptr<const RVPlanKeys> keys;
        bool unconfirmed = false;
        QString refusal;
    };
    DestinationKeys keysOpening(RVDeviceFileManagement &fileManager, RVGenericDevice *device, const RVBackupPlanInfo &planInfo);

    // ---- browsing
    QStringList directoriesFromDirectory(const RVRestoreRequester &requester, const QString &path, const QString &planId);
    QStringList directoriesFromDirectory_forDestinationDevice(const RVRestoreRequester &requester, const QString &path,
                                                              const QString &handle);
    void requestDirectoryContents(const RVRestoreRequester &requester, const QString &requestId, const QString &path,
                                  const QString &planId, const RVBackupFilterPtr &filter, int options);
    void requestDirectoryContents_forDestinationDevice(const RVRestoreRequester &requester, const QString &requestId,
                                                       const QString &path, const QString &handle,
                                                       const RVBackupFilterPtr &filter, int options);
    void abortDirectoryContentsRequest(const RVRestoreRequester &requester, const QString &requestId);
    void requestVersions(const RVRestoreRequester &requester, const QString &requestId, const QString &path,
                         const QString &planId);
    void requestVersions_forDestinationDevice(const RVRestoreRequester &requester, const QString &requestId,
                                              const QString &path, const QString &handle);
    void abortVersionsRequest(const RVRestoreRequester &requester, const QString &requestId);
    void search(const RVRestoreRequester &requester, const QString &requestId, const QString &keyword,
                const QString &planId, int options);
    void search_forDestinationDevice(const RVRestoreRequester &requester, const QString &requestId,
                                     const QString &keyword, const QString &handle, int options);
    void abortSearchRequest(const RVRestoreRequester &requester, const QString &requestId);
    void requestSnapshots(const RVRestoreRequester &requester, const QString &requestId, const QString &planId,
                          const RVBackupFilterPtr &filter);
    void requestSnapshots_forDestinationDevice(const RVRestoreRequester &requester, const QString &requestId,
                                               const QString &handle, const RVBackupFilterPtr &filter);
    void abortSnapshotsRequest(const RVRestoreRequester &requester, const QString &requestId);

    // One tick of the notification timer: at most one search, one listing and one
    // backup-day answer. True when answers are still waiting to be sent.
    bool notificationsTimerCallback();

    // One turn of each thread (for callers that drive the engine themselves); true when
    // there was something to do.
    bool runRestoreTurn();
    bool runBrowsePass();
    // True while any restore request is queued.
    bool hasRestoreRequests();
    bool hasBrowseWork();

    // Item dictionaries of the answers.
    static RVArray notifInfoFromFileItems(const std::vector<std::shared_ptr<RVFileItem>> &items,
                                          const QString &parentPath, const RVBackupFilterPtr &filter);
    static RVArray notifInfoFromDirItems(const std::vector<std::shared_ptr<RVDirectoryItem>> &items,
                                         const QString &parentPath, const RVBackupFilterPtr &filter);
    static RVDictionary searchNotifInfoFromFileItem(const RVFileItem &item, const QString &parentPath);

private:
    struct RegisteredDevice {
        std::shared_ptr<RVDeviceFileManagement> fileManager;
        std::shared_ptr<RVGenericDevice> device;
        bool isSecure = false;
        uid_t owner = 0;
        QString connection; // the client that registered it
    };
    struct Account {
        uid_t uid = 0;
        gid_t gid = 0;
        std::vector<gid_t> groups; // looked up once per turn, not once per file
    };
    struct Queue {
        std::mutex lock;
        std::vector<RVRestoreRequestPtr> requests;
        size_t cursor = 0;
    };
    enum class Step { Finished, Continue, Waiting };
    struct Cache {
        std::mutex lock;
        std::vector<RVDictionary> results;
    };

    void restoreThread();
    void browseThread();
    void wake() { m_wakeSignal.wake(); }
    // Waits up to `duration` for a wake-up after `seen` or a stop.
    void waitForWake(std::chrono::milliseconds duration, uint64_t seen)
    {
        m_wakeSignal.waitFor(duration, seen, [this] { return m_stopping.load(); });
    }

    // Plans and destinations as the requester may see them.
    std::shared_ptr<RVRestorePlan> planFor(const RVRestoreRequester &requester, const QString &planId);
    std::optional<RegisteredDevice> deviceFor(const RVRestoreRequester &requester, const QString &handle);
    // Restores of the plan wait while it is paused or its destination is away.
    bool isPaused(const RVRestorePlan &plan);

    // Restore steps.
    Step runStep(RVRestoreRequest &request);
    Step planSingleStep(RVRestoreRequest &request, RVRestorePlan &plan, const Account &account);
    Step planListStep(RVRestoreRequest &request, RVRestorePlan &plan, const Account &account);
    Step planTreeStep(RVRestoreRequest &request, RVRestorePlan &plan, const Account &account);
    Step planAllDeletedStep(RVRestoreRequest &request, RVRestorePlan &plan, const Account &account);
    Step destinationStep(RVRestoreRequest &request, const RegisteredDevice &device, const Account &account);
    std::optional<Account> receivingAccount(const RVRestoreRequest &request);
    void completeRestore(RVRestoreRequest &request);
    // Ends the request when `done` (its completion sent); answers the step's outcome.
    Step finishWhen(RVRestoreRequest &request, bool done);
    // What the next entry of a catalog walk gave: a file with its folder, an entry passed over
    // (not a file, or a file whose folder is not known, recorded), or the end of the walk (a
    // catalog that cannot be read is recorded against `walkPath`).
    enum class CatalogEntry { File, Skip, End };
    CatalogEntry nextCatalogFile(RVRestoreRequest &request, RVRestorePlan &plan, const std::function<RVFSItemPtr()> &next,
                                 const QString &walkPath, std::shared_ptr<RVFileItem> &item, QString &folder);
    // What fills a step's share of a catalog walk: every entry read, or only the files taken.
    enum class StepShare { EveryEntry, TakenFiles };
    // One step of a catalog walk (`next` gives its entries): each file the request's filter
    // accepts goes to `take` with its folder, until the step's share is full. Answers whether
    // the walk is over (its end reached, or the request aborted); a pause of the plan or a full
    // share leaves the rest to a later step.
    bool walkCatalogStep(RVRestoreRequest &request, RVRestorePlan &plan, const std::function<RVFSItemPtr()> &next,
                         const QString &walkPath, StepShare share,
                         const std::function<void(const std::shared_ptr<RVFileItem> &, const QString &)> &take);
    static void recordFailure(RVRestoreRequest &request, const QString &path, const QString &message);
    void recordFailure(RVRestoreRequest &request, const RVRestoreOperation &operation);

    // Building and performing operations.
    // Where an operation reads from: the stored copy, its destination and key, and the ids its
    // plan stored it with.
    struct StoredCopy {
        int32_t uid = 0;
        int32_t gid = 0;
        QString path;
        std::shared_ptr<RVDeviceFileManagement> fileManager;
        std::shared_ptr<const RVPlanKeys> keys; // of a secure plan's copies
        bool isSecure = false;
    };
    // An operation that brings `copy` (its version `versionId`, metadata `metadataId`) back for
    // the receiving account.
    static std::shared_ptr<RVRestoreOperation> operationReading(const StoredCopy &copy, const QString &versionId,
                                                                const QString &metadataId,
                                                                const RVRestoreRequest &request, const Account &account);
    std::shared_ptr<RVRestoreOperation> operationForPlan(RVRestorePlan &plan, const QString &path,
                                                         const std::shared_ptr<RVFileItem> &item,
                                                         const QString &versionId, const QString &metadataId,
                                                         const RVRestoreRequest &request, const Account &account);
    std::shared_ptr<RVRestoreOperation> operationForDestination(const RegisteredDevice &device,
                                                                const RVBackupPlanInfo &planInfo, const QString &path,
                                                                const QString &versionId, const QString &metadataId,
                                                                const RVRestoreRequest &request, const Account &account);
    void setTarget(RVRestoreOperation &operation, const RVRestoreRequest &request, const Account &account,
                   const QString &restorePath);
    bool performOperation(RVRestoreOperation &operation, RVRestoreRequest &request);
    // Runs the operation (on any thread); the item restored in the file's own folder, or null.
    static std::shared_ptr<RVFileItem> runOperation(RVRestoreOperation &operation);
    // What the restore thread does after an operation ran: folders it made, the requester told.
    void operationDone(RVRestoreOperation &operation, RVRestoreRequest &request);
    // How many files of a step are restored at once from this destination.
    static int concurrentFiles(RVDeviceFileManagement *fileManager);
    // Gives the folders a plan restore made the modes and times the catalog keeps for them.
    void applyFolderAttributes(RVRestoreRequest &request);
    bool matchesDontRestore(const RVRestoreRequest &request, const QString &path) const;
    static QString treeTarget(const QString &restorePath, const QString &rootPath, const QString &folder);
    // The path the completion notice gives: the one item restored, where it landed, or empty.
    static QString restoredPath(const RVRestoreRequestParameters &parameters);
    bool checkDestinationKey(RVRestoreRequest &request, const RegisteredDevice &device, const RVBackupPlanInfo &planInfo);

    // Browse steps.
    void browseVersions(RVBrowseRequest &request);
    bool browseDirectoryContents(RVBrowseRequest &request); // true when finished
    bool browseSearch(RVBrowseRequest &request);
    bool browseSnapshots(RVBrowseRequest &request);
    bool roundRobinStep(std::vector<RVBrowseRequestPtr> &queue, size_t &cursor, RVBrowseKind kind);
    void addDay(RVBrowseRequest &request, const QDateTime &time);
    RVArray daysOf(const RVBrowseRequest &request) const;
    void queueBrowse(const RVBrowseRequestPtr &request);
    void abortBrowse(const RVRestoreRequester &requester, const QString &requestId, RVBrowseKind kind);
    void sendEmptyLast(const RVBrowseRequest &request);
    void cacheResult(RVBrowseKind kind, const RVDictionary &result);
    // Version lists found below the request's folders, at least `limit` unless the walk ended.
    QStringList walkForVersionLists(RVBrowseRequest &request, RVDeviceFileManagement &fileManager, uint32_t limit);
    // The file as its last stored version describes it, marked as having several versions when
    // the list holds more than one; null for an empty list.
    std::shared_ptr<RVFileItem> fileItemFromVersionList(RVFileMetaContent &list, const QString &filePath,
                                                        bool withMetadata);

    RVRestorePlanSource &m_plans;
    RVRestoreClientSink &m_sink;

    Queue m_HPRestoreRequests;
    Queue m_LPRestoreRequests;

    std::mutex m_browseLock; // guards the browse queues and their cursors
    std::vector<RVBrowseRequestPtr> m_dirContentsRequests;
    size_t m_crtDirContentsRequest = 0;
    std::vector<RVBrowseRequestPtr> m_fetchVersionsRequests;
    std::vector<RVBrowseRequestPtr> m_searchRequests;
    size_t m_crtSearchRequest = 0;
    std::vector<RVBrowseRequestPtr> m_fetchSnapshotsRequests;
    size_t m_crtFetchSnapshotsRequest = 0;

    Cache m_directoryContentsCache;
    Cache m_searchResultsCache;
    Cache m_fetchSnapshotsResultsCache;
    // Who gets each cached result.
    std::mutex m_requestersLock;
    QHash<QString, RVRestoreRequester> m_cacheRequesters;

    std::mutex m_stateLock; // paused plans and registered destinations
    QHash<QString, bool> m_pausedBackupPlans;
    QHash<QString, RegisteredDevice> m_registeredDevices;

    // The threads that restore a step's files beside the restore thread, kept from step to step.
    RVWorkerPool m_fileWorkers;
    std::unique_ptr<RVFileMetaContent> m_fileMetaContent;           // browse thread only
    std::shared_ptr<RVFileItem> m_fileItemRestoredToInitLocation;  // restore thread only

    std::atomic<bool> m_isStarted{false};
    std::atomic<bool> m_stopping{false};
    RVWakeSignal m_wakeSignal;
    std::thread m_restoreThread;
    std::thread m_browseThread;
    std::thread m_timerThread;
    // The notification thread's own wake-up: an answer ready to send, or the stop.
    std::mutex m_notifyLock;
    std::condition_variable m_notifyWake;
    bool m_answersReady = false;
};
