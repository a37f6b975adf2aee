// Attached drives from a fixture device tree and mount table, network drives through a stand-in
// of the service discovery daemon on the test bus, and the TXT rule that tells the maker's drives.
#include "app/Utils/Services/RVAttachableDevicesManager.h"
#include "app/Utils/Services/RVNASDrivesBrowser.h"
#include "platform/mounts/RVMountTable.h"
#include "tests/support/BusTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using BusTestSupport::waitUntil;

namespace {

// Adds a newline after the text, as the kernel ends its attribute files, so a reader has to strip
// it. ASSERT_TRUE leaves only this helper: when the file cannot be opened, the test is marked as
// failed but the caller goes on.
void write(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text + '\n');
}

// A device tree below `root`: devices under /devices, links in /bus and /block as the kernel makes them.
class FixtureTree {
public:
    explicit FixtureTree(const QString &root) : m_root(root) {}

    // Writes the four attribute files in the device's real folder, then links that folder under
    // its bus name. `path` may lie inside another device's folder, as 1-1 lies inside usb1, while
    // the links in /bus/usb/devices all lie side by side. The ids are hexadecimal text without a
    // prefix.
    void usbDevice(const QString &path, const QString &busName, const char *vid, const char *pid, const char *vendor,
                   const char *product)
    {
        const QString folder = m_root + QStringLiteral("/devices/") + path;
        write(folder + QStringLiteral("/idVendor"), vid);
        write(folder + QStringLiteral("/idProduct"), pid);
        write(folder + QStringLiteral("/manufacturer"), vendor);
        write(folder + QStringLiteral("/product"), product);
        link(folder, QStringLiteral("/bus/usb/devices/") + busName);
    }
    // An interface is linked in the same bus folder as the devices but has no idVendor or
    // idProduct. The test uses one to check that such an entry is not taken for a device.
    void usbInterface(const QString &path, const QString &busName)
    {
        const QString folder = m_root + QStringLiteral("/devices/") + path;
        write(folder + QStringLiteral("/bInterfaceClass"), "03");
        link(folder, QStringLiteral("/bus/usb/devices/") + busName);
    }
    // FireWire differs from USB in the names of its files and in its ids, which carry a 0x prefix.
    // The names are in vendor_name and model_name, because vendor and model hold the numbers.
    void firewireDevice(const QString &path, const QString &busName)
    {
        const QString folder = m_root + QStringLiteral("/devices/") + path;
        write(folder + QStringLiteral("/vendor"), "0x00d04b");
        write(folder + QStringLiteral("/model"), "0x00abcd");
        write(folder + QStringLiteral("/vendor_name"), "FireVendor");
        write(folder + QStringLiteral("/model_name"), "FireDisk");
        link(folder, QStringLiteral("/bus/firewire/devices/") + busName);
    }
    // A disk at `path` (ending in block/<name>) with partitions "name:major:minor".
    void disk(const QString &path, const QString &number, const QStringList &partitions = {})
    {
        const QString folder = m_root + QStringLiteral("/devices/") + path;
        write(folder + QStringLiteral("/dev"), number.toUtf8());
        for (const QString &p : partitions) {
            // The name and the number are parted by a space: "sdb1 8:17" gives the folder sdb1 and
            // the text "8:17" for its dev file.
            const QStringList parts = p.split(QLatin1Char(' '));
            write(folder + QLatin1Char('/') + parts[0] + QStringLiteral("/dev"), parts[1].toUtf8());
            // Each partition gets the same number, sdb2 as well as sdb1, so only the folder name
            // and the dev file tell them apart. Partitions get no link in /block; they are reached
            // through the folder of their disk.
            write(folder + QLatin1Char('/') + parts[0] + QStringLiteral("/partition"), "1");
        }
        // The link takes the last part of the path: a disk at .../block/sdb appears as /block/sdb.
        // Its place among the buses is known only by following the link back into /devices.
        link(folder, QStringLiteral("/block/") + QFileInfo(folder).fileName());
    }

private:
    // Makes a link at `name` below the root that points to `target`. QFile::link does not
    // overwrite, so using one bus or disk name twice in a tree fails here.
    void link(const QString &target, const QString &name)
    {
        const QString path = m_root + name;
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(QFile::link(target, path)) << qPrintable(path);
    }
    QString m_root;
};

