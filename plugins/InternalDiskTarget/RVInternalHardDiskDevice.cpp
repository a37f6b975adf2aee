// The destination folder on an internal, fixed disk of this machine.
#include "kit/devices/RVFolderDevice.h"

namespace {

constexpr RVFolderDeviceKind kInternalDisk{"RVInternalHardDiskDevice", "4F6FC943-1279-4D3B-A11C-846958998D0B",
                                           "InternalDiskSetupUI.bundle"};

} // namespace

RV_EXPORT_FOLDER_DEVICE(kInternalDisk)
