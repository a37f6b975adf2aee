#pragma once
// Lists one folder of a plan's catalog in batches, files and folders separately: current
// items first, topped up with deleted ones. Files are listed only once they reached the
// destination; folders only when not marked empty.

#include "daemon/BackupPlan/BackupDB/RVFSItemTable.h"

#include <QString>

#include <memory>

class RVBackupDBManager;

class RVBackupDBDirectoryIterator {
public:
    // Option bits: 1 deleted files, 2 files, 4 deleted folders, 8 folders.
    enum Options { DeletedFiles = 1, Files = 2, DeletedDirectories = 4, Directories = 8 };

    RVBackupDBDirectoryIterator(const QString &path, int options, std::shared_ptr<RVBackupDBManager> dbManager);
    static std::unique_ptr<RVBackupDBDirectoryIterator> iteratorWithDirectoryPath(const QString &path, int options,
                                                                                  std::shared_ptr<RVBackupDBManager> dbManager);

    void setFetchLimit(uint32_t limit) { m_fetchLimit = limit ? limit : 1; }
    // The next batch, or an empty one when the side is done.
    RVFSItemArray nextFileBatch();
    RVFSItemArray nextDirectoryBatch();
    bool hasMoreFiles() const { return !(m_fileBatchHandedOut && m_fetchedAllFiles); }
    bool hasMoreDirectories() const { return !(m_directoryBatchHandedOut && m_fetchedAllDirectories); }

private:
    struct Side {
        bool &fetchedAll;
        bool &currentDone;
        bool &deletedDone;
        uint32_t &cursor;
        int currentBit;
        int deletedBit;
        RVFSItemTablePtr currentTable;
        RVFSItemTablePtr deletedTable;
        uint32_t setFlags;
        uint32_t resetFlags;
    };
    RVFSItemArray fetch(Side side);
    RVFSItemArray page(const RVFSItemTablePtr &table, uint32_t setFlags, uint32_t resetFlags, uint32_t &cursor,
                       uint32_t limit);

    bool m_fetchedAllFiles = false;
    bool m_fetchedAllDirectories = false;
    bool m_fetchedAllFileItems = false;
    bool m_fetchedAllDirectoryItems = false;
    bool m_fetchedAllDeletedFileItems = false;
    bool m_fetchedAllDeletedDirectoryItems = false;
    bool m_fileBatchHandedOut = true;
    bool m_directoryBatchHandedOut = true;
    uint32_t m_fetchLimit = 2000;
    QString m_path;
    uint64_t m_parentId = 0;
    std::shared_ptr<RVBackupDBManager> m_dbManager;
    int m_options;
    uint32_t m_lastFileRecordUID = 0;
    uint32_t m_lastDirectoryRecordUID = 0;
};
