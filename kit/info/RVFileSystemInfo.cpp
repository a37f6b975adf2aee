/*
 * Finds which kind of file system holds a path and answers questions about that kind from a fixed
 * table. A path is first taken to its nearest existing place, then to a type name from the mount
 * list or, failing that, from statfs; that name gives both the kind and the network flag. The
 * record stores just the kind, the flag and the type name, and fetches limits and texts from the
 * table at each call. It can also be made straight from a kind code, without touching the disk.
 */
#include "kit/info/RVFileSystemInfo.h"
#include "kit/AppleCategories/NSCatFileManager.h"
#include "platform/files/RVFileName.h"

#include <QFile>

#include <array>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace {

struct KindRow {
    qint32 code;
    const char *shortName;
    const char *fsTypeText;
    // In mebibytes: the 4096 of FAT32 is 4 GiB.
    qint64 maxFileSize;
    qint64 maxVolumeSize;
    qint32 maxFileNameLength;
    qint32 maxPathLength;
    const char *originalOS;
    const char *creator;
    qint32 introducedYear;
};

// 2^43 mebibytes are 2^63 bytes (8 EiB). As a byte count that would be one more than qint64 can
// hold, which counting in mebibytes avoids.
constexpr qint64 k2pow43 = qint64(1) << 43;
constexpr qint64 k2pow44 = qint64(1) << 44;

// Rows are found by code, not by position, so their order is free. The 13 has to grow with the
// table, since surplus rows do not compile. HFSX and MFS have rows though no name in kTypeNames
// leads to them; such records come from initWithFSType.
constexpr std::array<KindRow, 13> kKinds{{
    {0, "HFS+", "FS_HFS_PLUS", k2pow43, k2pow43, 510, -1, kOriginalOsMacOS81, kCreatorApple, 1998},
    {1, "HFS", "FS_HFS", 2048, 2097152, 31, -1, kOriginalOsMacOS, kCreatorAppleComputer, 1985},
    {2, "HFSX", "FS_HFSX", k2pow43, k2pow43, 510, -1, kOriginalOsMacOS103, kCreatorApple, 2003},
    {3, "UFS", "FS_UFS", 4096, 268435456, 255, -1, kOriginalOs42BSD, kCreatorMcKusick, 1983},
    {4, "FAT32", "FS_FAT32", 4096, 2097152, 255, -1, kOriginalOsWindows95b, kCreatorMicrosoft, 1996},
    {5, "ISO9660", "FS_ISO9660", -1, -1, -1, -1, kUnknown, kUnknown, -1},
    {6, "SMBFS", "FS_SMBFS", -1, -1, -1, -1, kUnknown, kUnknown, -1},
    {7, "WEBDAVFS", "FS_WEBDAVFS", -1, -1, -1, -1, kUnknown, kUnknown, -1},
    {8, "NFS", "FS_NFS", -1, -1, -1, -1, kUnknown, kUnknown, -1},
    {9, "MFS", "MFS", 256, 256, 255, -1, kOriginalOsMacOS, kCreatorAppleComputer, 1984},
    {10, "UDF", "UDF", k2pow44, -1, 255, 1023, kUnknown, kCreatorIsoEcmaOsta, 1995},
    {11, "LINUX", "FS_LINUX", -1, -1, -1, -1, kOriginalOsLinux, kUnknown, -1},
    {-1, "FS_UNKNOWN", "FS_UNKNOWN", -1, -1, -1, -1, kUnknown, kUnknown, -1},
}};

// Answers for codes that have no row, such as 99. The code -1 has its own row, whose shortName is
// "FS_UNKNOWN" instead of "Unknown".
constexpr KindRow kOtherKind{-2, "Unknown", "FS_UNKNOWN", -1, -1, -1, -1, kUnknown, kUnknown, -1};

// Gives a row for any code, so the accessors need no check of their own.
const KindRow &rowFor(qint32 code)
{
    for (const KindRow &row : kKinds) {
        if (row.code == code)
            return row;
    }
    return kOtherKind;
}

struct NameKind {
    // Must be lower case, because the lookups lower the name they are given before comparing.
    const char *name;
    qint32 kind;
    bool network;
};

