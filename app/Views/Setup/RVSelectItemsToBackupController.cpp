/*
 * Shows the inclusions and exclusions of a plan in two trees and lets the user edit them while
 * m_tally counts files. The two filter lists are the model: a setter replaces its list, rebuilds
 * the rows, passes the list to the tally and then emits its signal, and two hashes lead from a row
 * back to its filter. A timer copies the counts held by the filters into the rows. A click on a
 * check box travels through onItemChanged to setFilterChecked, and m_updating keeps the view's own
 * writes to rows from being taken for clicks. After close() the timer cannot be started again.
 */
#include "app/Views/Setup/RVSelectItemsToBackupController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Core/RVConversionUtilities.h"
#include "app/Views/Setup/RVDiskFreeSpaceController.h"
#include "app/Views/Setup/RVExclusionsPanelController.h"
#include "app/Views/Setup/RVFilterImageProvider.h"
#include "app/Views/Setup/RVFilterTreeRules.h"
#include "app/Views/Setup/RVInclusionScanningController.h"
#include "app/Views/Setup/RVItemsToBackupPanelController.h"
#include "app/Views/Setup/RVSelectionResources.h"
#include "platform/logging/RVLogger.h"
#include "uikit/NSCatImage.h"
#include "uikit/RVAlertSheet.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The values are column indices, so they must follow the order of the header labels set in the
// constructor.
enum InclusionColumn { Include = 0, BackupItem = 1, TotalSize = 2, Files = 3 };

QPushButton *smallButton(const QString &name, const QString &text, const QString &theme)
{
    auto *b = new QPushButton(NSCatImage::themeIcon(theme), text);
    b->setObjectName(name);
    return b;
}

// Orders without regard to case, so "documents" comes before "Movies". Both pointers are
// dereferenced, so a list must be free of nulls before it is sorted with this.
bool nameLess(const RVBackupFilterPtr &a, const RVBackupFilterPtr &b)
{
    return QString::compare(a->name(), b->name(), Qt::CaseInsensitive) < 0;
}

} // namespace

