/*
 * Keeps a photo library's album data in memory and current while the file changes on disk. A read
 * builds a complete snapshot, which is then swapped in under a lock; queries take a shared
 * reference to the snapshot and work on it without holding the lock. A watcher thread per provider
 * compares the file's stamp after folder events or a timeout, reloads on a difference and posts a
 * notification. Providers are shared through a registry by user id and path. A failed read leaves
 * the previous snapshot in use.
 */
#include "kit/iphoto/RViPhotoAlbumProvider.h"

#include "kit/Filters/RVVolumeCaseSensitivity.h"
#include "platform/files/RVFileDescriptor.h"
#include "platform/logging/RVLogger.h"
#include "platform/notifications/RVNotificationCenter.h"
#include "platform/plist/PropertyList.h"
#include "platform/files/RVFileName.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

// Filled completely by readFile() and const once published, which is what lets several threads
// read it without a lock. The values of albumIndexById are positions in albums, so the two have to
// be built together.
struct RViPhotoAlbumProvider::Data {
    QString applicationVersion;
    RViPhotoAlbum::PhotoTable photos;
    std::vector<std::shared_ptr<const RViPhotoAlbum>> albums;
    QHash<qint64, size_t> albumIndexById;
    RVDictionary tags;
    // Image path (letter case folded on case-insensitive volumes) -> first key (key order).
    QHash<QString, QString> keyByPath;
};

