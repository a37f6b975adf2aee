#include "daemon/BackupPlan/RVBackupPlan.h"

#include "daemon/RVMasterDBManager.h"
#include "daemon/server/RVClientProxy.h"
#include "kit/Utils/RVPasswordUtils.h"
#include "kit/devices/RVDevicesFactory.h"
#include "kit/devices/RVGenericDevice.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/info/RVDiskSpaceInfo.h"
#include "platform/logging/RVLogger.h"
#include "platform/notifications/RVNotificationCenter.h"

#include <exception>

RVBackupPlan::RVBackupPlan() : m_properties(std::make_shared<RVBackupPlanProperties>())
{
    m_properties->setTransferInfo(std::make_shared<RVTransferInfo>());
}

RVBackupPlan::~RVBackupPlan() = default;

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
    QByteArray password = info.password();
    if (!password.isEmpty()) {
        RVPasswordUtils::hashPassword(&password);
        m_hashedPassword = password;
    } else {
        m_hashedPassword.clear();
    }
    setDeviceSettings(info.deviceInfo());
    m_properties->setCreationDate(m_creationDate);
}


QString RVBackupPlan::id() const
{
    std::lock_guard lock(m_mutex);
    return m_id;
}
void RVBackupPlan::setId(const QString &id)
{
    std::lock_guard lock(m_mutex);
    m_id = id;
}
QString RVBackupPlan::name() const
{
    std::lock_guard lock(m_mutex);
    return m_name;
}
void RVBackupPlan::setName(const QString &name)
{
    std::lock_guard lock(m_mutex);
    m_name = name;
}
quint32 RVBackupPlan::uid() const
{
    std::lock_guard lock(m_mutex);
    return m_uid;
}
void RVBackupPlan::setUID(quint32 uid)
{
    std::lock_guard lock(m_mutex);
    m_uid = uid;
}
quint32 RVBackupPlan::gid() const
{
    std::lock_guard lock(m_mutex);
    return m_gid;
}
void RVBackupPlan::setGID(quint32 gid)
{
    std::lock_guard lock(m_mutex);
    m_gid = gid;
}
QDateTime RVBackupPlan::creationDate() const
{
    std::lock_guard lock(m_mutex);
    return m_creationDate;
}
void RVBackupPlan::setCreationDate(const QDateTime &date)
{
    std::lock_guard lock(m_mutex);
    m_creationDate = date;
    m_properties->setCreationDate(date);
}
std::optional<RVBackupFilterList> RVBackupPlan::inclusionFilters() const
{
    std::lock_guard lock(m_mutex);
    return m_inclusionFilters;
}
void RVBackupPlan::setInclusionFilters(const std::optional<RVBackupFilterList> &filters)
{
    std::lock_guard lock(m_mutex);
    m_inclusionFilters = filters;
}
std::optional<RVBackupFilterList> RVBackupPlan::exclusionFilters() const
{
    std::lock_guard lock(m_mutex);
    return m_exclusionFilters;
}
void RVBackupPlan::setExclusionFilters(const std::optional<RVBackupFilterList> &filters)
{
    std::lock_guard lock(m_mutex);
    m_exclusionFilters = filters;
}
QByteArray RVBackupPlan::hashedPassword() const
{
    std::lock_guard lock(m_mutex);
    return m_hashedPassword;
}
void RVBackupPlan::setHashedPassword(const QByteArray &digest)
{
    std::lock_guard lock(m_mutex);
    m_hashedPassword = digest;
}
bool RVBackupPlan::needsReattach() const
{
    std::lock_guard lock(m_mutex);
    return m_needsReattach;
}
void RVBackupPlan::setNeedsReattach(bool value)
{
    std::lock_guard lock(m_mutex);
    m_needsReattach = value;
}
bool RVBackupPlan::needsFullScan() const
{
    std::lock_guard lock(m_mutex);
    return m_needsFullScan;
}
void RVBackupPlan::setNeedsFullScan(bool value)
{
    std::lock_guard lock(m_mutex);
    m_needsFullScan = value;
}
bool RVBackupPlan::isInconsistentBackup() const
{
    std::lock_guard lock(m_mutex);
    return m_isInconsistentBackup;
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
    m_deviceSettings = settings;
    m_device = device;
}

