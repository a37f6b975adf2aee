/*
 * Presents a WebDAV folder as a backup device by keeping the settings and leaving the connection
 * to a file manager. Settings arrive as a dictionary, pass through applySettings to the setters,
 * and each text setter stores its value under m_mutex before forwarding it to the manager. setUp
 * creates that manager and must run before connect(). The connected flag follows the manager's
 * state, both after connect and disconnect calls and when the manager announces a lost connection.
 */
#include "RVIDiskTarget.h"

#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/Utils/RVBundleSettings.h"
#include "kit/Utils/RVPathUtils.h"
#include "kit/devices/RVDevicePlugin.h"
#include "kit/devices/RVPluginClassVersion.h"
#include "kit/devices/RVDeviceSettingsReader.h"
#include "kit/filemanagers/RVWebDAVClient.h"
#include "kit/filemanagers/RViDiskFileManager.h"
#include "kit/filemanagers/RViDiskSession.h"
#include "kit/info/RVPlanError.h"
#include "platform/logging/RVLogger.h"
#include "platform/threads/RVLocked.h"

#include <QDir>

namespace {

RVPluginClassVersion s_classVersion;

// The server address in one canonical form, for comparisons.
QString canonicalAddress(const QString &address)
{
    // An address that parses becomes authority, slash and base path: "dav.example.org" with parts
    // "a" and "b" gives "dav.example.org/a/b", and with no parts "dav.example.org/". One that does
    // not parse is only trimmed and lowercased, so equal texts still compare equal.
    const auto parsed = RVWebDAVClient::parseServerAddress(address);
    if (!parsed)
        return address.trimmed().toLower();
    return parsed->authority + QLatin1Char('/') + parsed->basePath.join(QLatin1Char('/'));
}

} // namespace

quint32 RVIDiskTarget::classVersion()
{
    return s_classVersion.number([] { return RV_THIS_PLUGIN_BUNDLE(); });
}

QString RVIDiskTarget::classVersionString()
{
    return s_classVersion.text([] { return RV_THIS_PLUGIN_BUNDLE(); });
}

RVIDiskTarget::RVIDiskTarget() = default;

RVIDiskTarget::~RVIDiskTarget()
{
    // The observer's callback captures this object, so it must not outlive it. The token is unset
    // when setUp never ran.
    if (m_observerToken)
        RVNotificationCenter::defaultCenter().removeObserver(m_observerToken);
}

void RVIDiskTarget::setUp()
{
    // The manager exists before any setting is attached, so that every value reaches it.
    if (!m_fileManager) {
        // Created once even if setUp runs again, which also keeps the observer from being
        // registered twice.
        m_fileManager = RViDiskFileManager::fileManager();
        m_fileManager->setServerAddress(RVBundleSettings::internetDiskHost());
        m_observerToken = RVNotificationCenter::defaultCenter().addObserver(
            QLatin1String(kIDiskTargetFileManagerDisconnected), m_fileManager.get(),
            [this](const RVNotification &notification) { fileManagerDidDisconnect(notification.sender); });
    }
    {
        // Only a null address takes the default host; one that is already set survives another
        // setUp.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_serverAddress.isNull())
            m_serverAddress = RVBundleSettings::internetDiskHost();
    }
    setMaxFilenameLength(kMaxFileNameLength);
    setInvalidFilenameCharacters(QStringLiteral("/"));
    setConnected(false);
    configureDeviceRoot();
}

void RVIDiskTarget::init()
{
    RVGenericDevice::init();
    setUp();
}

void RVIDiskTarget::initWithDictionary(const RVDictionary &dict)
{
    // Unlike in init(), setUp comes before the base class here, so a setter reached while the
    // dictionary is read already has a manager to forward to.
    setUp();
    RVGenericDevice::initWithDictionary(dict);
    // Repeated after the base class has read the dictionary, so that these values win over
    // whatever it may have set.
    setMaxFilenameLength(kMaxFileNameLength);
    setInvalidFilenameCharacters(QStringLiteral("/"));
    setConnected(false);
}

void RVIDiskTarget::fileManagerDidDisconnect(const void *sender)
{
    if (sender != m_fileManager.get())
        return;
    // The flag is cleared before the announcement, so a listener that asks isConnected() gets the
    // new state.
    setConnected(false);
    postDisconnected();
}

