// The events and answers the desktop programs build on, with the daemon in user mode (as root)
// and its clients as ordinary accounts: scan progress, failed transfers as they come and go,
// the end of a restore heard by the owner's other programs, refused calls that answer, restores
// into one's own account, pause and resume through the authorization authority, destination
// handles checked against a secure plan's password and dropped with their client.
#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "tests/daemon/endtoend/BackupEndToEndFixture.h"
#include "tests/support/DaemonClient.h"

#include <QElapsedTimer>

#include <csignal>
#include <memory>
#include <vector>

using namespace EndToEnd;
using Client = TestSupport::DaemonClient;

namespace {

const char kOtherUser[] = "ravlotest2";
const QString kAccessDenied = QStringLiteral("com.ravlo.KXRavlod.Error.AccessDenied");
const QString kPauseAction = QStringLiteral("com.ravlo.KXRavlod.pause-resume");
const QByteArray kKey = QByteArray::fromHex("8c1f4be0a5d27e6913ce0b4f7a6d52e1c09f3b8a7d6e5f4031a2b3c4d5e6f708");

QString selectorOf(const QJsonObject &o)
{
    return o.value(QStringLiteral("selector")).toString();
}

class ClientEvents : public BackupEndToEnd {
protected:
    void TearDown() override
    {
        BackupEndToEnd::TearDown();
        if (m_polkit.state() != QProcess::NotRunning) {
            m_polkit.terminate();
            m_polkit.waitForFinished(5000);
        }
    }

