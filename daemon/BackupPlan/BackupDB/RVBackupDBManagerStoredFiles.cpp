// The bytes a plan's destination holds, one row per file whose versions it keeps. Every row
// changes in the transaction of the catalog change it belongs to, so the sum shown to the user
// is what the version lists record, whatever was cut off by a crash or a full disk. A secure
// plan's row also keeps the generation of the file's authenticated version list: a list found
// older than that on the destination was put back there.

#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"

#include "kit/DirScanner/RVFSAttributesUtils.h"
#include "kit/info/RVFileItem.h"
#include "platform/logging/RVLogger.h"
#include "platform/sqlite/RVSQLDatabase.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// Table and column names are set into the SQL text with arg, because SQLite binds values only,
// never identifiers.
const QString kStoredFiles = QStringLiteral("StoredFiles");
const QString kListGeneration = QStringLiteral("ListGeneration");

// Ids and sizes are unsigned 64-bit while an SQLite integer is signed, so each value is kept as
// two non-negative halves. 0x100000005 becomes lo 5 and hi 1.
qint64 lo(uint64_t v)
{
    return qint64(v & 0xFFFFFFFFu);
}

qint64 hi(uint64_t v)
{
    return qint64(v >> 32);
}

// Subtracts in whichever direction cannot wrap and caps the result at the int64_t maximum, so that
// it can also be negated. After 100 and before 250 give -150.
int64_t clampedDifference(uint64_t after, uint64_t before)
{
    const uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max());
    if (after >= before)
        return int64_t(std::min(after - before, limit));
    return -int64_t(std::min(before - after, limit));
}

} // namespace

// Brings the table to its current layout in one of two ways: an existing table gains the
// generation column if it lacks it, and a missing one is created and, in a catalog that already
// has files, filled from them.
void RVBackupDBManager::_createStoredFilesTable()
{
    if (m_db->tableExists(kStoredFiles)) {
        // Catalogs of the last version keep no generations: their rows have none until stored again.
        QStringList columns;
        // The column has no default, so rows already there read NULL, which _setStoredFile turns
        // into 0 before it compares generations.
        if (m_db->columnsOfTable(kStoredFiles, &columns, nullptr) && !columns.contains(kListGeneration)
            && !m_db->addColumn(kStoredFiles, kListGeneration, QStringLiteral("INTEGER")))
            raise(QStringLiteral("Update of table \"%1\" failed. Reason: %2").arg(kStoredFiles, m_db->lastError()));
        return;
    }
    // An existing files table marks a catalog that was in use before. If a new catalog had its
    // files table created first, the filling below would run over empty tables and log its message
    // for nothing.
    const bool older = m_db->tableExists(m_filesTable->name());
    // The primary key gives one row per file, and the ON CONFLICT clause in _setStoredFile depends
    // on exactly these three columns.
    if (!m_db->execute(QStringLiteral("CREATE TABLE %1 (ParentIdLo INTEGER NOT NULL, ParentIdHi INTEGER NOT NULL, "
                                      "Name TEXT NOT NULL, BytesLo INTEGER NOT NULL, BytesHi INTEGER NOT NULL, "
                                      "%2 INTEGER, PRIMARY KEY (ParentIdLo, ParentIdHi, Name)) WITHOUT ROWID")
                           .arg(kStoredFiles, kListGeneration)))
        raise(QStringLiteral("Creation of table \"%1\" failed. Reason: %2").arg(kStoredFiles, m_db->lastError()));
    if (!older)
        return;
    const qint64 present = qint64(RVFSAttributesUtils::backupFlagsIsPresentAtDestinationMask);
    // The order matters: with INSERT OR IGNORE the first row for a key stays, so a file found in
    // both tables counts with its size from the files table.
    for (const QString &table : {m_filesTable->name(), m_deletedFilesTable->name()}) {
        if (!m_db->tableExists(table))
            continue;
        // Size + resource fork size, carried across the two halves.
        const QString sql = QStringLiteral(
            "INSERT OR IGNORE INTO %1 (ParentIdLo, ParentIdHi, Name, BytesLo, BytesHi) "
            "SELECT ParentIdLo, ParentIdHi, Name, (IFNULL(SizeLo, 0) + IFNULL(ResForkSizeLo, 0)) % 4294967296, "
            "IFNULL(SizeHi, 0) + IFNULL(ResForkSizeHi, 0) + (IFNULL(SizeLo, 0) + IFNULL(ResForkSizeLo, 0)) / 4294967296 "
            "FROM %2 WHERE (BackupFlags & ?) <> 0 AND Name IS NOT NULL")
                                .arg(kStoredFiles, table);
        // Low halves of 4294967295 and 1 add up to 4294967296, which stores 0 in BytesLo and
        // carries 1 into BytesHi. The generation is not in the column list and stays NULL.
        if (!m_db->execute(sql, {present}))
            raise(QStringLiteral("Filling table \"%1\" failed. Reason: %2").arg(kStoredFiles, m_db->lastError()));
    }
    RVLOG_INFO(QStringLiteral("The catalog %1 now keeps the bytes of each stored file; files stored before count "
                              "their current size until they are stored again")
                   .arg(m_db->path()));
}

