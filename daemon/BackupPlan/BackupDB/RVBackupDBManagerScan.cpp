// The scan intake and the scan diff of the catalog manager.

#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"

#include "kit/Utils/crc64.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"
#include "platform/sqlite/RVSQLDatabase.h"

#include <QDir>

#include <cmath>

namespace {

// The temp prefix names SQLite's per-connection schema, so this table stays out of the catalog
// file. _prepareUnlisted fills it, and the OpDeleted query reads it to spare folders the scan
// could not see.
constexpr char kUnlisted[] = "temp.RVUnlistedDirectories";

// Ids are unsigned 64-bit values, while SQLite integers are signed, so each id is stored and
// compared as two 32-bit halves. The id 0x0000000500000007 becomes lo 7 and hi 5. Both halves must
// be bound, low one first, wherever an id is matched.
QVariant lo(uint64_t v)
{
    return qint64(v & 0xFFFFFFFFu);
}

QVariant hi(uint64_t v)
{
    return qint64(v >> 32);
}

// A file weighs its data plus its resource fork. Folders count as 0 bytes, so the loops that add
// up sizes can pass any item without testing its kind.
uint64_t bytesOf(const RVFSItem &item)
{
    const auto *file = dynamic_cast<const RVFileItem *>(&item);
    return file ? file->size() + file->resForkSize() : 0;
}

quint64 statValue(const RVDictionary &dict, const char *key)
{
    return PlistValue::toUInt64(dict.value(QLatin1String(key)));
}

// The root is its own parent here: "/Users" gives "/", and "/" gives "/" again. _updateEmptyMarks
// relies on this to end its climb.
QString parentPathOf(const QString &path)
{
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    if (slash <= 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString lastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A null out means the caller does not want the list, which lets the flush code pass its optional
// arrays on unchecked.
void append(RVFSItemArray *out, const RVFSItemArray &items)
{
    if (out)
        out->insert(out->end(), items.begin(), items.end());
}

// The metadata columns the table has, among those a scan compares.
QStringList metadataColumns(const RVFSItemTable &table)
{
    // The same mask is set as update flags in the metadata pass of _updateTable. The two must stay
    // equal: a column compared here but not written there would differ again on the next scan.
    return table.columnsForFSItemAttributes(0x18370);
}

} // namespace

void RVBackupDBManager::insertFSItems(const RVFSItemArray &items, const RVFSItemTablePtr &table)
{
    if (items.empty() || !table)
        return;
    writeOperation([&] { _insertFSItems(items, *table); });
}

// An empty list is a success with nothing to do, while a missing table is a failure. The totals in
// added grow only after the write succeeded, so a failed insert leaves them as they were.
bool RVBackupDBManager::insertAddedFSItems(const RVFSItemArray &items, const RVFSItemTablePtr &table, Added *added)
{
    if (items.empty())
        return true;
    if (!table)
        return false;
    const bool ok = writeOperation([&] {
        // The marks are set on the items before the insert, so that the new rows are written with
        // them.
        _setAddedPending(items);
        _insertFSItems(items, *table);
    });
    if (!ok || !added)
        return ok;
    for (const auto &item : items) {
        // Only files are counted; folders in the same list are inserted but leave both totals
        // alone.
        if (!dynamic_cast<const RVFileItem *>(item.get()))
            continue;
        ++added->count;
        added->bytes += bytesOf(*item);
    }
    return true;
}

void RVBackupDBManager::updateFSItems(const RVFSItemArray &items, const RVFSItemTablePtr &table)
{
    if (items.empty() || !table)
        return;
    writeOperation([&] { _updateFSItems(items, *table); });
}

// Builds the SQL that _relationBatch runs, so a change here changes the scan itself. Each query
// takes the last handled row id as a parameter; a restricted OpDeleted query takes the two halves
// of the folder id before it. The meaning of restricted depends on the operation: one folder only
// for OpDeleted, only rows that are not pending for OpEdited.
QString RVBackupDBManager::relationQueryForTesting(uint32_t operation, bool files, bool restricted) const
{
    const RVFSItemTable &main = files ? static_cast<const RVFSItemTable &>(*m_filesTable) : *m_directoriesTable;
    const RVFSItemTable &aux = files ? static_cast<const RVFSItemTable &>(*m_auxFilesTable) : *m_auxDirectoriesTable;
    const QString m = main.name(), a = aux.name();
    // Parent id and name together identify an item in both the catalog and the scan table. Row ids
    // cannot serve for this, since each table numbers its own rows.
    const QString join = QStringLiteral("%1.ParentIdLo = %2.ParentIdLo AND %1.ParentIdHi = %2.ParentIdHi AND %1.Name = %2.Name");
    switch (operation) {
    case OpAdded:
        // Driven by the scan rows, continuing after the last row id handled.
        return QStringLiteral("SELECT %1 FROM %2 WHERE %2.RecordUID > ? AND NOT EXISTS (SELECT 1 FROM %3 WHERE %4) "
                              "ORDER BY %2.RecordUID")
            .arg(columnList(aux), a, m, join.arg(m, a));
    case OpDeleted: {
        // Nothing in a folder that was not listed is gone, nor is such a folder itself (missing
        // from its parent's listing because it could not be entered).
        const QString unlistedSelf = files ? QString()
                                           : QStringLiteral("AND NOT EXISTS (SELECT 1 FROM %1 WHERE %1.Lo = %2.DirectoryIdLo "
                                                            "AND %1.Hi = %2.DirectoryIdHi) ")
                                                 .arg(QLatin1String(kUnlisted), m);
        // Selects from the main table, unlike the other relations, because a deleted item has no
        // scan row. The catalog row must lack a scan partner and its parent must not be unlisted;
        // for folders, unlistedSelf adds the same test on the folder's own id.
        return QStringLiteral("SELECT %1 FROM %2 WHERE %3%2.RecordUID > ? AND NOT EXISTS (SELECT 1 FROM %4 WHERE %5) "
                              "AND NOT EXISTS (SELECT 1 FROM %6 WHERE %6.Lo = %2.ParentIdLo AND %6.Hi = %2.ParentIdHi) "
                              "%7ORDER BY %2.RecordUID")
            .arg(columnList(main), m,
                 restricted ? folderRowsWhere(m) + QStringLiteral(" AND ") : QString(), a,
                 join.arg(a, m), QLatin1String(kUnlisted), unlistedSelf);
    }
    case OpEdited:
    case OpMetadata: {
        QString condition;
        if (operation == OpEdited) {
            // A file whose size changed was edited, whatever its modification date says: the
            // kernel dates a long write when it starts, so a file scanned in the middle of one
            // keeps that date once the write is over.
            condition = files ? QStringLiteral("(%1.LastModifiedDate <> %2.LastModifiedDate OR %1.SizeLo <> %2.SizeLo "
                                               "OR %1.SizeHi <> %2.SizeHi)").arg(m, a)
                              : QStringLiteral("%1.LastModifiedDate <> %2.LastModifiedDate").arg(m, a);
            if (restricted) // here: only main rows that are not pending
                condition += QStringLiteral(" AND (%1.BackupFlags & 2) = 0").arg(m);
        } else {
            QStringList differs;
            // One differing column is enough, hence the tests are joined with OR. The list comes
            // from the table itself, so files and folders are each compared by the columns they
            // have.
            for (const QString &column : metadataColumns(main))
                differs.append(QStringLiteral("%1.%3 <> %2.%3").arg(m, a, column));
            // Rows already pending (bit 2) are left out, so an item waiting for a full backup is
            // not turned into a metadata-only one.
            condition = QStringLiteral("(%1.BackupFlags & 2) = 0 AND (%2)").arg(m, differs.join(QStringLiteral(" OR ")));
        }
        // CROSS JOIN keeps the scan table as the outer loop: one index probe per scan row.
        return QStringLiteral("SELECT %1 FROM %2 CROSS JOIN %3 ON %4 WHERE %2.RecordUID > ? AND %5 ORDER BY %2.RecordUID")
            .arg(columnList(aux), a, m, join.arg(m, a), condition);
    }
    default:
        return QString();
    }
}

// Asks each of the four tables for a single row and stops at the first one found, so the cost does
// not grow with the catalog. Records of deleted items count too: a catalog holding nothing else is
// not empty.
bool RVBackupDBManager::holdsNoItems()
{
    bool empty = true;
    const bool read = writeOperation([&] {
        for (const RVFSItemTablePtr &table : {RVFSItemTablePtr(m_filesTable), RVFSItemTablePtr(m_directoriesTable),
                                              RVFSItemTablePtr(m_deletedFilesTable), RVFSItemTablePtr(m_deletedDirectoriesTable)}) {
            RVSQLCursor cursor = m_db->query(QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(table->name()));
            // The error is tested after next(), because a failed step also yields no row and would
            // otherwise look like an empty table.
            const bool any = cursor.next();
            if (cursor.hasError())
                raise(QStringLiteral("Cannot read table \"%1\". Reason: %2").arg(table->name(), cursor.error()));
            if (any) {
                // This return leaves only the lambda; the operation still ends normally and read
                // becomes true.
                empty = false;
                return;
            }
        }
    });
    return read && empty; // a catalog that cannot be read is not taken for an empty one
}

// Fetches the next rows of one relation with row ids above after. The query picks its tables by
// the files flag alone, so main and aux must be the manager's own file pair or folder pair.
// parentId matters only to OpDeleted, and notPending only to OpEdited.
RVBackupDBManager::Batch RVBackupDBManager::_relationBatch(uint32_t operation, const RVFSItemTable &main,
                                                           const RVFSItemTable &aux, qint64 after, uint32_t limit,
                                                           bool notPending, const uint64_t *parentId)
{
    const bool files = main.isFileTable();
    Q_UNUSED(aux);
    QVariantList values;
    bool restricted = false;
    if (operation == OpDeleted && parentId) {
        // These two values come first because the folder condition precedes the row id test in the
        // query text.
        values << lo(*parentId) << hi(*parentId);
        restricted = true;
    }
    if (operation == OpEdited)
        restricted = notPending;
    values << after;
    // The column list must be read against the table it was built from: catalog rows for
    // deletions, scan rows for the rest. The batch's row ids belong to that same table, so callers
    // may pass them only to a delete on it.
    const RVFSItemTable &source = operation == OpDeleted ? main : aux;
    return _fetch(relationQueryForTesting(operation, files, restricted), values, source, limit);
}

// Each round takes at most one batch of edited, metadata and added items, in that order, and
// removes the handled scan rows before the next pass looks. Deletions are not handled here even if
// their bit is set, and callers must do them first, since this method uses up the scan rows that
// prove an item still exists.
bool RVBackupDBManager::_updateTable(const RVFSItemTable &main, const RVFSItemTable &aux, const RVFSItemTable &deleted,
                                     uint32_t operations, RVDictionary *pendingStats, uint32_t limit,
                                     RVFSItemArray *addedItems, RVFSItemArray *editedItems)
{
    quint64 count = pendingStats ? statValue(*pendingStats, RVPendingStatsNotFailedCount) : 0;
    quint64 bytes = pendingStats ? statValue(*pendingStats, RVPendingStatsNotFailedSize) : 0;
    bool editedDone = !(operations & OpEdited);
    bool metadataDone = !(operations & OpMetadata);
    bool addedDone = !(operations & OpAdded);
    // Each pass keeps its own position. With a limit of 2000 and 4500 edited rows, the rounds
    // fetch 2000, 2000 and 500, and the short batch ends the pass. Exactly 4000 rows need a third,
    // empty batch.
    qint64 editedAfter = 0, metadataAfter = 0, addedAfter = 0;
    bool didAdd = false;
    const QString tripleDelete = QStringLiteral("DELETE FROM %1 WHERE ParentIdLo = ? AND ParentIdHi = ? AND Name = ?").arg(deleted.name());
    // Added items are looked up among the deleted ones, one by one, only when there are any
    // (a first backup has none, and nothing here adds one).
    bool anyDeleted = false;
    if (operations & OpAdded) {
        RVSQLCursor cursor = m_db->query(QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(deleted.name()));
        anyDeleted = cursor.next();
        if (cursor.hasError())
            raise(QStringLiteral("Cannot read table \"%1\". Reason: %2").arg(deleted.name(), cursor.error()));
    }

    // An abort takes effect between rounds, not within one, so a batch that was started has its
    // rows, marks and totals brought to the same state.
    while (!m_shouldAbort && !(editedDone && metadataDone && addedDone)) {
        if (!editedDone) {
            Batch batch = _relationBatch(OpEdited, main, aux, editedAfter, limit, true, nullptr);
            for (const auto &item : batch.items) {
                // A failure noted for the earlier content says nothing about the new one, so the
                // edited file starts without it.
                if (auto *file = dynamic_cast<RVFileItem *>(item.get()))
                    file->setBackupFailed(false);
                item->setUpdateFlags(0x1C00);
                bytes += bytesOf(*item);
            }
            _updateFSItems(batch.items, main);
            // Operation 2 marks changed content and 3 below marks changed metadata only. That is
            // also why sizes are added to bytes here but not in the metadata pass.
            _setPendingBackupOperation(2, batch.items, main);
            // With the scan row gone, the metadata pass cannot match the same item and count it
            // twice.
            _deleteRowIds(batch.rowIds, aux);
            count += batch.items.size();
            append(editedItems, batch.items);
            editedAfter = std::max(editedAfter, batch.lastRowId);
            editedDone = batch.items.size() < limit;
        }
        if (!metadataDone) {
            Batch batch = _relationBatch(OpMetadata, main, aux, metadataAfter, limit, true, nullptr);
            for (const auto &item : batch.items)
                item->setUpdateFlags(0x18370);
            _updateFSItems(batch.items, main);
            _setPendingBackupOperation(3, batch.items, main);
            _deleteRowIds(batch.rowIds, aux);
            count += batch.items.size();
            metadataAfter = std::max(metadataAfter, batch.lastRowId);
            metadataDone = batch.items.size() < limit;
        }
        if (!addedDone) {
            Batch batch = _relationBatch(OpAdded, main, aux, addedAfter, limit, false, nullptr);
            // Set for every new row, also for files that are taken back and need no upload,
            // because either kind makes its folder non-empty.
            if (!batch.items.empty())
                didAdd = true;
            // A file that comes back as the destination last stored it (a reattached plan, a
            // file moved out of the selection and back) is stored already: uploading it again
            // would only add a copy of its last version and push an older one out.
            RVFSItemArray added, kept;
            // A kept file has had its flags set by _takeBackStoredFile, so it must stay out of the
            // added list, where _setAddedPending would mark it for upload.
            for (const auto &item : batch.items)
                (anyDeleted && main.isFileTable() && _takeBackStoredFile(*item, deleted) ? kept : added).push_back(item);
            _setAddedPending(added);
            _insertFSItems(added, main);
            _insertFSItems(kept, main);
            _deleteRowIds(batch.rowIds, aux);
            // A path present again must not remain among the deleted ones, whether it was taken
            // back or added anew. This has to follow the loop above, which still reads the old
            // deleted rows.
            for (const auto &item : batch.items) {
                if (!anyDeleted)
                    break;
                QVariantList triple{lo(item->parentId()), hi(item->parentId()), item->name()};
                if (!m_db->execute(tripleDelete, triple))
                    raise(QStringLiteral("Delete from table \"%1\" failed. Reason: %2").arg(deleted.name(), m_db->lastError()));
            }
            // Kept files add no bytes, since their content is not sent again; they enter the count
            // only when their metadata is pending.
            for (const auto &item : added)
                bytes += bytesOf(*item);
            count += added.size();
            for (const auto &item : kept)
                count += item->isPending() ? 1 : 0; // metadata to update only
            append(addedItems, added);
            addedAfter = std::max(addedAfter, batch.lastRowId);
            addedDone = batch.items.size() < limit;
        }
    }
    if (pendingStats) {
        (*pendingStats)[QLatin1String(RVPendingStatsNotFailedCount)] = PlistValue::fromUInt32(quint32(count));
        (*pendingStats)[QLatin1String(RVPendingStatsNotFailedSize)] = PlistValue::fromUInt64(bytes);
    }
    return didAdd;
}

// Compares a scanned file with the newest deleted row of the same parent and name. On a match it
// copies the stored state onto the item, which the caller then inserts, and returns true. On false
// the item is unchanged and is treated as new.
bool RVBackupDBManager::_takeBackStoredFile(RVFSItem &item, const RVFSItemTable &deleted)
{
    auto *file = dynamic_cast<RVFileItem *>(&item);
    if (!file)
        return false;
    // Several deleted rows may share one name. Descending row ids with a limit of 1 pick the one
    // inserted last.
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %4 DESC")
                            .arg(columnList(deleted), deleted.name(),
                                 QStringLiteral("%1.ParentIdLo = ? AND %1.ParentIdHi = ? AND %1.Name = ?").arg(deleted.name()),
                                 deleted.name() + QLatin1Char('.') + QLatin1String(RVSQLDatabase::RowIdColumn));
    const Batch found = _fetch(sql, {lo(item.parentId()), hi(item.parentId()), item.name()}, deleted, 1);
    const auto *stored = found.items.empty() ? nullptr : dynamic_cast<const RVFileItem *>(found.items.front().get());
    // Content is not read; equal data and fork sizes, together with the date test below, stand for
    // equal content. A row that is not at the destination cannot save an upload, however well it
    // matches.
    if (!stored || !stored->isPresentAtDestination() || stored->size() != file->size()
        || stored->resForkSize() != file->resForkSize())
        return false;
    // Rows rebuilt from the destination's version lists know modification dates to the second.
    const double storedDate = stored->lastModifiedDate(), scannedDate = file->lastModifiedDate();
    // A stored date without a fraction is compared by whole seconds: stored 1000.0 matches scanned
    // 1000.7. A stored 1000.5 does not match 1000.7, since it has a fraction and must be equal
    // exactly.
    if (storedDate != scannedDate && !(storedDate == std::floor(storedDate) && storedDate == std::floor(scannedDate)))
        return false;
    // Differing metadata does not prevent the take-back. The file then stays pending with
    // operation 3, so only its metadata is brought up to date; with equal metadata it is not
    // pending and its operation is 0.
    const bool sameMetadata = stored->POSIXPermissions() == file->POSIXPermissions() && stored->ownerUID() == file->ownerUID()
                              && stored->ownerGID() == file->ownerGID() && stored->macAttributes() == file->macAttributes()
                              && stored->spotlightComments() == file->spotlightComments()
                              && stored->fileType() == file->fileType() && stored->creatorCode() == file->creatorCode();
    file->setIsDeleted(false);
    file->setIsPresentAtDestination(true);
    file->setHasMultipleVersions(stored->hasMultipleVersions());
    file->setBackupFailed(false);
    file->setIsPending(!sameMetadata);
    file->setBackupOperation(sameMetadata ? 0 : 3);
    file->setUpdateBackupFlags(true);
    return true;
}

void RVBackupDBManager::_moveToDeleted(const RVFSItemArray &items, const std::vector<qint64> &rowIds,
                                       const RVFSItemTable &main, const RVFSItemTable &deleted, bool autodelete,
                                       DelStats *stats)
{
    // Counted before anything else, because the steps below clear the failed mark and set new
    // pending marks on these same items. Only items that were still waiting for a backup count,
    // split by whether their last attempt failed.
    if (stats) {
        for (const auto &item : items) {
            if (!item->isPending())
                continue;
            const auto *file = dynamic_cast<const RVFileItem *>(item.get());
            if (file && file->backupFailed()) {
                ++stats->failedCount;
                stats->failedSize += bytesOf(*item);
            } else {
                ++stats->notFailedCount;
                stats->notFailedSize += bytesOf(*item);
            }
        }
    }
    // rowIds must be ids of main, as an OpDeleted batch or a direct fetch from main gives them.
    _deleteRowIds(rowIds, main);
    // With autodelete the rows simply leave the catalog, and no record of them is put among the
    // deleted items.
    if (autodelete)
        return;
    for (const auto &item : items)
        if (auto *file = dynamic_cast<RVFileItem *>(item.get()))
            file->setBackupFailed(false);
    _setDeletedPending(items);
    _insertFSItems(items, deleted);
}

// Must run before any OpDeleted query of a flush, even with no unlisted folders, because that
// query names the table and would fail without it. Rows of an earlier flush are removed first, so
// a folder that can be read again is no longer spared.
void RVBackupDBManager::_prepareUnlisted(const QStringList &unlistedPaths)
{
    if (!m_db->execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS RVUnlistedDirectories "
                                      "(Lo INTEGER NOT NULL, Hi INTEGER NOT NULL, PRIMARY KEY (Lo, Hi)) WITHOUT ROWID"))
        || !m_db->execute(QStringLiteral("DELETE FROM %1").arg(QLatin1String(kUnlisted))))
        raise(QStringLiteral("Cannot prepare the unlisted folders. Reason: %1").arg(m_db->lastError()));
    if (unlistedPaths.isEmpty())
        return;
    const QString insert = QStringLiteral("INSERT OR IGNORE INTO %1 (Lo, Hi) VALUES (?, ?)").arg(QLatin1String(kUnlisted));
    for (const QString &path : unlistedPaths) {
        // The path is cleaned first so that "/a/b/" and "/a/b" give the same id.
        const uint64_t id = crc_64(QDir::cleanPath(path));
        if (!m_db->execute(insert, {lo(id), hi(id)}))
            raise(QStringLiteral("Cannot prepare the unlisted folders. Reason: %1").arg(m_db->lastError()));
    }
    // Everything below an unlisted folder went unseen too.
    const QString dirs = m_directoriesTable->name();
    // Starts from the listed ids and adds child folders level by level from the catalog, which
    // still knows the tree the scan could not enter. If "/a" is unlisted and the catalog has
    // "/a/b/c", then "/a/b" and "/a/b/c" are added too. UNION drops ids already found, so the
    // recursion ends even if rows point back at each other.
    const QString below = QStringLiteral(
        "INSERT OR IGNORE INTO %1 (Lo, Hi) "
        "WITH RECURSIVE Below(Lo, Hi) AS (SELECT Lo, Hi FROM %1 UNION "
        "SELECT %2.DirectoryIdLo, %2.DirectoryIdHi FROM %2 JOIN Below ON %2.ParentIdLo = Below.Lo AND %2.ParentIdHi = Below.Hi) "
        "SELECT Lo, Hi FROM Below").arg(QLatin1String(kUnlisted), dirs);
    if (!m_db->execute(below))
        raise(QStringLiteral("Cannot prepare the unlisted folders. Reason: %1").arg(m_db->lastError()));
}

