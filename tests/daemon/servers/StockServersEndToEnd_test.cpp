// Plans to the servers people run, as Debian ships them: vsftpd (a process per session, names
// beginning with a dot kept out of plain listings), plain and over TLS, and Apache httpd with
// mod_dav_fs over HTTPS (folder addresses without their final "/" redirected, its default
// worker pool). The real daemon in user mode, a plan of an ordinary account; what is checked is
// what its user would see: every file stored and restored as it was, no error on the plan.
#include "tests/daemon/endtoend/BackupEndToEndFixture.h"
#include "tests/support/DaemonClient.h"
#include "tests/support/FTPTestServer.h"
#include "tests/support/WebDAVServer.h"

#include <QDirIterator>

#include <memory>

#include <csignal>

using namespace EndToEnd;
using Client = TestSupport::DaemonClient;
using TestSupport::FTPTestServer;
using TestSupport::WebDAVServer;

namespace {

const QString kFTPDevice = QStringLiteral("12AC8995-2DBC-47E7-B90B-FA83D0239C8F");
const QString kOnlineDisk = QStringLiteral("BF932E9C-D2EA-4EBA-A@%)-15178A74F352");

// Every file below a folder with its content, by its path below it.
QMap<QString, QByteArray> treeAt(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path.mid(folder.size()), readAll(path));
    }
    return files;
}

// A small tree as a user's home holds one: names that begin with a dot (files and a folder),
// one that begins with "._", blanks, an empty file, one large enough for several blocks.
QMap<QString, QByteArray> homeLikeTree()
{
    return {{QStringLiteral("/docs/.profile"), "export A=1\n"},
            {QStringLiteral("/docs/.config/app/settings.ini"), "[a]\nb=1\n"},
            {QStringLiteral("/docs/._top"), "resource"},
            {QStringLiteral("/docs/top"), "plain top"},
            {QStringLiteral("/docs/a b #1.txt"), "alpha\n"},
            {QStringLiteral("/docs/sub/c.bin"), randomBytes(300 * 1024)},
            {QStringLiteral("/docs/sub/empty"), QByteArray()},
            {QStringLiteral("/notes.txt"), "v1"}};
}

// The base of the two fixtures: a plan of the owner's home-like tree, the errors it showed.
class StockServerEndToEnd : public BackupEndToEnd {
protected:
    // Polls until the plan is up to date with `count` files stored, keeping every error bit
    // the plan showed meanwhile.
    bool upToDateWith(qint64 count, int timeoutMs = 180000)
    {
        return poll(
            [&] {
                const QJsonObject p = properties();
                m_errorsSeen |= uint32_t(p.value(QStringLiteral("BackupPlanErrors")).toInteger());
                return upToDate() && p.value(QStringLiteral("StoredFilesCount")).toInteger() == count;
            },
            timeoutMs);
    }

    QString restoreTarget(const QString &name) const
    {
        const QString path = m_folder.filePath(name);
        QDir().mkpath(path);
        giveToUser(path);
        return path;
    }

    // Restores the plan's folder `path` into a new folder as the restore window does; answers
    // the files that failed.
    QJsonArray restoreFolder(const QString &path, const QString &target)
    {
        Client owner(m_session, m_owner);
        const QString id = QStringLiteral("R-folder");
        EXPECT_TRUE(owner.call({QStringLiteral("RecursiveRestoreFromPathToPathForBackupPlanAndFilterSnapshotDateOptionsDontRestoreOtherVersionFiles"),
                                id, path, target, m_planId, QJsonValue(), QJsonValue(), 10, QJsonObject(), QJsonObject()})
                        .contains(QStringLiteral("$reply")));
        QJsonObject done;
        EXPECT_TRUE(owner.waitForEvent(QStringLiteral("restoreCompletedNotification"), id, &done)) << owner.heard().toStdString();
        return done.value(QStringLiteral("param4")).toArray();
    }

