/*
 * Runs one keyword search at a time and shows its results as files under a single plan row. Each
 * search gets a fresh request id; batches and the final reply are matched against it, turned into
 * nodes that wait in m_pendingResults, and moved into the model by a single-shot timer. Versions
 * take a separate path: opening a result queues a request, and its answer finds the row through
 * m_versionRequests. The plan item owns the inserted results, so the model, the waiting list and
 * the version requests must let go of them before that item is replaced.
 */
#include "app/Views/Restore/RVSearchViewController.h"

#include "app/Core/RVDaemonEvents.h"
#include "app/Views/Restore/RVCheckOutlineView.h"
#include "app/Views/Restore/RVRestoreBackupPlanItem.h"
#include "app/Views/Restore/RVRestoreCheckRules.h"
#include "app/Views/Restore/RVRestoreFolderItem.h"
#include "app/Views/Restore/RVRestoreTreeModel.h"
#include "app/Views/Restore/RVVersionRows.h"
#include "kit/Utils/NSRavloStringUtils.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

RVSearchViewController::RVSearchViewController(const RVRestoreSource &source, std::shared_ptr<RVBackupPlanInfo> plan,
                                               QWidget *parent)
    : QWidget(parent), m_source(source), m_plan(std::move(plan))
{
    setObjectName(QStringLiteral("searchView"));
    using C = RVRestoreTreeModel::Column;
    m_model = new RVRestoreTreeModel({C::Name, C::Location, C::Size, C::LastModified}, this);
    m_model->isTextOnly = [](RVTreeFolderItem *item) { return dynamic_cast<RVRestoreBackupPlanItem *>(item) != nullptr; };
    m_model->nameForItem = [](RVTreeFolderItem *item) -> QString {
        if (dynamic_cast<RVRestoreBackupPlanItem *>(item))
            return item->relativePath();
        if (RVRestoreCheckRules::isVersionRow(item))
            return static_cast<RVRestoreFolderItem *>(item)->versionName();
        return RVTreeFolderItem::lastPathComponent(item->displayName());
    };
    // A result's versions are asked for when its row is opened, not when it is shown.
    m_model->listsOnOpening = [](RVTreeFolderItem *item) {
        auto *result = dynamic_cast<RVRestoreFolderItem *>(item);
        return result && result->hasMultipleVersions() && !RVRestoreCheckRules::isVersionRow(result);
    };
    m_model->onNeedContents = [this](RVTreeFolderItem *item) {
        const bool versions = m_model->listsOnOpening(item);
        // An empty list marks the node as loaded, so a plain node needs nothing more and a result
        // with versions stands empty until onVersions() fills it.
        item->setEmptyChildren();
        if (versions)
            QTimer::singleShot(0, this, [this, result = static_cast<RVRestoreFolderItem *>(item),
                                         guard = QPointer<RVSearchViewController>(this), searches = m_searches] {
                // The order of the tests matters: after a new search `result` points at a deleted
                // node, so the search number is compared before the pointer is handed to the
                // model.
                if (guard && searches == m_searches && m_model->indexForItem(result).isValid())
                    requestVersions(result);
            });
    };
    m_model->onCheck = [this](RVTreeFolderItem *item, bool checked) {
        RVRestoreCheckRules::userChecked(item, checked);
    };
    m_view = new RVCheckOutlineView(this);
    m_view->setObjectName(QStringLiteral("searchOutlineView"));
    m_view->setModel(m_model);
    using K = RVTreeFolderItem::SortKey;
    m_view->setColumnSortKeys({K::Name, K::FullPath, K::Size, K::Date}, -1); // as they come until a header is clicked
    connect(m_view, &RVCheckOutlineView::sortChanged, this, [this](int, K key, bool descending) {
        // No plan row exists before the first search. Batches that arrive after a sort take the
        // same order through fileOrder() in insertPending().
        if (!m_planItem)
            return;
        m_model->beginChange();
        m_planItem->sortFilesInFolder(key, descending, false);
        m_model->endChange();
    });
    connect(m_view, &RVCheckOutlineView::previewRequested, this, &RVSearchViewController::previewRequested);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    m_insertTimer = new QTimer(this);
    m_insertTimer->setSingleShot(true);
    connect(m_insertTimer, &QTimer::timeout, this, &RVSearchViewController::insertPending);

    RVDaemonEvents &events = RVDaemonEvents::sharedInstance();
    connect(&events, &RVDaemonEvents::searchResultsNotification, this, &RVSearchViewController::onResults);
    connect(&events, &RVDaemonEvents::versionsNotification, this, &RVSearchViewController::onVersions);
}

