// Plans whose destination is an online disk over WebDAV, end to end: the real daemon in user
// mode backs up to a real WebDAV server (lighttpd) over TLS, keeps versions, enciphers a secure
// plan and restores byte for byte; a server that goes away in the middle of an upload leaves
// nothing damaged and the plan finishes once it is back.
#include "kit/filemanagers/RViDiskFileManager.h"
#include "kit/info/RVPlanError.h"
#include "platform/values/PlistValue.h"
#include "tests/daemon/endtoend/BackupEndToEndFixture.h"
#include "tests/support/DaemonClient.h"
#include "tests/support/FTPTestServer.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/WebDAVServer.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>

#include <sys/stat.h>

using namespace EndToEnd;
using Client = TestSupport::DaemonClient;
using TestSupport::WebDAVServer;

namespace {

const QString kOnlineDisk = QStringLiteral("BF932E9C-D2EA-4EBA-A@%)-15178A74F352");
const QByteArray kKey = QByteArray::fromHex("8c1f4be0a5d27e6913ce0b4f7a6d52e1c09f3b8a7d6e5f4031a2b3c4d5e6f708");

class WebDAVEndToEnd : public BackupEndToEnd {
protected:
    explicit WebDAVEndToEnd(WebDAVServer::Kind kind = WebDAVServer::Kind::Lighttpd)
        : m_server(kind, m_folder.filePath(QStringLiteral("server")))
    {
    }

    void SetUp() override
    {
        ASSERT_EQ(m_server.start(), QString());
        qputenv("RAVLO_TLS_CA_FILE", QFile::encodeName(m_server.caFile()));
        m_session.setEnvironment(QStringLiteral("RAVLO_TLS_CA_FILE"), m_server.caFile());
        BackupEndToEnd::SetUp();
    }

    QJsonObject device(bool secure = false) const
    {
        return {{QStringLiteral("classId"), kOnlineDisk},
                {QStringLiteral("applicationID"), QStringLiteral("Rvlo")},
                {QStringLiteral("applicationName"), QStringLiteral("Sorvane")},
                {QStringLiteral("userName"), m_server.user()},
                {QStringLiteral("password"), m_server.password()},
                {QStringLiteral("host"), m_server.address()},
                {QStringLiteral("destinationDirectory"), QStringLiteral("/Backups")},
                {QStringLiteral("doNotUseRavloPathComponent"), true},
                {QStringLiteral("isSecure"), secure}};
    }

    // Where the server keeps the current copy of a source file.
    QString stored(const QString &path) const { return m_server.rootFolder() + QStringLiteral("/Backups/") + m_planName + path; }

    // Uploads the server refused, from the daemon's log: all of them, and those of a file
    // refused before (a file tried again).
    struct Refusals {
        qsizetype uploads = 0;
        qsizetype triedAgain = 0;
    };
    Refusals refusals() const
    {
        static const QRegularExpression refusal(QStringLiteral("Upload of (.+) to the online disk failed"));
        Refusals found;
        QSet<QString> files;
        for (auto it = refusal.globalMatch(daemonLog()); it.hasNext(); ++found.uploads)
            files.insert(it.next().captured(1));
        found.triedAgain = found.uploads - files.size();
        return found;
    }

    std::vector<std::shared_ptr<RVVersionInfo>> davVersions(const QString &path) const
    {
        auto fm = RViDiskFileManager::fileManager();
        fm->setApplicationID(QStringLiteral("Rvlo"));
        fm->setApplicationName(QStringLiteral("Sorvane"));
        fm->setName(m_server.user());
        fm->setPassword(m_server.password());
        fm->setServerAddress(m_server.address());
        fm->setRootPath(QStringLiteral("/Backups"));
        fm->setDeviceRootPath(m_planName);
        fm->connect();
        auto list = RVFileMetaContent::fileMetaContent();
        list->setDeviceFileManager(fm);
        list->setPath(path);
        try {
            list->read();
        } catch (const RVException &) {
            return {};
        }
        return list->versions();
    }

