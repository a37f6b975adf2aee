/*
 * Drives the catalog database through its manager and then checks the same file by two routes:
 * what the manager reads back, and what plain SQL finds in it. The tests built on the Catalog
 * fixture share one open manager, `db`, and its file at `path()`. Where a test needs the raw file
 * it closes `db` first, works through its own RVSQLDatabase, and calls `reopen()` when the manager
 * is needed again. Item flags steer most queries: in the rows here 0x2 marks pending files, 0x8
 * stored ones and 0x80 failed ones.
 */
#include "CatalogFixture.h"
#include "platform/sqlite/RVSQLRow.h"

#include <QFile>
#include <QTimeZone>

#include <sys/stat.h>

using namespace CatalogTest;

// Needs no database: the table objects only describe columns and turn items into values, so the
// mapping can be checked by itself.
TEST(RVFSItemTable, ColumnsValuesAndHalves)
{
    auto files = RVFileItemTable::initWithName(QStringLiteral("Files"), QStringLiteral("Backup"));
    auto dirs = RVDirectoryItemTable::initWithName(QStringLiteral("Directories"), QStringLiteral("Deleted"));
    ASSERT_TRUE(files && dirs);
    // The second name is checked on creation. "Backup" and "Deleted" give a table, while the near
    // miss "Backups" gives a null pointer, so callers have to test the result.
    EXPECT_FALSE(RVFileItemTable::initWithName(QStringLiteral("Files"), QStringLiteral("Backups")));
    EXPECT_EQ(files->columns().size(), 16);
    EXPECT_EQ(dirs->columns().size(), 12);
    EXPECT_FALSE(files->columns().contains(QStringLiteral("Path")) || files->columns().contains(QStringLiteral("Checksum")));
    EXPECT_EQ(files->columns().last(), QStringLiteral("CreatorCode"));
    EXPECT_EQ(dirs->columns().last(), QStringLiteral("DirectoryIdHi"));
    // Attribute numbers outside the known range, above or below, give a null string instead of
    // reading past the list of names.
    EXPECT_TRUE(RVFSItemTable::columnForFSItemAttribute(20).isNull());
    EXPECT_TRUE(RVFSItemTable::columnForFSItemAttribute(-1).isNull());
    // An attribute can have a column name without this table having that column: 17 maps to
    // Checksum, which the files table was just shown to lack.
    EXPECT_EQ(RVFSItemTable::columnForFSItemAttribute(17), QStringLiteral("Checksum"));
    // The mask is filtered by the table's own columns and keeps their order, so all bits set gives
    // exactly `columns()`.
    EXPECT_EQ(files->columnsForFSItemAttributes(0xFFFFFFFF), files->columns());
    // A bit with no column in this table, here bit 3, gives an empty list and no error.
    EXPECT_TRUE(files->columnsForFSItemAttributes(0x8).isEmpty());
    // A new item's update flags (0xFFFF) leave out the class's high columns.
    EXPECT_EQ(dirs->valuesForRow(*RVDirectoryItem::directoryItem()).size(), 10);
    // `allValuesForRow` takes no notice of the update flags. For a new directory item that is 12
    // values against the 10 above, so two columns lie outside the flags; for a file item it is
    // one, 15 of 16.
    EXPECT_EQ(dirs->allValuesForRow(*RVDirectoryItem::directoryItem()).size(), 12);
    EXPECT_EQ(files->valuesForRow(*RVFileItem::fileItem()).size(), 15);
    // The default is what a row gets for a column it never had. The date has a real zero, while
    // OwnerUID has an invalid QVariant, meaning no value at all.
    EXPECT_EQ(RVFSItemTable::defaultColumnValue(QStringLiteral("LastModifiedDate")), QVariant(0.0));
    EXPECT_FALSE(RVFSItemTable::defaultColumnValue(QStringLiteral("OwnerUID")).isValid());

    // Compares the columns found in a file with those the table wants. The list is built to differ
    // in three ways: CreatorCode is missing, Foo is unknown, and RecordUID stands in front.
    // RecordUID must not turn up in `drop`, or a migration would try to remove it.
    QStringList add, addTypes, drop;
    QStringList existing = files->columns();
    existing.removeAll(QStringLiteral("CreatorCode"));
    existing.prepend(QStringLiteral("RecordUID"));
    existing.append(QStringLiteral("Foo"));
    files->updateStructInfo(existing, {}, &add, &addTypes, &drop);
    EXPECT_EQ(add, QStringList{QStringLiteral("CreatorCode")});
    // `addTypes` runs parallel to `add`, one type for each column to be created.
    EXPECT_EQ(addTypes, QStringList{RVFSItemTable::numberType()});
    EXPECT_EQ(drop, QStringList{QStringLiteral("Foo")});
}

