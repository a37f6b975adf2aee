/*
 * Builds catalog items from plain paths and gives each test a database of its own. A row is known
 * by the checksum of its parent's path and its own name, so the helpers that make items and those
 * that look rows up must split a path the same way.
 */
#pragma once
// A plan catalog in a private temporary folder, with helpers to make items and read rows.

#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"
#include "kit/Utils/crc64.h"
#include "platform/sqlite/RVSQLDatabase.h"
#include "tests/support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

namespace CatalogTest {

inline QString parentOf(const QString &path)
{
    // "/s/README" gives "/s"; "/s" (slash at 0) and a name without a slash (-1) both give "/".
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

inline std::shared_ptr<RVFileItem> file(const QString &path, double modified = 100, uint64_t size = 10,
                                        uint32_t flags = 0, uint16_t mode = 0644)
{
    auto item = RVFileItem::fileItem();
    item->setParentId(crc_64(parentOf(path)));
    item->setName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    item->setLastModifiedDate(modified);
    item->setSize(size);
    item->setBackupFlags(flags);
    item->setPOSIXPermissions(mode);
    item->setOwnerUID(501);
    item->setOwnerGID(20);
    return item;
}

inline std::shared_ptr<RVDirectoryItem> folder(const QString &path, uint32_t flags = 0, double modified = 100)
{
    auto item = RVDirectoryItem::directoryItem();
    item->setParentId(crc_64(parentOf(path)));
    item->setName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    // The same checksum that items inside carry as parent id: folder "/w/A" gets the id that file
    // "/w/A/a1" names as its parent. A mismatch would cut the tree here.
    item->setDirectoryId(crc_64(path));
    item->setBackupFlags(flags);
    item->setLastModifiedDate(modified);
    item->setPOSIXPermissions(0755);
    return item;
}

template <typename T>
RVFSItemArray items(std::initializer_list<std::shared_ptr<T>> list)
{
    return RVFSItemArray(list.begin(), list.end());
}

inline QStringList namesOf(const RVFSItemArray &items)
{
    QStringList names;
    for (const auto &item : items)
        names.append(item ? item->name() : QStringLiteral("<null>"));
    // Sorted so that expectations don't depend on row order; capitals come before small letters,
    // and "<null>" before both.
    names.sort();
    return names;
}

class Catalog : public ::testing::Test {
protected:
    void SetUp() override { reopen(); }

    void reopen()
    {
        if (db)
            db->close();
        db = RVBackupDBManager::dbManager();
        RVBackupPlanProperties properties;
        db->open(path(), properties, false);
    }
    QString path() const { return folderPath.filePath(QStringLiteral("DB/plan.db")); }

    // The flags of one row found by path, or -1 when the table has no such row.
    qint64 flagsOf(const RVFSItemTablePtr &table, const QString &itemPath)
    {
        // Also -1 when two rows share the parent and name, since the lookup then answers null.
        auto item = db->getFSItemFromTable(table, crc_64(parentOf(itemPath)), itemPath.mid(itemPath.lastIndexOf(QLatin1Char('/')) + 1));
        return item ? qint64(item->backupFlags()) : -1;
    }
    uint32_t count(const RVFSItemTablePtr &table) { return db->numberOfFSItemsFromTable(table, 0, 0); }

    // Declared before `db`, so it is destroyed after it: the fixture lets go of the manager before
    // the folder goes.
    TestSupport::TemporaryFolder folderPath;
    std::shared_ptr<RVBackupDBManager> db;
};

} // namespace CatalogTest
