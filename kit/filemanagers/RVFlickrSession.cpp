/*
 * Performs the photo service's calls for one account. A request starts from newCall() with the
 * application key, gains its own parameters and goes through call(), which sets the method and
 * secret, sends it and may log a failure. In the answers, attributes are read under their name
 * with a leading underscore and child elements under their plain name. Methods that send a request
 * hold m_mutex from building it to reading the answer. File uploads bypass call(): they sign their
 * own field list and post it with the file, reporting progress to the copy delegate.
 */
#include "kit/filemanagers/RVFlickrSession.h"

#include "kit/Utils/RVHTTPTransfer.h"
#include "kit/Utils/RVPhotoServicesSettings.h"
#include "kit/filemanagers/RVCopyCallbacks.h"
#include "kit/filemanagers/RVSourceReader.h"
#include "platform/files/RVFileDescriptor.h"
#include "platform/logging/RVLogger.h"
#include "platform/files/RVFileName.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

using namespace RVFlickrAPICallUtils;

namespace {

const QString kApiKey = QStringLiteral("api_key");
const QString kAuthToken = QStringLiteral("auth_token");
const QString kPhotoId = QStringLiteral("photo_id");

RVDictionary personOf(const RVDictionary &response)
{
    return firstChild(response, QStringLiteral("person"));
}

} // namespace

// The new session has no copy delegate and does not log failed calls until setCopyDelegate() and
// logError(true) are used.
std::shared_ptr<RVFlickrSession> RVFlickrSession::flickrSessionWithContext(const std::shared_ptr<RVFlickrContext> &context)
{
    auto session = std::make_shared<RVFlickrSession>();
    session->initWithContext(context);
    return session;
}

void RVFlickrSession::setCopyDelegate(RVCopyCallbacks *delegate)
{
    // This is the mutex held during a request, so a change from another thread waits for a running
    // upload. Once such a call with null returns, no upload of this session is still using the
    // former delegate.
    std::lock_guard lock(m_mutex);
    m_copyDelegate = delegate;
}

RVFlickrAPICall RVFlickrSession::newCall() const
{
    RVFlickrAPICall apiCall;
    apiCall.addParameter(kApiKey, m_context ? m_context->apiKey() : QString());
    return apiCall;
}

RVFlickrAPICall::Outcome RVFlickrSession::call(RVFlickrAPICall &apiCall, const char *method)
{
    apiCall.setMethodName(QLatin1String(method));
    apiCall.setSharedSecret(m_context ? m_context->sharedSecret() : QString());
    // Missing credentials end here as NoAnswer before any traffic, so callers treat them like a
    // service that cannot be reached; checkToken(), for one, leaves the validity at -1. The line
    // is logged as information even when m_logError is off.
    if (!m_context || m_context->apiKey().isEmpty() || m_context->sharedSecret().isEmpty()) {
        RVLOG_INFO(QStringLiteral("No request sent for flickr method %1: %2").arg(QLatin1String(method), RVPhotoServicesSettings::kNotConfigured));
        return RVFlickrAPICall::Outcome::NoAnswer;
    }
    const auto outcome = apiCall.callSynchronous();
    if (outcome != RVFlickrAPICall::Outcome::Ok)
        logFailure(apiCall, method);
    return outcome;
}

void RVFlickrSession::logFailure(const RVFlickrAPICall &apiCall, const char *method) const
{
    if (!m_logError)
        return;
    const QString message = apiCall.errorMessage();
    RVLOG_ERROR(QStringLiteral("%1 failed with error message : %2")
                    .arg(QLatin1String(method), message.isNull() ? QStringLiteral("no answer") : message));
}

QString RVFlickrSession::getFrob()
{
    std::lock_guard lock(m_mutex);
    auto c = newCall();
    if (call(c, "flickr.auth.getFrob") != RVFlickrAPICall::Outcome::Ok)
        return QString();
    return firstChildText(c.response(), QStringLiteral("frob"));
}

