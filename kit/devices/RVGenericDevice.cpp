/*
 * Holds the settings and state that destination kinds share, and moves the settings between fields
 * and a dictionary. setDefaults() gives a plain state; attachSettings() and modifySettings() lay a
 * dictionary over it through one common routine, and querySettings() writes those keys back
 * together with the class id. These calls are virtual, so a subclass adds its own keys by
 * extending them. The set-up interface object is made on demand under its own mutex, which does
 * not cover the settings fields.
 */
#include "kit/devices/RVGenericDevice.h"

#include "kit/Utils/NSRavloStringUtils.h"
#include "kit/Utils/RVCredentialMask.h"
#include "platform/bundles/RVBundle.h"
#include "platform/logging/RVLogger.h"
#include "platform/notifications/RVNotificationCenter.h"



RVGenericDevice::RVGenericDevice()
{
    setDefaults();
}

RVGenericDevice::~RVGenericDevice() = default;

// Runs from the constructor too, so it must touch just this class's own fields and call nothing
// virtual. Each run makes a new instance id, so a stored id has to be loaded afterwards.
void RVGenericDevice::setDefaults()
{
    m_destinationDirectorySuffix.clear();
    m_pluginPath.clear();
    m_name.clear();
    m_instanceId = NSRavloStringUtils::generateGUID();
    m_keepUpVersions = true;
    m_numberOfVersions = 2;
    m_isSecure = false;
    m_isPaused = false;
    m_isConnected = false;
    m_isAborted = false;
    m_doNotUseRavloPathComponent = false;
    m_maxFilenameLength = 0;
    m_maxFilePathLength = 0;
    m_invalidFilenameCharacters.clear();
}

void RVGenericDevice::init()
{
    setDefaults();
}

void RVGenericDevice::initWithDictionary(const RVDictionary &dict)
{
    setDefaults();
    // Virtual, so a subclass's keys are loaded here as well. Coming after the defaults, it leaves
    // a base field whose key is absent at its default, the new instance id included.
    attachSettings(dict);
}

RVDictionary RVGenericDevice::maskedSettings(const RVDictionary &settings)
{
    return RVCredentialMask::maskedDictionary(settings);
}

QString RVGenericDevice::description() const
{
    return PlistValue::describe(maskedSettings(querySettings()));
}

void RVGenericDevice::connect()
{
    m_isConnected = true;
}

void RVGenericDevice::reconnect()
{
    disconnect();
    connect();
}

void RVGenericDevice::applySettings(const RVDictionary &dict, bool withInstanceId)
{
    // An absent key leaves its field untouched, so a partial dictionary changes just the settings
    // it names.
    auto has = [&dict](const char *key) { return !PlistValue::isAbsent(dict.value(QLatin1String(key))); };
    auto value = [&dict](const char *key) { return dict.value(QLatin1String(key)); };
    // Set before the suffix, because RVMountableDevice's suffix setter builds the device root path
    // from this flag at once.
    if (has(RVDeviceDoNotUseRavloPathComponent))
        setDoNotUseRavloPathComponent(PlistValue::toBool(value(RVDeviceDoNotUseRavloPathComponent)));
    // modifySettings() passes false here, so a change of settings cannot replace the device's
    // identity.
    if (withInstanceId && has(RVDeviceInstanceId))
        setInstanceId(PlistValue::toString(value(RVDeviceInstanceId)));
    if (has(RVDeviceKeepUpVersions))
        setKeepUpVersionsAsObject(value(RVDeviceKeepUpVersions));
    if (has(RVDeviceNumberOfVersions))
        setNumberOfVersionsAsObject(value(RVDeviceNumberOfVersions));
    if (has(RVDeviceIsSecure))
        setIsSecureAsObject(value(RVDeviceIsSecure));
    if (has(RVDeviceDestinationDirectorySuffix))
        setDestinationDirectorySuffix(PlistValue::toString(value(RVDeviceDestinationDirectorySuffix)));
}

void RVGenericDevice::attachSettings(const RVDictionary &dict)
{
    applySettings(dict, true);
}

void RVGenericDevice::modifySettings(const RVDictionary &dict)
{
    applySettings(dict, false);
}

RVDictionary RVGenericDevice::querySettings() const
{
    RVDictionary dict;
    // A null string is left out instead of being written as empty: after setDefaults() the suffix
    // is null, so its key is missing until one is set.
    auto putString = [&dict](const char *key, const QString &value) {
        if (!value.isNull())
            dict.insert(QLatin1String(key), value);
    };
    putString(RVDeviceClassId, classId());
    putString(RVDeviceInstanceId, m_instanceId);
    dict.insert(QLatin1String(RVDeviceKeepUpVersions), PlistValue::fromInt32(m_keepUpVersions ? 1 : 0));
    dict.insert(QLatin1String(RVDeviceNumberOfVersions), PlistValue::fromInt32(m_numberOfVersions));
    dict.insert(QLatin1String(RVDeviceIsSecure), PlistValue::fromBool(m_isSecure));
    putString(RVDeviceDestinationDirectorySuffix, m_destinationDirectorySuffix);
    dict.insert(QLatin1String(RVDeviceDoNotUseRavloPathComponent), PlistValue::fromBool(doNotUseRavloPathComponent()));
    return dict;
}

std::shared_ptr<QObject> RVGenericDevice::deviceUI()
{
    // Held through the whole creation, so two simultaneous first callers cannot make two objects.
    // A failure stores nothing, and the next call tries again.
    std::lock_guard<std::mutex> lock(m_uiMutex);
    if (m_deviceUI)
        return m_deviceUI;
    const QString path = UIPluginPath();
    auto bundle = RVBundle::bundleWithPath(path);
    if (!bundle || !bundle->load()) {
        RVLOG_ERROR(QStringLiteral("Unable to load the UI bundle at path %1").arg(path));
        return nullptr;
    }
    const RVPrincipalClass *cls = bundle->principalClass();
    if (!cls) {
        RVLOG_ERROR(QStringLiteral("Unable to get the principal class for UI bundle at path %1").arg(path));
        return nullptr;
    }
    QObject *object = RVMakePrincipalInstance<QObject>(cls, "QObject");
    if (!object) {
        RVLOG_ERROR(QStringLiteral("Unable instantiate the class named %1").arg(QString::fromUtf8(cls->className)));
        return nullptr;
    }
    m_deviceUI.reset(object);
    return m_deviceUI;
}

bool RVGenericDevice::deviceBackupDestinationsOverlap(const RVGenericDevice &) const
{
    return false;
}

void RVGenericDevice::postConnected()
{
    RVNotificationCenter::defaultCenter().postNotification(QLatin1String(RVDeviceConnectedNotification), this);
}

void RVGenericDevice::postDisconnected()
{
    RVNotificationCenter::defaultCenter().postNotification(QLatin1String(RVDeviceDisconnectedNotification), this);
}
