/*
 * Checks file and folder items in two stages: first the bit fields behind their setters and
 * getters, then items read from real files in a temporary folder. The bit tests start from a known
 * background pattern, so a setter that disturbs a neighbouring bit is caught. The path tests build
 * files, folders, links and a fifo with system calls and extended attributes, then ask
 * RVFSAttributesUtils for items. A path of the wrong kind, or one that is missing, gives no item.
 * Ids are checked against the CRC-64 of the path.
 */
#include "kit/DirScanner/RVFSAttributesUtils.h"
#include "kit/Utils/crc64.h"
#include "kit/info/RVDirectoryItem.h"
#include "kit/info/RVFileItem.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The result is a temporary, so constData() on it is valid only within the same full expression,
// as in the system calls below.
QByteArray bytes(const QString &path) { return path.toUtf8(); }

// Returns void because ASSERT needs it, and a failed open ends only this helper, not the calling
// test. The file is closed when the helper returns, so the contents are written out before a test
// reads the size.
void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// Acts on a link itself and not on its target. Flags of 0 mean create or replace, and false tells
// the caller that the attribute was refused.
bool setXattr(const QString &path, const char *name, const QByteArray &value)
{
    return lsetxattr(bytes(path).constData(), name, value.constData(), size_t(value.size()), 0) == 0;
}

// Builds the 32-byte block by hand: type in bytes 0 to 3, creator in 4 to 7, flags in 8 and 9 with
// the high byte first, the rest zero. For 0xC40E, byte 8 is 0xC4 and byte 9 is 0x0E, whatever the
// byte order of the host.
QByteArray finderInfo(const char type[4], const char creator[4], uint16_t flags)
{
    QByteArray info(32, '\0');
    memcpy(info.data(), type, 4);
    memcpy(info.data() + 4, creator, 4);
    info[8] = char(flags >> 8);
    info[9] = char(flags & 0xFF);
    return info;
}

} // namespace

TEST(RVFSItem, NewItemsHaveTheirDefaults)
{
    auto file = RVFileItem::fileItem();
    // Only the low sixteen bits start set. The file type bit 0x8000 is among them, while creator
    // code (0x10000) and checksum (0x20000) lie above, which is why those two read false.
    EXPECT_EQ(file->updateFlags(), 0xFFFFu);
    EXPECT_EQ(file->creatorCode(), 0u);
    EXPECT_FALSE(file->updateCreatorCode());
    EXPECT_FALSE(file->updateChecksum());
    EXPECT_TRUE(file->updateFileType());
    EXPECT_TRUE(file->name().isNull());
    EXPECT_TRUE(file->checksum().isNull());
    EXPECT_EQ(file->lastModifiedDate(), 0.0);

    auto folder = RVDirectoryItem::directoryItem();
    EXPECT_EQ(folder->updateFlags(), 0xFFFFu);
    // The directory id flag is 0x40000, also above the default bits, so it has to be switched on
    // explicitly.
    EXPECT_FALSE(folder->updateDirectoryId());
    EXPECT_EQ(folder->directoryId(), 0u);
    EXPECT_TRUE(folder->isDirectory());
    EXPECT_FALSE(file->isDirectory());
}