    QString target(const QString &name)
    {
        const QString path = m_folder.filePath(name);
        QDir().mkpath(path);
        giveToUser(path);
        ::chmod(QFile::encodeName(path).constData(), 0700);
        return path;
    }

    static std::optional<QJsonArray> restore(Client &client, const QJsonArray &call)
    {
        const QString id = call.at(1).toString();
        if (!client.call(call).contains(QStringLiteral("$reply")))
            return std::nullopt;
        QJsonObject done;
        if (!client.waitForEvent(QStringLiteral("restoreCompletedNotification"), id, &done))
            return std::nullopt;
        return done.value(QStringLiteral("param4")).toArray();
    }

    WebDAVServer m_server;
};

class WebDAVInterruptedEndToEnd : public WebDAVEndToEnd {
protected:
    WebDAVInterruptedEndToEnd()
        : WebDAVEndToEnd(WebDAVServer::Kind::StandIn)
    {
    }
};

// Who hears first that the stand-in server is full: whichever write comes first, or the
// daemon's own check (the files' writes are answered a while later).
enum class Heard { ByWhicheverWrite, ByTheCheck };
class WebDAVFullStandInEndToEnd : public WebDAVInterruptedEndToEnd, public ::testing::WithParamInterface<Heard> {};

// The daemon trusts an authority that did not sign the server's certificate.
class WebDAVUntrustedEndToEnd : public WebDAVEndToEnd {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_server.start(), QString());
        QString ca, cert, key;
        ASSERT_TRUE(TestSupport::FTPTestServer::makeTestCA(m_folder.filePath(QStringLiteral("other-ca")), &ca, &cert, &key));
        qputenv("RAVLO_TLS_CA_FILE", QFile::encodeName(ca));
        m_session.setEnvironment(QStringLiteral("RAVLO_TLS_CA_FILE"), ca);
        BackupEndToEnd::SetUp();
    }
};

// Apache httpd with mod_dav_fs as Debian ships it, serving a small volume of its own, which
// fills up.
class WebDAVFullApacheEndToEnd : public WebDAVEndToEnd {
protected:
    WebDAVFullApacheEndToEnd()
        : WebDAVEndToEnd(WebDAVServer::Kind::Apache)
    {
    }

    void SetUp() override
    {
        if (!TestSupport::runningAsRoot())
            GTEST_SKIP() << "needs root for its volume";
        m_volume = std::make_unique<ScratchVolume>(ScratchVolume::Kind::Tmpfs, 2048);
        if (!m_volume->mounted())
            GTEST_SKIP() << "no volume: " << m_volume->reason().toStdString();
        // The server's workers run as another account: they reach the tree through its folders.
        ::chmod(QFile::encodeName(m_folder.path()).constData(), 0755);
        ::chmod(QFile::encodeName(QFileInfo(m_volume->path()).path()).constData(), 0755);
        QDir().mkpath(m_folder.filePath(QStringLiteral("server")));
        ASSERT_TRUE(QFile::link(m_volume->path(), m_server.rootFolder()));
        WebDAVEndToEnd::SetUp();
    }

    // PUTs the server refused for want of room, from its access log.
    qsizetype refusedPuts() const
    {
        return QString::fromUtf8(readAll(m_server.accessLog()))
            .split(QLatin1Char('\n'))
            .filter(QRegularExpression(QStringLiteral("\"PUT [^\"]*\" 507 ")))
            .size();
    }

    std::unique_ptr<ScratchVolume> m_volume;
};

} // namespace

