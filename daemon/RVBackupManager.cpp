/*
 * Holds the daemon's registered backup plans and passes requests to them by plan id. startDaemon
 * sets incompatible databases aside, loads settings, plans and the directory-id tree, registers
 * the plans and then starts the file watcher if it was enabled. Pause and resume run as cycles:
 * startCycle asks the plans, they answer through notifications, and the cycle ends once the
 * answers match the requests. m_backupPlansLock guards the plan map, m_stateLock the changes of
 * state and the cycle's two lists; where both are held, the plans lock is taken first.
 */
#include "daemon/RVBackupManager.h"

#include "daemon/BackupPlan/BackupDB/RVCatalogLocation.h"
#include "daemon/BackupPlan/BackupDB/RVDowngradeController.h"
#include "daemon/DirectoryMapping/RVDirectoryMapping.h"
#include "daemon/RVConfigurationManager.h"
#include "daemon/RVGlobalSettings.h"
#include "daemon/RVMasterDBManager.h"
#include "daemon/restore/RVRequesterFileManager.h"
#include "daemon/server/RVAccessPolicy.h"
#include "daemon/server/RVPlanDestinationCheck.h"
#include "kit/Filters/RVFiltersFactory.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/Utils/RVVersioningUtils.h"
#include "kit/devices/RVDeviceSettingsKeys.h"
#include "kit/devices/RVDevicesFactory.h"
#include "kit/devices/RVGenericDevice.h"
#include "kit/devices/RVMountableDevice.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/info/RVDiskSpaceInfo.h"
#include "kit/info/RVPersistentBackupPlanInfo.h"
#include "platform/logging/RVLogger.h"
#include "platform/notifications/RVNotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <thread>

#include <unistd.h>

namespace {

// How long registering a plan waits for the file watcher to take its folders.
constexpr int kRootsAppliedTimeoutMs = 5000;

// Plan definitions carry their filters in dictionary form; the filter factory rebuilds them.
void installFilterConversion()
{
    // The conversion is shared by the whole process; one that is installed already is kept.
    if (RVBackupPlanInfo::hasFilterConversion())
        return;
    RVBackupFilterConversion conversion;
    conversion.toDictionary = [](const RVBackupFilter &filter, bool masked) { return filter.toDictionary(masked); };
    conversion.fromDictionary = [](const RVDictionary &dict) {
        return RVFiltersFactory::sharedInstance().instanceFromDictionary(dict);
    };
    RVBackupPlanInfo::setFilterConversion(std::move(conversion));
}

template <typename T>
bool containsPlan(const std::vector<T> &list, const void *plan)
{
    // The sender of a notification comes as an untyped address. It is only compared here, never
    // dereferenced.
    return std::any_of(list.begin(), list.end(), [plan](const T &p) { return p.get() == plan; });
}

template <typename T>
void removePlan(std::vector<T> &list, const void *plan)
{
    list.erase(std::remove_if(list.begin(), list.end(), [plan](const T &p) { return p.get() == plan; }), list.end());
}

size_t collectText(char *data, size_t size, size_t count, void *user)
{
    auto *text = static_cast<QByteArray *>(user);
    // The limit is tested before the append, so the text can pass 65536 bytes by one chunk. Later
    // chunks are dropped but still reported as taken, because libcurl ends the transfer with an
    // error when the returned count differs.
    if (text->size() < 65536)
        text->append(data, qsizetype(size * count));
    return size * count;
}

} // namespace

RVBackupManager &RVBackupManager::sharedInstance()
{
    // Never deleted, so the manager stays usable while static objects are torn down at exit.
    static RVBackupManager *instance = new RVBackupManager(RVMasterDBManager::sharedInstance(), RVGlobalSettings::sharedInstance());
    return *instance;
}

RVBackupManager::RVBackupManager(RVMasterDBManager &masterDB, RVGlobalSettings &settings)
    : m_masterDB(masterDB), m_settings(settings)
{
    // Must happen before any plan definition with filters is converted, hence here and not in
    // startDaemon.
    installFilterConversion();
}