TEST(RVFSItem, UpdateFlagOperationsTouchOnlyTheirOwnBit)
{
    auto file = RVFileItem::fileItem();
    // Clears both size bits, leaving 0xE7FF. The setter then adds only 0x800, giving 0xEFFF;
    // 0x1000 stays clear.
    file->setUpdateFlags(0xFFFF & ~0x1800u);
    file->setUpdateSize(true);
    EXPECT_EQ(file->updateFlags(), 0xFFFFu & ~0x1000u) << "the high half of the size keeps its bit";

    file->setUpdateFlags(0);
    file->setUpdateBackupFlags(true);
    EXPECT_EQ(file->updateFlags(), 0x80u);

    // One row per flag. std::function wraps the member functions so that they can be called with
    // the item as first argument.
    struct Case {
        const char *name;
        uint32_t mask;
        std::function<void(RVFileItem &, bool)> set;
        std::function<bool(const RVFileItem &)> get;
    };
    const Case cases[] = {
        {"parentId", 0x1, &RVFileItem::setUpdateParentId, &RVFileItem::updateParentId},
        {"name", 0x4, &RVFileItem::setUpdateName, &RVFileItem::updateName},
        {"path", 0x8, &RVFileItem::setUpdatePath, &RVFileItem::updatePath},
        {"permissions", 0x10, &RVFileItem::setUpdatePOSIXPermissions, &RVFileItem::updatePOSIXPermissions},
        {"uid", 0x20, &RVFileItem::setUpdateOwnerUID, &RVFileItem::updateOwnerUID},
        {"gid", 0x40, &RVFileItem::setUpdateOwnerGID, &RVFileItem::updateOwnerGID},
        {"comments", 0x100, &RVFileItem::setUpdateSpotlightComments, &RVFileItem::updateSpotlightComments},
        {"macAttributes", 0x200, &RVFileItem::setUpdateMacAttributes, &RVFileItem::updateMacAttributes},
        {"date", 0x400, &RVFileItem::setUpdateLastModifiedDate, &RVFileItem::updateLastModifiedDate},
        {"fileType", 0x8000, &RVFileItem::setUpdateFileType, &RVFileItem::updateFileType},
        {"creator", 0x10000, &RVFileItem::setUpdateCreatorCode, &RVFileItem::updateCreatorCode},
        {"checksum", 0x20000, &RVFileItem::setUpdateChecksum, &RVFileItem::updateChecksum},
    };
    for (const Case &c : cases) {
        // Alternating bits with the tested one cleared. For mask 0x4 the value goes from
        // 0xAAAAAAAA to 0xAAAAAAAE and back, so neighbours that are set and neighbours that are
        // clear are both watched.
        file->setUpdateFlags(0xAAAAAAAAu & ~c.mask);
        c.set(*file, true);
        EXPECT_EQ(file->updateFlags(), 0xAAAAAAAAu | c.mask) << c.name;
        EXPECT_TRUE(c.get(*file)) << c.name;
        c.set(*file, false);
        EXPECT_EQ(file->updateFlags(), 0xAAAAAAAAu & ~c.mask) << c.name;
    }
    auto folder = RVDirectoryItem::directoryItem();
    folder->setUpdateDirectoryId(true);
    EXPECT_EQ(folder->updateFlags(), 0xFFFFu | 0x40000u);
}

TEST(RVFSItem, BackupFlagsAndMacAttributes)
{
    auto file = RVFileItem::fileItem();
    file->setBackupFlags(0x13);
    // The operation occupies bits from 0x10 upward and is replaced, not merged: 0x13 becomes 0x23
    // with the low 3 kept, where a plain OR would give 0x33.
    file->setBackupOperation(2);
    EXPECT_EQ(file->backupFlags(), 0x23u);
    EXPECT_EQ(file->backupOperation(), 2u);

    struct Case {
        const char *name;
        uint32_t mask;
        std::function<void(RVFileItem &, bool)> set;
        std::function<bool(const RVFileItem &)> get;
    };
    const Case flags[] = {
        {"deleted", 0x1, &RVFileItem::setIsDeleted, &RVFileItem::isDeleted},
        {"pending", 0x2, &RVFileItem::setIsPending, &RVFileItem::isPending},
        {"versions", 0x4, &RVFileItem::setHasMultipleVersions, &RVFileItem::hasMultipleVersions},
        {"present", 0x8, &RVFileItem::setIsPresentAtDestination, &RVFileItem::isPresentAtDestination},
        {"failed", 0x80, &RVFileItem::setBackupFailed, &RVFileItem::backupFailed},
        {"noRetry", 0x100, &RVFileItem::setBackupFailedNoRetry, &RVFileItem::backupFailedNoRetry},
    };
    for (const Case &c : flags) {
        // These bits belong to none of the flags in the table and must survive both the set and
        // the clear.
        file->setBackupFlags(0xF000);
        c.set(*file, true);
        EXPECT_EQ(file->backupFlags(), 0xF000u | c.mask) << c.name;
        EXPECT_TRUE(c.get(*file)) << c.name;
        c.set(*file, false);
        EXPECT_EQ(file->backupFlags(), 0xF000u) << c.name;
    }
    auto folder = RVDirectoryItem::directoryItem();
    folder->setIsEmpty(true);
    // The folder's empty mark shares the backup flags word with the states above, so code that
    // overwrites the whole word loses it.
    EXPECT_EQ(folder->backupFlags(), 0x40u);

    const Case attributes[] = {
        {"locked", 0x01, &RVFileItem::setIsLocked, &RVFileItem::isLocked},
        {"invisible", 0x02, &RVFileItem::setIsInvisible, &RVFileItem::isInvisible},
        {"stationery", 0x04, &RVFileItem::setIsStationeryPad, &RVFileItem::isStationeryPad},
        {"customIcon", 0x08, &RVFileItem::setHasCustomIcon, &RVFileItem::hasCustomIcon},
        {"alias", 0x10, &RVFileItem::setIsAlias, &RVFileItem::isAlias},
    };
    for (const Case &c : attributes) {
        // 0x60 lies in the label colour's part of the byte, so this also shows that the flags
        // leave the label alone.
        file->setMacAttributes(0x60);
        c.set(*file, true);
        EXPECT_EQ(file->macAttributes(), 0x60u | c.mask) << c.name;
        EXPECT_TRUE(c.get(*file)) << c.name;
        c.set(*file, false);
        EXPECT_EQ(file->macAttributes(), 0x60u) << c.name;
    }
    file->setMacAttributes(0x1F);
    // The label keeps three bits: 9 is binary 1001, so 1 remains. Shifted up by five it is 0x20,
    // which joins the five flags 0x1F to make 0x3F.
    file->setLabelColor(9);
    EXPECT_EQ(file->labelColor(), 1);
    EXPECT_EQ(file->macAttributes(), 0x3Fu);
}

