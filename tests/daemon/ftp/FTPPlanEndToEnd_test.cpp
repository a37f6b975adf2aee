// Plans to an FTP server end to end: a real daemon in user mode backs a tree up to a real FTP
// server on loopback, keeps versions, and its owner restores files, an older version and a
// folder over the bus, byte for byte with their Mac metadata; a server that goes away in the
// middle of an upload, and a wrong password, are what a user would see.
#include "tests/daemon/endtoend/BackupEndToEndFixture.h"
#include "tests/support/DaemonClient.h"
#include "tests/support/FTPTestServer.h"

#include "daemon/restore/RVRestoreTemporaries.h"
#include "kit/filemanagers/RVAppleDoubleUtils.h"
#include "kit/filemanagers/RVFTPDeviceFileManager.h"
#include "kit/info/RVPersistentBackupPlanInfo.h"
#include "kit/info/RVPlanError.h"
#include "platform/plist/PropertyList.h"
#include "platform/sqlite/RVSQLCursor.h"
#include "platform/sqlite/RVSQLDatabase.h"

#include <QDirIterator>
#include <QRegularExpression>

#include <sys/xattr.h>

using namespace EndToEnd;
using Client = TestSupport::DaemonClient;

namespace {

const QString kFTPDevice = QStringLiteral("12AC8995-2DBC-47E7-B90B-FA83D0239C8F");

QByteArray attribute(const QString &path, const char *name)
{
    QByteArray value(70000, '\0');
    const ssize_t n = lgetxattr(QFile::encodeName(path).constData(), name, value.data(), size_t(value.size()));
    return n < 0 ? QByteArray() : value.left(n);
}

// A file's content with its Mac metadata, as compared after a restore.
struct Stored {
    QByteArray content;
    QByteArray finderInfo;
    QByteArray fork;
    bool operator==(const Stored &) const = default;
};

void PrintTo(const Stored &s, std::ostream *os)
{
    *os << s.content.size() << " bytes, finder info " << s.finderInfo.toHex().toStdString() << ", fork "
        << s.fork.size() << " bytes";
}

Stored storedAt(const QString &path)
{
    return {readAll(path), attribute(path, kRVFinderInfoAttributeName), attribute(path, kRVResourceForkAttributeName)};
}

QMap<QString, Stored> treeAt(const QString &folder)
{
    QMap<QString, Stored> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path.mid(folder.size()), storedAt(path));
    }
    return files;
}

bool isSet(const QJsonValue &value)
{
    return value.isBool() ? value.toBool() : value.toInt() != 0;
}

class FTPPlanEndToEnd : public BackupEndToEnd {
protected:
    void SetUp() override
    {
        BackupEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_server.start());
        ASSERT_EQ(call(QStringLiteral("UpdateGlobalSettings"), {QStringLiteral("{\"Autodelete\":false}")}).status, 0);
    }

    QJsonObject ftpDevice(const QString &password) const { return ftpDevice(m_server, password); }
    QJsonObject ftpDevice(const TestSupport::FTPTestServer &server, const QString &password) const
    {
        return QJsonObject{{QStringLiteral("classId"), kFTPDevice},
                           {QStringLiteral("host"), server.host()},
                           {QStringLiteral("userName"), m_server.user()},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("protocolType"), QStringLiteral("ftp")},
                           {QStringLiteral("destinationDirectory"), QStringLiteral("backups")},
                           {QStringLiteral("creatorUID"), int(m_uid)},
                           {QStringLiteral("creatorGID"), int(m_gid)}};
    }

    void addFTPPlan(const QString &id, const QString &password) { addPlan(id, ftpDevice(password)); }

    // Where the server keeps the current copy of a source file.
    QString servedCopy(const QString &path) const
    {
        return m_server.root() + QStringLiteral("/backups/") + m_planName + path;
    }

    void setMetadata(const QString &path, const QByteArray &finderInfo, const QByteArray &fork) const
    {
        const QByteArray p = QFile::encodeName(path);
        ASSERT_EQ(setxattr(p.constData(), kRVFinderInfoAttributeName, finderInfo.constData(), size_t(finderInfo.size()), 0), 0);
        if (!fork.isEmpty())
            ASSERT_EQ(setxattr(p.constData(), kRVResourceForkAttributeName, fork.constData(), size_t(fork.size()), 0), 0);
    }

    QString targetFolder(const QString &name) const
    {
        const QString path = m_folder.filePath(name);
        QDir().mkpath(path);
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), m_uid, m_gid), 0);
        return path;
    }

    static QJsonArray restore(Client &client, const QJsonArray &line)
    {
        const QString id = line.at(1).toString();
        EXPECT_TRUE(client.call(line).contains(QStringLiteral("$reply")));
        QJsonObject done;
        EXPECT_TRUE(client.waitForEvent(QStringLiteral("restoreCompletedNotification"), id, &done))
            << id.toStdString() << " did not complete: " << client.heard().toStdString();
        return done.value(QStringLiteral("param4")).toArray();
    }

    // Restores the plan's folder `path` as a whole into a new folder, as the restore window
    // does, expecting no file to fail; answers where it went.
    QString restoreFolder(Client &client, const QString &path)
    {
        const QString target = targetFolder(QStringLiteral("to-folder"));
        EXPECT_TRUE(restore(client, {QStringLiteral("RecursiveRestoreFromPathToPathForBackupPlanAndFilterSnapshotDateOptionsDontRestoreOtherVersionFiles"),
                                     QStringLiteral("R-folder"), path, target, m_planId, QJsonValue(), QJsonValue(), 10,
                                     QJsonObject(), QJsonObject()})
                        .isEmpty())
            << client.heard().toStdString();
        return target;
    }

    TestSupport::FTPTestServer m_server;
};

