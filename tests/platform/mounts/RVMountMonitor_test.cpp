/*
 * Tests mount handling at two depths: parsing, comparing and classifying on hand-made input, and a
 * live monitor watching real mounts. In the live tests the fixture mounts and unmounts while an
 * EventLog, registered as an observer, stores what the monitor reports and lets the test wait for
 * a given event. The monitor and its log are created before the mount under test, so that its
 * event can be seen. Live tests skip themselves where mounting or a needed tool is not available.
 */
#include "platform/mounts/RVMountMonitor.h"
#include "platform/mounts/RVMountTable.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include <chrono>
#include <condition_variable>
#include <mutex>

using TestSupport::TemporaryFolder;

namespace {

// Gives true when the program ends by itself with code 0 within 30 seconds. A program that cannot
// be started gives false too, which lets callers treat a missing tool like a failed one.
bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Collects the events of a monitor and waits for the ones a test expects.
class EventLog {
public:
    explicit EventLog(RVMountMonitor &monitor) : m_monitor(monitor)
    {
        // Registering in the constructor body means the mutex, condition and list already exist if
        // an event comes at once. The callback holds a pointer to this object, so it has to be
        // removed before the object goes.
        m_token = monitor.addObserver([this](const RVMountEvent &e) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.append(e);
            m_changed.notify_all();
        });
    }
    // Uses the monitor, which therefore has to outlive this object; tests declare the monitor
    // first, so it is destroyed last.
    ~EventLog() { m_monitor.removeObserver(m_token); }

    // The first event of that type at that mount point, waiting up to 10 s.
    bool waitFor(RVMountEvent::Type type, const QString &mountPoint, RVMountEvent *found = nullptr)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is tested before any waiting, so an event that came before the call counts
        // as well. Events stay in the list after a match, so asking again for the same type and
        // place returns the same first one.
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const RVMountEvent &e : m_events)
                if (e.type == type && e.volume.mountPoint == mountPoint) {
                    if (found)
                        *found = e;
                    return true;
                }
            return false;
        });
    }

private:
    RVMountMonitor &m_monitor;
    RVMountMonitor::Token m_token;
    // Guards m_events, which the monitor's callback fills while a test may be searching it.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<RVMountEvent> m_events;
};

// Makes a volume with just the fields the comparison test needs. The major number is fixed at 7,
// so devices differ by their minor number, and the UUID is empty unless given.
RVVolumeInfo volume(int id, const QString &mountPoint, unsigned minor, const QString &uuid = {})
{
    RVVolumeInfo v;
    v.mountId = id;
    v.mountPoint = mountPoint;
    v.devMajor = 7;
    v.devMinor = minor;
    v.root = QStringLiteral("/");
    v.uuid = uuid;
    return v;
}

} // namespace

TEST(RVMountTable, ParsesEntriesWithEscapesAndOptionalFields)
{
    // The lines carry one, two and no optional fields before the lone dash, so the fields after it
    // cannot be found by a fixed position. \040 is octal for 32, a space, and the last line must
    // be dropped, leaving three entries from four lines.
    const QByteArray text =
        "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
        "46 22 7:0 /sub /media/My\\040Disk ro,nosuid shared:5 master:2 - vfat /dev/loop0 rw,uid=1000\n"
        "47 22 0:52 / /mnt/share rw - cifs //nas/backup rw,vers=3.0\n"
        "garbage line\n";
    const QList<RVVolumeInfo> table = RVMountTable::parse(text);
    // Stops the test on a wrong size, because the entries are indexed right after.
    ASSERT_EQ(table.size(), 3);
    EXPECT_EQ(table[1].mountId, 46);
    EXPECT_EQ(table[1].devMajor, 7u);
    EXPECT_EQ(table[1].root, QStringLiteral("/sub"));
    EXPECT_EQ(table[1].mountPoint, QStringLiteral("/media/My Disk"));
    EXPECT_EQ(table[1].fsType, QStringLiteral("vfat"));
    EXPECT_EQ(table[1].source, QStringLiteral("/dev/loop0"));
    EXPECT_TRUE(table[1].isReadOnly());
    EXPECT_TRUE(table[1].ignoresOwnership());
    EXPECT_FALSE(table[0].ignoresOwnership());
    EXPECT_FALSE(table[0].isReadOnly());
    EXPECT_TRUE(table[2].isNetwork());
    EXPECT_FALSE(table[0].isNetwork());

    RVVolumeInfo found;
    ASSERT_TRUE(RVMountTable::volumeForPath(table, QStringLiteral("/"), &found));
    EXPECT_EQ(found.mountId, 22);
}

