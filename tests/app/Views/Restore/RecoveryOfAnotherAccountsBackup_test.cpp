// "Restore from existing backup..." on a folder that holds another account's backup, which this
// account may not read: the assistant says that a backup is there and what to do, never that
// there is none. The daemon runs in user mode as root; the assistant in this program run again
// as an ordinary account (the inner case below).
#include "app/Core/RVDaemonProxy.h"
#include "app/Views/Restore/RVRestoreFromBackupController.h"
#include "tests/app/support/AppDaemon.h"
#include "tests/app/support/BackupSteps.h"
#include "tests/support/BusTestSupport.h"
#include "uikit/RVDeviceSettingsProtocol.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using BusTestSupport::waitUntil;

TEST(RecoveryOfAnotherAccountsBackup, SaysTheBackupIsThereAndCannotBeRead)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "needs root to run the assistant under a second uid";
    const auto account = TestSupport::testAccount("ravlorestoretest");
    ASSERT_TRUE(account);
    TestSupport::TemporaryFolder folder;
    for (const QString &open : {AppTest::shared()->folder.path(), folder.path()})
        ::chmod(QFile::encodeName(open).constData(), 0755);
    RVDaemonProxy::sharedInstance().setReconnectInterval(200);
    AppTest::session().killDaemon();
    QDir(AppTest::session().root()).removeRecursively();
    ASSERT_EQ(AppTest::session().startDaemon(), QString());
    // The administrator's backup, in a folder open to everybody; its plan folder is not.
    const QString destination = folder.filePath(QStringLiteral("shared-backups"));
    ASSERT_TRUE(BackupSteps::write(folder.filePath(QStringLiteral("admin/report.txt")), "the administrator's report"));
    ASSERT_EQ(AppTest::addPlan(QStringLiteral("A1"), QStringLiteral("Admin Files"), folder.filePath(QStringLiteral("admin")), destination),
              QString());
    const QString planFolder = destination + QStringLiteral("/Admin Files");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(planFolder + QStringLiteral("/.RavloBackupPlanSettings.plist")); }, 30000));
    ASSERT_EQ(::chmod(QFile::encodeName(destination).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(planFolder).constData(), 0700), 0);

    QProcessEnvironment extra;
    extra.insert(QStringLiteral("RAVLO_APP_TEST_DESTINATION"), destination);
    // A picture of the message, when pictures are asked for.
    if (!qEnvironmentVariableIsEmpty("RAVLO_SHOTS_DIR"))
        extra.insert(QStringLiteral("RAVLO_SHOTS_DIR"), qEnvironmentVariable("RAVLO_SHOTS_DIR"));
    int exitCode = -1;
    const QString out = AppTest::runAsAccount(*account, QStringLiteral("RecoveryOfAnotherAccountsBackupAsItsUser.*"),
                                              folder.filePath(QStringLiteral("home")), extra, &exitCode);
    EXPECT_EQ(exitCode, 0) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << qPrintable(out);
    AppTest::session().killDaemon();
}

// Run only by the case above, as the ordinary account.
TEST(RecoveryOfAnotherAccountsBackupAsItsUser, DISABLED_SaysTheBackupIsThereAndCannotBeRead)
{
    ASSERT_TRUE(AppTest::isInnerRun());
    ASSERT_NE(::getuid(), 0u);
    const QString destination = qEnvironmentVariable("RAVLO_APP_TEST_DESTINATION");
    RVDaemonProxy::sharedInstance().setReconnectInterval(200);
    ASSERT_TRUE(waitUntil([] { return RVDaemonProxy::sharedInstance().connectToDaemon(); }, 20000));
    RVRestoreFromBackupController *assistant = RVRestoreFromBackupController::showRestoreFromBackupCascadingRelativeTo(nullptr, nullptr);
    ASSERT_TRUE(assistant);
    QPointer<RVRestoreFromBackupController> guard(assistant);
    ASSERT_TRUE(assistant->selectKind(AppTest::kInternalDisk));
    RVDeviceSettingsProtocol *folderKind = assistant->selectedController();
    ASSERT_TRUE(folderKind);
    folderKind->setDeviceSettings({{QStringLiteral("destinationDirectory"), destination}, {QStringLiteral("mountPath"), QStringLiteral("/")}});
    assistant->onContinue();
    QMessageBox *said = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (said = BackupSteps::shown<QMessageBox>("RVAlertSheet")) != nullptr; }, 30000));
    EXPECT_EQ(said->text(), QStringLiteral("This backup cannot be read with your account."));
    EXPECT_TRUE(said->informativeText().contains(QLatin1String("\"Admin Files\""))) << said->informativeText().toStdString();
    EXPECT_EQ(said->windowTitle(), QStringLiteral("Ravlo Backup"));
    if (const QString shots = qEnvironmentVariable("RAVLO_SHOTS_DIR"); !shots.isEmpty())
        said->grab().save(shots + QStringLiteral("/recovery-unreadable.png"));
    said->buttons().first()->click();
    EXPECT_EQ(assistant->currentTab(), QStringLiteral("destinationSelection"));
    assistant->close();
    ASSERT_TRUE(waitUntil([&] { return !guard; }, 10000));
}