namespace {

// Large enough for the album data of libraries of several hundred thousand photos.
constexpr qint64 kMaxAlbumDataBytes = qint64(1) << 30;

// Guards both the registry and the opener factory.
std::mutex s_registryLock;
// Weak pointers, so the registry does not keep a provider and its thread alive. An expired entry
// is filled again when the same user and path are next asked for.
std::map<std::tuple<uid_t, QString>, std::weak_ptr<RViPhotoAlbumProvider>> s_registry;
std::function<RViPhotoAlbumProvider::Opener(uid_t, gid_t)> s_openerFactory;

// O_NOFOLLOW refuses a symbolic link as the last path component. O_NONBLOCK keeps the open from
// hanging on a pipe, because the check for a regular file can be made only after opening.
int openPlain(const QString &path)
{
    return ::open(RVFileName::encode(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

// Tags are looked up by text, while a photo may list its keywords as numbers: 7 becomes "7".
QString keyText(const QVariant &key)
{
    return key.typeId() == QMetaType::QString ? key.toString() : QString::number(PlistValue::toInt64(key));
}

} // namespace

// Answers null for an empty or relative path. The lock is held while a new provider is
// constructed, including its first read of the file, so two callers asking for the same library
// cannot create two providers. The gid is used just for a new provider and is not part of the
// registry key.
std::shared_ptr<RViPhotoAlbumProvider> RViPhotoAlbumProvider::providerForOwner(uid_t uid, gid_t gid, const QString &albumDataPath)
{
    if (albumDataPath.isEmpty() || !albumDataPath.startsWith(QLatin1Char('/')))
        return nullptr;
    const QString path = QFileInfo(albumDataPath).absoluteFilePath();
    std::lock_guard lock(s_registryLock);
    auto &slot = s_registry[{uid, path}];
    if (auto existing = slot.lock())
        return existing;
    Opener opener = s_openerFactory ? s_openerFactory(uid, gid) : Opener();
    // Without a factory, or when the factory returns an empty opener, the file is opened with the
    // rights of this process.
    auto provider = std::make_shared<RViPhotoAlbumProvider>(uid, gid, path, opener ? opener : Opener(openPlain));
    slot = provider;
    return provider;
}

// Affects providers created afterwards; existing ones keep the opener they were given.
void RViPhotoAlbumProvider::setOpenerForOwner(std::function<Opener(uid_t, gid_t)> factory)
{
    std::lock_guard lock(s_registryLock);
    s_openerFactory = std::move(factory);
}

// The order matters. Letter-case handling has to be known before the read, because it shapes the
// path indexes. The thread starts last, when the members it uses are set. A failed first read is
// not an error here: the provider starts without data and the watcher tries again.
RViPhotoAlbumProvider::RViPhotoAlbumProvider(uid_t uid, gid_t gid, const QString &albumDataPath, Opener opener)
    : m_uid(uid), m_gid(gid), m_albumDataPath(albumDataPath), m_opener(std::move(opener))
{
    m_caseInsensitive = RVVolumeCaseSensitivity::isCaseInsensitivePath(libraryFolder());
    reloadAlbumData();
    startWatching();
}

// Writing to the event descriptor wakes the watcher from poll() at once. The thread is joined
// before the descriptor is closed, so it never polls a closed or reused number.
RViPhotoAlbumProvider::~RViPhotoAlbumProvider()
{
    if (m_stopFd >= 0) {
        const uint64_t one = 1;
        (void)!::write(m_stopFd, &one, sizeof one);
    }
    if (m_watcher.joinable())
        m_watcher.join();
    if (m_stopFd >= 0)
        ::close(m_stopFd);
}

QString RViPhotoAlbumProvider::libraryFolder() const
{
    return QFileInfo(m_albumDataPath).path();
}

QString RViPhotoAlbumProvider::pathKey(const QString &path) const
{
    return m_caseInsensitive ? path.toCaseFolded() : path;
}

// The lock covers just the copying of the pointer. The caller's snapshot stays valid and unchanged
// even if a reload replaces m_data meanwhile, so a method that needs consistent answers should
// call this once and keep the result.
std::shared_ptr<const RViPhotoAlbumProvider::Data> RViPhotoAlbumProvider::data() const
{
    std::lock_guard lock(m_albumsLock);
    return m_data;
}

// On failure `out` is left untouched and the result is false. Both the stamp and the content come
// from one open descriptor, so they describe the same file even if the path is replaced during the
// read.
bool RViPhotoAlbumProvider::readFile(FileStamp &stamp, std::shared_ptr<const Data> &out) const
{
    RVFileDescriptor fd(m_opener(m_albumDataPath));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Taken before the content is read: a write during the read gives a later stamp, and the next
    // check then loads the file again. The time is in nanoseconds, so 2 s and 5 ns become
    // 2000000005.
    stamp = {qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, qint64(st.st_size), quint64(st.st_ino)};
    // Checked before reading, so an oversized file is not loaded into memory. The limit is
    // 1073741824 bytes, and a file of exactly that size is accepted.
    if (st.st_size > kMaxAlbumDataBytes) {
        RVLOG_ERROR(QStringLiteral("The album data file %1 is larger than %2 bytes; it is not read").arg(m_albumDataPath).arg(kMaxAlbumDataBytes));
        return false;
    }
    QFile file;
    // The descriptor belongs to fd, which closes it; QFile must not close it as well.
    if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return false;
    const QByteArray bytes = file.readAll();
    PropertyList::ReadLimits limits;
    limits.maxBytes = kMaxAlbumDataBytes;
    limits.maxValues = 256ull * 1024 * 1024;
    QString error;
    const RVDictionary root = PlistValue::toDictionary(PropertyList::readData(bytes, limits, &error));
    // Unreadable data, a root of another type and an empty dictionary are all treated as a failed
    // read.
    if (root.isEmpty()) {
        RVLOG_ERROR(QStringLiteral("Unable to read the album data file %1: %2").arg(m_albumDataPath, error));
        return false;
    }
    auto data = std::make_shared<Data>();
    data->applicationVersion = PlistValue::toString(root.value(QLatin1String(RViPhotoAlbumProviderNode_ApplicationVersion)));
    auto photos = std::make_shared<RVDictionary>(PlistValue::toDictionary(root.value(QLatin1String(RViPhotoAlbumProviderNode_PhotosList))));
    data->photos = photos;
    for (auto it = photos->constBegin(); it != photos->constEnd(); ++it) {
        const QString path = PlistValue::toString(PlistValue::toDictionary(it.value()).value(QLatin1String(RViPhotoAlbumProviderNode_ImagePath)));
        // A photo without a path is not indexed, and the first key wins when several photos share
        // a path.
        if (!path.isNull() && !data->keyByPath.contains(pathKey(path)))
            data->keyByPath.insert(pathKey(path), it.key());
    }
    const QDateTime fetched = QDateTime::currentDateTimeUtc();
    for (const QVariant &entry : PlistValue::toArray(root.value(QLatin1String(RViPhotoAlbumProviderNode_AlbumsList)))) {
        const RVDictionary record = PlistValue::toDictionary(entry);
        // Albums with a larger id are dropped from the snapshot, so counts, indexes and id lists
        // leave them out too.
        if (PlistValue::toInt64(record.value(QLatin1String(RViPhotoAlbumNode_AlbumId))) > RViPhotoAlbumLargestAlbumId)
            continue;
        auto album = RViPhotoAlbum::iPhotoAlbumWithDictionary_andPhotosDictionary_andFetchdate(record, data->photos, fetched,
                                                                                              m_caseInsensitive);
        // The size before push_back() is the position the album is about to get, 0 for the first.
        // With a repeated id both albums stay in the list, but lookup by id finds the first.
        if (!data->albumIndexById.contains(album->albumId()))
            data->albumIndexById.insert(album->albumId(), data->albums.size());
        data->albums.push_back(album);
    }
    data->tags = PlistValue::toDictionary(root.value(QLatin1String(RViPhotoAlbumProviderNode_TagsList)));
    out = data;
    return true;
}

// m_reloadLock lets one read run at a time, so an older read cannot overwrite a newer one.
// m_albumsLock is taken only for the swap, so queries are not held up by parsing. Data and stamp
// change together. No notification is posted here.
bool RViPhotoAlbumProvider::reloadAlbumData()
{
    std::lock_guard reloading(m_reloadLock);
    FileStamp stamp;
    std::shared_ptr<const Data> fresh;
    if (!readFile(stamp, fresh))
        return false;
    std::lock_guard lock(m_albumsLock);
    m_data = fresh;
    m_stamp = stamp;
    return true;
}

// The inner scope releases m_reloadLock before reloadAlbumData() takes it again. A file that
// cannot be opened, for instance while it is being replaced, leaves the current data in place.
void RViPhotoAlbumProvider::checkForChanges()
{
    {
        std::lock_guard reloading(m_reloadLock);
        struct stat st {};
        // The stamp is looked at as the account sees the file.
        RVFileDescriptor fd(m_opener(m_albumDataPath));
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
            return;
        const FileStamp now{qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, qint64(st.st_size), quint64(st.st_ino)};
        {
            std::lock_guard lock(m_albumsLock);
            // Without data an equal stamp does not count as unchanged, so a failed first read is
            // repeated.
            if (m_data && now == m_stamp)
                return;
        }
    }
    if (!reloadAlbumData())
        return; // tried again at the next change or tick
    // Posted with neither lock held, so an observer may query the provider, and on the watcher's
    // thread when the watcher made the check.
    RVNotificationCenter::defaultCenter().postNotification(QLatin1String(RViPhotoAlbumDataChangedNotification), this);
}

void RViPhotoAlbumProvider::startWatching()
{
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    // Without the event descriptor the thread could not be woken to stop, so none is started and
    // the data is not refreshed automatically.
    if (m_stopFd < 0)
        return;
    m_watcher = std::thread([this] { watch(); });
}

void RViPhotoAlbumProvider::watch()
{
    const int inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // The folder is watched rather than the file, since a save that renames a new file into place
    // would leave a file watch on the old inode. If inotify is unavailable, the timeout below
    // still brings regular checks.
    if (inotifyFd >= 0)
        ::inotify_add_watch(inotifyFd, RVFileName::encode(libraryFolder()).constData(),
                            IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM
                                | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB);
    while (true) {
        pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
        // Every 5 seconds at the latest: a library that could not be read is tried again, and a
        // folder made after the watch began is noticed.
        const int ready = ::poll(fds, inotifyFd >= 0 ? 2 : 1, 5000);
        // An interrupted poll() goes on to a check: revents was set to 0 above, so neither
        // descriptor looks ready.
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN)
            break;
        if (inotifyFd >= 0 && (fds[1].revents & POLLIN)) {
            char buffer[8192];
            // Empties the queue until the non-blocking read finds nothing more; otherwise poll()
            // would return at once again. The events' content is not needed, and a burst of them
            // leads to one check.
            while (::read(inotifyFd, buffer, sizeof buffer) > 0) {
            }
        }
        // An exception leaving the thread function would end the whole process, so it is logged
        // and watching continues.
        try {
            checkForChanges();
        } catch (const std::exception &e) {
            RVLOG_ERROR(QStringLiteral("Exception caught while reading the album data file: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    if (inotifyFd >= 0)
        ::close(inotifyFd);
}

bool RViPhotoAlbumProvider::hasAlbumData() const
{
    return data() != nullptr;
}

QString RViPhotoAlbumProvider::iPhotoApplicationVersion() const
{
    const auto d = data();
    return d ? d->applicationVersion : QString();
}

int RViPhotoAlbumProvider::albumsCount() const
{
    const auto d = data();
    return d ? int(d->albums.size()) : 0;
}

// An index refers to the snapshot current at this call. A reload after albumsCount() may shift
// positions, and one now out of range gives null.
std::shared_ptr<const RViPhotoAlbum> RViPhotoAlbumProvider::iPhotoAlbumWithIndex(int index) const
{
    const auto d = data();
    if (!d || index < 0 || size_t(index) >= d->albums.size())
        return nullptr;
    return d->albums[size_t(index)];
}

std::shared_ptr<const RViPhotoAlbum> RViPhotoAlbumProvider::iPhotoAlbumForAlbumId(qint64 albumId) const
{
    const auto d = data();
    if (!d)
        return nullptr;
    const auto it = d->albumIndexById.constFind(albumId);
    return it == d->albumIndexById.constEnd() ? nullptr : d->albums[it.value()];
}

QList<qint64> RViPhotoAlbumProvider::allAlbumIds() const
{
    QList<qint64> ids;
    if (const auto d = data())
        for (const auto &album : d->albums)
            ids.append(album->albumId());
    return ids;
}

// An absent `albumIds` means every album, in file order; an empty list means none. Given ids come
// back in the caller's order, with unknown ones skipped.
QList<qint64> RViPhotoAlbumProvider::albumIdsContainingPath(const QString &path, const QString &mediaType,
                                                            const std::optional<QList<qint64>> &albumIds) const
{
    QList<qint64> out;
    const auto d = data();
    if (!d)
        return out;
    if (!albumIds) {
        for (const auto &album : d->albums)
            if (album->containsImageWithPath(path, mediaType))
                out.append(album->albumId());
        return out;
    }
    for (const qint64 id : *albumIds) {
        const auto it = d->albumIndexById.constFind(id);
        if (it != d->albumIndexById.constEnd() && d->albums[it.value()]->containsImageWithPath(path, mediaType))
            out.append(id);
    }
    return out;
}


// Declares `d` and `record` in the calling function, so it can be used once per scope. Without
// data or for an unknown key the record is empty.
#define RV_PHOTO_RECORD(key)                                                                                           \
    const auto d = data();                                                                                             \
    const RVDictionary record = d && d->photos ? PlistValue::toDictionary(d->photos->value(key)) : RVDictionary();

QString RViPhotoAlbumProvider::imagePathOfPhotoWithKey(const QString &key) const
{
    RV_PHOTO_RECORD(key)
    return PlistValue::toString(record.value(QLatin1String(RViPhotoAlbumProviderNode_ImagePath)));
}

QString RViPhotoAlbumProvider::originalPathOfPhotoWithKey(const QString &key) const
{
    RV_PHOTO_RECORD(key)
    return PlistValue::toString(record.value(QLatin1String(RViPhotoAlbumProviderNode_OriginalPath)));
}

QString RViPhotoAlbumProvider::thumbnailPathOfPhotoWithKey(const QString &key) const
{
    RV_PHOTO_RECORD(key)
    return PlistValue::toString(record.value(QLatin1String(RViPhotoAlbumProviderNode_ThumbPath)));
}

QString RViPhotoAlbumProvider::mediaTypeOfPhotoWithKey(const QString &key) const
{
    RV_PHOTO_RECORD(key)
    return PlistValue::toString(record.value(QLatin1String(RViPhotoAlbumProviderNode_MediaType)));
}

double RViPhotoAlbumProvider::lastModificationDateOfPhotoWithKey(const QString &key) const
{
    RV_PHOTO_RECORD(key)
    return PlistValue::toDouble(record.value(QLatin1String(RViPhotoAlbumProviderNode_ModDate)));
}

double RViPhotoAlbumProvider::metaModificationDateOfPhotoWithKey(const QString &key) const
{
    RV_PHOTO_RECORD(key)
    return PlistValue::toDouble(record.value(QLatin1String(RViPhotoAlbumProviderNode_MetaModDate)));
}

// Answers -1 when there is no data or no such photo, which keeps that case apart from a photo
// whose record has no date.
double RViPhotoAlbumProvider::lastModificationDateOfPhotoMetadataWithKey(const QString &key) const
{
    RV_PHOTO_RECORD(key)
    if (!d || !d->photos || !d->photos->contains(key))
        return -1;
    return PlistValue::toDouble(record.value(QLatin1String(RViPhotoAlbumProviderNode_MetaModDate)));
}

// Absent means that no album data is loaded; an unknown key gives an empty dictionary instead.
std::optional<RVDictionary> RViPhotoAlbumProvider::fileInfoForPhotoWithKey(const QString &key) const
{
    RV_PHOTO_RECORD(key)
    if (!d)
        return std::nullopt;
    return record;
}

QString RViPhotoAlbumProvider::keyForPath(const QString &path) const
{
    const auto d = data();
    return d ? d->keyByPath.value(pathKey(path)) : QString();
}

// The two calls may see different snapshots. If a reload removes the key in between, the second
// one answers -1.
double RViPhotoAlbumProvider::lastModificationDateOfPhotoMetadataForPath(const QString &path) const
{
    const QString key = keyForPath(path);
    return key.isNull() ? -1 : lastModificationDateOfPhotoMetadataWithKey(key);
}

// Key, record and tags come from one snapshot, so keyword ids are resolved against the tags they
// were stored with. The result is empty for an unknown path. For a known one "keywords" is always
// present, possibly empty, while the other entries appear only if the record has them.
RVDictionary RViPhotoAlbumProvider::metadataForPath(const QString &path) const
{
    const auto d = data();
    if (!d || !d->photos)
        return {};
    const QString key = d->keyByPath.value(pathKey(path));
    if (key.isNull())
        return {};
    const RVDictionary record = PlistValue::toDictionary(d->photos->value(key));
    RVDictionary out;
    RVArray keywords;
    for (const QVariant &id : PlistValue::toArray(record.value(QLatin1String(RViPhotoAlbumProviderNode_Keywords)))) {
        const QString text = PlistValue::toString(d->tags.value(keyText(id)));
        // Ids without a tag text are left out: with ids 3 and 7 and a tag for "3" alone, one
        // keyword results.
        if (!text.isNull())
            keywords.append(text);
    }
    out.insert(QStringLiteral("keywords"), keywords);
    const QString caption = PlistValue::toString(record.value(QLatin1String(RViPhotoAlbumProviderNode_Caption)));
    if (!caption.isNull())
        out.insert(QStringLiteral("caption"), caption);
    const QString comment = PlistValue::toString(record.value(QLatin1String(RViPhotoAlbumProviderNode_Comment)));
    if (!comment.isNull())
        out.insert(QStringLiteral("comment"), comment);
    if (record.contains(QLatin1String(RViPhotoAlbumProviderNode_MetaModDate)))
        out.insert(QStringLiteral("metadataChangeDate"), PlistValue::toDouble(record.value(QLatin1String(RViPhotoAlbumProviderNode_MetaModDate))));
    return out;
}
