/*
 * Answers browse questions, namely folder contents, versions, searches and backup days, from a
 * plan's catalog or from the version lists stored on a destination. A request enters through
 * queueBrowse, is advanced step by step by the browse thread through runBrowsePass, and stays
 * queued until a step reports its last batch. Listing, search and backup-day answers go into
 * caches that notificationsTimerCallback empties in pieces, while version answers go straight to
 * the client. Positions, pending folders and collected days live in the request itself, so a later
 * step resumes where the previous one stopped. The queues, the caches and the table of requesters
 * have separate locks, and reading a catalog or destination happens with none of them held.
 */
#include "daemon/restore/RVRestoreManager.h"

#include "daemon/BackupPlan/BackupDB/RVBackupDBDirectoryIterator.h"
#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"
#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "daemon/DirectoryMapping/RVDirectoryMapping.h"
#include "daemon/server/RVClientProxy.h"
#include "kit/DirScanner/RVFSAttributesUtils.h"
#include "kit/Filters/RVBackupFilterItem.h"
#include "kit/Utils/RVPathUtils.h"
#include "kit/Utils/RVUserAccounts.h"
#include "kit/Utils/crc64.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/info/RVException.h"
#include "kit/info/RVInfoObject.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"
#include "platform/files/RVFileName.h"

#include <QTimeZone>

#include <chrono>

namespace {

// Every bit is set, so the attribute mask handed to the table query in browseSnapshots names no
// bit to leave out.
constexpr uint32_t kAllAttributes = 0xFFFFFFFFu;

// The offset is added before scaling to milliseconds, so fractions of a second survive down to the
// millisecond and the cast cuts off the rest: 1.2345 seconds lands 1234 ms after the reference
// date.
QDateTime dateFromAbsoluteTime(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(qint64((seconds + double(RVSeconds1970To2001)) * 1000.0), Qt::UTC);
}

// Shared by folder listings and search results. `path` is null for a listing, where the client
// already knows the folder it asked about, and set for a search, whose hits come from many
// folders.
RVDictionary fileDictionary(const RVFileItem &item, const QString *path)
{
    RVDictionary dict;
    dict.insert(QLatin1String(RVDirectoryContentsFSItemNameKey), item.name());
    if (!item.originalName().isEmpty())
        dict.insert(QLatin1String(RVDirectoryContentsFSItemOriginalNameKey), item.originalName());
    // A bit set: 4 is present for every file, 1 is added for several versions and 2 for a deleted
    // file. A deleted file with several versions gives 7, a plain one 4. Folder entries never
    // carry the 4, which tells the two apart.
    int properties = 4;
    if (item.hasMultipleVersions())
        properties |= 1;
    if (item.isDeleted())
        properties |= 2;
    dict.insert(QLatin1String(RVDirectoryContentsFSItemPropertiesKey), properties);
    if (path && !path->isEmpty())
        dict.insert(QLatin1String(RVDirectoryContentsFSItemPathKey), *path);
    dict.insert(QLatin1String(RVDirectoryContentsFSItemSizeKey), PlistValue::fromUInt64(item.size()));
    // Zero counts as no known date. The key is left out then, because converting zero would show
    // the reference date as if it were real.
    if (item.lastModifiedDate() != 0)
        dict.insert(QLatin1String(RVDirectoryContentsFSItemLastModifiedDateKey), dateFromAbsoluteTime(item.lastModifiedDate()));
    return dict;
}

// A browse question of `kind` from `requester`, about the plan `planId` or, without one, about the
// registered destination `handle`.
RVBrowseRequestPtr browseRequest(RVBrowseKind kind, const RVRestoreRequester &requester, const QString &requestId,
                                 const QString &planId, const QString &handle)
{
    // Callers fill in either the plan or the handle and leave the other empty. The browse steps
    // look at backupPlanId first and turn to the destination only when it is empty, so a request
    // must not rely on both.
    auto request = std::make_shared<RVBrowseRequest>();
    request->kind = kind;
    request->id = requestId;
    request->backupPlanId = planId;
    request->destinationDevice = handle;
    request->requester = requester;
    return request;
}

// Loads the version list stored at `storedPath` (of the source file `sourcePath`) into `list`;
// false, logged, when it cannot be read nor rebuilt.
bool readVersionList(RVFileMetaContent &list, const std::shared_ptr<RVDeviceFileManagement> &fileManager,
                     const QString &storedPath, const QString &sourcePath, bool isSecure)
{
    // The caller's list object is reused from file to file, so its file manager and path have to
    // be set before each read. After a false return its contents must not be used, since they may
    // belong to an earlier file.
    list.setDeviceFileManager(fileManager);
    list.setPath(storedPath);
    try {
        // The source path is needed for the rebuild, and for a plan it differs from the stored
        // path. Only RVException is turned into false; another exception passes on to the caller
        // and ends its whole step.
        list.readOrRebuild(sourcePath, isSecure);
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
        return false;
    }
    return true;
}

// Cuts the first `chunk` entries off `items`, leaves the remainder in it and says through `rest`
// whether anything remains. With 1200 entries and a chunk of 500, three calls give 500, 500 and
// 200, and `rest` is true, true, false. Exactly 500 entries leave no rest, and an empty array
// gives an empty head.
RVArray takeChunk(RVArray &items, int chunk, bool &rest)
{
    rest = items.size() > chunk;
    RVArray head = items.mid(0, chunk);
    items = items.mid(head.size());
    return head;
}

} // namespace

