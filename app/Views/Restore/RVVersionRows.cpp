/*
 * Turns a list of version dictionaries into restore nodes. fileAtMoment() picks the version a file
 * had at a given moment and returns it as one node with the older versions below, while
 * addVersionRows() puts the versions under a result that is already in a tree. Both walk the list
 * from its end, treat the last entry as the latest and skip entries that cannot be read. The node
 * returned by fileAtMoment() names the folder as parent but is not added to its lists, so the
 * caller has to place it.
 */
#include "app/Views/Restore/RVVersionRows.h"

#include "app/Core/RVAppStrings.h"
#include "app/Views/Restore/RVRestoreFolderItem.h"
#include "kit/info/RVVersionInfo.h"

namespace RVVersionRows {

QString versionName(int n)
{
    if (n == 0)
        return RVAppStrings::text("latest backup");
    // The number is put in after the lookup, so the text looked up is the same for every count; 3
    // gives "3 versions ago" in the untranslated wording.
    if (n == 1)
        return RVAppStrings::text("%d version ago").replace(QLatin1String("%d"), QString::number(1));
    return RVAppStrings::text("%d versions ago").replace(QLatin1String("%d"), QString::number(n));
}

static RVRestoreFolderItem *versionNode(const RVRestoreFolderItem &file, RVTreeFolderItem *parent, const RVVersionInfo &v,
                                        bool isLast)
{
    auto *node = new RVRestoreFolderItem(file.relativePath(), parent, file.backupPlanId(), false, file.backupFilter());
    node->setDisplayName(RVTreeFolderItem::lastPathComponent(v.originalPath().isEmpty() ? file.relativePath() : v.originalPath()));
    node->setSizeInBytes(PlistValue::toUInt64(v.originalSize()));
    node->setLastModifiedDate(v.lastModifiedDate());
    // The mark follows the parent; callers clear it for rows that are alternatives.
    node->setIsSelected(parent && parent->isSelected());
    node->setIsDeleted(file.isDeleted());
    node->setIsVersion(true, isLast);
    node->setIsFile(true);
    node->setVersionId(v.id());
    node->setShowDeletedFiles(true);
    node->setVersionCreationDate(v.versionCreationDate());
    return node;
}

RVRestoreFolderItem *fileAtMoment(const RVRestoreFolderItem &file, RVRestoreFolderItem *folder, const RVArray &versions,
                                     const QDateTime &moment, RVTreeFolderItemTarget *target)
{
    RVRestoreFolderItem *shown = nullptr;
    int older = 0;
    std::shared_ptr<RVVersionInfo> oldest;
    // With versions made at 1:00, 2:00 and 3:00 and the moment 2:30, the 3:00 one is skipped, the
    // 2:00 one becomes the shown node and the 1:00 one goes below it as one version ago.
    for (int i = int(versions.size()) - 1; i >= 0; --i) {
        const auto v = RVVersionInfo::versionInfoWithDictionary(PlistValue::toDictionary(versions[i]));
        if (!v)
            continue;
        // Noted before the range test, because the fallback after the loop needs it when every
        // version is too new.
        if (!oldest || oldest->versionCreationDate() > v->versionCreationDate())
            oldest = v;
        // Without a valid moment there is no limit, and a version without a creation date always
        // qualifies.
        const bool inRange = !moment.isValid() || !v->versionCreationDate().isValid() || moment >= v->versionCreationDate();
        if (!inRange)
            continue;
        RVRestoreFolderItem *node = versionNode(file, folder, *v, i == int(versions.size()) - 1);
        if (!shown) {
            node->setVersionCreationDate({});
            node->setDisplayName(file.displayName());
            node->setTarget(target);
            shown = node;
            continue;
        }
        ++older;
        // The first older version also brings a copy of the shown one as the first row, so the
        // latest can be chosen among the others. A file with a single usable version gets no rows.
        if (!shown->hasChildrenList() || shown->rawChildren().isEmpty()) {
            auto *latest = new RVRestoreFolderItem(shown->relativePath(), shown, shown->backupPlanId(), false, shown->backupFilter());
            latest->setDisplayName(shown->displayName());
            latest->setSizeInBytes(shown->sizeInBytes());
            latest->setLastModifiedDate(shown->lastModifiedDate());
            latest->setIsSelected(shown->isSelected());
            latest->setIsDeleted(shown->isDeleted());
            latest->setIsVersion(true, shown->isLastVersion());
            latest->setIsFile(true);
            latest->setVersionId(shown->versionId());
            latest->setVersionName(versionName(0));
            latest->setShowDeletedFiles(true);
            shown->addChild(latest);
        }
        node->setVersionName(versionName(older));
        // The node was built with the folder as parent and took its mark; addChild() then moves it
        // under the shown file.
        node->setIsSelected(false);
        shown->addChild(node);
    }
    // The file may have existed before its first backup. Created at 1:00 and first stored at 3:00,
    // it is shown for 2:00 with that oldest version; created at 2:30, it gives null.
    if (!shown && oldest && moment.isValid() && (!oldest->createDate().isValid() || moment >= oldest->createDate())) {
        RVRestoreFolderItem *node = versionNode(file, folder, *oldest, versions.size() == 1);
        node->setVersionCreationDate({});
        node->setDisplayName(file.displayName());
        node->setTarget(target);
        shown = node;
    }
    // An empty list tells the views that there is nothing left to load.
    if (shown && !shown->hasChildrenList())
        shown->setEmptyChildren();
    return shown;
}

void addVersionRows(RVRestoreFolderItem *result, const RVArray &versions)
{
    for (int i = int(versions.size()) - 1; i >= 0; --i) {
        const auto v = RVVersionInfo::versionInfoWithDictionary(PlistValue::toDictionary(versions[i]));
        if (!v)
            continue;
        RVRestoreFolderItem *node = versionNode(*result, result, *v, i == int(versions.size()) - 1);
        node->setIsSelected(false);
        // The number is the distance from the end of the list: of three entries, index 2 is the
        // latest and index 0 is two versions ago. A skipped entry still counts.
        node->setVersionName(versionName(int(versions.size()) - 1 - i));
        result->addChild(node);
    }
    if (!result->hasChildrenList())
        result->setEmptyChildren();
}

} // namespace RVVersionRows
