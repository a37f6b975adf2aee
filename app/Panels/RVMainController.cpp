/*
 * Runs the main window: a page for the daemon's state, a page with the plan table and a bottom
 * bar, and the menus that act on the selected plan. Data comes in through RVBackupPlanList, whose
 * signals are turned into page changes and into calls on one row controller per plan, held in
 * m_rows and keyed by plan id. User actions go the other way, through RVDaemonProxy, and the
 * window mostly waits for the list's next signal before it shows their result. The selection lives
 * in the table, while m_previousSelection remembers it across rebuilds and removals.
 * applicationDidFinishLaunching() has to run after construction, because it starts the list and
 * shows its first state.
 */
#include "app/Panels/RVMainController.h"

#include "app/Controls/RVSettingsMenu.h"
#include "app/Controls/RVToolsMenu.h"
#include "app/Core/RVAppStrings.h"
#include "app/Core/RVBackupPlanStatus.h"
#include "app/Core/RVConversionUtilities.h"
#include "app/Core/RVDaemonEvents.h"
#include "app/Core/RVDaemonProxy.h"
#include "app/Panels/RVPreferencesPanelController.h"
#include "app/Panels/Services/RVAboutBoxController.h"
#include "app/Panels/Services/RVErrorLogPanelController.h"
#include "app/Panels/Services/RVFeedbackPanelController.h"
#include "app/Panels/Services/RVQuitRavloPanelController.h"
#include "app/Utils/RVDestinationImagesProvider.h"
#include "app/Utils/RVSetupAssistantLauncher.h"
#include "app/Utils/RVUnavailableWindow.h"
#include "app/Views/Setup/RVChangeFilesController.h"
#include "app/Views/Setup/RVChangeSettingsController.h"
#include "app/Views/Setup/RVSelectItemsToBackupController.h"
#include "kit/Filters/RVFiltersFactory.h"
#include "app/Views/Restore/RVRestoreBackupPlanItem.h"
#include "app/Views/Restore/RVRestoreBackupPlanPanelController.h"
#include "app/Views/Restore/RVRestoreFromBackupController.h"
#include "app/Utils/Services/RVRavlodLauncher.h"
#include "app/Views/Photos/RVPhotoPlanSetupPanelController.h"
#include "app/Views/RVBackupPlanViewController.h"
#include "app/Views/RVRavlodStateView.h"
#include "app/Utils/RVUserGuide.h"
#include "app/Utils/Services/RVSystemUpdateCheck.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/devices/RVDevicesFactory.h"
#include "kit/devices/RVGenericDevice.h"
#include "kit/Utils/NSRavloIPC.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "platform/dbus/RVClientNotificationChannel.h"
#include "platform/dbus/RVClientNotificationObserver.h"
#include "platform/logging/RVLogger.h"
#include "uikit/NSCatImage.h"
#include "uikit/RVMessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Set by the constructor and cleared by the destructor; mainController() hands it out. It does not
// own the window.
RVMainController *g_mainController = nullptr;

// The button belongs to `parent`. `name` becomes the object name by which the widget can be found,
// so it is not translated, unlike `text`.
QToolButton *bottomButton(QWidget *parent, const char *name, const QString &text, const QString &theme)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setIcon(NSCatImage::themeIcon(theme));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(false);
    return b;
}

} // namespace

// The widgets are built before any signal is connected, because the slots use the buttons, the
// table and both stacks without checking that they exist. The list is created here but started
// later, in applicationDidFinishLaunching().
RVMainController::RVMainController(QWidget *parent)
    : RVMainWindow(parent)
    , m_list(new RVBackupPlanList(this))
{
    g_mainController = this;
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(RVAppStrings::text("Ravlo Backup"));
    setWindowIcon(NSCatImage::themeIcon(QStringLiteral("drive-harddisk")));
    buildWindow();
    buildMenuBar();
    // The agent asks whether this window has the focus (its notices wait while it has).
    m_focusQuery = new RVClientNotificationObserver(NSRavloIPC::clientQueryFocusedNotification(),
                                                    [this](const QVariant &) { postFocus(); }, this);

    // These connections are in place before applicationDidFinishLaunching() starts the list, so a
    // signal sent from within start() already finds its slot.
    connect(m_list, &RVBackupPlanList::stateChanged, this, &RVMainController::onStateChanged);
    connect(m_list, &RVBackupPlanList::pausedChanged, this, &RVMainController::setPausedLook);
    connect(m_list, &RVBackupPlanList::listReset, this, &RVMainController::rebuildRows);
    connect(m_list, &RVBackupPlanList::planAdded, this, [this](const QString &planId) {
        addRow(planId, int(m_list->planIds().indexOf(planId)));
        // A plan the user just made is selected, ready for Restore and Settings; otherwise the
        // selection stays on the plan it was on.
        if (m_assistantOpen || m_previousSelection.isEmpty())
            selectPlan(planId);
        else
            selectPlan(m_previousSelection);
    });
    // For a single plan the list's signals add, remove or update one row; listReset is the one
    // that replaces all rows through rebuildRows().
    connect(m_list, &RVBackupPlanList::planRemoved, this, &RVMainController::removeRow);
    // New info can also change the plan's place in the list, so the order is compared after the
    // row was updated. The row pointer must not be used after reorderRows(), which may replace
    // every row controller.
    connect(m_list, &RVBackupPlanList::planInfoChanged, this, [this](const QString &planId) {
        if (RVBackupPlanViewController *row = m_rows.value(planId))
            if (const RVBackupPlanList::Entry *e = m_list->entry(planId))
                row->updateBackupPlanInfo(e->info);
        reorderRows();
    });
    connect(m_list, &RVBackupPlanList::planPropertiesChanged, this, [this](const QString &planId) {
        if (RVBackupPlanViewController *row = m_rows.value(planId))
            if (const RVBackupPlanList::Entry *e = m_list->entry(planId))
                row->updateBackupPlanProperties(e->properties);
    });
    connect(m_list, &RVBackupPlanList::planTransfer, this, [this](const QString &planId, const RVDictionary &info) {
        if (RVBackupPlanViewController *row = m_rows.value(planId))
            row->fileTransferNotification(info);
    });
    connect(m_list, &RVBackupPlanList::planFreeSpaceChanged, this, [this](const QString &planId, quint64 bytes) {
        // Kept besides being shown in the row: handleChangeBackupItems() passes the last known
        // value to the panel where items are chosen.
        m_freeSpace.insert(planId, bytes);
        if (RVBackupPlanViewController *row = m_rows.value(planId))
            row->deviceFreeSpace(bytes);
    });
    connect(m_list, &RVBackupPlanList::planFailedNoRetry, this, [this](const QString &planId) {
        if (RVBackupPlanViewController *row = m_rows.value(planId))
            row->backupFailedNoRetryNotification();
    });
    // This one comes straight from the daemon's events, not through the plan list. The box is
    // opened without blocking and deletes itself when closed, so events keep arriving while it is
    // up.
    connect(&RVDaemonEvents::sharedInstance(), &RVDaemonEvents::incompatibleBackupPlansNotification, this, [this] {
        auto *box = new RVMessageBox(QMessageBox::Warning, RVAppStrings::text("Incompatible backup plans detected"), QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("incompatiblePlans"));
        box->setInformativeText(
            RVAppStrings::text("Stashwell detected incompatible backup plans that were created with a different version "
                               "of Stashwell. Stashwell backed up the plans to %1 folder. You will need to create a new "
                               "backup plan.")
                .arg(NSCommonRavloLocations::ravloBrevaneDBBackupFolder()));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->open();
    });
}

