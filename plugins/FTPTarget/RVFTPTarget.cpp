/*
 * Keeps the settings of an FTP destination and drives one file manager that does the transfers.
 * Settings come in through attachSettings() or modifySettings(), are stored by applySettings()
 * under m_stateMutex and are then pushed to the manager by configureFileManager(). Both init
 * methods call setUp() first, so that the manager and the observer of its disconnections exist
 * before the base class begins. The connected state changes in connect() and disconnect(), and
 * also when the manager reports a lost connection.
 */
#include "RVFTPTarget.h"

#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/devices/RVDevicePlugin.h"
#include "kit/devices/RVPluginClassVersion.h"
#include "kit/devices/RVDeviceSettingsReader.h"
#include "kit/info/RVPlanError.h"
#include "platform/logging/RVLogger.h"

#include <utility>

namespace {

RVPluginClassVersion s_classVersion;

// Joins two paths into one without leading, trailing or doubled slashes: "/a//b/" and "c/" give
// "a/b/c". An empty side adds no slash, and two empty sides give an empty path.
QString joinPath(const QString &a, const QString &b)
{
    const QString left = a.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
    const QString right = b.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
    if (left.isEmpty())
        return right;
    if (right.isEmpty())
        return left;
    return left + QLatin1Char('/') + right;
}

} // namespace

quint32 RVFTPTarget::classVersion()
{
    return s_classVersion.number([] { return RV_THIS_PLUGIN_BUNDLE(); });
}

QString RVFTPTarget::classVersionString()
{
    return s_classVersion.text([] { return RV_THIS_PLUGIN_BUNDLE(); });
}

RVFTPTarget::RVFTPTarget() = default;

RVFTPTarget::~RVFTPTarget()
{
    // The observer goes first: its handler captures this, and the disconnection below must not
    // call it while the object is being destroyed.
    if (m_observer)
        RVNotificationCenter::defaultCenter().removeObserver(std::exchange(m_observer, 0));
    if (m_fileManager)
        m_fileManager->disconnect();
}

void RVFTPTarget::setUp()
{
    // The manager exists before any setting arrives, so every setting reaches it.
    if (!m_fileManager)
        m_fileManager = std::make_shared<RVFTPDeviceFileManager>();
    // A second init keeps the existing observer; two of them would handle each lost connection
    // twice.
    if (!m_observer) {
        m_observer = RVNotificationCenter::defaultCenter().addObserver(
            QLatin1String(kFTPDeviceFileManagerDisconnected), m_fileManager.get(), [this](const RVNotification &) {
                // A notification that comes when the target already counts as disconnected is
                // dropped, so this handler does not announce the same loss again.
                if (!isConnected())
                    return;
                setConnected(false);
                postDisconnected();
            });
    }
    setConnected(false);
}

void RVFTPTarget::setFilenameLimits()
{
    setMaxFilenameLength(255);
    setInvalidFilenameCharacters(QStringLiteral("/"));
}

void RVFTPTarget::init()
{
    setUp();
    RVGenericDevice::init();
    // Runs after the base class's initialization, so these limits are the ones that remain.
    setFilenameLimits();
    configureFileManager();
}

void RVFTPTarget::initWithDictionary(const RVDictionary &dict)
{
    setUp();
    RVGenericDevice::initWithDictionary(dict);
    setFilenameLimits();
    configureFileManager();
}

// With "/backups/" as the destination and "Docs" as the suffix this gives "backups/Ravlo/Docs", or
// "backups/Docs" when the component is switched off. There is no leading slash, since the path is
// relative to the login folder.
QString RVFTPTarget::deviceRootPath() const
{
    QString folder;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        folder = m_destinationDirectory;
    }
    if (!doNotUseRavloPathComponent())
        folder = joinPath(folder, NSCommonRavloLocations::ravloBrevaneDestinationFolder());
    return joinPath(folder, destinationDirectorySuffix());
}

