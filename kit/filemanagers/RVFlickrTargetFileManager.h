#pragma once
// The file manager of destinations on the first photo service. The service holds photos only:
// the one real operation is upload, which posts a photo (title, description, tags, privacy,
// safety level, content type, hidden setting), replaces the photo of a changed file, files the
// photo into photosets and keeps the two mappings (local path -> photo id; what was sent per
// photo). Every other operation answers a constant; downloads are refused.
//
// A changed photo is posted as a new photo first; the old one is deleted only once the mapping
// names the new one (deletions that fail are kept and tried again at the next upload). Upload
// failures raise an RVException "RVFlickrTargetFileManagerException".

#include "kit/filemanagers/RVCopyCallbacks.h"
#include "kit/filemanagers/RVPhotoSiteFileManager.h"
#include "kit/filemanagers/RVFlickrContext.h"
#include "kit/filemanagers/RVFlickrMapping.h"
#include "kit/filemanagers/RVFlickrSession.h"
#include "kit/iphoto/RViPhotoMapping.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

class RViPhotoAlbumProvider;

inline constexpr char RVFlickrTargetFileManagerException[] = "RVFlickrTargetFileManagerException";
// The tag every posted photo carries after its keywords.
inline constexpr char RVFlickrFixedTag[] = "Stashwell";

class RVFlickrTargetFileManager : public RVPhotoSiteFileManager,
                                  public RVCopyCallbacks,
                                  public std::enable_shared_from_this<RVFlickrTargetFileManager> {
public:
    RVFlickrTargetFileManager();
    ~RVFlickrTargetFileManager() override;

    void setContext(const std::shared_ptr<RVFlickrContext> &context);
    std::shared_ptr<RVFlickrContext> context() const;
    std::shared_ptr<RVFlickrSession> currentSession() const;

    QString token() const;
    void setToken(const QString &token);
    QString contentType() const;
    void setContentType(const QString &value);
    QString hidden() const;
    void setHidden(const QString &value);
    QString isPublic() const;
    void setIsPublic(const QString &value);
    QString visibleToFriends() const;
    void setVisibleToFriends(const QString &value);
    QString visibleToFamily() const;
    void setVisibleToFamily(const QString &value);
    QString safetyLevel() const;
    void setSafetyLevel(const QString &value);
    bool createPhotoset() const;
    void setCreatePhotoset(bool value);
    QString photosetName() const;
    void setPhotosetName(const QString &value);
    bool iPhotoSmartpickSelected() const;
    void setiPhotoSmartpickSelected(bool value);
    // Null: every album.
    std::optional<QList<qint64>> selectediPhotoAlbumIds() const;
    void setSelectediPhotoAlbumIds(const std::optional<QList<qint64>> &ids);
    std::optional<QStringList> selectedFolders() const;
    void setSelectedFolders(const std::optional<QStringList> &folders);
    // The photo library of the plan (albums, metadata); none for plans over folders only.
    std::shared_ptr<RViPhotoAlbumProvider> albumProvider() const;
    void setAlbumProvider(const std::shared_ptr<RViPhotoAlbumProvider> &provider);

    // Names are checked (a single plain component) and their files loaded at once.
    bool setFlickrMappingPlistName(const QString &name);
    bool setiPhotoMappingPlistName(const QString &name);
    QString flickrMappingPlisName() const { return m_flickrMapping.plistName(); }
    QString iPhotoMappingPlisName() const { return m_iPhotoMapping.plistName(); }
    RViPhotoMapping &iPhotoMapping() { return m_iPhotoMapping; }
    RVFlickrMapping &flickrMapping() { return m_flickrMapping; }

    // 1 the token is good, 0 the service said it is not, -1 no answer.
    int tokenIsValid();
    // Deletes both mapping files (the plan was removed).
    void clearMapping();

    // The photoset entries of a photo: [{"Name", "Description"?}], or null for none.
    std::optional<RVArray> photosetNamesAndDescriptionsForFileAtPath(const QString &path);

    // RVCopyCallbacks (the session's delegate).
    int32_t copyProgress(uint64_t bytes, uint64_t bytesTotal) override;
    void preWrite(const void *buffer, uint32_t inSize, const void **outBufferPtr, uint32_t *outSizePtr) override;
    bool passesDataThrough() const override { return true; }

    // RVDeviceFileManagement.
    void download(const QString &localPath, const QString &from, RVCopyCallbacks *delegate) override;
    void upload(const QString &localPath, const QString &to, RVCopyCallbacks *delegate) override;
    bool versionsFromFileManager() override { return true; }
    uint32_t versionsCountForPath(const QString &path) override;
    bool createPListFile(const QString &, const RVArray &) { return false; }
    std::optional<RVArray> arrayContentOfPListFile(const QString &) { return std::nullopt; }

private:
    [[noreturn]] void raiseUploadFailure(const QString &path, const QString &message) const;
    void sendDisconnectedNotification();
    // Checks the token before or after a post; false (notice posted) when it is not usable.
    bool checkTokenAndAccount(const QString &token);
    void retryPendingDeletions(const std::shared_ptr<RVFlickrSession> &session, const QString &token);
    void fileIntoPhotosets(const QString &path, const RVFlickrPhotoInfo &photo,
                           const std::shared_ptr<RVFlickrSession> &session, const QString &token);

    mutable std::mutex m_settingsLock;
    // One upload at a time: the road reads and writes both mappings as one step.
    std::mutex m_uploadLock;
    std::shared_ptr<RVFlickrContext> m_context;
    std::shared_ptr<RVFlickrSession> m_session;
    RVCopyCallbacks *m_copyDelegate = nullptr;
    QString m_token;
    QString m_contentType;
    QString m_hidden;
    QString m_isPublic;
    QString m_visibleToFriends;
    QString m_visibleToFamily;
    QString m_safetyLevel;
    bool m_createPhotoset = false;
    QString m_photosetName;
    bool m_iPhotoSmartpickSelected = false;
    std::optional<QList<qint64>> m_selectedAlbumIds;
    std::optional<QStringList> m_selectedFolders;
    std::shared_ptr<RViPhotoAlbumProvider> m_albumProvider;
    std::shared_ptr<RVFlickrUserInfo> m_flickrUserInfo;
    RVFlickrMapping m_flickrMapping;
    RViPhotoMapping m_iPhotoMapping;
};
