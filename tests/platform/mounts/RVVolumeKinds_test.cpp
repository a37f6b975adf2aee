// Disk kinds, sharing protocols and servers of the volumes of a mount table, judged against a
// device tree made here (disks, partitions, LVM and LUKS device-mapper devices, RAID, a loop
// device) as sysfs and /dev show them.
#include "platform/mounts/RVMountTable.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using TestSupport::TemporaryFolder;
using Kind = RVVolumeInfo::DiskKind;

namespace {

// Both disk paths are relative to sys/, so one constant serves for making files and for link
// targets. Both disks report removable 0, so what marks sdb as external is the usb2 part of its
// path, where sda has ata1.
const char kSata[] = "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda";
const char kUsb[] = "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";

// QFile::open does not create folders, hence the mkpath first. A failed ASSERT leaves only this
// helper: the caller goes on with an incomplete tree, although the test is marked as failed.
void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// The target is stored as given and resolved from the folder of the link, not from the working
// directory, so callers count the ".." steps from there. It need not exist yet when the link is
// made.
void link(const QString &target, const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(QFile::link(target, path)) << qPrintable(path);
}

// sysfs: disk sda (partitions 1-3) on SATA, disk sdb (partition 1) on USB, loop0; dm-0 LUKS on
// sda3, dm-1 LVM on dm-0, dm-2 LUKS on sdb1, dm-3 LUKS on loop0; md0 RAID of sda1+sda2, md1
// RAID of sda2+sdb1. /dev: the nodes and the mapper names.
void makeDeviceTree(const QString &root)
{
    const QString sys = root + QStringLiteral("/sys/");
    const QString sata = sys + QLatin1String(kSata);
    const QString usb = sys + QLatin1String(kUsb);
    writeFile(sata + QStringLiteral("/removable"), "0\n");
    // Partitions get a partition file but no removable file, which lies in the disk folder above
    // them. A lookup that starts at sda2 has to step up to sda for it.
    for (const char *part : {"sda1", "sda2", "sda3"})
        writeFile(sata + QLatin1Char('/') + QLatin1String(part) + QStringLiteral("/partition"), "1\n");
    writeFile(usb + QStringLiteral("/removable"), "0\n");
    writeFile(usb + QStringLiteral("/sdb1/partition"), "1\n");
    const QString virt = sys + QStringLiteral("devices/virtual/block/");
    writeFile(virt + QStringLiteral("loop0/removable"), "0\n");
    const struct {
        const char *device;
        QStringList slaves;   // paths below sys/
    } stacked[] = {
        {"dm-0", {QLatin1String(kSata) + QStringLiteral("/sda3")}},
        {"dm-1", {QStringLiteral("devices/virtual/block/dm-0")}},
        {"dm-2", {QLatin1String(kUsb) + QStringLiteral("/sdb1")}},
        {"dm-3", {QStringLiteral("devices/virtual/block/loop0")}},
        {"md0", {QLatin1String(kSata) + QStringLiteral("/sda1"), QLatin1String(kSata) + QStringLiteral("/sda2")}},
        {"md1", {QLatin1String(kSata) + QStringLiteral("/sda2"), QLatin1String(kUsb) + QStringLiteral("/sdb1")}},
    };
    // A slave link lies in devices/virtual/block/dm-0/slaves, five folders below sys, so five ".."
    // lead back to sys before the slave's own path is added.
    for (const auto &s : stacked) {
        const QString folder = virt + QLatin1String(s.device);
        writeFile(folder + QStringLiteral("/removable"), "0\n");
        for (const QString &slave : s.slaves)
            link(QStringLiteral("../../../../../") + slave, folder + QStringLiteral("/slaves/") + QFileInfo(slave).fileName());
    }
    // A leading slash marks a partition of the SATA disk, other names are virtual devices. Thus
    // "/sda2" gives ../../devices/pci0000:00/.../sda/sda2 and "dm-1" gives
    // ../../devices/virtual/block/dm-1, both seen from sys/dev/block.
    const struct {
        const char *number, *device;
    } numbers[] = {{"8:2", "/sda2"}, {"253:1", "dm-1"}, {"253:2", "dm-2"}, {"253:3", "dm-3"}, {"9:0", "md0"}, {"9:1", "md1"}};
    for (const auto &n : numbers) {
        const QString device = QString::fromLatin1(n.device);
        const QString target = device.startsWith(QLatin1Char('/')) ? QStringLiteral("../../") + QLatin1String(kSata) + device
                                                                   : QStringLiteral("../../devices/virtual/block/") + device;
        link(target, sys + QStringLiteral("dev/block/") + QLatin1String(n.number));
    }
    // These three entries serve the btrfs volume on /data. Its number 0:45 has no link in
    // dev/block, so the way leads from /dev/mapper/vg-home over ../dm-1 to the name dm-1, and from
    // there through class/block. The md and luks nodes are not made in /dev, so those volumes can
    // be found only by number.
    link(QStringLiteral("../../devices/virtual/block/dm-1"), sys + QStringLiteral("class/block/dm-1"));
    writeFile(root + QStringLiteral("/dev/dm-1"), "");
    link(QStringLiteral("../dm-1"), root + QStringLiteral("/dev/mapper/vg-home"));
}

} // namespace

