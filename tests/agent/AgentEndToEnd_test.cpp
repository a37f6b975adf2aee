// The agent as a user meets it: the real daemon in user mode on the program's private bus, a
// notification server beside it, a plan of an ordinary account backing up, restoring, failing a
// file, losing its destination, and the daemon going away and coming back.

#include "agent/RVAgentController.h"
#include "agent/RVGrowlNotificationCenter.h"
#include "agent/RVStatusItemMenu.h"
#include "app/Core/RVDaemonEvents.h"
#include "app/Core/RVDaemonProxy.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/info/RVPlanError.h"
#include "platform/values/RVJsonForms.h"
#include "tests/agent/AgentTestSession.h"
#include "tests/agent/NotificationServer.h"
#include "tests/support/BusTestSupport.h"
#include "tests/support/DaemonClient.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <tuple>
#include <unistd.h>

namespace {

// Goes into the DeviceInfo of every plan made here, the one on a mounted tmpfs included; only
// mountPath and the destination directory tell those plans apart.
const QString kInternalDisk = QStringLiteral("4F6FC943-1279-4D3B-A11C-846958998D0B");

} // namespace

// The daemon and the notification server live across the tests, while the folder and the agent are
// new for each one. No test removes its plan from the daemon, so each uses its own id, and checks
// on notices either match the plan's name or compare with a count taken earlier.
class AgentEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp leaves out the test body but still runs TearDown, which then resets an
        // empty pointer. Root is also what the chown calls and the tmpfs mount below depend on.
        if (!TestSupport::runningAsRoot())
            GTEST_SKIP() << "needs root to run the plan's owner under a second uid";
        TestSupport::DaemonSession &session = AgentTest::session();
        // Starts the daemon for the first test and again after a test that left it stopped. The
        // variable is set first because a process gets its environment when it starts.
        if (session.daemon().state() == QProcess::NotRunning) {
            session.setEnvironment(QStringLiteral("RAVLO_CONNECTION_CHECK_MS"), QStringLiteral("300"));
            ASSERT_EQ(session.startDaemon(), QString());
        }
        // Started once and kept for the whole program, so its list of calls keeps growing from
        // test to test.
        if (!s_server) {
            s_server = new NotificationServer;
            ASSERT_EQ(s_server->start(session.environment(), QDBusConnection::sessionBus()), QString());
        }
        const auto owner = TestSupport::testAccount("ravloagenttest");
        ASSERT_TRUE(owner);
        m_owner = *owner;
        ::chmod(m_folder.path().toLocal8Bit().constData(), 0755);
        // mkpath creates these as root, and the chown hands them to the account that owns the
        // plan. m_destination is still empty here, so a test that sets it later has to prepare
        // that folder itself.
        for (const QString &folder : {source(), destination(), target()}) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_EQ(::chown(folder.toLocal8Bit().constData(), m_owner.uid, m_owner.gid), 0);
        }
        // Set before the agent exists, so that the short interval already applies to its first
        // attempts to reach the daemon.
        RVDaemonProxy::sharedInstance().setReconnectInterval(200);
        RVAgentController::Settings settings;
        settings.clientProgram = QStringLiteral("/bin/true");
        m_agent = std::make_unique<RVAgentController>(RVGrowlNotificationCenter::sharedGrowlNotificationCenter(), settings);
        ASSERT_TRUE(BusTestSupport::waitUntil([this] { return m_agent->isConnectedToRavlod(); }, 20000));
    }

    // Destroys the agent while the temporary folder still exists. Connections that a test made
    // with the agent as their context end here too, before anything can call lambdas that hold
    // references to the test's finished locals.
    void TearDown() override { m_agent.reset(); }

    QString source() const { return m_folder.filePath(QStringLiteral("src")); }
    // addPlan reads this once, when it builds the plan, so m_destination has to be set before that
    // call.
    QString destination() const { return m_destination.isEmpty() ? m_folder.filePath(QStringLiteral("dest")) : m_destination; }
    QString target() const { return m_folder.filePath(QStringLiteral("target")); }

    // Writing a name that exists replaces its content, which is how the tests give the daemon a
    // new version of a file to upload. A failed ASSERT in this helper, as in addPlan, returns from
    // the helper and not from the test that called it.
    void write(const QString &name, const QByteArray &data, bool ownersFile = true)
    {
        const QString path = source() + QLatin1Char('/') + name;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
        file.close();
        if (ownersFile)
            ASSERT_EQ(::chown(path.toLocal8Bit().constData(), m_owner.uid, m_owner.gid), 0);
        else
            ::chmod(path.toLocal8Bit().constData(), 0600);
    }

    // Builds the plan as JSON, hands it to the daemon as the owner and returns once the agent
    // lists it. Callers can therefore use the agent's view of the plan at once, but its first
    // backup may still be running or not yet begun.
    void addPlan(const QString &id, const QByteArray &password = {})
    {
        QJsonObject device{{QStringLiteral("classId"), kInternalDisk},
                                 {QStringLiteral("mountPath"), m_mountPath},
                                 {QStringLiteral("destinationDirectory"), destination()},
                                 {QStringLiteral("doNotUseRavloPathComponent"), true}};
        // The name is derived from the id: "told" gives "Plan told", which the tests look for in
        // the notices and in the path on the destination.
        QJsonObject plan{{QStringLiteral("id"), id},
                               {QStringLiteral("Name"), QStringLiteral("Plan ") + id},
                               {QStringLiteral("DeviceInfo"), device},
                               {QStringLiteral("InclusionFilters"),
                                QJsonArray{RVJsonForms::toJson(RVDirectoryFilter::directoryFilterWithDirectory(source())->toDictionary(false))}},
                               {QStringLiteral("ExclusionFilters"), QJsonArray{}}};
        // A password makes the plan a secure one.
        if (!password.isEmpty()) {
            device.insert(QStringLiteral("isSecure"), true);
            // The plan holds its own copy of device from above, so the isSecure flag reaches it
            // only by inserting the changed object again.
            plan.insert(QStringLiteral("DeviceInfo"), device);
            plan.insert(QStringLiteral("Password"), RVJsonForms::toJson(password));
        }
        const auto r = AgentTest::session().call(m_owner, QStringLiteral("AddBackupPlan"),
                                                 {QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact))});
        ASSERT_EQ(r.status, 0) << qPrintable(r.err);
        // The daemon's answer goes to the caller of AddBackupPlan; the agent learns of the plan
        // over its own connection, possibly later.
        ASSERT_TRUE(BusTestSupport::waitUntil([&] { return m_agent->registeredBackupPlans().contains(id); }, 20000));
    }

    static NotificationServer *s_server;
    TestSupport::TemporaryFolder m_folder;
    TestSupport::Account m_owner;
    std::unique_ptr<RVAgentController> m_agent;
    // Empty stands for the dest folder inside m_folder.
    QString m_destination;
    // Has to be the mount point that holds destination(): "/" for the default folder, the volume's
    // own path when a test mounts one.
    QString m_mountPath = QStringLiteral("/");
};

