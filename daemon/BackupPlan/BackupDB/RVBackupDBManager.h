#pragma once
// A plan's catalog: one SQLite file with the current, deleted and scanned files and folders,
// the plan's statistics and its failed transfers. Every public operation takes the catalog's
// one lock and runs in one transaction; a failure inside it is logged and rolled back and the
// operation returns normally (the paging and pending readers raise again after rollback, as
// said at each). Only `open` raises to its caller, when the file cannot be opened.

#include "daemon/BackupPlan/BackupDB/RVBackupPlanStatisticsTable.h"
#include "daemon/BackupPlan/BackupDB/RVDirectoryItemTable.h"
#include "daemon/BackupPlan/BackupDB/RVFailedTransfersTable.h"
#include "daemon/BackupPlan/BackupDB/RVFileItemTable.h"
#include "kit/filemanagers/RVFolderIdentity.h"
#include "kit/info/RVBackupPlanProperties.h"
#include "kit/info/RVErrorInfo.h"
#include "kit/info/RVException.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/values/PlistValue.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class RVSQLDatabase;
class RVSQLRow;
class RVTableEnumerator;

inline constexpr char RVBackupDBManagerException[] = "RVBackupDBManagerException";

// Keys of the pending statistics a flush answers.
inline constexpr char RVPendingStatsNotFailedCount[] = "NotFailedCount";
inline constexpr char RVPendingStatsNotFailedSize[] = "NotFailedSize";
inline constexpr char RVPendingStatsDelNotFailedCount[] = "DelNotFailedCount";
inline constexpr char RVPendingStatsDelNotFailedSize[] = "DelNotFailedSize";
inline constexpr char RVPendingStatsDelFailedCount[] = "DelFailedCount";
inline constexpr char RVPendingStatsDelFailedSize[] = "DelFailedSize";

using RVErrorInfoPtr = std::shared_ptr<RVErrorInfo>;

// What the destination holds for one file: the bytes of every version its list records, and
// the generation of that list where it is authenticated (0: none known).
struct RVStoredFileBytes {
    uint64_t parentId = 0;
    QString name;
    uint64_t bytes = 0;
    uint64_t listGeneration = 0;
};

class RVBackupDBManager : public std::enable_shared_from_this<RVBackupDBManager> {
public:
    // Table bits of the masks of create and clear.
    enum TableMask : uint32_t {
        AuxFiles = 0x01,
        AuxDirectories = 0x02,
        DeletedFiles = 0x04,
        DeletedDirectories = 0x08,
        Files = 0x10,
        Directories = 0x20,
        Statistics = 0x40,
        FailedTransfers = 0x80,
        AllTables = 0xFF,
    };
    // Relations of the scan diff.
    enum Operation : uint32_t { OpAdded = 0x1, OpDeleted = 0x2, OpEdited = 0x4, OpMetadata = 0x8 };
    static constexpr uint32_t NoLimit = 0xFFFFFFFFu;
    // The page cache of a catalog's connection.
    static constexpr int kCacheSizeKb = 16 * 1024;
    // Rows a statement inserts when a batch is large enough (their values stay far below the
    // 999 parameters the smallest SQLite builds allow).
    static constexpr int kRowsPerInsert = 32;

    RVBackupDBManager();
    ~RVBackupDBManager();
    RVBackupDBManager(const RVBackupDBManager &) = delete;
    RVBackupDBManager &operator=(const RVBackupDBManager &) = delete;

    static std::shared_ptr<RVBackupDBManager> dbManager() { return std::make_shared<RVBackupDBManager>(); }

