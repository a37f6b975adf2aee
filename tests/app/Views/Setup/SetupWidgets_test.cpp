// The selection windows under the offscreen platform: the item selection view, the smart
// picks, the items sheet, the exclusions sheet and the assistant's page flow.
#include "app/Views/Setup/RVBackupPlanSetupPanelController.h"
#include "app/Views/Setup/RVChangeFilesController.h"
#include "app/Views/Setup/RVChangeSettingsController.h"
#include "app/Views/Setup/RVDestinationSelectionPage.h"
#include "app/Views/Setup/RVExclusionViewController.h"
#include "app/Views/Setup/RVExclusionsController.h"
#include "app/Views/Setup/RVExclusionsPanelController.h"
#include "app/Views/Setup/RVFilesSelectionPage.h"
#include "app/Views/Setup/RVFoldersToBackupController.h"
#include "app/Views/Setup/RVItemsToBackupPanelController.h"
#include "app/Views/Setup/RVQuickPicksProvider.h"
#include "app/Views/Setup/RVSelectItemsToBackupController.h"
#include "app/Views/Setup/RVSimpleSetupPages.h"
#include "app/Views/Setup/RVSmartPicksController.h"
#include "app/Views/Setup/RVSelectionResources.h"
#include "app/Views/Setup/RVExclusionRules.h"
#include "kit/Filters/RVFiltersFactory.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Filters/RVFileCategoryFilter.h"
#include "kit/Filters/RVFileSizeFilter.h"
#include "kit/Filters/RVGroupFilter.h"
#include "kit/Filters/RVQualifierFilter.h"
#include "kit/Filters/RVQuickPickFilter.h"
#include "kit/Filters/RViPhotoFilter.h"
#include "tests/app/support/HeldCheckController.h"
#include "tests/support/BusTestSupport.h"
#include "tests/support/TestSupport.h"
#include "uikit/RVDeviceSettingsProtocol.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileSystemModel>
#include <QTreeView>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

using BusTestSupport::waitUntil;

namespace {

// Finds an open window by its type and returns the first match, or nullptr. Hidden widgets are
// skipped because a closed window can stay in the list until it is deleted. The order of
// topLevelWidgets() is unspecified, so this is only reliable while at most one window of type T is
// visible.
template <typename T>
T *openWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible())
            return t;
    return nullptr;
}

// Run at the end of tests that open sheets, so that no window leaks into the next test's
// openWindow(). It also closes the tests' parent widgets on the stack, which is harmless: close()
// only hides a widget that is not marked for deletion on close.
void closeAll()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            w->close();
    // Deletions and signals posted by close() need a turn of the event loop, so give them 50 ms
    // before the next test starts.
    BusTestSupport::spin(50);
}

// A smart pick: a group of two extension rules, both on.
std::shared_ptr<RVGroupFilter> pick(const QString &name)
{
    auto a = RVFileCategoryFilter::fileCategoryFilter();
    a->setName(QStringLiteral("a"));
    a->setExtensions(QStringList{QStringLiteral("txt")});
    auto b = RVFileCategoryFilter::fileCategoryFilter();
    b->setName(QStringLiteral("b"));
    b->setExtensions(QStringList{QStringLiteral("md")});
    // The order matters to the callers: ItemSelection reads "a" as children().at(0) and "b" as
    // children().at(1).
    auto g = RVGroupFilter::groupFilterWithChildren({a, b});
    g->setName(name);
    return g;
}


} // namespace

