#include "kit/devices/RVGenericDevice.h"

#include "kit/Utils/NSRavloStringUtils.h"
#include "platform/bundles/RVBundle.h"
#include "platform/logging/RVLogger.h"
#include "platform/notifications/RVNotificationCenter.h"

namespace {

const QString kMaskedUser = QStringLiteral("user");
const QString kMaskedSecret = QStringLiteral("****");
const QString kMaskedEmail = QStringLiteral("user@example.invalid");

bool isSecretKey(const QString &key)
{
    const QString k = key.toLower();
    return k.contains(QStringLiteral("password")) || k.contains(QStringLiteral("token")) ||
           k.contains(QStringLiteral("ticket")) || k.contains(QStringLiteral("secret")) ||
           k.contains(QStringLiteral("passwd"));
}

bool isUserNameKey(const QString &key)
{
    return key.toLower().endsWith(QStringLiteral("username"));
}

bool isEmailKey(const QString &key)
{
    return key.toLower().endsWith(QStringLiteral("email"));
}

QVariant maskedValue(const QVariant &value, int depth);

RVDictionary maskedDictionary(const RVDictionary &dict, int depth)
{
    RVDictionary out;
    for (auto it = dict.constBegin(); it != dict.constEnd(); ++it) {
        const QString &key = it.key();
        if (isSecretKey(key))
            out.insert(key, kMaskedSecret);
        else if (isUserNameKey(key))
            out.insert(key, kMaskedUser);
        else if (isEmailKey(key))
            out.insert(key, kMaskedEmail);
        else
            out.insert(key, maskedValue(it.value(), depth + 1));
    }
    return out;
}

QVariant maskedValue(const QVariant &value, int depth)
{
    if (depth > 32)
        return {};
    switch (PlistValue::kindOf(value)) {
    case PlistValue::Kind::Dictionary:
        return maskedDictionary(PlistValue::toDictionary(value), depth);
    case PlistValue::Kind::Array: {
        RVArray list;
        for (const QVariant &item : PlistValue::toArray(value))
            list.append(maskedValue(item, depth + 1));
        return list;
    }
    default:
        return value;
    }
}

} // namespace

RVGenericDevice::RVGenericDevice()
{
    setDefaults();
}

RVGenericDevice::~RVGenericDevice() = default;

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
    attachSettings(dict);
}

RVDictionary RVGenericDevice::maskedSettings(const RVDictionary &settings)
{
    return maskedDictionary(settings, 0);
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
    auto has = [&dict](const char *key) { return !PlistValue::isAbsent(dict.value(QLatin1String(key))); };
    auto value = [&dict](const char *key) { return dict.value(QLatin1String(key)); };
    if (has(RVDeviceDoNotUseRavloPathComponent))
        setDoNotUseRavloPathComponent(PlistValue::toBool(value(RVDeviceDoNotUseRavloPathComponent)));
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
