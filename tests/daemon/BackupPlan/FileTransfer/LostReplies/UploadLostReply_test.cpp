// Uploads to an FTP server (pyftpdlib) and to a WebDAV server (lighttpd) through a relay that
// loses the answer to one command: the server carries the command out and the daemon never
// hears how it went, either because the reply is thrown away or because the connection is cut
// as soon as the command went out. For every command of a first copy, of a copy replacing an
// earlier version and of a change of metadata alone: the step with the answer lost, then the
// retries the plan makes, then a restore of every version the list names, which must give each
// file back byte for byte. A step that says it stored the file must have stored it; none may
// leave the list naming a copy that is gone, or store a metadata record twice.
#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "daemon/BackupPlan/FileTransfer/RVFileMonitor.h"
#include "daemon/BackupPlan/FileTransfer/RVMetadataChangedOperation.h"
#include "daemon/BackupPlan/FileTransfer/RVRestoreOperation.h"
#include "daemon/BackupPlan/FileTransfer/RVUploadOperation.h"
#include "kit/filemanagers/RVFTPDeviceFileManager.h"
#include "kit/filemanagers/RViDiskFileManager.h"
#include "kit/info/RVFileMetadataInfo.h"
#include "platform/values/PlistValue.h"
#include "tests/support/FTPTestServer.h"
#include "tests/support/ReplyRelay.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WebDAVServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTimeZone>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using TestSupport::ReplyRelay;

namespace {

// The servers: pyftpdlib and lighttpd, and vsftpd and Apache httpd with mod_dav as Debian ships
// them (vsftpd plain: the relay reads the commands).
enum class Kind { Pyftpdlib, Vsftpd, Lighttpd, Apache };

// The commands that are the transport's own, not the upload's: a lost answer to one of them is
// a lost connection like any other, and they come and go with the connections made.
bool isTransportCommand(const QString &verb)
{
    static const QStringList kTransport = {QStringLiteral("USER"), QStringLiteral("PASS"), QStringLiteral("PWD"),
                                           QStringLiteral("QUIT"), QStringLiteral("OPTIONS")};
    return kTransport.contains(verb);
}

// The commands that change what the server holds.
bool changesTheServer(const QString &verb)
{
    static const QStringList kChanges = {QStringLiteral("STOR"), QStringLiteral("RNFR"),   QStringLiteral("RNTO"),
                                         QStringLiteral("DELE"), QStringLiteral("MKD"),    QStringLiteral("PUT"),
                                         QStringLiteral("MOVE"), QStringLiteral("DELETE"), QStringLiteral("MKCOL")};
    return kChanges.contains(verb);
}

class UploadLostReply : public ::testing::Test {
protected:
    void start(Kind kind)
    {
        m_kind = kind;
        // The stock servers serve with an account of their own (as root starts them): it must
        // reach the served folder.
        ::chmod(QFile::encodeName(m_folder.path()).constData(), 0755);
        if (isFTP()) {
            TestSupport::FTPTestServer::Options options;
            if (kind == Kind::Vsftpd) {
                if (!TestSupport::runningAsRoot())
                    GTEST_SKIP() << "vsftpd runs as root";
                options.program = TestSupport::FTPTestServer::Options::Program::Vsftpd;
                // An account of its own: other tests set the password of theirs as they start.
                options.user = QStringLiteral("ravloloss");
                options.password = QStringLiteral("lost: answers 1");
                options.workFolder = m_folder.filePath(QStringLiteral("server"));
                QDir().mkpath(options.workFolder);
            }
            m_ftp = std::make_unique<TestSupport::FTPTestServer>(options);
            ASSERT_TRUE(m_ftp->start());
            m_relay = std::make_unique<ReplyRelay>(ReplyRelay::Protocol::FTP, m_ftp->port());
        } else {
            m_dav = std::make_unique<TestSupport::WebDAVServer>(
                kind == Kind::Apache ? TestSupport::WebDAVServer::Kind::Apache : TestSupport::WebDAVServer::Kind::Lighttpd,
                m_folder.filePath(QStringLiteral("server")));
            ASSERT_EQ(m_dav->start(), QString());
            qputenv("RAVLO_TLS_CA_FILE", QFile::encodeName(m_dav->caFile()));
            m_relay = std::make_unique<ReplyRelay>(ReplyRelay::Protocol::HTTP, quint16(m_dav->port()),
                                                   m_folder.filePath(QStringLiteral("server/server.pem")));
        }
        ASSERT_EQ(m_relay->start(), QString());
    }

