/*
 * Makes the three disk and share devices from stored settings through one shared factory, which
 * loads its plug-ins from a private copy of the build folder. The first test checks what a device
 * reports about itself without anything being mounted: class, settings, set-up bundle and version.
 * The second mounts a tmpfs at the stored mount path and follows the device through connection and
 * disconnection by counting its notifications. That test needs root and the right to mount, and is
 * skipped without them.
 */
#include "kit/devices/RVDevicesFactory.h"
#include "kit/devices/RVMountableDevice.h"
#include "platform/mounts/RVMountMonitor.h"
#include "platform/notifications/RVNotificationCenter.h"
#include "platform/plist/PropertyList.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/stat.h>

using TestSupport::TemporaryFolder;

namespace {

struct Kind {
    const char *bundle;
    const char *className;
    const char *classId;
    const char *setupUI;
};

// The position of a row matters: storedSettings() turns it into the last digit of the instance
// identifier.
const Kind kKinds[] = {
    {"ExternalDiskTarget", "RVExternalHardDiskDevice", "B83DFF32-C663-4C3D-B81F-55072E2F4745", "ExternalDiskSetupUI.bundle"},
    {"InternalDiskTarget", "RVInternalHardDiskDevice", "4F6FC943-1279-4D3B-A11C-846958998D0B", "InternalDiskSetupUI.bundle"},
    {"NetworkShareTarget", "RVNetworkShareDevice", "98462C7D-6E7D-4F8A-BE00-99EA3971A980", "NetworkShareSetupUI.bundle"},
};

// A copy of the built plug-in folder with explicit modes, so that the ownership rules for
// root see a root-owned tree that only its owner may change, whatever the build's umask.
bool copyTree(const QString &from, const QString &to)
{
    // isDir() follows links, so a link to a folder is copied as a real folder with its contents.
    const QFileInfo info(from);
    if (info.isDir()) {
        if (!QDir().mkpath(to) || chmod(QFile::encodeName(to).constData(), 0755) != 0)
            return false;
        // The first failure ends the whole copy and is passed up through each level; what was
        // copied until then stays in place.
        for (const QString &name : QDir(from).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            if (!copyTree(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
                return false;
        return true;
    }
    // QFile::copy refuses to overwrite and carries the source's permissions over, so the mode is
    // set afterwards: a 0775 program becomes 0755 and a 0664 data file 0644.
    return QFile::copy(from, to) && chmod(QFile::encodeName(to).constData(), info.isExecutable() ? 0755 : 0644) == 0;
}

// The copy is made on the first call and then shared by both tests. temp has to be declared before
// shared, whose initialiser uses it. EXPECT is used in the lambda because ASSERT cannot return
// from a function that has a result.
RVDevicesFactory &factory()
{
    static TemporaryFolder *temp = TemporaryFolder::forTheWholeRun();
    static RVDevicesFactory *shared = [] {
        const QString plugins = temp->filePath(QStringLiteral("Plugins"));
        EXPECT_TRUE(copyTree(QStringLiteral(BUILT_PLUGINS_DIR), plugins));
        return new RVDevicesFactory(plugins);
    }();
    return *shared;
}

// kind must be an element of kKinds itself, not a copy, because its index is worked out from its
// address. The second row has index 1, so its instanceId ends in 000000000001; with a single digit
// the last group keeps its twelve characters.
RVDictionary storedSettings(const Kind &kind, const QString &mountPath)
{
    return {{QStringLiteral("classId"), QString::fromLatin1(kind.classId)},
            {QStringLiteral("instanceId"), QStringLiteral("2C1D6A4E-0000-4000-8000-00000000000%1").arg(int(&kind - kKinds))},
            {QStringLiteral("destinationDirectory"), mountPath + QStringLiteral("/Backups")},
            {QStringLiteral("mountPath"), mountPath},
            {QStringLiteral("creatorUID"), PlistValue::fromInt32(1000)},
            {QStringLiteral("creatorGID"), PlistValue::fromInt32(100)},
            {QStringLiteral("keepUpVersions"), true},
            {QStringLiteral("numberOfVersions"), PlistValue::fromInt32(5)},
            {QStringLiteral("isSecure"), false},
            {QStringLiteral("doNotUseRavloPathComponent"), false},
            {QStringLiteral("destinationDirectorySuffix"), QStringLiteral("Plan")}};
}

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    // waitForFinished also returns false when the program could not be started or takes longer
    // than 30 seconds. The exit status comes before the exit code because the code means nothing
    // after a crash.
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

TEST(DevicePlugins, MadeFromStoredDictionaries)
{
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.bundle);
        ASSERT_TRUE(factory().knownDeviceClassIds().contains(QString::fromLatin1(kind.classId)));
        const RVDictionary stored = storedSettings(kind, QStringLiteral("/media/disk"));
        auto device = factory().instanceFromDictionary(stored);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->className(), QString::fromLatin1(kind.className));
        EXPECT_EQ(device->classId(), QString::fromLatin1(kind.classId));
        ASSERT_TRUE(dynamic_cast<RVMountableDevice *>(device.get()));
        EXPECT_FALSE(device->isConnected());

        // What was stored comes back.
        const RVDictionary settings = device->querySettings();
        // Compared in one direction only: each stored key must come back with an equal value,
        // while further keys added by the device are accepted.
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            EXPECT_TRUE(PlistValue::equals(settings.value(it.key()), it.value())) << it.key().toStdString();

        // The set-up bundle in the plug-in's own resources, found once.
        const QString ui = device->UIPluginPath();
        // For the first row the path must end in ".bundle/Resources/ExternalDiskSetupUI.bundle"
        // and, by the next check, contain "ExternalDiskTarget.bundle".
        EXPECT_TRUE(ui.endsWith(QStringLiteral(".bundle/Resources/") + QString::fromLatin1(kind.setupUI))) << ui.toStdString();
        EXPECT_TRUE(ui.contains(QString::fromLatin1(kind.bundle) + QStringLiteral(".bundle")));
        EXPECT_EQ(device->UIPluginPath(), ui);

        // Version from the bundle's information dictionary.
        const RVDictionary info = PlistValue::toDictionary(
            PropertyList::readFile(QStringLiteral(BUILT_PLUGINS_DIR "/") + QString::fromLatin1(kind.bundle) + QStringLiteral(".bundle/Info.plist")));
        const QString shortVersion = info.value(QStringLiteral("CFBundleShortVersionString")).toString();
        const QString build = info.value(QStringLiteral("CFBundleVersion")).toString();
        ASSERT_FALSE(shortVersion.isEmpty());
        const QStringList fields = shortVersion.split(QLatin1Char('.'));
        // The first number is shifted by 20 bits, the second by 16, and the build number is added.
        // "2.3" with build 45 gives 2097152 + 196608 + 45 = 2293805. A missing second field counts
        // as 0 and a third one is ignored. The parts stay apart only while the second number is
        // below 16 and the build below 65536.
        EXPECT_EQ(device->version(), (fields.value(0).toUInt() << 20) + (fields.value(1).toUInt() << 16) + build.toUInt());
        EXPECT_EQ(device->versionString(), QStringLiteral("Version %1 (%2)").arg(shortVersion, build));
    }
    // An identifier that no plug-in has makes nothing.
    RVDictionary unknown = storedSettings(kKinds[0], QStringLiteral("/media/disk"));
    // Differs from the first row's identifier in the last digit only, and the other settings are
    // unchanged, so the identifier alone accounts for the refusal.
    unknown.insert(QStringLiteral("classId"), QStringLiteral("B83DFF32-C663-4C3D-B81F-55072E2F4746"));
    EXPECT_FALSE(factory().instanceFromDictionary(unknown));
}

TEST(DevicePlugins, ConnectedAndDisconnectedByARealMount)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "mounting needs root";
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.bundle);
        TemporaryFolder temp;
        const QString volume = temp.filePath(QStringLiteral("volume"));
        ASSERT_TRUE(QDir().mkpath(volume));
        auto device = factory().instanceFromDictionary(storedSettings(kind, volume));
        ASSERT_TRUE(device);
        // Atomic so that the counts are right whichever thread posts the notifications while this
        // one waits.
        std::atomic<int> connected{0}, disconnected{0};
        auto &center = RVNotificationCenter::defaultCenter();
        // Registered for this device as the sender, so notifications from other devices do not
        // count.
        const auto t1 = center.addObserver(QStringLiteral("DeviceConnected"), device.get(), [&](const RVNotification &) { ++connected; });
        const auto t2 = center.addObserver(QStringLiteral("DeviceDisconnected"), device.get(), [&](const RVNotification &) { ++disconnected; });

        device->connect();   // nothing mounted there yet
        EXPECT_FALSE(device->isConnected());
        // Even root may be refused a mount, for instance in a container, so a failure here skips
        // the test and does not fail it.
        if (!run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("ravlo-device"), volume})) {
            center.removeObserver(t1);
            center.removeObserver(t2);
            GTEST_SKIP() << "mounting is not permitted here";
        }
        device->connect();
        EXPECT_TRUE(device->isConnected());
        // Exactly one also shows that the earlier connect(), with nothing mounted, posted no
        // notification.
        EXPECT_EQ(connected.load(), 1);
        // The mount monitor must have seen the volume before it can see it go.
        const auto monitorSees = [&] {
            for (const RVVolumeInfo &v : RVMountMonitor::sharedInstance().volumes())
                if (v.mountPoint == volume)
                    return true;
            return false;
        };
        ASSERT_TRUE(TestSupport::waitUntil(monitorSees));

        ASSERT_TRUE(run(QStringLiteral("umount"), {volume}));
        // Waits for the first notification, and the next line then fails if a second one has
        // already come in.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return disconnected.load() > 0; }));
        EXPECT_EQ(disconnected.load(), 1);
        EXPECT_FALSE(device->isConnected());
        // The callbacks refer to the two counters, which end with this pass of the loop, so they
        // are taken off first.
        center.removeObserver(t1);
        center.removeObserver(t2);
    }
}