RVBackupManager::~RVBackupManager()
{
    auto &center = RVNotificationCenter::defaultCenter();
    // The observers' callbacks hold this object's address and must not outlive it.
    if (m_pausedObserver)
        center.removeObserver(m_pausedObserver);
    if (m_resumedObserver)
        center.removeObserver(m_resumedObserver);
}

void RVBackupManager::startFreeSpaceTimer()
{
    // A QTimer fires through the event loop of the thread that made it, so this has to be called
    // on a thread that runs one.
    m_freeSpaceTimer = std::make_unique<QTimer>();
    m_freeSpaceTimer->setInterval(2000);
    m_freeSpaceTimer->callOnTimeout([this] { deviceFreeSpaceTimerCallback(); });
    m_freeSpaceTimer->start();
}

void RVBackupManager::startDaemon()
{
    if (RVVersioningUtils *versions = RVVersioningUtils::sharedInstance()) {
        RVLOG_INFO(versions->buildNumber().isEmpty() ? QStringLiteral("Build number is not available")
                                                     : QStringLiteral("Build number: %1").arg(versions->buildNumber()));
        RVLOG_INFO(versions->version().isEmpty() ? QStringLiteral("Version is not available")
                                                 : QStringLiteral("Version: %1").arg(versions->version()));
    } else {
        RVLOG_INFO(QStringLiteral("Build number is not available"));
        RVLOG_INFO(QStringLiteral("Version is not available"));
    }
    m_clientProxy.sendNotification(RVClientProxy::packInitializingNotification());

    bool incompatible = false;
    const QStringList reattach = checkCatalogCompatibility(&incompatible);
    if (incompatible)
        m_clientProxy.sendNotification(RVClientProxy::packIncompatibleBackupPlansNotification());

    auto &center = RVNotificationCenter::defaultCenter();
    // The observers are in place before any plan is registered, so no plan's answer can be missed.
    // The tests keep a second start from adding them twice.
    if (!m_pausedObserver)
        m_pausedObserver = center.addObserver(QString::fromLatin1(RVBackupPlanPausedNotification), nullptr,
                                              [this](const RVNotification &n) { paused(n.sender); });
    if (!m_resumedObserver)
        m_resumedObserver = center.addObserver(QString::fromLatin1(RVBackupPlanResumedNotification), nullptr,
                                               [this](const RVNotification &n) { resumed(n.sender); });

    m_masterDB.loadGlobalSettings(m_settings);
    const PlanMap loaded = m_masterDB.loadBackupPlans();
    {
        std::lock_guard lock(m_backupPlansLock);
        m_backupPlans.clear();
    }
    RVDirectoryMapping::sharedInstance().load();
    const bool recovered = m_masterDB.recoveredFromDamage();
    for (const PlanPtr &plan : loaded) {
        // Done before the plan is registered, as registering starts it.
        RVCatalogLocation::migrateLegacyCatalog(plan->id());
        if (reattach.contains(plan->id()))
            plan->setNeedsReattach(true);
        // The owner's programs show it with the plan's state: no client listens this early.
        if (recovered)
            plan->addPlanError(RVPlanError::SettingsRecovered);
        registerBackupPlan(plan, false);
    }
    if (m_fsWatcherEnabled && !m_fsWatcherThread) {
        m_fsWatcherThread = std::make_unique<RVFSWatcherThread>(*this, m_fsWatcherFactory);
        m_fsWatcherThread->start();
    }

    {
        // A pause asked for during start-up stands: the daemon runs once it is resumed.
        std::lock_guard state(m_stateLock);
        // A pause during start-up saved Initializing as the state to return to. Replacing that
        // with Running makes the later resume end in Running, not back in start-up.
        if (m_state.load() == Initializing)
            m_state = Running;
        else
            m_prevState = Running;
    }
    callUpdateMetricPHP();
    m_clientProxy.sendNotification(RVClientProxy::packInitializationDoneNotification());

    const QString firstRun = NSCommonRavloLocations::ravloBrevaneDaemonFirstRunFile();
    if (QFile::exists(firstRun)) {
        // If the marker cannot be removed, the plans are verified all the same, and again at the
        // next start.
        if (!QFile::remove(firstRun))
            RVLOG_ERROR(QStringLiteral("Cannot remove the first-run marker %1").arg(firstRun));
        // Works on a copy of the map, so the plans lock is not held while the plans verify.
        for (const PlanPtr &plan : backupPlans())
            plan->verify();
    }
}

