#pragma once
// One backup plan at run time: its definition (name, owner, destination device, filters,
// password digest, steering flags), its live properties, and its life cycle: start, stop,
// pause and resume answered through the local notifications "Paused" and "Resumed", modify,
// verify, free space of its destination.
//
// The plan's working parts: its catalog (one SQLite file per plan in the DB folder), its
// file-system scanner with the scan thread, its destination connection monitor, the two
// intake caches and the failed-transfer table. They start in startComponents and stop in
// stopComponents; requestComponentsPause / requestComponentsResume answer whether the parts
// are already paused or running; parts that stop or run again later call componentsPaused() /
// componentsResumed() once.
//
// The plan's transfer manager keeps the pending counters (pending files that have not failed
// and those that have, with their sizes); the plan mirrors them for its properties. Uploads run
// only while the plan owes no full scan, its destination is connected and no destination error
// bit holds; the transfer manager is paused otherwise.
//
// A folder the scanner could not list, or a root folder whose volume is missing, is kept for
// the scan's flush: nothing at or below it is taken for deleted, and no backup is deleted
// automatically after such a scan.
//
// Scans read the file system with the plan owner's file-system identity (per thread); the
// catalog is written with the daemon's own.

#include "kit/info/RVBackupPlanInfo.h"
#include "kit/info/RVBackupPlanProperties.h"
#include "platform/values/PlistValue.h"

#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"
#include "daemon/BackupPlan/FileTransfer/RVConnectionTarget.h"
#include "daemon/BackupPlan/FileTransfer/RVTransferSource.h"
#include "daemon/BackupPlan/RVDestinationNameMapping.h"
#include "daemon/BackupPlan/RVScanTarget.h"
#include "daemon/BackupPlan/RVSettingsWriteSchedule.h"
#include "daemon/RVWatchedPlan.h"
#include "kit/DirScanner/RVCache.h"
#include "kit/Filters/RVBackupFilter.h"
#include "kit/info/RVErrorInfo.h"
#include "kit/info/RVPlanError.h"

class RViPhotoAlbumProvider;

#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

class RVCatalogIntake;
class RVClientProxy;
class RVDeviceConnection;
class RVDeviceFileManagement;
class RVDirectoryItem;
class RVFileItem;
class RVFileMetaContent;
class RVFSScanner;
class RVGenericDevice;
class RVGroupFilter;
class RVMasterDBManager;
class RVPersistentBackupPlanInfo;
class RVPlanKeys;
class RVTransferManager;

inline constexpr char RVBackupPlanPausedNotification[] = "Paused";
inline constexpr char RVBackupPlanResumedNotification[] = "Resumed";

