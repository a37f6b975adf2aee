// The destination folder on an external disk (removable media, a disk on an external bus, a disk image).
#include "kit/devices/RVFolderDevice.h"

namespace {

constexpr RVFolderDeviceKind kExternalDisk{"RVExternalHardDiskDevice", "B83DFF32-C663-4C3D-B81F-55072E2F4745",
                                           "ExternalDiskSetupUI.bundle"};

} // namespace

RV_EXPORT_FOLDER_DEVICE(kExternalDisk)