// ---------------------------------------------------------------- shallow flush

void RVBackupDBManager::shallowScanFlushAuxTables(const QString &path, RVFSItemArray *deletedFiles,
                                                  RVFSItemArray *deletedDirectories, RVFSItemArray *addedDirectories,
                                                  RVFSItemArray *editedDirs, RVDictionary *pendingStats,
                                                  uint32_t limit, bool autodelete, const QStringList &unlistedPaths)
{
    // Zero must be replaced: the loops end when a batch is smaller than the limit, and no size is
    // below 0.
    if (limit == 0)
        limit = 2000;
    const QString folder = QDir::cleanPath(path);
    const uint64_t folderId = crc_64(folder);
    // If the scanned folder itself could not be listed, its empty scan tables say nothing about
    // its contents, so both passes below skip their deletions.
    bool folderListed = true;
    for (const QString &p : unlistedPaths)
        if (QDir::cleanPath(p) == folder)
            folderListed = false;
    RVDictionary stats;
    RVFSItemArray localDeletedFiles;
    // The list is needed even if the caller passed none, because its growth tells below whether
    // anything was deleted.
    RVFSItemArray *deletedFilesOut = deletedFiles ? deletedFiles : &localDeletedFiles;
    const bool ok = writeOperation([&] {
        _prepareUnlisted(unlistedPaths);
        // The caller's arrays may already hold items from earlier folders, so only growth past
        // these sizes counts as a deletion in this flush.
        const size_t deletedBefore = deletedFilesOut->size();
        const size_t deletedDirsBefore = deletedDirectories ? deletedDirectories->size() : 0;
        // Files go first and leave their totals in stats; the folder pass reads them from there
        // and adds the files it finds below removed folders.
        const bool didAdd = _shallowScanFlushFilesAuxTable(folderId, folderListed, deletedFilesOut, &stats, limit, autodelete);
        _shallowScanFlushDirectoriesAuxTable(folderId, folderListed, deletedFilesOut, deletedDirectories, addedDirectories,
                                             editedDirs, &stats, limit, autodelete);
        const bool deletedAnything = deletedFilesOut->size() > deletedBefore
                                     || (deletedDirectories && deletedDirectories->size() > deletedDirsBefore);
        _updateEmptyMarks(folder, didAdd, deletedAnything, deletedDirectories);
    });
    // The caller's totals are replaced only when the whole operation succeeded; otherwise they
    // keep their earlier values.
    if (ok && pendingStats)
        *pendingStats = stats;
}

