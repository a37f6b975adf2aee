/*
 * Mirrors a backup filter as tree nodes: the filter's root directories become root folder nodes,
 * and its child filters become nodes of the same kind, built recursively.
 */
#include "app/Views/Restore/RVRestoreFilterItem.h"

#include "app/Views/Restore/RVRestoreFolderItem.h"
#include "kit/Filters/RVBackupFilter.h"

RVRestoreFilterItem::RVRestoreFilterItem(const QString &path, RVTreeFolderItem *parent, const QString &backupPlanId,
                                         std::shared_ptr<RVBackupFilter> filter)
    : RVTreeFolderItem(path, parent), m_filter(std::move(filter))
{
    // Without a filter the node is just a name, with neither root folders nor children.
    if (!m_filter)
        return;
    for (const QString &root : m_filter->rootDirectories())
        m_rootFolderItems.append(new RVRestoreFolderItem(root, this, backupPlanId, true, m_filter));
    for (const auto &child : m_filter->children())
        if (child)
            addChild(new RVRestoreFilterItem(child->name(), this, backupPlanId, child));
}

RVRestoreFilterItem::~RVRestoreFilterItem()
{
    // These nodes never went through addChild, so they are deleted here.
    qDeleteAll(m_rootFolderItems);
}

RVRestoreFilterItem *RVRestoreFilterItem::itemForBackupPlanWithId(const QString &backupPlanId,
                                                                  std::shared_ptr<RVBackupFilter> filter)
{
    // The name is read first because the move below empties the pointer.
    const QString name = filter ? filter->name() : QString();
    return new RVRestoreFilterItem(name, nullptr, backupPlanId, std::move(filter));
}

QList<RVRestoreFolderItem *> RVRestoreFilterItem::takeRootFolderItems()
{
    QList<RVRestoreFolderItem *> roots;
    // The swap empties the member, so the destructor no longer deletes what the caller took.
    roots.swap(m_rootFolderItems);
    return roots;
}
