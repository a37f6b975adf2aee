/*
 * Runs a backup manager in process against a SQLite master database in a temporary folder and
 * judges it by its state, its plans, the rows left behind and the notifications it sends. Test
 * plans hold back their pause and resume answers, so that scripted steps can stop inside a
 * transition and check the state there. The start-up tests put plans, an older table or damaged
 * files in place first and then call startDaemon(). RAVLO_ROOT must be set before a path is
 * derived from it.
 */
#include "daemon/RVBackupManager.h"
#include "daemon/RVGlobalSettings.h"
#include "daemon/RVMasterDBManager.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/info/RVPlanError.h"
#include "platform/sqlite/RVSQLDatabase.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// A plan whose parts answer a pause or resume only when told to.
class SlowPlan : public RVBackupPlan {
public:
    // Returned by both requests below: true means the parts are done already, false leaves the
    // plan owing an answer until answerPaused() or answerResumed() is called.
    bool immediate = false;
    int verifications = 0;
    void answerPaused() { componentsPaused(); }
    void answerResumed() { componentsResumed(); }

protected:
    bool requestComponentsPause() override { return immediate; }
    bool requestComponentsResume() override { return immediate; }
};

std::shared_ptr<SlowPlan> makePlan(const QString &id, bool immediate = false)
{
    auto plan = std::make_shared<SlowPlan>();
    plan->setId(id);
    plan->setName(id);
    plan->setUID(1000);
    plan->setDeviceSettings({{QStringLiteral("classId"), QStringLiteral("test")}});
    plan->immediate = immediate;
    return plan;
}

// Members are destroyed in reverse order, so the manager goes before the database it was built on
// and the folder goes last. The daemon is not started here, because some tests store plans or
// pause first.
struct Fixture {
    TestSupport::TemporaryFolder folder;
    std::unique_ptr<RVMasterDBManager> db;
    RVGlobalSettings settings;
    std::unique_ptr<RVBackupManager> manager;
    QStringList sent;

    Fixture()
    {
        // Set before the database and the manager are made, so that paths derived from the root,
        // such as the first-run marker, land in the temporary folder.
        qputenv("RAVLO_ROOT", QFile::encodeName(folder.path()));
        db = std::make_unique<RVMasterDBManager>(folder.filePath("MasterDB.db"));
        manager = std::make_unique<RVBackupManager>(*db, settings);
        manager->clientProxy().setObserver([this](const RVDictionary &payload, const RVClientProxy::Target &) {
            sent.append(PlistValue::toString(payload.value(QStringLiteral("selector"))));
        });
    }
    int count(const char *selector) const { return int(sent.count(QString::fromLatin1(selector))); }
};

} // namespace

