/*
 * Shows backed-up folders and files as a tree with check boxes and fills it from daemon answers
 * that arrive later and in pieces. reloadTreeView makes new roots and asks for their contents;
 * onDirectoryContents and onVersions turn the answers into queued changes, which flush carries out
 * in short passes. A new tree is filled out of sight and replaces the earlier one in
 * showNewTreeWhenReady. Requests and queued changes hold plain folder pointers, so they have to be
 * dropped before the nodes they point to are deleted.
 */
#include "app/Views/Restore/RVRestoreFilesTreeViewController.h"

#include "app/Core/RVDaemonEvents.h"
#include "app/Core/RVAppStrings.h"
#include "app/Views/Restore/RVCheckOutlineView.h"
#include "app/Views/Restore/RVRestoreCheckRules.h"
#include "app/Views/Restore/RVRestoreFilterItem.h"
#include "app/Views/Restore/RVRestoreFolderItem.h"
#include "app/Views/Restore/RVRestoreTreeModel.h"
#include "app/Views/Restore/RVVersionRows.h"
#include "kit/Filters/RVBackupFilter.h"
#include "kit/Utils/NSRavloStringUtils.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {
constexpr int kAllItems = 15;
// The wait lets several answers gather, so that they go into the outline in one pass.
constexpr int kFlushMs = 150;
// The time is checked between changes, not within one, so a single change can overrun it; the
// slice size below limits by how much.
constexpr qint64 kFlushBudgetMs = 12;
constexpr size_t kSliceFiles = 250;
} // namespace

RVRestoreFilesTreeViewController::RVRestoreFilesTreeViewController(const RVRestoreSource &source, QWidget *parent)
    : QWidget(parent), m_source(source)
{
    setObjectName(QStringLiteral("restoreFilesTreeView"));
    using C = RVRestoreTreeModel::Column;
    m_model = new RVRestoreTreeModel({C::Name, C::Size, C::LastModified}, this);
    m_model->onNeedContents = [this](RVTreeFolderItem *item) {
        auto *node = dynamic_cast<RVRestoreFolderItem *>(item);
        // Files have no contents to ask for, so an empty list settles the matter.
        if (!node || node->isFile()) {
            item->setEmptyChildren();
            return;
        }
        item->setEmptyChildren();
        // Asked from inside the outline's own query: the request goes out from the event loop,
        // unless the tree the node belongs to was dropped meanwhile.
        QTimer::singleShot(0, this, [this, guard = QPointer<RVRestoreFilesTreeViewController>(this), item,
                                     trees = m_droppedTrees] {
            if (guard && trees == m_droppedTrees && m_model->indexForItem(item).isValid())
                requestContentOfFolderItem(item);
        });
    };
    m_model->onCheck = [this](RVTreeFolderItem *item, bool checked) { onUserCheck(item, checked); };
    m_view = new RVCheckOutlineView(this);
    m_view->setObjectName(QStringLiteral("filesOutlineView"));
    m_view->setModel(m_model);
    using K = RVTreeFolderItem::SortKey;
    m_view->setColumnSortKeys({K::Name, K::Size, K::Date}, 0); // by name until a header is clicked
    connect(m_view, &RVCheckOutlineView::sortChanged, this, [this](int column, K key, bool descending) {
        // Kept for childOrder, so that folders arriving later go in by the same direction. A sort
        // by size or date leaves it as it was.
        if (column == 0)
            m_childrenDescending = descending; // sub-folders follow the name order only
        m_model->beginChange();
        for (RVTreeFolderItem *root : std::as_const(m_roots))
            root->sortFilesInFolder(key, descending, true);
        m_model->endChange();
    });
    connect(m_view, &RVCheckOutlineView::previewRequested, this, &RVRestoreFilesTreeViewController::previewRequested);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // Stands in the empty outline until there is a tree to show.
    m_loading = new QLabel(RVAppStrings::text("Loading..."), m_view->viewport());
    m_loading->setObjectName(QStringLiteral("loadingLabel"));
    m_loading->setAlignment(Qt::AlignCenter);
    m_loading->setEnabled(false);
    m_loading->hide();
    // The layout on the viewport keeps the label centred when the outline changes its size.
    auto *loadingLayout = new QVBoxLayout(m_view->viewport());
    loadingLayout->addWidget(m_loading);

    m_flushTimer = new QTimer(this);
    m_flushTimer->setSingleShot(true);
    connect(m_flushTimer, &QTimer::timeout, this, &RVRestoreFilesTreeViewController::flush);

    RVDaemonEvents &events = RVDaemonEvents::sharedInstance();
    connect(&events, &RVDaemonEvents::directoryContentsNotification, this, &RVRestoreFilesTreeViewController::onDirectoryContents);
    connect(&events, &RVDaemonEvents::versionsNotification, this, &RVRestoreFilesTreeViewController::onVersions);
}

