/*
 * Keeps a backup plan's catalog in one SQLite database: opens and checks it, brings its tables and
 * indexes up to date, and writes and reads the rows of files and folders. open() comes first, and
 * _initDB then sets up the tables in a single write operation. Row helpers such as _insertFSItem
 * and _updateFSItem take no lock and raise on failure, so they belong inside an operation that
 * holds m_mutex and can be rolled back. Writing a folder that is not marked empty also clears the
 * empty mark, bit 0x40, on its ancestors.
 */
#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"

#include "daemon/BackupPlan/BackupDB/RVTableEnumerator.h"
#include "kit/DirScanner/RVFSAttributesUtils.h"
#include "kit/Utils/crc64.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"
#include "platform/sqlite/RVSQLDatabase.h"

#include <QFileInfo>

namespace {

// SQLite integers are signed 64-bit, so a 64-bit id is stored as two halves that are never
// negative. The id 0x1234567800000001 has the low half 1 and the high half 305419896.
QVariant lo(uint64_t v)
{
    return qint64(v & 0xFFFFFFFFu);
}

QVariant hi(uint64_t v)
{
    return qint64(v >> 32);
}

// The qualified name serves both in the select list and as the key for reading the value back from
// a row, so both sides have to build it here.
QString rowIdOf(const QString &table)
{
    return table + QLatin1Char('.') + QLatin1String(RVSQLDatabase::RowIdColumn);
}

// An item is identified by its parent's id and its own name. The three placeholders must stay in
// the order in which tripleValues lists its values.
QString tripleWhere(const QString &table)
{
    return QStringLiteral("%1.ParentIdLo = ? AND %1.ParentIdHi = ? AND %1.Name = ?").arg(table);
}

QVariantList tripleValues(const RVFSItem &item)
{
    return {lo(item.parentId()), hi(item.parentId()), item.name()};
}

// The name is part of an item's key, so an empty one is refused before any statement is run with
// it.
void requireName(const RVFSItem &item)
{
    if (item.name().isEmpty())
        RVException::raise(QLatin1String(kRVInternalException),
                           QStringLiteral("Invalid parameter not satisfying: %1").arg(QStringLiteral("[fsItem name]")));
}

} // namespace

// Only the table descriptions are set up here; m_db stays null until open() is called.
RVBackupDBManager::RVBackupDBManager()
    : m_filesTable(RVFileItemTable::initWithName(QStringLiteral("Files"), QLatin1String(RVFSItemTableTypeBackup))),
      m_auxFilesTable(RVFileItemTable::initWithName(QStringLiteral("AuxFiles"), QLatin1String(RVFSItemTableTypeAux))),
      m_deletedFilesTable(
          RVFileItemTable::initWithName(QStringLiteral("DeletedFiles"), QLatin1String(RVFSItemTableTypeDeleted))),
      m_directoriesTable(
          RVDirectoryItemTable::initWithName(QStringLiteral("Directories"), QLatin1String(RVFSItemTableTypeBackup))),
      m_auxDirectoriesTable(
          RVDirectoryItemTable::initWithName(QStringLiteral("AuxDirectories"), QLatin1String(RVFSItemTableTypeAux))),
      m_deletedDirectoriesTable(RVDirectoryItemTable::initWithName(QStringLiteral("DeletedDirectories"),
                                                                   QLatin1String(RVFSItemTableTypeDeleted))),
      m_backupPlanStatisticsTable(QStringLiteral("Statistics")),
      m_failedTransfersTable(QStringLiteral("FailedTransfers"))
{
}

RVBackupDBManager::~RVBackupDBManager()
{
    close();
}

void RVBackupDBManager::raise(const QString &text, const char *name)
{
    RVException::raise(QLatin1String(name), text);
}

// The low half of the folder id picks the rows out through the ParentIdLo index, in row-id
// order. The high half must not lead the search: the ids of paths that differ only in their
// last four bytes (sibling folders "d0001", "d0002", ...) share it, and a search on its index
// would visit the rows of every such sibling. The unary plus keeps the planner off that index.
QString RVBackupDBManager::folderRowsWhere(const QString &table)
{
    return QStringLiteral("%1.ParentIdLo = ? AND +%1.ParentIdHi = ?").arg(table);
}

// The mask picks the attribute columns, but the row id is added whatever the mask, because _fetch
// reads it from each row for paging and deletion.
QString RVBackupDBManager::columnList(const RVFSItemTable &table, uint32_t mask) const
{
    QStringList parts;
    for (const QString &column : table.columnsForFSItemAttributes(mask))
        parts.append(table.name() + QLatin1Char('.') + column);
    parts.append(rowIdOf(table.name()));
    return parts.join(QStringLiteral(", "));
}

// ---------------------------------------------------------------- file and transactions