TEST_F(FTPPlanEndToEnd, BacksUpKeepsVersionsAndRestoresWithMetadata)
{
    QByteArray info(32, '\0');
    memcpy(info.data(), "TEXTttxt", 8);
    const QByteArray fork = randomBytes(2000);
    const QMap<QString, QByteArray> files{{QStringLiteral("/docs/a b#1.txt"), "alpha\n"},
                                          {QStringLiteral("/docs/sub/c;type=a.bin"), randomBytes(300 * 1024)},
                                          {QStringLiteral("/docs/sub/empty"), QByteArray()},
                                          {QStringLiteral("/docs/.profile"), "dot"},
                                          {QStringLiteral("/notes.txt"), "v1"}};
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        write(source() + it.key(), it.value());
    setMetadata(source() + QStringLiteral("/docs/a b#1.txt"), info, fork);
    setMetadata(source() + QStringLiteral("/docs/.profile"), info, {});
    addFTPPlan(QStringLiteral("FTPPlan"), m_server.password());

    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == files.size(); }, 120000))
        << QJsonDocument(properties()).toJson().toStdString();
    EXPECT_EQ(property("BackupPlanErrors"), 0);
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        EXPECT_EQ(readAll(servedCopy(source() + it.key())), it.value()) << it.key().toStdString();
    EXPECT_TRUE(QFile::exists(servedCopy(source() + QStringLiteral("/docs/._a b#1.txt"))));
    // The password stays out of the settings file kept on the server.
    const QByteArray settings = readAll(m_server.root() + QStringLiteral("/backups/FTPPlan/.RavloBackupPlanSettings.plist"));
    EXPECT_FALSE(settings.contains(m_server.password().toUtf8()));
    EXPECT_FALSE(QJsonDocument(properties()).toJson().contains(m_server.password().toUtf8()));

    // Two more versions of the notes.
    const QString notes = source() + QStringLiteral("/notes.txt");
    for (const QByteArray &content : {QByteArray("v2"), QByteArray("v3")}) {
        QThread::msleep(1100);
        write(notes, content);
        ASSERT_TRUE(poll([&] { return readAll(servedCopy(notes)) == content; }, 60000));
    }
    ASSERT_TRUE(poll([&] { return upToDate(); }));

    Client owner(m_session, m_owner);
    ASSERT_TRUE(owner.call({QStringLiteral("RequestVersionsPathForBackupPlan"), QStringLiteral("V"), notes, m_planId})
                    .contains(QStringLiteral("$reply")));
    QJsonObject answer;
    ASSERT_TRUE(owner.waitForEvent(QStringLiteral("versionsNotification"), QStringLiteral("V"), &answer));
    const QJsonArray versions = answer.value(QStringLiteral("param2")).toArray();
    ASSERT_EQ(versions.size(), 3) << owner.heard().toStdString();

    // One file, with its metadata.
    const QString one = targetFolder(QStringLiteral("to-one"));
    EXPECT_TRUE(restore(owner, {QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForBackupPlan"), QStringLiteral("R1"),
                                QJsonArray{source() + QStringLiteral("/docs/a b#1.txt")}, one, m_planId})
                    .isEmpty())
        << owner.heard().toStdString();
    EXPECT_EQ(storedAt(one + QStringLiteral("/a b#1.txt")), (Stored{"alpha\n", info, fork}));

    // The oldest version of the notes.
    const QString older = targetFolder(QStringLiteral("to-older"));
    EXPECT_TRUE(restore(owner, {QStringLiteral("RestoreVersionHavingVersionIdAndMetadataIdFromPathToPathForBackupPlan"),
                                QStringLiteral("R2"), versions.at(0).toObject().value(QStringLiteral("id")).toString(),
                                QJsonValue(), notes, older, m_planId})
                    .isEmpty());
    EXPECT_EQ(readAll(older + QStringLiteral("/notes.txt")), "v1");

    // The whole folder.
    QMap<QString, Stored> expected;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        if (it.key().startsWith(QLatin1String("/docs/")))
            expected.insert(it.key(), storedAt(source() + it.key()));
    EXPECT_EQ(treeAt(restoreFolder(owner, source() + QStringLiteral("/docs"))), expected);

    // A stored copy zero-filled on the server (its size kept) is never restored as good: its
    // digest, made as it went up, tells it as it comes down.
    const QString bin = source() + QStringLiteral("/docs/sub/c;type=a.bin");
    {
        QFile copy(servedCopy(bin));
        const qint64 size = copy.size();
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly | QIODevice::Truncate));
        copy.write(QByteArray(size, '\0'));
    }
    const QString zeroed = targetFolder(QStringLiteral("to-zeroed"));
    const QJsonArray refused = restore(owner, {QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForBackupPlan"), QStringLiteral("R-zeroed"),
                                               QJsonArray{bin}, zeroed, m_planId});
    ASSERT_EQ(refused.size(), 1) << owner.heard().toStdString();
    EXPECT_TRUE(QJsonDocument(refused.at(0).toObject()).toJson().contains("damaged")) << owner.heard().toStdString();
    EXPECT_FALSE(QFile::exists(zeroed + QStringLiteral("/c;type=a.bin")));
}

