/*
 * Sends files to the photo service and keeps two stored mappings: the photo id each path was
 * posted under, and the file and metadata state last sent. upload() checks the token, retries old
 * deletions, builds the photo record, posts what changed, records the new id, files the photo into
 * photosets and commits the state sent. Settings and session are guarded by m_settingsLock and
 * copied out before use, while m_uploadLock lets one upload run at a time. The session reports
 * progress to this object, which passes it to the current upload's delegate.
 */
#include "kit/filemanagers/RVFlickrTargetFileManager.h"

#include "kit/Filters/RVVolumeCaseSensitivity.h"
#include "kit/Utils/RVPathUtils.h"
#include "kit/Utils/RVPhotoServicesSettings.h"
#include "kit/filemanagers/RVFileMetadata.h"
#include "kit/info/RVErrorInfo.h"
#include "kit/info/RVException.h"
#include "kit/iphoto/RViPhotoAlbumProvider.h"
#include "platform/logging/RVLogger.h"
#include "platform/notifications/RVNotificationCenter.h"
#include "platform/files/RVFileName.h"
#include "platform/threads/RVLocked.h"

#include <QFile>

#include <sys/stat.h>

#include <thread>

namespace {

const QString kUploadInterrupted = QStringLiteral("Unable to copy file to destination - upload interrupted");

// Gives the modification time in seconds from 1 January 2001 UTC instead of 1970: an mtime of
// 978307260.5 becomes 60.5. stat() follows links, and a path that cannot be examined gives -1.
double fileTimeOf(const QString &path)
{
    struct stat st {};
    if (::stat(RVFileName::encode(path).constData(), &st) != 0)
        return -1;
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9 - 978307200.0;
}

} // namespace

RVFlickrTargetFileManager::RVFlickrTargetFileManager() = default;

RVFlickrTargetFileManager::~RVFlickrTargetFileManager()
{
    // Other holders of the shared pointer can keep the session alive longer than this object, so
    // its raw pointer back here has to be cleared. The call waits for a request another thread is
    // still running there.
    if (m_session)
        m_session->setCopyDelegate(nullptr);
}

void RVFlickrTargetFileManager::setContext(const std::shared_ptr<RVFlickrContext> &context)
{
    std::lock_guard lock(m_settingsLock);
    // The old session is detached before it is replaced, since another thread may still hold it
    // from currentSession() and would go on reporting progress here.
    if (m_session)
        m_session->setCopyDelegate(nullptr);
    m_context = context;
    m_session = RVFlickrSession::flickrSessionWithContext(context);
    m_session->setCopyDelegate(this);
}

std::shared_ptr<RVFlickrContext> RVFlickrTargetFileManager::context() const
{
    std::lock_guard lock(m_settingsLock);
    return m_context;
}

// Hands out a shared copy, so callers can make slow requests without holding m_settingsLock, and
// the session stays alive even if setContext() replaces it meanwhile.
std::shared_ptr<RVFlickrSession> RVFlickrTargetFileManager::currentSession() const
{
    std::lock_guard lock(m_settingsLock);
    return m_session;
}

// Getters return by value because a reference would be read after the lock is released. Each
// access locks on its own, so two settings read in a row are two separate lockings.
#define RV_SETTING(type, getter, setter, member)                                                                      \
    type RVFlickrTargetFileManager::getter() const                                                                    \
    {                                                                                                                 \
        std::lock_guard lock(m_settingsLock);                                                                         \
        return member;                                                                                                \
    }                                                                                                                 \
    void RVFlickrTargetFileManager::setter(const type &value)                                                         \
    {                                                                                                                 \
        std::lock_guard lock(m_settingsLock);                                                                         \
        member = value;                                                                                               \
    }