NotificationServer *AgentEndToEnd::s_server = nullptr;

TEST_F(AgentEndToEnd, FollowsTheDaemonThroughARestart)
{
    // The same QAction is read again after the daemon goes and after it returns, so the menu has
    // to change this entry in place and not replace it.
    QAction *service = m_agent->menuItem(RVStatusItemMenu::StartStopService);
    EXPECT_EQ(service->text(), QStringLiteral("Stop Background Service"));
    for (int tag : {RVStatusItemMenu::RestoreFiles, RVStatusItemMenu::AutoDelete, RVStatusItemMenu::PauseAllBackups})
        EXPECT_TRUE(m_agent->menuItem(tag)->isEnabled()) << tag;
    // Gives the agent a plan to lose with the connection and to find again after it.
    addPlan(QStringLiteral("restart"));

    AgentTest::session().killDaemon();
    // The agent notices the loss through its event loop, so the menu is read only after this wait.
    ASSERT_TRUE(BusTestSupport::waitUntil([this] { return !m_agent->isConnectedToRavlod(); }, 20000));
    EXPECT_EQ(service->text(), QStringLiteral("Start Background Service"));
    for (int tag : {RVStatusItemMenu::RestoreFiles, RVStatusItemMenu::AutoDelete, RVStatusItemMenu::PauseAllBackups})
        EXPECT_FALSE(m_agent->menuItem(tag)->isEnabled()) << tag;
    EXPECT_TRUE(m_agent->registeredBackupPlans().isEmpty());
    // Events that arrive while the daemon is away touch nothing that went with it.
    m_agent->addBackupPlanNotification(QStringLiteral("restart"), true);
    // Names a plan the agent no longer lists and a file that was never written; the handler must
    // cope with both.
    m_agent->fileTransferNotification(QStringLiteral("restart"), {{QStringLiteral("FilePath"), source() + QStringLiteral("/x")}});
    m_agent->postNotificationsIfNecessary();
    EXPECT_TRUE(m_agent->registeredBackupPlans().isEmpty());

    ASSERT_EQ(AgentTest::session().startDaemon(), QString());
    ASSERT_TRUE(BusTestSupport::waitUntil([this] { return m_agent->isConnectedToRavlod(); }, 20000));
    EXPECT_EQ(service->text(), QStringLiteral("Stop Background Service"));
    // No plan is added after the restart: the daemon has to bring it back from its own stored
    // settings, and the agent has to ask for it again. The list maps the id to the name, here
    // "restart" to "Plan restart".
    EXPECT_TRUE(BusTestSupport::waitUntil([this] { return m_agent->registeredBackupPlans().contains(QStringLiteral("restart")); }));
    EXPECT_EQ(m_agent->registeredBackupPlans().value(QStringLiteral("restart")), QStringLiteral("Plan restart"));
}

