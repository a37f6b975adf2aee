// The daemon in user mode on a private bus, with clients under two different uids.
#include "daemon/RVMasterDBManager.h"
#include "tests/support/DaemonSession.h"
#include "tests/support/TestSupport.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kTestUser[] = "ravlotest";

struct Result {
    // Stays at -1 for a client that was ended by a signal, so such an end cannot pass for an exit
    // code of 0.
    int status = -1;
    QString out;
    QString err;
};

// Runs a private bus, a root daemon on it and short-lived clients as root or as the test user.
// startBus has to come before startDaemon and run, because it fills the environment that they hand
// to their processes. Assertions and skips inside these helpers leave only the helper, so a test
// wraps the calls in ASSERT_NO_FATAL_FAILURE and asks IsSkipped itself.
class DaemonAccess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here keeps the test body from running, but TearDown still runs, which is why it
        // looks at the state of each process first.
        if (!TestSupport::runningAsRoot())
            GTEST_SKIP() << "needs root to run a client under a second uid";
        const auto account = TestSupport::testAccount(kTestUser);
        ASSERT_TRUE(account) << "cannot create the test user";
        m_uid = account->uid;
        m_gid = account->gid;

        // The bus socket must be reachable by the test user.
        ::chmod(QFile::encodeName(m_folder.path()).constData(), 0755);
    }

    // A private bus; `policy` is the body of its configuration after the listening address.
    void startBus(const QString &policy)
    {
        const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // With EXTERNAL the bus learns each client's uid from the socket, which is what lets the
        // daemon tell the two users apart. Address and policy are filled in by a single arg call,
        // so a percent sign in the policy is not taken for a placeholder.
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><listen>unix:path=%1</listen><auth>EXTERNAL</auth>%2</busconfig>\n")
                       .arg(m_folder.filePath(QStringLiteral("bus")), policy)
                       .toUtf8());
        file.close();
        // Without forking the bus remains the child of this process, and TearDown can end it. It
        // prints its address on the first line.
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                    QStringLiteral("--print-address")});
        ASSERT_TRUE(m_bus.waitForStarted());
        ASSERT_TRUE(m_bus.waitForReadyRead(10000));
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        ASSERT_FALSE(m_address.isEmpty());

        // These settings reach only the processes started with m_env; the test's own environment
        // stays as it was.
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_env.insert(QStringLiteral("RAVLO_BUS"), QStringLiteral("session"));
        // The daemon's files go below the temporary folder, where the test looks for the database
        // later.
        m_env.insert(QStringLiteral("RAVLO_ROOT"), m_folder.filePath(QStringLiteral("root")));
        // A name inherited from the caller's environment would put daemon and clients on a
        // different bus name than the default.
        m_env.remove(QStringLiteral("RAVLO_DBUS_NAME"));
    }

    void startSessionBus()
    {
        // This bus allows everything to everyone, so any refusal a client meets comes from the
        // daemon and not from the bus.
        startBus(QStringLiteral("<type>session</type><policy context=\"default\"><allow user=\"*\"/>"
                                "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/></policy>"));
    }

    // The daemon as root; false when it did not come up on the bus.
    void startDaemon()
    {
        m_daemon.setProcessEnvironment(m_env);
        // The daemon's output goes straight to the test's own, so no pipe can fill up while nobody
        // reads it.
        m_daemon.setProcessChannelMode(QProcess::ForwardedChannels);
        m_daemon.start(QStringLiteral(RAVLO_BINARY_DIR "/bin/KXRavlod"), {});
        ASSERT_TRUE(m_daemon.waitForStarted());
        // Calls make sense only once the daemon is on the bus, so this blocks until the client's
        // wait succeeds, or fails the test.
        ASSERT_EQ(run(false, {QStringLiteral("wait"), QStringLiteral("20")}).status, 0);
        const Result probe = run(true, {QStringLiteral("call"), QStringLiteral("IsPaused")});
        // 126 and 127 are the usual codes for a command that could not be run or was not found.
        // That happens when the test user has no access to the build folder, and it says nothing
        // about the daemon, so the test is skipped.
        if (probe.status == 126 || probe.status == 127 || probe.err.contains(QLatin1String("Permission denied")))
            GTEST_SKIP() << "the build tree cannot be run by the test user";
    }

    void TearDown() override
    {
        // The daemon goes before the bus, so that it can shut down while its connection still
        // exists. A test may have stopped it already.
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(20000))
                m_daemon.kill();
        }
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            m_bus.waitForFinished(5000);
        }
    }

    QStringList clientCommand(bool asUser, const QStringList &args) const
    {
        QStringList command;
        // Setpriv changes uid and gid and then replaces itself with the client. The supplementary
        // groups are set from the user's account, since root's would otherwise be kept, and the
        // double dash ends setpriv's own options.
        if (asUser)
            command << QStringLiteral("setpriv") << QStringLiteral("--reuid=%1").arg(m_uid)
                    << QStringLiteral("--regid=%1").arg(m_gid) << QStringLiteral("--init-groups") << QStringLiteral("--");
        command << QStringLiteral(RAVLO_BINARY_DIR "/bin/ravloctl") << QStringLiteral("--daemon-uid") << QStringLiteral("0")
                << args;
        return command;
    }

    Result run(bool asUser, const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        const QStringList command = clientCommand(asUser, args);
        p.start(command.first(), command.mid(1));
        p.waitForFinished(30000);
        Result r{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
                 QString::fromUtf8(p.readAllStandardError())};
        // All output of every client is kept per side, errors included, for the search for secrets
        // at the end. A process started without run, like the listener, has to add its output by
        // hand.
        m_seen[asUser] += r.out + r.err;
        return r;
    }

    QJsonValue json(const Result &r) const
    {
        // Answers can be bare values such as true or 20, which QJsonDocument does not take at the
        // top level, so the text is wrapped in an array: true becomes [true]. Output that is not
        // JSON gives an undefined value, which reads as an empty array, false or 0.
        return QJsonDocument::fromJson("[" + r.out.toUtf8() + "]").array().at(0);
    }

    Result call(bool asUser, const QString &member, const QStringList &args = {})
    {
        return run(asUser, QStringList{QStringLiteral("call"), member} + args);
    }

    static QString plan(const QString &id, const QString &secret, quint32 forgedUid)
    {
        // One secret gives three recognisable values: "usersecret" becomes usersecret-pw,
        // usersecret-token and, in base64, usersecret-pass. The forged uid is used both as the
        // plan's owner and as the device's creator.
        return QStringLiteral("{\"id\":\"%1\",\"Name\":\"%1\",\"UID\":%3,\"GID\":0,"
                              "\"DeviceInfo\":{\"classId\":\"test\",\"creatorUID\":%3,\"password\":\"%2-pw\","
                              "\"flickrToken\":\"%2-token\"},\"Password\":{\"$data\":\"%4\"}}")
            .arg(id, secret)
            .arg(forgedUid)
            .arg(QString::fromLatin1(QByteArray(secret.toUtf8() + "-pass").toBase64()));
    }

    TestSupport::TemporaryFolder m_folder;
    QProcess m_bus;
    QProcess m_daemon;
    QString m_address;
    QProcessEnvironment m_env;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    // The key is the asUser flag: true for the test user, false for root.
    QHash<bool, QString> m_seen; // everything each side's clients received
};

} // namespace