namespace {

// The account record is handed out even if the answer has no user element, so a non-null *user
// does not prove that an account was named; checkToken() therefore tests the user id as well.
QString tokenFromAuth(const RVDictionary &response, std::shared_ptr<RVFlickrUserInfo> *user)
{
    const RVDictionary auth = firstChild(response, QStringLiteral("auth"));
    const QString token = firstChildText(auth, QStringLiteral("token"));
    if (user) {
        const RVDictionary person = firstChild(auth, QStringLiteral("user"));
        auto record = std::make_shared<RVFlickrUserInfo>();
        record->setUserID(PlistValue::toString(person.value(QStringLiteral("_nsid"))));
        record->setUserName(PlistValue::toString(person.value(QStringLiteral("_username"))));
        record->setUserFullName(PlistValue::toString(person.value(QStringLiteral("_fullname"))));
        *user = record;
    }
    return token;
}

} // namespace

QString RVFlickrSession::getTokenWithFrob(const QString &frob, std::shared_ptr<RVFlickrUserInfo> *user)
{
    return tokenFor("flickr.auth.getToken", QStringLiteral("frob"), frob, user);
}

QString RVFlickrSession::getFullTokenWithMiniToken(const QString &miniToken, std::shared_ptr<RVFlickrUserInfo> *user)
{
    return tokenFor("flickr.auth.getFullToken", QStringLiteral("mini_token"), miniToken, user);
}

// Both kinds of grant share this exchange and differ only in method and parameter name. On failure
// the result is null and *user keeps what it held; a successful call replaces *user whenever the
// pointer is given.
QString RVFlickrSession::tokenFor(const char *method, const QString &grantName, const QString &grant,
                                  std::shared_ptr<RVFlickrUserInfo> *user)
{
    std::lock_guard lock(m_mutex);
    auto c = newCall();
    c.addParameter(grantName, grant);
    if (call(c, method) != RVFlickrAPICall::Outcome::Ok)
        return QString();
    return tokenFromAuth(c.response(), user);
}

std::shared_ptr<RVFlickrUserInfo> RVFlickrSession::checkToken(const QString &token, int *validity)
{
    std::lock_guard lock(m_mutex);
    // Set before the request, so that a return without a usable answer already reports -1.
    if (validity)
        *validity = -1;
    auto c = newCall();
    c.addParameter(kAuthToken, token);
    const bool wasLogging = m_logError;
    // An invalid token is an expected result here, so failure logging is off for this one call and
    // the old setting is put back before the outcome is examined. The mutex keeps other requests
    // of this session from running while it is off.
    m_logError = false;
    const auto outcome = call(c, "flickr.auth.checkToken");
    m_logError = wasLogging;
    // The service's explicit refusal gives 0 and an empty record, unlike the null returned for no
    // answer or another error code. A caller can thus tell a refused token from a broken
    // connection even without asking for validity.
    if (outcome == RVFlickrAPICall::Outcome::Failed && c.errorCode() == RVFlickrInvalidTokenErrorCode) {
        if (validity)
            *validity = 0;
        return std::make_shared<RVFlickrUserInfo>();
    }
    if (outcome != RVFlickrAPICall::Outcome::Ok)
        return nullptr;
    std::shared_ptr<RVFlickrUserInfo> user;
    const QString checked = tokenFromAuth(c.response(), &user);
    if (checked.isEmpty() || !user || user->userID().isEmpty()) {
        // An answer without the account: the service does not vouch for the token.
        if (validity)
            *validity = 0;
        return std::make_shared<RVFlickrUserInfo>();
    }
    if (validity)
        *validity = 1;
    return user;
}

QString RVFlickrSession::queryForUserInfo(const QString &userId, const std::shared_ptr<RVFlickrContext> &context,
                                          const QString &token)
{
    if (!context)
        return QString();
    return queryWithMethodName(QStringLiteral("flickr.people.getInfo"),
                               {{kApiKey, context->apiKey()}, {QStringLiteral("user_id"), userId}, {kAuthToken, token}},
                               context->sharedSecret());
}

