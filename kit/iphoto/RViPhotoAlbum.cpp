/*
 * Builds an album from its stored record and answers questions about its photos. The album holds
 * just the photo keys; the records come from the shared photo table, so a key is resolved at each
 * call. Path lookups are the exception: they use an index built once at creation, which spares a
 * walk over the album for each path. Without a photo table the album still has its own fields, but
 * its photo queries come back empty.
 */
#include "kit/iphoto/RViPhotoAlbum.h"

#include "kit/iphoto/RViPhotoAlbumProvider.h"

std::shared_ptr<RViPhotoAlbum> RViPhotoAlbum::iPhotoAlbumWithDictionary(const RVDictionary &record)
{
    return iPhotoAlbumWithDictionary_andPhotosDictionary_andFetchdate(record, nullptr, QDateTime());
}

std::shared_ptr<RViPhotoAlbum> RViPhotoAlbum::iPhotoAlbumWithDictionary_andPhotosDictionary_andFetchdate(
    const RVDictionary &record, const PhotoTable &photos, const QDateTime &fetchDate, bool caseInsensitive)
{
    auto album = std::make_shared<RViPhotoAlbum>();
    album->m_albumId = PlistValue::toInt64(record.value(QLatin1String(RViPhotoAlbumNode_AlbumId)));
    album->m_albumName = PlistValue::toString(record.value(QLatin1String(RViPhotoAlbumNode_AlbumName)));
    album->m_albumType = PlistValue::toString(record.value(QLatin1String(RViPhotoAlbumNode_AlbumType)));
    album->m_comments = PlistValue::toString(record.value(QLatin1String(RViPhotoAlbumNode_Comments)));
    album->m_photoCount = PlistValue::toInt64(record.value(QLatin1String(RViPhotoAlbumNode_PhotoCount)));
    // The photo table is keyed by text, so a key stored as a number is turned into its decimal
    // form: 42 becomes "42". The stored order is kept, since the first match decides elsewhere.
    for (const QVariant &key : PlistValue::toArray(record.value(QLatin1String(RViPhotoAlbumNode_KeyList)))) {
        const QString text = key.typeId() == QMetaType::QString ? key.toString() : QString::number(PlistValue::toInt64(key));
        album->m_keyList.append(text);
    }
    album->m_photos = photos;
    album->m_fetchDate = fetchDate;
    album->m_caseInsensitive = caseInsensitive;
    // Has to come last: it reads the keys, the photo table and the letter-case setting assigned
    // above.
    album->index();
    return album;
}

void RViPhotoAlbum::index()
{
    m_mediaTypeByPath.clear();
    if (!m_photos)
        return;
    m_mediaTypeByPath.reserve(m_keyList.size());
    for (const QString &key : m_keyList) {
        const auto it = m_photos->constFind(key);
        if (it == m_photos->constEnd())
            continue;
        const RVDictionary photo = PlistValue::toDictionary(it.value());
        const QString path = PlistValue::toString(photo.value(QLatin1String(RViPhotoAlbumProviderNode_ImagePath)));
        if (path.isNull())
            continue;
        const QString indexed = pathKey(path);
        // Later photos at the same path do not replace the first. If a path appears as "Movie" and
        // then as "Image", the index keeps "Movie", and asking for "Image" at that path answers
        // false.
        if (!m_mediaTypeByPath.contains(indexed))
            m_mediaTypeByPath.insert(indexed, PlistValue::toString(photo.value(QLatin1String(RViPhotoAlbumProviderNode_MediaType))));
    }
}

RVDictionary RViPhotoAlbum::keyToPhotoDictionary() const
{
    RVDictionary out;
    if (!m_photos)
        return out;
    for (const QString &key : m_keyList) {
        const auto it = m_photos->constFind(key);
        if (it != m_photos->constEnd())
            out.insert(key, it.value());
    }
    return out;
}

QString RViPhotoAlbum::thumbnailPathForAlbum() const
{
    if (!m_photos)
        return QString();
    for (const QString &key : m_keyList) {
        const RVDictionary photo = PlistValue::toDictionary(m_photos->value(key));
        // The search ends at the first image even if its record has no thumbnail path; the result
        // is then null.
        if (PlistValue::toString(photo.value(QLatin1String(RViPhotoAlbumProviderNode_MediaType))) == QLatin1String(RViPhotoMediaType_Image))
            return PlistValue::toString(photo.value(QLatin1String(RViPhotoAlbumProviderNode_ThumbPath)));
    }
    return QString();
}

bool RViPhotoAlbum::containsImageWithPath(const QString &path, const QString &mediaType) const
{
    // The path is folded by the same pathKey() as in index(); otherwise differing letter case
    // would miss on a case-insensitive volume.
    const auto it = m_mediaTypeByPath.constFind(pathKey(path));
    if (it == m_mediaTypeByPath.constEnd())
        return false;
    return mediaType == QLatin1String(RViPhotoMediaType_Any) || it.value() == mediaType;
}

RVDictionary RViPhotoAlbum::imageInfoOfPhotoWithKey(const QString &key) const
{
    return m_photos ? PlistValue::toDictionary(m_photos->value(key)) : RVDictionary();
}

QString RViPhotoAlbum::imagePathOfPhotoWithKey(const QString &key) const
{
    return PlistValue::toString(imageInfoOfPhotoWithKey(key).value(QLatin1String(RViPhotoAlbumProviderNode_ImagePath)));
}