RVSelectItemsToBackupController::RVSelectItemsToBackupController(QWidget *parent)
    : QWidget(parent)
    , m_inclusionsOutline(new QTreeWidget)
    , m_exclusionsTable(new QTreeWidget)
    , m_exclusionsLabel(new QLabel(RVAppStrings::text("Leave out:")))
    , m_addItems(smallButton(QStringLiteral("addBackupItemsButton"), RVAppStrings::text("Add..."), QStringLiteral("list-add")))
    , m_removeItem(smallButton(QStringLiteral("removeSelectedItem"), RVAppStrings::text("Remove"), QStringLiteral("list-remove")))
    , m_addExclusion(smallButton(QStringLiteral("addExclusionButton"), RVAppStrings::text("Add..."), QStringLiteral("list-add")))
    , m_removeExclusion(smallButton(QStringLiteral("removeExclusionButton"), RVAppStrings::text("Remove"), QStringLiteral("list-remove")))
    , m_toggleAdvanced(new QPushButton(RVAppStrings::text("Hide Advanced Options")))
    , m_gauge(new RVDiskFreeSpaceController)
    , m_scanning(new RVInclusionScanningController)
{
    setObjectName(QStringLiteral("selectItemsToBackupView"));
    m_toggleAdvanced->setObjectName(QStringLiteral("hideAdvancedOptionsButton"));
    m_toggleAdvanced->setFlat(true);

    m_inclusionsOutline->setObjectName(QStringLiteral("inclusionsOutline"));
    m_inclusionsOutline->setColumnCount(4);
    m_inclusionsOutline->setHeaderLabels({QString(), RVAppStrings::text("Backup item"), RVAppStrings::text("Size"),
                                          RVAppStrings::text("Files")});
    m_inclusionsOutline->header()->setSectionResizeMode(BackupItem, QHeaderView::Stretch);
    m_inclusionsOutline->header()->setStretchLastSection(false);
    m_inclusionsOutline->setColumnWidth(Include, 48);
    m_inclusionsOutline->setColumnWidth(TotalSize, 90);
    m_inclusionsOutline->setColumnWidth(Files, 70);
    m_inclusionsOutline->setIconSize(QSize(16, 16));
    m_inclusionsOutline->setTextElideMode(Qt::ElideMiddle);
    m_inclusionsOutline->setSelectionMode(QAbstractItemView::SingleSelection);

    m_exclusionsTable->setObjectName(QStringLiteral("exclusionsTable"));
    m_exclusionsTable->setColumnCount(1);
    m_exclusionsTable->setHeaderLabels({RVAppStrings::text("Excluded items")});
    m_exclusionsTable->setRootIsDecorated(false);
    m_exclusionsTable->setMaximumHeight(110);

    auto *inclusionButtons = new QHBoxLayout;
    inclusionButtons->addWidget(m_addItems);
    inclusionButtons->addWidget(m_removeItem);
    inclusionButtons->addStretch(1);
    inclusionButtons->addWidget(m_toggleAdvanced);
    auto *exclusionButtons = new QHBoxLayout;
    exclusionButtons->addWidget(m_addExclusion);
    exclusionButtons->addWidget(m_removeExclusion);
    exclusionButtons->addStretch(1);

    // The widgets were created without a parent. Adding them to a layout installed on this view
    // makes them its children, and Qt then deletes them with it.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_inclusionsOutline, 1);
    layout->addWidget(m_scanning);
    layout->addLayout(inclusionButtons);
    layout->addWidget(m_exclusionsLabel);
    layout->addWidget(m_exclusionsTable);
    layout->addLayout(exclusionButtons);
    layout->addWidget(m_gauge);

    connect(m_addItems, &QPushButton::clicked, this, &RVSelectItemsToBackupController::onAddBackupItems);
    connect(m_removeItem, &QPushButton::clicked, this, &RVSelectItemsToBackupController::onRemoveSelectedItem);
    connect(m_addExclusion, &QPushButton::clicked, this, &RVSelectItemsToBackupController::onAddExclusion);
    connect(m_removeExclusion, &QPushButton::clicked, this, &RVSelectItemsToBackupController::onRemoveExclusion);
    connect(m_toggleAdvanced, &QPushButton::clicked, this, &RVSelectItemsToBackupController::onHideAdvancedOptions);
    connect(m_inclusionsOutline, &QTreeWidget::itemSelectionChanged, this, &RVSelectItemsToBackupController::updateButtons);
    connect(m_exclusionsTable, &QTreeWidget::itemSelectionChanged, this, &RVSelectItemsToBackupController::updateButtons);
    connect(m_inclusionsOutline, &QTreeWidget::itemChanged, this, &RVSelectItemsToBackupController::onItemChanged);

    // The default exclusion rules; counting starts with them.
    m_exclusions = RVSelectionResources::defaultExclusions();
    std::sort(m_exclusions.begin(), m_exclusions.end(), nameLess);
    rebuildExclusions();
    m_tally.setInclusionsAndExclusions({}, m_exclusions);
    updateButtons();
}

RVSelectItemsToBackupController::~RVSelectItemsToBackupController()
{
    // A virtual call in a destructor runs this class's own version, so the timer is gone and
    // m_closed is set before the members are destroyed.
    close();
    m_tally.stopAllTallyJobs();
}

void RVSelectItemsToBackupController::startStatistics()
{
    // A second start is ignored, and a closed view stays closed.
    if (m_statisticsTimer || m_closed)
        return;
    m_statisticsTimer = new QTimer(this);
    m_statisticsTimer->setInterval(2000);
    connect(m_statisticsTimer, &QTimer::timeout, this, &RVSelectItemsToBackupController::statisticsUpdateTimer);
    m_statisticsTimer->start();
    // The first refresh happens now, so the user does not look at old figures for the first 2
    // seconds.
    statisticsUpdateTimer();
}

bool RVSelectItemsToBackupController::isStatisticsRunning() const
{
    return m_statisticsTimer && m_statisticsTimer->isActive();
}

void RVSelectItemsToBackupController::close()
{
    m_closed = true;
    // Elsewhere a null timer pointer means that statistics were not started, so it is reset
    // together with the delete. Deleting null does nothing, which lets close() run more than once,
    // as it does when a closed view is destroyed.
    delete m_statisticsTimer;
    m_statisticsTimer = nullptr;
    // Closing the view ends the counting: nothing keeps walking folders for a closed sheet.
    m_tally.stopAllTallyJobs();
}

