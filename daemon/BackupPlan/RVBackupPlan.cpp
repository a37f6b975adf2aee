#include "daemon/BackupPlan/RVBackupPlan.h"
#include "platform/threads/RVThreadName.h"

#include "daemon/BackupPlan/RVCatalogIntake.h"
#include "daemon/BackupPlan/RVFSIdentity.h"

#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"
#include "daemon/BackupPlan/BackupDB/RVCatalogLocation.h"
#include "daemon/BackupPlan/FileTransfer/RVDeviceConnection.h"
#include "daemon/BackupPlan/FileTransfer/RVFileMonitor.h"
#include "daemon/BackupPlan/FileTransfer/RVTransferManager.h"
#include "daemon/BackupPlan/RVCatalogIntake.h"
#include "daemon/BackupPlan/RVFSIdentity.h"
#include "daemon/BackupPlan/RVFSScanner.h"
#include "daemon/RVMasterDBManager.h"
#include "daemon/RVThreadPriority.h"
#include "daemon/server/RVClientProxy.h"
#include "daemon/RVTestSeams.h"
#include "kit/Utils/RVPasswordUtils.h"
#include "kit/devices/RVDevicesFactory.h"
#include "kit/devices/RVGenericDevice.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/info/RVDiskSpaceInfo.h"
#include "platform/memory/RVProcessHeap.h"
#include "platform/threads/RVLocked.h"
#include "platform/threads/RVTimerQueue.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"
#include "platform/notifications/RVNotificationCenter.h"

#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/info/RVException.h"
#include "kit/info/RVPersistentBackupPlanInfo.h"
#include "kit/info/RVTransferInfo.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <exception>

namespace {
const QString kExternalDiskClassId = QStringLiteral("B83DFF32-C663-4C3D-B81F-55072E2F4745");
} // namespace

RVBackupPlan::RVBackupPlan()
    : m_properties(std::make_shared<RVBackupPlanProperties>()), m_filesCache(kCacheCapacity), m_dirsCache(kCacheCapacity)
{
    m_properties->setTransferInfo(std::make_shared<RVTransferInfo>());
    m_creationDate = QDateTime::currentDateTimeUtc();
    m_lastUpdateTime = m_creationDate;
    m_filesCache.setFlushDelegate([this](const RVFSItemArray &items) { flushCachedFiles(items); });
    m_dirsCache.setFlushDelegate([this](const RVFSItemArray &items) { flushCachedDirectories(items); });
    m_nameMapping.setStoreFunction([this]() { return writeSettingsFile(); });
    m_transferManager = std::make_unique<RVTransferManager>();
    m_transferManager->setBackupPlan(this);
    // The intake's thread writes the catalog with the daemon's own rights, whichever the scan
    // thread that started it had then, at the priority of the first scans it serves.
    m_catalogIntake = std::make_unique<RVCatalogIntake>(kIntakeQueued, [](const std::function<void()> &body) {
        RVFSIdentity::restore();
        RVThreadPriority::setCurrentThreadPriority(0.5);
        body();
    });
}

RVBackupPlan::~RVBackupPlan()
{
    // A plan that was never stopped still owns running threads.
    m_running = false;
    m_shouldAbortReattach = true;
    stopThreads();
}

void RVBackupPlan::stopThreads()
{
    m_transferManager->abort();
    // The figures of the last batches, which the file may not carry yet.
    storeOwedSettingsFile();
    joinReattach();
    uint64_t propertiesTimer = 0;
    {
        std::lock_guard lock(m_timerMutex);
        m_timerStop = true;
        std::swap(propertiesTimer, m_propertiesTimer);
    }
    if (propertiesTimer)
        RVTimerQueue::shared().cancel(propertiesTimer); // returns once a send under way is over
    if (m_deviceConnection)
        m_deviceConnection->stop();
    if (m_fsScanner)
        m_fsScanner->abort();
    // What a stopped first scan posted is written still (its next start goes on from there).
    m_catalogIntake->finish();
    stopWatchingPhotoLibraries();
}

void RVBackupPlan::initWithInfo(const RVBackupPlanInfo &info)
{
    std::lock_guard lock(m_mutex);
    m_id = info.id();
    m_name = info.name();
    m_uid = info.uid();
    m_gid = info.gid();
    m_creationDate = info.creationDate().isValid() ? info.creationDate() : QDateTime::currentDateTimeUtc();
    m_inclusionFilters = info.inclusionFilters();
    m_exclusionFilters = info.exclusionFilters();
    m_needsReattach = info.needsReattach();
    m_needsFullScan = info.needsFullScan();
    // The definition carries the key bytes; the check value is their digest.
    m_password = info.password();
    if (!m_password.isEmpty()) {
        QByteArray digest = m_password;
        RVPasswordUtils::hashPassword(&digest);
        m_hashedPassword = digest;
    } else {
        m_hashedPassword.clear();
    }
    setDeviceSettings(info.deviceInfo());
    m_properties->setCreationDate(m_creationDate);
}