// Drives the view directly from the stack without showing it, and reads item flags, check states
// and button states. Changes go in both ways, through the tree item as a click would and through
// setFilterChecked(), because both must obey the same rules.
TEST(ItemSelection, ChecksAreForChildrenAndTheLastOneStays)
{
    RVSelectItemsToBackupController view;
    view.startStatistics();
    auto p = pick(QStringLiteral("Texts"));
    // The folder should not exist, so the statistics started above have no real files to walk.
    auto folder = RVDirectoryFilter::directoryFilterWithDirectory(QStringLiteral("/nonexistent/a"));
    folder->setName(QStringLiteral("Alpha"));
    // Handed over as Texts, then Alpha, so Alpha in row 0 can only come from sorting. The group's
    // two children sit below its row, which is why two top-level rows are expected and not four.
    view.setInclusions({p, folder});
    ASSERT_EQ(view.inclusionsOutline()->topLevelItemCount(), 2);
    EXPECT_EQ(view.inclusionsOutline()->topLevelItem(0)->text(1), QStringLiteral("Alpha")); // by name
    // Top-level rows cannot be unchecked here.
    EXPECT_FALSE(view.itemForFilter(p)->flags() & Qt::ItemIsUserCheckable);
    // A false return means the change was refused. The rule holds for calls from code too, not
    // only for the missing checkbox.
    EXPECT_FALSE(view.setFilterChecked(p, false));
    EXPECT_TRUE(p->isActive());
    // One of two children goes off; the last one stays on with an alert.
    const auto a = p->children().at(0), b = p->children().at(1);
    // Both children start active. Changing the tree item must reach the filter behind it, which
    // the next line reads.
    view.itemForFilter(a)->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(a->isActive());
    // With "a" already off, switching "b" off would leave the group with no active child and so
    // nothing to select.
    EXPECT_FALSE(view.setFilterChecked(b, false));
    EXPECT_TRUE(b->isActive());
    ASSERT_TRUE(view.alert());
    EXPECT_EQ(view.alert()->text(), QStringLiteral("You must have at least one file type selected!"));
    view.alert()->close();
    // After a refusal the row must still agree with the filter: a cleared box beside an active
    // filter would mislead the user.
    EXPECT_EQ(view.itemForFilter(b)->checkState(0), Qt::Checked);

    // Remove works for a selected top-level row only.
    view.inclusionsOutline()->setCurrentItem(view.itemForFilter(a));
    EXPECT_FALSE(view.removeSelectedItemButton()->isEnabled());
    view.inclusionsOutline()->setCurrentItem(view.itemForFilter(folder));
    EXPECT_TRUE(view.removeSelectedItemButton()->isEnabled());
    view.onRemoveSelectedItem();
    ASSERT_EQ(view.inclusions().size(), 1u);
    EXPECT_EQ(view.inclusions().front(), p);

    // Built-in exclusion rules cannot be removed; the button says so.
    ASSERT_GT(view.exclusionsTable()->topLevelItemCount(), 0);
    view.exclusionsTable()->setCurrentItem(view.exclusionsTable()->topLevelItem(0));
    EXPECT_FALSE(view.removeExclusionButton()->isEnabled());

    // Hiding and showing the advanced options twice comes back to the first look.
    view.hideAdvancedOptions();
    view.hideAdvancedOptions();
    EXPECT_TRUE(view.isAdvancedOptionsHidden());
    EXPECT_EQ(view.hideAdvancedOptionsButton()->text(), QStringLiteral("Show Advanced Options"));
    // One show undoes two hides, so the state is a plain flag and not a counter. The button's text
    // names what the next press will do, not the present state.
    view.showAdvancedOptions();
    EXPECT_FALSE(view.isAdvancedOptionsHidden());
    EXPECT_EQ(view.hideAdvancedOptionsButton()->text(), QStringLiteral("Hide Advanced Options"));
    // Closing must stop the counting begun by startStatistics() at the top, even though the view
    // was not shown.
    view.close();
    EXPECT_FALSE(view.isStatisticsRunning());
}

