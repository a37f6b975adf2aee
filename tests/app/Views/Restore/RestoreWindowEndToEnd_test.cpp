// The restore window against the real daemon in user mode: a small tree is backed up (a file in
// two versions, a file deleted since), then the window browses it, searches it and restores a
// file, an older version and a folder elsewhere, compared byte for byte; the progress sheet
// ends when the daemon refuses a request or goes away, and closing the window mid-restore asks;
// a destination that goes away stops a restore; the window answers the agent's focus query; an
// ordinary account restores into its own account; the assistant opens a secure backup on a
// destination with the right password only, and waits for a hanging destination check without
// blocking; a new tree takes the place of the one shown only once it is ready.
#include "app/Core/RVDaemonEvents.h"
#include "app/Core/RVDaemonProxy.h"
#include "app/Views/Restore/RVRestoreBackupPlanItem.h"
#include "app/Views/Restore/RVRestoreBackupPlanPanelController.h"
#include "app/Views/Restore/RVRestoreBrowser.h"
#include "app/Views/Restore/RVRestoreCheckRules.h"
#include "app/Views/Restore/RVRestoreDatesListController.h"
#include "app/Views/Restore/RVRestoreDestination.h"
#include "app/Views/Restore/RVRestoreErrorLogPanelController.h"
#include "app/Views/Restore/RVRestoreFilesTreeViewController.h"
#include "app/Views/Restore/RVRestoreFolderItem.h"
#include "app/Views/Restore/RVRestoreFromBackupController.h"
#include "app/Views/Restore/RVRestoreProgressController.h"
#include "app/Views/Restore/RVRestoreTreeModel.h"
#include "app/Views/Restore/RVSearchViewController.h"
#include "app/Views/Restore/RVCheckOutlineView.h"
#include "kit/Utils/NSRavloIPC.h"
#include "kit/Utils/RVPasswordUtils.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "kit/info/RVBackupPlanProperties.h"
#include "platform/values/PlistValue.h"
#include "platform/dbus/RVClientNotificationChannel.h"
#include "platform/dbus/RVClientNotificationObserver.h"
#include "tests/app/support/AppDaemon.h"
#include "tests/app/support/BackupSteps.h"
#include "tests/app/support/HeldCheckController.h"
#include "tests/support/BusTestSupport.h"
#include "tests/support/FocusQuery.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/WebDAVServer.h"
#include "uikit/RVDeviceSettingsProtocol.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using BackupSteps::readAll;
using BackupSteps::write;
using BusTestSupport::waitUntil;

namespace {

QMessageBox *visibleBox(const char *name) { return BackupSteps::shown<QMessageBox>(name); }

// Clicks the button of a visible sheet by its object name (or text).
bool answer(const char *sheet, const char *button)
{
    if (!waitUntil([&] { return visibleBox(sheet) != nullptr; }, 30000))
        return false;
    for (QAbstractButton *b : visibleBox(sheet)->buttons())
        if (b->objectName() == QLatin1String(button) || b->text() == QLatin1String(button)) {
            b->click();
            return true;
        }
    return false;
}

class RestoreWindowEndToEnd : public ::testing::Test {
protected:
    static constexpr const char *kPlan = "R1";

    void SetUp() override
    {
        RVDaemonProxy::sharedInstance().setReconnectInterval(200);
        AppTest::session().killDaemon();
        ASSERT_TRUE(waitUntil([] { return !RVDaemonProxy::sharedInstance().isConnected(); }, 10000));
        QDir(AppTest::session().root()).removeRecursively();
        ASSERT_EQ(AppTest::session().startDaemon(), QString());
        ASSERT_TRUE(waitUntil([] { return RVDaemonProxy::sharedInstance().isConnected(); }, 20000));
        // Deleted items stay in the catalog.
        ASSERT_EQ(AppTest::session().call(std::nullopt, QStringLiteral("UpdateGlobalSettings"), {QStringLiteral("{\"Autodelete\":false}")}).status, 0);
        ASSERT_TRUE(write(src(QStringLiteral("docs/a.txt")), "first version of a"));
        ASSERT_TRUE(write(src(QStringLiteral("docs/b.txt")), "b, deleted later"));
        ASSERT_TRUE(write(src(QStringLiteral("sub/c.txt")), QByteArray(70000, 'c')));
        ASSERT_EQ(AppTest::addPlan(QString::fromLatin1(kPlan), QStringLiteral("Restore Test"), src(), dest()), QString());
        ASSERT_TRUE(waitBackedUp(QStringLiteral("docs/a.txt"), "first version of a"));
        ASSERT_TRUE(waitBackedUp(QStringLiteral("sub/c.txt"), QByteArray(70000, 'c')));
        ASSERT_TRUE(waitBackedUp(QStringLiteral("docs/b.txt"), "b, deleted later"));
        // Versions are told apart by the second they were made in.
        const QDateTime first = QDateTime::currentDateTimeUtc();
        ASSERT_TRUE(waitUntil([&] { return QDateTime::currentDateTimeUtc().toSecsSinceEpoch() > first.toSecsSinceEpoch() + 1; }, 5000));
        ASSERT_TRUE(write(src(QStringLiteral("docs/a.txt")), "second, longer version of a"));
        ASSERT_TRUE(waitBackedUp(QStringLiteral("docs/a.txt"), "second, longer version of a"));
        QFile::remove(src(QStringLiteral("docs/b.txt")));
        ASSERT_TRUE(waitDeleted(QStringLiteral("b.txt")));
    }
    // The daemon's catalog has the file as deleted.
    static bool waitDeleted(const QString &name, const QString &plan = QString::fromLatin1(kPlan))
    {
        return BackupSteps::waitDeleted(plan, name, 30000);
    }
    void TearDown() override
    {
        if (RVRestoreBackupPlanPanelController *w = RVRestoreBackupPlanPanelController::sharedInstance()) {
            delete w;
        }
        delete RVRestoreFromBackupController::sharedInstance();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox *>(w) || qobject_cast<QDialog *>(w))
                w->deleteLater();
        QCoreApplication::processEvents();
        AppTest::session().killDaemon();
    }

    QString src(const QString &rel = {}) const
    {
        return m_folder.filePath(QStringLiteral("src")) + (rel.isEmpty() ? QString() : QLatin1Char('/') + rel);
    }
    QString dest() const { return m_folder.filePath(QStringLiteral("dest")); }
    QString target(const char *name) const
    {
        const QString path = m_folder.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        return path;
    }
    // The copy of a source file on the destination has these bytes, and its record is made.
    bool waitBackedUp(const QString &rel, const QByteArray &data)
    {
        return BackupSteps::waitBackedUp(QString::fromLatin1(kPlan), dest(), src(rel), data);
    }

