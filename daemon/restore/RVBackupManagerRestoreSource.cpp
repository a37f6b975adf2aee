#include "daemon/restore/RVBackupManagerRestoreSource.h"

#include "daemon/RVBackupManager.h"
#include "daemon/restore/RVBackupPlanRestoreAdapter.h"

std::shared_ptr<RVRestorePlan> RVBackupManagerRestoreSource::backupPlanForId(const QString &planId)
{
    if (planId.isEmpty())
        return nullptr;
    RVBackupManager::PlanPtr plan = m_manager.backupPlanForId(planId);
    if (!plan)
        return nullptr;
    return std::make_shared<RVBackupPlanRestoreAdapter>(std::move(plan));
}