// Counts a real folder, removes it from the view and adds it again as a different object. The view
// has to recognise the pick, reuse the object it already counted and take over just the new active
// flag, without a second scan.
TEST(ItemSelection, AReaddedInclusionKeepsItsCountsAndTakesTheNewFlags)
{
    TestSupport::TemporaryFolder tmp;
    QDir().mkpath(tmp.filePath(QStringLiteral("d")));
    for (const char *name : {"d/1.txt", "d/2.md", "d/3.md"}) {
        // The file is closed and flushed when f leaves scope at the end of each turn, so the sizes
        // on disk are complete before the scan begins.
        QFile f(tmp.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("abc");
    }
    RVSelectItemsToBackupController view;
    view.startStatistics();
    auto scoped = RVDirectoryFilter::directoryFilterWithDirectory(tmp.filePath(QStringLiteral("d")));
    scoped->setName(QStringLiteral("Scoped"));
    view.setInclusions({scoped});
    // Counting goes on while the event loop turns, so totals may only be read once isScanning() is
    // false. The 20 seconds are an upper limit, not a fixed delay.
    ASSERT_TRUE(waitUntil([&] { return !view.fileTally().isScanning(); }, 20000));
    const qint64 counted = scoped->fileTallyTotalSize();
    // Three files of three bytes each ("abc") make 9.
    EXPECT_EQ(counted, 9);
    view.inclusionsOutline()->setCurrentItem(view.itemForFilter(scoped));
    view.onRemoveSelectedItem();
    EXPECT_TRUE(view.inclusions().empty());
    // The same pick comes back from a sheet as another object with other flags.
    auto again = RVFiltersFactory::sharedInstance().instanceFromDictionary(scoped->toDictionary(false));
    again->setIsActive(false);
    // Taken before the filter is added again: an unchanged count afterwards proves that no new
    // scan was queued.
    const size_t jobs = view.fileTally().jobCount();
    view.setInclusions({again});
    ASSERT_EQ(view.inclusions().size(), 1u);
    // Pointers are compared, so the view must list the earlier object and not "again". Only
    // "again" was switched off, so an inactive "scoped" shows that the flag was copied across.
    EXPECT_EQ(view.inclusions().front(), scoped); // the counted object, at once
    EXPECT_FALSE(scoped->isActive());
    EXPECT_EQ(scoped->fileTallyTotalSize(), counted);
    // Column 3 shows the number of files, here the three written above, and it must be filled in
    // at once and not after a scan.
    EXPECT_EQ(view.itemForFilter(scoped)->text(3), QStringLiteral("3"));
    EXPECT_EQ(view.fileTally().jobCount(), jobs);
}

// Covers the list of smart picks: where its rows come from, how a plan's own filters are merged
// into them, the one-time warning and the locked picks.
TEST(SmartPicks, PicksThenQuickPicksAndPlanFiltersKept)
{
    TestSupport::TemporaryFolder tmp;
    const QString user = tmp.filePath(QStringLiteral("user"));
    QDir().mkpath(user);
    // Recursive copying works whether the fixture is a single file or a folder. It lands in the
    // user folder, which has to exist by now.
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"),
                                             TestSupport::fixturePath(QStringLiteral("kit/Filters/QuickPicks/Photos.quickpick")), user});
    // Must come before the controller is built, because its rows are read from the provider at
    // that moment. The "none" folder is not created, so the quick pick can only come from the user
    // folder.
    RVQuickPicksProvider::sharedInstance().setFolders(tmp.filePath(QStringLiteral("none")), user, tmp.filePath(QStringLiteral("cache")));
    RVSmartPicksController picks(QStringLiteral("SmartPicks"));
    // The provider is shared by the whole process, so its folders are reset before the temporary
    // ones vanish. The rows read below still contain Photos, which shows that the list was filled
    // during construction.
    RVQuickPicksProvider::sharedInstance().setFolders({}, {}, {});
    const RVBackupFilterArray rows = picks.rowFilters();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows.back()->filterClassId(), RVQuickPickFilter::classId());
    EXPECT_EQ(rows.back()->name(), QStringLiteral("Photos"));
    // Compares neighbours but leaves out the last row, the quick pick, which follows the sorted
    // ones. With four rows, i takes 1 and 2, so rows 0-1 and 1-2 are compared and row 3 is not.
    for (size_t i = 1; i + 1 < rows.size(); ++i)
        EXPECT_LE(QString::compare(rows[i - 1]->name(), rows[i]->name(), Qt::CaseInsensitive), 0);
    EXPECT_TRUE(picks.selectedFilters().empty()); // nothing is picked before the user picks it

    // A plan's filter with a listed id replaces the row's; an unknown one (here the whole
    // picture library pick) becomes a row of its own and is handed back.
    auto documents = RVFiltersFactory::sharedInstance().instanceFromDictionary(rows.front()->toDictionary(false));
    documents->setIsActive(true);
    auto library = pick(QStringLiteral("All my pictures"));
    // This id has no row of its own in the list, so the filter is expected as an added last row.
    library->setInstanceId(RVSmartPicksController::picturesPickId());
    library->setIsActive(false);
    picks.setSelectedFilters({documents, library});
    EXPECT_EQ(picks.rowFilters().front(), documents);
    EXPECT_EQ(picks.rowFilters().back(), library);
    // Checking the library pick warns once per list.
    EXPECT_TRUE(picks.setFilterChecked(library, true));
    EXPECT_EQ(picks.warningsShown(), 1);
    if (picks.warning())
        picks.warning()->close();
    // Unchecking and checking again is a real change each time, yet the counter must stay at 1.
    picks.setFilterChecked(library, false);
    picks.setFilterChecked(library, true);
    EXPECT_EQ(picks.warningsShown(), 1);
    const RVBackupFilterArray chosen = picks.selectedFilters();
    // The search compares shared pointers, so it finds this very object and not merely a pick with
    // the same id.
    EXPECT_NE(std::find(chosen.begin(), chosen.end(), library), chosen.end());
    // Locked picks keep their state.
    auto locked = pick(QStringLiteral("Locked"));
    // The lock goes by instance id: an ordinary group given this id can no longer be unchecked.
    locked->setInstanceId(QStringLiteral("1199683E-1B32-4FA3-81B7-F430E8CAAC2C"));
    picks.setSelectedFilters({locked});
    EXPECT_FALSE(picks.setFilterChecked(locked, false));
    EXPECT_TRUE(locked->isActive());
    EXPECT_FALSE(picks.itemForFilter(locked)->flags() & Qt::ItemIsUserCheckable);
}

// Opens the sheet twice, first with a usable selection and then with none. The callback receives
// whether there are changes and the resulting inclusions.
TEST(ItemsSheet, PicksFirstThenFoldersAndNothingChosenIsRefused)
{
    QWidget parent;
    parent.show();
    auto f1 = RVDirectoryFilter::directoryFilterWithDirectory(QStringLiteral("/srv/one"));
    auto f2 = RVDirectoryFilter::directoryFilterWithDirectory(QStringLiteral("/srv/two"));
    auto p = pick(QStringLiteral("Texts"));
    // Counted and not just flagged, so that a sheet answering twice would be noticed.
    int answers = 0;
    RVBackupFilterArray answered;
    auto *sheet = RVItemsToBackupPanelController::itemsToBackupUsingInclusions(
        {f1, p, f2}, &parent, [&](bool changes, const RVBackupFilterArray &inclusions) {
            ++answers;
            if (changes)
                answered = inclusions;
        },
        QStringLiteral("SmartPicks"));
    // The path lies below the chosen /srv/one and counts as selected through its parent, although
    // it was not listed itself. Neither path needs to exist.
    EXPECT_TRUE(sheet->foldersToBackupController()->selection().isSelectedPath(QStringLiteral("/srv/one/x")));
    sheet->onDone();
    ASSERT_EQ(answers, 1);
    // The sheet splits its input into picks and folders and joins them again: {f1, p, f2} comes
    // back as {p, f1, f2}. The folders keep their order among themselves and the objects are the
    // same ones.
    ASSERT_EQ(answered.size(), 3u);
    EXPECT_EQ(answered[0], p);
    EXPECT_EQ(answered[1], f1);
    EXPECT_EQ(answered[2], f2);

    answers = 0;
    // With no inclusions and this list name nothing is ticked in the picks or the folders, which
    // is the case Done has to refuse.
    auto *empty = RVItemsToBackupPanelController::itemsToBackupUsingInclusions({}, &parent, [&](bool, const RVBackupFilterArray &) { ++answers; },
                                                                               QStringLiteral("NoSuchList"));
    empty->onDone();
    EXPECT_EQ(answers, 0);
    ASSERT_TRUE(empty->alert());
    EXPECT_EQ(empty->alert()->text(), QStringLiteral("No Items Selected"));
    empty->alert()->close();
    // A refused Done leaves the sheet waiting, so Cancel can still give the one answer the caller
    // expects.
    empty->onCancel();
    EXPECT_EQ(answers, 1);
    closeAll();
}

