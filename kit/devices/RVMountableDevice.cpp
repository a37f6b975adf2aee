/*
 * Ties a destination folder to the mounted volume that carries it and keeps a file manager in step
 * with the folder's paths. connect() looks the stored mount path up in the mount table, while
 * events from the mount monitor connect or disconnect the device as volumes come, go or move. Both
 * routes share the paths, the mount id and the connected flag under m_stateMutex, and post
 * notifications after releasing it. setUp() has to run before settings are loaded, since the
 * setters forward values to the file manager it creates. The last methods measure the longest
 * usable path by creating trial folders.
 */
#include "kit/devices/RVMountableDevice.h"

#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/Utils/NSRavloStringUtils.h"
#include "platform/mounts/RVMountTable.h"
#include "platform/plist/PropertyList.h"
#include "platform/logging/RVLogger.h"

#include <QDir>
#include <QFileInfo>

#include <utility>


namespace {

const QString kDeviceInfoKey = QStringLiteral("DeviceInfo");

// Cleans the joined path, so a doubled slash does no harm: "/mnt/disk" and "/Backups" give
// "/mnt/disk/Backups". With an empty second part the first is returned unchanged.
QString joinPath(const QString &a, const QString &b)
{
    if (b.isEmpty())
        return a;
    return QDir::cleanPath(a + QLatin1Char('/') + b);
}

} // namespace

RVMountableDevice::RVMountableDevice() = default;

RVMountableDevice::~RVMountableDevice()
{
    // Waits for a mount event being handled on the monitor's thread: none reaches a dead device.
    stopObservingMounts();
}

// The token is zeroed as it is taken, so the base destructor's call does nothing after a subclass
// has already made one. Do not call this with m_stateMutex held: it waits for a running event
// handler, which may itself need that mutex.
void RVMountableDevice::stopObservingMounts()
{
    const RVMountMonitor::Token token = std::exchange(m_monitorToken, 0);
    if (token)
        RVMountMonitor::sharedInstance().removeObserver(token);
}

void RVMountableDevice::setUp()
{
    if (!m_fileManager)
        m_fileManager = RVMountableDeviceFileManager::fileManager();
    setConnected(false);
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_volumeMountId = -1;
    }
    // Token 0 means not registered, so a repeated init does not add a second observer. The
    // callback keeps a bare pointer to this device, which is why the destructor must unregister
    // it.
    if (!m_monitorToken)
        m_monitorToken = RVMountMonitor::sharedInstance().addObserver(
            [this](const RVMountEvent &event) { handleMountEvent(event); });
}

void RVMountableDevice::init()
{
    RVGenericDevice::init();
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_destinationDirectory.clear();
        m_destinationMountPath.clear();
    }
    setUp();
}

void RVMountableDevice::initWithDictionary(const RVDictionary &dict)
{
    // Comes first because loading the settings pushes paths and owner ids into the file manager,
    // and the setters skip that step while there is none.
    setUp();
    RVGenericDevice::initWithDictionary(dict);
    // Loading the mount path may have set the flag if the volume is already mounted; the device
    // still starts out unconnected.
    setConnected(false);
}

// Compares the path as an exact string. Searching from the end makes the last entry win when a
// path is listed more than once; mountId is written just on a match.
bool RVMountableDevice::isMountPoint(const QString &path, int *mountId)
{
    if (path.isEmpty())
        return false;
    // The table as it is now: the monitor's thread may not have seen the latest change yet.
    const QList<RVVolumeInfo> table = RVMountTable::read();
    for (auto it = table.crbegin(); it != table.crend(); ++it) {
        if (it->mountPoint == path) {
            if (mountId)
                *mountId = it->mountId;
            return true;
        }
    }
    return false;
}

void RVMountableDevice::connect()
{
    int mountId = -1;
    const bool mounted = isMountPoint(destinationMountPath(), &mountId);
    {
        // The mount id and the flag change under one lock, so the monitor's thread cannot match a
        // disappearing volume against half of the update.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_volumeMountId = mounted ? mountId : -1;
        setConnected(mounted);
    }
    if (mounted)
        postConnected();
}

