#pragma once
// The days on which the items chosen in a restore window were backed up, one row per calendar
// day (its latest moment), newest first. The dates of each item are asked for once and kept;
// an item whose answer holds no date shows "No backup dates" rather than an empty list.

#include "app/Views/Restore/RVRestoreSource.h"

#include <QDateTime>
#include <QHash>
#include <QWidget>

class QLabel;
class QListWidget;
#include "app/Views/Restore/RVTreeFolderItem.h"

class RVRestoreDatesListController : public QWidget {
    Q_OBJECT
public:
    explicit RVRestoreDatesListController(const RVRestoreSource &source, QWidget *parent = nullptr);
    ~RVRestoreDatesListController() override;

    // Makes these the chosen items and shows their days (at once when all are known).
    void requestWithTreeItems(const QList<RVTreeFolderItem *> &items);
    void requestWithTreeItem(RVTreeFolderItem *item);
    bool requestFinishedForTreeItem(RVTreeFolderItem *item) const;
    QDateTime selectedSnapshotDate() const;
    // The dates shown, newest first.
    QList<QDateTime> shownDates() const;
    bool showsNoDates() const;
    void selectRow(int row);
    void close();

    QListWidget *tableView() const { return m_table; }

    // The latest moment of each calendar day (local time) of `dates`, oldest first.
    static QList<QDateTime> latestOfEachDay(QList<QDateTime> dates);
    static QString idForTreeItem(const RVTreeFolderItem *item);

Q_SIGNALS:
    void snapshotsFetchBeginForTreeItem(RVTreeFolderItem *item);
    void snapshotsFetchFinishedForTreeItem(RVTreeFolderItem *item, int remainingRequests);
    void snapshotWasSelectedWithDate(const QDateTime &date);

private:
    void onSnapshots(const QString &requestId, const RVArray &snapshots, bool isLastBatch);
    void refreshRows();

    RVRestoreSource m_source;
    QListWidget *m_table = nullptr;
    QLabel *m_noDates = nullptr;
    QHash<QString, QList<QDateTime>> m_availableBackupDates;
    QHash<QString, RVTreeFolderItem *> m_requestedTreeItems;
    QHash<QString, RVTreeFolderItem *> m_currentRequestedTreeItems;
    QList<RVTreeFolderItem *> m_treeItems;
};
