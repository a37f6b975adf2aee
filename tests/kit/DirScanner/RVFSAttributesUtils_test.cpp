/*
 * Checks the conversions between Finder flags, catalog records, file and folder items, dates
 * counted from 1904 and their text forms. Each test feeds fixed values through RVFSAttributesUtils
 * or RVDateUtilities and compares exact bits, numbers or strings, so the expected constants pin
 * down the layout the conversions have to keep. The tests share no state and can run in any order.
 */
#include "kit/DirScanner/RVDateUtilities.h"
#include "kit/DirScanner/RVFSAttributesUtils.h"

#include <gtest/gtest.h>

#include <cmath>

using Utils = RVFSAttributesUtils;

TEST(RVFSAttributesUtils, MacAttributesFromFinderFlags)
{
    RVCatalogInfo info;
    info.finderFlags = 0xC40E; // alias, invisible, custom icon, label 7
    info.nodeFlags = 0x0001;
    // The label moves from bits 1 to 3 into the top three bits, so 7 becomes 0xE0. Invisible gives
    // 0x02, the node flag 0x01, and alias and custom icon together 0x18, which adds up to 0xFB. A
    // folder takes neither alias nor icon, which leaves 0xE3.
    EXPECT_EQ(Utils::fileMacAttributesFromCatalogInfo(info), 0xFB);
    EXPECT_EQ(Utils::directoryMacAttributesFromCatalogInfo(info), 0xE3);
    info.finderFlags = 0x0800 | 0x0004; // stationery, label 2
    info.nodeFlags = 0;
    // Label 2 gives 2 << 5 = 0x40 and stationery gives 0x04; a folder keeps only the label.
    EXPECT_EQ(Utils::fileMacAttributesFromCatalogInfo(info), 0x44);
    EXPECT_EQ(Utils::directoryMacAttributesFromCatalogInfo(info), 0x40);

    // With all bits set, the way back yields only flags that have a counterpart: for folders just
    // invisible (0x4000) and the label (0x000E).
    EXPECT_EQ(Utils::finderFlagsFromFileMacAttributes(0xFF), 0xCC0E);
    EXPECT_EQ(Utils::finderFlagsFromDirectoryMacAttributes(0xFF), 0x400E);
    EXPECT_EQ(Utils::finderFlagsFromFileMacAttributes(0x00), 0);

    // The setters write only their own bits.
    uint8_t attributes = 0x01;
    // Bit 0x01 is set beforehand and has to survive, because it comes from the node flags and not
    // from the Finder flags.
    Utils::setDirectoryMacAttributesWithFinderFlags(attributes, 0xCC0E);
    EXPECT_EQ(attributes, 0xE3);
    attributes = 0x01;
    Utils::setFileMacAttributesWithFinderFlags(attributes, 0xCC0E);
    EXPECT_EQ(attributes, 0xFF);
}

