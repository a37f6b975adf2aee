// Pictures of the restore window and of the restore-from-backup assistant against the real
// daemon in user mode on a private bus: restore-shots <folder>. Exits non-zero when a scene
// cannot be set up.
#include "app/Core/RVDaemonProxy.h"
#include "app/Views/Restore/RVRestoreBackupPlanItem.h"
#include "app/Views/Restore/RVRestoreBackupPlanPanelController.h"
#include "app/Views/Restore/RVRestoreBrowser.h"
#include "app/Views/Restore/RVRestoreDatesListController.h"
#include "app/Views/Restore/RVRestoreErrorLogPanelController.h"
#include "app/Views/Restore/RVRestoreFilesTreeViewController.h"
#include "app/Views/Restore/RVRestoreFolderItem.h"
#include "app/Views/Restore/RVRestoreFromBackupController.h"
#include "app/Views/Restore/RVRestoreProgressController.h"
#include "app/Views/Restore/RVRestoreTreeModel.h"
#include "app/Views/Restore/RVCheckOutlineView.h"
#include "app/Views/Restore/RVSearchViewController.h"
#include "app/Views/Restore/RVTogglableSplitView.h"
#include "kit/Utils/RVPasswordUtils.h"
#include "kit/info/RVErrorInfo.h"
#include "tests/app/support/AppDaemon.h"
#include "tests/app/support/HeldCheckController.h"
#include "tests/support/BusTestSupport.h"
#include "tests/support/ShotTaker.h"
#include "uikit/NSCatImage.h"
#include "uikit/RVDeviceSettingsProtocol.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QTableWidget>
#include <QToolButton>

#include <cstdio>

using BusTestSupport::waitUntil;

