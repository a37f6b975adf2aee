/*
 * Loads a catalog's main tables and its Aux scan tables with rows, runs the shallow or deep flush
 * that compares them, and checks what ends up in Files, Directories and their Deleted
 * counterparts. File rows travel from the Aux tables into the main ones when new or changed, and
 * from the main ones into the deleted ones when the scan did not see them. The flush also fills
 * arrays of items and a dictionary of pending counts and bytes, which the tests check beside the
 * stored flags. Further tests cover the bulk path of a first scan, the marks on empty folders and
 * the query plans behind the comparison.
 */
#include "CatalogFixture.h"

#include "platform/sqlite/RVSQLDatabase.h"

using namespace CatalogTest;

namespace {

// One file name with its rows before the flush and its flags after it. The stored size is not a
// field because load() gives current and deleted rows 10 bytes, so a scanSize of 10 means an
// unchanged size. Flags add up bit by bit: a stored file (0x8) with new contents becomes 0x8 +
// 0x20 + 0x2 = 0x2A, while one whose metadata alone changed becomes 0x8 + 0x30 + 0x2 = 0x3A.
struct DiffCase {
    const char *name;
    // When false, the main fields below are unused and stay zero in the table.
    bool inFiles;         // a current row exists
    double mainDate;
    uint32_t mainFlags;
    uint16_t mainMode;
    // Null stores no comment at all, which the flush treats differently from an old text: "old" to
    // "new" is a metadata change (0x3A), but null to "new" leaves the row at 0x8.
    const char *mainComment;
    bool inDeleted;       // a DeletedFiles row exists
    // When false, load() writes no scan row, and that absence is what makes the flush take a
    // current file for deleted.
    bool scanned;         // the scan saw the file
    double scanDate;
    uint64_t scanSize;
    uint16_t scanMode;
    const char *scanComment;
    qint64 expectFiles;   // flags in Files afterwards, -1 absent
    qint64 expectDeleted; // flags in DeletedFiles afterwards, -1 absent (without automatic deletion)
};

// Flags: 0x1 deleted, 0x2 pending, 0x8 at destination, 0x10 remove, 0x20 replace, 0x30 metadata, 0x80 failed.
const DiffCase kCases[] = {
    {"added.txt", false, 0, 0, 0, nullptr, false, true, 100, 10, 0644, nullptr, 0x2, -1},
    {"edited.txt", true, 100, 0x8, 0644, nullptr, false, true, 200, 30, 0644, nullptr, 0x2A, -1},
    {"meta.txt", true, 100, 0x8, 0644, nullptr, false, true, 100, 10, 0600, nullptr, 0x3A, -1},
    {"both.txt", true, 100, 0x8, 0644, nullptr, false, true, 200, 10, 0600, nullptr, 0x2A, -1},
    // Same date, another size: a write that was under way when the file was scanned before.
    {"grown.txt", true, 100, 0x8, 0644, nullptr, false, true, 100, 30, 0644, nullptr, 0x2A, -1},
    {"grownmeta.txt", true, 100, 0x8, 0644, nullptr, false, true, 100, 30, 0600, nullptr, 0x2A, -1},
    {"comment.txt", true, 100, 0x8, 0644, "old", false, true, 100, 10, 0644, "new", 0x3A, -1},
    {"firstcomment.txt", true, 100, 0x8, 0644, nullptr, false, true, 100, 10, 0644, "new", 0x8, -1},
    {"pending.txt", true, 100, 0x2, 0644, nullptr, false, true, 300, 99, 0600, nullptr, 0x2, -1},
    {"back.txt", false, 0, 0, 0, nullptr, true, true, 100, 10, 0644, nullptr, 0x2, -1},
    {"same.txt", true, 100, 0x8, 0644, nullptr, false, true, 100, 10, 0644, nullptr, 0x8, -1},
    {"gone.txt", true, 100, 0x8, 0644, nullptr, false, false, 0, 0, 0, nullptr, -1, 0x1B},
    {"gonefailed.txt", true, 100, 0x82, 0644, nullptr, false, false, 0, 0, 0, nullptr, -1, 0x13},
    {"gonepending.txt", true, 100, 0x22, 0644, nullptr, false, false, 0, 0, 0, nullptr, -1, 0x13},
};

// Puts the kCases rows into the catalog under /src. A test has to call load() itself before it
// flushes, so that it can choose the flush options and the folders reported as unlisted.
class ScanDiff : public Catalog {
protected:
    // Collects the rows of the cases into three arrays first and then inserts each array with one
    // call. A case can add to more than one of them: edited.txt gets a Files row and a scan row,
    // back.txt a DeletedFiles row and a scan row.
    void load()
    {
        RVFSItemArray mainRows, deletedRows, scanRows;
        for (const DiffCase &c : kCases) {
            const QString path = QStringLiteral("/src/") + QLatin1String(c.name);
            if (c.inFiles) {
                // The size is fixed at 10, so grown.txt with its scan size of 30 differs by size
                // although both dates are 100.
                auto f = file(path, c.mainDate, 10, c.mainFlags, c.mainMode);
                if (c.mainComment)
                    f->setSpotlightComments(QLatin1String(c.mainComment));
                mainRows.push_back(f);
            }
            // The deleted row is dated 50 and lacks the 0x8 flag, so back.txt cannot count as
            // already stored and comes back as a plain addition, 0x2.
            if (c.inDeleted)
                deletedRows.push_back(file(path, 50, 10, 0x13));
            if (c.scanned) {
                // Scan rows carry no flags; the flush works out the resulting flags from the main
                // row and the difference.
                auto f = file(path, c.scanDate, c.scanSize, 0, c.scanMode);
                if (c.scanComment)
                    f->setSpotlightComments(QLatin1String(c.scanComment));
                scanRows.push_back(f);
            }
        }
        // The folder goes into both Directories and AuxDirectories, as a known folder that the
        // scan saw again, which leaves the files as the only differences.
        db->insertFSItems(items({folder(QStringLiteral("/src"))}), db->directoriesTable());
        db->insertFSItems(mainRows, db->filesTable());
        db->insertFSItems(deletedRows, db->deletedFilesTable());
        db->insertFSItems(scanRows, db->auxFilesTable());
        db->insertFSItems(items({folder(QStringLiteral("/src"))}), db->auxDirectoriesTable());
    }
};

} // namespace