TEST_F(Catalog, SixtyFourBitValuesAreStoredAsUnsignedHalves)
{
    // The cases cover both halves full, an empty low half and zero. 1 << 32 splits into high 1 and
    // low 0, and (1 << 32) + 5 into high 1 and low 5, so a swapped or lost half shows at once.
    struct Case {
        uint64_t parent;
        uint64_t size;
    } cases[] = {{~0ull, ~0ull}, {1ull << 32, (1ull << 32) + 5}, {0, 0}};
    int i = 0;
    for (const Case &c : cases) {
        auto f = RVFileItem::fileItem();
        f->setParentId(c.parent);
        // The name differs for each case because the row is looked up again by parent id and name.
        f->setName(QStringLiteral("n%1").arg(i++));
        f->setSize(c.size);
        // All 32 bits set: a type read back through a signed number would come out as -1.
        f->setFileType(0xFFFFFFFFu);
        db->insertFSItems({f}, db->filesTable());
        auto back = std::static_pointer_cast<RVFileItem>(db->getFSItemFromTable(db->filesTable(), c.parent, f->name()));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->parentId(), c.parent);
        EXPECT_EQ(back->size(), c.size);
        EXPECT_EQ(back->fileType(), 0xFFFFFFFFu);
    }
    // The manager lets go of the file before the raw connection opens it. The same order is kept
    // wherever a test looks behind the manager.
    db->close();
    RVSQLDatabase raw(path());
    ASSERT_TRUE(raw.open());
    // A round trip alone would also pass if halves were stored as negative numbers and cast back.
    // MIN exposes that: 0xFFFFFFFF kept as a signed 32-bit value would be -1, while the unsigned
    // form gives 4294967295 as the maximum.
    RVSQLCursor cursor = raw.query(QStringLiteral("SELECT MIN(ParentIdLo), MIN(ParentIdHi), MAX(ParentIdLo) FROM Files"));
    ASSERT_TRUE(cursor.next());
    EXPECT_GE(cursor.row().valueAt(0).toLongLong(), 0);
    EXPECT_GE(cursor.row().valueAt(1).toLongLong(), 0);
    EXPECT_EQ(cursor.row().valueAt(2).toLongLong(), 4294967295LL);
}

