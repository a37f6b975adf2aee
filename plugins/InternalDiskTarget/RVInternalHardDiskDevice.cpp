#include "RVInternalHardDiskDevice.h"

#include "kit/devices/RVDevicePlugin.h"
#include "kit/devices/RVPluginClassVersion.h"

namespace {

RVPluginClassVersion s_classVersion;

} // namespace

quint32 RVInternalHardDiskDevice::classVersion()
{
    return s_classVersion.number([] { return RV_THIS_PLUGIN_BUNDLE(); });
}

QString RVInternalHardDiskDevice::classVersionString()
{
    return s_classVersion.text([] { return RV_THIS_PLUGIN_BUNDLE(); });
}

QString RVInternalHardDiskDevice::UIPluginPath()
{
    if (m_UIPluginPath.isEmpty()) {
        const auto bundle = RV_THIS_PLUGIN_BUNDLE();
        if (bundle)
            m_UIPluginPath = bundle->resourcePath() + QStringLiteral("/InternalDiskSetupUI.bundle");
    }
    return m_UIPluginPath;
}

RV_EXPORT_DEVICE_CLASS_VERSIONED(RVInternalHardDiskDevice, RVInternalHardDiskDevice::kClassId)