QStringList RVBackupManager::checkCatalogCompatibility(bool *incompatible)
{
    *incompatible = false;
    // An older plans table is brought up to date first: it is no reason to set it aside.
    m_masterDB.migrate();
    RVDowngradeController controller;
    if (controller.compatibleDBs())
        return {};
    RVLOG_INFO(QStringLiteral("Incompatible backup plans detected"));
    *incompatible = true;
    const QString folder = NSCommonRavloLocations::ravloBrevaneDBBackupFolder();
    // Without the folder nothing is moved and the list is empty, but the incompatibility is still
    // reported through the flag.
    if (!QDir().mkpath(folder)) {
        RVLOG_ERROR(QStringLiteral("Cannot make the folder %1").arg(folder));
        return {};
    }
    // Closed first, as its own file may be among those moved away.
    m_masterDB.close();
    QStringList planIds;
    if (!controller.moveIncompatibleDBsToPath(folder, &planIds))
        RVLOG_ERROR(QStringLiteral("Cannot move every incompatible database to %1").arg(folder));
    // The ids gathered are returned even when some move failed; startDaemon marks the plans in
    // this list as needing to be attached again.
    return planIds;
}

void RVBackupManager::enableFSWatcher(RVFSWatcherThread::WatcherFactory factory)
{
    // Only notes the wish and the factory. The thread is made in startDaemon, so this has to be
    // called before it.
    m_fsWatcherEnabled = true;
    m_fsWatcherFactory = std::move(factory);
}

void RVBackupManager::withPlans(const std::function<void(RVWatchedPlan &)> &body)
{
    // The lock is held for the whole loop: the body must not call back into methods that take the
    // plans lock, and a slow body holds up everyone who needs a plan.
    std::lock_guard lock(m_backupPlansLock);
    for (const PlanPtr &plan : m_backupPlans)
        body(*plan);
}

void RVBackupManager::shutdown()
{
    if (m_freeSpaceTimer)
        m_freeSpaceTimer->stop();
    // The timer and the watcher go first, since both reach into the plans. The database is closed
    // last because the plans hold a pointer to it.
    if (m_fsWatcherThread)
        m_fsWatcherThread->stop();
    PlanMap plans;
    {
        std::lock_guard lock(m_backupPlansLock);
        // The copy shares the plans, so they stay alive while they are stopped without the lock.
        plans = m_backupPlans;
    }
    for (const PlanPtr &plan : plans)
        plan->stop();
    m_masterDB.close();
    RVLOG_INFO(QStringLiteral("Stopped %1 backup plans").arg(plans.size()));
}

void RVBackupManager::callUpdateMetricPHP()
{
    const QString url = usageReportURL(RVConfigurationManager::sharedInstance().usageReportHost(),
                                       quint32(backupPlans().size()));
    if (url.isEmpty())
        return;
    RVLOG_DEBUG(QStringLiteral("calling updatemetric.php"));
    // The answer is only logged; start-up does not wait for it.
    std::thread([url] {
        QByteArray text;
        if (CURL *curl = curl_easy_init()) {
            const QByteArray address = url.toUtf8();
            curl_easy_setopt(curl, CURLOPT_URL, address.constData());
            curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
            // Keeps libcurl from using signals for its timeouts, which would disturb the other
            // threads of the process.
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            // Limits the request to these two protocols, whatever scheme the address has.
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectText);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &text);
            curl_easy_perform(curl);
            curl_easy_cleanup(curl);
        }
        RVLOG_DEBUG(QStringLiteral("updatemetric.php returned with response: %1").arg(QString::fromUtf8(text)));
    }).detach();
}