TEST_F(Catalog, FreshCatalogHasEveryTableAPrivateFileAndTheStatistics)
{
    // Only the bits for group and others are looked at. None may be set, since the catalog lists
    // the names of the user's files.
    QFile::Permissions perms = QFile::permissions(path());
    EXPECT_EQ(perms & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
    db->close();
    RVSQLDatabase raw(path());
    ASSERT_TRUE(raw.open());
    QStringList tables = raw.tableNames();
    // The comparison is exact, so an extra table, a missing one or a different order of creation
    // all fail here.
    EXPECT_EQ(tables, (QStringList{QStringLiteral("Statistics"), QStringLiteral("FailedTransfers"), QStringLiteral("Files"),
                                   QStringLiteral("Directories"), QStringLiteral("DeletedFiles"),
                                   QStringLiteral("DeletedDirectories"), QStringLiteral("AuxFiles"),
                                   QStringLiteral("AuxDirectories"), QStringLiteral("StoredFiles")}));
    for (const char *t : {"Files", "Directories", "DeletedFiles", "DeletedDirectories", "AuxFiles", "AuxDirectories"}) {
        EXPECT_TRUE(raw.indexExists(QLatin1String(t) + QStringLiteral("_Composite_IDX")));
        // The scan tables carry no single-column indexes: they would only slow the intake. The
        // others index the parent's low half alone (a folder's rows in row id order), and no
        // other column alone.
        const bool scanTable = QByteArray(t).startsWith("Aux");
        // One equality checks both directions: the index must exist on the four lasting tables and
        // must be absent on the two scan tables.
        EXPECT_EQ(raw.indexExists(QLatin1String(t) + QStringLiteral("_ParentIdLo_IDX")), !scanTable) << t;
        for (const char *c : {"ParentIdHi", "Name"})
            EXPECT_FALSE(raw.indexExists(QStringLiteral("%1_%2_IDX").arg(QLatin1String(t), QLatin1String(c)))) << t << c;
        // The transfer's pending files have an index of their own, in the current files only.
        EXPECT_EQ(raw.indexExists(QLatin1String(t) + QStringLiteral("_Pending_IDX")), QByteArray(t) == "Files") << t;
    }
    raw.close();

    // The byte count needs both 32-bit halves (high 7, low 9), so the statistics are held to the
    // same rule as the file sizes.
    RVBackupPlanProperties stored;
    stored.setStoredFilesCount(42);
    stored.setStoredFilesBytes((7ull << 32) + 9);
    stored.setLastUpdateTime(QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc()));
    reopen();
    db->updateBackupPlanStatistics(stored);
    // The clearing comes after the statistics are written, and the values loaded below are still
    // the stored ones, so `clearTables` must leave the Statistics table alone.
    db->clearTables(0xFF);
    db->close();
    // A second manager with empty properties is used for reading, so the figures can only come
    // from the file.
    auto again = RVBackupDBManager::dbManager();
    RVBackupPlanProperties loaded;
    again->open(path(), loaded, true);
    EXPECT_EQ(loaded.storedFilesCount(), 42u);
    EXPECT_EQ(loaded.storedFilesBytes(), (7ull << 32) + 9);
    EXPECT_EQ(loaded.lastUpdateTime(), stored.lastUpdateTime());
}

