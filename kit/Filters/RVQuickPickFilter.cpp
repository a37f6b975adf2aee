/*
 * Turns a quick-pick dictionary into a tree of filters and passes each question about a file or
 * folder on to that tree. Loading from a dictionary, loading from a coder and expanding tildes all
 * go through setQuickPickInfo, which builds a complete new tree before it replaces anything. The
 * dictionary is what gets saved; the tree is derived from it and rebuilt on loading. A null
 * m_group means that no dictionary has been set, and the filter then has no opinion.
 */
#include "kit/Filters/RVQuickPickFilter.h"

#include "kit/AppleCategories/NSCatCoder.h"
#include "kit/AppleCategories/NSCatDictionary.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Filters/RVFileNameFilter.h"
#include "kit/Filters/RVGroupFilter.h"
#include "kit/Filters/RVQualifierFilter.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/info/RVException.h"
#include "platform/files/RVFileName.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// Finds a key in any letter case, so "graft paths" and "Graft Paths" name the same entry.
QVariant lookup(const RVDictionary &dict, const char *key)
{
    return NSCatDictionary::objectForCaseInsensitiveKey(dict, QLatin1String(key));
}

[[noreturn]] void raiseInconsistency(const QString &reason)
{
    RVException::raise(QLatin1String(kRVInternalInconsistencyException), reason);
}

// Collects the path filters of one key of a node. One entry can add two filters, so the result may
// be longer than the list it comes from.
RVBackupFilterArray pathFiltersOf(const RVDictionary &node, const char *key, bool inclusion)
{
    RVBackupFilterArray out;
    for (const QVariant &entry : PlistValue::toArray(lookup(node, key))) {
        const QString pattern = PlistValue::toString(lookup(PlistValue::toDictionary(entry), RVQuickPick_Pattern));
        if (pattern.isNull())
            raiseInconsistency(QStringLiteral("Invalid parameter not satisfying: path != nil"));
        // The tilde is expanded first because createPathFiltersForPath asks the file system about
        // the path, and stat does not understand "~". An unexpanded path would look missing and
        // get both kinds of filter.
        const RVBackupFilterArray filters =
            RVQuickPickFilter::createPathFiltersForPath(NSCommonRavloLocations::expandTilde(pattern), inclusion);
        out.insert(out.end(), filters.begin(), filters.end());
    }
    return out;
}

std::shared_ptr<RVGroupFilter> nodeGroup(const QVariant &nodeValue)
{
    if (PlistValue::kindOf(nodeValue) != PlistValue::Kind::Dictionary)
        raiseInconsistency(QStringLiteral("Invalid parameter not satisfying: quickPickProps != nil"));
    const RVDictionary node = PlistValue::toDictionary(nodeValue);
    const QString operation = PlistValue::toString(lookup(node, RVQuickPick_Operation));
    if (operation.isNull())
        raiseInconsistency(QStringLiteral("Operation is nil"));

    auto group = RVGroupFilter::groupFilter();
    // Any operation other than "Include" makes the node an exclusion: "include" gives an
    // inclusion, "Exclude" or an unknown word an exclusion.
    group->setIsInclusion(operation.compare(QLatin1String(RVQuickPick_IncludeOperation), Qt::CaseInsensitive) == 0);

    // The graft filters are inclusions even in an excluding node. They say what the node covers,
    // and the flag of the node group says what that coverage means.
    const RVBackupFilterArray grafts = pathFiltersOf(node, RVQuickPick_IncludedPaths, true);
    // Pruned paths are exclusions: the node group asks them before its inclusion children,
    // for files and folders alike, so nothing inside a pruned path is covered by this node.
    const RVBackupFilterArray prunes = pathFiltersOf(node, RVQuickPick_ExcludedPaths, false);

    RVBackupFilterArray children;
    const QString qualifier = PlistValue::toString(lookup(node, RVQuickPick_Qualifier));
    if (qualifier.isNull()) {
        children = grafts;
    } else {
        auto qualifierFilter = RVQualifierFilter::qualifierFilterWithQualifier(qualifier);
        qualifierFilter->setIsInclusion(true);
        // The grafts need a group of their own because the node group becomes an AND. With grafts
        // A and B and qualifier Q the result is (A or B) and Q; as direct children they would
        // demand A and B and Q.
        auto paths = RVGroupFilter::groupFilterWithChildren(grafts);
        paths->setIsInclusion(true);
        children = {paths, qualifierFilter};
        group->setIsAndFilter(true);
    }
    // The prunes join the node group itself in both shapes, with or without a qualifier, since
    // that is the group that asks exclusions first.
    children.insert(children.end(), prunes.begin(), prunes.end());
    group->setChildren(children);
    return group;
}

} // namespace