void RVIDiskTarget::configureDeviceRoot()
{
    if (!m_fileManager)
        return;
    // With destination folder F and suffix "s" the root is "F/s", and with an empty suffix just F,
    // without a trailing slash. When the path component is switched off, the root is the suffix
    // alone, which may be empty.
    const QString suffix = destinationDirectorySuffix();
    QString root;
    if (doNotUseRavloPathComponent())
        root = suffix;
    else if (suffix.isEmpty())
        root = NSCommonRavloLocations::ravloBrevaneDestinationFolder();
    else
        root = NSCommonRavloLocations::ravloBrevaneDestinationFolder() + QLatin1Char('/') + suffix;
    m_fileManager->setDeviceRootPath(root);
}

// The root depends on both the suffix and the path-component flag, so either setter recomputes it
// and they can be called in any order.
void RVIDiskTarget::setDestinationDirectorySuffix(const QString &suffix)
{
    RVGenericDevice::setDestinationDirectorySuffix(suffix);
    configureDeviceRoot();
}

void RVIDiskTarget::setDoNotUseRavloPathComponent(bool value)
{
    RVGenericDevice::setDoNotUseRavloPathComponent(value);
    configureDeviceRoot();
}

void RVIDiskTarget::setMaxFilePathLength(quint32 length)
{
    RVGenericDevice::setMaxFilePathLength(length);
    if (m_fileManager)
        m_fileManager->setMaxFilePathLength(length);
}

// Each setting is kept here and handed on to the file manager, when there is one.
#define RV_IDISK_TARGET_FIELD(setter, getter, field, forward)                                                          \
    void RVIDiskTarget::setter(const QString &value)                                                                   \
    {                                                                                                                  \
        RVLocked::write(m_mutex, field, value);                                                                        \
        if (m_fileManager)                                                                                             \
            m_fileManager->forward(value);                                                                             \
    }                                                                                                                  \
    QString RVIDiskTarget::getter() const { return RVLocked::read(m_mutex, field); }

// The manager is called after the locked write, not inside it. Two settings go by another name
// there: the member name is passed to setName and the destination path to setRootPath.
RV_IDISK_TARGET_FIELD(setApplicationID, applicationID, m_applicationID, setApplicationID)
RV_IDISK_TARGET_FIELD(setApplicationName, applicationName, m_applicationName, setApplicationName)
RV_IDISK_TARGET_FIELD(setPassword, password, m_password, setPassword)
RV_IDISK_TARGET_FIELD(setMemberName, memberName, m_memberName, setName)
RV_IDISK_TARGET_FIELD(setDestinationPath, destinationPath, m_destinationPath, setRootPath)
RV_IDISK_TARGET_FIELD(setServerAddress, serverAddress, m_serverAddress, setServerAddress)
#undef RV_IDISK_TARGET_FIELD

void RVIDiskTarget::setCreatorUID(qint32 uid) { RVLocked::write(m_mutex, m_creatorUID, uid); }
qint32 RVIDiskTarget::creatorUID() const { return RVLocked::read(m_mutex, m_creatorUID); }
void RVIDiskTarget::setCreatorGID(qint32 gid) { RVLocked::write(m_mutex, m_creatorGID, gid); }
qint32 RVIDiskTarget::creatorGID() const { return RVLocked::read(m_mutex, m_creatorGID); }

void RVIDiskTarget::applySettings(const RVDictionary &dict, const char *verb)
{
    const RVDeviceSettingsReader settings(dict, verb, RVLogger::Warn);
    // A key for which the reader returns no value leaves the current setting alone, so a partial
    // dictionary changes just the settings it holds.
    auto take = [&](const char *key, const char *what, void (RVIDiskTarget::*setter)(const QString &)) {
        if (const auto value = settings.text(key, what))
            (this->*setter)(*value);
    };
    take(RVDeviceiDiskApplicationID, "application ID", &RVIDiskTarget::setApplicationID);
    take(RVDeviceiDiskApplicationName, "application name", &RVIDiskTarget::setApplicationName);
    take(RVDeviceDestinationPassword, "password", &RVIDiskTarget::setPassword);
    take(RVDeviceDestinationUserName, "user name", &RVIDiskTarget::setMemberName);
    take(RVDeviceDestinationDirectory, "destination path", &RVIDiskTarget::setDestinationPath);
    if (const auto uid = settings.int32(RVDeviceCreatorUID, "creator UID"))
        setCreatorUID(*uid);
    if (const auto gid = settings.int32(RVDeviceCreatorGID, "creator GID"))
        setCreatorGID(*gid);
    // The address is parsed before it is accepted; an unusable one is logged without its text, and
    // the previous address stays in force.
    if (const auto address = settings.text(RVDeviceDestinationHost)) {
        if (RVWebDAVClient::parseServerAddress(*address))
            setServerAddress(*address);
        else
            RVLOG_WARN(QStringLiteral("Unusable server address while %1 settings").arg(settings.verb()));
    }
}

