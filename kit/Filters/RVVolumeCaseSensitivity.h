#pragma once
// Whether the volume that holds a path compares names without regard to letter case.
// Folder and path rules of the filters follow the volume: /home/ann/Docs and
// /home/ann/docs are two folders on ext4, xfs, btrfs or tmpfs, and one folder on vfat.
//
// The answer is kept per mounted file system (device number and file-system magic), so a
// path costs a stat and a statfs of its nearest existing folder; a device number that is
// reused by a different file system gets a fresh answer.

#include <QString>
#include <QStringList>

class RVVolumeCaseSensitivity {
public:
    RVVolumeCaseSensitivity() = delete;

    // True when the volume holding `path` (or its nearest existing folder above it)
    // ignores letter case. Paths that cannot be resolved count as case-sensitive.
    static bool isCaseInsensitivePath(const QString &path);
    // True for file-system type names (as /proc/self/mountinfo spells them) whose names
    // ignore letter case on Linux.
    static bool isCaseInsensitiveFileSystemTypeName(const QString &typeName);

    // The paths that no other kept path covers, in the order first kept, where "covers" is
    // decided by the volume of the covering path.
    static QStringList unionOnPaths(const QStringList &paths);

    // Forgets every cached answer (for callers that know the mounts changed).
    static void clearCache();
};
