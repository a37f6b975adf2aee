/*
 * Lets the user pick backed-up groups, a day and files, or search for files, and restores or
 * previews what was chosen. A group selection requests the days, a selected day loads the file
 * tree, and a search switches to a second page; m_hideSearchResults tells which of the two pages
 * is in use. The restore menu settles the destination in m_destinationPath and m_user and then
 * starts one progress controller. Progress comes back through restoreCompleted(), while daemon
 * events report connection changes, backup changes and finished previews.
 */
#include "app/Views/Restore/RVRestoreBrowser.h"

#include "app/Core/RVAppStrings.h"
#include "app/Core/RVDaemonEvents.h"
#include "app/Views/Restore/RVRestoreBackupPlanItem.h"
#include "app/Views/Restore/RVRestoreDatesListController.h"
#include "app/Views/Restore/RVRestoreDestination.h"
#include "app/Views/Restore/RVRestoreErrorLogPanelController.h"
#include "app/Views/Restore/RVRestoreFilesTreeViewController.h"
#include "app/Views/Restore/RVRestoreFilterItem.h"
#include "app/Views/Restore/RVRestoreFolderItem.h"
#include "app/Views/Restore/RVRestoreMenu.h"
#include "app/Views/Restore/RVRestoreProgressController.h"
#include "app/Views/Restore/RVSearchViewController.h"
#include "app/Views/Restore/RVTogglableSplitView.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Filters/RVGroupFilter.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "kit/info/RVBackupPlanProperties.h"
#include "kit/info/RVErrorInfo.h"
#include "kit/Utils/NSRavloStringUtils.h"
#include "uikit/NSCatImage.h"
#include "uikit/RVAlertSheet.h"
#include "uikit/RVQuickLookPanelController.h"
#include "uikit/RVMessageBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDirIterator>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>

#include <unistd.h>