TEST_F(WebDAVEndToEnd, RefusedAccountAndStoppedServerAreTold)
{
    write(source() + QStringLiteral("/f.txt"), "f");
    QJsonObject wrong = device();
    wrong.insert(QStringLiteral("password"), QStringLiteral("not the password"));
    addPlan(QStringLiteral("DAVWrong"), wrong);
    EXPECT_TRUE(poll([&] { return property("BackupPlanErrors") == RVPlanError::LoginRefused; }, 30000))
        << QJsonDocument(properties()).toJson().toStdString();
    EXPECT_FALSE(properties().value(QStringLiteral("Connected")).toBool());

    // The right password: the plan connects and its errors go.
    const auto changed = call(QStringLiteral("ModifyBackupPlanChangeSettings"),
                              {planJson(QStringLiteral("DAVWrong"), device()), QStringLiteral("true")});
    ASSERT_EQ(changed.status, 0) << changed.err.toStdString();
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 1; }, 120000))
        << QJsonDocument(properties()).toJson().toStdString();
    EXPECT_EQ(property("BackupPlanErrors"), 0);

    // The server stops: unreachable, never a matter of rights (the file it could not take may
    // add the bit of files waiting after a failed transfer, 0x8000).
    m_server.stop();
    write(source() + QStringLiteral("/g.txt"), "g");
    EXPECT_TRUE(poll([&] { return (property("BackupPlanErrors") & ~qint64(RVPlanError::TransfersFailed)) == RVPlanError::ServerUnreachable; }, 60000))
        << QJsonDocument(properties()).toJson().toStdString();
    ASSERT_EQ(m_server.start(), QString());
    EXPECT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 2 && property("BackupPlanErrors") == 0; }, 120000))
        << QJsonDocument(properties()).toJson().toStdString();
}

TEST_F(WebDAVUntrustedEndToEnd, UntrustedCertificateIsToldAsSuch)
{
    write(source() + QStringLiteral("/f.txt"), "f");
    addPlan(QStringLiteral("DAVUntrusted"), device());
    EXPECT_TRUE(poll([&] { return property("BackupPlanErrors") == RVPlanError::UntrustedCertificate; }, 30000))
        << QJsonDocument(properties()).toJson().toStdString();
    EXPECT_FALSE(properties().value(QStringLiteral("Connected")).toBool());
}

// The server runs out of room: whichever write hears it first (a file going up, or the small
// write of the daemon's own check), the plan says the destination is full, never that it may
// not write there; the files going up beside it are refused, the others wait for room.
TEST_P(WebDAVFullStandInEndToEnd, AFullServerIsKnownFromItsAnswerBeforeTheNextFileGoesUp)
{
    write(source() + QStringLiteral("/first.txt"), "first");
    addPlan(QStringLiteral("Full"), device());
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 1; }, 120000))
        << QJsonDocument(properties()).toJson().toStdString();

    // Every write is refused for want of room from now on; the files' own after a while, as a
    // server that reads a body before it answers does, where the daemon's check hears it first.
    if (GetParam() == Heard::ByTheCheck)
        ASSERT_TRUE(m_server.inject(R"({"method": "PUT", "suffix": ".bin", "stall": 2, "status": 507, "count": -1})"));
    ASSERT_TRUE(m_server.inject(R"({"method": "PUT", "status": 507, "count": -1})"));
    constexpr int kMore = 3 * int(RViDiskFileManager::kConcurrentUploads);
    for (int i = 0; i < kMore; ++i)
        write(source() + QStringLiteral("/more%1.bin").arg(i), randomBytes(256 * 1024));
    qint64 seen = 0;
    ASSERT_TRUE(poll(
        [&] {
            const qint64 errors = property("BackupPlanErrors");
            seen |= errors;
            return (errors & RVPlanError::NoSpaceLeft) != 0;
        },
        60000))
        << QJsonDocument(properties()).toJson().toStdString();
    EXPECT_EQ(seen & RVPlanError::NoRights, 0) << daemonLog().toStdString();
    EXPECT_FALSE(daemonLog().contains(QLatin1String("errors: no rights"))) << daemonLog().toStdString();
    // At most the files that were going up as the server said so were refused, however late
    // their answers come; the others wait for room (a while, then one is tried): none of them
    // goes up meanwhile, and none of the refused goes up again.
    QThread::msleep(6000);
    const Refusals refused = refusals();
    EXPECT_LE(refused.uploads, qsizetype(RViDiskFileManager::kConcurrentUploads)) << daemonLog().toStdString();
    EXPECT_EQ(refused.triedAgain, 0) << daemonLog().toStdString();
    // Which write heard it first changes nothing in how the hold ends (a minute at least).
    if (GetParam() == Heard::ByTheCheck)
        return;

    // Room again: the plan finishes.
    ASSERT_TRUE(m_server.inject(R"({"reset": true})"));
    EXPECT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 1 + kMore && property("BackupPlanErrors") == 0; },
                     RViDiskFileManager::kFullAfterRefusalMs + 120000))
        << QJsonDocument(properties()).toJson().toStdString();
}

