/*
 * Combines the verdicts of child filters into one and passes loading, saving, tilde expansion and
 * tallies down to them. For a file the exclusion children are asked for a veto, and the inclusion
 * answers are then folded together by AND or OR. Folders follow a looser rule, because a folder
 * answer only opens the way to files that acceptsItem() still judges. The tally methods repeat the
 * file decision and also credit the accepting children, whose counters the group adds up when its
 * totals are read. Groups may hold groups, so these calls recurse.
 */
#include "kit/Filters/RVGroupFilter.h"

#include "kit/AppleCategories/NSCatCoder.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Filters/RVFiltersFactory.h"
#include "kit/Filters/RVVolumeCaseSensitivity.h"

namespace {

QString key(const char *name)
{
    return QLatin1String(name);
}

} // namespace

RVGroupFilter::~RVGroupFilter() = default;

std::shared_ptr<RVGroupFilter> RVGroupFilter::groupFilter()
{
    return std::make_shared<RVGroupFilter>();
}

std::shared_ptr<RVGroupFilter> RVGroupFilter::groupFilterWithChildren(const RVBackupFilterArray &children)
{
    auto group = std::make_shared<RVGroupFilter>();
    group->setChildren(children);
    return group;
}

std::shared_ptr<RVGroupFilter> RVGroupFilter::planFilter(const RVBackupFilterArray &exclusions,
                                                         const RVBackupFilterArray &inclusions,
                                                         const QStringList &neverRead)
{
    RVBackupFilterArray children;
    children.insert(children.end(), exclusions.begin(), exclusions.end());
    children.insert(children.end(), inclusions.begin(), inclusions.end());
    for (const QString &folder : neverRead) {
        if (folder.isEmpty())
            continue;
        auto excluded = RVDirectoryFilter::directoryFilterWithDirectory(folder);
        // As an exclusion child the folder filter can veto, which wins over the inclusion filters
        // wherever it stands in the list.
        excluded->setIsInclusion(false);
        children.push_back(excluded);
    }
    auto group = groupFilterWithChildren(children);
    // The flag does not affect the verdicts, but rootDirectories() and the tally totals give
    // nothing for a group that is not an inclusion.
    group->setIsInclusion(true);
    group->setIsAndFilter(false);
    return group;
}

void RVGroupFilter::initWithDictionary(const RVDictionary &dict)
{
    RVBackupFilter::initWithDictionary(dict);
    m_isAndFilter = PlistValue::toBool(dict.value(key(RVBackupFilter_IsAndFilter)));
    RVBackupFilterArray children;
    for (const QVariant &entry : PlistValue::toArray(dict.value(key(RVBackupFilter_Children)))) {
        if (auto child = RVFiltersFactory::sharedInstance().instanceFromDictionary(PlistValue::toDictionary(entry)))
            children.push_back(child);
    }
    // Goes through setChildren() so that the rebuilt children get this group as their parent.
    // Children the factory could not rebuild are missing from the list, and the group judges by
    // the rest.
    setChildren(children);
}

RVDictionary RVGroupFilter::toDictionary(bool masked) const
{
    RVDictionary dict = RVBackupFilter::toDictionary(masked);
    dict.insert(key(RVBackupFilter_IsAndFilter), PlistValue::fromBool(m_isAndFilter));
    RVArray children;
    for (const auto &child : m_children)
        children.append(child->toDictionary(masked));
    dict.insert(key(RVBackupFilter_Children), children);
    return dict;
}

void RVGroupFilter::initWithCoder(RVCoder &coder)
{
    RVBackupFilter::initWithCoder(coder);
    m_isAndFilter = PlistValue::toBool(NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_IsAndFilter)));
    setChildren(RVFiltersFactory::sharedInstance().decodeFilters(
        coder, NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_Children))));
}

void RVGroupFilter::encodeWithCoder(RVCoder &coder) const
{
    RVBackupFilter::encodeWithCoder(coder);
    NSCatCoder::encode(coder, PlistValue::fromBool(m_isAndFilter), key(RVBackupFilter_IsAndFilter));
    NSCatCoder::encode(coder, RVFiltersFactory::encodeFilters(coder, m_children), key(RVBackupFilter_Children));
}

// The list must hold no null entries, as this and the other loops call each child without a test.
// The filters themselves are shared with the caller, so setting the parent also changes the
// caller's objects.
void RVGroupFilter::setChildren(const RVBackupFilterArray &children)
{
    m_children = children;
    // Gives null when no shared pointer owns the group, as on the stack or inside a constructor;
    // the children then get a null parent.
    const RVBackupFilterPtr self = weak_from_this().lock();
    for (const auto &child : m_children)
        child->setParent(self);
}

RVBackupFilterArray RVGroupFilter::allInclusionFilters() const
{
    RVBackupFilterArray out;
    for (const auto &child : m_children)
        if (child->isInclusion())
            out.push_back(child);
    return out;
}

RVBackupFilterArray RVGroupFilter::allExclusionFilters() const
{
    RVBackupFilterArray out;
    for (const auto &child : m_children)
        if (!child->isInclusion())
            out.push_back(child);
    return out;
}