QString RVBackupManager::usageReportURL(const QString &host, quint32 count)
{
    if (host.trimmed().isEmpty())
        return {};
    QUrl url(NSCommonRavloLocations::ravloBrevaneUpdateMetricURL(count));
    // The scheme is added only so that QUrl can split host and port; the scheme, path and query of
    // the result come from the built address. "stats:8080" gives the host "stats" and port 8080.
    // Without a port, port() is -1, which clears the port of the result.
    const QUrl given(QStringLiteral("http://") + host.trimmed());
    if (!given.isValid() || given.host().isEmpty())
        return {};
    url.setHost(given.host());
    url.setPort(given.port());
    return url.toString(QUrl::FullyEncoded);
}

void RVBackupManager::pause()
{
    startCycle(true);
}

void RVBackupManager::resume()
{
    startCycle(false);
}

// The latest request wins: a pause taken back by a resume before it ended (or a resume by a
// pause) starts the other cycle at once, and answers still owed to the cycle it replaces count
// no longer.
void RVBackupManager::startCycle(bool pause)
{
    // Held until every plan has been asked, so no plan can be added or removed between the list of
    // requests and the calls.
    std::lock_guard plans(m_backupPlansLock);
    {
        std::lock_guard state(m_stateLock);
        const quint32 current = m_state.load();
        if (pause) {
            if (current != Initializing && current != Running && current != Resuming)
                return;
            // Only a state of rest is worth returning to. In the sequence Running, pause, resume,
            // pause, the second pause finds Resuming and keeps the saved Running; saving Resuming
            // would make the next resume end in Resuming and never finish.
            if (current != Resuming)
                m_prevState = current;
            m_state = Pausing;
        } else {
            if (current != PausedState && current != Pausing)
                return;
            m_state = Resuming;
        }
        m_pauseResumeResponses.clear();
        // The list is fixed here, so a plan registered during the cycle is not waited for.
        m_pauseResumeRequests.assign(m_backupPlans.cbegin(), m_backupPlans.cend());
    }
    // The state lock is released by now: a plan may answer from within this call, and planAnswered
    // takes that lock.
    for (const PlanPtr &plan : m_backupPlans)
        pause ? plan->pause() : plan->resume();
    // Without plans (or when every plan answered at once) the cycle ends here.
    std::lock_guard state(m_stateLock);
    // If the last answer has already ended the cycle, the state is no longer Pausing or Resuming,
    // so this call sends no second notification.
    finishCycleIfComplete();
}

void RVBackupManager::paused(const void *sender)
{
    planAnswered(sender, Pausing, &RVBackupPlan::pausedNotif);
}

void RVBackupManager::resumed(const void *sender)
{
    planAnswered(sender, Resuming, &RVBackupPlan::resumedNotif);
}

void RVBackupManager::planAnswered(const void *sender, State cycle, void (RVBackupPlan::*notify)())
{
    std::lock_guard state(m_stateLock);
    // Three kinds of answer are dropped: one that does not fit the present cycle, such as a late
    // "paused" while Resuming, one from a plan that was not asked, and a second one from the same
    // plan. A repeated answer would otherwise make the counts match too early.
    if (m_state.load() != cycle || !containsPlan(m_pauseResumeRequests, sender)
        || containsPlan(m_pauseResumeResponses, sender))
        return;
    for (const PlanPtr &plan : m_pauseResumeRequests)
        if (plan.get() == sender) {
            ((*plan).*notify)();
            // Kept as a shared pointer, so a plan that has answered lives on at least until the
            // lists are reset or it is unregistered.
            m_pauseResumeResponses.push_back(plan);
        }
    finishCycleIfComplete();
}

