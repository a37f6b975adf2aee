// The main window against the real daemon in user mode: what a user sees as the daemon starts,
// stops, backs up, pauses, loses a destination and removes a plan; it answers the agent's
// focus query.
#include "app/Core/RVDaemonProxy.h"
#include "app/Panels/RVMainController.h"
#include "app/Panels/Services/RVQuitRavloPanelController.h"
#include "app/Views/RVBackupPlanViewController.h"
#include "app/Views/RVRavlodStateView.h"
#include "app/Views/Restore/RVRestoreBackupPlanPanelController.h"
#include "app/Views/Restore/RVRestoreFromBackupController.h"
#include "app/Views/Setup/RVBackupPlanSetupPanelController.h"
#include "kit/Utils/NSRavloIPC.h"
#include "kit/Utils/RVDaemonNotificationsDispatcher.h"
#include "platform/dbus/RVClientNotificationChannel.h"
#include "platform/dbus/RVClientNotificationObserver.h"
#include "tests/app/support/AppDaemon.h"
#include "tests/app/support/BackupSteps.h"
#include "tests/app/support/UserInput.h"
#include "tests/support/BusTestSupport.h"
#include "tests/support/FocusQuery.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QSettings>
#include <QToolButton>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using BusTestSupport::waitUntil;

namespace {

namespace MainWindowEndToEndSheets {
QMessageBox *sheet(const char *name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->objectName() == QLatin1String(name) && box->isVisible())
            return box;
    return nullptr;
}
} // namespace MainWindowEndToEndSheets

class MainWindowEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        RVDaemonProxy::sharedInstance().setReconnectInterval(200);
        AppTest::session().killDaemon();
        ASSERT_TRUE(waitUntil([] { return !RVDaemonProxy::sharedInstance().isConnected(); }, 10000));
        // A fresh daemon state for every test.
        QDir(AppTest::session().root()).removeRecursively();
        QSettings().setValue(QStringLiteral("setupPanelWasSeen"), false);
    }
    void TearDown() override
    {
        m_window.reset();
        AppTest::session().killDaemon();
    }

    RVMainController &window()
    {
        if (!m_window) {
            m_window = std::make_unique<RVMainController>();
            m_window->show();
            m_window->applicationDidFinishLaunching();
        }
        return *m_window;
    }
    void startDaemon() { ASSERT_EQ(AppTest::session().startDaemon(), QString()); }
    bool waitMainPage()
    {
        return waitUntil([this] { return window().mainPage() == QLatin1String("main"); }, 20000);
    }
    QStringList rowNames()
    {
        QStringList names;
        QListWidget *table = window().backupsTableView();
        for (int i = 0; i < table->count(); ++i)
            names.append(window().rowForPlan(table->item(i)->data(Qt::UserRole).toString())->backupPlanName());
        return names;
    }
    QString status(const QString &planId)
    {
        RVBackupPlanViewController *row = window().rowForPlan(planId);
        return row ? row->statusLabel()->text() : QStringLiteral("<no row>");
    }
    QString src(const QString &name) const { return m_folder.filePath(QStringLiteral("src-") + name); }
    QString dest(const QString &name) const { return m_folder.filePath(QStringLiteral("dest-") + name); }
    void addPlan(const QString &id, const QString &name)
    {
        ASSERT_EQ(AppTest::addPlan(id, name, src(id), dest(id)), QString());
    }
    static QMessageBox *sheet(const char *name) { return MainWindowEndToEndSheets::sheet(name); }
    static RVQuitRavloPanelController *quitNotice()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *notice = qobject_cast<RVQuitRavloPanelController *>(w); notice && notice->isVisible())
                return notice;
        return nullptr;
    }

    TestSupport::TemporaryFolder m_folder;
    std::unique_ptr<RVMainController> m_window;
};

