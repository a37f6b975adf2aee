#include "daemon/RVBackupManager.h"
#include "daemon/RVGlobalSettings.h"
#include "daemon/RVMasterDBManager.h"
#include "kit/devices/RVDevicesFactory.h"
#include "kit/devices/RVGenericDevice.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/info/RVPersistentBackupPlanInfo.h"
#include "tests/support/DaemonSession.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString kInternalDisk = QStringLiteral("4F6FC943-1279-4D3B-A11C-846958998D0B");

RVDictionary diskSettings(const QString &folder)
{
    return {{QStringLiteral("classId"), kInternalDisk},
            {QStringLiteral("mountPath"), QStringLiteral("/")},
            {QStringLiteral("destinationDirectory"), folder},
            {QStringLiteral("doNotUseRavloPathComponent"), true},
            {QStringLiteral("password"), QStringLiteral("share-pw")}};
}

// Leaves a plan settings file in `folder` (relative to the destination root) as a plan would.
void leavePlan(const QString &root, const QString &folder, const QString &name)
{
    QDir().mkpath(root + folder);
    auto device = RVDevicesFactory::sharedInstance().instanceFromDictionary(diskSettings(root));
    ASSERT_NE(device, nullptr);
    device->connect();
    ASSERT_TRUE(device->isConnected());
    auto files = device->deviceFileManager();
    ASSERT_NE(files, nullptr);
    RVBackupPlanInfo info;
    info.setName(name);
    info.setDeviceInfo(diskSettings(QStringLiteral("/elsewhere")));
    auto stored = RVPersistentBackupPlanInfo::persistentBackupPlanInfo();
    RVDictionary dict = info.toDictionary(false);
    stored->initWithDictionary(dict);
    stored->store(*files, folder);
    ASSERT_TRUE(QFile::exists(root + folder + QStringLiteral("/.RavloBackupPlanSettings.plist")));
}

QStringList names(const RVBackupDestinationInfo &answer, QSet<QString> *ids = nullptr)
{
    QStringList list;
    for (const auto &record : answer.backupPlans().value_or(RVBackupPlanRecordList())) {
        const RVDictionary dict = record->toDictionary(false);
        list.append(PlistValue::toString(dict.value(QStringLiteral("Name"))));
        if (ids)
            ids->insert(record->id());
    }
    list.sort();
    return list;
}

} // namespace

TEST(RVBackupManagerDestination, FindsPlansAtTheRootAndOneLevelInsideTheProductFolder)
{
    if (RVDevicesFactory::sharedInstance().knownDeviceClassIds().indexOf(kInternalDisk) < 0)
        GTEST_SKIP() << "the internal-disk plug-in is not built";
    TestSupport::TemporaryFolder folder;
    qputenv("RAVLO_ROOT", QFile::encodeName(folder.path()));
    const QString root = folder.filePath(QStringLiteral("dest"));
    leavePlan(root, QStringLiteral("/Photos"), QStringLiteral("photos"));
    leavePlan(root, QStringLiteral("/Ravlo/Work"), QStringLiteral("work"));
    leavePlan(root, QStringLiteral("/Deep/Deeper"), QStringLiteral("too deep"));
    QDir().mkpath(root + QStringLiteral("/Empty"));

    RVMasterDBManager db(folder.filePath(QStringLiteral("MasterDB.db")));
    RVGlobalSettings settings;
    RVBackupManager manager(db, settings);

    QSet<QString> firstIds, secondIds;
    const auto all = manager.queryBackupDestination(diskSettings(root), QString());
    ASSERT_TRUE(all->deviceIsConnected());
    EXPECT_TRUE(all->diskSpaceInfoIsAvail());
    EXPECT_GT(all->totalDiskSpace(), 0u);
    EXPECT_EQ(names(*all, &firstIds), (QStringList{"photos", "work"}));

    // The found plan points at the destination as it was queried.
    const RVDictionary device = PlistValue::toDictionary(all->backupPlans()->first()->toDictionary(false).value(QStringLiteral("DeviceInfo")));
    EXPECT_EQ(PlistValue::toString(device.value(QStringLiteral("destinationDirectory"))), root);
    EXPECT_EQ(PlistValue::toString(device.value(QStringLiteral("password"))), QStringLiteral("share-pw"));

    // A named folder is the only place looked at; "Ravlo" by name is not searched inside.
    EXPECT_EQ(names(*manager.queryBackupDestination(diskSettings(root), QStringLiteral("Photos"))), QStringList{"photos"});
    EXPECT_TRUE(names(*manager.queryBackupDestination(diskSettings(root), QStringLiteral("Ravlo"))).isEmpty());
    EXPECT_TRUE(names(*manager.queryBackupDestination(diskSettings(root), QStringLiteral("Empty"))).isEmpty());

    // Every answer carries new ids.
    names(*manager.queryBackupDestination(diskSettings(root), QString()), &secondIds);
    EXPECT_EQ(firstIds.size(), 2);
    EXPECT_FALSE(firstIds.intersects(secondIds));

    // A destination that cannot be connected answers only that.
    RVDictionary unmounted = diskSettings(root);
    unmounted.insert(QStringLiteral("mountPath"), folder.filePath(QStringLiteral("not-a-mount")));
    const auto missing = manager.queryBackupDestination(unmounted, QString());
    EXPECT_FALSE(missing->deviceIsConnected());
    EXPECT_FALSE(missing->backupPlans().has_value());
}