TEST(RVFSAttributesUtils, RecordAndItemConversions)
{
    RVCatalogInfo info;
    info.dataLogicalSize = 10;
    info.rsrcLogicalSize = 20;
    info.fileType = 0x54455854;
    info.fileCreator = 0x74747874;
    info.mode = 0100600;
    info.userID = 501;
    info.groupID = 20;
    info.finderFlags = 0x4000;
    Utils::setLastModifiedDate(12345.5, info);

    RVFileItem sizesLeftOut;
    // This mask selects neither sizes, owners nor dates, so those fields keep their defaults.
    Utils::setFileItem(sizesLeftOut, info, 0x400);
    EXPECT_EQ(sizesLeftOut.size(), 0u);
    EXPECT_EQ(sizesLeftOut.resForkSize(), 0u);
    EXPECT_EQ(sizesLeftOut.fileType(), info.fileType) << "type and creator are always taken";
    EXPECT_EQ(sizesLeftOut.creatorCode(), info.fileCreator);
    EXPECT_EQ(sizesLeftOut.ownerUID(), 0u) << "owners only with the user-access bit";
    EXPECT_EQ(sizesLeftOut.lastModifiedDate(), 0.0);

    RVFileItem item;
    Utils::setFileItem(item, info, Utils::catalogInfoBitmap());
    EXPECT_EQ(item.size(), 10u);
    EXPECT_EQ(item.resForkSize(), 20u);
    EXPECT_EQ(item.ownerUID(), 501u);
    EXPECT_EQ(item.ownerGID(), 20u);
    EXPECT_EQ(item.macAttributes(), 0x02);
    EXPECT_DOUBLE_EQ(item.lastModifiedDate(), 12345.5);

    // Changed before the way back: the record must then show the original invisible flag 0x4000
    // plus the new icon flag 0x0400, together 0x4400, and the lock in nodeFlags.
    item.setIsLocked(true);
    item.setHasCustomIcon(true);
    RVCatalogInfo back;
    Utils::setCatalogInfo_withFileItem(back, item, Utils::catalogInfoBitmap());
    EXPECT_EQ(back.nodeFlags, 0x0001);
    EXPECT_EQ(back.finderFlags, 0x4400);
    EXPECT_EQ(back.mode, 0100600);
    EXPECT_EQ(back.userID, 501u);
    EXPECT_EQ(back.dataLogicalSize, 10u);
    EXPECT_EQ(back.rsrcLogicalSize, 20u);
    EXPECT_DOUBLE_EQ(Utils::lastModifiedDateFromCatalogInfo(back), 12345.5);

    RVDirectoryItem folder;
    folder.setMacAttributes(0xFF);
    // Writes into the record filled above. 0x4400 turns into 0x400E, so the old icon flag is
    // cleared and not merged.
    Utils::setCatalogInfo_withDirectoryItem(back, folder, 0x800);
    EXPECT_EQ(back.finderFlags, 0x400E);
}

TEST(RVFSAttributesUtils, Dates)
{
    RVCatalogInfo info;
    EXPECT_EQ(Utils::lastModifiedDateFromCatalogInfo(info), 0.0) << "an all-zero record is no date";
    Utils::setLastModifiedDate(1.25, info);
    EXPECT_FALSE(info.contentModDate.isZero());
    // Stored as whole seconds since 1904 plus a fraction in units of 1/65536 s: 0.25 x 65536 =
    // 0x4000.
    EXPECT_EQ(info.contentModDate.lowSeconds, uint32_t(RVSeconds1904To2001 + 1));
    EXPECT_EQ(info.contentModDate.fraction, 0x4000);
    // Since 0 means no date, the first instant of 2001 itself cannot be stored.
    Utils::setLastModifiedDate(0, info);
    EXPECT_TRUE(info.contentModDate.isZero()) << "writing 0 clears the record";

    // Dates the record cannot hold leave it unchanged.
    Utils::setLastModifiedDate(1.25, info);
    const RVUTCDateTime kept = info.contentModDate;
    // One second before 1904, not a number, and far too large.
    for (double bad : {-double(RVSeconds1904To2001) - 1, std::nan(""), 1e20}) {
        Utils::setLastModifiedDate(bad, info);
        EXPECT_EQ(info.contentModDate.lowSeconds, kept.lowSeconds);
    }

    // POSIX times: 1970-01-01 is 2082844800 s after 1904-01-01.
    const RVUTCDateTime epoch = Utils::utcDateTimeFromUnixTime(0, 500000000);
    EXPECT_EQ(epoch.lowSeconds, 2082844800u);
    EXPECT_EQ(epoch.fraction, 0x8000);
    // 2082844800 - 3061152000 = -978307200 s, the distance from 2001 back to 1970.
    EXPECT_DOUBLE_EQ(Utils::absoluteTimeFromUTCDateTime(epoch), -978307200.0 + 0.5);
    // Past 2040 the seconds need the high part.
    const RVUTCDateTime late = Utils::utcDateTimeFromUnixTime(int64_t(4) << 32, 0);
    // The low part holds the 2082844800 s of offset, which stays below 2^32, so nothing is carried
    // into the 4.
    EXPECT_EQ(late.highSeconds, 4);
    EXPECT_DOUBLE_EQ(Utils::absoluteTimeFromUTCDateTime(late), double(int64_t(4) << 32) - 978307200.0);
}