RV_SETTING(QString, token, setToken, m_token)
RV_SETTING(QString, contentType, setContentType, m_contentType)
RV_SETTING(QString, hidden, setHidden, m_hidden)
RV_SETTING(QString, isPublic, setIsPublic, m_isPublic)
RV_SETTING(QString, visibleToFriends, setVisibleToFriends, m_visibleToFriends)
RV_SETTING(QString, visibleToFamily, setVisibleToFamily, m_visibleToFamily)
RV_SETTING(QString, safetyLevel, setSafetyLevel, m_safetyLevel)
RV_SETTING(QString, photosetName, setPhotosetName, m_photosetName)
RV_SETTING(std::optional<QList<qint64>>, selectediPhotoAlbumIds, setSelectediPhotoAlbumIds, m_selectedAlbumIds)
RV_SETTING(std::optional<QStringList>, selectedFolders, setSelectedFolders, m_selectedFolders)
RV_SETTING(std::shared_ptr<RViPhotoAlbumProvider>, albumProvider, setAlbumProvider, m_albumProvider)

bool RVFlickrTargetFileManager::createPhotoset() const
{
    return RVLocked::read(m_settingsLock, m_createPhotoset);
}

void RVFlickrTargetFileManager::setCreatePhotoset(bool value)
{
    RVLocked::write(m_settingsLock, m_createPhotoset, value);
}

bool RVFlickrTargetFileManager::iPhotoSmartpickSelected() const
{
    return RVLocked::read(m_settingsLock, m_iPhotoSmartpickSelected);
}

void RVFlickrTargetFileManager::setiPhotoSmartpickSelected(bool value)
{
    RVLocked::write(m_settingsLock, m_iPhotoSmartpickSelected, value);
}

bool RVFlickrTargetFileManager::setFlickrMappingPlistName(const QString &name)
{
    return m_flickrMapping.setPlistName(name);
}

bool RVFlickrTargetFileManager::setiPhotoMappingPlistName(const QString &name)
{
    return m_iPhotoMapping.setPlistName(name);
}

int RVFlickrTargetFileManager::tokenIsValid()
{
    const auto session = currentSession();
    const QString current = token();
    // Without a session nothing can be said about the token, which gives -1; a session with an
    // empty token gives 0. Neither case sends a request.
    if (!session || current.isEmpty())
        return current.isEmpty() && session ? 0 : -1;
    int validity = -1;
    session->checkToken(current, &validity);
    return validity;
}

void RVFlickrTargetFileManager::clearMapping()
{
    m_flickrMapping.clear();
    m_iPhotoMapping.clear();
}

int32_t RVFlickrTargetFileManager::copyProgress(uint64_t bytes, uint64_t bytesTotal)
{
    return m_copyDelegate ? m_copyDelegate->copyProgress(bytes, bytesTotal) : 0;
}

void RVFlickrTargetFileManager::preWrite(const void *buffer, uint32_t inSize, const void **outBufferPtr, uint32_t *outSizePtr)
{
    *outBufferPtr = buffer;
    *outSizePtr = inSize;
}

uint32_t RVFlickrTargetFileManager::versionsCountForPath(const QString &path)
{
    // The photo counts as a single version as soon as an id is recorded for the path; the service
    // is not asked whether it still exists.
    return m_flickrMapping.photoIdForPath(path).isEmpty() ? 0 : 1;
}

void RVFlickrTargetFileManager::download(const QString &localPath, const QString &, RVCopyCallbacks *)
{
    RVException::raise_errInfo_reason(QLatin1String(RVFlickrTargetFileManagerException),
                                      RVErrorInfo::errorInfoWithPath(localPath, QStringLiteral("Unable to restore file - photos cannot be downloaded from this service")),
                                      QStringLiteral("Photos cannot be downloaded from the photo service"));
}

void RVFlickrTargetFileManager::raiseUploadFailure(const QString &path, const QString &message) const
{
    auto info = RVErrorInfo::errorInfoWithPath(path, message);
    RVException::raise_errInfo_reason(QLatin1String(RVFlickrTargetFileManagerException), info, message);
}

