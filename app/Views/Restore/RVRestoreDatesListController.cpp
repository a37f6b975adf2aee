/*
 * Lists the days on which the chosen items have backups and reports the moment behind the selected
 * day. requestWithTreeItems takes the selection and asks the daemon about the items whose dates
 * are neither cached nor on their way. The answers arrive in onSnapshots, which caches them under
 * idForTreeItem, and once no item of the present selection is still waiting, refreshRows rebuilds
 * the rows from that cache. The request tables hold plain item pointers, so close has to run
 * before those items are deleted.
 */
#include "app/Views/Restore/RVRestoreDatesListController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Core/RVConversionUtilities.h"
#include "app/Core/RVDaemonEvents.h"
#include "app/Views/Restore/RVRestoreBackupPlanItem.h"
#include "app/Views/Restore/RVRestoreFilterItem.h"
#include "app/Views/Restore/RVRestoreFolderItem.h"
#include "kit/Filters/RVBackupFilter.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "kit/Utils/NSRavloStringUtils.h"

#include <QLabel>
#include <QListWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

RVRestoreDatesListController::RVRestoreDatesListController(const RVRestoreSource &source, QWidget *parent)
    : QWidget(parent), m_source(source)
{
    setObjectName(QStringLiteral("selectDatesListView"));
    m_table = new QListWidget(this);
    m_table->setObjectName(QStringLiteral("selectDatesTableView"));
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setIconSize(QSize(24, 24));
    m_table->setSpacing(2);
    m_noDates = new QLabel(RVAppStrings::text("No backup dates"), this);
    m_noDates->setObjectName(QStringLiteral("noDatesLabel"));
    m_noDates->setAlignment(Qt::AlignCenter);
    m_noDates->setWordWrap(true);
    m_noDates->hide();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    layout->addWidget(m_noDates);
    // Row -1 means that no row is current, and there is then no item to read a date from.
    connect(m_table, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            Q_EMIT snapshotWasSelectedWithDate(m_table->item(row)->data(Qt::UserRole).toDateTime());
    });
    // The notification is shared by its listeners, so onSnapshots picks out the answers meant for
    // this list by their request id.
    connect(&RVDaemonEvents::sharedInstance(), &RVDaemonEvents::fetchSnapshotsResultsNotification, this,
            &RVRestoreDatesListController::onSnapshots);
}

RVRestoreDatesListController::~RVRestoreDatesListController()
{
    close();
}

// Gives the key of the date cache. An item that lacks its filter or plan info, and a null item,
// give an empty key.
QString RVRestoreDatesListController::idForTreeItem(const RVTreeFolderItem *item)
{
    if (auto *filter = dynamic_cast<const RVRestoreFilterItem *>(item))
        return filter->backupFilter() ? filter->backupFilter()->instanceId() : QString();
    if (auto *plan = dynamic_cast<const RVRestoreBackupPlanItem *>(item))
        return plan->backupPlanInfo() ? plan->backupPlanInfo()->id() : QString();
    return item ? item->fullPath() : QString();
}

// Gives up the requests still running but keeps the cached dates. An answer that comes in later
// finds no entry for its id and is ignored by onSnapshots.
void RVRestoreDatesListController::close()
{
    for (auto it = m_requestedTreeItems.cbegin(); it != m_requestedTreeItems.cend(); ++it)
        RVRestoreSource::abort(QStringLiteral("AbortSnapshotsRequest"), it.key());
    m_requestedTreeItems.clear();
    m_currentRequestedTreeItems.clear();
}

void RVRestoreDatesListController::requestWithTreeItems(const QList<RVTreeFolderItem *> &items)
{
    m_treeItems = items;
    // This table holds just the part of the new selection that still has no dates. Requests of an
    // earlier selection keep running and fill the cache, but they no longer hold up the rows.
    m_currentRequestedTreeItems.clear();
    for (RVTreeFolderItem *item : items)
        requestWithTreeItem(item);
    if (m_currentRequestedTreeItems.isEmpty())
        refreshRows();
}

void RVRestoreDatesListController::requestWithTreeItem(RVTreeFolderItem *item)
{
    // The search by value gives an empty string when no request runs for the item. If A is chosen,
    // then B, then A again while its request still runs, A is entered under its first id and no
    // second request goes out.
    QString id = m_requestedTreeItems.key(item);
    const bool pending = !id.isEmpty();
    if (!pending)
        id = NSRavloStringUtils::generateGUID();
    const QString key = idForTreeItem(item);
    const bool known = m_availableBackupDates.contains(key);
    if (!known)
        m_currentRequestedTreeItems.insert(id, item);
    if (known || pending)
        return;
    // The filter stays null for an item that is neither a filter item nor a folder item, and is
    // passed on like that.
    std::shared_ptr<RVBackupFilter> filter;
    if (auto *f = dynamic_cast<RVRestoreFilterItem *>(item))
        filter = f->backupFilter();
    else if (dynamic_cast<RVRestoreFolderItem *>(item))
        filter = RVDirectoryFilter::directoryFilterWithDirectory(item->fullPath());
    // The entry has to exist before the request goes out, because a refusal is also handled by
    // onSnapshots, which ignores unknown ids.
    m_requestedTreeItems.insert(id, item);
    // A refused request ends like an answer without dates.
    m_source.requestSnapshots(id, filter, this, [this, id](const RVDaemonReply &) { onSnapshots(id, {}, true); });
    Q_EMIT snapshotsFetchBeginForTreeItem(item);
}