// Makes one line in the format of /proc/self/mountinfo. With id 21, number 8:17 and root "/" it
// gives "21 1 8:17 / <mount point> rw,relatime shared:1 - ext4 /dev/x rw". The last rw belongs to
// the file system and is fixed, so a read-only mount shows only in `options`.
QString line(int id, const QString &number, const QString &root, const QString &mountPoint, const char *options,
             const char *fsType, const QString &source)
{
    // The six texts go in with one call of arg(), which replaces them together. With one call for
    // each, a percent sign and digit inside a path could be taken for the next placeholder.
    return QStringLiteral("%1 1 %2 %3 %4 %5 shared:1 - %6 %7 rw\n")
        .arg(id)
        .arg(number, root, mountPoint, QString::fromLatin1(options), QString::fromLatin1(fsType), source);
}

// Keeps only the last folder of each path, since the mount points lie in a temporary folder whose
// name changes from run to run. The order is kept, so the tests compare that too.
QStringList volumePaths(const RVArray &volumes)
{
    QStringList paths;
    for (const QVariant &v : volumes)
        paths.append(QFileInfo(v.toMap().value(QString::fromLatin1(RV_ATTACHEABLEHARDDRIVE_VOLUMEPATH)).toString()).fileName());
    return paths;
}

// The names are picked to mislead a match by prefix: sdba1 begins with sdb, and nvme0n10p1 begins
// with nvme0n1. The right way goes from the mount's device number to the partition's folder, from
// there to the disk around it, and up to the device that holds the disk.
TEST(AttachedDrives, PartitionsGoToTheirDiskByTheDeviceTreeNeverByName)
{
    TestSupport::TemporaryFolder folder;
    const QString sys = folder.filePath(QStringLiteral("sys"));
    FixtureTree tree(sys);
    // The hub's folder is above those of 1-1, 1-2 and 1-3, so each disk there has two USB devices
    // over it. It belongs to the nearer one, and the hub must come out without volumes.
    const QString hub = QStringLiteral("pci0000:00/0000:00:14.0/usb1");
    tree.usbDevice(hub, QStringLiteral("usb1"), "1d6b", "0002", "Linux Foundation", "xHCI Host Controller");
    tree.usbDevice(hub + QStringLiteral("/1-1"), QStringLiteral("1-1"), "0781", "5581", "SanDisk", "Ultra");
    tree.disk(hub + QStringLiteral("/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb"), QStringLiteral("8:16"),
              {QStringLiteral("sdb1 8:17"), QStringLiteral("sdb2 8:18")});
    tree.usbDevice(hub + QStringLiteral("/1-2"), QStringLiteral("1-2"), "0bc2", "ab38", "Seagate", "Backup+");
    tree.disk(hub + QStringLiteral("/1-2/1-2:1.0/host7/target7:0:0/7:0:0:0/block/sdba"), QStringLiteral("67:96"),
              {QStringLiteral("sdba1 67:97")});
    tree.usbDevice(hub + QStringLiteral("/1-3"), QStringLiteral("1-3"), "046d", "c31c", "Logitech", "Keyboard");
    tree.usbInterface(hub + QStringLiteral("/1-3/1-3:1.0"), QStringLiteral("1-3:1.0"));
    // Only a path here: usb2 gets no attribute files and no link, so it is not among the devices
    // expected below.
    const QString hub2 = QStringLiteral("pci0000:00/0000:00:14.0/usb2");
    tree.usbDevice(hub2 + QStringLiteral("/2-1"), QStringLiteral("2-1"), "152d", "0583", "JMicron", "NVMe A");
    tree.disk(hub2 + QStringLiteral("/2-1/2-1:1.0/host8/nvme/nvme0/block/nvme0n1"), QStringLiteral("259:0"),
              {QStringLiteral("nvme0n1p1 259:1")});
    tree.usbDevice(hub2 + QStringLiteral("/2-2"), QStringLiteral("2-2"), "152d", "0584", "JMicron", "NVMe B");
    tree.disk(hub2 + QStringLiteral("/2-2/2-2:1.0/host9/nvme/nvme1/block/nvme0n10"), QStringLiteral("259:10"),
              {QStringLiteral("nvme0n10p1 259:11")});
    tree.usbDevice(hub2 + QStringLiteral("/2-3"), QStringLiteral("2-3"), "0781", "5590", "SanDisk", "Unmounted");
    tree.disk(hub2 + QStringLiteral("/2-3/2-3:1.0/host10/target10:0:0/10:0:0:0/block/sdd"), QStringLiteral("8:48"),
              {QStringLiteral("sdd1 8:49")});
    tree.firewireDevice(QStringLiteral("pci0000:00/0000:00:1e.0/fw1"), QStringLiteral("fw1"));
    tree.disk(QStringLiteral("pci0000:00/0000:00:1e.0/fw1/fw1.0/host11/target11:0:0/11:0:0:0/block/sdc"), QStringLiteral("8:32"),
              {QStringLiteral("sdc1 8:33")});
    // The internal disk is on no bus of these.
    tree.disk(QStringLiteral("pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda"), QStringLiteral("8:0"),
              {QStringLiteral("sda1 8:1")});

    QString table;
    int id = 20;
    // Adds a line to the table and makes the folder it names. The source is /dev/x for each mount,
    // so the device number is the only thing that ties a mount to a partition.
    auto mount = [&](const char *number, const char *name, const char *options = "rw,relatime", const char *root = "/") {
        const QString point = folder.filePath(QStringLiteral("media/") + QString::fromLatin1(name));
        QDir().mkpath(point);
        table += line(id++, QString::fromLatin1(number), QString::fromLatin1(root), point, options, "ext4",
                      QStringLiteral("/dev/x"));
    };
    mount("8:1", "internal");
    mount("8:17", "ultra-one");
    mount("8:18", "ultra-two", "ro,relatime");
    mount("8:17", "ultra-one-bind", "rw", "/sub"); // a bind of a sub-folder, not a volume of its own
    mount("67:97", "seagate");
    mount("259:1", "nvme-a");
    mount("259:11", "nvme-b");
    mount("8:33", "fire");

    // The tree and the table have to be complete by now, as discoverDevices works from what it
    // finds at the time of the call.
    RVAttachableDevicesManager manager(sys);
    manager.discoverDevices(table.toUtf8());
    QHash<QString, std::shared_ptr<RVAttachableDevice>> byProduct;
    for (const auto &device : manager.devices())
        byProduct.insert(device->productName(), device);
    // The products all have different names, so eight entries are eight devices: the hub, six on
    // USB ports and the FireWire disk. The keyboard's interface and the internal disk must not be
    // among them.
    ASSERT_EQ(byProduct.size(), 8);

    // Type 1 is expected of exactly those devices that are RVAttachableHardDrive objects, and
    // connection 1 only of the FireWire disk.
    struct Expected {
        const char *product;
        quint32 type;
        quint32 connection;
        QStringList volumes;
    };
    const Expected expected[] = {
        {"xHCI Host Controller", 0, 0, {}},
        {"Keyboard", 0, 0, {}},
        {"Ultra", 1, 0, {QStringLiteral("ultra-one"), QStringLiteral("ultra-two")}},
        {"Backup+", 1, 0, {QStringLiteral("seagate")}},
        {"NVMe A", 1, 0, {QStringLiteral("nvme-a")}},
        {"NVMe B", 1, 0, {QStringLiteral("nvme-b")}},
        {"Unmounted", 1, 0, {}},
        {"FireDisk", 1, 1, {QStringLiteral("fire")}},
    };
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.product);
        const auto device = byProduct.value(QString::fromLatin1(e.product));
        ASSERT_TRUE(device);
        EXPECT_EQ(device->deviceType(), e.type);
        EXPECT_EQ(device->connectionType(), e.connection);
        // The cast gives null for the hub and the keyboard. "Unmounted" has to pass it all the
        // same: a disk with no mounted partition is still a hard drive, with an empty list of
        // volumes.
        auto drive = std::dynamic_pointer_cast<RVAttachableHardDrive>(device);
        EXPECT_EQ(bool(drive), e.type == 1);
        if (drive)
            EXPECT_EQ(volumePaths(drive->mountedVolumes()), e.volumes);
    }
    const auto ultra = std::dynamic_pointer_cast<RVAttachableHardDrive>(byProduct.value(QStringLiteral("Ultra")));
    // The id files are read as hexadecimal: "0781" has to become 0x0781, which is 1921, and not
    // 781.
    EXPECT_EQ(ultra->vid(), 0x0781u);
    EXPECT_EQ(ultra->pid(), 0x5581u);
    // The name is that of the whole disk, not of one of its partitions sdb1 and sdb2.
    EXPECT_EQ(ultra->bsdName(), QStringLiteral("sdb"));
    // The read-only partition never wins.
    EXPECT_EQ(QFileInfo(ultra->volumeWithMaximumFreeSpace().value(QStringLiteral("volumePath")).toString()).fileName(),
              QStringLiteral("ultra-one"));
    // The six are Ultra, Backup+, NVMe A, NVMe B, Unmounted and FireDisk.
    EXPECT_EQ(manager.devicesWithType(1).size(), 6);
    // A USB hub or keyboard is never offered; FireWire devices come after USB ones.
    EXPECT_EQ(manager.devicesWithType(1).last()->productName(), QStringLiteral("FireDisk"));
}