// Called with the state lock held.
void RVBackupManager::finishCycleIfComplete()
{
    // Comparing sizes is enough because planAnswered admits only plans that were asked, each once.
    // Two empty lists match as well, which ends a cycle without plans; outside a cycle neither
    // branch below applies.
    if (m_pauseResumeResponses.size() != m_pauseResumeRequests.size())
        return;
    if (m_state.load() == Pausing) {
        m_state = PausedState;
        m_clientProxy.sendNotification(RVClientProxy::packPausedNotification());
    } else if (m_state.load() == Resuming) {
        m_state = m_prevState;
        m_clientProxy.sendNotification(RVClientProxy::packResumedNotification());
    }
}

bool RVBackupManager::registerBackupPlan(const PlanPtr &plan, bool newBackupPlan)
{
    if (!plan)
        return false;
    const QString planId = plan->id();
    RVLOG_INFO(QStringLiteral("Registering backup plan with name \"%1\"").arg(plan->name()));
    // Only the masked form of the device settings goes to the log.
    RVLOG_INFO(QStringLiteral("Backup plan device is %1")
                   .arg(PlistValue::describe(RVBackupPlanInfo::maskedDeviceInfo(plan->deviceSettings()))));
    const quint32 state = m_state.load();
    // A plan that joins during a pause is not among the cycle's requests, so it is put into the
    // paused state directly, before it starts.
    if (state == PausedState || state == Pausing)
        plan->setPauseState(RVBackupPlan::Paused);
    plan->setClientProxy(&m_clientProxy);
    plan->setMasterDB(&m_masterDB);
    // Changes in its folders must be seen from before its scans list them.
    plan->setRootsChangedHook([this, name = plan->name()]() {
        if (m_fsWatcherThread && !m_fsWatcherThread->applyPlanRootsNow(kRootsAppliedTimeoutMs))
            RVLOG_WARN(QStringLiteral("The file watcher did not take the folders of backup plan \"%1\" in time").arg(name));
    });
    {
        std::lock_guard lock(m_backupPlansLock);
        // The test and the insertion share one lock, so two registrations with the same id cannot
        // both pass.
        if (m_backupPlans.contains(planId)) {
            RVLOG_ERROR(QStringLiteral("A backup plan with id %1 is registered already").arg(planId));
            return false;
        }
        m_backupPlans.insert(planId, plan);
    }
    const bool started = plan->start(newBackupPlan);
    if (started) {
        // Stored only once the plan has started; a plan that fails to start leaves no entry from
        // this call, neither in the map nor in the database.
        m_masterDB.storeBackupPlans({{planId, plan}});
    } else {
        std::lock_guard lock(m_backupPlansLock);
        // The map was unlocked during the start, so the id may by now belong to another plan,
        // which must stay.
        if (m_backupPlans.value(planId) == plan)
            m_backupPlans.remove(planId);
    }
    if (newBackupPlan)
        plan->setSnapshots(RVArray());
    return started;
}

bool RVBackupManager::unregisterBackupPlan(const QString &planId)
{
    quint32 owner = 0;
    bool known = false;
    {
        std::lock_guard lock(m_backupPlansLock);
        const PlanPtr plan = m_backupPlans.value(planId);
        if (plan) {
            // Read while the plan is still at hand; the notification at the end needs the owner
            // after the plan is gone from the map.
            owner = plan->uid();
            known = true;
            plan->stopAndRemove();
            m_backupPlans.remove(planId);
            m_masterDB.removeBackupPlan(planId);
        }
        std::lock_guard state(m_stateLock);
        if (plan) {
            // The plan leaves both lists, or a cycle would wait for an answer that cannot come.
            // With three asked and two answered, removing the third leaves 2 of 2, and the call
            // below ends the cycle.
            removePlan(m_pauseResumeResponses, plan.get());
            removePlan(m_pauseResumeRequests, plan.get());
        }
        finishCycleIfComplete();
    }
    const RVDictionary payload = RVClientProxy::packRemoveBackupPlanNotification(planId, true);
    // Sent after both locks are released, and only when the plan existed.
    if (known)
        m_clientProxy.sendNotificationToOwner(payload, owner);
    return known;
}