// ---- item dictionaries -----------------------------------------------------------------

RVArray RVRestoreManager::notifInfoFromFileItems(const std::vector<std::shared_ptr<RVFileItem>> &items,
                                                 const QString &parentPath, const RVBackupFilterPtr &filter)
{
    RVArray out;
    for (const auto &item : items) {
        if (!item)
            continue;
        // The filter judges an item together with its folder, which the item alone does not carry.
        // Any verdict other than RVFilterInclude drops the file, so an undecided one is not shown.
        if (filter && filter->acceptsItem(RVBackupFilterItem::backupFilterItemWithFile(*item, parentPath)) != RVFilterInclude)
            continue;
        out.append(fileDictionary(*item, nullptr));
    }
    return out;
}

// Folders go through mayScanFolder instead of acceptsItem: what counts is whether the filter lets
// a scan enter the folder, since files it accepts may lie further down.
RVArray RVRestoreManager::notifInfoFromDirItems(const std::vector<std::shared_ptr<RVDirectoryItem>> &items,
                                                const QString &parentPath, const RVBackupFilterPtr &filter)
{
    RVArray out;
    for (const auto &item : items) {
        if (!item)
            continue;
        if (filter
            && filter->mayScanFolder(RVBackupFilterItem::backupFilterItemWithDirectory(*item, parentPath), false) != RVFilterInclude)
            continue;
        RVDictionary dict;
        dict.insert(QLatin1String(RVDirectoryContentsFSItemNameKey), item->name());
        // Uses the same deleted bit as the file entries, without the 4 that marks a file.
        dict.insert(QLatin1String(RVDirectoryContentsFSItemPropertiesKey), item->isDeleted() ? 2 : 0);
        out.append(dict);
    }
    return out;
}

// Gives the entry its folder as well, unless that path is empty, in which case fileDictionary
// leaves the key out.
RVDictionary RVRestoreManager::searchNotifInfoFromFileItem(const RVFileItem &item, const QString &parentPath)
{
    return fileDictionary(item, &parentPath);
}

// ---- synchronous folder names ----------------------------------------------------------

QStringList RVRestoreManager::directoriesFromDirectory(const RVRestoreRequester &requester, const QString &path,
                                                       const QString &planId)
{
    QStringList names;
    const auto plan = planFor(requester, planId);
    if (!plan || !plan->dbManager())
        return names;
    const auto db = plan->dbManager();
    // The catalog finds children by their parent's id, which is the CRC-64 of the encoded folder
    // path. The path must therefore be spelled and encoded as it was when the catalog was written;
    // a different spelling gives another id and finds nothing.
    const uint64_t parentId = crc_64(RVFileName::encode(path));
    try {
        // Existing folders come first, then deleted ones, with a limit of 2000 asked of each
        // table. If the second query fails, the names from the first are still returned.
        for (const auto &table : {std::static_pointer_cast<RVFSItemTable>(db->directoriesTable()),
                                  std::static_pointer_cast<RVFSItemTable>(db->deletedDirectoriesTable())})
            for (const RVFSItemPtr &item : db->getFSItemsFromTable_havingParentId(table, parentId, kBatchLimit))
                names.append(item->name());
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
    }
    return names;
}

QStringList RVRestoreManager::directoriesFromDirectory_forDestinationDevice(const RVRestoreRequester &requester,
                                                                            const QString &path, const QString &handle)
{
    // This runs on the caller's thread and asks the destination directly, so the caller waits for
    // it. An unknown or forbidden handle gives the same empty list as a folder without subfolders.
    const auto device = deviceFor(requester, handle);
    return device ? device->fileManager->directoriesAtPath(path) : QStringList();
}

// ---- queueing and aborts ---------------------------------------------------------------

void RVRestoreManager::queueBrowse(const RVBrowseRequestPtr &request)
{
    {
        // Known before the request can be answered: an answer is sent as soon as it is ready.
        std::lock_guard lock(m_requestersLock);
        // The entry outlives the request in the queue, because cached answers may still be going
        // out after the last step. The notification tick removes it together with the last piece.
        m_cacheRequesters.insert(request->id, request->requester);
    }
    {
        // Taken only after the requesters' lock has been released, so the two are not nested here.
        // The kind alone picks the queue, and the steps later rely on every entry of a queue being
        // of its kind.
        std::lock_guard lock(m_browseLock);
        switch (request->kind) {
        case RVBrowseKind::DirectoryContents:
            m_dirContentsRequests.push_back(request);
            break;
        case RVBrowseKind::Versions:
            m_fetchVersionsRequests.push_back(request);
            break;
        case RVBrowseKind::Search:
            m_searchRequests.push_back(request);
            break;
        case RVBrowseKind::Snapshots:
            m_fetchSnapshotsRequests.push_back(request);
            break;
        }
    }
    // Comes after the push, so that a browse thread roused by it finds the request in its queue.
    wake();
}

void RVRestoreManager::requestDirectoryContents(const RVRestoreRequester &requester, const QString &requestId,
                                                const QString &path, const QString &planId,
                                                const RVBackupFilterPtr &filter, int options)
{
    auto request = browseRequest(RVBrowseKind::DirectoryContents, requester, requestId, planId, {});
    request->path = path;
    request->filter = filter;
    // Passed on to the catalog iterator when the first step creates it; changing it after that
    // would have no effect.
    request->options = options;
    queueBrowse(request);
}