bool RVFlickrSession::getUserInfo(const QString &userId, RVFlickrUserInfo &record, const QString &token)
{
    std::lock_guard lock(m_mutex);
    auto c = newCall();
    c.addParameter(QStringLiteral("user_id"), userId);
    c.addParameter(kAuthToken, token);
    if (call(c, "flickr.people.getInfo") != RVFlickrAPICall::Outcome::Ok)
        return false;
    // The id is settled here, whatever initWithResponse() does to it: a record that held "A" keeps
    // "A" even when "B" was asked for, and a record without an id gets "B". After a failed call
    // the record is left as it was.
    const QString id = record.userID();
    record.initWithResponse(c.response());
    record.setUserID(id.isEmpty() ? userId : id);
    return true;
}

bool RVFlickrSession::deletePhoto(const RVFlickrPhotoInfo &photo, const QString &token)
{
    std::lock_guard lock(m_mutex);
    auto c = newCall();
    c.addParameter(kPhotoId, photo.photoID());
    c.addParameter(kAuthToken, token);
    return call(c, "flickr.photos.delete") == RVFlickrAPICall::Outcome::Ok;
}

bool RVFlickrSession::setInfoForPhoto(const RVFlickrPhotoInfo &photo, const QString &token)
{
    std::lock_guard lock(m_mutex);
    const QString tags = photo.tagsText();
    if (tags.isEmpty())
        return true;
    auto c = newCall();
    c.addParameter(kAuthToken, token);
    c.addParameter(kPhotoId, photo.photoID());
    c.addParameter(QStringLiteral("tags"), tags);
    return call(c, "flickr.photos.setTags") == RVFlickrAPICall::Outcome::Ok;
}

// addTags leaves the photo's present tags in place, where setInfoForPhoto() uses setTags and
// replaces them. The tags come from the argument; the record only supplies the photo id.
bool RVFlickrSession::addTag(const RVFlickrPhotoInfo &photo, const QString &tags, const QString &token)
{
    std::lock_guard lock(m_mutex);
    auto c = newCall();
    c.addParameter(kPhotoId, photo.photoID());
    c.addParameter(QStringLiteral("tags"), tags);
    c.addParameter(kAuthToken, token);
    return call(c, "flickr.photos.addTags") == RVFlickrAPICall::Outcome::Ok;
}

std::shared_ptr<std::vector<std::shared_ptr<RVFlickrPhotosetInfo>>> RVFlickrSession::photosetsOfUser(const QString &userId,
                                                                                                     const QString &token)
{
    std::lock_guard lock(m_mutex);
    auto c = newCall();
    // Without a user id the service lists the sets of the account the token belongs to, which is
    // how the upload manager calls this.
    if (!userId.isEmpty())
        c.addParameter(QStringLiteral("user_id"), userId);
    c.addParameter(kAuthToken, token);
    if (call(c, "flickr.photosets.getList") != RVFlickrAPICall::Outcome::Ok)
        return nullptr;
    auto out = std::make_shared<std::vector<std::shared_ptr<RVFlickrPhotosetInfo>>>();
    const RVDictionary sets = firstChild(c.response(), QStringLiteral("photosets"));
    for (const QVariant &entry : PlistValue::toArray(sets.value(QStringLiteral("photoset")))) {
        const RVDictionary set = PlistValue::toDictionary(entry);
        auto record = std::make_shared<RVFlickrPhotosetInfo>();
        record->setPhotosetID(PlistValue::toString(set.value(QStringLiteral("_id"))));
        record->setPrimary(PlistValue::toString(set.value(QStringLiteral("_primary"))));
        record->setSecret(PlistValue::toString(set.value(QStringLiteral("_secret"))));
        record->setServer(PlistValue::toString(set.value(QStringLiteral("_server"))));
        record->setPhotos(PlistValue::toString(set.value(QStringLiteral("_photos"))));
        record->setFarm(PlistValue::toString(set.value(QStringLiteral("_farm"))));
        record->setName(firstChildText(set, QStringLiteral("title")));
        record->setDescription(firstChildText(set, QStringLiteral("description")));
        out->push_back(record);
    }
    return out;
}

