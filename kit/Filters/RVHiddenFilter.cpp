/*
 * Decides whether an item is hidden, either by its own invisible bit or by a dot name anywhere in
 * its full path, and answers files and folders with the same test. A plain file such as
 * "/home/ann/.cache/x" therefore counts as hidden through its folder.
 */
#include "kit/Filters/RVHiddenFilter.h"

#include "kit/info/RVException.h"

RVHiddenFilter::~RVHiddenFilter() = default;

std::shared_ptr<RVHiddenFilter> RVHiddenFilter::hiddenFilter()
{
    return std::make_shared<RVHiddenFilter>();
}

bool RVHiddenFilter::respectsFilter(const RVBackupFilterItem &filterItem) const
{
    // Tested first, so an invisible item without a name matches instead of raising.
    if (filterItem.macAttributes() & 0x2)
        return true;
    if (filterItem.name().isEmpty())
        RVException::raise(QLatin1String(kRVInternalInconsistencyException), QStringLiteral("Invalid file name"));
    // The components below are views into this string, so it must outlive the loop.
    const QString path = filterItem.fullPath();
    for (const QStringView component : QStringView(path).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // The length test also guards at(1) for the component ".".
        if (component.size() >= 2 && component.at(0) == QLatin1Char('.') && component.at(1) != QLatin1Char('.'))
            return true;
    }
    return false;
}

RVFilterVerdict RVHiddenFilter::acceptsItem(const RVBackupFilterItem &filterItem) const
{
    requireFile(filterItem);
    return verdictForMatch(respectsFilter(filterItem));
}

RVFilterVerdict RVHiddenFilter::mayScanFolder(const RVBackupFilterItem &filterItem, bool) const
{
    requireFolder(filterItem);
    return verdictForMatch(respectsFilter(filterItem));
}

QStringList RVHiddenFilter::rootDirectories() const
{
    return isInclusion() ? QStringList{QStringLiteral("/")} : QStringList{};
}