TEST_F(FTPPlanEndToEnd, NamesKeptForSideFilesAreStoredUnderOthersAndRestoredUnderTheirOwn)
{
    // "._x" is where the server keeps the metadata of "x": files of such names go under names
    // of their own, once, and a folder restore brings them back as they were.
    const QMap<QString, QByteArray> files{{QStringLiteral("/docs/._top"), "top"},
                                          {QStringLiteral("/docs/top"), "plain top"},
                                          {QStringLiteral("/docs/._sub/inner.txt"), "inner"}};
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        write(source() + it.key(), it.value());
    addFTPPlan(QStringLiteral("FTPSide"), m_server.password());
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == files.size(); }, 120000))
        << QJsonDocument(properties()).toJson().toStdString() << daemonLog().toStdString();
    EXPECT_EQ(property("BackupPlanErrors"), 0);
    EXPECT_EQ(readAll(servedCopy(source() + QStringLiteral("/docs/top"))), "plain top");
    EXPECT_EQ(readAll(servedCopy(source() + QStringLiteral("/docs/__top"))), "top");
    EXPECT_EQ(readAll(servedCopy(source() + QStringLiteral("/docs/__sub/inner.txt"))), "inner");
    EXPECT_FALSE(daemonLog().contains(QLatin1String("cannot be stored")));

    Client owner(m_session, m_owner);
    QMap<QString, Stored> expected;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        expected.insert(it.key(), storedAt(source() + it.key()));
    EXPECT_EQ(treeAt(restoreFolder(owner, source() + QStringLiteral("/docs"))), expected);
}

TEST_F(FTPPlanEndToEnd, ServerGoneMidUploadDisconnectsAndResumesWithNothingDamaged)
{
    // The server takes uploads in slowly enough to be killed in the middle of one.
    constexpr qint64 kRate = 4 * 1024 * 1024;
    m_server.kill();
    m_server.setUploadBytesPerSecond(kRate);
    ASSERT_TRUE(m_server.start());
    write(source() + QStringLiteral("/small.txt"), "small");
    addFTPPlan(QStringLiteral("FTPGone"), m_server.password());
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 1; }, 120000));

    // A large file; the server dies while its data is on the way (its first copy goes up under
    // its own name).
    const QByteArray big = randomBytes(int(4 * kRate));
    const QString bigPath = source() + QStringLiteral("/big.bin");
    write(bigPath, big);
    const QString planFolder = m_server.root() + QStringLiteral("/backups/FTPGone") + source();
    const auto dataOnTheWay = [&] {
        const qint64 size = QFileInfo(planFolder + QStringLiteral("/big.bin")).size();
        return size > 1024 * 1024 && size < big.size();
    };
    ASSERT_TRUE(poll(dataOnTheWay, 60000)) << "the upload never started\n" << daemonLog().toStdString();
    m_server.kill();

    ASSERT_TRUE(poll([&] { return !properties().value(QStringLiteral("Connected")).toBool(); }, 60000))
        << QJsonDocument(properties()).toJson().toStdString();
    // The reason shows once the monitor has tried to connect again.
    EXPECT_TRUE(poll([&] { return (property("BackupPlanErrors") & RVPlanError::ServerUnreachable) != 0; }, 30000))
        << QJsonDocument(properties()).toJson().toStdString();
    EXPECT_EQ(readAll(planFolder + QStringLiteral("/small.txt")), "small");
    // What reached the server is no version: no list names it.
    EXPECT_FALSE(QFile::exists(planFolder + QStringLiteral("/.Ravlo big.bin.plist")));

    ASSERT_TRUE(m_server.start());
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 2; }, 180000))
        << QJsonDocument(properties()).toJson().toStdString();
    const QByteArray stored = readAll(planFolder + QStringLiteral("/big.bin"));
    EXPECT_TRUE(stored == big) << "stored " << stored.size() << " bytes of " << big.size() << "\n"
                               << m_server.commands().join(QLatin1Char('\n')).toStdString() << "\n"
                               << daemonLog().toStdString();
    EXPECT_EQ(readAll(planFolder + QStringLiteral("/small.txt")), "small");
    EXPECT_EQ(property("BackupPlanErrors"), 0);
}

