// The process's link to the daemon and the plan list built on it, against the real daemon in
// user mode on the test program's private bus.
#include "app/Core/RVBackupPlanList.h"
#include "app/Core/RVDaemonEvents.h"
#include "app/Core/RVDaemonProxy.h"
#include "kit/info/RVBackupPlanProperties.h"
#include "tests/app/support/AppDaemon.h"
#include "tests/support/BusTestSupport.h"

#include <QScopeGuard>
#include <QSignalSpy>

#include <optional>

#include <gtest/gtest.h>

using BusTestSupport::waitUntil;

namespace {

class DaemonLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        RVDaemonProxy::sharedInstance().setReconnectInterval(200);
        AppTest::session().killDaemon();
        ASSERT_TRUE(waitUntil([] { return !RVDaemonProxy::sharedInstance().isConnected(); }, 10000));
        QDir(AppTest::session().root()).removeRecursively(); // a fresh daemon state for every test
    }
    void TearDown() override { AppTest::session().killDaemon(); }

    QString folder(const QString &name) const { return m_folder.filePath(name); }
    // Starts the daemon and `list`, then adds the plan "P1" (a daemon without plans never
    // finishes pausing) and waits until the list holds it.
    void startWithOnePlan(RVBackupPlanList &list)
    {
        ASSERT_EQ(AppTest::session().startDaemon(), QString());
        list.start();
        ASSERT_TRUE(waitUntil([&] { return list.state() == RVBackupPlanList::State::Initialized; }, 10000));
        ASSERT_EQ(AppTest::addPlan(QStringLiteral("P1"), QStringLiteral("One"), folder("a"), folder("da")), QString());
        ASSERT_TRUE(waitUntil([&] { return list.planIds().size() == 1; }, 10000));
    }
    TestSupport::TemporaryFolder m_folder;
};

TEST_F(DaemonLink, WithoutDaemonCallsAnswerEmptyAndTheDaemonIsFoundWhenItStarts)
{
    RVDaemonProxy &proxy = RVDaemonProxy::sharedInstance();
    EXPECT_FALSE(proxy.connectToDaemon());
    EXPECT_TRUE(proxy.isRetrying());
    EXPECT_FALSE(proxy.registeredBackupPlans().has_value());
    EXPECT_FALSE(proxy.isPaused());
    EXPECT_TRUE(proxy.backupPlanInfoForId(QStringLiteral("P1")).isEmpty());
    const RVDaemonReply reply = proxy.call(QStringLiteral("IsPaused"));
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.isNotConnected());
    bool asyncAnswered = false;
    proxy.pause(&proxy, [&](const RVDaemonReply &r) { asyncAnswered = r.isNotConnected(); });
    EXPECT_TRUE(waitUntil([&] { return asyncAnswered; }));

    QSignalSpy connected(&proxy, &RVDaemonProxy::connectedToRavlod);
    ASSERT_EQ(AppTest::session().startDaemon(), QString());
    ASSERT_TRUE(waitUntil([&] { return connected.count() > 0; }, 10000));
    BusTestSupport::spin(600); // three more timer periods: no second announcement
    EXPECT_EQ(connected.count(), 1);
    EXPECT_TRUE(proxy.isConnected());
    EXPECT_FALSE(proxy.isRetrying());
    EXPECT_TRUE(proxy.registeredBackupPlans().has_value());
}

TEST_F(DaemonLink, ADaemonThatDiesIsNoticedOnceAndFoundAgainWithItsEvents)
{
    RVDaemonProxy &proxy = RVDaemonProxy::sharedInstance();
    ASSERT_EQ(AppTest::session().startDaemon(), QString());
    ASSERT_TRUE(waitUntil([&] { return proxy.isConnected(); }, 10000));

    QSignalSpy died(&proxy, &RVDaemonProxy::ravlodDidDie);
    QSignalSpy connected(&proxy, &RVDaemonProxy::connectedToRavlod);
    AppTest::session().killDaemon();
    ASSERT_TRUE(waitUntil([&] { return died.count() > 0; }, 10000));
    BusTestSupport::spin(400);
    EXPECT_EQ(died.count(), 1);
    EXPECT_EQ(connected.count(), 0);
    EXPECT_TRUE(proxy.isRetrying());

    ASSERT_EQ(AppTest::session().startDaemon(), QString());
    ASSERT_TRUE(waitUntil([&] { return connected.count() > 0; }, 10000));
    // The new daemon sends this connection the events of its plans.
    QSignalSpy added(&RVDaemonEvents::sharedInstance(), &RVDaemonEvents::addBackupPlanNotification);
    ASSERT_EQ(AppTest::addPlan(QStringLiteral("P9"), QStringLiteral("Nine"), folder("src"), folder("dest")), QString());
    EXPECT_TRUE(waitUntil([&] { return added.count() > 0; }, 10000));
}