// Flushes the whole table of cases at once, so that additions, changes and deletions are sorted
// out side by side, then checks rows, returned items, totals and the emptied scan tables.
TEST_F(ScanDiff, ShallowFlushSortsEveryKindOfChange)
{
    load();
    RVFSItemArray deletedFiles, deletedDirs, addedDirs, editedDirs;
    RVDictionary stats;
    // The null stands for the deleted folders, which this test does not ask for. 2000 is the batch
    // size, far above the number of cases, and false turns automatic deletion off, so vanished
    // files are kept in DeletedFiles.
    db->shallowScanFlushAuxTables(QStringLiteral("/src"), &deletedFiles, nullptr, &addedDirs, &editedDirs, &stats, 2000, false);
    for (const DiffCase &c : kCases) {
        const QString path = QStringLiteral("/src/") + QLatin1String(c.name);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flagsOf(db->filesTable(), path), c.expectFiles);
        // A vanished file must have left Files and arrived in DeletedFiles. gone.txt goes from 0x8
        // to 0x1B, keeping its 0x8, while gonefailed.txt goes from 0x82 to 0x13, losing the failed
        // flag.
        EXPECT_EQ(flagsOf(db->deletedFilesTable(), path), c.expectDeleted);
    }
    EXPECT_EQ(namesOf(deletedFiles),
              (QStringList{QStringLiteral("gone.txt"), QStringLiteral("gonefailed.txt"), QStringLiteral("gonepending.txt")}));
    // added, edited, meta, both, grown, grownmeta, comment, back; bytes of added, edited (new
    // size), both, grown and grownmeta (new size), back.
    EXPECT_EQ(PlistValue::toUInt32(stats.value(RVPendingStatsNotFailedCount)), 8u);
    // 10 + 30 + 10 + 30 + 30 + 10 = 120. meta.txt and comment.txt raise the count but add no
    // bytes, and pending.txt adds to neither because it was pending before the scan.
    EXPECT_EQ(PlistValue::toUInt64(stats.value(RVPendingStatsNotFailedSize)), 120u);
    // The Del totals are what leaves the pending work: gonefailed.txt was pending and failed
    // (0x82), so it is taken from the failed side with its 10 bytes.
    EXPECT_EQ(PlistValue::toUInt32(stats.value(RVPendingStatsDelFailedCount)), 1u);
    EXPECT_EQ(PlistValue::toUInt64(stats.value(RVPendingStatsDelFailedSize)), 10u);
    // This is gonepending.txt (0x22). gone.txt appears in neither Del count, since at 0x8 it was
    // not waiting for an upload.
    EXPECT_EQ(PlistValue::toUInt32(stats.value(RVPendingStatsDelNotFailedCount)), 1u);
    // The flush consumes the scan rows, so the next scan starts from empty tables and cannot
    // mistake old rows for files it has seen.
    EXPECT_EQ(count(db->auxFilesTable()), 0u);
    EXPECT_EQ(count(db->auxDirectoriesTable()), 0u);
    // The edited file took the scan's date and size; the pending one kept its own.
    auto edited = std::static_pointer_cast<RVFileItem>(
        db->getFSItemFromTable(db->filesTable(), crc_64(QStringLiteral("/src")), QStringLiteral("edited.txt")));
    EXPECT_EQ(edited->lastModifiedDate(), 200);
    EXPECT_EQ(edited->size(), 30u);
    auto pending = db->getFSItemFromTable(db->filesTable(), crc_64(QStringLiteral("/src")), QStringLiteral("pending.txt"));
    EXPECT_EQ(pending->lastModifiedDate(), 100);
}

// With automatic deletion on, vanished files are still handed back to the caller, but no
// DeletedFiles row is kept for them.
TEST_F(ScanDiff, AutomaticDeletionForgetsVanishedFiles)
{
    load();
    RVFSItemArray deletedFiles, deletedDirs;
    RVDictionary stats;
    // The two nulls are the added and edited folders; the final true is automatic deletion.
    db->shallowScanFlushAuxTables(QStringLiteral("/src"), &deletedFiles, &deletedDirs, nullptr, nullptr, &stats, 2000, true);
    EXPECT_EQ(deletedFiles.size(), 3u);
    EXPECT_EQ(flagsOf(db->deletedFilesTable(), QStringLiteral("/src/gone.txt")), -1);
    EXPECT_EQ(flagsOf(db->filesTable(), QStringLiteral("/src/gone.txt")), -1);
}