    RVRestoreBackupPlanPanelController *openWindow()
    {
        const auto plan = RVRestoreBackupPlanItem::planInfoFromDictionary(
            RVDaemonProxy::sharedInstance().backupPlanInfoForId(QString::fromLatin1(kPlan)));
        EXPECT_TRUE(plan);
        if (!plan)
            return nullptr;
        auto *window = RVRestoreBackupPlanPanelController::showRestorePanelForBackupPlan(plan, nullptr);
        window->showWindowCascadingRelativeTo(nullptr);
        return window;
    }
    // The folder's row, its contents listed, once the window shows the backup as it is. A tree
    // built again (the window follows the backup) replaces every row, so the row is looked up
    // afresh at each look.
    RVRestoreFolderItem *openFolder(RVRestoreBrowser *browser, const QString &path)
    {
        RVRestoreFilesTreeViewController *tree = browser->filesTree();
        RVRestoreFolderItem *node = nullptr;
        const auto shown = [&] {
            node = tree->itemForPath(path);
            return node && !browser->isRefreshing() && !browser->hasChangeToShow();
        };
        if (!waitUntil(shown, 60000))
            return nullptr;
        tree->openFolderItem(node);
        // Listed, and every answer (its files' versions too) in the tree.
        if (!waitUntil([&] { return shown() && node->isLoaded() && tree->pendingRequests() == 0; }, 60000))
            return nullptr;
        return node;
    }
    RVRestoreFolderItem *fileRow(RVRestoreFolderItem *folder, const char *name)
    {
        for (RVTreeFolderItem *f : folder->rawFilesInFolder())
            if (f->relativePath() == QLatin1String(name))
                return static_cast<RVRestoreFolderItem *>(f);
        return nullptr;
    }
    static void check(RVRestoreTreeModel *model, RVTreeFolderItem *item, bool on)
    {
        ASSERT_TRUE(model->setData(model->indexForItem(item), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole));
    }
    // Runs a restore to `folder` through the menu, the question and the sheet; the failures.
    RVArray restoreTo(RVRestoreBrowser *browser, int kind, const QString &folder = {})
    {
        browser->setFolderChooser([folder](std::function<void(const QString &)> chosen) { chosen(folder); });
        QSignalSpy ended(browser, &RVRestoreBrowser::restoreEnded);
        browser->handleRestoreDestination(kind);
        // Only restores that write where files are in use ask first.
        if (kind == RVRestoreDestination::OriginalLocation || kind == RVRestoreDestination::CurrentUser)
            EXPECT_TRUE(answer("restoreQuestion", "continueButton"));
        EXPECT_TRUE(waitUntil([&] { return ended.count() == 1; }, 60000)) << "the restore did not end";
        return ended.isEmpty() ? RVArray{} : ended.first().first().toList();
    }

    TestSupport::TemporaryFolder m_folder;
    int m_searches = 0;
};

TEST_F(RestoreWindowEndToEnd, BrowsesADayAndRestoresAFolderAnOlderVersionAndDeletedItemsElsewhere)
{
    RVRestoreBackupPlanPanelController *window = openWindow();
    ASSERT_TRUE(window);
    RVRestoreBrowser *browser = window->browser();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Restore Restore Test"));
    ASSERT_TRUE(waitUntil([&] { return !browser->datesList()->shownDates().isEmpty(); }, 20000));
    EXPECT_EQ(browser->datesList()->shownDates().size(), 1); // one backup day

    RVRestoreFolderItem *docs = openFolder(browser, src(QStringLiteral("docs")));
    ASSERT_TRUE(docs);
    RVRestoreFolderItem *a = fileRow(docs, "a.txt");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->sizeInBytes(), quint64(qstrlen("second, longer version of a")));
    ASSERT_EQ(a->numberOfChildren(), 2); // "latest backup" and "1 version ago"
    auto *older = static_cast<RVRestoreFolderItem *>(a->children().at(1));
    EXPECT_EQ(older->versionName(), QStringLiteral("1 version ago"));
    // The deleted file is hidden until deleted items are shown.
    RVRestoreFolderItem *b = fileRow(docs, "b.txt");
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->isDeleted());
    EXPECT_FALSE(docs->filesInFolder().contains(b));
    browser->showDeletedFilesBox()->setChecked(true);
    EXPECT_TRUE(docs->filesInFolder().contains(b));
    EXPECT_TRUE(browser->restoreButton()->isEnabled());

    // The older version of a.txt, everything else as backed up, deleted file included.
    RVRestoreTreeModel *model = browser->filesTree()->model();
    check(model, browser->filesTree()->rootItems().first(), true);
    check(model, older, true);
    EXPECT_EQ(a->versionId(), older->versionId());
    const QString out = target("restored-1");
    const RVArray failed = restoreTo(browser, RVRestoreDestination::NewFolder, out);
    EXPECT_TRUE(failed.isEmpty()) << failed.size();
    EXPECT_EQ(browser->otherVersionFiles().value(src(QStringLiteral("docs/a.txt"))).toString(), older->versionId());
    EXPECT_EQ(readAll(out + src(QStringLiteral("docs/a.txt"))), QByteArray("first version of a"));
    EXPECT_EQ(readAll(out + src(QStringLiteral("docs/b.txt"))), QByteArray("b, deleted later"));
    EXPECT_EQ(readAll(out + src(QStringLiteral("sub/c.txt"))), QByteArray(70000, 'c'));
    // The sheet names the folder that holds the restored tree (the original folders are made
    // again below the chosen one), and offers to show it.
    ASSERT_TRUE(waitUntil([] { return visibleBox("restoreCompletedSheet") != nullptr; }));
    EXPECT_EQ(QTextDocumentFragment::fromHtml(visibleBox("restoreCompletedSheet")->informativeText()).toPlainText().simplified(),
              QStringLiteral("Your files have been restored to \"%1\"").arg(out + m_folder.path()));
    EXPECT_NE(visibleBox("restoreCompletedSheet")->findChild<QAbstractButton *>(QStringLiteral("showRestoredFilesButton")), nullptr);
    EXPECT_TRUE(answer("restoreCompletedSheet", "OK"));

    // Unchecking a folder leaves it out; unchecking everything disables the button.
    check(model, docs, false);
    const QString out2 = target("restored-2");
    EXPECT_TRUE(restoreTo(browser, RVRestoreDestination::NewFolder, out2).isEmpty());
    EXPECT_TRUE(browser->dontRestore().contains(src(QStringLiteral("docs/"))));
    EXPECT_FALSE(QFileInfo::exists(out2 + src(QStringLiteral("docs"))));
    EXPECT_EQ(readAll(out2 + src(QStringLiteral("sub/c.txt"))), QByteArray(70000, 'c'));
    answer("restoreCompletedSheet", "OK");
    check(model, browser->filesTree()->rootItems().first(), false);
    EXPECT_FALSE(browser->restoreButton()->isEnabled());
}

