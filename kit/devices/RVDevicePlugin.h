#pragma once
// Included once by each device plug-in (by a folder device's through RVFolderDevice.h):
// exports the bundle's principal class.
//
//     RV_EXPORT_DEVICE_CLASS(RVFTPTarget, "12AC8995-2DBC-47E7-B90B-FA83D0239C8F")
//
// The class must derive from RVGenericDevice, be default-constructible and may offer a
// static `quint32 classVersion()`; use RV_EXPORT_DEVICE_CLASS_VERSIONED for that, and
// RV_EXPORT_DEVICE_CLASS_NAMED where the name in logs is not the class's own spelling.
// Code of the plug-in finds its own bundle (Info.plist, Resources) with RV_THIS_PLUGIN_BUNDLE().

#include "kit/devices/RVGenericDevice.h"
#include "platform/bundles/RVBundle.h"
#include "platform/bundles/RVPrincipalClass.h"

#define RV_EXPORT_DEVICE_CLASS_NAMED(Cls, NameText, ClassIdText, VersionFunction)                                \
    extern "C" RV_BUNDLE_EXPORT const RVPrincipalClass *RVBundlePrincipalClass(void)                              \
    {                                                                                                             \
        static const RVPrincipalClass cls = {                                                                     \
            RV_PRINCIPAL_CLASS_ABI, NameText, RVGenericDevice::principalClassKind(), ClassIdText, VersionFunction, \
            []() -> void * { return static_cast<RVGenericDevice *>(new Cls); }};                                  \
        return &cls;                                                                                              \
    }

#define RV_EXPORT_DEVICE_CLASS_WITH(Cls, ClassIdText, VersionFunction)                                          \
    RV_EXPORT_DEVICE_CLASS_NAMED(Cls, #Cls, ClassIdText, VersionFunction)

#define RV_EXPORT_DEVICE_CLASS(Cls, ClassIdText) RV_EXPORT_DEVICE_CLASS_WITH(Cls, ClassIdText, nullptr)
#define RV_EXPORT_DEVICE_CLASS_VERSIONED(Cls, ClassIdText)                                                      \
    RV_EXPORT_DEVICE_CLASS_WITH(Cls, ClassIdText, []() -> std::uint32_t { return Cls::classVersion(); })

// The bundle whose shared object holds the calling plug-in's entry point.
#define RV_THIS_PLUGIN_BUNDLE() RVBundle::bundleContainingAddress(reinterpret_cast<const void *>(&RVBundlePrincipalClass))