void RVRestoreManager::requestDirectoryContents_forDestinationDevice(const RVRestoreRequester &requester,
                                                                     const QString &requestId, const QString &path,
                                                                     const QString &handle,
                                                                     const RVBackupFilterPtr &filter, int)
{
    // A destination's folders are listed as they are: the options (which tables) are the catalog's.
    auto request = browseRequest(RVBrowseKind::DirectoryContents, requester, requestId, {}, handle);
    request->path = path;
    request->filter = filter;
    queueBrowse(request);
}

void RVRestoreManager::requestVersions(const RVRestoreRequester &requester, const QString &requestId,
                                       const QString &path, const QString &planId)
{
    auto request = browseRequest(RVBrowseKind::Versions, requester, requestId, planId, {});
    request->path = path;
    queueBrowse(request);
}

void RVRestoreManager::requestVersions_forDestinationDevice(const RVRestoreRequester &requester,
                                                            const QString &requestId, const QString &path,
                                                            const QString &handle)
{
    auto request = browseRequest(RVBrowseKind::Versions, requester, requestId, {}, handle);
    request->path = path;
    queueBrowse(request);
}

// For a plan, `options` picks the tables: 2 searches the existing files, 1 the deleted ones and 3
// both. With neither bit set the search ends at once with an empty last answer.
void RVRestoreManager::search(const RVRestoreRequester &requester, const QString &requestId, const QString &keyword,
                              const QString &planId, int options)
{
    auto request = browseRequest(RVBrowseKind::Search, requester, requestId, planId, {});
    request->keyword = keyword;
    request->options = options;
    queueBrowse(request);
}

void RVRestoreManager::search_forDestinationDevice(const RVRestoreRequester &requester, const QString &requestId,
                                                   const QString &keyword, const QString &handle, int options)
{
    auto request = browseRequest(RVBrowseKind::Search, requester, requestId, {}, handle);
    request->keyword = keyword;
    request->options = options;
    queueBrowse(request);
}

// The filter also decides how the answer is found: without one, a plan that already keeps its list
// of days answers from it, while a filtered question has to read the version lists.
void RVRestoreManager::requestSnapshots(const RVRestoreRequester &requester, const QString &requestId,
                                        const QString &planId, const RVBackupFilterPtr &filter)
{
    auto request = browseRequest(RVBrowseKind::Snapshots, requester, requestId, planId, {});
    request->filter = filter;
    queueBrowse(request);
}

void RVRestoreManager::requestSnapshots_forDestinationDevice(const RVRestoreRequester &requester,
                                                             const QString &requestId, const QString &handle,
                                                             const RVBackupFilterPtr &filter)
{
    auto request = browseRequest(RVBrowseKind::Snapshots, requester, requestId, {}, handle);
    request->filter = filter;
    queueBrowse(request);
}

// Aborting only marks the queued request, because the browse thread may be in the middle of a step
// with it; that thread takes it off the queue later. Answers already cached for the id are dropped
// here so that they are not sent.
void RVRestoreManager::abortBrowse(const RVRestoreRequester &requester, const QString &requestId, RVBrowseKind kind)
{
    {
        std::lock_guard lock(m_browseLock);
        // The mark is set only for a privileged requester or one with the request's own uid. An id
        // that matches nothing is passed over silently.
        for (auto *queue : {&m_dirContentsRequests, &m_fetchVersionsRequests, &m_searchRequests, &m_fetchSnapshotsRequests})
            for (const RVBrowseRequestPtr &request : *queue)
                if (request->kind == kind && request->id == requestId
                    && (requester.isPrivileged() || request->requester.uid == requester.uid))
                    request->isAborted = true;
    }
    // Version answers have no cache: they are sent as soon as they are read, so there is nothing
    // to clear for them.
    Cache *cache = kind == RVBrowseKind::DirectoryContents ? &m_directoryContentsCache
                   : kind == RVBrowseKind::Search          ? &m_searchResultsCache
                   : kind == RVBrowseKind::Snapshots       ? &m_fetchSnapshotsResultsCache
                                                           : nullptr;
    if (!cache)
        return;
    std::lock_guard lock(cache->lock);
    std::erase_if(cache->results, [&](const RVDictionary &result) {
        return result.value(QStringLiteral("Id")).toString() == requestId;
    });
}

void RVRestoreManager::abortDirectoryContentsRequest(const RVRestoreRequester &requester, const QString &requestId)
{
    abortBrowse(requester, requestId, RVBrowseKind::DirectoryContents);
}

void RVRestoreManager::abortVersionsRequest(const RVRestoreRequester &requester, const QString &requestId)
{
    abortBrowse(requester, requestId, RVBrowseKind::Versions);
}

void RVRestoreManager::abortSearchRequest(const RVRestoreRequester &requester, const QString &requestId)
{
    abortBrowse(requester, requestId, RVBrowseKind::Search);
}

void RVRestoreManager::abortSnapshotsRequest(const RVRestoreRequester &requester, const QString &requestId)
{
    abortBrowse(requester, requestId, RVBrowseKind::Snapshots);
}

// ---- the browse thread -----------------------------------------------------------------