RVSearchViewController::~RVSearchViewController()
{
    // The rows leave the model while the plan item still exists. Members are destroyed after this
    // body and child objects such as the model later still, so the model would otherwise be left
    // with pointers to deleted nodes.
    close();
    m_model->setRootItems({});
}

void RVSearchViewController::dropPending()
{
    m_insertTimer->stop();
    // Waiting results name the plan item as parent but are not in its lists yet, so nothing else
    // would delete them.
    qDeleteAll(m_pendingResults);
    m_pendingResults.clear();
    // Left set, this would end the next search at its first insert.
    m_lastBatchArrived = false;
}

void RVSearchViewController::close()
{
    // The id is empty once a search has ended, so only a running one is aborted. An aborted search
    // does not emit searchRequestEnd().
    if (!m_searchRequest.isEmpty())
        RVRestoreSource::abort(QStringLiteral("AbortSearchRequest"), m_searchRequest);
    for (auto it = m_versionRequests.cbegin(); it != m_versionRequests.cend(); ++it)
        RVRestoreSource::abort(QStringLiteral("AbortVersionsRequest"), it.key());
    // With the ids forgotten, late answers fall through: onVersions() finds no row and onResults()
    // sees an id that does not match.
    m_versionRequests.clear();
    m_searchRequest.clear();
    dropPending();
}

void RVSearchViewController::searchForKeyword(const QString &keyword, bool showDeletedFiles)
{
    m_lastSearchKeyword = keyword;
    close();
    // Made after close(), which clears the id.
    m_searchRequest = NSRavloStringUtils::generateGUID();
    // The model drops the old plan row before reset() below deletes it together with its results.
    m_model->setRootItems({});
    ++m_searches; // the earlier results are deleted now
    m_planItem.reset(RVRestoreBackupPlanItem::itemForBackupPlan(m_plan, false));
    // The row is set to show deleted files whatever the caller asked for; showDeletedFiles only
    // changes what is requested from the source.
    m_planItem->setShowDeletedFiles(true);
    m_planItem->setEmptyChildren();
    m_model->setRootItems({m_planItem.get()});
    Q_EMIT searchRequestBegin();
    const QString id = m_searchRequest;
    // The callback keeps its own copy of the id, so the reply to an aborted search is ignored even
    // after m_searchRequest has changed. It counts as an empty last batch, which ends the search
    // even if no notification was marked as the last.
    m_source.search(id, keyword, showDeletedFiles ? 15 : 10, this, [this, id](const RVDaemonReply &) {
        onResults(id, {}, true);
    });
}

void RVSearchViewController::onResults(const QString &requestId, const RVArray &files, bool isLastBatch)
{
    // An empty id is refused on its own, since it would equal m_searchRequest while no search
    // runs.
    if (requestId.isEmpty() || requestId != m_searchRequest || !m_planItem)
        return;
    for (const QVariant &v : files) {
        const RVDictionary item = PlistValue::toDictionary(v);
        // Path "/a/b" and Name "c.txt" give "/a/b/c.txt", which becomes the result's own path
        // under the plan row.
        const QString path = RVTreeFolderItem::appendPathComponent(PlistValue::toString(item.value(QStringLiteral("Path"))),
                                                                   PlistValue::toString(item.value(QStringLiteral("Name"))));
        // A temporary item reads the dictionary; its values are copied to the real result and it
        // is deleted at the end of the pass.
        std::unique_ptr<RVRestoreFolderItem> listed(
            RVRestoreFolderItem::fromBrowseItem(item, nullptr, m_source.planId(), nullptr, true));
        auto *result = new RVRestoreFolderItem(path, m_planItem.get(), m_source.planId(), true, nullptr);
        result->setIsFile(true);
        result->setHasMultipleVersions(listed->hasMultipleVersions());
        result->setIsDeleted(listed->isDeleted());
        result->setSizeInBytes(listed->sizeInBytes());
        result->setLastModifiedDate(listed->lastModifiedDate());
        result->setShowDeletedFiles(true);
        // A node starts with its parent's mark, so results would arrive checked under a checked
        // plan. Clearing it before setTarget() keeps this view from being told.
        result->setIsSelected(false);
        if (m_source.isDevice() && item.contains(QStringLiteral("OriginalName")))
            result->setDisplayName(RVTreeFolderItem::appendPathComponent(
                PlistValue::toString(item.value(QStringLiteral("Path"))), PlistValue::toString(item.value(QStringLiteral("OriginalName")))));
        // A result with several versions keeps its list unset, which reads as not loaded, so that
        // opening it asks for them.
        if (!result->hasMultipleVersions())
            result->setEmptyChildren();
        result->setTarget(this);
        m_pendingResults.append(result);
    }
    // Once set, the mark stays until the insert: a further batch without it must not undo it.
    m_lastBatchArrived = m_lastBatchArrived || isLastBatch;
    scheduleInsert();
}

