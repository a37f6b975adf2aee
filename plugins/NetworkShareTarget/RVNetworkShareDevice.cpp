// The destination folder on a mounted network share.
#include "kit/devices/RVFolderDevice.h"

namespace {

constexpr RVFolderDeviceKind kNetworkShare{"RVNetworkShareDevice", "98462C7D-6E7D-4F8A-BE00-99EA3971A980",
                                           "NetworkShareSetupUI.bundle"};

} // namespace

RV_EXPORT_FOLDER_DEVICE(kNetworkShare)