    // --- file, schema, transactions
    // Opens or creates the catalog; raises RVBackupDBManagerException when the file cannot be
    // opened. With `updateProperties` the statistics are loaded into `properties`, else stored
    // from it.
    void open(const QString &path, RVBackupPlanProperties &properties, bool updateProperties);
    void close();
    bool isOpen();
    // Gives back the pages the connection cached (up to kCacheSizeKb): for when the plan's work
    // is over and the catalog may not be read again for hours. Does nothing while another
    // thread uses the catalog.
    void releaseCachedPages();
    // Whether the catalog opened last was sound: it held its tables, passed SQLite's own
    // check and could be set up. A catalog that is not must be rebuilt, never trusted.
    bool openedSound() const { return m_openedSound.load(); }
    // Whether the file held the catalog's tables before this open created any.
    bool hadTables() const { return m_hadTables.load(); }
    void abort() { m_shouldAbort = true; }
    void resume() { m_shouldAbort = false; }
    void clearTables(uint32_t mask);

    const std::shared_ptr<RVFileItemTable> &filesTable() const { return m_filesTable; }
    const std::shared_ptr<RVDirectoryItemTable> &directoriesTable() const { return m_directoriesTable; }
    const std::shared_ptr<RVFileItemTable> &auxFilesTable() const { return m_auxFilesTable; }
    const std::shared_ptr<RVDirectoryItemTable> &auxDirectoriesTable() const { return m_auxDirectoriesTable; }
    const std::shared_ptr<RVFileItemTable> &deletedFilesTable() const { return m_deletedFilesTable; }
    const std::shared_ptr<RVDirectoryItemTable> &deletedDirectoriesTable() const { return m_deletedDirectoriesTable; }
    RVBackupPlanStatisticsTable &backupPlanStatisticsTable() { return m_backupPlanStatisticsTable; }
    RVFailedTransfersTable &failedTransfersTable() { return m_failedTransfersTable; }

    // --- scan intake and diff
    // No row in the files, folders and deleted tables: nothing was ever scanned into it.
    bool holdsNoItems();
    void insertFSItems(const RVFSItemArray &items, const RVFSItemTablePtr &table);
    void updateFSItems(const RVFSItemArray &items, const RVFSItemTablePtr &table);
    // Writes what a first scan lists into a catalog that held nothing straight into the files or
    // folders table, pending as added (the scan diff would find each of them added), in one
    // transaction; `added` grows by the files' count and bytes when it commits. False when the
    // transaction failed (nothing of it is written).
    struct Added {
        uint64_t count = 0;
        uint64_t bytes = 0;
    };
    bool insertAddedFSItems(const RVFSItemArray &items, const RVFSItemTablePtr &table, Added *added = nullptr);
    // Such a scan's rows go in faster without the single-column indexes of the files and
    // folders tables, which no query of a first backup needs (the composite index serves their
    // look-ups meanwhile), and with the write-ahead log copied into the file less often:
    // `beginBulkIntake` drops them and lets the log grow to kBulkCheckpointPages,
    // `endBulkIntake` builds them again (one sorted pass each) and takes the log back to its
    // usual size. Every open builds indexes that are missing, so a catalog left by a scan that
    // never ended gets them back.
    static constexpr int kBulkCheckpointPages = 16384;
    static constexpr int kCheckpointPages = 1000; // SQLite's default
    void beginBulkIntake();
    void endBulkIntake();
    // Flushes the scan of one folder. `unlistedPaths` names folders the scanner could not
    // list: their content is never taken for deleted.
    void shallowScanFlushAuxTables(const QString &path, RVFSItemArray *deletedFiles, RVFSItemArray *deletedDirectories,
                                   RVFSItemArray *addedDirectories, RVFSItemArray *editedDirs,
                                   RVDictionary *pendingStats, uint32_t limit, bool autodelete,
                                   const QStringList &unlistedPaths = {});
    void deepScanFlushAuxTables(bool skipDeletions, RVFSItemArray *deletedFiles, RVFSItemArray *deletedDirectories,
                                RVDictionary *pendingStats, uint32_t limit, bool autodelete, RVFSItemArray *addedFiles,
                                RVFSItemArray *editedFiles, const QStringList &unlistedPaths = {});
    // Moves into `nonEmptyDirs` the folders of `emptyDirs` that still hold deleted content.
    void updateEmptyDirs(QMap<QString, RVFSItemPtr> &emptyDirs, RVFSItemArray &nonEmptyDirs);