TEST(RVFSItem, Descriptions)
{
    RVFSItem item;
    // Sets a bit in each 32-bit half, so the sixteen printed digits show that neither half is
    // dropped.
    item.setParentId((uint64_t(1) << 32) + 2);
    item.setName(QStringLiteral("notes.txt"));
    // The mode includes the regular-file type bits, which the description leaves out: only
    // rw-r--r-- is printed.
    item.setPOSIXPermissions(0100644);
    item.setOwnerUID(0);
    item.setOwnerGID(0);
    item.setIsLocked(true);
    item.setLabelColor(6);
    // 2001-01-02 13:04:05.25 GMT
    item.setLastModifiedDate(86400 + 13 * 3600 + 4 * 60 + 5.25);
    item.setSpotlightComments(QStringLiteral("keep"));
    // The date is 133445.25 seconds after the start of 2001, or one day, 13 hours, 4 minutes and
    // 5.25 seconds. It prints month first, with padded minutes but unpadded seconds.
    EXPECT_EQ(item.description(), QStringLiteral("ParentId: 0000000100000002\n"
                                                 "Name: notes.txt\n"
                                                 "POSIXPermissions: rw-r--r--\n"
                                                 "OwnerUID: root [0]\n"
                                                 "OwnerGID: root [0]\n"
                                                 "IsLocked: yes\n"
                                                 "IsInvisible: no\n"
                                                 "LastModifiedDate: 1/2/2001 13:04:5.250\n"
                                                 "LabelColor: red\n"
                                                 "~~~SpotlightComments~~~\n"
                                                 "keep\n"
                                                 "~~~End of SpotlightComments~~~\n"));
    auto file = RVFileItem::fileItem();
    file->setName(QStringLiteral("a.txt"));
    // A file item describes itself by its name alone, in contrast to the full listing of the base
    // item.
    EXPECT_EQ(file->description(), QStringLiteral("a.txt"));
}

TEST(RVFSItemFromPath, FileCarriesStatusAndMacMetadata)
{
    TestSupport::TemporaryFolder folder;
    const QString path = folder.filePath(QStringLiteral("Report.txt"));
    writeFile(path, QByteArray(1234, 'x'));
    // Sets the mode explicitly, because the mode at creation depends on the process's umask.
    ASSERT_EQ(chmod(bytes(path).constData(), 0640), 0);
    // The first entry leaves the access time alone; the second sets the modification time with
    // half a second, to show that fractions are kept.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, bytes(path).constData(), times, 0), 0);
    // The first attribute doubles as a probe: where the filesystem refuses it, the test is
    // skipped, not failed. The flags 0xC40E hold alias 0x8000, invisible 0x4000, custom icon
    // 0x0400 and label 7 in 0x000E. In the item they become 0x10 + 0x02 + 0x08 plus 7 shifted up
    // by five, 0xE0, which makes 0xFA.
    if (!setXattr(path, RVFinderInfoXattrName, finderInfo("TEXT", "ttxt", 0xC40E)))
        GTEST_SKIP() << "the temporary folder's filesystem takes no user extended attributes";
    ASSERT_TRUE(setXattr(path, RVResourceForkXattrName, QByteArray(300, 'r')));
    ASSERT_TRUE(setXattr(path, RVCommentXattrName, QByteArray("Quarterly figures")));

    auto item = RVFSAttributesUtils::fileItemWithPath(path);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->name(), QStringLiteral("Report.txt"));
    // The parent id is computed from the folder's path, so it must be the same string, without a
    // trailing slash or another spelling.
    EXPECT_EQ(item->parentId(), crc_64(folder.path()));
    // The item does not keep the path it was read from; a caller that needs it has to hold on to
    // it.
    EXPECT_TRUE(item->path().isNull());
    EXPECT_EQ(item->size(), 1234u);
    EXPECT_EQ(item->resForkSize(), 300u);
    EXPECT_EQ(item->fileType(), 0x54455854u);    // TEXT
    EXPECT_EQ(item->creatorCode(), 0x74747874u); // ttxt
    // alias, invisible, custom icon, label 7; not locked
    EXPECT_EQ(item->macAttributes(), 0xFAu);
    EXPECT_EQ(item->POSIXPermissions(), 0100640);
    EXPECT_EQ(item->ownerUID(), getuid());
    EXPECT_EQ(item->ownerGID(), getgid());
    // Item dates count from the start of 2001, not 1970. The two epochs are 978307200 seconds
    // apart, so this date is 21692800.5.
    EXPECT_DOUBLE_EQ(item->lastModifiedDate(), 1000000000.5 - 978307200.0);
    EXPECT_EQ(item->spotlightComments(), QStringLiteral("Quarterly figures"));
    EXPECT_EQ(item->updateFlags(), 0xFFFFu);
    // Counts both forks: 1234 bytes of data plus 300 of resource fork.
    EXPECT_EQ(RVFSAttributesUtils::fileSizeFromPath(path), 1534);
}