TEST_F(MainWindowEndToEnd, FollowsTheDaemonFromNotRunningToItsPlansAndBack)
{
    QSettings().setValue(QStringLiteral("setupPanelWasSeen"), true);
    EXPECT_EQ(window().mainPage(), QStringLiteral("noRavlod"));
    EXPECT_EQ(window().stateView()->messageLabel()->text(), QStringLiteral("Ravlo Background Service is not running"));
    EXPECT_TRUE(window().stateView()->startButton()->isVisibleTo(&window()));

    // The daemon starts: the window shows its (empty) plan list without any user action, and the
    // first start offers the plan set-up assistant.
    startDaemon();
    ASSERT_TRUE(waitMainPage());
    EXPECT_EQ(window().secondaryPage(), QStringLiteral("noBackupPlans"));
    ASSERT_TRUE(waitUntil([] { return RVBackupPlanSetupPanelController::sharedAssistant() != nullptr; }));
    RVBackupPlanSetupPanelController::sharedAssistant()->close();
    ASSERT_TRUE(waitUntil([] { return RVBackupPlanSetupPanelController::sharedAssistant() == nullptr; }));
    EXPECT_FALSE(QSettings().value(QStringLiteral("setupPanelWasSeen")).toBool());

    // Plans added from outside appear in name order, whatever the case.
    addPlan(QStringLiteral("P2"), QStringLiteral("beta"));
    addPlan(QStringLiteral("P3"), QStringLiteral("Gamma"));
    addPlan(QStringLiteral("P1"), QStringLiteral("alpha"));
    ASSERT_TRUE(waitUntil([&] { return rowNames().size() == 3; }, 20000));
    EXPECT_EQ(rowNames(), (QStringList{QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("Gamma")}));
    EXPECT_EQ(window().secondaryPage(), QStringLiteral("backupPlans"));

    // A plan announced again (as the daemon does at every start of a plan) stays one row.
    RVDaemonNotificationsDispatcher::sharedInstance().dispatchNotification(
        {{QStringLiteral("selector"), QStringLiteral("addBackupPlanNotification:succeeded:")},
         {QStringLiteral("param1"), QStringLiteral("P2")},
         {QStringLiteral("param2"), 1}});
    EXPECT_EQ(window().backupsTableView()->count(), 3);

    // The daemon is killed: the rows go and the state page comes back; restarted, the list is
    // rebuilt with each plan once.
    AppTest::session().killDaemon();
    ASSERT_TRUE(waitUntil([&] { return window().mainPage() == QLatin1String("noRavlod"); }, 10000));
    EXPECT_EQ(window().backupsTableView()->count(), 0);
    startDaemon();
    ASSERT_TRUE(waitUntil([&] { return rowNames().size() == 3; }, 20000));
    BusTestSupport::spin(500);
    EXPECT_EQ(rowNames(), (QStringList{QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("Gamma")}));
    EXPECT_EQ(RVBackupPlanSetupPanelController::sharedAssistant(), nullptr); // the assistant is offered once
}

TEST_F(MainWindowEndToEnd, FilesWrittenShowProgressThenBackupCompleted)
{
    startDaemon();
    addPlan(QStringLiteral("P1"), QStringLiteral("Documents"));
    ASSERT_TRUE(waitMainPage());
    ASSERT_TRUE(waitUntil([&] { return window().rowForPlan(QStringLiteral("P1")) != nullptr; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return status(QStringLiteral("P1")) == QLatin1String("Backup completed"); }, 60000))
        << status(QStringLiteral("P1")).toStdString();

    QByteArray data(8 * 1024 * 1024, 'x');
    for (int i = 0; i < 3; ++i) {
        QFile f(src(QStringLiteral("P1")) + QStringLiteral("/file%1.bin").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // Rows are rebuilt whenever the daemon's list is read again: looked up each time.
    auto row = [&] { return window().rowForPlan(QStringLiteral("P1")); };
    // Progress: the file in transfer is named, then the plan is complete again with its files stored.
    ASSERT_TRUE(waitUntil([&] { return row() && row()->transferringLabel()->text().startsWith(QLatin1String("Transferring \"")); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return row() && row()->storedLabel()->text().startsWith(QLatin1String("3 stored")); }, 60000))
        << row()->storedLabel()->text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return status(QStringLiteral("P1")) == QLatin1String("Backup completed"); }, 60000));
    EXPECT_TRUE(row()->lastUpdateLabel()->text().startsWith(QLatin1String("Last update today at ")))
        << row()->lastUpdateLabel()->text().toStdString();
    EXPECT_FALSE(row()->freeLabel()->text().isEmpty());
    EXPECT_TRUE(row()->transferringLabel()->isHidden());
}

