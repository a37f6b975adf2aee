// The main window against the real daemon in user mode: what a user sees as the daemon starts,
// stops, backs up, pauses, loses a destination and removes a plan.
#include "app/Core/RVDaemonProxy.h"
#include "app/Panels/RVMainController.h"
#include "app/Views/RVBackupPlanViewController.h"
#include "app/Views/RVRavlodStateView.h"
#include "app/Views/Setup/RVBackupPlanSetupPanelController.h"
#include "kit/Utils/RVDaemonNotificationsDispatcher.h"
#include "tests/app/support/AppDaemon.h"
#include "tests/support/BusTestSupport.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QSettings>
#include <QToolButton>

#include <gtest/gtest.h>

using BusTestSupport::waitUntil;

namespace {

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
    static QMessageBox *sheet(const char *name)
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->objectName() == QLatin1String(name) && box->isVisible())
                return box;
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
    window().pauseButton()->click();
    ASSERT_TRUE(waitUntil([&] { return window().pauseButton()->text() == QLatin1String("Pause"); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return status(QStringLiteral("P1")) != QLatin1String("Paused"); }, 10000));

    // The destination folder goes away: the row says why and the plan cannot be restored from.
    ASSERT_TRUE(window().selectPlan(QStringLiteral("P2")));
    ASSERT_TRUE(QDir(dest(QStringLiteral("P2"))).removeRecursively());
    ASSERT_TRUE(waitUntil([&] {
        return status(QStringLiteral("P2")) == QLatin1String("Disconnected (Backup folder can no longer be found)");
    }, 30000)) << status(QStringLiteral("P2")).toStdString();
    EXPECT_TRUE(window().rowForPlan(QStringLiteral("P2"))->showsDisconnectedPicture());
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

} // namespace