QString RVBackupPlan::id() const
{
    return RVLocked::read(m_mutex, m_id);
}
void RVBackupPlan::setId(const QString &id)
{
    RVLocked::write(m_mutex, m_id, id);
}
QString RVBackupPlan::name() const
{
    return RVLocked::read(m_mutex, m_name);
}
void RVBackupPlan::setName(const QString &name)
{
    std::lock_guard lock(m_mutex);
    m_name = name;
    if (m_device && m_device->destinationDirectorySuffix().isEmpty() && RVDestinationNameMapping::isSafePlanFolderName(name))
        m_device->setDestinationDirectorySuffix(name);
}
quint32 RVBackupPlan::uid() const
{
    return RVLocked::read(m_mutex, m_uid);
}
void RVBackupPlan::setUID(quint32 uid)
{
    RVLocked::write(m_mutex, m_uid, uid);
}
quint32 RVBackupPlan::gid() const
{
    return RVLocked::read(m_mutex, m_gid);
}
void RVBackupPlan::setGID(quint32 gid)
{
    RVLocked::write(m_mutex, m_gid, gid);
}
QDateTime RVBackupPlan::creationDate() const
{
    return RVLocked::read(m_mutex, m_creationDate);
}
void RVBackupPlan::setCreationDate(const QDateTime &date)
{
    std::lock_guard lock(m_mutex);
    m_creationDate = date;
    m_properties->setCreationDate(date);
}
std::optional<RVBackupFilterList> RVBackupPlan::inclusionFilters() const
{
    return RVLocked::read(m_mutex, m_inclusionFilters);
}
void RVBackupPlan::setInclusionFilters(const std::optional<RVBackupFilterList> &filters)
{
    RVLocked::write(m_mutex, m_inclusionFilters, filters);
}
std::optional<RVBackupFilterList> RVBackupPlan::exclusionFilters() const
{
    return RVLocked::read(m_mutex, m_exclusionFilters);
}
void RVBackupPlan::setExclusionFilters(const std::optional<RVBackupFilterList> &filters)
{
    RVLocked::write(m_mutex, m_exclusionFilters, filters);
}
QByteArray RVBackupPlan::password() const
{
    return RVLocked::read(m_mutex, m_password);
}
void RVBackupPlan::setPassword(const QByteArray &password)
{
    std::lock_guard lock(m_mutex);
    if (password != m_password)
        m_planKeys.reset();
    m_password = password;
}
std::shared_ptr<const RVPlanKeys> RVBackupPlan::cipherKeys() const
{
    return RVLocked::read(m_mutex, m_planKeys);
}
QByteArray RVBackupPlan::hashedPassword() const
{
    return RVLocked::read(m_mutex, m_hashedPassword);
}
void RVBackupPlan::setHashedPassword(const QByteArray &digest)
{
    RVLocked::write(m_mutex, m_hashedPassword, digest);
}
bool RVBackupPlan::needsReattach() const
{
    return RVLocked::read(m_mutex, m_needsReattach);
}
void RVBackupPlan::setNeedsReattach(bool value)
{
    RVLocked::write(m_mutex, m_needsReattach, value);
}
bool RVBackupPlan::needsFullScan() const
{
    return RVLocked::read(m_mutex, m_needsFullScan);
}
void RVBackupPlan::setNeedsFullScan(bool value)
{
    std::lock_guard lock(m_mutex);
    m_needsFullScan = value;
    if (value)
        m_transfersFedByScan = false; // owed again: a first scan's hand-over no longer lets uploads go on
}
bool RVBackupPlan::isInconsistentBackup() const
{
    return RVLocked::read(m_mutex, m_isInconsistentBackup);
}
void RVBackupPlan::setIsInconsistentBackup(bool value)
{
    std::lock_guard lock(m_mutex);
    m_isInconsistentBackup = value;
    m_properties->setIsInconsistentBackup(value);
}