TEST(RVMountMonitor, DifferenceTellsAppearedDisappearedAndMoved)
{
    const QList<RVVolumeInfo> before = {volume(1, "/", 1), volume(2, "/mnt/a", 2), volume(3, "/mnt/b", 3, "U-3"),
                                        volume(4, "/mnt/c", 4)};
    // 2 moved (same mount), 3 unmounted and mounted again elsewhere (same UUID, new mount id),
    // 4 gone, 5 new.
    const QList<RVVolumeInfo> after = {volume(1, "/", 1), volume(2, "/mnt/a2", 2), volume(6, "/mnt/b2", 9, "U-3"),
                                       volume(5, "/mnt/d", 5)};
    // Mount 3 is paired with 6 through the UUID U-3 although its id and minor number changed.
    // Mounts 4 and 5 both have an empty UUID and must not be paired by it, so they give one
    // disappearance and one appearance. Mount 1 is unchanged and gives nothing.
    const QList<RVMountEvent> events = RVMountMonitor::difference(before, after);
    QStringList seen;
    for (const RVMountEvent &e : events)
        seen << QStringLiteral("%1:%2<-%3").arg(int(e.type)).arg(e.volume.mountPoint, e.previous.mountPoint);
    // Sorting keeps the result independent of the order in which the events are returned.
    seen.sort();
    QStringList expected = {QStringLiteral("0:/mnt/d<-"), QStringLiteral("1:/mnt/c<-"), QStringLiteral("2:/mnt/a2<-/mnt/a"),
                            QStringLiteral("2:/mnt/b2<-/mnt/b")};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(RVMountMonitor::difference(after, after).isEmpty());
}

// Gives a test real mounts below a temporary folder and keeps a list of those to detach. TearDown
// runs before the members are destroyed, so the mounts are let go before the folder is removed.
class RealMounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestSupport::runningAsRoot())
            GTEST_SKIP() << "mounting needs root";
        QDir().mkpath(temp.filePath(QStringLiteral("probe")));
        // Root inside a container may still be refused, so a trial mount decides whether the test
        // can run.
        if (!run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("none"), temp.filePath(QStringLiteral("probe"))}))
            GTEST_SKIP() << "mounting is not permitted here";
        run(QStringLiteral("umount"), {temp.filePath(QStringLiteral("probe"))});
    }
    void TearDown() override
    {
        // The lazy option detaches a mount even while it is busy. The list is newest first, so a
        // mount inside another goes before its parent.
        for (const QString &m : mounted)
            run(QStringLiteral("umount"), {QStringLiteral("-l"), m});
    }
    bool mount(const QStringList &args, const QString &at)
    {
        QDir().mkpath(at);
        if (!run(QStringLiteral("mount"), args + QStringList{at}))
            return false;
        // Recorded after success, so a failed mount is not unmounted later.
        mounted.prepend(at);
        return true;
    }
    bool umount(const QString &at)
    {
        mounted.removeAll(at);
        return run(QStringLiteral("umount"), {at});
    }
    // Makes a 16 MiB file named after the tool, such as mkfs.ext4.img, and has the tool format it.
    // An empty string stands for a failure at any step, which the caller turns into a skip.
    QString image(const QString &mkfs, const QStringList &options)
    {
        const QString path = temp.filePath(mkfs + QStringLiteral(".img"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(16 * 1024 * 1024))
            return {};
        f.close();
        return run(mkfs, options + QStringList{path}) ? path : QString();
    }
    TemporaryFolder temp;
    QStringList mounted;
};

TEST_F(RealMounts, TmpfsAppearsMovesAndDisappears)
{
    RVMountMonitor monitor;
    EventLog log(monitor);
    const QString a = temp.filePath(QStringLiteral("a"));
    const QString b = temp.filePath(QStringLiteral("b"));
    ASSERT_TRUE(mount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("ravlo-test")}, a));
    RVMountEvent appeared;
    ASSERT_TRUE(log.waitFor(RVMountEvent::Type::Appeared, a, &appeared));
    EXPECT_EQ(appeared.volume.fsType, QStringLiteral("tmpfs"));
    EXPECT_EQ(appeared.volume.diskKind, RVVolumeInfo::DiskKind::None);

    QDir().mkpath(b);
    ASSERT_TRUE(run(QStringLiteral("mount"), {QStringLiteral("--move"), a, b}));
    // The mount now sits at b, so the list must say so for umount and TearDown to find it.
    mounted.replaceInStrings(a, b);
    RVMountEvent moved;
    ASSERT_TRUE(log.waitFor(RVMountEvent::Type::Moved, b, &moved));
    EXPECT_EQ(moved.previous.mountPoint, a);
    // A move keeps the mount id, which tells it from an unmount followed by a new mount.
    EXPECT_EQ(moved.volume.mountId, appeared.volume.mountId);

    ASSERT_TRUE(umount(b));
    EXPECT_TRUE(log.waitFor(RVMountEvent::Type::Disappeared, b));
}