TEST_F(AgentEndToEnd, ABackupGivesOneBubblePerPlanReplacedFileAfterFile)
{
    // Written before the plan exists, so that its first scan can find all three.
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        write(QString::fromLatin1(name), QByteArray(200000, 'x'));
    addPlan(QStringLiteral("backup"));
    // Matches the start and the end of the text, so that bubbles for plans left by other tests are
    // not counted.
    const auto transfers = [] {
        QList<NotifyCall> found;
        for (const NotifyCall &call : s_server->notifyCalls())
            if (call.body.startsWith(QLatin1String("safeguarding ")) && call.body.endsWith(QLatin1String(" to Plan backup")))
                found.append(call);
        return found;
    };
    ASSERT_TRUE(BusTestSupport::waitUntil([&] { return !transfers().isEmpty(); }, 60000));
    // Asks the daemon anew on each call. A plan that is not listed gives an empty map, whose
    // counts read as 0, so the waits below simply go on.
    const auto properties = [] {
        return RVDaemonProxy::sharedInstance().call(QStringLiteral("AllBackupPlanProperties")).value.toMap().value(QStringLiteral("backup")).toMap();
    };
    ASSERT_TRUE(BusTestSupport::waitUntil([&] { return properties().value(QStringLiteral("StoredFilesCount")).toLongLong() >= 3; }, 60000));
    // The stored count can reach 3 before the last bubble has arrived. Without this pause the
    // upper limit below could be checked too early to catch one too many.
    BusTestSupport::spin(500);
    // One bubble per file at most (progress events do not add any), each after the first
    // replacing the plan's bubble.
    const QList<NotifyCall> sent = transfers();
    EXPECT_LE(sent.size(), 3);
    // In the desktop notification protocol a replaces id of 0 asks for a new bubble, and any other
    // value names the bubble to be replaced. So the first call must carry 0 and the later ones
    // must not.
    EXPECT_EQ(sent.first().replacesId, 0u);
    for (int i = 1; i < sent.size(); ++i)
        EXPECT_NE(sent.at(i).replacesId, 0u) << qPrintable(sent.at(i).body);
    for (const NotifyCall &call : sent)
        EXPECT_EQ(call.summary, QStringLiteral("Ravlo Backup"));

    // While the application's main window has the focus, transfers tell nothing.
    m_agent->ravloBrevaneDidBecomeFocused();
    // Counts calls of every kind, so the comparison at the end demands complete silence and not
    // just the absence of transfer bubbles.
    const int before = s_server->notifyCalls().size();
    write(QStringLiteral("d.txt"), QByteArray(1000, 'y'));
    // The fourth stored file proves that a transfer did take place while the window had the focus;
    // silence without it would prove nothing.
    ASSERT_TRUE(BusTestSupport::waitUntil([&] { return properties().value(QStringLiteral("StoredFilesCount")).toLongLong() >= 4; }, 60000));
    BusTestSupport::spin(300);
    EXPECT_EQ(s_server->notifyCalls().size(), before);
}

