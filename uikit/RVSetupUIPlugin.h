#pragma once
// The entry point of a set-up plug-in bundle: its principal class is a QObject that
// implements RVDeviceUIProtocol, made with its plain constructor by the device's deviceUI().
//
//     class RVMySetupUI : public QObject, public RVDeviceUIProtocol { Q_OBJECT Q_INTERFACES(RVDeviceUIProtocol) ... };
//     RV_EXPORT_SETUP_UI_CLASS(RVMySetupUI)
//
// Code of the plug-in finds its own bundle (strings table, resources) with
// RV_THIS_SETUP_UI_BUNDLE().

#include "platform/bundles/RVBundle.h"
#include "platform/bundles/RVPrincipalClass.h"
#include "uikit/RVDeviceUIProtocol.h"

#include <QObject>

#define RV_EXPORT_SETUP_UI_CLASS(Cls)                                                                             \
    extern "C" RV_BUNDLE_EXPORT const RVPrincipalClass *RVBundlePrincipalClass(void)                              \
    {                                                                                                             \
        static const RVPrincipalClass cls = {RV_PRINCIPAL_CLASS_ABI, #Cls, "QObject", nullptr, nullptr,           \
                                             []() -> void * { return static_cast<QObject *>(new Cls); }};        \
        return &cls;                                                                                              \
    }

#define RV_THIS_SETUP_UI_BUNDLE() \
    RVBundle::bundleContainingAddress(reinterpret_cast<const void *>(&RVBundlePrincipalClass))