// The bytes and files the destination holds follow the rows as they change, only when the
// change is recorded, and come back the same from the file; a catalog from before the table
// counts each stored file (current or deleted, once) at its current size.
TEST_F(Catalog, StoredFilesFollowTheirRowsAndOlderCatalogsStartFromTheStoredMarks)
{
    const uint64_t big = (3ull << 32) + 5; // both halves in use
    auto a = file(QStringLiteral("/s/a"), 100, 10, 0x8), b = file(QStringLiteral("/s/b"), 100, big, 0x8),
         c = file(QStringLiteral("/s/c"), 100, 30, 0x2);
    // The last list gives the bytes held at the destination for each item, in the order of the
    // items. It counts in place of the item's own size: `a` has size 10 but adds 25.
    db->setTransferredFilesFlagsInTable(db->filesTable(), items({a, b}), {2, 1}, {}, {}, {25, big});
    EXPECT_EQ(db->storedFilesBytes(), 25 + big);
    EXPECT_EQ(db->storedFilesCount(), 2u);
    // A new figure for a known file replaces the old one. The total for `a` goes from 25 to 40,
    // not to 65, and the count stays at 2.
    db->setTransferredFilesFlagsInTable(db->filesTable(), items({a}), {3}, {}, {}, {40}); // a third version
    // Adds a file by parent id and name without touching its flags in Files. The total becomes 40
    // + big + 30 over three files.
    db->recordStoredFiles({{c->parentId(), c->name(), 30}});
    EXPECT_EQ(db->storedFilesBytes(), 40 + big + 30);
    EXPECT_EQ(db->storedFilesCount(), 3u);
    // Forgetting removes `c` with its 30 bytes. The second file was never recorded and must pass
    // without an error or a change to the totals.
    db->forgetStoredFiles(items({c, file(QStringLiteral("/s/never"))}));
    // The size carried by the item is the amount taken off. `a` holds 40 and loses 15, which
    // leaves 25. `b` loses everything it had, so its record goes as well and the count falls to 1.
    a->setSize(15);
    db->reduceStoredFiles(items({a, b})); // the current copies are gone: b had no other
    EXPECT_EQ(db->storedFilesBytes(), 25u);
    EXPECT_EQ(db->storedFilesCount(), 1u);
    // A change that cannot be recorded moves nothing.
    auto unnamed = file(QStringLiteral("/s/x"));
    // A null name cannot be stored, so the second item makes the batch fail. The 7 bytes of the
    // first item must not be counted either, because totals in memory may only follow a change
    // that was really saved.
    unnamed->setName(QString());
    db->setTransferredFilesFlagsInTable(db->filesTable(), items({file(QStringLiteral("/s/d")), unnamed}), {1, 1}, {}, {}, {7, 8});
    EXPECT_EQ(db->storedFilesBytes(), 25u);
    reopen();
    EXPECT_EQ(db->storedFilesBytes(), 25u);
    // The recount works from the rows in the file. It has to agree with the running total, which
    // was built up step by step.
    EXPECT_EQ(db->recountStoredFilesBytes(), 25u);

    // Older catalog: the table is made from the stored marks of Files and DeletedFiles.
    db->insertFSItems(items({file(QStringLiteral("/o/cur"), 100, big, 0x8), file(QStringLiteral("/o/pending"), 100, 99, 0x2)}),
                      db->filesTable());
    // /o/cur now stands in both tables, with size `big` as the current file and 4 as a deleted
    // one. It may count only once, at the current size. /o/gone exists only here and counts its 6
    // bytes.
    db->insertFSItems(items({file(QStringLiteral("/o/cur"), 90, 4, 0x8), file(QStringLiteral("/o/gone"), 90, 6, 0x8)}),
                      db->deletedFilesTable());
    db->close();
    {
        RVSQLDatabase raw(path());
        ASSERT_TRUE(raw.open());
        // Without this table the file looks like an older catalog. The inner block closes the raw
        // connection before the manager opens the file again.
        ASSERT_TRUE(raw.execute(QStringLiteral("DROP TABLE StoredFiles")));
    }
    reopen();
    // big + 6 comes from /o/cur and /o/gone. /o/pending lacks 0x8 and is left out. The earlier 25
    // bytes are gone too, because /s/a never had a row in Files or DeletedFiles to be rebuilt
    // from.
    EXPECT_EQ(db->storedFilesBytes(), big + 6);
    EXPECT_EQ(db->storedFilesCount(), 2u);
}

