// Catalog queries and updates of the transfer side: pending files, counts, sizes, transferred
// and failed marks, the statistics row and the failed-transfer records.

#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"

#include "kit/DirScanner/RVFSAttributesUtils.h"
#include "platform/logging/RVLogger.h"
#include "platform/sqlite/RVSQLDatabase.h"

#include <algorithm>
#include <cstdint>

namespace {

// Builds a condition that needs all bits of setFlags and none of resetFlags, and appends its
// values in the order of the question marks. Masks 5 and 2 give two conditions joined by AND, with
// the values 5, 5, 2. The caller must bind the list in that order.
QString flagsWhere(const QString &table, uint32_t setFlags, uint32_t resetFlags, QVariantList &values)
{
    QStringList parts;
    // A zero mask adds no condition. When both are zero the result is empty, and the callers then
    // leave out WHERE and cover the whole table.
    if (setFlags) {
        parts.append(QStringLiteral("(%1.BackupFlags & ?) = ?").arg(table));
        // Bound twice, once for the mask and once for the comparison; comparing with the mask
        // itself demands every bit, not just one of them.
        values << qint64(setFlags) << qint64(setFlags);
    }
    if (resetFlags) {
        parts.append(QStringLiteral("(%1.BackupFlags & ?) = 0").arg(table));
        values << qint64(resetFlags);
    }
    return parts.join(QStringLiteral(" AND "));
}

} // namespace

RVFSItemArray RVBackupDBManager::getFSItemsFromTable_havingBackupFlags(const RVFSItemTablePtr &table, uint32_t flags,
                                                                       uint32_t limit)
{
    // The mask is written out (it is one of the catalog's own flags): the pending files' index
    // serves only a query whose condition is its own.
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE (%2.BackupFlags & %3) = %3").arg(columnList(*table), table->name()).arg(flags);
    // Nothing is bound here, since the mask already stands in the text as a number.
    return _fsItemsWithQuery(sql, {}, *table, limit, true);
}

RVFSItemArray RVBackupDBManager::getFSItemsFromTable_havingBackupFlags_startingFromRecordUID(const RVFSItemTablePtr &table,
                                                                                            uint32_t flags, uint32_t &startUID,
                                                                                            uint32_t limit)
{
    // Served by the same index, which keeps the pending rows in the table's order.
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE (%2.BackupFlags & %3) = %3 AND %2.RecordUID > ? ORDER BY %2.RecordUID")
                            .arg(columnList(*table), table->name())
                            .arg(flags);
    // The comparison is strict, so startUID is the last id already handled: with 40, rows start at
    // 41. The ORDER BY is what lets a limited result be continued from its last id without
    // skipping rows.
    return _fsItemsWithQueryStartingFromRecordUID(sql, {qint64(startUID)}, *table, startUID, limit);
}

// Counts the rows with all of setFlags and none of resetFlags; a mask of 0 puts no limit on its
// side.
uint32_t RVBackupDBManager::numberOfFSItemsFromTable(const RVFSItemTablePtr &table, uint32_t setFlags, uint32_t resetFlags)
{
    quint64 count = 0;
    writeOperation([&] {
        QVariantList values;
        const QString where = flagsWhere(table->name(), setFlags, resetFlags, values);
        QString sql = QStringLiteral("SELECT COUNT(*) AS Total FROM %1").arg(table->name());
        if (!where.isEmpty())
            sql += QStringLiteral(" WHERE ") + where;
        RVSQLCursor cursor = m_db->query(sql, values);
        // COUNT returns a row even when nothing matches, so the lack of one is an error and is not
        // reported as zero.
        if (!cursor.next() || cursor.hasError())
            raise(QStringLiteral("Count fsitems failed. Reason: %1").arg(cursor.hasError() ? cursor.error() : m_db->lastError()));
        count = quint64(cursor.row().int64Value(QStringLiteral("Total")));
    });
    return uint32_t(count);
}

uint64_t RVBackupDBManager::sizeOfFSItemsFromTable(const RVFSItemTablePtr &table, uint32_t setFlags, uint32_t resetFlags)
{
    // The query below names size columns, so a table that does not hold files is answered before
    // any SQL is built.
    if (!table->isFileTable())
        return 0;
    uint64_t total = 0;
    writeOperation([&] {
        QVariantList values;
        const QString where = flagsWhere(table->name(), setFlags, resetFlags, values);
        // 4294967296 is 2 to the power of 32 and puts the high half back in place: SizeHi 1 and
        // SizeLo 5 give 4294967301. The resource fork is joined in the same way and counts towards
        // the total.
        QString sql = QStringLiteral("SELECT SUM(SizeLo + SizeHi * 4294967296 + ResForkSizeLo + ResForkSizeHi * 4294967296) "
                                     "AS Total FROM %1").arg(table->name());
        if (!where.isEmpty())
            sql += QStringLiteral(" WHERE ") + where;
        RVSQLCursor cursor = m_db->query(sql, values);
        if (!cursor.next() || cursor.hasError())
            raise(QStringLiteral("Size of fsitems failed. Reason: %1").arg(cursor.hasError() ? cursor.error() : m_db->lastError()));
        total = uint64_t(cursor.row().int64Value(QStringLiteral("Total")));
    });
    return total;
}