void RVSearchViewController::scheduleInsert()
{
    // A running timer is left alone; restarting it for each batch would put the insert off for as
    // long as batches keep coming.
    if (m_insertTimer->isActive())
        return;
    // The results already in (not the rows shown: counting those lays the whole list out again,
    // and every new result marks it to be laid out).
    const qsizetype shown = m_planItem ? m_planItem->rawFilesInFolder().size() : 0;
    // The wait grows with the list: 100 ms when it is empty, 200 ms at 4000 results, and 600 ms
    // from 20000 on. A last batch meeting an empty list goes in without a wait.
    m_insertTimer->start(m_lastBatchArrived && shown == 0 ? 0 : 100 + int(std::min<qsizetype>(shown, 20000) / 40));
}

void RVSearchViewController::insertPending()
{
    if (!m_planItem)
        return;
    // Emptying the waiting list hands the nodes over to the plan item, so dropPending() cannot
    // delete them a second time. The list may be empty when only the end was reported.
    const QList<RVTreeFolderItem *> results = std::exchange(m_pendingResults, {});
    // Each batch goes in as inserted rows, in the order the header shows (as they come without one).
    m_model->insertNodes(m_planItem.get(), results, false, m_view->fileOrder());
    if (!m_view->isExpanded(m_model->indexForItem(m_planItem.get())))
        m_view->expand(m_model->indexForItem(m_planItem.get()));
    // The end is reported after the rows are in, so listeners find the complete list.
    if (m_lastBatchArrived) {
        m_lastBatchArrived = false;
        endSearch();
    }
}

void RVSearchViewController::endSearch()
{
    // Cleared before the signal, so isSearching() is already false in the slots and a later reply
    // with the same id cannot end the search twice.
    m_searchRequest.clear();
    Q_EMIT searchRequestEnd();
}

void RVSearchViewController::requestVersions(RVRestoreFolderItem *result)
{
    const QString id = NSRavloStringUtils::generateGUID();
    // Registered before the request goes out, so an answer always finds its row.
    m_versionRequests.insert(id, result);
    // The reply drops the entry if no versions came; after onVersions() has taken it, the removal
    // does nothing.
    m_source.requestVersions(id, result->fullPath(), this, [this, id](const RVDaemonReply &) { m_versionRequests.remove(id); });
}

void RVSearchViewController::onVersions(const QString &requestId, const RVArray &versions)
{
    // Taking the entry means an id is answered once; an unknown id gives null.
    RVRestoreFolderItem *result = m_versionRequests.take(requestId);
    if (!result)
        return;
    m_model->beginChange();
    RVVersionRows::addVersionRows(result, versions);
    // The version rows arrive unchecked, so for a checked result the rules are run again now that
    // the rows exist.
    if (result->isSelected())
        RVRestoreCheckRules::fileReaction(result, true);
    m_model->endChange();
}

void RVSearchViewController::fileItemWasChecked(RVTreeFolderItem *item)
{
    RVRestoreCheckRules::fileReaction(item, true);
}

void RVSearchViewController::fileItemWasUnchecked(RVTreeFolderItem *item)
{
    RVRestoreCheckRules::fileReaction(item, false);
}