void RVMountableDevice::disconnect()
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        setConnected(false);
        m_volumeMountId = -1;
    }
    // Posted outside the lock, so an observer that runs during the post can call getters that take
    // the same mutex. It is posted even if the device was not connected.
    postDisconnected();
}

QString RVMountableDevice::deviceRootPath() const
{
    const QString suffix = destinationDirectorySuffix();
    return doNotUseRavloPathComponent() ? suffix : joinPath(NSCommonRavloLocations::ravloBrevaneDestinationFolder(), suffix);
}

void RVMountableDevice::configureFileManager()
{
    // The folders only: the owner ids reach the manager through their own setters, so a
    // device without them leaves the manager with the process's ids.
    if (!m_fileManager)
        return;
    // The paths are copied under the lock and handed over after its release, so the file manager
    // is not called with the mutex held.
    QString root, mount;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        root = m_destinationDirectory;
        mount = m_destinationMountPath;
    }
    m_fileManager->setRootPath(root);
    m_fileManager->setDeviceRootPath(deviceRootPath());
    m_fileManager->setMountPath(mount);
}

void RVMountableDevice::setDestinationDirectorySuffix(const QString &suffix)
{
    RVGenericDevice::setDestinationDirectorySuffix(suffix);
    configureFileManager();
}

void RVMountableDevice::setDestinationDirectory(const QString &path)
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_destinationDirectory = path;
    }
    configureFileManager();
}

void RVMountableDevice::setDestinationMountPath(const QString &path)
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // A different path recomputes the flag from the mount table, without a notification;
        // setting the same path again leaves the connection state alone. isMountPoint() takes no
        // device lock, so calling it here cannot deadlock.
        if (path != m_destinationMountPath) {
            m_destinationMountPath = path;
            setConnected(isMountPoint(path, nullptr));
        }
    }
    configureFileManager();
}

void RVMountableDevice::setCreatorUID(qint32 uid)
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_creatorUID = uid;
    }
    if (m_fileManager)
        m_fileManager->setUID(uid);
}

void RVMountableDevice::setCreatorGID(qint32 gid)
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_creatorGID = gid;
    }
    if (m_fileManager)
        m_fileManager->setGID(gid);
}

void RVMountableDevice::setMaxFilePathLength(quint32 length)
{
    RVGenericDevice::setMaxFilePathLength(length);
    if (m_fileManager)
        m_fileManager->setMaxFilePathLength(length);
}

QString RVMountableDevice::destinationDirectory() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_destinationDirectory;
}

QString RVMountableDevice::destinationMountPath() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_destinationMountPath;
}

qint32 RVMountableDevice::creatorUID() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_creatorUID;
}

qint32 RVMountableDevice::creatorGID() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_creatorGID;
}

// A missing key keeps the current value and is just logged; verb serves the log text alone.
void RVMountableDevice::applyMountSettings(const RVDictionary &dict, const char *verb)
{
    const QString how = QString::fromLatin1(verb);
    const QVariant directory = dict.value(QLatin1String(RVDeviceDestinationDirectory));
    if (!PlistValue::isAbsent(directory))
        setDestinationDirectory(PlistValue::toString(directory));
    else
        RVLOG_INFO(QStringLiteral("nil device destination directory while %1 settings").arg(how));
    const QVariant mount = dict.value(QLatin1String(RVDeviceMountPath));
    if (!PlistValue::isAbsent(mount))
        setDestinationMountPath(PlistValue::toString(mount));
    else
        RVLOG_INFO(QStringLiteral("nil device mount path while %1 settings").arg(how));
    const QVariant uid = dict.value(QLatin1String(RVDeviceCreatorUID));
    if (!PlistValue::isAbsent(uid))
        setCreatorUID(PlistValue::toInt32(uid));
    else
        RVLOG_INFO(QStringLiteral("nil creator UID while %1 settings").arg(how));
    const QVariant gid = dict.value(QLatin1String(RVDeviceCreatorGID));
    if (!PlistValue::isAbsent(gid))
        setCreatorGID(PlistValue::toInt32(gid));
    else
        RVLOG_INFO(QStringLiteral("nil creator GID while %1 settings").arg(how));
}