TEST_F(FTPPlanEndToEnd, APartOfAFirstCopyLeftOnTheServerIsNeverListedNorRestoredAndGivesWayToTheNextCopy)
{
    // The server takes uploads in slowly enough to be killed in the middle of one.
    constexpr qint64 kRate = 4 * 1024 * 1024;
    m_server.kill();
    m_server.setUploadBytesPerSecond(kRate);
    ASSERT_TRUE(m_server.start());
    const QString small = source() + QStringLiteral("/docs/small.txt");
    write(small, "small");
    addFTPPlan(QStringLiteral("FTPTorn"), m_server.password());
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 1; }, 120000));

    // A first copy goes up under the file's own name; the server dies in its middle, and the
    // source goes away meanwhile, so that nothing sends the file again for now.
    const QString bigPath = source() + QStringLiteral("/docs/big.bin");
    write(bigPath, randomBytes(int(4 * kRate)));
    const QString part = servedCopy(bigPath);
    const auto partOnTheServer = [&] {
        const qint64 size = QFileInfo(part).size();
        return size > 1024 * 1024 && size < 4 * kRate;
    };
    ASSERT_TRUE(poll(partOnTheServer, 60000)) << "the upload never started\n" << daemonLog().toStdString();
    m_server.kill();
    ASSERT_TRUE(QFile::remove(bigPath));
    m_server.setUploadBytesPerSecond(0);
    ASSERT_TRUE(m_server.start());
    ASSERT_TRUE(poll([&] { return upToDate() && properties().value(QStringLiteral("Connected")).toBool(); }, 180000))
        << QJsonDocument(properties()).toJson().toStdString();
    ASSERT_TRUE(partOnTheServer()) << "the part of the copy is no longer there to be mistaken";

    // It is no version of the file, and a restore of its folder leaves it out.
    Client owner(m_session, m_owner);
    ASSERT_TRUE(owner.call({QStringLiteral("RequestVersionsPathForBackupPlan"), QStringLiteral("V"), bigPath, m_planId})
                    .contains(QStringLiteral("$reply")));
    QJsonObject answer;
    ASSERT_TRUE(owner.waitForEvent(QStringLiteral("versionsNotification"), QStringLiteral("V"), &answer));
    EXPECT_TRUE(answer.value(QStringLiteral("param2")).toArray().isEmpty()) << owner.heard().toStdString();
    EXPECT_EQ(treeAt(restoreFolder(owner, source() + QStringLiteral("/docs"))),
              (QMap<QString, Stored>{{QStringLiteral("/docs/small.txt"), storedAt(small)}}));

    // The file back: its copy takes the name, and no part of the old one stays.
    const QByteArray again = randomBytes(300 * 1024);
    write(bigPath, again);
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 2; }, 120000))
        << QJsonDocument(properties()).toJson().toStdString();
    EXPECT_EQ(readAll(part), again);
    QStringList names = QDir(QFileInfo(part).path()).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    // (Files without Mac metadata have no side files.)
    EXPECT_EQ(names, (QStringList{QStringLiteral(".Ravlo big.bin.plist"), QStringLiteral(".Ravlo small.txt.plist"),
                                  QStringLiteral("big.bin"), QStringLiteral("small.txt")}));
    EXPECT_EQ(property("BackupPlanErrors"), 0);
}