RVDictionary RVBackupPlan::deviceSettings() const
{
    std::lock_guard lock(m_mutex);
    if (!m_device)
        return m_deviceSettings;
    // The device answers its own keys; keys it does not know stay as they were given.
    RVDictionary settings = m_deviceSettings;
    const RVDictionary live = m_device->querySettings();
    for (auto it = live.cbegin(); it != live.cend(); ++it)
        settings.insert(it.key(), it.value());
    return settings;
}

void RVBackupPlan::setDeviceSettings(const RVDictionary &settings)
{
    std::shared_ptr<RVGenericDevice> device;
    if (!PlistValue::toString(settings.value(QStringLiteral("classId"))).isEmpty())
        device = RVDevicesFactory::sharedInstance().instanceFromDictionary(settings);
    std::lock_guard lock(m_mutex);
    // The plan folder on the destination is named after the plan when the settings do not name
    // it already: one plain component only.
    if (device && device->destinationDirectorySuffix().isEmpty() && RVDestinationNameMapping::isSafePlanFolderName(m_name))
        device->setDestinationDirectorySuffix(m_name);
    m_deviceSettings = settings;
    m_device = device;
}

std::shared_ptr<RVGenericDevice> RVBackupPlan::device() const
{
    return RVLocked::read(m_mutex, m_device);
}

std::shared_ptr<RVBackupPlanInfo> RVBackupPlan::info() const
{
    auto info = RVBackupPlanInfo::backupPlanInfo();
    const RVDictionary settings = deviceSettings();
    std::lock_guard lock(m_mutex);
    info->setId(m_id);
    info->setName(m_name);
    info->setUID(m_uid);
    info->setGID(m_gid);
    info->setCreationDate(m_creationDate);
    info->setDeviceInfo(settings);
    info->setInclusionFilters(m_inclusionFilters);
    info->setExclusionFilters(m_exclusionFilters);
    info->setPassword(m_hashedPassword.isEmpty() ? QByteArray() : m_hashedPassword);
    info->setNeedsReattach(m_needsReattach);
    info->setNeedsFullScan(m_needsFullScan);
    return info;
}

std::shared_ptr<RVBackupPlanProperties> RVBackupPlan::properties() const
{
    std::shared_ptr<RVBackupPlanProperties> copy;
    std::shared_ptr<RVGenericDevice> device;
    {
        std::lock_guard lock(m_mutex);
        copy = copyInfo(*m_properties);
        copy->setCreationDate(m_creationDate);
        copy->setLastUpdateTime(m_lastUpdateTime);
        copy->setIsInconsistentBackup(m_isInconsistentBackup);
        device = m_device;
    }
    copy->setPauseState(m_pauseState.load());
    // Paused, the scanner keeps the changed folders for later: how many wait is told.
    if (m_pauseState.load() == Paused && m_fsScanner)
        copy->setWaitingFolders(quint32(m_fsScanner->scheduledFullScans().size() + m_fsScanner->scheduledDeepScans().size()
                                        + m_fsScanner->scheduledShallowScans().size()));
    copy->setDeviceFreeSpace(m_deviceConnection ? m_deviceConnection->freeSpace() : m_deviceFreeSpace.load());
    copy->setScannedFiles(m_scannedFiles.load());
    copy->setStoredFilesCount(m_storedFilesCount.load());
    copy->setStoredFilesBytes(m_storedFilesSize.load());
    copy->setPendingFilesCount(pendingNotFailedCount());
    copy->setPendingFilesBytes(pendingNotFailedSize());
    std::shared_ptr<RVTransferInfo> transfer = m_transferManager->transferInfo();
    if (!transfer)
        transfer = copy->transferInfo() ? copyInfo(*copy->transferInfo()) : std::make_shared<RVTransferInfo>();
    transfer->setStoredFilesCount(PlistValue::fromUInt32(m_storedFilesCount.load()));
    transfer->setStoredFilesBytes(PlistValue::fromUInt64(m_storedFilesSize.load()));
    transfer->setPendingFilesCount(
        PlistValue::fromUInt32(quint32(std::max<qint64>(0, m_pendingNotFailedCount.load() + m_pendingFailedCount.load()))));
    transfer->setPendingFilesBytes(
        PlistValue::fromUInt64(quint64(std::max<qint64>(0, m_pendingNotFailedSize.load() + m_pendingFailedSize.load()))));
    copy->setTransferInfo(transfer);
    copy->setConnected(device && device->isConnected());
    // Failed transfers nothing has stored since keep the plan from reading up to date.
    quint32 failed = 0;
    {
        std::lock_guard lock(m_failedTransfersLock);
        failed = quint32(m_failedTransfers.size());
    }
    copy->setFailedFilesCount(failed);
    const uint32_t planErrors = errors() | m_planErrors.load() | (failed ? uint32_t(RVPlanError::TransfersFailed) : 0u);
    copy->setBackupPlanErrors(planErrors);
    copy->setScanState(m_scanState.load());
    // Nor is a plan up to date whose disk failed to make a batch durable: the files of that
    // batch wait, whatever a batch that ended meanwhile counted.
    const quint32 state = m_backupState.load();
    copy->setBackupState(state == UpToDate && (failed || (planErrors & RVPlanError::WriteFailed)) ? quint32(NotUpToDate) : state);
    copy->setReattachInProgress(m_reattachInProgress.load());
    return copy;
}

