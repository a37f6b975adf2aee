#pragma once
// The devices attached by USB and FireWire, read from the kernel's device tree (sysfs): each
// device with its vendor and product, and, for a storage device, the disks below it in the
// tree and the volumes mounted from them. It reads once when made and again on request; it
// does not watch for changes. Main thread only.
//
// A disk belongs to the deepest attached device whose folder holds the disk's folder in the
// device tree, so a hub above a disk is not taken for the disk.

#include "app/Utils/Services/RVAttachableHardDrive.h"

#include <QList>
#include <memory>

class RVAttachableDevicesManager {
public:
    static RVAttachableDevicesManager &sharedAttachableDevicesManager();

    // `sysRoot` is the sysfs folder ("/sys"); `mountinfo` the mount table text (empty: the
    // current one). The tests hand in a fixture tree and table.
    explicit RVAttachableDevicesManager(const QString &sysRoot = QStringLiteral("/sys"));

    void discoverDevices();
    void discoverDevices(const QByteArray &mountinfo);
    // The USB devices followed by the FireWire devices.
    QList<std::shared_ptr<RVAttachableDevice>> devices() const;
    QList<std::shared_ptr<RVAttachableDevice>> devicesWithType(quint32 type) const;

private:
    struct Disk {
        QString name;
        QString folder;            // canonical sysfs folder
        QSet<QString> numbers;     // the disk's and its partitions' major:minor
    };
    QList<Disk> readDisks() const;
    QList<std::shared_ptr<RVAttachableDevice>> attachedDevices(RVAttachableDevice::ConnectionType bus,
                                                               const QList<Disk> &disks,
                                                               const QList<RVVolumeInfo> &table) const;

    QString m_sysRoot;
    QList<std::shared_ptr<RVAttachableDevice>> m_discoveredUSBDevices;
    QList<std::shared_ptr<RVAttachableDevice>> m_discoveredFirewireDevices;
};
