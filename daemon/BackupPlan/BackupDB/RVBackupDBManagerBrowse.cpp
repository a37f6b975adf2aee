// Catalog lookups for browsing and restores, and the update after a restore.

#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"

#include "kit/Utils/crc64.h"
#include "platform/sqlite/RVSQLDatabase.h"

namespace {

// The cut is made at the last slash: "/Users/a/x.txt" gives "/Users/a". With the slash at index 0,
// as in "/x.txt", or with no slash at all (index -1), the result is "/" and not an empty string.
QString parentPathOf(const QString &path)
{
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

// The lookup assigns its result inside writeOperation, so item stays null when the operation stops
// before the assignment. A null result therefore does not by itself prove that the row is absent.
RVFSItemPtr RVBackupDBManager::getFSItemFromTable(const RVFSItemTablePtr &table, uint64_t parentId, const QString &name)
{
    RVFSItemPtr item;
    writeOperation([&] { item = _getFSItemFromTable(*table, parentId, name); });
    return item;
}

RVFSItemArray RVBackupDBManager::getFSItemsFromTable_havingParentId(const RVFSItemTablePtr &table, uint64_t parentId,
                                                                    uint32_t limit)
{
    RVFSItemArray items;
    writeOperation([&] { items = _getFSItemsFromTable(*table, parentId, limit); });
    return items;
}

// Builds one entry per path, in the order of paths, and pushes the lookup result without testing
// it for null. Callers can thus match results to paths by index as long as the operation ran to
// its end.
RVFSItemArray RVBackupDBManager::getFSItemsFromTable_havingPaths(const RVFSItemTablePtr &table, const QStringList &paths)
{
    RVFSItemArray items;
    writeOperation([&] {
        for (const QString &path : paths) {
            const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            items.push_back(_getFSItemFromTable(*table, crc_64(parentPathOf(path)), name));
        }
    });
    return items;
}

RVFSItemArray RVBackupDBManager::getFSItemsFromTable_havingParentId_andSetBackupFlags(
    const RVFSItemTablePtr &table, uint64_t parentId, uint32_t setFlags, uint32_t resetFlags, uint32_t &startUID,
    uint32_t limit)
{
    const QString t = table->name();
    QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 AND %2.RecordUID >= ?").arg(columnList(*table), t, folderRowsWhere(t));
    // The values must follow the order of the question marks: the low and high halves of the
    // parent id for the folder condition, then the start id, then the flag values appended below.
    QVariantList values{qint64(parentId & 0xFFFFFFFFu), qint64(parentId >> 32), qint64(startUID)};
    // A row needs all bits of setFlags but none of resetFlags. With setFlags 6, a row whose flags
    // are 2 fails, because 2 & 6 is 2 and not 6. A zero mask adds no condition.
    if (setFlags) {
        sql += QStringLiteral(" AND (%1.BackupFlags & ?) = ?").arg(t);
        values << qint64(setFlags) << qint64(setFlags);
    }
    if (resetFlags) {
        sql += QStringLiteral(" AND (%1.BackupFlags & ?) = 0").arg(t);
        values << qint64(resetFlags);
    }
    sql += QStringLiteral(" ORDER BY %1.RecordUID").arg(t);
    return _fsItemsWithQueryStartingFromRecordUID(sql, values, *table, startUID, limit);
}

RVFSItemArray RVBackupDBManager::getFSItemsFromTable_forAttributes(const RVFSItemTablePtr &table, uint32_t attributes,
                                                                   bool, uint32_t &startUID, uint32_t limit)
{
    // The comparison is >=, so the row with id startUID itself belongs to the result. Ordering by
    // RecordUID is what makes it possible to go on from a row id.
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %2.RecordUID >= ? ORDER BY %2.RecordUID")
                            .arg(columnList(*table, attributes), table->name());
    return _fsItemsWithQueryStartingFromRecordUID(sql, {qint64(startUID)}, *table, startUID, limit, attributes);
}

RVFSItemArray RVBackupDBManager::search(const QString &keyword, const RVFSItemTablePtr &table, uint32_t &startUID,
                                        uint32_t limit)
{
    // The keyword may stand anywhere in the name, and only rows with bit 8 set in BackupFlags are
    // found.
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %2.Name LIKE ? AND (%2.BackupFlags & 8) = 8 "
                                       "AND %2.RecordUID >= ? ORDER BY %2.RecordUID")
                            .arg(columnList(*table), table->name());
    return _fsItemsWithQueryStartingFromRecordUID(sql, {QStringLiteral("%") + keyword + QStringLiteral("%"), qint64(startUID)},
                                                  *table, startUID, limit);
}

void RVBackupDBManager::restoredFiles(const RVFSItemArray &restored, const RVFSItemArray &newItems)
{
    // The two arrays are paired by index, so arrays of different length are refused as a whole.
    if (restored.empty() || restored.size() != newItems.size())
        return;
    writeOperation([&] {
        for (size_t i = 0; i < restored.size(); ++i) {
            const RVFSItemPtr &old = restored[i];
            const RVFSItemPtr &item = newItems[i];
            if (!old || !item)
                continue;
            if (old->backupFlags() & 0x1)
                _deleteFSItem(*old, *m_deletedFilesTable);
            // A row already in Files is rewritten in place, never doubled.
            if (_getFSItemFromTable(*m_filesTable, item->parentId(), item->name())) {
                // All update bits are set because the row may differ from the restored item in any
                // column.
                item->setUpdateFlags(0xFFFFFFFFu);
                _updateFSItem(*item, *m_filesTable);
            } else {
                _insertFSItem(*item, *m_filesTable);
            }
        }
    });
}