void RVBackupPlan::setClientProxy(RVClientProxy *proxy)
{
    m_clientProxy = proxy;
}

void RVBackupPlan::setMasterDB(RVMasterDBManager *masterDB)
{
    m_masterDB = masterDB;
}

quint32 RVBackupPlan::pauseState() const
{
    return m_pauseState.load();
}

void RVBackupPlan::setPauseState(quint32 state)
{
    m_pauseRequested = state != Running;
    m_pauseState = state;
}

void RVBackupPlan::setBackupState(quint32 state)
{
    m_backupState = state;
    sendProperties();
}

void RVBackupPlan::releaseMemoryOfFinishedWork()
{
    if (auto db = dbManager())
        db->releaseCachedPages();
    RVProcessHeap::giveBackFreePages();
}

QDateTime RVBackupPlan::lastUpdateTime() const
{
    return RVLocked::read(m_mutex, m_lastUpdateTime);
}

void RVBackupPlan::setLastUpdateTime(const QDateTime &date)
{
    RVLocked::write(m_mutex, m_lastUpdateTime, date);
}

uint32_t RVBackupPlan::errors() const
{
    return m_deviceConnection ? m_deviceConnection->errors() : 0;
}

bool RVBackupPlan::allowTransfers(bool checkPause) const
{
    // A full scan owed holds uploads back, unless it is a first scan that already handed files over.
    if (needsFullScan() && !m_transfersFedByScan.load())
        return false;
    auto dev = device();
    if (!dev || !dev->isConnected() || errors() != 0)
        return false;
    return !(checkPause && m_pauseRequested.load());
}

bool RVBackupPlan::verifyInconsistency() const
{
    auto dev = device();
    return dev && dev->classId() == kExternalDiskClassId;
}

bool RVBackupPlan::start(bool newPlan)
{
    bool started = false;
    const QString planId = id();
    try {
        if (planId.isEmpty()) {
            RVLOG_ERROR(QStringLiteral("Cannot start a backup plan without an id"));
        } else if (PlistValue::toString(deviceSettings().value(QStringLiteral("classId"))).isEmpty()) {
            RVLOG_ERROR(QStringLiteral("Cannot start backup plan %1: it has no destination").arg(planId));
        } else if (!device()) {
            // No loaded device class reads the destination: the plan stays registered, idle.
            RVLOG_WARN(QStringLiteral("Backup plan %1: no loaded device class reads its destination").arg(planId));
            started = true;
        } else if (!RVDestinationNameMapping::isSafePlanFolderName(device()->destinationDirectorySuffix())) {
            RVLOG_ERROR(QStringLiteral("Cannot start backup plan %1: its name cannot name a folder on the destination")
                            .arg(planId));
        } else {
            started = startComponents(newPlan);
        }
    } catch (const std::exception &e) {
        RVLOG_CAUGHT(e);
        started = false;
    }
    m_running = started;
    if (m_clientProxy)
        m_clientProxy->sendNotificationToOwner(RVClientProxy::packAddBackupPlanNotification(planId, started), uid());
    if (started)
        sendProperties();
    return started;
}