    // Backs the tree up, edits a hidden file and a plain one, restores the whole folder: what a
    // user does first with a new destination. `stored` answers where the server keeps a file.
    void backUpEditAndRestore(const std::function<QString(const QString &)> &stored)
    {
        const QMap<QString, QByteArray> files = homeLikeTree();
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            write(source() + it.key(), it.value());
        ASSERT_TRUE(upToDateWith(files.size())) << QJsonDocument(properties()).toJson().toStdString()
                                                << daemonLog().toStdString();
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (!it.key().contains(QLatin1String("/._")))
                EXPECT_EQ(readAll(stored(source() + it.key())), it.value()) << it.key().toStdString();
        }
        // Edits, a second apart so that the older copies get names of their own.
        QThread::msleep(1100);
        write(source() + QStringLiteral("/docs/.profile"), "export A=2\n");
        write(source() + QStringLiteral("/notes.txt"), "v2");
        EXPECT_TRUE(poll([&] {
            return upToDate() && readAll(stored(source() + QStringLiteral("/docs/.profile"))) == "export A=2\n"
                   && readAll(stored(source() + QStringLiteral("/notes.txt"))) == "v2";
        }, 120000)) << daemonLog().toStdString();
        EXPECT_EQ(property("BackupPlanErrors"), 0);
        // No error bit showed at any time: not "no rights" (the write probe reads its file
        // back), not "server unreachable".
        EXPECT_EQ(m_errorsSeen, 0u);

        const QString target = restoreTarget(QStringLiteral("restored"));
        EXPECT_EQ(restoreFolder(source() + QStringLiteral("/docs"), target), QJsonArray());
        QMap<QString, QByteArray> expected;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            if (it.key().startsWith(QLatin1String("/docs/")))
                expected.insert(it.key(), it.value());
        expected.insert(QStringLiteral("/docs/.profile"), "export A=2\n");
        EXPECT_EQ(treeAt(target), expected);
    }

    uint32_t m_errorsSeen = 0;
};

// vsftpd, plain (false) and over TLS (true).
class VsftpdEndToEnd : public StockServerEndToEnd, public ::testing::WithParamInterface<bool> {
protected:
    void beforeDaemonStarts() override
    {
        FTPTestServer::Options options;
        options.program = FTPTestServer::Options::Program::Vsftpd;
        options.user = QStringLiteral("ravloftp");
        options.password = QStringLiteral("se:cret pw 1");
        options.tls = GetParam();
        options.workFolder = m_folder.filePath(QStringLiteral("ftp"));
        QDir().mkpath(options.workFolder);
        m_server = std::make_unique<FTPTestServer>(options);
        ASSERT_TRUE(m_server->start()) << "vsftpd did not start";
        if (options.tls)
            m_session.setEnvironment(QStringLiteral("RAVLO_TLS_CA_FILE"), m_server->caFile());
    }

    QJsonObject device() const
    {
        return {{QStringLiteral("classId"), kFTPDevice},
                {QStringLiteral("host"), m_server->host()},
                {QStringLiteral("userName"), m_server->user()},
                {QStringLiteral("password"), m_server->password()},
                {QStringLiteral("protocolType"), GetParam() ? QStringLiteral("ftps") : QStringLiteral("ftp")},
                {QStringLiteral("destinationDirectory"), QStringLiteral("backups")},
                {QStringLiteral("creatorUID"), int(m_uid)},
                {QStringLiteral("creatorGID"), int(m_gid)}};
    }

    std::unique_ptr<FTPTestServer> m_server;
};

TEST_P(VsftpdEndToEnd, HiddenNamesAreStoredAndRestoredAndTheWriteProbeReadsItsFileBack)
{
    addPlan(QStringLiteral("Vsftpd"), device());
    const QString root = m_server->root() + QStringLiteral("/backups/Vsftpd");
    backUpEditAndRestore([&](const QString &path) { return root + path; });
    // "._top" went under a name of its own (names of that form hold other files' metadata;
    // these files have none, and no side file).
    EXPECT_FALSE(QFile::exists(root + source() + QStringLiteral("/docs/._.profile")));
    EXPECT_EQ(readAll(root + source() + QStringLiteral("/docs/__top")), "resource");
    EXPECT_EQ(readAll(root + source() + QStringLiteral("/docs/top")), "plain top");
}

INSTANTIATE_TEST_SUITE_P(PlainAndTLS, VsftpdEndToEnd, ::testing::Bool(),
                         [](const auto &info) { return info.param ? std::string("TLS") : std::string("Plain"); });

