// Pictures of the set-up windows for the screenshot run (RAVLO_SHOTS_DIR names the folder):
// every assistant page, the items sheet, the selection with counted picks, the exclusions
// sheet and the change-settings sheet. Skipped when no folder is named.
#include "app/Views/Setup/RVBackupPlanSetupPanelController.h"
#include "app/Views/Setup/RVChangeSettingsController.h"
#include "app/Views/Setup/RVDestinationSelectionPage.h"
#include "app/Views/Setup/RVExclusionViewController.h"
#include "app/Views/Setup/RVExclusionsController.h"
#include "app/Views/Setup/RVExclusionsPanelController.h"
#include "app/Views/Setup/RVFilesSelectionPage.h"
#include "app/Views/Setup/RVFoldersToBackupController.h"
#include "app/Views/Setup/RVItemsToBackupPanelController.h"
#include "app/Views/Setup/RVSelectItemsToBackupController.h"
#include "app/Views/Setup/RVSelectionResources.h"
#include "app/Views/Setup/RVSimpleSetupPages.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "tests/support/BusTestSupport.h"
#include "tests/support/ScreenShots.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTabWidget>

#include <gtest/gtest.h>

using BusTestSupport::waitUntil;

namespace {

// Brings the window to the front, lets events run so that it is laid out and painted, and saves
// its picture: the name "welcome" gives assistant-welcome.png in the shots folder. A failed save
// is a fatal failure, but it returns from this helper only, so the calling test goes on to its
// next picture.
void shoot(QWidget *w, const QString &name)
{
    w->raise();
    BusTestSupport::spin(150);
    const QString file = ScreenShots::folder() + QStringLiteral("/assistant-") + name + QStringLiteral(".png");
    ASSERT_TRUE(w->grab().save(file)) << qPrintable(file);
}

// Finds a sheet that the code under test opened by itself and gave no pointer to. Null means no
// such window is showing, so assert the result before using it.
template <typename T>
T *openWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible())
            return t;
    return nullptr;
}

// Makes the folder, with missing parents, and fills it with files file0.dat, file1.dat and so on,
// each of the given size in bytes. It has to return void because ASSERT_TRUE leaves by a plain
// return.
void writeFiles(const QString &folder, int count, int size)
{
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        // Declared inside the loop, so each file is flushed and closed before the next one is
        // opened.
        QFile f(folder + QStringLiteral("/file%1.dat").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
    }
}

} // namespace