bool RVBackupPlan::startComponents(bool newPlan)
{
    setFilter();
    m_newBackupPlan = newPlan;
    if (newPlan)
        setNeedsFullScan(true);
    openDatabase();

    if (newPlan) {
        m_backupState = NotUpToDate;
    } else {
        fetchPending();
        m_backupState = m_pendingNotFailedCount.load() == 0 ? UpToDate : NotUpToDate;
    }

    uint32_t errorBits = 0;
    auto dev = device();
    if (dev && dev->isSecure())
        passwordStep(newPlan, errorBits);

    m_fsScanner = std::make_unique<RVFSScanner>();
    m_fsScanner->setBackupPlan(this);
    m_deviceConnection = std::make_unique<RVDeviceConnection>(*this);
    m_deviceConnection->setErrors(errorBits);
    // Nothing is uploaded before the destination is connected and checked.
    if (!allowTransfers(true))
        m_transferManager->pause(true);
    if (m_pauseRequested.load())
        m_fsScanner->pause(false);
    // Set before the scanner runs: a full scan asked for meanwhile (lost events) waits for the
    // rebuilt catalog.
    if (needsReattach())
        m_reattachInProgress = true;
    sendProperties();

    m_fsScanner->start();
    m_transferManager->start();
    m_componentsStarted = true;
    m_deviceConnection->updateFreeSpace();
    m_deviceConnection->start(connectionIntervalMs());

    {
        std::lock_guard lock(m_timerMutex);
        m_timerStop = false;
    }

    if (needsReattach()) {
        loadSettingsFile(true);
        sendProperties();
        m_shouldAbortReattach = false;
        m_reattachThread = std::thread([this]() {
            RVThreadName::set("rv-reattach");
            reattachThread();
        });
    } else if (needsFullScan() || !newPlan) {
        // A plan the daemon loads at its start looks at its folders again: what changed while
        // the daemon was not running raised no event. The scan compares with the catalog, so
        // only what changed is stored again, and uploads are not held while it runs.
        m_fsScanner->scheduleFullScan();
    }
    return true;
}

int RVBackupPlan::connectionIntervalMs()
{
    // Tests shorten the period to see a destination come and go quickly.
    const std::optional<int> ms = RVTestSeams::number("RAVLO_CONNECTION_CHECK_MS");
    if (ms && *ms > 0)
        return *ms;
    return 5000;
}

void RVBackupPlan::sendPropertiesLater()
{
    m_propertiesChanged = true;
    std::lock_guard lock(m_timerMutex);
    if (m_timerStop || m_propertiesTimer)
        return;
    m_propertiesTimer = RVTimerQueue::shared().every(std::chrono::seconds(1), [this] { propertiesTick(); });
}

void RVBackupPlan::propertiesTick()
{
    if (m_propertiesChanged.exchange(false)) {
        sendProperties();
        return;
    }
    // Nothing changed for a second: an idle plan keeps no task. A change from now on starts
    // another (it waits for this lock, then finds none).
    std::lock_guard lock(m_timerMutex);
    if (m_propertiesChanged.load() || !m_propertiesTimer)
        return;
    RVTimerQueue::shared().cancel(m_propertiesTimer);
    m_propertiesTimer = 0;
}

void RVBackupPlan::joinReattach()
{
    if (!m_reattachThread.joinable())
        return;
    // The thread ends on its own or at its next abort check; never wait for a thread that ended.
    m_shouldAbortReattach = true;
    m_reattachThread.join();
    m_shouldAbortReattach = false;
}

void RVBackupPlan::stop()
{
    if (!m_running.exchange(false))
        return;
    try {
        stopComponents();
    } catch (const std::exception &e) {
        RVLOG_CAUGHT(e);
    }
}

void RVBackupPlan::stopComponents()
{
    if (!m_componentsStarted.exchange(false))
        return;
    if (auto db = dbManager())
        db->abort();
    // Waits for the transfer thread; the upload under way is stopped and leaves the stored
    // versions as they were.
    stopThreads();
    if (auto db = dbManager()) {
        db->resume();
        db->close();
    }
    // A clean stop: the next start needs no rescan for changes seen but not yet scanned.
    if (!id().isEmpty())
        QFile::remove(runningMarkerPath());
}

void RVBackupPlan::stopAndRemove()
{
    const bool wasRunning = m_running.load();
    stop();
    (void)wasRunning;
    {
        std::lock_guard lock(m_dbLock);
        m_dbManager.reset();
    }
    const QString planId = id();
    // Its catalog goes with it: nothing of it is left for a later plan of the same id.
    if (RVDestinationNameMapping::isSafePlanFolderName(planId))
        RVCatalogLocation::removeCatalog(planId);
    auto dev = device();
    if (dev)
        dev->planRemoved();
    if (dev && dev->isSecure() && !planId.isEmpty()) {
        try {
            RVPasswordUtils::removeBackupPlanPassword(planId);
        } catch (const RVException &e) {
            RVLOG_CAUGHT(e);
        } catch (const std::exception &e) {
            RVLOG_CAUGHT(e);
        }
    }
}

void RVBackupPlan::pause()
{
    m_pauseRequested = true;
    if (requestComponentsPause())
        componentsPaused();
}