void RVRestoreManager::browseThread()
{
    while (!m_stopping) {
        // The count is read before the pass, not after it. A request queued while the pass runs
        // then changes the count, and the wait below returns at once instead of sleeping over the
        // new work.
        const uint64_t seen = m_wakeSignal.count();
        if (runBrowsePass())
            continue;
        // The one-second limit bounds how long the thread sleeps even without a wake-up.
        waitForWake(std::chrono::seconds(1), seen);
    }
}

// Counts queued requests only, including aborted ones not yet removed. Answers waiting in the
// caches are reported by notificationsTimerCallback instead.
bool RVRestoreManager::hasBrowseWork()
{
    std::lock_guard lock(m_browseLock);
    return !m_dirContentsRequests.empty() || !m_fetchVersionsRequests.empty() || !m_searchRequests.empty()
           || !m_fetchSnapshotsRequests.empty();
}

// One pass answers all waiting version questions, then gives one step each to a search, a folder
// listing and a backup-day request. Versions go first because each is a single list, while the
// others can take many steps.
bool RVRestoreManager::runBrowsePass()
{
    bool busy = false;
    try {
        for (;;) {
            RVBrowseRequestPtr request;
            {
                // Held just long enough to take one request out, so that clients can queue and
                // abort while the version list is being read.
                std::lock_guard lock(m_browseLock);
                // Aborted version requests are dropped without an answer.
                while (!m_fetchVersionsRequests.empty() && m_fetchVersionsRequests.front()->isAborted)
                    m_fetchVersionsRequests.erase(m_fetchVersionsRequests.begin());
                if (m_fetchVersionsRequests.empty())
                    break;
                request = m_fetchVersionsRequests.front();
                // Removed before it runs: an abort arriving from here on no longer finds it, and
                // its answer is still sent.
                m_fetchVersionsRequests.erase(m_fetchVersionsRequests.begin());
            }
            browseVersions(*request);
            busy = true;
        }
        // The |= operator evaluates its right side even when `busy` is already true, so each of
        // the three kinds gets its step. A short-circuiting || would starve the later ones.
        busy |= roundRobinStep(m_searchRequests, m_crtSearchRequest, RVBrowseKind::Search);
        busy |= roundRobinStep(m_dirContentsRequests, m_crtDirContentsRequest, RVBrowseKind::DirectoryContents);
        busy |= roundRobinStep(m_fetchSnapshotsRequests, m_crtFetchSnapshotsRequest, RVBrowseKind::Snapshots);
    } catch (const std::exception &e) {
        // Caught here because an exception leaving the browse thread's function would end the
        // whole daemon.
        RVLOG_CAUGHT(e);
    }
    return busy;
}

// Closes a request with an empty answer marked as the last one, so that the client stops waiting
// for more. It goes directly to the sink and not through a cache.
void RVRestoreManager::sendEmptyLast(const RVBrowseRequest &request)
{
    RVDictionary payload;
    switch (request.kind) {
    case RVBrowseKind::Search:
        payload = RVClientProxy::packSearchResultsNotification(request.id, {}, true);
        break;
    case RVBrowseKind::Snapshots:
        payload = RVClientProxy::packFetchSnapshotsResultsNotification(request.id, {}, true);
        break;
    case RVBrowseKind::DirectoryContents:
        payload = RVClientProxy::packDirectoryContentsNotification(request.id, {}, {}, true);
        break;
    case RVBrowseKind::Versions:
        payload = RVClientProxy::packVersionsNotification(request.id, {});
        break;
    }
    m_sink.sendToRequester(request.requester, payload);
}

// Gives one step to the request under the cursor, after clearing away aborted requests met on the
// way. Returns true when it ran a step or removed something, which tells the browse thread to make
// another pass before sleeping.
bool RVRestoreManager::roundRobinStep(std::vector<RVBrowseRequestPtr> &queue, size_t &cursor, RVBrowseKind kind)
{
    RVBrowseRequestPtr request;
    std::vector<RVBrowseRequestPtr> aborted;
    {
        std::lock_guard lock(m_browseLock);
        while (!queue.empty()) {
            if (cursor >= queue.size())
                cursor = 0;
            RVBrowseRequestPtr candidate = queue[cursor];
            if (candidate->isAborted) {
                // After the erase the cursor already points at the following request, so it is not
                // advanced; it only wraps to 0 if the erased one stood at the end.
                queue.erase(queue.begin() + std::ptrdiff_t(cursor));
                if (cursor >= queue.size())
                    cursor = 0;
                aborted.push_back(candidate);
                continue;
            }
            request = candidate;
            // The cursor moves on before the step runs, so a long search does not keep its turn.
            // With three requests and the cursor at 2, the third runs now and the first is next.
            if (++cursor >= queue.size())
                cursor = 0;
            break;
        }
        if (!request)
            cursor = 0;
    }
    for (const RVBrowseRequestPtr &gone : aborted) {
        // Clears the cache once more, since a step that was running when the abort came may have
        // cached an answer after the first clearing. This has to happen outside the block above:
        // abortBrowse takes m_browseLock itself, and locking a std::mutex twice on one thread
        // deadlocks.
        abortBrowse(RVRestoreRequester{0, QString()}, gone->id, kind);
        // A folder listing found aborted gets no closing answer; a search or backup-day request
        // does.
        if (kind != RVBrowseKind::DirectoryContents)
            sendEmptyLast(*gone);
    }
    if (!request)
        return !aborted.empty();
    // The step runs without the lock, as reading a catalog or a destination can take long. The
    // shared pointer keeps the request alive meanwhile.
    bool finished = true;
    try {
        switch (kind) {
        case RVBrowseKind::Search:
            finished = browseSearch(*request);
            break;
        case RVBrowseKind::DirectoryContents:
            finished = browseDirectoryContents(*request);
            break;
        case RVBrowseKind::Snapshots:
            finished = browseSnapshots(*request);
            break;
        case RVBrowseKind::Versions:
            break;
        }
    } catch (const std::exception &e) {
        RVLOG_CAUGHT(e);
        // A failed step ends the request. The empty last answer releases the client, and removing
        // the request keeps the same failure from repeating on every pass.
        sendEmptyLast(*request);
        finished = true;
    }
    if (finished) {
        std::lock_guard lock(m_browseLock);
        // Looked up again by pointer, because the lock was released during the step and the queue
        // may have changed since; an index kept from before could name another request.
        auto it = std::find(queue.begin(), queue.end(), request);
        if (it != queue.end())
            queue.erase(it);
        if (cursor >= queue.size())
            cursor = 0;
    }
    return true;
}

