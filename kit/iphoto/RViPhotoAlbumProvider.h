#pragma once
// The albums and photos of one photo library, read from its album data file (a property list)
// for one account, and read again whenever the file changes.
//
// A provider belongs to one account and one album data file: the daemon serves many users, so
// each plan's owner gets the provider of his own library, and the file is opened with his
// rights (through the opener installed with setOpenerForOwner). Queries answer from the last good
// read; a read that fails keeps the previous one. After each new read the provider posts
// "RViPhotoAlbumDataChangedNotification" (sender: the provider), with no lock held.
//
// Times are seconds since 2001-01-01 00:00:00 UTC.

#include "kit/iphoto/RViPhotoAlbum.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/types.h>

inline constexpr char RViPhotoAlbumProviderNode_ApplicationVersion[] = "Application Version";
inline constexpr char RViPhotoAlbumProviderNode_PhotosList[] = "Master Image List";
inline constexpr char RViPhotoAlbumProviderNode_AlbumsList[] = "List of Albums";
inline constexpr char RViPhotoAlbumProviderNode_TagsList[] = "List of Keywords";
inline constexpr char RViPhotoAlbumProviderNode_ImagePath[] = "ImagePath";
inline constexpr char RViPhotoAlbumProviderNode_OriginalPath[] = "OriginalPath";
inline constexpr char RViPhotoAlbumProviderNode_ThumbPath[] = "ThumbPath";
inline constexpr char RViPhotoAlbumProviderNode_MediaType[] = "MediaType";
inline constexpr char RViPhotoAlbumProviderNode_Caption[] = "Caption";
inline constexpr char RViPhotoAlbumProviderNode_Comment[] = "Comment";
inline constexpr char RViPhotoAlbumProviderNode_Keywords[] = "Keywords";
inline constexpr char RViPhotoAlbumProviderNode_ModDate[] = "ModDateAsTimerInterval";
inline constexpr char RViPhotoAlbumProviderNode_MetaModDate[] = "MetaModDateAsTimerInterval";
inline constexpr char RViPhotoAlbumDataChangedNotification[] = "RViPhotoAlbumDataChangedNotification";

// Albums with larger ids are the library's own special lists, never offered.
inline constexpr qint64 RViPhotoAlbumLargestAlbumId = 999000;

class RViPhotoAlbumProvider {
public:
    // Opens `path` read-only (never through a final link) as the account would; -1 with errno set.
    using Opener = std::function<int(const QString &path)>;

    // The provider of `albumDataPath` for the account, made (and its file read) on first request
    // and shared while someone holds it. A relative or empty path gives null.
    static std::shared_ptr<RViPhotoAlbumProvider> providerForOwner(uid_t uid, gid_t gid, const QString &albumDataPath);
    // How files are opened for an account (the daemon: with that account's rights). Without it
    // files are opened with the process's own rights.
    static void setOpenerForOwner(std::function<Opener(uid_t uid, gid_t gid)> factory);

    RViPhotoAlbumProvider(uid_t uid, gid_t gid, const QString &albumDataPath, Opener opener);
    ~RViPhotoAlbumProvider();
    RViPhotoAlbumProvider(const RViPhotoAlbumProvider &) = delete;
    RViPhotoAlbumProvider &operator=(const RViPhotoAlbumProvider &) = delete;

    uid_t ownerUID() const { return m_uid; }
    const QString &albumDataPath() const { return m_albumDataPath; }
    // The folder of the album data file.
    QString libraryFolder() const;
    // True once a read succeeded.
    bool hasAlbumData() const;
    QString iPhotoApplicationVersion() const;

    int albumsCount() const;
    std::shared_ptr<const RViPhotoAlbum> iPhotoAlbumWithIndex(int index) const;
    std::shared_ptr<const RViPhotoAlbum> iPhotoAlbumForAlbumId(qint64 albumId) const;
    QList<qint64> allAlbumIds() const;
    // Ids of the albums (among `albumIds`, all when null) holding `path` as `mediaType`, in album order.
    QList<qint64> albumIdsContainingPath(const QString &path, const QString &mediaType,
                                         const std::optional<QList<qint64>> &albumIds) const;

    QString imagePathOfPhotoWithKey(const QString &key) const;
    QString originalPathOfPhotoWithKey(const QString &key) const;
    QString thumbnailPathOfPhotoWithKey(const QString &key) const;
    QString mediaTypeOfPhotoWithKey(const QString &key) const;
    double lastModificationDateOfPhotoWithKey(const QString &key) const;
    double metaModificationDateOfPhotoWithKey(const QString &key) const;
    // -1 when the key is unknown.
    double lastModificationDateOfPhotoMetadataWithKey(const QString &key) const;
    // Null without data; empty for an unknown key.
    std::optional<RVDictionary> fileInfoForPhotoWithKey(const QString &key) const;
    // The key of the photo whose image path is `path`; null when none.
    QString keyForPath(const QString &path) const;
    // -1 when the path is not a photo of the library; 0 when its record has no metadata time.
    double lastModificationDateOfPhotoMetadataForPath(const QString &path) const;
    // {"keywords": [texts], "caption", "comment", "metadataChangeDate"}, each when known; empty
    // when the path is not a photo of the library.
    RVDictionary metadataForPath(const QString &path) const;

    // Reads the file now; false (previous data kept) when it cannot be read.
    bool reloadAlbumData();
    // Reads the file again when it changed since the last good read, then posts the notice.
    void checkForChanges();

private:
    struct Data;
    struct FileStamp {
        qint64 mtimeNs = -1;
        qint64 size = -1;
        quint64 inode = 0;
        bool operator==(const FileStamp &o) const { return mtimeNs == o.mtimeNs && size == o.size && inode == o.inode; }
    };
    std::shared_ptr<const Data> data() const;
    bool readFile(FileStamp &stamp, std::shared_ptr<const Data> &out) const;
    void startWatching();
    void watch();
    QString pathKey(const QString &path) const;

    const uid_t m_uid;
    const gid_t m_gid;
    const QString m_albumDataPath;
    const Opener m_opener;
    bool m_caseInsensitive = false;
    mutable std::mutex m_albumsLock;
    std::shared_ptr<const Data> m_data;
    FileStamp m_stamp;
    std::mutex m_reloadLock;
    int m_stopFd = -1;
    std::thread m_watcher;
};
