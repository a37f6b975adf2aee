#pragma once
// The calls the system makes to the first photo service for one account, signed with the
// product's context. Calls are synchronous and time-limited; one call runs at a time per session
// (the transfer thread and the connection monitor may share a session).
//
// Failures answer null, false or an empty value; with logError set each failure is logged with
// its method and the service's message (never a token, frob or signature).

#include "kit/filemanagers/RVFlickrAPICall.h"
#include "kit/filemanagers/RVFlickrContext.h"
#include "kit/filemanagers/RVFlickrPhotoInfo.h"
#include "kit/filemanagers/RVFlickrPhotosetInfo.h"
#include "kit/filemanagers/RVFlickrUserInfo.h"

#include <memory>
#include <mutex>
#include <vector>

class RVCopyCallbacks;

// The service's error code for a token it does not know (or no longer accepts).
inline constexpr int RVFlickrInvalidTokenErrorCode = 98;

class RVFlickrSession {
public:
    static std::shared_ptr<RVFlickrSession> flickrSessionWithContext(const std::shared_ptr<RVFlickrContext> &context);
    void initWithContext(const std::shared_ptr<RVFlickrContext> &context) { m_context = context; }
    std::shared_ptr<RVFlickrContext> context() const { return m_context; }
    void logError(bool log) { m_logError = log; }
    void setCopyDelegate(RVCopyCallbacks *delegate);
    void setUploadFileSize(uint64_t size) { m_uploadFileSize = size; }
    uint64_t uploadFileSize() const { return m_uploadFileSize; }

    QString getFrob();
    QString getTokenWithFrob(const QString &frob, std::shared_ptr<RVFlickrUserInfo> *user);
    QString getFullTokenWithMiniToken(const QString &miniToken, std::shared_ptr<RVFlickrUserInfo> *user);
    // The token's account. `validity` (when given): 1 the service knows the token, 0 it said the
    // token is invalid, -1 no answer or another failure (the token may well be good).
    std::shared_ptr<RVFlickrUserInfo> checkToken(const QString &token, int *validity = nullptr);
    static QString queryForUserInfo(const QString &userId, const std::shared_ptr<RVFlickrContext> &context,
                                    const QString &token);
    bool getUserInfo(const QString &userId, RVFlickrUserInfo &record, const QString &token);
    bool deletePhoto(const RVFlickrPhotoInfo &photo, const QString &token);
    // Replaces the photo's tags; true at once when the record has none.
    bool setInfoForPhoto(const RVFlickrPhotoInfo &photo, const QString &token);
    bool addTag(const RVFlickrPhotoInfo &photo, const QString &tags, const QString &token);
    // The account's photosets; null on failure, empty when there are none.
    std::shared_ptr<std::vector<std::shared_ptr<RVFlickrPhotosetInfo>>> photosetsOfUser(const QString &userId,
                                                                                        const QString &token);
    std::shared_ptr<RVFlickrPhotosetInfo> createPhotosetWithPhoto(const RVFlickrPhotoInfo &photo, const QString &title,
                                                                  const QString &description, const QString &token);
    bool addPhoto(const RVFlickrPhotoInfo &photo, const RVFlickrPhotosetInfo &photoset, const QString &token);
    bool removePhoto(const RVFlickrPhotoInfo &photo, const RVFlickrPhotosetInfo &photoset, const QString &token);
    bool deletePhotoset(const RVFlickrPhotosetInfo &photoset, const QString &token);
    QString getDefaultContentTypeWithToken(const QString &token);
    QString getDefaultHiddenWithToken(const QString &token);
    void getDefaultPrivacyWithToken(const QString &token, QString *isPublic, QString *isFriend, QString *isFamily);
    QString getDefaultSafetyLevelWithToken(const QString &token);
    QString loginLinkWithAccessPermission(const QString &permission, const QString &frob) const;
    QString newUserLoginLinkWithAccessPermission(const QString &permission, const QString &frob) const;

    // Posts the photo (uploadFile) with its title, description, tags and settings, and gives the
    // record the new photo id; or, with only uploadMetadata, replaces the tags of the posted photo.
    // True only when the service confirmed with a photo id. The file is opened through the
    // thread's source opener and never through a link.
    bool uploadPhotoAtPath(const QString &path, RVFlickrPhotoInfo &photo, bool uploadFile, bool uploadMetadata,
                           const QString &token);

private:
    // A call that carries the application's key, as every method wants.
    RVFlickrAPICall newCall() const;
    RVFlickrAPICall::Outcome call(RVFlickrAPICall &call, const char *method);
    // The token the service gives for a frob or a mini token, with the account it belongs to.
    QString tokenFor(const char *method, const QString &grantName, const QString &grant,
                     std::shared_ptr<RVFlickrUserInfo> *user);
    void logFailure(const RVFlickrAPICall &call, const char *method) const;

    std::shared_ptr<RVFlickrContext> m_context;
    bool m_logError = false;
    RVCopyCallbacks *m_copyDelegate = nullptr;
    uint64_t m_uploadFileSize = 0;
    std::recursive_mutex m_mutex;
};