TEST_F(DaemonAccess, EachUserSeesAndControlsOnlyHisPlansAndNoSecretLeaves)
{
    ASSERT_NO_FATAL_FAILURE(startSessionBus());
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    if (IsSkipped())
        return;
    // The user listens to events while both users work.
    QProcess listener;
    listener.setProcessEnvironment(m_env);
    const QStringList listen = clientCommand(true, {QStringLiteral("listen"), QStringLiteral("300")});
    listener.start(listen.first(), listen.mid(1));
    ASSERT_TRUE(listener.waitForStarted());
    // QProcess waits on one channel at a time, and the greeting comes on standard error.
    listener.setReadChannel(QProcess::StandardError);
    QByteArray greeting;
    QDeadlineTimer started(30000);
    // Events sent before the listener has subscribed would be missed, so nothing is changed until
    // it says it is listening. The loop also ends when the process dies or after 30 seconds.
    while (!greeting.contains("listening") && !started.hasExpired() && listener.state() == QProcess::Running) {
        listener.waitForReadyRead(500);
        greeting += listener.readAllStandardError();
    }
    ASSERT_TRUE(greeting.contains("listening")) << greeting.toStdString();

    // Every call claims a wrong owner: the user claims uid 0, root claims 4242, and root's
    // settings name the test user. The last one matters for the listener, which must not hear of
    // those settings even though they carry its uid.
    for (const auto &[asUser, member, argument] :
         {std::tuple{true, QStringLiteral("AddBackupPlan"), plan(QStringLiteral("user-plan"), QStringLiteral("usersecret"), 0)},
          std::tuple{false, QStringLiteral("AddBackupPlan"), plan(QStringLiteral("root-plan"), QStringLiteral("rootsecret"), 4242)},
          std::tuple{false, QStringLiteral("UpdateGlobalSettings"), QStringLiteral("{\"Uid\":%1,\"Autodelete\":true}").arg(m_uid)}}) {
        const Result r = call(asUser, member, {argument});
        ASSERT_EQ(r.status, 0) << member.toStdString() << ": " << r.err.toStdString();
    }

    // Each sees his own plans (root sees all); forged owners are replaced by the caller's.
    const Result listed = call(true, QStringLiteral("RegisteredBackupPlans"));
    const QJsonArray userPlans = json(listed).toArray();
    // Two plans exist by now, so a single entry shows that the list is cut down to the caller's
    // own.
    ASSERT_EQ(userPlans.size(), 1) << listed.out.toStdString() << listed.err.toStdString();
    const QJsonObject userPlan = userPlans.at(0).toObject();
    EXPECT_EQ(userPlan.value(QStringLiteral("id")).toString(), QStringLiteral("user-plan"));
    // The plan was sent with UID and GID 0; both come back as the caller's.
    EXPECT_EQ(userPlan.value(QStringLiteral("UID")).toInteger(), qint64(m_uid));
    EXPECT_EQ(userPlan.value(QStringLiteral("GID")).toInteger(), qint64(m_gid));
    EXPECT_EQ(userPlan.value(QStringLiteral("DeviceInfo")).toObject().value(QStringLiteral("creatorUID")).toInteger(), qint64(m_uid));
    const QJsonArray rootPlans = json(call(false, QStringLiteral("RegisteredBackupPlans"))).toArray();
    EXPECT_EQ(rootPlans.size(), 2);
    for (const QJsonValue &p : rootPlans) {
        if (p.toObject().value(QStringLiteral("id")).toString() == QLatin1String("root-plan")) {
            // Root is held to the same rule: the 4242 it sent has been replaced by 0.
            EXPECT_EQ(p.toObject().value(QStringLiteral("UID")).toInteger(), 0);
        }
    }
    EXPECT_EQ(json(call(true, QStringLiteral("AllBackupPlanProperties"))).toObject().keys(), QStringList{QStringLiteral("user-plan")});

    // Another user's plan and machine-wide controls are refused, and nothing changes.
    const QList<QStringList> refused = {
        {QStringLiteral("BackupPlanInfoForId"), QStringLiteral("root-plan")},
        {QStringLiteral("BackupPlanPropertiesForId"), QStringLiteral("root-plan")},
        {QStringLiteral("RemoveBackupPlan"), QStringLiteral("root-plan")},
        {QStringLiteral("ModifyBackupPlanChangeSettings"), plan(QStringLiteral("root-plan"), QStringLiteral("x"), 0), QStringLiteral("true")},
        {QStringLiteral("VerifyBackupPlan"), QStringLiteral("root-plan")},
        {QStringLiteral("QueryFailedTransfers"), QStringLiteral("root-plan")},
        {QStringLiteral("NumberOfFailedFilesNoRetry"), QStringLiteral("root-plan")},
        {QStringLiteral("RestoreAllDeletedForBackupPlanAndFilter"), QStringLiteral("r1"), QStringLiteral("root-plan"), QStringLiteral("null")},
        {QStringLiteral("SearchKeywordInBackupPlanOptions"), QStringLiteral("r2"), QStringLiteral("k"), QStringLiteral("root-plan"), QStringLiteral("3")},
        {QStringLiteral("Pause")},
        {QStringLiteral("SetLogLevel"), QStringLiteral("10")},
        {QStringLiteral("AddBackupPlan"), plan(QStringLiteral("root-plan"), QStringLiteral("x"), 0)},
    };
    for (const QStringList &r : refused) {
        SCOPED_TRACE(r.first().toStdString());
        const Result result = call(true, r.first(), r.mid(1));
        // The exit status does not tell which error it was, so the error's name is looked for as
        // well. The last entry tries to add a plan under an id that already belongs to root.
        EXPECT_EQ(result.status, 2);
        EXPECT_TRUE(result.err.contains(QLatin1String("com.ravlo.KXRavlod.Error.AccessDenied"))
                    || result.err.contains(QLatin1String("com.ravlo.KXRavlod.Error.Refused")))
            << result.err.toStdString();
    }
    // Root asks again after all the attempts: both plans are still there, the daemon is not
    // paused, and the log level is 20 although 10 was sent.
    EXPECT_EQ(json(call(false, QStringLiteral("RegisteredBackupPlans"))).toArray().size(), 2);
    EXPECT_FALSE(json(call(false, QStringLiteral("IsPaused"))).toBool());
    EXPECT_EQ(json(call(false, QStringLiteral("LogLevel"))).toInteger(), 20);
    // The argument is 0, yet the settings that come back carry the caller's uid.
    EXPECT_EQ(json(call(true, QStringLiteral("QueryGlobalSettings"), {QStringLiteral("0")})).toObject().value(QStringLiteral("Uid")).toInteger(),
              qint64(m_uid));

    // A modify that carries the masked secrets keeps the stored ones.
    QJsonObject edited = userPlan;
    // The object is sent back just as the daemon delivered it, with only the name changed. The
    // stored password is compared after the daemon has stopped.
    edited.insert(QStringLiteral("Name"), QStringLiteral("renamed"));
    ASSERT_EQ(call(true, QStringLiteral("ModifyBackupPlanChangeSettings"),
                   {QString::fromUtf8(QJsonDocument(edited).toJson(QJsonDocument::Compact)), QStringLiteral("true")})
                  .status,
              0);
    EXPECT_EQ(json(call(true, QStringLiteral("BackupPlanInfoForId"), {QStringLiteral("user-plan")})).toObject().value(QStringLiteral("Name")).toString(),
              QStringLiteral("renamed"));

    // Collect what the user heard until the last expected event came (or a generous time).
    QString heard;
    listener.setReadChannel(QProcess::StandardOutput);
    QDeadlineTimer deadline(60000);
    // Waits for both texts, as the order in which they arrive is not fixed.
    while (!deadline.hasExpired()
           && !(heard.contains(QLatin1String("modifyBackupPlanNotification:succeeded:"))
                && heard.contains(QLatin1String("deviceFreeSpaceNotification:")))) {
        listener.waitForReadyRead(500);
        heard += QString::fromUtf8(listener.readAllStandardOutput());
    }
    QThread::msleep(300); // anything sent right after
    heard += QString::fromUtf8(listener.readAllStandardOutput());
    listener.terminate();
    listener.waitForFinished(10000);
    // Whatever the listener wrote between the last read and its end is still in the pipe.
    heard += QString::fromUtf8(listener.readAllStandardOutput());
    m_seen[true] += heard;
    EXPECT_TRUE(heard.contains(QLatin1String("addBackupPlanNotification:succeeded:")));
    EXPECT_TRUE(heard.contains(QLatin1String("user-plan")));
    EXPECT_TRUE(heard.contains(QLatin1String("deviceFreeSpaceNotification:")));
    EXPECT_TRUE(heard.contains(QLatin1String("modifyBackupPlanNotification:succeeded:")));
    // Nothing about root's plan or root's settings reached the user.
    EXPECT_FALSE(heard.contains(QLatin1String("root-plan"))) << heard.toStdString();
    // This event would belong to root's UpdateGlobalSettings call, the one that named the test
    // user.
    EXPECT_FALSE(heard.contains(QLatin1String("globalSettingsUpdatedNotification:")));

    // No secret, and no digest of one, reached any client.
    for (const QString &secret : {QStringLiteral("usersecret"), QStringLiteral("rootsecret")}) {
        // The same SHA-256 that the daemon stores for the plan's password, in base64, the form in
        // which binary data travels in the JSON.
        const QByteArray digest = QCryptographicHash::hash(secret.toUtf8() + "-pass", QCryptographicHash::Sha256).toBase64();
        // Root's clients are held to this too: being allowed to see every plan does not include
        // the secrets in it.
        for (bool side : {true, false}) {
            EXPECT_FALSE(m_seen[side].contains(secret + QStringLiteral("-pw")));
            EXPECT_FALSE(m_seen[side].contains(secret + QStringLiteral("-token")));
            EXPECT_FALSE(m_seen[side].contains(QString::fromLatin1(digest)));
        }
    }

    // The daemon stops cleanly on SIGTERM and the stored plans keep their secrets and owners.
    m_daemon.terminate();
    // The daemon has to be gone before its database files are read and opened from here.
    ASSERT_TRUE(m_daemon.waitForFinished(30000));
    EXPECT_EQ(m_daemon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_daemon.exitCode(), 0);
    // Account passwords are in the daemon's password store, not in its database.
    const QString masterDB = m_folder.filePath(QStringLiteral("root/var/lib/ravlo/DB/MasterDB.db"));
    // With SQLite's write-ahead log, recent changes may be in the -wal file and not yet in the
    // main one, so both are searched. A file that does not exist passes.
    for (const QString &file : {masterDB, masterDB + QStringLiteral("-wal")}) {
        QFile f(file);
        EXPECT_FALSE(f.open(QIODevice::ReadOnly) && f.readAll().contains("usersecret-pw")) << file.toStdString();
    }
    // The manager runs in this process, which m_env does not reach, so the root folder is set here
    // for as long as the plans are being loaded. The password checked below is not in the database
    // file, so it has to come from the store under this folder.
    qputenv("RAVLO_ROOT", QFile::encodeName(m_folder.filePath(QStringLiteral("root"))));
    RVMasterDBManager db(masterDB);
    const auto stored = db.loadBackupPlans();
    qunsetenv("RAVLO_ROOT");
    ASSERT_EQ(stored.size(), 2);
    const auto user = stored.value(QStringLiteral("user-plan"));
    EXPECT_EQ(user->uid(), quint32(m_uid));
    // The name from the modify call and the original password are found together: the edit was
    // saved without overwriting the secret with its mask.
    EXPECT_EQ(user->name(), QStringLiteral("renamed"));
    EXPECT_EQ(PlistValue::toString(user->deviceSettings().value(QStringLiteral("password"))), QStringLiteral("usersecret-pw"));
    // The hash is taken over the decoded bytes, not over the base64 text that was sent.
    EXPECT_EQ(user->hashedPassword(), QCryptographicHash::hash("usersecret-pass", QCryptographicHash::Sha256));
}