// Takes the same rows with /src named as a folder whose listing failed. Missing scan rows then
// prove nothing, so no file may be treated as deleted, by the shallow flush or by the deep one.
TEST_F(ScanDiff, AnUnlistedFolderLosesNothing)
{
    load();
    RVFSItemArray deletedFiles;
    // The last argument holds the unlisted folders. Without it, gone.txt, gonefailed.txt and
    // gonepending.txt would be moved, as the first test of this fixture shows.
    db->shallowScanFlushAuxTables(QStringLiteral("/src"), &deletedFiles, nullptr, nullptr, nullptr, nullptr, 2000, false,
                                  {QStringLiteral("/src")});
    EXPECT_TRUE(deletedFiles.empty());
    EXPECT_EQ(flagsOf(db->filesTable(), QStringLiteral("/src/gone.txt")), 0x8);
    // The deep flush protects the folder's whole subtree.
    db->insertFSItems(items({folder(QStringLiteral("/src/sub"))}), db->directoriesTable());
    // The file lies two levels below /src, in a folder that is not named in the unlisted set
    // itself, so it survives only if the protection reaches down through subfolders.
    db->insertFSItems(items({file(QStringLiteral("/src/sub/deep.txt"), 1, 1, 0x8)}), db->filesTable());
    db->deepScanFlushAuxTables(false, &deletedFiles, nullptr, nullptr, 2000, false, nullptr, nullptr, {QStringLiteral("/src")});
    EXPECT_TRUE(deletedFiles.empty());
    EXPECT_EQ(flagsOf(db->filesTable(), QStringLiteral("/src/sub/deep.txt")), 0x8);
    // The same flush without the unlisted folder does move the file (0x8 becomes 0x1B), which
    // shows that the set, and nothing else in the data, held it back before.
    db->deepScanFlushAuxTables(false, &deletedFiles, nullptr, nullptr, 2000, false, nullptr, nullptr);
    EXPECT_EQ(flagsOf(db->deletedFilesTable(), QStringLiteral("/src/sub/deep.txt")), 0x1B);
}

// A folder that could not be entered is missing from the listing of its parent, which was
// listed: the folder and what is below it are unseen, not gone, whichever scan it was.
TEST_F(Catalog, AFolderThatCouldNotBeEnteredIsNotGoneFromItsListedParent)
{
    // The main rows are loaded once, in the first block, and have to survive the first two
    // flushes, because the third block deletes those very rows.
    const QString parent = QStringLiteral("/src"), locked = QStringLiteral("/src/locked");
    const auto loadRows = [&] {
        db->insertFSItems(items({folder(parent), folder(locked), folder(locked + QStringLiteral("/sub"))}),
                          db->directoriesTable());
        db->insertFSItems(items({file(parent + QStringLiteral("/a.txt"), 1, 1, 0x8), file(locked + QStringLiteral("/c.txt"), 1, 1, 0x8),
                                 file(locked + QStringLiteral("/sub/d.txt"), 1, 1, 0x8)}),
                          db->filesTable());
        // The scan saw the parent and its file, not the folder it could not enter.
        db->insertFSItems(items({folder(parent)}), db->auxDirectoriesTable());
        db->insertFSItems(items({file(parent + QStringLiteral("/a.txt"), 1, 1)}), db->auxFilesTable());
    };
    // Checks both levels, the locked folder and its subfolder, and both tables of each pair, so
    // that neither a moved row nor a copied one passes.
    const auto expectKept = [&] {
        for (const QString &path : {locked + QStringLiteral("/c.txt"), locked + QStringLiteral("/sub/d.txt")}) {
            EXPECT_EQ(flagsOf(db->filesTable(), path), 0x8) << path.toStdString();
            EXPECT_EQ(flagsOf(db->deletedFilesTable(), path), -1) << path.toStdString();
        }
        for (const QString &path : {locked, locked + QStringLiteral("/sub")}) {
            // The folders were inserted without chosen flags, so the test asks whether a row
            // exists at all: flagsOf gives -1 for an absent one.
            EXPECT_NE(flagsOf(db->directoriesTable(), path), -1) << path.toStdString();
            EXPECT_EQ(flagsOf(db->deletedDirectoriesTable(), path), -1) << path.toStdString();
        }
    };
    {
        SCOPED_TRACE("a shallow scan of the parent");
        loadRows();
        RVFSItemArray deletedFiles, deletedDirs, addedDirs, editedDirs;
        RVDictionary stats;
        // The unlisted folder is a child of the scanned one. The parent's own listing is complete,
        // so a.txt is compared as usual while the missing row for the child must be ignored.
        db->shallowScanFlushAuxTables(parent, &deletedFiles, &deletedDirs, &addedDirs, &editedDirs, &stats, 2000, false,
                                      {locked});
        EXPECT_TRUE(deletedFiles.empty()) << namesOf(deletedFiles).join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(deletedDirs.empty());
        expectKept();
    }
    {
        SCOPED_TRACE("a full scan");
        // Both scan tables are cleared and refilled with the same picture, the parent and a.txt,
        // so that the deep flush is tested on the same evidence as the shallow one.
        db->clearTables(RVBackupDBManager::AuxFiles | RVBackupDBManager::AuxDirectories);
        db->insertFSItems(items({folder(parent)}), db->auxDirectoriesTable());
        db->insertFSItems(items({file(parent + QStringLiteral("/a.txt"), 1, 1)}), db->auxFilesTable());
        RVFSItemArray deletedFiles, deletedDirs;
        db->deepScanFlushAuxTables(false, &deletedFiles, &deletedDirs, nullptr, 2000, false, nullptr, nullptr, {locked});
        EXPECT_TRUE(deletedFiles.empty()) << namesOf(deletedFiles).join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(deletedDirs.empty()) << namesOf(deletedDirs).join(QLatin1Char(' ')).toStdString();
        expectKept();
    }
    {
        SCOPED_TRACE("listed again, the folder is gone");
        db->insertFSItems(items({folder(parent)}), db->auxDirectoriesTable());
        db->insertFSItems(items({file(parent + QStringLiteral("/a.txt"), 1, 1)}), db->auxFilesTable());
        RVFSItemArray deletedFiles, deletedDirs, addedDirs, editedDirs;
        RVDictionary stats;
        // No unlisted folders are passed this time, so the missing row now means that the folder
        // has vanished. Its whole subtree goes with it, including d.txt one level further down.
        db->shallowScanFlushAuxTables(parent, &deletedFiles, &deletedDirs, &addedDirs, &editedDirs, &stats, 2000, false);
        EXPECT_EQ(flagsOf(db->filesTable(), locked + QStringLiteral("/c.txt")), -1);
        EXPECT_NE(flagsOf(db->deletedFilesTable(), locked + QStringLiteral("/c.txt")), -1);
        EXPECT_NE(flagsOf(db->deletedFilesTable(), locked + QStringLiteral("/sub/d.txt")), -1);
    }
}

