// A lost answer as a user meets it: the real daemon backs a file up to an FTP server
// (pyftpdlib) or a WebDAV server (lighttpd) through a relay that lets the step that names the
// file's version list through and throws the server's answer away (a rename, or on a WebDAV
// server that keeps "If-None-Match: *" the PUT that writes a first list straight to its name). The plan must end up to date with
// no error, its owner restores the file byte for byte over the bus, and an edit made after it
// goes the same way, the first version kept. A file whose copy loses the connection every time
// it goes up is tried again at once a few times, then fails as any other failure does.
#include "daemon/BackupPlan/FileTransfer/RVUploadOperation.h"
#include "kit/info/RVPlanError.h"
#include "tests/daemon/endtoend/BackupEndToEndFixture.h"
#include "tests/support/DaemonClient.h"
#include "tests/support/FTPTestServer.h"
#include "tests/support/ReplyRelay.h"
#include "tests/support/WebDAVServer.h"

#include <QJsonArray>

using namespace EndToEnd;
using Client = TestSupport::DaemonClient;
using TestSupport::ReplyRelay;

namespace {

const QString kFTPDevice = QStringLiteral("12AC8995-2DBC-47E7-B90B-FA83D0239C8F");
const QString kOnlineDisk = QStringLiteral("BF932E9C-D2EA-4EBA-A@%)-15178A74F352");

class LostAnswersEndToEnd : public BackupEndToEnd, public ::testing::WithParamInterface<bool> {
protected:
    bool webDAV() const { return GetParam(); }

    void beforeDaemonStarts() override
    {
        if (webDAV()) {
            m_dav = std::make_unique<TestSupport::WebDAVServer>(TestSupport::WebDAVServer::Kind::Lighttpd,
                                                                m_folder.filePath(QStringLiteral("server")));
            ASSERT_EQ(m_dav->start(), QString());
            m_session.setEnvironment(QStringLiteral("RAVLO_TLS_CA_FILE"), m_dav->caFile());
            m_relay = std::make_unique<ReplyRelay>(ReplyRelay::Protocol::HTTP, quint16(m_dav->port()),
                                                   m_folder.filePath(QStringLiteral("server/server.pem")));
        } else {
            m_ftp = std::make_unique<TestSupport::FTPTestServer>();
            ASSERT_TRUE(m_ftp->start());
            m_relay = std::make_unique<ReplyRelay>(ReplyRelay::Protocol::FTP, m_ftp->port());
        }
        ASSERT_EQ(m_relay->start(), QString());
    }

    QJsonObject device() const
    {
        const QString host = QStringLiteral("127.0.0.1:%1").arg(m_relay->port());
        if (webDAV())
            return {{QStringLiteral("classId"), kOnlineDisk},
                    {QStringLiteral("applicationID"), QStringLiteral("Rvlo")},
                    {QStringLiteral("applicationName"), QStringLiteral("Sorvane")},
                    {QStringLiteral("userName"), m_dav->user()},
                    {QStringLiteral("password"), m_dav->password()},
                    {QStringLiteral("host"), host},
                    {QStringLiteral("destinationDirectory"), QStringLiteral("/Backups")},
                    {QStringLiteral("doNotUseRavloPathComponent"), true}};
        return {{QStringLiteral("classId"), kFTPDevice},
                {QStringLiteral("host"), host},
                {QStringLiteral("userName"), m_ftp->user()},
                {QStringLiteral("password"), m_ftp->password()},
                {QStringLiteral("protocolType"), QStringLiteral("ftp")},
                {QStringLiteral("destinationDirectory"), QStringLiteral("backups")},
                {QStringLiteral("creatorUID"), int(m_uid)},
                {QStringLiteral("creatorGID"), int(m_gid)}};
    }

    // The next step that names the file's version list reaches the server; its answer never
    // comes back.
    void loseTheListsAnswer(bool firstList)
    {
        const QByteArray verb = !webDAV() ? "RNTO" : firstList ? "PUT" : "MOVE";
        ASSERT_TRUE(m_relay->arm(ReplyRelay::Loss::Drop, verb, 1, "report.txt.plist"));
    }

    // Restores a version (the current one when `versionId` is empty) into a new folder; the
    // bytes it gave back, or what went wrong.
    QByteArray restored(Client &client, const QString &path, const QString &versionId)
    {
        const QString target = m_folder.filePath(QStringLiteral("restored-%1").arg(++m_restores));
        QDir().mkpath(target);
        giveToUser(target);
        const QString id = QStringLiteral("R%1").arg(m_restores);
        const QJsonArray line = versionId.isEmpty()
                                    ? QJsonArray{QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForBackupPlan"), id,
                                                 QJsonArray{path}, target, m_planId}
                                    : QJsonArray{QStringLiteral("RestoreVersionHavingVersionIdAndMetadataIdFromPathToPathForBackupPlan"),
                                                 id, versionId, QJsonValue(), path, target, m_planId};
        if (!client.call(line).contains(QStringLiteral("$reply")))
            return "<refused>";
        QJsonObject done;
        if (!client.waitForEvent(QStringLiteral("restoreCompletedNotification"), id, &done))
            return "<not completed>";
        if (!done.value(QStringLiteral("param4")).toArray().isEmpty())
            return "<failed: " + QJsonDocument(done.value(QStringLiteral("param4")).toArray()).toJson(QJsonDocument::Compact) + '>';
        return readAll(target + QStringLiteral("/report.txt"));
    }

