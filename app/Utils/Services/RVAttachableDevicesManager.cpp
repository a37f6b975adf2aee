/*
 * Builds the device lists from sysfs and the mount table. A discovery reads the mounts and the
 * disks once, then goes through the USB and the FireWire folder with them. In each pass the
 * devices are collected first, then each disk is given to the nearest device above it, and a
 * device that got a disk becomes a hard drive with its mounted volumes. Links are resolved to real
 * folders throughout, because ownership is decided by comparing paths.
 */
#include "app/Utils/Services/RVAttachableDevicesManager.h"

#include "platform/logging/RVLogger.h"
#include "platform/mounts/RVMountTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace {

QString readAttribute(const QString &folder, const char *name)
{
    QFile file(folder + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Attributes are one short line; a longer one is cut.
    return QString::fromUtf8(file.read(256)).trimmed();
}

// Reads an id written in hexadecimal, with or without "0x": "1d6b" and "0x1d6b" both give 7531. A
// missing or unreadable attribute gives 0, the same as a real id of 0.
quint32 hexAttribute(const QString &folder, const char *name)
{
    QString text = readAttribute(folder, name);
    if (text.startsWith(QLatin1String("0x")))
        text = text.mid(2);
    bool ok = false;
    const quint32 value = text.toUInt(&ok, 16);
    return ok ? value : 0;
}

bool isBelow(const QString &folder, const QString &ancestor)
{
    // The slash keeps siblings apart: ".../1-10" is not below ".../1-1". A folder is not below
    // itself.
    return folder.startsWith(ancestor + QLatin1Char('/'));
}

} // namespace

RVAttachableDevicesManager &RVAttachableDevicesManager::sharedAttachableDevicesManager()
{
    static RVAttachableDevicesManager manager;
    return manager;
}

RVAttachableDevicesManager::RVAttachableDevicesManager(const QString &sysRoot)
    : m_sysRoot(sysRoot)
{
    discoverDevices();
}

void RVAttachableDevicesManager::discoverDevices()
{
    discoverDevices(QByteArray());
}

void RVAttachableDevicesManager::discoverDevices(const QByteArray &mountinfo)
{
    // An empty text means the current mounts, so a caller cannot use it to stand for a table
    // without mounts.
    const QList<RVVolumeInfo> table = mountinfo.isEmpty() ? RVMountTable::read() : RVMountTable::parse(mountinfo);
    const QList<Disk> disks = readDisks();
    // Both lists are replaced, not merged: a device unplugged since the last reading drops out,
    // while holders of its shared pointer keep the old object.
    m_discoveredUSBDevices = attachedDevices(RVAttachableDevice::USB, disks, table);
    m_discoveredFirewireDevices = attachedDevices(RVAttachableDevice::FireWire, disks, table);
}

QList<RVAttachableDevicesManager::Disk> RVAttachableDevicesManager::readDisks() const
{
    QList<Disk> disks;
    const QString blockFolder = m_sysRoot + QStringLiteral("/block");
    const QStringList names = QDir(blockFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : names) {
        Disk disk;
        disk.name = name;
        // Entries in the block folder are links; the resolved path runs through the bus and device
        // folders, which is what shows the disk's owner. It is empty when the disk has gone since
        // the listing.
        disk.folder = QFileInfo(blockFolder + QLatin1Char('/') + name).canonicalFilePath();
        if (disk.folder.isEmpty())
            continue;
        // The "dev" attribute reads like "8:16", the form in which volumes are matched to disks
        // later. Disk and partitions are both kept, since a file system can lie on either.
        const QString own = readAttribute(disk.folder, "dev");
        if (!own.isEmpty())
            disk.numbers.insert(own);
        // Partitions are the sub-folders that have a "partition" attribute.
        const QStringList children = QDir(disk.folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &child : children) {
            const QString folder = disk.folder + QLatin1Char('/') + child;
            if (!QFileInfo::exists(folder + QStringLiteral("/partition")))
                continue;
            const QString number = readAttribute(folder, "dev");
            if (!number.isEmpty())
                disk.numbers.insert(number);
        }
        disks.append(disk);
    }
    return disks;
}