std::shared_ptr<RVFlickrPhotosetInfo> RVFlickrSession::createPhotosetWithPhoto(const RVFlickrPhotoInfo &photo,
                                                                                const QString &title,
                                                                                const QString &description,
                                                                                const QString &token)
{
    std::lock_guard lock(m_mutex);
    auto c = newCall();
    c.addParameter(QStringLiteral("title"), title);
    if (!description.isEmpty())
        c.addParameter(QStringLiteral("description"), description);
    c.addParameter(QStringLiteral("primary_photo_id"), photo.photoID());
    c.addParameter(kAuthToken, token);
    if (call(c, "flickr.photosets.create") != RVFlickrAPICall::Outcome::Ok)
        return nullptr;
    // The answer supplies only the id. The name is the title that was sent, and the other fields,
    // the description among them, stay absent. The service puts the primary photo into the new set
    // itself, so no addPhoto() is needed for it.
    auto record = std::make_shared<RVFlickrPhotosetInfo>();
    record->setPhotosetID(PlistValue::toString(firstChild(c.response(), QStringLiteral("photoset")).value(QStringLiteral("_id"))));
    record->setName(title);
    return record;
}

bool RVFlickrSession::addPhoto(const RVFlickrPhotoInfo &photo, const RVFlickrPhotosetInfo &photoset, const QString &token)
{
    std::lock_guard lock(m_mutex);
    auto c = newCall();
    c.addParameter(QStringLiteral("photoset_id"), photoset.photosetID());
    c.addParameter(kPhotoId, photo.photoID());
    c.addParameter(kAuthToken, token);
    return call(c, "flickr.photosets.addPhoto") == RVFlickrAPICall::Outcome::Ok;
}

bool RVFlickrSession::removePhoto(const RVFlickrPhotoInfo &photo, const RVFlickrPhotosetInfo &photoset, const QString &token)
{
    std::lock_guard lock(m_mutex);
    auto c = newCall();
    c.addParameter(QStringLiteral("photoset_id"), photoset.photosetID());
    c.addParameter(kPhotoId, photo.photoID());
    c.addParameter(kAuthToken, token);
    return call(c, "flickr.photosets.removePhoto") == RVFlickrAPICall::Outcome::Ok;
}

bool RVFlickrSession::deletePhotoset(const RVFlickrPhotosetInfo &photoset, const QString &token)
{
    std::lock_guard lock(m_mutex);
    auto c = newCall();
    c.addParameter(QStringLiteral("photoset_id"), photoset.photosetID());
    c.addParameter(kAuthToken, token);
    return call(c, "flickr.photosets.delete") == RVFlickrAPICall::Outcome::Ok;
}

namespace {

// The preference calls are read in the same shape: a person element that carries the value in one
// attribute, handed on as text.
QString prefsValue(RVFlickrSession &, RVFlickrAPICall &c, const char *attribute)
{
    return PlistValue::toString(personOf(c.response()).value(QLatin1String(attribute)));
}

} // namespace

QString RVFlickrSession::getDefaultContentTypeWithToken(const QString &token)
{
    std::lock_guard lock(m_mutex);
    auto c = newCall();
    c.addParameter(kAuthToken, token);
    if (call(c, "flickr.prefs.getContentType") != RVFlickrAPICall::Outcome::Ok)
        return QString();
    return prefsValue(*this, c, "_content_type");
}

QString RVFlickrSession::getDefaultHiddenWithToken(const QString &token)
{
    std::lock_guard lock(m_mutex);
    auto c = newCall();
    c.addParameter(kAuthToken, token);
    if (call(c, "flickr.prefs.getHidden") != RVFlickrAPICall::Outcome::Ok)
        return QString();
    return prefsValue(*this, c, "_hidden");
}

