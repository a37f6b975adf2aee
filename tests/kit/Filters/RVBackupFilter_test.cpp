/*
 * Checks what the filters share: their dictionary form, identity, file tally and package lookup,
 * along with the item type they judge. The base class is used directly where its defaults matter,
 * and RVDirectoryFilter where a class id is needed. Items are built from paths, from file and
 * directory records and from dictionaries, and must carry the same values each way.
 */
#include "kit/Filters/RVBackupFilter.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Filters/RVFiltersFactory.h"
#include "kit/info/RVDirectoryItem.h"
#include "kit/info/RVException.h"
#include "kit/info/RVFileItem.h"
#include "tests/kit/Filters/FilterTestSupport.h"

#include <gtest/gtest.h>

using FilterTest::file;

TEST(RVBackupFilter, PlainFilterDictionaryHasDefaultsAndNoOptionalKeys)
{
    RVBackupFilter filter;
    EXPECT_EQ(filter.instanceId().size(), 36);
    const RVDictionary dict = filter.toDictionary(false);
    EXPECT_FALSE(dict.contains("classId")) << "the base class has no class id";
    EXPECT_EQ(dict.value("instanceId").toString(), filter.instanceId());
    // A filter made in code starts with all four flags on. One read from a dictionary does not, as
    // the next test shows.
    for (const char *flag : {"isActive", "isInclusion", "isEditable", "isVisible"})
        EXPECT_TRUE(PlistValue::toBool(dict.value(flag))) << flag;
    // Unset values are left out of the dictionary, not stored as empty entries.
    for (const char *absent : {"name", "longDescription", "iconData"})
        EXPECT_FALSE(dict.contains(absent)) << absent;

    RVDirectoryFilter folderFilter;
    EXPECT_EQ(folderFilter.toDictionary(false).value("classId").toString(), RVDirectoryFilter::classId());
}

// Reading a dictionary does not fall back to the defaults of a new filter: a missing flag becomes
// false, and a missing instanceId stays null and is not replaced by a generated one. The class id
// alone is enough for the factory to pick the class.
TEST(RVBackupFilter, DictionaryWithOnlyClassIdGivesFlagsNoAndNoIdentifier)
{
    auto filter = RVFiltersFactory::sharedInstance().instanceFromDictionary(
        {{"classId", RVDirectoryFilter::classId()}});
    ASSERT_TRUE(filter);
    EXPECT_TRUE(filter->instanceId().isNull());
    EXPECT_FALSE(filter->isActive());
    EXPECT_FALSE(filter->isInclusion());
    EXPECT_FALSE(filter->isEditable());
    EXPECT_FALSE(filter->isVisible());
}

TEST(RVBackupFilter, EqualityIsByInstanceIdIgnoringCase)
{
    RVBackupFilter a, b, c;
    a.setInstanceId("1f2e3d4c-AAAA");
    b.setInstanceId("1F2E3D4C-aaaa");
    c.setInstanceId("other");
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_FALSE(a.isEqual(c));
    // A null id never equals another null id, so two filters without ids stay distinct. A filter
    // still equals itself.
    RVBackupFilter noId1, noId2;
    noId1.setInstanceId(QString());
    noId2.setInstanceId(QString());
    EXPECT_TRUE(noId1.isEqual(noId1));
    EXPECT_FALSE(noId1.isEqual(noId2));
}

TEST(RVBackupFilter, BaseFilterHasNoOpinionAndCountsIn64Bits)
{
    RVBackupFilter filter;
    EXPECT_EQ(filter.acceptsItem(file("/a/b")), RVFilterNoOpinion);
    EXPECT_EQ(filter.mayScanFolder(FilterTest::folder("/a"), false), RVFilterNoOpinion);
    EXPECT_TRUE(filter.rootDirectories().isEmpty());
    // Counted before the reset, so the final count of 0 proves that the reset clears it.
    filter.fileTallyIncrementNoOfFiles();
    filter.fileTallyReset();
    // The sum, 6000000000, is above 2^32 = 4294967296 and would be cut off in a 32-bit total.
    filter.fileTallyIncreaseTotalSize(3000000000LL);
    filter.fileTallyIncreaseTotalSize(3000000000LL);
    EXPECT_EQ(filter.fileTallyTotalSize(), 6000000000LL);
    EXPECT_EQ(filter.fileTallyNoOfFiles(), 0);
}

