#pragma once
// Questions about local paths and the volumes that hold them: the mount point, file-system
// type, address and disk kind of a path's volume, whether a path is a mount point, whether the
// volume keeps file ownership, and POSIX permission checks for a given user and group.

#include "platform/mounts/RVVolumeInfo.h"

#include <QString>
#include <QUrl>

#include <functional>

#include <sys/types.h>

namespace NSCatFileManager {

// Where the volume questions find the described volume (mount point, type, source, disk kind)
// that holds a path: the mount table and the device tree when empty. Callers that examine
// volumes of their own (tests, fixtures) pass one in.
using VolumeSource = std::function<bool(const QString &path, RVVolumeInfo *volume)>;

// Mount point of the file system that holds the path; null for a null path or when the
// path cannot be examined. Links on the way are resolved.
QString mountPathForFolder(const QString &path);

// The path itself when it exists, else its nearest existing parent (the folder a folder still
// to be made will lie in, and so the volume that will hold it); made absolute and clean. Null
// for a null path, or when a path on the way cannot be examined (no right to look): the
// answer would then be a guess.
QString nearestExistingPath(const QString &path);

// True when the path is exactly the mount point of its file system (no trailing "/").
bool isValidMountPoint(const QString &path);

// True when the file system holding the path does not keep owners of its own (FAT, exFAT,
// NTFS, ISO 9660, UDF, SMB shares): owners there come from mount options.
bool hasIgnoreOwnership(const QString &path);

// Kernel name of the file-system type of the path's volume ("ext4", "vfat", "tmpfs", ...);
// null on failure.
QString fsTypeForFolder(const QString &path);

// The same two questions answered by `source` (the mount table when it is empty).
QString mountPathForFolder(const QString &path, const VolumeSource &source);
QString fsTypeForFolder(const QString &path, const VolumeSource &source);

// The address of the volume that holds the path: a network share's server address
// ("smb://host/share", "nfs://host/export", "https://host/dav", "sftp://user@host/path"), a
// local volume's mount point as a file address. Invalid when the volume cannot be found or its
// source names no server.
QUrl URLForFolder(const QString &path, const VolumeSource &source = {});
// The address a volume's own facts give, as above. Never carries a password.
QUrl URLForVolume(const RVVolumeInfo &volume);

// The kind of disk behind the path's volume: an external disk (removable media, a USB or
// FireWire bus), a disk image (a loop device), a fixed internal disk (also below LVM, LUKS or
// RAID). False when the volume cannot be found or has no disk (tmpfs, network shares).
bool isOnExternalDisk(const QString &path, const VolumeSource &source = {});
bool isInDiskImage(const QString &path, const VolumeSource &source = {});
bool isOnInternalDisk(const QString &path, const VolumeSource &source = {});

// Permission checks for user `uid` in group `gid` on `path` (links followed). `mountPath`
// is the volume to ask about ownership; null means the volume holding `path`. On a volume
// that ignores ownership every check passes. Owner bits apply to the owner, group bits to
// the group, other bits to everybody else; the super-user gets no special answer.
bool hasReadPermission(uid_t uid, gid_t gid, const QString &path, const QString &mountPath = QString());
bool hasWritePermission(uid_t uid, gid_t gid, const QString &path, const QString &mountPath = QString());
bool hasExecutePermission(uid_t uid, gid_t gid, const QString &path, const QString &mountPath = QString());

// The same rule on an owner, group and mode already read (a listed item): whether the mode
// grants user `uid` in group `gid` the access of `ownerBit` (S_IRUSR, S_IWUSR or S_IXUSR).
// The volume is not asked about ownership.
bool modeAllows(uid_t uid, gid_t gid, uid_t owner, gid_t group, mode_t mode, mode_t ownerBit);

} // namespace NSCatFileManager