RVMainController::~RVMainController()
{
    // Cleared only when it still points here, so destroying an older window does not take away the
    // registration of a newer one.
    if (g_mainController == this)
        g_mainController = nullptr;
}

// Precondition: a main window exists. The assertion checks this in debug builds; in a build with
// assertions turned off the caller gets a null pointer instead.
RVMainController *RVMainController::mainController()
{
    Q_ASSERT_X(g_mainController != nullptr, "mainController", "kMainController != nil");
    return g_mainController;
}

// Builds two nested stacks. The outer one holds the state page (index 0) and the main page (index
// 1); inside the main page the inner one holds the plan table (index 0) and the "no plans" page
// (index 1). Other methods switch pages by these numbers, so the order of the addWidget() calls
// matters.
void RVMainController::buildWindow()
{
    m_mainTabView = new QStackedWidget(this);
    m_mainTabView->setObjectName(QStringLiteral("mainTabView"));

    m_stateView = new RVRavlodStateView;
    m_stateView->setObjectName(QStringLiteral("noRavlod"));
    m_launcher = new RVRavlodLauncher(this);
    connect(m_stateView, &RVRavlodStateView::startRequested, this, [this] {
        // Always a start, also when the service is in fact loaded: the manager then has nothing to do.
        m_stateView->ravlodStarting();
        m_launcher->startRavlod(true);
    });
    // The launcher answers some time after startRavlod(), and the daemon may have connected by
    // then through the proxy's own retries. Hence the state is checked first, so that a late
    // failure or cancellation does not overwrite a newer page.
    connect(m_launcher, &RVRavlodLauncher::finished, this, [this](RVRavlodLauncher::Result result, const QString &reason) {
        if (m_list->state() != RVBackupPlanList::State::NotRunning)
            return; // the daemon came up meanwhile: the page shows that
        // A failure shows its reason and a cancelled start goes back to the plain "not running"
        // look. Any other result asks for a connection at once, instead of leaving it to the
        // proxy's retry timer, which may be up to reconnectInterval() away.
        if (result == RVRavlodLauncher::Result::Failed)
            m_stateView->ravlodStartFailed(reason);
        else if (result == RVRavlodLauncher::Result::Cancelled)
            m_stateView->ravlodNotRunning();
        else
            RVDaemonProxy::sharedInstance().tryConnect();
    });
    // The first widget added to a QStackedWidget becomes its current one, so the window opens on
    // the state page until the list reports an initialized daemon.
    m_mainTabView->addWidget(m_stateView);

    auto *main = new QWidget;
    main->setObjectName(QStringLiteral("main"));
    m_secondaryTabView = new QStackedWidget(main);
    m_secondaryTabView->setObjectName(QStringLiteral("secondaryTabView"));
    m_table = new QListWidget;
    m_table->setObjectName(QStringLiteral("backupPlans"));
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setSpacing(2);
    connect(m_table, &QListWidget::itemSelectionChanged, this, &RVMainController::tableViewSelectionDidChange);
    // Must be added before the "no plans" page: rebuildRows(), addRow() and removeRow() rely on
    // index 0 being the table.
    m_secondaryTabView->addWidget(m_table);

    auto *noPlans = new QWidget;
    noPlans->setObjectName(QStringLiteral("noBackupPlans"));
    auto *noPlansLabel = new QLabel(RVAppStrings::text("You have no backup plans yet."), noPlans);
    noPlansLabel->setAlignment(Qt::AlignCenter);
    auto *create = new QPushButton(RVAppStrings::text("Create Backup Plan"), noPlans);
    create->setObjectName(QStringLiteral("createBackupPlanButton"));
    connect(create, &QPushButton::clicked, this, &RVMainController::handleCreateBackupPlan);
    auto *noPlansLayout = new QVBoxLayout(noPlans);
    noPlansLayout->addStretch(1);
    noPlansLayout->addWidget(noPlansLabel);
    noPlansLayout->addWidget(create, 0, Qt::AlignHCenter);
    noPlansLayout->addStretch(1);
    m_secondaryTabView->addWidget(noPlans);
    // The page to start with, as no plan is known yet. rebuildRows() chooses between the two pages
    // once the daemon is initialized.
    m_secondaryTabView->setCurrentWidget(noPlans);

    // The bottom bar.
    auto *bar = new QWidget(main);
    bar->setObjectName(QStringLiteral("bottomBar"));
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window, QColor::fromRgbF(0.957f, 0.957f, 0.957f));
    bar->setPalette(barPalette);
    m_addButton = bottomButton(bar, "addButton", RVAppStrings::text("Add"), QStringLiteral("list-add"));
    m_toolsMenu = RVToolsMenu::toolsMenu(this, false);
    m_addButton->setMenu(m_toolsMenu);
    m_addButton->setPopupMode(QToolButton::InstantPopup);
    // tagOf() of the settings menu reads the tags of the tools menu as well; handleTools() then
    // compares them with the values of RVToolsMenu.
    connect(m_toolsMenu, &QMenu::triggered, this, [this](QAction *a) { handleTools(RVSettingsMenu::tagOf(a)); });
    m_restoreButton = bottomButton(bar, "restoreButton", RVAppStrings::text("Restore"), QStringLiteral("document-revert"));
    // Restore and Settings start disabled, since nothing is selected.
    // tableViewSelectionDidChange() is the place that enables them.
    m_restoreButton->setEnabled(false);
    connect(m_restoreButton, &QToolButton::clicked, this, &RVMainController::onRestoreBackupPlan);
    m_settingsButton = bottomButton(bar, "settingsButton", RVAppStrings::text("Settings"), QStringLiteral("preferences-system"));
    m_settingsMenu = RVSettingsMenu::settingsMenu(this, false);
    m_settingsButton->setMenu(m_settingsMenu);
    m_settingsButton->setPopupMode(QToolButton::InstantPopup);
    m_settingsButton->setEnabled(false);
    connect(m_settingsMenu, &QMenu::triggered, this, [this](QAction *a) { handleSettings(RVSettingsMenu::tagOf(a)); });
    m_pauseButton = bottomButton(bar, "pauseButton", RVAppStrings::text("Pause"), QStringLiteral("media-playback-pause"));
    connect(m_pauseButton, &QToolButton::clicked, this, &RVMainController::onPause);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 4, 8, 4);
    barLayout->addWidget(m_addButton);
    barLayout->addWidget(m_settingsButton);
    barLayout->addStretch(1);
    barLayout->addWidget(m_restoreButton);
    barLayout->addWidget(m_pauseButton);

    auto *mainLayout = new QVBoxLayout(main);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    mainLayout->addWidget(m_secondaryTabView, 1);
    mainLayout->addWidget(bar);
    // Becomes index 1 of the outer stack, the number ravlodInitialized() switches to.
    m_mainTabView->addWidget(main);

    setCentralWidget(m_mainTabView);
    resize(640, 440);
}

