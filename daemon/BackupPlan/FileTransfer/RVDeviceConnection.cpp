#include "daemon/BackupPlan/FileTransfer/RVDeviceConnection.h"

#include "daemon/BackupPlan/FileTransfer/RVConnectionTarget.h"
#include "kit/Utils/NSRavloStringUtils.h"
#include "kit/devices/RVDeviceSettingsKeys.h"
#include "kit/devices/RVGenericDevice.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/filemanagers/RVMountableDeviceFileManager.h"
#include "kit/info/RVDiskSpaceInfo.h"
#include "platform/logging/RVLogger.h"
#include "platform/threads/RVTimerQueue.h"

#include <algorithm>

namespace {

const QByteArray kProbeText("This is a test file");
// The destination's bits that stop uploads while it stays connected.
constexpr uint32_t kBlockingErrors = RVPlanError::NoSpaceLeft | RVPlanError::NoRights | RVPlanError::BackupFolderMoved
                                     | RVPlanError::TooManyFailures | RVPlanError::PasswordNotLoaded
                                     | RVPlanError::PasswordNotStored | RVPlanError::WriteFailed;

} // namespace

RVDeviceConnection::RVDeviceConnection(RVConnectionTarget &plan) : m_plan(plan) {}

RVDeviceConnection::~RVDeviceConnection()
{
    stop();
}

void RVDeviceConnection::start(int intervalMs)
{
    m_device = m_plan.device();
    if (!m_device)
        return;
    RVNotificationCenter &center = RVNotificationCenter::defaultCenter();
    if (!m_connectedToken)
        m_connectedToken = center.addObserver(QLatin1String(RVDeviceConnectedNotification), m_device.get(),
                                              [this](const RVNotification &n) { deviceConnected(n.sender); });
    if (!m_disconnectedToken)
        m_disconnectedToken = center.addObserver(QLatin1String(RVDeviceDisconnectedNotification), m_device.get(),
                                                 [this](const RVNotification &n) { deviceDisconnected(n.sender); });
    connectDevice();
    std::lock_guard<std::mutex> guard(m_timerMutex);
    if (intervalMs > 0 && !m_timer)
        m_timer = RVTimerQueue::shared().every(std::chrono::milliseconds(intervalMs), [this] { tick(); });
}

void RVDeviceConnection::stop()
{
    uint64_t timer = 0;
    {
        std::lock_guard<std::mutex> guard(m_timerMutex);
        std::swap(timer, m_timer);
    }
    // Returns once a tick under way is over.
    if (timer)
        RVTimerQueue::shared().cancel(timer);
    if (m_device) {
        m_device->disconnect();
        m_device->stop();
    }
    RVNotificationCenter &center = RVNotificationCenter::defaultCenter();
    if (m_connectedToken)
        center.removeObserver(m_connectedToken);
    if (m_disconnectedToken)
        center.removeObserver(m_disconnectedToken);
    m_connectedToken = m_disconnectedToken = 0;
}

uint32_t RVDeviceConnection::errors() const
{
    return m_errors.load();
}

void RVDeviceConnection::setErrors(uint32_t errors)
{
    {
        std::lock_guard<std::mutex> guard(m_checkLock);
        m_errors = errors;
    }
    publish();
}

void RVDeviceConnection::updateErrors()
{
    {
        std::lock_guard<std::mutex> guard(m_checkLock);
        uint32_t errors = m_errors.load();
        updateErrors(errors, true);
        m_errors = errors;
    }
    publish();
}

void RVDeviceConnection::updateFreeSpace()
{
    const auto manager = m_device ? m_device->deviceFileManager() : nullptr;
    uint64_t free = ~uint64_t(0);
    if (manager && manager->supportsDiskSpaceInfo())
        if (const auto info = manager->diskSpaceInfo())
            if (info->freeDiskSpace().isValid())
                free = PlistValue::toUInt64(info->freeDiskSpace());
    m_freeSpace = free;
}

