/*
 * Answers the restore engine from the manager's current plans at each call, keeping no list of its
 * own.
 */
#include "daemon/restore/RVBackupManagerRestoreSource.h"

#include "daemon/BackupPlan/RVBackupPlan.h"
#include "daemon/RVBackupManager.h"
#include "daemon/restore/RVBackupPlanRestoreAdapter.h"
#include "kit/filemanagers/RVFolderIdentity.h"

std::shared_ptr<RVRestorePlan> RVBackupManagerRestoreSource::backupPlanForId(const QString &planId)
{
    if (planId.isEmpty())
        return nullptr;
    RVBackupManager::PlanPtr plan = m_manager.backupPlanForId(planId);
    if (!plan)
        return nullptr;
    // The adapter shares ownership, so the plan stays alive while a restore holds it, even once
    // unregistered.
    return std::make_shared<RVBackupPlanRestoreAdapter>(std::move(plan));
}

bool RVBackupManagerRestoreSource::storesAuthenticatedCopiesIn(const RVFolderIdentity &folder)
{
    // The folder each plan last wrote in, as its catalog remembers it.
    for (const auto &plan : m_manager.backupPlans()) {
        if (!plan || !plan->authenticatesCopies())
            continue;
        // A plan without a remembered folder is passed over, so false can also mean the folder is
        // not known yet.
        if (const auto known = plan->rememberedPlanFolder(); known && known->sameFolder(folder))
            return true;
    }
    return false;
}
