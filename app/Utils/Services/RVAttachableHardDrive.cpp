/*
 * Models a storage device as a set of disks and the volumes mounted from them. Disk names and
 * device numbers are gathered first; discoverVolumes then picks the mounts with those numbers and
 * asks the file system for their space. The resulting dictionaries are what the search for the
 * roomiest volume works on. The volumes are a snapshot, renewed only by another discovery.
 */
#include "app/Utils/Services/RVAttachableHardDrive.h"

#include "platform/mounts/RVMountTable.h"

#include <QFileInfo>

#include <sys/statvfs.h>

RVAttachableHardDrive::RVAttachableHardDrive()
{
    setDeviceType(Storage);
}

void RVAttachableHardDrive::initWithDictionary(const RVDictionary &dict)
{
    RVAttachableDevice::initWithDictionary(dict);
    // A dictionary without "bsdName" leaves the drive with no disks, ready for addDisk.
    setBSDName(dict.value(QStringLiteral("bsdName")).toString());
}

// Starts the drive afresh: the device numbers go too, so discoverVolumes finds nothing until
// addDisk supplies new ones.
void RVAttachableHardDrive::setBSDName(const QString &name)
{
    m_disks.clear();
    m_deviceNumbers.clear();
    if (!name.isEmpty())
        m_disks.append(name);
    m_mountedVolumes.clear();
}

void RVAttachableHardDrive::addDisk(const QString &name, const QSet<QString> &deviceNumbers)
{
    if (!m_disks.contains(name))
        m_disks.append(name);
    // Numbers are merged even for a disk already listed, so partitions can be added later. The
    // volumes do not change until the next discovery.
    m_deviceNumbers.unite(deviceNumbers);
}

void RVAttachableHardDrive::discoverVolumes()
{
    discoverVolumes(RVMountTable::read());
}

void RVAttachableHardDrive::discoverVolumes(const QList<RVVolumeInfo> &table)
{
    m_mountedVolumes.clear();
    QSet<QString> seen;
    for (const RVVolumeInfo &volume : table) {
        // Written as in sysfs, so major 8 and minor 17 become "8:17" and match the number of a
        // partition.
        const QString number = QStringLiteral("%1:%2").arg(volume.devMajor).arg(volume.devMinor);
        // Bind mounts of the same file system show it again: one volume per mount point.
        if (!m_deviceNumbers.contains(number) || volume.root != QLatin1String("/") || seen.contains(volume.mountPoint))
            continue;
        seen.insert(volume.mountPoint);
        m_mountedVolumes.append(volumeDictionary(volume.mountPoint, volume.isReadOnly()));
    }
}

RVDictionary RVAttachableHardDrive::volumeDictionary(const QString &mountPoint, bool readOnly)
{
    RVDictionary volume;
    volume.insert(QString::fromLatin1(RV_ATTACHEABLEHARDDRIVE_VOLUMEPATH), mountPoint);
    QString name = QFileInfo(mountPoint).fileName();
    // The root folder "/" has no last part, so its whole path serves as the name.
    if (name.isEmpty())
        name = mountPoint;
    volume.insert(QString::fromLatin1(RV_ATTACHEABLEHARDDRIVE_VOLUMENAME), name);
    struct statvfs fs {};
    // On failure the volume is still listed, but without the two space keys, and
    // maxFreeSpaceVolume passes over it.
    if (::statvfs(mountPoint.toLocal8Bit().constData(), &fs) == 0) {
        // Counts the space open to ordinary users, without the blocks reserved for root. Both
        // factors are widened first so that the product cannot overflow 32 bits: 2,000,000 blocks
        // of 4096 bytes give 8,192,000,000.
        volume.insert(QString::fromLatin1(RV_ATTACHEABLEHARDDRIVE_VOLUMEFREE), quint64(fs.f_bavail) * quint64(fs.f_frsize));
        volume.insert(QString::fromLatin1(RV_ATTACHEABLEHARDDRIVE_VOLUMESIZE), quint64(fs.f_blocks) * quint64(fs.f_frsize));
        // Either source is enough to mark the volume read-only.
        readOnly = readOnly || (fs.f_flag & ST_RDONLY);
    }
    // The key is present only when true; readers take its absence as writable.
    if (readOnly)
        volume.insert(QString::fromLatin1(RV_ATTACHEABLEHARDDRIVE_VOLUMEREADONLY), true);
    return volume;
}

// Picks the writable volume with the most free space, and reports that space if `freeSpace` is
// given. With none suitable the dictionary is empty and the space 0.
RVDictionary RVAttachableHardDrive::maxFreeSpaceVolume(const RVArray &volumes, quint64 *freeSpace)
{
    quint64 best = 0;
    RVDictionary chosen;
    const QString freeKey = QString::fromLatin1(RV_ATTACHEABLEHARDDRIVE_VOLUMEFREE);
    for (const QVariant &entry : volumes) {
        const RVDictionary volume = entry.toMap();
        if (!volume.contains(freeKey) || volume.value(QString::fromLatin1(RV_ATTACHEABLEHARDDRIVE_VOLUMEREADONLY)).toBool())
            continue;
        if (volume.value(QString::fromLatin1(RV_ATTACHEABLEHARDDRIVE_VOLUMEPATH)).toString().isEmpty())
            continue;
        const quint64 free = volume.value(freeKey).toULongLong();
        // Strictly greater: a full volume is never chosen, and of equals the first stays. Free
        // space of 10, 30 and 30 gives the second.
        if (free > best) {
            best = free;
            chosen = volume;
        }
    }
    if (freeSpace)
        *freeSpace = best;
    return chosen;
}

RVDictionary RVAttachableHardDrive::volumeWithMaximumFreeSpace() const
{
    return maxFreeSpaceVolume(m_mountedVolumes);
}
