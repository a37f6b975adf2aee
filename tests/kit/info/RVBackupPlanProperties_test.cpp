/*
 * Checks the status record of a backup plan and the transfer record nested in it, through
 * dictionaries, both archive forms and copies. The tests watch the number kinds and widths as
 * closely as the values, because the forms differ there: one flag is a Bool in one form and an
 * integer in another. They also fix how a missing transfer record is treated, which depends on the
 * path: reading a dictionary creates an empty record, while reading an archive leaves the pointer
 * null. sampleTransfer() feeds sampleProperties(), and expectSame() compares the results.
 */
#include "RecordRoundTrip.h"

#include "kit/info/RVBackupPlanProperties.h"
#include "kit/info/RVPlanError.h"

#include <gtest/gtest.h>



namespace {

// Cut to 32 bits, 5 GiB + 7 would become 1 GiB + 7 (1073741831), so a lost upper half changes the
// value visibly.
constexpr quint64 kBig = 5ull * 1024 * 1024 * 1024 + 7; // above 4 GiB

// Fills five fields and leaves the rest absent, which the RVTransferInfo tests below rely on when
// they count keys.
std::shared_ptr<RVTransferInfo> sampleTransfer()
{
    auto t = RVTransferInfo::transferInfo();
    t->setTransferSpeedBps(PlistValue::fromUInt64(1200));
    t->setTotalBytes(PlistValue::fromUInt64(kBig));
    t->setFilePath(QStringLiteral("/home/ann/a.txt"));
    t->setPendingFilesCount(PlistValue::fromUInt32(3));
    // One more than the total, so that mixing up the two byte counts would be noticed.
    t->setTransferFilesBytes(PlistValue::fromUInt64(kBig + 1));
    return t;
}

RVBackupPlanProperties sampleProperties()
{
    RVBackupPlanProperties p;
    p.setId(QStringLiteral("PLAN-1"));
    p.setCreationDate(QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC));
    p.setLastUpdateTime(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    p.setScannedFiles(10);
    p.setStoredFilesCount(4);
    p.setStoredFilesBytes(kBig);
    p.setPendingFilesCount(6);
    p.setPendingFilesBytes(kBig + 2);
    p.setDeviceFreeSpace(kBig * 3);
    p.setTransferInfo(sampleTransfer());
    p.setConnected(true);
    // Two error bits are combined so that the round trips carry a mask and not just a single code.
    p.setBackupPlanErrors(RVPlanError::NoSpaceLeft | RVPlanError::PasswordNotLoaded);
    p.setScanState(1);
    p.setBackupState(2);
    p.setPauseState(2);
    p.setReattachInProgress(true);
    p.setIsInconsistentBackup(true);
    return p;
}

// Compares the dictionary forms first and prints both on a mismatch. The getters are then compared
// directly, because a field missing from both dictionaries would otherwise pass unnoticed.
void expectSame(const RVBackupPlanProperties &a, const RVBackupPlanProperties &b)
{
    EXPECT_TRUE(PlistValue::equals(a.toDictionary(false), b.toDictionary(false)))
        << PlistValue::describe(a.toDictionary(false)).toStdString() << "\n"
        << PlistValue::describe(b.toDictionary(false)).toStdString();
    EXPECT_EQ(b.storedFilesBytes(), a.storedFilesBytes());
    EXPECT_EQ(b.deviceFreeSpace(), a.deviceFreeSpace());
    EXPECT_EQ(b.reattachInProgress(), a.reattachInProgress());
    EXPECT_EQ(b.isInconsistentBackup(), a.isInconsistentBackup());
}

} // namespace

TEST(RVBackupPlanProperties, FreshRecordHasEveryNumberAndNoOptionalKeys)
{
    const RVDictionary dict = RVBackupPlanProperties().toDictionary(false);
    for (const char *key : {BACKUPPLANPROPERTIES_CREATIONDATE, BACKUPPLANPROPERTIES_LASTUPDATETIME,
                            BACKUPPLANPROPERTIES_TRANSFERINFO, INFOOBJECT_ID})
        EXPECT_FALSE(dict.contains(key)) << key;
    // The plain numbers and flags are written even when they are zero or false; only the four
    // optional keys above are left out.
    EXPECT_EQ(dict.size(), 13);
    EXPECT_EQ(PlistValue::kindOf(dict.value(BACKUPPLANPROPERTIES_STOREDFILESBYTES)), PlistValue::Kind::UInt64);
    EXPECT_EQ(PlistValue::kindOf(dict.value(BACKUPPLANPROPERTIES_SCANNEDFILES)), PlistValue::Kind::UInt32);
    EXPECT_EQ(PlistValue::kindOf(dict.value(BACKUPPLANPROPERTIES_CONNECTED)), PlistValue::Kind::Bool);
    // This flag is stored as a number although "connected" is stored as a Bool, so a reader cannot
    // assume one kind for both.
    EXPECT_EQ(PlistValue::kindOf(dict.value(BACKUPPLANPROPERTIES_REATTACHINPROGRESS)), PlistValue::Kind::UInt32);
}

TEST(RVBackupPlanProperties, DictionaryRoundTripAndNumberForms)
{
    const RVBackupPlanProperties p = sampleProperties();
    const RVDictionary dict = p.toDictionary(false);
    EXPECT_TRUE(PlistValue::isPropertyList(dict));
    EXPECT_EQ(dict.value(BACKUPPLANPROPERTIES_REATTACHINPROGRESS), PlistValue::fromUInt32(1));
    EXPECT_EQ(PlistValue::kindOf(dict.value(BACKUPPLANPROPERTIES_ISINCONSISTENTBACKUP)), PlistValue::Kind::Bool);
    EXPECT_EQ(dict.value(BACKUPPLANPROPERTIES_TRANSFERINFO).toMap().value(TRANSFERINFO_FILEPATH).toString(),
              QStringLiteral("/home/ann/a.txt"));
    RVBackupPlanProperties back;
    back.initWithDictionary(dict);
    expectSame(p, back);
    // Reads the nested total as well, so a width lost inside the transfer record is caught.
    EXPECT_EQ(PlistValue::toUInt64(back.transferInfo()->totalBytes()), kBig);
}