// Passes five exclusions of different kinds through the sheet. Those it can edit are rebuilt from
// its rows, and the others must come out untouched instead of being dropped.
TEST(ExclusionsSheet, DoneKeepsEveryExclusionAndRebuildsTheRules)
{
    QWidget parent;
    parent.show();
    auto dir = RVDirectoryFilter::directoryFilterWithDirectory(QStringLiteral("/srv/skip"));
    dir->setIsInclusion(false);
    RVBackupFilterPtr builtIn;
    // The built-in rule is recognised by its instance id, not by its place in the default list.
    for (const auto &f : RVSelectionResources::defaultExclusions())
        if (f->instanceId() == RVSelectionResources::defaultExclusionInstanceId())
            builtIn = f;
    ASSERT_TRUE(builtIn);
    auto size = RVExclusionRules::sizeRule(QStringLiteral("10"), false, QStringLiteral("MB"));
    // No tab can show this kind of filter. It stands for rules a plan may hold that the user
    // cannot see here and must not lose by pressing Done.
    auto qualifier = std::make_shared<RVQualifierFilter>();
    qualifier->setIsInclusion(false);
    qualifier->setName(QStringLiteral("a rule this sheet cannot show"));
    auto ext = RVExclusionRules::extensionRule(QStringLiteral("tmp, bak"));

    bool changes = false;
    RVBackupFilterArray result;
    auto *sheet = RVExclusionsPanelController::itemsToBackupUsingExclusions(
        {dir, builtIn, size, qualifier, ext}, &parent, [&](bool c, const RVBackupFilterArray &list) {
            changes = c;
            result = list;
        });
    // Only the size and extension rules become rows. The folder, the built-in rule and the
    // qualifier get none, and the rows keep the order of the input.
    ASSERT_EQ(sheet->exclusionsController()->rowCount(), 2);
    EXPECT_EQ(sheet->exclusionsController()->row(0)->currentTab(), QStringLiteral("size"));
    EXPECT_EQ(sheet->exclusionsController()->row(1)->currentTab(), QStringLiteral("extension"));
    sheet->onDone();
    ASSERT_TRUE(changes);
    // The order changes on the way out. The input was folder, built-in, size, qualifier,
    // extension; the result is built-in, qualifier, size, extension, folder.
    ASSERT_EQ(result.size(), 5u);
    // Kept as they are: the built-in rule and the kind no tab shows.
    EXPECT_EQ(result[0], builtIn);
    EXPECT_EQ(result[1], qualifier);
    // Rules rebuilt with their content, under new ids.
    auto newSize = std::dynamic_pointer_cast<RVFileSizeFilter>(result[2]);
    ASSERT_TRUE(newSize);
    // Callers must not look up a rebuilt rule by its old id, because Done creates a new object
    // from the row's fields.
    EXPECT_NE(newSize->instanceId(), size->instanceId());
    EXPECT_EQ(newSize->fileSize(), QStringLiteral("10"));
    EXPECT_EQ(newSize->sizeUnit(), QStringLiteral("MB"));
    // The text typed as "tmp, bak" turns into a pattern for each extension, and these make up the
    // rule's name.
    EXPECT_EQ(result[3]->name(), QStringLiteral("*.tmp, *.bak"));
    EXPECT_EQ(result[4]->filterClassId(), RVDirectoryFilter::classId());
    // Folder filters serve as inclusions too, so losing this flag would turn a skipped folder into
    // one to back up.
    EXPECT_FALSE(result[4]->isInclusion());

    // Invalid entries keep the sheet open and answer nothing; the hidden kind in one row only.
    changes = false;
    int answers = 0;
    auto *second = RVExclusionsPanelController::itemsToBackupUsingExclusions({}, &parent, [&](bool, const RVBackupFilterArray &) { ++answers; });
    RVExclusionViewController *row = second->exclusionsController()->addNewExclusion();
    // A negative size cannot make a rule, so validation has to stop before the callback is
    // reached.
    row->sizeTextField()->setText(QStringLiteral("-1"));
    second->onDone();
    EXPECT_EQ(answers, 0);
    ASSERT_TRUE(second->alert());
    EXPECT_EQ(second->alert()->text(), QStringLiteral("Incorrect exclusion"));
    second->alert()->close();
    row->setKind(RVExclusionRules::Hidden);
    RVExclusionViewController *other = second->exclusionsController()->addNewExclusion();
    EXPECT_FALSE(other->isHiddenEnabled());
    // Moving the first row to another kind frees Hidden again. The rows already on screen must be
    // updated on each change, not just when a row is added.
    row->setKind(RVExclusionRules::Extension);
    EXPECT_TRUE(other->isHiddenEnabled());
    second->onCancel();
    EXPECT_EQ(answers, 1);
    closeAll();
}