    // --- transfers
    // Raises RVBackupDBManagerException after rollback.
    RVFSItemArray getFSItemsFromTable_havingBackupFlags(const RVFSItemTablePtr &table, uint32_t flags, uint32_t limit);
    // The same rows after `startUID`, in the table's order; `startUID` becomes the last one read.
    RVFSItemArray getFSItemsFromTable_havingBackupFlags_startingFromRecordUID(const RVFSItemTablePtr &table, uint32_t flags,
                                                                             uint32_t &startUID, uint32_t limit);
    uint32_t numberOfFSItemsFromTable(const RVFSItemTablePtr &table, uint32_t setFlags, uint32_t resetFlags);
    uint64_t sizeOfFSItemsFromTable(const RVFSItemTablePtr &table, uint32_t setFlags, uint32_t resetFlags);
    // The pending files and their bytes, those whose last upload failed apart from the others,
    // read in one pass over the pending rows.
    struct PendingFigures {
        uint32_t notFailedCount = 0;
        uint64_t notFailedSize = 0;
        uint32_t failedCount = 0;
        uint64_t failedSize = 0;
    };
    PendingFigures pendingFiguresOfFiles();
    // `uploadVersionCounts[i]` and `metadataVersionCounts[i]` are the version counts the
    // i-th operation reported.
    // `uploadStoredBytes[i]`, when given, is what the i-th upload's version list holds now: it
    // is recorded with the stored mark, in the same transaction, with the list's generation
    // `uploadListGenerations[i]` where it is authenticated. An uploaded item whose update
    // flags name its size and modification date has those written too (the state stored).
    void setTransferredFilesFlagsInTable(const RVFSItemTablePtr &table, const RVFSItemArray &uploadedFiles,
                                         const std::vector<uint32_t> &uploadVersionCounts,
                                         const RVFSItemArray &metadataChangedFiles,
                                         const std::vector<uint32_t> &metadataVersionCounts,
                                         const std::vector<uint64_t> &uploadStoredBytes = {},
                                         const std::vector<uint64_t> &uploadListGenerations = {});
    // --- bytes held at the destination, one row per file whose versions it keeps
    // The sum and the number of the rows, kept with every change to them (read once when the
    // catalog opens).
    uint64_t storedFilesBytes() const { return m_storedBytes.load(); }
    uint32_t storedFilesCount() const { return m_storedCount.load(); }
    // Sets the rows of these files (a reattach reads them from the version lists).
    void recordStoredFiles(const std::vector<RVStoredFileBytes> &records);
    // The highest generation of the file's authenticated version list recorded (a secure plan's
    // stored file); none when none was.
    std::optional<uint64_t> storedListGeneration(uint64_t parentId, const QString &name);
    // The destination no longer keeps any version of these files.
    void forgetStoredFiles(const RVFSItemArray &files);
    // The current copies of these files are gone from the destination: their rows lose the
    // files' sizes; a row left with nothing goes.
    void reduceStoredFiles(const RVFSItemArray &files);
    // Sums and counts the rows again (a check; the kept figures are the same).
    uint64_t recountStoredFilesBytes();
    void fsItems(const RVFSItemArray &items, uint32_t setBackupFlags, uint32_t resetBackupFlags,
                 const RVFSItemTablePtr &table);

    // --- the destination folder the plan writes into, as it was when the plan last wrote there
    // (table "PlanFolder", one row; catalogs made before it have none): none when unknown.
    std::optional<RVFolderIdentity> planFolderIdentity();
    void setPlanFolderIdentity(const RVFolderIdentity &identity);
    void deleteFSItemsHavingBackupFlags(uint32_t flags, const RVFSItemTablePtr &table);
    void updateBackupPlanStatistics(const RVBackupPlanProperties &properties);
    void loadFailedTransfers(QMap<QString, RVErrorInfoPtr> &failedTransfers);
    void insertFailedTransfers(const std::vector<RVErrorInfoPtr> &infos);
    void updateFailedTransfers(const std::vector<RVErrorInfoPtr> &infos);
    void deleteFailedTransfers(const QStringList &paths);