void RVFlickrSession::getDefaultPrivacyWithToken(const QString &token, QString *isPublic, QString *isFriend, QString *isFamily)
{
    std::lock_guard lock(m_mutex);
    auto c = newCall();
    c.addParameter(kAuthToken, token);
    // A failed call leaves the three outputs untouched, so a caller has to give them a known value
    // beforehand to notice it.
    if (call(c, "flickr.prefs.getPrivacy") != RVFlickrAPICall::Outcome::Ok)
        return;
    // One number is spread over three flags, in the order public, friend, family: "2" gives 0, 1,
    // 0 and "4" gives 0, 1, 1. For "1" only the public flag gets a value, and for a number not
    // listed all three are written as null strings. Each pointer may be null.
    const QString privacy = prefsValue(*this, c, "_privacy");
    QString pub, fr, fam;
    if (privacy == QLatin1String("1")) {
        pub = QStringLiteral("1");
    } else if (privacy == QLatin1String("2")) {
        pub = QStringLiteral("0"), fr = QStringLiteral("1"), fam = QStringLiteral("0");
    } else if (privacy == QLatin1String("3")) {
        pub = QStringLiteral("0"), fr = QStringLiteral("0"), fam = QStringLiteral("1");
    } else if (privacy == QLatin1String("4")) {
        pub = QStringLiteral("0"), fr = QStringLiteral("1"), fam = QStringLiteral("1");
    } else if (privacy == QLatin1String("5")) {
        pub = QStringLiteral("0"), fr = QStringLiteral("0"), fam = QStringLiteral("0");
    }
    if (isPublic)
        *isPublic = pub;
    if (isFriend)
        *isFriend = fr;
    if (isFamily)
        *isFamily = fam;
}

QString RVFlickrSession::getDefaultSafetyLevelWithToken(const QString &token)
{
    std::lock_guard lock(m_mutex);
    auto c = newCall();
    c.addParameter(kAuthToken, token);
    if (call(c, "flickr.prefs.getSafetyLevel") != RVFlickrAPICall::Outcome::Ok)
        return QString();
    return prefsValue(*this, c, "_safety_level");
}

QString RVFlickrSession::loginLinkWithAccessPermission(const QString &permission, const QString &frob) const
{
    return m_context ? loginURLWithAccessPermission(permission, frob, m_context->apiKey(), m_context->sharedSecret()) : QString();
}

QString RVFlickrSession::newUserLoginLinkWithAccessPermission(const QString &permission, const QString &frob) const
{
    return m_context ? newUserLoginURLWithAccessPermission(permission, frob, m_context->apiKey(), m_context->sharedSecret())
                     : QString();
}