TEST_F(RestoreWindowEndToEnd, SearchFindsFilesAndRestoresAChosenVersion)
{
    RVRestoreBackupPlanPanelController *window = openWindow();
    ASSERT_TRUE(window);
    RVRestoreBrowser *browser = window->browser();
    browser->searchField()->setText(QStringLiteral("a.txt"));
    QMetaObject::invokeMethod(browser->searchField(), "returnPressed");
    RVSearchViewController *search = browser->searchView();
    // The search ends with its last batch, results scrolled out of view or not.
    ASSERT_TRUE(waitUntil([&] { return !search->isSearching() && !browser->isRefreshing(); }, 20000));
    ASSERT_TRUE(search->rootItem());
    ASSERT_EQ(search->rootItem()->numberOfFilesInFolder(), 1);
    auto *result = static_cast<RVRestoreFolderItem *>(search->rootItem()->filesInFolder().first());
    EXPECT_EQ(result->fullPath(), src(QStringLiteral("docs/a.txt")));
    // Its versions come when its row is opened.
    search->outlineView()->expand(search->model()->indexForItem(result));
    ASSERT_TRUE(waitUntil([&] { return result->numberOfChildren() == 2; }, 20000));
    check(search->model(), result, true);
    check(search->model(), result->children().at(1), true);
    const QString out = target("found");
    EXPECT_TRUE(restoreTo(browser, RVRestoreDestination::NewFolder, out).isEmpty());
    EXPECT_EQ(readAll(out + QStringLiteral("/a.txt")), QByteArray("first version of a"));
    answer("restoreCompletedSheet", "OK");

    // Deleted files are found only when asked for.
    browser->searchField()->setText(QStringLiteral("b.txt"));
    QMetaObject::invokeMethod(browser->searchField(), "returnPressed");
    ASSERT_TRUE(waitUntil([&] { return !search->isSearching(); }, 20000));
    EXPECT_EQ(search->rootItem()->numberOfFilesInFolder(), 0);
    browser->showDeletedFilesBox()->setChecked(true);
    ASSERT_TRUE(waitUntil([&] { return !search->isSearching() && search->rootItem()->numberOfFilesInFolder() == 1; }, 20000));
    // Clearing the field shows the files again.
    browser->searchField()->clear();
    EXPECT_FALSE(browser->searchResultsShown());
}

TEST_F(RestoreWindowEndToEnd, OriginalLocationSaysFilesAreReplacedAndReplacesThem)
{
    RVRestoreBackupPlanPanelController *window = openWindow();
    ASSERT_TRUE(window);
    RVRestoreBrowser *browser = window->browser();
    RVRestoreFolderItem *docs = openFolder(browser, src(QStringLiteral("docs")));
    ASSERT_TRUE(docs);
    ASSERT_TRUE(write(src(QStringLiteral("docs/a.txt")), "changed here"));
    check(browser->filesTree()->model(), browser->filesTree()->rootItems().first(), false);
    check(browser->filesTree()->model(), fileRow(docs, "a.txt"), true);

    // Cancelling the question starts nothing.
    browser->handleRestoreDestination(RVRestoreDestination::OriginalLocation);
    ASSERT_TRUE(waitUntil([] { return visibleBox("restoreQuestion") != nullptr; }));
    EXPECT_TRUE(visibleBox("restoreQuestion")->text().contains(QStringLiteral("replaces")));
    answer("restoreQuestion", "cancelButton");
    EXPECT_FALSE(browser->isRestoring());
    EXPECT_EQ(readAll(src(QStringLiteral("docs/a.txt"))), QByteArray("changed here"));

    EXPECT_TRUE(restoreTo(browser, RVRestoreDestination::OriginalLocation).isEmpty());
    EXPECT_EQ(readAll(src(QStringLiteral("docs/a.txt"))), QByteArray("second, longer version of a"));
}

TEST_F(RestoreWindowEndToEnd, ARefusedRequestEndsTheSheetWithAFailure)
{
    RVRestoreFolderItem root(QStringLiteral("/nowhere"), nullptr, QStringLiteral("no-such-plan"), true, nullptr);
    root.setIsSelected(true);
    auto *progress = new RVRestoreProgressController({&root}, false, RVRestoreSource::forPlan(QStringLiteral("no-such-plan")), nullptr);
    QSignalSpy ended(progress, &RVRestoreProgressController::restoreCompletedWithFailedFiles);
    progress->setDestinationPath(target("refused"));
    progress->beginRestore();
    ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }, 15000));
    EXPECT_FALSE(ended.first().first().toList().isEmpty());
    QTest::qWait(200);
    EXPECT_EQ(ended.count(), 1); // the daemon's own completion of the refused call changes nothing
    delete progress;
}

TEST_F(RestoreWindowEndToEnd, ADaemonThatGoesAwayEndsTheSheetAndClosesTheWindow)
{
    RVRestoreBackupPlanPanelController *window = openWindow();
    ASSERT_TRUE(window);
    QPointer<RVRestoreBackupPlanPanelController> guard(window);
    RVRestoreBrowser *browser = window->browser();
    ASSERT_TRUE(openFolder(browser, src(QStringLiteral("docs"))));
    check(browser->filesTree()->model(), browser->filesTree()->rootItems().first(), true);
    QSignalSpy ended(browser, &RVRestoreBrowser::restoreEnded);
    browser->setFolderChooser([this](std::function<void(const QString &)> chosen) { chosen(target("gone")); });
    browser->handleRestoreDestination(RVRestoreDestination::NewFolder);
    // The daemon dies while the request is on its way.
    AppTest::session().killDaemon();
    ASSERT_TRUE(waitUntil([&] { return ended.count() == 1 || !guard; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return !guard; }, 20000)) << "the window stayed open";
}

// The files a restore could not bring back are listed in a sheet over the restore window, which
// stays for the user to read when the window closes because the daemon went away.
TEST_F(RestoreWindowEndToEnd, TheListOfFailuresIsASheetOverTheWindowAndOutlivesIt)
{
    RVRestoreBackupPlanPanelController *window = openWindow();
    ASSERT_TRUE(window);
    QPointer<RVRestoreBackupPlanPanelController> guard(window);
    RVRestoreBrowser *browser = window->browser();
    ASSERT_TRUE(openFolder(browser, src(QStringLiteral("docs"))));
    check(browser->filesTree()->model(), browser->filesTree()->rootItems().first(), true);
    // A file where the restored items' first folder should be made.
    const QString blocked = target("blocked");
    ASSERT_TRUE(write(blocked + src().section(QLatin1Char('/'), 0, 1), "not a folder"));
    EXPECT_FALSE(restoreTo(browser, RVRestoreDestination::NewFolder, blocked).isEmpty());

    QPointer<RVRestoreErrorLogPanelController> list;
    ASSERT_TRUE(waitUntil([&] { return (list = BackupSteps::shown<RVRestoreErrorLogPanelController>()) != nullptr; }))
        << "no list of failures";
    EXPECT_GT(list->table()->rowCount(), 0);
    EXPECT_EQ(list->parentWidget(), window);
    EXPECT_EQ(list->windowModality(), Qt::WindowModal);
    const QRect over = window->geometry(), sheet = list->geometry();
    EXPECT_NEAR(sheet.center().x(), over.center().x(), 2) << "beside the window, not over it";
    EXPECT_TRUE(over.contains(sheet.topLeft())) << "beside the window, not over it";

    AppTest::session().killDaemon();
    ASSERT_TRUE(waitUntil([&] { return !guard; }, 20000)) << "the window stayed open";
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->isVisible());
    list->close();
}

TEST_F(RestoreWindowEndToEnd, ClosingMidRestoreAsksAndStops)
{
    RVRestoreBackupPlanPanelController *window = openWindow();
    ASSERT_TRUE(window);
    QPointer<RVRestoreBackupPlanPanelController> guard(window);
    RVRestoreBrowser *browser = window->browser();
    ASSERT_TRUE(openFolder(browser, src(QStringLiteral("docs"))));
    check(browser->filesTree()->model(), browser->filesTree()->rootItems().first(), true);
    browser->setFolderChooser([this](std::function<void(const QString &)> chosen) { chosen(target("closing")); });
    browser->handleRestoreDestination(RVRestoreDestination::NewFolder);
    if (!browser->isRestoring())
        GTEST_SKIP() << "the restore ended before the window could be closed";
    window->close();
    ASSERT_TRUE(waitUntil([] { return visibleBox("stopRestoreQuestion") != nullptr; }));
    EXPECT_TRUE(guard);
    answer("stopRestoreQuestion", "stopButton");
    ASSERT_TRUE(waitUntil([&] { return !guard; }, 10000));
}