    QString busAddress() const { return m_session.environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")); }

    // A stand-in authorization authority on the private bus, which the daemon takes for its
    // system bus; it refuses every action until told otherwise.
    void startPolkit()
    {
        m_session.setEnvironment(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress());
        QProcessEnvironment env = m_session.environment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress());
        m_polkit.setProcessEnvironment(env);
        m_polkit.setProcessChannelMode(QProcess::ForwardedChannels);
        // The policy-reading stand-in decides from the action's defaults as the project ships them.
        const QString policy = QStringLiteral(RAVLO_SOURCE_DIR "/packaging/com.ravlo.KXRavlod.policy");
        m_polkit.start(QStringLiteral("/usr/bin/python3"),
                       m_policyAuthority
                           ? QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                                         QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/polkit_policy_authority.py"),
                                         QStringLiteral("-p"), QStringLiteral("{\"policies\": [\"%1\"]}").arg(policy)}
                           : QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                                         QStringLiteral("polkitd")});
        ASSERT_TRUE(m_polkit.waitForStarted());
        ASSERT_TRUE(poll([&] { return busctl({QStringLiteral("NameHasOwner"), QStringLiteral("s"),
                                              QStringLiteral("org.freedesktop.PolicyKit1")})
                                          .contains(QLatin1String("true")); },
                         20000))
            << "the stand-in authority did not come up";
    }

    // dbus-send to the bus itself; its output.
    QString busctl(const QStringList &args) const
    {
        QProcess p;
        p.setProcessEnvironment(m_session.environment());
        QStringList command{QStringLiteral("--bus=") + busAddress(), QStringLiteral("--print-reply"),
                            QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                            QStringLiteral("org.freedesktop.DBus.") + args.at(0)};
        for (int i = 1; i + 1 < args.size(); i += 2)
            command << (args.at(i) == QLatin1String("s") ? QStringLiteral("string:") : QStringLiteral("uint32:")) + args.at(i + 1);
        p.start(QStringLiteral("dbus-send"), command);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // A method of the stand-in's mock interface; dbus-send's output.
    QString mockCall(const QString &method, const QStringList &args = {})
    {
        QProcess p;
        p.setProcessEnvironment(m_session.environment());
        p.start(QStringLiteral("dbus-send"),
                QStringList{QStringLiteral("--bus=") + busAddress(), QStringLiteral("--print-reply"),
                            QStringLiteral("--dest=org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                            QStringLiteral("org.freedesktop.DBus.Mock.") + method}
                    + args);
        EXPECT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        // The answer without dbus-send's header line.
        return QString::fromUtf8(p.readAllStandardOutput()).section(QLatin1Char('\n'), 1);
    }

    void allowActions(const QStringList &actions)
    {
        QProcess p;
        p.setProcessEnvironment(m_session.environment());
        p.start(QStringLiteral("dbus-send"),
                {QStringLiteral("--bus=") + busAddress(), QStringLiteral("--print-reply"),
                 QStringLiteral("--dest=org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                 QStringLiteral("org.freedesktop.DBus.Mock.SetAllowed"),
                 QStringLiteral("array:string:") + actions.join(QLatin1Char(','))});
        ASSERT_TRUE(p.waitForFinished(10000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }

    void beforeDaemonStarts() override
    {
        // A failed upload is tried again after a second rather than half a minute or more.
        m_session.setEnvironment(QStringLiteral("RAVLO_RETRY_DELAY_S"), QStringLiteral("1"));
        if (m_withPolkit)
            startPolkit();
    }

    QString listPathOf(const QString &path) const { return RVFileMetaContent::metaContentPathFromFilePath(copyOf(path)); }

    // A folder only `account` may write in.
    QString targetFolder(const QString &name, const TestSupport::Account &account) const
    {
        const QString path = m_folder.filePath(name);
        QDir().mkpath(path);
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), account.uid, account.gid), 0);
        ::chmod(QFile::encodeName(path).constData(), 0700);
        return path;
    }

    // Waits for an event about the plan with this selector (and, when given, this failed path).
    static bool waitForPlanEvent(Client &client, const QString &selector, const QString &planId, const QString &path = {},
                                 int timeoutMs = 60000)
    {
        return client.waitFor(
            [&](const QJsonObject &o) {
                if (selectorOf(o) != selector || o.value(QStringLiteral("param2")).toString() != planId)
                    return false;
                return path.isEmpty() || o.value(QStringLiteral("param1")).toObject().value(QStringLiteral("Path")).toString() == path;
            },
            timeoutMs);
    }

    QProcess m_polkit;
    bool m_withPolkit = false;
    bool m_policyAuthority = false;
};

// The authority decides from the shipped policy, as the system's own would for a user of an
// active local session.
class ClientEventsWithPolicy : public ClientEvents {
protected:
    void SetUp() override
    {
        m_withPolkit = true;
        m_policyAuthority = true;
        ClientEvents::SetUp();
    }
};

class ClientEventsWithAuthority : public ClientEvents {
protected:
    void SetUp() override
    {
        m_withPolkit = true;
        ClientEvents::SetUp();
    }
};

// The daemon logs its debug lines, and in sanitizer builds reports what it leaks at exit (its
// exit status then is not 0).
class ClientEventsStopping : public ClientEventsWithAuthority {
protected:
    void beforeDaemonStarts() override
    {
        m_session.setEnvironment(QStringLiteral("RAVLO_DEBUG"), QStringLiteral("1"));
        m_session.setEnvironment(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=1"));
        ClientEventsWithAuthority::beforeDaemonStarts();
    }
};

} // namespace

TEST_F(ClientEvents, ScanProgressFailedTransfersAndTheEndOfRestoresReachTheOwnersPrograms)
{
    const auto bobAccount = TestSupport::testAccount(kOtherUser);
    ASSERT_TRUE(bobAccount);
    Client agent(m_session, m_owner);
    Client bob(m_session, bobAccount);
    ASSERT_TRUE(agent.isReady() && bob.isReady());
    // A client hears plan events from its first call on.
    agent.call({QStringLiteral("IsPaused")});
    bob.call({QStringLiteral("IsPaused")});

    const QString a = source() + QStringLiteral("/a.txt");
    const QString b = source() + QStringLiteral("/b.txt");
    write(a, "alpha\n");
    write(b, "beta\n");
    // A secure plan: a damaged version list cannot be made again from its ciphered copies.
    addPlan(QStringLiteral("Events"), QJsonObject{{QStringLiteral("isSecure"), true}}, kKey);
    EXPECT_TRUE(agent.waitFor([&](const QJsonObject &o) {
        return selectorOf(o) == QLatin1String("scanNotification:")
               && o.value(QStringLiteral("param1")).toObject().contains(m_planId);
    })) << agent.heard().toStdString();
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 2; }));

    // A folder in place of the version list on the destination fails the uploads of that file
    // (the list can neither be read nor made again): the first failure is added, the next try
    // that fails updates it, and the good upload once the folder is gone removes it.
    QFile list(listPathOf(a));
    ASSERT_TRUE(list.exists()) << list.fileName().toStdString();
    ASSERT_TRUE(list.remove());
    ASSERT_TRUE(QDir().mkdir(list.fileName()));
    write(a, "alpha 2\n");
    EXPECT_TRUE(waitForPlanEvent(agent, QStringLiteral("addedFailedTransferNotification:forBackupPlan:"), m_planId, a))
        << agent.heard().toStdString();
    EXPECT_TRUE(waitForPlanEvent(agent, QStringLiteral("updatedFailedTransferNotification:forBackupPlan:"), m_planId, a))
        << agent.heard().toStdString();
    ASSERT_TRUE(QDir(list.fileName()).removeRecursively());
    EXPECT_TRUE(waitForPlanEvent(agent, QStringLiteral("removedFailedTransferNotification:forBackupPlan:"), m_planId, a))
        << agent.heard().toStdString();
    // The good upload wrote a new list and the new bytes (the copies themselves are ciphered).
    EXPECT_TRUE(poll([&] { return QFileInfo(list.fileName()).isFile() && upToDate(); }));

    // A restore asked for by one program ends for the owner's other programs too.
    Client app(m_session, m_owner);
    ASSERT_TRUE(app.isReady());
    const QString to = targetFolder(QStringLiteral("to"), m_owner);
    ASSERT_TRUE(app.call({QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForBackupPlan"), QStringLiteral("R-1"),
                          QJsonArray{b}, to, m_planId})
                    .contains(QStringLiteral("$reply")));
    QJsonObject done;
    ASSERT_TRUE(app.waitForEvent(QStringLiteral("restoreCompletedNotification"), QStringLiteral("R-1"), &done));
    EXPECT_TRUE(done.value(QStringLiteral("param4")).toArray().isEmpty()) << app.heard().toStdString();
    QJsonObject heardByAgent;
    EXPECT_TRUE(agent.waitForEvent(QStringLiteral("restoreCompletedNotification"), QStringLiteral("R-1"), &heardByAgent));
    EXPECT_EQ(heardByAgent.value(QStringLiteral("param2")).toString(), m_planId);
    EXPECT_EQ(readAll(to + QStringLiteral("/b.txt")), "beta\n");
    // Each program hears it once.
    EXPECT_EQ(app.heard().count(QStringLiteral("\"R-1\"")), agent.heard().count(QStringLiteral("\"R-1\"")) + 1)
        << app.heard().toStdString();

    // The other user heard none of it.
    for (const char *selector : {"scanNotification", "FailedTransferNotification", "restoreCompletedNotification"})
        EXPECT_FALSE(bob.heard().contains(QLatin1String(selector))) << selector << ": " << bob.heard().toStdString();
}