namespace {

// Creates the folder of the file when needed and replaces what the file held, which is how
// report.txt gets its later versions.
void write(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
}

// Waits until some file below dest has a path ending in `path` and exactly the bytes of `data`.
// The contents must be compared because an earlier version may already be there: while "second
// draft" is awaited, a stored "first draft" matches by name but not by bytes, and the search goes
// on. It suits only a plan that stores its files readable and under their own names. Beginning
// `path` with a slash keeps the match to whole folder and file names.
bool backedUp(const QString &dest, const QString &path, const QByteArray &data)
{
    return waitUntil([&] {
        QDirIterator it(dest, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (it.next().endsWith(path)) {
                QFile f(it.filePath());
                if (f.open(QIODevice::ReadOnly) && f.readAll() == data)
                    return true;
            }
        return false;
    }, 30000);
}

// Opens a folder of the tree and returns its item once its contents are there, or null if the item
// never appeared or is gone again at the end. The returned pointer holds only until the tree is
// next rebuilt, so callers that wait or open something else in between must look the item up
// again.
RVRestoreFolderItem *openFolder(RVRestoreBrowser *browser, const QString &path)
{
    RVRestoreFilesTreeViewController *tree = browser->filesTree();
    RVRestoreFolderItem *node = nullptr;
    // The assignment inside the condition keeps the item that ended the wait.
    if (!waitUntil([&] { return (node = tree->itemForPath(path)) != nullptr; }, 20000))
        return nullptr;
    tree->openFolderItem(node);
    // The window rebuilds its tree when the backup changes: items are looked up again each time.
    waitUntil([&] {
        // Loaded alone is not enough: with requests still pending, the tree could change again
        // under the picture.
        RVRestoreFolderItem *now = tree->itemForPath(path);
        return now && now->isLoaded() && tree->pendingRequests() == 0;
    }, 20000);
    BusTestSupport::spin(400);
    return tree->itemForPath(path);
}

} // namespace

// The daemon is started and linked before a window opens, because the restore window needs a
// backup with some history. The first half builds that history, three versions of one file and one
// deleted file, and walks through the restore window. The second half stores a secure plan,
// removes it from the daemon and finds it again through the assistant. Each window is closed
// before the next part, as the pictures are mostly of the whole screen.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: restore-shots <folder>\n");
        return 2;
    }
    // The folder is read from argv before QApplication is constructed and may rearrange it.
    ShotTaker shots("restore-shots", QString::fromLocal8Bit(argv[1]), QStringLiteral("restore-"), 500);
    const QString busFailure = AppTest::startProgramBus();
    if (!busFailure.isEmpty()) {
        std::fprintf(stderr, "restore-shots: %s\n", qPrintable(busFailure));
        return 1;
    }
    const QString home = AppTest::shared()->folder.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Ravlo"));
    QCoreApplication::setApplicationName(QStringLiteral("RestoreShots"));
    NSCatImage::ensureIconTheme();
    RVDaemonProxy::sharedInstance().setReconnectInterval(300);
    if (!AppTest::session().startDaemon().isEmpty())
        return shots.fail("the daemon did not start"), 1;
    // The plan's record is read through this link further down, so a running daemon is not enough.
    if (!waitUntil([] { return RVDaemonProxy::sharedInstance().isConnected(); }, 20000))
        return shots.fail("no link to the daemon"), 1;
    // Sent before the plan exists, so it holds from the first backup on. The deleted-items picture
    // needs old-notes.txt to stay in the backup after the source has lost it.
    AppTest::session().call(std::nullopt, QStringLiteral("UpdateGlobalSettings"), {QStringLiteral("{\"Autodelete\":false}")});

    // A small home folder backed up, one file in three versions, one deleted since.
    const QString base = AppTest::shared()->folder.filePath(QStringLiteral("data"));
    const QString src = base + QStringLiteral("/Documents");
    const QString dest = base + QStringLiteral("/Backups");
    // Sizes grow with the number, from 1500 bytes for letter-1 to 9000 for letter-6, so the rows
    // differ.
    for (int i = 1; i <= 6; ++i)
        write(src + QStringLiteral("/Letters/letter-%1.txt").arg(i), QByteArray(1500 * i, 'l'));
    write(src + QStringLiteral("/Reports/report.txt"), "first draft");
    write(src + QStringLiteral("/Reports/old-notes.txt"), "notes");
    write(src + QStringLiteral("/budget.csv"), QByteArray(42000, 'b'));
    // The plan keeps its backups below the destination's product folder, where the assistant
    // looks for them.
    QDir().mkpath(dest);
    // Versions are kept, up to five, so the three versions of report.txt stay within the limit.
    if (!AppTest::addPlanJson(AppTest::planJson(QStringLiteral("S1"), QStringLiteral("Documents"), src, dest,
                                                {{QStringLiteral("keepUpVersions"), true}, {QStringLiteral("numberOfVersions"), 5}}))
             .isEmpty())
        return shots.fail("the plan was not added"), 1;
    // Both files must be stored before either is touched: the first draft would otherwise be
    // overwritten unseen, and old-notes.txt could never show up as deleted.
    if (!backedUp(dest, QStringLiteral("/Reports/report.txt"), "first draft") || !backedUp(dest, QStringLiteral("/Reports/old-notes.txt"), "notes"))
        return shots.fail("the first backup did not happen"), 1;
    for (const char *text : {"second draft", "final report, third version"}) {
        // Lets the clock move on before the next write: started in second 100, the wait ends in
        // second 102. Two versions therefore cannot carry the same time, even where times are kept
        // in whole seconds.
        const qint64 second = QDateTime::currentSecsSinceEpoch();
        waitUntil([&] { return QDateTime::currentSecsSinceEpoch() > second + 1; }, 5000);
        write(src + QStringLiteral("/Reports/report.txt"), text);
        // The next text may only be written once this one is stored, or it would replace a version
        // that was never backed up.
        backedUp(dest, QStringLiteral("/Reports/report.txt"), text);
    }
    QFile::remove(src + QStringLiteral("/Reports/old-notes.txt"));

    // Gives null when there is no usable record for the plan, and the window cannot be opened
    // without one.
    const auto plan = RVRestoreBackupPlanItem::planInfoFromDictionary(RVDaemonProxy::sharedInstance().backupPlanInfoForId(QStringLiteral("S1")));
    if (!plan)
        return shots.fail("no plan record"), 1;
    RVRestoreBackupPlanPanelController *window = RVRestoreBackupPlanPanelController::showRestorePanelForBackupPlan(plan, nullptr);
    window->move(40, 40);
    window->showWindowCascadingRelativeTo(nullptr);
    RVRestoreBrowser *browser = window->browser();

    // 1. Files of the latest day, a folder open, deleted items shown.
    RVRestoreFolderItem *reports = openFolder(browser, src + QStringLiteral("/Reports"));
    // Opening the second folder can rebuild the tree, so from here on `reports` serves only for
    // the null test.
    openFolder(browser, src + QStringLiteral("/Letters"));
    if (!reports)
        shots.fail("the files did not load");
    browser->showDeletedFilesBox()->setChecked(true);
    shots.shootScreen(QStringLiteral("files"));

    // 2. The versions of a file.
    reports = browser->filesTree()->itemForPath(src + QStringLiteral("/Reports"));
    // Expanding the row of a file, not of a folder, lists its versions.
    if (reports)
        for (RVTreeFolderItem *f : reports->rawFilesInFolder())
            if (f->relativePath() == QLatin1String("report.txt"))
                browser->filesTree()->outlineView()->expand(browser->filesTree()->model()->indexForItem(f));
    shots.shootScreen(QStringLiteral("versions"));

    // 3. The backup dates beside the files.
    browser->toggleButton()->click();
    // The split view moves while it toggles; a picture before the end would show the list half
    // open.
    waitUntil([&] { return !browser->splitView()->isToggling(); }, 5000);
    shots.shootScreen(QStringLiteral("dates"));
    // The second click folds the dates away again, so the following pictures have the full width.
    browser->toggleButton()->click();
    waitUntil([&] { return !browser->splitView()->isToggling(); }, 5000);

    // 4. A search.
    browser->searchField()->setText(QStringLiteral("report"));
    // setText() does not send returnPressed, so the signal is raised by name to start the search
    // as the Enter key would.
    QMetaObject::invokeMethod(browser->searchField(), "returnPressed");
    waitUntil([&] { return !browser->searchView()->isSearching(); }, 20000);
    // The root is null when the search gave no tree. Each result is expanded so that its contents
    // are in the picture.
    if (browser->searchView()->rootItem())
        for (RVTreeFolderItem *f : browser->searchView()->rootItem()->filesInFolder())
            browser->searchView()->outlineView()->expand(browser->searchView()->model()->indexForItem(f));
    BusTestSupport::spin(800);
    shots.shootScreen(QStringLiteral("search"));
    browser->searchField()->clear();

    // 5. The progress sheet.
    {
        QList<RVTreeFolderItem *> roots;
        // A list of RVRestoreFolderItem pointers does not convert to a list of base class
        // pointers, so the roots are copied one by one.
        for (RVRestoreFolderItem *root : browser->filesTree()->rootItems())
            roots.append(root);
        auto *progress = new RVRestoreProgressController(roots, false, RVRestoreSource::forPlan(QStringLiteral("S1")), window);
        progress->open();
        shots.shootScreen(QStringLiteral("progress"));
        progress->done(0);
        // Deleted here instead of being left to its parent window, so that it is gone before the
        // next sheet opens over the same window.
        delete progress;
    }

    // 6. The error log.
    {
        // The failures are made up for the picture: no restore has to fail for the log to have
        // rows.
        RVArray failures;
        for (const char *path : {"/Documents/Reports/report.txt", "/Documents/Letters/letter-2.txt"})
            failures.append(RVErrorInfo::errorInfoWithPath(QString::fromLatin1(path), QStringLiteral("Permission denied"))->toDictionary(false));
        // A sheet over the restore window, where the window puts it.
        auto *log = RVRestoreErrorLogPanelController::displayRestoreErrorLogPanelForFailedFiles(failures, window);
        log->table()->selectRow(0);
        shots.shootScreen(QStringLiteral("error-log"));
        log->close();
    }
    window->close();
    // The window goes away after close() has returned, through the event loop. Its plan is removed
    // only when it is gone; `window` and `browser` must not be used after this.
    waitUntil([] { return RVRestoreBackupPlanPanelController::sharedInstance() == nullptr; }, 5000);

    // 7. The restore-from-existing-backup assistant, its pages in turn, on a secure plan kept in
    // the usual layout of a destination (the plan itself gone from this computer).
    AppTest::removePlan(QStringLiteral("S1"));
    const QString secureSrc = base + QStringLiteral("/Letters"), secureDest = base + QStringLiteral("/Vault");
    QDir().mkpath(secureSrc);
    QDir().mkpath(secureDest);
    // The file lives only as long as this if statement, so the letter is written out and closed
    // before the plan is added.
    if (QFile letter(secureSrc + QStringLiteral("/letter.txt")); letter.open(QIODevice::WriteOnly))
        letter.write("a letter kept secret");
    // The plan gets the hashed form, which hashPassword() puts in place of the bytes it is given.
    // The assistant is later handed the same phrase in plain text, so the two must be spelled
    // alike.
    QByteArray key = RVPasswordUtils::passwordWithPlainText(QStringLiteral("right horse battery"));
    RVPasswordUtils::hashPassword(&key);
    AppTest::addPlanJson(AppTest::planJson(QStringLiteral("V1"), QStringLiteral("Secret Letters"), secureSrc, secureDest,
                                           {{QStringLiteral("isSecure"), true}},
                                           {{QStringLiteral("Password"), RVJsonForms::toJson(key)}}));
    // Counts files without looking at names or contents, which need not be readable in a secure
    // plan. Hidden files are included, as the iterator would otherwise leave them out. The
    // iterator starts before the first entry, so counting before each next() is right: two files
    // give 2.
    const auto storedFiles = [&] {
        int n = 0;
        for (QDirIterator it(secureDest, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++n;
        return n;
    };
    if (!waitUntil([&] { return storedFiles() >= 2; }, 60000)) // the plan's record and the letter
        shots.fail("the secure plan was not backed up");
    // Only after the files are stored, since the destination is then the one place left to find
    // the plan.
    AppTest::removePlan(QStringLiteral("V1"));
    RVRestoreFromBackupController *assistant = RVRestoreFromBackupController::showRestoreFromBackupCascadingRelativeTo(nullptr, nullptr);
    assistant->move(40, 40);
    shots.shootScreen(QStringLiteral("assistant-destination"));
    // selectKind() is false when the kind is not on offer, and the settings below need the
    // controller of the chosen kind.
    if (assistant->selectKind(QStringLiteral("4F6FC943-1279-4D3B-A11C-846958998D0B")) && assistant->selectedController()) {
        RVDictionary settings{{QStringLiteral("destinationDirectory"), secureDest}, {QStringLiteral("mountPath"), QStringLiteral("/")}};
        assistant->selectedController()->setDeviceSettings(settings);
        shots.shootScreen(QStringLiteral("assistant-settings"));
        // The condition does the work itself: each look presses Continue, closes message boxes
        // that came up, then checks the page. Repeating it carries the assistant over attempts
        // that end in an alert. Once the page is reached, the same look ends the wait, so Continue
        // is not pressed again from here.
        waitUntil([&] {
            assistant->onContinue();
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                    box->close();
            return assistant->currentTab() == QLatin1String("backupPlanSelection");
        }, 30000);
        assistant->passwordField()->setText(QStringLiteral("right horse battery"));
        // The page's own name goes into the file name, so if the wait above ran out, the picture
        // tells which page the assistant was still on.
        shots.shootScreen(QStringLiteral("assistant-") + assistant->currentTab());
        assistant->onContinue();
        waitUntil([&] { return assistant->currentTab() == QLatin1String("restoreBackupPlan"); }, 20000);
        // The tree is built again once the backup days are known: its top folder listed.
        const bool listed = waitUntil([&] {
            RVRestoreBrowser *b = assistant->browser();
            return b && !b->isRefreshing() && !b->filesTree()->rootItems().isEmpty() && b->filesTree()->rootItems().first()->isLoaded()
                   && b->filesTree()->model()->rowCount() > 0;
        }, 60000);
        // A late tree is not reported to shots; the picture is taken all the same. The line
        // printed here tells how far the tree got, with -1 for each value when there is no browser
        // and 0 or 1 for the yes-or-no ones.
        if (!listed)
            std::fprintf(stderr, "restore-shots: the assistant's tree was not listed in time (dates shown: %d, no dates: %d, "
                                 "refreshing: %d, top folders: %d, rows: %d)\n",
                         assistant->browser() ? int(assistant->browser()->datesList()->shownDates().size()) : -1,
                         assistant->browser() ? int(assistant->browser()->datesList()->showsNoDates()) : -1,
                         assistant->browser() ? int(assistant->browser()->isRefreshing()) : -1,
                         assistant->browser() ? int(assistant->browser()->filesTree()->rootItems().size()) : -1,
                         assistant->browser() ? assistant->browser()->filesTree()->model()->rowCount() : -1);
        BusTestSupport::spin(1000);
        shots.shootScreen(QStringLiteral("assistant-") + assistant->currentTab());
    } else {
        shots.fail("the internal disk kind is not offered");
    }
    assistant->close();
    BusTestSupport::spin(300);

    // 8. The assistant while the destination's check is under way (one that does not answer).
    {
        // Lives on the stack while the assistant holds a plain pointer to it, so it has to outlast
        // the assistant's use of it.
        HeldCheckController held(secureDest);
        RVRestoreFromBackupController *checking = RVRestoreFromBackupController::showRestoreFromBackupCascadingRelativeTo(nullptr, nullptr);
        checking->move(40, 40);
        const QString internalDisk = QStringLiteral("4F6FC943-1279-4D3B-A11C-846958998D0B");
        // The held controller must be in place before the kind is selected, so that the selection
        // picks it up.
        if (checking->setControllerForKind(internalDisk, &held) && checking->selectKind(internalDisk)) {
            checking->onContinue();
            // There is no end to wait for, as the check does not answer; a short spin lets the
            // page show that it is checking.
            BusTestSupport::spin(300);
            shots.shootScreen(QStringLiteral("assistant-checking"));
        } else {
            shots.fail("the internal disk kind is not offered");
        }
        checking->close();
        // Gives the closed assistant time to finish before `held` goes out of scope at the end of
        // this block.
        BusTestSupport::spin(300);
    }
    AppTest::session().stopDaemon();
    return shots.exitCode();
}