// Seven vanished files with a batch size of 3 need rounds of 3, 3 and 1. The flush has to continue
// until none is left, and the returned array has to gather the items of all the rounds.
TEST_F(Catalog, ShallowFlushMovesMoreThanOneBatchOfDeletions)
{
    RVFSItemArray rows;
    for (int i = 0; i < 7; ++i)
        rows.push_back(file(QStringLiteral("/d/f%1").arg(i), 1, 1, 0x8));
    db->insertFSItems(rows, db->filesTable());
    RVFSItemArray deleted;
    // No scan row is inserted for /d, so each of its files counts as unseen.
    db->shallowScanFlushAuxTables(QStringLiteral("/d"), &deleted, nullptr, nullptr, nullptr, nullptr, 3, false);
    EXPECT_EQ(deleted.size(), 7u);
    EXPECT_EQ(count(db->filesTable()), 0u);
    EXPECT_EQ(count(db->deletedFilesTable()), 7u);
}

// Runs a deep flush in batches of 4 over 25 new files, six full rounds and one of a single file,
// and then uses the stored rows to compare a flush that skips deletions with one that does not.
TEST_F(Catalog, DeepFlushAddsFoldersAndFilesInBatches)
{
    RVFSItemArray dirs{folder(QStringLiteral("/a")), folder(QStringLiteral("/a/b"))};
    RVFSItemArray files;
    for (int i = 0; i < 25; ++i)
        files.push_back(file(QStringLiteral("/a/b/f%1").arg(i), 1, 100));
    db->insertFSItems(dirs, db->auxDirectoriesTable());
    db->insertFSItems(files, db->auxFilesTable());
    RVFSItemArray added, edited, deletedFiles, deletedDirs;
    RVDictionary stats;
    db->deepScanFlushAuxTables(false, &deletedFiles, &deletedDirs, &stats, 4, false, &added, &edited);
    EXPECT_EQ(added.size(), 25u);
    EXPECT_EQ(count(db->filesTable()), 25u);
    // New folders are recorded as pending too, but the totals below count files alone: 25 files of
    // 100 bytes make 2500, with nothing added for /a and /a/b.
    EXPECT_EQ(flagsOf(db->directoriesTable(), QStringLiteral("/a/b")), 0x2);
    EXPECT_EQ(PlistValue::toUInt32(stats.value(RVPendingStatsNotFailedCount)), 25u);
    EXPECT_EQ(PlistValue::toUInt64(stats.value(RVPendingStatsNotFailedSize)), 2500u);
    db->clearTables(RVBackupDBManager::AuxFiles | RVBackupDBManager::AuxDirectories);

    // A later deep scan of one folder (deletions skipped) leaves unseen rows alone; a full one
    // moves them, folders included.
    db->insertFSItems(items({folder(QStringLiteral("/a"))}), db->auxDirectoriesTable());
    // The first argument skips deletions. /a/b and its files have no scan rows here, and without
    // the skip they would be moved as vanished.
    db->deepScanFlushAuxTables(true, &deletedFiles, &deletedDirs, nullptr, 4, false, nullptr, nullptr);
    EXPECT_TRUE(deletedFiles.empty());
    EXPECT_EQ(count(db->filesTable()), 25u);
    // The scan again saw nothing but /a. With deletions enabled, /a/b and its 25 files now go.
    db->insertFSItems(items({folder(QStringLiteral("/a"))}), db->auxDirectoriesTable());
    db->deepScanFlushAuxTables(false, &deletedFiles, &deletedDirs, nullptr, 4, false, nullptr, nullptr);
    EXPECT_EQ(deletedFiles.size(), 25u);
    EXPECT_EQ(namesOf(deletedDirs), QStringList{QStringLiteral("b")});
    // The folder was pending and never at the destination, so 0x2 gains 0x1 and 0x10 and becomes
    // 0x13, without the 0x8 a stored item would keep.
    EXPECT_EQ(flagsOf(db->deletedDirectoriesTable(), QStringLiteral("/a/b")), 0x13);
}