TEST_F(ClientEvents, RefusedCallsAnswerRefusedRestoresCompleteAndOwnAccountRestoresAreAllowed)
{
    const auto bobAccount = TestSupport::testAccount(kOtherUser);
    ASSERT_TRUE(bobAccount);
    Client ann(m_session, m_owner);
    Client bob(m_session, bobAccount);
    ASSERT_TRUE(ann.isReady() && bob.isReady());
    const QString a = source() + QStringLiteral("/a.txt");
    write(a, "alpha\n");
    addPlan(QStringLiteral("Refusals"));
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 1; }));

    // One-way calls that are refused say so to a caller that waits.
    for (const QString &member : {QStringLiteral("Pause"), QStringLiteral("Resume")})
        EXPECT_EQ(ann.call({member}).value(QStringLiteral("$error")).toString(), kAccessDenied) << member.toStdString();
    const QString bobTarget = targetFolder(QStringLiteral("bob"), *bobAccount);
    const QJsonObject refused = bob.call({QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForBackupPlan"),
                                          QStringLiteral("R-bob"), QJsonArray{a}, bobTarget, m_planId});
    EXPECT_EQ(refused.value(QStringLiteral("$error")).toString(), kAccessDenied);
    // ... and a refused restore still ends, with the failure.
    QJsonObject done;
    ASSERT_TRUE(bob.waitForEvent(QStringLiteral("restoreCompletedNotification"), QStringLiteral("R-bob"), &done, 20000))
        << bob.heard().toStdString();
    EXPECT_EQ(done.value(QStringLiteral("param4")).toArray().size(), 1);
    EXPECT_TRUE(QDir(bobTarget).isEmpty());

    // Restoring into one's own account needs no administrator; into another's it is refused.
    const QString annName = QString::fromLocal8Bit(getpwuid(m_uid)->pw_name);
    ASSERT_TRUE(QFile::remove(a));
    const QJsonObject own = ann.call({QStringLiteral("RestoreLastVersionOfFilesFromPathsSrcUserToUserUidGidForBackupPlan"),
                                      QStringLiteral("R-own"), QJsonArray{a}, annName, annName, int(m_uid), int(m_gid), m_planId});
    EXPECT_TRUE(own.contains(QStringLiteral("$reply"))) << QJsonDocument(own).toJson().toStdString();
    ASSERT_TRUE(ann.waitForEvent(QStringLiteral("restoreCompletedNotification"), QStringLiteral("R-own"), &done));
    EXPECT_TRUE(done.value(QStringLiteral("param4")).toArray().isEmpty()) << ann.heard().toStdString();
    EXPECT_EQ(readAll(a), "alpha\n");
    const QJsonObject toBob = ann.call({QStringLiteral("RestoreLastVersionOfFilesFromPathsSrcUserToUserUidGidForBackupPlan"),
                                        QStringLiteral("R-to-bob"), QJsonArray{a}, annName, QString::fromLatin1(kOtherUser),
                                        int(m_uid), int(m_gid), m_planId});
    EXPECT_EQ(toBob.value(QStringLiteral("$error")).toString(), kAccessDenied);
    EXPECT_TRUE(ann.waitForEvent(QStringLiteral("restoreCompletedNotification"), QStringLiteral("R-to-bob"), &done, 20000));
}