constexpr NameKind kTypeNames[] = {
    {"hfsplus", RVFileSystemInfo::FS_HFS_PLUS, false},
    {"hfs", RVFileSystemInfo::FS_HFS, false},
    {"ufs", RVFileSystemInfo::FS_UFS, false},
    {"vfat", RVFileSystemInfo::FS_FAT32, false},
    {"msdos", RVFileSystemInfo::FS_FAT32, false},
    {"fat", RVFileSystemInfo::FS_FAT32, false},
    {"iso9660", RVFileSystemInfo::FS_ISO9660, false},
    {"cifs", RVFileSystemInfo::FS_SMBFS, true},
    {"smb3", RVFileSystemInfo::FS_SMBFS, true},
    {"smbfs", RVFileSystemInfo::FS_SMBFS, true},
    {"fuse.davfs", RVFileSystemInfo::FS_WEBDAVFS, true},
    {"davfs", RVFileSystemInfo::FS_WEBDAVFS, true},
    {"nfs", RVFileSystemInfo::FS_NFS, true},
    {"nfs4", RVFileSystemInfo::FS_NFS, true},
    {"udf", RVFileSystemInfo::FS_UDF, false},
    {"ext2", RVFileSystemInfo::FS_LINUX_NATIVE, false},
    {"ext3", RVFileSystemInfo::FS_LINUX_NATIVE, false},
    {"ext4", RVFileSystemInfo::FS_LINUX_NATIVE, false},
    {"xfs", RVFileSystemInfo::FS_LINUX_NATIVE, false},
    {"btrfs", RVFileSystemInfo::FS_LINUX_NATIVE, false},
    {"tmpfs", RVFileSystemInfo::FS_LINUX_NATIVE, false},
    {"ramfs", RVFileSystemInfo::FS_LINUX_NATIVE, false},
    {"zfs", RVFileSystemInfo::FS_LINUX_NATIVE, false},
    {"f2fs", RVFileSystemInfo::FS_LINUX_NATIVE, false},
    {"jfs", RVFileSystemInfo::FS_LINUX_NATIVE, false},
    {"reiserfs", RVFileSystemInfo::FS_LINUX_NATIVE, false},
    {"nilfs2", RVFileSystemInfo::FS_LINUX_NATIVE, false},
    {"bcachefs", RVFileSystemInfo::FS_LINUX_NATIVE, false},
    {"overlay", RVFileSystemInfo::FS_LINUX_NATIVE, false},
    {"exfat", RVFileSystemInfo::FS_LINUX_NATIVE, false},
    {"ntfs", RVFileSystemInfo::FS_LINUX_NATIVE, false},
    {"ntfs3", RVFileSystemInfo::FS_LINUX_NATIVE, false},
    {"fuseblk", RVFileSystemInfo::FS_LINUX_NATIVE, false},
};

// Network file systems that have no kind of their own.
constexpr const char *kOtherNetworkTypes[] = {
    "fuse.sshfs", "sshfs", "9p", "ceph", "fuse.ceph", "glusterfs", "fuse.glusterfs",
    "afs", "ncpfs", "lustre", "fuse.rclone", "fuse.s3fs", "coda",
};

// statfs magic numbers, used when /proc/self/mountinfo does not name the file system.
struct MagicName {
    unsigned long magic;
    const char *name;
};

// Each name here also appears in kTypeNames, so a match gives a known kind; keep that when adding
// one. ext2, ext3 and ext4 share 0xEF53, so all three come back as ext4, which has the same kind.
constexpr MagicName kMagics[] = {
    {0xEF53, "ext4"},          {0x58465342, "xfs"},    {0x9123683E, "btrfs"},
    {0x01021994, "tmpfs"},     {0x858458F6, "ramfs"},  {0x2FC12FC1, "zfs"},
    {0xF2F52010, "f2fs"},      {0x794C7630, "overlay"}, {0x2011BAB0, "exfat"},
    {0x5346544E, "ntfs"},      {0x4D44, "vfat"},       {0x9660, "iso9660"},
    {0x15013346, "udf"},       {0x482B, "hfsplus"},    {0x4244, "hfs"},
    {0x00011954, "ufs"},       {0x6969, "nfs"},        {0x517B, "smbfs"},
    {0xFF534D42, "cifs"},      {0xFE534D42, "smb3"},
};

// Undoes the octal escapes (\040 and the like) of mountinfo fields.
QByteArray unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Needs three characters after the backslash, so a field cut short keeps its backslash as
        // it is. For \040 the digits give 4 * 8 = 32, a space.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            if (ok && digits.size() == 3) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return out;
}

struct MountEntry {
    // major and minor are also macros of sys/sysmacros.h, but those expand only before an opening
    // parenthesis, so the members do not clash.
    unsigned major = 0;
    unsigned minor = 0;
    QByteArray mountPoint;
    QString typeName;
};