// Stops only the counting. A running refresh timer goes on, and the view can still be edited.
void RVSelectItemsToBackupController::stopFileTally()
{
    m_tally.stopAllTallyJobs();
}

void RVSelectItemsToBackupController::setSkippedFolders(const QStringList &folders)
{
    m_tally.setSkippedFolders(folders);
}

void RVSelectItemsToBackupController::setDiskFreeSize(qint64 bytes)
{
    m_gauge->setDiskFreeSize(bytes);
}

// Gives a filter and its direct children the name and description of the smart pick with the same
// instance id. The first match wins, a filter without a match keeps its texts, and deeper levels
// are not visited.
void RVSelectItemsToBackupController::refreshNames(const RVBackupFilterPtr &filter, const RVBackupFilterArray &smartPicks)
{
    auto refresh = [&](const RVBackupFilterPtr &f) {
        for (const auto &pick : smartPicks)
            if (pick->instanceId() == f->instanceId()) {
                f->setName(pick->name());
                f->setLongDescription(pick->longDescription());
                return;
            }
    };
    refresh(filter);
    for (const auto &child : filter->children())
        if (child)
            refresh(child);
}

void RVSelectItemsToBackupController::sortInclusions()
{
    std::stable_sort(m_inclusions.begin(), m_inclusions.end(), nameLess);
}

void RVSelectItemsToBackupController::setInclusions(const RVBackupFilterArray &inclusions)
{
    const RVBackupFilterArray smartPicks = RVSelectionResources::filtersFromList(QStringLiteral("SmartPicks"));
    RVBackupFilterArray list;
    for (const auto &given : inclusions) {
        if (!given)
            continue;
        RVBackupFilterPtr shown = given;
        // The tally may already hold a counted object equal to the given one. Showing that object
        // keeps the counts it has gathered. If it is the very object that was given, there is
        // nothing to carry over.
        const RVBackupFilterPtr cached = m_tally.cachedInclusionForInclusion(given);
        if (cached && cached != given) {
            refreshNames(cached, smartPicks);
            // The counted filter takes the given one's place when both trees match; a tree
            // that changed meanwhile is taken as given (and counted anew).
            if (RVFilterTreeRules::copyActiveFlags(cached, given))
                shown = cached;
            else
                RVLOG_WARN(QStringLiteral("The filter %1 changed since it was counted; it is counted again").arg(given->name()));
        }
        // This also covers a filter taken as given, whose names have not been refreshed yet. It
        // has to come before sorting, which goes by name.
        refreshNames(shown, smartPicks);
        // Of several equal filters the first stays: A, B and a second object equal to A give two
        // rows. Without this the same item would be listed twice.
        bool twice = false;
        for (const auto &f : list)
            twice = twice || f->isEqual(*shown);
        if (!twice)
            list.push_back(shown);
    }
    m_inclusions = list;
    // Rows are created in list order, so the list is sorted before the tree is rebuilt.
    sortInclusions();
    rebuildInclusions();
    // The tally must have the new list before the loop below asks it which object it holds for
    // each filter.
    m_tally.setInclusions(m_inclusions);
    // A filter taken as given although an equal one was counted must be counted itself.
    for (const auto &f : m_inclusions)
        if (m_tally.cachedInclusionForInclusion(f) != f)
            m_tally.replaceInclusion(f);
    // Once statistics run, the new rows, the scanning state and the gauge are updated at once
    // instead of at the next tick.
    if (m_statisticsTimer)
        statisticsUpdateTimer();
    Q_EMIT inclusionsChanged();
}