TEST_F(ClientEventsWithAuthority, PauseAndResumeFollowTheAuthorizationPolicy)
{
    Client ann(m_session, m_owner);
    ASSERT_TRUE(ann.isReady());
    EXPECT_EQ(ann.call({QStringLiteral("Pause")}).value(QStringLiteral("$error")).toString(), kAccessDenied);
    EXPECT_FALSE(ann.call({QStringLiteral("IsPaused")}).value(QStringLiteral("$reply")).toBool());

    ASSERT_NO_FATAL_FAILURE(allowActions({kPauseAction}));
    EXPECT_TRUE(ann.call({QStringLiteral("Pause")}).contains(QStringLiteral("$reply"))) << ann.heard().toStdString();
    EXPECT_TRUE(ann.waitFor([](const QJsonObject &o) { return selectorOf(o) == QLatin1String("pausedNotification"); }));
    EXPECT_TRUE(ann.call({QStringLiteral("IsPaused")}).value(QStringLiteral("$reply")).toBool());
    EXPECT_TRUE(ann.call({QStringLiteral("Resume")}).contains(QStringLiteral("$reply")));
    EXPECT_TRUE(ann.waitFor([](const QJsonObject &o) { return selectorOf(o) == QLatin1String("resumedNotification"); }));
}

// Pausing stops every user's backups: an ordinary account may do it only with an
// administrator's password, asked for at her desk when her program allows that; root needs none.
TEST_F(ClientEventsWithPolicy, PausingEveryonesBackupsNeedsAnAdministratorsPassword)
{
    const QStringList askPassword{QStringLiteral("--ask-password"), QStringLiteral("call")};
    const auto paused = [&] { return m_session.call(std::nullopt, QStringLiteral("IsPaused")).out.trimmed() == QLatin1String("true"); };
    const struct {
        const char *what;
        bool consent;
        QStringList args;
    } refusals[] = {
        {"asked without a password", false, {QStringLiteral("call")}},
        {"the password asked for and not given", false, askPassword},
        {"no one may be asked", true, {QStringLiteral("call")}},
    };
    for (const auto &c : refusals) {
        SCOPED_TRACE(c.what);
        mockCall(QStringLiteral("SetConsent"), {QStringLiteral("boolean:") + QLatin1String(c.consent ? "true" : "false")});
        const auto refused = m_session.ravloctl(m_owner, c.args + QStringList{QStringLiteral("Pause")});
        EXPECT_EQ(refused.status, 2) << qPrintable(refused.out);
        EXPECT_TRUE(refused.err.contains(kAccessDenied)) << qPrintable(refused.err);
        EXPECT_FALSE(paused());
    }

    const auto pausedByAnn = m_session.ravloctl(m_owner, askPassword + QStringList{QStringLiteral("Pause")});
    EXPECT_EQ(pausedByAnn.status, 0) << qPrintable(pausedByAnn.err);
    EXPECT_TRUE(poll([&] { return paused(); }));
    const QString calls = mockCall(QStringLiteral("Calls"));
    EXPECT_EQ(calls.count(kPauseAction + QStringLiteral(" 1")), 2) << qPrintable(calls);
    EXPECT_EQ(calls.count(kPauseAction + QStringLiteral(" 0")), 2) << qPrintable(calls);

    // Root is not asked.
    EXPECT_EQ(m_session.call(std::nullopt, QStringLiteral("Resume")).status, 0);
    EXPECT_TRUE(poll([&] { return !paused(); }));
    EXPECT_EQ(mockCall(QStringLiteral("Calls")), calls);
}

