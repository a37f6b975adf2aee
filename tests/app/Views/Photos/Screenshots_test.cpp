// Pictures of the photo-plan assistant's pages and of both photo selections, saved as PNG files
// into the folder named by RAVLO_SHOTS_DIR (tests/screenshots/photos.sh); skipped when it is
// not set. No daemon is needed for what they show.
#include "app/Views/Photos/RVPhotoPlanSetupPanelController.h"
#include "app/Views/Photos/RVSelectItemsForFlickrController.h"
#include "app/Views/Photos/RVSelectItemsForShutterflyController.h"
#include "app/Views/Setup/RVItemsToBackupPanelController.h"
#include "app/Views/Setup/RVSelectionResources.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/devices/RVDevicesFactory.h"
#include "tests/support/BusTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ScreenShots.h"
#include "tests/support/WidgetTestFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// An ASSERT in a void helper returns from the helper alone, so a picture that cannot be saved
// marks the test failed while the remaining pages are still photographed. The name is streamed to
// tell which one it was.
void save(QWidget *window, const QString &name)
{
    ASSERT_TRUE(ScreenShots::saveWindow(window, QStringLiteral("photos-") + name)) << qPrintable(name);
}

// Whether the shown selection's rows carry their counts (the statistics tick has come).
bool countsShown(QWidget *assistant)
{
    // The first visible outline that has rows decides the answer. A hidden page may hold an
    // outline of the same object name, so invisible ones are passed over, and an empty one is not
    // taken as counted.
    for (auto *outline : assistant->findChildren<QTreeWidget *>(QStringLiteral("inclusionsOutline"))) {
        if (!outline->isVisible() || outline->topLevelItemCount() == 0)
            continue;
        // A row counts as filled once its last column holds a digit; one row without a digit makes
        // the whole answer false, so a half-counted list is never photographed as ready.
        for (int i = 0; i < outline->topLevelItemCount(); ++i)
            if (!outline->topLevelItem(i)->text(outline->columnCount() - 1).contains(QRegularExpression(QStringLiteral("[0-9]"))))
                return false;
        return true;
    }
    return false;
}

// Makes the parent folders first, because opening a file for writing does not create them. The
// content is the letter x repeated, so just the name and size resemble a picture; the file is
// flushed and closed when it leaves scope.
void fill(const QString &path, int bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(bytes, 'x'));
}

TEST(Screenshots, PhotoPlanAssistantPagesAndSelections)
{
    // The skip leaves the test at once, before any folder, plugin copy or window is made.
    if (qEnvironmentVariableIsEmpty("RAVLO_SHOTS_DIR"))
        GTEST_SKIP() << "RAVLO_SHOTS_DIR is not set";
    RVSelectionResources::setResourceFolder(QStringLiteral(RAVLO_SOURCE_DIR "/app/Resources"));
    TestSupport::TemporaryFolder folder;
    ASSERT_TRUE(WidgetTestFiles::copyTree(QStringLiteral(RAVLO_BINARY_DIR "/lib/ravlo/Plugins"), folder.filePath(QStringLiteral("Plugins"))));
    // Reads the plugins from the copy in the temporary folder. Being declared after that folder,
    // the factory is destroyed before the folder.
    RVDevicesFactory factory(folder.filePath(QStringLiteral("Plugins")));
    RVPhotoPlanSetupPanelController::setDevicesFactory(&factory);
    const QString photos = folder.filePath(QStringLiteral("Holiday 2026"));
    // Makes IMG_1000.JPG to IMG_1011.JPG, of 250000 to 261000 bytes, 3066000 in all. With the two
    // files below, the folder holds 14 files and 4056000 bytes for the selections to count.
    for (int i = 0; i < 12; ++i)
        fill(photos + QStringLiteral("/IMG_%1.JPG").arg(1000 + i), 250000 + i * 1000);
    fill(photos + QStringLiteral("/scan.png"), 90000);
    fill(photos + QStringLiteral("/raw.cr2"), 900000);

    auto *assistant = new RVPhotoPlanSetupPanelController;
    assistant->show();
    save(assistant, QStringLiteral("assistant-welcome"));
    assistant->onContinue();
    save(assistant, QStringLiteral("assistant-destination"));
    ASSERT_TRUE(assistant->selectDevice(RVPhotoPlanSetupPanelController::kFlickrClassId));
    save(assistant, QStringLiteral("assistant-destination-first-site"));
    ASSERT_TRUE(assistant->selectDevice(RVPhotoPlanSetupPanelController::kShutterflyClassId));
    save(assistant, QStringLiteral("assistant-destination-second-site"));

    // The sources pages, filled and counted.
    ASSERT_TRUE(assistant->selectDevice(RVPhotoPlanSetupPanelController::kFlickrClassId));
    auto folderSource = RVDirectoryFilter::directoryFilterWithDirectory(photos);
    folderSource->setName(QStringLiteral("Holiday 2026"));
    // Hands the source over as if the items sheet had been closed with changes, so no sheet has to
    // be operated. The name is set beforehand so that the source arrives with it.
    assistant->flickrSelection()->itemsToBackupWillCloseWithChanges(true, {folderSource});
    assistant->selectPage(QStringLiteral("filesSelection"));
    // The result of this wait is not asserted: if no sheet turns up within three seconds, its
    // picture is left out and the run goes on.
    BusTestSupport::waitUntil([&] { return assistant->findChild<RVItemsToBackupPanelController *>() != nullptr; }, 3000);
    if (auto *sheet = assistant->findChild<RVItemsToBackupPanelController *>()) {
        save(sheet, QStringLiteral("assistant-items-sheet"));
        sheet->onCancel();
    }
    // The scan is awaited first and the text of the rows second, because the numbers reach the
    // rows on a separate tick. After a timeout the picture is still taken, with whatever the page
    // shows by then.
    BusTestSupport::waitUntil([&] { return assistant->flickrSelection()->scanningState() == 2; }, 20000);
    BusTestSupport::waitUntil([&] { return countsShown(assistant); }, 20000);
    save(assistant, QStringLiteral("selection-first-site"));
    ASSERT_TRUE(assistant->selectDevice(RVPhotoPlanSetupPanelController::kShutterflyClassId));
    // The second site has a selection of its own, so it gets a filter object of its own for the
    // same folder instead of sharing the first one.
    auto shutterflySource = RVDirectoryFilter::directoryFilterWithDirectory(photos);
    shutterflySource->setName(QStringLiteral("Holiday 2026"));
    assistant->shutterflySelection()->itemsToBackupWillCloseWithChanges(true, {shutterflySource});
    assistant->selectPage(QStringLiteral("filesSelection"));
    BusTestSupport::waitUntil([&] { return assistant->shutterflySelection()->scanningState() == 2; }, 20000);
    BusTestSupport::waitUntil([&] { return countsShown(assistant); }, 20000);
    save(assistant, QStringLiteral("selection-second-site"));
    assistant->selectPage(QStringLiteral("backupPlanName"));
    save(assistant, QStringLiteral("assistant-name"));
    assistant->selectPage(QStringLiteral("congratulations"));
    save(assistant, QStringLiteral("assistant-congratulations"));
    // Deleted by hand because it has no parent, and while the factory and the folder, both locals
    // of this test, still exist.
    delete assistant;
}

} // namespace
