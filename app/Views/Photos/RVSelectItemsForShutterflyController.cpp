/*
 * Keeps a flat outline for the second site: the list starts with the inclusions among the site's
 * smart picks, each source gets one row without parts, and a change of a box is answered by
 * redrawing.
 */
#include "RVSelectItemsForShutterflyController.h"

#include "RVPhotoSources.h"

#include "app/Views/Setup/RVSelectionResources.h"

#include "uikit/NSCatImage.h"

#include <QTreeWidget>

RVSelectItemsForShutterflyController *RVSelectItemsForShutterflyController::selectItemsForShutterflyController(QObject *parent)
{
    return new RVSelectItemsForShutterflyController(parent);
}

RVSelectItemsForShutterflyController::RVSelectItemsForShutterflyController(QObject *parent)
    : RVSelectPhotoSourcesController(QStringLiteral("ShutterflySmartPicks"), RVPhotoSources::shutterflyQualifierFormat(),
                                     parent)
{
    insertShutterflySmartPicks();
}

// Runs from the constructor, before a view exists, so it fills the list and hands it to the tally
// but draws no rows. A later setInclusions replaces these picks.
void RVSelectItemsForShutterflyController::insertShutterflySmartPicks()
{
    RVBackupFilterArray picks;
    for (const RVBackupFilterPtr &filter : RVSelectionResources::filtersFromList(smartPicksName())) {
        if (!filter->isInclusion())
            continue;
        filter->setIsActive(true);
        picks.push_back(filter);
    }
    itemsToBackupWillCloseWithChanges(true, picks);
}

void RVSelectItemsForShutterflyController::fillRow(QTreeWidgetItem *row, const RVBackupFilterPtr &group)
{
    // The row is bound to the group while its text comes from the source inside; the group's own
    // name serves when it has no children.
    bindRow(row, group);
    const QString name = group->children().empty() ? group->name() : group->children().front()->name();
    row->setText(BackupItemColumn, name);
    row->setToolTip(BackupItemColumn, name);
    row->setIcon(ImageColumn, NSCatImage::appleGenericFolderIcon());
    showCheck(row, group->isActive(), false);
}

void RVSelectItemsForShutterflyController::includeChanged(QTreeWidgetItem *, bool)
{
    // Sources have no parts here: a source is removed, never switched off.
    reloadOutline();
}