TEST_F(MainWindowEndToEnd, PauseResumeAndALostDestination)
{
    startDaemon();
    addPlan(QStringLiteral("P1"), QStringLiteral("Documents"));
    addPlan(QStringLiteral("P2"), QStringLiteral("Music"));
    ASSERT_TRUE(waitUntil([&] { return window().backupsTableView()->count() == 2; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return status(QStringLiteral("P2")) == QLatin1String("Backup completed"); }, 60000));

    window().pauseButton()->click();
    ASSERT_TRUE(waitUntil([&] { return window().pauseButton()->text() == QLatin1String("Resume"); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return status(QStringLiteral("P1")) == QLatin1String("Paused"); }, 10000));
    // Changes made meanwhile wait to be looked at, and the row says where.
    for (const char *name : {"/paused-1.txt", "/paused-2.txt"}) {
        QFile file(src(QStringLiteral("P1")) + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("written while paused") > 0);
    }
    ASSERT_TRUE(waitUntil([&] { return status(QStringLiteral("P1")) == QLatin1String("Paused (changes in 1 folder waiting)"); }, 30000))
        << status(QStringLiteral("P1")).toStdString();
    EXPECT_EQ(status(QStringLiteral("P2")), QStringLiteral("Paused"));
    // Quitting now says that the backups stay paused.
    QSettings().remove(QString::fromLatin1(RVQuitRavloPanelController::dontShowQuitMessageKey(true)));
    window().handleQuit();
    RVQuitRavloPanelController *notice = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (notice = quitNotice()) != nullptr; }, 5000));
    EXPECT_EQ(notice->titleLabel()->text(), QStringLiteral("Your backups stay paused."));
    notice->closeWindow(); // its quit finds no event loop of the test's own to end
    QCoreApplication::processEvents();
    window().pauseButton()->click();
    ASSERT_TRUE(waitUntil([&] { return window().pauseButton()->text() == QLatin1String("Pause"); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return !status(QStringLiteral("P1")).startsWith(QLatin1String("Paused")); }, 10000));
    // Resumed, what waited is backed up.
    EXPECT_TRUE(BackupSteps::waitStored(dest(QStringLiteral("P1")), src(QStringLiteral("P1")) + QStringLiteral("/paused-2.txt"),
                                        "written while paused", 60000));

    // The destination folder goes away: the row says why and the plan cannot be restored from.
    ASSERT_TRUE(window().selectPlan(QStringLiteral("P2")));
    ASSERT_TRUE(QDir(dest(QStringLiteral("P2"))).removeRecursively());
    ASSERT_TRUE(waitUntil([&] {
        return status(QStringLiteral("P2")) == QLatin1String("Disconnected (Backup folder can no longer be found)");
    }, 30000)) << status(QStringLiteral("P2")).toStdString();
    EXPECT_TRUE(window().rowForPlan(QStringLiteral("P2"))->showsDisconnectedPicture());
    // Its free space is not the disk's underneath.
    EXPECT_EQ(window().rowForPlan(QStringLiteral("P2"))->freeLabel()->text(), QStringLiteral("Free space unknown"));
    EXPECT_FALSE(window().restoreButton()->isEnabled());
    EXPECT_TRUE(window().settingsButton()->isEnabled());
    ASSERT_TRUE(window().selectPlan(QStringLiteral("P1")));
    EXPECT_TRUE(window().restoreButton()->isEnabled());
}