INSTANTIATE_TEST_SUITE_P(FullServer, WebDAVFullStandInEndToEnd, ::testing::Values(Heard::ByWhicheverWrite, Heard::ByTheCheck),
                         [](const ::testing::TestParamInfo<Heard> &info) {
                             return info.param == Heard::ByTheCheck ? "ByTheDaemonsCheck" : "ByWhicheverWriteComesFirst";
                         });

TEST_F(WebDAVFullApacheEndToEnd, AServerOutOfRoomIsHeldFullUntilACopyIsStoredWhateverTheDaemonsChecksWrite)
{
    write(source() + QStringLiteral("/first.txt"), "first");
    addPlan(QStringLiteral("Full"), device());
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 1; }, 120000))
        << QJsonDocument(properties()).toJson().toStdString() << daemonLog().toStdString();

    // Files that the volume has no room for: the server refuses them (507).
    constexpr int kFiles = 6;
    for (int i = 0; i < kFiles; ++i)
        write(source() + QStringLiteral("/big%1.bin").arg(i), randomBytes(1024 * 1024));
    ASSERT_TRUE(poll([&] { return refusedPuts() > 0; }, 60000)) << daemonLog().toStdString();
    // The plan holds it full: while it does, the daemon's own checks (its write probe every few
    // seconds) end nothing, and one file at a time tries again after a while. The uploads that
    // were on their way beside the first one refused are answered too, however late: a file
    // refused a second time is one that was tried again.
    QThread::msleep(23000);
    EXPECT_LE(refusals().triedAgain, 1) << daemonLog().toStdString();
    EXPECT_LE(refusedPuts(), qsizetype(RViDiskFileManager::kConcurrentUploads) + 2) << daemonLog().toStdString();
    EXPECT_NE(property("BackupPlanErrors") & RVPlanError::NoSpaceLeft, 0) << QJsonDocument(properties()).toJson().toStdString();

    // Room again: the next try stores its file, and the plan finishes.
    ASSERT_TRUE(ScratchVolume::run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,size=16m"), m_volume->path()}));
    EXPECT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 1 + kFiles; },
                     RViDiskFileManager::kFullAfterRefusalMs + 120000))
        << QJsonDocument(properties()).toJson().toStdString() << daemonLog().toStdString();
    EXPECT_EQ(property("BackupPlanErrors"), 0);
}