TEST_F(AgentEndToEnd, ARestoreAndAFailedTransferAreTold)
{
    // These count the events as they reach this process, apart from the notices. That tells a lost
    // event from one the agent received but did not report.
    int restoreEvents = 0;
    int failureEvents = 0;
    QObject::connect(&RVDaemonEvents::sharedInstance(), &RVDaemonEvents::restoreCompletedNotification, m_agent.get(),
                     [&] { ++restoreEvents; });
    QObject::connect(&RVDaemonEvents::sharedInstance(), &RVDaemonEvents::addedFailedTransferNotification, m_agent.get(),
                     [&] { ++failureEvents; });
    write(QStringLiteral("a.txt"), "first");
    // Stays untouched by the damage below, so that the restores have an intact file to bring back.
    write(QStringLiteral("b.txt"), "kept");
    // A secure plan: a version list the destination damaged cannot be made again from the
    // ciphered copies, so the next upload of that file fails for good.
    addPlan(QStringLiteral("told"), QByteArray::fromHex("5a0c3e91b27d48f6a1e3c5b79d2f4086e1b3c5d7f90a2b4c6d8e0f1a3b5c7d9e"));
    const auto properties = [] {
        return RVDaemonProxy::sharedInstance().call(QStringLiteral("AllBackupPlanProperties")).value.toMap().value(QStringLiteral("told")).toMap();
    };
    // Both files have to be stored first, because the version list that is replaced below exists
    // only after a.txt has been uploaded.
    ASSERT_TRUE(BusTestSupport::waitUntil([&] { return properties().value(QStringLiteral("StoredFilesCount")).toLongLong() >= 2; }, 60000));

    // A folder in place of a.txt's version list on the destination: its next upload fails and
    // the agent says so.
    const QString list = destination() + QStringLiteral("/Plan told") + source() + QStringLiteral("/.Ravlo a.txt.plist");
    ASSERT_TRUE(QFile::exists(list)) << qPrintable(list);
    ASSERT_TRUE(QFile::remove(list));
    // A folder under the same name can be neither read as a list nor overwritten by a file, so the
    // failure does not depend on permissions.
    ASSERT_TRUE(QDir().mkdir(list));
    write(QStringLiteral("a.txt"), "second");
    EXPECT_TRUE(BusTestSupport::waitUntil([&] { return failureEvents > 0; }, 60000));
    EXPECT_TRUE(BusTestSupport::waitUntil(
        [] { return !s_server->callsWith(QStringLiteral("transfer of a.txt to Plan told failed")).isEmpty(); }));
    // Clears the obstacle before the restores, one of which covers the whole source folder.
    QDir(list).removeRecursively();

    // A restore made by the application (another connection of the owner) reaches the agent.
    TestSupport::DaemonClient client(AgentTest::session(), m_owner);
    ASSERT_TRUE(client.isReady());
    // The second value identifies the request and comes back in its event. R1, R-folder and R2
    // differ so that a wait cannot be satisfied by the event of an earlier restore.
    client.call({QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForBackupPlan"), QStringLiteral("R1"),
                 QJsonArray{source() + QStringLiteral("/b.txt")}, target(), QStringLiteral("told")});
    ASSERT_TRUE(client.waitForEvent(QStringLiteral("restoreCompletedNotification"), QStringLiteral("R1"))) << qPrintable(client.heard());
    // The client and the agent listen on separate connections, so the event the client has just
    // seen may still be on its way to the agent.
    ASSERT_TRUE(BusTestSupport::waitUntil([&] { return restoreEvents > 0; }, 10000));
    // The notice names the restored item, not the folder it went to.
    ASSERT_TRUE(BusTestSupport::waitUntil([] { return !s_server->callsWith(QStringLiteral("b.txt restored from Plan told")).isEmpty(); }))
        << qPrintable(client.heard());
    // A whole folder: its name.
    client.call({QStringLiteral("RecursiveRestoreFromPathToPathForBackupPlanAndFilterSnapshotDateOptionsDontRestoreOtherVersionFiles"),
                 QStringLiteral("R-folder"), source(), target() + QStringLiteral("/tree"), QStringLiteral("told"), QJsonValue(),
                 QJsonValue(), 10, QJsonObject(), QJsonObject()});
    ASSERT_TRUE(client.waitForEvent(QStringLiteral("restoreCompletedNotification"), QStringLiteral("R-folder")));
    ASSERT_TRUE(BusTestSupport::waitUntil([] { return !s_server->callsWith(QStringLiteral("src restored from Plan told")).isEmpty(); }))
        << qPrintable(client.heard());
    // The first restore went to target and the second to target/tree. Neither folder may appear as
    // the restored item.
    EXPECT_TRUE(s_server->callsWith(QStringLiteral("target restored from")).isEmpty());
    EXPECT_TRUE(s_server->callsWith(QStringLiteral("tree restored from")).isEmpty());

    // While the application's restore window has the focus, a restore tells nothing.
    m_agent->restoreWindowDidBecomeFocused();
    client.call({QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForBackupPlan"), QStringLiteral("R2"),
                 QJsonArray{source() + QStringLiteral("/b.txt")}, target() + QStringLiteral("/again"), QStringLiteral("told")});
    ASSERT_TRUE(client.waitForEvent(QStringLiteral("restoreCompletedNotification"), QStringLiteral("R2")));
    ASSERT_TRUE(BusTestSupport::waitUntil([&] { return restoreEvents > 1; }));
    BusTestSupport::spin(300);
    // The two are b.txt from R1 and src from the folder restore; a notice for R2 would make it 3.
    EXPECT_EQ(s_server->callsWith(QStringLiteral("restored from Plan told")).size(), 2);
}