// Cached dates alone do not mean finished, since a batch that is not the last fills the cache too;
// the request must be gone as well.
bool RVRestoreDatesListController::requestFinishedForTreeItem(RVTreeFolderItem *item) const
{
    return m_availableBackupDates.contains(idForTreeItem(item)) && m_requestedTreeItems.key(item).isEmpty();
}

void RVRestoreDatesListController::onSnapshots(const QString &requestId, const RVArray &snapshots, bool isLastBatch)
{
    RVTreeFolderItem *item = m_requestedTreeItems.value(requestId);
    if (!item)
        return;
    QList<QDateTime> dates;
    for (const QVariant &v : snapshots) {
        const QDateTime d = PlistValue::toDate(v);
        if (d.isValid())
            dates.append(d);
    }
    // An answer without dates stores an empty list, so the item counts as known and is not asked
    // for again.
    m_availableBackupDates.insert(idForTreeItem(item), dates);
    if (!isLastBatch)
        return;
    m_requestedTreeItems.remove(requestId);
    // The result of remove tells whether the answer belongs to the present selection; one for an
    // earlier selection must not rebuild the list.
    if (m_currentRequestedTreeItems.remove(requestId) && m_currentRequestedTreeItems.isEmpty())
        refreshRows();
    // The signal waits for requests of earlier selections too, so it names the item answered last
    // and the remaining count is 0.
    if (m_requestedTreeItems.isEmpty())
        Q_EMIT snapshotsFetchFinishedForTreeItem(item, 0);
}

QList<QDateTime> RVRestoreDatesListController::latestOfEachDay(QList<QDateTime> dates)
{
    // Sorting makes the moments of one day neighbours, so comparing with the last entry is enough.
    // 3 May 09:00, 3 May 17:00 and 4 May 08:00 become 3 May 17:00 and 4 May 08:00.
    std::sort(dates.begin(), dates.end());
    QList<QDateTime> days;
    for (const QDateTime &d : dates) {
        if (!days.isEmpty() && days.last().toLocalTime().date() == d.toLocalTime().date())
            days.last() = d;
        else
            days.append(d);
    }
    return days;
}

void RVRestoreDatesListController::refreshRows()
{
    QList<QDateTime> all;
    for (RVTreeFolderItem *item : std::as_const(m_treeItems))
        all += m_availableBackupDates.value(idForTreeItem(item));
    const QList<QDateTime> days = latestOfEachDay(all);
    // The chosen day has to be read before the table is cleared.
    QDate selectedDay;
    if (m_table->currentRow() >= 0)
        selectedDay = m_table->currentItem()->data(Qt::UserRole).toDateTime().toLocalTime().date();
    // Clearing and filling would otherwise report selections that nobody made. The blocker lasts
    // to the end of the method, which is why the final signal is emitted by hand.
    const QSignalBlocker blocker(m_table);
    m_table->clear();
    const QIcon icon = style()->standardIcon(QStyle::SP_FileDialogDetailedView);
    const QDateTime now = QDateTime::currentDateTime();
    int select = -1;
    // The days come oldest first, so walking backwards puts the newest into row 0.
    for (int i = int(days.size()) - 1; i >= 0; --i) {
        auto *row = new QListWidgetItem(icon, RVConversionUtilities::dateDescriptionFromDate(days[i], now) + QLatin1Char('\n')
                                                  + RVConversionUtilities::timeDescriptionFromTime(days[i]));
        row->setData(Qt::UserRole, days[i]);
        m_table->addItem(row);
        if (days[i].toLocalTime().date() == selectedDay)
            select = m_table->count() - 1;
    }
    // With nothing chosen the table stays visible and empty; the message is for chosen items
    // without dates.
    const bool empty = days.isEmpty() && !m_treeItems.isEmpty();
    m_noDates->setVisible(empty);
    m_table->setVisible(!empty);
    if (days.isEmpty())
        return;
    // The day that was chosen stays chosen (with its latest moment); else the newest.
    m_table->setCurrentRow(select >= 0 ? select : 0);
    Q_EMIT snapshotWasSelectedWithDate(m_table->currentItem()->data(Qt::UserRole).toDateTime());
}

QDateTime RVRestoreDatesListController::selectedSnapshotDate() const
{
    return m_table->currentRow() >= 0 ? m_table->currentItem()->data(Qt::UserRole).toDateTime() : QDateTime();
}

QList<QDateTime> RVRestoreDatesListController::shownDates() const
{
    QList<QDateTime> dates;
    for (int i = 0; i < m_table->count(); ++i)
        dates.append(m_table->item(i)->data(Qt::UserRole).toDateTime());
    return dates;
}

bool RVRestoreDatesListController::showsNoDates() const
{
    // Asking for hidden rather than visible gives the right answer even while the window itself is
    // not shown.
    return !m_noDates->isHidden();
}

void RVRestoreDatesListController::selectRow(int row)
{
    // A change of row passes through currentRowChanged, so snapshotWasSelectedWithDate follows.
    m_table->setCurrentRow(row);
}