TEST_F(WebDAVInterruptedEndToEnd, RestoresThatCanRestoreNothingSaySo)
{
    write(source() + QStringLiteral("/docs/a.txt"), "a");
    addPlan(QStringLiteral("Told"), device());
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 1; }, 120000))
        << QJsonDocument(properties()).toJson().toStdString();
    Client client(m_session, m_owner);
    ASSERT_TRUE(client.isReady());

    // A tree restore that asks for neither current nor deleted files.
    const auto none = restore(client, {QStringLiteral("RecursiveRestoreFromPathToPathForBackupPlanAndFilterSnapshotDateOptionsDontRestoreOtherVersionFiles"),
                                       QStringLiteral("R-none"), source(), target(QStringLiteral("none")), m_planId, QJsonValue(),
                                       QJsonValue(), 0, QJsonObject(), QJsonObject()});
    ASSERT_TRUE(none) << client.heard().toStdString();
    EXPECT_EQ(none->size(), 1) << client.heard().toStdString();

    // Straight from the destination, whose server refuses every listing.
    const QJsonObject definition{{QStringLiteral("id"), QStringLiteral("TOLD-ELSEWHERE")}, {QStringLiteral("Name"), m_planName}};
    const QString handle =
        client.call({QStringLiteral("RegisterDeviceForBackupPlan"), device(), definition}).value(QStringLiteral("$reply")).toString();
    ASSERT_FALSE(handle.isEmpty()) << client.heard().toStdString();
    ASSERT_TRUE(m_server.inject(R"({"method": "PROPFIND", "status": 500, "count": -1})"));
    const QString folder = target(QStringLiteral("refused"));
    const auto refused = restore(client, {QStringLiteral("RecursiveRestoreFromPathToPathForDestinationDeviceAndBackupPlanAndFilterSnapshotDateOptionsDontRestoreOtherVersionFiles"),
                                          QStringLiteral("R-refused"), source(), folder, handle, definition, QJsonValue(),
                                          QJsonValue(), 2, QJsonObject(), QJsonObject()});
    ASSERT_TRUE(refused) << client.heard().toStdString();
    EXPECT_FALSE(refused->isEmpty()) << client.heard().toStdString();
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    ASSERT_TRUE(m_server.inject(R"({"reset": true})"));
    client.call({QStringLiteral("UnregisterDevice"), handle});
}