// Walks one assistant from the welcome page to the last one, with each page's refusals on the way.
// The steps build on each other: the cancelled sheet leaves the selection empty, and the later
// free space checks need the folder added after that.
TEST(Assistant, PagesBackAndTheItemsSheetOnce)
{
    int closed = 0;
    RVBackupPlanSetupPanelController::Target target;
    // The name page compares against this list, which is why "DOCUMENTS" is refused further down.
    target.planNames = [] { return QStringList{QStringLiteral("Documents")}; };
    target.willClose = [&](bool) { ++closed; };
    auto *assistant = new RVBackupPlanSetupPanelController(target);
    assistant->show();
    EXPECT_EQ(assistant->pageOrder(),
              (QStringList{QStringLiteral("oneClickBackup"), QStringLiteral("welcome"), QStringLiteral("destinationSelection"),
                           QStringLiteral("filesSelection"),
                           QStringLiteral("backupPlanName"), QStringLiteral("congratulations")}));
    // The assistant opens on the second page of the order, and with Back disabled the first one
    // cannot be reached from here.
    EXPECT_EQ(assistant->currentPageId(), QStringLiteral("welcome"));
    EXPECT_FALSE(assistant->backButton()->isEnabled());
    assistant->onContinue();
    EXPECT_EQ(assistant->currentPageId(), QStringLiteral("destinationSelection"));
    // Continue without a destination: the alert, and the page stays.
    assistant->onContinue();
    EXPECT_EQ(assistant->currentPageId(), QStringLiteral("destinationSelection"));
    ASSERT_TRUE(assistant->currentAlert());
    EXPECT_EQ(assistant->currentAlert()->text(), QStringLiteral("No backup destination selected"));
    assistant->currentAlert()->close();

    // The files page: the items sheet on the first forward entry only; Back leads to the destination.
    assistant->selectPage(QStringLiteral("welcome"));
    assistant->selectPage(QStringLiteral("filesSelection"));
    EXPECT_FALSE(assistant->filesPage()->itemsToBackupPanelWasShown()); // not entered from the destination
    assistant->selectPage(QStringLiteral("destinationSelection"));
    assistant->selectPage(QStringLiteral("filesSelection"));
    EXPECT_TRUE(assistant->filesPage()->itemsToBackupPanelWasShown());
    auto *sheet = openWindow<RVItemsToBackupPanelController>();
    ASSERT_TRUE(sheet);
    // Cancelling leaves the inclusions empty, which the "nothing chosen" step below relies on.
    sheet->onCancel();
    EXPECT_TRUE(assistant->selectItemsToBackupController()->isAdvancedOptionsHidden());
    assistant->onBack();
    EXPECT_EQ(assistant->currentPageId(), QStringLiteral("destinationSelection"));
    assistant->selectPage(QStringLiteral("filesSelection"));
    // Gives a sheet opened with a delay time to appear. Without this wait the nullptr check could
    // pass too early.
    BusTestSupport::spin(50);
    EXPECT_EQ(openWindow<RVItemsToBackupPanelController>(), nullptr);

    // Nothing chosen: the files page does not go on.
    assistant->onContinue();
    EXPECT_EQ(assistant->currentPageId(), QStringLiteral("filesSelection"));
    assistant->currentAlert()->close();

    // The free space: exactly full passes, one byte more asks; unknown never asks.
    RVSelectItemsToBackupController *selection = assistant->selectItemsToBackupController();
    auto f = RVDirectoryFilter::directoryFilterWithDirectory(QStringLiteral("/nonexistent/x"));
    selection->setInclusions({f});
    // The scan of the missing folder has to finish first, or it could still change the total that
    // is set by hand on the next line.
    ASSERT_TRUE(waitUntil([&] { return !selection->fileTally().isScanning(); }));
    f->fileTallyIncreaseTotalSize(1000);
    RVFilesSelectionPage *files = assistant->filesPage();
    // The question comes only when the selection is larger than the free space: 1000 against 1000
    // passes, 1000 against 999 asks.
    files->setDestinationFreeSpace(1000);
    assistant->onContinue();
    EXPECT_EQ(assistant->currentPageId(), QStringLiteral("backupPlanName"));
    assistant->selectPage(QStringLiteral("filesSelection"));
    files->setDestinationFreeSpace(999);
    assistant->onContinue();
    EXPECT_EQ(assistant->currentPageId(), QStringLiteral("filesSelection"));
    ASSERT_TRUE(files->freeSpaceAlert());
    // The alert is a question and not a refusal: OK carries on to the next page without another
    // press of Continue.
    files->freeSpaceAlert()->button(QMessageBox::Ok)->click();
    EXPECT_EQ(assistant->currentPageId(), QStringLiteral("backupPlanName"));
    assistant->selectPage(QStringLiteral("filesSelection"));
    // As a plain number, -1 would be smaller than 1000 and raise the alert, so a negative value
    // has to be treated as unknown before comparing.
    files->setDestinationFreeSpace(-1);
    assistant->onContinue();
    EXPECT_EQ(assistant->currentPageId(), QStringLiteral("backupPlanName"));

    // Names: refused with the alert (another case of a plan's name; not a folder name), accepted otherwise.
    const struct {
        QString name;
        QString alert;
    } names[] = {{QStringLiteral("DOCUMENTS"), QStringLiteral("Backup Plan Already Exists Alert Message Text")},
                 {QStringLiteral("a/b"), QStringLiteral("This name cannot be used for a Backup Plan.")},
                 {QString(), QStringLiteral("You must provide a name for your Backup Plan.")}};
    for (const auto &n : names) {
        assistant->namePage()->nameField()->setText(n.name);
        assistant->onContinue();
        EXPECT_EQ(assistant->currentPageId(), QStringLiteral("backupPlanName")) << qPrintable(n.name);
        ASSERT_TRUE(assistant->currentAlert());
        EXPECT_EQ(assistant->currentAlert()->text(), n.alert);
        // Closed before the next turn, so that the alert read there belongs to that name and not
        // to the previous one.
        assistant->currentAlert()->close();
    }
    // It contains an existing plan's name but does not equal it, so whole names are compared and
    // not their beginnings.
    assistant->namePage()->nameField()->setText(QStringLiteral("Documents 2"));
    assistant->onContinue();
    EXPECT_EQ(assistant->currentPageId(), QStringLiteral("congratulations"));
    EXPECT_EQ(assistant->continueButton()->text(), QStringLiteral("Done"));
    EXPECT_TRUE(assistant->page(QStringLiteral("congratulations")) != nullptr);

    assistant->close();
    // One call for the whole run: moving between pages and closing the sheet or the alerts must
    // not report the assistant as closed.
    EXPECT_EQ(closed, 1);
    closeAll();
}