// A plan sent while the daemon is still loading its plans (refused as "starting") is sent
// again by the link and added once the daemon is up, never answered as done and lost.
TEST_F(DaemonLink, APlanSentWhileTheDaemonStartsIsAddedOnceItHasStarted)
{
    RVDaemonProxy &proxy = RVDaemonProxy::sharedInstance();
    TestSupport::DaemonSession &session = AppTest::session();
    session.setEnvironment(QStringLiteral("RAVLO_START_DELAY_MS"), QStringLiteral("2500"));
    QProcess &daemon = session.daemon();
    daemon.setProcessEnvironment(session.environment());
    daemon.setProcessChannelMode(QProcess::ForwardedChannels);
    daemon.start(TestSupport::DaemonSession::daemonForTests(), {});
    session.setEnvironment(QStringLiteral("RAVLO_START_DELAY_MS"), QStringLiteral("0"));
    ASSERT_TRUE(daemon.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return proxy.isConnected(); }, 10000));
    ASSERT_FALSE(proxy.isInitializationDone());

    QDir().mkpath(folder("src"));
    QDir().mkpath(folder("dest"));
    const RVDictionary plan{
        {QStringLiteral("id"), QStringLiteral("P-early")},
        {QStringLiteral("Name"), QStringLiteral("Early")},
        {QStringLiteral("DeviceInfo"), RVDictionary{{QStringLiteral("classId"), AppTest::kInternalDisk},
                                                    {QStringLiteral("mountPath"), QStringLiteral("/")},
                                                    {QStringLiteral("destinationDirectory"), folder("dest")},
                                                    {QStringLiteral("doNotUseRavloPathComponent"), true}}},
        {QStringLiteral("InclusionFilters"),
         RVArray{RVDirectoryFilter::directoryFilterWithDirectory(folder("src"))->toDictionary(false)}},
        {QStringLiteral("ExclusionFilters"), RVArray()}};
    std::optional<RVDaemonReply> answer;
    proxy.callAsync(QStringLiteral("AddBackupPlan"), {plan}, &proxy, [&](const RVDaemonReply &r) { answer = r; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 30000));
    EXPECT_TRUE(answer->ok) << answer->errorName.toStdString() << ": " << answer->errorMessage.toStdString();
    EXPECT_TRUE(proxy.isInitializationDone());
    EXPECT_EQ(proxy.registeredBackupPlans().value_or(QStringList()), QStringList{QStringLiteral("P-early")});
}

TEST_F(DaemonLink, ThePlanListFollowsTheDaemon)
{
    RVBackupPlanList list;
    list.start();
    EXPECT_EQ(list.state(), RVBackupPlanList::State::NotRunning);

    ASSERT_EQ(AppTest::session().startDaemon(), QString());
    ASSERT_TRUE(waitUntil([&] { return list.state() == RVBackupPlanList::State::Initialized; }, 10000));
    EXPECT_TRUE(list.planIds().isEmpty());

    // Added from outside: they appear, in name order whatever the case.
    QSignalSpy added(&list, &RVBackupPlanList::planAdded);
    ASSERT_EQ(AppTest::addPlan(QStringLiteral("P2"), QStringLiteral("beta"), folder("b"), folder("db")), QString());
    ASSERT_EQ(AppTest::addPlan(QStringLiteral("P3"), QStringLiteral("Gamma"), folder("c"), folder("dc")), QString());
    ASSERT_EQ(AppTest::addPlan(QStringLiteral("P1"), QStringLiteral("alpha"), folder("a"), folder("da")), QString());
    ASSERT_TRUE(waitUntil([&] { return list.planIds().size() == 3; }, 10000));
    EXPECT_EQ(list.planIds(), (QStringList{QStringLiteral("P1"), QStringLiteral("P2"), QStringLiteral("P3")}));
    EXPECT_EQ(list.planName(QStringLiteral("P3")), QStringLiteral("Gamma"));
    EXPECT_EQ(added.count(), 3);
    ASSERT_TRUE(waitUntil([&] { return !list.entry(QStringLiteral("P1"))->properties.isEmpty(); }, 10000));

    // A removal of a plan the list does not hold changes nothing; a real one removes the entry.
    QSignalSpy removed(&list, &RVBackupPlanList::planRemoved);
    ASSERT_EQ(AppTest::removePlan(QStringLiteral("NOPE")), QString());
    ASSERT_EQ(AppTest::removePlan(QStringLiteral("P2")), QString());
    ASSERT_TRUE(waitUntil([&] { return removed.count() > 0; }, 10000));
    BusTestSupport::spin(200);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(list.planIds(), (QStringList{QStringLiteral("P1"), QStringLiteral("P3")}));

    // The daemon leaves: the list empties. It comes back and announces every plan again: the
    // list is rebuilt with each plan once.
    AppTest::session().killDaemon();
    ASSERT_TRUE(waitUntil([&] { return list.state() == RVBackupPlanList::State::NotRunning; }, 10000));
    EXPECT_TRUE(list.planIds().isEmpty());
    ASSERT_EQ(AppTest::session().startDaemon(), QString());
    ASSERT_TRUE(waitUntil([&] { return list.planIds().size() == 2; }, 10000));
    BusTestSupport::spin(500); // the plans' start announcements arrive meanwhile
    EXPECT_EQ(list.planIds(), (QStringList{QStringLiteral("P1"), QStringLiteral("P3")}));
}

