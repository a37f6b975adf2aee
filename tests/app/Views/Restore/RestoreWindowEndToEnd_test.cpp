// The restore window against the real daemon in user mode: a small tree is backed up (a file in
// two versions, a file deleted since), then the window browses it, searches it and restores a
// file, an older version and a folder elsewhere, compared byte for byte; the progress sheet
// ends when the daemon refuses a request or goes away, and closing the window mid-restore asks.
#include "app/Core/RVDaemonEvents.h"
#include "app/Core/RVDaemonProxy.h"
#include "app/Views/Restore/RVRestoreBackupPlanItem.h"
#include "app/Views/Restore/RVRestoreBackupPlanPanelController.h"
#include "app/Views/Restore/RVRestoreBrowser.h"
#include "app/Views/Restore/RVRestoreCheckRules.h"
#include "app/Views/Restore/RVRestoreDatesListController.h"
#include "app/Views/Restore/RVRestoreDestination.h"
#include "app/Views/Restore/RVRestoreFilesTreeViewController.h"
#include "app/Views/Restore/RVRestoreFolderItem.h"
#include "app/Views/Restore/RVRestoreProgressController.h"
#include "app/Views/Restore/RVRestoreTreeModel.h"
#include "app/Views/Restore/RVSearchViewController.h"
#include "app/Views/Restore/RVCheckOutlineView.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "tests/app/support/AppDaemon.h"
#include "tests/support/BusTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using BusTestSupport::waitUntil;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void write(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QMessageBox *visibleBox(const char *name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->objectName() == QLatin1String(name) && box->isVisible())
            return box;
    return nullptr;
}

// Clicks the button of a visible sheet by its object name (or text).
bool answer(const char *sheet, const char *button)
{
    if (!waitUntil([&] { return visibleBox(sheet) != nullptr; }, 10000))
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
        write(src(QStringLiteral("docs/a.txt")), "first version of a");
        write(src(QStringLiteral("docs/b.txt")), "b, deleted later");
        write(src(QStringLiteral("sub/c.txt")), QByteArray(70000, 'c'));
        ASSERT_EQ(AppTest::addPlan(QString::fromLatin1(kPlan), QStringLiteral("Restore Test"), src(), dest()), QString());
        ASSERT_TRUE(waitBackedUp(QStringLiteral("docs/a.txt"), "first version of a"));
        ASSERT_TRUE(waitBackedUp(QStringLiteral("sub/c.txt"), QByteArray(70000, 'c')));
        ASSERT_TRUE(waitBackedUp(QStringLiteral("docs/b.txt"), "b, deleted later"));
        // Versions are told apart by the second they were made in.
        const QDateTime first = QDateTime::currentDateTimeUtc();
        ASSERT_TRUE(waitUntil([&] { return QDateTime::currentDateTimeUtc().toSecsSinceEpoch() > first.toSecsSinceEpoch() + 1; }, 5000));
        write(src(QStringLiteral("docs/a.txt")), "second, longer version of a");
        ASSERT_TRUE(waitBackedUp(QStringLiteral("docs/a.txt"), "second, longer version of a"));
        QFile::remove(src(QStringLiteral("docs/b.txt")));
        ASSERT_TRUE(waitDeleted(QStringLiteral("b.txt")));
    }
    // The daemon's catalog has the file as deleted (a search for deleted files finds it).
    bool waitDeleted(const QString &name)
    {
        return waitUntil([&] {
            bool found = false, done = false;
            const QString id = QStringLiteral("deleted-") + QString::number(++m_searches);
            QObject context;
            QObject::connect(&RVDaemonEvents::sharedInstance(), &RVDaemonEvents::searchResultsNotification, &context,
                             [&](const QString &requestId, const RVArray &files, bool last) {
                                 if (requestId != id)
                                     return;
                                 found = found || !files.isEmpty();
                                 done = done || last;
                             });
            RVRestoreSource::forPlan(QString::fromLatin1(kPlan)).search(id, name, 1, &context);
            waitUntil([&] { return done; }, 5000);
            return found;
        }, 30000);
    }
    void TearDown() override
    {
        if (RVRestoreBackupPlanPanelController *w = RVRestoreBackupPlanPanelController::sharedInstance()) {
            delete w;
        }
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
    // The copy of a source file on the destination has these bytes.
    bool waitBackedUp(const QString &rel, const QByteArray &data)
    {
        const QString suffix = src(rel);
        return waitUntil([&] {
            QDirIterator it(dest(), QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                if (it.next().endsWith(suffix) && readAll(it.filePath()) == data)
                    return true;
            return false;
        }, 30000);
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
    // The folder's row, its contents listed.
    RVRestoreFolderItem *openFolder(RVRestoreBrowser *browser, const QString &path)
    {
        RVRestoreFilesTreeViewController *tree = browser->filesTree();
        RVRestoreFolderItem *node = nullptr;
        if (!waitUntil([&] { return (node = tree->itemForPath(path)) != nullptr; }, 20000))
            return nullptr;
        tree->openFolderItem(node);
        if (!waitUntil([&] { return node->isLoaded() && tree->pendingRequests() == 0 && !browser->isRefreshing(); }, 20000))
            return nullptr;
        QTest::qWait(300); // answers go into the tree at most every few tenths of a second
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
        EXPECT_TRUE(answer("restoreQuestion", "continueButton"));
        EXPECT_TRUE(waitUntil([&] { return ended.count() == 1; }, 30000)) << "the restore did not end";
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
    write(src(QStringLiteral("docs/a.txt")), "changed here");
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
    ASSERT_TRUE(waitUntil([] { return visibleBox("restoreQuestion") != nullptr; }));
    // The daemon dies while the request is on its way.
    for (QAbstractButton *b : visibleBox("restoreQuestion")->buttons())
        if (b->objectName() == QLatin1String("continueButton"))
            b->click();
    AppTest::session().killDaemon();
    ASSERT_TRUE(waitUntil([&] { return ended.count() == 1 || !guard; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return !guard; }, 20000)) << "the window stayed open";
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
    ASSERT_TRUE(answer("restoreQuestion", "continueButton"));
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

} // namespace
