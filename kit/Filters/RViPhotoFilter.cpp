/*
 * Groups one child filter per album and combines their verdicts, while a shared library source
 * answers folder questions and supplies the provider the children use. Setting the relative path
 * binds the library and may create the children; refreshAlbumsList later brings them in line with
 * the albums that exist. Children made here start inactive, so a new album changes no verdict
 * until it is switched on.
 */
#include "kit/Filters/RViPhotoFilter.h"

#include "kit/AppleCategories/NSCatCoder.h"
#include "kit/Filters/RViPhotoAlbumFilter.h"
#include "kit/Utils/NSCommonRavloLocations.h"

#include <QSet>

namespace {
QString key(const char *name)
{
    return QLatin1String(name);
}
} // namespace

void RViPhotoFilter::initWithDictionary(const RVDictionary &dict)
{
    RVGroupFilter::initWithDictionary(dict);
    const QString root = PlistValue::toString(dict.value(key(RVBackupFilter_iPhotoRootDirectory)));
    // The root goes in before the relative path, because the setter below may create children at
    // once and would otherwise list the albums of a library under the wrong root.
    if (!root.isNull())
        m_source.setRootDirectory(root);
    // Children already present after the base call stop the setter from making new ones, so saved
    // choices survive loading.
    setAlbumsDataRelPath(PlistValue::toString(dict.value(key(RVBackupFilter_iPhotoAlbumsDataRelPath))));
}

RVDictionary RViPhotoFilter::toDictionary(bool masked) const
{
    RVDictionary dict = RVGroupFilter::toDictionary(masked);
    // Written only when explicit, so that a filter on the default root still moves to the new home
    // when setOwner changes the owner.
    if (m_source.hasExplicitRoot())
        dict.insert(key(RVBackupFilter_iPhotoRootDirectory), m_source.rootDirectory());
    if (!m_source.albumsDataRelPath().isNull())
        dict.insert(key(RVBackupFilter_iPhotoAlbumsDataRelPath), m_source.albumsDataRelPath());
    return dict;
}

void RViPhotoFilter::initWithCoder(RVCoder &coder)
{
    RVGroupFilter::initWithCoder(coder);
    const QString root = PlistValue::toString(NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_iPhotoRootDirectory)));
    if (!root.isNull())
        m_source.setRootDirectory(root);
    setAlbumsDataRelPath(PlistValue::toString(NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_iPhotoAlbumsDataRelPath))));
}

void RViPhotoFilter::encodeWithCoder(RVCoder &coder) const
{
    RVGroupFilter::encodeWithCoder(coder);
    NSCatCoder::encode(coder, m_source.hasExplicitRoot() ? QVariant(m_source.rootDirectory()) : QVariant(),
                       key(RVBackupFilter_iPhotoRootDirectory));
    NSCatCoder::encode(coder, PlistValue::fromString(m_source.albumsDataRelPath()), key(RVBackupFilter_iPhotoAlbumsDataRelPath));
}

void RViPhotoFilter::setAlbumsDataRelPath(const QString &relPath)
{
    m_source.setAlbumsDataRelPath(relPath);
    const auto provider = m_source.provider();
    // Existing children carry the user's choices and are not replaced. If the album data is not
    // available yet, the list stays empty and refreshAlbumsList can fill it later.
    if (!provider || !provider->hasAlbumData() || !children().empty())
        return;
    RVBackupFilterArray made;
    for (int i = 0; i < provider->albumsCount(); ++i) {
        const auto album = provider->iPhotoAlbumWithIndex(i);
        if (!album)
            continue;
        auto child = RViPhotoAlbumFilter::iPhotoAlbumFilterWithAlbum(*album);
        child->setIsActive(false);
        made.push_back(child);
    }
    setChildren(made);
}

// Builds a new list in two passes: surviving children first, in their old order, then new albums
// in provider order. With children 1 (active) and 2 and a library holding albums 1 and 3, the
// result is 1, still active, followed by 3, inactive.
void RViPhotoFilter::refreshAlbumsList()
{
    const auto provider = m_source.provider();
    // This must come before the comparison: an unreadable library would look like one without
    // albums, and every child would be dropped.
    if (!provider || !provider->hasAlbumData())
        return;
    QSet<qint64> known;
    for (const qint64 id : provider->allAlbumIds())
        known.insert(id);
    RVBackupFilterArray kept;
    QSet<qint64> present;
    for (const auto &child : children()) {
        auto album = std::dynamic_pointer_cast<RViPhotoAlbumFilter>(child);
        // A child that is not an album filter fails the cast and is dropped as well.
        if (album && known.contains(album->iPhotoAlbumId())) {
            kept.push_back(child);
            present.insert(album->iPhotoAlbumId());
        }
    }
    for (int i = 0; i < provider->albumsCount(); ++i) {
        const auto album = provider->iPhotoAlbumWithIndex(i);
        // The set also grows as albums are added, so an id the provider lists twice gets one new
        // child.
        if (!album || present.contains(album->albumId()))
            continue;
        auto child = RViPhotoAlbumFilter::iPhotoAlbumFilterWithAlbum(*album);
        child->setIsActive(false);
        kept.push_back(child);
        present.insert(album->albumId());
    }
    // The list is replaced after both loops, since the first one iterates over children() itself.
    setChildren(kept);
}

// Folds the active children with three-valued logic, where no opinion means unknown. Inactive
// children do not count at all.
RVFilterVerdict RViPhotoFilter::acceptsItem(const RVBackupFilterItem &filterItem) const
{
    bool anyInclude = false, anyExclude = false, anyNoOpinion = false;
    for (const auto &child : children()) {
        if (!child->isActive())
            continue;
        const RVFilterVerdict verdict = child->acceptsItem(filterItem);
        anyInclude |= verdict == RVFilterInclude;
        anyExclude |= verdict == RVFilterExclude;
        anyNoOpinion |= verdict == RVFilterNoOpinion;
    }
    // For AND, one exclusion decides; include plus no opinion gives no opinion. With no active
    // child all flags are false and the result is include.
    if (isAndFilter())
        return anyExclude ? RVFilterExclude : anyNoOpinion ? RVFilterNoOpinion : RVFilterInclude;
    // For OR, one inclusion decides; exclude plus no opinion gives no opinion. With no active
    // child the result is exclude.
    return anyInclude ? RVFilterInclude : anyNoOpinion ? RVFilterNoOpinion : RVFilterExclude;
}

RVFilterVerdict RViPhotoFilter::mayScanFolder(const RVBackupFilterItem &filterItem, bool shallowScan) const
{
    requireFolder(filterItem);
    return RVFilterVerdict(m_source.mayScanFolder(filterItem.fullPath(), shallowScan, isInclusion()));
}

QStringList RViPhotoFilter::rootDirectories() const
{
    const QString library = m_source.libraryFolder();
    // An exclusion contributes no folder to scan, and neither does a filter without a library
    // path.
    if (!isInclusion() || library.isEmpty())
        return {};
    return {library};
}

void RViPhotoFilter::expandTildeInPath()
{
    // This rebinds the provider but creates no children, because it goes to the source and not
    // through setAlbumsDataRelPath.
    if (m_source.hasExplicitRoot())
        m_source.setRootDirectory(NSCommonRavloLocations::expandTilde(m_source.rootDirectory()));
}