// Apache httpd with mod_dav_fs, the tree served below "/dav" (a server address with a path).
class ApacheEndToEnd : public StockServerEndToEnd {
protected:
    void SetUp() override
    {
        m_server.setBasePath(QStringLiteral("dav"));
        StockServerEndToEnd::SetUp();
    }

    void beforeDaemonStarts() override
    {
        ASSERT_EQ(m_server.start(), QString());
        m_session.setEnvironment(QStringLiteral("RAVLO_TLS_CA_FILE"), m_server.caFile());
    }

    QJsonObject device() const
    {
        return {{QStringLiteral("classId"), kOnlineDisk},
                {QStringLiteral("applicationID"), QStringLiteral("Rvlo")},
                {QStringLiteral("applicationName"), QStringLiteral("Sorvane")},
                {QStringLiteral("userName"), m_server.user()},
                {QStringLiteral("password"), m_server.password()},
                {QStringLiteral("host"), m_server.address() + QStringLiteral("/dav")},
                {QStringLiteral("destinationDirectory"), QStringLiteral("/Backups")},
                {QStringLiteral("doNotUseRavloPathComponent"), true}};
    }

    QString stored(const QString &path) const
    {
        return m_server.rootFolder() + QStringLiteral("/Backups/") + m_planName + path;
    }

    // Workers that died, as the server's error log tells.
    QStringList deadWorkers() const
    {
        return m_server.errorLog().split(QLatin1Char('\n')).filter(QStringLiteral("exit signal"));
    }

    // Kills the server's workers at once (their parent starts new ones), as a crash of each would.
    void killWorkers() const
    {
        const qint64 parent = readAll(m_folder.filePath(QStringLiteral("dav/run/apache2.pid"))).trimmed().toLongLong();
        ASSERT_GT(parent, 0);
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool isPid = false;
            const qint64 pid = entry.toLongLong(&isPid);
            if (!isPid)
                continue;
            const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
            const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
            if (fields.value(1).toLongLong() == parent)
                ::kill(pid_t(pid), SIGKILL);
        }
    }

    WebDAVServer m_server{WebDAVServer::Kind::Apache, m_folder.filePath(QStringLiteral("dav"))};
};

TEST_F(ApacheEndToEnd, AServerThatRedirectsFoldersToTheirSlashTakesTheWholeTree)
{
    addPlan(QStringLiteral("Apache"), device());
    backUpEditAndRestore([&](const QString &path) { return stored(path); });
    EXPECT_TRUE(deadWorkers().isEmpty()) << deadWorkers().join(QLatin1Char('\n')).toStdString();
}

TEST_F(ApacheEndToEnd, AnUploadCutOffByWorkersThatDiedGoesUpAgainAtOnce)
{
    write(source() + QStringLiteral("/small.txt"), "small");
    addPlan(QStringLiteral("Cut"), device());
    ASSERT_TRUE(upToDateWith(1)) << QJsonDocument(properties()).toJson().toStdString();

    // A large file; the server's workers die while its data is on the way (the server writes
    // it into a temporary file of its own beside its name).
    // (Written whole beside the source first: no upload of it stops for a file still written.)
    const QByteArray big = randomBytes(128 * 1024 * 1024);
    write(m_folder.filePath(QStringLiteral("big.bin")), big);
    ASSERT_TRUE(QFile::rename(m_folder.filePath(QStringLiteral("big.bin")), source() + QStringLiteral("/big.bin")));
    const QString folder = QFileInfo(stored(source() + QStringLiteral("/small.txt"))).path();
    const auto partThere = [&] {
        for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
            if (file.size() > 1024 * 1024 && file.size() < big.size())
                return true;
        return false;
    };
    ASSERT_TRUE(poll(partThere, 120000)) << "the upload was never seen on its way\n" << daemonLog().toStdString();
    ASSERT_NO_FATAL_FAILURE(killWorkers());

    // Tried again at once: the cause was the connection, not the file (a failed file of this
    // size would wait an hour).
    EXPECT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 2; }, 90000))
        << QJsonDocument(properties()).toJson().toStdString() << daemonLog().toStdString();
    EXPECT_EQ(readAll(stored(source() + QStringLiteral("/big.bin"))), big);
    EXPECT_TRUE(daemonLog().contains(QLatin1String("retried as soon as uploads go on"))) << daemonLog().toStdString();
}

} // namespace
