#pragma once
// One plan: its smart picks as filter nodes, then its backed-up folders as root folder nodes.

#include "app/Views/Restore/RVTreeFolderItem.h"

#include <QVariantMap>

#include <memory>

class RVBackupPlanInfo;

class RVRestoreBackupPlanItem : public RVTreeFolderItem {
public:
    RVRestoreBackupPlanItem(std::shared_ptr<RVBackupPlanInfo> info, bool loadRootFolderItem);
    static RVRestoreBackupPlanItem *itemForBackupPlan(std::shared_ptr<RVBackupPlanInfo> info, bool loadRootFolderItem);

    const std::shared_ptr<RVBackupPlanInfo> &backupPlanInfo() const { return m_info; }
    // The plan's inclusion filters: smart picks (quick picks and the predefined picks) as filter
    // nodes, then each folder filter as a root folder node.
    void loadFiltersInChildren();
    bool deviceIsConnected() const { return m_deviceIsConnected; }
    void setDeviceConnectionStatus(bool connected) { m_deviceIsConnected = connected; }

    static bool isSmartPick(const QString &instanceId, const QString &classId);
    // A plan record from its dictionary form, its filters rebuilt by the filter factory.
    static std::shared_ptr<RVBackupPlanInfo> planInfoFromDictionary(const QVariantMap &dictionary);

private:
    std::shared_ptr<RVBackupPlanInfo> m_info;
    bool m_deviceIsConnected = true;
};