TEST(Screenshots, AssistantPagesAndSheets)
{
    // Comes before anything is made, so a run without a folder opens no window and leaves nothing
    // in the home folder.
    if (ScreenShots::folder().isEmpty())
        GTEST_SKIP() << "RAVLO_SHOTS_DIR is not set";
    QDir().mkpath(ScreenShots::folder());
    TestSupport::TemporaryFolder tmp;
    // 40 files of 300,000 bytes are 12,000,000 bytes; the 12 letters below add 240,000, so the
    // picked folders hold 12,240,000 in all.
    writeFiles(tmp.filePath(QStringLiteral("Projects")), 40, 300000);
    writeFiles(tmp.filePath(QStringLiteral("Letters")), 12, 20000);
    // A home with the usual folders, as a user's has: the picks list the ones that exist.
    for (const char *folder : {"Desktop", "Documents", "Music", "Pictures", "Videos"})
        QDir(QDir::homePath()).mkpath(QString::fromLatin1(folder));

    RVBackupPlanSetupPanelController::Target target;
    auto *a = new RVBackupPlanSetupPanelController(target);
    a->showWindowCascadingRelativeTo(nullptr); // as the application opens it, at its own size
    shoot(a, QStringLiteral("welcome"));

    a->onContinue();
    RVDestinationSelectionPage *page = a->destinationPage();
    // The kind is looked up by its class id, as its place in the list is not fixed. When no entry
    // matches, the page keeps the selection it had.
    for (int i = 0; i < page->deviceCount(); ++i)
        if (page->deviceClassIdAt(i) == QLatin1String("4F6FC943-1279-4D3B-A11C-846958998D0B"))
            page->selectDevice(i);
    shoot(a, QStringLiteral("destination"));

    a->selectPage(QStringLiteral("filesSelection"));
    a->selectPage(QStringLiteral("destinationSelection"));
    a->selectPage(QStringLiteral("filesSelection")); // forward from the destination: the items sheet
    auto *items = openWindow<RVItemsToBackupPanelController>();
    ASSERT_TRUE(items);
    shoot(items, QStringLiteral("items-sheet-smartpicks"));
    // The folder browser is on the second tab; it has to be in front before the ticks are set and
    // the picture is taken.
    items->inclusionsTabView()->setCurrentIndex(1);
    items->foldersToBackupController()->setPathChecked(tmp.filePath(QStringLiteral("Projects")), true);
    items->foldersToBackupController()->setPathChecked(tmp.filePath(QStringLiteral("Letters")), true);
    // The browser reads folders in the background: show the picked ones once they are listed.
    for (int i = 0; i < 20; ++i) {
        // Asked again on each turn, since a request made before the folder is listed may find
        // nothing to show. Twenty turns with a spin of 100 each give the listing a total of 2000.
        items->foldersToBackupController()->revealPath(tmp.filePath(QStringLiteral("Projects")));
        BusTestSupport::spin(100);
    }
    shoot(items, QStringLiteral("items-sheet-folders"));
    items->onDone();

    // Read after the sheet is done, so that the smart picks below are added to the selection as it
    // stands then.
    RVSelectItemsToBackupController *selection = a->selectItemsToBackupController();
    // A copy that is added to and then set as the whole list; starting from an empty list would
    // leave out the folders already picked.
    RVBackupFilterArray picks = selection->inclusions();
    for (const auto &f : RVSelectionResources::filtersFromList(QStringLiteral("SmartPicks")))
        if (f->name() == QLatin1String("Documents") || f->name() == QLatin1String("Desktop")) {
            f->setIsActive(true); // as the items sheet hands picks back
            picks.push_back(f);
        }
    selection->setInclusions(picks);
    // A fixed 40,000,000, so the figure in the picture does not depend on the disk the test runs
    // on.
    a->filesPage()->setDestinationFreeSpace(qint64(40) * 1000 * 1000);
    // The count runs in the background. A picture taken earlier would show half-made totals, so a
    // count that has not ended by the limit stops the test.
    ASSERT_TRUE(waitUntil([&] { return !selection->fileTally().isScanning(); }, 30000));
    // Called by hand so that the finished count is shown now and not at some later tick.
    selection->statisticsUpdateTimer();
    shoot(a, QStringLiteral("files"));
    selection->showAdvancedOptions();
    shoot(a, QStringLiteral("files-advanced"));

    selection->onAddExclusion();
    auto *exclusions = openWindow<RVExclusionsPanelController>();
    ASSERT_TRUE(exclusions);
    // This row keeps the kind it is made with and gets a size; the two after it are switched to
    // another kind. The extension row changes kind before its own field is filled.
    RVExclusionViewController *size = exclusions->exclusionsController()->addNewExclusion();
    size->sizeTextField()->setText(QStringLiteral("500"));
    RVExclusionViewController *ext = exclusions->exclusionsController()->addNewExclusion();
    ext->setKind(RVExclusionRules::Extension);
    ext->excludedExtensionTextField()->setText(QStringLiteral("tmp, bak"));
    exclusions->exclusionsController()->addNewExclusion()->setKind(RVExclusionRules::Hidden);
    shoot(exclusions, QStringLiteral("exclusions-sheet"));
    exclusions->onDone();

    a->selectPage(QStringLiteral("backupPlanName"));
    shoot(a, QStringLiteral("name"));
    a->selectPage(QStringLiteral("congratulations"));
    shoot(a, QStringLiteral("congratulations"));
    a->close();

    QWidget parent;
    parent.resize(700, 500);
    parent.show();
    // A stored plan built by hand: the name on the top level and the destination's settings nested
    // under the device info. The class id is the one chosen on the destination page above, and the
    // destination directory is the temporary folder.
    const RVDictionary plan{{QString::fromLatin1(BACKUPPLANINFO_NAME), QStringLiteral("Documents")},
                            {QString::fromLatin1(BACKUPPLANINFO_DEVICEINFO),
                             RVDictionary{{QStringLiteral("classId"), QStringLiteral("4F6FC943-1279-4D3B-A11C-846958998D0B")},
                                          {QStringLiteral("mountPath"), QStringLiteral("/")},
                                          {QStringLiteral("destinationDirectory"), tmp.path()},
                                          {QStringLiteral("keepUpVersions"), true},
                                          {QStringLiteral("numberOfVersions"), 5}}}};
    // The callback does nothing because the sheet is cancelled after its picture and no changed
    // settings are wanted. The parent lives on the stack and has to outlast the sheet.
    auto *settings = RVChangeSettingsController::changeSettingsForBackupPlan(plan, &parent, [](bool, const RVDictionary &) {});
    shoot(settings, QStringLiteral("change-settings"));
    settings->onCancel();
}