    // --- browse and restore
    RVFSItemPtr getFSItemFromTable(const RVFSItemTablePtr &table, uint64_t parentId, const QString &name);
    RVFSItemArray getFSItemsFromTable_havingParentId(const RVFSItemTablePtr &table, uint64_t parentId, uint32_t limit);
    // Parallel to the paths: the item, or null where there is none.
    RVFSItemArray getFSItemsFromTable_havingPaths(const RVFSItemTablePtr &table, const QStringList &paths);
    // Pages by row id: rows with a row id of at least `startUID`; `startUID` becomes the
    // largest row id returned. Raise RVBackupDBManagerException after rollback.
    RVFSItemArray getFSItemsFromTable_havingParentId_andSetBackupFlags(const RVFSItemTablePtr &table, uint64_t parentId,
                                                                       uint32_t setFlags, uint32_t resetFlags,
                                                                       uint32_t &startUID, uint32_t limit);
    RVFSItemArray getFSItemsFromTable_forAttributes(const RVFSItemTablePtr &table, uint32_t attributes,
                                                    bool cacheAllData, uint32_t &startUID, uint32_t limit);
    RVFSItemArray search(const QString &keyword, const RVFSItemTablePtr &table, uint32_t &startUID, uint32_t limit);
    std::unique_ptr<RVTableEnumerator> tableEnumeratorWithTable(const RVFSItemTablePtr &table, bool cacheAllData);
    std::unique_ptr<RVTableEnumerator> tableEnumeratorWithTable_andAttributes(const RVFSItemTablePtr &table,
                                                                              uint32_t attributes, bool cacheAllData);
    void restoredFiles(const RVFSItemArray &restored, const RVFSItemArray &newItems);

    // The SQL of each scan-diff relation, for inspection of its query plan.
    QString relationQueryForTesting(uint32_t operation, bool files, bool restricted) const;
    // The query plan of a statement, one detail line per step.
    QStringList explainQueryPlan(const QString &sql);
    // Rows written to the catalog since it was opened (for the scan logs).
    qint64 totalChanges();
    // Statements run on the catalog since it was opened (for the benchmarks).
    qint64 statementsRun();

private:
    struct Batch {
        RVFSItemArray items;
        std::vector<qint64> rowIds;
        qint64 lastRowId = 0;
    };
    struct DelStats {
        quint64 notFailedCount = 0, notFailedSize = 0, failedCount = 0, failedSize = 0;
    };

    // Runs `work` in a transaction under the lock; failures are logged and rolled back.
    template <typename F>
    bool writeOperation(F &&work)
    {
        std::lock_guard lock(m_mutex);
        return inTransaction(work, false);
    }
    template <typename F>
    bool inTransaction(F &work, bool rethrow)
    {
        try {
            _beginTransaction();
            work();
            _commitTransaction();
            return true;
        } catch (const RVException &e) {
            RVLOG_CAUGHT(e);
            _rollbackTransaction();
            if (rethrow)
                throw;
        } catch (const std::exception &e) {
            RVLOG_CAUGHT(e);
            _rollbackTransaction();
            if (rethrow)
                RVException::raise(QLatin1String(RVBackupDBManagerException), QString::fromUtf8(e.what()));
        }
        return false;
    }
    [[noreturn]] static void raise(const QString &text, const char *name = RVBackupDBManagerException);