bool RVBackupDBManager::_shallowScanFlushFilesAuxTable(uint64_t folderId, bool folderListed, RVFSItemArray *deletedFiles,
                                                       RVDictionary *pendingStats, uint32_t limit, bool autodelete)
{
    DelStats del;
    del.notFailedCount = statValue(*pendingStats, RVPendingStatsDelNotFailedCount);
    del.notFailedSize = statValue(*pendingStats, RVPendingStatsDelNotFailedSize);
    del.failedCount = statValue(*pendingStats, RVPendingStatsDelFailedCount);
    del.failedSize = statValue(*pendingStats, RVPendingStatsDelFailedSize);
    if (folderListed) {
        qint64 after = 0;
        while (true) {
            // Limited to rows directly in this folder. The scan tables hold one folder's listing,
            // so without the restriction the files of every other folder would look deleted.
            Batch batch = _relationBatch(OpDeleted, *m_filesTable, *m_auxFilesTable, after, limit, false, &folderId);
            append(deletedFiles, batch.items);
            _moveToDeleted(batch.items, batch.rowIds, *m_filesTable, *m_deletedFilesTable, autodelete, &del);
            after = std::max(after, batch.lastRowId);
            if (batch.items.size() < limit)
                break;
        }
    }
    (*pendingStats)[QLatin1String(RVPendingStatsDelNotFailedCount)] = PlistValue::fromUInt32(quint32(del.notFailedCount));
    (*pendingStats)[QLatin1String(RVPendingStatsDelNotFailedSize)] = PlistValue::fromUInt64(del.notFailedSize);
    (*pendingStats)[QLatin1String(RVPendingStatsDelFailedCount)] = PlistValue::fromUInt32(quint32(del.failedCount));
    (*pendingStats)[QLatin1String(RVPendingStatsDelFailedSize)] = PlistValue::fromUInt64(del.failedSize);
    // Runs after the deletions because it removes scan rows as it goes, and a catalog row whose
    // scan row is already gone would look deleted.
    const bool didAdd = _updateTable(*m_filesTable, *m_auxFilesTable, *m_deletedFilesTable, 0xF, pendingStats, limit,
                                     nullptr, nullptr);
    // Scan rows that matched no change are still there; they are dropped so the next folder starts
    // with an empty table.
    _clearTables(AuxFiles);
    return didAdd;
}

