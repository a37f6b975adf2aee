/*
 * Decides whether a file belongs to one photo album, holding the album's id and looking the album
 * up again for each question. A file question goes from the parent filter to its provider and on
 * to the album, while folder and scan-root questions go straight to the parent. Without a parent
 * the filter therefore has no opinion and no roots.
 */
#include "kit/Filters/RViPhotoAlbumFilter.h"

#include "kit/AppleCategories/NSCatCoder.h"
#include "kit/Filters/RViPhotoFilter.h"
#include "kit/iphoto/RViPhotoAlbumProvider.h"

std::shared_ptr<RViPhotoAlbumFilter> RViPhotoAlbumFilter::iPhotoAlbumFilterWithAlbum(const RViPhotoAlbum &album)
{
    auto filter = std::make_shared<RViPhotoAlbumFilter>();
    filter->initWithAlbum(album);
    return filter;
}

void RViPhotoAlbumFilter::initWithAlbum(const RViPhotoAlbum &album)
{
    m_albumId = album.albumId();
    // Name and description are copied at this moment; matching goes by m_albumId, so neither text
    // affects which files are accepted.
    setName(album.albumName());
    setLongDescription(album.comments());
}

void RViPhotoAlbumFilter::initWithDictionary(const RVDictionary &dict)
{
    RVBackupFilter::initWithDictionary(dict);
    m_albumId = PlistValue::toInt64(dict.value(QLatin1String(RVBackupFilter_iPhotoAlbumId)));
}

RVDictionary RViPhotoAlbumFilter::toDictionary(bool masked) const
{
    RVDictionary dict = RVBackupFilter::toDictionary(masked);
    dict.insert(QLatin1String(RVBackupFilter_iPhotoAlbumId), m_albumId);
    return dict;
}

void RViPhotoAlbumFilter::initWithCoder(RVCoder &coder)
{
    RVBackupFilter::initWithCoder(coder);
    m_albumId = PlistValue::toInt64(NSCatCoder::decodeSafeObject(coder, QLatin1String(RVBackupFilter_iPhotoAlbumId)));
}

void RViPhotoAlbumFilter::encodeWithCoder(RVCoder &coder) const
{
    RVBackupFilter::encodeWithCoder(coder);
    // The id is written under the key that initWithCoder reads, so the two must change together.
    NSCatCoder::encode(coder, QVariant(m_albumId), QLatin1String(RVBackupFilter_iPhotoAlbumId));
}

std::shared_ptr<RViPhotoAlbumProvider> RViPhotoAlbumFilter::provider() const
{
    // A parent of another type makes the cast give null, which callers see just like having no
    // parent.
    const auto library = std::dynamic_pointer_cast<RViPhotoFilter>(parent());
    return library ? library->albumProvider() : nullptr;
}

std::shared_ptr<const RViPhotoAlbum> RViPhotoAlbumFilter::iPhotoAlbum() const
{
    const auto library = provider();
    return library ? library->iPhotoAlbumForAlbumId(m_albumId) : nullptr;
}

RVFilterVerdict RViPhotoAlbumFilter::acceptsItem(const RVBackupFilterItem &filterItem) const
{
    requireFile(filterItem);
    const auto album = iPhotoAlbum();
    // A missing album says nothing about the file, so the answer is no opinion and not the verdict
    // for a non-match.
    if (!album)
        return RVFilterNoOpinion;
    return verdictForMatch(album->containsImageWithPath(filterItem.fullPath(), QLatin1String(RViPhotoMediaType_Image)));
}

RVFilterVerdict RViPhotoAlbumFilter::mayScanFolder(const RVBackupFilterItem &filterItem, bool shallowScan) const
{
    const auto library = parent();
    return library ? library->mayScanFolder(filterItem, shallowScan) : RVFilterNoOpinion;
}

QStringList RViPhotoAlbumFilter::rootDirectories() const
{
    const auto library = parent();
    return library ? library->rootDirectories() : QStringList();
}