// Makes the devices of one bus in order of their folder names. The `bus` value picks both the
// folder and the attribute names, which differ between USB and FireWire.
QList<std::shared_ptr<RVAttachableDevice>> RVAttachableDevicesManager::attachedDevices(
    RVAttachableDevice::ConnectionType bus, const QList<Disk> &disks, const QList<RVVolumeInfo> &table) const
{
    const bool usb = bus == RVAttachableDevice::USB;
    const QString busFolder = m_sysRoot + (usb ? QStringLiteral("/bus/usb/devices") : QStringLiteral("/bus/firewire/devices"));
    struct Found {
        QString folder;
        RVDictionary properties;
    };
    // Collected in full before any disk is assigned, because the deepest owner is known only once
    // all candidates are there. From here on a device is known by its index in this list.
    QList<Found> found;
    const QStringList entries = QDir(busFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &entry : entries) {
        const QString folder = QFileInfo(busFolder + QLatin1Char('/') + entry).canonicalFilePath();
        if (folder.isEmpty())
            continue;
        // USB interfaces ("1-1:1.0") and FireWire units without ids are not devices.
        const char *vendorAttribute = usb ? "idVendor" : "vendor";
        if (!QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(vendorAttribute)))
            continue;
        RVDictionary properties;
        properties.insert(QStringLiteral("VendorId"), hexAttribute(folder, vendorAttribute));
        properties.insert(QStringLiteral("ProductID"), hexAttribute(folder, usb ? "idProduct" : "model"));
        properties.insert(QStringLiteral("VendorName"), readAttribute(folder, usb ? "manufacturer" : "vendor_name"));
        properties.insert(QStringLiteral("ProductName"), readAttribute(folder, usb ? "product" : "model_name"));
        found.append({folder, properties});
    }
    // Each disk goes to the deepest device above it.
    QHash<int, QList<const Disk *>> disksOf;
    for (const Disk &disk : disks) {
        // Folders above the same disk are nested, so the longest path is the deepest. For a disk
        // under usb1/1-1/1-1.2, the entries usb1, 1-1 and 1-1.2 all match and 1-1.2 wins. A disk
        // with no match, such as an internal one, is left out.
        int owner = -1;
        for (int i = 0; i < found.size(); ++i)
            if (isBelow(disk.folder, found[i].folder) && (owner < 0 || found[i].folder.size() > found[owner].folder.size()))
                owner = i;
        // Points into `disks`, which the caller keeps alive and unchanged during this call.
        if (owner >= 0)
            disksOf[owner].append(&disk);
    }
    QList<std::shared_ptr<RVAttachableDevice>> devices;
    for (int i = 0; i < found.size(); ++i) {
        std::shared_ptr<RVAttachableDevice> device;
        if (disksOf.contains(i)) {
            auto drive = std::make_shared<RVAttachableHardDrive>();
            // Must come before addDisk: it resets the drive's disks and device numbers.
            drive->initWithDictionary(found[i].properties);
            for (const Disk *disk : disksOf.value(i))
                drive->addDisk(disk->name, disk->numbers);
            // Must come after the disks are added, as volumes are found by their device numbers.
            // One device can own several disks, such as a card reader with two slots.
            drive->discoverVolumes(table);
            device = drive;
        } else {
            device = std::make_shared<RVAttachableDevice>();
            device->initWithDictionary(found[i].properties);
        }
        device->setConnectionType(bus);
        devices.append(device);
    }
    return devices;
}

QList<std::shared_ptr<RVAttachableDevice>> RVAttachableDevicesManager::devices() const
{
    return m_discoveredUSBDevices + m_discoveredFirewireDevices;
}

QList<std::shared_ptr<RVAttachableDevice>> RVAttachableDevicesManager::devicesWithType(quint32 type) const
{
    QList<std::shared_ptr<RVAttachableDevice>> matching;
    // Storage gives exactly the devices that had a disk below them at the last discovery; the
    // order of devices() is kept.
    for (const auto &device : devices())
        if (device->deviceType() == type)
            matching.append(device);
    return matching;
}
