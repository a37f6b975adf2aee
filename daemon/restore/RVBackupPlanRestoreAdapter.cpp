#include "daemon/restore/RVBackupPlanRestoreAdapter.h"

#include "daemon/BackupPlan/RVBackupPlan.h"
#include "daemon/DirectoryMapping/RVDirectoryMapping.h"
#include "kit/devices/RVGenericDevice.h"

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
    // The running plan does not lend its catalog yet: catalog restores answer "not available".
    return nullptr;
}

RVDirectoryMapping &RVBackupPlanRestoreAdapter::directoryMapping() const
{
    return RVDirectoryMapping::sharedInstance();
}

std::shared_ptr<RVDeviceFileManagement> RVBackupPlanRestoreAdapter::deviceFileManager() const
{
    const std::shared_ptr<RVGenericDevice> device = m_plan->device();
    return device && device->isConnected() ? device->deviceFileManager() : nullptr;
}

bool RVBackupPlanRestoreAdapter::isDestinationConnected() const
{
    return deviceFileManager() != nullptr;
}

bool RVBackupPlanRestoreAdapter::isSecure() const
{
    const std::shared_ptr<RVGenericDevice> device = m_plan->device();
    return device && device->isSecure();
}

QByteArray RVBackupPlanRestoreAdapter::password() const
{
    // The plan keeps only the check value of its password, never the key bytes.
    return QByteArray();
}

QString RVBackupPlanRestoreAdapter::mapFilename(const QString &path, bool) const
{
    return path;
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
    return std::nullopt;
}

void RVBackupPlanRestoreAdapter::setSnapshots(const RVArray &snapshots)
{
    m_plan->setSnapshots(snapshots);
}