TEST_F(FTPPlanEndToEnd, InitialBackupSendsFewCommandsPerFile)
{
    // Forty small files in four folders: each costs its side file, its data and its version
    // list, with the list's rename; folders and listings are shared by the files of a folder.
    constexpr int kFiles = 40;
    for (int i = 0; i < kFiles; ++i)
        write(source() + QStringLiteral("/d%1/f%2.txt").arg(i % 4).arg(i), QByteArray::number(i));
    m_server.clearCommands();
    addFTPPlan(QStringLiteral("FTPCount"), m_server.password());
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == kFiles; }, 120000))
        << QJsonDocument(properties()).toJson().toStdString();
    const QStringList commands = m_server.commands();
    QMap<QString, int> verbs;
    int planCommands = 0;
    int planFileTransfers = 0;
    int planListings = 0;
    for (const QString &command : commands) {
        const QString verb = command.section(QLatin1Char(' '), 0, 0);
        ++verbs[verb];
        // The device's own checks of its folder come on a timer; these are the backup's.
        if (command.contains(QLatin1String("/FTPCount"))) {
            ++planCommands;
            if (verb == QLatin1String("STOR") || verb == QLatin1String("RETR"))
                ++planFileTransfers;
            else if (verb == QLatin1String("LIST") || verb == QLatin1String("MLSD"))
                ++planListings;
        }
    }
    QString shown;
    for (auto it = verbs.cbegin(); it != verbs.cend(); ++it)
        shown += QStringLiteral("%1 %2, ").arg(it.key()).arg(it.value());
    // About 8 commands and 3 data connections a file on the plan's folders: its side file and
    // its data under their own names, its version list under a temporary name and renamed, a
    // listing now and then; about 12 commands in all.
    EXPECT_LE(double(planCommands) / kFiles, 10.0) << shown.toStdString();
    EXPECT_LE(double(planFileTransfers) / kFiles, 3.25) << shown.toStdString();
    // A folder's listing is read again once it is two seconds old, so how many there are follows
    // how long the backup took on a busy machine (6 to 43 here), not its files; a listing
    // before each upload would be 120.
    EXPECT_LE(double(planListings) / kFiles, 2.0) << shown.toStdString();
    EXPECT_LE(double(commands.size()) / kFiles, 16.0) << shown.toStdString();
    // One rename a file, the version list's (a few more for the plan's settings file).
    EXPECT_LE(double(verbs.value(QStringLiteral("RNTO"))) / kFiles, 1.25) << shown.toStdString();
    // The control connections are kept for the whole backup: one per upload in flight, beside
    // the first session of each of the plan's two managers.
    EXPECT_LE(verbs.value(QStringLiteral("USER")), int(RVFTPDeviceFileManager::kConcurrentUploads) + 2)
        << "connections kept for the whole backup: " << shown.toStdString();
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(readAll(servedCopy(source() + QStringLiteral("/d%1/f%2.txt").arg(i % 4).arg(i))), QByteArray::number(i));
}

// The plan's settings file on the server, read as the daemon reads it.
std::shared_ptr<RVPersistentBackupPlanInfo> settingsOnServer(const TestSupport::FTPTestServer &server, const QString &plan)
{
    auto files = RVMountableDeviceFileManager::fileManager();
    files->setRootPath(server.root() + QStringLiteral("/backups"));
    files->setDeviceRootPath(plan);
    auto settings = RVPersistentBackupPlanInfo::persistentBackupPlanInfo();
    return settings->load(*files, QStringLiteral("/")) ? settings : nullptr;
}

TEST_F(FTPPlanEndToEnd, TheSettingsFileIsWrittenAFewTimesABackupNotOnceABatch)
{
    // Sixteen folders of fifty files go up in batches of fifty; names too long for the server,
    // in one folder, are stored under shorter ones.
    constexpr int kFolders = 16;
    constexpr int kPerFolder = 50;
    for (int d = 0; d < kFolders; ++d)
        for (int i = 0; i < kPerFolder; ++i)
            write(source() + QStringLiteral("/d%1/f%2.txt").arg(d).arg(i), QByteArray::number(i));
    QStringList longNames;
    for (int i = 0; i < 4; ++i) {
        longNames.append(source() + QStringLiteral("/d9/%1-").arg(i) + QString(240, QLatin1Char('n')) + QStringLiteral(".txt"));
        write(longNames.last(), "long");
    }
    const int total = kFolders * kPerFolder + int(longNames.size());
    m_server.clearCommands();
    addFTPPlan(QStringLiteral("FTPRecord"), m_server.password());
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == total; }, 180000))
        << QJsonDocument(properties()).toJson().toStdString();

    // What a reader of the server finds once the backup is over: the final figures and the
    // plan's last update, and every name the plan changed.
    std::shared_ptr<RVPersistentBackupPlanInfo> settings;
    ASSERT_TRUE(poll([&] {
        settings = settingsOnServer(m_server, QStringLiteral("FTPRecord"));
        return settings && settings->storedFilesCount() == quint32(total);
    }, 30000)) << "stored files in the settings file: " << (settings ? settings->storedFilesCount() : 0);
    EXPECT_EQ(settings->storedFilesBytes(), quint64(property("StoredFilesBytes")));
    const QJsonObject lastUpdate = properties().value(QStringLiteral("LastUpdateTime")).toObject();
    EXPECT_EQ(settings->lastUpdateTime().toSecsSinceEpoch(),
              QDateTime::fromString(lastUpdate.value(QStringLiteral("$date")).toString(), Qt::ISODateWithMs).toSecsSinceEpoch());
    const RVDictionary renamed = settings->renamingMappings().value_or(RVDictionary());
    for (const QString &path : longNames)
        EXPECT_TRUE(renamed.contains(path)) << path.toStdString();

    // Written when the plan was made, when the server's name limits were learnt, with the first
    // backup day, with the changed names (once for a batch that holds any) and at the end of the
    // pass: never once for each of the seventeen batches.
    const QStringList writes = m_server.commands().filter(QRegularExpression(QStringLiteral("^RNTO .*RavloBackupPlanSettings")));
    EXPECT_LE(writes.size(), 8) << writes.size() << " writes";
}