bool RVFlickrSession::uploadPhotoAtPath(const QString &path, RVFlickrPhotoInfo &photo, bool uploadFile, bool uploadMetadata,
                                        const QString &token)
{
    // Decided before the lock: without a file this is at most a tag update, and with both flags
    // false it succeeds at once. When both are true the metadata flag has no separate effect, as
    // the post already carries title, description and tags.
    if (!uploadFile)
        return uploadMetadata ? setInfoForPhoto(photo, token) : true;
    std::lock_guard lock(m_mutex);
    const QString url = flickrUploadURL();
    if (url.isNull() || !m_context || m_context->apiKey().isEmpty() || m_context->sharedSecret().isEmpty()) {
        RVLOG_ERROR(QStringLiteral("upload failed with error message : %1").arg(RVPhotoServicesSettings::kNotConfigured));
        return false;
    }
    if (token.isEmpty()) {
        RVLOG_ERROR(QStringLiteral("upload failed with error message : no authorization token"));
        return false;
    }
    const QByteArray local = RVFileName::encode(path);
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from hanging on a FIFO, which S_ISREG then rejects. fstat() works on the open descriptor, so
    // type and size belong to the very file that is sent, even if the path is replaced meanwhile.
    RVFileDescriptor fd(RVSourceReader::open(
        [&] { return ::open(local.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        RVLOG_ERROR(QStringLiteral("upload failed with error message : cannot read %1").arg(path));
        return false;
    }
    m_uploadFileSize = uint64_t(st.st_size);

    // This list is both what is signed and what is posted, so a new parameter has to be added
    // before the signature is made. Empty settings are left out, which leaves them to the
    // account's defaults at the service.
    RVFlickrParameters fields{{kApiKey, m_context->apiKey()}, {kAuthToken, token}};
    if (!photo.title().isEmpty())
        fields.append({QStringLiteral("title"), photo.title()});
    if (!photo.description().isEmpty())
        fields.append({QStringLiteral("description"), photo.description()});
    const QString tags = photo.tagsText();
    if (!tags.isEmpty())
        fields.append({QStringLiteral("tags"), tags});
    const auto visibility = photo.visibility();
    // The friend and family flags go along only when the photo is not public: with is_public "1"
    // they are dropped even if set, and with it empty none of the three is sent.
    if (visibility && !visibility->isPublic().isEmpty()) {
        fields.append({QStringLiteral("is_public"), visibility->isPublic()});
        if (visibility->isPublic() == QLatin1String("0")) {
            if (!visibility->isFriend().isEmpty())
                fields.append({QStringLiteral("is_friend"), visibility->isFriend()});
            if (!visibility->isFamily().isEmpty())
                fields.append({QStringLiteral("is_family"), visibility->isFamily()});
        }
    }
    if (!photo.safetyLevel().isEmpty())
        fields.append({QStringLiteral("safety_level"), photo.safetyLevel()});
    if (!photo.contentType().isEmpty())
        fields.append({QStringLiteral("content_type"), photo.contentType()});
    if (!photo.isHidden().isEmpty())
        fields.append({QStringLiteral("hidden"), photo.isHidden()});
    // The signature covers the text fields. api_sig itself and the photo part are added
    // afterwards, as the service leaves both out of the signed string.
    const QString signature = signatureForParameters(fields, m_context->sharedSecret());

    QList<RVHTTPTransfer::Part> parts;
    for (const auto &[name, value] : fields)
        parts.append({name, value.toUtf8()});
    parts.append({QStringLiteral("api_sig"), signature.toUtf8()});
    RVHTTPTransfer::Part file;
    file.name = QStringLiteral("photo");
    // The part holds the bare descriptor number, so fd has to stay in scope until the post
    // returns.
    file.fd = fd.get();
    file.fileSize = m_uploadFileSize;
    // The file's own name: the service has no use for where it lies here.
    file.fileName = QFileInfo(path).fileName();
    file.contentType = httpPostContentTypeForFile(path);
    parts.append(file);

    RVHTTPTransfer::Options options = RVPhotoServicesSettings::requestOptions();
    options.totalTimeoutSeconds = 0;
    options.maxResponseBytes = 1024 * 1024;
    const uint64_t fileSize = m_uploadFileSize;
    RVCopyCallbacks *delegate = m_copyDelegate;
    const auto reply = RVHTTPTransfer::postMultipart(url, parts, options, [&](uint64_t sent, uint64_t total) -> int {
        if (!delegate)
            return 0;
        // The request is larger than the file, so the share sent is scaled to the file's size:
        // with a request of 1100 bytes for a file of 1000, 550 bytes sent are reported as 500. A
        // zero total reports 0 instead of dividing by it. An answer of -1 from the delegate
        // becomes 1 and stops the transfer; other answers let it go on.
        const uint64_t done = total == 0 ? 0 : uint64_t(double(sent) / double(total) * double(fileSize));
        return delegate->copyProgress(done, fileSize) == -1 ? 1 : 0;
    });
    if (!reply.transferred || reply.status != 200) {
        RVLOG_ERROR(QStringLiteral("upload failed with error message : %1")
                        .arg(reply.aborted ? QStringLiteral("stopped")
                                           : reply.transferred ? QStringLiteral("HTTP status %1").arg(reply.status) : reply.error));
        return false;
    }
    // HTTP 200 is not yet success, since the service reports its own errors in the body. Both the
    // "ok" status and a photo id are needed, or the caller would record an upload without an id.
    const RVDictionary answer = dictionaryFromXML(reply.body);
    const QString photoId = firstChildText(answer, QStringLiteral("photoid"));
    if (PlistValue::toString(answer.value(QStringLiteral("_stat"))) != QLatin1String("ok") || photoId.isEmpty()) {
        const QString message = errorMessageFromDictionary(answer);
        RVLOG_ERROR(QStringLiteral("upload failed with error message : %1")
                        .arg(!message.isNull() ? message : QStringLiteral("the service's answer holds no photo id")));
        return false;
    }
    // The id is replaced only now, so after a failure the record still holds the one it came with.
    photo.setPhotoID(photoId);
    return true;
}