TEST(RVBackupFilterItem, FullPathAndFormsFromItems)
{
    // Exactly one separator is put between parent and name, whether the parent is "/", has no
    // trailing slash or already ends in one.
    EXPECT_EQ(RVBackupFilterItem::fileItem("/", "a").fullPath(), "/a");
    EXPECT_EQ(RVBackupFilterItem::fileItem("/Users/x", "a").fullPath(), "/Users/x/a");
    EXPECT_EQ(RVBackupFilterItem::fileItem("/Users/x/", "a").fullPath(), "/Users/x/a");

    RVFileItem fileItem;
    fileItem.setName("Report.doc");
    fileItem.setFileType(0x54455854);    // type
    fileItem.setCreatorCode(0x4D535744); // creator
    fileItem.setSize(1234);
    fileItem.setPOSIXPermissions(0644);
    fileItem.setOwnerUID(501);
    fileItem.setOwnerGID(20);
    fileItem.setMacAttributes(0x2);
    // The record holds only the name; the parent folder comes from the second argument.
    const auto fromFile = RVBackupFilterItem::backupFilterItemWithFile(fileItem, "/home/ann");
    EXPECT_TRUE(fromFile.isFile());
    EXPECT_EQ(fromFile.fileType(), 0x54455854u);
    EXPECT_EQ(fromFile.creatorCode(), 0x4D535744u);
    EXPECT_EQ(fromFile.fileSize(), 1234u);
    EXPECT_EQ(fromFile.POSIXpermissions(), 0644);
    EXPECT_EQ(fromFile.uid(), 501);
    EXPECT_EQ(fromFile.gid(), 20);
    EXPECT_EQ(fromFile.macAttributes(), 0x2);
    EXPECT_EQ(fromFile.fullPath(), "/home/ann/Report.doc");

    RVDirectoryItem dirItem;
    dirItem.setName("Docs");
    const auto fromDir = RVBackupFilterItem::backupFilterItemWithDirectory(dirItem, "/home/ann");
    EXPECT_FALSE(fromDir.isFile());
    EXPECT_EQ(fromDir.fileSize(), 0u);

    // The dictionary form round-trips, and a missing name is refused.
    const auto back = RVBackupFilterItem::backupFilterItemWithDictionary(fromFile.toDictionary());
    // Comparing the dictionaries covers all stored values at once.
    EXPECT_EQ(back.toDictionary(), fromFile.toDictionary());
    EXPECT_EQ(back.node().name(), "Report.doc");
    EXPECT_EQ(back.node().parent().path(), "/home/ann");
    EXPECT_THROW(RVBackupFilterItem::backupFilterItemWithDictionary({{"isFile", true}}), RVException);
    RVBackupFilterItem empty;
    // A dictionary without "isFile" describes a folder, while a default-constructed item is a
    // file. Code that writes such dictionaries must therefore store the key for files.
    EXPECT_FALSE(RVBackupFilterItem::backupFilterItemWithDictionary({{"name", "n"}}).isFile());
    EXPECT_TRUE(empty.isFile());
}

// A dot in a folder name is not enough: "project-1.2" and "ann.lee" are ordinary folders. The
// extension has to be a known one, compared without regard to case, as "Trip.PhotoLibrary" shows.
// The result is the path up to and including the package folder.
TEST(RVBackupFilter, OnlyKnownPackageExtensionsMakeAPackage)
{
    const struct {
        const char *path;
        const char *package;  // null: judged as itself
    } cases[] = {
        {"/home/ann/Docs/Report.rtfd/TXT.rtf", "/home/ann/Docs/Report.rtfd"},
        {"/opt/Editor.app/Contents/MacOS/Editor", "/opt/Editor.app"},
        {"/home/ann/Pictures/Trip.PhotoLibrary/Masters/a.jpg", "/home/ann/Pictures/Trip.PhotoLibrary"},
        {"/home/ann/a.txt", nullptr},
        {"/srv/www.example.org/photos/a.jpg", nullptr},
        {"/home/ann/project-1.2/src/main.c", nullptr},
        {"/home/ann.lee/Documents/x", nullptr},
        {"/", nullptr},
    };
    for (const auto &c : cases) {
        const QString package = RVBackupFilter::packagePathForPath(c.path);
        if (c.package)
            EXPECT_EQ(package, c.package) << c.path;
        else
            EXPECT_TRUE(package.isNull()) << c.path;
    }

    // Size and file type are given non-zero values so that their reset below can be seen.
    RVBackupFilterItem item = file("/home/ann/Docs/Report.rtfd/TXT.rtf", 99);
    item.setUid(501);
    item.setFileType(7);
    // The file is replaced by a folder item for its package. The owner is kept, but type and size
    // go back to 0 and the permissions become 0777, so a filter cannot judge the package by values
    // of the inner file.
    const RVBackupFilterItem judged = RVBackupFilter::enclosingBundleItem(item, item.parent());
    EXPECT_EQ(judged.name(), "Report.rtfd");
    EXPECT_EQ(judged.parent(), "/home/ann/Docs");
    EXPECT_FALSE(judged.isFile());
    EXPECT_EQ(judged.POSIXpermissions(), 0777);
    EXPECT_EQ(judged.uid(), 501);
    EXPECT_EQ(judged.fileType(), 0u);
    EXPECT_EQ(judged.fileSize(), 0u);
}
