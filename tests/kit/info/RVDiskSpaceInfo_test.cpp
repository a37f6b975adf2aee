/*
 * Checks a record of three disk sizes when fresh, rebuilt from an empty dictionary, copied and
 * archived. A fresh record writes its three numbers, whereas a rebuilt one writes only what it was
 * given and lets its getters supply 64-bit zeros.
 */
#include "RecordRoundTrip.h"

#include "kit/info/RVDiskSpaceInfo.h"

#include <gtest/gtest.h>

TEST(RVDiskSpaceInfo, FreshAndRebuiltRecords)
{
    const RVDiskSpaceInfo fresh;
    EXPECT_EQ(fresh.toDictionary(false).size(), 3);
    EXPECT_EQ(PlistValue::kindOf(fresh.freeDiskSpace()), PlistValue::Kind::UInt64);

    auto rebuilt = RVDiskSpaceInfo::diskSpaceInfoWithDictionary({});
    EXPECT_TRUE(rebuilt->toDictionary(false).isEmpty());
    EXPECT_EQ(PlistValue::toUInt64(rebuilt->totalDiskSpace()), 0u);
    EXPECT_EQ(PlistValue::kindOf(rebuilt->usedDiskSpace()), PlistValue::Kind::UInt64);
    // The copy holds the getters' zeros and no id.
    rebuilt->setId(QStringLiteral("D"));
    auto copy = copyInfo(*rebuilt);
    // The rebuilt record wrote no sizes, but its copy writes three, because the getters' zeros
    // become stored values.
    EXPECT_EQ(copy->toDictionary(false).size(), 3);
    EXPECT_TRUE(copy->id().isNull());
}

TEST(RVDiskSpaceInfo, LargeValuesSurviveEveryFormAndCodeAsASequence)
{
    // 8 TiB, 20 GiB and their difference are all multiples of 2^32, so a cut to 32 bits would turn
    // each into 0.
    constexpr quint64 total = 8ull << 40, free = 5ull << 32, used = total - free;
    RVDiskSpaceInfo info;
    info.setTotalDiskSpace(PlistValue::fromUInt64(total));
    info.setFreeDiskSpace(PlistValue::fromUInt64(free));
    info.setUsedDiskSpace(PlistValue::fromUInt64(used));
    auto fromDict = RVDiskSpaceInfo::diskSpaceInfoWithDictionary(info.toDictionary(false));
    EXPECT_EQ(PlistValue::toUInt64(fromDict->freeDiskSpace()), free);
    for (bool keyed : {true, false}) {
        QVariant archive;
        auto back = codedRoundTrip(info, keyed, &archive);
        EXPECT_EQ(PlistValue::toUInt64(back->totalDiskSpace()), total);
        EXPECT_EQ(PlistValue::toUInt64(back->freeDiskSpace()), free);
        EXPECT_EQ(PlistValue::toUInt64(back->usedDiskSpace()), used);
        // The keyed archive does not use the dictionary's key, so one form cannot be read with the
        // other's keys.
        if (keyed) // never under the dictionary keys
            EXPECT_FALSE(archive.toMap().contains(DISKSPACEINFO_TOTAL_DISK_SPACE));
    }
}