void RVDeviceConnection::updateErrors(uint32_t &errors, bool checkNow)
{
    const uint32_t before = errors;
    const auto raised = [&]() { return (errors & ~before) != 0; };
    const auto set = [&](uint32_t bit, bool on) { errors = on ? (errors | bit) : (errors & ~bit); };

    if ((errors & RVPlanError::PasswordNotLoaded) && m_plan.fetchPassword())
        set(RVPlanError::PasswordNotLoaded, false);
    if ((errors & RVPlanError::PasswordNotStored) && m_plan.storePassword())
        set(RVPlanError::PasswordNotStored, false);

    if (!m_device)
        return;
    const auto manager = m_device->deviceFileManager();
    const bool connected = m_device->isConnected();
    const int permissions = m_device->creatorPermissionsOnDestination();
    const bool neverReached = m_plan.newBackupPlan() && !m_hasBeenConnected.load();

    // The plan folder, on timer ticks every second time.
    const bool folderCheckDue = checkNow || (++m_backupExistsCheckCounter % 2) == 0;
    if (!neverReached && folderCheckDue && (permissions & 0x1)) {
        const bool missing = connected && !(manager && manager->existsDirectory(QStringLiteral("/")));
        set(RVPlanError::BackupFolderMoved, missing);
        // The plan folder went (its volume unmounted, moved away): nothing of it is held open.
        if (missing && manager)
            manager->dropKeptFolders();
        if (raised())
            return;
    }

    // A plan folder (or one holding it) that another user owns or may write gets nothing from
    // the plan, not even the write test: what is stored there would be hers to read, remove or
    // replace. Uploads stop until it is mended.
    auto *folders = dynamic_cast<RVMountableDeviceFileManager *>(manager.get());
    const QString foreign = connected && folders ? folders->planFolderProblem() : QString();
    if (!foreign.isEmpty()) {
        if (!(errors & RVPlanError::NoRights))
            RVLOG_ERROR(QStringLiteral("The destination cannot be used: %1").arg(foreign));
        set(RVPlanError::NoRights, true);
        m_enableAccessRightsCheck = true;
        return;
    }

    // The plan folder must be the one the plan's records describe. Another folder at its name
    // gets nothing until the plan's own is back; an upload that reached the stranger in the
    // moment before this check is found missing there then and made again.
    if (const auto now = connected && folders ? folders->planFolderIdentity() : std::nullopt) {
        const auto known = m_plan.rememberedPlanFolder();
        const bool stranger = known && known->path == now->path && !known->sameFolder(*now);
        if (stranger && !m_plan.planFolderHoldsThisPlan()) {
            if (!m_strangerFolder.exchange(true)) {
                RVLOG_ERROR(QStringLiteral("The folder %1 on the destination is not the backup folder of the plan: nothing "
                                           "is stored there until the backup folder is back")
                                .arg(now->path));
                manager->dropKeptFolders();
            }
            set(RVPlanError::BackupFolderMoved, true);
            return;
        }
        if (!known || !(*known == *now))
            m_plan.rememberPlanFolder(*now);
        if (m_strangerFolder.exchange(false) || stranger) {
            RVLOG_INFO(QStringLiteral("The backup folder %1 of the plan is back").arg(now->path));
            set(RVPlanError::BackupFolderMoved, false);
            m_folderReturned = true;
        }
    }

    // A volume that is full refuses the write test too: that is no matter of rights.
    std::shared_ptr<RVDiskSpaceInfo> space;
    const auto spaceIsLow = [&space] {
        return space && space->freeDiskSpace().isValid() && space->totalDiskSpace().isValid()
               && static_cast<long double>(PlistValue::toUInt64(space->freeDiskSpace()))
                      < static_cast<long double>(PlistValue::toUInt64(space->totalDiskSpace())) * 0.02L;
    };
    if (manager && manager->supportsDiskSpaceInfo())
        space = manager->diskSpaceInfo();
    bool spaceLow = spaceIsLow();

    // A disk that failed to make a batch durable is no matter of rights either: it is asked,
    // on each tick, to take a write and its flush, and uploads go on once it does.
    if (errors & RVPlanError::WriteFailed) {
        const QString probe = QLatin1Char('/') + QLatin1String(kProbeFileName);
        bool ok = connected && manager && manager->createFile(probe, kProbeText);
        if (ok) {
            const std::optional<QByteArray> back = manager->contentOfFile(probe);
            ok = back && *back == kProbeText;
            manager->removeFile(probe);
            ok = ok && manager->synchronize();
        }
        set(RVPlanError::WriteFailed, !ok);
        if (!ok)
            return;
        RVLOG_INFO(QStringLiteral("The destination takes writes again"));
    }

    if (m_enableAccessRightsCheck.load() && !neverReached) {
        if ((permissions & 0x3) == 0x3) {
            const QString probe = QLatin1Char('/') + QLatin1String(kProbeFileName);
            bool ok = manager && manager->createFile(probe, kProbeText);
            // A disk that refuses the write for a fault of its own (I/O errors, its file system
            // turned read-only after them) is no matter of rights either.
            const bool fault = !ok && manager && manager->lastWriteFailedForAFault();
            if (ok) {
                const std::optional<QByteArray> back = manager->contentOfFile(probe);
                ok = back && *back == kProbeText;
                manager->removeFile(probe);
            }
            // A server tells it has no room left only in its answer to a write, which may be
            // this one: the full server is then told as such, never as a matter of rights.
            if (!ok && !spaceLow && manager && manager->supportsDiskSpaceInfo()) {
                space = manager->diskSpaceInfo();
                spaceLow = spaceIsLow();
            }
            // A write refused by a destination that has just gone away (a server stopped while
            // it was asked) is no matter of rights: its folder cannot be seen either.
            const bool refused = !ok && connected && !spaceLow && m_device->isConnected()
                                 && manager && manager->existsDirectory(QStringLiteral("/"));
            set(RVPlanError::NoRights, refused && !fault);
            if (refused && fault)
                set(RVPlanError::WriteFailed, true);
        }
        m_enableAccessRightsCheck = false;
        if (raised())
            return;
    }

    // Nothing tells of a full destination any more (a server without quota that refused a
    // write a while ago): uploads go on, and a refusal raises it again.
    if (!space && manager && manager->supportsDiskSpaceInfo())
        set(RVPlanError::NoSpaceLeft, false);
    if (const auto &info = space) {
        {
            if (info->freeDiskSpace().isValid() && info->totalDiskSpace().isValid()) {
                const uint64_t free = PlistValue::toUInt64(info->freeDiskSpace());
                const uint64_t total = PlistValue::toUInt64(info->totalDiskSpace());
                m_freeSpace = free;
                if (static_cast<long double>(free) < static_cast<long double>(total) * 0.02L)
                    set(RVPlanError::NoSpaceLeft, true);
                else if (static_cast<long double>(free) > static_cast<long double>(total) * 0.05L)
                    set(RVPlanError::NoSpaceLeft, false);
                if (raised())
                    return;
            }
        }
    }

    if (m_failedBackups.load() >= kFailuresLimit) {
        m_failedBackups = 0;
        set(RVPlanError::TooManyFailures, true);
    } else {
        set(RVPlanError::TooManyFailures, false);
    }
}