// Takes a current catalog, turns it by hand into an older layout, and lets opening it do the
// migration. The single row shows that data in untouched columns survives the change.
TEST_F(Catalog, OpeningAnOlderCatalogMigratesIt)
{
    db->insertFSItems(items({file(QStringLiteral("/m/a"), 123, 77, 0x8)}), db->filesTable());
    db->close();
    {
        RVSQLDatabase raw(path());
        ASSERT_TRUE(raw.open());
        // An older layout: no CreatorCode, no LastModifiedDate, an extra indexed column and
        // no composite index.
        ASSERT_TRUE(raw.dropColumn(QStringLiteral("Files"), QStringLiteral("CreatorCode")));
        ASSERT_TRUE(raw.dropColumn(QStringLiteral("Files"), QStringLiteral("LastModifiedDate")));
        ASSERT_TRUE(raw.addColumn(QStringLiteral("Files"), QStringLiteral("Foo"), QStringLiteral("TEXT")));
        // SQLite refuses to drop a column that an index still uses, so the migration has to remove
        // this index before it can remove Foo.
        ASSERT_TRUE(raw.execute(QStringLiteral("CREATE INDEX Files_Foo_IDX ON Files (Foo)")));
        ASSERT_TRUE(raw.execute(QStringLiteral("DROP INDEX Files_Composite_IDX")));
        ASSERT_TRUE(raw.execute(QStringLiteral("DROP INDEX Files_Pending_IDX")));
        // Tables indexed as older catalogs did.
        ASSERT_TRUE(raw.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS Files_Name_IDX ON Files (Name)")));
        ASSERT_TRUE(raw.execute(QStringLiteral("CREATE INDEX IF NOT EXISTS Directories_ParentIdHi_IDX ON Directories (ParentIdHi)")));
        // This one is taken away, not added: the migration must create the index it wants as well
        // as drop those it no longer uses.
        ASSERT_TRUE(raw.execute(QStringLiteral("DROP INDEX Files_ParentIdLo_IDX")));
        ASSERT_TRUE(raw.execute(QStringLiteral("CREATE INDEX AuxFiles_Name_IDX ON AuxFiles (Name)")));
        ASSERT_TRUE(raw.execute(QStringLiteral("CREATE INDEX AuxDirectories_ParentIdHi_IDX ON AuxDirectories (ParentIdHi)")));
    }
    reopen();
    // A row is found by the CRC-64 of its folder's path together with its bare name, so "/m/a" is
    // looked up as the parent "/m" and the name "a".
    auto item = std::static_pointer_cast<RVFileItem>(db->getFSItemFromTable(db->filesTable(), crc_64(QStringLiteral("/m")), QStringLiteral("a")));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->size(), 77u);
    EXPECT_EQ(item->backupFlags(), 0x8u);
    // The dropped column took its value with it. The migration adds it again with the default 0.0,
    // which reads as "no known date" and not as NULL.
    EXPECT_EQ(item->lastModifiedDate(), 0.0);
    db->close();
    RVSQLDatabase raw(path());
    ASSERT_TRUE(raw.open());
    QStringList names;
    ASSERT_TRUE(raw.columnsOfTable(QStringLiteral("Files"), &names, nullptr));
    EXPECT_TRUE(names.contains(QStringLiteral("CreatorCode")));
    EXPECT_FALSE(names.contains(QStringLiteral("Foo")));
    EXPECT_TRUE(raw.indexExists(QStringLiteral("Files_Composite_IDX")));
    EXPECT_TRUE(raw.indexExists(QStringLiteral("Files_ParentIdLo_IDX")));
    EXPECT_FALSE(raw.indexExists(QStringLiteral("Files_Name_IDX")));
    EXPECT_FALSE(raw.indexExists(QStringLiteral("Directories_ParentIdHi_IDX")));
    EXPECT_TRUE(raw.indexExists(QStringLiteral("Files_Pending_IDX")));
    EXPECT_FALSE(raw.indexExists(QStringLiteral("AuxFiles_Name_IDX")));
    EXPECT_FALSE(raw.indexExists(QStringLiteral("AuxDirectories_ParentIdHi_IDX")));
}

TEST_F(Catalog, FailedOperationsLeaveTheCatalogAsItWas)
{
    // The item without a name stands between two good ones. If rows were saved one by one, /f/one
    // would remain; a count of 0 shows that the whole batch is undone.
    auto nameless = RVFileItem::fileItem();
    db->insertFSItems({file(QStringLiteral("/f/one")), nameless, file(QStringLiteral("/f/two"))}, db->filesTable());
    EXPECT_EQ(count(db->filesTable()), 0u);
    auto open = RVBackupDBManager::dbManager();
    RVBackupPlanProperties p;
    // /proc accepts no new folders, so the file cannot be created there. `open` reports this by
    // throwing and not through a return value.
    EXPECT_THROW(open->open(QStringLiteral("/proc/no/such/place/x.db"), p, false), RVException);
}