void RVRestoreManager::cacheResult(RVBrowseKind kind, const RVDictionary &result)
{
    Cache &cache = kind == RVBrowseKind::Search      ? m_searchResultsCache
                   : kind == RVBrowseKind::Snapshots ? m_fetchSnapshotsResultsCache
                                                     : m_directoryContentsCache;
    {
        // Released before m_notifyLock is taken, so the two locks are never held together here.
        std::lock_guard lock(cache.lock);
        cache.results.push_back(result);
    }
    // Sent at once, not at the next tick.
    std::lock_guard lock(m_notifyLock);
    // Set under the lock that goes with the condition variable, so that the notification thread
    // cannot miss it between checking the flag and going to sleep.
    m_answersReady = true;
    m_notifyWake.notify_all();
}

// Reads one version list and answers in a single message, without batches or cache. An unknown
// plan, an unknown handle or an unreadable list all give an empty list of versions, so the client
// gets a reply in these cases too.
void RVRestoreManager::browseVersions(RVBrowseRequest &request)
{
    std::shared_ptr<RVDeviceFileManagement> fm;
    QString path = request.path;
    bool isSecure = false;
    if (!request.backupPlanId.isEmpty()) {
        if (const auto plan = planFor(request.requester, request.backupPlanId)) {
            fm = plan->deviceFileManager();
            // A plan may store a file under another path than its source, so the list is read at
            // the mapped path while request.path stays the source for a rebuild. On a destination
            // the two are the same.
            path = plan->mapFilename(path, true);
            isSecure = plan->isSecure();
        }
    } else if (const auto device = deviceFor(request.requester, request.destinationDevice)) {
        fm = device->fileManager;
        isSecure = device->isSecure;
    }
    RVArray versions;
    if (fm && readVersionList(*m_fileMetaContent, fm, path, request.path, isSecure))
        for (const auto &version : m_fileMetaContent->versions())
            versions.append(version->toDictionary(false));
    m_sink.sendToRequester(request.requester, RVClientProxy::packVersionsNotification(request.id, versions));
}

bool RVRestoreManager::browseDirectoryContents(RVBrowseRequest &request)
{
    std::vector<std::shared_ptr<RVFileItem>> files;
    std::vector<std::shared_ptr<RVDirectoryItem>> directories;
    // Stays true unless the catalog has more to give, so an unknown plan or handle is answered
    // with an empty last batch.
    bool last = true;
    if (!request.backupPlanId.isEmpty()) {
        const auto plan = planFor(request.requester, request.backupPlanId);
        if (plan && plan->dbManager()) {
            try {
                // Created on the first step and kept in the request, since it holds the position
                // in the folder. Each later step goes on with it, asking for batches of at most
                // 2000.
                if (!request.iterator) {
                    request.iterator = RVBackupDBDirectoryIterator::iteratorWithDirectoryPath(request.path, request.options,
                                                                                              plan->dbManager());
                    request.iterator->setFetchLimit(kBatchLimit);
                }
                for (const RVFSItemPtr &item : request.iterator->nextFileBatch())
                    if (auto file = std::dynamic_pointer_cast<RVFileItem>(item))
                        files.push_back(file);
                for (const RVFSItemPtr &item : request.iterator->nextDirectoryBatch())
                    if (auto dir = std::dynamic_pointer_cast<RVDirectoryItem>(item))
                        directories.push_back(dir);
                last = !request.iterator->hasMoreFiles() && !request.iterator->hasMoreDirectories();
            } catch (const RVException &e) {
                RVLOG_CAUGHT(e);
                // What was read before the error is still sent, but as the last batch, so the
                // request does not come back to the same failing read.
                last = true;
            }
        }
    } else if (const auto device = deviceFor(request.requester, request.destinationDevice)) {
        QStringList fileNames, directoryNames;
        // A destination folder is read whole in one step; `last` stays true, and the notification
        // tick cuts the result into pieces.
        device->fileManager->itemsAtPath(request.path, fileNames, directoryNames);
        for (const QString &name : std::as_const(fileNames)) {
            const QString listPath = RVPathUtils::joinedPath(request.path, name);
            // On a destination a file is recognised by its version list. The file's own path is
            // derived from the list's name, and other entries in the folder are not shown.
            if (!RVFileMetaContent::isMetaContentFile(listPath))
                continue;
            const QString filePath = RVFileMetaContent::filePathFromMetaContentPath(listPath);
            // A version list that describes another version list is no user file and is skipped.
            if (RVFileMetaContent::isMetaContentFile(filePath))
                continue;
            // A list that can be neither read nor rebuilt costs only its own file; the rest of the
            // folder is still listed.
            if (!readVersionList(*m_fileMetaContent, device->fileManager, filePath, filePath, device->isSecure))
                continue;
            if (auto item = fileItemFromVersionList(*m_fileMetaContent, filePath, false))
                files.push_back(item);
        }
        for (const QString &name : std::as_const(directoryNames)) {
            auto dir = RVDirectoryItem::directoryItem();
            dir->setName(name);
            directories.push_back(dir);
        }
    }
    if (request.isAborted)
        return true;
    RVDictionary result;
    result.insert(QStringLiteral("Id"), request.id);
    // Filtering happens after the batch has been read, so a batch can be sent empty without being
    // the last: 2000 entries may all be refused while more are waiting.
    result.insert(QStringLiteral("Files"), notifInfoFromFileItems(files, request.path, request.filter));
    result.insert(QStringLiteral("Directories"), notifInfoFromDirItems(directories, request.path, request.filter));
    result.insert(QStringLiteral("IsLastBatch"), last);
    cacheResult(RVBrowseKind::DirectoryContents, result);
    return last;
}

