#pragma once
// Vendor settings of the build, for the other parts of the system.

#include <QString>

namespace NSVendorSettings {

QString buildType();
QString scoutProjectConfiguration();
QString scoutProjectCrashReport();
QString scoutProjectFeedback();
QString internetDiskHost();
QString internetDiskUserDomain();
// The application looks for network drives on the local network only when this is true.
bool vendorAutoDetectNASDrives();

} // namespace NSVendorSettings