// Each case gets a fresh fixture and has its state checked after every step. The end alone would
// not be enough: a manager that counted itself paused one answer too early would still finish in
// the right state.
TEST(RVBackupManager, PauseAndResumeCycles)
{
    // An action is a plain pause or resume for the manager, "A:paused" or "A:resumed" for an
    // answer from plan A, or "register:c" and "unregister:B" for a change of the registered plans.
    struct Step {
        QString action;
        quint32 state;
    };
    struct Case {
        const char *name;
        QStringList plans; // "A" answers late, "a" at once
        QList<Step> steps;
        int paused, resumed;
    };
    // In the steps 1 is running, 2 paused, 3 pausing and 5 resuming. In the first case A answers
    // twice and the state stays 3, because B still owes its answer; B's answer gives 2, and the
    // second pause changes nothing, so one notification is sent. In the third case the stale
    // "A:resumed" leaves 3 standing and the new "A:paused" gives 2, which makes two paused
    // notifications and no resumed one.
    const QList<Case> cases = {
        {"each plan answers, repeats ignored", {"A", "B"},
         {{"pause", 3}, {"A:paused", 3}, {"A:paused", 3}, {"B:paused", 2}, {"pause", 2}}, 1, 0},
        // A resume while pausing cancels the pause: the late "Paused" counts no longer and the
        // daemon ends running without having said "paused" (and the reverse for a pause while
        // resuming).
        {"resume only from paused or pausing", {"A"},
         {{"resume", 1}, {"pause", 3}, {"resume", 5}, {"A:paused", 5}, {"A:resumed", 1}}, 0, 1},
        {"a pause while resuming pauses again", {"A"},
         {{"pause", 3}, {"A:paused", 2}, {"resume", 5}, {"pause", 3}, {"A:resumed", 3}, {"A:paused", 2}}, 2, 0},
        {"resume returns to running", {"A", "B"},
         {{"pause", 3}, {"A:paused", 3}, {"B:paused", 2}, {"resume", 5}, {"A:resumed", 5}, {"B:resumed", 1}}, 1, 1},
        {"unregistering the last plan owing an answer ends the cycle", {"A", "B"},
         {{"pause", 3}, {"A:paused", 3}, {"unregister:B", 2}, {"resume", 5}, {"unregister:A", 1}}, 1, 1},
        {"a cycle without plans ends at once", {}, {{"pause", 2}, {"unregister:nothing", 2}, {"resume", 1}}, 1, 1},
        {"plans answering at once", {"a", "b"}, {{"pause", 2}, {"resume", 1}}, 1, 1},
        {"a plan registered while paused starts paused and joins the next resume", {"a"},
         {{"pause", 2}, {"register:c", 2}, {"resume", 1}}, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.manager->startDaemon();
        ASSERT_EQ(f.manager->state(), RVBackupManager::Running);
        QHash<QString, std::shared_ptr<SlowPlan>> plans;
        for (const QString &id : c.plans) {
            plans.insert(id, makePlan(id, id.at(0).isLower()));
            ASSERT_TRUE(f.manager->registerBackupPlan(plans.value(id), true));
        }
        for (const Step &step : c.steps) {
            SCOPED_TRACE(step.action.toStdString());
            const QStringList parts = step.action.split(QLatin1Char(':'));
            if (step.action == QLatin1String("pause"))
                f.manager->pause();
            else if (step.action == QLatin1String("resume"))
                f.manager->resume();
            else if (parts.value(1) == QLatin1String("paused"))
                plans.value(parts.value(0))->answerPaused();
            else if (parts.value(1) == QLatin1String("resumed"))
                plans.value(parts.value(0))->answerResumed();
            else if (parts.value(0) == QLatin1String("unregister"))
                f.manager->unregisterBackupPlan(parts.value(1));
            else if (parts.value(0) == QLatin1String("register")) {
                // Immediate whatever the letter, since the resume that follows is expected to
                // reach running in one step. The check below wants a paused plan, so this action
                // fits a case only while the manager is paused.
                auto plan = makePlan(parts.value(1), true);
                plans.insert(parts.value(1), plan);
                ASSERT_TRUE(f.manager->registerBackupPlan(plan, true));
                EXPECT_EQ(plan->pauseState(), RVBackupPlan::Paused);
            }
            EXPECT_EQ(f.manager->state(), step.state);
        }
        EXPECT_EQ(f.count("pausedNotification"), c.paused);
        EXPECT_EQ(f.count("resumedNotification"), c.resumed);
        EXPECT_EQ(f.manager->isPaused(), f.manager->state() == RVBackupManager::PausedState);
        // Every case ends running or paused, not in between, so two plan states are enough here.
        // The hash still holds unregistered plans, which the manager no longer knows and the loop
        // skips.
        for (const auto &plan : plans) {
            if (f.manager->backupPlanForId(plan->id())) {
                EXPECT_EQ(plan->pauseState(), f.manager->isPaused() ? quint32(RVBackupPlan::Paused) : quint32(RVBackupPlan::Running));
            }
        }
    }
}

TEST(RVBackupManager, APauseAskedForDuringStartUpStandsAndAResumeEndsRunning)
{
    Fixture f;
    auto stored = makePlan(QStringLiteral("stored"), true);
    f.db->storeBackupPlans({{"stored", stored}});
    // No plan is registered yet, so nobody owes an answer and the pause completes at once.
    // Start-up must then load the stored plan without falling back to running.
    f.manager->pause();
    ASSERT_EQ(f.manager->state(), RVBackupManager::PausedState);
    f.manager->startDaemon();
    EXPECT_TRUE(f.manager->isInitializationDone());
    EXPECT_EQ(f.manager->state(), RVBackupManager::PausedState);
    f.manager->resume();
    EXPECT_EQ(f.manager->state(), RVBackupManager::Running);
}

TEST(RVBackupManager, StartUpLoadsStoredPlansAndKeepsThoseThatFailToStart)
{
    Fixture f;
    auto good = makePlan(QStringLiteral("good"));
    auto broken = makePlan(QStringLiteral("broken"));
    broken->setDeviceSettings({}); // no destination: cannot start
    f.db->storeBackupPlans({{"good", good}, {"broken", broken}});
    // The first start after an installation verifies every plan once.
    const QString marker = QDir(f.folder.path()).filePath(QStringLiteral("var/lib/ravlo/Daemons/.firstrun"));
    QDir().mkpath(QFileInfo(marker).absolutePath());
    QFile(marker).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::exists(marker));

    EXPECT_FALSE(f.manager->isInitializationDone());
    f.manager->startDaemon();
    EXPECT_TRUE(f.manager->isInitializationDone());
    EXPECT_EQ(f.sent.first(), QStringLiteral("initializingNotification"));
    EXPECT_TRUE(f.sent.contains(QStringLiteral("initializationDoneNotification")));
    EXPECT_EQ(f.manager->backupPlans().keys(), QList<QString>{QStringLiteral("good")});
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_TRUE(f.manager->backupPlanForId(QStringLiteral("good"))->needsFullScan()); // verified

    // The broken plan's row survives the stores that follow.
    f.manager->registerBackupPlan(makePlan(QStringLiteral("third")), true);
    // Registering "third" stores a registry of "good" and "third"; a store that deleted the rows
    // missing from the registry would lose "broken" here.
    EXPECT_EQ(f.db->loadBackupPlans().keys(), (QList<QString>{"broken", "good", "third"}));

    // An id that is registered already is refused and the running plan stays.
    auto impostor = makePlan(QStringLiteral("good"));
    EXPECT_FALSE(f.manager->registerBackupPlan(impostor, true));
    EXPECT_NE(f.manager->backupPlanForId(QStringLiteral("good")), impostor);

    f.manager->unregisterBackupPlan(QStringLiteral("good"));
    EXPECT_EQ(f.db->loadBackupPlans().keys(), (QList<QString>{"broken", "third"}));
    EXPECT_EQ(f.count("removeBackupPlanNotification:succeeded:"), 1);
    f.manager->shutdown();
}