TEST_F(RealMounts, DiskImagesHaveKindUuidAndOwnership)
{
    // A fixed UUID lets the test compare the identity exactly; -F makes the tool accept a plain
    // file instead of a device.
    const QString ext4 = image(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-U"),
                                                            QStringLiteral("0f6bd2a4-1111-4c2b-9a55-6b6f0c1c2d3e")});
    const QString vfat = image(QStringLiteral("mkfs.vfat"), {});
    if (ext4.isEmpty() || vfat.isEmpty())
        GTEST_SKIP() << "mkfs.ext4 or mkfs.vfat missing";
    RVMountMonitor monitor;
    EventLog log(monitor);
    const QString e = temp.filePath(QStringLiteral("ext4"));
    const QString v = temp.filePath(QStringLiteral("vfat"));
    if (!mount({QStringLiteral("-o"), QStringLiteral("loop"), ext4}, e))
        GTEST_SKIP() << "loop devices are not available";
    RVMountEvent ev;
    ASSERT_TRUE(log.waitFor(RVMountEvent::Type::Appeared, e, &ev));
    EXPECT_EQ(ev.volume.fsType, QStringLiteral("ext4"));
    EXPECT_EQ(ev.volume.uuid, QStringLiteral("0f6bd2a4-1111-4c2b-9a55-6b6f0c1c2d3e"));
    EXPECT_EQ(ev.volume.identity(), QStringLiteral("UUID:0f6bd2a4-1111-4c2b-9a55-6b6f0c1c2d3e"));
    EXPECT_TRUE(ev.volume.isDiskImage());
    EXPECT_FALSE(ev.volume.ignoresOwnership());

    RVVolumeInfo holder;
    QDir().mkpath(e + QStringLiteral("/deep/folder"));
    // The folder lies two levels below the mount, and the root mount contains it as well, so the
    // nearest mount point must win.
    ASSERT_TRUE(monitor.volumeForPath(e + QStringLiteral("/deep/folder"), &holder));
    EXPECT_EQ(holder.mountPoint, e);

    // Unmounted and mounted again elsewhere: reported as disappeared then appeared or as a move,
    // the volume keeping its identity.
    ASSERT_TRUE(umount(e));
    const QString e2 = temp.filePath(QStringLiteral("ext4-again"));
    ASSERT_TRUE(mount({QStringLiteral("-o"), QStringLiteral("loop"), ext4}, e2));
    RVMountEvent again;
    // If the change is reported as a move, the first wait runs its full 10 seconds before the
    // second looks. The move is not lost meanwhile, since the log keeps its events.
    ASSERT_TRUE(log.waitFor(RVMountEvent::Type::Appeared, e2, &again) || log.waitFor(RVMountEvent::Type::Moved, e2, &again));
    EXPECT_EQ(again.volume.identity(), QStringLiteral("UUID:0f6bd2a4-1111-4c2b-9a55-6b6f0c1c2d3e"));

    // A FAT volume keeps no owners.
    if (!mount({QStringLiteral("-o"), QStringLiteral("loop"), vfat}, v))
        GTEST_SKIP() << "this kernel cannot mount vfat";
    ASSERT_TRUE(log.waitFor(RVMountEvent::Type::Appeared, v, &ev));
    EXPECT_TRUE(ev.volume.ignoresOwnership());
    // The vfat image was made without a chosen id, so the test can ask no more than that one is
    // found.
    EXPECT_FALSE(ev.volume.uuid.isEmpty());
}

TEST(RVMountTable, DiskKindFromTheDeviceTree)
{
    TemporaryFolder sys;
    // Each row is a device path, the removable flag of its whole disk, whether it is a partition,
    // and the expected kind. The flag alone does not decide: sdb1 on USB has 0 and is external,
    // while sda2 on ATA has 0 and is internal.
    struct Case { const char *device; const char *wholeDiskRemovable; bool partition; RVVolumeInfo::DiskKind kind; } cases[] = {
        {"devices/virtual/block/loop3", "0", false, RVVolumeInfo::DiskKind::DiskImage},
        {"devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda2", "0", true, RVVolumeInfo::DiskKind::Internal},
        {"devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1", "0", true, RVVolumeInfo::DiskKind::External},
        {"devices/pci0000:00/0000:00:1c.0/mmc0/mmc0:0001/block/mmcblk0/mmcblk0p1", "1", true, RVVolumeInfo::DiskKind::External},
        {"devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1", "0", false, RVVolumeInfo::DiskKind::Internal},
    };
    for (const Case &c : cases) {
        const QString device = sys.filePath(QString::fromLatin1(c.device));
        ASSERT_TRUE(QDir().mkpath(device));
        // A partition's folder sits inside its disk's folder, so for sda/sda2 the removable file
        // goes into sda.
        const QString whole = c.partition ? QFileInfo(device).absolutePath() : device;
        QFile removable(whole + QStringLiteral("/removable"));
        ASSERT_TRUE(removable.open(QIODevice::WriteOnly));
        removable.write(c.wholeDiskRemovable);
        removable.close();
        if (c.partition) {
            // This object closes at the end of the block, so its content is on disk before the
            // kind is worked out.
            QFile partition(device + QStringLiteral("/partition"));
            ASSERT_TRUE(partition.open(QIODevice::WriteOnly));
            partition.write("1\n");
        }
        EXPECT_EQ(RVMountTable::diskKindOfDeviceFolder(device), c.kind) << c.device;
    }

    RVVolumeInfo root;
    // Asks the running system, so just the mount point is checked; the other details depend on the
    // machine.
    ASSERT_TRUE(RVMountTable::describedVolumeForPath(QStringLiteral("/"), &root));
    EXPECT_EQ(root.mountPoint, QStringLiteral("/"));
}