void RVFlickrTargetFileManager::sendDisconnectedNotification()
{
    std::shared_ptr<RVFlickrTargetFileManager> self;
    try {
        // This throws when no shared_ptr owns the object, for example during its destruction, and
        // then no notification is sent.
        self = shared_from_this();
    } catch (const std::bad_weak_ptr &) {
        return;
    }
    // Observers are called on a thread of their own, so they do not run under the upload lock that
    // the uploading thread holds. The captured self keeps the object alive until they have been
    // called.
    std::thread([self] {
        RVNotificationCenter::defaultCenter().postNotification(QLatin1String(kFlickrTargetFileManagerDisconnected), self.get());
    }).detach();
}

bool RVFlickrTargetFileManager::checkTokenAndAccount(const QString &current)
{
    const auto session = currentSession();
    int validity = -1;
    auto checked = session->checkToken(current, &validity);
    if (validity != 1) {
        // Either way the next successful check fetches the account again: without an answer the
        // whole record is dropped, while a refused token only clears its user id and keeps the
        // rest.
        std::lock_guard lock(m_settingsLock);
        if (validity < 0)
            m_flickrUserInfo.reset();
        else if (m_flickrUserInfo)
            m_flickrUserInfo->setUserID(QString());
    }
    if (validity != 1) {
        sendDisconnectedNotification();
        return false;
    }
    std::shared_ptr<RVFlickrUserInfo> account;
    {
        std::lock_guard lock(m_settingsLock);
        account = m_flickrUserInfo;
    }
    if (!account || account->userID().isEmpty()) {
        // The request runs outside m_settingsLock, so settings stay readable meanwhile. Its result
        // is not tested: if it fails, the id and names from the token check are stored as the
        // account all the same.
        session->getUserInfo(checked->userID(), *checked, current);
        std::lock_guard lock(m_settingsLock);
        m_flickrUserInfo = checked;
    }
    return true;
}

void RVFlickrTargetFileManager::retryPendingDeletions(const std::shared_ptr<RVFlickrSession> &session, const QString &current)
{
    // The loop runs over its own copy, so removing ids from the mapping does not disturb it. Ids
    // that fail again stay for the next upload, and the mapping is stored once at the end.
    const QStringList pending = m_flickrMapping.pendingDeletions();
    for (const QString &id : pending) {
        RVFlickrPhotoInfo old;
        old.setPhotoID(id);
        if (session->deletePhoto(old, current))
            m_flickrMapping.removePendingDeletion(id);
    }
    if (!pending.isEmpty())
        m_flickrMapping.store();
}

// Looks for set names in order of precedence: library albums containing the file, then the
// selected folders, then the fixed set name. nullopt means that the photo goes into no set.
std::optional<RVArray> RVFlickrTargetFileManager::photosetNamesAndDescriptionsForFileAtPath(const QString &path)
{
    if (!createPhotoset())
        return std::nullopt;
    const QString name = photosetName();
    auto single = [&]() -> std::optional<RVArray> {
        if (name.isEmpty())
            return std::nullopt;
        return RVArray{RVDictionary{{QStringLiteral("Name"), name}}};
    };
    std::shared_ptr<RVFlickrUserInfo> account;
    {
        std::lock_guard lock(m_settingsLock);
        account = m_flickrUserInfo;
    }
    // An account known not to be Pro gets the fixed name only, without a look at albums or
    // folders; one whose status is unset goes on below.
    if (account && account->isPro() == QLatin1String(RVFlickrUserInfoIsProUser_No))
        return single();
    const auto provider = albumProvider();
    if (iPhotoSmartpickSelected() && provider) {
        RVArray entries;
        for (const qint64 id : provider->albumIdsContainingPath(path, QLatin1String(RViPhotoMediaType_Image), selectediPhotoAlbumIds())) {
            const auto album = provider->iPhotoAlbumForAlbumId(id);
            if (!album)
                continue;
            RVDictionary entry{{QStringLiteral("Name"), album->albumName()}};
            if (!album->comments().isEmpty())
                entry.insert(QStringLiteral("Description"), album->comments());
            entries.append(entry);
        }
        if (!entries.isEmpty())
            return entries;
    }
    if (const auto folders = selectedFolders()) {
        for (const QString &folder : *folders) {
            // Case rules are asked for each folder, as the folders may lie on different volumes.
            const bool caseInsensitive = RVVolumeCaseSensitivity::isCaseInsensitivePath(folder);
            if (!RVPathUtils::path_isParentOfPath(folder, path, caseInsensitive))
                continue;
            const QStringList f = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
            const QStringList p = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
            if (p.size() <= f.size())
                break;
            // A file directly in the folder takes the folder's name, a deeper one that of the
            // first subfolder. With /a/Pics selected, /a/Pics/x.jpg gives Pics and
            // /a/Pics/Trip/May/x.jpg gives Trip. The folder "/" has no name of its own, so a file
            // directly in it ends the search and gets the fixed name.
            const QString setName = p.size() == f.size() + 1 ? (f.isEmpty() ? QString() : f.last()) : p.at(f.size());
            if (setName.isEmpty())
                break;
            return RVArray{RVDictionary{{QStringLiteral("Name"), setName}}};
        }
    }
    return single();
}

