#include "kit/devices/RVMountedVolumeFileManagerLink.h"

// The mounted-volume file manager is not part of the library yet: until it is, mountable
// devices have no file manager and the path-length probe answers 0.

std::shared_ptr<RVDeviceFileManagement> RVMountedVolumeFileManagerLink::make()
{
    return nullptr;
}

void RVMountedVolumeFileManagerLink::configure(RVDeviceFileManagement &, const QString &, const QString &,
                                                 const QString &, qint32, qint32)
{
}

void RVMountedVolumeFileManagerLink::setMaxFilePathLength(RVDeviceFileManagement &, quint32) {}

QString RVMountedVolumeFileManagerLink::rootPath(const RVDeviceFileManagement &)
{
    return {};
}

bool RVMountedVolumeFileManagerLink::probeFolder(RVDeviceFileManagement &, const QString &)
{
    return false;
}
