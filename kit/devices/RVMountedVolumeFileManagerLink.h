#pragma once
// The one place where a mountable device makes and configures its mounted-volume file
// manager.

#include <QString>

#include <memory>

class RVDeviceFileManagement;

namespace RVMountedVolumeFileManagerLink {

// A new mounted-volume file manager (owner ids: the process's); null when none can be made.
std::shared_ptr<RVDeviceFileManagement> make();

// Hands the manager the destination folder (root path), the plan folder (device root path),
// the mount point and the owner ids.
void configure(RVDeviceFileManagement &manager, const QString &rootPath, const QString &deviceRootPath,
               const QString &mountPath, qint32 uid, qint32 gid);

void setMaxFilePathLength(RVDeviceFileManagement &manager, quint32 length);
QString rootPath(const RVDeviceFileManagement &manager);

// Creates the folder `path` (relative to the plan folder) with every missing folder above
// it, answers whether it then exists, and removes the probe folders again.
bool probeFolder(RVDeviceFileManagement &manager, const QString &path);

} // namespace RVMountedVolumeFileManagerLink