// Gets all four figures from one pass over the pending rows, so the counts and sizes describe the
// same state of the table. Each row falls on one side only: pending files of 10 and 20 bytes, the
// second one failed, give 1 and 10 not failed, 1 and 20 failed.
RVBackupDBManager::PendingFigures RVBackupDBManager::pendingFiguresOfFiles()
{
    PendingFigures figures;
    writeOperation([&] {
        const QString t = m_filesTable->name();
        // These pieces carry the table name already, and are put into the statement together in a
        // single arg call; the mask follows in a second call and fills both places of the last
        // marker.
        const QString size = QStringLiteral("%1.SizeLo + %1.SizeHi * 4294967296 + %1.ResForkSizeLo + %1.ResForkSizeHi * 4294967296").arg(t);
        const QString failed = QStringLiteral("(%1.BackupFlags & %2) <> 0").arg(t).arg(RVFSAttributesUtils::backupFlagsBackupFailedMask);
        // The pending condition is written out, as the pending files' index has it, so that the
        // index serves it when few files are pending.
        const QString sql = QStringLiteral("SELECT COALESCE(SUM(CASE WHEN %2 THEN 0 ELSE 1 END), 0) AS NotFailedCount, "
                                           "COALESCE(SUM(CASE WHEN %2 THEN 0 ELSE %3 END), 0) AS NotFailedSize, "
                                           "COALESCE(SUM(CASE WHEN %2 THEN 1 ELSE 0 END), 0) AS FailedCount, "
                                           "COALESCE(SUM(CASE WHEN %2 THEN %3 ELSE 0 END), 0) AS FailedSize "
                                           "FROM %1 WHERE (%1.BackupFlags & %4) = %4")
                                .arg(t, failed, size)
                                .arg(RVFSAttributesUtils::backupFlagsIsPendingMask);
        // SUM over no rows is NULL, and COALESCE turns that into 0, so a plan with nothing pending
        // gets four zeros.
        RVSQLCursor cursor = m_db->query(sql);
        if (!cursor.next() || cursor.hasError())
            raise(QStringLiteral("Count of pending files failed. Reason: %1").arg(cursor.hasError() ? cursor.error() : m_db->lastError()));
        const RVSQLRow &row = cursor.row();
        figures.notFailedCount = uint32_t(row.int64Value(QStringLiteral("NotFailedCount")));
        figures.notFailedSize = uint64_t(row.int64Value(QStringLiteral("NotFailedSize")));
        figures.failedCount = uint32_t(row.int64Value(QStringLiteral("FailedCount")));
        figures.failedSize = uint64_t(row.int64Value(QStringLiteral("FailedSize")));
    });
    return figures;
}

// Marks the files of a finished transfer and stores their destination bytes in one operation, so
// flags and bytes belong to the same change. The vectors run parallel to their file lists by index
// and may be shorter. Only uploads add to the returned change, as a change of metadata leaves the
// stored bytes alone.
void RVBackupDBManager::setTransferredFilesFlagsInTable(const RVFSItemTablePtr &table, const RVFSItemArray &uploadedFiles,
                                                        const std::vector<uint32_t> &uploadVersionCounts,
                                                        const RVFSItemArray &metadataChangedFiles,
                                                        const std::vector<uint32_t> &metadataVersionCounts,
                                                        const std::vector<uint64_t> &uploadStoredBytes,
                                                        const std::vector<uint64_t> &uploadListGenerations)
{
    storedFilesOperation([&] {
        StoredDelta delta;
        // Ends at the shorter list, so an upload without a byte count keeps the row it had. A
        // missing generation is passed as 0, which cannot lower the one stored.
        for (size_t i = 0; i < uploadedFiles.size() && i < uploadStoredBytes.size(); ++i)
            if (const auto &file = uploadedFiles[i]; file && !file->name().isEmpty())
                delta += _setStoredFile(file->parentId(), file->name(), uploadStoredBytes[i],
                                        i < uploadListGenerations.size() ? uploadListGenerations[i] : 0);
        // Both lists share these steps, and the last argument tells uploads from changes of
        // metadata only. The items themselves are changed too, so the caller sees the new flags on
        // them.
        auto mark = [&](const RVFSItemArray &items, const std::vector<uint32_t> &counts, bool uploaded) {
            for (size_t i = 0; i < items.size(); ++i) {
                auto *file = dynamic_cast<RVFileItem *>(items[i].get());
                if (!file)
                    continue;
                file->setIsPending(false);
                // A change of metadata stores no content, so it leaves this flag as it was.
                if (uploaded)
                    file->setIsPresentAtDestination(true);
                // A file without a count is marked as having a single version, the same as a count
                // of 1.
                file->setHasMultipleVersions(i < counts.size() && counts[i] > 1);
                file->setBackupFailed(false);
                // An upload may also give the state of the file it stored (its size and date).
                constexpr uint32_t kStoredState = RVUpdateSizeLow | RVUpdateSizeHigh | RVUpdateLastModifiedDate;
                // Narrows what is written to the row. An upload keeps at most the size and date
                // bits it came with, other bits are dropped, and a change of metadata keeps none.
                file->setUpdateFlags(uploaded ? file->updateFlags() & kStoredState : 0);
                // Comes after the line above because that one assigns the whole set of update
                // flags.
                file->setUpdateBackupFlags(true);
                _updateFSItem(*file, *table);
            }
        };
        mark(uploadedFiles, uploadVersionCounts, true);
        mark(metadataChangedFiles, metadataVersionCounts, false);
        return delta;
    });
}

