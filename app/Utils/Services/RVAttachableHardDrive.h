#pragma once
// An attached storage device: its whole disk(s) and the volumes mounted from them.
//
// A volume belongs to the drive when its block device number is the number of one of the
// drive's disks or of a partition the device tree lists below such a disk: never by the
// likeness of names (sdb does not take sdba1, nvme0n1 does not take nvme0n10p1).

#include "app/Utils/Services/RVAttachableDevice.h"
#include "platform/mounts/RVVolumeInfo.h"

#include <QList>
#include <QSet>
#include <QStringList>

class RVAttachableHardDrive : public RVAttachableDevice {
public:
    RVAttachableHardDrive();

    // Also reads "bsdName".
    void initWithDictionary(const RVDictionary &dict) override;

    // The first whole disk's name ("sdb"); a device may carry several (card readers).
    QString bsdName() const { return m_disks.value(0); }
    void setBSDName(const QString &name);
    const QStringList &diskNames() const { return m_disks; }
    void addDisk(const QString &name, const QSet<QString> &deviceNumbers);
    // "major:minor" of every disk and partition of the drive.
    const QSet<QString> &deviceNumbers() const { return m_deviceNumbers; }

    const RVArray &mountedVolumes() const { return m_mountedVolumes; }
    void setMountedVolumes(const RVArray &volumes) { m_mountedVolumes = volumes; }
    // Refills the volumes from the current mount table.
    void discoverVolumes();
    // The same from a given table (for the tests and for one read shared by several drives).
    void discoverVolumes(const QList<RVVolumeInfo> &table);
    // Copy of the volume with the most free space (a strictly larger one replaces; ties keep
    // the first); empty when no volume tells its free space.
    RVDictionary volumeWithMaximumFreeSpace() const;

    // The volume dictionary of a mount point: path, name, and free and total bytes when the
    // file system answers.
    static RVDictionary volumeDictionary(const QString &mountPoint, bool readOnly);
    // The rule shared by drives, network drives and the one-click offer: the first volume with
    // the strictly largest free space; read-only volumes and volumes without free space never win.
    static RVDictionary maxFreeSpaceVolume(const RVArray &volumes, quint64 *freeSpace = nullptr);

private:
    QStringList m_disks;
    QSet<QString> m_deviceNumbers;
    RVArray m_mountedVolumes;
};
