// Files the scan finds again that the catalog keeps among the deleted ones: stored already when
// the destination holds them as they are (a reattached plan, a file moved out and back), else
// added again.
#include "CatalogFixture.h"

using namespace CatalogTest;

namespace {

struct ReappearingCase {
    const char *name;
    uint32_t deletedFlags;
    double deletedDate;
    double scanDate;
    uint64_t scanSize;   // the deleted row holds 10 bytes
    uint16_t scanMode;   // the deleted row has 0644
    qint64 expectFiles;  // flags in Files afterwards
};

// Flags: 0x1 deleted, 0x2 pending, 0x4 several versions, 0x8 at destination, 0x10 remove, 0x30 metadata.
const ReappearingCase kCases[] = {
    {"moved-back.txt", 0x1B, 100.25, 100.25, 10, 0644, 0x8},
    // Rebuilt from a version list, which keeps dates to the second.
    {"reattached.txt", 0x0F, 100, 100.7, 10, 0644, 0xC},
    {"next-second.txt", 0x0F, 100, 101.2, 10, 0644, 0x2},
    {"other-fraction.txt", 0x1B, 100.25, 100.5, 10, 0644, 0x2},
    {"resized.txt", 0x1B, 100, 100, 11, 0644, 0x2},
    {"never-stored.txt", 0x13, 100, 100, 10, 0644, 0x2},
    {"chmod.txt", 0x1B, 100, 100, 10, 0600, 0x3A},
};

} // namespace

TEST_F(Catalog, AFileBackAsTheDestinationStoredItIsNotUploadedAgain)
{
    RVFSItemArray deletedRows, scanRows;
    for (const ReappearingCase &c : kCases) {
        const QString path = QStringLiteral("/src/") + QLatin1String(c.name);
        deletedRows.push_back(file(path, c.deletedDate, 10, c.deletedFlags));
        scanRows.push_back(file(path, c.scanDate, c.scanSize, 0, c.scanMode));
    }
    db->insertFSItems(items({folder(QStringLiteral("/src"))}), db->directoriesTable());
    db->insertFSItems(deletedRows, db->deletedFilesTable());
    db->insertFSItems(scanRows, db->auxFilesTable());
    db->insertFSItems(items({folder(QStringLiteral("/src"))}), db->auxDirectoriesTable());

    RVFSItemArray deletedFiles, deletedDirs, addedDirs, editedDirs;
    RVDictionary stats;
    db->shallowScanFlushAuxTables(QStringLiteral("/src"), &deletedFiles, nullptr, &addedDirs, &editedDirs, &stats, 2000, false);
    for (const ReappearingCase &c : kCases) {
        const QString path = QStringLiteral("/src/") + QLatin1String(c.name);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flagsOf(db->filesTable(), path), c.expectFiles);
        EXPECT_EQ(flagsOf(db->deletedFilesTable(), path), -1);
    }
    // Pending: the four added again (41 bytes) and the metadata update (no bytes).
    EXPECT_EQ(PlistValue::toUInt32(stats.value(RVPendingStatsNotFailedCount)), 5u);
    EXPECT_EQ(PlistValue::toUInt64(stats.value(RVPendingStatsNotFailedSize)), 41u);
    EXPECT_TRUE(deletedFiles.empty());
}
