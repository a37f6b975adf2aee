#include "RVExternalHardDiskDevice.h"

#include "kit/devices/RVDevicePlugin.h"
#include "kit/devices/RVPluginClassVersion.h"

namespace {

RVPluginClassVersion s_classVersion;

} // namespace

quint32 RVExternalHardDiskDevice::classVersion()
{
    return s_classVersion.number([] { return RV_THIS_PLUGIN_BUNDLE(); });
}

QString RVExternalHardDiskDevice::classVersionString()
{
    return s_classVersion.text([] { return RV_THIS_PLUGIN_BUNDLE(); });
}

QString RVExternalHardDiskDevice::UIPluginPath()
{
    if (m_UIPluginPath.isEmpty()) {
        const auto bundle = RV_THIS_PLUGIN_BUNDLE();
        if (bundle)
            m_UIPluginPath = bundle->resourcePath() + QStringLiteral("/ExternalDiskSetupUI.bundle");
    }
    return m_UIPluginPath;
}

RV_EXPORT_DEVICE_CLASS_VERSIONED(RVExternalHardDiskDevice, RVExternalHardDiskDevice::kClassId)
