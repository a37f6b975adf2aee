/*
 * Lists the files and folders recorded directly under one parent path in the backup database, in
 * batches, current rows before deleted ones. Each call to nextFileBatch or nextDirectoryBatch
 * packs its own flags, cursor and pair of tables into a Side and hands it to fetch, which reads
 * rows through page. The two listings keep separate progress, so calls to them can be interleaved.
 * An empty batch marks the end of a listing.
 */
#include "daemon/BackupPlan/BackupDB/RVBackupDBDirectoryIterator.h"

#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"
#include "kit/Utils/crc64.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"

#include <QDir>

RVBackupDBDirectoryIterator::RVBackupDBDirectoryIterator(const QString &path, int options,
                                                         std::shared_ptr<RVBackupDBManager> dbManager)
    : m_path(QDir::cleanPath(path)), m_dbManager(std::move(dbManager)), m_options(options)
{
    // Rows are found by this hash, not by the path text, so the path is cleaned first: "/a//b/"
    // and "/a/b" give the same id.
    m_parentId = crc_64(m_path);
}

std::unique_ptr<RVBackupDBDirectoryIterator> RVBackupDBDirectoryIterator::iteratorWithDirectoryPath(
    const QString &path, int options, std::shared_ptr<RVBackupDBManager> dbManager)
{
    return std::make_unique<RVBackupDBDirectoryIterator>(path, options, std::move(dbManager));
}

RVFSItemArray RVBackupDBDirectoryIterator::page(const RVFSItemTablePtr &table, uint32_t setFlags, uint32_t resetFlags,
                                                uint32_t &cursor, uint32_t limit)
{
    try {
        uint32_t start = cursor + 1;
        RVFSItemArray items = m_dbManager->getFSItemsFromTable_havingParentId_andSetBackupFlags(table, m_parentId, setFlags,
                                                                                               resetFlags, start, limit);
        // An empty page leaves the cursor where it was.
        if (!items.empty())
            cursor = start;
        return items;
    } catch (const RVException &e) {
        // The caller gets an empty page after an exception, which fetch takes as the end of that
        // table.
        RVLOG_CAUGHT(e);
        return {};
    }
}

// Side arrives by value, so its flags and cursor have to refer to the iterator's members for the
// next call to resume here.
RVFSItemArray RVBackupDBDirectoryIterator::fetch(Side side)
{
    RVFSItemArray batch;
    if (!(m_options & side.currentBit) && !(m_options & side.deletedBit)) {
        side.fetchedAll = true;
        return batch;
    }
    if (!(m_options & side.currentBit)) {
        side.currentDone = true;
    } else if (!side.currentDone) {
        batch = page(side.currentTable, side.setFlags, side.resetFlags, side.cursor, m_fetchLimit);
        // A page of exactly the limit leaves the pass open; the next call then finds no more rows
        // and moves on to the deleted table.
        if (batch.size() < m_fetchLimit) {
            side.currentDone = true;
            side.cursor = 0; // the deleted pass starts from the first row of its table
        }
    }
    if (!(m_options & side.deletedBit)) {
        side.deletedDone = true;
    } else if (side.currentDone && !side.deletedDone) {
        // Deleted rows fill only the room left: with a limit of 100 and 30 current rows, up to 70
        // are asked for, and getting 20 ends both passes with a batch of 50.
        const uint32_t limit = m_fetchLimit - uint32_t(batch.size());
        if (limit > 0) {
            RVFSItemArray deleted = page(side.deletedTable, side.setFlags, side.resetFlags, side.cursor, limit);
            if (deleted.size() < limit)
                side.deletedDone = true;
            batch.insert(batch.end(), deleted.begin(), deleted.end());
        }
    }
    side.fetchedAll = side.currentDone && side.deletedDone;
    return batch;
}

RVFSItemArray RVBackupDBDirectoryIterator::nextFileBatch()
{
    if (m_fetchedAllFiles && m_fileBatchHandedOut)
        return {};
    RVFSItemArray batch = fetch(Side{m_fetchedAllFiles, m_fetchedAllFileItems, m_fetchedAllDeletedFileItems,
                                     m_lastFileRecordUID, Files, DeletedFiles, m_dbManager->filesTable(),
                                     m_dbManager->deletedFilesTable(), 0x8, 0});
    m_fileBatchHandedOut = true;
    return batch;
}

RVFSItemArray RVBackupDBDirectoryIterator::nextDirectoryBatch()
{
    if (m_fetchedAllDirectories && m_directoryBatchHandedOut)
        return {};
    RVFSItemArray batch = fetch(Side{m_fetchedAllDirectories, m_fetchedAllDirectoryItems,
                                     m_fetchedAllDeletedDirectoryItems, m_lastDirectoryRecordUID, Directories,
                                     DeletedDirectories, m_dbManager->directoriesTable(),
                                     m_dbManager->deletedDirectoriesTable(), 0, 0x40});
    m_directoryBatchHandedOut = true;
    return batch;
}