std::shared_ptr<RVGenericDevice> RVBackupPlan::device() const
{
    std::lock_guard lock(m_mutex);
    return m_device;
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
    std::lock_guard lock(m_mutex);
    auto copy = copyInfo(*m_properties);
    copy->setPauseState(m_pauseState.load());
    copy->setDeviceFreeSpace(m_deviceFreeSpace.load());
    copy->setIsInconsistentBackup(m_isInconsistentBackup);
    copy->setCreationDate(m_creationDate);
    auto device = m_device;
    copy->setConnected(device && device->isConnected());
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
    m_pauseState = state;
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
            RVLOG_WARN(QStringLiteral("Backup plan %1: no loaded device class reads its destination").arg(planId));
            started = startComponents(newPlan);
        } else {
            started = startComponents(newPlan);
        }
    } catch (const std::exception &e) {
        RVLOG_ERROR(QStringLiteral("Exception caught. Exception name:%1 reason:%2")
                        .arg(QStringLiteral("std::exception"), QString::fromUtf8(e.what())));
        started = false;
    }
    m_running = started;
    if (newPlan && m_clientProxy)
        m_clientProxy->sendNotificationToOwner(RVClientProxy::packAddBackupPlanNotification(planId, started), uid());
    if (started)
        sendProperties();
    return started;
}

void RVBackupPlan::stop()
{
    if (!m_running.exchange(false))
        return;
    try {
        stopComponents();
    } catch (const std::exception &e) {
        RVLOG_ERROR(QStringLiteral("Exception caught. Exception name:%1 reason:%2")
                        .arg(QStringLiteral("std::exception"), QString::fromUtf8(e.what())));
    }
    if (auto dev = device())
        dev->disconnect();
}

void RVBackupPlan::pause()
{
    if (requestComponentsPause())
        componentsPaused();
}

void RVBackupPlan::resume()
{
    if (requestComponentsResume())
        componentsResumed();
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

void RVBackupPlan::modify(const RVBackupPlanInfo &info, bool changeSettings)
{
    {
        std::lock_guard lock(m_mutex);
        if (changeSettings) {
            m_deviceSettings = info.deviceInfo();
            if (m_device)
                m_device->modifySettings(info.deviceInfo());
            if (!info.name().isEmpty())
                m_name = info.name();
        } else {
            m_inclusionFilters = info.inclusionFilters();
            m_exclusionFilters = info.exclusionFilters();
            m_needsFullScan = true;
        }
    }
    storeInMasterDB();
    if (m_clientProxy)
        m_clientProxy->sendNotificationToOwner(RVClientProxy::packModifyBackupPlanNotification(id(), true), uid());
    sendProperties();
}

void RVBackupPlan::verify()
{
    RVLOG_INFO(QStringLiteral("Verification of backup plan %1 requested").arg(id()));
    setNeedsFullScan(true);
    storeInMasterDB();
    sendProperties();
}

void RVBackupPlan::updateDeviceFreeSpace()
{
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
    return m_deviceFreeSpace.load();
}

quint32 RVBackupPlan::numberOfFailedFilesNoRetry()
{
    return 0;
}

RVDictionary RVBackupPlan::queryFailedTransfers()
{
    return {};
}

void RVBackupPlan::detectedChangesAtPath(const QString &path)
{
    (void)path;
}

void RVBackupPlan::scheduleFullScan()
{
    setNeedsFullScan(true);
}

QStringList RVBackupPlan::rootDirectories() const
{
    return {};
}

void RVBackupPlan::restoreWillBegin()
{
    ++m_restoresRunning;
}

void RVBackupPlan::restoreCompleted()
{
    if (m_restoresRunning.load() > 0)
        --m_restoresRunning;
}

void RVBackupPlan::setSnapshots(const RVArray &snapshots)
{
    std::lock_guard lock(m_mutex);
    m_snapshots = snapshots;
}

void RVBackupPlan::sendProperties()
{
    if (!m_clientProxy)
        return;
    m_clientProxy->sendNotificationToOwner(
        RVClientProxy::packBackupPlanPropertiesChangedNotification(id(), *properties()), uid());
}

bool RVBackupPlan::startComponents(bool newPlan)
{
    (void)newPlan;
    if (auto dev = device())
        dev->connect();
    return true;
}

void RVBackupPlan::stopComponents()
{
}

bool RVBackupPlan::requestComponentsPause()
{
    return true;
}

bool RVBackupPlan::requestComponentsResume()
{
    return true;
}

void RVBackupPlan::storeInMasterDB()
{
    if (m_masterDB)
        m_masterDB->updateBackupPlan(*this);
}