TEST_F(AgentEndToEnd, ADisconnectedDestinationIsToldEveryTwentyFourthLook)
{
    // The destination is a volume of its own, which then goes away.
    const QString disk = m_folder.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(disk));
    // Mode 0777 lets the plan's owner write to the volume, whose root would otherwise belong to
    // root alone; the chown in SetUp covered only the default folders.
    ASSERT_EQ(QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                          QStringLiteral("size=16m,mode=0777"), QStringLiteral("tmpfs"), disk}),
              0);
    // Unmounts on every way out of the test, a failed ASSERT included, and before the fixture
    // removes m_folder. The result is ignored, so running it after the test's own umount does not
    // matter.
    struct Unmount {
        QString path;
        ~Unmount() { QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), path}); }
    } unmount{disk};
    // Both are set before addPlan, which copies them into the plan.
    m_destination = disk;
    m_mountPath = disk;
    write(QStringLiteral("a.txt"), "first");
    addPlan(QStringLiteral("away"));
    const auto properties = [] {
        return RVDaemonProxy::sharedInstance().call(QStringLiteral("AllBackupPlanProperties")).value.toMap().value(QStringLiteral("away")).toMap();
    };
    // Up to date before the volume goes: a plan whose upload pass the removal cuts short stays
    // "transferring", and scans wait for that pass, so b.txt would never be counted as waiting.
    ASSERT_TRUE(BusTestSupport::waitUntil(
        [&] {
            // The three values come from one answer and so describe the same moment; separate
            // calls could mix the states before and after a pass.
            const QVariantMap p = properties();
            return p.value(QStringLiteral("StoredFilesCount")).toLongLong() > 0 && p.value(QStringLiteral("BackupState")).toInt() == 2
                   && p.value(QStringLiteral("PendingFilesCount")).toLongLong() == 0;
        },
        60000));
    // The lazy unmount takes the volume out of the tree even if the daemon still has files open
    // there, where a plain one would fail as busy. The empty directory stays, so the destination's
    // path still exists without the volume.
    ASSERT_EQ(QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), disk}), 0);
    write(QStringLiteral("b.txt"), "second");
    const auto disconnected = [&] {
        const QVariantMap p = properties();
        // An empty map would read as not connected, because a missing value converts to false; the
        // first check rules that out. The pending count has to rise as well, which b.txt brings
        // about.
        return !p.isEmpty() && !p.value(QStringLiteral("Connected")).toBool() && p.value(QStringLiteral("PendingFilesCount")).toLongLong() > 0;
    };
    ASSERT_TRUE(BusTestSupport::waitUntil(disconnected, 30000))
        << qPrintable(QString::fromUtf8(QJsonDocument::fromVariant(properties()).toJson()));

    const QString text = QStringLiteral("One of the devices you are backing up to is disconnected.");
    const int before = s_server->callsWith(text).size();
    // Runs from 1 to 23, so 23 looks pass without a word and the single call after the check is
    // the twenty-fourth.
    for (int look = 1; look < 24; ++look)
        m_agent->postNotificationsIfNecessary();
    // Notices travel over the bus, so silence means something only after the event loop has had
    // time to deliver one.
    BusTestSupport::spin(300);
    EXPECT_EQ(s_server->callsWith(text).size(), before);
    m_agent->postNotificationsIfNecessary();
    ASSERT_TRUE(BusTestSupport::waitUntil([&] { return s_server->callsWith(text).size() == before + 1; }))
        << qPrintable(QString::fromUtf8(QJsonDocument::fromVariant(properties()).toJson()));

    // With notices off nothing is counted or told.
    m_agent->selectMenuItem(RVStatusItemMenu::DoNotShowNotifications);
    EXPECT_EQ(m_agent->menuItem(RVStatusItemMenu::DoNotShowNotifications)->text(), QStringLiteral("Enable Notifications"));
    // Thirty looks are more than the 24 that brought the last notice, so one would be due again if
    // they were still counted.
    for (int look = 0; look < 30; ++look)
        m_agent->postNotificationsIfNecessary();
    BusTestSupport::spin(300);
    EXPECT_EQ(s_server->callsWith(text).size(), before + 1);
    m_agent->selectMenuItem(RVStatusItemMenu::DoNotShowNotifications);
}

