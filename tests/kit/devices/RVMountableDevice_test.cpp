/*
 * Checks a device that lives on a mounted volume: its paths, its file manager, and how it follows
 * the volume as it comes and goes. The settings tests need no real disk, since they only compare
 * paths and numbers. The mount tests need root and skip themselves where mounting is refused. They
 * drive the system's mount and umount programs, then wait for the DeviceConnected and
 * DeviceDisconnected notifications that a Counter tallies. A volume is recognised by the instance
 * id in a settings file in its plan folder, so that file is written before the volume is mounted.
 */
#include "kit/devices/RVMountableDevice.h"
#include "kit/filemanagers/RVMountableDeviceFileManager.h"
#include "platform/notifications/RVNotificationCenter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <thread>

using TestSupport::TemporaryFolder;

namespace {

// True only if the program started, ended by itself within 30 seconds and returned 0. A program
// that can't be started makes waitForFinished() return false, so a missing mount tool counts as a
// failure too.
bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Makes the plan folder recognisable by storing the id under DeviceInfo. mkpath() also succeeds
// for a folder that exists, and the QFile destructor flushes and closes the file before the caller
// mounts anything.
bool writePlanSettings(const QString &planFolder, const QString &instanceId)
{
    if (!QDir().mkpath(planFolder))
        return false;
    QFile f(planFolder + QStringLiteral("/.RavloBackupPlanSettings.plist"));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>DeviceInfo</key><dict>"
            "<key>instanceId</key><string>" + instanceId.toUtf8() + "</string></dict></dict></plist>\n");
    return true;
}

// Counts a device's connection notifications.
struct Counter {
    // The callbacks hold this pointer, so a Counter has to stay where it was built; its atomic
    // members already rule out copying. Passing the device limits the counts to notifications
    // posted for it.
    explicit Counter(const void *device)
    {
        auto &c = RVNotificationCenter::defaultCenter();
        tokens[0] = c.addObserver(QStringLiteral("DeviceConnected"), device, [this](const RVNotification &) { ++connected; });
        tokens[1] = c.addObserver(QStringLiteral("DeviceDisconnected"), device, [this](const RVNotification &) { ++disconnected; });
    }
    // Both observers go before the counters they write to are destroyed.
    ~Counter()
    {
        for (auto t : tokens)
            RVNotificationCenter::defaultCenter().removeObserver(t);
    }
    RVNotificationCenter::Token tokens[2];
    // Atomic because the test reads the counts while notifications may be arriving on another
    // thread.
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
};