// The shipped bus policy on a bus that otherwise behaves like the system bus: only root may own
// the daemon's name, every user may call it and hears its broadcasts.
TEST_F(DaemonAccess, ShippedPolicyLetsOnlyRootOwnTheName)
{
    // The base rules let nobody own a name or send method calls, apart from calls to the bus
    // itself. In D-Bus policies later rules win over earlier ones, so what is possible beyond that
    // comes from the policy file included at the end.
    ASSERT_NO_FATAL_FAILURE(startBus(
        QStringLiteral("<type>system</type><policy context=\"default\"><allow user=\"*\"/><deny own=\"*\"/>"
                       "<deny send_type=\"method_call\"/><allow send_type=\"signal\"/>"
                       "<allow send_requested_reply=\"true\" send_type=\"method_return\"/>"
                       "<allow send_requested_reply=\"true\" send_type=\"error\"/>"
                       "<allow receive_type=\"method_call\"/><allow receive_type=\"method_return\"/>"
                       "<allow receive_type=\"error\"/><allow receive_type=\"signal\"/>"
                       "<allow send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus\"/>"
                       "</policy><include>%1</include>")
            .arg(QStringLiteral(RAVLO_SOURCE_DIR "/packaging/com.ravlo.KXRavlod.conf"))));

    // A daemon started by the user cannot take the name.
    const QString userRoot = m_folder.filePath(QStringLiteral("user-root"));
    QDir().mkpath(userRoot);
    // The folder was made by root; handing it to the user rules out missing write access as the
    // reason why the daemon ends.
    ASSERT_EQ(::chown(QFile::encodeName(userRoot).constData(), m_uid, m_gid), 0);
    QProcess userDaemon;
    QProcessEnvironment env = m_env;
    env.insert(QStringLiteral("RAVLO_ROOT"), userRoot);
    userDaemon.setProcessEnvironment(env);
    const QStringList command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(m_uid),
                                            QStringLiteral("--regid=%1").arg(m_gid), QStringLiteral("--init-groups"),
                                            QStringLiteral("--"), QStringLiteral(RAVLO_BINARY_DIR "/bin/KXRavlod")};
    userDaemon.start(command.first(), command.mid(1));
    // This daemon is expected to give up by itself, so there is no terminate. Exit code and
    // message together show that it was the name it failed to get.
    ASSERT_TRUE(userDaemon.waitForFinished(20000));
    EXPECT_NE(userDaemon.exitCode(), 0);
    EXPECT_TRUE(userDaemon.readAllStandardError().contains("is taken"));
    // Nobody may hold the name now, so even root's short wait has to fail.
    EXPECT_NE(run(false, {QStringLiteral("wait"), QStringLiteral("0.5")}).status, 0);

    // Root's daemon takes it, and the user may call it.
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    if (IsSkipped())
        return;
    const Result answer = call(true, QStringLiteral("IsInitializationDone"));
    EXPECT_EQ(answer.status, 0) << answer.err.toStdString();
    EXPECT_TRUE(json(answer).toBool());
    EXPECT_EQ(call(true, QStringLiteral("AddBackupPlan"), {plan(QStringLiteral("p"), QStringLiteral("s"), 0)}).status, 0);
    // The plan was accepted from an ordinary user and is listed for him, so calls with arguments
    // and their replies pass the policy as well.
    EXPECT_EQ(json(call(true, QStringLiteral("RegisteredBackupPlans"))).toArray().size(), 1);
}