void RVSelectItemsToBackupController::setExclusions(const RVBackupFilterArray &exclusions)
{
    const RVBackupFilterArray defaults = RVSelectionResources::filtersFromList(QStringLiteral("Exclusions"));
    // The list is emptied before the argument is read, so the argument must not be m_exclusions
    // itself. Unlike setInclusions, this keeps equal rules side by side.
    m_exclusions.clear();
    for (const auto &f : exclusions) {
        if (!f)
            continue;
        // A rule whose instance id is in the default list takes its name and description from
        // there; other rules keep their own. Sorting comes afterwards because it uses the name.
        for (const auto &d : defaults)
            if (d->instanceId() == f->instanceId()) {
                f->setName(d->name());
                f->setLongDescription(d->longDescription());
            }
        m_exclusions.push_back(f);
    }
    std::stable_sort(m_exclusions.begin(), m_exclusions.end(), nameLess);
    rebuildExclusions();
    m_tally.setExclusions(m_exclusions);
    if (m_statisticsTimer)
        statisticsUpdateTimer();
    Q_EMIT exclusionsChanged();
}

void RVSelectItemsToBackupController::rebuildInclusions()
{
    // Filling a row emits itemChanged for its check box, which onItemChanged would otherwise treat
    // as a click by the user.
    m_updating = true;
    // clear() deletes the rows whose pointers are the keys of m_itemFilters, so the hash is
    // emptied with it. A row pointer taken before a rebuild must not be used after it.
    m_inclusionsOutline->clear();
    m_itemFilters.clear();
    for (const auto &f : m_inclusions)
        addFilterItem(nullptr, f);
    refreshItems();
    m_updating = false;
    updateButtons();
}

void RVSelectItemsToBackupController::addFilterItem(QTreeWidgetItem *parent, const RVBackupFilterPtr &filter)
{
    auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_inclusionsOutline);
    m_itemFilters.insert(item, filter);
    item->setText(BackupItem, filter->name());
    item->setToolTip(BackupItem, filter->longDescription().isEmpty() ? filter->name() : filter->longDescription());
    item->setIcon(BackupItem, RVFilterImageProvider::sharedInstance().imageForFilter(filter.get()));
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only children of a pick are switched here; top-level rows are removed instead.
    if (parent && filter->isEditable())
        flags |= Qt::ItemIsUserCheckable;
    item->setFlags(flags);
    // Setting a state draws a check box on every row, also where the flags above do not let the
    // user switch it. Those boxes only display the filter's state.
    item->setCheckState(Include, filter->isActive() ? Qt::Checked : Qt::Unchecked);
    item->setTextAlignment(TotalSize, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(Files, Qt::AlignRight | Qt::AlignVCenter);
    for (const auto &child : filter->children())
        if (child)
            addFilterItem(item, child);
}

QTreeWidgetItem *RVSelectItemsToBackupController::itemForFilter(const RVBackupFilterPtr &filter) const
{
    // Compares pointers, not isEqual: an equal filter that is a different object has no row here,
    // for example a given filter whose counted twin is shown in its place.
    for (auto it = m_itemFilters.cbegin(); it != m_itemFilters.cend(); ++it)
        if (it.value() == filter)
            return it.key();
    return nullptr;
}

void RVSelectItemsToBackupController::refreshItems()
{
    // rebuildInclusions calls this with the flag already set. Restoring the earlier value instead
    // of clearing the flag leaves the caller's protection in force.
    const bool was = m_updating;
    m_updating = true;
    for (auto it = m_itemFilters.cbegin(); it != m_itemFilters.cend(); ++it) {
        QTreeWidgetItem *item = it.key();
        const RVBackupFilterPtr &f = it.value();
        const QString size = RVConversionUtilities::dataSizeToString(double(f->fileTallyTotalSize()));
        const QString files = QString::number(f->fileTallyNoOfFiles());
        item->setText(TotalSize, size);
        item->setToolTip(TotalSize, size);
        item->setText(Files, files);
        item->setToolTip(Files, files);
        // The filter decides, not the box. This is also what puts a box back after
        // setFilterChecked has refused a click.
        const Qt::CheckState state = f->isActive() ? Qt::Checked : Qt::Unchecked;
        if (item->checkState(Include) != state)
            item->setCheckState(Include, state);
    }
    m_updating = was;
}

void RVSelectItemsToBackupController::rebuildExclusions()
{
    // No muting is needed here, since itemChanged of this table is not connected. Its rows and
    // their hash are still emptied together, because the hash is keyed by row pointers.
    m_exclusionsTable->clear();
    m_exclusionFilters.clear();
    for (const auto &f : m_exclusions) {
        auto *item = new QTreeWidgetItem(m_exclusionsTable, {f->name()});
        item->setToolTip(0, f->longDescription().isEmpty() ? f->name() : f->longDescription());
        m_exclusionFilters.insert(item, f);
    }
    updateButtons();
}

