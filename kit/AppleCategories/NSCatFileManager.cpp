/*
 * Finds the volume behind a path and answers questions about its type, address, disk and
 * permissions. Lookups without a volume source match the path's device number and resolved name
 * against the mount table, while those given one take the caller's description instead. The
 * permission tests share one route: find the volume, accept file systems listed as ignoring
 * ownership, otherwise apply the mode bits. Failed lookups come back as null strings, empty URLs
 * or false, without a reason.
 */
#include "kit/AppleCategories/NSCatFileManager.h"
#include "platform/files/RVFileName.h"
#include "platform/mounts/RVMountTable.h"


#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace {

struct MountEntry {
    QString mountPoint;
    QString fsType;
    bool found = false;
};

// The added slash keeps "/mnt/usb2" from counting as below "/mnt/usb"; root is handled first
// because "//" would match nothing.
bool isBelow(const QString &path, const QString &mountPoint)
{
    if (mountPoint == QLatin1String("/"))
        return true;
    return path == mountPoint || path.startsWith(mountPoint + QLatin1Char('/'));
}

// The mount that holds `path`: the entry with the path's device whose mount point is the
// longest prefix of the resolved path.
MountEntry mountEntryFor(const QString &path)
{
    MountEntry best;
    if (path.isEmpty())
        return best;
    const QByteArray local = RVFileName::encode(path);
    struct stat st {};
    if (stat(local.constData(), &st) != 0)
        return best;
    // stat has followed links, so the name must be resolved too, or the prefix test could look at
    // the link's volume instead of the target's. realpath allocates the result, hence the free
    // below.
    char *resolved = realpath(local.constData(), nullptr);
    if (!resolved)
        return best;
    const QString real = RVFileName::decode(resolved);
    free(resolved);

    for (const RVVolumeInfo &volume : RVMountTable::read()) {
        // Neither test is enough alone: one device can be mounted in several places, and a path
        // prefix can belong to a different device.
        if (makedev(volume.devMajor, volume.devMinor) != st.st_dev || !isBelow(real, volume.mountPoint))
            continue;
        // Only shorter mount points are passed over, so of two entries with the same mount point
        // the later one in the table wins.
        if (best.found && volume.mountPoint.size() < best.mountPoint.size())
            continue;
        best.mountPoint = volume.mountPoint;
        best.fsType = volume.fsType;
        best.found = true;
    }
    return best;
}

bool volumeFor(const QString &path, const NSCatFileManager::VolumeSource &source, RVVolumeInfo *volume)
{
    if (path.isEmpty())
        return false;
    return source ? source(path, volume) : RVMountTable::describedVolumeForPath(path, volume);
}

// "host", or "[v6]" for an IPv6 address, and the rest of a mount source after it.
bool splitServer(const QString &server, QString *user, QString *host)
{
    // Splitting at the last "@" keeps user names that contain one: "ann@corp@nas" gives user
    // "ann@corp" and host "nas".
    const qsizetype at = server.lastIndexOf(QLatin1Char('@'));
    *user = at >= 0 ? server.left(at) : QString();
    QString name = at >= 0 ? server.mid(at + 1) : server;
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    *host = name;
    return !name.isEmpty();
}

// A null mountPath means that the volume is looked up here; a caller that knows it saves that
// search. A volume that cannot be found, or a path that cannot be read with stat, denies access.
bool checkPermission(uid_t uid, gid_t gid, const QString &path, const QString &mountPath, mode_t ownerBit)
{
    if (path.isNull())
        return false;
    QString volume = mountPath;
    if (volume.isNull())
        volume = NSCatFileManager::mountPathForFolder(path);
    if (volume.isNull())
        return false;
    // Owners and modes on these file systems do not describe individual users, so the mode bits
    // are not consulted.
    if (NSCatFileManager::hasIgnoreOwnership(volume))
        return true;
    struct stat st {};
    if (stat(RVFileName::encode(path).constData(), &st) != 0)
        return false;
    return NSCatFileManager::modeAllows(uid, gid, st.st_uid, st.st_gid, st.st_mode, ownerBit);
}

} // namespace

