#include "daemon/BackupPlan/FileTransfer/RVDeviceConnection.h"

#include "daemon/BackupPlan/FileTransfer/RVConnectionTarget.h"
#include "kit/devices/RVGenericDevice.h"
#include "kit/info/RVDiskSpaceInfo.h"
#include "kit/info/RVPlanError.h"
#include "tests/daemon/BackupPlan/DestinationFixture.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <optional>
#include <sys/mount.h>

using namespace DestinationTest;

namespace {

// The destination folder with adjustable free space and writability.
class Manager : public PlanFolderManager {
public:
    using PlanFolderManager::PlanFolderManager;
    bool supportsDiskSpaceInfo() override
    {
        return total.has_value() || spaceUnknown ? true : realSpace && PlanFolderManager::supportsDiskSpaceInfo();
    }
    std::shared_ptr<RVDiskSpaceInfo> diskSpaceInfo() override
    {
        if (spaceUnknown)
            return nullptr;
        if (!total)
            return realSpace ? PlanFolderManager::diskSpaceInfo() : nullptr;
        auto info = std::make_shared<RVDiskSpaceInfo>();
        info->setTotalDiskSpace(PlistValue::fromUInt64(*total));
        info->setFreeDiskSpace(PlistValue::fromUInt64(free));
        return info;
    }
    bool createFile(const QString &path, const QByteArray &content) override
    {
        if (goneOnWrite)
            gone = true;
        return !readOnly && !gone && PlanFolderManager::createFile(path, content);
    }
    bool existsDirectory(const QString &path) override { return !gone && PlanFolderManager::existsDirectory(path); }
    bool synchronize() override { return !flushFails && PlanFolderManager::synchronize(); }
    // A disk whose flush fails (I/O errors) while its writes still go into memory.
    bool flushFails = false;
    std::optional<uint64_t> total;
    uint64_t free = 0;
    bool readOnly = false;
    // A server that stops while it is written to: from then on nothing of it can be seen.
    bool goneOnWrite = false;
    bool gone = false;
    bool realSpace = false;
    // Told to have space information, which it cannot give (a server without quota).
    bool spaceUnknown = false;
};

class Device : public RVGenericDevice {
public:
    explicit Device(std::shared_ptr<RVDeviceFileManagement> manager) : m_manager(std::move(manager)) {}
    std::shared_ptr<RVDeviceFileManagement> deviceFileManager() const override { return m_manager; }
    void connect() override
    {
        ++connects;
        if (!present)
            return;
        setConnected(true);
        postConnected();
    }
    void disconnect() override
    {
        ++disconnects;
        if (!isConnected())
            return;
        setConnected(false);
        postDisconnected();
    }
    quint32 connectionErrors() const override { return isConnected() ? 0 : reasons; }
    bool present = true;
    quint32 reasons = 0;
    int connects = 0;
    int disconnects = 0;

private:
    std::shared_ptr<RVDeviceFileManagement> m_manager;
};

class Plan : public RVConnectionTarget {
public:
    std::shared_ptr<RVGenericDevice> device() const override { return dev; }
    bool newBackupPlan() const override { return isNew; }
    bool fetchPassword() override { return passwordOk; }
    bool storePassword() override { return passwordOk; }
    void deviceConnected() override { log.append(QStringLiteral("connected")); }
    void deviceDisconnected() override { log.append(QStringLiteral("disconnected")); }
    void uploadsAllowedChanged(bool allowed, uint32_t errors) override
    {
        log.append(QStringLiteral("uploads %1 %2").arg(allowed ? QStringLiteral("on") : QStringLiteral("off")).arg(errors));
    }
    std::shared_ptr<Device> dev;
    bool isNew = false;
    bool passwordOk = true;
    QStringList log;
};

struct Fixture {
    Fixture()
        : manager(std::make_shared<Manager>(folder.path()))
        , device(std::make_shared<Device>(manager))
        , connection(plan)
    {
        plan.dev = device;
    }
    TestSupport::TemporaryFolder folder;
    std::shared_ptr<Manager> manager;
    std::shared_ptr<Device> device;
    Plan plan;
    RVDeviceConnection connection;
};

} // namespace