void RVBackupPlan::resume()
{
    m_pauseRequested = false;
    if (requestComponentsResume())
        componentsResumed();
}

bool RVBackupPlan::requestComponentsPause()
{
    if (!m_fsScanner)
        return true;
    // Each half answers when it has paused (at once when it is idle or paused already):
    // transferPaused and scanPaused post "Paused" once both are.
    m_transferManager->pause(false);
    m_fsScanner->pause(false);
    return false;
}

bool RVBackupPlan::requestComponentsResume()
{
    if (!m_fsScanner)
        return true;
    // The scanner runs again when its resume returns. Uploads go on now if they may; held back
    // for a reason of their own (destination away, full scan owed, a restore reading), they go
    // on when that reason ends, which no longer depends on this resume. So the plan has
    // answered: waiting for the uploads instead would leave the daemon resuming for good when
    // that reason ended between a check and the answer.
    // A pause the scanner has not reached yet is withdrawn (a resume that overtook the pause).
    m_fsScanner->resume();
    resumeTransfersIfAllowed();
    return true;
}

void RVBackupPlan::scanPaused()
{
    if (m_transferManager->isPaused())
        componentsPaused();
}

void RVBackupPlan::scanResumed()
{
    if (!(m_transferManager->isPaused() && allowTransfers(false)))
        componentsResumed();
}

void RVBackupPlan::transferPaused()
{
    storeOwedSettingsFile();
    if (m_fsScanner && m_fsScanner->isPaused())
        componentsPaused();
}

void RVBackupPlan::transferResumed()
{
    if (!m_fsScanner || !m_fsScanner->isPaused())
        componentsResumed();
}

void RVBackupPlan::resumeTransfersIfAllowed()
{
    // A pause asked for and not yet taken counts as one: it would be taken after this call.
    if (m_componentsStarted.load() && (m_transferManager->isPaused() || m_transferManager->pauseRequested())
        && allowTransfers(true) && m_restoresRunning.load() == 0)
        m_transferManager->resume();
}

void RVBackupPlan::componentsPaused()
{
    RVNotificationCenter::defaultCenter().postNotification(QString::fromLatin1(RVBackupPlanPausedNotification), this);
}

void RVBackupPlan::componentsResumed()
{
    RVNotificationCenter::defaultCenter().postNotification(QString::fromLatin1(RVBackupPlanResumedNotification), this);
}

void RVBackupPlan::pausedNotif()
{
    m_pauseState = Paused;
    sendProperties();
}

void RVBackupPlan::resumedNotif()
{
    m_pauseState = Running;
    sendProperties();
}

void RVBackupPlan::updateDeviceFreeSpace()
{
    if (m_deviceConnection) {
        m_deviceConnection->updateFreeSpace();
        m_deviceFreeSpace = m_deviceConnection->freeSpace();
        return;
    }
    quint64 free = ~quint64(0);
    auto dev = device();
    if (dev && dev->isConnected()) {
        auto manager = dev->deviceFileManager();
        if (manager && manager->supportsDiskSpaceInfo())
            if (auto info = manager->diskSpaceInfo())
                free = PlistValue::toUInt64(info->freeDiskSpace());
    }
    m_deviceFreeSpace = free;
}

quint64 RVBackupPlan::deviceFreeSpace() const
{
    return m_deviceConnection ? m_deviceConnection->freeSpace() : m_deviceFreeSpace.load();
}

void RVBackupPlan::restoreWillBegin()
{
    // No upload changes a version list while a restore reads it.
    m_transferManager->pause(true);
    ++m_restoresRunning;
}

void RVBackupPlan::restoreCompleted()
{
    int running = m_restoresRunning.load();
    while (running > 0 && !m_restoresRunning.compare_exchange_weak(running, running - 1)) {
    }
    resumeTransfersIfAllowed();
}

void RVBackupPlan::sendProperties()
{
    m_propertiesChanged = false;
    if (!m_clientProxy)
        return;
    m_clientProxy->sendNotificationToOwner(
        RVClientProxy::packBackupPlanPropertiesChangedNotification(id(), *properties()), uid());
}

void RVBackupPlan::storeInMasterDB()
{
    if (m_masterDB)
        m_masterDB->updateBackupPlan(*this);
}

// --- destination