TEST_F(MainWindowEndToEnd, TheRemoveSheetRemovesThePlanItWasOpenedFor)
{
    startDaemon();
    addPlan(QStringLiteral("P1"), QStringLiteral("Alpha"));
    addPlan(QStringLiteral("P2"), QStringLiteral("Beta"));
    ASSERT_TRUE(waitUntil([&] { return window().backupsTableView()->count() == 2; }, 20000));

    // "No" keeps the plan.
    ASSERT_TRUE(window().selectPlan(QStringLiteral("P1")));
    window().handleRemoveBackup();
    ASSERT_NE(sheet("removeBackupPlanSheet"), nullptr);
    sheet("removeBackupPlanSheet")->button(QMessageBox::No)->click();
    BusTestSupport::spin(300);
    EXPECT_EQ(window().backupsTableView()->count(), 2);

    // Opened for Alpha; the selection moves to Beta while it is up; "Yes" removes Alpha.
    window().handleRemoveBackup();
    ASSERT_NE(sheet("removeBackupPlanSheet"), nullptr);
    EXPECT_EQ(window().removeSheetPlanId(), QStringLiteral("P1"));
    ASSERT_TRUE(window().selectPlan(QStringLiteral("P2")));
    sheet("removeBackupPlanSheet")->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(waitUntil([&] { return window().backupsTableView()->count() == 1; }, 20000));
    EXPECT_NE(window().rowForPlan(QStringLiteral("P2")), nullptr);
    EXPECT_EQ(window().rowForPlan(QStringLiteral("P1")), nullptr);
    EXPECT_EQ(window().selectedPlanId(), QStringLiteral("P2"));

    // The last plan goes: the empty page.
    window().handleRemoveBackup();
    sheet("removeBackupPlanSheet")->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(waitUntil([&] { return window().secondaryPage() == QLatin1String("noBackupPlans"); }, 20000));
    EXPECT_FALSE(window().settingsButton()->isEnabled());
    EXPECT_FALSE(window().restoreButton()->isEnabled());
}

// Verify Backup shows that it runs, and then what it found.
TEST_F(MainWindowEndToEnd, VerifyShowsItsProgressAndItsResult)
{
    startDaemon();
    addPlan(QStringLiteral("P1"), QStringLiteral("Documents"));
    QFile f(src(QStringLiteral("P1")) + QStringLiteral("/kept.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("kept");
    f.close();
    ASSERT_TRUE(waitUntil([&] { return status(QStringLiteral("P1")) == QLatin1String("Backup completed")
                                       && window().rowForPlan(QStringLiteral("P1"))->storedLabel()->text().startsWith(QLatin1String("1 stored")); }, 60000));
    ASSERT_TRUE(window().selectPlan(QStringLiteral("P1")));
    QStringList seen;
    window().handleVerify();
    QMessageBox *result = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        const QString now = status(QStringLiteral("P1"));
        if (seen.isEmpty() || seen.last() != now)
            seen << now;
        return (result = sheet("verificationResult")) != nullptr;
    }, 60000)) << seen.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(seen.join(QLatin1Char('|')).contains(QLatin1String("Verifying..."))) << seen.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(result->text(), QStringLiteral("The verification of \"Documents\" is complete."));
    // What the scan left waiting (the daemon may queue a file again to check it).
    const QString found = result->informativeText();
    EXPECT_TRUE(found == QLatin1String("Every file of the plan is backed up.")
                || (found.startsWith(QLatin1String("Still to back up: ")) && found.endsWith(QLatin1String(". The plan backs them up now."))))
        << found.toStdString();
    result->button(QMessageBox::Ok) ? result->button(QMessageBox::Ok)->click() : result->buttons().first()->click();
}