void RVBackupManager::modifyBackupPlan(const RVBackupPlanInfo &info, bool changeSettings)
{
    PlanPtr plan = backupPlanForId(info.id());
    // The plan is changed outside the plans lock; the shared pointer keeps it alive if it is
    // unregistered meanwhile. An unknown id is ignored.
    if (plan)
        plan->modify(info, changeSettings);
}

RVBackupManager::PlanMap RVBackupManager::backupPlans() const
{
    std::lock_guard lock(m_backupPlansLock);
    return m_backupPlans;
}

RVBackupManager::PlanPtr RVBackupManager::backupPlanForId(const QString &planId) const
{
    std::lock_guard lock(m_backupPlansLock);
    return m_backupPlans.value(planId);
}

std::shared_ptr<RVBackupPlanInfo> RVBackupManager::backupPlanInfoForId(const QString &planId) const
{
    const PlanPtr plan = backupPlanForId(planId);
    return plan ? plan->info() : nullptr;
}

std::shared_ptr<RVBackupPlanProperties> RVBackupManager::backupPlanPropertiesForId(const QString &planId) const
{
    const PlanPtr plan = backupPlanForId(planId);
    return plan ? plan->properties() : nullptr;
}

quint32 RVBackupManager::numberOfFailedFilesNoRetry(const QString &planId)
{
    const PlanPtr plan = backupPlanForId(planId);
    return plan ? plan->numberOfFailedFilesNoRetry() : 0;
}

std::optional<RVDictionary> RVBackupManager::queryFailedTransfers(const QString &planId)
{
    const PlanPtr plan = backupPlanForId(planId);
    // No value means that the plan is unknown, as distinct from a known plan's own answer, even an
    // empty one.
    if (!plan)
        return std::nullopt;
    return plan->queryFailedTransfers();
}

void RVBackupManager::restoreWillBegin(const QString &planId)
{
    if (const PlanPtr plan = backupPlanForId(planId))
        plan->restoreWillBegin();
}

void RVBackupManager::restoreCompleted(const QString &planId)
{
    if (const PlanPtr plan = backupPlanForId(planId))
        plan->restoreCompleted();
}

