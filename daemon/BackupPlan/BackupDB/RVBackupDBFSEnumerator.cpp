/*
 * Hands out the files below a root one at a time, reading the catalog folder by folder as the
 * caller asks for more. Each visit to a folder loads its files into m_fileItems and its
 * sub-folders into m_allDirectoryItems, while m_directoryItemsStack remembers where to go on once
 * a branch is done. The constructor already visits the root, so a later setFetchLimit() affects
 * only the folders after it.
 */
#include "daemon/BackupPlan/BackupDB/RVBackupDBFSEnumerator.h"

#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"
#include "kit/Utils/crc64.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"

#include <QDir>

RVBackupDBFSEnumerator::RVBackupDBFSEnumerator(const QString &rootPath, int options,
                                               std::shared_ptr<RVBackupDBManager> dbManager)
    : m_rootPath(QDir::cleanPath(rootPath)), m_dbManager(std::move(dbManager)), m_options(options)
{
    if (m_options & 3)
        fetchFileItems(m_rootPath);
    fetchDirectoryItems(m_rootPath);
    m_directoryItemsStack.push_back({Folder{m_rootPath}});
}

std::unique_ptr<RVBackupDBFSEnumerator> RVBackupDBFSEnumerator::backupDBFSEnumeratorWithPath(
    const QString &rootPath, int options, std::shared_ptr<RVBackupDBManager> dbManager)
{
    return std::make_unique<RVBackupDBFSEnumerator>(rootPath, options, std::move(dbManager));
}

void RVBackupDBFSEnumerator::fetchFSItemsFromTable(const RVFSItemTablePtr &table, const QString &path, RVFSItemArray &out,
                                                   uint32_t setFlags, uint32_t resetFlags)
{
    const uint64_t parentId = crc_64(path);
    uint32_t cursor = 0;
    while (true) {
        RVFSItemArray page;
        try {
            // The call leaves the page's highest row id in start, so the next page begins one past
            // it. With a limit of 2000 and 4000 matching rows, a third, empty page ends the loop.
            uint32_t start = cursor + 1;
            page = m_dbManager->getFSItemsFromTable_havingParentId_andSetBackupFlags(table, parentId, setFlags, resetFlags,
                                                                                    start, m_fetchLimit);
            cursor = start;
        } catch (const RVException &e) {
            // A failed page counts as an empty one: the loop ends and the rows of earlier pages
            // are kept.
            RVLOG_CAUGHT(e);
            page.clear();
        }
        out.insert(out.end(), page.begin(), page.end());
        if (page.size() != m_fetchLimit)
            break;
    }
}

void RVBackupDBFSEnumerator::fetchFileItems(const QString &path)
{
    if (m_options & 2)
        fetchFSItemsFromTable(m_dbManager->filesTable(), path, m_fileItems, 0x8, 0);
    if (m_options & 1)
        fetchFSItemsFromTable(m_dbManager->deletedFilesTable(), path, m_fileItems, 0x8, 0);
}

void RVBackupDBFSEnumerator::fetchDirectoryItems(const QString &path)
{
    RVFSItemArray folders;
    // Both folder tables are read whatever m_options says, so the walk also passes through deleted
    // folders when only current files are wanted.
    fetchFSItemsFromTable(m_dbManager->directoriesTable(), path, folders, 0, 0x40);
    fetchFSItemsFromTable(m_dbManager->deletedDirectoriesTable(), path, folders, 0, 0x40);
    const QString prefix = path == QLatin1String("/") ? QString() : path;
    for (const auto &folder : folders)
        m_allDirectoryItems.push_back(Folder{prefix + QLatin1Char('/') + folder->name()});
}

RVFSItemPtr RVBackupDBFSEnumerator::nextObject()
{
    if (m_directoryItemsStack.empty())
        return nullptr;
    if (m_currentFileIndex < m_fileItems.size())
        return m_fileItems[m_currentFileIndex++];
    m_fileItems.clear();
    m_currentFileIndex = 0;
    // With A and B under the root and A1 under A, the levels grow to [root][A, B][A1]. Then [A1]
    // is popped, A is erased and B visited; at last [B] and [root] are popped and the walk ends.
    while (true) {
        if (m_directoryItemsStack.empty())
            return nullptr;
        QString next;
        bool haveNext = false;
        if (!m_allDirectoryItems.empty()) {
            m_directoryItemsStack.push_back(m_allDirectoryItems);
            m_allDirectoryItems.clear();
            next = m_directoryItemsStack.back().front().path;
            haveNext = true;
        } else {
            // The only entry left in a level is the folder already visited there, so that level is
            // finished.
            while (!m_directoryItemsStack.empty() && m_directoryItemsStack.back().size() == 1)
                m_directoryItemsStack.pop_back();
            if (!m_directoryItemsStack.empty()) {
                auto &level = m_directoryItemsStack.back();
                level.erase(level.begin());
                next = level.front().path;
                haveNext = true;
            }
        }
        if (!haveNext)
            return nullptr;
        if (m_options & 3)
            fetchFileItems(next);
        fetchDirectoryItems(next);
        if (!m_fileItems.empty())
            return m_fileItems[m_currentFileIndex++];
    }
}

RVFSItemArray RVBackupDBFSEnumerator::allObjects()
{
    RVFSItemArray all;
    while (auto item = nextObject())
        all.push_back(item);
    return all;
}
