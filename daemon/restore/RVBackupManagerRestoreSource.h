#pragma once
// The backup manager's registered plans, lent to the restore engine by id.

#include "daemon/restore/RVRestorePlanSource.h"

class RVBackupManager;

class RVBackupManagerRestoreSource : public RVRestorePlanSource {
public:
    explicit RVBackupManagerRestoreSource(RVBackupManager &manager) : m_manager(manager) {}
    std::shared_ptr<RVRestorePlan> backupPlanForId(const QString &planId) override;
    bool storesAuthenticatedCopiesIn(const RVFolderIdentity &folder) override;

private:
    RVBackupManager &m_manager;
};
