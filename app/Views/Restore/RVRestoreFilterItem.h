#pragma once
// One backup filter of a plan (a smart pick, or the group of the items chosen in a restore
// window): its root folders as root nodes, its child filters as children.

#include "app/Views/Restore/RVTreeFolderItem.h"

#include <memory>

class RVBackupFilter;
class RVRestoreFolderItem;

class RVRestoreFilterItem : public RVTreeFolderItem {
public:
    RVRestoreFilterItem(const QString &path, RVTreeFolderItem *parent, const QString &backupPlanId,
                        std::shared_ptr<RVBackupFilter> filter);
    ~RVRestoreFilterItem() override;
    // A node named after the filter, without parent.
    static RVRestoreFilterItem *itemForBackupPlanWithId(const QString &backupPlanId, std::shared_ptr<RVBackupFilter> filter);

    const std::shared_ptr<RVBackupFilter> &backupFilter() const { return m_filter; }
    // One root node per root folder of the filter, in the filter's order (owned here; a caller
    // may take them with takeRootFolderItems()).
    const QList<RVRestoreFolderItem *> &rootFolderItems() const { return m_rootFolderItems; }
    QList<RVRestoreFolderItem *> takeRootFolderItems();

private:
    std::shared_ptr<RVBackupFilter> m_filter;
    QList<RVRestoreFolderItem *> m_rootFolderItems;
};
