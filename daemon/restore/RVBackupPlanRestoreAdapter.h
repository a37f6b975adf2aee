#pragma once
// A registered backup plan as the restore engine sees it: its owner, catalog, destination,
// keys and name mapping, lent for the time of one request. Holds the plan alive
// while the engine uses it.

#include "daemon/restore/RVRestorePlanSource.h"

#include <memory>

class RVBackupPlan;

class RVBackupPlanRestoreAdapter : public RVRestorePlan {
public:
    explicit RVBackupPlanRestoreAdapter(std::shared_ptr<RVBackupPlan> plan);

    QString id() const override;
    quint32 uid() const override;
    quint32 gid() const override;
    std::shared_ptr<RVBackupDBManager> dbManager() const override;
    RVDirectoryMapping &directoryMapping() const override;
    std::shared_ptr<RVDeviceFileManagement> deviceFileManager() const override;
    bool isDestinationConnected() const override;
    bool isSecure() const override;
    std::shared_ptr<const RVPlanKeys> cipherKeys() const override;
    QString mapFilename(const QString &path, bool checkOnlyMapping) const override;
    void restoreWillBegin() override;
    void restoreCompleted() override;
    std::optional<RVArray> snapshots() const override;
    void setSnapshots(const RVArray &snapshots) override;

    const std::shared_ptr<RVBackupPlan> &plan() const { return m_plan; }

private:
    std::shared_ptr<RVBackupPlan> m_plan;
};
