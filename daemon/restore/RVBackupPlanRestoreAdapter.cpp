/*
 * Presents one backup plan to the restore engine by forwarding each call to it. Nothing is cached,
 * so device, keys and snapshots are asked for afresh and can differ between two calls of one
 * restore.
 */
#include "daemon/restore/RVBackupPlanRestoreAdapter.h"

#include "daemon/BackupPlan/RVBackupPlan.h"
#include "daemon/DirectoryMapping/RVDirectoryMapping.h"
#include "kit/devices/RVGenericDevice.h"

// The plan must not be null: the methods use it without checking.
RVBackupPlanRestoreAdapter::RVBackupPlanRestoreAdapter(std::shared_ptr<RVBackupPlan> plan) : m_plan(std::move(plan)) {}

QString RVBackupPlanRestoreAdapter::id() const
{
    return m_plan->id();
}

quint32 RVBackupPlanRestoreAdapter::uid() const
{
    return m_plan->uid();
}

quint32 RVBackupPlanRestoreAdapter::gid() const
{
    return m_plan->gid();
}

std::shared_ptr<RVBackupDBManager> RVBackupPlanRestoreAdapter::dbManager() const
{
    return m_plan->dbManager();
}

RVDirectoryMapping &RVBackupPlanRestoreAdapter::directoryMapping() const
{
    // One mapping serves the whole process, so adapters of different plans share it.
    return RVDirectoryMapping::sharedInstance();
}

std::shared_ptr<RVDeviceFileManagement> RVBackupPlanRestoreAdapter::deviceFileManager() const
{
    const std::shared_ptr<RVGenericDevice> device = m_plan->device();
    // Null stands for both a missing device and a disconnected one; callers must test the result
    // each time.
    return device && device->isConnected() ? device->deviceFileManager() : nullptr;
}

bool RVBackupPlanRestoreAdapter::isDestinationConnected() const
{
    // A connected device that hands out no file manager also counts as not connected.
    return deviceFileManager() != nullptr;
}

bool RVBackupPlanRestoreAdapter::isSecure() const
{
    const std::shared_ptr<RVGenericDevice> device = m_plan->device();
    // Unlike the file manager, this does not need the device to be connected; without a device the
    // answer is false.
    return device && device->isSecure();
}

std::shared_ptr<const RVPlanKeys> RVBackupPlanRestoreAdapter::cipherKeys() const
{
    return m_plan->cipherKeys();
}

QString RVBackupPlanRestoreAdapter::mapFilename(const QString &path, bool checkOnlyMapping) const
{
    return m_plan->nameMapping().mapFilename(path, checkOnlyMapping);
}

void RVBackupPlanRestoreAdapter::restoreWillBegin()
{
    m_plan->restoreWillBegin();
}

void RVBackupPlanRestoreAdapter::restoreCompleted()
{
    m_plan->restoreCompleted();
}

std::optional<RVArray> RVBackupPlanRestoreAdapter::snapshots() const
{
    // An empty list is taken for none: the days are then worked out from the catalog.
    const RVArray days = m_plan->snapshots();
    if (days.isEmpty())
        return std::nullopt;
    return days;
}

void RVBackupPlanRestoreAdapter::setSnapshots(const RVArray &snapshots)
{
    m_plan->setSnapshots(snapshots);
}
