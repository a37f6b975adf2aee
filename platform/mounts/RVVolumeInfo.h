#pragma once
// One mounted file system as the mount table shows it.

#include <QMetaType>
#include <QString>

struct RVVolumeInfo {
    enum class DiskKind {
        None,       // no block device (tmpfs, network shares, ...)
        Internal,   // a fixed disk of this machine
        External,   // removable media, or a disk on a USB or FireWire bus
        DiskImage   // a loop device
    };

    int mountId = -1;          // unique while the mount exists; kept by a move
    unsigned devMajor = 0;
    unsigned devMinor = 0;
    QString root;              // folder of the file system mounted here ("/" mostly)
    QString mountPoint;
    QString fsType;            // "ext4", "vfat", "nfs4", ...
    QString source;            // "/dev/sdb1", "server:/export", ...
    QString mountOptions;
    QString superOptions;
    QString uuid;              // file-system UUID when the volume has one
    QString label;
    DiskKind diskKind = DiskKind::None;

    bool isReadOnly() const;
    // File systems that keep no owners of their own (owners come from mount options).
    bool ignoresOwnership() const;
    bool isNetwork() const;
    // The sharing protocol of a network volume, from its file-system type: "smb" (cifs, smb3,
    // smbfs), "nfs" (nfs, nfs4), "webdav" (davfs), "afp" (afpfs), "sftp" (sshfs); null for
    // any other type.
    QString networkProtocol() const;
    // The same for a file-system type name.
    static QString networkProtocolOf(const QString &fsType);
    // The server of a network volume, from its mount source ("//host/share", "host:/export",
    // "[v6]:/export", "user@host:/path", "https://host/path"); null for a local volume or a
    // source that names no server.
    QString networkHost() const;
    bool isInternal() const { return diskKind == DiskKind::Internal; }
    bool isExternal() const { return diskKind == DiskKind::External; }
    bool isDiskImage() const { return diskKind == DiskKind::DiskImage; }
    // "UUID:<uuid>" when the volume has a UUID, else "DEV:<major>:<minor>:<root>".
    QString identity() const;
};

Q_DECLARE_METATYPE(RVVolumeInfo)