// Walks folder by folder, breadth first: the next folder is taken from the front of foldersBuffer
// and its subfolders are added at the back. Whatever is left in the buffer is where the next step
// continues, and an empty buffer means the walk is over.
QStringList RVRestoreManager::walkForVersionLists(RVBrowseRequest &request, RVDeviceFileManagement &fileManager,
                                                  uint32_t limit)
{
    QStringList lists;
    // The limit is checked between folders only, so a folder is always taken whole and the result
    // can exceed it. With 1999 lists found and 300 in the next folder, the step returns 2299;
    // stopping midway would lose the remainder, as the folder has already left the buffer.
    while (!request.foldersBuffer.isEmpty() && uint32_t(lists.size()) < limit && !request.isAborted) {
        const QString folder = request.foldersBuffer.takeFirst();
        QStringList files, directories;
        fileManager.itemsAtPath(folder, files, directories);
        for (const QString &name : std::as_const(directories))
            if (RVUserAccounts::isPlainName(name))
                request.foldersBuffer.append(RVPathUtils::joinedPath(folder, name));
        for (const QString &name : std::as_const(files)) {
            const QString path = RVPathUtils::joinedPath(folder, name);
            if (RVFileMetaContent::isMetaContentFile(path)
                && !RVFileMetaContent::isMetaContentFile(RVFileMetaContent::filePathFromMetaContentPath(path)))
                lists.append(path);
        }
    }
    return lists;
}

// Produces one batch of hits per step. A plan is searched in its catalog tables, a destination by
// walking its folders; either way the batch is cached even when empty, so that the last one
// reaches the client.
bool RVRestoreManager::browseSearch(RVBrowseRequest &request)
{
    RVArray found;
    bool last = true;
    if (!request.backupPlanId.isEmpty()) {
        const auto plan = planFor(request.requester, request.backupPlanId);
        if (plan && plan->dbManager()) {
            const auto db = plan->dbManager();
            auto searchTable = [&](const RVFSItemTablePtr &table, uint32_t &next) {
                uint32_t start = next;
                RVFSItemArray items;
                try {
                    items = db->search(request.keyword, table, start, kBatchLimit);
                } catch (const RVException &e) {
                    RVLOG_CAUGHT(e);
                    return;
                }
                // The request's position moves only when rows came back. A table that failed or is
                // used up keeps its position and is asked again if the other table makes another
                // step necessary.
                if (!items.empty())
                    next = start + 1;
                // A full page means there may be more, and one full table is enough to continue.
                // Exactly 2000 hits therefore cost one more step, which finds nothing and closes
                // the search.
                if (items.size() >= kBatchLimit)
                    last = false;
                for (const RVFSItemPtr &item : items) {
                    const auto file = std::dynamic_pointer_cast<RVFileItem>(item);
                    if (!file)
                        continue;
                    // A catalog row holds only the id of its folder; the plan's directory mapping
                    // turns it into the path shown to the client.
                    const QString parent = plan->directoryMapping().pathForDirectoryId(file->parentId());
                    found.append(searchNotifInfoFromFileItem(*file, parent));
                }
            };
            if (request.options & 2)
                searchTable(db->filesTable(), request.nextFilesUID);
            if (request.options & 1)
                searchTable(db->deletedFilesTable(), request.nextDeletedUID);
        }
    } else if (const auto device = deviceFor(request.requester, request.destinationDevice)) {
        const QStringList lists = walkForVersionLists(request, *device->fileManager, kBatchLimit);
        for (const QString &listPath : lists) {
            const QString filePath = RVFileMetaContent::filePathFromMetaContentPath(listPath);
            // Only the file's name is compared, not its folders, and without regard to case. This
            // comes before the list is read, so that files that do not match cost no read on the
            // destination.
            if (!RVPathUtils::lastComponent(filePath).contains(request.keyword, Qt::CaseInsensitive))
                continue;
            if (!readVersionList(*m_fileMetaContent, device->fileManager, filePath, filePath, device->isSecure))
                continue;
            if (auto item = fileItemFromVersionList(*m_fileMetaContent, filePath, true)) {
                found.append(searchNotifInfoFromFileItem(*item, RVPathUtils::parentPath(filePath)));
            }
        }
        // Judged by the folders still to visit, not by the hits: a step without a match is not the
        // end while the buffer holds folders.
        last = request.foldersBuffer.isEmpty();
    }
    if (request.isAborted)
        return true;
    RVDictionary result;
    result.insert(QStringLiteral("Id"), request.id);
    result.insert(QStringLiteral("Files"), found);
    result.insert(QStringLiteral("IsLastBatch"), last);
    cacheResult(RVBrowseKind::Search, result);
    return last;
}