// A password still being asked for when the daemon stops: the question is withdrawn, the caller
// is told that the daemon stops, and the daemon stops without waiting for an answer.
TEST_F(ClientEventsWithPolicy, APasswordStillAskedForWhenTheDaemonStopsIsWithdrawn)
{
    mockCall(QStringLiteral("SetWaitingForPassword"), {QStringLiteral("boolean:true")});
    QProcess caller;
    caller.setProcessEnvironment(m_session.environment());
    const QStringList command = TestSupport::DaemonSession::asAccount(
        m_owner, QStringLiteral(RAVLO_BINARY_DIR "/bin/ravloctl"),
        {QStringLiteral("--daemon-uid"), QString::number(::getuid()), QStringLiteral("--timeout"), QStringLiteral("200000"),
         QStringLiteral("--ask-password"), QStringLiteral("call"), QStringLiteral("Pause")});
    caller.start(command.first(), command.mid(1));
    ASSERT_TRUE(caller.waitForStarted());
    ASSERT_TRUE(poll([&] { return mockCall(QStringLiteral("Calls")).contains(kPauseAction + QStringLiteral(" 1")); }, 20000));

    EXPECT_TRUE(m_session.stopDaemon()) << "the daemon waited for the password";
    ASSERT_TRUE(caller.waitForFinished(30000));
    EXPECT_EQ(caller.exitCode(), 2);
    EXPECT_TRUE(caller.readAllStandardError().contains("com.ravlo.KXRavlod.Error.NotAvailable"));
    EXPECT_TRUE(mockCall(QStringLiteral("Cancellations")).contains(QStringLiteral("KXRavlod-")));
}

