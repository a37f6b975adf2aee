/*
 * Checks the folder tree that finds paths by the crc_64 of the path, and its storage in a SQLite
 * database. Folders are added in memory, where they count as pending until store writes them, and
 * a second tree on the same file shows what load brings back. Some tests open the database beside
 * the tree to damage a row or to make an insert fail. Parents have to come before their children
 * in every list that is added.
 */
#include "daemon/DirectoryMapping/RVDFTreeEnumerator.h"
#include "daemon/DirectoryMapping/RVDirectoryMapping.h"
#include "daemon/DirectoryMapping/RVDirectoryMappingDBManager.h"
#include "kit/Utils/crc64.h"
#include "platform/sqlite/RVSQLDatabase.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using TestSupport::TemporaryFolder;

namespace {

QStringList names(const std::vector<RVDirectoryNodePtr> &nodes)
{
    QStringList out;
    for (const auto &n : nodes)
        out.append(n->directoryName());
    return out;
}

QString dbPath(const TemporaryFolder &folder)
{
    return folder.filePath(QStringLiteral("DB/DirectoryMapping.db"));
}

} // namespace

TEST(RVDirectoryMapping, AddsFoldersOnlyBelowKnownParentsAndResolvesPaths)
{
    RVDirectoryMapping tree{QString()};
    // The root is there from the start, before anything is added, and it does not count as
    // pending.
    EXPECT_EQ(tree.pathForDirectoryId(crc_64(QStringLiteral("/"))), QStringLiteral("/"));
    // Neither /Users nor /Users/ann is known yet, so this folder is dropped without a trace
    // instead of having its parents made up.
    tree.addDirectoryWithPath(QStringLiteral("/Users/ann/Documents"));
    EXPECT_EQ(tree.pendingCount(), 0u);
    tree.addDirectoriesWithPaths({QStringLiteral("/Users"), QStringLiteral("/Users/ann"), QStringLiteral("/Users/ann/Documents")});
    EXPECT_EQ(tree.pathForDirectoryId(crc_64(QStringLiteral("/Users/ann/Documents"))), QStringLiteral("/Users/ann/Documents"));
    EXPECT_EQ(tree.pendingCount(), 3u);
    // Spellings of a known folder add nothing.
    for (const char *same : {"/Users/ann/", "/Users/./ann", "/Users//ann", "/Users/ann/Documents/.."})
        tree.addDirectoryWithPath(QLatin1String(same));
    EXPECT_EQ(tree.pendingCount(), 3u);
    // A list stops at its first folder whose parent is unknown.
    tree.addDirectoriesWithPaths({QStringLiteral("/a"), QStringLiteral("/b/c"), QStringLiteral("/d")});
    // /a was added before the list stopped at /b/c. /d is missing although its parent, the root,
    // is known, because the list never got that far.
    EXPECT_TRUE(tree.directoryNodeForId(crc_64(QStringLiteral("/a"))));
    EXPECT_FALSE(tree.directoryNodeForId(crc_64(QStringLiteral("/d"))));
    EXPECT_TRUE(tree.pathForDirectoryId(12345).isNull());
}

TEST(RVDirectoryMapping, DepthFirstWalkIsPreOrder)
{
    RVDirectoryMapping tree{QString()};
    tree.addDirectoriesWithPaths({QStringLiteral("/R"), QStringLiteral("/R/A"), QStringLiteral("/R/A/A1"), QStringLiteral("/R/B"),
                                  QStringLiteral("/S")});
    auto r = tree.directoryNodeForId(crc_64(QStringLiteral("/R")));
    // Each folder comes before its children, and A's whole branch before its sibling B. S lies
    // beside the starting folder and must not appear.
    EXPECT_EQ(names(r->depthFirstSearchEnumerator()->allObjects()),
              (QStringList{QStringLiteral("R"), QStringLiteral("A"), QStringLiteral("A1"), QStringLiteral("B")}));
    auto leaf = tree.directoryNodeForId(crc_64(QStringLiteral("/R/A/A1")));
    auto walk = leaf->depthFirstSearchEnumerator();
    EXPECT_EQ(walk->nextObject(), leaf);
    // The end is lasting: asking again after the last folder gives null once more instead of
    // starting over.
    EXPECT_EQ(walk->nextObject(), nullptr);
    EXPECT_EQ(walk->nextObject(), nullptr);
}