// A first scan into an empty catalog writes its rows straight in, pending as the diff would
// make them, without the single-column index of Files. One that never ended (a crash) leaves
// a catalog whose next open builds it again and whose next full scan adds only what is new.
TEST_F(Catalog, AFirstScansRowsGoStraightInAndTheNextFullScanCompletesThemAfterACrash)
{
    // Four index names are looked for but only the two on ParentIdLo are expected once the catalog
    // is built; the other two must be absent at every check.
    const QStringList singleColumn{QStringLiteral("Files_ParentIdLo_IDX"), QStringLiteral("Files_ParentIdHi_IDX"),
                                   QStringLiteral("Files_Name_IDX"), QStringLiteral("Directories_ParentIdLo_IDX")};
    const QStringList built{QStringLiteral("Files_ParentIdLo_IDX"), QStringLiteral("Directories_ParentIdLo_IDX")};
    // Reads the database through a connection of its own, after closing the catalog's. It leaves
    // the catalog closed, so the test has to call reopen() before it uses db again.
    const auto indexesPresent = [&] {
        db->close();
        RVSQLDatabase raw(path());
        EXPECT_TRUE(raw.open());
        QStringList present;
        for (const QString &index : singleColumn)
            if (raw.indexExists(index))
                present.append(index);
        raw.close();
        return present;
    };
    const RVFSItemArray dirs{folder(QStringLiteral("/a")), folder(QStringLiteral("/a/b"))};
    RVFSItemArray files;
    for (int i = 0; i < 10; ++i)
        files.push_back(file(QStringLiteral("/a/b/f%1").arg(i), 1, 100));
    // There is no matching endBulkIntake() before the reopen below, which is how the test imitates
    // a crash during the first scan.
    db->beginBulkIntake();
    RVBackupDBManager::Added added;
    // Both inserts share one tally, yet it ends at 10 items and 1000 bytes: the two folders pass
    // through without being counted.
    db->insertAddedFSItems(dirs, db->directoriesTable(), &added);
    db->insertAddedFSItems(files, db->filesTable(), &added);
    EXPECT_EQ(added.count, 10u);
    EXPECT_EQ(added.bytes, 1000u);
    EXPECT_EQ(flagsOf(db->filesTable(), QStringLiteral("/a/b/f3")), 0x2);
    EXPECT_EQ(flagsOf(db->directoriesTable(), QStringLiteral("/a/b")), 0x2);
    EXPECT_EQ(db->getFSItemsFromTable_havingBackupFlags(db->filesTable(), 0x2, 100).size(), 10u);
    // During the intake the indexes are missing, those of Directories included. This call also
    // closes the catalog in the middle of the intake.
    EXPECT_EQ(indexesPresent(), QStringList());

    // Opening the catalog has to notice the unfinished intake and build the indexes, which the
    // next check confirms. The second reopen is needed because that check closes the catalog
    // again.
    reopen(); // the scan never ended
    EXPECT_EQ(indexesPresent(), built);
    reopen();
    // The next scan sees the ten files already written and five more, f10 to f14. Only those five
    // may be reported as added; a repeat of the first ten would make the final count 25 instead of
    // 15.
    for (int i = 10; i < 15; ++i)
        files.push_back(file(QStringLiteral("/a/b/f%1").arg(i), 1, 100));
    db->insertFSItems(dirs, db->auxDirectoriesTable());
    db->insertFSItems(files, db->auxFilesTable());
    RVFSItemArray addedFiles, edited, deletedFiles, deletedDirs;
    RVDictionary stats;
    db->deepScanFlushAuxTables(false, &deletedFiles, &deletedDirs, &stats, 4, false, &addedFiles, &edited);
    EXPECT_EQ(namesOf(addedFiles), QStringList({QStringLiteral("f10"), QStringLiteral("f11"), QStringLiteral("f12"),
                                               QStringLiteral("f13"), QStringLiteral("f14")}));
    EXPECT_TRUE(edited.empty());
    EXPECT_TRUE(deletedFiles.empty());
    EXPECT_TRUE(deletedDirs.empty());
    EXPECT_EQ(count(db->filesTable()), 15u);
    EXPECT_EQ(count(db->directoriesTable()), 2u);
    EXPECT_EQ(db->getFSItemsFromTable_havingBackupFlags(db->filesTable(), 0x2, 100).size(), 15u);

    // A first scan that ends builds it itself.
    db->beginBulkIntake();
    // Ending the intake regularly builds the same two indexes without a reopen.
    db->endBulkIntake();
    EXPECT_EQ(indexesPresent(), built);
}