// Hands the current settings to the manager. It takes m_stateMutex itself, and so must not be
// called with that mutex held.
void RVFTPTarget::configureFileManager()
{
    if (!m_fileManager)
        return;
    QString host, user, password;
    bool secure = false;
    qint32 uid = 0, gid = 0;
    bool ids = false;
    {
        // Copied under the lock and used after it is released: deviceRootPath() below locks the
        // same non-recursive mutex and would deadlock inside this block.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        host = m_host;
        user = m_userName;
        password = m_password;
        secure = m_protocolType.compare(QLatin1String("ftps"), Qt::CaseInsensitive) == 0;
        uid = m_creatorUID;
        gid = m_creatorGID;
        ids = m_hasCreatorIds;
    }
    m_fileManager->setHost_username_password(host, user, password);
    m_fileManager->setSecure(secure);
    m_fileManager->setDeviceRootPath(deviceRootPath());
    // Without configured ids the manager is left alone; the members' initial 0 would otherwise be
    // passed on as if it had been chosen.
    if (ids) {
        m_fileManager->setUID(uid);
        m_fileManager->setGID(gid);
    }
}

void RVFTPTarget::setDestinationDirectorySuffix(const QString &suffix)
{
    RVGenericDevice::setDestinationDirectorySuffix(suffix);
    // The suffix is part of deviceRootPath(), so the manager needs the new root at once. The same
    // holds for the path component below.
    configureFileManager();
}

void RVFTPTarget::setDoNotUseRavloPathComponent(bool value)
{
    RVGenericDevice::setDoNotUseRavloPathComponent(value);
    configureFileManager();
}

void RVFTPTarget::setMaxFilePathLength(quint32 length)
{
    RVGenericDevice::setMaxFilePathLength(length);
    if (m_fileManager)
        m_fileManager->setMaxFilePathLength(length);
}

// A setting that is absent from the dictionary leaves its field as it was, so a partial dictionary
// changes only what it names. The verb goes into log messages.
void RVFTPTarget::applySettings(const RVDictionary &dict, const char *verb)
{
    const RVDeviceSettingsReader settings(dict, verb, RVLogger::Info);
    bool elsewhere = false;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // Taken before any assignment, to tell afterwards whether the connection now points
        // elsewhere. The creator ids are left out on purpose of this comparison: a change of owner
        // needs no new connection.
        const QStringList before{m_host, m_userName, m_password, m_destinationDirectory, m_protocolType};
        if (const auto host = settings.text(RVDeviceDestinationHost, "host"))
            m_host = *host;
        if (const auto user = settings.text(RVDeviceDestinationUserName, "user name"))
            m_userName = *user;
        if (const auto password = settings.text(RVDeviceDestinationPassword, "password"))
            m_password = *password;
        if (const auto folder = settings.text(RVDeviceDestinationDirectory, "destination path"))
            m_destinationDirectory = *folder;
        if (const auto protocol = settings.text(RVDeviceDestinationProtocolType)) {
            // Stored in lower case, which isSecureProtocol() relies on for its exact comparison:
            // "FTPS" is kept as "ftps". An unknown type leaves the previous one in force.
            const QString type = protocol->toLower();
            if (type == QLatin1String("ftp") || type == QLatin1String("ftps"))
                m_protocolType = type;
            else
                RVLOG_ERROR(QStringLiteral("Unknown protocol type %1 while %2 settings; kept %3").arg(type, settings.verb(), m_protocolType));
        }
        if (const auto uid = settings.int32(RVDeviceCreatorUID)) {
            m_creatorUID = *uid;
            m_hasCreatorIds = true;
        }
        if (const auto gid = settings.int32(RVDeviceCreatorGID)) {
            m_creatorGID = *gid;
            m_hasCreatorIds = true;
        }
        elsewhere = before != QStringList{m_host, m_userName, m_password, m_destinationDirectory, m_protocolType};
    }
    // After the block above, because this call locks m_stateMutex again, and before
    // reconnectSoon(), so that the new connection finds the new settings.
    configureFileManager();
    // Another server, account or folder: the connection to the old one ends before anything more
    // is written through it (told as a lost connection, on a thread of its own: this runs under
    // the plan's lock), and the next one is made with the new settings.
    if (elsewhere && m_fileManager)
        m_fileManager->reconnectSoon();
}