TEST_F(DaemonLink, PauseAndResumeReachTheList)
{
    RVBackupPlanList list;
    ASSERT_NO_FATAL_FAILURE(startWithOnePlan(list));
    EXPECT_FALSE(list.isPaused());

    RVDaemonReply answer;
    bool answered = false;
    RVDaemonProxy::sharedInstance().pause(&list, [&](const RVDaemonReply &r) { answer = r, answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_TRUE(answer.ok) << answer.errorName.toStdString();
    ASSERT_TRUE(waitUntil([&] { return list.isPaused(); }, 30000));
    answered = false;
    RVDaemonProxy::sharedInstance().resume(&list, [&](const RVDaemonReply &r) { answer = r, answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered; }, 30000));
    EXPECT_TRUE(answer.ok) << answer.errorName.toStdString();
    EXPECT_TRUE(waitUntil([&] { return !list.isPaused(); }, 30000));
    EXPECT_FALSE(RVDaemonProxy::sharedInstance().isPaused());

    // A second cycle right away: the daemon answers both and the list follows each time.
    RVDaemonProxy::sharedInstance().pause(&list, {});
    ASSERT_TRUE(waitUntil([&] { return list.isPaused(); }, 30000));
    RVDaemonProxy::sharedInstance().resume(&list, {});
    EXPECT_TRUE(waitUntil([&] { return !list.isPaused(); }, 30000));
}

// The list follows the daemon's state read after an accepted pause or resume, whatever became of
// the cycle's own event.
TEST_F(DaemonLink, TheListReadsThePauseStateAfterAnAcceptedResume)
{
    RVBackupPlanList list;
    ASSERT_NO_FATAL_FAILURE(startWithOnePlan(list));
    RVDaemonProxy::sharedInstance().pause(&list, {});
    ASSERT_TRUE(waitUntil([&] { return list.isPaused(); }, 30000));

    // A stale "paused" event arrives after the resume was sent: the state read after the answer wins.
    QSignalSpy read(&RVDaemonProxy::sharedInstance(), &RVDaemonProxy::pausedStateRead);
    RVDaemonProxy::sharedInstance().resume(&list, {});
    Q_EMIT RVDaemonEvents::sharedInstance().resumedNotification();
    Q_EMIT RVDaemonEvents::sharedInstance().pausedNotification();
    ASSERT_TRUE(waitUntil([&] { return read.count() > 0; }, 30000));
    EXPECT_FALSE(read.last().at(0).toBool());
    EXPECT_FALSE(list.isPaused());
}

// The reading after a pause is overtaken by a resume sent before that reading was answered (as
// when the pause's event lets the window go on at once): it shows the state from before the
// resume and is dropped; only the resume's reading is passed on.
TEST_F(DaemonLink, AReadingOvertakenByALaterCommandIsDropped)
{
    RVDaemonProxy &proxy = RVDaemonProxy::sharedInstance();
    RVBackupPlanList list;
    ASSERT_NO_FATAL_FAILURE(startWithOnePlan(list));

    QSignalSpy read(&proxy, &RVDaemonProxy::pausedStateRead);
    bool fenced = false;
    // The pause's answer asks for its reading, then this callback sends the resume at once, and
    // a last call behind both tells when their answers have all been handled.
    proxy.pause(&list, [&](const RVDaemonReply &reply) {
        ASSERT_TRUE(reply.ok) << reply.errorName.toStdString();
        proxy.resume(&list, [&](const RVDaemonReply &resumed) {
            EXPECT_TRUE(resumed.ok) << resumed.errorName.toStdString();
            proxy.callAsync(QStringLiteral("IsPaused"), {}, &list, [&](const RVDaemonReply &) { fenced = true; });
        });
    });
    ASSERT_TRUE(waitUntil([&] { return fenced; }, 30000));
    ASSERT_EQ(read.count(), 1);
    EXPECT_FALSE(read.first().at(0).toBool());
    EXPECT_TRUE(waitUntil([&] { return !list.isPaused(); }, 30000));
}

// The reading after a pause is taken while the daemon may still be pausing, when it answers
// "not paused". The cycle's own event may come in before that reading (the event is sent by the
// plan that answers last, the reading by the serving thread): the list stays paused, and a
// click on the window then resumes instead of pausing again.
TEST_F(DaemonLink, AReadingTakenBeforeThePauseEndedDoesNotUndoThePausedEvent)
{
    RVDaemonProxy &proxy = RVDaemonProxy::sharedInstance();
    // The plan's first scan hands over after each file and then waits while the hold file
    // exists, where it cannot pause: the daemon goes on pausing until the file goes.
    const QString hold = folder(QStringLiteral("hold"));
    QFile(hold).open(QIODevice::WriteOnly);
    const auto seams = qScopeGuard([&] {
        QFile::remove(hold);
        AppTest::session().setEnvironment(QStringLiteral("RAVLO_SCAN_HANDOVER_EVERY"), QString());
        AppTest::session().setEnvironment(QStringLiteral("RAVLO_SCAN_HANDOVER_HOLD"), QString());
    });
    AppTest::session().setEnvironment(QStringLiteral("RAVLO_SCAN_HANDOVER_EVERY"), QStringLiteral("1"));
    AppTest::session().setEnvironment(QStringLiteral("RAVLO_SCAN_HANDOVER_HOLD"), hold);
    ASSERT_TRUE(QDir().mkpath(folder(QStringLiteral("a"))));
    for (const char *name : {"one.txt", "two.txt"}) {
        QFile f(folder(QStringLiteral("a/")) + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(name);
    }
    RVBackupPlanList list;
    ASSERT_NO_FATAL_FAILURE(startWithOnePlan(list));
    const auto property = [&](const char *name) {
        const RVBackupPlanList::Entry *e = list.entry(QStringLiteral("P1"));
        return e ? PlistValue::toUInt64(e->properties.value(QLatin1String(name))) : 0;
    };
    // The listing has taken its first file in and is held.
    ASSERT_TRUE(waitUntil([&] { return property(BACKUPPLANPROPERTIES_SCANNEDFILES) >= 1; }, 30000));
    ASSERT_NE(property(BACKUPPLANPROPERTIES_SCANSTATE), 0u);
    ASSERT_FALSE(list.isPaused());

    QSignalSpy read(&proxy, &RVDaemonProxy::pausedStateRead);
    bool fenced = false;
    // The pause's answer has just asked for its reading: the event comes in before that reading
    // is answered, and a last call behind the reading tells when it has been handled.
    proxy.pause(&list, [&](const RVDaemonReply &reply) {
        ASSERT_TRUE(reply.ok) << reply.errorName.toStdString();
        Q_EMIT RVDaemonEvents::sharedInstance().pausedNotification();
        proxy.callAsync(QStringLiteral("IsPaused"), {}, &list, [&](const RVDaemonReply &) { fenced = true; });
    });
    ASSERT_TRUE(waitUntil([&] { return fenced; }, 30000));
    ASSERT_FALSE(proxy.isPaused()) << "the daemon has finished pausing: the scan was not held";
    EXPECT_TRUE(list.isPaused());
    EXPECT_EQ(read.count(), 0);

    // A reading that shows the command done is passed on: the resume's.
    proxy.resume(&list, {});
    ASSERT_TRUE(waitUntil([&] { return read.count() > 0; }, 30000));
    EXPECT_FALSE(read.last().at(0).toBool());
    EXPECT_FALSE(list.isPaused());
}

} // namespace