TEST(NetworkDrives, TxtRecordsNameTheMakersDrives)
{
    struct Case {
        QList<QByteArray> txt;
        bool valid;
    };
    // The drive needs both keys, spelled in just this case, and the exact vendor. "HLV " with a
    // space at the end fails for the space alone, since the case after it passes with the same
    // bare DeviceModel. The bytes ff fe are not valid UTF-8 and must be refused without harm.
    const Case cases[] = {
        {{"Vendor=HLV", "DeviceModel=NAS-2"}, true},
        {{"Vendor=HLV"}, false},
        {{"Vendor=Other", "DeviceModel=NAS-2"}, false},
        {{"vendor=HLV", "DeviceModel=NAS-2"}, false},
        {{"Vendor=HLV ", "DeviceModel"}, false},
        {{"Vendor=HLV", "DeviceModel", "Vendor=Other"}, true}, // a key without value; the first of a repeated key counts
        {{"Vendor=\xff\xfe", "DeviceModel=x"}, false},
    };
    for (const Case &c : cases) {
        RVKXNASDrive drive;
        // The records go through the same decoding as real answers. Nothing else is set on the
        // drive, so isValidService has to judge by the records alone.
        drive.txtRecords = RVNetService::decodeTxtRecords(c.txt);
        EXPECT_EQ(drive.isValidService(), c.valid) << c.txt.join(' ').toStdString();
    }
    // Hostile records: long values are cut, the number of entries is bounded.
    QList<QByteArray> many;
    // Each of the 500 records has its own key, so it is the bound of 64 that shortens the list and
    // not the dropping of repeated keys. Each value is 1000 bytes long, far over the 255 allowed.
    for (int i = 0; i < 500; ++i)
        many.append("k" + QByteArray::number(i) + "=" + QByteArray(1000, 'v'));
    const auto records = RVNetService::decodeTxtRecords(many);
    EXPECT_EQ(records.size(), 64);
    EXPECT_LE(records.value(QStringLiteral("k0")).size(), 255);
}