RVQuickPickFilter::~RVQuickPickFilter() = default;

std::shared_ptr<RVQuickPickFilter> RVQuickPickFilter::quickPickFilter()
{
    return std::make_shared<RVQuickPickFilter>();
}

RVBackupFilterArray RVQuickPickFilter::createPathFiltersForPath(const QString &path, bool inclusion)
{
    RVBackupFilterArray out;
    struct stat st {};
    // stat follows symbolic links, so a link to a folder gives a folder filter. Any failure, a
    // denied folder on the way included, counts as not existing.
    const bool exists = ::stat(RVFileName::encode(path).constData(), &st) == 0;
    if (!exists || S_ISDIR(st.st_mode))
        out.push_back(RVDirectoryFilter::directoryFilterWithDirectory(path));
    // The two conditions are both true just for a path that does not exist. It gets both filters
    // because it may later appear as either a folder or a file.
    if (!exists || !S_ISDIR(st.st_mode))
        out.push_back(RVFileNameFilter::fileNameFilterWithFileName(path));
    for (const auto &filter : out)
        filter->setIsInclusion(inclusion);
    return out;
}

void RVQuickPickFilter::setQuickPickInfo(const QVariant &quickPickInfo)
{
    if (PlistValue::kindOf(quickPickInfo) != PlistValue::Kind::Dictionary)
        raiseInconsistency(QStringLiteral("Invalid parameter not satisfying: quickPickInfo != nil"));
    const RVDictionary info = PlistValue::toDictionary(quickPickInfo);

    // Build the whole tree first, so a dictionary that is refused changes nothing.
    RVBackupFilterArray nodes;
    for (const QVariant &node : PlistValue::toArray(lookup(info, RVQuickPick_Nodes)))
        nodes.push_back(nodeGroup(node));
    auto group = RVGroupFilter::groupFilterWithChildren(nodes);
    group->setIsInclusion(true);
    // The nodes are alternatives, so they are combined with OR; an AND would require an item to
    // satisfy every node at once.
    group->setIsAndFilter(false);

    // The dictionary is kept as it was given, unknown keys and unexpanded tildes included, so
    // saving writes back what was loaded.
    m_quickPickInfo = info;
    const QString name = PlistValue::toString(lookup(info, RVQuickPick_Name));
    // A dictionary without a name leaves the filter's present name alone; the description below is
    // treated the same way.
    if (!name.isNull())
        setName(name);
    const QString description = PlistValue::toString(lookup(info, RVQuickPick_Description));
    if (!description.isNull())
        setLongDescription(description);
    m_group = group;
}

void RVQuickPickFilter::initWithDictionary(const RVDictionary &dict)
{
    RVBackupFilter::initWithDictionary(dict);
    // The base class loads first, so a "Name" or "Description" inside the quick-pick dictionary
    // wins over one that the base class loaded.
    setQuickPickInfo(NSCatDictionary::objectForCaseInsensitiveKey(dict, QLatin1String(RVBackupFilter_QuickPickInfo)));
}

RVDictionary RVQuickPickFilter::toDictionary(bool masked) const
{
    RVDictionary dict = RVBackupFilter::toDictionary(masked);
    // The test is on m_group and not on an empty m_quickPickInfo, because the group is what shows
    // that a dictionary was accepted.
    if (m_group)
        dict.insert(QLatin1String(RVBackupFilter_QuickPickInfo), m_quickPickInfo);
    return dict;
}

void RVQuickPickFilter::initWithCoder(RVCoder &coder)
{
    RVBackupFilter::initWithCoder(coder);
    setQuickPickInfo(NSCatCoder::decodeSafeObject(coder, QLatin1String(RVBackupFilter_QuickPickInfo)));
}