// With the three verdicts the order of the children does not matter. Under AND one exclude wins,
// then one no-opinion, and include remains only if all said include: include, no opinion, include
// gives no opinion. Under OR one include wins, then one no-opinion, and exclude remains only if
// all said exclude.
RVFilterVerdict RVGroupFilter::fold(RVFilterVerdict running, RVFilterVerdict answer) const
{
    if (m_isAndFilter) {
        // Starts at 1; 0 sticks; any other answer than 1 replaces the value.
        if (running == RVFilterExclude)
            return running;
        return answer != RVFilterInclude ? answer : running;
    }
    // Starts at 0; 1 sticks; any other answer than 0 replaces the value.
    if (running == RVFilterInclude)
        return running;
    return answer != RVFilterExclude ? answer : running;
}

RVFilterVerdict RVGroupFilter::acceptsItem(const RVBackupFilterItem &filterItem) const
{
    requireFile(filterItem);
    bool hasInclusions = false;
    // One pass asks the exclusion children and notes whether there are inclusion children, so a
    // veto returns before any inclusion child is asked.
    for (const auto &child : m_children) {
        if (child->isInclusion())
            hasInclusions = true;
        else if (child->acceptsItem(filterItem) == RVFilterExclude)
            return RVFilterExclude;
    }
    if (!hasInclusions)
        return RVFilterNoOpinion;
    // The neutral start for fold(): the value that stays only while each answer agrees with it.
    RVFilterVerdict result = m_isAndFilter ? RVFilterInclude : RVFilterExclude;
    for (const auto &child : m_children)
        if (child->isInclusion())
            result = fold(result, child->acceptsItem(filterItem));
    return result;
}

RVFilterVerdict RVGroupFilter::mayScanFolder(const RVBackupFilterItem &filterItem, bool shallowScan) const
{
    requireFolder(filterItem);
    bool hasInclusions = false;
    for (const auto &child : m_children) {
        if (child->isInclusion())
            hasInclusions = true;
        else if (child->mayScanFolder(filterItem, shallowScan) == RVFilterExclude)
            return RVFilterExclude;
    }
    if (!hasInclusions)
        return RVFilterNoOpinion;
    // One include is enough even in an AND group, and a folder no child claims gets no opinion
    // instead of an exclude. Such a group may therefore let a folder be scanned whose files
    // acceptsItem() then turns down.
    for (const auto &child : m_children)
        if (child->isInclusion() && child->mayScanFolder(filterItem, shallowScan) == RVFilterInclude)
            return RVFilterInclude;
    return RVFilterNoOpinion;
}

QStringList RVGroupFilter::rootDirectories() const
{
    if (!isInclusion())
        return {};
    QStringList all;
    for (const auto &child : m_children)
        all += child->rootDirectories();
    // Paths are merged by the rules of the volume that holds them: on a case-sensitive
    // volume /home/ann/Docs does not cover /home/ann/docs.
    return RVVolumeCaseSensitivity::unionOnPaths(all);
}

void RVGroupFilter::expandTildeInPath()
{
    for (const auto &child : m_children)
        child->expandTildeInPath();
}

RVFilterVerdict RVGroupFilter::fileTallyAcceptsItem(const RVBackupFilterItem &filterItem)
{
    requireFile(filterItem);
    RVFilterVerdict result = RVFilterNoOpinion;
    RVBackupFilterArray accepted;
    bool hasInclusions = false;
    for (const auto &child : m_children) {
        if (!child->isInclusion())
            continue;
        const RVFilterVerdict answer = child->fileTallyAcceptsItem(filterItem);
        // The start value is set at the first inclusion child, so a group without any keeps the
        // no-opinion result, as in acceptsItem().
        if (!hasInclusions) {
            hasInclusions = true;
            result = m_isAndFilter ? RVFilterInclude : RVFilterExclude;
        }
        result = fold(result, answer);
        if (answer == RVFilterInclude)
            accepted.push_back(child);
    }
    // The veto is checked before the counters below are raised, so a file excluded by this group
    // is not credited to its accepted children here.
    for (const auto &child : m_children)
        if (!child->isInclusion() && child->fileTallyAcceptsItem(filterItem) == RVFilterExclude)
            return RVFilterExclude;
    if (result != RVFilterInclude)
        return result;
    // An AND group credits only its first inclusion child, since all of them accepted the file and
    // the total would otherwise count it repeatedly. An OR group credits each accepting child: a
    // file of 500 bytes taken by two of them adds 1000 to the sum of the children.
    for (const auto &child : accepted) {
        child->fileTallyIncrementNoOfFiles();
        child->fileTallyIncreaseTotalSize(static_cast<int64_t>(filterItem.fileSize()));
        if (m_isAndFilter)
            break;
    }
    return RVFilterInclude;
}

void RVGroupFilter::fileTallyReset()
{
    RVBackupFilter::fileTallyReset();
    for (const auto &child : m_children)
        child->fileTallyReset();
}

int32_t RVGroupFilter::fileTallyNoOfFiles() const
{
    if (!isInclusion())
        return 0;
    int32_t sum = 0;
    for (const auto &child : m_children)
        if (child->isInclusion() && child->isActive())
            sum += child->fileTallyNoOfFiles();
    return sum;
}

int64_t RVGroupFilter::fileTallyTotalSize() const
{
    if (!isInclusion())
        return 0;
    int64_t sum = 0;
    for (const auto &child : m_children)
        if (child->isInclusion() && child->isActive())
            sum += child->fileTallyTotalSize();
    return sum;
}