TEST(NetworkDrives, SharesAreMatchedByAddressOrHostName)
{
    TestSupport::TemporaryFolder folder;
    QString table;
    int id = 40;
    auto mount = [&](const char *name, const char *fsType, const QString &source, const char *options = "rw") {
        const QString point = folder.filePath(QString::fromLatin1(name));
        QDir().mkpath(point);
        // The id is taken once because it is used twice, as mount id and in the device number: the
        // first mount is 40 with number 0:40. Network file systems have no block device, hence the
        // major number 0.
        const int mountId = id++;
        table += line(mountId, QStringLiteral("0:%1").arg(mountId), QStringLiteral("/"), point, options, fsType, source);
    };
    mount("by-address", "cifs", QStringLiteral("//192.0.2.10/backup"));
    // Here the short name nas1 has to match the host nas1.local, and the next mount has to match
    // it in capitals.
    mount("by-name", "nfs4", QStringLiteral("nas1:/export"));
    mount("by-full-name", "cifs", QStringLiteral("//NAS1.local/media"));
    mount("other", "cifs", QStringLiteral("//192.0.2.100/backup"));
    mount("local", "ext4", QStringLiteral("/dev/sdz1"));
    RVKXNASDrive drive;
    drive.address = QStringLiteral("192.0.2.10");
    drive.host = QStringLiteral("nas1.local");
    drive.discoverVolumes(RVMountTable::parse(table.toUtf8()));
    EXPECT_EQ(volumePaths(drive.mountedVolumes),
              (QStringList{QStringLiteral("by-address"), QStringLiteral("by-name"), QStringLiteral("by-full-name")}));
}