// Edits the destination of an existing plan. Five versions is the starting value, so 2 counts as
// fewer and needs a confirmation, while 8 counts as more and goes straight through.
TEST(ChangeSettingsSheet, OnePressAnswersTheSameDestinationAndFewerVersionsAreAskedAbout)
{
    TestSupport::TemporaryFolder tmp;
    QWidget parent;
    parent.show();
    // The destination directory is a real temporary folder, so the validation behind Done has
    // something it can accept.
    const RVDictionary device{{QStringLiteral("classId"), QStringLiteral("4F6FC943-1279-4D3B-A11C-846958998D0B")},
                              {QStringLiteral("instanceId"), QStringLiteral("5C1D2E3F-0000-4000-8000-000000000001")},
                              {QStringLiteral("mountPath"), QStringLiteral("/")},
                              {QStringLiteral("destinationDirectory"), tmp.path()},
                              {QStringLiteral("keepUpVersions"), true},
                              {QStringLiteral("numberOfVersions"), 5},
                              {QStringLiteral("isSecure"), false}};
    const RVDictionary plan{{QStringLiteral("Name"), QStringLiteral("Docs")}, {QStringLiteral("DeviceInfo"), device}};
    int answers = 0;
    RVDictionary answered;
    auto *sheet = RVChangeSettingsController::changeSettingsForBackupPlan(plan, &parent, [&](bool changes, const RVDictionary &d) {
        ++answers;
        if (changes)
            answered = d;
    });
    ASSERT_TRUE(sheet->changeController());
    // The encryption switch is shown but cannot be flipped on a live plan.
    const auto secure = sheet->findChildren<QAbstractButton *>(QStringLiteral("isSecure"));
    ASSERT_FALSE(secure.isEmpty());
    EXPECT_FALSE(secure.front()->isEnabled());
    // Fewer versions: asked first; Cancel keeps the sheet open and answers nothing.
    sheet->changeController()->setDeviceSettings({{QStringLiteral("numberOfVersions"), 2}});
    sheet->onDone();
    ASSERT_TRUE(sheet->alert());
    EXPECT_EQ(answers, 0);
    // This is the alert's Cancel, not the sheet's: it only returns to editing, so the callback
    // must stay silent.
    sheet->alert()->button(QMessageBox::Cancel)->click();
    EXPECT_EQ(answers, 0);
    // More versions: one press validates, merges and closes, the destination's identity kept.
    sheet->changeController()->setDeviceSettings({{QStringLiteral("numberOfVersions"), 8}});
    // The answer is expected as soon as onDone() returns, with no event loop in between.
    sheet->onDone();
    ASSERT_EQ(answers, 1);
    EXPECT_EQ(PlistValue::toInt32(answered.value(QStringLiteral("numberOfVersions"))), 8);
    // Only numberOfVersions was set above, so the ids can only come from the device the sheet was
    // opened with.
    EXPECT_EQ(answered.value(QStringLiteral("instanceId")).toString(), device.value(QStringLiteral("instanceId")).toString());
    EXPECT_EQ(answered.value(QStringLiteral("classId")).toString(), device.value(QStringLiteral("classId")).toString());
    closeAll();
}