    bool isFTP() const { return m_kind == Kind::Pyftpdlib || m_kind == Kind::Vsftpd; }

    // A manager of the plan folder `plan`, connected through the relay, as a daemon that has
    // just connected to its destination has it.
    std::shared_ptr<RVDeviceFileManagement> manager(const QString &plan)
    {
        const QString host = QStringLiteral("127.0.0.1:%1").arg(m_relay->port());
        if (isFTP()) {
            auto ftp = std::make_shared<RVFTPDeviceFileManager>();
            ftp->setHost_username_password(host, m_ftp->user(), m_ftp->password());
            ftp->setDeviceRootPath(QStringLiteral("backups/") + plan);
            ftp->setMaxFilePathLength(1024);
            EXPECT_TRUE(ftp->connect());
            return ftp;
        }
        auto dav = RViDiskFileManager::fileManager();
        dav->setApplicationID(QStringLiteral("Rvlo"));
        dav->setApplicationName(QStringLiteral("Sorvane"));
        dav->setName(m_dav->user());
        dav->setPassword(m_dav->password());
        dav->setServerAddress(host);
        dav->setRootPath(QStringLiteral("/Backups"));
        dav->setDeviceRootPath(plan);
        dav->setMaxFilePathLength(1024);
        dav->connect();
        EXPECT_TRUE(dav->isConnected());
        return dav;
    }

    QString source(const QString &plan) const { return m_folder.filePath(QStringLiteral("src/") + plan + QStringLiteral("/report.txt")); }

    void writeSource(const QString &path, const QByteArray &content, int generation)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        const qint64 when = kBaseTime + generation;
        struct timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }

    // One upload of the source as the transfer manager makes it: its state, and the version.
    std::pair<int32_t, QString> upload(const std::shared_ptr<RVDeviceFileManagement> &files, const QString &path, int generation)
    {
        auto item = RVFileItem::fileItem();
        item->setSize(uint64_t(QFileInfo(path).size()));
        item->setPOSIXPermissions(S_IFREG | 0644);
        auto version = RVVersionInfo::versionInfo();
        version->generateId();
        version->setEncrypted(PlistValue::fromBool(false));
        version->setActualSize(PlistValue::fromUInt64(item->size()));
        version->setOriginalSize(PlistValue::fromUInt64(item->size()));
        version->setLastModifiedDate(QDateTime::fromSecsSinceEpoch(kBaseTime + generation, QTimeZone::utc()));
        // Later versions are made a second apart, as the daemon's clock would make them.
        version->setVersionCreationDate(QDateTime::fromSecsSinceEpoch(kCreationTime + m_uploads++, QTimeZone::utc()));
        version->setVersionType(PlistValue::fromInt32(generation == 0 ? 0 : 1));
        version->setOriginalPath(path);
        auto metadata = RVFileMetadataInfo::fileMetadataInfo();
        metadata->generateId();
        metadata->setupWithFileItem(*item);
        version->setMetadata(RVFileMetadataList{metadata});
        auto op = RVUploadOperation::operation();
        op->setFileItem(item);
        op->setPath(path);
        op->setDestPath(path);
        op->setDeviceFileManager(files);
        op->setFileMonitor(m_monitor);
        op->setVersionInfo(version);
        op->setMaxVersions(10);
        op->execute();
        return {op->state(), version->id()};
    }

    // Every version the file's list names, oldest first, as a restore gives it back (its size
    // and the start of its digest), or what went wrong with it.
    QStringList restoreAll(const std::shared_ptr<RVDeviceFileManagement> &files, const QString &path)
    {
        auto list = RVFileMetaContent::fileMetaContent();
        list->setDeviceFileManager(files);
        list->setPath(path);
        try {
            list->read();
        } catch (const RVException &e) {
            return {QStringLiteral("the list cannot be read: ") + e.reason()};
        }
        QStringList out;
        for (const auto &version : list->versions()) {
            const QString target = m_folder.filePath(QStringLiteral("restored-%1").arg(m_restores++));
            QDir().mkpath(target);
            auto op = RVRestoreOperation::operation();
            op->setPath(path);
            op->setDeviceFileManager(files);
            op->setVersionId(version->id());
            op->setRestorePath(target);
            op->setUID(int32_t(getuid()));
            op->setGID(int32_t(getgid()));
            op->setUserUID(int32_t(getuid()));
            op->setUserGID(int32_t(getgid()));
            op->execute();
            if (!op->succeeded()) {
                out << QStringLiteral("not restored: ") + (op->errInfo() ? op->errInfo()->message() : QString());
                continue;
            }
            QFile restored(op->restoredPath());
            out << (restored.open(QIODevice::ReadOnly) ? shown(restored.readAll()) : QStringLiteral("unreadable"));
        }
        return out;
    }