void RVDeviceConnection::backupFailed()
{
    ++m_failedBackups;
    // A server tells it has no room only in its answer to a write: the next file waits for
    // room rather than going up to be refused too.
    const auto manager = m_device ? m_device->deviceFileManager() : nullptr;
    if (!manager || !manager->supportsDiskSpaceInfo())
        return;
    const auto space = manager->diskSpaceInfo();
    if (!space || !space->freeDiskSpace().isValid() || !space->totalDiskSpace().isValid())
        return;
    const uint64_t free = PlistValue::toUInt64(space->freeDiskSpace());
    const uint64_t total = PlistValue::toUInt64(space->totalDiskSpace());
    if (static_cast<long double>(free) >= static_cast<long double>(total) * 0.02L)
        return;
    {
        std::lock_guard<std::mutex> guard(m_checkLock);
        m_freeSpace = free;
        m_errors = m_errors.load() | RVPlanError::NoSpaceLeft;
    }
    publish();
}

void RVDeviceConnection::destinationFlushed(bool succeeded)
{
    if (succeeded)
        return; // the bit goes once the disk takes a write and its flush (updateErrors)
    {
        std::lock_guard<std::mutex> guard(m_checkLock);
        if (m_errors.load() & RVPlanError::WriteFailed)
            return;
        m_errors = m_errors.load() | RVPlanError::WriteFailed;
    }
    RVLOG_ERROR(QStringLiteral("The destination's disk failed to store a batch: uploads wait until it takes writes again"));
    publish();
}