std::shared_ptr<RVBackupDestinationInfo> RVBackupManager::queryBackupDestination(const RVDictionary &settings,
                                                                                 const QString &planFolder, uid_t uid)
{
    auto answer = RVBackupDestinationInfo::backupDestinationInfo();
    std::shared_ptr<RVGenericDevice> device = RVDevicesFactory::sharedInstance().instanceFromDictionary(settings);
    if (device)
        device->connect();
    // The answer then says only that the device is not connected; the remaining fields are left as
    // they were created.
    if (!device || !device->isConnected()) {
        RVLOG_WARN(QStringLiteral("Couldn't connect to device \"%1\"")
                       .arg(PlistValue::describe(RVBackupPlanInfo::maskedDeviceInfo(settings))));
        answer->setDeviceIsConnected(false);
        return answer;
    }
    answer->setDeviceIsConnected(true);
    // The destination is read with the caller's rights.
    std::shared_ptr<RVDeviceFileManagement> files = device->deviceFileManager();
    const bool callerLimited = files && !RVAccessPolicy::isPrivileged(uid);
    // Privileged callers use the plain file manager; for others the wrapper takes its place, so
    // the space query and the plan search below both go through it.
    if (callerLimited)
        files = RVRequesterFileManager::wrap(std::move(files), uid);
    std::shared_ptr<RVDiskSpaceInfo> space;
    if (files && files->supportsDiskSpaceInfo())
        space = files->diskSpaceInfo();
    answer->setDiskSpaceInfoIsAvail(bool(space));
    if (space) {
        answer->setFreeDiskSpace(PlistValue::toUInt64(space->freeDiskSpace()));
        answer->setTotalDiskSpace(PlistValue::toUInt64(space->totalDiskSpace()));
    }
    // What the caller may do there, never what the daemon itself could.
    const int rights = RVPlanDestinationCheck::callerRights(settings, uid);
    // A negative value means that no rights could be told for this caller, and the device's own
    // figure is used instead.
    answer->setPermissions(rights < 0 ? device->creatorPermissionsOnDestination() : rights);

    RVBackupPlanRecordList plans;
    QStringList unreadable;
    if (files) {
        const QString settingsFile = NSCommonRavloLocations::ravloBrevaneSettingsFileName();
        // The daemon's own view (a device made with the daemon's own rights, once one is needed)
        // tells a plan folder the caller may not read from a folder that holds no plan. Only
        // folders the caller can see are asked about, and only whether they hold a plan:
        // nothing of the plan is told.
        std::shared_ptr<RVGenericDevice> ownDevice;
        std::shared_ptr<RVDeviceFileManagement> own;
        auto ownView = [&]() -> RVDeviceFileManagement * {
            // Only a folder on a volume is read with a user's rights; other destinations are
            // read with the account given in their settings, the same for everybody.
            if (!callerLimited || !std::dynamic_pointer_cast<RVMountableDevice>(device))
                return nullptr;
            // Made at the first need and then reused. If it exists but did not connect, own stays
            // null and the connection is not tried again for the next folder.
            if (!ownDevice) {
                RVDictionary daemonSettings = settings;
                daemonSettings.insert(QString::fromLatin1(RVDeviceCreatorUID), PlistValue::fromUInt32(::getuid()));
                daemonSettings.insert(QString::fromLatin1(RVDeviceCreatorGID), PlistValue::fromUInt32(::getgid()));
                ownDevice = RVDevicesFactory::sharedInstance().instanceFromDictionary(daemonSettings);
                if (ownDevice)
                    ownDevice->connect();
                own = ownDevice && ownDevice->isConnected() ? ownDevice->deviceFileManager() : nullptr;
            }
            return own.get();
        };
        auto describe = [&](const QString &folder) {
            auto stored = RVPersistentBackupPlanInfo::persistentBackupPlanInfo();
            if (!stored->load(*files, folder)) {
                unreadable.append(folder); // there, and not to be read with the caller's rights
                return;
            }
            auto info = RVBackupPlanInfo::backupPlanInfo();
            // The fresh id is set before the stored settings are laid over the new info.
            info->generateId();
            stored->setInBackupPlanInfo(*info);
            RVDictionary deviceInfo = info->deviceInfo();
            // What the caller used to reach the destination replaces what the plan has stored, so
            // a destination now mounted elsewhere is described by its present place. Keys missing
            // from the request keep their stored value.
            for (const char *key : {RVDeviceDestinationDirectory, RVDeviceMountPath, RVDeviceDestinationPassword,
                                    "flickrToken"}) {
                const QString name = QString::fromLatin1(key);
                if (settings.contains(name))
                    deviceInfo.insert(name, settings.value(name));
            }
            info->setDeviceInfo(deviceInfo);
            plans.append(info);
        };
        // Whether `folder` holds a plan, described when the caller may read it.
        auto look = [&](const QString &folder) {
            const QString settingsPath = folder + QLatin1Char('/') + settingsFile;
            // To the caller a file hidden by access rights looks the same as a missing one, which
            // is why a negative answer is checked once more through the daemon's view. True means
            // that the folder holds a plan, readable or not.
            if (files->existsFile(settingsPath)) {
                describe(folder);
                return true;
            }
            if (RVDeviceFileManagement *view = ownView(); view && view->existsFile(settingsPath)) {
                unreadable.append(folder);
                return true;
            }
            return false;
        };
        // With a named folder just that one is looked at; otherwise every folder at the top of the
        // destination is a candidate.
        const QStringList candidates = planFolder.isEmpty() ? files->directoriesAtPath(QStringLiteral("/"))
                                                            : QStringList{planFolder};
        for (const QString &candidate : candidates) {
            const QString folder = QStringLiteral("/") + candidate;
            // Only the product's own top folder is searched one level deeper, and only when it
            // holds no plan itself and no folder was named. Any other folder is done after the one
            // look.
            if (look(folder) || !planFolder.isEmpty() || candidate != NSCommonRavloLocations::ravloBrevaneDestinationFolder())
                continue;
            QStringList innerFiles, inner;
            if (!files->listItemsAtPath(folder, innerFiles, inner)) {
                // The product's folder itself is closed to the caller: said once, if it holds a plan.
                if (RVDeviceFileManagement *view = ownView()) {
                    for (const QString &sub : view->directoriesAtPath(folder))
                        if (view->existsFile(folder + QLatin1Char('/') + sub + QLatin1Char('/') + settingsFile)) {
                            unreadable.append(folder);
                            break;
                        }
                }
                continue;
            }
            for (const QString &sub : std::as_const(inner))
                look(folder + QLatin1Char('/') + sub);
        }
        if (ownDevice)
            ownDevice->disconnect();
    }
    answer->setBackupPlans(plans);
    answer->setUnreadableBackupPlans(unreadable);
    device->disconnect();
    return answer;
}