namespace NSCatFileManager {

QString mountPathForFolder(const QString &path)
{
    const MountEntry entry = mountEntryFor(path);
    return entry.found ? entry.mountPoint : QString();
}

// Climbs from the absolute, cleaned path until something exists: "/home/ann/x/y" gives "/home/ann"
// when x is missing. Relative input starts from the current directory.
QString nearestExistingPath(const QString &path)
{
    if (path.isEmpty())
        return {};
    QString current = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    for (;;) {
        struct stat st {};
        if (::stat(RVFileName::encode(current).constData(), &st) == 0)
            return current;
        // ENOTDIR means that a parent is a plain file, so climbing goes on. Other errors, such as
        // a denied search, leave existence unknown and end with null. The root test guarantees
        // that the loop stops.
        if ((errno != ENOENT && errno != ENOTDIR) || current == QLatin1String("/"))
            return {};
        current = QFileInfo(current).path();
    }
}

// The path is compared as written, so a trailing slash or a link to the mount point gives false.
bool isValidMountPoint(const QString &path)
{
    if (path.isEmpty())
        return false;
    const MountEntry entry = mountEntryFor(path);
    return entry.found && entry.mountPoint == path;
}

bool hasIgnoreOwnership(const QString &path)
{
    if (path.isNull())
        return false;
    struct statfs sf {};
    if (statfs(RVFileName::encode(path).constData(), &sf) != 0)
        return false;
    // The cast gives the field the unsigned type of the labels, so values with the top bit set,
    // such as 0xFF534D42, still match where the field is a signed 32-bit number.
    switch (static_cast<unsigned long>(sf.f_type)) {
    case 0x4d44UL:      // FAT
    case 0x2011BAB0UL:  // exFAT
    case 0x5346544eUL:  // NTFS
    case 0x7366746eUL:  // NTFS (ntfs3)
    case 0x9660UL:      // ISO 9660
    case 0x15013346UL:  // UDF
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x517BUL:      // SMB
        return true;
    default:
        return false;
    }
}

QString fsTypeForFolder(const QString &path)
{
    const MountEntry entry = mountEntryFor(path);
    return entry.found ? entry.fsType : QString();
}

// The first class that fits decides alone, as in the usual Unix check: an owner without the bit is
// refused even if others have it. With mode 0640 and ownerBit 0400, a group member is tested
// against 0040 and allowed, anyone else against 0004 and refused.
bool modeAllows(uid_t uid, gid_t gid, uid_t owner, gid_t group, mode_t mode, mode_t ownerBit)
{
    if (owner == uid)
        return mode & ownerBit;
    if (group == gid)
        return mode & (ownerBit >> 3);
    return mode & (ownerBit >> 6);
}

bool hasReadPermission(uid_t uid, gid_t gid, const QString &path, const QString &mountPath)
{
    return checkPermission(uid, gid, path, mountPath, S_IRUSR);
}

bool hasWritePermission(uid_t uid, gid_t gid, const QString &path, const QString &mountPath)
{
    return checkPermission(uid, gid, path, mountPath, S_IWUSR);
}

bool hasExecutePermission(uid_t uid, gid_t gid, const QString &path, const QString &mountPath)
{
    return checkPermission(uid, gid, path, mountPath, S_IXUSR);
}

// An empty source goes to the one-argument overload, which searches the mount table here;
// volumeFor would ask for a described volume instead.
QString mountPathForFolder(const QString &path, const VolumeSource &source)
{
    if (!source)
        return mountPathForFolder(path);
    RVVolumeInfo volume;
    return volumeFor(path, source, &volume) ? volume.mountPoint : QString();
}

QString fsTypeForFolder(const QString &path, const VolumeSource &source)
{
    if (!source)
        return fsTypeForFolder(path);
    RVVolumeInfo volume;
    return volumeFor(path, source, &volume) ? volume.fsType : QString();
}

// Handles three spellings of a network source: a full URL, "//host/share" and "host:/export". A
// volume without a network protocol becomes a file URL of its mount point.
QUrl URLForVolume(const RVVolumeInfo &volume)
{
    const QString protocol = volume.networkProtocol();
    if (protocol.isNull())
        return volume.mountPoint.isEmpty() ? QUrl() : QUrl::fromLocalFile(volume.mountPoint);
    const QString &source = volume.source;
    QUrl url;
    QString user, host, path;
    if (const qsizetype scheme = source.indexOf(QStringLiteral("://")); scheme > 0) {
        // "https://host/dav", also behind a helper's prefix ("afpfs#afp://host/volume").
        qsizetype start = scheme;
        while (start > 0 && (source[start - 1].isLetterOrNumber() || source[start - 1] == QLatin1Char('+')))
            --start;
        url = QUrl(source.mid(start), QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            return {};
        // The password is removed so that it does not travel with the result; the user name stays.
        url.setPassword(QString());
        return url;
    }
    if (source.startsWith(QStringLiteral("//"))) {            // //host/share
        const QString rest = source.mid(2);
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        if (!splitServer(slash < 0 ? rest : rest.left(slash), &user, &host))
            return {};
        path = slash < 0 ? QString() : rest.mid(slash);
    } else {                                                  // host:/export, [v6]:/export, user@host:path
        const qsizetype close = source.indexOf(QLatin1Char(']'));
        // Searching from the closing bracket skips the colons inside an IPv6 address: in
        // "[fe80::1]:/export" the bracket is at 8 and the separator at 9.
        const qsizetype colon = source.indexOf(QLatin1Char(':'), close < 0 ? 0 : close);
        if (colon <= 0 || !splitServer(source.left(colon), &user, &host))
            return {};
        path = source.mid(colon + 1);
    }
    // A URL with a host needs a path that starts with a slash, so "host:share" becomes "/share".
    if (!path.isEmpty() && !path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    url.setScheme(protocol);
    url.setUserName(user);
    url.setHost(host);
    url.setPath(path);
    return url.isValid() && !url.host().isEmpty() ? url : QUrl();
}

QUrl URLForFolder(const QString &path, const VolumeSource &source)
{
    RVVolumeInfo volume;
    return volumeFor(path, source, &volume) ? URLForVolume(volume) : QUrl();
}

// False also covers a volume that was not found, here and in the two tests below, so it does not
// prove that the disk is internal.
bool isOnExternalDisk(const QString &path, const VolumeSource &source)
{
    RVVolumeInfo volume;
    return volumeFor(path, source, &volume) && volume.isExternal();
}

bool isInDiskImage(const QString &path, const VolumeSource &source)
{
    RVVolumeInfo volume;
    return volumeFor(path, source, &volume) && volume.isDiskImage();
}

bool isOnInternalDisk(const QString &path, const VolumeSource &source)
{
    RVVolumeInfo volume;
    return volumeFor(path, source, &volume) && volume.isInternal();
}

} // namespace NSCatFileManager