TEST_F(FTPPlanEndToEnd, AChangedNameIsInTheSettingsFileBeforeAnythingIsStoredUnderIt)
{
    // A name too long for the server in each folder; the daemon is killed as soon as the first
    // of them is on the server, long before the backup ends.
    constexpr int kFolders = 16;
    const QString longTail = QStringLiteral("-") + QString(240, QLatin1Char('n')) + QStringLiteral(".txt");
    for (int d = 0; d < kFolders; ++d) {
        for (int i = 0; i < 50; ++i)
            write(source() + QStringLiteral("/d%1/f%2.txt").arg(d).arg(i), randomBytes(4096));
        write(source() + QStringLiteral("/d%1/%1").arg(d) + longTail, "long");
    }
    addFTPPlan(QStringLiteral("FTPMapped"), m_server.password());
    const QString planFolder = m_server.root() + QStringLiteral("/backups/FTPMapped") + source();
    static const QRegularExpression shortened(QStringLiteral("^(?:\\.Ravlo |\\._)?(\\d+)-nnnnnnnnnn"));
    // Source path -> what the server holds under its changed name.
    auto underChangedNames = [&] {
        QMap<QString, QString> found;
        QDirIterator it(planFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo file(it.next());
            const auto match = shortened.match(file.fileName());
            if (match.hasMatch())
                found.insert(file.path().replace(planFolder, source()) + QLatin1Char('/') + match.captured(1) + longTail,
                             file.fileName());
        }
        return found;
    };
    ASSERT_TRUE(poll([&] { return !underChangedNames().isEmpty(); }, 120000)) << daemonLog().toStdString();
    m_session.killDaemon();
    int copies = 0;
    for (QDirIterator it(planFolder, {QStringLiteral("f*.txt")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++copies;
    ASSERT_LT(copies, kFolders * 50) << "the backup was over before the daemon was killed";

    const auto settings = settingsOnServer(m_server, QStringLiteral("FTPMapped"));
    ASSERT_TRUE(settings);
    const RVDictionary renamed = settings->renamingMappings().value_or(RVDictionary());
    const QMap<QString, QString> stored = underChangedNames();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        EXPECT_TRUE(renamed.contains(it.key())) << it.value().toStdString() << " is on the server before its name is";
}

TEST_F(FTPPlanEndToEnd, SecurePlanIsRefusedWhenAddedWithTheReason)
{
    // The server stores contents as they are: a secure plan there could never upload a file.
    write(source() + QStringLiteral("/f.txt"), "f");
    QJsonObject device = ftpDevice(m_server.password());
    device.insert(QStringLiteral("isSecure"), true);
    const auto added = call(QStringLiteral("AddBackupPlan"), {planJson(QStringLiteral("FTPSecure"), device, QByteArray(32, 'k'))});
    EXPECT_NE(added.status, 0);
    EXPECT_TRUE(added.err.contains(QLatin1String("encrypted"))) << added.err.toStdString();
    const auto listed = call(QStringLiteral("BackupPlanPropertiesForId"), {QStringLiteral("\"FTPSecure\"")});
    EXPECT_EQ(listed.out.trimmed(), QStringLiteral("null")) << listed.out.toStdString();
    EXPECT_FALSE(QFile::exists(m_server.root() + QStringLiteral("/backups")));
}

TEST_F(FTPPlanEndToEnd, ChangedHostTakesEffectAtOnce)
{
    TestSupport::FTPTestServer other;
    ASSERT_TRUE(other.start());
    write(source() + QStringLiteral("/a.txt"), "a");
    addFTPPlan(QStringLiteral("FTPMove"), m_server.password());
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 1; }, 120000));
    const QString oldFolder = m_server.root() + QStringLiteral("/backups/FTPMove");
    const QString newFolder = other.root() + QStringLiteral("/backups/FTPMove");
    const QByteArray newHost = other.host().toUtf8();

    // Another server, which does not hold the plan's folder: the plan looks there at once and
    // says so; nothing more goes to the old one.
    const auto changed = call(QStringLiteral("ModifyBackupPlanChangeSettings"),
                              {planJson(QStringLiteral("FTPMove"), ftpDevice(other, other.password())), QStringLiteral("true")});
    ASSERT_EQ(changed.status, 0) << changed.err.toStdString();
    write(source() + QStringLiteral("/b.txt"), "b");
    EXPECT_TRUE(poll([&] { return (property("BackupPlanErrors") & RVPlanError::BackupFolderMoved) != 0; }, 60000))
        << QJsonDocument(properties()).toJson().toStdString() << daemonLog().toStdString();
    EXPECT_FALSE(QFile::exists(oldFolder + source() + QStringLiteral("/b.txt")));
    EXPECT_FALSE(readAll(oldFolder + QStringLiteral("/.RavloBackupPlanSettings.plist")).contains(newHost));

    // The plan's folder brought to the new server: the backup goes on there.
    QDir().mkpath(other.root() + QStringLiteral("/backups"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), oldFolder, newFolder}), 0);
    EXPECT_TRUE(poll([&] { return readAll(newFolder + source() + QStringLiteral("/b.txt")) == "b" && upToDate(); }, 120000))
        << QJsonDocument(properties()).toJson().toStdString();
    EXPECT_FALSE(QFile::exists(oldFolder + source() + QStringLiteral("/b.txt")));
    EXPECT_EQ(property("BackupPlanErrors"), 0);
}

