#pragma once
// Version numbers of device plug-ins, read from their bundle's Info.plist.

#include "platform/bundles/RVBundle.h"

namespace RVDevicePluginInfo {

// (major << 20) + (minor << 16) + build, from "CFBundleShortVersionString" ("major.minor")
// and "CFBundleVersion" (build), in unsigned 32-bit arithmetic; 0xFFFFFFFF without a bundle.
quint32 versionOfBundle(const RVBundle *bundle);

// The localized "Version %@ (%@)" filled with the short version and the build; null without
// a bundle.
QString versionStringOfBundle(const RVBundle *bundle);

} // namespace RVDevicePluginInfo