TEST(Assistant, AHangingDestinationCheckLocksThePageButNotTheWindow)
{
    TestSupport::TemporaryFolder tmp;
    // Lives on the stack for the whole test, so it outlasts both assistants that are given its
    // address.
    HeldCheckController held(tmp.path());
    RVBackupPlanSetupPanelController::Target target;
    target.planNames = [] { return QStringList(); };
    auto *assistant = new RVBackupPlanSetupPanelController(target);
    assistant->show();
    assistant->onContinue();
    ASSERT_EQ(assistant->currentPageId(), QStringLiteral("destinationSelection"));
    auto *page = dynamic_cast<RVDestinationSelectionPage *>(assistant->page(QStringLiteral("destinationSelection")));
    ASSERT_TRUE(page);
    ASSERT_GT(page->deviceCount(), 0);
    // Swapped in before the device is selected, so that the selection picks up this controller and
    // not the original one.
    page->setControllerAt(0, &held);
    ASSERT_TRUE(page->selectDevice(0));
    ASSERT_EQ(page->selectedController(), &held);

    // Continue starts the check and waits for it: the page is locked, the window goes on.
    assistant->onContinue();
    EXPECT_EQ(held.asked, 1);
    EXPECT_TRUE(page->isConnecting());
    EXPECT_FALSE(held.view()->isEnabled());
    bool ticked = false;
    // The timer can fire only if the event loop is running. If Continue blocked until the check
    // was answered, this tick would not arrive.
    QTimer::singleShot(20, [&] { ticked = true; });
    EXPECT_TRUE(waitUntil([&] { return ticked; }, 5000));
    assistant->onContinue(); // a second press asks nothing more
    EXPECT_EQ(held.asked, 1);
    EXPECT_EQ(assistant->currentPageId(), QStringLiteral("destinationSelection"));

    // Refused: the page is given back as it was.
    held.pending(false);
    EXPECT_FALSE(page->isConnecting());
    EXPECT_TRUE(held.view()->isEnabled());
    EXPECT_EQ(assistant->currentPageId(), QStringLiteral("destinationSelection"));

    // Accepted: the assistant goes on to ask about the destination.
    assistant->onContinue();
    // The refusal has ended the first check, so this press may start a new one, unlike the second
    // press during the hang.
    ASSERT_EQ(held.asked, 2);
    held.pending(true);
    // After the acceptance more work may still be running or may already have ended in an alert.
    // Both are right, and which one shows depends on timing.
    EXPECT_TRUE(page->isConnecting() || assistant->currentAlert());

    // Closed while a check hangs: its late answer finds nobody.
    assistant->close();
    BusTestSupport::spin(50);
    // The page belongs to the window just closed and may be gone by now, so the pointer is
    // dropped.
    page = nullptr;
    auto *second = new RVBackupPlanSetupPanelController(target);
    second->show();
    second->onContinue();
    auto *again = dynamic_cast<RVDestinationSelectionPage *>(second->page(QStringLiteral("destinationSelection")));
    ASSERT_TRUE(again);
    again->setControllerAt(0, &held);
    ASSERT_TRUE(again->selectDevice(0));
    second->onContinue();
    ASSERT_EQ(held.asked, 3);
    second->close();
    // Deleting it here also discards a deletion that close() may have posted, since Qt removes the
    // pending events of a destroyed object. The window is then certainly gone before the answer
    // comes.
    delete second;
    BusTestSupport::spin(50);
    // There is nothing to compare afterwards: the test passes if this late call does not reach
    // into the deleted page.
    held.pending(true);
    closeAll();
}

