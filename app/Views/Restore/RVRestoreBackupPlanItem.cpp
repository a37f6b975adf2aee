/*
 * Tree node that stands for one backup plan and turns the plan's inclusion filters into child
 * nodes the restore window can offer as groups. A plan record comes in through the constructor, or
 * is first built from a dictionary by planInfoFromDictionary(), which makes sure the filter
 * conversion is installed. loadFiltersInChildren() then sorts the filters into picks and folders
 * and adds one node for each that it recognises.
 */
#include "app/Views/Restore/RVRestoreBackupPlanItem.h"

#include "app/Views/Restore/RVRestoreFilterItem.h"
#include "app/Views/Restore/RVRestoreFolderItem.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Filters/RVFiltersFactory.h"
#include "kit/Filters/RVQuickPickFilter.h"
#include "kit/info/RVBackupPlanInfo.h"

#include <QSet>

// The base class is initialised before m_info, so the name is read before the pointer is moved
// from. A null record gives a node with an empty name and no children.
RVRestoreBackupPlanItem::RVRestoreBackupPlanItem(std::shared_ptr<RVBackupPlanInfo> info, bool loadRootFolderItem)
    : RVTreeFolderItem(info ? info->name() : QString(), nullptr), m_info(std::move(info))
{
    if (loadRootFolderItem && m_info)
        addChild(RVRestoreFolderItem::rootItemForBackupPlanWithId(m_info->id(), nullptr));
}

RVRestoreBackupPlanItem *RVRestoreBackupPlanItem::itemForBackupPlan(std::shared_ptr<RVBackupPlanInfo> info,
                                                                    bool loadRootFolderItem)
{
    return new RVRestoreBackupPlanItem(std::move(info), loadRootFolderItem);
}

bool RVRestoreBackupPlanItem::isSmartPick(const QString &instanceId, const QString &classId)
{
    static const QSet<QString> predefined{
        QStringLiteral("CF3B6489-3F1B-4FDA-81EF-2A697DE1548B"), QStringLiteral("39DBD38A-3916-49B0-ACD8-D2B1D2A830EE"),
        QStringLiteral("39F878F3-818C-48B7-82DA-8FC7A56D7B73"), QStringLiteral("CB2891FC-6276-4808-BF02-BA52D129E3EF"),
        QStringLiteral("E0F8166C-75DB-49AD-85E5-9793BE1D8CC1"), QStringLiteral("C764BF34-D81A-4058-9969-E55BDA864873"),
        QStringLiteral("8C525FD3-D0A1-404D-A856-6CC44653C92A"), QStringLiteral("81504CF7-DC00-43CE-BBF6-2DC9A5B0AEC8"),
        QStringLiteral("4453A362-2B47-4F09-A5B6-089740318AC1"), QStringLiteral("36BC747E-B5B4-4B0F-A99F-6721E1AFA941"),
        QStringLiteral("A5459A81-6183-4779-B978-4320B275ACD7"), QStringLiteral("F5742FC6-C9BD-46C8-95F0-B330A51AC459"),
        QStringLiteral("F36F5128-F853-4521-9D0F-E6117CA41E62"), QStringLiteral("7B007F2C-0D8A-46BB-81AE-94FF7DA6C177")};
    // The set holds upper-case ids, hence toUpper(); the class id is compared without regard to
    // case.
    return predefined.contains(instanceId.toUpper()) || classId.compare(RVQuickPickFilter::classId(), Qt::CaseInsensitive) == 0;
}

void RVRestoreBackupPlanItem::loadFiltersInChildren()
{
    if (!m_info || !m_info->inclusionFilters())
        return;
    // Two lists keep picks ahead of folders whatever the filter order: folder A, pick P, folder B
    // become P, A, B. A filter of another class gets no node. The cast to RVDirectoryFilter rests
    // on the class id compared just before it.
    QList<RVTreeFolderItem *> picks;
    QList<RVTreeFolderItem *> folders;
    for (const auto &filter : *m_info->inclusionFilters()) {
        if (!filter)
            continue;
        // A pick keeps the plan's own name and description.
        if (isSmartPick(filter->instanceId(), filter->filterClassId()))
            picks.append(new RVRestoreFilterItem(filter->name(), this, m_info->id(), filter));
        else if (filter->filterClassId().compare(RVDirectoryFilter::classId(), Qt::CaseInsensitive) == 0)
            folders.append(new RVRestoreFolderItem(static_cast<RVDirectoryFilter &>(*filter).directory(), this,
                                                   m_info->id(), true, nullptr));
    }
    for (RVTreeFolderItem *node : picks + folders)
        addChild(node);
}

std::shared_ptr<RVBackupPlanInfo> RVRestoreBackupPlanItem::planInfoFromDictionary(const QVariantMap &dictionary)
{
    // The conversion is shared by all plan records and is installed once, before the first
    // dictionary is read, since the filters inside it are rebuilt through it.
    if (!RVBackupPlanInfo::hasFilterConversion()) {
        RVBackupFilterConversion conversion;
        conversion.toDictionary = [](const RVBackupFilter &filter, bool masked) { return filter.toDictionary(masked); };
        conversion.fromDictionary = [](const RVDictionary &dict) {
            return RVFiltersFactory::sharedInstance().instanceFromDictionary(dict);
        };
        RVBackupPlanInfo::setFilterConversion(std::move(conversion));
    }
    if (dictionary.isEmpty())
        return nullptr;
    return RVBackupPlanInfo::backupPlanInfoWithDictionary(dictionary);
}
