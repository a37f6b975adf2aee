// The online-disk device: made by the factory from stored settings, connected against a real
// WebDAV server, following its own manager's connection only.
#include "kit/devices/RVDevicesFactory.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/filemanagers/RViDiskFileManager.h"
#include "platform/notifications/RVNotificationCenter.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WebDAVServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

#include <sys/stat.h>

using TestSupport::TemporaryFolder;
using TestSupport::WebDAVServer;

namespace {

// Runs online-disk devices against lighttpd WebDAV servers that the tests start and stop. The
// factory loads the plugin from a private copy of the built bundle and is shared by all tests
// here, while each test gets its own server and temporary folder. Data runs from the dictionary
// built by settings() through the factory into a device, then through its file manager to files
// that are checked in the server's root folder. The variable naming the authorities file belongs
// to the whole process, so it has to be set before a device connects. Connection changes are
// observed through the notification center, filtered by device.
const QString kClassId = QStringLiteral("BF932E9C-D2EA-4EBA-A@%)-15178A74F352");

// Copies recursively and stops at the first failure, leaving what was copied so far. Modes are set
// rather than inherited: 0755 for folders and executables, 0644 for other files, so a read-only
// source still gives a copy its owner can write to.
bool copyTree(const QString &from, const QString &to)
{
    const QFileInfo info(from);
    if (info.isDir()) {
        if (!QDir().mkpath(to) || chmod(QFile::encodeName(to).constData(), 0755) != 0)
            return false;
        // Hidden entries have to be asked for explicitly, and without NoDotAndDotDot the recursion
        // would never end.
        for (const QString &name : QDir(from).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            if (!copyTree(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
                return false;
        return true;
    }
    // QFile::copy does not overwrite, so copying onto an existing file returns false.
    return QFile::copy(from, to) && chmod(QFile::encodeName(to).constData(), info.isExecutable() ? 0755 : 0644) == 0;
}

// Both statics are made on the first call and never deleted here. The temporary folder comes first
// because the lambda builds the plugin path from it. A failed copy is reported with EXPECT_TRUE,
// since the ASSERT macros cannot be used in a lambda that returns a value.
RVDevicesFactory &factory()
{
    static TemporaryFolder *temp = TemporaryFolder::forTheWholeRun();
    static RVDevicesFactory *shared = [] {
        const QString plugins = temp->filePath(QStringLiteral("Plugins"));
        EXPECT_TRUE(copyTree(QStringLiteral(BUILT_PLUGINS_DIR "/IDiskTarget.bundle"), plugins + QStringLiteral("/IDiskTarget.bundle")));
        return new RVDevicesFactory(plugins);
    }();
    return *shared;
}

// The condition is tested before the deadline, so a state reached during the last sleep still
// counts. The sleep blocks this thread without running an event loop, so the condition has to be
// made true by another thread.
bool poll(const std::function<bool()> &condition, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

class IDiskTargetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_server.start(), QString());
        qputenv("RAVLO_TLS_CA_FILE", QFile::encodeName(m_server.caFile()));
    }

    // A null password, the default, means the server's own. An empty but non-null string would be
    // passed on as it is.
    RVDictionary settings(const QString &folder = QStringLiteral("/Ravlo Backups"), const QString &password = {}) const
    {
        return {{QStringLiteral("classId"), kClassId},
                {QStringLiteral("applicationID"), QStringLiteral("Rvlo")},
                {QStringLiteral("applicationName"), QStringLiteral("Sorvane")},
                {QStringLiteral("userName"), m_server.user()},
                {QStringLiteral("password"), password.isNull() ? m_server.password() : password},
                {QStringLiteral("destinationDirectory"), folder},
                {QStringLiteral("host"), m_server.address()},
                {QStringLiteral("creatorUID"), PlistValue::fromInt32(1000)},
                {QStringLiteral("creatorGID"), PlistValue::fromInt32(100)},
                {QStringLiteral("doNotUseRavloPathComponent"), false},
                {QStringLiteral("destinationDirectorySuffix"), QStringLiteral("My Plan")}};
    }

    // Declared before the server because the server's path is built from it. Destruction runs in
    // reverse, so the server goes before its folder does.
    TemporaryFolder m_folder;
    WebDAVServer m_server{WebDAVServer::Kind::Lighttpd, m_folder.filePath(QStringLiteral("server"))};
};

} // namespace

TEST_F(IDiskTargetTest, MadeFromStoredSettingsItWritesIntoTheChosenFolder)
{
    ASSERT_TRUE(factory().knownDeviceClassIds().contains(kClassId));
    const RVDictionary stored = settings();
    // Made once from the dictionary, as the daemon makes it: every value reaches the manager.
    auto device = factory().instanceFromDictionary(stored);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->className(), QStringLiteral("RVIDiskTarget"));
    EXPECT_TRUE(device->knowsFilenameLimitations());
    EXPECT_EQ(device->maxFileNameLength(), 255u);
    EXPECT_EQ(device->invalidFilenameCharacters(), QStringLiteral("/"));
    EXPECT_EQ(device->retrieveMaxFilePathLength(), 475u);
    EXPECT_TRUE(device->UIPluginPath().endsWith(QStringLiteral("IDiskTarget.bundle/Resources/IDiskSetupUI.bundle")));
    const RVDictionary back = device->querySettings();
    // Checks that each stored key comes back with an equal value; additional keys in the answer
    // would go unnoticed. The password is among them, so querySettings() returns it in the clear
    // and masking is a separate step.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        EXPECT_TRUE(PlistValue::equals(back.value(it.key()), it.value())) << it.key().toStdString();
    EXPECT_EQ(RVGenericDevice::maskedSettings(back).value(QStringLiteral("password")).toString(), QStringLiteral("****"));

