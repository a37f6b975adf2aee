#pragma once
// Walks the files below a folder of a plan's catalog depth first, in pre-order of folders:
// the root's files, then for each sub-folder (current ones before deleted ones, each group in
// row-id order) its files followed by the walk of its own sub-folders. Folders marked empty
// are not visited; files are taken once they reached the destination.

#include "daemon/BackupPlan/BackupDB/RVFSItemTable.h"

#include <QString>

#include <memory>
#include <vector>

class RVBackupDBManager;

class RVBackupDBFSEnumerator {
public:
    // Option bits as the directory iterator's: 1 deleted files, 2 files.
    RVBackupDBFSEnumerator(const QString &rootPath, int options, std::shared_ptr<RVBackupDBManager> dbManager);
    static std::unique_ptr<RVBackupDBFSEnumerator> backupDBFSEnumeratorWithPath(const QString &rootPath, int options,
                                                                                std::shared_ptr<RVBackupDBManager> dbManager);

    void setFetchLimit(uint32_t limit) { m_fetchLimit = limit ? limit : 1; }
    RVFSItemPtr nextObject();
    RVFSItemArray allObjects();

private:
    struct Folder {
        QString path;
    };
    void fetchFSItemsFromTable(const RVFSItemTablePtr &table, const QString &path, RVFSItemArray &out,
                               uint32_t setFlags, uint32_t resetFlags);
    void fetchFileItems(const QString &path);
    void fetchDirectoryItems(const QString &path);

    QString m_rootPath;
    std::shared_ptr<RVBackupDBManager> m_dbManager;
    uint32_t m_fetchLimit = 2000;
    int m_options;
    RVFSItemArray m_fileItems;
    std::vector<Folder> m_allDirectoryItems; // sub-folders of the folder fetched last
    size_t m_currentFileIndex = 0;
    // Bottom level: the root; each level above: the remaining sub-folders of one level, the
    // first being the folder visited at that level.
    std::vector<std::vector<Folder>> m_directoryItemsStack;
};