TEST(RVBackupManager, GlobalSettingsFreshForUnknownUsersAndStoredOnUpdate)
{
    Fixture f;
    f.manager->startDaemon();
    // An unknown user gets a new object with the uid filled in and autodelete off, but the query
    // does not add it to the registry. Only the update below stores it.
    auto fresh = f.manager->queryGlobalSettings(42);
    EXPECT_EQ(fresh->uid(), 42u);
    EXPECT_FALSE(fresh->autodelete());
    EXPECT_TRUE(f.settings.allSettings().isEmpty());
    fresh->setAutodelete(true);
    f.manager->updateGlobalSettings(*fresh);
    EXPECT_EQ(f.count("globalSettingsUpdatedNotification:"), 1);
    RVGlobalSettings reloaded;
    f.db->loadGlobalSettings(reloaded);
    EXPECT_TRUE(reloaded.userSettings(42)->autodelete());
}

// With "metrics.test:8081" and 3, the port stays in the address and the number appears as
// num_jobs=3; where it stands among the parameters is left open.
TEST(RVBackupManager, UsageReportOnlyWithAHost)
{
    EXPECT_TRUE(RVBackupManager::usageReportURL(QString(), 3).isEmpty());
    const QString url = RVBackupManager::usageReportURL(QStringLiteral("metrics.test:8081"), 3);
    EXPECT_TRUE(url.startsWith(QStringLiteral("http://metrics.test:8081/updatemetric.php?"))) << url.toStdString();
    EXPECT_TRUE(url.contains(QStringLiteral("num_jobs=3")));
}