void RVBackupPlan::deviceConnected()
{
    if (needsReattach())
        m_reattachInProgress = true;
    auto dev = device();
    if (!dev)
        return;
    auto files = dev->deviceFileManager();
    if (files)
        m_nameMapping.setReservedNamePrefixes(files->reservedNamePrefixes());
    // A secure plan writes nothing into a folder whose backup its password does not open.
    if (files && dev->isSecure() && !openDestinationKeys(*files)) {
        sendProperties();
        return;
    }
    if (files && m_deviceConnection && !m_deviceConnection->hasBeenConnected() && newBackupPlan() && !needsReattach()) {
        if (files->createRecursiveDirectoryAtPath(QStringLiteral("/")))
            storeSettingsFile();
        else
            RVLOG_ERROR(QStringLiteral("Cannot create backup plan folder at destination"));
    }
    loadSettingsFile(false);
    const quint32 maxPath = dev->retrieveMaxFilePathLength();
    if (maxPath == 0) {
        if (m_deviceConnection)
            m_deviceConnection->setErrors(m_deviceConnection->errors() | RVPlanError::NoRights);
        sendProperties();
        return;
    }
    dev->setMaxFilePathLength(maxPath);
    if (files && m_nameMapping.needsLimitsProbe()) {
        m_nameMapping.retrievesDeviceFilenameLimitations(*dev, *files);
        storeSettingsFile();
    }
    // No upload runs while the destination was away: what temporary files it holds were left
    // by a copy that was cut off.
    if (files && m_transferManager->isPaused())
        sweepTemporaryFiles(files, QStringLiteral("/"), m_recoverUploadsAtConnect.exchange(false));
    sendProperties();
    resumeTransfersIfAllowed();
}

void RVBackupPlan::deviceDisconnected()
{
    m_transferManager->pause(true);
    const bool hasPending = m_pendingNotFailedCount.load() + m_pendingFailedCount.load() != 0;
    if (verifyInconsistency() && !isInconsistentBackup() && hasPending) {
        RVLOG_INFO(id());
        setIsInconsistentBackup(true);
        makePersistent();
        storeInMasterDB();
    }
    sendProperties();
}

void RVBackupPlan::uploadsAllowedChanged(bool allowed, uint32_t errors)
{
    (void)errors;
    if (allowed) {
        // The destination is usable again (back, writable, with room): files that failed while
        // it was not are tried now rather than after their retry delay.
        {
            std::lock_guard lock(m_failedTransfersLock);
            for (auto it = m_failedTransfers.begin(); it != m_failedTransfers.end(); ++it) {
                if (!it.value() || !it.value()->timestamp().isValid())
                    continue;
                auto due = std::make_shared<RVErrorInfo>(*it.value());
                due->setTimestamp(QDateTime());
                it.value() = due;
            }
        }
        resumeTransfersIfAllowed();
    } else
        m_transferManager->pause(false);
    sendProperties();
}

std::optional<RVFolderIdentity> RVBackupPlan::rememberedPlanFolder()
{
    // A reattach takes the folder it is given: its records are made from what is there.
    if (needsReattach() || m_reattachInProgress.load())
        return std::nullopt;
    std::lock_guard lock(m_planFolderLock);
    if (!m_planFolderRead) {
        auto db = dbManager();
        if (!db)
            return std::nullopt;
        m_planFolder = db->planFolderIdentity();
        m_planFolderRead = true;
    }
    return m_planFolder;
}

void RVBackupPlan::rememberPlanFolder(const RVFolderIdentity &identity)
{
    auto db = dbManager();
    if (!db)
        return;
    std::lock_guard lock(m_planFolderLock);
    db->setPlanFolderIdentity(identity);
    m_planFolder = identity;
    m_planFolderRead = true;
}

bool RVBackupPlan::planFolderHoldsThisPlan()
{
    auto dev = device();
    auto files = dev ? dev->deviceFileManager() : nullptr;
    if (!files)
        return false;
    auto stored = RVPersistentBackupPlanInfo::persistentBackupPlanInfo();
    try {
        stored->load(*files, QStringLiteral("/"));
    } catch (const RVException &) {
        return false;
    } catch (const std::exception &) {
        return false;
    }
    return stored->id() == id();
}

void RVBackupPlan::planFolderReturned()
{
    RVLOG_INFO(QStringLiteral("Backup plan \"%1\" looks in its backup folder for every file it counts as stored").arg(name()));
    m_checkDestination = true;
    scheduleFullScan();
}

// --- transfer manager

std::shared_ptr<RVDeviceFileManagement> RVBackupPlan::transferFileManager()
{
    auto dev = device();
    return dev ? dev->deviceFileManager() : nullptr;
}

