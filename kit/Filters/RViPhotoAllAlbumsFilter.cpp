/*
 * Matches files that are held as images by at least one album of a photo library. Loading a filter
 * feeds the root and then the relative path into m_source, which binds the provider that
 * acceptsItem later queries. Folder questions need no album data, since m_source answers them from
 * paths alone.
 */
#include "kit/Filters/RViPhotoAllAlbumsFilter.h"

#include "kit/AppleCategories/NSCatCoder.h"
#include "kit/Utils/NSCommonRavloLocations.h"

namespace {
QString key(const char *name)
{
    return QLatin1String(name);
}
} // namespace

void RViPhotoAllAlbumsFilter::initWithDictionary(const RVDictionary &dict)
{
    RVBackupFilter::initWithDictionary(dict);
    const QString root = PlistValue::toString(dict.value(key(RVBackupFilter_iPhotoAllAlbumsRootDirectory)));
    // A null root is skipped, so a filter saved without one keeps the source's present root, which
    // is the owner's home on a new object.
    if (!root.isNull())
        m_source.setRootDirectory(root);
    m_source.setAlbumsDataRelPath(PlistValue::toString(dict.value(key(RVBackupFilter_iPhotoAllAlbumsDataRelPath))));
}

RVDictionary RViPhotoAllAlbumsFilter::toDictionary(bool masked) const
{
    RVDictionary dict = RVBackupFilter::toDictionary(masked);
    // The default home is left out on purpose of the format: once written, it would come back as
    // an explicit root and no longer follow setOwner.
    if (m_source.hasExplicitRoot())
        dict.insert(key(RVBackupFilter_iPhotoAllAlbumsRootDirectory), m_source.rootDirectory());
    if (!m_source.albumsDataRelPath().isNull())
        dict.insert(key(RVBackupFilter_iPhotoAllAlbumsDataRelPath), m_source.albumsDataRelPath());
    return dict;
}

void RViPhotoAllAlbumsFilter::initWithCoder(RVCoder &coder)
{
    RVBackupFilter::initWithCoder(coder);
    const QString root = PlistValue::toString(NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_iPhotoAllAlbumsRootDirectory)));
    if (!root.isNull())
        m_source.setRootDirectory(root);
    m_source.setAlbumsDataRelPath(PlistValue::toString(NSCatCoder::decodeSafeObject(coder, key(RVBackupFilter_iPhotoAllAlbumsDataRelPath))));
}

void RViPhotoAllAlbumsFilter::encodeWithCoder(RVCoder &coder) const
{
    RVBackupFilter::encodeWithCoder(coder);
    // An invalid variant stands for an unset root here, where toDictionary omits the key.
    NSCatCoder::encode(coder, m_source.hasExplicitRoot() ? QVariant(m_source.rootDirectory()) : QVariant(),
                       key(RVBackupFilter_iPhotoAllAlbumsRootDirectory));
    NSCatCoder::encode(coder, PlistValue::fromString(m_source.albumsDataRelPath()), key(RVBackupFilter_iPhotoAllAlbumsDataRelPath));
}

RVFilterVerdict RViPhotoAllAlbumsFilter::acceptsItem(const RVBackupFilterItem &filterItem) const
{
    const auto provider = m_source.provider();
    // With no library bound, membership is unknown, which is not the same as being in no album.
    if (!provider)
        return RVFilterNoOpinion;
    const bool held = !provider->albumIdsContainingPath(filterItem.fullPath(), QLatin1String(RViPhotoMediaType_Image), std::nullopt).isEmpty();
    return verdictForMatch(held);
}

RVFilterVerdict RViPhotoAllAlbumsFilter::mayScanFolder(const RVBackupFilterItem &filterItem, bool shallowScan) const
{
    requireFolder(filterItem);
    // The source answers 1, 0 or -1 and the cast passes the number on, so RVFilterVerdict must
    // keep values that fit.
    return RVFilterVerdict(m_source.mayScanFolder(filterItem.fullPath(), shallowScan, isInclusion()));
}

QStringList RViPhotoAllAlbumsFilter::rootDirectories() const
{
    const QString library = m_source.libraryFolder();
    if (!isInclusion() || library.isEmpty())
        return {};
    return {library};
}

void RViPhotoAllAlbumsFilter::expandTildeInPath()
{
    // Setting the root also rebinds the provider, which a root such as ~/Pictures could not get
    // because it is not absolute.
    if (m_source.hasExplicitRoot())
        m_source.setRootDirectory(NSCommonRavloLocations::expandTilde(m_source.rootDirectory()));
}