// Polls for up to 10 seconds (200 rounds of 50 ms) and returns as soon as the condition holds. The
// last call covers a change during the final sleep.
bool eventually(const std::function<bool()> &condition)
{
    for (int i = 0; i < 200; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

} // namespace

TEST(RVMountableDevice, SettingsAndOverlap)
{
    RVMountableDevice device;
    device.initWithDictionary({{QStringLiteral("destinationDirectory"), QStringLiteral("/media/disk/Backups")},
                               {QStringLiteral("mountPath"), QStringLiteral("/media/disk")},
                               {QStringLiteral("creatorUID"), 1000},
                               {QStringLiteral("creatorGID"), 100},
                               {QStringLiteral("destinationDirectorySuffix"), QStringLiteral("Plan")}});
    // Taking over settings that name a mount path doesn't connect the device; that needs
    // connect().
    EXPECT_FALSE(device.isConnected());
    const RVDictionary q = device.querySettings();
    EXPECT_EQ(q.value(QStringLiteral("destinationDirectory")).toString(), QStringLiteral("/media/disk/Backups"));
    EXPECT_EQ(q.value(QStringLiteral("mountPath")).toString(), QStringLiteral("/media/disk"));
    EXPECT_EQ(q.value(QStringLiteral("creatorUID")).toInt(), 1000);
    EXPECT_EQ(q.value(QStringLiteral("creatorGID")).toInt(), 100);
    // The root path is relative to the destination: "Ravlo" plus the suffix. With
    // doNotUseRavloPathComponent set, only the suffix remains, as the "P2" below shows.
    EXPECT_EQ(device.deviceRootPath(), QStringLiteral("Ravlo/Plan"));
    device.modifySettings({{QStringLiteral("doNotUseRavloPathComponent"), true}, {QStringLiteral("destinationDirectorySuffix"), QStringLiteral("P2")}});
    EXPECT_EQ(device.deviceRootPath(), QStringLiteral("P2"));

    RVMountableDevice outer, elsewhere;
    outer.initWithDictionary({{QStringLiteral("destinationDirectory"), QStringLiteral("/media/disk")},
                              {QStringLiteral("mountPath"), QStringLiteral("/media/disk")}});
    elsewhere.initWithDictionary({{QStringLiteral("destinationDirectory"), QStringLiteral("/media/other")},
                                  {QStringLiteral("mountPath"), QStringLiteral("/media/other")}});
    // The check has a direction: /media/disk/Backups lies inside /media/disk, but not the other
    // way round.
    EXPECT_TRUE(device.deviceBackupDestinationsOverlap(outer));   // inside the other's destination
    EXPECT_FALSE(outer.deviceBackupDestinationsOverlap(device));
    EXPECT_FALSE(device.deviceBackupDestinationsOverlap(elsewhere));
    RVGenericDevice generic;
    EXPECT_FALSE(device.deviceBackupDestinationsOverlap(generic));

    const QString probe = RVMountableDevice::generatePathWithLength(31, 31, true);
    EXPECT_EQ(probe.size(), 31);
    EXPECT_TRUE(probe.startsWith(QStringLiteral("/.")));
    EXPECT_EQ(RVMountableDevice::generatePathWithLength(100, 31, false).size(), 100);
    // A full component is a slash and 31 characters, 32 in all. 97 is three of these plus 1, and a
    // lone slash has no room for a name, so the path stops at 96; 100 leaves 4, enough for a short
    // last name.
    EXPECT_EQ(RVMountableDevice::generatePathWithLength(97, 31, false).size(), 96); // remainder 1
}

TEST(RVMountableDevice, FollowsItsVolumeThroughUnplugAndReplug)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "mounting needs root";
    TemporaryFolder temp;
    const QString first = temp.filePath(QStringLiteral("first"));
    const QString second = temp.filePath(QStringLiteral("second"));
    QDir().mkpath(first);
    QDir().mkpath(second);
    // This first mount only finds out whether mounting works at all. It is taken off again below,
    // and from then on a failed mount is a test failure rather than a skip.
    if (!run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("ravlo-disk"), first}))
        GTEST_SKIP() << "mounting is not permitted here";
    // A bind mount of a folder stands for the disk (its content survives unmounting).
    const QString disk = temp.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(writePlanSettings(disk + QStringLiteral("/Backups/Ravlo/Plan"), QStringLiteral("INSTANCE-1")));
    ASSERT_TRUE(run(QStringLiteral("umount"), {first}));
    ASSERT_TRUE(run(QStringLiteral("mount"), {QStringLiteral("--bind"), disk, first}));

    // Held by pointer so that the test can destroy the device while the Counter and the mounts
    // live on.
    auto device = std::make_unique<RVMountableDevice>();
    device->initWithDictionary({{QStringLiteral("instanceId"), QStringLiteral("INSTANCE-1")},
                                {QStringLiteral("destinationDirectory"), first + QStringLiteral("/Backups")},
                                {QStringLiteral("mountPath"), first},
                                {QStringLiteral("destinationDirectorySuffix"), QStringLiteral("Plan")}});
    // Registered before connect(), or the first notification would be missed and every later count
    // be one short.
    Counter counter(device.get());
    EXPECT_FALSE(device->isConnected());
    device->connect();
    EXPECT_TRUE(device->isConnected());
    // Read without waiting, so connect() has to post its notification before it returns.
    EXPECT_EQ(counter.connected.load(), 1);

    // Unplugged: one "DeviceDisconnected".
    ASSERT_TRUE(run(QStringLiteral("umount"), {first}));
    ASSERT_TRUE(eventually([&] { return counter.disconnected.load() == 1; }));
    EXPECT_FALSE(device->isConnected());
    // Leaves time for a second notification to arrive; checked at once, a duplicate would go
    // unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(counter.disconnected.load(), 1);   // once

    // Back under another mount point: found by its instance id, paths follow.
    ASSERT_TRUE(run(QStringLiteral("mount"), {QStringLiteral("--bind"), disk, second}));
    ASSERT_TRUE(eventually([&] { return counter.connected.load() == 2; }));
    EXPECT_TRUE(device->isConnected());
    EXPECT_EQ(device->destinationMountPath(), second);
    // Only the mount point part is swapped: first/Backups becomes second/Backups.
    EXPECT_EQ(device->querySettings().value(QStringLiteral("destinationDirectory")).toString(), second + QStringLiteral("/Backups"));

    // Moved while connected: disconnected, then connected at the new place.
    const QString third = temp.filePath(QStringLiteral("third"));
    QDir().mkpath(third);
    ASSERT_TRUE(run(QStringLiteral("mount"), {QStringLiteral("--move"), second, third}));
    // Waiting for the third connection is enough, because the disconnection is posted before it.
    // That is why the disconnect count below is read without a wait of its own.
    ASSERT_TRUE(eventually([&] { return counter.connected.load() == 3; }));
    EXPECT_EQ(device->destinationMountPath(), third);
    EXPECT_EQ(counter.disconnected.load(), 2);

    // A volume with the same folders but another instance id is ignored.
    const QString foreign = temp.filePath(QStringLiteral("foreign"));
    // The foreign volume has the same folder layout and is mounted at the device's original mount
    // point, so nothing but the id tells the two apart.
    ASSERT_TRUE(writePlanSettings(foreign + QStringLiteral("/Backups/Ravlo/Plan"), QStringLiteral("SOMEONE-ELSE")));
    ASSERT_TRUE(run(QStringLiteral("umount"), {third}));
    // The device must be seen as disconnected first, or the check after the foreign mount could
    // read the old state.
    ASSERT_TRUE(eventually([&] { return counter.disconnected.load() == 3; }));
    ASSERT_TRUE(run(QStringLiteral("mount"), {QStringLiteral("--bind"), foreign, first}));
    // There is no event to wait for when nothing should happen, so the monitor just gets a fixed
    // time to react.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(device->isConnected());
    // A mounted folder can't be removed, so the mount has to go before the temporary folder does.
    run(QStringLiteral("umount"), {first});

    // Released while the monitor runs: no callback reaches it afterwards.
    device.reset();
    // The matching disk returns after the device is gone, the very event that would have called it
    // back.
    ASSERT_TRUE(run(QStringLiteral("mount"), {QStringLiteral("--bind"), disk, second}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run(QStringLiteral("umount"), {second});
}


TEST(RVMountableDevice, SettingsReachTheFileManager)
{
    RVMountableDevice device;
    device.initWithDictionary({{QStringLiteral("destinationDirectory"), QStringLiteral("/media/disk/Backups")},
                               {QStringLiteral("mountPath"), QStringLiteral("/media/disk")},
                               {QStringLiteral("creatorUID"), 1000},
                               {QStringLiteral("creatorGID"), 100},
                               {QStringLiteral("destinationDirectorySuffix"), QStringLiteral("Plan")}});
    // The cast gives access to the getters of the mountable kind, and the null check ends the test
    // before they are used.
    auto manager = std::dynamic_pointer_cast<RVMountableDeviceFileManager>(device.deviceFileManager());
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->rootPath(), QStringLiteral("/media/disk/Backups"));
    EXPECT_EQ(manager->mountPath(), QStringLiteral("/media/disk"));
    EXPECT_EQ(manager->deviceRootPath(), QStringLiteral("Ravlo/Plan"));
    // The two ids differ, so a mix-up of user and group would show.
    EXPECT_EQ(manager->uid(), 1000);
    EXPECT_EQ(manager->gid(), 100);
}