// A plan folder the caller can see but may not read: the answer says that a plan is there,
// and nothing of it; one the caller may read is described as usual, and root reads both.
TEST(RVBackupManagerDestination, TellsOfPlansTheCallerMayNotRead)
{
    if (RVDevicesFactory::sharedInstance().knownDeviceClassIds().indexOf(kInternalDisk) < 0)
        GTEST_SKIP() << "the internal-disk plug-in is not built";
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "needs root to ask as another account";
    const auto account = TestSupport::testAccount("ravlotest");
    ASSERT_TRUE(account);
    TestSupport::TemporaryFolder folder;
    ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
    qputenv("RAVLO_ROOT", QFile::encodeName(folder.path()));
    const QString root = folder.filePath(QStringLiteral("dest"));
    leavePlan(root, QStringLiteral("/Open"), QStringLiteral("open"));
    leavePlan(root, QStringLiteral("/Closed"), QStringLiteral("closed"));
    leavePlan(root, QStringLiteral("/Ravlo/Inner"), QStringLiteral("inner"));
    QDir().mkpath(root + QStringLiteral("/Empty"));
    for (const char *open : {"", "/Open", "/Ravlo", "/Empty"})
        ASSERT_EQ(::chmod(QFile::encodeName(root + QLatin1String(open)).constData(), 0755), 0);
    ::chmod(QFile::encodeName(root + QStringLiteral("/Open/.RavloBackupPlanSettings.plist")).constData(), 0644);
    for (const char *closed : {"/Closed", "/Ravlo/Inner"})
        ASSERT_EQ(::chmod(QFile::encodeName(root + QLatin1String(closed)).constData(), 0700), 0);

    RVMasterDBManager db(folder.filePath(QStringLiteral("MasterDB.db")));
    RVGlobalSettings settings;
    RVBackupManager manager(db, settings);
    RVDictionary asked = diskSettings(root);
    asked.insert(QStringLiteral("creatorUID"), int(account->uid));
    asked.insert(QStringLiteral("creatorGID"), int(account->gid));
    const auto seen = manager.queryBackupDestination(asked, QString(), account->uid);
    ASSERT_TRUE(seen->deviceIsConnected());
    EXPECT_EQ(names(*seen), QStringList{"open"});
    QStringList unreadable = seen->unreadableBackupPlans();
    unreadable.sort();
    EXPECT_EQ(unreadable, (QStringList{"/Closed", "/Ravlo/Inner"}));
    // A folder named by the caller is looked at alone.
    const auto named = manager.queryBackupDestination(asked, QStringLiteral("Closed"), account->uid);
    EXPECT_EQ(named->unreadableBackupPlans(), QStringList{"/Closed"});

    const auto byRoot = manager.queryBackupDestination(diskSettings(root), QString(), 0);
    EXPECT_EQ(names(*byRoot), (QStringList{"closed", "inner", "open"}));
    EXPECT_TRUE(byRoot->unreadableBackupPlans().isEmpty());
    EXPECT_FALSE(byRoot->toDictionary(false).contains(QStringLiteral("UnreadableBackupPlans")));
}
