/*
 * Turns the kernel's mount table into a list of volumes and finds the volume that holds a path.
 * The text of /proc/self/mountinfo goes through read and parse, which touch no device; describe
 * then adds the disk kind, worked out from sysfs, and the UUID and label, probed with libblkid. A
 * path lookup searches the bare table first and describes just the entry it found, so one device
 * is probed instead of the whole table. No state is kept between calls, and a device that can't be
 * read costs the details, not the entry.
 */
#include "platform/mounts/RVMountTable.h"
#include "platform/files/RVFileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <blkid/blkid.h>

namespace {

// Undoes the octal escapes of mountinfo, so `My\040Disk` becomes `My Disk`. Bytes are gathered
// first and decoded at the end, because one UTF-8 character may take several bytes. A backslash
// without three octal digits after it, or with a value above 255 such as \777, is kept as it
// stands.
QString unescape(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && code >= 0 && code < 256) {
                out.append(static_cast<char>(code));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(4096).trimmed();
}

// Recursive worker of diskKindOfDeviceFolder. depth counts the layers of stacked devices already
// passed; from 8 on, slaves are no longer followed and the device is judged by its own folder. An
// empty folder name, which canonicalFilePath gives for a broken link, means None.
RVVolumeInfo::DiskKind diskKindOfFolder(const QString &deviceFolder, int depth)
{
    using Kind = RVVolumeInfo::DiskKind;
    QString device = deviceFolder;
    if (device.isEmpty())
        return Kind::None;
    if (device.contains(QStringLiteral("/virtual/block/loop")))
        return Kind::DiskImage;
    // The folder of a partition lies inside that of its disk (sdb/sdb1), and the removable
    // attribute read below belongs to the disk.
    if (QFileInfo::exists(device + QStringLiteral("/partition")))
        device = QFileInfo(device).absolutePath();
    // Device mapper (LVM, LUKS) and RAID: judged by what lies below.
    const QStringList slaves = QDir(device + QStringLiteral("/slaves")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (!slaves.isEmpty() && depth < 8) {
        bool anyInternal = false;
        bool allImages = true;
        for (const QString &slave : slaves) {
            const Kind kind = diskKindOfFolder(
                QFileInfo(device + QStringLiteral("/slaves/") + slave).canonicalFilePath(), depth + 1);
            if (kind == Kind::External)
                return Kind::External;
            anyInternal = anyInternal || kind == Kind::Internal;
            allImages = allImages && kind == Kind::DiskImage;
        }
        // The list isn't empty here, so allImages still being true means that at least one slave
        // was seen and none was of another kind.
        if (allImages)
            return Kind::DiskImage;
        return anyInternal ? Kind::Internal : Kind::None;
    }
    if (readSmallFile(device + QStringLiteral("/removable")) == "1")
        return Kind::External;
    // The segments of a resolved sysfs path name the buses above the disk, so one like usb1 marks
    // it external even where removable reads 0.
    for (const QString &part : device.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part.startsWith(QStringLiteral("usb")) || part.startsWith(QStringLiteral("firewire")) ||
            part.startsWith(QStringLiteral("fw")) || part.startsWith(QStringLiteral("ieee1394")))
            return Kind::External;
    }
    return Kind::Internal;
}

} // namespace

RVVolumeInfo::DiskKind RVMountTable::diskKindOfDeviceFolder(const QString &deviceFolder)
{
    return diskKindOfFolder(deviceFolder, 0);
}

RVVolumeInfo::DiskKind RVMountTable::diskKindOfVolume(const RVVolumeInfo &volume, const QString &sysRoot,
                                                      const QString &devRoot)
{
    // Major 0 stands for an anonymous device, which has no entry under dev/block. A missing entry
    // also falls through to the source name below.
    if (volume.devMajor != 0) {
        const QFileInfo link(QStringLiteral("%1/dev/block/%2:%3").arg(sysRoot).arg(volume.devMajor).arg(volume.devMinor));
        if (link.exists())
            return diskKindOfDeviceFolder(link.canonicalFilePath());
    }
    // No real device number (btrfs shows an anonymous one): the device named by the source.
    if (!volume.source.startsWith(QStringLiteral("/dev/")) || volume.source.contains(QStringLiteral("/../")))
        return RVVolumeInfo::DiskKind::None;
    // mid(4) keeps the slash: /dev/mapper/home becomes devRoot plus /mapper/home. Resolving the
    // link gives the kernel's name, such as dm-0, under which class/block lists the device.
    const QString node = QFileInfo(devRoot + volume.source.mid(4)).canonicalFilePath();
    if (node.isEmpty())
        return RVVolumeInfo::DiskKind::None;
    const QFileInfo block(sysRoot + QStringLiteral("/class/block/") + QFileInfo(node).fileName());
    if (!block.exists())
        return RVVolumeInfo::DiskKind::None;
    return diskKindOfDeviceFolder(block.canonicalFilePath());
}