void RVBackupDBManager::_shallowScanFlushDirectoriesAuxTable(uint64_t folderId, bool folderListed,
                                                             RVFSItemArray *deletedFiles, RVFSItemArray *deletedDirectories,
                                                             RVFSItemArray *addedDirectories, RVFSItemArray *editedDirs,
                                                             RVDictionary *pendingStats, uint32_t limit, bool autodelete)
{
    const RVFSItemTable &dirs = *m_directoriesTable;
    const RVFSItemTable &aux = *m_auxDirectoriesTable;
    if (folderListed) {
        qint64 after = 0;
        while (true) {
            Batch batch = _relationBatch(OpDeleted, dirs, aux, after, limit, false, &folderId);
            // Advanced before the deletion is tried, so a batch that throws is logged and passed
            // over instead of being fetched again without end.
            after = std::max(after, batch.lastRowId);
            try {
                _recursiveDeleteDirectories(batch.items, deletedFiles, deletedDirectories, pendingStats, limit, autodelete);
            } catch (const RVException &e) {
                RVLOG_CAUGHT(e);
            }
            if (batch.items.size() < limit)
                break;
        }
    }
    qint64 after = 0;
    while (true) {
        Batch batch = _relationBatch(OpAdded, dirs, aux, after, limit, false, nullptr);
        // New folders are only reported; no row is added to the folder table here, unlike in the
        // deep flush. The caller gets them through addedDirectories.
        append(addedDirectories, batch.items);
        _deleteRowIds(batch.rowIds, aux);
        after = std::max(after, batch.lastRowId);
        if (batch.items.size() < limit)
            break;
    }
    after = 0;
    while (true) {
        // notPending is false, so folders that are already pending are matched too. The rows are
        // rewritten without a pending operation and without touching the totals.
        Batch batch = _relationBatch(OpEdited, dirs, aux, after, limit, false, nullptr);
        for (const auto &item : batch.items)
            item->setUpdateFlags(0x400);
        _updateFSItems(batch.items, dirs);
        _deleteRowIds(batch.rowIds, aux);
        append(editedDirs, batch.items);
        after = std::max(after, batch.lastRowId);
        if (batch.items.size() < limit)
            break;
    }
    _clearTables(AuxDirectories);
}