// Reads the list afresh on each call, so new mounts are seen. If the file cannot be opened the
// list is empty and the caller goes on to statfs.
QList<MountEntry> readMountInfo()
{
    QList<MountEntry> entries;
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    const QByteArray all = file.readAll();
    for (const QByteArray &line : all.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields before the lone "-" varies, so the type is located from
        // that separator and not by a fixed index. In "29 1 8:2 / /home rw shared:5 - ext4
        // /dev/sda2 rw" the separator is field 7 and the type field 8.
        const qsizetype separator = fields.indexOf(QByteArray("-"));
        if (fields.size() < 5 || separator < 0 || separator + 1 >= fields.size())
            continue;
        const QList<QByteArray> device = fields.at(2).split(':');
        if (device.size() != 2)
            continue;
        MountEntry entry;
        entry.major = device.at(0).toUInt();
        entry.minor = device.at(1).toUInt();
        // Unescaped only after splitting: a space in the mount point is written as \040 and would
        // otherwise break the field apart.
        entry.mountPoint = unescapeMountField(fields.at(4));
        entry.typeName = QString::fromUtf8(fields.at(separator + 1));
        entries.append(entry);
    }
    return entries;
}

// Compares whole path components: /home holds /home/a but not /homework.
bool isUnder(const QByteArray &path, const QByteArray &mountPoint)
{
    // The root needs its own case because the character after its slash is not another slash: in
    // /etc it is "e".
    if (mountPoint == "/")
        return path.startsWith('/');
    // at() stays in range, since a path that starts with the mount point without being equal to it
    // is longer.
    return path == mountPoint || (path.startsWith(mountPoint) && path.at(mountPoint.size()) == '/');
}

} // namespace

// Ignores case and surrounding spaces but needs the whole name: " VFAT " gives 4, "vfat2" gives
// -1.
qint32 RVFileSystemInfo::kindForFileSystemTypeName(const QString &typeName)
{
    const QString name = typeName.trimmed().toLower();
    for (const NameKind &entry : kTypeNames) {
        if (name == QLatin1String(entry.name))
            return entry.kind;
    }
    return FS_UNKNOWN;
}

// The first table that knows the name decides. The extra list is read only for names without a
// kind, so ceph is network here yet FS_UNKNOWN in kindForFileSystemTypeName.
bool RVFileSystemInfo::isNetworkFileSystemTypeName(const QString &typeName)
{
    const QString name = typeName.trimmed().toLower();
    for (const NameKind &entry : kTypeNames) {
        if (name == QLatin1String(entry.name))
            return entry.network;
    }
    for (const char *other : kOtherNetworkTypes) {
        if (name == QLatin1String(other))
            return true;
    }
    return false;
}

// Tries three sources in turn: the mount with the path's device number, the mount with the longest
// matching mount point, and the statfs magic. stat follows symbolic links, so a link is classified
// by its target.
QString RVFileSystemInfo::fileSystemTypeNameOfPath(const QString &path)
{
    const QByteArray native = RVFileName::encode(path);
    struct stat st {};
    if (native.isEmpty() || ::stat(native.constData(), &st) != 0)
        return {};

    const QList<MountEntry> mounts = readMountInfo();
    // The mount of the path's device; with bind mounts several lines share it, and they all
    // name the same file system.
    QString byDevice;
    for (const MountEntry &entry : mounts) {
        if (entry.major == major(st.st_dev) && entry.minor == minor(st.st_dev))
            byDevice = entry.typeName;
    }
    if (!byDevice.isEmpty())
        return byDevice;

    // Devices that mountinfo does not list (btrfs subvolumes report their own device
    // numbers): the mount with the longest mount point above the resolved path.
    char *resolved = ::realpath(native.constData(), nullptr);
    if (resolved) {
        const QByteArray real(resolved);
        std::free(resolved);
        qsizetype best = -1;
        QString byPrefix;
        for (const MountEntry &entry : mounts) {
            // With / and /data listed, /data/x takes /data, whose length 5 beats 1. The >= lets a
            // later line win at equal length, which matters when one mount covers another at the
            // same place.
            if (isUnder(real, entry.mountPoint) && entry.mountPoint.size() >= best) {
                best = entry.mountPoint.size();
                byPrefix = entry.typeName;
            }
        }
        if (!byPrefix.isEmpty())
            return byPrefix;
    }

    struct statfs fs {};
    if (::statfs(native.constData(), &fs) == 0) {
        for (const MagicName &entry : kMagics) {
            if (static_cast<unsigned long>(fs.f_type) == entry.magic)
                return QString::fromLatin1(entry.name);
        }
    }
    return {};
}

