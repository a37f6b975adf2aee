/*
 * Shows each source of the first site as a top-level row with its visible parts nested below, and
 * lets the user switch the editable parts on and off. A click reaches includeChanged, which
 * changes the filters through checkFilterItem or uncheckFilterItem, and afterChange then rebuilds
 * the rows from them. The filters hold the state and the rows mirror it, so a refused or
 * unsuitable click is undone by the redraw.
 */
#include "RVSelectItemsForFlickrController.h"

#include "RVPhotoSources.h"

#include "app/Core/RVAppStrings.h"
#include "uikit/NSCatImage.h"
#include "uikit/RVAlertSheet.h"

#include <QTreeWidget>

namespace {

void setActiveDeep(const RVBackupFilterPtr &filter, bool on)
{
    filter->setIsActive(on);
    for (const RVBackupFilterPtr &child : filter->children())
        setActiveDeep(child, on);
}

} // namespace

RVSelectItemsForFlickrController *RVSelectItemsForFlickrController::selectItemsForFlickrController(QObject *parent)
{
    return new RVSelectItemsForFlickrController(parent);
}

RVSelectItemsForFlickrController::RVSelectItemsForFlickrController(QObject *parent)
    : RVSelectPhotoSourcesController(QStringLiteral("FlickrSmartPicks"), RVPhotoSources::flickrQualifierFormat(), parent)
{
}

void RVSelectItemsForFlickrController::fillRow(QTreeWidgetItem *row, const RVBackupFilterPtr &group)
{
    // A group without children has no source to show; its row stays blank but keeps its place, so
    // row numbers still match the list.
    if (group->children().empty())
        return;
    const RVBackupFilterPtr source = group->children().front();
    bindRow(row, source);
    row->setText(BackupItemColumn, source->name());
    row->setToolTip(BackupItemColumn, source->longDescription().isEmpty() ? source->name() : source->longDescription());
    row->setIcon(ImageColumn, NSCatImage::appleGenericFolderIcon());
    showCheck(row, source->isActive(), false);   // a whole source is removed, not switched off
    fillChildren(row, source);
    row->setExpanded(true);
}

void RVSelectItemsForFlickrController::fillChildren(QTreeWidgetItem *row, const RVBackupFilterPtr &filter)
{
    for (const RVBackupFilterPtr &child : filter->children()) {
        if (!child->isVisible())
            continue;
        auto *childRow = new QTreeWidgetItem(row);
        bindRow(childRow, child);
        childRow->setText(BackupItemColumn, child->name());
        childRow->setToolTip(BackupItemColumn, child->name());
        showCheck(childRow, child->isActive(), child->isEditable());
        fillChildren(childRow, child);
    }
}

void RVSelectItemsForFlickrController::includeChanged(QTreeWidgetItem *row, bool on)
{
    const RVBackupFilterPtr item = filterOf(row);
    // Top-level rows and fixed parts cannot be switched: the redraw puts the box back to the
    // filter's own state.
    if (!item || !row->parent() || !item->isEditable()) {
        reloadOutline();
        return;
    }
    if (on)
        checkFilterItem(item);
    else
        uncheckFilterItem(item);
    // Rebuilds the rows even after a refusal, which is what ticks the box again. The rebuild
    // deletes row, so it must not be used afterwards.
    afterChange();
}

void RVSelectItemsForFlickrController::checkFilterItem(const RVBackupFilterPtr &item)
{
    setActiveDeep(item, true);
    // Climbs until a filter has no parent, so no ancestor is left off above an active part.
    for (RVBackupFilterPtr parent = item->parent(); parent; parent = parent->parent())
        parent->setIsActive(true);
}

bool RVSelectItemsForFlickrController::uncheckFilterItem(const RVBackupFilterPtr &item)
{
    const RVBackupFilterPtr parent = item->parent();
    if (parent) {
        int active = 0;
        for (const RVBackupFilterPtr &sibling : parent->children())
            active += sibling->isActive() ? 1 : 0;
        // Counts the direct siblings under one parent: with three albums of which one is on,
        // active is 1 and switching that one off is refused; with two on, it goes through. The
        // test comes before any change, so a refusal leaves the filters as they were.
        if (active == 1 && item->isActive()) {
            RVAlertSheet::show(view(), RVAppStrings::text("You must have at least one file type selected!"),
                               RVAppStrings::text("If you want to completely disable this filter you better click Remove."),
                               RVAppStrings::text("OK"));
            return false;
        }
    }
    setActiveDeep(item, false);
    if (parent) {
        bool anyActive = false;
        for (const RVBackupFilterPtr &sibling : parent->children())
            anyActive = anyActive || sibling->isActive();
        if (!anyActive) {
            parent->setIsActive(false);
            for (RVBackupFilterPtr up = parent->parent(); up; up = up->parent())
                up->setIsActive(true);
        }
    }
    return true;
}

void RVSelectItemsForFlickrController::afterChange()
{
    reloadOutline();
    // The library's count depends on its active albums: count the new form (or reuse it).
    tally().setInclusions(inclusions());
    refreshCounts();
}