void RVIDiskTarget::attachSettings(const RVDictionary &dict)
{
    RVGenericDevice::attachSettings(dict);
    applySettings(dict, "attaching");
}

void RVIDiskTarget::modifySettings(const RVDictionary &dict)
{
    RVGenericDevice::modifySettings(dict);
    applySettings(dict, "modifying");
}

RVDictionary RVIDiskTarget::querySettings() const
{
    RVDictionary dict = RVGenericDevice::querySettings();
    // The fields are read directly below because the getters go through this same mutex, which a
    // thread must not lock twice.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto put = [&dict](const char *key, const QString &value) {
        // A null string was never set and is left out, while an empty one is written, so the two
        // stay distinct for whoever reads the dictionary.
        if (!value.isNull())
            dict.insert(QLatin1String(key), value);
    };
    put(RVDeviceiDiskApplicationID, m_applicationID);
    put(RVDeviceiDiskApplicationName, m_applicationName);
    put(RVDeviceDestinationUserName, m_memberName);
    put(RVDeviceDestinationPassword, m_password);
    put(RVDeviceDestinationDirectory, m_destinationPath);
    put(RVDeviceDestinationHost, m_serverAddress);
    dict.insert(QLatin1String(RVDeviceCreatorUID), PlistValue::fromInt32(m_creatorUID));
    dict.insert(QLatin1String(RVDeviceCreatorGID), PlistValue::fromInt32(m_creatorGID));
    return dict;
}

void RVIDiskTarget::connect()
{
    if (!isConnected()) {
        // The manager's own values are the ones set through this device (see the setters).
        m_fileManager->connect();
        // The manager decides whether the attempt worked. On failure nothing is posted, and
        // connectionErrors() gives the reason. A call made while already connected skips the
        // attempt but still posts.
        setConnected(m_fileManager->isConnected());
        if (!isConnected())
            return;
    }
    postConnected();
}

quint32 RVIDiskTarget::connectionErrors() const
{
    // Zero means no error to report, which also covers a device that has no manager yet.
    if (isConnected() || !m_fileManager)
        return 0;
    switch (m_fileManager->connectResult()) {
    case RViDiskSession::CredentialsValid:
        return 0;
    case RViDiskSession::CredentialsInvalid:
    // Missing account details are reported like refused ones, as a login error.
    case RViDiskFileManager::ConnectAccountIncomplete:
        return RVPlanError::LoginRefused;
    case RViDiskSession::CredentialsTimeout:
        return RVPlanError::OperationTimeout;
    case RViDiskSession::CredentialsUntrusted:
        return RVPlanError::UntrustedCertificate;
    // Any result not named above counts as an unreachable server.
    default:
        return RVPlanError::ServerUnreachable;
    }
}

void RVIDiskTarget::disconnect()
{
    if (!isConnected())
        return;
    m_fileManager->disconnect();
    // The state is read back from the manager, so the disconnection is posted only if it really
    // took place.
    setConnected(m_fileManager->isConnected());
    if (!isConnected())
        postDisconnected();
}

std::shared_ptr<RVDeviceFileManagement> RVIDiskTarget::deviceFileManager() const
{
    return m_fileManager;
}

bool RVIDiskTarget::deviceBackupDestinationsOverlap(const RVGenericDevice &other) const
{
    const auto *disk = dynamic_cast<const RVIDiskTarget *>(&other);
    if (!disk || disk == this)
        return false;
    // Only the same folder tree of the same account on the same server can nest.
    const QString member = memberName();
    // An empty account name never matches; otherwise two devices without an account would look
    // like the same one.
    if (member.isEmpty() || member != disk->memberName()
        || canonicalAddress(serverAddress()) != canonicalAddress(disk->serverAddress()))
        return false;
    // Rooting and cleaning make different spellings comparable: "Backups/" and "Backups" both
    // become "/Backups", and an empty path becomes "/", the whole disk.
    const auto rooted = [](const QString &folder) { return QDir::cleanPath(QLatin1Char('/') + folder); };
    return RVPathUtils::path_isDescendantOfPath(rooted(destinationPath()), rooted(disk->destinationPath()), true);
}

QString RVIDiskTarget::UIPluginPath()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only a found path is kept: without a bundle the result is empty and the next call looks
    // again.
    if (m_UIPluginPath.isEmpty()) {
        const auto bundle = RV_THIS_PLUGIN_BUNDLE();
        if (bundle)
            m_UIPluginPath = bundle->resourcePath() + QStringLiteral("/IDiskSetupUI.bundle");
    }
    return m_UIPluginPath;
}

RV_EXPORT_DEVICE_CLASS_VERSIONED(RVIDiskTarget, RVIDiskTarget::kClassId)
