#include "kit/devices/RVMountedVolumeFileManagerLink.h"

// The mounted-volume file manager is not part of the library yet: devices have no file
// manager until it is, and the path-length probe then answers 0.

std::shared_ptr<RVDeviceFileManagement> RVMountedVolumeFileManagerLink::make()
{
    return nullptr;
}

void RVMountedVolumeFileManagerLink::configure(RVDeviceFileManagement &, const QString &, const QString &,
                                                 const QString &, qint32, qint32)
{
}