// Walks each subtree with a queue instead of calling itself, so depth costs no stack. For "/a"
// holding "/a/b", which holds "/a/b/c", the queue grows in that order and the files of each are
// moved as its turn comes. Folder rows are removed only after the walk, since the walk finds
// children through them.
void RVBackupDBManager::_recursiveDeleteDirectories(const RVFSItemArray &folders, RVFSItemArray *deletedFiles,
                                                    RVFSItemArray *deletedDirectories, RVDictionary *pendingStats,
                                                    uint32_t limit, bool autodelete)
{
    DelStats del;
    if (pendingStats) {
        del.notFailedCount = statValue(*pendingStats, RVPendingStatsDelNotFailedCount);
        del.notFailedSize = statValue(*pendingStats, RVPendingStatsDelNotFailedSize);
        del.failedCount = statValue(*pendingStats, RVPendingStatsDelFailedCount);
        del.failedSize = statValue(*pendingStats, RVPendingStatsDelFailedSize);
    }
    const RVFSItemTable &files = *m_filesTable;
    const RVFSItemTable &dirs = *m_directoriesTable;
    const QString filesOf = QStringLiteral("SELECT %1 FROM %2 WHERE %3 AND %2.RecordUID > ? ORDER BY %2.RecordUID")
                                .arg(columnList(files), files.name(), folderRowsWhere(files.name()));
    const QString dirsOf = QStringLiteral("SELECT %1 FROM %2 WHERE %2.ParentIdLo = ? AND %2.ParentIdHi = ?")
                               .arg(columnList(dirs), dirs.name());
    for (const auto &folderItem : folders) {
        const auto *folder = dynamic_cast<const RVDirectoryItem *>(folderItem.get());
        if (!folder)
            continue;
        // The subtree as the catalog records it, breadth first: the folder, then every
        // folder row below it. Files of each are moved, then the folder rows.
        RVFSItemArray subtreeFolders{folderItem};
        std::vector<uint64_t> queue{folder->directoryId()};
        // An id enters the queue once, so rows that name each other as parent cannot keep the loop
        // running.
        QSet<uint64_t> seen{folder->directoryId()};
        for (size_t next = 0; next < queue.size(); ++next) {
            const uint64_t id = queue[next];
            qint64 after = 0;
            while (true) {
                Batch batch = _fetch(filesOf, {lo(id), hi(id), after}, files, limit);
                append(deletedFiles, batch.items);
                _moveToDeleted(batch.items, batch.rowIds, files, *m_deletedFilesTable, autodelete, &del);
                after = std::max(after, batch.lastRowId);
                if (batch.items.size() < limit)
                    break;
            }
            // Child folders are read in one go, without paging, so this query takes no row id.
            Batch children = _fetch(dirsOf, {lo(id), hi(id)}, dirs, NoLimit);
            for (const auto &child : children.items) {
                // The cast needs no check because the rows come from the folder table.
                const uint64_t childId = static_cast<const RVDirectoryItem &>(*child).directoryId();
                if (seen.contains(childId))
                    continue;
                seen.insert(childId);
                queue.push_back(childId);
                subtreeFolders.push_back(child);
            }
        }
        // The list begins with the removed folder itself, followed by its descendants, so parents
        // stand before their children.
        append(deletedDirectories, subtreeFolders);
        for (const auto &item : subtreeFolders)
            _deleteFSItem(*item, dirs);
        if (!autodelete) {
            _setDeletedPending(subtreeFolders);
            _insertFSItems(subtreeFolders, *m_deletedDirectoriesTable);
        }
    }
    if (pendingStats) {
        (*pendingStats)[QLatin1String(RVPendingStatsDelNotFailedCount)] = PlistValue::fromUInt32(quint32(del.notFailedCount));
        (*pendingStats)[QLatin1String(RVPendingStatsDelNotFailedSize)] = PlistValue::fromUInt64(del.notFailedSize);
        (*pendingStats)[QLatin1String(RVPendingStatsDelFailedCount)] = PlistValue::fromUInt32(quint32(del.failedCount));
        (*pendingStats)[QLatin1String(RVPendingStatsDelFailedSize)] = PlistValue::fromUInt64(del.failedSize);
    }
}