TEST_F(RestoreWindowEndToEnd, AskingForAnotherPlanShowsThatPlan)
{
    ASSERT_EQ(AppTest::addPlan(QStringLiteral("R2"), QStringLiteral("Second Plan"), m_folder.filePath(QStringLiteral("src2")),
                               m_folder.filePath(QStringLiteral("dest2"))),
              QString());
    RVRestoreBackupPlanPanelController *window = openWindow();
    ASSERT_TRUE(window);
    const auto second = RVRestoreBackupPlanItem::planInfoFromDictionary(RVDaemonProxy::sharedInstance().backupPlanInfoForId(QStringLiteral("R2")));
    ASSERT_TRUE(second);
    EXPECT_EQ(RVRestoreBackupPlanPanelController::showRestorePanelForBackupPlan(second, nullptr), window);
    EXPECT_EQ(window->backupPlanId(), QStringLiteral("R2"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Restore Second Plan"));
    // A plan with nothing backed up says so in its list of days.
    EXPECT_TRUE(waitUntil([&] { return window->browser()->datesList()->showsNoDates(); }, 20000));
    EXPECT_TRUE(window->browser()->datesList()->shownDates().isEmpty());
}

// The agent asks whether the restore window has the focus; the window answers while it is open.
TEST_F(RestoreWindowEndToEnd, AnswersTheAgentsFocusQueryWhileOpen)
{
    BusTestSupport::FocusQuery focus(NSRavloIPC::clientRestoreWindowDidBecomeFocusedNotification(), NSRavloIPC::clientRestoreWindowDidResignFocusNotification(),
                                     NSRavloIPC::clientRestoreWindowQueryFocusedNotification());
    ASSERT_TRUE(focus.isListening());

    RVRestoreBackupPlanPanelController *window = openWindow();
    ASSERT_TRUE(window);
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }, 5000));
    EXPECT_EQ(focus.ask({QStringLiteral("focused")}), QString());

    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(waitUntil([&] { return !window->isActiveWindow(); }, 5000));
    EXPECT_EQ(focus.ask({QStringLiteral("not focused")}), QString());

    // Closed, it answers no more.
    window->close();
    ASSERT_TRUE(waitUntil([] { return RVRestoreBackupPlanPanelController::sharedInstance() == nullptr; }, 5000));
    focus.askAndWait(1000);
    EXPECT_TRUE(focus.heard().isEmpty()) << focus.heard().join(QLatin1Char(',')).toStdString();
}

// The daemon reports the plan's destination gone while a restore runs: the restore stops at the
// daemon, the sheet ends without the completion alert and the button stays off until the
// destination is back.
TEST_F(RestoreWindowEndToEnd, ADestinationThatGoesAwayStopsTheRestore)
{
    RVRestoreBackupPlanPanelController *window = openWindow();
    ASSERT_TRUE(window);
    RVRestoreBrowser *browser = window->browser();
    ASSERT_TRUE(openFolder(browser, src(QStringLiteral("docs"))));
    check(browser->filesTree()->model(), browser->filesTree()->rootItems().first(), true);
    ASSERT_TRUE(browser->restoreButton()->isEnabled());
    QSignalSpy ended(browser, &RVRestoreBrowser::restoreEnded);
    browser->setFolderChooser([this](std::function<void(const QString &)> chosen) { chosen(target("cut")); });
    browser->handleRestoreDestination(RVRestoreDestination::NewFolder);
    ASSERT_TRUE(browser->isRestoring()); // its request is at the daemon, no answer heard yet

    const QString connected = QString::fromLatin1(BACKUPPLANPROPERTIES_CONNECTED);
    Q_EMIT RVDaemonEvents::sharedInstance().backupPlanPropertiesChangedNotification(QString::fromLatin1(kPlan), {{connected, false}});
    EXPECT_FALSE(browser->isRestoring());
    EXPECT_FALSE(browser->restoreButton()->isEnabled());
    // The destination here is really still there, so the daemon may say so on its own once the
    // aborted restore lets its uploads resume; the window rightly follows the latest word. The
    // button stays off only as long as nothing has said the destination is back.
    QSignalSpy news(&RVDaemonEvents::sharedInstance(), &RVDaemonEvents::backupPlanPropertiesChangedNotification);
    const auto heardBack = [&] {
        for (const QList<QVariant> &event : news)
            if (event.at(0).toString() == QString::fromLatin1(kPlan) && PlistValue::toBool(event.at(1).value<RVDictionary>().value(connected)))
                return true;
        return false;
    };
    // The sheet ends when the daemon has ended the aborted request.
    ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }, 30000));
    QTest::qWait(300);
    EXPECT_EQ(visibleBox("restoreCompletedSheet"), nullptr);
    if (!heardBack())
        EXPECT_FALSE(browser->restoreButton()->isEnabled());
    Q_EMIT RVDaemonEvents::sharedInstance().backupPlanPropertiesChangedNotification(QString::fromLatin1(kPlan), {{connected, false}});
    news.clear();
    EXPECT_FALSE(browser->restoreButton()->isEnabled());

    // Another plan's news changes nothing; this plan's destination back: the button as it was.
    Q_EMIT RVDaemonEvents::sharedInstance().backupPlanPropertiesChangedNotification(QStringLiteral("other"), {{connected, true}});
    if (!heardBack())
        EXPECT_FALSE(browser->restoreButton()->isEnabled());
    Q_EMIT RVDaemonEvents::sharedInstance().backupPlanPropertiesChangedNotification(QString::fromLatin1(kPlan), {{connected, true}});
    EXPECT_TRUE(browser->restoreButton()->isEnabled());
}

