#include "RVNetworkShareDevice.h"

#include "kit/devices/RVDevicePlugin.h"
#include "kit/devices/RVDevicePluginInfo.h"

#include <mutex>

namespace {

// Class-wide values, computed under the class's lock.
std::mutex s_classMutex;
quint32 s_version = 0xFFFFFFFFu;
QString s_versionString;

} // namespace

quint32 RVNetworkShareDevice::classVersion()
{
    std::lock_guard<std::mutex> lock(s_classMutex);
    // Until the bundle's dictionary could be read; fixed from then on.
    if (s_version == 0xFFFFFFFFu)
        s_version = RVDevicePluginInfo::versionOfBundle(RV_THIS_PLUGIN_BUNDLE().get());
    return s_version;
}

QString RVNetworkShareDevice::classVersionString()
{
    std::lock_guard<std::mutex> lock(s_classMutex);
    const auto bundle = RV_THIS_PLUGIN_BUNDLE();
    if (bundle && !bundle->infoDictionary().isEmpty())
        s_versionString = RVDevicePluginInfo::versionStringOfBundle(bundle.get());
    return s_versionString;
}

QString RVNetworkShareDevice::UIPluginPath()
{
    if (m_UIPluginPath.isEmpty()) {
        const auto bundle = RV_THIS_PLUGIN_BUNDLE();
        if (bundle)
            m_UIPluginPath = bundle->resourcePath() + QStringLiteral("/NetworkShareSetupUI.bundle");
    }
    return m_UIPluginPath;
}

RV_EXPORT_DEVICE_CLASS_VERSIONED(RVNetworkShareDevice, RVNetworkShareDevice::kClassId)