// The flag is set from type names alone, so even FS_NFS gives a non-network record here.
void RVFileSystemInfo::initWithFSType(qint32 fsType)
{
    m_fsType = fsType;
    m_isNetwork = false;
    m_typeName.clear();
}

void RVFileSystemInfo::initWithPath(const QString &path)
{
    // Reset first, so that a reused record whose lookup fails does not keep the values of the
    // previous volume.
    m_fsType = FS_UNKNOWN;
    m_isNetwork = false;
    m_typeName.clear();
    const QString existing = NSCatFileManager::nearestExistingPath(path);
    if (existing.isEmpty())
        return;
    m_typeName = fileSystemTypeNameOfPath(existing);
    if (m_typeName.isEmpty())
        return;
    // Kind and flag are looked up separately: fuse.sshfs gives kind -1 with the network flag set.
    m_fsType = kindForFileSystemTypeName(m_typeName);
    m_isNetwork = isNetworkFileSystemTypeName(m_typeName);
}

std::shared_ptr<RVFileSystemInfo> RVFileSystemInfo::fileSystemInfoWithFSType(qint32 fsType)
{
    auto info = std::make_shared<RVFileSystemInfo>();
    info->initWithFSType(fsType);
    return info;
}

// The result is never null; a path that cannot be resolved shows as type() -1 with an empty
// typeName().
std::shared_ptr<RVFileSystemInfo> RVFileSystemInfo::fileSystemInfoWithPath(const QString &path)
{
    auto info = std::make_shared<RVFileSystemInfo>();
    info->initWithPath(path);
    return info;
}

qint64 RVFileSystemInfo::maxFileSize() const { return rowFor(m_fsType).maxFileSize; }
qint64 RVFileSystemInfo::maxVolumeSize() const { return rowFor(m_fsType).maxVolumeSize; }
qint32 RVFileSystemInfo::maxFileNameLength() const { return rowFor(m_fsType).maxFileNameLength; }
qint32 RVFileSystemInfo::maxPathLength() const { return rowFor(m_fsType).maxPathLength; }
qint32 RVFileSystemInfo::introducedYear() const { return rowFor(m_fsType).introducedYear; }
QString RVFileSystemInfo::shortName() const { return QString::fromUtf8(rowFor(m_fsType).shortName); }
QString RVFileSystemInfo::fsTypeText() const { return QString::fromUtf8(rowFor(m_fsType).fsTypeText); }
QString RVFileSystemInfo::originalOS() const { return QString::fromUtf8(rowFor(m_fsType).originalOS); }
QString RVFileSystemInfo::creator() const { return QString::fromUtf8(rowFor(m_fsType).creator); }

// The masked flag matters only to the base. Limits of -1 are written as the text "-1".
RVDictionary RVFileSystemInfo::toDictionary(bool masked) const
{
    RVDictionary dict = RVInfoObject::toDictionary(masked);
    dict.insert(FILESYSTEMINFO_FSTYPE, fsTypeText());
    dict.insert(FILESYSTEMINFO_MAXFILESIZE, QString::number(maxFileSize()));
    dict.insert(FILESYSTEMINFO_MAXPATHLENGHT, QString::number(maxPathLength()));
    dict.insert(FILESYSTEMINFO_MAXFILENAMELENGHT, QString::number(maxFileNameLength()));
    dict.insert(FILESYSTEMINFO_MAXVOLUMESIZE, QString::number(maxVolumeSize()));
    dict.insert(FILESYSTEMINFO_ISNETWORK, m_isNetwork ? QStringLiteral("YES") : QStringLiteral("NO"));
    dict.insert(FILESYSTEMINFO_ISLOCALPARTITION, m_isNetwork ? QStringLiteral("NO") : QStringLiteral("YES"));
    dict.insert(FILESYSTEMINFO_ORIGINAL_OS, originalOS());
    dict.insert(FILESYSTEMINFO_CREATOR, creator());
    dict.insert(FILESYSTEMINFO_INTRODUCED_YEAR, QString::number(introducedYear()));
    return dict;
}

std::shared_ptr<RVInfoObject> RVFileSystemInfo::copy() const
{
    return std::make_shared<RVFileSystemInfo>(*this);
}