void RVBackupDBManager::_sumStoredFiles(uint64_t &bytes, uint32_t &files)
{
    // Summed per half: no product can leave SQLite's 64-bit signed range.
    RVSQLCursor cursor = m_db->query(QStringLiteral("SELECT IFNULL(SUM(BytesLo), 0) AS Lo, IFNULL(SUM(BytesHi), 0) AS Hi, "
                                                    "COUNT(*) AS Files FROM %1")
                                         .arg(kStoredFiles));
    // An aggregate without GROUP BY yields one row even for an empty table, so a missing row means
    // a failure and not a sum of zero.
    if (!cursor.next() || cursor.hasError())
        raise(QStringLiteral("Sum of stored files failed. Reason: %1").arg(cursor.hasError() ? cursor.error() : m_db->lastError()));
    const uint64_t low = uint64_t(cursor.row().int64Value(QStringLiteral("Lo")));
    const uint64_t high = uint64_t(cursor.row().int64Value(QStringLiteral("Hi")));
    // The halves are added, not joined with OR, because the sum of the low halves may itself pass
    // 32 bits. Two files of 3 GiB give Lo 6442450944 and Hi 0, and the total is still right.
    bytes = (high << 32) + low;
    files = uint32_t(std::min<int64_t>(cursor.row().int64Value(QStringLiteral("Files")), UINT32_MAX));
}

// No row gives nullopt, which differs from a row of 0 bytes: _setStoredFile counts a new file only
// in the first case.
std::optional<uint64_t> RVBackupDBManager::_storedFileBytes(uint64_t parentId, const QString &name)
{
    RVSQLCursor cursor = m_db->query(QStringLiteral("SELECT BytesLo, BytesHi FROM %1 WHERE ParentIdLo = ? AND ParentIdHi = ? AND Name = ?")
                                         .arg(kStoredFiles),
                                     {lo(parentId), hi(parentId), name});
    // Checked first so that a failed query is not taken for a file without a row, which would then
    // be counted as new.
    if (cursor.hasError())
        raise(QStringLiteral("Read of stored file failed. Reason: %1").arg(cursor.error()));
    if (!cursor.next())
        return std::nullopt;
    return (uint64_t(cursor.row().int64Value(QStringLiteral("BytesHi"))) << 32)
           + uint64_t(cursor.row().int64Value(QStringLiteral("BytesLo")));
}

std::optional<uint64_t> RVBackupDBManager::storedListGeneration(uint64_t parentId, const QString &name)
{
    std::optional<uint64_t> generation;
    writeOperation([&] {
        RVSQLCursor cursor = m_db->query(QStringLiteral("SELECT %2 FROM %1 WHERE ParentIdLo = ? AND ParentIdHi = ? AND Name = ?")
                                             .arg(kStoredFiles, kListGeneration),
                                         {lo(parentId), hi(parentId), name});
        if (cursor.hasError())
            raise(QStringLiteral("Read of stored file failed. Reason: %1").arg(cursor.error()));
        // Zero is treated as no generation, since an upload given without one is stored with 0.
        if (cursor.next() && cursor.row().int64Value(kListGeneration) > 0)
            generation = uint64_t(cursor.row().int64Value(kListGeneration));
    });
    return generation;
}

// Stores the file's total and returns the change it makes to the sums. A row going from 300 to 500
// bytes returns 200 bytes and 0 files; a file without a row returns its 500 bytes and 1 file.
RVBackupDBManager::StoredDelta RVBackupDBManager::_setStoredFile(uint64_t parentId, const QString &name, uint64_t bytes,
                                                                 uint64_t listGeneration)
{
    // Must be read before the statement below overwrites it.
    const std::optional<uint64_t> before = _storedFileBytes(parentId, name);
    // A list's generation only grows while the file keeps versions: a row keeps the highest seen.
    const qint64 generation = qint64(std::min<uint64_t>(listGeneration, uint64_t(std::numeric_limits<qint64>::max())));
    // The bytes are replaced but the generation can only rise: with 7 stored, passing 0 leaves 7
    // and passing 9 stores 9.
    if (!m_db->execute(QStringLiteral("INSERT INTO %1 (ParentIdLo, ParentIdHi, Name, BytesLo, BytesHi, %2) VALUES (?, ?, ?, ?, ?, ?) "
                                      "ON CONFLICT (ParentIdLo, ParentIdHi, Name) DO UPDATE SET BytesLo = excluded.BytesLo, "
                                      "BytesHi = excluded.BytesHi, %2 = MAX(IFNULL(%2, 0), excluded.%2)")
                           .arg(kStoredFiles, kListGeneration),
                       {lo(parentId), hi(parentId), name, lo(bytes), hi(bytes), generation}))
        raise(QStringLiteral("Update in table \"%1\" failed. Reason: %2").arg(kStoredFiles, m_db->lastError()));
    return {clampedDifference(bytes, before.value_or(0)), before ? 0 : 1};
}