TEST(RVDeviceConnection, ErrorsStopUploadsButKeepTheDestinationConnected)
{
    Fixture f;
    f.manager->total = 1000000;
    f.manager->free = 500000;
    f.connection.start(0);
    EXPECT_EQ(f.plan.log, (QStringList{QStringLiteral("uploads on 0"), QStringLiteral("connected")}));
    EXPECT_TRUE(f.connection.hasBeenConnected());
    EXPECT_EQ(f.connection.freeSpace(), 500000u);

    // Nearly full: 0x01 from below 2 % until above 5 %.
    struct Step {
        uint64_t free;
        uint32_t errors;
    };
    for (const Step &step : {Step{15000, 0x01}, Step{30000, 0x01}, Step{50000, 0x01}, Step{60000, 0}, Step{30000, 0}}) {
        f.manager->free = step.free;
        f.connection.tick();
        EXPECT_EQ(f.connection.errors(), step.errors) << step.free;
        EXPECT_EQ(f.connection.uploadsAllowed(), step.errors == 0);
    }
    EXPECT_TRUE(f.device->isConnected());
    EXPECT_EQ(f.device->disconnects, 0);
    EXPECT_EQ(f.plan.log.mid(2), (QStringList{QStringLiteral("uploads off 1"), QStringLiteral("uploads on 0")}));

    // Read-only: the write test, when enabled, sets 0x02; while it holds (uploads stopped, so
    // no batch asks) every tick tests again, and the first that passes clears it.
    f.manager->readOnly = true;
    f.connection.tick();
    EXPECT_EQ(f.connection.errors(), 0u);
    f.connection.setEnableAccessRightsCheck(true);
    f.connection.tick();
    EXPECT_EQ(f.connection.errors(), uint32_t(RVPlanError::NoRights));
    f.connection.tick();
    EXPECT_EQ(f.connection.errors(), uint32_t(RVPlanError::NoRights));
    f.manager->readOnly = false;
    f.connection.tick();
    EXPECT_EQ(f.connection.errors(), 0u);
    EXPECT_FALSE(f.manager->existsFile(QStringLiteral("/.RavloTmp")));

    // Failing too often: 20 failures set 0x08 once; the check after clears it.
    for (int i = 0; i < 20; ++i)
        f.connection.backupFailed();
    f.connection.tick();
    EXPECT_EQ(f.connection.errors(), uint32_t(RVPlanError::TooManyFailures));
    f.connection.tick();
    EXPECT_EQ(f.connection.errors(), 0u);
    EXPECT_TRUE(f.device->isConnected());
    EXPECT_EQ(f.device->disconnects, 0);

    // Without disk-space information the bit never comes and free space stays unknown.
    f.manager->total.reset();
    f.connection.tick();
    f.connection.updateFreeSpace();
    EXPECT_EQ(f.connection.freeSpace(), ~uint64_t(0));
    f.connection.stop();
    EXPECT_EQ(f.plan.log.last(), QStringLiteral("disconnected"));
}

TEST(RVDeviceConnection, ADestinationGoneDuringTheWriteTestIsNoMatterOfRights)
{
    Fixture f;
    f.connection.start(0);
    ASSERT_EQ(f.connection.errors(), 0u);
    f.manager->goneOnWrite = true;
    f.connection.setEnableAccessRightsCheck(true);
    f.connection.tick();
    EXPECT_EQ(f.connection.errors() & RVPlanError::NoRights, 0u);
    f.connection.stop();
}

