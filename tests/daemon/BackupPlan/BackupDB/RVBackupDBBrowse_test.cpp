/*
 * Reads catalog rows back by search, by path, by page and through enumerators that refill
 * themselves, and compares names, batch sizes and order. Rows go straight into the manager's
 * tables, with flags chosen so that some of them must stay out of the results. The larger tables
 * hold more rows than the limit of 2000, so reading them crosses full pages and ends on a short or
 * empty one.
 */
#include "CatalogFixture.h"
#include "daemon/BackupPlan/BackupDB/RVBackupDBDirectoryIterator.h"
#include "daemon/BackupPlan/BackupDB/RVBackupDBFSEnumerator.h"
#include "daemon/BackupPlan/BackupDB/RVTableEnumerator.h"

using namespace CatalogTest;

namespace {

// Names run from prefix0 to prefix(n-1) and are inserted in that order, which the enumerator test
// relies on when it checks the first and last name.
void fill(const std::shared_ptr<RVBackupDBManager> &db, const RVFSItemTablePtr &table, const QString &folderPath, int n,
          uint32_t flags = 0x8, const QString &prefix = QStringLiteral("f"))
{
    RVFSItemArray rows;
    for (int i = 0; i < n; ++i)
        rows.push_back(file(QStringLiteral("%1/%2%3").arg(folderPath, prefix).arg(i), 1, 1, flags));
    db->insertFSItems(rows, table);
}

} // namespace

TEST_F(Catalog, SearchLookupsAndPaging)
{
    // "rent" contains "re" as well, but its flags are 0x2 and the search leaves it out. README and
    // Report.doc match although their case differs.
    db->insertFSItems(items({file(QStringLiteral("/s/README"), 1, 1, 0x8), file(QStringLiteral("/s/Report.doc"), 1, 1, 0x8),
                             file(QStringLiteral("/s/care.txt"), 1, 1, 0x8), file(QStringLiteral("/s/rent"), 1, 1, 0x2),
                             file(QStringLiteral("/s/rXe"), 1, 1, 0x8)}),
                      db->filesTable());
    uint32_t start = 1;
    EXPECT_EQ(namesOf(db->search(QStringLiteral("re"), db->filesTable(), start, 2000)),
              (QStringList{QStringLiteral("README"), QStringLiteral("Report.doc"), QStringLiteral("care.txt")}));
    // The underscore stands for any one character, so "r_e" finds rXe, which has no underscore.
    start = 1;
    EXPECT_EQ(namesOf(db->search(QStringLiteral("r_e"), db->filesTable(), start, 2000)), QStringList{QStringLiteral("rXe")});
    start = 1;
    // Quotes and SQL words are plain text to search for: nothing matches, and the Files rows are
    // still there for the lookups below.
    EXPECT_TRUE(db->search(QStringLiteral("'); DROP TABLE Files; --"), db->filesTable(), start, 2000).empty());

    auto found = db->getFSItemsFromTable_havingPaths(db->filesTable(), {QStringLiteral("/s/README"), QStringLiteral("/s/nope"),
                                                                        QStringLiteral("/s/rXe")});
    EXPECT_EQ(namesOf(found), (QStringList{QStringLiteral("<null>"), QStringLiteral("README"), QStringLiteral("rXe")}));
    // The answer keeps one slot for each path asked, in the order asked, with null for a missing
    // row. The sorted names above can't show the position, so it is checked here.
    EXPECT_EQ(found[1], nullptr);
    EXPECT_EQ(db->getFSItemsFromTable_havingParentId(db->filesTable(), crc_64(QStringLiteral("/s")), 2).size(), 2u);

    // Two rows of one item: the lookup answers nothing.
    db->insertFSItems(items({file(QStringLiteral("/s/README"))}), db->filesTable());
    EXPECT_EQ(db->getFSItemFromTable(db->filesTable(), crc_64(QStringLiteral("/s")), QStringLiteral("README")), nullptr);

    fill(db, db->deletedFilesTable(), QStringLiteral("/big"), 4500);
    start = 1;
    std::vector<size_t> pages;
    uint32_t previous = 0;
    while (true) {
        // The call moves `start` to the last row it read, so adding one below begins the next
        // page. With rows 1 to 4500, the pages start at 1, 2001 and 4001, and the short page of
        // 500 ends the loop.
        auto page = db->getFSItemsFromTable_forAttributes(db->deletedFilesTable(), 0xFFFFFFFF, true, start, 2000);
        pages.push_back(page.size());
        if (page.size() < 2000)
            break;
        EXPECT_GT(start, previous);
        previous = start;
        ++start;
    }
    EXPECT_EQ(pages, (std::vector<size_t>{2000, 2000, 500}));
}