TEST(RVBackupPlanProperties, MissingTransferInfoRebuildsAsEmptyRecord)
{
    RVBackupPlanProperties p;
    p.initWithDictionary({{BACKUPPLANPROPERTIES_SCANNEDFILES, PlistValue::fromUInt32(2)}});
    // A dictionary without the transfer key yields an empty record, not a null pointer, so callers
    // can read zeros from it. The assertion guards the dereferences that follow.
    ASSERT_TRUE(p.transferInfo());
    EXPECT_EQ(PlistValue::toUInt64(p.transferInfo()->transferredBytes()), 0u);
    EXPECT_TRUE(p.transferInfo()->filePath().isNull());
    EXPECT_EQ(p.scannedFiles(), 2u);
    EXPECT_FALSE(p.connected());
}

TEST(RVBackupPlanProperties, CodedRoundTripsInBothForms)
{
    const RVBackupPlanProperties p = sampleProperties();
    for (bool keyed : {true, false}) {
        QVariant archive;
        auto back = codedRoundTrip(p, keyed, &archive);
        expectSame(p, *back);
        if (keyed) {
            // Keyed archives carry the inconsistency flag as the integer 1.
            EXPECT_EQ(PlistValue::kindOf(archive.toMap().value(BACKUPPLANPROPERTIES_ISINCONSISTENTBACKUP)),
                      PlistValue::Kind::UInt32);
        } else {
            const RVArray list = archive.toList();
            // The sample sets the four optional fields too: 13 fixed values plus 4 gives 17 slots.
            ASSERT_EQ(list.size(), 17);
            // The same flag that the keyed archive stores as an integer is a Bool in the last slot
            // here, so the two encoders cannot share one number form.
            EXPECT_EQ(PlistValue::kindOf(list.at(16)), PlistValue::Kind::Bool);
            EXPECT_EQ(PlistValue::toUInt64(list.at(5)), kBig); // StoredFilesBytes before the pending counts
        }
    }
    // Absent dates and transfer record stay absent through both archives.
    for (bool keyed : {true, false}) {
        auto back = codedRoundTrip(RVBackupPlanProperties(), keyed);
        EXPECT_FALSE(back->creationDate().isValid());
        // Unlike initWithDictionary(), decoding an archive keeps the missing transfer record null,
        // so a caller has to test the pointer first.
        EXPECT_FALSE(back->transferInfo());
    }
}

TEST(RVBackupPlanProperties, CopySharesTheTransferRecord)
{
    const RVBackupPlanProperties p = sampleProperties();
    auto copy = copyInfo(p);
    expectSame(p, *copy);
    // Compares addresses, not contents: the copy is shallow here, and a change made to the
    // transfer record through one object is seen through the other.
    EXPECT_EQ(copy->transferInfo().get(), p.transferInfo().get());
}

TEST(RVTransferInfo, AbsentNumbersReadAsZerosOfTheirWidth)
{
    const RVTransferInfo t;
    EXPECT_EQ(PlistValue::kindOf(t.pendingFilesCount()), PlistValue::Kind::UInt32);
    EXPECT_EQ(PlistValue::kindOf(t.storedFilesCount()), PlistValue::Kind::UInt32);
    EXPECT_EQ(PlistValue::kindOf(t.transferSpeedBps()), PlistValue::Kind::UInt64);
    // The width belongs to the field, not to the idea of a count: the transferred count is 64 bits
    // wide while the pending and stored counts above are 32.
    EXPECT_EQ(PlistValue::kindOf(t.transferredFilesCount()), PlistValue::Kind::UInt64);
    EXPECT_EQ(PlistValue::toUInt64(t.totalBytes()), 0u);
    // The zeros come from the getters alone; reading them stores nothing, so the dictionary stays
    // empty.
    EXPECT_TRUE(t.toDictionary(false).isEmpty());

    // The copy holds the getters' values, so the absent fields become zero numbers.
    auto copy = copyInfo(*sampleTransfer());
    const RVDictionary dict = copy->toDictionary(false);
    // Five fields were set in the sample, yet the copy writes 12, so copying does not preserve
    // which fields were absent.
    EXPECT_EQ(dict.size(), 12);
    EXPECT_EQ(PlistValue::toUInt64(dict.value(TRANSFERINFO_TOTALBYTES)), kBig);
    EXPECT_EQ(PlistValue::kindOf(dict.value(TRANSFERINFO_STOREDFILESCOUNT)), PlistValue::Kind::UInt32);
}

TEST(RVTransferInfo, RoundTripsKeepPresentFieldsOnly)
{
    auto t = sampleTransfer();
    t->setId(QStringLiteral("T"));
    const RVDictionary dict = t->toDictionary(false);
    // The five sample fields plus the id. Unlike a copy, the dictionary and archive trips must not
    // add zeros for the others.
    EXPECT_EQ(dict.size(), 6);
    EXPECT_TRUE(PlistValue::equals(RVTransferInfo::transferInfoWithDictionary(dict)->toDictionary(false), dict));
    for (bool keyed : {true, false}) {
        auto back = codedRoundTrip(*t, keyed);
        EXPECT_TRUE(PlistValue::equals(back->toDictionary(false), dict))
            << PlistValue::describe(back->toDictionary(false)).toStdString();
    }
}