void RVSelectItemsToBackupController::updateButtons()
{
    QTreeWidgetItem *inc = m_inclusionsOutline->currentItem();
    // An item can stay current after it was deselected, so the selection is tested as well.
    // Children are left out because onRemoveSelectedItem removes top-level rows only.
    const bool topLevel = inc && inc->isSelected() && !inc->parent();
    m_removeItem->setEnabled(topLevel);
    QTreeWidgetItem *exc = m_exclusionsTable->currentItem();
    const RVBackupFilterPtr f = exc && exc->isSelected() ? m_exclusionFilters.value(exc) : nullptr;
    // Rules that cannot be removed (the built-in ones) never offer it.
    m_removeExclusion->setEnabled(f && f->isEditable());
}

bool RVSelectItemsToBackupController::setFilterChecked(const RVBackupFilterPtr &filter, bool checked)
{
    // Refuses a null filter, a top-level one and one that is not editable, and has nothing to do
    // when the flag already has the wanted value. The refresh brings the clicked box back in line
    // with the filter.
    if (!filter || !filter->parent() || !filter->isEditable() || filter->isActive() == checked) {
        refreshItems();
        return false;
    }
    if (checked) {
        RVFilterTreeRules::check(filter);
    } else if (RVFilterTreeRules::isLastActiveChild(filter)) {
        // With children A on and B off, unchecking A would leave the pick with nothing selected,
        // so A stays on and the user is pointed to Remove. With both on, either one may be
        // switched off. The alert is held in a QPointer, which becomes null when the box is
        // deleted.
        m_alert = RVAlertSheet::show(this, RVAppStrings::text("You must have at least one file type selected!"),
                                     RVAppStrings::text("If you want to completely disable this filter you better click Remove."),
                                     RVAppStrings::text("OK"));
        refreshItems();
        return false;
    } else {
        RVFilterTreeRules::uncheck(filter);
    }
    refreshItems();
    // The gauge follows the new selection at once, even when statistics were never started. The
    // list holds the same filters as before, and inclusionsChanged is not emitted.
    m_gauge->updateRequiredSize(m_inclusions);
    return true;
}

void RVSelectItemsToBackupController::onItemChanged(QTreeWidgetItem *item, int column)
{
    // Refreshing sizes and names also emits itemChanged, so writes by the view and changes in
    // other columns are dropped first.
    if (m_updating || column != Include)
        return;
    const RVBackupFilterPtr f = m_itemFilters.value(item);
    if (!f)
        return;
    const bool checked = item->checkState(Include) == Qt::Checked;
    // Only a real difference between box and filter counts as an edit.
    if (checked != f->isActive())
        setFilterChecked(f, checked);
}

void RVSelectItemsToBackupController::statisticsUpdateTimer()
{
    if (m_closed)
        return;
    refreshItems();
    // The state is 0 without inclusions, 1 while the tally is scanning and 2 when it is not. An
    // empty list gives 0 even if the tally is still busy.
    m_scanning->setScanningState(m_inclusions.empty() ? 0 : (m_tally.isScanning() ? 1 : 2));
    m_gauge->updateRequiredSize(m_inclusions);
}

void RVSelectItemsToBackupController::onAddBackupItems()
{
    // The sheet belongs to the window, not to this view, and may answer after the view is gone.
    // The QPointer is null by then and the answer is dropped.
    QPointer<RVSelectItemsToBackupController> self(this);
    RVItemsToBackupPanelController::itemsToBackupUsingInclusions(
        m_inclusions, window(),
        [self](bool changes, const RVBackupFilterArray &inclusions) {
            if (self)
                self->itemsToBackupWillCloseWithChanges(changes, inclusions);
        },
        QStringLiteral("SmartPicks"));
}

void RVSelectItemsToBackupController::itemsToBackupWillCloseWithChanges(bool changes, const RVBackupFilterArray &newInclusions)
{
    // Without changes nothing is touched: no rebuild, no new count and no signal.
    if (changes)
        setInclusions(newInclusions);
}