// A user who is not an administrator restores into their own account: the daemon runs in user
// mode as root, the window in this program run again as that account (the inner case below).
TEST_F(RestoreWindowEndToEnd, AnOrdinaryAccountRestoresIntoItsOwnAccount)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "needs root to run the window under a second uid";
    const auto account = TestSupport::testAccount("ravlorestoretest");
    ASSERT_TRUE(account);
    for (const QString &folder : {AppTest::shared()->folder.path(), m_folder.path()})
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    const QString mine = m_folder.filePath(QStringLiteral("mine"));
    ASSERT_TRUE(write(mine + QStringLiteral("/notes/todo.txt"), "the account's own notes"));
    ASSERT_TRUE(write(mine + QStringLiteral("/notes/old.txt"), "kept from before"));
    ASSERT_EQ(::chown(QFile::encodeName(mine + QStringLiteral("/notes")).constData(), account->uid, account->gid), 0);
    for (const char *name : {"todo.txt", "old.txt"})
        ASSERT_EQ(::chown(QFile::encodeName(mine + QStringLiteral("/notes/") + QLatin1String(name)).constData(), account->uid, account->gid), 0);
    ASSERT_EQ(AppTest::addPlan(QStringLiteral("U1"), QStringLiteral("Mine"), mine, m_folder.filePath(QStringLiteral("mine-dest")), *account),
              QString());
    ASSERT_TRUE(BackupSteps::waitStored(m_folder.filePath(QStringLiteral("mine-dest")), mine + QStringLiteral("/notes/old.txt"), "kept from before"));
    ASSERT_TRUE(BackupSteps::waitStored(m_folder.filePath(QStringLiteral("mine-dest")), mine + QStringLiteral("/notes/todo.txt"), "the account's own notes"));
    // Lost since: one file changed, one deleted.
    ASSERT_TRUE(write(mine + QStringLiteral("/notes/todo.txt"), "overwritten by mistake"));
    ASSERT_EQ(::chown(QFile::encodeName(mine + QStringLiteral("/notes/todo.txt")).constData(), account->uid, account->gid), 0);
    QFile::remove(mine + QStringLiteral("/notes/old.txt"));
    // Both losses are in the backup before the window opens.
    ASSERT_TRUE(BackupSteps::waitBackedUp(QStringLiteral("U1"), m_folder.filePath(QStringLiteral("mine-dest")), mine + QStringLiteral("/notes/todo.txt"),
                                          "overwritten by mistake"));
    ASSERT_TRUE(waitDeleted(QStringLiteral("old.txt"), QStringLiteral("U1")));

    QProcessEnvironment extra;
    extra.insert(QStringLiteral("RAVLO_APP_TEST_SOURCE"), mine);
    int exitCode = -1;
    const QString out = AppTest::runAsAccount(*account, QStringLiteral("RestoreWindowOfAnOrdinaryAccount.*"),
                                              m_folder.filePath(QStringLiteral("home")), extra, &exitCode);
    EXPECT_EQ(exitCode, 0) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << qPrintable(out);
    // Back in place, byte for byte, and the account's.
    EXPECT_EQ(readAll(mine + QStringLiteral("/notes/old.txt")), QByteArray("kept from before"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(mine + QStringLiteral("/notes/old.txt")).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, account->uid);
}

// Run only by the case above, as the ordinary account.
TEST(RestoreWindowOfAnOrdinaryAccount, DISABLED_RestoresIntoItsOwnAccount)
{
    ASSERT_TRUE(AppTest::isInnerRun());
    ASSERT_NE(::getuid(), 0u);
    const QString source = qEnvironmentVariable("RAVLO_APP_TEST_SOURCE");
    RVDaemonProxy::sharedInstance().setReconnectInterval(200);
    ASSERT_TRUE(waitUntil([] { return RVDaemonProxy::sharedInstance().connectToDaemon(); }, 20000));
    const auto plan = RVRestoreBackupPlanItem::planInfoFromDictionary(RVDaemonProxy::sharedInstance().backupPlanInfoForId(QStringLiteral("U1")));
    ASSERT_TRUE(plan);
    auto *window = RVRestoreBackupPlanPanelController::showRestorePanelForBackupPlan(plan, nullptr);
    window->showWindowCascadingRelativeTo(nullptr);
    RVRestoreBrowser *browser = window->browser();
    RVRestoreFilesTreeViewController *tree = browser->filesTree();
    RVRestoreFolderItem *notes = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (notes = tree->itemForPath(source + QStringLiteral("/notes"))) != nullptr; }, 30000));
    tree->openFolderItem(notes);
    ASSERT_TRUE(waitUntil([&] { return notes->isLoaded() && tree->pendingRequests() == 0 && notes->rawFilesInFolder().size() == 2; }, 30000))
        << notes->isLoaded() << " " << tree->pendingRequests() << " " << notes->rawFilesInFolder().size();
    browser->showDeletedFilesBox()->setChecked(true);
    ASSERT_TRUE(tree->model()->setData(tree->model()->indexForItem(tree->rootItems().first()), Qt::Checked, Qt::CheckStateRole));
    ASSERT_TRUE(browser->restoreButton()->isEnabled());

    // Into the account's own files, where they were, with no administrator right asked.
    QSignalSpy ended(browser, &RVRestoreBrowser::restoreEnded);
    browser->handleRestoreDestination(RVRestoreDestination::CurrentUser);
    // Enter goes on.
    ASSERT_TRUE(waitUntil([] { return visibleBox("restoreQuestion") != nullptr; }));
    QTest::keyClick(visibleBox("restoreQuestion"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }, 60000));
    EXPECT_TRUE(ended.first().first().toList().isEmpty()) << ended.first().first().toList().size() << " failed";
    EXPECT_EQ(readAll(source + QStringLiteral("/notes/todo.txt")), QByteArray("overwritten by mistake")); // as last backed up
    EXPECT_EQ(readAll(source + QStringLiteral("/notes/old.txt")), QByteArray("kept from before"));
    answer("restoreCompletedSheet", "OK");
    delete window;
}

