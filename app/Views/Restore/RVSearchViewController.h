#pragma once
// Backed-up files found by name, under one row for the plan, with their folder, size and date,
// and their stored versions as rows that are chosen one at a time. The search runs in the
// daemon and comes back in batches; it is reported finished with its last batch (the versions
// of a result are asked for only when its row is opened, and never hold the search up).

#include "app/Views/Restore/RVRestoreSource.h"
#include "app/Views/Restore/RVRestoreFolderItem.h"
#include "app/Views/Restore/RVTreeFolderItem.h"

#include <QHash>
#include <QWidget>

#include <memory>

class RVBackupPlanInfo;
class RVCheckOutlineView;
class RVRestoreBackupPlanItem;
class RVRestoreFolderItem;
class RVRestoreTreeModel;

class RVSearchViewController : public QWidget, public RVTreeFolderItemTarget {
    Q_OBJECT
public:
    RVSearchViewController(const RVRestoreSource &source, std::shared_ptr<RVBackupPlanInfo> plan, QWidget *parent = nullptr);
    ~RVSearchViewController() override;

    // Starts a new search (the running one is aborted); deleted files too when asked.
    void searchForKeyword(const QString &keyword, bool showDeletedFiles);
    void close();
    bool isSearching() const { return !m_searchRequest.isEmpty(); }
    const QString &lastSearchKeyword() const { return m_lastSearchKeyword; }

    RVRestoreBackupPlanItem *rootItem() const { return m_planItem.get(); }
    RVCheckOutlineView *outlineView() const { return m_view; }
    RVRestoreTreeModel *model() const { return m_model; }

    void fileItemWasChecked(RVTreeFolderItem *item) override;
    void fileItemWasUnchecked(RVTreeFolderItem *item) override;

Q_SIGNALS:
    void searchRequestBegin();
    void searchRequestEnd();
    void previewRequested(const QList<RVRestoreFolderItem *> &items);

private:
    void onResults(const QString &requestId, const RVArray &files, bool isLastBatch);
    void onVersions(const QString &requestId, const RVArray &versions);
    void requestVersions(RVRestoreFolderItem *result);
    void endSearch();
    // Results waiting go into the outline together: it lays all its rows out again after each
    // pass that adds rows, so a long list takes them in fewer, larger passes.
    void scheduleInsert();
    void insertPending();
    void dropPending();

    RVRestoreSource m_source;
    std::shared_ptr<RVBackupPlanInfo> m_plan;
    std::unique_ptr<RVRestoreBackupPlanItem> m_planItem;
    quint64 m_searches = 0; // searches begun: work queued for earlier results is skipped
    RVCheckOutlineView *m_view = nullptr;
    RVRestoreTreeModel *m_model = nullptr;
    QString m_searchRequest;
    QString m_lastSearchKeyword;
    QHash<QString, RVRestoreFolderItem *> m_versionRequests;
    QList<RVTreeFolderItem *> m_pendingResults; // owned until inserted
    bool m_lastBatchArrived = false;
    class QTimer *m_insertTimer = nullptr;
};