void RVBackupDBManager::open(const QString &path, RVBackupPlanProperties &properties, bool updateProperties)
{
    {
        // The lock covers only this block, so m_mutex has been released by the time _initDB starts
        // its own write operation.
        std::lock_guard lock(m_mutex);
        // A second call on an open catalog changes nothing, and properties is not filled in
        // either.
        if (m_db && m_db->isOpen())
            return;
        RVSQLDatabase::makePrivateFolder(QFileInfo(path).absolutePath());
        m_db = std::make_unique<RVSQLDatabase>(path);
        // Every use of the connection, its statements and cursors is under m_mutex.
        if (!m_db->open(RVSQLDatabase::OpenMode::CreateIfMissing, RVSQLDatabase::Locking::ByCaller)) {
            // The error text belongs to the database object, so it is copied before the object
            // goes. Resetting m_db lets the later null checks see that there is no database.
            const QString error = m_db->lastError();
            m_db.reset();
            RVLOG_ERROR(QStringLiteral("Failed to open database at path %1: %2").arg(path, error));
            raise(QStringLiteral("Failed to open database at path %1").arg(path));
        }
        // A full scan's flush walks the indexes of a million rows in scan order: with SQLite's
        // default cache of 2 MB it would read most pages again and again.
        m_db->setCacheSizeKb(kCacheSizeKb);
        // Temporary tables belong to one connection and vanish with it, so this one is created
        // anew at each opening. The primary key keeps a folder id from being entered twice.
        m_db->execute(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS RVUnlistedDirectories "
                                     "(Lo INTEGER NOT NULL, Hi INTEGER NOT NULL, PRIMARY KEY (Lo, Hi)) WITHOUT ROWID"));
        // This has to be asked before _initDB runs, since that creates both tables when they are
        // missing.
        m_hadTables = m_db->tableExists(m_filesTable->name()) && m_db->tableExists(m_directoriesTable->name());
        // Damage does not stop the opening; it is only remembered in m_openedSound, which a failed
        // _initDB also sets to false.
        m_openedSound = quickCheck();
    }
    if (!_initDB(properties, updateProperties))
        m_openedSound = false;
}

// Reads just the first row of the answer: SQLite gives the single row "ok" for a sound file, and
// otherwise one row per problem, of which the first is logged. The caller must hold m_mutex, as
// open() does.
bool RVBackupDBManager::quickCheck()
{
    RVSQLCursor cursor = m_db->query(QStringLiteral("PRAGMA quick_check"));
    if (!cursor.next() || cursor.hasError()) {
        RVLOG_ERROR(QStringLiteral("The catalog %1 cannot be checked: %2").arg(m_db->path(), cursor.error()));
        return false;
    }
    const QString answer = cursor.row().valueAt(0).toString();
    if (answer != QLatin1String("ok")) {
        RVLOG_ERROR(QStringLiteral("The catalog %1 is damaged: %2").arg(m_db->path(), answer));
        return false;
    }
    return true;
}

void RVBackupDBManager::close()
{
    std::lock_guard lock(m_mutex);
    // The closed object is kept, so a non-null m_db does not mean an open catalog; isOpen()
    // therefore asks both. A later open() replaces the object.
    if (m_db)
        m_db->close();
}

bool RVBackupDBManager::isOpen()
{
    std::lock_guard lock(m_mutex);
    return m_db && m_db->isOpen();
}

void RVBackupDBManager::releaseCachedPages()
{
    // A catalog in use is not idle: its pages are wanted, and its user is not waited for.
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (lock.owns_lock() && m_db)
        m_db->releaseCachedPages();
}

void RVBackupDBManager::_beginTransaction()
{
    if (!m_db)
        raise(QStringLiteral("Begin transaction failed. Reason: %1").arg(QStringLiteral("no database")), kRVInternalException);
    if (!m_db->beginTransaction())
        raise(QStringLiteral("Begin transaction failed. Reason: %1").arg(m_db->lastError()));
    // The set is valid for one transaction only. A rollback would bring back marks that the set
    // records as cleared, and the next climb would then stop too early.
    m_unmarkedAncestors.clear();
}

void RVBackupDBManager::_commitTransaction()
{
    if (!m_db)
        raise(QStringLiteral("Commit transaction failed. Reason: %1").arg(QStringLiteral("no database")), kRVInternalException);
    if (!m_db->commitTransaction())
        raise(QStringLiteral("Commit transaction failed. Reason: %1").arg(m_db->lastError()));
}

// A failure here is logged and not raised, so that it cannot take the place of the error that led
// to the rollback.
void RVBackupDBManager::_rollbackTransaction()
{
    if (!m_db)
        return;
    if (!m_db->rollbackTransaction())
        RVLOG_ERROR(QStringLiteral("Unable to rollback transaction. Last DB error is %1").arg(m_db->lastError()));
}

// Creates or updates the tables, carries the statistics one way or the other, empties the
// auxiliary tables and sums up the stored files, all in one write operation. With updateProperties
// set the caller receives the loaded values; otherwise the caller's values are passed on to the
// statistics table.
bool RVBackupDBManager::_initDB(RVBackupPlanProperties &properties, bool updateProperties)
{
    // Loading goes into a copy so that a failed set-up leaves the caller's values untouched.
    RVBackupPlanProperties loaded(properties);
    // The sums go into locals first, so m_storedBytes and m_storedCount keep their old values if
    // the operation fails.
    uint64_t stored = 0;
    uint32_t storedCount = 0;
    const bool ok = writeOperation([&] {
        // The tables must exist before the steps below, which read and write them.
        _createTables(AllTables);
        _createStoredFilesTable();
        if (updateProperties)
            _setupBackupPlanStatistics(loaded);
        else
            _updateBackupPlanStatistics(properties);
        // The auxiliary tables start empty at each opening, so rows left from an earlier session
        // are not mixed with new ones.
        _clearTables(AuxFiles | AuxDirectories);
        _sumStoredFiles(stored, storedCount);
    });
    if (ok) {
        m_storedBytes = stored;
        m_storedCount = storedCount;
    }
    if (ok && updateProperties)
        properties = loaded;
    return ok;
}