TEST_F(Catalog, RestoredFilesBecomeCurrentWithoutDuplicates)
{
    auto deleted = file(QStringLiteral("/r/gone"), 1, 1, 0x1B);
    auto current = file(QStringLiteral("/r/here"), 1, 1, 0x8);
    db->insertFSItems({deleted}, db->deletedFilesTable());
    db->insertFSItems({current}, db->filesTable());
    // A deleted file whose name is back in Files already (restored twice, or rescanned).
    auto twice = file(QStringLiteral("/r/twice"), 1, 1, 0x1B);
    db->insertFSItems({twice}, db->deletedFilesTable());
    db->insertFSItems(items({file(QStringLiteral("/r/twice"), 1, 1, 0x2)}), db->filesTable());

    // Originals and restored items are matched by position, so three against one is refused as a
    // whole. The two rows counted are "here" and the Files row of "twice".
    db->restoredFiles({deleted, current, twice}, {file(QStringLiteral("/r/gone"), 5, 9, 0x8)});
    EXPECT_EQ(count(db->filesTable()), 2u); // lengths differ: nothing changed
    // "gone" moves to Files, "here" takes the new date 6, and "twice" takes over the row already
    // in Files instead of adding a second: three current rows, no deleted ones.
    db->restoredFiles({deleted, current, twice}, {file(QStringLiteral("/r/gone"), 5, 9, 0x8), file(QStringLiteral("/r/here"), 6, 9, 0x8),
                                                  file(QStringLiteral("/r/twice"), 7, 9, 0x8)});
    EXPECT_EQ(count(db->filesTable()), 3u);
    EXPECT_EQ(count(db->deletedFilesTable()), 0u);
    EXPECT_EQ(db->getFSItemFromTable(db->filesTable(), crc_64(QStringLiteral("/r")), QStringLiteral("here"))->lastModifiedDate(), 6);
    EXPECT_EQ(flagsOf(db->filesTable(), QStringLiteral("/r/twice")), 0x8);
}

TEST_F(Catalog, TableEnumeratorPagesByRowIdAndHandsOutAShortLastPage)
{
    fill(db, db->filesTable(), QStringLiteral("/t"), 4500);
    auto all = db->tableEnumeratorWithTable(db->filesTable(), true)->allObjects();
    ASSERT_EQ(all.size(), 4500u);
    EXPECT_EQ(all.front()->name(), QStringLiteral("f0"));
    EXPECT_EQ(all.back()->name(), QStringLiteral("f4499"));

    // Rows deleted between pages are absent; the rest of the short page still comes out.
    auto second = db->tableEnumeratorWithTable(db->filesTable(), true);
    // Stops with 500 rows still to come. They must not have been read ahead, or the ten removed
    // next would still be handed out.
    for (int i = 0; i < 4000; ++i)
        ASSERT_TRUE(second->nextObject());
    RVFSItemArray ten;
    for (int i = 4490; i < 4500; ++i)
        ten.push_back(file(QStringLiteral("/t/f%1").arg(i)));
    // Marks the ten rows with 0x400 so that the delete by flags takes just those. That leaves 4500
    // - 4000 - 10 = 490.
    db->fsItems(ten, 0x400, 0, db->filesTable());
    db->deleteFSItemsHavingBackupFlags(0x400, db->filesTable());
    int rest = 0;
    while (second->nextObject())
        ++rest;
    EXPECT_EQ(rest, 490);
}

