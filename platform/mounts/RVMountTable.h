#pragma once
// Reading the process's mount table (/proc/self/mountinfo) and describing its volumes.

#include "platform/mounts/RVVolumeInfo.h"

#include <QByteArray>
#include <QList>

namespace RVMountTable {

// The entries of a mountinfo text, in table order (later entries lie over earlier ones).
QList<RVVolumeInfo> parse(const QByteArray &mountinfo);

// The current table as parsed, without disk kinds, UUIDs or labels (cheap).
QList<RVVolumeInfo> read();

// The current table, each volume with its disk kind, UUID and label where they can be read.
QList<RVVolumeInfo> current();

// Fills the disk kind (from /sys/dev/block) and the UUID and label (libblkid; needs read
// access to the device) of a parsed entry.
void describe(RVVolumeInfo &volume);

// The disk kind of the block device whose sysfs folder (links resolved) is `deviceFolder`:
// a loop device is a disk image; a partition is judged by its whole disk; a device-mapper or
// RAID device (LVM, LUKS, md) by the devices below it ("slaves"): external when one of them
// is, a disk image when all are, else internal; removable media or a disk below a USB or
// FireWire bus is external; any other disk internal.
RVVolumeInfo::DiskKind diskKindOfDeviceFolder(const QString &deviceFolder);

// The disk kind of a parsed entry, asking the sysfs tree at `sysRoot` ("/sys") for its device
// number, or, for file systems that show no block device number (btrfs), for the block device
// named by its source, resolved through the device tree at `devRoot` ("/dev").
RVVolumeInfo::DiskKind diskKindOfVolume(const RVVolumeInfo &volume, const QString &sysRoot = QStringLiteral("/sys"),
                                        const QString &devRoot = QStringLiteral("/dev"));

// The described volume (disk kind, UUID, label) that holds `path`; false when none.
bool describedVolumeForPath(const QString &path, RVVolumeInfo *volume);

// The volume that holds `path` (links resolved): the last entry whose mount point is the
// longest folder prefix of the path. False when there is none.
bool volumeForPath(const QList<RVVolumeInfo> &table, const QString &path, RVVolumeInfo *volume);

} // namespace RVMountTable
