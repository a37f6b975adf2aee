#include "kit/devices/RVMountedVolumeFileManagerLink.h"

#if __has_include("kit/filemanagers/RVMountableDeviceFileManager.h")
#include "kit/filemanagers/RVMountableDeviceFileManager.h"

std::shared_ptr<RVDeviceFileManagement> RVMountedVolumeFileManagerLink::make()
{
    return RVMountableDeviceFileManager::fileManager();
}

void RVMountedVolumeFileManagerLink::configure(RVDeviceFileManagement &manager, const QString &rootPath,
                                                 const QString &deviceRootPath, const QString &mountPath, qint32 uid,
                                                 qint32 gid)
{
    auto *mounted = dynamic_cast<RVMountableDeviceFileManager *>(&manager);
    if (!mounted)
        return;
    mounted->setRootPath(rootPath);
    mounted->setDeviceRootPath(deviceRootPath);
    mounted->setMountPath(mountPath);
    mounted->setUID(uid);
    mounted->setGID(gid);
}

#else
// Without the mounted-volume file manager devices have no file manager, and the path-length
// probe answers 0.

std::shared_ptr<RVDeviceFileManagement> RVMountedVolumeFileManagerLink::make()
{
    return nullptr;
}

void RVMountedVolumeFileManagerLink::configure(RVDeviceFileManagement &, const QString &, const QString &,
                                                 const QString &, qint32, qint32)
{
}
#endif