TEST_F(Catalog, PendingFiguresInOnePassAgreeWithTheCountsByFlags)
{
    // The last two arguments of the counting calls are the bits that must be set and the bits that
    // must be clear. (0x2, 0x80) therefore means pending and not failed, and (0x82, 0) pending and
    // failed. The figures are returned so that the caller can also check absolute numbers; two
    // equal but wrong results would otherwise pass.
    const auto agree = [&](const char *when) {
        const RVBackupDBManager::PendingFigures figures = db->pendingFiguresOfFiles();
        EXPECT_EQ(figures.notFailedCount, db->numberOfFSItemsFromTable(db->filesTable(), 0x2, 0x80)) << when;
        EXPECT_EQ(figures.notFailedSize, db->sizeOfFSItemsFromTable(db->filesTable(), 0x2, 0x80)) << when;
        EXPECT_EQ(figures.failedCount, db->numberOfFSItemsFromTable(db->filesTable(), 0x82, 0)) << when;
        EXPECT_EQ(figures.failedSize, db->sizeOfFSItemsFromTable(db->filesTable(), 0x82, 0)) << when;
        return figures;
    };
    const RVBackupDBManager::PendingFigures empty = agree("empty");
    EXPECT_EQ(empty.notFailedCount + empty.failedCount, 0u);
    EXPECT_EQ(empty.notFailedSize + empty.failedSize, 0u);

    // Added, edited and metadata-only rows pending, failed ones, a failed row no longer pending,
    // stored rows, sizes past 32 bits with resource forks, and deleted rows in their own table.
    auto added = file(QStringLiteral("/p/added"), 1, (5ull << 32) + 7, 0x2);
    // The resource fork counts towards an item's size. Together with the data fork this file alone
    // reaches 6 << 32 plus 8.
    added->setResForkSize((1ull << 32) + 1);
    auto failed = file(QStringLiteral("/p/failed"), 1, (3ull << 32), 0x82);
    failed->setResForkSize(9);
    db->insertAddedFSItems(items({added}), db->filesTable(), nullptr);
    db->insertFSItems(items({file(QStringLiteral("/p/edited"), 2, 40, 0x2 | 0x8), file(QStringLiteral("/p/meta"), 1, 6, 0x6 | 0x8),
                             failed, file(QStringLiteral("/p/failed2"), 1, 11, 0x82 | 0x8),
                             file(QStringLiteral("/p/oldfailure"), 1, 13, 0x80 | 0x8), file(QStringLiteral("/p/stored"), 1, 17, 0x8)}),
                      db->filesTable());
    // These rows carry the same flags but sit in DeletedFiles, so they must not show in figures
    // taken from Files.
    db->insertFSItems(items({file(QStringLiteral("/p/gone"), 1, 19, 0x2), file(QStringLiteral("/p/gone2"), 1, 23, 0x82)}),
                      db->deletedFilesTable());
    const RVBackupDBManager::PendingFigures full = agree("filled");
    EXPECT_EQ(full.notFailedCount, 3u);
    // The sum is /p/added with both forks, /p/edited with 40 and /p/meta with 6. /p/oldfailure has
    // 0x80 without 0x2 and belongs to neither group.
    EXPECT_EQ(full.notFailedSize, (5ull << 32) + 7 + (1ull << 32) + 1 + 40 + 6);
    EXPECT_EQ(full.failedCount, 2u);
    EXPECT_EQ(full.failedSize, (3ull << 32) + 9 + 11);
}