    QJsonArray versionsOf(Client &client, const QString &path)
    {
        const QString id = QStringLiteral("V%1").arg(++m_restores);
        if (!client.call({QStringLiteral("RequestVersionsPathForBackupPlan"), id, path, m_planId}).contains(QStringLiteral("$reply")))
            return {};
        QJsonObject answer;
        if (!client.waitForEvent(QStringLiteral("versionsNotification"), id, &answer))
            return {};
        return answer.value(QStringLiteral("param2")).toArray();
    }

    std::unique_ptr<TestSupport::FTPTestServer> m_ftp;
    std::unique_ptr<TestSupport::WebDAVServer> m_dav;
    std::unique_ptr<ReplyRelay> m_relay;
    int m_restores = 0;
};

} // namespace

TEST_P(LostAnswersEndToEnd, TheListsWriteWithItsAnswerLostLeavesEveryVersionRestorable)
{
    const QString report = source() + QStringLiteral("/docs/report.txt");
    const QByteArray first = randomBytes(40 * 1024);
    write(report, first);
    ASSERT_NO_FATAL_FAILURE(loseTheListsAnswer(true));
    addPlan(QStringLiteral("Lost"), device());
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 1; }, 120000))
        << QJsonDocument(properties()).toJson().toStdString();
    EXPECT_EQ(m_relay->fired(), 1) << "the list was never named";
    EXPECT_EQ(property("BackupPlanErrors"), 0);
    if (webDAV()) // found on the server, not written again
        EXPECT_TRUE(daemonLog().contains(QLatin1String("yet the server had stored it"))) << daemonLog().toStdString();
    Client owner(m_session, m_owner);
    ASSERT_TRUE(owner.isReady());
    EXPECT_EQ(restored(owner, report, QString()), first);

    // An edit of the same size, its list's answer lost too.
    const QByteArray second = randomBytes(40 * 1024);
    QThread::msleep(1100);
    ASSERT_NO_FATAL_FAILURE(loseTheListsAnswer(false));
    write(report, second);
    ASSERT_TRUE(poll([&] { return upToDate() && versionsOf(owner, report).size() == 2; }, 120000))
        << QJsonDocument(properties()).toJson().toStdString() << owner.heard().toStdString();
    EXPECT_EQ(m_relay->fired(), 1) << "the list was never named";
    EXPECT_EQ(property("BackupPlanErrors"), 0);
    EXPECT_EQ(restored(owner, report, QString()), second);
    const QJsonArray versions = versionsOf(owner, report);
    ASSERT_EQ(versions.size(), 2) << owner.heard().toStdString();
    EXPECT_EQ(restored(owner, report, versions.at(0).toObject().value(QStringLiteral("id")).toString()), first);
}

// The server drops the connection whenever one file's copy goes up (a server that dies on
// it): the file is tried again at once a few times, then it is a failed file with its reason,
// which waits for the delay of failed files; the others are stored.
TEST_P(LostAnswersEndToEnd, AFileWhoseCopyAlwaysCutsTheConnectionOffFailsAfterAFewTriesAtOnce)
{
    write(source() + QStringLiteral("/docs/fine.txt"), "fine");
    write(source() + QStringLiteral("/docs/doomed.bin"), randomBytes(64 * 1024));
    ASSERT_TRUE(m_relay->arm(ReplyRelay::Loss::Cut, webDAV() ? "PUT" : "STOR", ReplyRelay::kEveryOne, "doomed.bin"));
    addPlan(QStringLiteral("Doomed"), device());
    ASSERT_TRUE(poll(
        [&] {
            const QJsonObject p = properties();
            return p.value(QStringLiteral("ScanState")).toInteger() == 0 && p.value(QStringLiteral("PendingFilesCount")).toInteger() == 0
                   && p.value(QStringLiteral("StoredFilesCount")).toInteger() == 1 && p.value(QStringLiteral("FailedFilesCount")).toInteger() == 1
                   && (p.value(QStringLiteral("BackupPlanErrors")).toInteger() & RVPlanError::TransfersFailed) != 0;
        },
        120000))
        << QJsonDocument(properties()).toJson().toStdString() << "sent " << m_relay->fired() << " times";
    const int tries = m_relay->fired();
    // Each try may be sent twice (a client library sends a request again once when a kept
    // connection closes before its answer).
    EXPECT_GE(tries, RVUploadOperation::kImmediateRetriesAfterCutOff + 1);
    EXPECT_LE(tries, 2 * (RVUploadOperation::kImmediateRetriesAfterCutOff + 1));
    EXPECT_TRUE(daemonLog().contains(QLatin1String("doomed.bin was cut off"))) << daemonLog().toStdString();
    EXPECT_TRUE(daemonLog().contains(QLatin1String("the connection was lost"))) << daemonLog().toStdString();
    // Not again at once: a failed file waits at least half a minute.
    QThread::msleep(5000);
    EXPECT_EQ(m_relay->fired(), tries);
}

INSTANTIATE_TEST_SUITE_P(Servers, LostAnswersEndToEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "WebDAV" : "FTP"; });
