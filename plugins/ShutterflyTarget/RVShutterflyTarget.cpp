/*
 * Keeps the account of a photo-service destination and signs in through one file manager that
 * lives as long as the device. Settings come in through attachSettings or modifySettings and wait
 * in m_email and m_password; connect copies them to the file manager, so changed credentials take
 * effect at the next connect. The device's connected state is then set from the file manager's,
 * and connectionErrors turns its last sign-in failure into plan error bits.
 */
#include "RVShutterflyTarget.h"

#include "kit/devices/RVDevicePlugin.h"
#include "kit/devices/RVPluginClassVersion.h"
#include "kit/filemanagers/RVShutterflyFileManager.h"
#include "kit/info/RVPlanError.h"
#include "platform/logging/RVLogger.h"

namespace {

RVPluginClassVersion s_classVersion;

} // namespace

// The bundle is passed as a function, not as a value, so s_classVersion decides when it is looked
// up.
quint32 RVShutterflyTarget::classVersion()
{
    return s_classVersion.number([] { return RV_THIS_PLUGIN_BUNDLE(); });
}

QString RVShutterflyTarget::classVersionString()
{
    return s_classVersion.text([] { return RV_THIS_PLUGIN_BUNDLE(); });
}

RVShutterflyTarget::RVShutterflyTarget() : m_deviceFileManager(std::make_shared<RVShutterflyFileManager>()) {}

// A key that is absent leaves the stored value as it was and is only logged, so a partial change
// can't wipe the account. Both values change under one lock, so connect can't pair a new address
// with an old password.
void RVShutterflyTarget::applySettings(const RVDictionary &dict, bool attaching)
{
    const QVariant email = dict.value(QLatin1String(RVDeviceDestinationEmail));
    const QVariant password = dict.value(QLatin1String(RVDeviceDestinationPassword));
    std::lock_guard lock(m_mutex);
    if (!PlistValue::isAbsent(email))
        m_email = PlistValue::toString(email);
    else
        RVLOG_WARN(attaching ? QStringLiteral("nil email while attaching settings") : QStringLiteral("nil email while modifying settings"));
    if (!PlistValue::isAbsent(password))
        m_password = PlistValue::toString(password);
    else
        RVLOG_WARN(attaching ? QStringLiteral("nil password while attaching settings") : QStringLiteral("nil possword while modifying settings"));
}

void RVShutterflyTarget::attachSettings(const RVDictionary &dict)
{
    RVGenericDevice::attachSettings(dict);
    applySettings(dict, true);
}

void RVShutterflyTarget::modifySettings(const RVDictionary &dict)
{
    RVGenericDevice::modifySettings(dict);
    applySettings(dict, false);
}

RVDictionary RVShutterflyTarget::querySettings() const
{
    // The base class is asked before the lock is taken, so m_mutex is not held while its code
    // runs.
    RVDictionary dict = RVGenericDevice::querySettings();
    std::lock_guard lock(m_mutex);
    // Null means never set and leaves the key out; an address set to empty text is still written.
    if (!m_email.isNull())
        dict.insert(QLatin1String(RVDeviceDestinationEmail), m_email);
    if (!m_password.isNull())
        dict.insert(QLatin1String(RVDeviceDestinationPassword), m_password);
    return dict;
}

void RVShutterflyTarget::connect()
{
    {
        // The lock covers only the copying; holding it through the sign-in below would block
        // readers and writers of the settings for as long as the service takes.
        std::lock_guard lock(m_mutex);
        m_deviceFileManager->setEmail(m_email);
        m_deviceFileManager->setPassword(m_password);
    }
    m_deviceFileManager->setDeviceRootPath(rootPath());
    m_deviceFileManager->connect();
    // Read once, so the stored state and the notification can't disagree.
    const bool connected = m_deviceFileManager->isConnected();
    setConnected(connected);
    if (connected)
        postConnected();
}

quint32 RVShutterflyTarget::connectionErrors() const
{
    if (isConnected())
        return 0;
    switch (m_deviceFileManager->lastSignInFailure()) {
    case RVShutterflyFileManager::SignInFailure::Refused:
        return RVPlanError::LoginRefused;
    case RVShutterflyFileManager::SignInFailure::Unreachable:
        return RVPlanError::ServerUnreachable;
    default:
        return 0;
    }
}

void RVShutterflyTarget::disconnect()
{
    // Must be read before the state is cleared below; the notification goes out only if there was
    // a connection to lose.
    const bool wasConnected = isConnected();
    m_deviceFileManager->disconnect();
    setConnected(false);
    if (wasConnected)
        postDisconnected();
}

QString RVShutterflyTarget::UIPluginPath()
{
    // Without a bundle the path stays empty, and the next call tries again.
    if (m_UIPluginPath.isEmpty()) {
        const auto bundle = RV_THIS_PLUGIN_BUNDLE();
        if (bundle)
            m_UIPluginPath = bundle->resourcePath() + QStringLiteral("/ShutterflySetupUI.bundle");
    }
    return m_UIPluginPath;
}

std::shared_ptr<RVDeviceFileManagement> RVShutterflyTarget::deviceFileManager() const
{
    return m_deviceFileManager;
}

RV_EXPORT_DEVICE_CLASS_VERSIONED(RVShutterflyTarget, RVShutterflyTarget::kClassId)