TEST(RVDateUtilities, Jan1904Records)
{
    EXPECT_EQ(dateForJan1904().toString(Qt::ISODate), QStringLiteral("1904-01-01T00:00:00Z"));
    EXPECT_EQ(&dateForJan1904(), &dateForJan1904());

    const RVUTCDateTime record = RVDateUtilities::toUTCDateTime(dateForJan1904().addMSecs(1500));
    EXPECT_EQ(record.highSeconds, 0);
    EXPECT_EQ(record.lowSeconds, 1u);
    EXPECT_EQ(record.fraction, 0x8000);
    // The fraction is dropped on the way back: 1.5 s returns as 1 s.
    EXPECT_EQ(RVDateUtilities::dateWithUTCDateTime(record), dateForJan1904().addSecs(1));

    // An all-zero record and a null date stand for each other, and times before 1904 become the
    // zero record as well.
    EXPECT_TRUE(RVDateUtilities::dateWithUTCDateTime(RVUTCDateTime{}).isNull());
    EXPECT_TRUE(RVDateUtilities::toUTCDateTime(QDateTime()).isZero());
    EXPECT_TRUE(RVDateUtilities::toUTCDateTime(dateForJan1904().addSecs(-10)).isZero());
}

TEST(RVFSAttributesUtils, TextForms)
{
    EXPECT_EQ(Utils::labelColorToString(0), QStringLiteral("none"));
    EXPECT_EQ(Utils::labelColorToString(7), QStringLiteral("orange"));
    EXPECT_EQ(Utils::labelColorToString(8), QString());
    // Padded to 16 digits: 2^32 + 2 has 1 in the upper eight and 2 in the lower eight.
    EXPECT_EQ(Utils::directoryIdToString((uint64_t(1) << 32) + 2), QStringLiteral("0000000100000002"));
    EXPECT_EQ(Utils::directoryIdToString(0xE5F3818C86CB7EF1u), QStringLiteral("e5f3818c86cb7ef1"));
    // Only the lowest nine bits are shown: 0104751 loses its file type and set-user-ID bits,
    // leaving 0751.
    EXPECT_EQ(Utils::POSIXPermissionsToString(0104751), QStringLiteral("rwxr-x--x"));
    EXPECT_EQ(Utils::POSIXPermissionsToString(0), QStringLiteral("---------"));
    // The real hour, also just before midnight.
    EXPECT_EQ(Utils::dateToString(23 * 3600 + 59 * 60 + 7.5), QStringLiteral("1/1/2001 23:59:7.500"));
    EXPECT_EQ(Utils::dateToString(-978307200.0), QStringLiteral("1/1/1970 00:00:0.000"));
    const unsigned char sum[] = {0x0A, 0xFF, 0x10};
    EXPECT_EQ(Utils::checksumToString(sum, 3), QStringLiteral("0A-FF-10\n"));
    // Stricter than comparing with QString(), which an empty but non-null string would also pass.
    EXPECT_TRUE(Utils::checksumToString(sum, 0).isNull());
    EXPECT_EQ(Utils::backupOperationToString(3), QStringLiteral("UpdateMetadata"));
    EXPECT_EQ(Utils::backupOperationToString(4), QString());
    EXPECT_EQ(Utils::uidToUser(0), QStringLiteral("root"));
    EXPECT_EQ(Utils::gidToGroup(0), QStringLiteral("root"));
    EXPECT_EQ(Utils::uidToUser(3999999999u), QStringLiteral("3999999999")) << "ids without an account";
}

TEST(RVFSAttributesUtils, NamesInPathForm)
{
    char16_t name[] = u"a/b/c";
    // With true the result is a new array that the caller releases with delete[]. It is compared
    // by its length, so no terminator is relied on.
    char16_t *copy = Utils::fsItemName(name, 5, true);
    EXPECT_EQ(std::u16string(copy, 5), u"a:b:c");
    EXPECT_EQ(std::u16string(name, 5), u"a/b/c") << "the copy leaves the original alone";
    delete[] copy;
    // With false the name is changed in place and the same pointer comes back, so there is nothing
    // to release.
    EXPECT_EQ(Utils::fsItemName(name, 5, false), name);
    EXPECT_EQ(std::u16string(name, 5), u"a:b:c");
}