// Takes /home as the longest chain: 253:1 is dm-1, whose slave is dm-0, whose slave is sda3, a
// partition of the SATA disk, hence Internal.
TEST(RVVolumeKinds, DiskKindProtocolAndServerOfEachVolume)
{
    TemporaryFolder temp;
    makeDeviceTree(temp.path());
    // The doubled backslash leaves \040 in the data, the octal escape mountinfo uses for a space,
    // so the parser has to return "/mnt/smb user". The last source begins with /dev/ but leaves
    // that folder through "..", and must get no disk kind.
    const QByteArray mountinfo =
        "21 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw\n"
        "22 21 253:1 / /home rw shared:2 - ext4 /dev/mapper/vg-home rw\n"
        "23 21 9:0 / /srv/raid rw shared:3 - ext4 /dev/md0 rw\n"
        "24 21 253:2 / /media/usb rw shared:4 - ext4 /dev/mapper/luks-usb rw\n"
        "25 21 253:3 / /mnt/image rw shared:5 - ext4 /dev/mapper/luks-file rw\n"
        "26 21 0:45 /@data /data rw shared:6 - btrfs /dev/mapper/vg-home rw\n"
        "27 21 9:1 / /mnt/mixed rw shared:7 - ext4 /dev/md1 rw\n"
        "28 21 0:50 / /mnt/smb rw shared:8 - cifs //nas.local/backup rw\n"
        "29 21 0:51 / /mnt/nfs rw shared:9 - nfs4 fileserver:/export/home rw\n"
        "30 21 0:52 / /mnt/nfs6 rw shared:10 - nfs [fd00::5]:/export rw\n"
        "31 21 0:53 / /mnt/dav rw shared:11 - davfs https://dav.example.org/remote.php/webdav rw\n"
        "32 21 0:54 / /mnt/ssh rw shared:12 - fuse.sshfs alice@shell.example.org:/home/alice rw\n"
        "33 21 0:55 / /mnt/afp rw shared:13 - afpfs afp://bob@mac.local/Share rw\n"
        "34 21 0:30 / /tmp rw shared:14 - tmpfs tmpfs rw\n"
        "35 21 0:56 / /mnt/smb\\040user rw shared:15 - smb3 //carol@server/share rw\n"
        "36 21 0:57 / /mnt/evil rw shared:16 - btrfs /dev/../etc/passwd rw\n";
    const struct {
        const char *mountPoint;
        Kind kind;
        const char *protocol, *host;   // null: none
    } expected[] = {
        {"/", Kind::Internal, nullptr, nullptr},
        {"/home", Kind::Internal, nullptr, nullptr},          // LVM on LUKS on a SATA partition
        {"/srv/raid", Kind::Internal, nullptr, nullptr},      // RAID of two internal partitions
        {"/media/usb", Kind::External, nullptr, nullptr},     // LUKS on a USB disk
        {"/mnt/image", Kind::DiskImage, nullptr, nullptr},    // LUKS in a file
        {"/data", Kind::Internal, nullptr, nullptr},          // btrfs: no device number, judged by its source
        {"/mnt/mixed", Kind::External, nullptr, nullptr},     // one member on USB
        {"/mnt/smb", Kind::None, "smb", "nas.local"},
        {"/mnt/nfs", Kind::None, "nfs", "fileserver"},
        {"/mnt/nfs6", Kind::None, "nfs", "fd00::5"},
        {"/mnt/dav", Kind::None, "webdav", "dav.example.org"},
        {"/mnt/ssh", Kind::None, "sftp", "shell.example.org"},
        {"/mnt/afp", Kind::None, "afp", "mac.local"},
        {"/tmp", Kind::None, nullptr, nullptr},
        {"/mnt/smb user", Kind::None, "smb", "server"},
        {"/mnt/evil", Kind::None, nullptr, nullptr},
    };
    const QList<RVVolumeInfo> table = RVMountTable::parse(mountinfo);
    // Has to be fatal, because the loop below indexes expected by the size of the table.
    ASSERT_EQ(table.size(), int(std::size(expected)));
    // Both roots are handed in, so that the kinds are judged by the made tree and not by the disks
    // of the machine running the test.
    const QString sys = temp.filePath(QStringLiteral("sys"));
    const QString dev = temp.filePath(QStringLiteral("dev"));
    for (int i = 0; i < table.size(); ++i) {
        const RVVolumeInfo &volume = table[i];
        const auto &e = expected[i];
        EXPECT_EQ(volume.mountPoint, QString::fromUtf8(e.mountPoint));
        EXPECT_EQ(RVMountTable::diskKindOfVolume(volume, sys, dev), e.kind) << e.mountPoint;
        // A null in the table becomes a null QString, which also compares equal to an empty one,
        // so either counts as no protocol.
        EXPECT_EQ(volume.networkProtocol(), e.protocol ? QString::fromLatin1(e.protocol) : QString()) << e.mountPoint;
        EXPECT_EQ(volume.networkHost(), e.host ? QString::fromLatin1(e.host) : QString()) << e.mountPoint;
    }
}