    // The metadata of the file changed, its contents not: the state the operation ended in.
    int32_t changeMetadata(const std::shared_ptr<RVDeviceFileManagement> &files, const QString &path)
    {
        auto item = RVFileItem::fileItem();
        item->setPOSIXPermissions(S_IFREG | 0600);
        auto metadata = RVFileMetadataInfo::fileMetadataInfo();
        metadata->generateId();
        metadata->setupWithFileItem(*item);
        auto op = RVMetadataChangedOperation::operation();
        op->setPath(path);
        op->setDestPath(path);
        op->setMaxVersions(10);
        op->setDeviceFileManager(files);
        op->setFileMetadataInfo(metadata);
        op->execute();
        return op->state();
    }

    // How many metadata records the current version has in the list on the destination.
    qsizetype metadataRecords(const std::shared_ptr<RVDeviceFileManagement> &files, const QString &path)
    {
        auto list = RVFileMetaContent::fileMetaContent();
        list->setDeviceFileManager(files);
        list->setPath(path);
        try {
            list->read();
        } catch (const RVException &) {
            return -1;
        }
        const auto last = list->lastVersion();
        return last && last->metadata() ? last->metadata()->size() : 0;
    }

    enum class Scenario { FirstCopy, LaterCopy, MetadataChange };

    // Readies the plan's folder for the step the table loses answers of (a version stored
    // before it, the source as the step finds it); what a restore must then give back.
    QStringList prepare(Scenario scenario, const QString &plan)
    {
        const QString path = source(plan);
        QStringList expected;
        if (scenario != Scenario::FirstCopy) {
            const QByteArray first = randomBytes();
            writeSource(path, first, 0);
            EXPECT_EQ(upload(manager(plan), path, 0).first, RVTransferStateSucceeded);
            expected << shown(first);
        }
        if (scenario != Scenario::MetadataChange) {
            // The same size: the copies of the two versions cannot be told apart by their sizes.
            const QByteArray second = randomBytes();
            writeSource(path, second, 1);
            expected << shown(second);
        }
        return expected;
    }

    int32_t act(Scenario scenario, const std::shared_ptr<RVDeviceFileManagement> &files, const QString &plan)
    {
        return scenario == Scenario::MetadataChange ? changeMetadata(files, source(plan)) : upload(files, source(plan), 1).first;
    }

    // The table: each command of the scenario's step (or each that changes what the server
    // holds), with its answer lost in the given way.
    enum class Rows { EveryCommand, Changes };
    void runTable(Scenario scenario, ReplyRelay::Loss loss, Rows rows = Rows::EveryCommand)
    {
        // The commands of the step, as it sends them when nothing is lost.
        QStringList commands;
        {
            const QString plan = QStringLiteral("dry");
            prepare(scenario, plan);
            ASSERT_FALSE(HasFailure());
            const auto files = manager(plan);
            m_relay->seen();
            ASSERT_EQ(act(scenario, files, plan), RVTransferStateSucceeded);
            commands = m_relay->seen();
        }
        commands.removeIf(isTransportCommand);
        ASSERT_FALSE(commands.isEmpty());
        std::cout << "The commands of the step: " << commands.join(QLatin1Char(',')).toStdString() << std::endl;
        QMap<QString, int> occurrences;
        int met = 0;
        for (const QString &verb : std::as_const(commands)) {
            const int occurrence = ++occurrences[verb];
            if (rows == Rows::Changes && !changesTheServer(verb))
                continue;
            const QString plan = QStringLiteral("%1-%2").arg(verb).arg(occurrence);
            SCOPED_TRACE(QStringLiteral("%1 the answer to %2 #%3 of %4")
                             .arg(ReplyRelay::lossName(loss), verb)
                             .arg(occurrence)
                             .arg(commands.join(QLatin1Char(',')))
                             .toStdString());
            const QStringList expected = prepare(scenario, plan);
            ASSERT_FALSE(HasFailure());

            const auto files = manager(plan);
            ASSERT_TRUE(m_relay->arm(loss, verb.toLatin1(), occurrence));
            const int32_t state = act(scenario, files, plan);
            const int fired = m_relay->fired();
            ASSERT_TRUE(m_relay->disarm());
            if (fired != 1) {
                // A listing kept a little longer this time, a connection made at another moment.
                std::cout << "(" << verb.toStdString() << " #" << occurrence << " was not sent this time)" << std::endl;
                continue;
            }
            ++met;
            // What a step says it stored, the plan records as stored, at once.
            if (state == RVTransferStateSucceeded)
                EXPECT_EQ(text(restoreAll(manager(plan), source(plan))), text(expected)) << "the step said it stored the file";
            else
                EXPECT_EQ(state, RVTransferStateFailed);

            // The plan tries a failed file again a little later, on a connection of its own.
            int32_t again = state;
            for (int attempt = 0; attempt < 3 && again != RVTransferStateSucceeded; ++attempt)
                again = act(scenario, manager(plan), plan);
            EXPECT_EQ(again, RVTransferStateSucceeded);
            // Whatever the plan now records, every version is there, byte for byte.
            EXPECT_EQ(text(restoreAll(manager(plan), source(plan))), text(expected));
            // A record stored with its answer lost is not stored again.
            if (scenario == Scenario::MetadataChange)
                EXPECT_EQ(metadataRecords(manager(plan), source(plan)), 2);
        }
        // Most commands are sent as they were without the loss; a few listings may not be.
        const qsizetype rowsMeant = rows == Rows::Changes ? qsizetype(std::count_if(commands.cbegin(), commands.cend(), changesTheServer)) : commands.size();
        EXPECT_GE(met, rowsMeant * 3 / 4) << commands.join(QLatin1Char(',')).toStdString();
    }