// A restore window (from a plan's Restore button or from "Restore from existing backup...")
// holds the main window's clicks while it is open; once closed, the main window answers clicks
// again: its menus open and Restore opens the restore window.
TEST_F(MainWindowEndToEnd, AnswersClicksAgainOnceARestoreWindowIsClosed)
{
    startDaemon();
    addPlan(QStringLiteral("P1"), QStringLiteral("Documents"));
    ASSERT_TRUE(waitUntil([&] { return status(QStringLiteral("P1")) == QLatin1String("Backup completed"); }, 60000));
    ASSERT_TRUE(window().selectPlan(QStringLiteral("P1")));
    QMenu *fileMenu = window().findChild<QMenu *>(QStringLiteral("fileMenu"));
    ASSERT_NE(fileMenu, nullptr);
    auto restoreWindow = [] {
        RVRestoreBackupPlanPanelController *w = RVRestoreBackupPlanPanelController::sharedInstance();
        return w && w->isVisible() ? w : nullptr;
    };
    auto assistant = [] {
        RVRestoreFromBackupController *w = RVRestoreFromBackupController::sharedInstance();
        return w && w->isVisible() ? w : nullptr;
    };
    auto fileMenuOpensAndCloses = [&] {
        if (!UserInput::openMenu(&window(), fileMenu))
            return false;
        // A second click on its title closes it.
        QMenuBar *bar = window().menuBar();
        UserInput::click(bar, bar->actionGeometry(fileMenu->menuAction()).center());
        return waitUntil([&] { return !fileMenu->isVisible(); }, 5000);
    };

    for (int round = 0; round < 2; ++round) {
        UserInput::click(window().restoreButton());
        ASSERT_TRUE(waitUntil([&] { return restoreWindow() != nullptr; }, 10000)) << "round " << round;
        // While it is open, a click on the main window only brings it forward.
        UserInput::click(window().pauseButton());
        BusTestSupport::spin(300);
        EXPECT_EQ(window().pauseButton()->text(), QStringLiteral("Pause"));
        ASSERT_NE(restoreWindow(), nullptr);
        restoreWindow()->close();
        ASSERT_TRUE(waitUntil([&] { return restoreWindow() == nullptr; }, 10000));
        EXPECT_TRUE(fileMenuOpensAndCloses()) << "round " << round;
    }

    ASSERT_TRUE(UserInput::openMenu(&window(), fileMenu));
    ASSERT_TRUE(UserInput::choose(fileMenu, QStringLiteral("restoreFromExistingBackup")));
    ASSERT_TRUE(waitUntil([&] { return assistant() != nullptr; }, 10000));
    assistant()->close();
    ASSERT_TRUE(waitUntil([&] { return assistant() == nullptr; }, 10000));
    EXPECT_TRUE(fileMenuOpensAndCloses());
    UserInput::click(window().restoreButton());
    ASSERT_TRUE(waitUntil([&] { return restoreWindow() != nullptr; }, 10000));
    restoreWindow()->close();
    ASSERT_TRUE(waitUntil([&] { return restoreWindow() == nullptr; }, 10000));
}

// The window as a user who is not an administrator meets it: the daemon runs as root, the
// application as that user (this program run again under the account; the inner case below).
TEST_F(MainWindowEndToEnd, AnOrdinaryAccountSeesItsOwnPlansBacksUpIsRefusedAPauseAndRemovesItsPlan)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "needs root to run the application under a second uid";
    const auto account = TestSupport::testAccount("ravloapptest");
    ASSERT_TRUE(account);
    // The account reaches the bus's socket and its plan's folders.
    for (const QString &folder : {AppTest::shared()->folder.path(), m_folder.path()})
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    startDaemon();
    ASSERT_EQ(AppTest::addPlan(QStringLiteral("U1"), QStringLiteral("Mine"), src(QStringLiteral("U1")), dest(QStringLiteral("U1")),
                               *account),
              QString());
    addPlan(QStringLiteral("R1"), QStringLiteral("Root's"));

    QProcessEnvironment extra;
    extra.insert(QStringLiteral("RAVLO_APP_TEST_SOURCE"), src(QStringLiteral("U1")));
    int exitCode = -1;
    const QString out = AppTest::runAsAccount(*account, QStringLiteral("MainWindowOfAnOrdinaryAccount.*"),
                                              m_folder.filePath(QStringLiteral("home")), extra, &exitCode);
    EXPECT_EQ(exitCode, 0) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << qPrintable(out);
    // The account's plan is gone, root's is untouched.
    ASSERT_TRUE(RVDaemonProxy::sharedInstance().connectToDaemon());
    const std::optional<QStringList> plans = RVDaemonProxy::sharedInstance().registeredBackupPlans();
    ASSERT_TRUE(plans.has_value());
    EXPECT_EQ(*plans, QStringList{QStringLiteral("R1")});
}