    void _beginTransaction();
    void _commitTransaction();
    void _rollbackTransaction();
    bool _initDB(RVBackupPlanProperties &properties, bool updateProperties);
    bool quickCheck();
    void _createTables(uint32_t mask);
    void _createTable(const RVFSItemTable &table);
    void _createIndexOnTable(const RVFSItemTable &table);
    // The tables a first scan writes into, whose single-column indexes wait for its end.
    std::array<const RVFSItemTable *, 2> bulkTables() const { return {m_filesTable.get(), m_directoriesTable.get()}; }
    void _createCompositeIndexOnTable(const RVFSItemTable &table);
    void _createDirectoryIdIndexOnTable(const RVFSItemTable &table);
    void _createPendingIndexOnTable(const RVFSItemTable &table);
    // Drops the single-column indexes an older catalog made that the table no longer lists.
    void _dropIndexesNotListed(const RVFSItemTable &table);
    void _createBackupPlanStatisticsTable();
    void _createFailedTransfersTable();
    // Creates the stored-files table; in a catalog made before it existed, every file marked
    // stored starts with its current size (one version) until its list is written again.
    void _createStoredFilesTable();
    // How a change moves the kept figures.
    struct StoredDelta {
        int64_t bytes = 0;
        int64_t files = 0;
        StoredDelta &operator+=(const StoredDelta &other)
        {
            bytes += other.bytes;
            files += other.files;
            return *this;
        }
    };
    void _sumStoredFiles(uint64_t &bytes, uint32_t &files);
    StoredDelta _setStoredFile(uint64_t parentId, const QString &name, uint64_t bytes, uint64_t listGeneration = 0);
    StoredDelta _removeStoredFile(uint64_t parentId, const QString &name);
    // The row's bytes, or nothing when there is no row.
    std::optional<uint64_t> _storedFileBytes(uint64_t parentId, const QString &name);
    // Runs `work` (which answers how it moved the figures) in a transaction; the kept figures
    // follow only when it commits.
    template <typename F>
    bool storedFilesOperation(F &&work)
    {
        std::lock_guard lock(m_mutex);
        StoredDelta delta;
        auto run = [&] { delta = work(); };
        if (!inTransaction(run, false))
            return false;
        applyStoredDelta(delta);
        return true;
    }
    void applyStoredDelta(const StoredDelta &delta);
    void _clearTables(uint32_t mask);

    void _insertFSItems(const RVFSItemArray &items, const RVFSItemTable &table);
    void _insertFSItem(const RVFSItem &item, const RVFSItemTable &table);
    // With the table's insert statement made once by the caller.
    void _insertFSItem(const RVFSItem &item, const RVFSItemTable &table, const QString &insert);
    void _updateFSItem(const RVFSItem &item, const RVFSItemTable &table);
    void _updateFSItems(const RVFSItemArray &items, const RVFSItemTable &table);
    void _deleteFSItem(const RVFSItem &item, const RVFSItemTable &table);
    void _deleteFSItems(const RVFSItemArray &items, const RVFSItemTable &table);
    void _deleteRowIds(const std::vector<qint64> &rowIds, const RVFSItemTable &table);
    void _updateParentDirectory(uint64_t parentLo, uint64_t parentHi);
    RVFSItemPtr _getFSItemFromTable(const RVFSItemTable &table, uint64_t parentId, const QString &name);
    RVFSItemArray _getFSItemsFromTable(const RVFSItemTable &table, uint64_t parentId, uint32_t limit);
    void _setAddedPending(const RVFSItemArray &items);
    // Whether the file found by a scan is the one `deleted` records as last stored at the
    // destination (same sizes and modification date); it is then made a stored row of Files,
    // pending a metadata update when its metadata changed.
    bool _takeBackStoredFile(RVFSItem &item, const RVFSItemTable &deleted);
    void _setDeletedPending(const RVFSItemArray &items);
    void _setPendingBackupOperation(uint32_t operation, const RVFSItemArray &items, const RVFSItemTable &table);
    void _updateBackupPlanStatistics(const RVBackupPlanProperties &properties);
    void _setupBackupPlanStatistics(RVBackupPlanProperties &properties);

    // Query runners: rows become items of `table`; an access-layer error raises.
    Batch _fetch(const QString &sql, const QVariantList &values, const RVFSItemTable &table, uint32_t limit,
                 uint32_t mask = 0xFFFFFFFFu);
    RVFSItemArray _fsItemsWithQuery(const QString &sql, const QVariantList &values, const RVFSItemTable &table,
                                    uint32_t limit, bool transLock);
    RVFSItemArray _fsItemsWithQueryStartingFromRecordUID(const QString &sql, const QVariantList &values,
                                                         const RVFSItemTable &table, uint32_t &startUID,
                                                         uint32_t limit, uint32_t mask = 0xFFFFFFFFu);