// A secure plan's backup, found on its destination by the assistant (the plan and its files gone
// from this computer, as on a new one): a wrong password is refused by the daemon and says so; the
// right one opens the backup, whose files show as backed up (not deleted) and come back deciphered.
TEST_F(RestoreWindowEndToEnd, TheAssistantOpensASecureBackupWithTheRightPasswordOnly)
{
    const QString secureSrc = m_folder.filePath(QStringLiteral("secure-src"));
    const QString secureDest = m_folder.filePath(QStringLiteral("secure-dest"));
    ASSERT_TRUE(write(secureSrc + QStringLiteral("/letters/letter.txt"), "a letter kept secret"));
    QDir().mkpath(secureDest);
    QByteArray key = RVPasswordUtils::passwordWithPlainText(QStringLiteral("right horse battery"));
    RVPasswordUtils::hashPassword(&key);
    // The usual layout on the destination, where the assistant looks.
    ASSERT_EQ(AppTest::addPlanJson(AppTest::planJson(QStringLiteral("S1"), QStringLiteral("Secret Letters"), secureSrc, secureDest,
                                                     {{QStringLiteral("isSecure"), true},
                                                      {QStringLiteral("keepUpVersions"), true},
                                                      {QStringLiteral("numberOfVersions"), 2}},
                                                     {{QStringLiteral("Password"), RVJsonForms::toJson(key)}})),
              QString());
    // Stored ciphered: a copy exists, and it is not the plain text.
    const auto storedCopy = [&] {
        QDirIterator it(secureDest, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (it.next().endsWith(QStringLiteral("/letters/letter.txt")))
                return it.filePath();
        return QString();
    };
    ASSERT_TRUE(waitUntil([&] { return !storedCopy().isEmpty() && QFileInfo(storedCopy()).size() > 0; }, 30000));
    EXPECT_NE(readAll(storedCopy()), QByteArray("a letter kept secret"));
    ASSERT_EQ(AppTest::removePlan(QStringLiteral("S1")), QString());
    ASSERT_TRUE(QDir(secureSrc).removeRecursively());

    RVRestoreFromBackupController *assistant = RVRestoreFromBackupController::showRestoreFromBackupCascadingRelativeTo(nullptr, nullptr);
    ASSERT_TRUE(assistant);
    QPointer<RVRestoreFromBackupController> guard(assistant);
    ASSERT_TRUE(assistant->selectKind(AppTest::kInternalDisk));
    ASSERT_TRUE(assistant->selectedController());
    assistant->selectedController()->setDeviceSettings(
        RVDictionary{{QStringLiteral("destinationDirectory"), secureDest}, {QStringLiteral("mountPath"), QStringLiteral("/")}});
    const auto alertText = [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible() && box->objectName() == QLatin1String("RVAlertSheet"))
                return box->text();
        return QString();
    };
    const auto dismissAlert = [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible() && box->objectName() == QLatin1String("RVAlertSheet"))
                box->buttons().first()->click();
        QCoreApplication::processEvents();
    };

    // Asked until the destination lists the plan (its removal from this computer may still be under way).
    QString said;
    ASSERT_TRUE(waitUntil([&] {
        assistant->onContinue();
        said = alertText();
        dismissAlert();
        return assistant->currentTab() == QLatin1String("backupPlanSelection");
    }, 30000)) << said.toStdString();
    ASSERT_EQ(assistant->plansTable()->count(), 1);
    EXPECT_EQ(assistant->plansTable()->item(0)->text(), QStringLiteral("Secret Letters"));
    EXPECT_TRUE(assistant->passwordField()->isVisible());
    // No password, then a wrong one: each says so and the assistant stays on its page.
    assistant->onContinue();
    EXPECT_EQ(alertText(), QStringLiteral("You must type a password"));
    dismissAlert();
    assistant->passwordField()->setText(QStringLiteral("wrong horse battery"));
    assistant->onContinue();
    ASSERT_TRUE(waitUntil([&] { return !alertText().isEmpty(); }, 60000));
    EXPECT_EQ(alertText(), QStringLiteral("You typed an invalid password"));
    EXPECT_EQ(assistant->currentTab(), QStringLiteral("backupPlanSelection"));
    EXPECT_TRUE(assistant->deviceHandle().isEmpty());
    dismissAlert();

    // The right one: the backup opens and a file comes back deciphered.
    assistant->passwordField()->setText(QStringLiteral("right horse battery"));
    assistant->onContinue();
    ASSERT_TRUE(waitUntil([&] { return assistant->currentTab() == QLatin1String("restoreBackupPlan"); }, 60000)) << alertText().toStdString();
    EXPECT_FALSE(assistant->deviceHandle().isEmpty());
    RVRestoreBrowser *browser = assistant->browser();
    ASSERT_TRUE(browser);
    RVRestoreFolderItem *letters = openFolder(browser, secureSrc + QStringLiteral("/letters"));
    ASSERT_TRUE(letters);
    RVRestoreFolderItem *letter = fileRow(letters, "letter.txt");
    ASSERT_TRUE(letter);
    // The destination records no deletion: what it holds is shown as it was last backed up,
    // whatever this computer holds, and there is nothing deleted to show.
    EXPECT_FALSE(letters->isDeleted());
    EXPECT_FALSE(letter->isDeleted());
    EXPECT_EQ(letters->filesInFolder().size(), 1);
    EXPECT_TRUE(browser->showDeletedFilesBox()->isHidden());
    check(browser->filesTree()->model(), browser->filesTree()->rootItems().first(), true);
    const QString out = target("from-secure");
    EXPECT_TRUE(restoreTo(browser, RVRestoreDestination::NewFolder, out).isEmpty());
    EXPECT_EQ(readAll(out + secureSrc + QStringLiteral("/letters/letter.txt")), QByteArray("a letter kept secret"));
    answer("restoreCompletedSheet", "OK");
    assistant->close();
    ASSERT_TRUE(waitUntil([&] { return !guard; }, 10000));
}

// The assistant's destination check hangs (a server that stopped answering): the page is
// locked with its progress shown while the window goes on; Cancel stops waiting and the late
// answer of that check is dropped; an answer for the check under way goes on to the daemon.
TEST_F(RestoreWindowEndToEnd, TheAssistantWaitsForAHangingDestinationCheckWithoutBlocking)
{
    HeldCheckController held(target("no-backups"));
    held.setDeviceSettings({{QStringLiteral("mountPath"), QStringLiteral("/")}});
    RVRestoreFromBackupController *assistant = RVRestoreFromBackupController::showRestoreFromBackupCascadingRelativeTo(nullptr, nullptr);
    ASSERT_TRUE(assistant);
    QPointer<RVRestoreFromBackupController> guard(assistant);
    ASSERT_TRUE(assistant->setControllerForKind(AppTest::kInternalDisk, &held));
    ASSERT_TRUE(assistant->selectKind(AppTest::kInternalDisk));
    ASSERT_EQ(assistant->selectedController(), &held);
    auto *progress = assistant->findChild<QProgressBar *>(QStringLiteral("connectingProgress"));
    auto *cancel = assistant->findChild<QPushButton *>(QStringLiteral("cancelButton"));
    auto *next = assistant->findChild<QPushButton *>(QStringLiteral("continueButton"));
    ASSERT_TRUE(progress && cancel && next);

    assistant->onContinue();
    EXPECT_EQ(held.asked, 1);
    EXPECT_TRUE(assistant->isChecking());
    EXPECT_TRUE(progress->isVisible());
    EXPECT_FALSE(held.view()->isEnabled());
    EXPECT_FALSE(assistant->kindsView()->isEnabled());
    EXPECT_FALSE(next->isEnabled());
    bool ticked = false;
    QTimer::singleShot(20, [&] { ticked = true; });
    EXPECT_TRUE(waitUntil([&] { return ticked; }, 5000)); // the window goes on
    assistant->onContinue(); // a second press asks nothing more
    EXPECT_EQ(held.asked, 1);

    // Cancel stops waiting: the page is given back, the assistant stays open.
    cancel->click();
    EXPECT_FALSE(assistant->isChecking());
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(held.view()->isEnabled());
    EXPECT_TRUE(guard && assistant->isVisible());
    EXPECT_EQ(assistant->currentTab(), QStringLiteral("destinationSelection"));

    // Asked again; the first check answers late and counts no more.
    const auto earlier = held.pending;
    assistant->onContinue();
    ASSERT_EQ(held.asked, 2);
    earlier(true);
    BusTestSupport::spin(500);
    EXPECT_TRUE(assistant->isChecking());
    EXPECT_EQ(assistant->plansTable()->count(), 0);

    // The check under way passes: the daemon is asked about the destination, which holds no backup.
    held.pending(true);
    ASSERT_TRUE(waitUntil([&] { return !assistant->isChecking(); }, 30000));
    QMessageBox *said = visibleBox("RVAlertSheet");
    ASSERT_TRUE(said);
    EXPECT_EQ(said->text(), QStringLiteral("No previous backup plans."));
    said->buttons().first()->click();
    EXPECT_EQ(assistant->currentTab(), QStringLiteral("destinationSelection"));
    EXPECT_TRUE(next->isEnabled());

    // Closed while a check hangs: its late answer finds nobody.
    assistant->onContinue();
    ASSERT_EQ(held.asked, 3);

    const auto last = held.pending;
    assistant->close();
    ASSERT_TRUE(waitUntil([&] { return !guard; }, 10000));
    last(true);
}