// Run only by the case above, as the ordinary account.
// The agent asks whether the main window has the focus; the window answers on the bus.
TEST_F(MainWindowEndToEnd, AnswersTheAgentsFocusQuery)
{
    BusTestSupport::FocusQuery focus(NSRavloIPC::clientDidBecomeFocusedNotification(), NSRavloIPC::clientDidResignFocusNotification(),
                                     NSRavloIPC::clientQueryFocusedNotification());
    ASSERT_TRUE(focus.isListening());

    RVMainController &main = window();
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(waitUntil([&] { return main.isActiveWindow(); }, 5000));
    EXPECT_EQ(focus.ask({QStringLiteral("focused")}), QString());

    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(waitUntil([&] { return !main.isActiveWindow(); }, 5000));
    EXPECT_EQ(focus.ask({QStringLiteral("not focused")}), QString());

    // Hidden, it has no focus to give.
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(waitUntil([&] { return main.isActiveWindow(); }, 5000));
    main.hide();
    EXPECT_EQ(focus.ask({QStringLiteral("not focused")}), QString());

    // Gone, it answers no more.
    m_window.reset();
    focus.askAndWait(1000);
    EXPECT_TRUE(focus.heard().isEmpty()) << focus.heard().join(QLatin1Char(',')).toStdString();
}

TEST(MainWindowOfAnOrdinaryAccount, DISABLED_MainPaths)
{
    ASSERT_TRUE(AppTest::isInnerRun());
    ASSERT_NE(::getuid(), 0u);
    const QString source = qEnvironmentVariable("RAVLO_APP_TEST_SOURCE");
    QSettings().setValue(QStringLiteral("setupPanelWasSeen"), true);
    RVDaemonProxy::sharedInstance().setReconnectInterval(200);
    RVMainController window;
    window.show();
    window.applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return window.mainPage() == QLatin1String("main"); }, 20000));

    // Only the account's own plan is listed.
    ASSERT_TRUE(waitUntil([&] { return window.backupsTableView()->count() > 0; }, 20000));
    BusTestSupport::spin(300);
    ASSERT_EQ(window.backupsTableView()->count(), 1);
    auto row = [&] { return window.rowForPlan(QStringLiteral("U1")); };
    ASSERT_NE(row(), nullptr);
    EXPECT_EQ(row()->backupPlanName(), QStringLiteral("Mine"));

    // Files written: progress, then the plan is complete with them stored.
    const QByteArray data(4 * 1024 * 1024, 'x');
    for (int i = 0; i < 3; ++i) {
        QFile f(source + QStringLiteral("/file%1.bin").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(f.fileName());
        f.write(data);
    }
    ASSERT_TRUE(waitUntil([&] { return row() && row()->storedLabel()->text().startsWith(QLatin1String("3 stored")); }, 60000))
        << (row() ? row()->storedLabel()->text().toStdString() : std::string("no row"));
    ASSERT_TRUE(waitUntil([&] { return row() && row()->statusLabel()->text() == QLatin1String("Backup completed"); }, 60000));

    // Pausing every user's backups is for administrators: the refusal is shown, nothing changes.
    ASSERT_TRUE(window.pauseButton()->isEnabled());
    window.pauseButton()->click();
    QMessageBox *refused = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (refused = MainWindowEndToEndSheets::sheet("pauseRefused")) != nullptr; }, 30000));
    EXPECT_EQ(refused->informativeText(), QStringLiteral("Only an administrator can pause or resume the backups."));
    refused->button(QMessageBox::Ok)->click();
    EXPECT_EQ(window.pauseButton()->text(), QStringLiteral("Pause"));

    // The plan is removed through the sheet.
    ASSERT_TRUE(window.selectPlan(QStringLiteral("U1")));
    window.handleRemoveBackup();
    QMessageBox *remove = MainWindowEndToEndSheets::sheet("removeBackupPlanSheet");
    ASSERT_NE(remove, nullptr);
    remove->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(waitUntil([&] { return window.secondaryPage() == QLatin1String("noBackupPlans"); }, 20000));
}

} // namespace