    // Scan diff.
    Batch _relationBatch(uint32_t operation, const RVFSItemTable &main, const RVFSItemTable &aux, qint64 after,
                         uint32_t limit, bool notPending, const uint64_t *parentId);
    bool _updateTable(const RVFSItemTable &main, const RVFSItemTable &aux, const RVFSItemTable &deleted,
                      uint32_t operations, RVDictionary *pendingStats, uint32_t limit, RVFSItemArray *addedItems,
                      RVFSItemArray *editedItems);
    void _moveToDeleted(const RVFSItemArray &items, const std::vector<qint64> &rowIds, const RVFSItemTable &main,
                        const RVFSItemTable &deleted, bool autodelete, DelStats *stats);
    bool _shallowScanFlushFilesAuxTable(uint64_t folderId, bool folderListed, RVFSItemArray *deletedFiles,
                                        RVDictionary *pendingStats, uint32_t limit, bool autodelete);
    void _shallowScanFlushDirectoriesAuxTable(uint64_t folderId, bool folderListed, RVFSItemArray *deletedFiles,
                                              RVFSItemArray *deletedDirectories, RVFSItemArray *addedDirectories,
                                              RVFSItemArray *editedDirs, RVDictionary *pendingStats, uint32_t limit,
                                              bool autodelete);
    void _recursiveDeleteDirectories(const RVFSItemArray &folders, RVFSItemArray *deletedFiles,
                                     RVFSItemArray *deletedDirectories, RVDictionary *pendingStats, uint32_t limit,
                                     bool autodelete);
    void _deepScanUpdateTable(const RVFSItemTable &main, const RVFSItemTable &aux, const RVFSItemTable &deleted,
                              RVFSItemArray *deletedItems, uint32_t operations, RVDictionary *pendingStats,
                              uint32_t limit, bool autodelete, RVFSItemArray *addedFiles, RVFSItemArray *editedFiles);
    void _updateEmptyMarks(const QString &path, bool didAddFiles, bool deletedAnything,
                           RVFSItemArray *deletedDirectories);
    bool _dirIsEmpty(const RVDirectoryItem &dir, const RVDirectoryItem *exclude);
    // Fills the temporary table of folders whose content must not be taken for deleted: the
    // unlisted folders and every folder below them.
    void _prepareUnlisted(const QStringList &unlistedPaths);

    QString columnList(const RVFSItemTable &table, uint32_t mask = 0xFFFFFFFFu) const;
    // The condition "the row's parent is the folder of the next two bound values (low and high
    // half of its id)", for queries that page through one folder's rows by row id.
    static QString folderRowsWhere(const QString &table);

    std::shared_ptr<RVFileItemTable> m_filesTable;
    std::shared_ptr<RVFileItemTable> m_auxFilesTable;
    std::shared_ptr<RVFileItemTable> m_deletedFilesTable;
    std::shared_ptr<RVDirectoryItemTable> m_directoriesTable;
    std::shared_ptr<RVDirectoryItemTable> m_auxDirectoriesTable;
    std::shared_ptr<RVDirectoryItemTable> m_deletedDirectoriesTable;
    RVBackupPlanStatisticsTable m_backupPlanStatisticsTable;
    RVFailedTransfersTable m_failedTransfersTable;
    std::unique_ptr<RVSQLDatabase> m_db;
    std::mutex m_mutex;
    std::atomic<bool> m_openedSound{false};
    std::atomic<bool> m_hadTables{false};
    std::atomic<bool> m_shouldAbort{false};
    std::atomic<uint64_t> m_storedBytes{0};
    std::atomic<uint32_t> m_storedCount{0};
    QSet<uint64_t> m_unmarkedAncestors; // folders whose chain an insert already cleared
};