class NASBrowse : public ::testing::Test {
protected:
    void SetUp() override { qputenv("RAVLO_AVAHI_BUS", "session"); }
    void TearDown() override
    {
        // Waiting after the kill makes sure the process has ended before its QProcess is destroyed
        // and before another test starts a daemon under the same name.
        m_avahi.kill();
        m_avahi.waitForFinished();
    }
    void startAvahi(const QJsonArray &services)
    {
        const QString config = m_folder.filePath(QStringLiteral("services.json"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(services).toJson());
        // Closing writes out what is still buffered. The daemon is given only the path, so the
        // file must be complete before it starts.
        file.close();
        m_avahi.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/avahi_server.py"), config});
        // The first output is taken as the sign that the daemon is ready. A search begun earlier
        // could find nobody on the bus.
        ASSERT_TRUE(m_avahi.waitForReadyRead(20000));
    }
    static QJsonObject service(const char *name, const char *address, QJsonArray txt, const char *resolve = "ok")
    {
        return QJsonObject{{QStringLiteral("name"), QString::fromLatin1(name)},
                           {QStringLiteral("type"), QStringLiteral("_http._tcp")},
                           {QStringLiteral("host"), QString::fromLatin1(name) + QStringLiteral(".local")},
                           {QStringLiteral("address"), QString::fromLatin1(address)},
                           {QStringLiteral("port"), 80},
                           {QStringLiteral("txt"), txt},
                           {QStringLiteral("resolve"), QString::fromLatin1(resolve)}};
    }
    QStringList search(RVNASDrivesBrowser &browser, qint64 *elapsed = nullptr)
    {
        bool finished = false;
        QObject::connect(&browser, &RVNASDrivesBrowser::searchFinished, &browser, [&] { finished = true; });
        QElapsedTimer timer;
        timer.start();
        browser.searchInDomain(QStringLiteral("local"), QStringLiteral("_http._tcp"));
        // Nothing waits: the call has returned before anything is known.
        EXPECT_TRUE(browser.isSearching());
        EXPECT_TRUE(waitUntil([&] { return finished; }, 20000));
        if (elapsed)
            *elapsed = timer.elapsed();
        QStringList names;
        for (const auto &s : browser.foundNetServices())
            names.append(s->name + QLatin1Char('@') + s->address);
        return names;
    }

    TestSupport::TemporaryFolder m_folder;
    QProcess m_avahi;
};

TEST_F(NASBrowse, AnswersSentBeforeTheBrowsersReplyAreKeptAndOnlyTheMakersDrivesCount)
{
    // Only nas1 has both records and can be resolved. "broken" has the right records but its
    // resolve fails; that has to count as settled, or the search would go on to its deadline.
    startAvahi(QJsonArray{service("nas1", "192.0.2.10", QJsonArray{QStringLiteral("Vendor=HLV"), QStringLiteral("DeviceModel=N2")}),
                          service("printer", "192.0.2.11", QJsonArray{QStringLiteral("Vendor=Other"), QStringLiteral("DeviceModel=P")}),
                          service("halfnas", "192.0.2.12", QJsonArray{QStringLiteral("Vendor=HLV")}),
                          service("broken", "192.0.2.13", QJsonArray{QStringLiteral("Vendor=HLV"), QStringLiteral("DeviceModel=N2")}, "fail")});
    RVNASDrivesBrowser browser;
    browser.setAutoDetect(true);
    qint64 elapsed = 0;
    EXPECT_EQ(search(browser, &elapsed), QStringList{QStringLiteral("nas1@192.0.2.10")});
    EXPECT_LT(elapsed, 8000) << "the browse ended and every service was resolved: no need to wait for the deadline";

    // Detection off: the search ends at once and keeps the last result.
    browser.setAutoDetect(false);
    // search() also checks that the browser is searching right after the call, so even this short
    // search has to report its end later and not from inside searchInDomain.
    EXPECT_EQ(search(browser), QStringList{QStringLiteral("nas1@192.0.2.10")});
}

TEST_F(NASBrowse, AResolveThatNeverAnswersEndsAtTheDeadlineAndNoDaemonEndsAtOnce)
{
    startAvahi(QJsonArray{service("nas1", "192.0.2.10", QJsonArray{QStringLiteral("Vendor=HLV"), QStringLiteral("DeviceModel=N2")}),
                          service("stuck", "192.0.2.14", QJsonArray{}, "stall")});
    RVNASDrivesBrowser browser;
    browser.setAutoDetect(true);
    browser.setDeadline(1500);
    qint64 elapsed = 0;
    EXPECT_EQ(search(browser, &elapsed), QStringList{QStringLiteral("nas1@192.0.2.10")});
    // The service that never answers keeps the search open for the full 1500 ms, yet nas1 is still
    // reported. The 100 ms of slack cover timers that fire a little early: Qt's coarse ones may be
    // off by 5 percent, here 75 ms.
    EXPECT_GE(elapsed, 1400);

    m_avahi.kill();
    m_avahi.waitForFinished();
    // The bus may notice the end of the process a moment later. Until the name is free, a search
    // could still be sent to the dead daemon.
    ASSERT_TRUE(waitUntil([] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Avahi")); }));
    // With the deadline at 10 seconds, an end within 3 can only come from noticing that there is
    // no daemon. The list must then be empty: unlike a search with detection off, this one does
    // not keep the earlier result.
    browser.setDeadline(10000);
    EXPECT_EQ(search(browser, &elapsed), QStringList());
    EXPECT_LT(elapsed, 3000);
}

} // namespace
