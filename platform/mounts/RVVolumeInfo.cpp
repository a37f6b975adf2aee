/*
 * Answers questions about one mounted volume from the strings of its mount entry, without touching
 * the disk or the network. Type questions compare fsType with fixed lists of exact names, and
 * networkHost relies on networkProtocol to decide whether the source is worth parsing. The answers
 * are worked out anew on each call, so they follow the fields.
 */
#include "platform/mounts/RVVolumeInfo.h"

#include <QStringList>
#include <QUrl>

namespace {

// Compares whole options, so `errors=remount-ro` doesn't count as `ro`.
bool hasOption(const QString &options, const QString &option)
{
    return options.split(QLatin1Char(',')).contains(option);
}

} // namespace

bool RVVolumeInfo::isReadOnly() const
{
    // Either level is enough: a read-only bind mount can lie over a writable file system, and the
    // reverse.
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

QString RVVolumeInfo::networkProtocol() const
{
    return networkProtocolOf(fsType);
}

QString RVVolumeInfo::networkProtocolOf(const QString &fsType)
{
    static const QList<std::pair<QStringList, const char *>> map = {
        {{QStringLiteral("cifs"), QStringLiteral("smb3"), QStringLiteral("smbfs")}, "smb"},
        {{QStringLiteral("nfs"), QStringLiteral("nfs4")}, "nfs"},
        {{QStringLiteral("davfs"), QStringLiteral("fuse.davfs2"), QStringLiteral("webdav")}, "webdav"},
        {{QStringLiteral("afpfs"), QStringLiteral("fuse.afpfs")}, "afp"},
        {{QStringLiteral("fuse.sshfs"), QStringLiteral("sshfs")}, "sftp"},
    };
    for (const auto &entry : map)
        if (entry.first.contains(fsType))
            return QString::fromLatin1(entry.second);
    return {};
}

QString RVVolumeInfo::networkHost() const
{
    // A type without a protocol in the map gives no host, even if isNetwork is true for it, as
    // with ceph or 9p.
    if (networkProtocol().isNull())
        return {};
    QString host;
    // The order of these tests matters. A URL also contains a colon and would yield `https` in the
    // last branch, and a bracketed IPv6 address would be cut at its first colon.
    if (source.contains(QStringLiteral("://"))) {
        host = QUrl(source).host();
    } else if (source.startsWith(QStringLiteral("//"))) {   // //host/share, //user@host/share
        // `//ann@nas/share` is cut to `ann@nas`, then to what follows the last @: `nas`.
        host = source.mid(2).section(QLatin1Char('/'), 0, 0).section(QLatin1Char('@'), -1);
    } else if (source.startsWith(QLatin1Char('['))) {      // [fe80::1]:/export
        const qsizetype end = source.indexOf(QLatin1Char(']'));
        if (end > 1)
            host = source.mid(1, end - 1);
    } else if (source.contains(QLatin1Char(':'))) {        // host:/export, user@host:path
        host = source.section(QLatin1Char(':'), 0, 0).section(QLatin1Char('@'), -1);
    }
    // Drops results that can't be host names, such as `/srv/a` from the source `/srv/a:b`.
    if (host.contains(QLatin1Char('/')) || host.contains(QLatin1Char(' ')))
        return {};
    return host.isEmpty() ? QString() : host;
}

// The result depends on whether the volume has been described: until uuid is filled in, the same
// mount answers with the DEV form. Only that form includes root, so mounts of different folders of
// one file system share an identity once the UUID is known.
QString RVVolumeInfo::identity() const
{
    if (!uuid.isEmpty())
        return QStringLiteral("UUID:") + uuid;
    return QStringLiteral("DEV:%1:%2:%3").arg(devMajor).arg(devMinor).arg(root);
}
