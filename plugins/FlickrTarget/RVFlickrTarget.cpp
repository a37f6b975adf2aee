/*
 * Represents an upload destination on the photo service as a device. Settings come in through
 * attachSettings() or modifySettings(), stay in members for querySettings() and are passed on to
 * the file manager. The connection state rests on the file manager's token test: 1 connects, 0
 * marks the token as refused, a negative answer marks the network as down. connectionErrors()
 * turns these flags into the plan's error, and a disconnect reported by the file manager runs the
 * test again.
 */
#include "RVFlickrTarget.h"

#include "kit/Utils/RVPhotoServicesSettings.h"
#include "kit/devices/RVDevicePlugin.h"
#include "kit/devices/RVPluginClassVersion.h"
#include "kit/filemanagers/RVFlickrTargetFileManager.h"
#include "kit/info/RVPlanError.h"
#include "platform/logging/RVLogger.h"

namespace {

// Shared by the two static queries below; they pass a lambda, so the bundle is looked up only when
// the object asks for it.
RVPluginClassVersion s_classVersion;

// Keeps "no list" apart from "empty list": an absent value or one of another type gives nullopt, a
// list without entries gives an empty list.
std::optional<QList<qint64>> albumIdsOf(const QVariant &value)
{
    if (PlistValue::isAbsent(value) || value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QList<qint64> ids;
    for (const QVariant &id : value.toList())
        ids.append(PlistValue::toInt64(id));
    return ids;
}

std::optional<QStringList> foldersOf(const QVariant &value)
{
    if (PlistValue::isAbsent(value) || value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList folders;
    for (const QVariant &folder : value.toList())
        folders.append(PlistValue::toString(folder));
    return folders;
}

} // namespace

quint32 RVFlickrTarget::classVersion()
{
    return s_classVersion.number([] { return RV_THIS_PLUGIN_BUNDLE(); });
}

QString RVFlickrTarget::classVersionString()
{
    return s_classVersion.text([] { return RV_THIS_PLUGIN_BUNDLE(); });
}

RVFlickrTarget::RVFlickrTarget() : m_deviceFileManager(std::make_shared<RVFlickrTargetFileManager>())
{
    m_deviceFileManager->setContext(RVFlickrContext::flickrContextWithAPIKey(RVPhotoServicesSettings::flickrAPIKey(),
                                                                             RVPhotoServicesSettings::flickrSharedSecret()));
    // Registered for this object's own file manager, as each destination creates one for itself.
    m_observer = RVNotificationCenter::defaultCenter().addObserver(
        QLatin1String(kFlickrTargetFileManagerDisconnected), m_deviceFileManager.get(),
        [this](const RVNotification &) { fileManagerDidDisconnect(); });
}

RVFlickrTarget::~RVFlickrTarget()
{
    // The callback captures this object, and the file manager is shared and may outlive it, so the
    // observer has to go first.
    RVNotificationCenter::defaultCenter().removeObserver(m_observer);
}

void RVFlickrTarget::init()
{
    RVGenericDevice::init();
    m_tokenExpired = false;
    // Not a no-op: the override also hands the id to the file manager, which names its mapping
    // lists by it.
    setInstanceId(instanceId());
    setKeepUpVersions(false);
    // Nothing has been asked yet, so an unconnected device reports ServerUnreachable until a token
    // test says otherwise.
    m_networkDown = true;
}

void RVFlickrTarget::initWithDictionary(const RVDictionary &dict)
{
    // The base reads the settings once (attachSettings, which checks the token once).
    m_initializing = true;
    RVGenericDevice::initWithDictionary(dict);
    m_initializing = false;
    setInstanceId(instanceId());
    setKeepUpVersions(false);
    // The one check of the initialization: attachSettings() skips its own while m_initializing is
    // set, and by now the instance id has reached the file manager.
    checkToken();
}

void RVFlickrTarget::setInstanceId(const QString &id)
{
    RVGenericDevice::setInstanceId(id);
    if (!m_deviceFileManager->setFlickrMappingPlistName(id) || !m_deviceFileManager->setiPhotoMappingPlistName(id))
        RVLOG_ERROR(QStringLiteral("The photo destination's instance id is not a plain name; nothing will be posted"));
}

void RVFlickrTarget::setMaxFilePathLength(quint32 length)
{
    RVGenericDevice::setMaxFilePathLength(length);
    m_deviceFileManager->setMaxFilePathLength(length);
}

void RVFlickrTarget::planRemoved()
{
    m_deviceFileManager->clearMapping();
}

// An absent key leaves the present value alone, so a change may carry just the keys it alters;
// albums and folders follow a rule of their own below. The lock keeps querySettings() from seeing
// a half-applied set. It ends with this method, before the callers run checkToken(), so readers
// don't wait for the token test.
void RVFlickrTarget::applySettings(const RVDictionary &dict, bool attaching)
{
    auto value = [&dict](const char *key) { return dict.value(QLatin1String(key)); };
    auto has = [&dict](const char *key) { return !PlistValue::isAbsent(dict.value(QLatin1String(key))); };
    auto text = [&](const char *key) { return PlistValue::toString(value(key)); };
    const QString when = attaching ? QStringLiteral("attaching") : QStringLiteral("modifying");
    std::lock_guard lock(m_mutex);
    if (has(RVDeviceCreatorUID))
        m_creatorUID = value(RVDeviceCreatorUID);
    else
        RVLOG_WARN(QStringLiteral("nil creator UID while %1 settings").arg(when));
    if (has(RVDeviceCreatorGID))
        m_creatorGID = value(RVDeviceCreatorGID);
    else
        RVLOG_WARN(QStringLiteral("nil creator GID while %1 settings").arg(when));
    if (has(RVDeviceFlickrToken)) {
        m_token = text(RVDeviceFlickrToken);
        m_deviceFileManager->setToken(m_token);
    } else {
        RVLOG_WARN(QStringLiteral("nil token while %1 settings").arg(when));
    }
    // Each row ties a key to the member that stores it and the setter that passes it on. A new
    // text setting needs a row here and a line in querySettings() with the same key.
    struct Field {
        const char *key;
        QString *member;
        void (RVFlickrTargetFileManager::*setter)(const QString &);
    } fields[] = {
        {"ContentType", &m_contentType, &RVFlickrTargetFileManager::setContentType},
        {"SafetyLevel", &m_safetyLevel, &RVFlickrTargetFileManager::setSafetyLevel},
        {"IsHidden", &m_isHidden, &RVFlickrTargetFileManager::setHidden},
        {"IsPublic", &m_isPublic, &RVFlickrTargetFileManager::setIsPublic},
        {"IsFriend", &m_isFriend, &RVFlickrTargetFileManager::setVisibleToFriends},
        {"IsFamily", &m_isFamily, &RVFlickrTargetFileManager::setVisibleToFamily},
    };
    for (const Field &field : fields) {
        if (!has(field.key))
            continue;
        *field.member = text(field.key);
        (m_deviceFileManager.get()->*field.setter)(*field.member);
    }
    if (has(RVDeviceFlickrCreatePhotoset)) {
        m_createPhotoset = PlistValue::toBool(value(RVDeviceFlickrCreatePhotoset));
        m_deviceFileManager->setCreatePhotoset(m_createPhotoset);
    }
    if (has(RVDeviceFlickrPhotosetName)) {
        m_photosetName = text(RVDeviceFlickrPhotosetName);
        m_deviceFileManager->setPhotosetName(m_photosetName);
    }
    if (has(RVDeviceFlickrUserName))
        m_userName = text(RVDeviceFlickrUserName);
    else
        RVLOG_WARN(QStringLiteral("nil user name while %1 settings").arg(when));
    if (has(RVDeviceFlickrBuddyIconUrl))
        m_buddyIconUrl = text(RVDeviceFlickrBuddyIconUrl);
    else
        RVLOG_WARN(QStringLiteral("nil buddy icon url while %1 settings").arg(when));
    if (has(RVDeviceFlickriPhotoSmartpickSelected)) {
        m_smartpickSelected = PlistValue::toBool(value(RVDeviceFlickriPhotoSmartpickSelected));
        m_deviceFileManager->setiPhotoSmartpickSelected(m_smartpickSelected);
    }
    // When attaching, a missing key means that nothing is selected and must clear the old choice;
    // when modifying, it means unchanged. With only "IsPublic" given, attaching passes nullopt to
    // the file manager, while modifying keeps the albums. The member holds the value as received,
    // for querySettings() to return.
    if (attaching || has(RVDeviceFlickriPhotoAlbumIds)) {
        m_albumIds = value(RVDeviceFlickriPhotoAlbumIds);
        m_deviceFileManager->setSelectediPhotoAlbumIds(albumIdsOf(m_albumIds));
    }
    if (attaching || has(RVDeviceFlickrFolders)) {
        m_folders = value(RVDeviceFlickrFolders);
        m_deviceFileManager->setSelectedFolders(foldersOf(m_folders));
    }
}

void RVFlickrTarget::attachSettings(const RVDictionary &dict)
{
    RVGenericDevice::attachSettings(dict);
    applySettings(dict, true);
    if (!m_initializing)
        checkToken();
}

void RVFlickrTarget::modifySettings(const RVDictionary &dict)
{
    RVGenericDevice::modifySettings(dict);
    applySettings(dict, false);
    checkToken();
}

// Without an answer only m_networkDown changes: silence says nothing about the token, so the
// connection and the last verdict stay.
void RVFlickrTarget::checkToken()
{
    const int validity = m_deviceFileManager->tokenIsValid();
    if (validity == 1) {
        m_tokenExpired = false;
        m_networkDown = false;
        setConnected(true);
        postConnected();
    } else if (validity == 0) {
        // Set before disconnect(), so that whoever reacts to its notification already finds
        // LoginRefused in connectionErrors().
        m_tokenExpired = true;
        disconnect();
    } else {
        m_networkDown = true;
    }
}

RVDictionary RVFlickrTarget::querySettings() const
{
    RVDictionary dict = RVGenericDevice::querySettings();
    std::lock_guard lock(m_mutex);
    auto put = [&dict](const char *key, const QVariant &value) {
        if (!PlistValue::isAbsent(value))
            dict.insert(QLatin1String(key), value);
    };
    // Leaves out null strings but keeps empty ones, so a text that was never set stays absent from
    // the result.
    auto putText = [&dict](const char *key, const QString &value) {
        if (!value.isNull())
            dict.insert(QLatin1String(key), value);
    };
    put(RVDeviceCreatorUID, m_creatorUID);
    put(RVDeviceCreatorGID, m_creatorGID);
    putText(RVDeviceFlickrToken, m_token);
    putText("ContentType", m_contentType);
    putText("IsHidden", m_isHidden);
    putText("IsPublic", m_isPublic);
    putText("IsFriend", m_isFriend);
    putText("IsFamily", m_isFamily);
    putText("SafetyLevel", m_safetyLevel);
    // The flags have no unset state and are therefore written even when no settings ever named
    // them.
    dict.insert(QLatin1String(RVDeviceFlickrCreatePhotoset), PlistValue::fromBool(m_createPhotoset));
    putText(RVDeviceFlickrPhotosetName, m_photosetName);
    putText(RVDeviceFlickrUserName, m_userName);
    putText(RVDeviceFlickrBuddyIconUrl, m_buddyIconUrl);
    dict.insert(QLatin1String(RVDeviceFlickriPhotoSmartpickSelected), PlistValue::fromBool(m_smartpickSelected));
    put(RVDeviceFlickriPhotoAlbumIds, m_albumIds);
    put(RVDeviceFlickrFolders, m_folders);
    dict.insert(QLatin1String(RVDeviceNotAuthorized), PlistValue::fromBool(m_tokenExpired.load()));
    return dict;
}

void RVFlickrTarget::connect()
{
    // An existing connection is announced again without a new token test, so a caller waiting for
    // the notification still gets one.
    if (isConnected()) {
        postConnected();
        return;
    }
    const int validity = m_deviceFileManager->tokenIsValid();
    // One answer sets both flags: 1 gives false and false, 0 gives true and false, -1 gives false
    // and true. A failure posts nothing; the caller reads it from connectionErrors().
    m_tokenExpired = validity == 0;
    m_networkDown = validity < 0;
    if (m_networkDown || m_tokenExpired) {
        setConnected(false);
        return;
    }
    setConnected(true);
    postConnected();
}

quint32 RVFlickrTarget::connectionErrors() const
{
    if (isConnected())
        return 0;
    // The refusal is tested first because both flags can be set: init() sets m_networkDown, and a
    // checkToken() answered with 0 leaves it set, yet the result must be LoginRefused. With
    // neither flag set, as after a plain disconnect(), the result is 0.
    if (m_tokenExpired.load())
        return RVPlanError::LoginRefused;
    return m_networkDown.load() ? RVPlanError::ServerUnreachable : 0u;
}

void RVFlickrTarget::disconnect()
{
    // Repeated calls thus post a single notification.
    if (!isConnected())
        return;
    setConnected(false);
    postDisconnected();
}

// The flags are renewed before the notification, so listeners can read the reason at once. A token
// that is still valid clears both flags, but the device stays disconnected until connect() or
// another token check.
void RVFlickrTarget::fileManagerDidDisconnect()
{
    setConnected(false);
    const int validity = m_deviceFileManager->tokenIsValid();
    m_tokenExpired = validity == 0;
    m_networkDown = validity < 0;
    postDisconnected();
}

QString RVFlickrTarget::UIPluginPath()
{
    // The path is worked out once; without a bundle it stays empty and the next call tries again.
    if (m_UIPluginPath.isEmpty()) {
        const auto bundle = RV_THIS_PLUGIN_BUNDLE();
        if (bundle)
            m_UIPluginPath = bundle->resourcePath() + QStringLiteral("/FlickrSetupUI.bundle");
    }
    return m_UIPluginPath;
}

// The caller shares ownership, so its copy stays usable after this device is gone.
std::shared_ptr<RVDeviceFileManagement> RVFlickrTarget::deviceFileManager() const
{
    return m_deviceFileManager;
}

RV_EXPORT_DEVICE_CLASS_VERSIONED(RVFlickrTarget, RVFlickrTarget::kClassId)
