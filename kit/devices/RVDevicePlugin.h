#pragma once
// Included once by each device plug-in: exports the bundle's principal class.
//
//     RV_EXPORT_DEVICE_CLASS(RVExternalHardDiskDevice, "B83DFF32-C663-4C3D-B81F-55072E2F4745")
//
// The class must derive from RVGenericDevice, be default-constructible and may offer a
// static `quint32 classVersion()`; use RV_EXPORT_DEVICE_CLASS_VERSIONED for that.
// Code of the plug-in finds its own bundle (Info.plist, Resources) with RV_THIS_PLUGIN_BUNDLE().

#include "kit/devices/RVGenericDevice.h"
#include "platform/bundles/RVBundle.h"
#include "platform/bundles/RVPrincipalClass.h"

#define RV_EXPORT_DEVICE_CLASS_WITH(Cls, ClassIdText, VersionFunction)                                          \
    extern "C" RV_BUNDLE_EXPORT const RVPrincipalClass *RVBundlePrincipalClass(void)                              \
    {                                                                                                             \
        static const RVPrincipalClass cls = {                                                                     \
            RV_PRINCIPAL_CLASS_ABI, #Cls, RVGenericDevice::principalClassKind(), ClassIdText, VersionFunction,     \
            []() -> void * { return static_cast<RVGenericDevice *>(new Cls); }};                                  \
        return &cls;                                                                                              \
    }

#define RV_EXPORT_DEVICE_CLASS(Cls, ClassIdText) RV_EXPORT_DEVICE_CLASS_WITH(Cls, ClassIdText, nullptr)
#define RV_EXPORT_DEVICE_CLASS_VERSIONED(Cls, ClassIdText)                                                      \
    RV_EXPORT_DEVICE_CLASS_WITH(Cls, ClassIdText, []() -> std::uint32_t { return Cls::classVersion(); })

// The bundle whose shared object holds the calling plug-in's entry point.
#define RV_THIS_PLUGIN_BUNDLE() RVBundle::bundleContainingAddress(reinterpret_cast<const void *>(&RVBundlePrincipalClass))