// The backup days arrive and the tree is built again: the tree shown stays (locked) until the
// new one has its top folder listed, never an empty outline; with no tree yet, "Loading...".
TEST_F(RestoreWindowEndToEnd, TheTreeShownStaysUntilTheNewOneIsReady)
{
    RVRestoreBackupPlanPanelController *window = openWindow();
    ASSERT_TRUE(window);
    RVRestoreBrowser *browser = window->browser();
    ASSERT_TRUE(openFolder(browser, src(QStringLiteral("docs"))));
    RVRestoreFilesTreeViewController *tree = browser->filesTree();
    RVRestoreTreeModel *model = tree->model();
    ASSERT_GT(model->rowCount(), 0);
    const QDateTime day = browser->datesList()->selectedSnapshotDate();
    ASSERT_TRUE(day.isValid());

    // Watched at every turn of the event loop while the tree is built again.
    int emptyTurns = 0, earlierTurns = 0, enabledWhileEarlier = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        emptyTurns += model->rowCount() == 0 ? 1 : 0;
        if (tree->showsEarlierTree()) {
            ++earlierTurns;
            enabledWhileEarlier += tree->outlineView()->isEnabled() ? 1 : 0;
        }
    });
    watch.start(0);
    RVTreeFolderItem *shownRoot = RVRestoreTreeModel::itemForIndex(model->index(0, 0));
    Q_EMIT browser->datesList()->snapshotWasSelectedWithDate(day);
    EXPECT_TRUE(tree->showsEarlierTree());
    EXPECT_EQ(RVRestoreTreeModel::itemForIndex(model->index(0, 0)), shownRoot);
    ASSERT_TRUE(waitUntil([&] { return !tree->showsEarlierTree(); }, 20000));
    watch.stop();
    EXPECT_EQ(emptyTurns, 0);
    EXPECT_GT(earlierTurns, 0);
    EXPECT_EQ(enabledWhileEarlier, 0);
    EXPECT_TRUE(tree->outlineView()->isEnabled());
    ASSERT_GT(model->rowCount(), 0);
    EXPECT_EQ(RVRestoreTreeModel::itemForIndex(model->index(0, 0)), tree->rootItems().first());
    EXPECT_TRUE(tree->outlineView()->isExpanded(model->index(0, 0)));
    EXPECT_FALSE(tree->showsLoading());

    // No tree yet: "Loading..." while the days are fetched and until the first tree is ready.
    tree->abortAllRequests();
    EXPECT_FALSE(tree->showsLoading());
    tree->setWaitingForDates(true);
    EXPECT_TRUE(tree->showsLoading());
    tree->setWaitingForDates(false);
    EXPECT_FALSE(tree->showsLoading());
    tree->reloadTreeView(true);
    EXPECT_TRUE(tree->showsLoading());
    EXPECT_EQ(model->rowCount(), 0);
    ASSERT_TRUE(waitUntil([&] { return !tree->showsLoading(); }, 20000));
    EXPECT_GT(model->rowCount(), 0);
    delete window;
}

} // namespace

// The window follows the backup while it is open: a file deleted since it opened shows as
// deleted without reopening it, and the folders open and the checks made stay.
TEST_F(RestoreWindowEndToEnd, FollowsTheBackupWhileOpen)
{
    RVRestoreBackupPlanPanelController *window = openWindow();
    ASSERT_TRUE(window);
    RVRestoreBrowser *browser = window->browser();
    ASSERT_TRUE(openFolder(browser, src(QStringLiteral("docs"))));
    browser->showDeletedFilesBox()->setChecked(true);
    RVRestoreFilesTreeViewController *tree = browser->filesTree();
    RVRestoreFolderItem *a = tree->itemForPath(src(QStringLiteral("docs/a.txt")));
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->isDeleted());
    check(tree->model(), tree->itemForPath(src(QStringLiteral("sub"))), false);

    // A file deleted while another is added: the backup changes (a new upload).
    ASSERT_TRUE(QFile::remove(src(QStringLiteral("docs/a.txt"))));
    ASSERT_TRUE(write(src(QStringLiteral("sub/added.txt")), "added while the window is open"));
    const auto shown = [&](const char *rel) { return tree->itemForPath(src(QString::fromLatin1(rel))); };
    ASSERT_TRUE(waitUntil([&] { return shown("docs/a.txt") && shown("docs/a.txt")->isDeleted(); }, 60000))
        << "a.txt " << (shown("docs/a.txt") ? "present" : "missing");
    RVRestoreFolderItem *docs = shown("docs");
    ASSERT_TRUE(docs);
    EXPECT_TRUE(tree->outlineView()->isExpanded(tree->model()->indexForItem(docs)));
    ASSERT_TRUE(shown("sub"));
    EXPECT_FALSE(shown("sub")->isSelected());
    EXPECT_TRUE(docs->isSelected());
}

// A deletion alone changes neither the stored count nor an upload's time: the window still
// shows the file as deleted once the daemon has recorded it.
TEST_F(RestoreWindowEndToEnd, FollowsADeletionAloneWhileOpen)
{
    RVRestoreBackupPlanPanelController *window = openWindow();
    ASSERT_TRUE(window);
    RVRestoreBrowser *browser = window->browser();
    ASSERT_TRUE(openFolder(browser, src(QStringLiteral("sub"))));
    browser->showDeletedFilesBox()->setChecked(true);
    RVRestoreFilesTreeViewController *tree = browser->filesTree();
    const QString c = src(QStringLiteral("sub/c.txt"));
    // The window shows the backup as it is (the news of its last upload looked at).
    ASSERT_TRUE(waitUntil([&] { return tree->itemForPath(c) && !browser->isRefreshing() && !browser->hasChangeToShow(); }, 20000));
    EXPECT_FALSE(tree->itemForPath(c)->isDeleted());

    ASSERT_TRUE(QFile::remove(c));
    ASSERT_TRUE(waitDeleted(QStringLiteral("c.txt")));
    EXPECT_TRUE(waitUntil([&] { return tree->itemForPath(c) && tree->itemForPath(c)->isDeleted(); }, 20000))
        << "c.txt still shown as present";
}

// Recovery onto a new computer: a plan made by the plan assistant on each kind of destination
// it offers (its plan folder straight in the chosen folder), the source folder gone and the
// daemon's own records gone too; "Restore from existing backup" finds the plan through the
// destination's reattach settings and brings every file back byte for byte.
class RecoveryFromADestination : public RestoreWindowEndToEnd {
protected:
    // A controller that answers the settings the kind's reattach controller gives (no word on
    // the product's path component) and accepts them: for the kinds whose own check needs a
    // server this machine has not (a network share's protocol, an online account).
    class ReattachSettings : public HeldCheckController {
    public:
        using HeldCheckController::HeldCheckController;
        void validateSettingsAsync(QObject *, std::function<void(bool)> done) override { done(true); }
    };