TEST_F(Catalog, DirectoryIteratorBatchesCurrentThenDeleted)
{
    fill(db, db->filesTable(), QStringLiteral("/i"), 2500);
    fill(db, db->deletedFilesTable(), QStringLiteral("/i"), 300, 0x9, QStringLiteral("d"));
    // These five carry 0x2 and must not show up in the batches or in `seen`.
    fill(db, db->filesTable(), QStringLiteral("/i"), 5, 0x2, QStringLiteral("notyet"));
    auto it = RVBackupDBDirectoryIterator::iteratorWithDirectoryPath(QStringLiteral("/i"), 15, db);
    it->setFetchLimit(2000);
    QSet<QString> seen;
    std::vector<size_t> sizes;
    while (it->hasMoreFiles()) {
        auto batch = it->nextFileBatch();
        sizes.push_back(batch.size());
        for (const auto &item : batch)
            seen.insert(item->name());
    }
    // The second batch holds the last 500 current files and is filled up with the 300 deleted
    // ones. As 2800 different names were seen, no file came twice.
    EXPECT_EQ(sizes, (std::vector<size_t>{2000, 800}));
    EXPECT_EQ(seen.size(), 2800);

    auto only = RVBackupDBDirectoryIterator::iteratorWithDirectoryPath(QStringLiteral("/i"), 2, db);
    only->setFetchLimit(2000);
    sizes.clear();
    while (only->hasMoreFiles())
        sizes.push_back(only->nextFileBatch().size());
    // With 2 in place of 15 the deleted files stay out, so the second batch ends at 500.
    EXPECT_EQ(sizes, (std::vector<size_t>{2000, 500}));

    RVFSItemArray dirs;
    for (int i = 0; i < 2000; ++i)
        dirs.push_back(folder(QStringLiteral("/i/sub%1").arg(i), 0x9));
    // Has the bit 0x40 on top of the 0x9 of the others, which keeps it out of the batches.
    dirs.push_back(folder(QStringLiteral("/i/empty"), 0x49));
    db->insertFSItems(dirs, db->deletedDirectoriesTable());
    auto folders = RVBackupDBDirectoryIterator::iteratorWithDirectoryPath(QStringLiteral("/i"), 4, db);
    folders->setFetchLimit(2000);
    sizes.clear();
    while (folders->hasMoreDirectories())
        sizes.push_back(folders->nextDirectoryBatch().size());
    // A full batch can't tell that nothing follows, so the iterator still reports more and then
    // gives an empty batch. Callers must accept one.
    EXPECT_EQ(sizes, (std::vector<size_t>{2000, 0}));
}

TEST_F(Catalog, TreeEnumeratorWalksFoldersDepthFirst)
{
    // "E" has the flag 0x40, so the walk doesn't enter it and "hidden" never comes out.
    db->insertFSItems(items({folder(QStringLiteral("/w/A")), folder(QStringLiteral("/w/A/A1")), folder(QStringLiteral("/w/B")),
                             folder(QStringLiteral("/w/E"), 0x40)}),
                      db->directoriesTable());
    db->insertFSItems(items({file(QStringLiteral("/w/r1"), 1, 1, 0x8), file(QStringLiteral("/w/A/a1"), 1, 1, 0x8),
                             file(QStringLiteral("/w/A/A1/x1"), 1, 1, 0x8), file(QStringLiteral("/w/B/b1"), 1, 1, 0x8),
                             file(QStringLiteral("/w/B/b2"), 1, 1, 0x8), file(QStringLiteral("/w/E/hidden"), 1, 1, 0x8),
                             file(QStringLiteral("/w/B/notyet"), 1, 1, 0x2)}),
                      db->filesTable());
    db->insertFSItems(items({file(QStringLiteral("/w/A/A1/old"), 1, 1, 0x9)}), db->deletedFilesTable());
    auto walk = RVBackupDBFSEnumerator::backupDBFSEnumeratorWithPath(QStringLiteral("/w"), 3, db);
    // A limit of one forces a new fetch after each row, so the order must hold across fetches.
    walk->setFetchLimit(1);
    QStringList order;
    for (const auto &item : walk->allObjects())
        order.append(item->name());
    // A folder's files come before its subfolders, and current files before deleted ones: r1 in
    // /w, then a1 in A, x1 and old in A1, and only then B. "notyet" is left out for its flags 0x2.
    EXPECT_EQ(order, (QStringList{QStringLiteral("r1"), QStringLiteral("a1"), QStringLiteral("x1"), QStringLiteral("old"),
                                  QStringLiteral("b1"), QStringLiteral("b2")}));
    // Asking again after the end gives null; the walk doesn't start over.
    EXPECT_EQ(walk->nextObject(), nullptr);
}