    std::atomic<int> connected{0};
    // The observer captures a local counter by reference, so it is removed before the counter goes
    // out of scope. The count is read without waiting, which requires connect() to deliver its
    // notification before it returns.
    const auto token = RVNotificationCenter::defaultCenter().addObserver(QStringLiteral("DeviceConnected"), device.get(),
                                                                         [&](const RVNotification &) { ++connected; });
    device->connect();
    EXPECT_TRUE(device->isConnected());
    device->connect(); // already connected: told again, the account is not checked again
    EXPECT_EQ(connected.load(), 2);
    RVNotificationCenter::defaultCenter().removeObserver(token);

    const auto fm = device->deviceFileManager();
    // The manager's "/" is the device's own destination, here "/Ravlo Backups" + "Ravlo" + "My
    // Plan", and it is created before a file is put into it.
    ASSERT_TRUE(fm->createRecursiveDirectoryAtPath(QStringLiteral("/")));
    ASSERT_TRUE(fm->createFile(QStringLiteral("hello"), QByteArray("hi")));
    EXPECT_TRUE(QFile::exists(m_server.rootFolder() + QStringLiteral("/Ravlo Backups/Ravlo/My Plan/hello")))
        << "files land in the chosen folder, under the product folder and the plan";

    // Without the product folder the plan folder sits in the chosen folder itself.
    device->modifySettings({{QStringLiteral("doNotUseRavloPathComponent"), true}});
    // The manager fetched before the change is used again, so new settings must reach it while it
    // is in use. The destination has moved, so its folder is created anew.
    ASSERT_TRUE(fm->createRecursiveDirectoryAtPath(QStringLiteral("/")));
    ASSERT_TRUE(fm->createFile(QStringLiteral("there"), QByteArray("x")));
    EXPECT_TRUE(QFile::exists(m_server.rootFolder() + QStringLiteral("/Ravlo Backups/My Plan/there")));
    device->disconnect();
    EXPECT_FALSE(device->isConnected());
}