bool RVBackupPlan::isDestinationConnected()
{
    auto dev = device();
    return dev && dev->isConnected();
}

int RVBackupPlan::destinationCreatorPermissions()
{
    auto dev = device();
    return dev ? dev->creatorPermissionsOnDestination() : 0;
}

uint32_t RVBackupPlan::maxVersions()
{
    auto dev = device();
    if (!dev || !dev->keepUpVersions())
        return 0;
    return uint32_t(std::max<qint32>(0, dev->numberOfVersions()));
}

bool RVBackupPlan::isSecure()
{
    auto dev = device();
    return dev && dev->isSecure();
}

QString RVBackupPlan::mapFilename(const QString &path, bool checkOnlyMapping)
{
    return m_nameMapping.mapFilename(path, checkOnlyMapping);
}

std::shared_ptr<RVFileMonitor> RVBackupPlan::fileMonitor()
{
    // One monitor serves every plan of the daemon.
    static std::mutex lock;
    static std::weak_ptr<RVFileMonitor> shared;
    std::lock_guard guard(lock);
    auto monitor = shared.lock();
    if (!monitor) {
        monitor = std::make_shared<RVFileMonitor>();
        shared = monitor;
    }
    return monitor;
}

QMap<QString, std::shared_ptr<RVErrorInfo>> RVBackupPlan::failedTransferRecords()
{
    std::lock_guard lock(m_failedTransfersLock);
    return m_failedTransfers;
}

void RVBackupPlan::pendingFilesChanged()
{
    m_pendingNotFailedCount = m_transferManager->pendingNotFailedCount();
    m_pendingNotFailedSize = qint64(m_transferManager->pendingNotFailedSize());
    m_pendingFailedCount = m_transferManager->pendingFailedCount();
    m_pendingFailedSize = qint64(m_transferManager->pendingFailedSize());
    if (m_deviceConnection && (m_deviceConnection->errors() & RVPlanError::NoRights))
        m_deviceConnection->setEnableAccessRightsCheck(true);
    // Between batches the state follows the count: files waiting mean not up to date, and a
    // count corrected to zero after the last batch (or a waiting file removed) means up to date.
    // A batch under way keeps "transferring" until it ends.
    if (m_transferManager->initialUploadHasCompleted()) {
        quint32 expected = m_pendingNotFailedCount.load() > 0 ? UpToDate : NotUpToDate;
        m_backupState.compare_exchange_strong(expected, expected == UpToDate ? NotUpToDate : UpToDate);
    }
    sendPropertiesLater();
}

void RVBackupPlan::transferring(const RVTransferInfo &info)
{
    auto progress = copyInfo(info);
    progress->setStoredFilesCount(PlistValue::fromUInt32(m_storedFilesCount.load()));
    progress->setStoredFilesBytes(PlistValue::fromUInt64(m_storedFilesSize.load()));
    progress->setPendingFilesCount(PlistValue::fromUInt32(m_transferManager->pendingNotFailedCount()));
    progress->setPendingFilesBytes(PlistValue::fromUInt64(m_transferManager->pendingNotFailedSize()));
    if (m_clientProxy)
        m_clientProxy->sendNotificationToOwner(RVClientProxy::packFileTransferNotification(id(), *progress), uid());
}

void RVBackupPlan::initialUploadWillBegin()
{
    setBackupState(Transferring);
}

void RVBackupPlan::initialUploadCompleted()
{
    releaseMemoryOfFinishedWork();
    setBackupState(UpToDate);
}

void RVBackupPlan::transferBatchWillBegin()
{
    if (m_deviceConnection)
        m_deviceConnection->setEnableAccessRightsCheck(true);
    setBackupState(Transferring);
}

void RVBackupPlan::transferBatchCompleted()
{
    // A pass of uploads is over: the destination holds its final figures.
    storeOwedSettingsFile();
    if (!m_transferManager->initialUploadHasCompleted())
        return;
    // A batch that could not store everything (a full destination, a lost connection) leaves
    // files waiting: the plan is not up to date until they are stored.
    const bool upToDate = m_transferManager->pendingNotFailedCount() == 0;
    if (upToDate)
        releaseMemoryOfFinishedWork();
    setBackupState(upToDate ? UpToDate : NotUpToDate);
}

void RVBackupPlan::secureTransfersRefused(RVTransferRefusal reason)
{
    RVLOG_ERROR(QStringLiteral("Backup plan \"%1\" uploads nothing until its password is right for its destination (reason %2)")
                    .arg(name())
                    .arg(uint32_t(reason)));
    sendProperties();
}