void RVDeviceConnection::tick()
{
    if (!m_device)
        return;
    if (m_device->isConnected()) {
        m_connectedCheckCounter = 0;
        {
            std::lock_guard<std::mutex> guard(m_checkLock);
            uint32_t errors = m_errors.load();
            // Uploads are stopped while rights are missing, so no batch asks for the write
            // test: ask again on every tick until the destination takes writes again.
            if (errors & RVPlanError::NoRights)
                m_enableAccessRightsCheck = true;
            updateErrors(errors, false);
            m_errors = errors;
        }
        publish();
        return;
    }
    if (++m_connectedCheckCounter >= m_reconnectTicks.load()) {
        m_connectedCheckCounter = 0;
        connectDevice();
    }
}

void RVDeviceConnection::retrySoon()
{
    m_reconnectTicks = kReconnectTicks;
    m_connectedCheckCounter = kReconnectTicks;
}

void RVDeviceConnection::connectDevice()
{
    m_device->connect();
    if (m_device->isConnected())
        return;
    const uint32_t reasons = m_device->connectionErrors() & RVPlanError::kConnectionErrors;
    // Asking again and again with refused credentials helps nobody (and sites lock accounts
    // that do): each refusal doubles the wait before the next attempt.
    if (reasons & RVPlanError::LoginRefused)
        m_reconnectTicks = std::min(m_reconnectTicks.load() * 2, kMaxReconnectTicks);
    else
        m_reconnectTicks = kReconnectTicks;
    {
        std::lock_guard<std::mutex> guard(m_checkLock);
        const uint32_t errors = m_errors.load();
        if ((errors & RVPlanError::kConnectionErrors) == reasons)
            return;
        m_errors = (errors & ~RVPlanError::kConnectionErrors) | reasons;
    }
    if (reasons)
        RVLOG_ERROR(QStringLiteral("The destination cannot be connected: %1").arg(NSRavloStringUtils::backupPlanErrorsDescription(reasons)));
    publish();
}

void RVDeviceConnection::deviceConnected(const void *sender)
{
    if (sender != m_device.get())
        return;
    m_reconnectTicks = kReconnectTicks;
    {
        std::lock_guard<std::mutex> guard(m_checkLock);
        uint32_t errors = m_errors.load() & ~RVPlanError::kConnectionErrors;
        updateErrors(errors, true);
        m_errors = errors;
    }
    publish();
    // Usable for browsing and restoring whatever the error bits say.
    m_plan.deviceConnected();
    m_hasBeenConnected = true;
}

void RVDeviceConnection::deviceDisconnected(const void *sender)
{
    if (sender != m_device.get())
        return;
    // The volume is going: nothing of it is held open.
    if (const auto manager = m_device->deviceFileManager())
        manager->dropKeptFolders();
    m_plan.deviceDisconnected();
    {
        std::lock_guard<std::mutex> guard(m_checkLock);
        m_errors = m_errors.load()
                   & ~uint32_t(RVPlanError::NoSpaceLeft | RVPlanError::NoRights | RVPlanError::BackupFolderMoved);
    }
    publish();
}

void RVDeviceConnection::publish()
{
    std::lock_guard<std::recursive_mutex> guard(m_publishLock);
    // Before uploads go on again: the plan looks for what may have gone elsewhere first.
    if (m_folderReturned.exchange(false))
        m_plan.planFolderReturned();
    const uint32_t errors = m_errors.load();
    const bool allowed = (errors & kBlockingErrors) == 0;
    if (m_published && allowed == m_uploadsAllowed.load())
        return;
    m_published = true;
    m_uploadsAllowed = allowed;
    if (allowed)
        RVLOG_INFO(QStringLiteral("Uploads to the destination may go on"));
    else
        RVLOG_INFO(QStringLiteral("Uploads stopped. Backup plan errors: %1").arg(NSRavloStringUtils::backupPlanErrorsDescription(errors)));
    m_plan.uploadsAllowedChanged(allowed, errors);
}