TEST_F(FTPPlanEndToEnd, UntrustedCertificateIsToldAsSuch)
{
    // The daemon here knows no test authority: the server's certificate is not trusted, the
    // account never goes out, and the user reads why.
    TestSupport::FTPTestServer::Options options;
    options.tls = true;
    TestSupport::FTPTestServer secure(options);
    ASSERT_TRUE(secure.start());
    QJsonObject device = ftpDevice(secure, secure.password());
    device.insert(QStringLiteral("protocolType"), QStringLiteral("ftps"));
    addPlan(QStringLiteral("FTPUntrusted"), device);
    ASSERT_TRUE(poll([&] { return property("BackupPlanErrors") > 0; }, 30000))
        << QJsonDocument(properties()).toJson().toStdString();
    EXPECT_EQ(property("BackupPlanErrors"), RVPlanError::UntrustedCertificate);
    EXPECT_FALSE(secure.commands().join(QLatin1Char('\n')).contains(QLatin1String("PASS")));
}

TEST_F(FTPPlanEndToEnd, WrongPasswordIsAClearErrorWithoutARetryStorm)
{
    write(source() + QStringLiteral("/f.txt"), "f");
    m_server.clearCommands();
    addFTPPlan(QStringLiteral("FTPWrong"), QStringLiteral("not the password"));
    ASSERT_TRUE(poll([&] { return (property("BackupPlanErrors") & RVPlanError::LoginRefused) != 0; }, 30000))
        << QJsonDocument(properties()).toJson().toStdString();
    EXPECT_FALSE(properties().value(QStringLiteral("Connected")).toBool());
    // The monitor checks every 300 ms here and tries to log in again every fourth check: over
    // 6 s that is about five attempts, never a storm.
    const qsizetype before = m_server.commands().filter(QStringLiteral("PASS")).size();
    QThread::msleep(6000);
    const qsizetype attempts = m_server.commands().filter(QStringLiteral("PASS")).size() - before;
    EXPECT_LE(attempts, 8);
    EXPECT_FALSE(QFile::exists(m_server.root() + QStringLiteral("/backups")));
}

} // namespace