// Sets and clears backup flags on the rows that match the items by parent id and name. The items
// in memory keep their old flags.
void RVBackupDBManager::fsItems(const RVFSItemArray &items, uint32_t setBackupFlags, uint32_t resetBackupFlags,
                                const RVFSItemTablePtr &table)
{
    // With both masks zero each row would be written back unchanged, so no operation is started.
    if (setBackupFlags == 0 && resetBackupFlags == 0)
        return;
    writeOperation([&] {
        // Setting comes first and clearing second, so a bit in both masks ends up cleared. Flags 1
        // with 6 set and 2 reset become 7 and then 5.
        const QString sql = QStringLiteral("UPDATE %1 SET BackupFlags = ((BackupFlags | ?) & ~?) "
                                           "WHERE ParentIdLo = ? AND ParentIdHi = ? AND Name = ?").arg(table->name());
        for (const auto &item : items) {
            // An item without a row in the table updates nothing and is no error. The parent id is
            // split into the same halves as the columns store.
            if (!m_db->execute(sql, {qint64(setBackupFlags), qint64(resetBackupFlags), qint64(item->parentId() & 0xFFFFFFFFu),
                                     qint64(item->parentId() >> 32), item->name()}))
                raise(QStringLiteral("Update fsItem backup flags in table \"%1\". Reason: %2").arg(table->name(), m_db->lastError()),
                      kRVUpdateInTableException);
        }
    });
}

// Deletes the rows that have all the given bits. Zero would match every row whose flags are not
// NULL, so callers must pass a real mask. The statement names only this table; bytes in
// StoredFiles are handled by forgetStoredFiles and reduceStoredFiles.
void RVBackupDBManager::deleteFSItemsHavingBackupFlags(uint32_t flags, const RVFSItemTablePtr &table)
{
    writeOperation([&] {
        if (!m_db->execute(QStringLiteral("DELETE FROM %1 WHERE (BackupFlags & ?) = ?").arg(table->name()), {qint64(flags), qint64(flags)}))
            raise(QStringLiteral("Delete from table \"%1\" failed. Reason: %2").arg(table->name(), m_db->lastError()));
    });
}

// Adds the write operation around the underscored method, which opens none of its own.
void RVBackupDBManager::updateBackupPlanStatistics(const RVBackupPlanProperties &properties)
{
    writeOperation([&] { _updateBackupPlanStatistics(properties); });
}

// Overwrites the single statistics row, the one with row id 1. An UPDATE that matches no row is no
// error in SQLite, so the row must exist beforehand.
void RVBackupDBManager::_updateBackupPlanStatistics(const RVBackupPlanProperties &properties)
{
    const QStringList columns = RVBackupPlanStatisticsTable::columns();
    QStringList sets;
    for (const QString &column : columns)
        sets.append(column + QStringLiteral(" = ?"));
    // The values have to come in the order of columns(), because the SET list is built from it and
    // they are bound by position.
    QVariantList values = m_backupPlanStatisticsTable.valuesForRow(properties);
    // The row id goes last, as its question mark in the WHERE clause follows those of the SET
    // list.
    values.append(qint64(1));
    if (!m_db->execute(QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                           .arg(m_backupPlanStatisticsTable.name(), sets.join(QStringLiteral(", ")),
                                QLatin1String(RVSQLDatabase::RowIdColumn)),
                       values))
        raise(QStringLiteral("Store backup plan statistics failed. Reason: %1").arg(m_db->lastError()));
}

