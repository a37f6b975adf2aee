/*
 * Forwards each request to RVBundleSettings and keeps no copy, so every call reads the library's
 * Info.plist again. A caller that needs several values at once pays for one read per value.
 */
#include "kit/Utils/NSVendorSettings.h"

#include "kit/Utils/RVBundleSettings.h"

namespace NSVendorSettings {

QString buildType() { return RVBundleSettings::buildType(); }
QString scoutProjectConfiguration() { return RVBundleSettings::scoutProjectConfiguration(); }
QString scoutProjectCrashReport() { return RVBundleSettings::scoutProjectCrashReport(); }
QString scoutProjectFeedback() { return RVBundleSettings::scoutProjectFeedback(); }
QString internetDiskHost() { return RVBundleSettings::internetDiskHost(); }
QString internetDiskUserDomain() { return RVBundleSettings::internetDiskUserDomain(); }
bool vendorAutoDetectNASDrives() { return RVBundleSettings::vendorAutoDetectNASDrives(); }

} // namespace NSVendorSettings