// The daemon found its plan settings damaged at start and took them from their last copy: the
// plan carries on, and the user is told once, not at every look.
TEST_F(AgentEndToEnd, PlanSettingsRestoredFromTheirCopyAreToldOnce)
{
    addPlan(QStringLiteral("restored"));
    ASSERT_TRUE(AgentTest::session().stopDaemon()); // a clean stop keeps the copy
    ASSERT_TRUE(BusTestSupport::waitUntil([this] { return !m_agent->isConnectedToRavlod(); }, 20000));
    QString master;
    // Searches the whole session folder, so the test does not depend on where the daemon keeps its
    // database.
    QDirIterator it(AgentTest::session().root(), {QStringLiteral("MasterDB.db")}, QDir::Files, QDirIterator::Subdirectories);
    if (it.hasNext())
        master = it.next();
    ASSERT_FALSE(master.isEmpty());
    // Without this copy the daemon would have nothing to recover from, and the waits below would
    // fail for a less obvious reason.
    ASSERT_TRUE(QFileInfo::exists(master + QStringLiteral(".backup")));
    // Done while the daemon is stopped, so that it cannot write over the damage. Cutting the file
    // to half its size leaves it present but incomplete, which is a different case from a missing
    // one.
    ASSERT_TRUE(QFile::resize(master, QFileInfo(master).size() / 2));
    ASSERT_EQ(AgentTest::session().startDaemon(), QString());
    ASSERT_TRUE(BusTestSupport::waitUntil([this] { return m_agent->isConnectedToRavlod(); }, 20000));
    ASSERT_TRUE(BusTestSupport::waitUntil([this] { return m_agent->registeredBackupPlans().contains(QStringLiteral("restored")); }, 20000));
    // BackupPlanErrors is a set of bits, so the wait tests a single flag with & and accepts others
    // beside it.
    const auto errors = [] {
        return RVDaemonProxy::sharedInstance().call(QStringLiteral("AllBackupPlanProperties")).value.toMap()
            .value(QStringLiteral("restored")).toMap().value(QStringLiteral("BackupPlanErrors")).toLongLong();
    };
    ASSERT_TRUE(BusTestSupport::waitUntil([&] { return (errors() & RVPlanError::SettingsRecovered) != 0; }, 20000)) << errors();

    const QString text = QStringLiteral("The settings of one of your backup plans were damaged and have been restored from "
                                        "their last copy. Please check that plan's settings.");
    const int before = s_server->callsWith(text).size();
    m_agent->postNotificationsIfNecessary();
    ASSERT_TRUE(BusTestSupport::waitUntil([&] { return s_server->callsWith(text).size() == before + 1; }));
    // The test does nothing to clear the error between these looks, so the silence has to come
    // from the agent remembering that it has told the user.
    for (int look = 0; look < 3; ++look)
        m_agent->postNotificationsIfNecessary();
    BusTestSupport::spin(300);
    EXPECT_EQ(s_server->callsWith(text).size(), before + 1);
}