RVRestoreFilesTreeViewController::~RVRestoreFilesTreeViewController()
{
    close();
}

// The cast relies on reloadTreeView, which puts nothing but restore folder items into m_roots.
// While a new tree is being filled these are its roots, not those on show.
QList<RVRestoreFolderItem *> RVRestoreFilesTreeViewController::rootItems() const
{
    QList<RVRestoreFolderItem *> roots;
    for (RVTreeFolderItem *root : m_roots)
        roots.append(static_cast<RVRestoreFolderItem *>(root));
    return roots;
}

// Deletes both the tree on show and one still being filled. Queued changes go first because they
// point into these trees, and the model is emptied before the nodes are deleted so that it does
// not refer to freed ones. Running requests are not touched here, which is why abortAllRequests
// calls abortRequests beforehand.
void RVRestoreFilesTreeViewController::clearTree()
{
    m_pendingChanges.clear();
    m_openRoots.clear();
    m_answeredRoots.clear();
    m_shownRows = 0;
    m_flushTimer->stop();
    m_model->setRootItems({});
    ++m_droppedTrees;
    qDeleteAll(m_roots);
    m_roots.clear();
    qDeleteAll(m_earlierRoots);
    m_earlierRoots.clear();
    m_building = false;
    m_view->setEnabled(true);
    updateLoading();
}

void RVRestoreFilesTreeViewController::setWaitingForDates(bool waiting)
{
    m_waitingForDates = waiting;
    updateLoading();
}

bool RVRestoreFilesTreeViewController::showsLoading() const
{
    return !m_loading->isHidden();
}

void RVRestoreFilesTreeViewController::updateLoading()
{
    const bool nothingShown = m_model->rowCount() == 0;
    // The label needs an empty outline as well as something to wait for, so it does not cover a
    // tree that stays on show during a reload.
    m_loading->setVisible(nothingShown && (m_building || m_waitingForDates));
}

void RVRestoreFilesTreeViewController::abortAllRequests()
{
    abortRequests();
    clearTree();
}

// Drops the requests and their unused answers but leaves the nodes alone. Files waiting for their
// versions are freed along with their entries, and an answer that still comes in finds no id and
// is ignored.
void RVRestoreFilesTreeViewController::abortRequests()
{
    for (auto it = m_contentsRequests.cbegin(); it != m_contentsRequests.cend(); ++it)
        RVRestoreSource::abort(QStringLiteral("AbortDirectoryContentsRequest"), it.key());
    for (const auto &entry : m_versionRequests)
        RVRestoreSource::abort(QStringLiteral("AbortVersionsRequest"), entry.first);
    // Read before the table is cleared. The null folder with a count of 0 tells listeners that
    // nothing is being listed any more; version requests alone do not count as busy.
    const bool wasBusy = !m_contentsRequests.isEmpty();
    m_contentsRequests.clear();
    m_versionRequests.clear();
    m_versionQueue.clear();
    m_pendingChanges.clear(); // answers of what was asked; the nodes they hold go with them
    m_openRoots.clear();
    m_flushTimer->stop();
    if (wasBusy)
        Q_EMIT requestFinishedForFolderItem(nullptr, 0);
}

// Disconnecting first keeps further answers out while the tree is taken down. The destructor calls
// this in its body, while the members are still alive.
void RVRestoreFilesTreeViewController::close()
{
    if (!m_model)
        return;
    disconnect(&RVDaemonEvents::sharedInstance(), nullptr, this, nullptr);
    abortAllRequests();
}