// A batch whose flush the disk refused stops uploads with the write-error bit (a disk that
// fails is no matter of rights, even when it refuses the write test too); they go on once the
// disk takes a write and its flush again.
TEST(RVDeviceConnection, AFailedFlushIsAWriteErrorUntilTheDiskTakesAWriteAndItsFlush)
{
    Fixture f;
    f.connection.start(0);
    ASSERT_TRUE(f.connection.uploadsAllowed());
    f.manager->flushFails = true;
    f.connection.destinationFlushed(false);
    EXPECT_EQ(f.connection.errors(), uint32_t(RVPlanError::WriteFailed));
    EXPECT_FALSE(f.connection.uploadsAllowed());
    EXPECT_EQ(f.plan.log.last(), QStringLiteral("uploads off 64"));
    f.manager->readOnly = true; // remounted read-only after the errors
    f.connection.setEnableAccessRightsCheck(true);
    for (int tick = 0; tick < 3; ++tick) {
        f.connection.tick();
        EXPECT_EQ(f.connection.errors(), uint32_t(RVPlanError::WriteFailed)) << "tick " << tick;
    }
    f.manager->readOnly = false; // writes go into memory again, the flush still fails
    f.connection.tick();
    EXPECT_EQ(f.connection.errors(), uint32_t(RVPlanError::WriteFailed));
    f.manager->flushFails = false;
    f.connection.tick();
    EXPECT_EQ(f.connection.errors(), 0u);
    EXPECT_TRUE(f.connection.uploadsAllowed());
    EXPECT_FALSE(f.manager->existsFile(QStringLiteral("/.RavloTmp")));
    // A flush that went through changes nothing.
    f.connection.destinationFlushed(true);
    EXPECT_EQ(f.connection.errors(), 0u);
    f.connection.stop();
}

TEST(RVDeviceConnection, AFileRefusedByAFullDestinationStopsUploadsBeforeTheNext)
{
    Fixture f;
    f.manager->total = 1000000;
    f.manager->free = 500000;
    f.connection.start(0);
    ASSERT_TRUE(f.connection.uploadsAllowed());
    // Room left: a failure is only counted.
    f.connection.backupFailed();
    EXPECT_EQ(f.connection.errors(), 0u);
    // The destination answered that it is full: no tick is waited for.
    f.manager->free = 0;
    f.connection.backupFailed();
    EXPECT_EQ(f.connection.errors(), uint32_t(RVPlanError::NoSpaceLeft));
    EXPECT_FALSE(f.connection.uploadsAllowed());
    EXPECT_EQ(f.plan.log.last(), QStringLiteral("uploads off 1"));
    // Nothing tells of a full destination any more: uploads go on.
    f.manager->total.reset();
    f.manager->spaceUnknown = true;
    f.connection.tick();
    EXPECT_EQ(f.connection.errors(), 0u);
    EXPECT_TRUE(f.connection.uploadsAllowed());
    f.connection.stop();
}

TEST(RVDeviceConnection, AMissingPlanFolderIsAnErrorNotRecreated)
{
    Fixture f;
    f.connection.start(0);
    const QString planFolder = f.folder.filePath(QStringLiteral("Plan"));
    ASSERT_TRUE(QDir(planFolder).removeRecursively());
    // Checked on every second tick.
    f.connection.tick();
    f.connection.tick();
    EXPECT_EQ(f.connection.errors(), uint32_t(RVPlanError::BackupFolderMoved));
    EXPECT_FALSE(f.connection.uploadsAllowed());
    EXPECT_TRUE(f.device->isConnected());
    f.connection.setEnableAccessRightsCheck(true);
    f.connection.updateErrors();
    EXPECT_FALSE(QFileInfo::exists(planFolder));

    // Renamed back: the error goes (with the write test the plan enables before its next batch).
    QDir().mkpath(planFolder);
    f.connection.setEnableAccessRightsCheck(true);
    f.connection.updateErrors();
    EXPECT_EQ(f.connection.errors(), 0u);

    // A disconnect clears the destination bits; the plan hears of it.
    ASSERT_TRUE(QDir(planFolder).removeRecursively());
    f.connection.updateErrors();
    EXPECT_EQ(f.connection.errors(), uint32_t(RVPlanError::BackupFolderMoved));
    f.device->disconnect();
    EXPECT_EQ(f.connection.errors(), 0u);
    EXPECT_EQ(f.plan.log.last(), QStringLiteral("uploads on 0"));
    EXPECT_TRUE(f.plan.log.contains(QStringLiteral("disconnected")));
}