// A resume sent as soon as the pause was answered (the daemon still pausing) is not lost: the
// daemon ends running every time, for an ordinary account through the authority and for root.
TEST_F(ClientEventsWithAuthority, APauseThenAResumeAtOnceEndsRunningEveryTime)
{
    for (int i = 0; i < 40; ++i)
        write(source() + QStringLiteral("/f%1.txt").arg(i), randomBytes(64 * 1024));
    addPlan(QStringLiteral("Quick"));
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 40; }));
    ASSERT_NO_FATAL_FAILURE(allowActions({kPauseAction}));
    Client ann(m_session, m_owner);
    Client root(m_session, std::nullopt);
    ASSERT_TRUE(ann.isReady() && root.isReady());

    const auto resumedCount = [](Client &client) {
        client.waitFor([](const QJsonObject &) { return false; }, 50); // takes in what has come
        int count = 0;
        for (const QJsonObject &line : client.lines())
            count += selectorOf(line) == QLatin1String("resumedNotification");
        return count;
    };
    for (Client *client : {&ann, &root}) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(::testing::Message() << (client == &ann ? "ann" : "root") << " round " << round);
            const int resumedBefore = resumedCount(*client);
            // Files keep changing, so the plan has work to stop.
            write(source() + QStringLiteral("/f%1.txt").arg(round), randomBytes(64 * 1024));
            ASSERT_TRUE(client->call({QStringLiteral("Pause")}).contains(QStringLiteral("$reply"))) << client->heard().toStdString();
            ASSERT_TRUE(client->call({QStringLiteral("Resume")}).contains(QStringLiteral("$reply")));
            // Every pair ends with the daemon saying it resumed (a pause that had not ended is
            // cancelled: no "paused" then), and then it is not paused.
            ASSERT_TRUE(poll([&] { return resumedCount(*client) > resumedBefore; }, 20000)) << client->heard().toStdString();
            EXPECT_FALSE(client->call({QStringLiteral("IsPaused")}).value(QStringLiteral("$reply")).toBool());
            EXPECT_EQ(property("PauseState"), 0);
        }
    }
    // And it backs up.
    write(source() + QStringLiteral("/after.txt"), "after\n");
    EXPECT_TRUE(poll([&] { return readAll(copyOf(source() + QStringLiteral("/after.txt"))) == "after\n"; }))
        << QJsonDocument(properties()).toJson().toStdString();
    EXPECT_FALSE(ann.call({QStringLiteral("IsPaused")}).value(QStringLiteral("$reply")).toBool());
}

// Pauses asked by an ordinary account while the authority does not answer, then the daemon told
// to stop: it stops without asking about the checks still queued, answers every caller that it
// is stopping (nothing was paused), and leaves nothing behind.
TEST_F(ClientEventsStopping, PausesStillBeingCheckedWhenTheDaemonStopsAreAnsweredAndLeaveNothingBehind)
{
    const qint64 authority = m_polkit.processId();
    ASSERT_GT(authority, 0);
    ASSERT_EQ(::kill(pid_t(authority), SIGSTOP), 0);
    struct Continue {
        qint64 pid;
        ~Continue() { ::kill(pid_t(pid), SIGCONT); }
    } continueAuthority{authority};

    std::vector<std::unique_ptr<QProcess>> callers;
    for (int i = 0; i < 3; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(m_session.environment());
        const QStringList command = TestSupport::DaemonSession::asAccount(
            m_owner, QStringLiteral(RAVLO_BINARY_DIR "/bin/ravloctl"),
            {QStringLiteral("--daemon-uid"), QString::number(::getuid()), QStringLiteral("--timeout"), QStringLiteral("60000"),
             QStringLiteral("call"), QStringLiteral("Pause")});
        p->start(command.first(), command.mid(1));
        ASSERT_TRUE(p->waitForStarted());
        callers.push_back(std::move(p));
    }
    // All three are queued (the first one waits for the authority).
    ASSERT_TRUE(poll([&] { return daemonLog().count(QStringLiteral(" may pause")) == 3; }, 20000)) << daemonLog().toStdString();

    QElapsedTimer stopping;
    stopping.start();
    EXPECT_TRUE(m_session.stopDaemon()) << "the daemon did not stop cleanly (or leaked) with checks queued";
    // The check under way ends with its own time limit (10 s); the queued ones are not asked.
    EXPECT_LT(stopping.elapsed(), 20000);
    for (const auto &p : callers) {
        ASSERT_TRUE(p->waitForFinished(30000));
        EXPECT_EQ(p->exitCode(), 2);
        EXPECT_TRUE(p->readAllStandardError().contains("com.ravlo.KXRavlod.Error.NotAvailable"));
    }
}