// Notes the checked and open nodes by path, since the next tree has new nodes. Call it just before
// reloadTreeView, which otherwise clears what was noted. The notes then stay in use while the
// answers of the new tree arrive.
void RVRestoreFilesTreeViewController::keepStateForNextTree()
{
    m_keptOpen.clear();
    m_keptChecks.clear();
    QList<RVTreeFolderItem *> stack = m_building ? m_earlierRoots : m_roots; // the tree shown
    while (!stack.isEmpty()) {
        RVTreeFolderItem *n = stack.takeLast();
        auto *node = dynamic_cast<RVRestoreFolderItem *>(n);
        // Version rows are passed over together with whatever lies below them; their file has been
        // noted already.
        if (!node || RVRestoreCheckRules::isVersionRow(node))
            continue;
        const QString path = node->fullPath();
        m_keptChecks.insert(path, node->isSelected());
        // The check for a list comes first, so that the outline is asked only about folders that
        // have one.
        if (!node->isFile() && node->hasChildrenList() && m_view->isExpanded(m_model->indexForItem(node)))
            m_keptOpen.insert(path);
        stack += n->rawChildren();
        stack += n->rawFilesInFolder();
    }
    m_keepingState = true;
}

// Starts a new tree for the present filter while the one on show remains. A root takes its noted
// mark if keepStateForNextTree was called, and selectRoots otherwise.
void RVRestoreFilesTreeViewController::reloadTreeView(bool selectRoots)
{
    if (!m_keepingState) {
        m_keptOpen.clear();
        m_keptChecks.clear();
    }
    m_keepingState = false;
    // Must come before any root is deleted, since queued changes and requests point to folders
    // below the roots.
    abortRequests();
    // The tree shown stays until the new one is ready; a new tree still being filled is dropped.
    if (m_building) {
        ++m_droppedTrees;
        qDeleteAll(m_roots);
    } else {
        m_earlierRoots = m_roots;
    }
    m_roots.clear();
    m_answeredRoots.clear();
    m_shownRows = 0;
    QList<RVTreeFolderItem *> roots;
    const QString planId = m_source.isDevice() ? QString() : m_source.planId();
    // A filter with no child or one child is shown as the root folders of its group, which may be
    // several. No filter, or one with two or more children, gives a single root.
    if (m_filter && m_filter->children().size() < 2) {
        std::unique_ptr<RVRestoreFilterItem> group(RVRestoreFilterItem::itemForBackupPlanWithId(planId, m_filter));
        for (RVRestoreFolderItem *root : group->takeRootFolderItems()) {
            // The roots must be cut loose from the group, which is deleted at the end of this
            // block.
            root->setParent(nullptr);
            root->setIsDeleted(false);
            roots.append(root);
        }
    } else {
        roots.append(RVRestoreFolderItem::rootItemForBackupPlanWithId(planId, m_filter));
    }
    for (RVTreeFolderItem *root : roots) {
        root->setEmptyChildren();
        root->setEmptyFilesInFolder();
        root->setIsSelected(m_keptChecks.value(root->fullPath(), selectRoots));
        root->setShowDeletedFiles(m_showDeletedFiles);
    }
    // The roots and the flag are set before the requests go out, because the handling of the
    // answers relies on both.
    m_roots = roots;
    m_building = true;
    // An earlier tree is not to be worked on any more: what is checked there would be lost.
    m_view->setEnabled(m_earlierRoots.isEmpty());
    updateLoading();
    for (RVTreeFolderItem *root : roots)
        requestContentOfFolderItem(root);
}

// Swaps the trees once every new root has had a first answer. With two roots and one answer it
// returns, and flush calls it again in its next pass. Later batches and file slices may still be
// outstanding at the swap.
void RVRestoreFilesTreeViewController::showNewTreeWhenReady()
{
    if (!m_building)
        return;
    for (RVTreeFolderItem *root : std::as_const(m_roots))
        if (!m_answeredRoots.contains(root))
            return;
    m_building = false;
    // The model gets the new roots before the earlier ones are deleted, so that it does not point
    // to freed nodes in between.
    m_model->setRootItems(m_roots);
    ++m_droppedTrees;
    qDeleteAll(m_earlierRoots);
    m_earlierRoots.clear();
    m_view->setEnabled(true);
    for (RVTreeFolderItem *root : std::as_const(m_roots))
        m_view->expand(m_model->indexForItem(root));
    updateLoading();
}

void RVRestoreFilesTreeViewController::setShowDeletedFiles(bool show)
{
    // Remembered for nodes that arrive later; the loop below reaches those already in the tree.
    m_showDeletedFiles = show;
    m_model->beginChange();
    for (RVTreeFolderItem *root : std::as_const(m_roots))
        root->setShowDeletedFiles(show);
    m_model->endChange();
}