TEST_F(FTPPlanEndToEnd, TheAccountPasswordIsKeptInThePasswordStoreNeverInTheDaemonsFiles)
{
    const QString notes = source() + QStringLiteral("/notes.txt");
    write(notes, "v1");
    addFTPPlan(QStringLiteral("FTPSealed"), m_server.password());
    ASSERT_TRUE(poll([&] { return upToDate() && readAll(servedCopy(notes)) == "v1"; }, 120000))
        << QJsonDocument(properties()).toJson().toStdString();

    const QByteArray secret = m_server.password().toUtf8();
    // Every file the daemon keeps (its databases and their journals, settings, logs) after a stop.
    auto filesHolding = [&] {
        QString holding;
        QDirIterator it(m_session.root(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (readAll(path).contains(secret))
                holding += path + QLatin1Char(' ');
        }
        return holding;
    };
    auto masterDB = [&] {
        QDirIterator it(m_session.root(), {QStringLiteral("MasterDB.db")}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    };
    ASSERT_TRUE(m_session.stopDaemon());
    EXPECT_EQ(filesHolding(), QString());
    ASSERT_FALSE(masterDB().isEmpty());

    // A row as older versions wrote it, with the password in the clear: the next start moves it
    // into the store, and the plan still signs in.
    {
        RVSQLDatabase db(masterDB());
        ASSERT_TRUE(db.open());
        RVSQLCursor rows = db.query(QStringLiteral("SELECT DestinationInfo FROM BackupPlans WHERE ID = ?"), {m_planId});
        ASSERT_TRUE(rows.next());
        RVDictionary device = PropertyList::readData(rows.row().valueAt(0).toString().toUtf8()).toMap();
        ASSERT_FALSE(device.isEmpty());
        device.remove(QStringLiteral("sealedCredentials"));
        device.insert(QStringLiteral("password"), m_server.password());
        ASSERT_TRUE(db.execute(QStringLiteral("UPDATE BackupPlans SET DestinationInfo = ? WHERE ID = ?"),
                               {QString::fromUtf8(PropertyList::toXml(device)), m_planId}));
    }
    ASSERT_FALSE(filesHolding().isEmpty());
    ASSERT_EQ(m_session.startDaemon(), QString());
    QThread::msleep(1100); // the next version is named after another second
    write(notes, "v2");
    ASSERT_TRUE(poll([&] { return readAll(servedCopy(notes)) == "v2"; }, 120000))
        << QJsonDocument(properties()).toJson().toStdString();
    ASSERT_TRUE(m_session.stopDaemon());
    EXPECT_EQ(filesHolding(), QString());

    // And from the store alone, once more.
    ASSERT_EQ(m_session.startDaemon(), QString());
    QThread::msleep(1100);
    write(notes, "v3");
    ASSERT_TRUE(poll([&] { return readAll(servedCopy(notes)) == "v3"; }, 120000))
        << QJsonDocument(properties()).toJson().toStdString();
    EXPECT_EQ(property("BackupPlanErrors"), 0);
}

// A restore cut off by a kill leaves its temporary file in the target folder until the next
// start removes it (that one only: a user's file of the same kind of name stays); restoring
// again, a file already there with the very bytes counts as restored, not failed.
TEST_F(FTPPlanEndToEnd, ARestoreCutOffLeavesNothingBehindAndIdenticalFilesCountAsRestored)
{
    const QString small = source() + QStringLiteral("/docs/small.txt");
    const QString big = source() + QStringLiteral("/docs/big.bin");
    const QByteArray bigBytes = randomBytes(1536 * 1024);
    write(small, "small\n");
    write(big, bigBytes);
    addFTPPlan(QStringLiteral("Cut"), m_server.password());
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 2; }));
    // Downloads now take seconds: time to cut one off.
    m_server.kill();
    m_server.setDownloadBytesPerSecond(256 * 1024);
    ASSERT_TRUE(m_server.start());

    const QString to = targetFolder(QStringLiteral("to"));
    const QString usersOwn = to + QLatin1Char('/') + QLatin1String(RVRestoreTemporaries::kPrefix) + QStringLiteral("0123456789abcdef");
    write(usersOwn, "hers");
    auto hidden = [&] {
        QStringList names = QDir(to).entryList(QDir::Files | QDir::Hidden);
        names.removeAll(QFileInfo(usersOwn).fileName());
        return names.filter(QRegularExpression(QStringLiteral("^\\.")));
    };
    const QJsonArray both{small, big};
    {
        Client owner(m_session, m_owner);
        ASSERT_TRUE(owner.isReady());
        ASSERT_TRUE(owner.call({QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForBackupPlan"), QStringLiteral("R-cut"),
                                both, to, m_planId})
                        .contains(QStringLiteral("$reply")));
        ASSERT_TRUE(poll([&] { return readAll(to + QStringLiteral("/small.txt")) == "small\n" && !hidden().isEmpty(); }))
            << owner.heard().toStdString();
    }
    m_session.killDaemon();
    ASSERT_FALSE(hidden().isEmpty());
    ASSERT_EQ(m_session.startDaemon(), QString());
    EXPECT_TRUE(poll([&] { return hidden().isEmpty(); }, 10000)) << hidden().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(readAll(usersOwn), "hers");

    Client owner(m_session, m_owner);
    ASSERT_TRUE(owner.isReady());
    EXPECT_EQ(restore(owner, {QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForBackupPlan"), QStringLiteral("R-again"),
                              both, to, m_planId}),
              QJsonArray());
    EXPECT_EQ(readAll(to + QStringLiteral("/small.txt")), "small\n");
    EXPECT_EQ(readAll(to + QStringLiteral("/big.bin")), bigBytes);
    EXPECT_TRUE(hidden().isEmpty());
}