void RVMountableDevice::attachSettings(const RVDictionary &dict)
{
    // The base goes first so that the suffix and the path-component flag are in place when the
    // path setters below push deviceRootPath() to the file manager.
    RVGenericDevice::attachSettings(dict);
    applyMountSettings(dict, "attaching");
}

void RVMountableDevice::modifySettings(const RVDictionary &dict)
{
    RVGenericDevice::modifySettings(dict);
    applyMountSettings(dict, "modifying");
}

RVDictionary RVMountableDevice::querySettings() const
{
    RVDictionary dict = RVGenericDevice::querySettings();
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // Tests for null, not empty: a path that was never set is left out, while one set to an empty
    // string is written.
    if (!m_destinationDirectory.isNull())
        dict.insert(QLatin1String(RVDeviceDestinationDirectory), m_destinationDirectory);
    if (!m_destinationMountPath.isNull())
        dict.insert(QLatin1String(RVDeviceMountPath), m_destinationMountPath);
    dict.insert(QLatin1String(RVDeviceCreatorUID), PlistValue::fromInt32(m_creatorUID));
    dict.insert(QLatin1String(RVDeviceCreatorGID), PlistValue::fromInt32(m_creatorGID));
    return dict;
}

// True when the other device's path equals this one's or is a leading part of it, compared by
// whole components, so "a" does not match "ab". The test is one-way: with mount "/m", this
// directory "/m/a/b" and the other "/m/a", the lists m,m,a,b and m,m,a give true; with the devices
// swapped the longer list gives false.
bool RVMountableDevice::deviceBackupDestinationsOverlap(const RVGenericDevice &other) const
{
    const auto *mountable = dynamic_cast<const RVMountableDevice *>(&other);
    if (!mountable)
        return false;
    const QStringList mine = (destinationMountPath() + QLatin1Char('/') + destinationDirectory()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList theirs =
        (mountable->destinationMountPath() + QLatin1Char('/') + mountable->destinationDirectory()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (theirs.size() > mine.size())
        return false;
    return mine.mid(0, theirs.size()) == theirs;
}

void RVMountableDevice::handleMountEvent(const RVMountEvent &event)
{
    switch (event.type) {
    case RVMountEvent::Type::Appeared:
        if (!isConnected() && volumeAppeared(event.volume))
            postConnected();
        break;
    case RVMountEvent::Type::Disappeared:
        if (volumeDisappeared(event.volume))
            postDisconnected();
        break;
    case RVMountEvent::Type::Moved:
        // The old place is released first: that clears the connected flag, which would otherwise
        // keep the new place from being examined.
        if (volumeDisappeared(event.previous))
            postDisconnected();
        if (!isConnected() && volumeAppeared(event.volume))
            postConnected();
        break;
    }
}

// Looks for this device's plan folder on the new volume and, if the stored id matches, moves both
// paths there. It returns true just when it connected the device, and leaves the notification to
// the caller.
bool RVMountableDevice::volumeAppeared(const RVVolumeInfo &volume)
{
    const QString newMount = volume.mountPoint;
    const QString directory = destinationDirectory();
    const QString mount = destinationMountPath();
    if (newMount.isEmpty() || mount.isEmpty() || directory.size() < mount.size() || !directory.startsWith(mount))
        return false;
    // The part below the old mount is carried over to the new one: mount "/mnt/a", directory
    // "/mnt/a/Backups" and new mount "/mnt/b" give "/mnt/b/Backups".
    const QString relative = directory.mid(mount.size());
    QString planFolder = joinPath(newMount, relative);
    if (!doNotUseRavloPathComponent())
        planFolder = joinPath(planFolder, NSCommonRavloLocations::ravloBrevaneDestinationFolder());
    planFolder = joinPath(planFolder, destinationDirectorySuffix());
    const QString settingsPath = joinPath(planFolder, NSCommonRavloLocations::ravloBrevaneSettingsFileName());
    if (!QFileInfo(settingsPath).isFile())
        return false;
    PropertyList::ReadLimits limits;
    limits.maxBytes = 4 * 1024 * 1024;
    const RVDictionary settings = PlistValue::toDictionary(PropertyList::readFile(settingsPath, limits));
    const QString storedId =
        PlistValue::toString(PlistValue::toDictionary(settings.value(kDeviceInfoKey)).value(QLatin1String(RVDeviceInstanceId)));
    // An empty stored id is refused on its own, or it would match a device whose own id is empty.
    // A folder with the same path but another plan's id is not taken over.
    if (storedId.isEmpty() || storedId != instanceId())
        return false;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_destinationMountPath = newMount;
        m_destinationDirectory = joinPath(newMount, relative);
        m_volumeMountId = volume.mountId;
        setConnected(true);
    }
    // Must follow the release of the lock, because it takes the same non-recursive mutex.
    configureFileManager();
    RVLOG_INFO(QStringLiteral("Destination of device %1 found on the volume mounted at %2").arg(instanceId(), newMount));
    return true;
}

// Matches by mount id, not path, so the loss of another volume once mounted at the same place is
// ignored. The stored paths stay as they are, since volumeAppeared() needs them to find the folder
// when the volume returns.
bool RVMountableDevice::volumeDisappeared(const RVVolumeInfo &volume)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (!isConnected() || m_volumeMountId < 0 || volume.mountId != m_volumeMountId)
        return false;
    m_volumeMountId = -1;
    setConnected(false);
    return true;
}

