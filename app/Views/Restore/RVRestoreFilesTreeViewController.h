#pragma once
// What a backup held at one chosen moment, as an outline of folders, files and stored versions
// with a check box on every row. Folders are listed one level ahead of what the outline shows;
// a file with several stored versions is shown in the version of the chosen moment, with its
// other versions as rows below it. Versions are asked for in batches (a bounded number of
// requests at a time, and only for files that have several), and answers are put into the tree
// at most every few tenths of a second, so a folder of many files stays responsive.

#include "app/Views/Restore/RVRestoreSource.h"
#include "app/Views/Restore/RVRestoreFolderItem.h"
#include "app/Views/Restore/RVRestoreTreeModel.h"
#include "app/Views/Restore/RVTreeFolderItem.h"

#include <QDateTime>
#include <QHash>
#include <QWidget>

#include <deque>
#include <functional>
#include <map>
#include <memory>

class QTimer;
class RVBackupFilter;
class RVCheckOutlineView;
class RVRestoreFolderItem;
class RVRestoreTreeModel;

class RVRestoreFilesTreeViewController : public QWidget, public RVTreeFolderItemTarget {
    Q_OBJECT
public:
    explicit RVRestoreFilesTreeViewController(const RVRestoreSource &source, QWidget *parent = nullptr);
    ~RVRestoreFilesTreeViewController() override;

    void setSnapshotDate(const QDateTime &date) { m_snapshotDate = date; }
    const QDateTime &snapshotDate() const { return m_snapshotDate; }
    void setBackupFilter(std::shared_ptr<RVBackupFilter> filter) { m_filter = std::move(filter); }
    // Rebuilds the tree from its top folders, all checked when `selectRoots`.
    void reloadTreeView(bool selectRoots);
    void setShowDeletedFiles(bool show);
    bool showDeletedFiles() const { return m_showDeletedFiles; }
    // Drops every pending request at the daemon, and the tree.
    void abortAllRequests();
    void close();

    QList<RVRestoreFolderItem *> rootItems() const;
    RVCheckOutlineView *outlineView() const { return m_view; }
    RVRestoreTreeModel *model() const { return m_model; }
    int pendingRequests() const { return int(m_contentsRequests.size()) + int(m_versionRequests.size() + m_versionQueue.size()); }
    // The largest number of versions requests sent and not answered at once.
    static constexpr int kVersionsBatch = 32;

    void fileItemWasChecked(RVTreeFolderItem *item) override;
    void fileItemWasUnchecked(RVTreeFolderItem *item) override;

    // Opens a folder's row (and its ancestors'), listing it when it never was.
    void openFolderItem(RVRestoreFolderItem *folder);
    // The node of `path` among the rows listed so far.
    RVRestoreFolderItem *itemForPath(const QString &path) const;

Q_SIGNALS:
    void requestBeginForFolderItem(RVRestoreFolderItem *folder);
    void requestFinishedForFolderItem(RVRestoreFolderItem *folder, int remainingRequests);
    void treeFolderItemWasChecked(RVTreeFolderItem *item);
    void treeFolderItemWasUnchecked(RVTreeFolderItem *item, bool rootFolderItemsAreUnchecked);
    void previewRequested(const QList<RVRestoreFolderItem *> &items);

private:
    struct PendingFile {
        std::unique_ptr<RVRestoreFolderItem> file;
        RVRestoreFolderItem *folder = nullptr;
    };
    void requestContentOfFolderItem(RVTreeFolderItem *folder);
    void onDirectoryContents(const QString &requestId, const RVArray &files, const RVArray &directories, bool isLastBatch);
    void onVersions(const QString &requestId, const RVArray &versions);
    void sendVersionRequests();
    void scheduleFlush();
    void flush();
    void onUserCheck(RVTreeFolderItem *item, bool checked);
    void clearTree();
    bool existsLocally(const QString &path, bool asFile) const;
    // Where new files and sub-folders go: the order the header shows.
    RVRestoreTreeModel::LessThan fileOrder() const;
    RVRestoreTreeModel::LessThan childOrder() const;

    RVRestoreSource m_source;
    RVCheckOutlineView *m_view = nullptr;
    RVRestoreTreeModel *m_model = nullptr;
    QList<RVTreeFolderItem *> m_roots; // owned
    std::shared_ptr<RVBackupFilter> m_filter;
    QDateTime m_snapshotDate;
    bool m_showDeletedFiles = false;
    QHash<QString, RVRestoreFolderItem *> m_contentsRequests;
    std::map<QString, PendingFile> m_versionRequests;
    std::deque<std::pair<QString, PendingFile>> m_versionQueue; // not sent yet
    QList<std::function<void()>> m_pendingChanges;      // answers waiting to go into the tree
    QList<RVTreeFolderItem *> m_openRoots;
    QTimer *m_flushTimer = nullptr;
    int m_sortColumn = 0; // by name until a header is clicked
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    bool m_childrenDescending = false;
    qsizetype m_shownRows = 0; // rows put into the tree since it was rebuilt
};