std::shared_ptr<RVGlobalSettingsInfo> RVBackupManager::queryGlobalSettings(quint32 uid)
{
    // Returns a copy, so changes the caller makes do not reach the stored settings.
    if (auto settings = m_settings.userSettings(uid))
        return copyInfo(*settings);
    // Defaults for a user without settings; they are handed out but not kept until
    // updateGlobalSettings is called.
    auto fresh = RVGlobalSettingsInfo::globalSettingsInfo();
    fresh->setUid(uid);
    fresh->setAutodelete(false);
    return fresh;
}

void RVBackupManager::updateGlobalSettings(const RVGlobalSettingsInfo &settings)
{
    // The copy separates the kept settings from the caller's object, which may change or vanish
    // afterwards.
    auto stored = copyInfo(settings);
    m_settings.setUserSettings(stored);
    m_masterDB.storeGlobalSettings(m_settings);
    m_clientProxy.sendNotificationToOwner(RVClientProxy::packGlobalSettingsUpdatedNotification(*stored), stored->uid());
}

void RVBackupManager::deviceFreeSpaceTimerCallback()
{
    // The figures are gathered under the plans lock and sent after it is released, so sending to
    // the clients does not hold up work on the plans. Each entry carries the plan's owner for the
    // access test below.
    QList<QPair<QString, std::pair<quint32, quint64>>> spaces;
    {
        std::lock_guard lock(m_backupPlansLock);
        for (const PlanPtr &plan : m_backupPlans) {
            plan->updateDeviceFreeSpace();
            spaces.append({plan->id(), {plan->uid(), plan->deviceFreeSpace()}});
        }
    }
    const auto clients = m_clientProxy.clients();
    for (auto it = clients.cbegin(); it != clients.cend(); ++it) {
        // Built anew for each client, so it learns of the plans it may access and no others. A
        // client with none still gets a notification, with an empty dictionary.
        RVDictionary visible;
        for (const auto &entry : spaces)
            if (RVAccessPolicy::mayAccessPlan(it.value(), entry.second.first))
                visible.insert(entry.first, PlistValue::fromUInt64(entry.second.second));
        m_clientProxy.sendNotificationToConnection(RVClientProxy::packDeviceFreeSpaceNotification(visible), it.key());
    }
}