void RVBackupDBManager::clearTables(uint32_t mask)
{
    writeOperation([&] { _clearTables(mask); });
}

// Deletes the rows of the tables named in mask and leaves the tables and their indexes in place.
// Statistics has no entry in the list, so that bit has no effect here, even in a mask that covers
// everything.
void RVBackupDBManager::_clearTables(uint32_t mask)
{
    const std::pair<uint32_t, QString> order[] = {
        {AuxFiles, m_auxFilesTable->name()},
        {AuxDirectories, m_auxDirectoriesTable->name()},
        {DeletedFiles, m_deletedFilesTable->name()},
        {DeletedDirectories, m_deletedDirectoriesTable->name()},
        {Files, m_filesTable->name()},
        {Directories, m_directoriesTable->name()},
        {FailedTransfers, m_failedTransfersTable.name()},
    };
    for (const auto &[bit, name] : order) {
        if (!(mask & bit))
            continue;
        if (!m_db->execute(QStringLiteral("DELETE FROM %1").arg(name)))
            raise(QStringLiteral("Delete from table \"%1\" failed. Reason: %2").arg(name, m_db->lastError()));
    }
}

void RVBackupDBManager::_createTables(uint32_t mask)
{
    if (mask & Statistics)
        _createBackupPlanStatisticsTable();
    if (mask & FailedTransfers)
        _createFailedTransfersTable();
    const std::pair<uint32_t, const RVFSItemTable *> order[] = {
        {Files, m_filesTable.get()},
        {Directories, m_directoriesTable.get()},
        {DeletedFiles, m_deletedFilesTable.get()},
        {DeletedDirectories, m_deletedDirectoriesTable.get()},
        {AuxFiles, m_auxFilesTable.get()},
        {AuxDirectories, m_auxDirectoriesTable.get()},
    };
    for (const auto &[bit, table] : order)
        if (mask & bit)
            _createTable(*table);
}

// Creates a missing table with its indexes, or brings an existing one to the current structure.
// The caller's transaction should span the whole call, because a failure can come after some
// columns have already changed.
void RVBackupDBManager::_createTable(const RVFSItemTable &table)
{
    const QString name = table.name();
    if (!m_db->tableExists(name)) {
        if (!m_db->createTable(name, table.columns(), table.dataTypes()))
            raise(QStringLiteral("Creation of table \"%1\" failed. Reason: %2").arg(name, m_db->lastError()));
        try {
            _createIndexOnTable(table);
            _createCompositeIndexOnTable(table);
        } catch (const RVException &) {
            // Dropping the table takes its indexes with it. A half-made table left behind would be
            // found by tableExists next time and treated as an older one.
            m_db->execute(QStringLiteral("DROP TABLE %1").arg(name));
            throw;
        }
    } else {
        // The existing columns are compared with the wanted ones. toAdd and typesToAdd run in
        // parallel, so entry i of one belongs to entry i of the other.
        QStringList existing, types;
        if (!m_db->columnsOfTable(name, &existing, &types))
            raise(QStringLiteral("Cannot update table \"%1\". Last error is \"%2\"").arg(name, m_db->lastError()),
                  kRVUpdateTableStructureException);
        QStringList toAdd, typesToAdd, toDrop;
        table.updateStructInfo(existing, types, &toAdd, &typesToAdd, &toDrop);
        for (int i = 0; i < toAdd.size(); ++i) {
            if (!m_db->addColumn(name, toAdd[i], typesToAdd[i])) {
                const QString text = QStringLiteral("Cannot update table \"%1\". Last error is \"%2\"").arg(name, m_db->lastError());
                RVLOG_ERROR(text);
                raise(text, kRVUpdateTableStructureException);
            }
            // Rows that were there before the column hold no value of their own for it, so the
            // default is written to the whole table. An invalid QVariant means the column has no
            // default, and the rows are left as they are.
            const QVariant def = RVFSItemTable::defaultColumnValue(toAdd[i]);
            if (def.isValid()
                && !m_db->execute(QStringLiteral("UPDATE %1 SET %2 = ?").arg(name, toAdd[i]), {def})) {
                const QString text = QStringLiteral("Cannot set default value \"%1\" for the newly created column \"%2\" "
                                                    "of table \"%3\". Last error is \"%4\"")
                                         .arg(def.toString(), toAdd[i], name, m_db->lastError());
                RVLOG_ERROR(text);
                raise(text, kRVUpdateInTableException);
            }
        }
        for (const QString &column : toDrop) {
            if (!m_db->dropColumn(name, column)) {
                const QString text = QStringLiteral("Cannot update table \"%1\". Last error is \"%2\"").arg(name, m_db->lastError());
                RVLOG_ERROR(text);
                raise(text, kRVUpdateTableStructureException);
            }
        }
        // The check is needed because _createCompositeIndexOnTable uses a plain CREATE INDEX,
        // which fails when the index exists.
        if (!m_db->indexExists(name + QStringLiteral("_Composite_IDX")))
            _createCompositeIndexOnTable(table);
        _dropIndexesNotListed(table);
        _createIndexOnTable(table); // those a first scan that never ended left out
    }
    // The remaining indexes are made for new and existing tables alike, and their statements do
    // nothing if the index is already there. The pending index is meant for the current files
    // alone, hence the comparison with m_filesTable itself.
    if (!table.isFileTable())
        _createDirectoryIdIndexOnTable(table);
    if (&table == m_filesTable.get())
        _createPendingIndexOnTable(table);
}