TEST_F(WebDAVEndToEnd, BacksUpKeepsVersionsAndRestoresByteForByte)
{
    const QString edited = source() + QStringLiteral("/notes.txt");
    const QMap<QString, QByteArray> files{{edited, QByteArray("first words")},
                                          {source() + QStringLiteral("/sub/large.bin"), randomBytes(3 * 1024 * 1024 + 5)},
                                          {source() + QStringLiteral("/sub/odd; #name%.txt"), QByteArray("odd")}};
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        write(it.key(), it.value());
    addPlan(QStringLiteral("DAV"), device());
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == files.size(); }, 120000))
        << QJsonDocument(properties()).toJson().toStdString();
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        EXPECT_EQ(readAll(stored(it.key())), it.value()) << it.key().toStdString();
    EXPECT_TRUE(QFile::exists(m_server.rootFolder() + QStringLiteral("/Backups/DAV/.RavloBackupPlanSettings.plist")));

    QList<QByteArray> contents{files.value(edited)};
    for (int edit = 1; edit <= 2; ++edit) {
        QThread::msleep(1100); // older copies are named after the second they were made
        contents.append(QByteArray("edit ") + QByteArray::number(edit));
        write(edited, contents.last());
        ASSERT_TRUE(poll([&] { return davVersions(edited).size() == size_t(edit) + 1; }, 60000)) << "edit " << edit;
    }
    ASSERT_TRUE(poll([&] { return upToDate(); }));
    EXPECT_EQ(readAll(stored(edited)), contents.last());
    const QStringList older = QDir(QFileInfo(stored(edited)).path()).entryList({QStringLiteral("notes@*")}, QDir::Files);
    EXPECT_EQ(older.size(), 2) << older.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(property("BackupPlanErrors"), 0);

    Client client(m_session, m_owner);
    ASSERT_TRUE(client.isReady());
    const QString current = target(QStringLiteral("current"));
    auto failures = restore(client, {QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForBackupPlan"), QStringLiteral("R-all"),
                                     QJsonArray::fromStringList(files.keys()), current, m_planId});
    ASSERT_TRUE(failures) << client.heard().toStdString();
    EXPECT_TRUE(failures->isEmpty()) << client.heard().toStdString();
    EXPECT_EQ(readAll(current + QStringLiteral("/notes.txt")), contents.last());
    EXPECT_EQ(readAll(current + QStringLiteral("/large.bin")), files.value(source() + QStringLiteral("/sub/large.bin")));
    EXPECT_EQ(readAll(current + QStringLiteral("/odd; #name%.txt")), QByteArray("odd"));

    const auto list = davVersions(edited);
    ASSERT_EQ(list.size(), 3u);
    const QString oldest = target(QStringLiteral("oldest"));
    failures = restore(client, {QStringLiteral("RestoreVersionHavingVersionIdAndMetadataIdFromPathToPathForBackupPlan"),
                                QStringLiteral("R-old"), list.front()->id(), list.front()->metadata()->last()->id(), edited, oldest,
                                m_planId});
    ASSERT_TRUE(failures) << client.heard().toStdString();
    EXPECT_TRUE(failures->isEmpty()) << client.heard().toStdString();
    EXPECT_EQ(readAll(oldest + QStringLiteral("/notes.txt")), contents.first());

    // A stored copy zero-filled on the server (its size kept) is never restored as good: its
    // digest, made as it went up, tells it as it comes down.
    {
        QFile copy(stored(source() + QStringLiteral("/sub/large.bin")));
        const qint64 size = copy.size();
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly | QIODevice::Truncate));
        copy.write(QByteArray(size, '\0'));
    }
    const QString zeroed = target(QStringLiteral("zeroed"));
    failures = restore(client, {QStringLiteral("RestoreLastVersionOfFileFromPathToPathForBackupPlan"), QStringLiteral("R-zeroed"),
                                source() + QStringLiteral("/sub/large.bin"), zeroed, m_planId});
    ASSERT_TRUE(failures) << client.heard().toStdString();
    ASSERT_EQ(failures->size(), 1) << client.heard().toStdString();
    EXPECT_TRUE(QJsonDocument(failures->at(0).toObject()).toJson().contains("damaged")) << client.heard().toStdString();
    EXPECT_FALSE(QFile::exists(zeroed + QStringLiteral("/large.bin")));

    // A stored copy that is gone has no size: the restore says so, not that the disk is full.
    ASSERT_TRUE(QFile::remove(stored(source() + QStringLiteral("/sub/large.bin"))));
    const QString lost = target(QStringLiteral("lost"));
    failures = restore(client, {QStringLiteral("RestoreLastVersionOfFileFromPathToPathForBackupPlan"), QStringLiteral("R-lost"),
                                source() + QStringLiteral("/sub/large.bin"), lost, m_planId});
    ASSERT_TRUE(failures) << client.heard().toStdString();
    ASSERT_EQ(failures->size(), 1) << client.heard().toStdString();
    const QString message = QString::fromUtf8(QJsonDocument(failures->at(0).toObject()).toJson());
    EXPECT_TRUE(message.contains(QStringLiteral("cannot be read"))) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("not enough space"))) << message.toStdString();
    EXPECT_TRUE(QDir(lost).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST_F(WebDAVEndToEnd, ASecurePlanIsStoredCipheredAndRestoredPlain)
{
    const QString path = source() + QStringLiteral("/secret.txt");
    const QByteArray plain = QByteArray("the words of a secret, ").repeated(5000);
    write(path, plain);
    addPlan(QStringLiteral("SecureDAV"), device(true), kKey);
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 1; }, 120000))
        << QJsonDocument(properties()).toJson().toStdString();
    const QByteArray onServer = readAll(stored(path));
    EXPECT_EQ(onServer.size(), plain.size());
    EXPECT_FALSE(onServer.contains(QByteArray("the words of a secret"))) << "stored in the clear";
    const auto list = davVersions(path);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(PlistValue::toBool(list.front()->encrypted()));

    Client client(m_session, m_owner);
    ASSERT_TRUE(client.isReady());
    const QString folder = target(QStringLiteral("back"));
    const auto failures = restore(client, {QStringLiteral("RestoreLastVersionOfFileFromPathToPathForBackupPlan"),
                                           QStringLiteral("R-secure"), path, folder, m_planId});
    ASSERT_TRUE(failures) << client.heard().toStdString();
    EXPECT_TRUE(failures->isEmpty()) << client.heard().toStdString();
    EXPECT_EQ(readAll(folder + QStringLiteral("/secret.txt")), plain);
}