TEST(RVDeviceConnection, NewPlansSkipFolderChecksAndReconnectsAreSpacedOut)
{
    Fixture f;
    f.plan.isNew = true;
    f.device->present = false;
    QDir(f.folder.filePath(QStringLiteral("Plan"))).removeRecursively();
    f.connection.start(0);
    EXPECT_EQ(f.device->connects, 1);
    for (int tick = 1; tick <= 8; ++tick)
        f.connection.tick();
    EXPECT_EQ(f.device->connects, 3); // every fourth tick

    // The folder of a plan that never reached its destination is not looked for yet.
    f.device->present = true;
    for (int tick = 0; tick < 4; ++tick)
        f.connection.tick();
    EXPECT_TRUE(f.device->isConnected());
    EXPECT_EQ(f.connection.errors(), 0u);
    EXPECT_TRUE(f.plan.log.contains(QStringLiteral("connected")));

    // Password bits stay until the plan manages to fetch or store.
    f.plan.passwordOk = false;
    f.connection.setErrors(RVPlanError::PasswordNotLoaded);
    f.connection.updateErrors();
    EXPECT_EQ(f.connection.errors() & RVPlanError::PasswordNotLoaded, uint32_t(RVPlanError::PasswordNotLoaded));
    f.plan.passwordOk = true;
    QDir().mkpath(f.folder.filePath(QStringLiteral("Plan")));
    f.connection.updateErrors();
    EXPECT_EQ(f.connection.errors(), 0u);
}

TEST(RVDeviceConnection, RealVolumeFullReadOnlyAndUnmounted)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "mounting a tmpfs needs root; the other cases use a stand-in";
    TestSupport::TemporaryFolder folder;
    const QByteArray mountPoint = QFile::encodeName(folder.path());
    ASSERT_EQ(::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{mountPoint};

    auto manager = std::make_shared<Manager>(folder.path());
    manager->realSpace = true;
    manager->setMountPath(folder.path());
    auto device = std::make_shared<Device>(manager);
    Plan plan;
    plan.dev = device;
    RVDeviceConnection connection(plan);
    connection.start(0);
    EXPECT_EQ(connection.errors(), 0u);

    // Full.
    {
        QFile filler(folder.filePath(QStringLiteral("filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    connection.tick();
    EXPECT_EQ(connection.errors() & RVPlanError::NoSpaceLeft, uint32_t(RVPlanError::NoSpaceLeft));
    EXPECT_TRUE(device->isConnected());
    QFile::remove(folder.filePath(QStringLiteral("filler")));
    connection.tick();
    EXPECT_EQ(connection.errors(), 0u);

    // Read-only remount.
    ASSERT_EQ(::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0) << strerror(errno);
    connection.setEnableAccessRightsCheck(true);
    connection.tick();
    EXPECT_EQ(connection.errors(), uint32_t(RVPlanError::NoRights));
    EXPECT_TRUE(device->isConnected());

    // Unmounted: the plan folder is gone from under the mount point.
    ASSERT_EQ(::umount2(mountPoint.constData(), 0), 0) << strerror(errno);
    connection.updateErrors();
    EXPECT_EQ(connection.errors() & RVPlanError::BackupFolderMoved, uint32_t(RVPlanError::BackupFolderMoved));
    connection.stop();
}

// The real causes on a real volume, each cleared by the timer alone once it is gone: a volume
// full of bytes or of file nodes is "no space", never "no rights"; a read-only volume made
// writable again lets uploads go on without any upload asking for the write test.
TEST(RVDeviceConnection, FullAndReadOnlyVolumesAreReportedAsSuchAndRecover)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    for (const char *options : {"size=1m", "size=8m,nr_inodes=32"}) {
        SCOPED_TRACE(options);
        TestSupport::TemporaryFolder folder;
        const QByteArray mountPoint = QFile::encodeName(folder.path());
        ASSERT_EQ(::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, options), 0) << strerror(errno);
        struct Unmount {
            QByteArray path;
            ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
        } unmount{mountPoint};
        auto manager = std::make_shared<Manager>(folder.path());
        manager->realSpace = true;
        manager->setMountPath(folder.path());
        auto device = std::make_shared<Device>(manager);
        Plan plan;
        plan.dev = device;
        RVDeviceConnection connection(plan);
        connection.start(0);
        ASSERT_EQ(connection.errors(), 0u);

        const QString filler = folder.filePath(QStringLiteral("filler"));
        QDir().mkpath(filler);
        for (int i = 0; i < 100000; ++i) {
            QFile file(filler + QStringLiteral("/%1").arg(i));
            if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(64 * 1024, 'f')) <= 0 || !file.flush())
                break;
        }
        connection.setEnableAccessRightsCheck(true); // as a batch would
        connection.tick();
        EXPECT_EQ(connection.errors(), uint32_t(RVPlanError::NoSpaceLeft));
        ASSERT_TRUE(QDir(filler).removeRecursively());
        connection.tick();
        EXPECT_EQ(connection.errors(), 0u);

        ASSERT_EQ(::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, options), 0) << strerror(errno);
        connection.setEnableAccessRightsCheck(true);
        connection.tick();
        EXPECT_EQ(connection.errors(), uint32_t(RVPlanError::NoRights));
        ASSERT_EQ(::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_REMOUNT, options), 0) << strerror(errno);
        connection.tick();
        EXPECT_EQ(connection.errors(), 0u);
        EXPECT_EQ(plan.log.last(), QStringLiteral("uploads on 0"));
        connection.stop();
    }
}

