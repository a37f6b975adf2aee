/*
 * Keeps a file row and the version rows below it in step when checks change. userChecked makes a
 * checked version the file's single choice, or passes a checked file to fileReaction, which goes
 * back to the first version. Either way the file row takes over that version's size, date and id.
 */
#include "app/Views/Restore/RVRestoreCheckRules.h"

#include "app/Views/Restore/RVRestoreFolderItem.h"

namespace RVRestoreCheckRules {

bool isVersionRow(const RVTreeFolderItem *item)
{
    const auto *node = dynamic_cast<const RVRestoreFolderItem *>(item);
    return node && !node->versionName().isEmpty();
}

static void copyVersionOnto(const RVRestoreFolderItem *version, RVTreeFolderItem *file)
{
    auto *row = dynamic_cast<RVRestoreFolderItem *>(file);
    if (!row || !version)
        return;
    row->setSizeInBytes(version->sizeInBytes());
    row->setLastModifiedDate(version->lastModifiedDate());
    row->setVersionId(version->versionId());
}

void fileReaction(RVTreeFolderItem *file, bool checked)
{
    file->uncheckTreeFolderItemChildren();
    const QList<RVTreeFolderItem *> versions = file->children();
    if (versions.isEmpty())
        return;
    // Runs on uncheck too, so the file row drops the values of a version picked earlier.
    copyVersionOnto(dynamic_cast<RVRestoreFolderItem *>(versions.first()), file);
    if (checked)
        versions.first()->setIsSelected(true);
}

void userChecked(RVTreeFolderItem *item, bool checked)
{
    if (!checked) {
        // Unchecking a version row changes nothing here.
        if (!isVersionRow(item))
            item->uncheckTreeFolderItem();
        return;
    }
    item->checkTreeFolderItem();
    if (isVersionRow(item)) {
        RVTreeFolderItem *file = item->parent();
        item->setIsSelected(false);
        // Asks again after each clearing until no child is checked: with B checked and C clicked,
        // B is cleared, then C is selected.
        if (file)
            for (RVTreeFolderItem *other = file->firstCheckedChild(); other; other = file->firstCheckedChild())
                other->setIsSelected(false);
        item->setIsSelected(true);
        copyVersionOnto(dynamic_cast<RVRestoreFolderItem *>(item), file);
        return;
    }
    auto *node = dynamic_cast<RVRestoreFolderItem *>(item);
    if (node && node->isFile())
        fileReaction(item, true);
}

} // namespace RVRestoreCheckRules