    struct Files {
        QString source;
        QMap<QString, QByteArray> content; // path below the source folder -> bytes
    };
    Files writeSource(const QString &name)
    {
        Files files;
        files.source = m_folder.filePath(name);
        files.content = {{QStringLiteral("Brief an Jürgen.txt"), "Grüße aus Köln"},
                         {QStringLiteral("日本語/メモ.txt"), "覚え書き"},
                         {QStringLiteral("Photos/été 2026.bin"), QByteArray(150000, 'p')},
                         {QStringLiteral("notes.txt"), "plain"}};
        for (auto it = files.content.cbegin(); it != files.content.cend(); ++it)
            EXPECT_TRUE(write(files.source + QLatin1Char('/') + it.key(), it.value()));
        return files;
    }
    qint64 storedCount(const QString &planId)
    {
        const QVariantMap all = RVDaemonProxy::sharedInstance().call(QStringLiteral("AllBackupPlanProperties")).value.toMap();
        return all.value(planId).toMap().value(QString::fromLatin1(BACKUPPLANPROPERTIES_STOREDFILESCOUNT)).toLongLong();
    }
    // Makes the plan as the assistant does (`device` with its own settings), backs it up, loses
    // the source and the daemon's records, then recovers through the restore assistant with
    // `reattach` (the settings the user gives there) or, when null, the kind's own controller
    // given `reattachSettings`.
    void recover(const QString &classId, const QJsonObject &device, const RVDictionary &reattachSettings,
                 RVDeviceSettingsProtocol *reattach = nullptr)
    {
        const Files files = writeSource(QStringLiteral("recovered-src"));
        QJsonObject assistantDevice = device;
        assistantDevice.insert(QStringLiteral("classId"), classId);
        assistantDevice.insert(QStringLiteral("doNotUseRavloPathComponent"), true);
        ASSERT_EQ(AppTest::addPlanJson(AppTest::planJson(QStringLiteral("REC"), QStringLiteral("Everything"), files.source, QString(),
                                                         assistantDevice)),
                  QString());
        ASSERT_TRUE(waitUntil([&] { return storedCount(QStringLiteral("REC")) >= files.content.size(); }, 60000))
            << storedCount(QStringLiteral("REC"));
        ASSERT_TRUE(QDir(files.source).removeRecursively());
        ASSERT_EQ(BackupSteps::newComputer(), QString());

        RVRestoreFromBackupController *assistant = RVRestoreFromBackupController::showRestoreFromBackupCascadingRelativeTo(nullptr, nullptr);
        ASSERT_TRUE(assistant);
        QPointer<RVRestoreFromBackupController> guard(assistant);
        if (reattach)
            ASSERT_TRUE(assistant->setControllerForKind(classId, reattach));
        ASSERT_TRUE(assistant->selectKind(classId));
        ASSERT_TRUE(assistant->selectedController());
        if (!reattach)
            assistant->selectedController()->setDeviceSettings(reattachSettings);
        EXPECT_FALSE(assistant->selectedController()->deviceSettings().contains(QStringLiteral("doNotUseRavloPathComponent")));
        assistant->onContinue();
        // One plan, not secure: it opens at once.
        ASSERT_TRUE(waitUntil([&] { return assistant->currentTab() == QLatin1String("restoreBackupPlan"); }, 30000))
            << "still on " << assistant->currentTab().toStdString() << ": "
            << (visibleBox("RVAlertSheet") ? visibleBox("RVAlertSheet")->informativeText().toStdString() : std::string());
        RVRestoreBrowser *browser = assistant->browser();
        ASSERT_TRUE(browser);
        ASSERT_TRUE(waitUntil([&] { return !browser->filesTree()->rootItems().isEmpty(); }, 30000));
        if (!browser->filesTree()->rootItems().first()->isSelected())
            check(browser->filesTree()->model(), browser->filesTree()->rootItems().first(), true);
        const QString out = target("recovered");
        const RVArray failed = restoreTo(browser, RVRestoreDestination::NewFolder, out);
        EXPECT_TRUE(failed.isEmpty()) << failed.size() << " failed";
        for (auto it = files.content.cbegin(); it != files.content.cend(); ++it)
            EXPECT_EQ(readAll(out + files.source + QLatin1Char('/') + it.key()), it.value()) << qPrintable(it.key());
        answer("restoreCompletedSheet", "OK");
        assistant->close();
        ASSERT_TRUE(waitUntil([&] { return !guard; }, 10000));
    }
};

TEST_F(RecoveryFromADestination, AFolder)
{
    const QString folder = target("backups-folder");
    recover(AppTest::kInternalDisk, {{QStringLiteral("mountPath"), QStringLiteral("/")}, {QStringLiteral("destinationDirectory"), folder}},
            {{QStringLiteral("destinationDirectory"), folder}, {QStringLiteral("mountPath"), QStringLiteral("/")}});
}

TEST_F(RecoveryFromADestination, AnExternalDriveInADiskImage)
{
    ScratchVolume drive(ScratchVolume::Kind::Ext4, 32 * 1024);
    if (!drive.mounted())
        GTEST_SKIP() << drive.reason().toStdString();
    const QString folder = drive.path() + QStringLiteral("/Backups");
    QDir().mkpath(folder);
    recover(QStringLiteral("B83DFF32-C663-4C3D-B81F-55072E2F4745"),
            {{QStringLiteral("mountPath"), drive.path()}, {QStringLiteral("destinationDirectory"), folder}},
            {{QStringLiteral("destinationDirectory"), folder}, {QStringLiteral("mountPath"), drive.path()}});
}

TEST_F(RecoveryFromADestination, ANetworkFolder)
{
    ScratchVolume share(ScratchVolume::Kind::Tmpfs, 32 * 1024);
    if (!share.mounted())
        GTEST_SKIP() << share.reason().toStdString();
    const QString folder = share.path() + QStringLiteral("/Backups");
    QDir().mkpath(folder);
    ReattachSettings reattach(folder);
    reattach.setDeviceSettings({{QStringLiteral("mountPath"), share.path()}});
    recover(QStringLiteral("98462C7D-6E7D-4F8A-BE00-99EA3971A980"),
            {{QStringLiteral("mountPath"), share.path()}, {QStringLiteral("destinationDirectory"), folder}}, {}, &reattach);
}

TEST_F(RecoveryFromADestination, AnOnlineDisk)
{
    TestSupport::WebDAVServer server(TestSupport::WebDAVServer::Kind::Lighttpd, m_folder.filePath(QStringLiteral("dav")));
    ASSERT_EQ(server.start(), QString());
    QDir().mkpath(server.rootFolder() + QStringLiteral("/Backups"));
    // The daemon trusts the server's certificate from its next start on.
    AppTest::session().setEnvironment(QStringLiteral("RAVLO_TLS_CA_FILE"), server.caFile());
    ASSERT_EQ(BackupSteps::newComputer(), QString());
    const RVDictionary account{{QStringLiteral("applicationID"), QStringLiteral("Rvlo")},
                               {QStringLiteral("applicationName"), QStringLiteral("Sorvane")},
                               {QStringLiteral("userName"), server.user()},
                               {QStringLiteral("password"), server.password()},
                               {QStringLiteral("host"), server.address()}};
    ReattachSettings reattach(QStringLiteral("/Backups"));
    reattach.setDeviceSettings(account);
    QJsonObject device = QJsonObject::fromVariantMap(account);
    device.insert(QStringLiteral("destinationDirectory"), QStringLiteral("/Backups"));
    recover(QStringLiteral("BF932E9C-D2EA-4EBA-A@%)-15178A74F352"), device, {}, &reattach);
    AppTest::session().setEnvironment(QStringLiteral("RAVLO_TLS_CA_FILE"), QString());
}
