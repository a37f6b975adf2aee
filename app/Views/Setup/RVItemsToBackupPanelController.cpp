#include "app/Views/Setup/RVItemsToBackupPanelController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Views/Setup/RVFoldersToBackupController.h"
#include "app/Views/Setup/RVSmartPicksController.h"
#include "kit/Filters/RVDirectoryFilter.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

RVItemsToBackupPanelController *RVItemsToBackupPanelController::itemsToBackupUsingInclusions(
    const RVBackupFilterArray &inclusions, QWidget *window, Target target, const QString &smartPicksPlistName)
{
    auto *panel = new RVItemsToBackupPanelController(inclusions, window, std::move(target), smartPicksPlistName);
    panel->showPanel();
    return panel;
}

RVItemsToBackupPanelController::RVItemsToBackupPanelController(const RVBackupFilterArray &inclusions, QWidget *window,
                                                               Target target, const QString &smartPicksPlistName)
    : RVWindowController(window)
    , m_target(std::move(target))
    , m_tabs(new QTabWidget)
    , m_smartPicks(new RVSmartPicksController(smartPicksPlistName))
    , m_folders(new RVFoldersToBackupController)
{
    setObjectName(QStringLiteral("itemsToBackupPanel"));
    setWindowTitle(RVAppStrings::text("Items to back up"));
    m_tabs->setObjectName(QStringLiteral("inclusionsTabView"));
    m_tabs->addTab(m_smartPicks, RVAppStrings::text("SmartPicks"));
    m_tabs->addTab(m_folders, RVAppStrings::text("Folders"));

    // Folders go to the browser, everything else to the picks, in their order.
    RVBackupFilterArray picks, folders;
    for (const auto &f : inclusions) {
        if (!f)
            continue;
        if (f->filterClassId() == RVDirectoryFilter::classId())
            folders.push_back(f);
        else
            picks.push_back(f);
    }
    m_folders->setSelectedFolders(folders);
    m_smartPicks->setSelectedFilters(picks);

    auto *buttons = new QDialogButtonBox;
    QPushButton *done = buttons->addButton(RVAppStrings::text("Done"), QDialogButtonBox::AcceptRole);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setDefault(true);
    QPushButton *cancel = buttons->addButton(RVAppStrings::text("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(done, &QPushButton::clicked, this, &RVItemsToBackupPanelController::onDone);
    connect(cancel, &QPushButton::clicked, this, &RVItemsToBackupPanelController::onCancel);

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
    if (picks.empty() && folders.empty()) {
        auto *box = new QMessageBox(QMessageBox::Warning, RVAppStrings::text("No Items Selected"),
                                    RVAppStrings::text("No Items Selected"), QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("noItemsSelectedAlert"));
        box->setInformativeText(RVAppStrings::text(
            "You did not check any items in either the SmartPicks or Folders tab. Please select an item or click Cancel "
            "to return to the previous screen."));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        box->open();
        m_alert = box;
        return;
    }
    m_folders->saveTrackableOutlineViewState();
    RVBackupFilterArray all = picks;
    all.insert(all.end(), folders.begin(), folders.end());
    m_answered = true;
    if (m_target)
        m_target(true, all);
    closeWindow();
}

void RVItemsToBackupPanelController::onCancel()
{
    m_folders->saveTrackableOutlineViewState();
    m_answered = true;
    if (m_target)
        m_target(false, {});
    closeWindow();
}

bool RVItemsToBackupPanelController::windowShouldClose()
{
    // The window's close button counts as Cancel.
    if (!m_answered) {
        m_answered = true;
        if (m_target)
            m_target(false, {});
    }
    return true;
}