// Does without Fixture because the old table and the damaged catalog must exist at the default
// path before a manager opens it. One start then has to add the missing column, move the bad
// catalog away and run both plans.
TEST(RVBackupManager, StartUpMigratesTheMasterDatabaseAndSetsDamagedCatalogsAside)
{
    TestSupport::TemporaryFolder folder;
    qputenv("RAVLO_ROOT", QFile::encodeName(folder.path()));
    const QString dbFolder = QFileInfo(RVMasterDBManager::defaultPath()).absolutePath();
    ASSERT_TRUE(QDir().mkpath(dbFolder));
    {
        // A plans table of an older version, without Flags, holding two plans.
        QStringList names = RVMasterDBManager::columns();
        QStringList types = RVMasterDBManager::dataTypes();
        // Names and types are parallel lists, so both lose their last entry. This relies on Flags
        // being the last column; one added after it would have to be dropped here too.
        names.removeLast();
        types.removeLast();
        RVSQLDatabase raw(RVMasterDBManager::defaultPath());
        ASSERT_TRUE(raw.open());
        ASSERT_TRUE(raw.createTable(QStringLiteral("BackupPlans"), names, types));
        for (const char *id : {"kept", "damaged"}) {
            const QVariantList values = {QString::fromLatin1(id), QString::fromLatin1(id), 501, 20,
                                         QStringLiteral("<plist version=\"1.0\"><dict><key>classId</key><string>t</string></dict></plist>"),
                                         QStringLiteral("<plist version=\"1.0\"><array/></plist>"),
                                         QStringLiteral("<plist version=\"1.0\"><array/></plist>"), 0.0, 0, QByteArray(""),
                                         QString(""), 0};
            ASSERT_TRUE(raw.insert(QStringLiteral("BackupPlans"), names, values));
        }
        // The catalog of "damaged" lacks most of its tables.
        RVSQLDatabase catalog(dbFolder + QStringLiteral("/damaged.db"));
        ASSERT_TRUE(catalog.open());
        ASSERT_TRUE(catalog.createTable(QStringLiteral("Files"), {QStringLiteral("x")}, {QStringLiteral("TEXT")}));
    }

    RVMasterDBManager db(RVMasterDBManager::defaultPath());
    RVGlobalSettings settings;
    RVBackupManager manager(db, settings);
    QStringList sent;
    manager.clientProxy().setObserver([&](const RVDictionary &payload, const RVClientProxy::Target &) {
        sent.append(PlistValue::toString(payload.value(QStringLiteral("selector"))));
    });
    manager.startDaemon();

    // Selectors with a colon carry arguments and are left out. The exact number and order of the
    // plain ones is then compared: the notice about incompatible plans must come before start-up
    // is declared done.
    QStringList daemonWide;
    for (const QString &selector : sent)
        if (!selector.contains(QLatin1Char(':')))
            daemonWide.append(selector);
    EXPECT_EQ(daemonWide, (QStringList{"initializingNotification", "incompatibleBackupPlansNotification",
                                       "initializationDoneNotification"}));
    EXPECT_FALSE(QFile::exists(dbFolder + QStringLiteral("/damaged.db")));
    EXPECT_TRUE(QFile::exists(NSCommonRavloLocations::ravloBrevaneDBBackupFolder() + QStringLiteral("/damaged.db")));
    // The master database stayed (it only lacked Flags) and both plans run; the damaged one reattaches.
    ASSERT_EQ(manager.backupPlans().size(), 2);
    EXPECT_TRUE(manager.backupPlanForId(QStringLiteral("damaged"))->needsReattach());
    EXPECT_FALSE(manager.backupPlanForId(QStringLiteral("kept"))->needsReattach());
    manager.shutdown();
}

// Plans that came back from the last copy of damaged plan settings say so in their state,
// which the owner's programs read when they connect; a healthy start says nothing.
TEST(RVBackupManager, PlansRecoveredFromACopyOfDamagedSettingsSaySo)
{
    Fixture f;
    f.db->storeBackupPlans({{QStringLiteral("A"), makePlan(QStringLiteral("A"))}});
    f.db->close();
    const QString path = f.folder.filePath("MasterDB.db");
    ASSERT_TRUE(QFileInfo::exists(path + QStringLiteral(".backup")));
    // The healthy pass has to come first, as it needs the intact file. It also closes its database
    // in order, so a good copy lies beside the file when the second pass cuts it to half its size.
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "healthy");
        if (damaged)
            ASSERT_TRUE(QFile::resize(path, QFileInfo(path).size() / 2));
        RVMasterDBManager db(path);
        RVGlobalSettings settings;
        RVBackupManager manager(db, settings);
        manager.startDaemon();
        const auto plan = manager.backupPlanForId(QStringLiteral("A"));
        ASSERT_TRUE(plan);
        // The errors are a bit mask, so other bits may be set without disturbing the check: this
        // one must be set in the damaged pass and clear in the healthy one.
        EXPECT_EQ((plan->properties()->backupPlanErrors() & RVPlanError::SettingsRecovered) != 0, damaged);
        manager.shutdown();
        db.close();
    }
}