void RVRestoreFilesTreeViewController::requestContentOfFolderItem(RVTreeFolderItem *item)
{
    auto *folder = dynamic_cast<RVRestoreFolderItem *>(item);
    if (!folder)
        return;
    const QString id = NSRavloStringUtils::generateGUID();
    // Entered before the request goes out, because onDirectoryContents ignores unknown ids, and a
    // refusal ends there too.
    m_contentsRequests.insert(id, folder);
    Q_EMIT requestBeginForFolderItem(folder);
    QPointer<RVRestoreFilesTreeViewController> guard(this);
    // A refused listing ends like an empty one, so that the busy indicator stops.
    m_source.requestDirectoryContents(id, folder->fullPath(), m_filter, kAllItems, this, [this, id](const RVDaemonReply &) {
        onDirectoryContents(id, {}, {}, true);
    });
}

// Takes one batch of a listing. The answer is unpacked here, but the tree changes only when flush
// runs the queued changes. The id stays known until the last batch, so a folder can be filled by
// several calls.
void RVRestoreFilesTreeViewController::onDirectoryContents(const QString &requestId, const RVArray &files,
                                                           const RVArray &directories, bool isLastBatch)
{
    RVRestoreFolderItem *folder = m_contentsRequests.value(requestId);
    if (!folder)
        return;
    if (isLastBatch)
        m_contentsRequests.remove(requestId);
    // An item is deleted when the backup says so, whatever this computer holds: a backup opened
    // on a new computer shows its files as they were last backed up.
    std::vector<PendingFile> single;
    for (const QVariant &v : files) {
        const RVDictionary item = PlistValue::toDictionary(v);
        PendingFile pending;
        pending.file.reset(RVRestoreFolderItem::fromBrowseItem(item, folder, folder->backupPlanId(), folder->backupFilter(), true));
        pending.folder = folder;
        pending.file->setShowDeletedFiles(m_showDeletedFiles);
        // A file with several versions has to wait until its versions are known, since the chosen
        // moment decides what is shown; it reaches the tree by way of onVersions.
        if (pending.file->hasMultipleVersions())
            m_versionQueue.emplace_back(NSRavloStringUtils::generateGUID(), std::move(pending));
        else
            single.push_back(std::move(pending));
    }
    // Directories first, then the files in slices, so that putting one answer into the tree
    // never holds the window for long.
    m_pendingChanges.append([this, folder, directories] {
        QList<RVTreeFolderItem *> nodes;
        for (const QVariant &v : directories) {
            RVRestoreFolderItem *node = RVRestoreFolderItem::fromBrowseItem(PlistValue::toDictionary(v), folder,
                                                                            folder->backupPlanId(), folder->backupFilter(), false);
            // A noted mark wins; otherwise a new folder follows its parent, so what arrives below
            // a checked folder is checked as well.
            node->setIsSelected(m_keptChecks.value(node->fullPath(), folder->isSelected()));
            node->setShowDeletedFiles(m_showDeletedFiles);
            nodes.append(node);
        }
        m_shownRows += nodes.size();
        m_model->insertNodes(folder, nodes, true, childOrder());
        // Folders that were open before the backup changed open again.
        for (RVTreeFolderItem *node : std::as_const(nodes))
            if (m_keptOpen.contains(static_cast<RVRestoreFolderItem *>(node)->fullPath())) {
                // The contents are asked for at once, and flush opens the folder afterwards.
                node->setEmptyChildren();
                requestContentOfFolderItem(node);
                m_openRoots.append(node);
            }
        // An empty or refused answer passes here as well, so a root without contents does not keep
        // the new tree from being shown.
        if (m_roots.contains(folder)) {
            m_openRoots.append(folder);
            if (!m_answeredRoots.contains(folder))
                m_answeredRoots.append(folder);
        }
    });
    // The moment is fixed when the answer arrives, not when its changes run.
    const QDateTime moment = m_snapshotDate;
    const size_t count = single.size();
    // Rounds up: 600 files give (600 + 249) / 250 = 3 slices of 250, 250 and 100. With no files
    // there is still one slice, because the last slice is what marks the folder as loaded.
    const size_t slices = std::max<size_t>(1, (count + kSliceFiles - 1) / kSliceFiles);
    for (size_t n = 0; n < slices; ++n) {
        auto slice = std::make_shared<std::vector<PendingFile>>();
        for (size_t i = n * kSliceFiles; i < std::min(count, (n + 1) * kSliceFiles); ++i)
            slice->push_back(std::move(single[i]));
        const bool last = isLastBatch && n + 1 == slices;
        m_pendingChanges.append([this, folder, slice, moment, last] {
            // A file with one stored version needs no versions request: it is shown when it
            // was already there at the chosen moment.
            QList<RVTreeFolderItem *> nodes;
            for (PendingFile &pending : *slice) {
                // From here the file belongs to the tree or is deleted below. Files in slices that
                // never run are freed with their slice.
                RVRestoreFolderItem *file = pending.file.release();
                const QDateTime modified = file->lastModifiedDate();
                // A file modified exactly at the moment is kept, and so is one without a valid
                // date.
                if (moment.isValid() && modified.isValid() && modified > moment) {
                    delete file;
                    continue;
                }
                file->setIsSelected(m_keptChecks.value(file->fullPath(), folder->isSelected()));
                file->setEmptyChildren();
                file->setTarget(this);
                nodes.append(file);
            }
            m_shownRows += nodes.size();
            m_model->insertNodes(folder, nodes, false, fileOrder());
            if (last)
                folder->setIsLoaded(true);
        });
    }
    sendVersionRequests();
    scheduleFlush();
    // Sent when the last batch has arrived, which is before its rows are in the outline. The count
    // no longer includes this request, as its id was removed above.
    if (isLastBatch)
        Q_EMIT requestFinishedForFolderItem(folder, int(m_contentsRequests.size()));
}