TEST(RVFSItemFromPath, MissingMetadataReadsAsZero)
{
    TestSupport::TemporaryFolder folder;
    const QString path = folder.filePath(QStringLiteral("plain"));
    writeFile(path, "abc");
    auto item = RVFSAttributesUtils::fileItemWithPath(path);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->fileType(), 0u);
    EXPECT_EQ(item->creatorCode(), 0u);
    EXPECT_EQ(item->macAttributes(), 0u);
    EXPECT_EQ(item->resForkSize(), 0u);
    // A file without a comment gives a null string, so "no comment" stays distinct from an empty
    // one.
    EXPECT_TRUE(item->spotlightComments().isNull());
}

TEST(RVFSItemFromPath, KindsAndLinks)
{
    TestSupport::TemporaryFolder folder;
    const QString sub = folder.filePath(QStringLiteral("sub"));
    ASSERT_EQ(mkdir(bytes(sub).constData(), 0755), 0);
    const QString link = folder.filePath(QStringLiteral("link"));
    ASSERT_EQ(symlink(bytes(sub).constData(), bytes(link).constData()), 0);
    const QString fifo = folder.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(mkfifo(bytes(fifo).constData(), 0600), 0);

    auto directory = RVFSAttributesUtils::directoryItemWithPath(sub);
    ASSERT_TRUE(directory);
    EXPECT_EQ(directory->directoryId(), crc_64(sub));
    EXPECT_EQ(directory->parentId(), crc_64(folder.path()));
    EXPECT_EQ(directory->name(), QStringLiteral("sub"));

    // The file reader and the folder reader each accept only their own kind and answer a null item
    // otherwise, so the caller must test the result.
    EXPECT_FALSE(RVFSAttributesUtils::fileItemWithPath(sub)) << "a folder is not a file";
    EXPECT_FALSE(RVFSAttributesUtils::directoryItemWithPath(link)) << "links are never followed";
    auto linkItem = RVFSAttributesUtils::fileItemWithPath(link);
    ASSERT_TRUE(linkItem) << "a link is a file";
    // A link's size is the length in bytes of the target path it stores, not the size of what it
    // points to.
    EXPECT_EQ(linkItem->size(), uint64_t(bytes(sub).size()));
    EXPECT_FALSE(RVFSAttributesUtils::fileItemWithPath(fifo));
    EXPECT_FALSE(RVFSAttributesUtils::fileItemWithPath(folder.filePath(QStringLiteral("missing"))));
    // -1 marks both a missing path and a folder, so the result must be kept in a signed type and
    // tested before it is added up.
    EXPECT_EQ(RVFSAttributesUtils::fileSizeFromPath(folder.filePath(QStringLiteral("missing"))), -1);
    EXPECT_EQ(RVFSAttributesUtils::fileSizeFromPath(sub), -1);

    auto root = RVFSAttributesUtils::directoryItemWithPath(QStringLiteral("/"));
    ASSERT_TRUE(root);
    // The root's two ids are pinned as literals and differ, so the root is not recorded as its own
    // parent.
    EXPECT_EQ(root->directoryId(), 0xE5F3818C86CB7EF1u);
    EXPECT_EQ(root->parentId(), 0xFAC432B10CD5E44Au);

    // The link yields no item and leaves no null entry behind. Order is kept but positions shift:
    // "/" is third in the input and second in the result, so results cannot be matched to paths by
    // index.
    const auto items = RVFSAttributesUtils::directoryItemsWithPaths({sub, link, QStringLiteral("/")});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->name(), QStringLiteral("sub"));
    EXPECT_EQ(items[1]->directoryId(), 0xE5F3818C86CB7EF1u);
}