// Climbs from the scanned folder towards the root and corrects the empty mark of each folder on
// the way. Additions win: if files were both added and deleted, the folders are marked non-empty.
// The climb ends at the root, at a folder the catalog does not have, or where the mark need not
// change.
void RVBackupDBManager::_updateEmptyMarks(const QString &path, bool didAddFiles, bool deletedAnything,
                                          RVFSItemArray *deletedDirectories)
{
    if (!didAddFiles && !deletedAnything)
        return;
    RVFSItemArray collected;
    std::shared_ptr<RVDirectoryItem> previous;
    QString current = path;
    while (true) {
        const QString parent = parentPathOf(current);
        if (parent == current || current == QLatin1String("/"))
            break;
        auto found = std::dynamic_pointer_cast<RVDirectoryItem>(
            _getFSItemFromTable(*m_directoriesTable, crc_64(parent), lastComponent(current)));
        if (!found)
            break;
        if (didAddFiles) {
            // A folder already marked non-empty ends the climb, as its parents are taken to be
            // marked already.
            if (!found->isEmpty())
                break;
            found->setIsEmpty(false);
        } else {
            // The folder handled just before is passed as an exception: its new empty mark is only
            // in memory until the update at the end, so its row would still count as content.
            if (!_dirIsEmpty(*found, previous.get()))
                break;
            // A folder that became empty is reported in the same list as the removed ones, though
            // its row stays in the folder table.
            if (deletedDirectories)
                deletedDirectories->push_back(found);
            found->setIsEmpty(true);
        }
        found->setUpdateFlags(RVUpdateBackupFlags);
        collected.push_back(found);
        previous = found;
        current = parent;
    }
    _updateFSItems(collected, *m_directoriesTable);
}