// ---- backup days -----------------------------------------------------------------------

void RVRestoreManager::addDay(RVBrowseRequest &request, const QDateTime &time)
{
    if (!time.isValid())
        return;
    // Days are counted in local time, so a backup at 23:30 UTC belongs to the following day where
    // local time is one hour ahead. Each day keeps its latest time: 09:00 and 17:00 on one date
    // leave 17:00.
    const QDate day = time.toLocalTime().date();
    auto it = request.days.find(day);
    if (it == request.days.end())
        request.days.emplace(day, time);
    else if (time > it->second)
        it->second = time;
}

RVArray RVRestoreManager::daysOf(const RVBrowseRequest &request) const
{
    RVArray dates;
    for (const auto &entry : request.days)
        dates.append(entry.second.toUTC());
    return dates;
}

// Collects the days on which files were last backed up, one batch of files per step. The days
// gather in the request, so each answer carries all days found so far and not just the new ones.
bool RVRestoreManager::browseSnapshots(RVBrowseRequest &request)
{
    bool last = true;
    auto finish = [&](const RVArray &dates, bool isLast) {
        // An aborted request adds nothing more to the cache, whichever way its step ends.
        if (request.isAborted)
            return;
        RVDictionary result;
        result.insert(QStringLiteral("Id"), request.id);
        result.insert(QStringLiteral("DatesLo"), dates);
        result.insert(QStringLiteral("IsLastBatch"), isLast);
        cacheResult(RVBrowseKind::Snapshots, result);
    };
    if (!request.backupPlanId.isEmpty()) {
        const auto plan = planFor(request.requester, request.backupPlanId);
        // Both are needed: the catalog names the files, but the dates come from the version lists
        // on the destination.
        if (!plan || !plan->dbManager() || !plan->deviceFileManager()) {
            finish({}, true);
            return true;
        }
        // The plan's own list holds every day: it answers only an unfiltered question.
        if (!request.filter) {
            if (const auto days = plan->snapshots()) {
                finish(*days, true);
                return true;
            }
        }
        const auto db = plan->dbManager();
        RVFSItemArray items;
        // Reads up to `limit` rows of one table into `items` and tells whether the page was full,
        // which means more rows may follow. A failed read counts as not full and leaves the
        // position unchanged.
        auto page = [&](const RVFSItemTablePtr &table, uint32_t &next, uint32_t limit) {
            if (limit == 0)
                return false; // nothing read: the position stays where it is
            uint32_t start = next;
            RVFSItemArray got;
            try {
                got = db->getFSItemsFromTable_forAttributes(table, kAllAttributes, true, start, limit);
            } catch (const RVException &e) {
                RVLOG_CAUGHT(e);
                return false;
            }
            if (!got.empty())
                next = start + 1;
            items.insert(items.end(), got.begin(), got.end());
            return got.size() >= limit;
        };
        const bool filesFull = page(db->filesTable(), request.nextFilesUID, kBatchLimit);
        // Both tables share one step of 2000 files. After 1500 existing files there is room for
        // 500 deleted ones; after 2000 there is none, and the deleted files wait for a later step.
        const uint32_t room = kBatchLimit - uint32_t(items.size());
        const bool deletedFull = page(db->deletedFilesTable(), request.nextDeletedUID, room);
        last = !filesFull && !deletedFull && items.size() < kBatchLimit;
        for (const RVFSItemPtr &entry : items) {
            const auto item = std::dynamic_pointer_cast<RVFileItem>(entry);
            if (!item)
                continue;
            const QString parent = plan->directoryMapping().pathForDirectoryId(item->parentId());
            // Without its folder the file's source path cannot be built, and so neither can the
            // path of its version list.
            if (parent.isEmpty())
                continue;
            if (request.filter
                && request.filter->acceptsItem(RVBackupFilterItem::backupFilterItemWithFile(*item, parent)) != RVFilterInclude)
                continue;
            const QString source = RVPathUtils::joinedPath(parent, item->name());
            if (!readVersionList(*m_fileMetaContent, plan->deviceFileManager(), plan->mapFilename(source, true), source,
                                 plan->isSecure()))
                continue;
            // Only a file's newest version gives a day; its earlier versions add none.
            if (const auto version = m_fileMetaContent->lastVersion())
                addDay(request, version->versionCreationDate());
        }
        const RVArray dates = daysOf(request);
        finish(dates, last);
        // The plan keeps the list only when it is complete, unfiltered and not aborted. A partial
        // or filtered list kept here would later be given as the answer to every unfiltered
        // question.
        if (last && !request.filter && !request.isAborted)
            plan->setSnapshots(dates);
        return last;
    }
    const auto device = deviceFor(request.requester, request.destinationDevice);
    if (!device) {
        finish({}, true);
        return true;
    }
    const QStringList lists = walkForVersionLists(request, *device->fileManager, kBatchLimit);
    for (const QString &listPath : lists) {
        const QString filePath = RVFileMetaContent::filePathFromMetaContentPath(listPath);
        if (!readVersionList(*m_fileMetaContent, device->fileManager, filePath, filePath, device->isSecure))
            continue;
        const auto version = m_fileMetaContent->lastVersion();
        if (!version)
            continue;
        // There is no catalog row on this path, so the item the filter needs is filled from the
        // last version itself.
        auto item = RVFileItem::fileItem();
        version->setInFileItem(*item);
        if (request.filter
            && request.filter->acceptsItem(RVBackupFilterItem::backupFilterItemWithFile(*item, RVPathUtils::parentPath(filePath))) != RVFilterInclude)
            continue;
        addDay(request, version->versionCreationDate());
    }
    last = request.foldersBuffer.isEmpty();
    finish(daysOf(request), last);
    return last;
}