void RVFlickrTargetFileManager::fileIntoPhotosets(const QString &path, const RVFlickrPhotoInfo &photo,
                                                  const std::shared_ptr<RVFlickrSession> &session, const QString &current)
{
    const auto entries = photosetNamesAndDescriptionsForFileAtPath(path);
    if (!entries || entries->isEmpty() || photo.photoID().isEmpty())
        return;
    const auto existing = session->photosetsOfUser(QString(), current);
    for (const QVariant &value : *entries) {
        const RVDictionary entry = PlistValue::toDictionary(value);
        const QString name = PlistValue::toString(entry.value(QStringLiteral("Name")));
        std::shared_ptr<RVFlickrPhotosetInfo> found;
        // Sets are matched by exact name, and the first of several with the same name is used.
        if (existing)
            for (const auto &set : *existing)
                if (set->name() == name) {
                    found = set;
                    break;
                }
        if (found)
            session->addPhoto(photo, *found, current);
        else
            session->createPhotosetWithPhoto(photo, name, PlistValue::toString(entry.value(QStringLiteral("Description"))), current);
    }
}

void RVFlickrTargetFileManager::upload(const QString &path, const QString &, RVCopyCallbacks *delegate)
{
    // Held to the end, since m_copyDelegate and the changes to the mappings belong to one upload
    // at a time. raiseUploadFailure() leaves by an exception, which releases the lock.
    std::lock_guard uploading(m_uploadLock);
    // 1. Both mappings are loaded when their names are set; a manager without names keeps none.
    if (!m_flickrMapping.isLoaded() || !m_iPhotoMapping.isLoaded())
        raiseUploadFailure(path, QStringLiteral("Unable to copy file to destination - the destination has no valid identifier"));
    const auto session = currentSession();
    const QString current = token();
    // 2. Nothing can be posted without the product's credentials or the account's token.
    if (!session || !RVPhotoServicesSettings::flickrIsConfigured())
        raiseUploadFailure(path, QStringLiteral("Unable to copy file to destination - ") + RVPhotoServicesSettings::kNotConfigured);
    if (current.isEmpty()) {
        sendDisconnectedNotification();
        raiseUploadFailure(path, QStringLiteral("Unable to copy file to destination - not authorized (no token)"));
    }
    // 3, 4. The token must be good; the account's details are fetched once.
    if (!checkTokenAndAccount(current))
        raiseUploadFailure(path, kUploadInterrupted);
    retryPendingDeletions(session, current);

    // 5, 6. The photo's record.
    const auto metadata = RVFileMetadata::fileMetadataWithFileAtPath(path, albumProvider());
    m_copyDelegate = delegate;
    RVFlickrPhotoInfo photo;
    if (!metadata->title().isEmpty())
        photo.setTitle(metadata->title());
    if (!metadata->comment().isEmpty())
        photo.setDescription(metadata->comment());
    for (const QString &keyword : metadata->keywords()) {
        auto tag = std::make_shared<RVFlickrTagInfo>();
        tag->setText(keyword);
        photo.addtag(tag);
    }
    // The fixed tag goes on each photo after the file's keywords, so a file without keywords still
    // gets one tag.
    auto fixed = std::make_shared<RVFlickrTagInfo>();
    fixed->setText(QLatin1String(RVFlickrFixedTag));
    photo.addtag(fixed);
    photo.setContentType(contentType().isEmpty() ? QString() : contentType());
    photo.setIsHidden(hidden().isEmpty() ? QString() : hidden());
    photo.setSafetyLevel(safetyLevel().isEmpty() ? QString() : safetyLevel());
    photo.visibility()->setIsPublic(isPublic().isEmpty() ? QString() : isPublic());
    photo.visibility()->setIsFriend(visibleToFriends().isEmpty() ? QString() : visibleToFriends());
    photo.visibility()->setIsFamily(visibleToFamily().isEmpty() ? QString() : visibleToFamily());
    // The old id has two uses: it addresses the photo in a tag-only update, and after a full post
    // it names the photo to delete.
    const QString oldId = m_flickrMapping.photoIdForPath(path);
    if (!oldId.isEmpty())
        photo.setPhotoID(oldId);

    // 7. What the scan saw is what this upload sends; later changes stay pending.
    RViPhotoMapping::Seen seen = m_iPhotoMapping.seenForPath(path);
    // A negative time means that none is recorded as seen. The present one is taken and also
    // entered in the mapping, so that fileWasModifiedAtPath() and the later commit work with the
    // same value.
    if (seen.file < 0) {
        seen.file = fileTimeOf(path);
        m_iPhotoMapping.setNewModifiedFileDate(seen.file, path);
    }
    bool fileModified = false, metadataModified = false;
    m_iPhotoMapping.fileWasModifiedAtPath(path, &fileModified, &metadataModified);
    // A photo never posted (or whose id was lost) is posted whole.
    if (oldId.isEmpty())
        fileModified = true;
    if (fileModified || metadataModified) {
        const bool posted = session->uploadPhotoAtPath(path, photo, fileModified, metadataModified, current);
        m_copyDelegate = nullptr;
        if (!posted) {
            // The token is checked again because a lost authorization may be the cause; if it is
            // no longer confirmed, observers get the disconnect notification. The exception
            // follows in either case, before the seen state is committed.
            checkTokenAndAccount(current);
            raiseUploadFailure(path, kUploadInterrupted);
        }
    }
    m_copyDelegate = nullptr;

    // 9. The new photo is recorded before the old one goes.
    if (fileModified) {
        m_flickrMapping.addPhotoId(photo.photoID(), path);
        if (!m_flickrMapping.store())
            RVLOG_ERROR(QStringLiteral("Unable to record the photo posted for %1").arg(path));
        // Only a photo that was really replaced is deleted. A failed deletion does not fail the
        // upload: the id is stored, and retryPendingDeletions() takes it up at the next one.
        if (!oldId.isEmpty() && oldId != photo.photoID()) {
            RVFlickrPhotoInfo old;
            old.setPhotoID(oldId);
            if (!session->deletePhoto(old, current)) {
                RVLOG_WARN(QStringLiteral("Unable to delete the photo replaced by %1; it will be tried again").arg(path));
                m_flickrMapping.addPendingDeletion(oldId);
                m_flickrMapping.store();
            }
        }
    }
    // 8. Photosets, on every upload.
    fileIntoPhotosets(path, photo, session, current);
    if (seen.albumIds)
        m_iPhotoMapping.setAlbumIds(seen.albumIds, path);
    // A photo without a metadata time in its library counts as sent with all its metadata.
    if (seen.metadata < 0)
        seen.metadata = 0;
    // The commit uses the values read before the post, so an edit made during the transfer still
    // shows up as a change. A full post counts as sending the metadata too: with fileModified
    // alone, both flags passed here are true.
    m_iPhotoMapping.commitSeen(path, seen, fileModified, metadataModified || fileModified);
    // 10.
    if (!m_iPhotoMapping.store())
        RVLOG_ERROR(QStringLiteral("Unable to record what was sent for %1").arg(path));
}