// Empty means that nothing is left in the live or the deleted tables. A folder whose only file was
// deleted but is still recorded is therefore not empty.
bool RVBackupDBManager::_dirIsEmpty(const RVDirectoryItem &dir, const RVDirectoryItem *exclude)
{
    const uint64_t id = dir.directoryId();
    auto any = [&](const QString &sql, const QVariantList &values) {
        RVSQLCursor cursor = m_db->query(sql, values);
        const bool found = cursor.next();
        if (cursor.hasError())
            raise(QStringLiteral("Cannot determine if the directory \"%1\" is empty. Reason: %2").arg(dir.name(), cursor.error()));
        return found;
    };
    for (const auto &table : {m_filesTable->name(), m_deletedFilesTable->name()})
        if (any(QStringLiteral("SELECT 1 FROM %1 WHERE ParentIdLo = ? AND ParentIdHi = ? LIMIT 1").arg(table), {lo(id), hi(id)}))
            return false;
    for (const auto &table : {m_directoriesTable->name(), m_deletedDirectoriesTable->name()}) {
        QVariantList values{lo(id), hi(id)};
        // Child folders with bit 64 set do not count as content, so a folder holding only such
        // children is empty too.
        QString sql = QStringLiteral("SELECT 1 FROM %1 WHERE ParentIdLo = ? AND ParentIdHi = ? AND (BackupFlags & 64) = 0").arg(table);
        if (exclude) {
            sql += QStringLiteral(" AND NOT (DirectoryIdLo = ? AND DirectoryIdHi = ?)");
            values << lo(exclude->directoryId()) << hi(exclude->directoryId());
        }
        if (any(sql + QStringLiteral(" LIMIT 1"), values))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- deep flush

void RVBackupDBManager::deepScanFlushAuxTables(bool skipDeletions, RVFSItemArray *deletedFiles,
                                               RVFSItemArray *deletedDirectories, RVDictionary *pendingStats,
                                               uint32_t limit, bool autodelete, RVFSItemArray *addedFiles,
                                               RVFSItemArray *editedFiles, const QStringList &unlistedPaths)
{
    if (limit == 0)
        limit = 2000;
    // Collected apart from the caller's dictionary, which is replaced only if the operation
    // succeeds.
    RVDictionary stats;
    const bool ok = writeOperation([&] {
        _prepareUnlisted(unlistedPaths);
        // Folders are handled without a stats dictionary, so the totals describe files only. Of
        // the folder changes, only additions and deletions are asked for here.
        _deepScanUpdateTable(*m_directoriesTable, *m_auxDirectoriesTable, *m_deletedDirectoriesTable, deletedDirectories,
                             skipDeletions ? OpAdded : (OpAdded | OpDeleted), nullptr, limit, autodelete, nullptr, nullptr);
        _deepScanUpdateTable(*m_filesTable, *m_auxFilesTable, *m_deletedFilesTable, deletedFiles,
                             skipDeletions ? 0xDu : 0xFu, &stats, limit, autodelete, addedFiles, editedFiles);
    });
    if (ok && pendingStats)
        *pendingStats = stats;
}

void RVBackupDBManager::_deepScanUpdateTable(const RVFSItemTable &main, const RVFSItemTable &aux,
                                             const RVFSItemTable &deleted, RVFSItemArray *deletedItems,
                                             uint32_t operations, RVDictionary *pendingStats, uint32_t limit,
                                             bool autodelete, RVFSItemArray *addedFiles, RVFSItemArray *editedFiles)
{
    // Compares the whole table, with no folder restriction, so the scan tables must hold the
    // complete listing or deletions must be left out. It has to precede _updateTable, which
    // removes scan rows that this query needs as proof that an item exists.
    if (operations & OpDeleted) {
        qint64 after = 0;
        while (true) {
            Batch batch = _relationBatch(OpDeleted, main, aux, after, limit, false, nullptr);
            append(deletedItems, batch.items);
            _moveToDeleted(batch.items, batch.rowIds, main, deleted, autodelete, nullptr);
            after = std::max(after, batch.lastRowId);
            if (batch.items.size() < limit)
                break;
        }
    }
    const bool files = main.isFileTable();
    _updateTable(main, aux, deleted, operations, pendingStats, limit, files ? addedFiles : nullptr,
                 files ? editedFiles : nullptr);
}

// Splits the map using the deleted tables alone: a folder with a recorded deleted file, or a
// deleted subfolder without bit 64, moves to nonEmptyDirs, and the rest stay in emptyDirs. Entries
// that are not folders end up in neither.
void RVBackupDBManager::updateEmptyDirs(QMap<QString, RVFSItemPtr> &emptyDirs, RVFSItemArray &nonEmptyDirs)
{
    QMap<QString, RVFSItemPtr> stillEmpty;
    writeOperation([&] {
        const QString files = QStringLiteral("SELECT 1 FROM %1 WHERE ParentIdLo = ? AND ParentIdHi = ? LIMIT 1")
                                  .arg(m_deletedFilesTable->name());
        const QString dirs = QStringLiteral("SELECT 1 FROM %1 WHERE ParentIdLo = ? AND ParentIdHi = ? AND (BackupFlags & 64) = 0 LIMIT 1")
                                 .arg(m_deletedDirectoriesTable->name());
        for (auto it = emptyDirs.constBegin(); it != emptyDirs.constEnd(); ++it) {
            const auto *dir = dynamic_cast<const RVDirectoryItem *>(it.value().get());
            if (!dir)
                continue;
            // Each folder has its own try block, so one failed query is logged and the others are
            // still checked. The folder it concerned is in neither result.
            try {
                const QVariantList values{lo(dir->directoryId()), hi(dir->directoryId())};
                bool nonEmpty = false;
                for (const QString &sql : {files, dirs}) {
                    RVSQLCursor cursor = m_db->query(sql, values);
                    nonEmpty = cursor.next();
                    if (cursor.hasError())
                        raise(QStringLiteral("Cannot determine if the directory \"%1\" is empty. Reason: %2").arg(it.key(), cursor.error()));
                    if (nonEmpty)
                        break;
                }
                if (nonEmpty)
                    nonEmptyDirs.push_back(it.value());
                else
                    stillEmpty.insert(it.key(), it.value());
            } catch (const RVException &e) {
                RVLOG_CAUGHT(QStringLiteral("Exception caught. "), e);
            }
        }
    });
    // The map is rebuilt rather than edited, because the loop above is still iterating over it.
    emptyDirs = stillEmpty;
}