// Writes the same items by the bulk path into Files and one by one into DeletedFiles, then
// compares the two tables with each other and with the values the items themselves supply, column
// by column.
TEST_F(Catalog, ABatchWrittenManyRowsAStatementStoresWhatARowAtATimeStores)
{
    // Values that take each kind of binding: both halves of 64-bit numbers, fractional dates,
    // names with bytes that are not UTF-8, missing texts. The batch is not a whole number of
    // multi-row statements, so its end goes in a row at a time.
    RVFSItemArray batch;
    // Two full statements and five rows over, so both the multi-row statement and the single-row
    // path for the remainder are used.
    const int n = 2 * RVBackupDBManager::kRowsPerInsert + 5;
    for (int i = 0; i < n; ++i) {
        QString name = QStringLiteral("f%1").arg(i);
        // The lone surrogate 0xDCFF is not a valid character by itself, so an ordinary conversion
        // to UTF-8 would lose it. It first occurs at i = 3, the row whose name is checked at the
        // end.
        if (i % 7 == 3)
            name += QChar(0xDCFF); // a raw 0xFF byte of the file's name
        // The size has i in its upper 32 bits and 7 in the lower ones, so a binding that drops
        // either half shows up from row 1 on. The 0.25 does the same for dates cut to whole
        // seconds.
        auto f = file(QStringLiteral("/a/") + name, 1e9 + i + 0.25, (uint64_t(i) << 32) + 7, 0, 0600 + i);
        // Inverting i sets the high bits, giving numbers beyond the signed 64-bit range: i = 0
        // yields 0xFFFFFFFFFFFFFFFF.
        f->setParentId(~uint64_t(i));
        f->setResForkSize(uint64_t(i) * 3);
        // Stays between 0xFFFFFFF0 and 0xFFFFFFFF, above the signed 32-bit range without wrapping
        // round to 0.
        f->setFileType(0xFFFFFFF0u + uint32_t(i % 16));
        f->setCreatorCode(uint32_t(i));
        // The other four rows of every five have no comment, which covers the missing text.
        if (i % 5 == 0)
            f->setSpotlightComments(QStringLiteral("note %1").arg(i));
        batch.push_back(f);
    }
    db->beginBulkIntake();
    // This has to come before the single inserts. It marks the items themselves as pending, and
    // both the DeletedFiles rows and the expected values below are taken from those items, so they
    // match on BackupFlags.
    ASSERT_TRUE(db->insertAddedFSItems(batch, db->filesTable()));
    // The same rows one call, so one statement, each.
    for (const auto &item : batch)
        db->insertFSItems({item}, db->deletedFilesTable());
    db->endBulkIntake();

    const QStringList columns = db->filesTable()->columns();
    // Reads a whole table through a separate connection, in the order of RecordUID, so that row i
    // belongs to batch[i]. It reopens the catalog at the end, because the next call and
    // allValuesForRow need it open.
    const auto rowsOf = [&](const QString &table) {
        db->close();
        RVSQLDatabase raw(path());
        EXPECT_TRUE(raw.open());
        QList<QVariantList> rows;
        RVSQLCursor cursor = raw.query(QStringLiteral("SELECT %1 FROM %2 ORDER BY RecordUID").arg(columns.join(QStringLiteral(", ")), table));
        while (cursor.next()) {
            QVariantList row;
            for (int c = 0; c < columns.size(); ++c)
                row.append(cursor.row().valueAt(c));
            rows.append(row);
        }
        EXPECT_FALSE(cursor.hasError()) << qPrintable(cursor.error());
        raw.close();
        reopen();
        return rows;
    };
    const QList<QVariantList> many = rowsOf(QStringLiteral("Files"));
    const QList<QVariantList> single = rowsOf(QStringLiteral("DeletedFiles"));
    // Stops the test if a row is missing, since the loop below indexes both lists up to n.
    ASSERT_EQ(many.size(), n);
    ASSERT_EQ(single.size(), n);
    // Same kind of value (an integer stays an integer), same value, same place.
    const auto described = [](const QVariant &v) {
        // Puts the type name before the value, so that the integer 7 and the text "7" do not
        // compare as equal, and gives null a form of its own.
        return v.isNull() ? std::string("NULL") : std::string(v.typeName()) + ' ' + v.toString().toStdString();
    };
    for (int i = 0; i < n; ++i) {
        const QVariantList expected = db->filesTable()->allValuesForRow(*batch[size_t(i)]);
        ASSERT_EQ(expected.size(), columns.size());
        for (int c = 0; c < columns.size(); ++c) {
            SCOPED_TRACE(QStringLiteral("row %1, %2").arg(i).arg(columns[c]).toStdString());
            EXPECT_EQ(described(many[i][c]), described(expected[c]));
            EXPECT_EQ(described(many[i][c]), described(single[i][c]));
        }
    }
    EXPECT_EQ(many[3][columns.indexOf(QStringLiteral("Name"))].toString(), QStringLiteral("f3") + QChar(0xDCFF));
    // The item was created with flags 0; the pending flag comes from insertAddedFSItems.
    EXPECT_EQ(many[0][columns.indexOf(QStringLiteral("BackupFlags"))].toLongLong(), 0x2);
}