// Relies on generateRand() giving 16 characters a call: length 31 takes one whole piece and 15
// characters of another.
QString RVMountableDevice::generateRandOfLength(int length)
{
    QString digits;
    for (int i = 0; i < length / 16; ++i)
        digits += NSRavloStringUtils::generateRand();
    digits += NSRavloStringUtils::generateRand().left(length % 16);
    return digits;
}

// The length counts the slashes. For 100 with components of 31, three pieces of 32 make 96 and the
// rest of 4 becomes a slash and three characters.
QString RVMountableDevice::generatePathWithLength(int length, int componentLength, bool hidden)
{
    QString path;
    if (length <= 0 || componentLength <= 0)
        return path;
    const int components = length / (componentLength + 1);
    for (int i = 0; i < components; ++i)
        path += QLatin1Char('/') + generateRandOfLength(componentLength);
    const int rest = length % (componentLength + 1);
    // A rest of 1 would be a bare slash, so it is dropped and the path comes out one character
    // short: 65 gives 64.
    if (rest > 1)
        path += QLatin1Char('/') + generateRandOfLength(rest - 1);
    // The first character of the first name is replaced by a dot, not preceded by one, so the
    // length does not change.
    if (hidden && path.size() > 1)
        path.replace(0, 2, QStringLiteral("/."));
    return path;
}

bool RVMountableDevice::testPath(const QString &path)
{
    if (!m_fileManager || !m_fileManager->createRecursiveDirectoryAtPath(path))
        return false;
    const bool exists = m_fileManager->existsDirectory(path);
    m_fileManager->deleteRecursiveDirectoryAtPath(path);   // result ignored: the probe is over
    return exists;
}

// Finds the limit by trial, so it writes to the destination and can be slow. It returns 0 when
// even the short base path cannot be created, and does not store the result.
quint32 RVMountableDevice::retrieveMaxFilePathLength()
{
    const QString base = generatePathWithLength(31, 31, true);
    if (!testPath(base))
        return 0;
    // The file manager is known to exist here, because testPath() fails without one.
    const int a = m_fileManager->rootPath().size();
    const int d = deviceRootPath().size();
    int hi = 989 - a - d;
    if (hi > 0 && testPath(base + generatePathWithLength(hi, 31, false)))
        return 1022;
    // Throughout the search lo is a length that worked, 0 standing for the base alone, and a
    // positive hi is one that failed. With a = 20 and d = 10, hi starts at 959 and the first try
    // is 479; the loop ends when the two are adjacent. If hi is 1 or less it does not run and lo
    // stays 0.
    int lo = 0;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (testPath(base + generatePathWithLength(mid, 31, false)))
            lo = mid;
        else
            hi = mid;
    }
    return static_cast<quint32>(a + d + lo + 13);
}