TEST(RVMountableDevice, MaxFilePathLengthProbe)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "mounting needs root";
    TemporaryFolder temp;
    const QString volume = temp.filePath(QStringLiteral("volume"));
    QDir().mkpath(volume);
    if (!run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("ravlo-probe"), volume}))
        GTEST_SKIP() << "mounting is not permitted here";
    // The plan folder is created up front, as the destination the length probes are made in.
    QDir().mkpath(volume + QStringLiteral("/Backups/Ravlo/Plan"));
    RVMountableDevice device;
    device.initWithDictionary({{QStringLiteral("destinationDirectory"), volume + QStringLiteral("/Backups")},
                               {QStringLiteral("mountPath"), volume},
                               {QStringLiteral("creatorUID"), 0},
                               {QStringLiteral("creatorGID"), 0},
                               {QStringLiteral("destinationDirectorySuffix"), QStringLiteral("Plan")}});
    EXPECT_EQ(device.retrieveMaxFilePathLength(), 1022u);   // takes every probe
    EXPECT_TRUE(QDir(volume + QStringLiteral("/Backups/Ravlo/Plan")).isEmpty()); // probes removed

    ASSERT_TRUE(run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), volume}));
    // Same device, asked again after the remount: 0 shows that the earlier result isn't reused.
    // Root can't write to a read-only mount either.
    EXPECT_EQ(device.retrieveMaxFilePathLength(), 0u);      // cannot be written
    run(QStringLiteral("umount"), {volume});
}