void RVFTPTarget::attachSettings(const RVDictionary &dict)
{
    RVGenericDevice::attachSettings(dict);
    applySettings(dict, "attaching");
}

void RVFTPTarget::modifySettings(const RVDictionary &dict)
{
    RVGenericDevice::modifySettings(dict);
    applySettings(dict, "modifying");
}

// Adds this class's settings to those of the base class, under the same keys that applySettings()
// reads.
RVDictionary RVFTPTarget::querySettings() const
{
    RVDictionary dict = RVGenericDevice::querySettings();
    std::lock_guard<std::mutex> lock(m_stateMutex);
    dict.insert(QLatin1String(RVDeviceDestinationHost), m_host);
    dict.insert(QLatin1String(RVDeviceDestinationUserName), m_userName);
    dict.insert(QLatin1String(RVDeviceDestinationPassword), m_password);
    dict.insert(QLatin1String(RVDeviceDestinationDirectory), m_destinationDirectory);
    dict.insert(QLatin1String(RVDeviceDestinationProtocolType), m_protocolType);
    dict.insert(QLatin1String(RVDeviceCreatorUID), PlistValue::fromInt32(m_creatorUID));
    dict.insert(QLatin1String(RVDeviceCreatorGID), PlistValue::fromInt32(m_creatorGID));
    return dict;
}

QString RVFTPTarget::host() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_host;
}

QString RVFTPTarget::userName() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_userName;
}

QString RVFTPTarget::destinationDirectory() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_destinationDirectory;
}

bool RVFTPTarget::isSecureProtocol() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_protocolType == QLatin1String("ftps");
}

// Announces the connection even when it already stood, so a caller waiting for the notification
// gets one either way. A failed attempt returns without any notification; connectionErrors() then
// tells the reason.
void RVFTPTarget::connect()
{
    if (!isConnected()) {
        if (!m_fileManager)
            return;
        // Pushes the settings once more, so the attempt uses the current ones whichever path
        // changed them.
        configureFileManager();
        if (!m_fileManager->connect())
            return;
        setConnected(true);
    }
    postConnected();
}

// Translates the manager's last error into the plan's error bits. While connected it answers 0,
// whatever an earlier attempt left behind.
quint32 RVFTPTarget::connectionErrors() const
{
    if (isConnected() || !m_fileManager)
        return 0;
    switch (m_fileManager->ftpError()) {
    case RVFTPSession::kOK:
        return 0;
    case RVFTPSession::kLoginRefused:
        return RVPlanError::LoginRefused;
    case RVFTPSession::kTimeout:
        return RVPlanError::OperationTimeout;
    case RVFTPSession::kUntrustedCertificate:
        return RVPlanError::UntrustedCertificate;
    default:
        // Every error without a case of its own counts as an unreachable server.
        return RVPlanError::ServerUnreachable;
    }
}

void RVFTPTarget::disconnect()
{
    // Nothing is announced for a target that was not connected.
    if (!isConnected())
        return;
    if (m_fileManager)
        m_fileManager->disconnect();
    setConnected(false);
    postDisconnected();
}

// True when this folder is the other target's folder or lies below it, on the same host and
// account. With "a/b/c" here and "a/b" there it is true; with the two swapped the size check makes
// it false. Host names ignore case, user names do not.
bool RVFTPTarget::deviceBackupDestinationsOverlap(const RVGenericDevice &other) const
{
    const auto *ftp = dynamic_cast<const RVFTPTarget *>(&other);
    if (!ftp)
        return false;
    if (host().compare(ftp->host(), Qt::CaseInsensitive) != 0 || userName() != ftp->userName())
        return false;
    const QStringList mine = destinationDirectory().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList theirs = ftp->destinationDirectory().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (theirs.size() > mine.size())
        return false;
    // Compared by whole components, so "a/bc" does not count as lying below "a/b". An empty folder
    // on the other side, the login folder, contains every folder of the account.
    return mine.mid(0, theirs.size()) == theirs;
}

RV_EXPORT_DEVICE_CLASS_VERSIONED(RVFTPTarget, RVFTPTarget::kClassId)
