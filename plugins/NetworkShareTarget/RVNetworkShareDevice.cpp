#include "RVNetworkShareDevice.h"

#include "kit/devices/RVDevicePlugin.h"
#include "kit/devices/RVPluginClassVersion.h"

namespace {

RVPluginClassVersion s_classVersion;

} // namespace

quint32 RVNetworkShareDevice::classVersion()
{
    return s_classVersion.number([] { return RV_THIS_PLUGIN_BUNDLE(); });
}

QString RVNetworkShareDevice::classVersionString()
{
    return s_classVersion.text([] { return RV_THIS_PLUGIN_BUNDLE(); });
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