    static std::string text(const QStringList &versions) { return versions.join(QStringLiteral(" | ")).toStdString(); }

    static QString shown(const QByteArray &content)
    {
        return QStringLiteral("%1 bytes %2").arg(content.size()).arg(QString::fromLatin1(
            QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().left(12)));
    }

    static QByteArray randomBytes()
    {
        QByteArray bytes(3000, Qt::Uninitialized);
        for (char &c : bytes)
            c = char(QRandomGenerator::global()->bounded(256));
        return bytes;
    }

    static constexpr qint64 kBaseTime = 1700000000;
    static constexpr qint64 kCreationTime = 1710000000;

    TestSupport::TemporaryFolder m_folder;
    Kind m_kind = Kind::Pyftpdlib;
    std::unique_ptr<TestSupport::FTPTestServer> m_ftp;
    std::unique_ptr<TestSupport::WebDAVServer> m_dav;
    std::unique_ptr<ReplyRelay> m_relay;
    std::shared_ptr<RVFileMonitor> m_monitor = std::make_shared<RVFileMonitor>();
    int m_uploads = 0;
    int m_restores = 0;
};

} // namespace

TEST_F(UploadLostReply, PyftpdlibFirstCopyReplyDropped)
{
    ASSERT_NO_FATAL_FAILURE(start(Kind::Pyftpdlib));
    runTable(Scenario::FirstCopy, ReplyRelay::Loss::Drop);
}

TEST_F(UploadLostReply, PyftpdlibFirstCopyConnectionCut)
{
    ASSERT_NO_FATAL_FAILURE(start(Kind::Pyftpdlib));
    runTable(Scenario::FirstCopy, ReplyRelay::Loss::Cut);
}

TEST_F(UploadLostReply, PyftpdlibLaterCopyReplyDropped)
{
    ASSERT_NO_FATAL_FAILURE(start(Kind::Pyftpdlib));
    runTable(Scenario::LaterCopy, ReplyRelay::Loss::Drop);
}

TEST_F(UploadLostReply, PyftpdlibLaterCopyConnectionCut)
{
    ASSERT_NO_FATAL_FAILURE(start(Kind::Pyftpdlib));
    runTable(Scenario::LaterCopy, ReplyRelay::Loss::Cut);
}

TEST_F(UploadLostReply, PyftpdlibMetadataChangeReplyDropped)
{
    ASSERT_NO_FATAL_FAILURE(start(Kind::Pyftpdlib));
    runTable(Scenario::MetadataChange, ReplyRelay::Loss::Drop);
}

TEST_F(UploadLostReply, PyftpdlibMetadataChangeConnectionCut)
{
    ASSERT_NO_FATAL_FAILURE(start(Kind::Pyftpdlib));
    runTable(Scenario::MetadataChange, ReplyRelay::Loss::Cut);
}