TEST_F(WebDAVInterruptedEndToEnd, AServerStoppedMidUploadLeavesNothingDamagedAndThePlanFinishesLater)
{
    const QString path = source() + QStringLiteral("/big.bin");
    const QByteArray data = randomBytes(600 * 1024);
    write(path, data);
    write(source() + QStringLiteral("/small.txt"), QByteArray("small"));
    // The server reads the upload slowly, and goes away while it does.
    m_server.inject(R"({"method": "PUT", "slow": 32768, "min": 500000, "count": -1})");
    addPlan(QStringLiteral("Interrupted"), device());
    const QString planFolder = m_server.rootFolder() + QStringLiteral("/Backups/Interrupted");
    ASSERT_TRUE(poll([&] { return m_server.counts().contains("\"slow\""); }, 60000));
    // The file's PUT is being read: stop the server in the middle of it.
    m_server.stop();
    EXPECT_FALSE(QFile::exists(stored(path))) << "nothing under the file's own name";

    // Back again (without the slow reading): the plan finishes, every copy whole.
    ASSERT_EQ(m_server.start(), QString());
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 2; }, 180000))
        << QJsonDocument(properties()).toJson().toStdString();
    EXPECT_EQ(readAll(stored(path)), data);
    EXPECT_EQ(readAll(stored(source() + QStringLiteral("/small.txt"))), QByteArray("small"));
    EXPECT_EQ(davVersions(path).size(), 1u);
    // No copy of another size stands anywhere under a visible name.
    for (QDirIterator it(planFolder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QFileInfo file(it.next());
        if (file.fileName().startsWith(QLatin1Char('.')))
            continue;
        EXPECT_TRUE(file.fileName() == QStringLiteral("big.bin") || file.fileName() == QStringLiteral("small.txt"))
            << file.filePath().toStdString();
    }
}

TEST_F(WebDAVInterruptedEndToEnd, ACopyCutOffUnderItsOwnNameIsNeverTakenForAVersionAndGoesUpWholeLater)
{
    const QString path = source() + QStringLiteral("/big.bin");
    const QByteArray data = randomBytes(600 * 1024);
    write(path, data);
    // The server writes the first part of the copy under its own name as it reads it, and the
    // connection breaks; the delete that follows is refused too, so the part stays there.
    ASSERT_TRUE(m_server.inject(R"({"method": "PUT", "partial": 200000, "suffix": "/big.bin"})"));
    ASSERT_TRUE(m_server.inject(R"({"method": "DELETE", "status": 500, "suffix": "/big.bin"})"));
    addPlan(QStringLiteral("Cut"), device());
    ASSERT_TRUE(poll([&] { return m_server.counts().contains("\"partial\""); }, 60000));
    // Whenever a version list names a version, the copy under the name is whole; the next
    // attempt stores it whole.
    bool sawPart = false;
    const bool done = poll(
        [&] {
            const auto versions = davVersions(path);
            const QByteArray held = readAll(stored(path));
            if (!versions.empty())
                EXPECT_EQ(held, data) << "a version names a copy that is not whole";
            sawPart = sawPart || (versions.empty() && held.size() == 200000);
            return upToDate() && property("StoredFilesCount") == 1;
        },
        180000);
    ASSERT_TRUE(done) << QJsonDocument(properties()).toJson().toStdString();
    EXPECT_TRUE(sawPart) << "the part never stood under the name";
    EXPECT_EQ(readAll(stored(path)), data);
    ASSERT_EQ(davVersions(path).size(), 1u);
    EXPECT_EQ(PlistValue::toUInt64(davVersions(path).front()->actualSize()), uint64_t(data.size()));

    // Restored, it is the whole file.
    Client client(m_session, m_owner);
    ASSERT_TRUE(client.isReady());
    const QString folder = target(QStringLiteral("back"));
    const auto failures = restore(client, {QStringLiteral("RestoreLastVersionOfFileFromPathToPathForBackupPlan"),
                                           QStringLiteral("R-cut"), path, folder, m_planId});
    ASSERT_TRUE(failures) << client.heard().toStdString();
    EXPECT_TRUE(failures->isEmpty()) << client.heard().toStdString();
    EXPECT_EQ(readAll(folder + QStringLiteral("/big.bin")), data);
}