// Prepares for a large number of inserts: without the non-unique indexes, each new row costs fewer
// index updates. The unique and composite indexes stay. endBulkIntake() has to follow; if the
// process ends before that, _createTable restores the indexes at the next opening.
void RVBackupDBManager::beginBulkIntake()
{
    writeOperation([&] {
        for (const RVFSItemTable *table : bulkTables())
            for (const QString &column : table->nonuniqueIndexColumns())
                if (!m_db->execute(QStringLiteral("DROP INDEX IF EXISTS %1_%2_IDX").arg(table->name(), column)))
                    raise(QStringLiteral("Cannot drop an index of table \"%1\". Reason: %2").arg(table->name(), m_db->lastError()));
    });
    // The checkpoint interval is a setting of the connection, not part of the data, so it is
    // changed outside the write operation and under a lock of its own. A larger interval means the
    // log is copied into the database file less often.
    std::lock_guard lock(m_mutex);
    if (m_db)
        m_db->execute(QStringLiteral("PRAGMA wal_autocheckpoint = %1").arg(kBulkCheckpointPages));
}

// Undoes beginBulkIntake(): builds the indexes again in one pass over the finished tables, then
// returns to the normal checkpoint interval. Calling it without a begin does no harm to the
// indexes, since existing ones are kept.
void RVBackupDBManager::endBulkIntake()
{
    writeOperation([&] {
        for (const RVFSItemTable *table : bulkTables())
            _createIndexOnTable(*table);
    });
    std::lock_guard lock(m_mutex);
    if (!m_db)
        return;
    m_db->execute(QStringLiteral("PRAGMA wal_autocheckpoint = %1").arg(kCheckpointPages));
    // The log grew large meanwhile: its pages go into the file and it is emptied.
    RVSQLCursor cursor = m_db->query(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    // SQLite refuses a checkpoint while the same connection has a write transaction open, so this
    // comes after the write operation has ended. The row of counts it answers with is not read.
    cursor.next();
}

void RVBackupDBManager::_dropIndexesNotListed(const RVFSItemTable &table)
{
    // The index names must follow the same pattern as in _createIndexOnTable, for example
    // Files_Name_IDX. Only the three columns below are considered, so the composite, folder id and
    // pending indexes are not touched.
    const QStringList listed = table.uniqueIndexColumns() + table.nonuniqueIndexColumns();
    // Older catalogs also indexed the high half and the name alone.
    for (const char *column : {"ParentIdLo", "ParentIdHi", "Name"}) {
        if (listed.contains(QLatin1String(column)))
            continue;
        if (!m_db->execute(QStringLiteral("DROP INDEX IF EXISTS %1_%2_IDX").arg(table.name(), QLatin1String(column))))
            raise(QStringLiteral("Cannot update table \"%1\". Last error is \"%2\"").arg(table.name(), m_db->lastError()),
                  kRVUpdateTableStructureException);
    }
}

// Makes one index per listed column, named after table and column. For a non-unique Name column of
// Files the statement reads CREATE INDEX IF NOT EXISTS Files_Name_IDX ON Files (Name). A unique
// index cannot be built over rows that already hold duplicates; that raises.
void RVBackupDBManager::_createIndexOnTable(const RVFSItemTable &table)
{
    const auto create = [&](const QString &column, bool unique) {
        const QString sql = QStringLiteral("CREATE %1INDEX IF NOT EXISTS %2_%3_IDX ON %2 (%3)")
                                .arg(unique ? QStringLiteral("UNIQUE ") : QString(), table.name(), column);
        if (!m_db->execute(sql))
            raise(QStringLiteral("Index creation on table \"%1\" failed. Reason: %2").arg(table.name(), m_db->lastError()));
    };
    for (const QString &column : table.uniqueIndexColumns())
        create(column, true);
    for (const QString &column : table.nonuniqueIndexColumns())
        create(column, false);
}

// An empty column list means the table wants no composite index. The index must not exist yet, so
// callers check first or have just created the table.
void RVBackupDBManager::_createCompositeIndexOnTable(const RVFSItemTable &table)
{
    const QStringList columns = table.compositeIndexColumns();
    if (columns.isEmpty())
        return;
    const QString sql = QStringLiteral("CREATE INDEX %1_Composite_IDX ON %1 (%2)").arg(table.name(), columns.join(QStringLiteral(", ")));
    if (!m_db->execute(sql))
        raise(QStringLiteral("Composite index creation on table \"%1\" failed. Reason: %2").arg(table.name(), m_db->lastError()));
}

void RVBackupDBManager::_createDirectoryIdIndexOnTable(const RVFSItemTable &table)
{
    // Folder rows are looked up by their own id when marks climb and subtrees move.
    const QString sql = QStringLiteral("CREATE INDEX IF NOT EXISTS %1_DirectoryId_IDX ON %1 (DirectoryIdLo, DirectoryIdHi)")
                            .arg(table.name());
    if (!m_db->execute(sql))
        raise(QStringLiteral("Index creation on table \"%1\" failed. Reason: %2").arg(table.name(), m_db->lastError()));
}

void RVBackupDBManager::_createPendingIndexOnTable(const RVFSItemTable &table)
{
    // The transfer asks for the pending files again after every few thousand it stores: without
    // this, each query read past every file stored so far (its cost grew with the square of a
    // first backup's size). Only pending rows are in it, in the table's own order.
    const QString sql = QStringLiteral("CREATE INDEX IF NOT EXISTS %1_Pending_IDX ON %1 (%2) WHERE (BackupFlags & %3) = %3")
                            .arg(table.name(), QLatin1String(RVSQLDatabase::RowIdColumn))
                            .arg(RVFSAttributesUtils::backupFlagsIsPendingMask);
    if (!m_db->execute(sql))
        raise(QStringLiteral("Index creation on table \"%1\" failed. Reason: %2").arg(table.name(), m_db->lastError()));
}

void RVBackupDBManager::_createBackupPlanStatisticsTable()
{
    const QString name = m_backupPlanStatisticsTable.name();
    // An existing table is left as it is: unlike the item tables, it gets no comparison of its
    // columns here.
    if (m_db->tableExists(name))
        return;
    if (!m_db->createTable(name, RVBackupPlanStatisticsTable::columns(), RVBackupPlanStatisticsTable::dataTypes()))
        raise(QStringLiteral("Creation of table \"%1\" failed. Reason: %2").arg(name, m_db->lastError()));
    // A new table receives one row of default values straight away. If that insert fails it is
    // only logged, while a failed creation raises.
    RVBackupPlanProperties fresh;
    if (!m_db->insert(name, RVBackupPlanStatisticsTable::columns(), m_backupPlanStatisticsTable.valuesForRow(fresh)))
        RVLOG_ERROR(QStringLiteral("Creation of table \"%1\" failed").arg(name));
}

void RVBackupDBManager::_createFailedTransfersTable()
{
    const QString name = m_failedTransfersTable.name();
    // As with the statistics, an existing table is accepted without a look at its columns.
    if (m_db->tableExists(name))
        return;
    if (!m_db->createTable(name, RVFailedTransfersTable::columns(), RVFailedTransfersTable::dataTypes()))
        raise(QStringLiteral("Creation of table \"%1\" failed. Reason: %2").arg(name, m_db->lastError()));
}

// ---------------------------------------------------------------- row primitives

void RVBackupDBManager::_insertFSItem(const RVFSItem &item, const RVFSItemTable &table)
{
    _insertFSItem(item, table, RVSQLDatabase::insertStatement(table.name(), table.columns()));
}

// Takes the finished statement text so that a caller with many rows need not build it for each.
// The text must name the columns in the order of table.columns(), which is the order the values
// are expected in.
void RVBackupDBManager::_insertFSItem(const RVFSItem &item, const RVFSItemTable &table, const QString &insert)
{
    requireName(item);
    if (!m_db->execute(insert, table.allValuesForRow(item)))
        raise(QStringLiteral("Insertion in table \"%1\" failed. Reason: %2").arg(table.name(), m_db->lastError()));
    // A folder that is not empty makes its ancestors non-empty too. This concerns the current
    // folders only; the deleted and auxiliary folder tables are written without a climb.
    if (&table == m_directoriesTable.get() && !(item.backupFlags() & 0x40))
        _updateParentDirectory(item.parentId() & 0xFFFFFFFFu, item.parentId() >> 32);
}

// Inserts a batch in its given order. A null item or an empty name raises in the middle of the
// batch, after earlier rows have gone in, so the caller's transaction has to undo those.
void RVBackupDBManager::_insertFSItems(const RVFSItemArray &items, const RVFSItemTable &table)
{
    if (items.empty())
        return;
    const auto prepare = [&](int rows) {
        RVSQLPreparedStatement insert = m_db->prepare(RVSQLDatabase::insertStatement(table.name(), table.columns(), rows));
        if (!insert.isValid())
            raise(QStringLiteral("Insertion in table \"%1\" failed. Reason: %2").arg(table.name(), m_db->lastError()));
        return insert;
    };
    const auto checked = [](const RVFSItemPtr &item) -> const RVFSItem & {
        if (!item)
            RVException::raise(QLatin1String(kRVInternalException), QStringLiteral("Invalid parameter not satisfying: fsItem"));
        requireName(*item);
        return *item;
    };
    const auto run = [&](RVSQLPreparedStatement &insert) {
        if (!insert.run())
            raise(QStringLiteral("Insertion in table \"%1\" failed. Reason: %2").arg(table.name(), m_db->lastError()));
    };
    const bool directories = &table == m_directoriesTable.get();
    size_t next = 0;
    // Were kRowsPerInsert 50, a batch of 120 files would go in as two statements of 50 rows and
    // then 20 single ones. Folders always take the single-row path.
    if (!directories && items.size() >= size_t(kRowsPerInsert)) {
        // Most of a first scan's rows: kRowsPerInsert of them a statement, which costs SQLite
        // much less than a statement per row. The rows go in in the same order either way.
        const int columns = int(table.columns().size());
        RVSQLPreparedStatement insert = prepare(kRowsPerInsert);
        for (; items.size() - next >= size_t(kRowsPerInsert); next += size_t(kRowsPerInsert)) {
            // SQLite numbers placeholders from 1, and each row uses one per column. With 20
            // columns, row 0 is bound from 1 and row 1 from 21.
            for (int row = 0; row < kRowsPerInsert; ++row)
                table.bindAllValuesForRow(checked(items[next + size_t(row)]), insert, 1 + row * columns);
            run(insert);
        }
    }
    if (next == items.size())
        return;
    // One statement for the rest of the batch, its values bound by type row after row. A
    // folder's row may hold up an ancestor's empty mark: each is cleared as its row goes in.
    RVSQLPreparedStatement insert = prepare(1);
    for (; next < items.size(); ++next) {
        const RVFSItem &item = checked(items[next]);
        table.bindAllValuesForRow(item, insert);
        run(insert);
        if (directories && !(item.backupFlags() & 0x40))
            _updateParentDirectory(item.parentId() & 0xFFFFFFFFu, item.parentId() >> 32);
    }
}

// Writes only the columns the item reports as changed, and an item that reports none raises. An
// UPDATE that matches no row is not an error in SQLite, so an item absent from the table goes
// unnoticed.
void RVBackupDBManager::_updateFSItem(const RVFSItem &item, const RVFSItemTable &table)
{
    requireName(item);
    const QStringList columns = table.columnsForRow(item);
    if (columns.isEmpty())
        RVException::raise(QLatin1String(kRVInternalException),
                           QStringLiteral("Invalid parameter not satisfying: %1").arg(QStringLiteral("[columns count] > 0")));
    QStringList sets;
    for (const QString &column : columns)
        sets.append(column + QStringLiteral(" = ?"));
    // The values must follow the order of the columns in SET, with the three key values last
    // because WHERE comes last.
    QVariantList values = table.valuesForRow(item);
    values.append(tripleValues(item));
    const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(table.name(), sets.join(QStringLiteral(", ")), tripleWhere(table.name()));
    if (!m_db->execute(sql, values))
        raise(QStringLiteral("Update in table \"%1\" failed. Reason: %2").arg(table.name(), m_db->lastError()));
    // If the folder has just lost its empty mark, the ancestors must lose theirs. If it has just
    // been marked, it is taken out of the set; otherwise a later climb in the same transaction
    // would stop at it and leave the new mark standing.
    if (&table == m_directoriesTable.get() && (item.updateFlags() & RVUpdateBackupFlags)) {
        if (!(item.backupFlags() & 0x40))
            _updateParentDirectory(item.parentId() & 0xFFFFFFFFu, item.parentId() >> 32);
        else if (const auto *dir = dynamic_cast<const RVDirectoryItem *>(&item))
            m_unmarkedAncestors.remove(dir->directoryId());
    }
}

// Null entries are skipped, but the first failing update raises and leaves the rest of the batch
// undone.
void RVBackupDBManager::_updateFSItems(const RVFSItemArray &items, const RVFSItemTable &table)
{
    for (const auto &item : items)
        if (item)
            _updateFSItem(*item, table);
}

void RVBackupDBManager::_deleteFSItem(const RVFSItem &item, const RVFSItemTable &table)
{
    requireName(item);
    if (!m_db->execute(QStringLiteral("DELETE FROM %1 WHERE %2").arg(table.name(), tripleWhere(table.name())), tripleValues(item)))
        raise(QStringLiteral("Delete from table \"%1\" failed. Reason: %2").arg(table.name(), m_db->lastError()));
}

// Each item is tried on its own: a failure is logged and the next item follows. This differs from
// _updateFSItems, which stops at the first error.
void RVBackupDBManager::_deleteFSItems(const RVFSItemArray &items, const RVFSItemTable &table)
{
    for (const auto &item : items) {
        try {
            if (item)
                _deleteFSItem(*item, table);
        } catch (const RVException &e) {
            RVLOG_CAUGHT(e);
        }
    }
}

// Meant for row ids gathered by a fetch, as in Batch::rowIds. Each id finds its row directly,
// without the parent and name lookup of _deleteFSItem.
void RVBackupDBManager::_deleteRowIds(const std::vector<qint64> &rowIds, const RVFSItemTable &table)
{
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(table.name(), QLatin1String(RVSQLDatabase::RowIdColumn));
    for (qint64 id : rowIds)
        if (!m_db->execute(sql, {id}))
            raise(QStringLiteral("Delete from table \"%1\" failed. Reason: %2").arg(table.name(), m_db->lastError()));
}

// Climbs from the given folder to the top and clears bit 0x40 on the way. It does not stop at a
// folder that is already unmarked, only at one in m_unmarkedAncestors, at a missing row or at a
// folder that is its own parent. So each id in the set stands for a chain that has been dealt with
// up to its end.
void RVBackupDBManager::_updateParentDirectory(uint64_t parentLo, uint64_t parentHi)
{
    const QString dirs = m_directoriesTable->name();
    const QString select = QStringLiteral("SELECT %1.RecordUID, %1.BackupFlags, %1.ParentIdLo, %1.ParentIdHi FROM %1 "
                                          "WHERE %1.DirectoryIdLo = ? AND %1.DirectoryIdHi = ? LIMIT 1").arg(dirs);
    const QString update = QStringLiteral("UPDATE %1 SET BackupFlags = ? WHERE RecordUID = ?").arg(dirs);
    // Inside this method these locals hide the lo() and hi() helpers, so the halves are converted
    // by hand.
    uint64_t lo = parentLo, hi = parentHi;
    // The bound ends the climb even if damaged parent ids form a loop that the checks inside do
    // not catch.
    for (int depth = 0; depth < 4096; ++depth) {
        const uint64_t id = (hi << 32) | lo;
        // Within one operation a chain is climbed once: above a cleared folder every
        // ancestor was cleared by the same climb.
        if (m_unmarkedAncestors.contains(id))
            return;
        RVSQLCursor cursor = m_db->query(select, {qint64(lo), qint64(hi)});
        if (!cursor.next()) {
            if (cursor.hasError())
                raise(QStringLiteral("Update in table \"%1\" failed. Reason: %2").arg(dirs, cursor.error()));
            return;
        }
        const RVSQLRow row = cursor.row();
        // The row has been copied out, so the cursor is let go; otherwise its SELECT would still
        // be open on the table that the UPDATE below changes.
        cursor = RVSQLCursor();
        m_unmarkedAncestors.insert(id);
        const uint32_t flags = row.uint32Value(dirs + QStringLiteral(".BackupFlags"));
        // Only the empty bit goes, the other flags stay: 0x48 becomes 0x08. An unmarked folder
        // costs no write.
        if (flags & 0x40) {
            if (!m_db->execute(update, {qint64(flags & ~0x40u), row.int64Value(rowIdOf(dirs))}))
                raise(QStringLiteral("Update in table \"%1\" failed. Reason: %2").arg(dirs, m_db->lastError()));
        }
        const uint64_t nextLo = row.uint32Value(dirs + QStringLiteral(".ParentIdLo"));
        const uint64_t nextHi = row.uint32Value(dirs + QStringLiteral(".ParentIdHi"));
        if (nextLo == lo && nextHi == hi)
            return;
        lo = nextLo;
        hi = nextHi;
    }
}

// Returns the one item with this parent and name, or null if there is none. Two matches raise,
// since the pair is meant to be a key.
RVFSItemPtr RVBackupDBManager::_getFSItemFromTable(const RVFSItemTable &table, uint64_t parentId, const QString &name)
{
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(columnList(table), table.name(), tripleWhere(table.name()));
    RVSQLCursor cursor = m_db->query(sql, {lo(parentId), hi(parentId), name}, RVSQLCursor::Mode::CacheAll);
    // The parent id is spelled out for the error texts only, as 16 hexadecimal digits: 0x1A2B
    // becomes 0000000000001A2B.
    const QString id = QStringLiteral("%1%2").arg(quint32(parentId >> 32), 8, 16, QLatin1Char('0')).arg(quint32(parentId & 0xFFFFFFFFu), 8, 16, QLatin1Char('0')).toUpper();
    if (cursor.hasError())
        raise(QStringLiteral("Get fsitem with name \"%1\" and parent id \"%2\" from table \"%3\" failed. Reason: %4")
                  .arg(name, id, table.name(), cursor.error()));
    RVFSItemPtr item;
    int count = 0;
    while (cursor.next()) {
        if (++count > 1)
            raise(QStringLiteral("More than one fsitem with name \"%1\" and parent id \"%2\" was found in table \"%3\" ")
                      .arg(name, id, table.name()));
        item = table.fsItemWithRow(cursor.row());
    }
    return item;
}

// Passes false for transLock, so the caller must already hold the lock. Flags play no part in the
// choice: folders marked empty are returned as well.
RVFSItemArray RVBackupDBManager::_getFSItemsFromTable(const RVFSItemTable &table, uint64_t parentId, uint32_t limit)
{
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %2.ParentIdLo = ? AND %2.ParentIdHi = ?").arg(columnList(table), table.name());
    return _fsItemsWithQuery(sql, {lo(parentId), hi(parentId)}, table, limit, false);
}

// Changes the items in memory only. setUpdateBackupFlags tells a following _updateFSItem that the
// flags are among the columns to write. The items must not be null.
void RVBackupDBManager::_setAddedPending(const RVFSItemArray &items)
{
    for (const auto &item : items) {
        item->setIsPending(true);
        item->setBackupOperation(0);
        item->setUpdateBackupFlags(true);
    }
}

// The counterpart for removed items: besides pending, they are marked deleted and given operation
// 1 where added ones get 0. Here too the rows change only when the items are written.
void RVBackupDBManager::_setDeletedPending(const RVFSItemArray &items)
{
    for (const auto &item : items) {
        item->setIsDeleted(true);
        item->setIsPending(true);
        item->setBackupOperation(1);
        item->setUpdateBackupFlags(true);
    }
}

// Works on the stored flags directly, so bits that differ from the items in memory survive, and
// the items themselves are not changed. The operation takes up the two bits of 48. With stored
// flags 24 and operation 2, 24 & ~48 gives 8, and adding 32 and 2 gives 42.
void RVBackupDBManager::_setPendingBackupOperation(uint32_t operation, const RVFSItemArray &items, const RVFSItemTable &table)
{
    const QString sql = QStringLiteral("UPDATE %1 SET BackupFlags = ((BackupFlags & ~48) | ? | 2) WHERE %2")
                            .arg(table.name(), tripleWhere(table.name()));
    const qint64 bits = qint64((operation & 3u) << 4);
    for (const auto &item : items) {
        QVariantList values{bits};
        values.append(tripleValues(*item));
        if (!m_db->execute(sql, values))
            raise(QStringLiteral("Set pending backup operation in table \"%1\" failed. Reason: %2").arg(table.name(), m_db->lastError()));
    }
}

// ---------------------------------------------------------------- query runners

RVBackupDBManager::Batch RVBackupDBManager::_fetch(const QString &sql, const QVariantList &values,
                                                   const RVFSItemTable &table, uint32_t limit, uint32_t mask)
{
    // The limit is added at the very end, so sql must not bring its own LIMIT, and its
    // placeholders must all be covered by values.
    QString text = sql;
    QVariantList binds = values;
    const bool limited = limit != NoLimit;
    if (limited) {
        text += QStringLiteral(" LIMIT ?");
        binds.append(qint64(limit));
    }
    RVSQLCursor cursor = m_db->query(text, binds, limited ? RVSQLCursor::Mode::CacheAll : RVSQLCursor::Mode::OnDemand);
    Batch batch;
    // The statement has to select this column under its qualified name, as columnList arranges.
    const QString rowId = rowIdOf(table.name());
    while (cursor.next()) {
        batch.items.push_back(table.fsItemWithRow(cursor.row(), mask));
        const qint64 id = cursor.row().int64Value(rowId);
        batch.rowIds.push_back(id);
        // The maximum is kept, not the last value seen, so the result is right even if the rows do
        // not come in row-id order.
        batch.lastRowId = std::max(batch.lastRowId, id);
    }
    // next() returns false both at the end and on an error, so only this check tells a complete
    // batch from a broken one. A broken batch is dropped as a whole.
    if (cursor.hasError())
        raise(QStringLiteral("Cannot fetch fsitems from table \"%1\". Reason: %2").arg(table.name(), cursor.error()));
    return batch;
}

// With transLock false it runs as part of the caller's operation, under the caller's lock. With
// true it takes m_mutex and wraps the read in a transaction of its own.
RVFSItemArray RVBackupDBManager::_fsItemsWithQuery(const QString &sql, const QVariantList &values,
                                                   const RVFSItemTable &table, uint32_t limit, bool transLock)
{
    if (!transLock)
        return _fetch(sql, values, table, limit).items;
    std::lock_guard lock(m_mutex);
    RVFSItemArray items;
    auto work = [&] { items = _fetch(sql, values, table, limit).items; };
    inTransaction(work, true);
    return items;
}

// Reads one page and moves startUID up to its highest row id. The start condition must already be
// in sql and values, because startUID is not bound here. If a call with 1 returns rows 5, 9 and
// 12, startUID becomes 12 and the caller goes on from 13, as the folder walk does.
RVFSItemArray RVBackupDBManager::_fsItemsWithQueryStartingFromRecordUID(const QString &sql, const QVariantList &values,
                                                                        const RVFSItemTable &table, uint32_t &startUID,
                                                                        uint32_t limit, uint32_t mask)
{
    std::lock_guard lock(m_mutex);
    Batch batch;
    auto work = [&] { batch = _fetch(sql, values, table, limit, mask); };
    inTransaction(work, true);
    // An empty page leaves startUID alone. The narrowing to 32 bits relies on row ids staying
    // below 4294967296.
    if (!batch.items.empty() && batch.lastRowId > qint64(startUID))
        startUID = uint32_t(batch.lastRowId);
    return batch.items;
}

qint64 RVBackupDBManager::totalChanges()
{
    std::lock_guard lock(m_mutex);
    return m_db ? m_db->totalChanges() : 0;
}

qint64 RVBackupDBManager::statementsRun()
{
    std::lock_guard lock(m_mutex);
    return m_db ? m_db->statementsRun() : 0;
}

// Returns SQLite's plan for a statement, one line per step, without running the statement itself.
// Without a database the list is empty.
QStringList RVBackupDBManager::explainQueryPlan(const QString &sql)
{
    std::lock_guard lock(m_mutex);
    QStringList lines;
    if (!m_db)
        return lines;
    // Each question mark gets a 0 as its value, whatever type it stands for. The count looks at
    // characters only, so sql should not contain one inside a quoted string.
    const int marks = int(sql.count(QLatin1Char('?')));
    QVariantList values;
    for (int i = 0; i < marks; ++i)
        values.append(qint64(0));
    RVSQLCursor cursor = m_db->query(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, values);
    while (cursor.next())
        lines.append(cursor.row().value(QStringLiteral("detail")).toString());
    return lines;
}

std::unique_ptr<RVTableEnumerator> RVBackupDBManager::tableEnumeratorWithTable(const RVFSItemTablePtr &table, bool cacheAllData)
{
    return tableEnumeratorWithTable_andAttributes(table, RVFSItemAllAttributes, cacheAllData);
}

// shared_from_this() works only on a manager that is already owned by a shared_ptr; on another one
// it throws std::bad_weak_ptr.
std::unique_ptr<RVTableEnumerator> RVBackupDBManager::tableEnumeratorWithTable_andAttributes(const RVFSItemTablePtr &table,
                                                                                             uint32_t attributes,
                                                                                             bool cacheAllData)
{
    return RVTableEnumerator::tableEnumeratorWithDBManager(shared_from_this(), table, attributes, cacheAllData);
}