// A plan stores the albums it knew when it was made. Opening the sheet reads the library again in
// the background and merges new albums into the same filter object, keeping the flags the user
// set.
TEST(ChangeFilesSheet, PhotoLibraryPicksTakeTheLibrarysAlbumsAfterTheSheetOpens)
{
    // A library of three albums (the fixture); the plan was made when it held two.
    TestSupport::TemporaryFolder root;
    const QString library = root.filePath(QStringLiteral("Pictures/Library"));
    QFile fixture(TestSupport::fixturePath(QStringLiteral("iphoto/AlbumData.xml")));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    QDir().mkpath(library);
    QFile out(library + QStringLiteral("/AlbumData.xml"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The fixture holds absolute paths below /photos/Library. They are rewritten to the temporary
    // library so that the album data matches where it now lies.
    out.write(QString::fromUtf8(fixture.readAll()).replace(QStringLiteral("/photos/Library"), library).toUtf8());
    out.close();
    // There is no "children" entry here, so the filter takes its albums from the data file, found
    // by joining the root directory and the relative path. The same dictionary is used again below
    // with children added.
    RVDictionary dict{{QStringLiteral("classId"), RViPhotoFilter::classId()},
                      {QStringLiteral("instanceId"), QStringLiteral("LIB")},
                      {QStringLiteral("isActive"), true},
                      {QStringLiteral("isInclusion"), true},
                      {QStringLiteral("iPhotoRootDirectory"), root.path()},
                      {QStringLiteral("iPhotoAlbumsDataRelPath"), QStringLiteral("Pictures/Library/AlbumData.xml")}};
    auto complete = std::dynamic_pointer_cast<RViPhotoFilter>(RVFiltersFactory::sharedInstance().instanceFromDictionary(dict));
    ASSERT_TRUE(complete);
    complete->setOwner(::geteuid(), ::getegid());
    ASSERT_EQ(complete->children().size(), 3u);
    RVArray two;
    for (size_t i = 0; i < 2; ++i) {
        RVDictionary child = complete->children()[i]->toDictionary(false);
        // One album off and one on: a refresh that reset the flags in either direction would be
        // noticed.
        child.insert(QStringLiteral("isActive"), i == 1);
        two.append(child);
    }
    // With stored children the filter keeps these two and does not read the third from the file,
    // which gives the state of an older plan.
    dict.insert(QStringLiteral("children"), two);
    auto planLibrary = std::dynamic_pointer_cast<RViPhotoFilter>(RVFiltersFactory::sharedInstance().instanceFromDictionary(dict));
    ASSERT_TRUE(planLibrary);
    planLibrary->setOwner(::geteuid(), ::getegid());
    ASSERT_EQ(planLibrary->children().size(), 2u);
    // The library sits inside a group, so the refresh has to look below the top-level inclusions
    // to find it.
    auto photoPick = RVGroupFilter::groupFilterWithChildren({planLibrary});
    photoPick->setName(QStringLiteral("Photos"));

    QWidget parent;
    parent.show();
    RVBackupFilterArray answered;
    int answers = 0;
    auto *sheet = RVChangeFilesController::changeFilesUsingInclusions(
        {photoPick}, {}, {}, -1, &parent,
        [&](bool changes, const RVBackupFilterArray &inclusions, const RVBackupFilterArray &, const RVDictionary &) {
            ++answers;
            if (changes)
                answered = inclusions;
        },
        new RVSelectItemsToBackupController);
    // The library is read off the window's thread: the sheet is up before the albums change.
    EXPECT_TRUE(sheet->isRefreshingAlbums());
    // Relies on no events having been processed since the sheet opened: the new albums are put in
    // place while waitUntil() runs the loop.
    EXPECT_EQ(planLibrary->children().size(), 2u);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isRefreshingAlbums(); }, 10000));
    // The new album joins unticked; the user's choices stay.
    ASSERT_EQ(planLibrary->children().size(), 3u);
    EXPECT_FALSE(planLibrary->children()[0]->isActive());
    EXPECT_TRUE(planLibrary->children()[1]->isActive());
    EXPECT_FALSE(planLibrary->children()[2]->isActive());
    sheet->onDone();
    ASSERT_EQ(answers, 1);
    ASSERT_EQ(answered.size(), 1u);
    // Goes from the answered group to its library and on to the albums, so the refreshed list is
    // also what the caller receives.
    EXPECT_EQ(answered.front()->children().front()->children().size(), 3u);
    closeAll();
}

TEST(AssistantDefaults, WhatANewUserFindsBeforeTouchingAnything)
{
    // Smart picks offer only the folders this user has.
    const QDir home(QDir::homePath());
    const QStringList made = {QStringLiteral("Documents"), QStringLiteral("Videos")};
    for (const QString &folder : made)
        ASSERT_TRUE(home.mkpath(folder));
    QStringList offered;
    {
        RVSmartPicksController picks(QStringLiteral("SmartPicks"));
        for (const auto &f : picks.rowFilters())
            offered << f->name();
    }
    for (const QString &folder : made)
        QDir(home.filePath(folder)).removeRecursively();
    EXPECT_TRUE(offered.contains(QStringLiteral("Home Folder"))) << qPrintable(offered.join(u','));
    EXPECT_TRUE(offered.contains(QStringLiteral("Documents"))) << qPrintable(offered.join(u','));
    EXPECT_TRUE(offered.contains(QStringLiteral("Videos"))) << qPrintable(offered.join(u','));
    // This folder was not made above, so the check needs a home folder without a Desktop.
    EXPECT_FALSE(offered.contains(QStringLiteral("Desktop"))) << qPrintable(offered.join(u','));

    // The folder browser starts at the home folder; a folder elsewhere shows the whole computer.
    {
        RVFoldersToBackupController folders;
        auto *model = qobject_cast<QFileSystemModel *>(folders.browser()->model());
        ASSERT_TRUE(model);
        EXPECT_EQ(model->filePath(folders.browser()->rootIndex()), QDir::homePath());
        EXPECT_EQ(folders.rootChooser()->currentText(), QStringLiteral("Home Folder"));
        // /usr lies outside the home folder and cannot be shown below that root, so the browser
        // has to move its root up to "/".
        folders.revealPath(QStringLiteral("/usr"));
        EXPECT_EQ(model->filePath(folders.browser()->rootIndex()), QStringLiteral("/"));
    }

    // Nothing about the plan is sent unless the user asks for it.
    RVBackupPlanSetupPanelController::Target target;
    auto *a = new RVBackupPlanSetupPanelController(target);
    QCheckBox *send = a->congratulationsPage()->sendConfigInfoCheckBox();
    ASSERT_TRUE(send);
    EXPECT_FALSE(send->isChecked());
    // Checks the value the page reports as well as the box, since the two could disagree.
    EXPECT_FALSE(a->congratulationsPage()->sendConfigInfo());
    // This assistant was not shown or closed, so the test deletes it itself.
    delete a;
}