// A refused login is the plan's error bit and spaces the attempts out more and more (another
// reason to be away does not); success or new settings end the wait.
TEST(RVDeviceConnection, ARefusedLoginIsAnErrorAndItsRetriesBackOff)
{
    Fixture f;
    f.device->present = false;
    f.device->reasons = RVPlanError::LoginRefused;
    f.connection.start(0);
    EXPECT_EQ(f.connection.errors(), uint32_t(RVPlanError::LoginRefused));
    const auto attemptsIn = [&](int ticks) {
        const int before = f.device->connects;
        for (int tick = 0; tick < ticks; ++tick)
            f.connection.tick();
        return f.device->connects - before;
    };
    // After the first refusal: 8, then 16, 32, 64 ... ticks, at most 180.
    EXPECT_EQ(attemptsIn(8 + 16 + 32), 3);
    EXPECT_EQ(attemptsIn(63), 0);
    EXPECT_EQ(attemptsIn(1), 1);
    EXPECT_EQ(attemptsIn(128 + 180 + 180), 3);
    EXPECT_EQ(f.connection.reconnectTicks(), RVDeviceConnection::kMaxReconnectTicks);
    EXPECT_EQ(f.connection.errors(), uint32_t(RVPlanError::LoginRefused));

    // New settings: tried at the next tick; still refused, the wait starts over.
    f.connection.retrySoon();
    EXPECT_EQ(attemptsIn(1), 1);
    EXPECT_EQ(f.connection.reconnectTicks(), 8u);

    // Unreachable instead: every fourth tick, with its own bit.
    f.device->reasons = RVPlanError::ServerUnreachable;
    EXPECT_EQ(attemptsIn(8), 1);
    EXPECT_EQ(f.connection.errors(), uint32_t(RVPlanError::ServerUnreachable));
    EXPECT_EQ(attemptsIn(8), 2);

    // Signed in: the bit goes and uploads may go on.
    f.device->reasons = RVPlanError::LoginRefused;
    EXPECT_EQ(attemptsIn(4), 1);
    EXPECT_EQ(f.connection.errors(), uint32_t(RVPlanError::LoginRefused));
    f.device->present = true;
    f.connection.retrySoon();
    f.connection.tick();
    EXPECT_TRUE(f.device->isConnected());
    EXPECT_EQ(f.connection.errors(), 0u);
    EXPECT_EQ(f.connection.reconnectTicks(), RVDeviceConnection::kReconnectTicks);
}
