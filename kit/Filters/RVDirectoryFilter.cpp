/*
 * Decides whether an item lies in the covered folder and outside its exclusions, then turns that
 * answer into a verdict for an inclusion or exclusion filter. Both acceptsItem and mayScanFolder
 * get the plain answer from respectsFilter and pass it through mapForFilterKind. The comparisons
 * share a cached letter-case rule, which setDirectory refreshes; loading and tilde expansion
 * therefore go through that setter. Exclusions are kept relative to the directory, so they move
 * along when it changes.
 */
#include "kit/Filters/RVDirectoryFilter.h"

#include "kit/AppleCategories/NSCatArray.h"
#include "kit/AppleCategories/NSCatCoder.h"
#include "kit/Filters/RVFilterPathUtils.h"
#include "kit/Filters/RVVolumeCaseSensitivity.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/Utils/RVPathUtils.h"

namespace {

QString key(const char *name)
{
    return QLatin1String(name);
}

} // namespace

RVDirectoryFilter::~RVDirectoryFilter() = default;

std::shared_ptr<RVDirectoryFilter> RVDirectoryFilter::directoryFilter()
{
    return std::make_shared<RVDirectoryFilter>();
}

std::shared_ptr<RVDirectoryFilter> RVDirectoryFilter::directoryFilterWithDirectory(const QString &directory)
{
    auto filter = std::make_shared<RVDirectoryFilter>();
    filter->setDirectory(directory);
    return filter;
}

void RVDirectoryFilter::setDirectory(const QString &directory)
{
    m_directory = directory;
    updateCaseRule();
}

// Asks through the virtual coveredFolder(), so a subclass that derives its folder from other state
// must call this again when that state changes. Otherwise comparisons go on using the rule of the
// former folder.
void RVDirectoryFilter::updateCaseRule()
{
    m_caseInsensitive = RVVolumeCaseSensitivity::isCaseInsensitivePath(coveredFolder());
}

void RVDirectoryFilter::initWithDictionary(const RVDictionary &dict)
{
    RVBackupFilter::initWithDictionary(dict);
    setDirectory(PlistValue::toString(dict.value(key(RVBackupFilter_Directory))));
    m_exclusions = NSCatArray::toStrings(dict.value(key(RVBackupFilter_Exclusions)));
}

RVDictionary RVDirectoryFilter::toDictionary(bool masked) const
{
    RVDictionary dict = RVBackupFilter::toDictionary(masked);
    if (!m_directory.isNull())
        dict.insert(key(RVBackupFilter_Directory), m_directory);
    dict.insert(key(RVBackupFilter_Exclusions), NSCatArray::fromStrings(m_exclusions));
    return dict;
}

void RVDirectoryFilter::initWithCoder(RVCoder &coder)
{
    RVBackupFilter::initWithCoder(coder);
    setDirectory(PlistValue::toString(NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_Directory))));
    m_exclusions = NSCatArray::toStrings(NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_Exclusions)));
}

void RVDirectoryFilter::encodeWithCoder(RVCoder &coder) const
{
    RVBackupFilter::encodeWithCoder(coder);
    NSCatCoder::encode(coder, PlistValue::fromString(m_directory), key(RVBackupFilter_Directory));
    NSCatCoder::encode(coder, NSCatArray::fromStrings(m_exclusions), key(RVBackupFilter_Exclusions));
}

void RVDirectoryFilter::addAbsolutePathExclusion(const QString &absolutePath)
{
    // This is a plain character comparison in which case counts, whatever the volume's rule. With
    // directory "/data", the path "/data/Private" passes and its characters from index 5,
    // "/Private", are stored.
    if (!absolutePath.startsWith(m_directory))
        raiseInvalidParameter(QStringLiteral("[path hasPrefix:directory]"));
    m_exclusions.append(absolutePath.mid(m_directory.size()));
}

// Expects a path under the directory, as it cuts off that many leading characters before
// searching. Adding does not check for duplicates, so all equal entries are removed here.
void RVDirectoryFilter::removeAbsolutePathExclusion(const QString &absolutePath)
{
    m_exclusions.removeAll(absolutePath.mid(m_directory.size()));
}

void RVDirectoryFilter::removeExclusionAtIndex(qsizetype index)
{
    // The index is signed, hence the test for negative values. An empty list has no valid index.
    if (index < 0 || index >= m_exclusions.size())
        raiseInvalidParameter(QStringLiteral("index < [exclusions count]"));
    m_exclusions.removeAt(index);
}

// With directory "/data" and exclusion "/Private", "/data/Private/x" gives exclude, "/data/y"
// gives include and "/other/z" gives no opinion. An unset folder gives no opinion on anything. One
// matching exclusion is enough, so their order does not matter.
RVFilterVerdict RVDirectoryFilter::respectsFilter(const RVBackupFilterItem &filterItem) const
{
    const QString folder = coveredFolder();
    if (folder.isEmpty())
        return RVFilterNoOpinion;
    const QString path = filterItem.fullPath();
    if (!RVPathUtils::path_isDescendantOfPath(path, folder, m_caseInsensitive))
        return RVFilterNoOpinion;
    for (const QString &exclusion : m_exclusions) {
        const QString excluded = RVFilterPathUtils::appendPathComponent(m_directory, exclusion);
        if (RVPathUtils::path_isDescendantOfPath(path, excluded, m_caseInsensitive))
            return RVFilterExclude;
    }
    return RVFilterInclude;
}

// An exclusion filter swaps include and exclude: in the example of respectsFilter, "/data/y"
// becomes exclude and "/data/Private/x" include. No opinion stays as it is, so items outside the
// folder are left to other filters.
RVFilterVerdict RVDirectoryFilter::mapForFilterKind(RVFilterVerdict respects) const
{
    if (isInclusion())
        return respects;
    if (respects == RVFilterInclude)
        return RVFilterExclude;
    if (respects == RVFilterExclude)
        return RVFilterInclude;
    return RVFilterNoOpinion;
}

RVFilterVerdict RVDirectoryFilter::acceptsItem(const RVBackupFilterItem &filterItem) const
{
    requireFile(filterItem);
    return mapForFilterKind(respectsFilter(filterItem));
}

RVFilterVerdict RVDirectoryFilter::mayScanFolder(const RVBackupFilterItem &filterItem, bool shallowScan) const
{
    requireFolder(filterItem);
    const RVFilterVerdict respects = respectsFilter(filterItem);
    // Folders above the covered one are outside it, yet a deep scan has to pass through them. For
    // "/home/ann/docs", the folder "/home" is therefore let in, though a file directly in "/home"
    // still gets no opinion from acceptsItem. An exclusion filter has nothing to reach, so it
    // skips this step.
    if (respects == RVFilterNoOpinion && !shallowScan && isInclusion()) {
        const QString folder = coveredFolder();
        if (!folder.isEmpty()
            && RVPathUtils::path_isParentOfPath(filterItem.fullPath(), folder, m_caseInsensitive))
            return RVFilterInclude;
    }
    return mapForFilterKind(respects);
}

QStringList RVDirectoryFilter::rootDirectories() const
{
    // An exclusion filter contributes no starting point for a scan, and neither does one without a
    // folder.
    if (!isInclusion() || coveredFolder().isEmpty())
        return {};
    return {coveredFolder()};
}

void RVDirectoryFilter::expandTildeInPath()
{
    // The expanded path may lie on another volume, so it goes through the setter to renew the case
    // rule.
    setDirectory(NSCommonRavloLocations::expandTilde(m_directory));
}
