#include "platform/mounts/RVVolumeInfo.h"

#include <QStringList>

namespace {

bool hasOption(const QString &options, const QString &option)
{
    return options.split(QLatin1Char(',')).contains(option);
}

} // namespace

bool RVVolumeInfo::isReadOnly() const
{
    return hasOption(mountOptions, QStringLiteral("ro")) || hasOption(superOptions, QStringLiteral("ro"));
}

bool RVVolumeInfo::ignoresOwnership() const
{
    static const QStringList types = {QStringLiteral("vfat"), QStringLiteral("msdos"), QStringLiteral("fat"),
                                      QStringLiteral("exfat"), QStringLiteral("ntfs"), QStringLiteral("ntfs3"),
                                      QStringLiteral("fuseblk"), QStringLiteral("iso9660"), QStringLiteral("udf"),
                                      QStringLiteral("cifs"), QStringLiteral("smb3"), QStringLiteral("smbfs")};
    return types.contains(fsType);
}

bool RVVolumeInfo::isNetwork() const
{
    static const QStringList types = {QStringLiteral("nfs"), QStringLiteral("nfs4"), QStringLiteral("cifs"),
                                      QStringLiteral("smb3"), QStringLiteral("smbfs"), QStringLiteral("afs"),
                                      QStringLiteral("9p"), QStringLiteral("ceph"), QStringLiteral("glusterfs"),
                                      QStringLiteral("fuse.sshfs"), QStringLiteral("davfs"), QStringLiteral("fuse.davfs2"),
                                      QStringLiteral("fuse.curlftpfs"), QStringLiteral("afpfs"), QStringLiteral("fuse.afpfs")};
    return types.contains(fsType);
}

QString RVVolumeInfo::identity() const
{
    if (!uuid.isEmpty())
        return QStringLiteral("UUID:") + uuid;
    return QStringLiteral("DEV:%1:%2:%3").arg(devMajor).arg(devMinor).arg(root);
}
