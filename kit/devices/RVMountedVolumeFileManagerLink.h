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

} // namespace RVMountedVolumeFileManagerLink
