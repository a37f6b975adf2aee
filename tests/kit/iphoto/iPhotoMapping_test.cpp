// What was sent per photo: names, files, the modified test and commits that keep later changes.
#include "kit/iphoto/RViPhotoMapping.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "tests/kit/Utils/TestEnvironment.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {
// A name of this form contains neither a slash nor a leading dot and is accepted as a file name.
const QString kName = QStringLiteral("D2C1F0E4-8B7A-4C55-9E63-3A1B2C3D4E5F");
const QString kPath = QStringLiteral("/home/u/Pictures/a.jpg");
} // namespace

TEST(iPhotoMapping, OnlyAPlainNameNamesAFile)
{
    struct Case {
        const char *name;
        bool accepted;
    } cases[] = {{"D2C1F0E4-8B7A-4C55-9E63-3A1B2C3D4E5F", true}, {"plan_1.x", true}, {"", false},
                 {"..", false},                                   {".hidden", false}, {"../DB/MasterDB.db", false},
                 {"a/b", false},                                  {"/etc/passwd", false}, {"a\nb", false}};
    for (const Case &c : cases)
        EXPECT_EQ(RViPhotoMapping::isValidPlistName(QString::fromUtf8(c.name)), c.accepted) << c.name;
    // A refused name leaves the mapping unloaded, and store then reports failure.
    RViPhotoMapping mapping;
    EXPECT_FALSE(mapping.setPlistName(QStringLiteral("../../etc/x")));
    EXPECT_FALSE(mapping.isLoaded());
    EXPECT_FALSE(mapping.store());
}

TEST(iPhotoMapping, StoresPrivatelyAndReadsBackAndClearForgetsAll)
{
    TestSupport::TemporaryFolder root;
    // Points the location lookup at the temporary folder, so the mapping file is written there and
    // not in the real data folder.
    ScopedEnvironment env("RAVLO_ROOT", root.path().toUtf8());
    {
        // This object ends with the block. The second one below therefore has to get its values
        // from the file.
        RViPhotoMapping mapping;
        ASSERT_TRUE(mapping.setPlistName(kName));
        mapping.setAlbumIds(QList<qint64>{11, 12}, kPath);
        mapping.setNewModifiedFileDate(100.5, kPath);
        ASSERT_TRUE(mapping.store());
    }
    const QString file = NSCommonRavloLocations::ravloBrevaneiPhotoFolder() + QLatin1Char('/') + kName;
    // In Qt's permission flags the digits 0x0070 stand for the group and 0x0007 for others, so
    // neither may have any access.
    EXPECT_EQ(QFileInfo(file).permissions() & 0x0077, 0);
    RViPhotoMapping again;
    ASSERT_TRUE(again.setPlistName(kName));
    EXPECT_EQ(again.albumIdsForPath(kPath), (QList<qint64>{11, 12}));
    EXPECT_EQ(again.newModifiedFileDateForPath(kPath), 100.5);
    // No file date was committed as sent, only a new one recorded, and -1 reports that.
    EXPECT_EQ(again.modifiedFileDateForPath(kPath), -1);
    again.clear();
    EXPECT_FALSE(QFile::exists(file));
    again.store();
    EXPECT_FALSE(QFile::exists(file)) << "a cleared mapping must not come back";
    EXPECT_FALSE(again.albumIdsForPath(kPath));
}

TEST(iPhotoMapping, ModifiedAndSameAlbumsAsTheScanAndTheUploadSeeThem)
{
    RViPhotoMapping mapping;
    // Nothing sent yet: modified.
    bool file = false, meta = false;
    EXPECT_TRUE(mapping.fileWasModifiedAtPath(kPath, &file, &meta));
    EXPECT_TRUE(file && meta);
    EXPECT_FALSE(mapping.sameAlbumIds({}, kPath));

    mapping.setNewModifiedFileDate(10, kPath);
    mapping.setNewModifiedMetadataDate(20, kPath);
    mapping.setNewAlbumIds(QList<qint64>{3}, kPath);
    // The snapshot holds file date 10, metadata date 20 and album 3, the state the upload works
    // from.
    const RViPhotoMapping::Seen seen = mapping.seenForPath(kPath);
    // The scan records a later edit while the upload runs ...
    mapping.setNewModifiedFileDate(11, kPath);
    // Commits the snapshot, not the current values. File date 10 is marked as sent while 11 is now
    // recorded, so the file still counts as modified; the metadata date is 20 on both sides and
    // does not.
    mapping.commitSeen(kPath, seen, true, true);
    mapping.setAlbumIds(seen.albumIds, kPath);
    // ... which stays to be sent.
    EXPECT_TRUE(mapping.fileWasModifiedAtPath(kPath, &file, &meta));
    EXPECT_TRUE(file);
    EXPECT_FALSE(meta);
    EXPECT_TRUE(mapping.sameAlbumIds({3}, kPath));
    // After a commit, an empty list counts as the same because it asks for no album beyond those
    // sent. Before anything was sent, the same question gave false. Album 4 was never sent, so {3,
    // 4} differs.
    EXPECT_TRUE(mapping.sameAlbumIds({}, kPath));
    EXPECT_FALSE(mapping.sameAlbumIds({3, 4}, kPath));
}