TEST_F(UploadLostReply, LighttpdFirstCopyReplyDropped)
{
    ASSERT_NO_FATAL_FAILURE(start(Kind::Lighttpd));
    runTable(Scenario::FirstCopy, ReplyRelay::Loss::Drop);
}

TEST_F(UploadLostReply, LighttpdFirstCopyConnectionCut)
{
    ASSERT_NO_FATAL_FAILURE(start(Kind::Lighttpd));
    runTable(Scenario::FirstCopy, ReplyRelay::Loss::Cut);
}

TEST_F(UploadLostReply, LighttpdLaterCopyReplyDropped)
{
    ASSERT_NO_FATAL_FAILURE(start(Kind::Lighttpd));
    runTable(Scenario::LaterCopy, ReplyRelay::Loss::Drop);
}

TEST_F(UploadLostReply, LighttpdLaterCopyConnectionCut)
{
    ASSERT_NO_FATAL_FAILURE(start(Kind::Lighttpd));
    runTable(Scenario::LaterCopy, ReplyRelay::Loss::Cut);
}

TEST_F(UploadLostReply, LighttpdMetadataChangeReplyDropped)
{
    ASSERT_NO_FATAL_FAILURE(start(Kind::Lighttpd));
    runTable(Scenario::MetadataChange, ReplyRelay::Loss::Drop);
}

TEST_F(UploadLostReply, LighttpdMetadataChangeConnectionCut)
{
    ASSERT_NO_FATAL_FAILURE(start(Kind::Lighttpd));
    runTable(Scenario::MetadataChange, ReplyRelay::Loss::Cut);
}

// On the servers as Debian ships them, the commands that change what the server holds: a
// later copy, and a change of metadata alone cut off (a MOVE over a file on Apache deletes it
// before it moves the other in its place).
TEST_F(UploadLostReply, VsftpdLaterCopyReplyDropped)
{
    ASSERT_NO_FATAL_FAILURE(start(Kind::Vsftpd));
    if (IsSkipped())
        return;
    runTable(Scenario::LaterCopy, ReplyRelay::Loss::Drop, Rows::Changes);
}

TEST_F(UploadLostReply, VsftpdLaterCopyConnectionCut)
{
    ASSERT_NO_FATAL_FAILURE(start(Kind::Vsftpd));
    if (IsSkipped())
        return;
    runTable(Scenario::LaterCopy, ReplyRelay::Loss::Cut, Rows::Changes);
}

TEST_F(UploadLostReply, VsftpdMetadataChangeConnectionCut)
{
    ASSERT_NO_FATAL_FAILURE(start(Kind::Vsftpd));
    if (IsSkipped())
        return;
    runTable(Scenario::MetadataChange, ReplyRelay::Loss::Cut, Rows::Changes);
}

// A first copy on Apache: its version list goes straight to its name with "If-None-Match: *",
// once the connection has found that the server keeps the condition.
TEST_F(UploadLostReply, ApacheFirstCopyReplyDropped)
{
    ASSERT_NO_FATAL_FAILURE(start(Kind::Apache));
    if (IsSkipped())
        return;
    runTable(Scenario::FirstCopy, ReplyRelay::Loss::Drop, Rows::Changes);
}

TEST_F(UploadLostReply, ApacheFirstCopyConnectionCut)
{
    ASSERT_NO_FATAL_FAILURE(start(Kind::Apache));
    if (IsSkipped())
        return;
    runTable(Scenario::FirstCopy, ReplyRelay::Loss::Cut, Rows::Changes);
}

TEST_F(UploadLostReply, ApacheLaterCopyReplyDropped)
{
    ASSERT_NO_FATAL_FAILURE(start(Kind::Apache));
    if (IsSkipped())
        return;
    runTable(Scenario::LaterCopy, ReplyRelay::Loss::Drop, Rows::Changes);
}

TEST_F(UploadLostReply, ApacheLaterCopyConnectionCut)
{
    ASSERT_NO_FATAL_FAILURE(start(Kind::Apache));
    if (IsSkipped())
        return;
    runTable(Scenario::LaterCopy, ReplyRelay::Loss::Cut, Rows::Changes);
}

TEST_F(UploadLostReply, ApacheMetadataChangeConnectionCut)
{
    ASSERT_NO_FATAL_FAILURE(start(Kind::Apache));
    if (IsSkipped())
        return;
    runTable(Scenario::MetadataChange, ReplyRelay::Loss::Cut, Rows::Changes);
}