void RVBackupDBManager::_setupBackupPlanStatistics(RVBackupPlanProperties &properties)
{
    const QString name = m_backupPlanStatisticsTable.name();
    QStringList columns;
    for (const QString &column : RVBackupPlanStatisticsTable::columns())
        columns.append(name + QLatin1Char('.') + column);
    RVSQLCursor cursor = m_db->query(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = 1")
                                         .arg(columns.join(QStringLiteral(", ")), name, QLatin1String(RVSQLDatabase::RowIdColumn)));
    // The result is kept until the error has been checked, so that a failed read is reported as
    // such and not as an empty table.
    const bool found = cursor.next();
    if (cursor.hasError())
        raise(QStringLiteral("Load backup plan statistics failed. Reason: %1").arg(cursor.error()));
    if (!found)
        raise(QStringLiteral("The \"Statistics\" table is empty"));
    m_backupPlanStatisticsTable.setupStatistics(properties, cursor.row());
}

// Reads the records in pages of 2000, each starting after the highest row id seen so far. Entries
// already in the map are not cleared, only replaced when their path turns up again.
void RVBackupDBManager::loadFailedTransfers(QMap<QString, RVErrorInfoPtr> &failedTransfers)
{
    writeOperation([&] {
        const QString name = m_failedTransfersTable.name();
        const QString rowId = QLatin1String(RVSQLDatabase::RowIdColumn);
        const QString sql = QStringLiteral("SELECT %1.Path, %1.ErrInfo, %1.%2 FROM %1 WHERE %1.%2 > ? ORDER BY %1.%2 LIMIT 2000")
                                .arg(name, rowId);
        qint64 last = 0;
        while (true) {
            RVSQLCursor cursor = m_db->query(sql, {last}, RVSQLCursor::Mode::CacheAll);
            if (cursor.hasError())
                raise(QStringLiteral("Cannot load failed transfers from table \"%1\"").arg(name));
            int rows = 0;
            while (cursor.next()) {
                ++rows;
                // Moves the start of the next page; without it the same full page would be read
                // for ever.
                last = std::max(last, cursor.row().int64Value(name + QLatin1Char('.') + rowId));
                auto info = m_failedTransfersTable.errInfoWithRow(cursor.row());
                // Rows arrive in row id order and insert replaces an equal key, so of several rows
                // with one path the latest id wins.
                failedTransfers.insert(info->path(), info);
            }
            // A short page is the last one. 4500 records take pages of 2000, 2000 and 500; exactly
            // 4000 take a third, empty page to end the loop.
            if (rows < 2000)
                break;
        }
    });
}

void RVBackupDBManager::insertFailedTransfers(const std::vector<RVErrorInfoPtr> &infos)
{
    writeOperation([&] {
        for (const auto &info : infos) {
            if (!info)
                continue;
            // Column names and values are matched by position, so columns() and valuesForRow must
            // keep the same order.
            if (!m_db->insert(m_failedTransfersTable.name(), RVFailedTransfersTable::columns(), m_failedTransfersTable.valuesForRow(*info)))
                raise(QStringLiteral("Insertion in table \"%1\" failed. Reason: %2").arg(m_failedTransfersTable.name(), m_db->lastError()));
        }
    });
}

void RVBackupDBManager::updateFailedTransfers(const std::vector<RVErrorInfoPtr> &infos)
{
    writeOperation([&] {
        // The row is looked up by the path that is also written, so in effect only ErrInfo
        // changes. A record whose path is not in the table is passed over without being inserted.
        const QString sql = QStringLiteral("UPDATE %1 SET Path = ?, ErrInfo = ? WHERE Path = ?").arg(m_failedTransfersTable.name());
        for (const auto &info : infos) {
            if (!info)
                continue;
            QVariantList values = m_failedTransfersTable.valuesForRow(*info);
            // Fills the third question mark, which works only while valuesForRow returns exactly
            // Path and ErrInfo, in that order.
            values.append(info->path());
            if (!m_db->execute(sql, values))
                raise(QStringLiteral("Update failed transfer failed. Reason: %1").arg(m_db->lastError()));
        }
    });
}

void RVBackupDBManager::deleteFailedTransfers(const QStringList &paths)
{
    writeOperation([&] {
        const QString sql = QStringLiteral("DELETE FROM %1 WHERE Path = ?").arg(m_failedTransfersTable.name());
        // A path without a record deletes nothing and is no error, while a failed statement ends
        // the loop before the remaining paths are tried.
        for (const QString &path : paths)
            if (!m_db->execute(sql, {path}))
                raise(QStringLiteral("Cannot delete failed transfer from table \"%1\". Reason: %2").arg(m_failedTransfersTable.name(), m_db->lastError()));
    });
}
