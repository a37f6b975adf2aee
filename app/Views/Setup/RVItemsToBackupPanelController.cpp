/*
 * Lets the user choose what to back up on two tabs, one for smart picks and one for folders, and
 * hands the result back as a single filter list. The incoming inclusions are split between the two
 * tab controllers, which hold the choice while the sheet is open. Done collects from both and
 * answers through the base class, unless both are empty; Cancel answers that nothing changed.
 */
#include "app/Views/Setup/RVItemsToBackupPanelController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Views/Setup/RVFoldersToBackupController.h"
#include "app/Views/Setup/RVSmartPicksController.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

RVItemsToBackupPanelController *RVItemsToBackupPanelController::itemsToBackupUsingInclusions(
    const RVBackupFilterArray &inclusions, QWidget *window, Target target, const QString &smartPicksPlistName)
{
    // The result comes through `target`, not through the returned pointer, which gives access to
    // the panel while it is open.
    auto *panel = new RVItemsToBackupPanelController(inclusions, window, std::move(target), smartPicksPlistName);
    panel->showPanel();
    return panel;
}

RVItemsToBackupPanelController::RVItemsToBackupPanelController(const RVBackupFilterArray &inclusions, QWidget *window,
                                                               Target target, const QString &smartPicksPlistName)
    : RVFilterListSheet(window, std::move(target))
    , m_tabs(new QTabWidget)
    , m_smartPicks(new RVSmartPicksController(smartPicksPlistName))
    , m_folders(new RVFoldersToBackupController)
{
    setObjectName(QStringLiteral("itemsToBackupPanel"));
    setWindowTitle(RVAppStrings::text("Items to back up"));
    m_tabs->setObjectName(QStringLiteral("inclusionsTabView"));
    // addTab() makes the tab widget the parent of each page, so the two controllers created
    // without a parent are destroyed with it.
    m_tabs->addTab(m_smartPicks, RVAppStrings::text("SmartPicks"));
    m_tabs->addTab(m_folders, RVAppStrings::text("Folders"));

    // Folders go to the browser, everything else to the picks, in their order.
    RVBackupFilterArray picks, folders;
    // The folder array comes before the array for the rest in this call; swapping them would
    // compile just as well and send each group to the wrong tab.
    splitFolders(inclusions, folders, picks);
    m_folders->setSelectedFolders(folders);
    m_smartPicks->setSelectedFilters(picks);

    QDialogButtonBox *buttons = doneCancelButtons();
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(RVAppStrings::text("Choose what to back up: tick SmartPicks, or folders in the Folders tab."));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addWidget(m_tabs, 1);
    layout->addWidget(buttons);
    resize(620, 460);
}

void RVItemsToBackupPanelController::onDone()
{
    const RVBackupFilterArray picks = m_smartPicks->selectedFilters();
    const RVBackupFilterArray folders = m_folders->selectedFolders();
    // An empty choice is refused before answer() is called, so the target hears nothing yet and
    // the user can go on choosing. A choice on one tab is enough.
    if (picks.empty() && folders.empty()) {
        showAlert(QStringLiteral("noItemsSelectedAlert"), RVAppStrings::text("No Items Selected"),
                  RVAppStrings::text("You did not check any items in either the SmartPicks or Folders tab. Please select "
                                     "an item or click Cancel to return to the previous screen."));
        return;
    }
    m_folders->saveTrackableOutlineViewState();
    RVBackupFilterArray all = picks;
    // Picks come before folders whatever order the inclusions had: a folder F followed by a pick P
    // comes back as P, F.
    all.insert(all.end(), folders.begin(), folders.end());
    // Reports changes even if the selection is the same as at the start; no comparison is made
    // here.
    answer(true, all);
}

void RVItemsToBackupPanelController::onCancel()
{
    m_folders->saveTrackableOutlineViewState();
    RVFilterListSheet::onCancel();
}