void RVMainController::buildMenuBar()
{
    QMenu *file = menuBar()->addMenu(RVAppStrings::text("File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    file->addAction(RVAppStrings::text("Create Backup Plan..."), this, &RVMainController::handleCreateBackupPlan);
    // The assistant is registered as the window on top, and its closing signal leads back to
    // windowOnTopWillClose(). The unique connection keeps that slot from running twice per closing
    // if the same assistant object is returned for a second request.
    QAction *restoreExisting = file->addAction(RVAppStrings::text("Restore from existing backup..."), this, [this] {
        RVRestoreFromBackupController *assistant = RVRestoreFromBackupController::showRestoreFromBackupCascadingRelativeTo(this, this);
        setCanHandleEvents(false, assistant);
        connect(assistant, &RVRestoreFromBackupController::restoreFromBackupPanelWillClose, this,
                &RVMainWindow::windowOnTopWillClose, Qt::UniqueConnection);
    });
    restoreExisting->setObjectName(QStringLiteral("restoreFromExistingBackup"));
    file->addSeparator();
    QAction *prefs = file->addAction(RVAppStrings::text("Preferences..."), this, &RVMainController::showPreferencesPanel);
    prefs->setMenuRole(QAction::PreferencesRole);
    prefs->setShortcut(QKeySequence::Preferences);
    file->addSeparator();
    QAction *quit = file->addAction(RVAppStrings::text("Quit"), this, &RVMainController::handleQuit);
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence::Quit);

    // A second instance of the menu under the Settings button. Both end in handleSettings(), so a
    // new entry needs handling in one place.
    m_backupMenu = RVSettingsMenu::settingsMenu(this, false);
    m_backupMenu->setTitle(RVAppStrings::text("Backup"));
    m_backupMenu->setObjectName(QStringLiteral("backupMenu"));
    connect(m_backupMenu, &QMenu::triggered, this, [this](QAction *a) { handleSettings(RVSettingsMenu::tagOf(a)); });
    // The button's menu cannot be opened without a selection because the button itself is
    // disabled. A menu bar title stays open to the user, so here the entries are enabled or
    // disabled each time the menu is about to show.
    connect(m_backupMenu, &QMenu::aboutToShow, this, [this] {
        const bool selected = !selectedPlanId().isEmpty();
        for (QAction *a : m_backupMenu->actions())
            a->setEnabled(selected);
    });
    menuBar()->addMenu(m_backupMenu);

    QMenu *help = menuBar()->addMenu(RVAppStrings::text("Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    QAction *about = help->addAction(RVAppStrings::text("About Ravlo Backup"), this, [] {
        RVAboutBoxController::aboutBoxController()->showPanel();
    });
    about->setObjectName(QStringLiteral("aboutAction"));
    about->setMenuRole(QAction::AboutRole);
    QAction *feedback = help->addAction(RVAppStrings::text("Send Feedback..."), this, [] {
        RVFeedbackPanelController::displayFeedbackPanel();
    });
    feedback->setObjectName(QStringLiteral("feedbackAction"));
    help->addSeparator();
    help->addAction(RVAppStrings::text("Ravlo Backup Help"), this, [this] {
        RVUserGuide::open(this);
    });
}

// The current state is applied by hand after start(), so the right page shows even when start()
// did not signal a change. If it did signal, the state handler runs twice, which is harmless: rows
// are rebuilt from the same list, and the first-start offer and the system check guard themselves.
void RVMainController::applicationDidFinishLaunching()
{
    m_list->start();
    onStateChanged(m_list->state());
}

void RVMainController::showMainWindow()
{
    show();
    raise();
    activateWindow();
}

// True only in the last of the three states. While the daemon is still initializing this is false,
// so the pause button stays disabled and the inner stack is left as it is.
bool RVMainController::isRavlodInitialized() const
{
    return m_list->state() == RVBackupPlanList::State::Initialized;
}

QString RVMainController::mainPage() const
{
    return m_mainTabView->currentWidget()->objectName();
}

QString RVMainController::secondaryPage() const
{
    return m_secondaryTabView->currentWidget()->objectName();
}

void RVMainController::onStateChanged(RVBackupPlanList::State state)
{
    switch (state) {
    case RVBackupPlanList::State::NotRunning:
        ravlodNotRunning();
        break;
    case RVBackupPlanList::State::Initializing:
        ravlodInitializing();
        break;
    case RVBackupPlanList::State::Initialized:
        ravlodInitialized();
        break;
    }
}

// Runs for a daemon that was not there at start as well as for one that went away. The rows are
// dropped before the page changes, so none of them outlives the list entry it shows.
void RVMainController::ravlodNotRunning()
{
    RVLOG_DEBUG(QStringLiteral("ravlodNotRunning called"));
    rebuildRows(); // the list is empty now
    m_mainTabView->setCurrentWidget(m_stateView);
    m_stateView->ravlodNotRunning();
    setPausedLook(false);
}

// The rows are left alone here; they are rebuilt when the daemon reports that it is initialized.
void RVMainController::ravlodInitializing()
{
    RVLOG_DEBUG(QStringLiteral("ravlodInitializing called"));
    m_stateView->ravlodInitializing();
    m_mainTabView->setCurrentWidget(m_stateView);
}

// Can run several times in one process, once for each time the daemon comes back. The rows are
// built before the first-start assistant is considered, so existing plans are already in the table
// behind it.
void RVMainController::ravlodInitialized()
{
    RVLOG_DEBUG(QStringLiteral("ravlodInitialized called"));
    m_stateView->ravlodInitialized();
    m_mainTabView->setCurrentIndex(1);
    rebuildRows();
    for (RVBackupPlanViewController *row : std::as_const(m_rows))
        if (row)
            row->setRavlodInitialized(true);
    showFirstStartAssistantIfWanted();
    // Once the service runs, a system older than the product was made for is told to update
    // (once a run).
    static bool systemChecked = false;
    // A static flag and not a member: it has to survive the daemon leaving and coming back, and
    // would also survive a second window.
    if (!systemChecked) {
        systemChecked = true;
        RVSystemUpdateCheck::checkForSystemUpdate(this);
    }
}

// The stored value works as "still to be offered": missing or true lets the assistant open, false
// stops it. With plans present the method returns without writing, so a user who has no plans at a
// later start can still get the offer.
void RVMainController::showFirstStartAssistantIfWanted()
{
    // The first start offers the assistant, once, and only to a user without plans: plans
    // that exist already are listed whatever happens to the assistant.
    QSettings settings;
    if (!settings.value(QStringLiteral("setupPanelWasSeen"), true).toBool() || !m_list->planIds().isEmpty()
        || m_assistantOpen)
        return;
    // Written before the assistant opens, so that closing it, or the application ending meanwhile,
    // does not bring the offer back at the next start.
    settings.setValue(QStringLiteral("setupPanelWasSeen"), false);
    handleCreateBackupPlan();
}

// Replaces every row by a new one made from the list. It runs on a reset, on a changed order and
// on a change to "not running" or "initialized". The order of steps is: remember the selection,
// remove the old rows, add the new ones, choose the pages, then restore the selection.
void RVMainController::rebuildRows()
{
    // Taken before the table is cleared. When the table has no selection at this moment, the last
    // one noted by tableViewSelectionDidChange() serves instead.
    const QString selected = selectedPlanId().isEmpty() ? m_previousSelection : selectedPlanId();
    // Clearing the table changes the selection. With signals on, tableViewSelectionDidChange()
    // would run in the middle of the removal, with m_rows already empty, and would overwrite
    // m_previousSelection.
    m_table->blockSignals(true);
    // This copy keeps the old controllers within reach after m_rows is cleared. m_rows must be
    // empty before the new rows are added, since addRow() skips a plan that has a row already.
    const auto oldRows = m_rows;
    m_rows.clear();
    for (RVBackupPlanViewController *row : oldRows) {
        if (!row)
            continue;
        row->backupPlanWillBeRemoved();
        // Deleted from the event loop and not here: a rebuild may have been started by a signal of
        // the row itself, and the old rows are still read below.
        row->deleteLater();
    }
    m_table->clear();
    m_table->blockSignals(false);
    const QStringList ids = m_list->planIds();
    for (int i = 0; i < ids.size(); ++i) {
        addRow(ids[i], i);
        // A verification under way is followed by the new row (the old ones go only later).
        RVBackupPlanViewController *old = oldRows.value(ids[i]);
        if (RVBackupPlanViewController *row = m_rows.value(ids[i]); row && old)
            row->continueVerificationOf(*old);
    }
    // Before initialization an empty list does not mean that the user has no plans, so neither the
    // page nor the picture cache is touched on the strength of it.
    if (isRavlodInitialized()) {
        m_secondaryTabView->setCurrentIndex(ids.isEmpty() ? 1 : 0);
        // Cached destination pictures of plans that are gone are dropped; only after a real list.
        RVDestinationImagesProvider::sharedInstance().purgeNotNeededImagesUsingIds(ids);
    }
    // Repeated here because the button's enabled state depends on the daemon's state, which may
    // have changed without a change of the paused flag.
    setPausedLook(m_list->isPaused());
    // The plan that was selected, else the first: a listed plan is always ready for Restore.
    if ((selected.isEmpty() || !selectPlan(selected)) && m_table->count() > 0)
        m_table->setCurrentRow(0);
    // Called directly as well, since the selection signal may not have come: an empty table
    // selects nothing, yet Restore and Settings must then be disabled.
    tableViewSelectionDidChange();
}

// Does nothing for a plan the list does not know or one that already has a row, so a repeated
// "added" signal makes no duplicate. The row gets the daemon's state and the plan's data before
// its signals are connected, so filling it does not call back into this window.
void RVMainController::addRow(const QString &planId, int index)
{
    const RVBackupPlanList::Entry *entry = m_list->entry(planId);
    if (!entry || m_rows.value(planId))
        return;
    auto *row = new RVBackupPlanViewController(this);
    row->setRavlodInitialized(isRavlodInitialized());
    row->updateBackupPlanInfo(entry->info);
    if (!entry->properties.isEmpty())
        row->updateBackupPlanProperties(entry->properties);
    // A destination that comes or goes decides whether Restore is possible, but the button belongs
    // to the selected plan, so changes of other plans are ignored.
    connect(row, &RVBackupPlanViewController::deviceConnectionStateChanged, this, [this, planId](bool) {
        if (selectedPlanId() == planId)
            tableViewSelectionDidChange();
    });
    // The row is selected first because handleShowBackupLog() works on the selection, and the user
    // may have clicked in a row that was not selected.
    connect(row, &RVBackupPlanViewController::showLogRequested, this, [this, planId] {
        selectPlan(planId);
        handleShowBackupLog();
    });
    connect(row, &RVBackupPlanViewController::verifyRequested, this, [this, row](const QString &id) {
        RVDaemonProxy::sharedInstance().verifyBackupPlan(id, this, {});
        row->verificationAsked();
    });
    connect(row, &RVBackupPlanViewController::verificationFinished, this, &RVMainController::showVerificationResult);
    m_rows.insert(planId, row);
    auto *item = new QListWidgetItem;
    // The plan id travels with the table item. Selection, removal and the comparison of the order
    // all identify a row by it and not by its position.
    item->setData(Qt::UserRole, planId);
    QWidget *view = row->backupPlanView();
    // A widget set on an item does not size that item, so the height is taken from the view, plus
    // 4 pixels.
    item->setSizeHint(QSize(300, view->sizeHint().height() + 4));
    // The index is limited to the rows present. With three rows, 7 becomes 3 (append) and -1,
    // which indexOf() gives for an id it did not find, becomes 0.
    m_table->insertItem(qBound(0, index, m_table->count()), item);
    m_table->setItemWidget(item, view);
    if (isRavlodInitialized())
        m_secondaryTabView->setCurrentIndex(0);
}

// A plan without a row is ignored, so a second removal signal is harmless. The controller leaves
// m_rows first, which keeps the selection update at the end from reaching a row that is going
// away.
void RVMainController::removeRow(const QString &planId)
{
    RVBackupPlanViewController *row = m_rows.take(planId);
    if (!row)
        return;
    int removedIndex = -1;
    for (int i = 0; i < m_table->count(); ++i)
        if (m_table->item(i)->data(Qt::UserRole).toString() == planId)
            removedIndex = i;
    // The controller is told while its view is still in the table; removing the item takes the
    // view away with it.
    row->backupPlanWillBeRemoved();
    // Taking out the selected item makes the table choose another one. With signals on, that would
    // change m_previousSelection before the comparison below can see whether the removed plan was
    // the selected one.
    m_table->blockSignals(true);
    delete m_table->takeItem(removedIndex);
    m_table->blockSignals(false);
    row->deleteLater();
    if (m_table->count() == 0) {
        m_secondaryTabView->setCurrentIndex(1);
        m_table->clearSelection();
        m_previousSelection.clear();
    } else if (m_previousSelection == planId || m_table->selectedItems().isEmpty()) {
        // The row before the removed one, the first when the first went.
        m_table->setCurrentRow(qBound(0, removedIndex - 1, m_table->count() - 1));
    }
    tableViewSelectionDidChange();
}

// Compares the ids shown with the list's ids, in order. Plan info changes far more often than the
// order does, so the rows are rebuilt only on a real difference; a rebuild creates every row
// controller again.
void RVMainController::reorderRows()
{
    QStringList shown;
    for (int i = 0; i < m_table->count(); ++i)
        shown.append(m_table->item(i)->data(Qt::UserRole).toString());
    if (shown != m_list->planIds())
        rebuildRows();
}

// Empty when nothing is selected. The table allows a single selection, so the first item is the
// whole answer.
QString RVMainController::selectedPlanId() const
{
    const QList<QListWidgetItem *> items = m_table->selectedItems();
    return items.isEmpty() ? QString() : items.first()->data(Qt::UserRole).toString();
}

// Returns false and leaves the selection alone when the plan has no row; rebuildRows() uses this
// to fall back on the first row.
bool RVMainController::selectPlan(const QString &planId)
{
    for (int i = 0; i < m_table->count(); ++i)
        if (m_table->item(i)->data(Qt::UserRole).toString() == planId) {
            m_table->setCurrentRow(i);
            return true;
        }
    return false;
}

// Brings the row colours and the bottom buttons in line with the table's selection. Besides the
// table's signal, it is called after rebuilds, removals and changes of a destination's connection.
// Calling it again with the same selection is harmless: the row's colours are switched off and on
// again.
void RVMainController::tableViewSelectionDidChange()
{
    const QString selected = selectedPlanId();
    if (RVBackupPlanViewController *previous = m_rows.value(m_previousSelection))
        previous->changeTextFieldColors(false);
    m_previousSelection = selected;
    RVBackupPlanViewController *row = m_rows.value(selected);
    if (!row) {
        m_settingsButton->setEnabled(false);
        m_restoreButton->setEnabled(false);
        return;
    }
    m_settingsButton->setEnabled(true);
    // Photo plans cannot be restored from here, and other plans only while their destination is
    // connected.
    m_restoreButton->setEnabled(!RVBackupPlanStatus::isPhotoPlan(row->backupPlanDeviceInfo()) && row->deviceIsConnected());
    row->changeTextFieldColors(true);
}

void RVMainController::handleTools(int tag)
{
    switch (tag) {
    case RVToolsMenu::CreateBackupPlan:
        handleCreateBackupPlan();
        break;
    case RVToolsMenu::SharePhotosOnline:
        RVPhotoPlanSetupPanelController::showPhotoPlanSetupCascatingRelativeTo(this);
        break;
    default:
        break;
    }
}

// Serves both the button's menu and the menu bar. Each action works on the plan selected at this
// moment, hence the check before the switch.
void RVMainController::handleSettings(int tag)
{
    if (selectedPlanId().isEmpty())
        return;
    switch (tag) {
    case RVSettingsMenu::ChangeBackupItems:
        handleChangeBackupItems();
        break;
    case RVSettingsMenu::ChangeBackupSettings:
        handleChangeBackupSettings();
        break;
    case RVSettingsMenu::ShowBackupLog:
        handleShowBackupLog();
        break;
    case RVSettingsMenu::VerifyBackup:
        handleVerify();
        break;
    case RVSettingsMenu::RemoveBackup:
        handleRemoveBackup();
        break;
    default:
        break;
    }
}

// While m_assistantOpen is set, a second request is ignored and a plan that gets added is selected
// in the table. The first-start offer checks the same flag.
void RVMainController::handleCreateBackupPlan()
{
    if (m_assistantOpen)
        return;
    m_assistantOpen = true;
    RVSetupAssistantLauncher::Checks checks;
    // The checks are functions and not copies, so the assistant sees the plans as they are when it
    // asks, including those added while it was open.
    checks.planNames = [this] {
        QStringList names;
        for (const QString &id : m_list->planIds())
            names << m_list->planName(id);
        return names;
    };
    checks.destinationOverlaps = [this](const RVDictionary &deviceInfo) { return backupPlanDestinationOverlaps(deviceInfo); };
    RVSetupAssistantLauncher::handleCreateBackupPlan(
        this, this,
        [this] {
            m_assistantOpen = false;
            // Whatever the assistant did, the list shows what the daemon holds.
            if (isRavlodInitialized())
                m_list->rebuild();
        },
        checks);
}

void RVMainController::handleShowBackupLog()
{
    const QString planId = selectedPlanId();
    if (planId.isEmpty())
        return;
    RVErrorLogPanelController::displayErrorLogPanelForBackupPlan(this, planId, m_list->planName(planId));
}

// Marks the row first and takes the mark back if the daemon refuses. The callback looks the row up
// again by its id, because a rebuild between request and answer replaces the row controllers.
void RVMainController::handleVerify()
{
    const QString planId = selectedPlanId();
    if (planId.isEmpty())
        return;
    // The row says so at once: the scan that verifies may start before the daemon answers.
    if (RVBackupPlanViewController *row = rowForPlan(planId))
        row->verificationAsked();
    RVDaemonProxy::sharedInstance().verifyBackupPlan(planId, this, [this, planId](const RVDaemonReply &reply) {
        if (reply.ok)
            return;
        if (RVBackupPlanViewController *row = rowForPlan(planId))
            row->verificationRefused();
        if (!reply.isNotConnected())
            RVUnavailableWindow::show(this, RVAppStrings::text("The backup plan could not be verified."));
    });
}

void RVMainController::showVerificationResult(const QString &planId, quint64 pendingFiles)
{
    auto *box = new RVMessageBox(this);
    box->setObjectName(QStringLiteral("verificationResult"));
    box->setIcon(QMessageBox::Information);
    box->setText(RVAppStrings::text("The verification of \"%1\" is complete.").arg(m_list->planName(planId)));
    box->setInformativeText(pendingFiles == 0
                                ? RVAppStrings::text("Every file of the plan is backed up.")
                                : RVAppStrings::text("Still to back up: %1. The plan backs them up now.")
                                      .arg(RVConversionUtilities::countOf(pendingFiles, "file", "files")));
    box->addButton(RVAppStrings::text("OK"), QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

// One sheet at a time: m_removeSheet blocks a second one. No is the default button, so pressing
// Return by habit does not remove a plan.
void RVMainController::handleRemoveBackup()
{
    const QString planId = selectedPlanId();
    if (planId.isEmpty() || m_removeSheet)
        return;
    // The sheet acts on the plan it was opened for, whatever is selected when it closes.
    m_removeSheetPlanId = planId;
    auto *box = new RVMessageBox(QMessageBox::Question, RVAppStrings::text("Are you sure you want to remove the selected Backup Plan?"),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("removeBackupPlanSheet"));
    box->setInformativeText(RVAppStrings::text("Your backups will remain on the destination until you delete them manually."));
    box->button(QMessageBox::Yes)->setText(RVAppStrings::text("Yes"));
    box->button(QMessageBox::No)->setText(RVAppStrings::text("No"));
    box->setDefaultButton(QMessageBox::No);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Anything but a click on Yes counts as No, including closing the sheet. The remembered plan
    // id is cleared in both cases.
    connect(box, &QMessageBox::finished, this, [this, box, planId] {
        const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
        m_removeSheetPlanId.clear();
        if (!yes)
            return;
        // The row goes when the daemon reports the removal.
        RVDaemonProxy::sharedInstance().removeBackupPlan(planId, this, [this](const RVDaemonReply &reply) {
            if (!reply.ok && !reply.isNotConnected())
                RVUnavailableWindow::show(this, RVAppStrings::text("The backup plan could not be removed."));
        });
    });
    m_removeSheet = box;
    box->open();
}

// Sends the opposite of the list's present state and leaves the button as it is. The look changes
// through pausedChanged and setPausedLook(), so a refused command leaves nothing to undo.
void RVMainController::onPause()
{
    RVDaemonProxy &proxy = RVDaemonProxy::sharedInstance();
    auto answered = [this](const RVDaemonReply &reply) {
        if (reply.ok || reply.isNotConnected())
            return; // the daemon's event changes the button
        auto *box = new RVMessageBox(QMessageBox::Warning, RVAppStrings::text("Backups were not paused or resumed."), QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("pauseRefused"));
        box->setInformativeText(reply.isAccessDenied()
                                    ? RVAppStrings::text("Only an administrator can pause or resume the backups.")
                                    : RVAppStrings::text("The background service did not answer."));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->open();
    };
    if (m_list->isPaused())
        proxy.resume(this, answered);
    else
        proxy.pause(this, answered);
}

// While paused the button offers Resume, otherwise Pause. It can be pressed only with an
// initialized daemon, so the list's state must be up to date before this is called.
void RVMainController::setPausedLook(bool paused)
{
    m_pauseButton->setText(paused ? RVAppStrings::text("Resume") : RVAppStrings::text("Pause"));
    m_pauseButton->setIcon(NSCatImage::themeIcon(paused ? QStringLiteral("media-playback-start")
                                                   : QStringLiteral("media-playback-pause")));
    m_pauseButton->setEnabled(isRavlodInitialized());
}

// The plan is read from the daemon at this moment and not from the list's copy. The call waits for
// its answer, for up to callTimeout(), and gives an empty dictionary when the daemon is not
// connected; a plan that cannot be made from the answer ends in the message below.
void RVMainController::onRestoreBackupPlan()
{
    if (selectedPlanId().isEmpty()) {
        showMainWindow();
        return;
    }
    const auto plan = RVRestoreBackupPlanItem::planInfoFromDictionary(
        RVDaemonProxy::sharedInstance().backupPlanInfoForId(selectedPlanId()));
    if (!plan) {
        RVUnavailableWindow::show(this, RVAppStrings::text("The backup plan could not be read."));
        return;
    }
    RVRestoreBackupPlanPanelController *window = RVRestoreBackupPlanPanelController::showRestorePanelForBackupPlan(plan, this);
    window->showWindowCascadingRelativeTo(this);
    setCanHandleEvents(false, window);
    connect(window, &RVRestoreBackupPlanPanelController::restoreBackupPlanPanelWillClose, this,
            &RVMainWindow::windowOnTopWillClose, Qt::UniqueConnection);
}

// The flag keeps a second Quit from opening a second notice. The application ends through the
// callback given to the notice, not here.
void RVMainController::handleQuit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    // The notice first: backups go on without the window, or stay paused.
    RVQuitRavloPanelController::showQuitRavloPanelController(m_list->isPaused(), [] { QCoreApplication::quit(); });
}

void RVMainController::showPreferencesPanel()
{
    RVPreferencesPanelController::preferencesPanelController()->showPanel();
}

// Surrounding blanks are ignored too: " Photos" and "photos " count as the same name.
bool RVMainController::backupPlanNameExists(const QString &name) const
{
    // Without regard to case: on a case-insensitive destination both plans would share a folder.
    for (const QString &id : m_list->planIds())
        if (QString::compare(m_list->planName(id).trimmed(), name.trimmed(), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Builds a device from the proposed dictionary and compares it with the device of each listed
// plan. A plan without an entry, or whose device cannot be made, is passed over; a proposal that
// gives no device overlaps nothing.
bool RVMainController::backupPlanDestinationOverlaps(const RVDictionary &deviceInfo) const
{
    try {
        const auto proposed = RVDevicesFactory::sharedInstance().instanceFromDictionary(deviceInfo);
        if (!proposed)
            return false;
        for (const QString &id : m_list->planIds()) {
            const RVBackupPlanList::Entry *e = m_list->entry(id);
            if (!e)
                continue;
            const auto existing = RVDevicesFactory::sharedInstance().instanceFromDictionary(
                PlistValue::toDictionary(e->info.value(QStringLiteral("DeviceInfo"))));
            if (!existing)
                continue;
            // One folder lying inside the other's: their plan folders could nest. The same
            // folder is fine: each plan has a folder of its own name there.
            const bool inside = proposed->deviceBackupDestinationsOverlap(*existing);
            const bool around = existing->deviceBackupDestinationsOverlap(*proposed);
            // Asked in both directions because the answer differs only for nesting. One true and
            // one false means that one folder lies inside the other; two true answers mean the
            // same place and two false ones separate places, and neither counts as an overlap.
            if (inside != around)
                return true;
        }
    } catch (const std::exception &e) {
        RVLOG_ERROR(QStringLiteral("Cannot compare destinations: %1").arg(QString::fromUtf8(e.what())));
    }
    return false;
}

// Activation and minimizing arrive as separate events, and both count for the focus, so either one
// sends the current state.
void RVMainController::changeEvent(QEvent *event)
{
    RVMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange)
        postFocus();
}

// Sends the state as it is now, whether asked by the agent or after a window change. A window that
// is hidden or minimized counts as not focused, so the agent does not hold back notices for a
// window nobody sees.
void RVMainController::postFocus()
{
    const bool focused = isVisible() && isActiveWindow() && !isMinimized();
    RVClientNotificationChannel::post(focused ? NSRavloIPC::clientDidBecomeFocusedNotification()
                                              : NSRavloIPC::clientDidResignFocusNotification());
}

namespace {

// Reads the filters under `key` one at a time, with the try inside the loop: a filter that throws
// is logged and left out, and the others are still read. A missing key gives an empty list.
RVBackupFilterArray filtersOf(const RVDictionary &planInfo, const char *key)
{
    RVBackupFilterArray out;
    for (const QVariant &v : PlistValue::toArray(planInfo.value(QString::fromLatin1(key)))) {
        try {
            if (auto f = RVFiltersFactory::sharedInstance().instanceFromDictionary(PlistValue::toDictionary(v)))
                out.push_back(f);
        } catch (const std::exception &e) {
            RVLOG_ERROR(QStringLiteral("A filter of the plan cannot be read: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    return out;
}

// The way back from filter objects to the form in which a plan's info holds them. Null entries are
// left out, so the result may be shorter than the input.
RVArray dictionariesOf(const RVBackupFilterArray &filters)
{
    RVArray out;
    for (const auto &f : filters)
        if (f)
            out.append(f->toDictionary(false));
    return out;
}

} // namespace

// Shared by the item and the settings changes. A lost connection is passed over in silence because
// the window has its own page for that; any other refusal is shown with the daemon's own message.
void RVMainController::showModifyRefusal(const RVDaemonReply &reply)
{
    if (reply.ok || reply.isNotConnected())
        return;
    auto *box = new RVMessageBox(QMessageBox::Warning, RVAppStrings::text("The backup plan could not be changed."), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("modifyRefused"));
    box->setInformativeText(reply.errorMessage);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void RVMainController::handleChangeBackupItems()
{
    const QString planId = selectedPlanId();
    const RVBackupPlanList::Entry *e = planId.isEmpty() ? nullptr : m_list->entry(planId);
    if (!e)
        return;
    // A copy, because the entry belongs to the list and may change or go while the panel is open.
    // The callback compares against this copy and builds the changed plan from it.
    const RVDictionary info = e->info;
    const RVDictionary device = PlistValue::toDictionary(info.value(QStringLiteral("DeviceInfo")));
    // -1 stands for "not known yet". The limit keeps a huge unsigned value from turning negative
    // in the conversion, where it could be taken for unknown.
    const qint64 free = m_freeSpace.contains(planId) ? qint64(qMin<quint64>(m_freeSpace.value(planId), INT64_MAX)) : -1;
    auto *selection = new RVSelectItemsToBackupController;
    RVChangeFilesController::changeFilesUsingInclusions(
        filtersOf(info, "InclusionFilters"), filtersOf(info, "ExclusionFilters"), device, free, this,
        [this, info](bool changes, const RVBackupFilterArray &inclusions, const RVBackupFilterArray &exclusions,
                     const RVDictionary &deviceInfo) {
            if (!changes)
                return;
            // Paths are expanded before the comparison and before they are sent, so what the
            // daemon gets does not depend on whose home directory a tilde would mean there.
            for (const auto &f : inclusions)
                f->expandTildeInPath();
            for (const auto &f : exclusions)
                f->expandTildeInPath();
            const bool filtersChanged =
                RVChangeFilesController::filtersDiffer(PlistValue::toArray(info.value(QStringLiteral("InclusionFilters"))), inclusions)
                || RVChangeFilesController::filtersDiffer(PlistValue::toArray(info.value(QStringLiteral("ExclusionFilters"))), exclusions);
            const bool deviceChanged = deviceInfo != PlistValue::toDictionary(info.value(QStringLiteral("DeviceInfo")));
            // Nothing changed: no rescan of the whole plan.
            if (!filtersChanged && !deviceChanged)
                return;
            RVDictionary changed = info;
            changed.insert(QStringLiteral("InclusionFilters"), dictionariesOf(inclusions));
            changed.insert(QStringLiteral("ExclusionFilters"), dictionariesOf(exclusions));
            changed.insert(QStringLiteral("DeviceInfo"), deviceInfo);
            RVDaemonProxy &proxy = RVDaemonProxy::sharedInstance();
            // New settings and new filters are separate commands, told apart by the flag. Both
            // carry the same complete plan info, and when both changed, the settings go first.
            // Each one can be refused on its own and then shows its own message.
            if (deviceChanged)
                proxy.modifyBackupPlan(changed, true, this, [this](const RVDaemonReply &r) { showModifyRefusal(r); });
            if (filtersChanged)
                proxy.modifyBackupPlan(changed, false, this, [this](const RVDaemonReply &r) { showModifyRefusal(r); });
        },
        selection);
}

// Replaces only the DeviceInfo part of the plan and sends the rest as it was when the panel
// opened. The flag is true, so the daemon takes it as a change of settings and not of the items to
// back up.
void RVMainController::handleChangeBackupSettings()
{
    const QString planId = selectedPlanId();
    const RVBackupPlanList::Entry *e = planId.isEmpty() ? nullptr : m_list->entry(planId);
    if (!e)
        return;
    const RVDictionary info = e->info;
    RVChangeSettingsController::changeSettingsForBackupPlan(info, this, [this, info](bool changes, const RVDictionary &device) {
        if (!changes)
            return;
        RVDictionary changed = info;
        changed.insert(QStringLiteral("DeviceInfo"), device);
        RVDaemonProxy::sharedInstance().modifyBackupPlan(changed, true, this, [this](const RVDaemonReply &r) { showModifyRefusal(r); });
    });
}