TEST_F(Catalog, TransferQueriesAndFlags)
{
    RVFSItemArray rows{file(QStringLiteral("/t/a"), 1, 10, 0x2), file(QStringLiteral("/t/b"), 1, (1ull << 32), 0x82),
                       file(QStringLiteral("/t/c"), 1, 5, 0x8), file(QStringLiteral("/t/d"), 1, 3, 0x2)};
    std::static_pointer_cast<RVFileItem>(rows[0])->setResForkSize(1);
    db->insertFSItems(rows, db->filesTable());
    // A failed file still has its pending bit, so `b` with 0x82 is among the three rows. The last
    // argument caps the number of rows, as the next line shows with 2.
    EXPECT_EQ(db->getFSItemsFromTable_havingBackupFlags(db->filesTable(), 0x2, 5000).size(), 3u);
    EXPECT_EQ(db->getFSItemsFromTable_havingBackupFlags(db->filesTable(), 0x2, 2).size(), 2u);
    // Two zero masks set no condition, so every row counts.
    EXPECT_EQ(db->numberOfFSItemsFromTable(db->filesTable(), 0, 0), 4u);
    EXPECT_EQ(db->numberOfFSItemsFromTable(db->filesTable(), 0x2, 0x80), 2u);
    // `a` gives 10 plus its fork of 1, and `d` gives 3, which makes 14. `b` is failed and left
    // out.
    EXPECT_EQ(db->sizeOfFSItemsFromTable(db->filesTable(), 0x2, 0x80), 14u);
    EXPECT_EQ(db->sizeOfFSItemsFromTable(db->filesTable(), 0x82, 0), 1ull << 32);

    // Set and clear of one bit leaves it clear; both masks zero touch nothing.
    db->fsItems(items({file(QStringLiteral("/t/c"))}), 0x104, 0x100, db->filesTable());
    // `c` starts at 0x8. Setting 0x104 gives 0x10C, and clearing 0x100 afterwards leaves 0xC; the
    // other order would leave 0x100 set.
    EXPECT_EQ(flagsOf(db->filesTable(), QStringLiteral("/t/c")), 0xC);

    auto pending = db->getFSItemsFromTable_havingBackupFlags(db->filesTable(), 0x2, 5000);
    RVFSItemArray uploaded, metadata;
    for (const auto &item : pending)
        (item->name() == QLatin1String("d") ? metadata : uploaded).push_back(item);
    // The numbers stand beside the items, one list for uploads and one for metadata. Both uploads
    // lose 0x2 and 0x80 and gain 0x8, and `b` with the number 2 gains 0x4 as well.
    db->setTransferredFilesFlagsInTable(db->filesTable(), uploaded, {1, 2}, metadata, {3});
    EXPECT_EQ(flagsOf(db->filesTable(), QStringLiteral("/t/a")), 0x8);
    EXPECT_EQ(flagsOf(db->filesTable(), QStringLiteral("/t/b")), 0x0C);
    EXPECT_EQ(flagsOf(db->filesTable(), QStringLiteral("/t/d")), 0x04); // metadata only: not at destination

    db->insertFSItems(items({file(QStringLiteral("/t/e"), 1, 1, 0x2)}), db->filesTable());
    db->deleteFSItemsHavingBackupFlags(0x2, db->filesTable());
    // Only /t/e was still pending, so the four earlier rows stay.
    EXPECT_EQ(count(db->filesTable()), 4u);

    // Pending files come in the order they were recorded (a scan records a folder's files
    // together), not by name, also once earlier ones are stored.
    db->insertFSItems(items({file(QStringLiteral("/o/z"), 1, 1, 0x2), file(QStringLiteral("/o/y"), 1, 1, 0x2),
                             file(QStringLiteral("/o/x"), 1, 1, 0x8), file(QStringLiteral("/o/w"), 1, 1, 0x2)}),
                      db->filesTable());
    db->fsItems(items({file(QStringLiteral("/o/z"))}), 0x8, 0x2, db->filesTable());
    QStringList order;
    for (const auto &item : db->getFSItemsFromTable_havingBackupFlags(db->filesTable(), 0x2, 5000))
        order.append(item->name());
    // Sorting by name would give w before y. `z` has just been stored and `x` never was pending,
    // so neither may appear.
    EXPECT_EQ(order, (QStringList{QStringLiteral("y"), QStringLiteral("w")}));
}