namespace {

void probeFileSystem(RVVolumeInfo &volume)
{
    if (!volume.source.startsWith(QStringLiteral("/dev/")))
        return;
    blkid_probe probe = blkid_new_probe_from_filename(RVFileName::encode(volume.source).constData());
    if (!probe)
        return;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE);
    // Only 0 means a clear result. If nothing is found, the signatures conflict or reading fails,
    // uuid and label stay as they were.
    if (blkid_do_safeprobe(probe) == 0) {
        const char *value = nullptr;
        // The value belongs to the probe, so it must be copied into a QString before the probe is
        // freed.
        if (blkid_probe_lookup_value(probe, "UUID", &value, nullptr) == 0 && value)
            volume.uuid = QString::fromUtf8(value);
        if (blkid_probe_lookup_value(probe, "LABEL", &value, nullptr) == 0 && value)
            volume.label = QString::fromUtf8(value);
    }
    blkid_free_probe(probe);
}

bool isFolderPrefix(const QString &mountPoint, const QString &path)
{
    // The root needs its own case, as adding a slash to it would give `//`. For other mount points
    // the added slash keeps /mnt/usb from matching /mnt/usb2/file.
    if (mountPoint == QStringLiteral("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == mountPoint || path.startsWith(mountPoint + QLatin1Char('/'));
}

} // namespace

QList<RVVolumeInfo> RVMountTable::parse(const QByteArray &mountinfo)
{
    QList<RVVolumeInfo> table;
    for (const QByteArray &line : mountinfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields before the dash varies, so later fields are counted from
        // it. In `40 28 8:17 / /media/usb rw shared:5 - vfat /dev/sdb1 rw` the dash is field 7,
        // the type 8 and the source 9. Lines without a dash, such as the empty one after the last
        // newline, are skipped.
        const int separator = fields.indexOf("-");
        if (separator < 6 || separator + 2 >= fields.size())
            continue;
        RVVolumeInfo volume;
        bool ok = false;
        volume.mountId = fields[0].toInt(&ok);
        if (!ok)
            continue;
        const QList<QByteArray> dev = fields[2].split(':');
        if (dev.size() != 2)
            continue;
        volume.devMajor = dev[0].toUInt();
        volume.devMinor = dev[1].toUInt();
        volume.root = unescape(fields[3]);
        volume.mountPoint = unescape(fields[4]);
        volume.mountOptions = QString::fromUtf8(fields[5]);
        volume.fsType = unescape(fields[separator + 1]);
        volume.source = unescape(fields[separator + 2]);
        if (separator + 3 < fields.size())
            volume.superOptions = QString::fromUtf8(fields[separator + 3]);
        table.append(volume);
    }
    return table;
}

void RVMountTable::describe(RVVolumeInfo &volume)
{
    volume.diskKind = diskKindOfVolume(volume);
    probeFileSystem(volume);
}

QList<RVVolumeInfo> RVMountTable::read()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse(file.readAll());
}

QList<RVVolumeInfo> RVMountTable::current()
{
    QList<RVVolumeInfo> table = read();
    for (RVVolumeInfo &volume : table)
        describe(volume);
    return table;
}

bool RVMountTable::describedVolumeForPath(const QString &path, RVVolumeInfo *volume)
{
    RVVolumeInfo found;
    if (!volumeForPath(read(), path, &found))
        return false;
    describe(found);
    if (volume)
        *volume = found;
    return true;
}

bool RVMountTable::volumeForPath(const QList<RVVolumeInfo> &table, const QString &path, RVVolumeInfo *volume)
{
    // A path that doesn't exist resolves to an empty string and so has no volume.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty())
        return false;
    int best = -1;
    for (int i = 0; i < table.size(); ++i) {
        if (!isFolderPrefix(table[i].mountPoint, resolved))
            continue;
        // With >= a later entry of equal length wins, which is the mount lying on top when two
        // share a mount point.
        if (best < 0 || table[i].mountPoint.size() >= table[best].mountPoint.size())
            best = i;
    }
    if (best < 0)
        return false;
    if (volume)
        *volume = table[best];
    return true;
}