RVBackupDBManager::StoredDelta RVBackupDBManager::_removeStoredFile(uint64_t parentId, const QString &name)
{
    const std::optional<uint64_t> before = _storedFileBytes(parentId, name);
    // A file without a row changes nothing, so naming the same file twice in one batch subtracts
    // it once.
    if (!before)
        return {};
    if (!m_db->execute(QStringLiteral("DELETE FROM %1 WHERE ParentIdLo = ? AND ParentIdHi = ? AND Name = ?").arg(kStoredFiles),
                       {lo(parentId), hi(parentId), name}))
        raise(QStringLiteral("Delete from table \"%1\" failed. Reason: %2").arg(kStoredFiles, m_db->lastError()));
    return {clampedDifference(0, *before), -1};
}

// Moves the totals in memory by a change made in the table. The load and the store are separate
// steps, so two calls must not overlap.
void RVBackupDBManager::applyStoredDelta(const StoredDelta &delta)
{
    const uint64_t bytes = m_storedBytes.load();
    if (delta.bytes >= 0)
        m_storedBytes = bytes + uint64_t(delta.bytes);
    else
        m_storedBytes = bytes >= uint64_t(-delta.bytes) ? bytes - uint64_t(-delta.bytes) : 0;
    // Worked out in signed 64 bits so that 0 files less 1 is clamped to 0 instead of wrapping to
    // 4294967295.
    const int64_t files = int64_t(m_storedCount.load()) + delta.files;
    m_storedCount = uint32_t(std::clamp<int64_t>(files, 0, UINT32_MAX));
}

void RVBackupDBManager::recordStoredFiles(const std::vector<RVStoredFileBytes> &records)
{
    if (records.empty())
        return;
    // Changes add up row by row, so a file recorded twice, with 100 and then 150 bytes, adds 100
    // and then 50 and counts as one file.
    storedFilesOperation([&] {
        StoredDelta delta;
        for (const auto &record : records)
            if (!record.name.isEmpty())
                delta += _setStoredFile(record.parentId, record.name, record.bytes, record.listGeneration);
        return delta;
    });
}

void RVBackupDBManager::forgetStoredFiles(const RVFSItemArray &files)
{
    if (files.empty())
        return;
    storedFilesOperation([&] {
        StoredDelta delta;
        for (const auto &file : files)
            if (file && !file->name().isEmpty())
                delta += _removeStoredFile(file->parentId(), file->name());
        return delta;
    });
}

// Takes one version's bytes, the item's size with its resource fork, off each file's row. With 500
// stored, an item of 200 leaves 300.
void RVBackupDBManager::reduceStoredFiles(const RVFSItemArray &files)
{
    if (files.empty())
        return;
    storedFilesOperation([&] {
        StoredDelta delta;
        for (const auto &item : files) {
            // The cast gives null for a null item and for an item that is not a file, and both are
            // skipped.
            const auto *file = dynamic_cast<const RVFileItem *>(item.get());
            if (!file || file->name().isEmpty())
                continue;
            const std::optional<uint64_t> before = _storedFileBytes(file->parentId(), file->name());
            if (!before)
                continue;
            const uint64_t gone = file->size() + file->resForkSize();
            // The strict comparison keeps the subtraction from wrapping, and a file left with
            // nothing loses its row and its place in the count.
            if (*before > gone)
                delta += _setStoredFile(file->parentId(), file->name(), *before - gone);
            else
                delta += _removeStoredFile(file->parentId(), file->name());
        }
        return delta;
    });
}

// Replaces the running totals with the table's own sum. The work fills locals first, so when the
// transaction does not succeed the old totals stay and are returned.
uint64_t RVBackupDBManager::recountStoredFilesBytes()
{
    std::lock_guard lock(m_mutex);
    uint64_t bytes = 0;
    uint32_t files = 0;
    auto work = [&] { _sumStoredFiles(bytes, files); };
    if (inTransaction(work, false)) {
        m_storedBytes = bytes;
        m_storedCount = files;
    }
    return m_storedBytes.load();
}