TEST_F(IDiskTargetTest, AWrongAccountNeverConnectsAndAnAccountLostDisconnectsOnlyItsOwnDevice)
{
    auto wrong = factory().instanceFromDictionary(settings(QStringLiteral("/x"), QStringLiteral("wrong")));
    ASSERT_TRUE(wrong);
    // connect() gives no result here; isConnected() is how the refusal shows.
    wrong->connect();
    EXPECT_FALSE(wrong->isConnected());

    // Two accounts on two servers (one file of authorities trusts both).
    WebDAVServer other(WebDAVServer::Kind::Lighttpd, m_folder.filePath(QStringLiteral("other")));
    ASSERT_EQ(other.start(), QString());
    const QString bundle = m_folder.filePath(QStringLiteral("authorities.pem"));
    {
        // The block closes the file, which flushes it, before its path is handed over below.
        QFile out(bundle);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        for (const QString &ca : {m_server.caFile(), other.caFile()}) {
            QFile in(ca);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly));
            out.write(in.readAll());
        }
    }
    qputenv("RAVLO_TLS_CA_FILE", QFile::encodeName(bundle));
    auto first = factory().instanceFromDictionary(settings(QStringLiteral("/a")));
    RVDictionary secondSettings = settings(QStringLiteral("/b"));
    // Only the host is replaced, so the second server must accept the same user and password as
    // the first.
    secondSettings.insert(QStringLiteral("host"), other.address());
    auto second = factory().instanceFromDictionary(secondSettings);
    first->connect();
    second->connect();
    ASSERT_TRUE(first->isConnected());
    ASSERT_TRUE(second->isConnected());

    std::atomic<int> firstLost{0}, secondLost{0};
    auto &center = RVNotificationCenter::defaultCenter();
    const auto token = center.addObserver(QStringLiteral("DeviceDisconnected"), first.get(), [&](const RVNotification &) { ++firstLost; });
    const auto token2 = center.addObserver(QStringLiteral("DeviceDisconnected"), second.get(), [&](const RVNotification &) { ++secondLost; });
    // The second account's server goes away: the first device stays connected.
    other.stop();
    // A request is made after the stop so that the device meets the dead server; the failure reads
    // as "does not exist".
    EXPECT_FALSE(second->deviceFileManager()->existsDirectory(QStringLiteral("/")));
    ASSERT_TRUE(poll([&] { return secondLost.load() > 0; }));
    // Leaves time for a notification wrongly sent to the first device to arrive before its absence
    // is checked.
    QThread::msleep(300);
    EXPECT_EQ(firstLost.load(), 0);
    EXPECT_TRUE(first->isConnected());
    EXPECT_FALSE(second->isConnected());
    center.removeObserver(token2);

    // Its own server goes away: it hears once, on another thread, and connects again later.
    m_server.stop();
    EXPECT_FALSE(first->deviceFileManager()->existsDirectory(QStringLiteral("/")));
    // A second failure in a row must not be announced again: the count below stays at 1.
    EXPECT_FALSE(first->deviceFileManager()->existsDirectory(QStringLiteral("/")));
    ASSERT_TRUE(poll([&] { return firstLost.load() > 0; }));
    QThread::msleep(300);
    EXPECT_EQ(firstLost.load(), 1);
    EXPECT_FALSE(first->isConnected());
    ASSERT_EQ(m_server.start(), QString());
    // The device still holds the host from before the stop, so this relies on the server coming
    // back at the same address.
    first->connect();
    EXPECT_TRUE(first->isConnected());
    center.removeObserver(token);
}

TEST_F(IDiskTargetTest, DestinationsNestOnlyOnTheSameServerAndAccount)
{
    // Nothing made here is connected, so the host names need not exist.
    auto make = [&](const QString &folder, const QString &user, const QString &host) {
        RVDictionary s = settings(folder);
        s.insert(QStringLiteral("userName"), user);
        s.insert(QStringLiteral("host"), host);
        return factory().instanceFromDictionary(s);
    };
    const QString host = QStringLiteral("dav.example.org");
    // nests is true when the first folder equals the other or lies inside it. The relation has a
    // direction: "/Backups/Mac" is inside "/Backups", but not the reverse. Whole path components
    // count, so "/Backups2" is not inside "/Backups".
    const struct {
        const char *what;
        QString folder, otherFolder, user, otherUser, otherHost;
        bool nests;
    } cases[] = {
        {"inside, case ignored", "/backups/Mac", "/Backups", "ann", "ann", host, true},
        {"same folder", "/Backups", "/Backups", "ann", "ann", "DAV.example.org", true},
        {"prefix of a name only", "/Backups2", "/Backups", "ann", "ann", host, false},
        {"outside", "/Backups", "/Backups/Mac", "ann", "ann", host, false},
        {"other account", "/Backups/Mac", "/Backups", "ann", "bob", host, false},
        {"other server", "/Backups/Mac", "/Backups", "ann", "ann", "dav.example.net", false},
        {"no account at all", "/Backups/Mac", "/Backups", "", "", host, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto mine = make(c.folder, c.user, host);
        auto theirs = make(c.otherFolder, c.otherUser, c.otherHost);
        ASSERT_TRUE(mine && theirs);
        EXPECT_EQ(mine->deviceBackupDestinationsOverlap(*theirs), c.nests);
    }
    // Never with a device of another kind.
    RVGenericDevice plain;
    auto mine = make(QStringLiteral("/a"), QStringLiteral("ann"), host);
    EXPECT_FALSE(mine->deviceBackupDestinationsOverlap(plain));
}
