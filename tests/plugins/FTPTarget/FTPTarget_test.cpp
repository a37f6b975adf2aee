/*
 * Drives the FTP target plug-in from outside, through the device factory, against an FTP server
 * started inside each test. Settings go in as a dictionary, the factory turns them into a device,
 * and the tests watch that device through its connection state, its error code, its file manager
 * and the notifications it posts. The first test follows one device from creation to the loss of
 * its server. The second covers a refused login and the comparison of destinations. The factory is
 * shared by both tests, while servers and devices belong to a single test.
 */
#include "kit/devices/RVDevicesFactory.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/info/RVPlanError.h"
#include "platform/notifications/RVNotificationCenter.h"
#include "tests/support/FTPTestServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>

#include <atomic>

namespace {

const QString kFTPClassId = QStringLiteral("12AC8995-2DBC-47E7-B90B-FA83D0239C8F");

// Made on first use and never deleted, so no destructor of it runs while the process is ending.
RVDevicesFactory &factory()
{
    static RVDevicesFactory *shared = new RVDevicesFactory(QStringLiteral(BUILT_PLUGINS_DIR));
    return *shared;
}

// The password is a parameter, apart from the server's own, so that a test can build settings the
// server will refuse.
RVDictionary settingsFor(const TestSupport::FTPTestServer &server, const QString &password)
{
    return {{QStringLiteral("classId"), kFTPClassId},
            {QStringLiteral("host"), server.host()},
            {QStringLiteral("userName"), server.user()},
            {QStringLiteral("password"), password},
            {QStringLiteral("destinationDirectory"), QStringLiteral("/backups/")},
            {QStringLiteral("protocolType"), QStringLiteral("ftp")},
            {QStringLiteral("creatorUID"), PlistValue::fromInt32(1000)},
            {QStringLiteral("creatorGID"), PlistValue::fromInt32(100)},
            {QStringLiteral("destinationDirectorySuffix"), QStringLiteral("Plan")}};
}

TEST(FTPTarget, MadeFromItsSettingsAndConnectedToItsPlanFolder)
{
    TestSupport::FTPTestServer server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(factory().knownDeviceClassIds().contains(kFTPClassId));
    const RVDictionary stored = settingsFor(server, server.password());
    auto device = factory().instanceFromDictionary(stored);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->className(), QStringLiteral("RVFTPTarget"));
    const RVDictionary settings = device->querySettings();
    // Walks the stored keys only: each one must come back with an equal value, while further keys
    // in the device's answer are allowed.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        EXPECT_TRUE(PlistValue::equals(settings.value(it.key()), it.value())) << it.key().toStdString();
    EXPECT_FALSE(device->description().contains(server.password()));
    EXPECT_TRUE(device->knowsFilenameLimitations());
    EXPECT_EQ(device->maxFileNameLength(), 255u);

    std::atomic<int> connected{0};
    // The observer is bound to this device and captures a local counter by reference, so it has to
    // be removed before the test returns.
    const auto token = RVNotificationCenter::defaultCenter().addObserver(
        QStringLiteral("DeviceConnected"), device.get(), [&](const RVNotification &) { ++connected; });
    device->connect();
    EXPECT_TRUE(device->isConnected());
    EXPECT_EQ(connected.load(), 1);
    EXPECT_EQ(device->connectionErrors(), 0u);
    // The plan folder is the chosen folder / "Ravlo" / the plan, below the login folder.
    auto files = device->deviceFileManager();
    ASSERT_TRUE(files);
    // The file manager's "/" is the plan folder, not the server's root. This call makes the
    // missing levels, so "/x" ends up at backups/Ravlo/Plan/x under the server's root.
    ASSERT_TRUE(files->createRecursiveDirectoryAtPath(QStringLiteral("/")));
    ASSERT_TRUE(files->createFile(QStringLiteral("/x"), "x"));
    EXPECT_TRUE(QFile::exists(server.root() + QStringLiteral("/backups/Ravlo/Plan/x")));
    device->disconnect();
    EXPECT_FALSE(device->isConnected());
    RVNotificationCenter::defaultCenter().removeObserver(token);

    // A server gone: the device says so with a disconnection of its own.
    std::atomic<int> disconnected{0};
    // Registered only after the deliberate disconnect above, so the count of 1 expected below can
    // come only from losing the server.
    const auto gone = RVNotificationCenter::defaultCenter().addObserver(
        QStringLiteral("DeviceDisconnected"), device.get(), [&](const RVNotification &) { ++disconnected; });
    device->connect();
    server.kill();
    // The file manager obtained during the first connection is used again after the reconnect.
    // With the server killed, the question is answered with false.
    EXPECT_FALSE(files->existsFile(QStringLiteral("/x")));
    // The notification may arrive after the failed call has returned, hence the wait. The exact
    // comparison that follows catches a second one posted by then.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return disconnected.load() > 0; }));
    EXPECT_EQ(disconnected.load(), 1);
    EXPECT_FALSE(device->isConnected());
    device->connect();
    EXPECT_EQ(device->connectionErrors(), RVPlanError::ServerUnreachable);
    RVNotificationCenter::defaultCenter().removeObserver(gone);
}

TEST(FTPTarget, WrongPasswordAndOverlaps)
{
    TestSupport::FTPTestServer server;
    ASSERT_TRUE(server.start());
    auto device = factory().instanceFromDictionary(settingsFor(server, QStringLiteral("wrong")));
    ASSERT_TRUE(device);
    device->connect();
    EXPECT_FALSE(device->isConnected());
    EXPECT_EQ(device->connectionErrors(), RVPlanError::LoginRefused);

    // Destinations on one account overlap when one folder holds the other.
    RVDictionary inner = settingsFor(server, QStringLiteral("x"));
    // Written without the outer slashes of "/backups/", so the comparison has to work on the
    // folders and not on the raw strings.
    inner.insert(QStringLiteral("destinationDirectory"), QStringLiteral("backups/inner"));
    RVDictionary otherUser = settingsFor(server, QStringLiteral("x"));
    otherUser.insert(QStringLiteral("userName"), QStringLiteral("someone"));
    auto innerDevice = factory().instanceFromDictionary(inner);
    auto otherDevice = factory().instanceFromDictionary(otherUser);
    // The question has a direction: it is true when the receiver's folder lies inside the
    // argument's, as backups/inner does in backups, and false when asked the other way round. The
    // differing passwords play no part, but another user name makes even the same folder a
    // separate destination.
    EXPECT_TRUE(innerDevice->deviceBackupDestinationsOverlap(*device));
    EXPECT_FALSE(device->deviceBackupDestinationsOverlap(*innerDevice));
    EXPECT_FALSE(otherDevice->deviceBackupDestinationsOverlap(*device));
}

} // namespace
