#pragma once
// One album of a photo library's album data: its fields as stored, the keys of its photos in
// album order, and the library's photo table (shared, never changed once read).

#include "platform/values/PlistValue.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

inline constexpr char RViPhotoAlbumNode_AlbumId[] = "AlbumId";
inline constexpr char RViPhotoAlbumNode_AlbumName[] = "AlbumName";
inline constexpr char RViPhotoAlbumNode_AlbumType[] = "AlbumType";
inline constexpr char RViPhotoAlbumNode_Comments[] = "Comments";
inline constexpr char RViPhotoAlbumNode_PhotoCount[] = "PhotoCount";
inline constexpr char RViPhotoAlbumNode_KeyList[] = "KeyList";

inline constexpr char RViPhotoAlbumType_RegularAlbum[] = "Regular";
inline constexpr char RViPhotoAlbumType_SmartAlbum[] = "Smart";
inline constexpr char RViPhotoAlbumType_SpecialRoll[] = "Special Roll";
inline constexpr char RViPhotoAlbumType_SpecialMonth[] = "Special Month";
inline constexpr char RViPhotoAlbumType_Book[] = "Book";

inline constexpr char RViPhotoMediaType_Image[] = "Image";
inline constexpr char RViPhotoMediaType_Movie[] = "Movie";
inline constexpr char RViPhotoMediaType_Any[] = "Any";

class RViPhotoAlbum {
public:
    using PhotoTable = std::shared_ptr<const RVDictionary>;

    static std::shared_ptr<RViPhotoAlbum> iPhotoAlbumWithDictionary(const RVDictionary &record);
    // `caseInsensitive`: paths of the library's volume compare without letter case.
    static std::shared_ptr<RViPhotoAlbum> iPhotoAlbumWithDictionary_andPhotosDictionary_andFetchdate(
        const RVDictionary &record, const PhotoTable &photos, const QDateTime &fetchDate, bool caseInsensitive = false);

    qint64 albumId() const { return m_albumId; }
    const QString &albumName() const { return m_albumName; }
    const QString &albumType() const { return m_albumType; }
    const QString &comments() const { return m_comments; }
    qint64 photoCount() const { return m_photoCount; }
    const QStringList &keyList() const { return m_keyList; }
    // The records of the album's photos that the photo table holds, by key.
    RVDictionary keyToPhotoDictionary() const;
    const QDateTime &fetchDate() const { return m_fetchDate; }

    // "ThumbPath" of the first photo (album order) whose media type is "Image"; null when none.
    QString thumbnailPathForAlbum() const;
    // Whether the album holds the file at `path` with that media type ("Any": any type). The
    // first photo of the album (album order) with that image path decides.
    bool containsImageWithPath(const QString &path, const QString &mediaType) const;
    RVDictionary imageInfoOfPhotoWithKey(const QString &key) const;
    QString imagePathOfPhotoWithKey(const QString &key) const;

private:
    void index();
    QString pathKey(const QString &path) const { return m_caseInsensitive ? path.toCaseFolded() : path; }

    qint64 m_albumId = 0;
    QString m_albumName;
    QString m_albumType;
    QString m_comments;
    qint64 m_photoCount = 0;
    QStringList m_keyList;
    PhotoTable m_photos;
    QDateTime m_fetchDate;
    bool m_caseInsensitive = false;
    // Image path -> media type of the first photo of the album at that path.
    QHash<QString, QString> m_mediaTypeByPath;
};