// Keeps at most kVersionsBatch version requests running. onVersions calls it again after each
// answer, so the queue moves on as places become free.
void RVRestoreFilesTreeViewController::sendVersionRequests()
{
    while (!m_versionQueue.empty() && m_versionRequests.size() < size_t(kVersionsBatch)) {
        auto entry = std::move(m_versionQueue.front());
        m_versionQueue.pop_front();
        const QString id = entry.first;
        // The path is read before the entry is moved into the table of running requests.
        const QString path = entry.second.file->fullPath();
        m_versionRequests.emplace(id, std::move(entry.second));
        m_source.requestVersions(id, path, this, [this, id](const RVDaemonReply &) { onVersions(id, {}); });
    }
}

void RVRestoreFilesTreeViewController::onVersions(const QString &requestId, const RVArray &versions)
{
    auto it = m_versionRequests.find(requestId);
    if (it == m_versionRequests.end())
        return;
    // PendingFile is moved rather than copied, so a shared pointer carries it into the queued
    // change and frees the file if that change is dropped.
    auto pending = std::make_shared<PendingFile>(std::move(it->second));
    // Removing the entry makes room for the next request, which is sent at the end of this method.
    m_versionRequests.erase(it);
    const QDateTime moment = m_snapshotDate;
    m_pendingChanges.append([this, pending, versions, moment] {
        RVRestoreFolderItem *folder = pending->folder;
        RVRestoreFolderItem *file = nullptr;
        if (versions.isEmpty()) {
            // No list (refused or lost): the file as it was listed.
            file = pending->file.release();
            file->setIsSelected(folder->isSelected());
            file->setEmptyChildren();
            file->setTarget(this);
        } else if ((file = RVVersionRows::fileAtMoment(*pending->file, folder, versions, moment, this))) {
            file->setShowDeletedFiles(m_showDeletedFiles);
            file->setIsSelected(folder->isSelected());
        }
        // fileAtMoment can return null, and the file then gets no row.
        if (file) {
            ++m_shownRows;
            m_model->insertNodes(folder, {file}, false, fileOrder());
        }
    });
    sendVersionRequests();
    scheduleFlush();
}

void RVRestoreFilesTreeViewController::scheduleFlush()
{
    // The outline lays all its open rows out again after each pass that added rows, so a long
    // outline takes answers in fewer, larger passes.
    if (!m_flushTimer->isActive())
        m_flushTimer->start(kFlushMs + int(std::min<qsizetype>(m_shownRows, 20000) / 40));
}