// Widgets are built first and connected afterwards, and the first request for days goes out at the
// very end, when the slots that take its answers are in place.
RVRestoreBrowser::RVRestoreBrowser(const RVRestoreSource &source, std::shared_ptr<RVBackupPlanInfo> plan, bool connected,
                                   QWidget *parent)
    : QWidget(parent), m_source(source), m_plan(std::move(plan)), m_deviceIsConnected(connected)
{
    setObjectName(QStringLiteral("restoreBrowser"));
    // False leaves out the plan's root folder node, so the children come from the plan's filters
    // alone.
    m_planItem.reset(RVRestoreBackupPlanItem::itemForBackupPlan(m_plan, false));
    m_planItem->loadFiltersInChildren();
    m_planItem->setDeviceConnectionStatus(connected);

    // The plan, and its backed-up groups.
    m_planImage = new QLabel(this);
    m_planImage->setObjectName(QStringLiteral("planImage"));
    m_planName = new QLabel(m_planItem->relativePath(), this);
    m_planName->setObjectName(QStringLiteral("planName"));
    m_planName->setTextFormat(Qt::PlainText);
    QFont bold = m_planName->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    m_planName->setFont(bold);
    m_groups = new QListWidget(this);
    m_groups->setObjectName(QStringLiteral("groupsView"));
    m_groups->setViewMode(QListView::IconMode);
    m_groups->setFlow(QListView::LeftToRight);
    m_groups->setWrapping(false);
    m_groups->setGridSize(QSize(120, 75));
    m_groups->setIconSize(QSize(32, 32));
    m_groups->setMovement(QListView::Static);
    m_groups->setWordWrap(true);
    m_groups->setSelectionMode(QAbstractItemView::MultiSelection);
    m_groups->setFixedHeight(92);
    // A plan that yields no filter nodes is shown as a single group made of the plan item itself,
    // for which filterOfGroup() returns no filter.
    const QList<RVTreeFolderItem *> groups =
        m_planItem->children().isEmpty() ? QList<RVTreeFolderItem *>{m_planItem.get()} : m_planItem->children();
    for (RVTreeFolderItem *group : groups) {
        QString title;
        QIcon icon = style()->standardIcon(QStyle::SP_DirIcon);
        if (dynamic_cast<RVRestoreFilterItem *>(group)) {
            title = group->relativePath();
            icon = style()->standardIcon(QStyle::SP_FileDialogContentsView);
        } else if (dynamic_cast<RVRestoreFolderItem *>(group)) {
            title = RVTreeFolderItem::lastPathComponent(group->relativePath());
        } else {
            title = RVAppStrings::text("All Backups");
            icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
        }
        auto *cell = new QListWidgetItem(icon, title, m_groups);
        cell->setToolTip(group->fullPath());
        // The cell keeps a bare pointer into the tree owned by m_planItem, and selectedGroups()
        // casts it back. The children must therefore not be replaced while the list is in use.
        cell->setData(Qt::UserRole, QVariant::fromValue<void *>(group));
    }
    // The selection signal is not connected yet, so this starts no request; the call at the end of
    // the constructor does.
    m_groups->selectAll();

    // Tools: the dates toggle, the search, deleted items, the busy indicator, the restore button.
    m_toggle = new QToolButton(this);
    m_toggle->setObjectName(QStringLiteral("toggleSnapshotView"));
    m_toggle->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    m_toggle->setText(RVAppStrings::text("Backup Dates"));
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toggle->setCheckable(true);
    m_searchField = new QLineEdit(this);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(RVAppStrings::text("Search"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setMaximumWidth(220);
    m_showDeleted = new QCheckBox(RVAppStrings::text("Show deleted items"), this);
    m_showDeleted->setObjectName(QStringLiteral("showDeletedFiles"));
    // A destination keeps no record of what was deleted at the source (that is the plan's
    // catalog): a backup opened from the destination alone has no deleted items to show.
    if (m_source.isDevice())
        m_showDeleted->hide();
    m_spinner = new QProgressBar(this);
    m_spinner->setObjectName(QStringLiteral("spinner"));
    // An empty range turns the progress bar into a busy indicator without a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setMaximumWidth(60);
    m_spinner->setMaximumHeight(12);
    m_refreshing = new QLabel(RVAppStrings::text("Refreshing..."), this);
    m_refreshing->setObjectName(QStringLiteral("refreshingTitle"));
    m_spinner->hide();
    m_refreshing->hide();
    m_restoreButton = new QToolButton(this);
    m_restoreButton->setObjectName(QStringLiteral("restoreButton"));
    m_restoreButton->setText(RVAppStrings::text("Restore ..."));
    m_restoreButton->setPopupMode(QToolButton::InstantPopup);
    m_restoreButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_restoreButton->setIcon(NSCatImage::themeIcon(QStringLiteral("document-revert")));
    QMenu *menu = RVRestoreMenu::restoreMenu(m_restoreButton);
    m_restoreButton->setMenu(menu);
    // Each menu action carries its RVRestoreDestination number as data.
    connect(menu, &QMenu::triggered, this, [this](QAction *action) { handleRestoreDestination(action->data().toInt()); });
    // Stays off until a day is selected or an item is checked while the destination is connected.
    m_restoreButton->setEnabled(false);

    // The days beside the files of the chosen day or the search results.
    m_datesList = new RVRestoreDatesListController(m_source, this);
    m_filesTree = new RVRestoreFilesTreeViewController(m_source, this);
    m_searchView = new RVSearchViewController(m_source, m_plan, this);
    m_tabs = new QStackedWidget(this);
    m_tabs->setObjectName(QStringLiteral("filesTabView"));
    m_tabs->addWidget(m_filesTree);
    m_tabs->addWidget(m_searchView);
    m_split = new RVTogglableSplitView(Qt::Horizontal, this);
    m_split->setObjectName(QStringLiteral("verticalSplitView"));
    m_split->addWidget(m_datesList);
    m_split->addWidget(m_tabs);
    m_split->setHidesDivider(true);
    // The dates start collapsed with no width, and the toggle button opens them.
    m_split->setSizes({0, 1});

    auto *header = new QHBoxLayout;
    header->addWidget(m_planImage);
    header->addWidget(m_planName, 1);
    auto *tools = new QHBoxLayout;
    tools->addWidget(m_toggle);
    tools->addWidget(m_showDeleted);
    tools->addStretch(1);
    tools->addWidget(m_spinner);
    tools->addWidget(m_refreshing);
    tools->addWidget(m_searchField);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(m_restoreButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(m_groups);
    layout->addLayout(tools);
    layout->addWidget(m_split, 1);
    layout->addLayout(bottom);
    updatePlanPicture();

    connect(m_groups, &QListWidget::itemSelectionChanged, this, &RVRestoreBrowser::onGroupsChanged);
    connect(m_toggle, &QToolButton::clicked, this, [this] { m_split->toggleFirstViewAnimating(true); });
    connect(m_searchField, &QLineEdit::returnPressed, this, &RVRestoreBrowser::onSearch);
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString &text) {
        // This serves the clear button and emptying the field by hand. While the file tree is
        // shown there is no search to cancel.
        if (text.isEmpty() && !m_hideSearchResults)
            onSearchCancel();
    });
    connect(m_showDeleted, &QCheckBox::toggled, this, &RVRestoreBrowser::onShowDeletedFiles);
    connect(m_datesList, &RVRestoreDatesListController::snapshotWasSelectedWithDate, this, &RVRestoreBrowser::onSnapshotSelected);
    connect(m_datesList, &RVRestoreDatesListController::snapshotsFetchBeginForTreeItem, this, [this] {
        m_snapshotFetchInProgress = true;
        m_filesTree->setWaitingForDates(true);
        updateRefreshing();
    });
    connect(m_datesList, &RVRestoreDatesListController::snapshotsFetchFinishedForTreeItem, this, [this](RVTreeFolderItem *, int remaining) {
        // Groups are fetched side by side and each end is reported: with three groups the counts
        // may run 2, 1, 0, and only the 0 ends the waiting.
        if (remaining == 0) {
            m_snapshotFetchInProgress = false;
            m_filesTree->setWaitingForDates(false);
        }
        updateRefreshing();
    });
    connect(m_filesTree, &RVRestoreFilesTreeViewController::requestBeginForFolderItem, this, [this] {
        m_directoryContentsInProgress = true;
        updateRefreshing();
    });
    connect(m_filesTree, &RVRestoreFilesTreeViewController::requestFinishedForFolderItem, this, [this](RVRestoreFolderItem *, int remaining) {
        // Several folders can load at once, so the busy state ends with the last of them.
        if (remaining == 0)
            m_directoryContentsInProgress = false;
        updateRefreshing();
    });
    connect(m_searchView, &RVSearchViewController::searchRequestBegin, this, [this] {
        m_searchInProgress = true;
        updateRefreshing();
    });
    connect(m_searchView, &RVSearchViewController::searchRequestEnd, this, [this] {
        m_searchInProgress = false;
        updateRefreshing();
    });
    connect(m_filesTree, &RVRestoreFilesTreeViewController::treeFolderItemWasChecked, this, [this] {
        // The state is also remembered in m_restoreButtonEnabledInSnapshotsView, because the
        // button is shared with the search page and has to be set again on the way back.
        if (m_hideSearchResults && m_deviceIsConnected) {
            setRestoreButtonEnabled(true);
            m_restoreButtonEnabledInSnapshotsView = true;
        }
    });
    connect(m_filesTree, &RVRestoreFilesTreeViewController::treeFolderItemWasUnchecked, this,
            [this](RVTreeFolderItem *, bool rootsUnchecked) {
                // Unchecking one item among several must leave the button on, so it goes off only
                // when the signal says the roots are unchecked too.
                if (m_hideSearchResults && rootsUnchecked && m_deviceIsConnected) {
                    setRestoreButtonEnabled(false);
                    m_restoreButtonEnabledInSnapshotsView = false;
                }
            });
    connect(m_filesTree, &RVRestoreFilesTreeViewController::previewRequested, this, &RVRestoreBrowser::preview);
    connect(m_searchView, &RVSearchViewController::previewRequested, this, &RVRestoreBrowser::preview);
    connect(&RVDaemonEvents::sharedInstance(), &RVDaemonEvents::restoreCompletedNotification, this,
            [this](const QString &requestId) {
                // The event object serves the whole application, so completions with another id
                // are not for this preview. Clearing the id below makes a repeated completion do
                // nothing.
                if (requestId.isEmpty() || requestId != m_previewRequest || !m_previewFolder)
                    return;
                m_previewRequest.clear();
                QList<QUrl> urls;
                // Subfolders are searched too, since restored files may lie below the preview
                // folder rather than directly in it.
                QDirIterator it(m_previewFolder->path(), QDir::Files, QDirIterator::Subdirectories);
                while (it.hasNext())
                    urls.append(QUrl::fromLocalFile(it.next()));
                if (urls.isEmpty())
                    return;
                // The panel is made for the first preview and used again for later ones.
                if (!m_quickLook)
                    m_quickLook = RVQuickLookPanelController::quickLookPanelController();
                m_quickLook->setSourceURLs(urls);
                m_quickLook->displayPanelWithFadeEffect();
            });
    if (!m_source.isDevice())
        connect(&RVDaemonEvents::sharedInstance(), &RVDaemonEvents::backupPlanPropertiesChangedNotification, this,
                [this](const QString &planId, const RVDictionary &properties) {
                    // News without a connection state is dropped whole, so it does not reach
                    // followBackupChange() either.
                    if (planId != m_source.planId() || !properties.contains(QString::fromLatin1(BACKUPPLANPROPERTIES_CONNECTED)))
                        return;
                    const bool connected = PlistValue::toBool(properties.value(QString::fromLatin1(BACKUPPLANPROPERTIES_CONNECTED)));
                    // Only a real change is passed on: repeating a disconnected state would abort
                    // the restore again, and repeating a connected one would reset the button.
                    if (connected != m_deviceIsConnected)
                        setDeviceIsConnected(connected);
                    followBackupChange(properties);
                });
    // The second of allowance covers time stamps cut to whole seconds. Opened at 10:00:05.4, the
    // limit is 10:00:04.4, so an update stamped 10:00:05 still counts as later than the opening.
    m_openedAt = QDateTime::currentDateTimeUtc().addSecs(-1);
    m_followTimer = new QTimer(this);
    m_followTimer->setSingleShot(true);
    m_followTimer->setInterval(1000);
    connect(m_followTimer, &QTimer::timeout, this, &RVRestoreBrowser::refreshAfterBackupChange);

    // The days of every group.
    onGroupsChanged();
}

RVRestoreBrowser::~RVRestoreBrowser()
{
    // The views are closed here while they still exist; as child widgets they are deleted only
    // after this body. The progress controller got the window as its parent, not this browser.
    if (m_quickLook)
        m_quickLook->closePanel();
    closeViews();
}

void RVRestoreBrowser::closeViews()
{
    m_datesList->close();
    m_filesTree->close();
    m_searchView->close();
}

bool RVRestoreBrowser::mayClose(std::function<void()> closeNow)
{
    // True means the caller may close now. Otherwise the question opens without blocking, the
    // answer is false, and closeNow runs later if the user chooses to stop.
    if (!isRestoring())
        return true;
    auto *box = new RVMessageBox(window());
    box->setObjectName(QStringLiteral("stopRestoreQuestion"));
    box->setIcon(QMessageBox::Warning);
    box->setText(RVAppStrings::text("A restore is running."));
    box->setInformativeText(
        RVAppStrings::text("If you close the window, the restore stops and the files not restored yet stay as they are."));
    QPushButton *stop = box->addButton(RVAppStrings::text("Stop Restore"), QMessageBox::DestructiveRole);
    stop->setObjectName(QStringLiteral("stopButton"));
    box->addButton(RVAppStrings::text("Continue Restore"), QMessageBox::RejectRole)->setObjectName(QStringLiteral("continueButton"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPointer<RVRestoreBrowser> guard(this);
    connect(box, &QMessageBox::finished, this, [this, box, stop, closeNow, guard] {
        // Escape and the other button both leave the restore running and the window open.
        if (!guard || box->clickedButton() != stop)
            return;
        // The restore may have ended by itself while the question was open. There is nothing left
        // to abort then, but the user still wanted the window closed.
        if (m_restoreProgress)
            m_restoreProgress->abortAllRestoreRequests(false);
        closeNow();
    });
    box->open();
    return false;
}

RVRestoreProgressController *RVRestoreBrowser::restoreProgress() const
{
    return m_restoreProgress.data();
}

bool RVRestoreBrowser::isRestoring() const
{
    // The pointer alone is not enough: a controller can exist before it runs or after it has
    // finished.
    return m_restoreProgress && m_restoreProgress->isRunning();
}

void RVRestoreBrowser::abortRestore()
{
    if (m_restoreProgress)
        m_restoreProgress->abortAllRestoreRequests(true);
}

bool RVRestoreBrowser::isRefreshing() const
{
    // isHidden() looks at the spinner's own flag, so the answer is right even while the window
    // around it is not shown.
    return !m_spinner->isHidden();
}

bool RVRestoreBrowser::hasChangeToShow() const
{
    // The timer runs from the moment a change is noticed until a refresh goes ahead, including the
    // waits in between.
    return m_followTimer->isActive();
}

void RVRestoreBrowser::updatePlanPicture()
{
    // Starts from a fresh drive icon on each call, so a badge drawn earlier is gone after
    // reconnecting.
    QPixmap picture = style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(32, 32);
    if (!m_deviceIsConnected) {
        QPainter painter(&picture);
        const QPixmap badge = style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16);
        // Lower right corner: a 32 by 32 picture and a 16 by 16 badge give the position (16, 16).
        painter.drawPixmap(picture.width() - badge.width(), picture.height() - badge.height(), badge);
    }
    m_planImage->setPixmap(picture);
    m_planImage->setToolTip(m_deviceIsConnected ? QString() : RVAppStrings::text("The destination is not connected."));
}

void RVRestoreBrowser::setDeviceIsConnected(bool connected)
{
    m_deviceIsConnected = connected;
    m_planItem->setDeviceConnectionStatus(connected);
    updatePlanPicture();
    // The two remembered button states are left alone here, so that the lines below can bring back
    // the right one for the current page when the destination returns.
    if (!connected) {
        setRestoreButtonEnabled(false);
        abortRestore();
        return;
    }
    setRestoreButtonEnabled(m_hideSearchResults ? m_restoreButtonEnabledInSnapshotsView : m_restoreButtonEnabledInSearchView);
}

void RVRestoreBrowser::setRestoreButtonEnabled(bool enabled)
{
    // While a restore runs the button stays off whatever the caller asks, so callers need not
    // check for it. restoreCompleted() sets it again.
    m_restoreButton->setEnabled(enabled && !isRestoring());
}

void RVRestoreBrowser::updateRefreshing()
{
    // Three independent flags: a search that ends does not hide the indicator while days are still
    // being fetched.
    const bool busy = m_directoryContentsInProgress || m_searchInProgress || m_snapshotFetchInProgress;
    m_spinner->setVisible(busy);
    m_refreshing->setVisible(busy);
}

QList<RVTreeFolderItem *> RVRestoreBrowser::selectedGroups() const
{
    // Built by row rather than from selectedItems(), so the groups come in the order shown and not
    // in the order they were clicked.
    QList<RVTreeFolderItem *> groups;
    for (int i = 0; i < m_groups->count(); ++i)
        if (m_groups->item(i)->isSelected())
            groups.append(static_cast<RVTreeFolderItem *>(m_groups->item(i)->data(Qt::UserRole).value<void *>()));
    return groups;
}

std::shared_ptr<RVBackupFilter> RVRestoreBrowser::filterOfGroup(RVTreeFolderItem *group) const
{
    // A pick brings its own filter, a folder gets one made from its path, and the plan item itself
    // gives null, which callers leave out of their list.
    if (auto *filter = dynamic_cast<RVRestoreFilterItem *>(group))
        return filter->backupFilter();
    if (dynamic_cast<RVRestoreFolderItem *>(group))
        return RVDirectoryFilter::directoryFilterWithDirectory(group->fullPath());
    return nullptr;
}

void RVRestoreBrowser::onGroupsChanged()
{
    // At least one group stays chosen.
    if (m_groups->selectedItems().isEmpty() && m_groups->count() > 0) {
        // Without the blocker, selecting the row would emit itemSelectionChanged and enter this
        // method a second time, asking for the days twice.
        const QSignalBlocker blocker(m_groups);
        m_groups->item(0)->setSelected(true);
    }
    // Exclusions and versions gathered for an earlier restore belong to the old groups.
    m_dontRestore.clear();
    m_otherVersionFiles.clear();
    // The result arrives later through snapshotWasSelectedWithDate, which leads to
    // onSnapshotSelected().
    m_datesList->requestWithTreeItems(selectedGroups());
}

void RVRestoreBrowser::onSnapshotSelected(const QDateTime &date)
{
    m_filesTree->setSnapshotDate(date);
    RVBackupFilterArray filters;
    bool finished = true;
    for (RVTreeFolderItem *group : selectedGroups()) {
        if (auto filter = filterOfGroup(group))
            filters.push_back(filter);
        // One unfinished group is enough to hold the reload back: with two of three groups done,
        // finished is false and the requests of the tree are aborted instead.
        finished = finished && m_datesList->requestFinishedForTreeItem(group);
    }
    // The tree of the earlier day stays shown until the new one is ready.
    if (finished) {
        // No filter at all is passed as null rather than as a group filter without children, which
        // is the case when the plan item is the only group.
        m_filesTree->setBackupFilter(filters.empty() ? nullptr : RVGroupFilter::groupFilterWithChildren(filters));
        m_filesTree->setShowDeletedFiles(m_showDeleted->isChecked());
        m_filesTree->reloadTreeView(true);
    } else {
        m_filesTree->abortAllRequests();
    }
    if (m_deviceIsConnected) {
        // During a search the visible button belongs to the results, so only the remembered state
        // changes; onSearchCancel() applies it.
        if (m_hideSearchResults)
            setRestoreButtonEnabled(true);
        m_restoreButtonEnabledInSnapshotsView = true;
    }
}

void RVRestoreBrowser::onSearch()
{
    const QString text = m_searchField->text();
    if (text.isEmpty()) {
        onSearchCancel();
        return;
    }
    // Kept apart from the field, because the deleted-items box repeats this search even when the
    // text has been edited since without pressing Enter.
    m_lastSearchKeyword = text;
    m_tabs->setCurrentWidget(m_searchView);
    m_searchView->searchForKeyword(text, m_showDeleted->isChecked());
    m_hideSearchResults = false;
    // The button now follows the state remembered for the search page instead of the one for the
    // file tree.
    if (m_deviceIsConnected)
        setRestoreButtonEnabled(m_restoreButtonEnabledInSearchView);
}

void RVRestoreBrowser::onSearchCancel()
{
    m_tabs->setCurrentWidget(m_filesTree);
    if (!m_searchField->text().isEmpty()) {
        // m_hideSearchResults is still false here, so the textChanged signal from clear() would
        // call this method again.
        const QSignalBlocker blocker(m_searchField);
        m_searchField->clear();
    }
    m_hideSearchResults = true;
    m_lastSearchKeyword.clear();
    m_searchView->close();
    // Reset by hand, so the indicator does not depend on the closed view still reporting the end
    // of its search.
    m_searchInProgress = false;
    updateRefreshing();
    if (m_deviceIsConnected)
        setRestoreButtonEnabled(m_restoreButtonEnabledInSnapshotsView);
}

void RVRestoreBrowser::onShowDeletedFiles()
{
    // Results have to be searched again to gain or lose deleted items, while the file tree is
    // simply told the new setting.
    if (!m_hideSearchResults)
        m_searchView->searchForKeyword(m_lastSearchKeyword, m_showDeleted->isChecked());
    else
        m_filesTree->setShowDeletedFiles(m_showDeleted->isChecked());
}

void RVRestoreBrowser::followBackupChange(const RVDictionary &properties)
{
    const QVariant update = properties.value(QString::fromLatin1(BACKUPPLANPROPERTIES_LASTUPDATETIME));
    const QVariant stored = properties.value(QString::fromLatin1(BACKUPPLANPROPERTIES_STOREDFILESCOUNT));
    // Nothing seen so far for either value means there is nothing to compare with, so the date
    // decides below.
    const bool first = !m_seenLastUpdate.isValid() && !m_seenStoredCount.isValid();
    bool changed = update != m_seenLastUpdate || stored != m_seenStoredCount;
    // The first news tells a change only when the backup was updated after the window opened.
    if (first)
        changed = PlistValue::toDate(update).isValid() && PlistValue::toDate(update) >= m_openedAt;
    // Stored even when nothing is refreshed, as the base for the next comparison. For a window
    // opened at 10:00, first news of an update at 09:00 with 120 files is only recorded; a later
    // count of 121 is a change.
    m_seenLastUpdate = update;
    m_seenStoredCount = stored;
    if (!changed)
        return;
    // A change is looked at once the plan's backup has settled for a moment.
    m_followTimer->start();
}

void RVRestoreBrowser::refreshAfterBackupChange()
{
    // Not under a restore, a question or while the user searches: tried again a little later.
    const bool busy = isRestoring() || QApplication::activeModalWidget() != nullptr || !m_hideSearchResults
                      || m_snapshotFetchInProgress;
    if (busy) {
        // The timer is single-shot, so it has to be started again here or the change would be
        // forgotten. It comes back once a second until the window is free.
        m_followTimer->start();
        return;
    }
    // Has to come before the new request, which leads to the tree being rebuilt for the chosen
    // day.
    m_filesTree->keepStateForNextTree();
    onGroupsChanged();
}

// ---- destinations ----------------------------------------------------------------------

void RVRestoreBrowser::askQuestion(bool replacesFiles, std::function<void()> goOn)
{
    // The box opens without blocking, so the caller returns before there is an answer. Whatever
    // depends on it must sit in goOn, which runs after a click on Continue and not after Cancel or
    // Escape.
    auto *box = new RVMessageBox(window());
    box->setObjectName(QStringLiteral("restoreQuestion"));
    box->setIcon(replacesFiles ? QMessageBox::Warning : QMessageBox::Question);
    box->setText(RVAppStrings::text(replacesFiles ? "Restoring to the original location replaces the files that are there now"
                                                  : "Quiting all open applications before restoring is recommended"));
    QString informative = RVAppStrings::text(
        "Ravlo may attempt to restore files that are in use by open applications, which can cause unexpected results.");
    if (replacesFiles)
        informative = RVAppStrings::text("Each restored item replaces the item of the same name in its original folder, "
                                         "also when that item is newer than the backed-up one.")
                      + QStringLiteral("\n\n") + informative;
    box->setInformativeText(informative);
    QPushButton *go = box->addButton(RVAppStrings::text("Continue"), QMessageBox::AcceptRole);
    go->setObjectName(QStringLiteral("continueButton"));
    QPushButton *cancel = box->addButton(RVAppStrings::text("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Enter goes on; only replacing the files in place waits for a deliberate click.
    box->setDefaultButton(replacesFiles ? cancel : go);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPointer<RVRestoreBrowser> guard(this);
    connect(box, &QMessageBox::finished, this, [box, go, goOn, guard] {
        // The guard is tested before goOn, whose captures point at this browser.
        if (guard && box->clickedButton() == go)
            goOn();
    });
    box->open();
}

void RVRestoreBrowser::handleRestoreDestination(int kind)
{
    // Each case sets both m_destinationPath and m_user before it starts, because the values of the
    // previous restore are still there. An empty path with no user set means the original
    // location.
    switch (kind) {
    case RVRestoreDestination::OriginalLocation:
        askQuestion(true, [this] {
            // Set inside the callback, so a cancelled question leaves the previous values
            // untouched.
            m_destinationPath.clear();
            m_user = {};
            restoreCheckedItemsBegin();
        });
        break;
    case RVRestoreDestination::CurrentUser:
        restoreToCurrentUser();
        break;
    case RVRestoreDestination::Desktop: {
        // A new folder of its own: no file in use can be touched, nothing to ask.
        m_user = {};
        QString error;
        const QString folder = RVRestoreDestination::createDesktopRestoreFolder(RVRestoreDestination::desktopRestoreParent(),
                                                                                QDate::currentDate(), &error);
        if (folder.isEmpty()) {
            RVAlertSheet::show(this, RVAppStrings::text("The restore folder could not be made on the desktop."), error,
                               RVAppStrings::text("OK"));
            // Nothing has been started yet, and the previous destination path stays as it was.
            return;
        }
        m_destinationPath = folder;
        restoreCheckedItemsBegin();
        break;
    }
    case RVRestoreDestination::NewFolder: {
        // Shared by the file dialog and m_folderChooser; an empty folder means nothing was chosen.
        // The guard comes first because the answer can arrive after the browser is gone.
        auto chosen = [this, guard = QPointer<RVRestoreBrowser>(this)](const QString &folder) {
            if (!guard || folder.isEmpty())
                return;
            if (!RVRestoreDestination::isWritableFolder(folder)) {
                RVAlertSheet::show(this, RVAppStrings::text("The selected destination is read only."),
                                   RVAppStrings::text("You must select an existing destination directory with write permissions before continuing."),
                                   RVAppStrings::text("OK"));
                return;
            }
            // Restored files go below the chosen folder and replace nothing in use: no question.
            m_destinationPath = folder;
            m_user = {};
            restoreCheckedItemsBegin();
        };
        // When a chooser function is set, it takes the place of the dialog and gets the same
        // callback.
        if (m_folderChooser) {
            m_folderChooser(chosen);
            break;
        }
        auto *dialog = new QFileDialog(window(), RVAppStrings::text("Restore to a new folder"));
        dialog->setObjectName(QStringLiteral("restoreFolderOpenPanel"));
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
        // The button says what it does: the files are restored into the chosen folder.
        dialog->setLabelText(QFileDialog::Accept, RVAppStrings::text("Restore"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        connect(dialog, &QFileDialog::fileSelected, this, chosen);
        dialog->open();
        break;
    }
    default:
        break;
    }
}

void RVRestoreBrowser::restoreToCurrentUser()
{
    // Finds out whose backed-up home folder goes into the current account, and asks only when the
    // choice is open. With user2 at the console, the names user1 and user2 give user2, user1 alone
    // gives user1, and user1 with user3 brings up the panel.
    const QString me = RVRestoreDestination::consoleUserName();
    QList<RVTreeFolderItem *> checked;
    for (RVRestoreFolderItem *root : m_filesTree->rootItems())
        if (root->isSelected())
            checked.append(root);
    bool askDaemon = false;
    const QString base = RVRestoreDestination::homeBase();
    QStringList names = RVRestoreDestination::homeFolderNames(checked, base, &askDaemon);
    // homeFolderNames() sets the flag when the listing has to come from the source. A listing
    // replaces the names found so far; without an answer they are kept.
    if (askDaemon)
        if (const auto answer = m_source.directoriesFromDirectory(base, 12))
            names = *answer;
    // An empty list also falls back to the current user's own name instead of showing a panel with
    // nothing to choose.
    if (names.contains(me) || names.isEmpty()) {
        homeFolderChosen(me);
        return;
    }
    if (names.size() == 1) {
        homeFolderChosen(names.first());
        return;
    }
    auto *panel = new QInputDialog(window());
    panel->setObjectName(QStringLiteral("selectHomeFolderPanel"));
    panel->setWindowTitle(RVAppStrings::text("Select Home Folder"));
    panel->setLabelText(RVAppStrings::text("Whose backed-up home folder should be restored into your account?"));
    panel->setComboBoxItems(names);
    panel->setOkButtonText(RVAppStrings::text("Select"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    // The signal is sent when the panel is accepted, so cancelling it ends the matter without a
    // restore.
    connect(panel, &QInputDialog::textValueSelected, this, &RVRestoreBrowser::homeFolderChosen);
    panel->open();
}

void RVRestoreBrowser::homeFolderChosen(const QString &name)
{
    if (name.isEmpty())
        return;
    askQuestion(false, [this, name] {
        // The source name says whose files are read; the user name and the two ids describe the
        // account that receives them. The ids are those of this process.
        m_user.sourceUserName = name;
        m_user.userName = RVRestoreDestination::consoleUserName();
        m_user.uid = ::getuid();
        m_user.gid = ::getgid();
        // The path must be empty here, or the folder of an earlier restore would be passed on
        // together with the user.
        m_destinationPath.clear();
        restoreCheckedItemsBegin();
    });
}

// ---- restoring -------------------------------------------------------------------------

void RVRestoreBrowser::populateDontRestore(RVTreeFolderItem *node, RVDictionary &dontRestore, RVDictionary &otherVersionFiles)
{
    // An unchecked folder takes a single entry that ends in a slash and its content is not
    // visited: unchecking /data/docs records "/data/docs/" and nothing below it.
    if (!node->isSelected()) {
        QString path = node->fullPath();
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        dontRestore.insert(path, true);
        return;
    }
    for (RVTreeFolderItem *child : node->children())
        populateDontRestore(child, dontRestore, otherVersionFiles);
    for (RVTreeFolderItem *file : node->filesInFolder()) {
        // A file lands in one of the two maps at most. Unchecked, it is excluded by its path
        // without a slash, as in "/data/a.txt"; checked as a version with an id, the same path
        // maps to that id; a checked file of the usual kind needs no entry.
        auto *item = dynamic_cast<RVRestoreFolderItem *>(file);
        if (!file->isSelected())
            dontRestore.insert(file->fullPath(), true);
        else if (item && item->isVersion() && !item->versionId().isEmpty())
            otherVersionFiles.insert(file->fullPath(), item->versionId());
    }
}

void RVRestoreBrowser::displayNoItemSelectedAlert()
{
    RVAlertSheet::show(this, RVAppStrings::text("No Items Selected"),
                       RVAppStrings::text("No items are selected for restore. Please select the items you want to restore."),
                       RVAppStrings::text("OK"));
}

void RVRestoreBrowser::restoreCheckedItemsBegin()
{
    // m_restoreProgress holds one controller, and a second restore would lose sight of the first.
    if (isRestoring())
        return;
    RVRestoreProgressController *progress = nullptr;
    if (m_hideSearchResults) {
        QList<RVTreeFolderItem *> roots;
        bool any = false;
        for (RVRestoreFolderItem *root : m_filesTree->rootItems()) {
            // Unchecked roots are handed over as well; populateDontRestore() then excludes them by
            // an entry of their own.
            roots.append(root);
            any = any || root->isSelected();
        }
        if (!any) {
            displayNoItemSelectedAlert();
            return;
        }
        // Exclusions of an earlier restore would otherwise keep items out that have been checked
        // since.
        m_dontRestore.clear();
        m_otherVersionFiles.clear();
        for (RVTreeFolderItem *root : roots)
            populateDontRestore(root, m_dontRestore, m_otherVersionFiles);
        progress = new RVRestoreProgressController(roots, false, m_source, window());
        progress->setDontRestore(m_dontRestore);
        progress->setOtherVersionFiles(m_otherVersionFiles);
        // The restore uses the day selected in the dates list, together with the exclusions
        // gathered from the tree.
        progress->setSnapshotDate(m_datesList->selectedSnapshotDate());
        RVBackupFilterArray filters;
        // Built in the same way as in onSnapshotSelected(), so the restore covers the groups whose
        // files the tree shows.
        for (RVTreeFolderItem *group : selectedGroups())
            if (auto filter = filterOfGroup(group))
                filters.push_back(filter);
        progress->setFilter(filters.empty() ? nullptr : RVGroupFilter::groupFilterWithChildren(filters));
    } else {
        QList<RVTreeFolderItem *> items;
        if (RVRestoreBackupPlanItem *plan = m_searchView->rootItem())
            for (RVTreeFolderItem *file : plan->filesInFolder()) {
                if (!file->isSelected())
                    continue;
                // A result without children stands for itself. One with children is replaced by
                // its first checked child, and is left out when no child is checked.
                if (file->children().isEmpty())
                    items.append(file);
                else if (RVTreeFolderItem *version = file->firstCheckedChild())
                    items.append(version);
            }
        if (items.isEmpty()) {
            displayNoItemSelectedAlert();
            return;
        }
        // Search results are passed item by item, so this way needs no exclusions, day or filter.
        progress = new RVRestoreProgressController(items, true, m_source, window());
    }
    // The controller deletes itself when closed; m_restoreProgress is then empty and isRestoring()
    // gives false.
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setDestinationPath(m_destinationPath);
    progress->setUser(m_user);
    // Pointer and connection are set before beginRestore(), so a restore that ends immediately
    // still finds its controller and reports its result.
    m_restoreProgress = progress;
    connect(progress, &RVRestoreProgressController::restoreCompletedWithFailedFiles, this, &RVRestoreBrowser::restoreCompleted);
    m_restoreButton->setEnabled(false);
    Q_EMIT restoreStarted();
    progress->beginRestore();
}

void RVRestoreBrowser::showRestoredInPlace(const RVArray &failedFiles)
{
    // Collects the paths of the failures. An entry without a path becomes an empty string, which
    // the check below takes as a sign that the outcome is unknown.
    QSet<QString> failed;
    for (const QVariant &f : failedFiles)
        failed.insert(PlistValue::toString(PlistValue::toDictionary(f).value(QString::fromLatin1(ERRORINFO_PATH))));
    if (failed.contains(QString()))
        return; // a restore that ended without saying what it did (the service went away): no guess
    // Every checked item shown as deleted is back where it was, unless it failed.
    std::function<void(RVTreeFolderItem *)> bringBack = [&](RVTreeFolderItem *node) {
        // An unchecked node ends the walk for everything below it, just as populateDontRestore()
        // excludes it as a whole.
        if (!node->isSelected())
            return;
        if (node->isDeleted() && !failed.contains(node->fullPath()))
            node->setIsDeleted(false);
        for (RVTreeFolderItem *child : node->rawChildren())
            bringBack(child);
        for (RVTreeFolderItem *file : node->rawFilesInFolder())
            bringBack(file);
    };
    if (m_hideSearchResults) {
        // The marks are changed on the items directly, so the model is told before and after, and
        // the rows are refreshed once at the end.
        m_filesTree->model()->beginChange();
        for (RVRestoreFolderItem *root : m_filesTree->rootItems())
            bringBack(root);
        m_filesTree->model()->endChange();
        m_filesTree->model()->refreshAll();
    } else if (RVRestoreBackupPlanItem *plan = m_searchView->rootItem()) {
        m_searchView->model()->beginChange();
        for (RVTreeFolderItem *file : plan->rawFilesInFolder())
            if (file->isSelected() && file->isDeleted()) {
                // Search rows are compared with the failures by relativePath(), unlike the tree
                // nodes above, which use fullPath(). A row that is no restore item has no path to
                // compare and is marked as present.
                auto *item = dynamic_cast<RVRestoreFolderItem *>(file);
                if (!item || !failed.contains(item->relativePath()))
                    file->setIsDeleted(false);
            }
        m_searchView->model()->endChange();
        m_searchView->model()->refreshAll();
    }
}

void RVRestoreBrowser::restoreCompleted(const RVArray &failedFiles, bool showCompletedAlert)
{
    // The landing folder has to be read before the pointer is dropped in the next line.
    const QString landing = m_restoreProgress ? m_restoreProgress->landingFolder() : QString();
    // Cleared before the button is set below, because setRestoreButtonEnabled() keeps the button
    // off as long as isRestoring() is true.
    m_restoreProgress = nullptr;
    // Restored where they were: the window shows them back, without waiting for the backup to
    // notice them again.
    if (showCompletedAlert && m_destinationPath.isEmpty() && !m_user.isSet())
        showRestoredInPlace(failedFiles);
    // If the connection was lost meanwhile the button stays off, and setDeviceIsConnected() turns
    // it on when the destination is back.
    if (m_deviceIsConnected)
        setRestoreButtonEnabled(m_hideSearchResults ? m_restoreButtonEnabledInSnapshotsView : m_restoreButtonEnabledInSearchView);
    // Listeners hear of the end before the error list or the completion box opens.
    Q_EMIT restoreEnded(failedFiles);
    // Failures take precedence: the list is shown even when no completion message was asked for,
    // and the message is then left out.
    if (!failedFiles.isEmpty()) {
        // Over this window; it stays when the window closes first (as it does when the daemon
        // goes away).
        RVRestoreErrorLogPanelController::displayRestoreErrorLogPanelForFailedFiles(failedFiles, window());
        return;
    }
    if (!showCompletedAlert)
        return;
    auto *box = new RVMessageBox(window());
    box->setObjectName(QStringLiteral("restoreCompletedSheet"));
    box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    box->setText(RVAppStrings::text("Restore completed"));
    // Where the files are: the folder that holds them all, below the chosen one when the
    // original folders were made again inside it.
    const QString destination = m_destinationPath.isEmpty() ? QString() : landing;
    if (destination.isEmpty())
        box->setInformativeText(RVAppStrings::text("Your files have been restored to their initial location"));
    else
        box->setInformativeTextWithPath(RVAppStrings::text("Your files have been restored to \"%@\""), QStringLiteral("%@"),
                                        destination);
    QPushButton *ok = box->addButton(RVAppStrings::text("OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    QPushButton *show = nullptr;
    // Without a folder of its own there is nothing to open; show then stays null, which the
    // handler below checks first.
    if (!destination.isEmpty()) {
        show = box->addButton(RVAppStrings::text("Show in File Manager"), QMessageBox::ActionRole);
        show->setObjectName(QStringLiteral("showRestoredFilesButton"));
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // The box is its own context and the path is copied, so the answer works without this browser.
    connect(box, &QMessageBox::finished, box, [box, show, destination] {
        if (show && box->clickedButton() == show)
            QDesktopServices::openUrl(QUrl::fromLocalFile(destination));
    });
    box->open();
}

// ---- preview ---------------------------------------------------------------------------

void RVRestoreBrowser::preview(const QList<RVRestoreFolderItem *> &items)
{
    // The stored copies are never opened where they lie: the chosen files are restored into a
    // private folder of this user first, and the preview window shows those.
    m_previewFolder = std::make_unique<QTemporaryDir>();
    // Replacing the pointer above has already removed the folder of the previous preview together
    // with its files. Making a new one can fail, for instance on a full disk, and the preview then
    // ends here.
    if (!m_previewFolder->isValid())
        return;
    QStringList paths;
    // A single version can be previewed at a time, the first one with a name; further versions in
    // the selection are skipped.
    RVRestoreFolderItem *version = nullptr;
    for (RVRestoreFolderItem *item : items) {
        if (!item->isFile())
            continue;
        // Two usual files and one version give two paths and a version. The request below then
        // goes by the paths, and the version is not shown.
        if (item->isVersion() && !item->versionName().isEmpty() && !version)
            version = item;
        else if (!item->isVersion() || item->versionName().isEmpty())
            paths.append(item->fullPath());
    }
    // The id is set before the request goes out, so the completion handler in the constructor can
    // recognise the answer.
    m_previewRequest = NSRavloStringUtils::generateGUID();
    // A failed preview stays silent: no panel opens, and the id waits until the next preview
    // replaces it.
    const RVRestoreSource::Failed ignore = [](const RVDaemonReply &) {};
    // A version row sits below its file, so the path comes from the parent when there is one.
    // Without a version of its own, the request takes at most twenty files: of 35 selected, the
    // first 20. With nothing to fetch the id is cleared again.
    if (version && paths.isEmpty())
        m_source.restoreVersion(m_previewRequest, version->versionId(),
                                version->parent() ? version->parent()->fullPath() : version->fullPath(),
                                m_previewFolder->path(), {}, this, ignore);
    else if (!paths.isEmpty())
        m_source.restoreLastVersionOfFiles(m_previewRequest, paths.mid(0, 20), m_previewFolder->path(), {}, this, ignore);
    else
        m_previewRequest.clear();
}