void RVSelectItemsToBackupController::onRemoveSelectedItem()
{
    QTreeWidgetItem *item = m_inclusionsOutline->currentItem();
    if (!item || item->parent())
        return;
    // This is a copy of the pointer, so the filter outlives its row, which rebuildInclusions
    // deletes below.
    const RVBackupFilterPtr f = m_itemFilters.value(item);
    if (!f)
        return;
    // Removal goes by isEqual, the same test that setInclusions uses to keep duplicates out.
    m_inclusions.erase(std::remove_if(m_inclusions.begin(), m_inclusions.end(),
                                      [&](const RVBackupFilterPtr &x) { return x->isEqual(*f); }),
                       m_inclusions.end());
    // The tally keeps the filter's counts for a later re-add.
    rebuildInclusions();
    if (m_statisticsTimer)
        statisticsUpdateTimer();
    Q_EMIT inclusionsChanged();
}

void RVSelectItemsToBackupController::onAddExclusion()
{
    // As with the inclusions sheet, an answer that comes after this view was destroyed is ignored.
    QPointer<RVSelectItemsToBackupController> self(this);
    RVExclusionsPanelController::itemsToBackupUsingExclusions(m_exclusions, window(),
                                                              [self](bool changes, const RVBackupFilterArray &exclusions) {
                                                                  if (self)
                                                                      self->exclusionsFromBackupWillCloseWithChanges(changes, exclusions);
                                                              });
}

void RVSelectItemsToBackupController::exclusionsFromBackupWillCloseWithChanges(bool changes, const RVBackupFilterArray &newExclusions)
{
    if (changes)
        setExclusions(newExclusions);
}

void RVSelectItemsToBackupController::onRemoveExclusion()
{
    QTreeWidgetItem *item = m_exclusionsTable->currentItem();
    const RVBackupFilterPtr f = item ? m_exclusionFilters.value(item) : nullptr;
    if (f && f->isEditable()) {
        // The filter object is shared, so other holders of it see it switched off too. The erase
        // below goes by pointer, which leaves an equal rule held as another object in the list.
        f->setIsActive(false);
        m_exclusions.erase(std::remove(m_exclusions.begin(), m_exclusions.end(), f), m_exclusions.end());
        rebuildExclusions();
        m_tally.setExclusions(m_exclusions);
        Q_EMIT exclusionsChanged();
    }
    updateButtons();
}

void RVSelectItemsToBackupController::onHideAdvancedOptions()
{
    if (isAdvancedOptionsHidden())
        showAdvancedOptions();
    else
        hideAdvancedOptions();
}

bool RVSelectItemsToBackupController::isAdvancedOptionsHidden() const
{
    // The table's own hidden state is the only record of the mode. isHidden() tells whether the
    // table itself was hidden, so the answer is right even before the window is shown, when
    // isVisible() would still be false.
    return m_exclusionsTable->isHidden();
}

void RVSelectItemsToBackupController::hideAdvancedOptions()
{
    if (isAdvancedOptionsHidden())
        return;
    // The casts give the list one element type, which the loop needs. Only widgets are hidden: the
    // exclusion rules stay in m_exclusions and in the tally, so they still apply.
    // showAdvancedOptions must name the same four widgets, or one would stay hidden.
    for (QWidget *w : {static_cast<QWidget *>(m_exclusionsTable), static_cast<QWidget *>(m_exclusionsLabel),
                       static_cast<QWidget *>(m_addExclusion), static_cast<QWidget *>(m_removeExclusion)})
        w->hide();
    m_toggleAdvanced->setText(RVAppStrings::text("Show Advanced Options"));
}

void RVSelectItemsToBackupController::showAdvancedOptions()
{
    // Does nothing when the options are already shown, so the button text and the widgets change
    // together.
    if (!isAdvancedOptionsHidden())
        return;
    for (QWidget *w : {static_cast<QWidget *>(m_exclusionsTable), static_cast<QWidget *>(m_exclusionsLabel),
                       static_cast<QWidget *>(m_addExclusion), static_cast<QWidget *>(m_removeExclusion)})
        w->show();
    m_toggleAdvanced->setText(RVAppStrings::text("Hide Advanced Options"));
}