// ---- the notification tick -------------------------------------------------------------

bool RVRestoreManager::notificationsTimerCallback()
{
    bool waiting = false;
    // Looks up who asked, and forgets it along with the last piece. It takes the requesters' lock
    // inside a cache lock; code that needs both must keep this order to avoid a deadlock.
    auto requesterOf = [&](const QString &id, bool forget) {
        std::lock_guard lock(m_requestersLock);
        const RVRestoreRequester requester = m_cacheRequesters.value(id);
        if (forget)
            m_cacheRequesters.remove(id);
        return requester;
    };
    {
        std::lock_guard lock(m_searchResultsCache.lock);
        if (!m_searchResultsCache.results.empty()) {
            RVDictionary &result = m_searchResultsCache.results.front();
            RVArray files = result.value(QStringLiteral("Files")).toList();
            bool rest = false;
            const RVArray chunk = takeChunk(files, kNotificationChunk, rest);
            // `result` refers to the cached entry, so this writes the unsent files back for the
            // next tick.
            result.insert(QStringLiteral("Files"), files);
            const QString id = result.value(QStringLiteral("Id")).toString();
            // Last means the final batch of the request and also its final piece. A final batch of
            // 1200 files takes three ticks of 500, 500 and 200, and only the third is marked last.
            const bool isLast = result.value(QStringLiteral("IsLastBatch")).toBool() && !rest;
            m_sink.sendToRequester(requesterOf(id, isLast), RVClientProxy::packSearchResultsNotification(id, chunk, isLast));
            // Done after sending, because erasing the front entry makes the reference `result`
            // invalid.
            if (!rest)
                m_searchResultsCache.results.erase(m_searchResultsCache.results.begin());
        }
        waiting = waiting || !m_searchResultsCache.results.empty();
    }
    {
        std::lock_guard lock(m_directoryContentsCache.lock);
        if (!m_directoryContentsCache.results.empty()) {
            RVDictionary &result = m_directoryContentsCache.results.front();
            RVArray files = result.value(QStringLiteral("Files")).toList();
            RVArray directories = result.value(QStringLiteral("Directories")).toList();
            bool moreFiles = false, moreDirectories = false;
            // Files and folders are cut separately and the entry stays until both are used up.
            // With 600 files and 1200 folders the ticks send 500 and 500, then 100 and 500, then
            // no files and 200 folders.
            const RVArray fileChunk = takeChunk(files, kNotificationChunk, moreFiles);
            const RVArray directoryChunk = takeChunk(directories, kNotificationChunk, moreDirectories);
            result.insert(QStringLiteral("Files"), files);
            result.insert(QStringLiteral("Directories"), directories);
            const bool finished = !moreFiles && !moreDirectories;
            const QString id = result.value(QStringLiteral("Id")).toString();
            const bool isLast = result.value(QStringLiteral("IsLastBatch")).toBool() && finished;
            m_sink.sendToRequester(requesterOf(id, isLast),
                                   RVClientProxy::packDirectoryContentsNotification(id, fileChunk, directoryChunk, isLast));
            if (finished)
                m_directoryContentsCache.results.erase(m_directoryContentsCache.results.begin());
        }
        waiting = waiting || !m_directoryContentsCache.results.empty();
    }
    {
        std::lock_guard lock(m_fetchSnapshotsResultsCache.lock);
        if (!m_fetchSnapshotsResultsCache.results.empty()) {
            // A copy, not a reference, because the entry is erased before its values are used.
            // Days are not cut into pieces: one entry is one message.
            const RVDictionary result = m_fetchSnapshotsResultsCache.results.front();
            m_fetchSnapshotsResultsCache.results.erase(m_fetchSnapshotsResultsCache.results.begin());
            RVArray dates = result.value(QStringLiteral("DatesLo")).toList();
            // The client gets the days oldest first, whatever order the step or the plan's own
            // list had them in.
            std::sort(dates.begin(), dates.end(),
                      [](const QVariant &a, const QVariant &b) { return a.toDateTime() < b.toDateTime(); });
            const QString id = result.value(QStringLiteral("Id")).toString();
            const bool isLast = result.value(QStringLiteral("IsLastBatch")).toBool();
            m_sink.sendToRequester(requesterOf(id, isLast),
                                   RVClientProxy::packFetchSnapshotsResultsNotification(id, dates, isLast));
        }
        waiting = waiting || !m_fetchSnapshotsResultsCache.results.empty();
    }
    // True makes the notification thread come back after the short pause; false lets it wait for
    // the next answer or the regular interval.
    return waiting;
}
