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
#include <QSet>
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
    // Rebuilds the tree from its top folders, all checked when `selectRoots`. The tree shown
    // stays (locked) until the new one has the first answer for each top folder; with none
    // shown, "Loading..." stands in the outline meanwhile.
    void reloadTreeView(bool selectRoots);
    // The next tree built (after the backup changed while the window is open) opens again the
    // folders open now and keeps what is checked, as far as the same paths are in it.
    void keepStateForNextTree();
    // Says "Loading..." in an empty outline while the backup days are still being fetched.
    void setWaitingForDates(bool waiting);
    // True while "Loading..." stands in the outline.
    bool showsLoading() const;
    // True while the tree shown is an earlier one, kept until the new one is ready.
    bool showsEarlierTree() const { return !m_earlierRoots.isEmpty(); }
    void setShowDeletedFiles(bool show);
    bool showDeletedFiles() const { return m_showDeletedFiles; }
    // Drops every pending request at the daemon, and the tree.
    void abortAllRequests();
    // Drops every pending request at the daemon; the tree shown stays.
    void abortRequests();
    void close();

    QList<RVRestoreFolderItem *> rootItems() const;
    RVCheckOutlineView *outlineView() const { return m_view; }
    RVRestoreTreeModel *model() const { return m_model; }
    // Questions not answered yet, and answers not yet put into the tree: 0 once the tree shows all it was told.
    int pendingRequests() const
    {
        return int(m_contentsRequests.size()) + int(m_versionRequests.size() + m_versionQueue.size()) + int(m_pendingChanges.size());
    }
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
    // The new tree takes the earlier one's place once every top folder had its first answer.
    void showNewTreeWhenReady();
    void updateLoading();
    // Where new files and sub-folders go: the order the header shows.
    RVRestoreTreeModel::LessThan fileOrder() const;
    RVRestoreTreeModel::LessThan childOrder() const;

    RVRestoreSource m_source;
    RVCheckOutlineView *m_view = nullptr;
    RVRestoreTreeModel *m_model = nullptr;
    QList<RVTreeFolderItem *> m_roots; // owned
    QList<RVTreeFolderItem *> m_earlierRoots; // owned: shown while m_roots are being filled
    QList<RVTreeFolderItem *> m_answeredRoots; // top folders whose first answer is in the tree
    bool m_building = false; // m_roots not shown yet
    quint64 m_droppedTrees = 0; // counts the trees deleted, so that late work for their nodes is skipped
    bool m_waitingForDates = false;
    class QLabel *m_loading = nullptr;
    std::shared_ptr<RVBackupFilter> m_filter;
    QDateTime m_snapshotDate;
    bool m_showDeletedFiles = false;
    QHash<QString, RVRestoreFolderItem *> m_contentsRequests;
    std::map<QString, PendingFile> m_versionRequests;
    std::deque<std::pair<QString, PendingFile>> m_versionQueue; // not sent yet
    QList<std::function<void()>> m_pendingChanges;      // answers waiting to go into the tree
    QList<RVTreeFolderItem *> m_openRoots;
    // Kept from the tree before (keepStateForNextTree): folders to open, checks by path.
    QSet<QString> m_keptOpen;
    QHash<QString, bool> m_keptChecks;
    bool m_keepingState = false;
    QTimer *m_flushTimer = nullptr;
    bool m_childrenDescending = false;
    qsizetype m_shownRows = 0; // rows put into the tree since it was rebuilt
};