TEST_F(ClientEvents, DestinationHandlesNeedTheSecurePlansPasswordAndGoWithTheirClient)
{
    write(source() + QStringLiteral("/a.txt"), "alpha\n");
    addPlan(QStringLiteral("Handles"), QJsonObject{{QStringLiteral("isSecure"), true}}, kKey);
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 1; }));
    const QJsonObject device{{QStringLiteral("classId"), kInternalDisk},
                             {QStringLiteral("mountPath"), QStringLiteral("/")},
                             {QStringLiteral("destinationDirectory"), destination()},
                             {QStringLiteral("doNotUseRavloPathComponent"), true},
                             {QStringLiteral("isSecure"), true}};
    auto planWith = [&](const QByteArray &key) {
        return QJsonObject{{QStringLiteral("id"), m_planId}, {QStringLiteral("Name"), m_planName}, {QStringLiteral("Password"), toJson(key)}};
    };
    Client ann(m_session, m_owner);
    ASSERT_TRUE(ann.isReady());
    const QJsonObject wrong = ann.call({QStringLiteral("RegisterDeviceForBackupPlan"), device, planWith(QByteArray(32, 'x'))});
    EXPECT_TRUE(wrong.contains(QStringLiteral("$reply")) && wrong.value(QStringLiteral("$reply")).isNull())
        << QJsonDocument(wrong).toJson().toStdString();

    QString handle;
    {
        Client leaving(m_session, m_owner);
        ASSERT_TRUE(leaving.isReady());
        handle = leaving.call({QStringLiteral("RegisterDeviceForBackupPlan"), device, planWith(kKey)})
                     .value(QStringLiteral("$reply"))
                     .toString();
        ASSERT_FALSE(handle.isEmpty()) << leaving.heard().toStdString();
        // While its client is there, the owner's other programs may use it.
        ASSERT_TRUE(ann.call({QStringLiteral("RequestVersionsPathForDestinationDevice"), QStringLiteral("V-1"),
                              source() + QStringLiteral("/a.txt"), handle})
                        .contains(QStringLiteral("$reply")));
        QJsonObject versions;
        ASSERT_TRUE(ann.waitForEvent(QStringLiteral("versionsNotification"), QStringLiteral("V-1"), &versions));
        EXPECT_EQ(versions.value(QStringLiteral("param2")).toArray().size(), 1) << ann.heard().toStdString();
    }
    // Its client left the bus: the handle is gone.
    EXPECT_TRUE(poll([&] {
        const QString id = QStringLiteral("V-") + QString::number(QRandomGenerator::global()->generate());
        ann.call({QStringLiteral("RequestVersionsPathForDestinationDevice"), id, source() + QStringLiteral("/a.txt"), handle});
        QJsonObject versions;
        return ann.waitForEvent(QStringLiteral("versionsNotification"), id, &versions, 10000)
               && versions.value(QStringLiteral("param2")).toArray().isEmpty();
    }, 30000)) << ann.heard().toStdString();
}