// The agent of an ordinary account (no administrator) offers to pause every plan; the daemon
// refuses, and the user is told so instead of nothing happening. The agent runs in this very
// program started again under that account (the inner case below).
TEST_F(AgentEndToEnd, APauseTheDaemonRefusesAnOrdinaryAccountIsTold)
{
    // The inner program cannot write to root's home, so it gets one that its account owns; the
    // variables below point its configuration, data and runtime folders there as well.
    const QString home = m_folder.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_EQ(::chown(home.toLocal8Bit().constData(), m_owner.uid, m_owner.gid), 0);
    // Starting from the session's environment leads the inner agent to the same bus and daemon as
    // this program.
    QProcessEnvironment env = AgentTest::session().environment();
    env.insert(QString::fromLatin1(AgentTest::kInnerRun), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    env.insert(QStringLiteral("RAVLO_BUS"), QStringLiteral("session"));
    env.insert(QStringLiteral("RAVLO_SYSTEMD_BUS"), QStringLiteral("session"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A leak report would make a sanitized build exit with a nonzero status and fail the exit code
    // check below.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    QProcess inner;
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    // The first entry is the program to start and the rest are its arguments. The inner case has
    // the DISABLED_ prefix, so the filter alone would not run it.
    const QStringList command = TestSupport::DaemonSession::asAccount(
        m_owner, QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=AgentOfAnOrdinaryAccount.*")});
    inner.start(command.first(), command.mid(1));
    ASSERT_TRUE(inner.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(inner.readAll());
    EXPECT_EQ(inner.exitCode(), 0) << qPrintable(out);
    // A filter that matches nothing also exits with 0, so the output has to show that one test
    // really ran.
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << qPrintable(out);
    EXPECT_EQ(s_server->callsWith(QStringLiteral("Only an administrator can pause all backups.")).size(), 1);
    // Asked over this program's own connection: the refusal must have left the daemon running its
    // plans, not just produced a notice.
    EXPECT_FALSE(RVDaemonProxy::sharedInstance().isPaused());
}

// Run only by the case above, as an ordinary account.
TEST(AgentOfAnOrdinaryAccount, DISABLED_PauseAllBackupsIsAnsweredWithANotice)
{
    // Stops the case when disabled tests are switched on in an ordinary run, where the account and
    // environment prepared by the outer case are absent.
    ASSERT_TRUE(AgentTest::isInnerRun());
    ASSERT_NE(::getuid(), 0u);
    RVDaemonProxy::sharedInstance().setReconnectInterval(200);
    RVAgentController::Settings settings;
    settings.clientProgram = QStringLiteral("/bin/true");
    // Makes its own agent because the fixture would skip here: it needs root.
    RVAgentController agent(RVGrowlNotificationCenter::sharedGrowlNotificationCenter(), settings);
    ASSERT_TRUE(BusTestSupport::waitUntil([&] { return agent.isConnectedToRavlod(); }, 20000));
    QAction *pause = agent.menuItem(RVStatusItemMenu::PauseAllBackups);
    // The entry is open to an ordinary account too, so the refusal has to come from the daemon's
    // answer.
    ASSERT_TRUE(pause->isEnabled());
    EXPECT_EQ(pause->text(), QStringLiteral("Pause All Backups"));
    NotificationServer server;
    // The outer case already has a server running on this bus, so this one attaches and does not
    // start another.
    server.attach(QDBusConnection::sessionBus());
    agent.selectMenuItem(RVStatusItemMenu::PauseAllBackups);
    EXPECT_TRUE(BusTestSupport::waitUntil(
        [&] { return !server.callsWith(QStringLiteral("Only an administrator can pause all backups.")).isEmpty(); }, 30000));
    EXPECT_EQ(pause->text(), QStringLiteral("Pause All Backups"));
}

TEST_F(AgentEndToEnd, StartAndStopGoToSystemdAsOneJobEachFollowedToItsEnd)
{
    // The entry stops the service while the agent is connected and starts it while it is not.
    // Only the job's end counts: a start the manager accepts but whose job fails is a failure.
    struct Case {
        const char *mode;
        // Decides what the entry asks for: a stop while connected, a start while not.
        bool connected;
        bool ok;
        const char *call;
        const char *notice; // nullptr: none
    };
    // The connected rows come first, because the last one kills the daemon and it is started again
    // only after the loop.
    const Case cases[] = {
        {"refuses", true, false, "StopUnit KXRavlod.service replace", "The background service could not be stopped"},
        {"stops", true, true, "StopUnit KXRavlod.service replace", nullptr},
        {"start-fails", false, false, "StartUnit KXRavlod.service replace", "The background service could not be started"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        if (!c.connected) {
            AgentTest::session().killDaemon();
            ASSERT_TRUE(BusTestSupport::waitUntil([this] { return !m_agent->isConnectedToRavlod(); }, 20000));
        }
        // One log per row, so that the jobs counted below belong to this row alone.
        const QString log = m_folder.filePath(QStringLiteral("systemd-%1.log").arg(QString::fromLatin1(c.mode)));
        QProcess systemd;
        systemd.setProcessEnvironment(AgentTest::session().environment());
        systemd.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/systemd_manager.py"), QString::fromLatin1(c.mode), log});
        // The first output is taken as the sign that the manager is up; a request made earlier
        // might find nobody to answer it.
        ASSERT_TRUE(systemd.waitForReadyRead(20000));
        QList<std::tuple<bool, bool, QString>> answers;
        auto connection = QObject::connect(m_agent.get(), &RVAgentController::serviceRequestAnswered, m_agent.get(),
                                           [&](bool start, bool ok, const QString &error) { answers.append({start, ok, error}); });
        const qsizetype noticesBefore = c.notice ? s_server->callsWith(QString::fromLatin1(c.notice)).size() : 0;

        m_agent->selectMenuItem(RVStatusItemMenu::StartStopService);
        // Follows without a return to the event loop, so the first request cannot have been
        // answered yet.
        m_agent->selectMenuItem(RVStatusItemMenu::StartStopService); // a second press while the first runs: ignored
        ASSERT_TRUE(BusTestSupport::waitUntil([&] { return answers.size() == 1; }, 30000));
        // The agent outlives this row, but the lambda refers to the row's own list of answers, so
        // the connection must not stay.
        QObject::disconnect(connection);
        // A start is expected exactly when the agent was not connected: "start-fails" has
        // connected false and so expects true here.
        EXPECT_EQ(std::get<0>(answers.at(0)), !c.connected);
        EXPECT_EQ(std::get<1>(answers.at(0)), c.ok) << qPrintable(std::get<2>(answers.at(0)));
        if (c.notice) {
            EXPECT_FALSE(std::get<2>(answers.at(0)).isEmpty());
            EXPECT_TRUE(BusTestSupport::waitUntil(
                [&] { return s_server->callsWith(QString::fromLatin1(c.notice)).size() > noticesBefore; }));
        }
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString calls = QString::fromUtf8(file.readAll());
        // The added newline ties the match to the end of a log line, so a call with anything after
        // "replace" does not count.
        EXPECT_EQ(calls.count(QString::fromLatin1(c.call) + QLatin1Char('\n')), 1) << qPrintable(calls);
        // Counts both kinds of job, so a second press that got through would give 2 even if it
        // asked for the opposite.
        EXPECT_EQ(calls.count(QStringLiteral("StartUnit")) + calls.count(QStringLiteral("StopUnit")), 1)
            << "one job only: " << qPrintable(calls);
        // Ended and waited for, so that the next row's manager does not meet this one on the bus.
        systemd.terminate();
        systemd.waitForFinished(20000);
    }
    // Leaves a running daemon behind after the last row killed it.
    EXPECT_EQ(AgentTest::session().startDaemon(), QString());
}