class RVBackupPlan : public std::enable_shared_from_this<RVBackupPlan>,
                     public RVScanTarget,
                     public RVWatchedPlan,
                     public RVConnectionTarget,
                     public RVTransferSource {
public:
    enum PauseState : quint32 { Running = 0, Paused = 2 };
    enum ScanState : quint32 { NoFullScan = 0, FullScanListing = 1, FullScanUpdating = 2 };
    enum BackupState : quint32 { NotUpToDate = 0, Transferring = 1, UpToDate = 2 };
    static constexpr uint32_t kCacheCapacity = 1000;
    static constexpr uint32_t kFlushLimit = 2000;
    static constexpr uint32_t kReattachBatch = 5000;

    RVBackupPlan();
    ~RVBackupPlan() override;
    RVBackupPlan(const RVBackupPlan &) = delete;
    RVBackupPlan &operator=(const RVBackupPlan &) = delete;

    static std::shared_ptr<RVBackupPlan> backupPlan() { return std::make_shared<RVBackupPlan>(); }

    // Takes the definition's values; a plain password is kept only as its digest.
    void initWithInfo(const RVBackupPlanInfo &info);

    // --- definition
    QString id() const;
    void setId(const QString &id);
    QString name() const override;
    void setName(const QString &name);
    quint32 uid() const;
    void setUID(quint32 uid);
    quint32 gid() const;
    void setGID(quint32 gid);
    QDateTime creationDate() const;
    void setCreationDate(const QDateTime &date);
    // The destination's settings dictionary: the live device's settings when there is a device.
    RVDictionary deviceSettings() const;
    // Keeps the settings and makes the device from them through the device factory (no device
    // when no loaded class reads them).
    void setDeviceSettings(const RVDictionary &settings);
    std::shared_ptr<RVGenericDevice> device() const override;
    std::optional<RVBackupFilterList> inclusionFilters() const;
    void setInclusionFilters(const std::optional<RVBackupFilterList> &filters);
    std::optional<RVBackupFilterList> exclusionFilters() const;
    void setExclusionFilters(const std::optional<RVBackupFilterList> &filters);
    // The plan's key bytes on a secure destination (never stored outside the password store).
    QByteArray password() const;
    QByteArray password() override { return std::as_const(*this).password(); }
    uid_t sourceOwnerUID() override { return uid(); }
    gid_t sourceOwnerGID() override { return gid(); }
    // New password bytes drop the keys opened with the former ones.
    void setPassword(const QByteArray &password);
    // The keys of the plan's copies once its password opened the check value on the
    // destination (or, on a destination holding none, made for it); null until then.
    std::shared_ptr<const RVPlanKeys> cipherKeys() const;
    std::shared_ptr<const RVPlanKeys> cipherKeys() override { return std::as_const(*this).cipherKeys(); }
    // The digest of the password bytes, kept in the master database.
    QByteArray hashedPassword() const;
    void setHashedPassword(const QByteArray &digest);
    bool needsReattach() const;
    void setNeedsReattach(bool value);
    bool needsFullScan() const;
    void setNeedsFullScan(bool value);
    bool isInconsistentBackup() const;
    void setIsInconsistentBackup(bool value);
    // Whether the plan's destination was opened with keys that authenticate copies (kept in the
    // master database): its backup is then never read as one of older versions, whatever its
    // settings file says later.
    bool authenticatesCopies() const { return m_authenticatesCopies.load(); }
    void setAuthenticatesCopies(bool value) { m_authenticatesCopies = value; }

    // The definition as a record (password digest included: mask it before it leaves the daemon).
    std::shared_ptr<RVBackupPlanInfo> info() const;
    std::shared_ptr<RVBackupPlanProperties> properties() const;

    // --- life cycle
    void setClientProxy(RVClientProxy *proxy);
    // Runs each time the plan's folders are set, before they are scanned: the file watcher
    // must see changes in them from before the first listing. Set before the plan starts.
    void setRootsChangedHook(std::function<void()> hook) { m_rootsChangedHook = std::move(hook); }
    // Where the plan writes its own row when a stored value changes (none: not stored).
    void setMasterDB(RVMasterDBManager *masterDB);
    quint32 pauseState() const;
    void setPauseState(quint32 state);

    // Starts the plan; false when it cannot run (no id, no destination settings, or a part
    // failed). A new plan tells its owner's clients whether it started.
    bool start(bool newPlan);
    // Stops the parts; with removePlan the catalog file and the stored password go as well.
    void stop();
    void stopAndRemove();
    bool isRunning() const { return m_running.load(); }

    // Asks the parts to pause or resume; "Paused" / "Resumed" follow once they have.
    void pause();
    void resume();
    // The backup manager's acknowledgement of a finished pause / resume.
    void pausedNotif();
    void resumedNotif();

    // A changed definition: with changeSettings the destination's settings, else the filters
    // (and a full scan). Tells the owner's clients.
    void modify(const RVBackupPlanInfo &info, bool changeSettings);
    void verify();

    void updateDeviceFreeSpace();
    quint64 deviceFreeSpace() const;

    quint32 numberOfFailedFilesNoRetry();
    // Path -> error record in dictionary form.
    RVDictionary queryFailedTransfers();

    // --- watcher fan-out
    void detectedChangesAtPath(const QString &path) override;
    void scheduleFullScan() override;
    QStringList rootDirectories() const override;

    // --- scanner (scan thread)
    bool isValidDirectory(const QString &path, bool shallowScan) override;
    bool isValidDirectoryItem(const RVDirectoryItem &item, const QString &parentPath, bool shallowScan);
    // May change the item's modification time (a photo plan's photo that changed for its
    // service is given the time that makes the catalog see it changed).
    bool isValidFile(RVFileItem &item, const QString &parentPath);
    bool rootDirIsDeleted(const QString &root) override;
    void addDeletedRootDir(const QString &root) override;
    void remDeletedRootDir(const QString &root) override;
    bool allowDeepScan(bool fullScan) override;
    bool allowShallowScan() override;
    bool allowFullScan() override;
    bool needsDestinationScan() override;
    void destinationScanWillBegin() override;
    void deepScanWillBegin(const QString &path) override;
    bool isFirstScanOfNewPlan() const override { return m_listingIntoCatalog; }
    void deepScanCompleted(bool fullScan) override;
    void shallowScanWillBegin() override;
    void shallowScanCompleted() override;
    void addScannedFiles(const RVFSItemArray &files, bool shallowScan) override;
    // Moves the folders of `parent`'s chain that were not known to hold files into the folders'
    // cache (once per run of files of one folder: `parentMarked`).
    void markFoldersHoldingFiles(const QString &parent, bool shallowScan, bool &parentMarked);
    // Whether the running scan writes what it lists straight into the catalog (see
    // m_listingIntoCatalog), and the files' batch that goes with it.
    void setListingIntoCatalog(bool straight);
    // Waits for the catalog writes posted so far; a failure among them is logged and remembered.
    void finishCatalogIntake();
    // A hand-over of what a first scan listed so far (on the intake's thread).
    void handOverListed(RVBackupDBManager &db);
    RVFSItemArray addScannedDirectories(const RVFSItemArray &directories, bool shallowScan) override;
    void directoryNotScanned(const QString &path, int errorCode) override;
    void flushDBData() override;
    void backupTableUpdateWillBegin(bool fullScan) override;
    void deepScanFlushAuxTables(bool fullScan) override;
    void shallowScanFlushAuxTables(const QString &path) override;
    void scanPaused() override;
    void scanResumed() override;
    std::shared_ptr<RVBackupDBManager> dbManager() const override;
    std::shared_ptr<RVBackupDBManager> dbManager() override { return std::as_const(*this).dbManager(); }
    QString destinationPathForSourcePath(const QString &path) override;
    void destinationScannerFoundMissingFiles(const RVFSItemArray &files) override;
    RVFSScanner *fsScanner() const { return m_fsScanner.get(); }

    // --- destination (connection monitor)
    bool newBackupPlan() const override { return m_newBackupPlan.load(); }
    bool fetchPassword() override;
    bool storePassword() override;
    void deviceConnected() override;
    void deviceDisconnected() override;
    void uploadsAllowedChanged(bool allowed, uint32_t errors) override;
    std::optional<RVFolderIdentity> rememberedPlanFolder() override;
    void rememberPlanFolder(const RVFolderIdentity &identity) override;
    bool planFolderHoldsThisPlan() override;
    void planFolderReturned() override;
    RVDeviceConnection *deviceConnection() const { return m_deviceConnection.get(); }
    uint32_t errors() const;
    // Sets one of the plan's own error bits (RVPlanError::CatalogDamaged, RVPlanError::SettingsRecovered).
    void addPlanError(uint32_t bit) { m_planErrors |= bit; }
    // Whether uploads may run now (no full scan owed but a first one that hands files over,
    // destination connected, no error bit, and with checkPause not paused).
    bool allowTransfers(bool checkPause) const;

    // --- states and counters
    quint32 scanState() const { return m_scanState.load(); }
    // Full scans run to their end since the plan was made.
    uint64_t fullScansCompleted() const { return m_fullScansCompleted.load(); }
    quint32 backupState() const { return m_backupState.load(); }
    void setBackupState(quint32 state);
    // The plan's work is over for now (everything stored, nothing left to scan): the catalog's
    // cached pages and what the work freed go back to the system before the plan idles.
    void releaseMemoryOfFinishedWork();
    bool verifyInProgress() const { return m_verifyInProgress.load(); }
    bool reattachInProgress() const { return m_reattachInProgress.load(); }
    quint32 storedFilesCount() const { return m_storedFilesCount.load(); }
    quint64 storedFilesSize() const { return m_storedFilesSize.load(); }
    void setStoredFilesCount(quint32 count) { m_storedFilesCount = count; }
    void setStoredFilesSize(quint64 size) { m_storedFilesSize = size; }
    QDateTime lastUpdateTime() const;
    void setLastUpdateTime(const QDateTime &date);
    quint32 pendingNotFailedCount() const { return quint32(m_pendingNotFailedCount.load()); }
    quint64 pendingNotFailedSize() const { return m_pendingNotFailedSize.load(); }
    quint32 pendingFailedCount() const { return quint32(m_pendingFailedCount.load()); }
    // Reloads the pending counters from the catalog.
    void fetchPending();

    // --- transfer bookkeeping (transfer thread)
    void transferFileAtPath(const QString &path, quint64 size, bool hadPreviousVersions, bool sameVersionExisted,
                            quint64 deletedVersionsSize, bool transferredFirstBatch);
    void transferFileAtPath(const QString &path, uint64_t size, bool hadPreviousVersions, bool sameVersionExisted,
                            uint64_t deletedVersionsSize) override;
    void backupFailed() override;
    void backupFailedNoRetry() override;
    void backupsDelayed(const std::vector<std::shared_ptr<RVErrorInfo>> &failures) override;
    void sendFailedTransferEvents(const std::vector<std::shared_ptr<RVErrorInfo>> &added,
                                  const std::vector<std::shared_ptr<RVErrorInfo>> &updated,
                                  const std::vector<std::shared_ptr<RVErrorInfo>> &removed);
    void backupsFailed(const std::vector<std::shared_ptr<RVErrorInfo>> &retry,
                       const std::vector<std::shared_ptr<RVErrorInfo>> &noRetry) override;
    void backupSucceeded(const QStringList &paths) override;
    void addToSnapshots(const QDateTime &date) override;
    RVArray snapshots() const;

    // --- transfer manager (RVTransferSource)
    RVTransferManager *transferManager() const { return m_transferManager.get(); }
    std::shared_ptr<RVDeviceFileManagement> transferFileManager() override;
    bool isDestinationConnected() override;
    int destinationCreatorPermissions() override;
    uint32_t maxVersions() override;
    bool isSecure() override;
    QString mapFilename(const QString &path, bool checkOnlyMapping) override;
    void batchMappingWillBegin() override { m_nameMapping.beginHeldStores(); }
    void batchMappingCompleted() override { m_nameMapping.endHeldStores(); }
    std::shared_ptr<RVFileMonitor> fileMonitor() override;
    QMap<QString, std::shared_ptr<RVErrorInfo>> failedTransferRecords() override;
    void pendingFilesChanged() override;
    void transferPaused() override;
    void transferResumed() override;
    void transferring(const RVTransferInfo &info) override;
    void initialUploadWillBegin() override;
    void initialUploadCompleted() override;
    bool scanAddsFiles() override { return m_transfersFedByScan.load(); }
    void transferBatchWillBegin() override;
    void transferBatchCompleted() override;
    void secureTransfersRefused(RVTransferRefusal reason) override;

    // --- plan settings file
    std::shared_ptr<RVPersistentBackupPlanInfo> persistentInfo() const;
    // A batch of uploads recorded: writes the statistics row, and the plan settings file when
    // a reader needs it now or its figures are due (see RVSettingsWriteSchedule).
    void makePersistentBatch() override;
    void destinationFlushed(bool succeeded) override;
    // Writes the statistics row and the plan settings file now.
    void makePersistent();
    // Writes the plan settings file now, after any write in progress; answers whether it was
    // written.
    bool storeSettingsFile();
    // Writes the plan settings file if the one on the destination lags the plan and the
    // destination is connected (the end of a pass of uploads, a pause, a stop).
    void storeOwedSettingsFile();
    RVDestinationNameMapping &nameMapping() { return m_nameMapping; }
    void restoreWillBegin();
    void restoreCompleted();
    // An absent value drops the list (no backup days are kept until a list is given again).
    void setSnapshots(const std::optional<RVArray> &snapshots);

    // Sends the current properties to the owner's clients.
    void sendProperties();

protected:
    virtual bool startComponents(bool newPlan);
    virtual void stopComponents();
    // True when the plan has answered already: its parts are paused (resp. run again, or are
    // held back for reasons of their own, such as a destination that is away).
    virtual bool requestComponentsPause();
    virtual bool requestComponentsResume();
    void componentsPaused();
    void componentsResumed();
    void storeInMasterDB();

    RVClientProxy *clientProxy() const { return m_clientProxy; }

private:
    // Milliseconds between checks of the destination (in test builds RAVLO_CONNECTION_CHECK_MS
    // overrides).
    static int connectionIntervalMs();
    void setFilter();
    // Photo libraries of the plan's filters: read as the plan's owner; for a plan to the first
    // photo service, handed to its file manager and watched (a change starts a full scan).
    void bindPhotoLibraries(const RVBackupFilterArray &filters);
    void stopWatchingPhotoLibraries();
    bool isFlickrPlan() const;
    // Whether a photo of a plan to the first photo service is new or changed for the service.
    bool acceptsFlickrPhoto(RVFileItem &item, const QString &path);
    void storePhotoMapping();
    void openDatabase();
    static bool isLeftoverTemporaryName(const QString &name);
    // Removes what temporary files the destination holds below `path`; with recoverUploads,
    // also finishes what uploads a kill cut off between their renames (see
    // RVFileMetaContent::recoverInterruptedUpload).
    static void sweepTemporaryFiles(const std::shared_ptr<RVDeviceFileManagement> &files, const QString &path,
                                    bool recoverUploads);
    // The version list of the copy stored at `storedPath`, read (checked as a whole under keys
    // that authenticate copies); null (logged) when it cannot be.
    static std::unique_ptr<RVFileMetaContent> readVersionList(const std::shared_ptr<RVDeviceFileManagement> &files,
                                                              const QString &storedPath,
                                                              std::shared_ptr<const RVPlanKeys> keys = nullptr);
    std::shared_ptr<RVBackupDBManager> openCatalog(const QString &path, bool storeOwnStatistics);
    static void setAsideDamagedCatalog(const QString &path);
    // Present while the plan runs; found at start, it tells of a stop that was not clean.
    QString runningMarkerPath() const;
    void flushCachedFiles(const RVFSItemArray &items);
    void flushCachedDirectories(const RVFSItemArray &items);
    void autodelete(const RVFSItemArray &files, const RVFSItemArray &dirs);
    // Files the source lost are in the catalog as deleted (or gone from the backup): the
    // backup changed, and the owner's programs showing it hear so.
    void deletionsRecorded(const RVFSItemArray &files);
    void correctPending(const RVDictionary &stats);
    // The first full scan of a catalog that holds nothing hands what it listed so far over to
    // the uploads (scan thread).
    void feedTransfers();
    static quint32 handOverEvery();
    void removeFailedTransfers(const RVFSItemArray &files);
    // Drops the failed-transfer records of `paths` (memory and catalog), takes the stored
    // figures again and tells the owner's clients.
    void forgetFailedTransfers(const QStringList &paths);
    void sendScanProgress();
    bool autodeleteSetting() const;
    QString parentPathOf(const RVFSItem &item) const;
    QStringList takeUnlistedPaths();
    // Starts the clock and the row count of a scan; logs its end with both.
    void scanWillBegin();
    void logScanCompleted(const QString &what);
    void logVerifyResults();
    void reattachThread();
    void recursiveReattach(const QString &path, RVFSItemArray &files, RVFSItemArray &dirs, RVFSItemArray &emptyDirs);
    // The stored files and bytes are the catalog's: taken again after every change to what it
    // records, so that no crash, failed upload or pruning can set them apart from it.
    void takeStoredFiguresFromCatalog();
    void passwordStep(bool newPlan, uint32_t &errors);
    // A secure plan compares its password with the check value in its folder on the
    // destination before it writes anything there: keys opened (or made for a folder that
    // holds none) answer true; a wrong password sets RVPlanError::WrongPassword and answers false.
    bool openDestinationKeys(RVDeviceFileManagement &files);
    void loadSettingsFile(bool reattach);
    // The store function of the name mapping, which serialises its calls: the settings file
    // written with the plan's current values.
    bool writeSettingsFile();
    // Sets the last update to now and writes the catalog's statistics row.
    void recordStatistics();
    bool verifyInconsistency() const;
    // Properties that changed are sent at most once a second, by a task of the process's timer
    // queue that runs while they keep changing and ends a second after they stop.
    void sendPropertiesLater();
    void propertiesTick();
    void incPendingNotFailed(qint64 count, qint64 size);
    void decPendingNotFailed(qint64 count, qint64 size);
    void decPendingFailed(qint64 count, qint64 size);
    void joinReattach();
    // Stops and waits for the plan's threads: uploads, the reattach, the properties timer, the
    // destination monitor, the scanner, the photo-library watch.
    void stopThreads();
    // Resumes the transfer manager when it is paused and uploads are allowed now.
    void resumeTransfersIfAllowed();

    mutable std::recursive_mutex m_mutex;
    QString m_id;
    QString m_name;
    quint32 m_uid = 0;
    quint32 m_gid = 0;
    QDateTime m_creationDate;
    RVDictionary m_deviceSettings;
    std::shared_ptr<RVGenericDevice> m_device;
    std::optional<RVBackupFilterList> m_inclusionFilters;
    std::optional<RVBackupFilterList> m_exclusionFilters;
    QByteArray m_password;
    QByteArray m_hashedPassword;
    std::shared_ptr<const RVPlanKeys> m_planKeys;
    bool m_needsReattach = false;
    bool m_needsFullScan = false;
    bool m_isInconsistentBackup = false;
    std::atomic<bool> m_authenticatesCopies{false};
    std::optional<RVArray> m_snapshots;
    QDateTime m_lastUpdateTime;
    std::shared_ptr<RVBackupPlanProperties> m_properties;

    RVClientProxy *m_clientProxy = nullptr;
    RVMasterDBManager *m_masterDB = nullptr;
    std::function<void()> m_rootsChangedHook;
    std::atomic<bool> m_running{false};
    std::atomic<quint32> m_pauseState{Running};
    // Asked to pause and not asked to resume since. Uploads and scans are held from the request
    // on: the reported pause state changes only once the whole daemon has paused or resumed,
    // and a destination that connects meanwhile must neither restart uploads of a plan being
    // paused nor wait for the next connection to restart those of a plan being resumed.
    std::atomic<bool> m_pauseRequested{false};
    std::atomic<quint64> m_deviceFreeSpace{~quint64(0)};
    std::atomic<int> m_restoresRunning{0};

    // Filter and root folders (scan thread, watcher thread, command thread).
    mutable std::mutex m_filterLock;
    std::shared_ptr<RVGroupFilter> m_filter;
    QSet<QString> m_deletedRootDirs;
    // Photo libraries (owner-bound providers) and the observers of their changes.
    std::vector<std::shared_ptr<RViPhotoAlbumProvider>> m_photoLibraries;
    std::vector<quint64> m_photoLibraryObservers;

    // Scan-thread state.
    RVCache m_filesCache;
    RVCache m_dirsCache;
    QMap<QString, RVFSItemPtr> m_dirsWithNoFiles;
    std::mutex m_unlistedLock;
    QStringList m_unlistedPaths;
    RVFSItemArray m_verifyAddedFiles;
    RVFSItemArray m_verifyEditedFiles;

    std::unique_ptr<RVTransferManager> m_transferManager;
    std::unique_ptr<RVFSScanner> m_fsScanner;
    std::unique_ptr<RVDeviceConnection> m_deviceConnection;
    mutable std::mutex m_dbLock;
    std::shared_ptr<RVBackupDBManager> m_dbManager;
    RVDestinationNameMapping m_nameMapping;
    RVSettingsWriteSchedule m_settingsSchedule;

    std::atomic<quint32> m_scannedFiles{0};
    // A first full scan, into a catalog that held nothing, hands its files over in parts while
    // it lists, so that uploads start long before it ends (scan thread only). Nothing it added
    // can be deleted by its end: its final merge looks for no deletions.
    static constexpr quint32 kHandOverEvery = 5000;
    // Writes a first scan may have waiting for the catalog (a batch of files is one): bounds
    // what is listed but not written yet.
    static constexpr size_t kIntakeQueued = 4;
    bool m_scanFeedsTransfers = false;
    quint32 m_scannedFilesFed = 0; // above 0 once the scan has handed files over
    // Such a scan writes what it lists straight into the files and folders tables, pending as
    // added, instead of through the scan tables (which it would only copy over); the files and
    // bytes it wrote since its last hand-over are counted there (scan thread only).
    // Its catalog writes and hand-overs run on the intake's thread beside the listing, in the
    // order the scan posts them; the files and bytes written since the last hand-over are
    // counted there (intake thread only, while the intake is busy).
    bool m_listingIntoCatalog = false;
    quint64 m_listedPendingCount = 0;
    quint64 m_listedPendingBytes = 0;
    std::unique_ptr<RVCatalogIntake> m_catalogIntake;
    // A write of the running scan failed (scan thread only): it ends owing a full scan.
    bool m_intakeFailed = false;
    // Set from such a scan's first hand-over until it ends: uploads go on although a full scan
    // is owed.
    std::atomic<bool> m_transfersFedByScan{false};
    // The running scan's clocks and the catalog's row count at its start (scan thread only),
    // for the line that logs its end.
    QElapsedTimer m_scanTimer;
    qint64 m_catalogChangesAtScanStart = 0;
    QElapsedTimer m_scanProgressTimer; // since the last scan progress event (scan thread only)
    double m_scanCpuAtStart = 0;
    std::atomic<quint32> m_storedFilesCount{0};
    std::atomic<quint64> m_storedFilesSize{0};
    std::vector<RVStoredFileBytes> m_reattachStoredBytes; // read by the reattach thread, not yet written
    // What the reattach thread's check of the current copies read, and how long it took.
    struct ReattachChecks {
        uint64_t copies = 0;
        uint64_t bytes = 0;
        uint64_t damaged = 0;
        int64_t nanoseconds = 0;
    } m_reattachChecks;
    std::atomic<quint32> m_scanState{NoFullScan};
    std::atomic<quint32> m_backupState{NotUpToDate};
    std::atomic<qint64> m_pendingNotFailedCount{0};
    std::atomic<qint64> m_pendingNotFailedSize{0};
    std::atomic<qint64> m_pendingFailedCount{0};
    std::atomic<qint64> m_pendingFailedSize{0};
    std::atomic<bool> m_newBackupPlan{false};
    std::atomic<bool> m_verifyInProgress{false};
    std::atomic<bool> m_fullScanInProgress{false};
    std::atomic<uint64_t> m_fullScansCompleted{0};
    std::atomic<bool> m_deepScanInProgress{false};
    std::atomic<bool> m_shallowScanInProgress{false};
    std::atomic<bool> m_reattachInProgress{false};
    // The next full scan looks on the destination for what the catalog counts as stored.
    std::atomic<bool> m_checkDestination{false};
    // The plan folder the catalog describes, read from it once.
    std::mutex m_planFolderLock;
    std::optional<RVFolderIdentity> m_planFolder;
    bool m_planFolderRead = false;
    // Errors of the plan itself, shown beside the destination's (catalog damage).
    std::atomic<uint32_t> m_planErrors{0};
    // Set at start after a stop that was not clean: the next connect finishes cut-off uploads.
    std::atomic<bool> m_recoverUploadsAtConnect{false};
    std::atomic<bool> m_shouldAbortReattach{false};
    std::atomic<bool> m_componentsStarted{false};
    std::atomic<bool> m_scannerPaused{false};

    mutable std::mutex m_failedTransfersLock;
    QMap<QString, std::shared_ptr<RVErrorInfo>> m_failedTransfers;

    std::thread m_reattachThread;
    std::mutex m_timerMutex;
    uint64_t m_propertiesTimer = 0; // the task that sends changed properties; 0 when none
    bool m_timerStop = false;
    std::atomic<bool> m_propertiesChanged{false};
};