void RVQuickPickFilter::encodeWithCoder(RVCoder &coder) const
{
    RVBackupFilter::encodeWithCoder(coder);
    // Unlike toDictionary, which omits the key, an unset filter hands the coder a null value here.
    NSCatCoder::encode(coder, m_group ? QVariant(m_quickPickInfo) : QVariant(),
                       QLatin1String(RVBackupFilter_QuickPickInfo));
}

RVFilterVerdict RVQuickPickFilter::acceptsItem(const RVBackupFilterItem &filterItem) const
{
    requireFile(filterItem);
    // The kind of item is checked before this point, so a filter without a tree still runs the
    // same check as one with a tree.
    return m_group ? m_group->acceptsItem(filterItem) : RVFilterNoOpinion;
}

RVFilterVerdict RVQuickPickFilter::mayScanFolder(const RVBackupFilterItem &filterItem, bool shallowScan) const
{
    requireFolder(filterItem);
    return m_group ? m_group->mayScanFolder(filterItem, shallowScan) : RVFilterNoOpinion;
}

QStringList RVQuickPickFilter::rootDirectories() const
{
    // An excluding quick pick offers no folders to start from, whatever paths its nodes name.
    if (!isInclusion() || !m_group)
        return {};
    return m_group->rootDirectories();
}

void RVQuickPickFilter::fileTallyReset()
{
    RVBackupFilter::fileTallyReset();
    if (m_group)
        m_group->fileTallyReset();
}

// Writes the expanded paths into the stored dictionary, which keeps "~" until then although the
// tree already uses expanded paths. The copy is edited in full and then set as a whole.
void RVQuickPickFilter::expandTildeInPath()
{
    if (!m_group)
        return;
    RVArray nodes;
    for (const QVariant &nodeValue : PlistValue::toArray(lookup(m_quickPickInfo, RVQuickPick_Nodes))) {
        if (PlistValue::kindOf(nodeValue) != PlistValue::Kind::Dictionary) {
            nodes.append(nodeValue);
            continue;
        }
        const RVDictionary node = PlistValue::toDictionary(nodeValue);
        RVDictionary newNode;
        for (auto it = node.constBegin(); it != node.constEnd(); ++it) {
            const bool graft = it.key().compare(QLatin1String(RVQuickPick_IncludedPaths), Qt::CaseInsensitive) == 0;
            const bool prune = it.key().compare(QLatin1String(RVQuickPick_ExcludedPaths), Qt::CaseInsensitive) == 0;
            if (!graft && !prune) {
                // Other keys keep their value and spelling; the two path lists and "pattern" are
                // rewritten under their standard spelling.
                newNode.insert(it.key(), it.value());
                continue;
            }
            RVArray paths;
            for (const QVariant &pathValue : PlistValue::toArray(it.value())) {
                const RVDictionary pathDict = PlistValue::toDictionary(pathValue);
                RVDictionary newPath;
                for (auto p = pathDict.constBegin(); p != pathDict.constEnd(); ++p) {
                    if (p.key().compare(QLatin1String(RVQuickPick_Pattern), Qt::CaseInsensitive) == 0)
                        newPath.insert(QLatin1String(RVQuickPick_Pattern),
                                       NSCommonRavloLocations::expandTilde(PlistValue::toString(p.value())));
                    else
                        newPath.insert(p.key(), p.value());
                }
                paths.append(newPath);
            }
            newNode.insert(QLatin1String(graft ? RVQuickPick_IncludedPaths : RVQuickPick_ExcludedPaths), paths);
        }
        nodes.append(newNode);
    }
    RVDictionary info = m_quickPickInfo;
    // Replace the node list under whatever letter case the dictionary used.
    for (auto it = info.begin(); it != info.end();) {
        // Each spelling of the key has to go before the new list is inserted. A leftover "node
        // specifications" would stand beside "Node Specifications", and the lookup that ignores
        // case could return the unexpanded list.
        if (it.key().compare(QLatin1String(RVQuickPick_Nodes), Qt::CaseInsensitive) == 0)
            it = info.erase(it);
        else
            ++it;
    }
    info.insert(QLatin1String(RVQuickPick_Nodes), nodes);
    // Rebuilding also asks the file system again, so a path that was missing before and is now a
    // folder changes from two filters to one.
    setQuickPickInfo(info);
}