// The scan saw /p but not /p/x, so one missing folder has to take along its subfolder and the
// files at both levels. Each file has another size, 5, 7 or 11, so the byte totals show which file
// was counted where.
TEST_F(Catalog, VanishedFolderMovesItsSubtreeAndCountsPendingFiles)
{
    db->insertFSItems(items({folder(QStringLiteral("/p")), folder(QStringLiteral("/p/x")), folder(QStringLiteral("/p/x/y"))}),
                      db->directoriesTable());
    db->insertFSItems(items({file(QStringLiteral("/p/x/done"), 1, 5, 0x8), file(QStringLiteral("/p/x/y/waiting"), 1, 7, 0x2),
                             file(QStringLiteral("/p/x/y/failed"), 1, 11, 0x82)}),
                      db->filesTable());
    db->insertFSItems(items({folder(QStringLiteral("/p"))}), db->auxDirectoriesTable());
    RVFSItemArray deletedFiles, deletedDirs;
    RVDictionary stats;
    db->shallowScanFlushAuxTables(QStringLiteral("/p"), &deletedFiles, &deletedDirs, nullptr, nullptr, &stats, 2000, false);
    EXPECT_EQ(namesOf(deletedDirs), (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
    EXPECT_EQ(deletedFiles.size(), 3u);
    // waiting (0x2) leaves the pending total with 7 bytes and failed (0x82) the failed one with
    // 11. done (0x8) was not pending, so its 5 bytes appear in neither.
    EXPECT_EQ(PlistValue::toUInt32(stats.value(RVPendingStatsDelNotFailedCount)), 1u);
    EXPECT_EQ(PlistValue::toUInt64(stats.value(RVPendingStatsDelNotFailedSize)), 7u);
    EXPECT_EQ(PlistValue::toUInt32(stats.value(RVPendingStatsDelFailedCount)), 1u);
    EXPECT_EQ(PlistValue::toUInt64(stats.value(RVPendingStatsDelFailedSize)), 11u);
    EXPECT_EQ(flagsOf(db->deletedFilesTable(), QStringLiteral("/p/x/y/failed")), 0x13);
    // /p is the one folder left.
    EXPECT_EQ(count(db->directoriesTable()), 1u);
}

// Follows the 0x40 mark of folders without content: set upwards when the last file goes, cleared
// upwards when something is added, and checked at last against deleted rows.
TEST_F(Catalog, EmptyMarksFollowAddedAndDeletedFiles)
{
    // /e/m/n holds one file; /e also holds a non-empty sibling folder /e/k.
    db->insertFSItems(items({folder(QStringLiteral("/e")), folder(QStringLiteral("/e/m")), folder(QStringLiteral("/e/m/n")),
                             folder(QStringLiteral("/e/k"))}),
                      db->directoriesTable());
    db->insertFSItems(items({file(QStringLiteral("/e/m/n/last"), 1, 1, 0x8)}), db->filesTable());
    RVFSItemArray deletedFiles, deletedDirs;
    // /e/m/n has no scan rows, so its one file has vanished. Automatic deletion keeps no deleted
    // row for it, which matters for the updateEmptyDirs check at the end.
    db->shallowScanFlushAuxTables(QStringLiteral("/e/m/n"), &deletedFiles, &deletedDirs, nullptr, nullptr, nullptr, 2000, true);
    // n and m became empty; /e still has /e/k and stays unmarked.
    EXPECT_EQ(namesOf(deletedDirs), (QStringList{QStringLiteral("m"), QStringLiteral("n")}));
    // The emptied folders are handed back among the deleted ones, yet their rows stay in
    // Directories and carry the mark.
    EXPECT_EQ(flagsOf(db->directoriesTable(), QStringLiteral("/e/m/n")), 0x40);
    EXPECT_EQ(flagsOf(db->directoriesTable(), QStringLiteral("/e/m")), 0x40);
    EXPECT_EQ(flagsOf(db->directoriesTable(), QStringLiteral("/e")), 0);

    // A file added below clears the marks upwards.
    db->insertFSItems(items({file(QStringLiteral("/e/m/n/new"))}), db->auxFilesTable());
    db->shallowScanFlushAuxTables(QStringLiteral("/e/m/n"), nullptr, nullptr, nullptr, nullptr, nullptr, 2000, true);
    EXPECT_EQ(flagsOf(db->directoriesTable(), QStringLiteral("/e/m/n")), 0);
    EXPECT_EQ(flagsOf(db->directoriesTable(), QStringLiteral("/e/m")), 0);

    // Inserting a non-empty folder clears every marked ancestor, also above an unmarked one.
    db->insertFSItems(items({folder(QStringLiteral("/z"), 0x40), folder(QStringLiteral("/z/y")), folder(QStringLiteral("/z/y/x"), 0x40)}),
                      db->directoriesTable());
    EXPECT_EQ(flagsOf(db->directoriesTable(), QStringLiteral("/z")), 0);
    // The unmarked /z/y had cleared /z, but /z/y/x was inserted with its mark. It loses the mark
    // only now, when it gets a child.
    db->insertFSItems(items({folder(QStringLiteral("/z/y/x/w"))}), db->directoriesTable());
    EXPECT_EQ(flagsOf(db->directoriesTable(), QStringLiteral("/z/y/x")), 0);

    // updateEmptyDirs moves folders holding deleted content out of the dictionary.
    db->insertFSItems(items({file(QStringLiteral("/e/k/old"), 1, 1, 0x13)}), db->deletedFilesTable());
    // The old row makes /e/k a folder with deleted content. /e/m stays in the dictionary although
    // /e/m/n holds the current file new, because the call goes by deleted rows, not by current
    // ones.
    QMap<QString, RVFSItemPtr> empty{{QStringLiteral("/e/k"), folder(QStringLiteral("/e/k"))},
                                     {QStringLiteral("/e/m"), folder(QStringLiteral("/e/m"))}};
    RVFSItemArray nonEmpty;
    db->updateEmptyDirs(empty, nonEmpty);
    EXPECT_EQ(namesOf(nonEmpty), QStringList{QStringLiteral("k")});
    EXPECT_EQ(empty.keys(), QStringList{QStringLiteral("/e/m")});
}

// An abort that is set before the flush keeps the new file out of Files, while the vanished one is
// still moved and returned.
TEST_F(Catalog, AbortStopsTheDiffLoopButNotTheDeletions)
{
    db->insertFSItems(items({file(QStringLiteral("/q/old"), 1, 1, 0x8)}), db->filesTable());
    db->insertFSItems(items({file(QStringLiteral("/q/new"))}), db->auxFilesTable());
    db->abort();
    RVFSItemArray deleted;
    db->shallowScanFlushAuxTables(QStringLiteral("/q"), &deleted, nullptr, nullptr, nullptr, nullptr, 2000, false);
    EXPECT_EQ(deleted.size(), 1u);
    EXPECT_EQ(flagsOf(db->filesTable(), QStringLiteral("/q/new")), -1);
    // Takes back the abort request, which otherwise stays set on the catalog.
    db->resume();
}

// Asks SQLite for the plan of 16 queries: four kinds of change, for files and for folders, over
// the whole catalog and within one folder. The checks read the plan's wording, so they depend on
// how SQLite phrases it.
TEST_F(Catalog, RelationQueriesAreDrivenByTheScanTablesAndUseIndexes)
{
    // Ids of sibling folders whose names differ only in their last characters share their high
    // half: a search of one folder's rows must not go by that half alone.
    EXPECT_EQ(crc_64(QStringLiteral("/p/d0001")) >> 32, crc_64(QStringLiteral("/p/d0002")) >> 32);
    for (bool files : {true, false}) {
        for (uint32_t op : {RVBackupDBManager::OpAdded, RVBackupDBManager::OpEdited, RVBackupDBManager::OpMetadata,
                            RVBackupDBManager::OpDeleted}) {
            for (bool restricted : {false, true}) {
                // The limit is appended so that the plan is that of a query fetched in batches.
                const QString sql = db->relationQueryForTesting(op, files, restricted) + QStringLiteral(" LIMIT ?");
                const QString plan = db->explainQueryPlan(sql).join(QLatin1Char('\n'));
                SCOPED_TRACE(sql.toStdString() + "\n" + plan.toStdString());
                const QString main = files ? QStringLiteral("Files") : QStringLiteral("Directories");
                const QString aux = QStringLiteral("Aux") + main;
                // Deletions run the other way round: the rows sought are those without a scan row,
                // so the main table leads and the scan table is probed.
                if (op == RVBackupDBManager::OpDeleted) {
                    EXPECT_TRUE(plan.contains(QStringLiteral("SEARCH %1 USING").arg(aux))) << "scan rows probed by index";
                    if (restricted) {
                        EXPECT_TRUE(plan.contains(QStringLiteral("SEARCH %1 USING").arg(main)));
                        // Siblings such as /p/d0001 and /p/d0002 share the high half of their ids,
                        // so this index would bring in the rows of other folders as well.
                        EXPECT_FALSE(plan.contains(QStringLiteral("%1_ParentIdHi_IDX").arg(main)));
                    }
                } else {
                    // The scan table is walked by row id; the main table is only probed.
                    EXPECT_TRUE(plan.contains(QStringLiteral("SEARCH %1 USING INTEGER PRIMARY KEY").arg(aux))
                                || plan.contains(QStringLiteral("SCAN %1").arg(aux)));
                    EXPECT_TRUE(plan.contains(QStringLiteral("SEARCH %1 USING").arg(main)));
                    // Rejects a bare scan of the main table, either in the middle of the plan,
                    // where the line break follows the name, or on its last line.
                    EXPECT_FALSE(plan.contains(QStringLiteral("SCAN %1\n").arg(main)) || plan.endsWith(QStringLiteral("SCAN %1").arg(main)));
                }
                EXPECT_FALSE(plan.contains(QStringLiteral("TEMP B-TREE"))) << "no sort of a whole table";
            }
        }
    }
}

// /h/old differs in date (100 against 200), /h/same does not, and /h/new has no main row, so each
// array should receive exactly the folder meant for it.
TEST_F(Catalog, ShallowFlushHandsBackNewAndChangedSubfolders)
{
    db->insertFSItems(items({folder(QStringLiteral("/h")), folder(QStringLiteral("/h/old"), 0x8, 100),
                             folder(QStringLiteral("/h/same"), 0x8, 100)}),
                      db->directoriesTable());
    db->insertFSItems(items({folder(QStringLiteral("/h/new")), folder(QStringLiteral("/h/old"), 0, 200),
                             folder(QStringLiteral("/h/same"), 0, 100)}),
                      db->auxDirectoriesTable());
    RVFSItemArray added, edited, deletedDirs;
    db->shallowScanFlushAuxTables(QStringLiteral("/h"), nullptr, &deletedDirs, &added, &edited, nullptr, 2000, false);
    EXPECT_EQ(namesOf(added), QStringList{QStringLiteral("new")});
    EXPECT_EQ(namesOf(edited), QStringList{QStringLiteral("old")});
    EXPECT_TRUE(deletedDirs.empty());
    // New folders go back to the plan's scanner; they are not recorded yet.
    EXPECT_EQ(flagsOf(db->directoriesTable(), QStringLiteral("/h/new")), -1);
    // The changed folder's new date is stored at once, but its flags stay at 0x8: unlike an edited
    // file, it does not become pending.
    EXPECT_EQ(db->getFSItemFromTable(db->directoriesTable(), crc_64(QStringLiteral("/h")), QStringLiteral("old"))->lastModifiedDate(), 200);
    EXPECT_EQ(flagsOf(db->directoriesTable(), QStringLiteral("/h/old")), 0x8);
}