void RVRestoreFilesTreeViewController::flush()
{
    // Answers go in as inserted rows, a slice at a time until the time for one pass is spent;
    // the rest follows once the window has had its turn.
    QElapsedTimer spent;
    spent.start();
    while (!m_pendingChanges.isEmpty() && spent.elapsed() < kFlushBudgetMs)
        m_pendingChanges.takeFirst()();
    // Comes before the opening of folders, because the nodes of a new tree have no place in the
    // model until the swap.
    showNewTreeWhenReady();

    // The top folders (and those open before a refresh) open as their contents arrive.
    if (!m_building) {
        // The list is emptied as it is taken, so a node is opened once for each time it was
        // entered. While a tree is still being filled the list waits.
        for (RVTreeFolderItem *node : std::exchange(m_openRoots, {})) {
            QList<RVTreeFolderItem *> chain;
            // The path is opened from the root down, as a folder opened inside a closed one would
            // stay out of sight.
            for (RVTreeFolderItem *n = node; n; n = n->parent())
                chain.prepend(n);
            for (RVTreeFolderItem *n : chain)
                m_view->expand(m_model->indexForItem(n));
        }
    }
    if (!m_pendingChanges.isEmpty())
        m_flushTimer->start(0);
}

RVRestoreTreeModel::LessThan RVRestoreFilesTreeViewController::fileOrder() const
{
    return m_view->fileOrder();
}

RVRestoreTreeModel::LessThan RVRestoreFilesTreeViewController::childOrder() const
{
    // The direction is copied, so the returned comparison keeps it even if the header is clicked
    // later.
    const bool descending = m_childrenDescending;
    return [descending](const RVTreeFolderItem *a, const RVTreeFolderItem *b) {
        return RVTreeFolderItem::isOrderedBefore(a, b, RVTreeFolderItem::SortKey::Name, descending);
    };
}

// The rules are applied first, so that listeners find the new marks in place. The second value of
// the unchecked signal is true when no root is checked any more.
void RVRestoreFilesTreeViewController::onUserCheck(RVTreeFolderItem *item, bool checked)
{
    RVRestoreCheckRules::userChecked(item, checked);
    if (checked) {
        Q_EMIT treeFolderItemWasChecked(item);
        return;
    }
    bool anyRoot = false;
    for (RVTreeFolderItem *root : std::as_const(m_roots))
        anyRoot = anyRoot || root->isSelected();
    Q_EMIT treeFolderItemWasUnchecked(item, !anyRoot);
}

// Passes the new mark of a file on to its version rows, as fileItemWasUnchecked does for a cleared
// one.
void RVRestoreFilesTreeViewController::fileItemWasChecked(RVTreeFolderItem *item)
{
    RVRestoreCheckRules::fileReaction(item, true);
}

void RVRestoreFilesTreeViewController::fileItemWasUnchecked(RVTreeFolderItem *item)
{
    RVRestoreCheckRules::fileReaction(item, false);
}

// Opens the folder and its ancestors without waiting for contents; rows that arrive later are put
// in by flush. A folder that already has a list is not asked for again.
void RVRestoreFilesTreeViewController::openFolderItem(RVRestoreFolderItem *folder)
{
    if (!folder || folder->isFile())
        return;
    if (!folder->hasChildrenList()) {
        folder->setEmptyChildren();
        requestContentOfFolderItem(folder);
    }
    QList<RVTreeFolderItem *> chain;
    for (RVTreeFolderItem *n = folder; n; n = n->parent())
        chain.prepend(n);
    for (RVTreeFolderItem *n : chain)
        m_view->expand(m_model->indexForItem(n));
}

// Searches depth first among the nodes already in m_roots, so a null result may just mean that the
// folder above has not been listed yet. Version rows are skipped, so the result is the file or
// folder itself.
RVRestoreFolderItem *RVRestoreFilesTreeViewController::itemForPath(const QString &path) const
{
    for (RVTreeFolderItem *root : m_roots) {
        QList<RVTreeFolderItem *> stack{root};
        while (!stack.isEmpty()) {
            RVTreeFolderItem *n = stack.takeLast();
            auto *node = dynamic_cast<RVRestoreFolderItem *>(n);
            if (node && node->fullPath() == path && !RVRestoreCheckRules::isVersionRow(node))
                return node;
            stack += n->rawChildren();
            stack += n->rawFilesInFolder();
        }
    }
    return nullptr;
}