TEST_F(Catalog, FailedTransfersRoundTripAndPage)
{
    std::vector<RVErrorInfoPtr> infos;
    for (int i = 0; i < 2001; ++i)
        infos.push_back(RVErrorInfo::errorInfoWithPath(QStringLiteral("/x/%1").arg(i), QStringLiteral("Cannot copy %@"),
                                                       QStringLiteral("arg%1").arg(i)));
    // This repeats a path that is already in the batch. The path is the key, so the later record
    // replaces the earlier one and the number of records stays at 2001.
    infos.push_back(RVErrorInfo::errorInfoWithPath(QStringLiteral("/x/0"), QStringLiteral("later")));
    db->insertFailedTransfers(infos);
    QMap<QString, RVErrorInfoPtr> loaded;
    db->loadFailedTransfers(loaded);
    ASSERT_EQ(loaded.size(), 2001);
    EXPECT_EQ(loaded.value(QStringLiteral("/x/0"))->message(), QStringLiteral("later"));
    const auto &one = loaded.value(QStringLiteral("/x/7"));
    EXPECT_EQ(one->path(), QStringLiteral("/x/7"));
    EXPECT_EQ(one->expandedMessage(), QStringLiteral("Cannot copy arg7"));
    // Compared in whole seconds, so the stored form need not keep fractions.
    EXPECT_EQ(one->timestamp().toSecsSinceEpoch(), infos[7]->timestamp().toSecsSinceEpoch());

    auto changed = RVErrorInfo::errorInfoWithPath(QStringLiteral("/x/7"), QStringLiteral("again"));
    db->updateFailedTransfers({changed});
    db->deleteFailedTransfers({QStringLiteral("/x/0"), QStringLiteral("/x/1")});
    // The map is emptied first so that the count shows only what this second load delivers: 2001
    // less the two deleted paths.
    loaded.clear();
    db->loadFailedTransfers(loaded);
    EXPECT_EQ(loaded.size(), 1999);
    EXPECT_EQ(loaded.value(QStringLiteral("/x/7"))->message(), QStringLiteral("again"));
    db->close();
    RVSQLDatabase raw(path());
    ASSERT_TRUE(raw.open());
    RVSQLCursor c = raw.query(QStringLiteral("SELECT ErrInfo FROM FailedTransfers WHERE Path = ?"), {QStringLiteral("/x/7")});
    ASSERT_TRUE(c.next());
    // The path has its own column and is not repeated inside the stored record. Loading therefore
    // has to put it back, which the check of `path()` above relies on.
    EXPECT_FALSE(c.row().valueAt(0).toString().contains(QStringLiteral("/x/7")));
}

// Failures of files with any name Linux allows keep their records: a name with a control
// character or bytes that are not UTF-8, in the path and in the message's arguments.
TEST_F(Catalog, FailedTransfersOfEveryNameRoundTrip)
{
    // U+DCE9 is half of a surrogate pair without its partner, which a plain conversion to UTF-8
    // cannot keep. The space after \x07 also ends the hex escape; without it the letters c, a and
    // f would be read as more digits.
    const QString odd = QStringLiteral("/x/bell\x07 caf") + QChar(0xDCE9) + QStringLiteral(".txt");
    db->insertFailedTransfers({RVErrorInfo::errorInfoWithPath(odd, QStringLiteral("Cannot rename %@"), odd)});
    QMap<QString, RVErrorInfoPtr> loaded;
    db->loadFailedTransfers(loaded);
    ASSERT_EQ(loaded.size(), 1);
    ASSERT_TRUE(loaded.contains(odd));
    EXPECT_EQ(loaded.value(odd)->expandedMessage(), QStringLiteral("Cannot rename ") + odd);
}