TEST(RVDirectoryMapping, StoreAndLoadKeepPathsAndLinkPastOrphans)
{
    TemporaryFolder folder;
    {
        RVDirectoryMapping tree(dbPath(folder));
        tree.addDirectoriesWithPaths({QStringLiteral("/x"), QStringLiteral("/x/y"), QStringLiteral("/x/y/z"), QStringLiteral("/w")});
        tree.store();
        EXPECT_EQ(tree.pendingCount(), 0u);
        EXPECT_EQ(tree.persistentCount(), 5u); // with the root
        tree.store(); // nothing pending: an empty transaction
    }
    {
        // A row whose parent was never stored (an orphan) comes first in the file.
        RVSQLDatabase db(dbPath(folder));
        ASSERT_TRUE(db.open());
        // No folder has this parent id, so x hangs loose, and y and z below it lose their way to
        // the root as well.
        ASSERT_TRUE(db.execute(QStringLiteral("UPDATE DirectoryMapping SET ParentIdLo = 1, ParentIdHi = 2 WHERE DirectoryName = 'x'")));
    }
    RVDirectoryMapping tree(dbPath(folder));
    tree.load();
    EXPECT_TRUE(tree.pathForDirectoryId(crc_64(QStringLiteral("/x"))).isNull());
    EXPECT_TRUE(tree.pathForDirectoryId(crc_64(QStringLiteral("/x/y/z"))).isNull());
    // Folders after the orphan are linked all the same.
    EXPECT_EQ(tree.pathForDirectoryId(crc_64(QStringLiteral("/w"))), QStringLiteral("/w"));
    // The count covers the four stored rows and the root, so the three folders without a usable
    // path are still in it.
    EXPECT_EQ(tree.persistentCount(), 5u);
}

TEST(RVDirectoryMapping, FailedStoreKeepsFoldersPending)
{
    TemporaryFolder folder;
    RVDirectoryMapping tree(dbPath(folder));
    tree.addDirectoriesWithPaths({QStringLiteral("/p"), QStringLiteral("/p/q")});
    {
        RVSQLDatabase db(dbPath(folder));
        ASSERT_TRUE(db.open());
        // The trigger refuses only q, so p goes in first and the store breaks off halfway. The
        // table exists before anything is stored, which is why the trigger can be set up here.
        ASSERT_TRUE(db.execute(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON DirectoryMapping "
                                              "WHEN NEW.DirectoryName = 'q' BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    }
    tree.store();
    // Both folders stay pending, also p, whose own insert was accepted, and both can still be
    // looked up in memory.
    EXPECT_EQ(tree.pendingCount(), 2u);
    EXPECT_EQ(tree.pathForDirectoryId(crc_64(QStringLiteral("/p/q"))), QStringLiteral("/p/q"));
    {
        RVSQLDatabase db(dbPath(folder));
        ASSERT_TRUE(db.open());
        RVSQLCursor c = db.query(QStringLiteral("SELECT COUNT(*) FROM DirectoryMapping"));
        ASSERT_TRUE(c.next());
        // ABORT by itself undoes only the failing statement, so an empty table shows that the
        // whole transaction was rolled back and p was not left behind alone.
        EXPECT_EQ(c.row().valueAt(0).toInt(), 0);
        ASSERT_TRUE(db.execute(QStringLiteral("DROP TRIGGER refuse")));
    }
    tree.store();
    EXPECT_EQ(tree.pendingCount(), 0u);
    RVDirectoryMapping reloaded(dbPath(folder));
    reloaded.load();
    EXPECT_EQ(reloaded.pathForDirectoryId(crc_64(QStringLiteral("/p/q"))), QStringLiteral("/p/q"));
}

TEST(RVDirectoryMapping, LoadsMoreThanOnePage)
{
    TemporaryFolder folder;
    // Seven rows more than a page holds, so that loading has to go on to a second page that is
    // only partly filled.
    const int count = RVDirectoryMappingDBManager::LoadPageSize + 7;
    {
        RVDirectoryMapping tree(dbPath(folder));
        QStringList paths{QStringLiteral("/top")};
        for (int i = 0; i < count - 1; ++i)
            paths.append(QStringLiteral("/top/f%1").arg(i));
        tree.addDirectoriesWithPaths(paths);
        tree.store();
    }
    RVDirectoryMapping tree(dbPath(folder));
    tree.load();
    // /top and its count - 1 children make count rows, and the root adds one more.
    EXPECT_EQ(tree.persistentCount(), size_t(count + 1));
    // The children are numbered from 0, so count - 2 is the last one added.
    EXPECT_EQ(tree.pathForDirectoryId(crc_64(QStringLiteral("/top/f%1").arg(count - 2))), QStringLiteral("/top/f%1").arg(count - 2));
    EXPECT_EQ(tree.directoryNodeForId(crc_64(QStringLiteral("/top")))->childrenCount(), size_t(count - 1));
}
