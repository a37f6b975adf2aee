/*
 * Checks that a destination record keeps its plans and disk figures through its dictionary form,
 * its keyed and unkeyed coded forms, and a copy. The tests share one sample destination holding
 * one plan. What class the plans have when read back depends on a record maker set for the whole
 * class, which PlanMaker installs and removes.
 */
#include "RecordRoundTrip.h"

#include "kit/info/RVBackupDestinationInfo.h"
#include "kit/info/RVBackupPlanInfo.h"

#include <gtest/gtest.h>

namespace {

// Both have their low 32 bits all zero (7 << 32 is 30064771072), so a size cut to 32 bits anywhere
// would read back as 0.
constexpr quint64 kFree = 7ull << 32, kTotal = 3ull << 40;

std::shared_ptr<RVBackupPlanInfo> planOnDestination()
{
    auto plan = RVBackupPlanInfo::backupPlanInfo();
    plan->setId(QStringLiteral("PLAN-9"));
    plan->setName(QStringLiteral("Photos"));
    // This password and the one in the device info both contain "secret", the word the masking
    // test looks for, so a leak of either is caught.
    plan->setPassword(QByteArray("secret-pass"));
    plan->setDeviceInfo({{QStringLiteral("password"), QStringLiteral("dev-secret")}});
    return plan;
}

RVBackupDestinationInfo sampleDestination()
{
    RVBackupDestinationInfo d;
    d.setId(QStringLiteral("DEST"));
    d.setDeviceIsConnected(true);
    d.setBackupPlans(RVBackupPlanRecordList{planOnDestination()});
    d.setDiskSpaceInfoIsAvail(true);
    d.setFreeDiskSpace(kFree);
    d.setTotalDiskSpace(kTotal);
    d.setPermissions(6);
    return d;
}

// Installs a record maker for the test's life.
struct PlanMaker {
    PlanMaker()
    {
        RVBackupDestinationInfo::setBackupPlanRecordMaker([] { return std::make_shared<RVBackupPlanInfo>(); });
    }
    // The maker outlives any one record, so it is cleared here; otherwise a later test that
    // expects no maker would get typed plans.
    ~PlanMaker() { RVBackupDestinationInfo::setBackupPlanRecordMaker({}); }
};

} // namespace

TEST(RVBackupDestinationInfo, UnconnectedDestination)
{
    const RVDictionary dict = RVBackupDestinationInfo().toDictionary(false);
    EXPECT_EQ(dict.value(BACKUPDESTINATIONINFO_DEVICEISCONNECTED), PlistValue::fromBool(false));
    EXPECT_EQ(dict.value(BACKUPDESTINATIONINFO_DISKSPACEINFOISAVAIL), PlistValue::fromBool(false));
    EXPECT_EQ(dict.value(BACKUPDESTINATIONINFO_FREEDISKSPACE), PlistValue::fromUInt64(0));
    EXPECT_EQ(dict.value(BACKUPDESTINATIONINFO_TOTALDISKSPACE), PlistValue::fromUInt64(0));
    // Plans never set leave the key out altogether, rather than writing an empty list.
    EXPECT_FALSE(dict.contains(BACKUPDESTINATIONINFO_BACKUPPLANS));
}

TEST(RVBackupDestinationInfo, PlansAreMaskedAndSurviveTheDictionaryForm)
{
    const RVBackupDestinationInfo d = sampleDestination();
    const QString text = d.description();
    EXPECT_FALSE(text.contains(QLatin1String("secret"))) << text.toStdString();

    // Without a record maker the plans come back holding their dictionaries unchanged,
    // and still mask their credentials.
    const RVDictionary dict = d.toDictionary(false);
    // Must run before PlanMaker is constructed below, since this half checks reading without a
    // maker.
    auto back = RVBackupDestinationInfo::backupDestinationInfoWithDictionary(dict);
    EXPECT_TRUE(PlistValue::equals(back->toDictionary(false), dict));
    EXPECT_EQ(back->freeDiskSpace(), kFree);
    EXPECT_EQ(back->totalDiskSpace(), kTotal);
    EXPECT_EQ(back->permissions(), 6);
    EXPECT_FALSE(back->description().contains(QLatin1String("secret")));

    // With a maker they are records of its class.
    PlanMaker maker;
    auto typed = RVBackupDestinationInfo::backupDestinationInfoWithDictionary(dict);
    ASSERT_TRUE(typed->backupPlans().has_value());
    // The cast gives null if the plan came back as some other record class, so this checks the
    // type as well as the content.
    auto plan = std::dynamic_pointer_cast<RVBackupPlanInfo>(typed->backupPlans()->at(0));
    ASSERT_TRUE(plan);
    // Masking touches the description only: the dictionary carries the real password, and it has
    // to come back intact.
    EXPECT_EQ(plan->password(), QByteArray("secret-pass"));
}

TEST(RVBackupDestinationInfo, CodedFormsCarryThePlanRecords)
{
    PlanMaker maker;
    const RVBackupDestinationInfo d = sampleDestination();
    for (bool keyed : {true, false}) {
        auto back = codedRoundTrip(d, keyed);
        EXPECT_TRUE(back->deviceIsConnected());
        EXPECT_EQ(back->freeDiskSpace(), kFree);
        EXPECT_EQ(back->totalDiskSpace(), kTotal);
        EXPECT_EQ(back->permissions(), 6);
        ASSERT_TRUE(back->backupPlans().has_value());
        ASSERT_EQ(back->backupPlans()->size(), 1);
        auto plan = std::dynamic_pointer_cast<RVBackupPlanInfo>(back->backupPlans()->at(0));
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->name(), QStringLiteral("Photos"));
        // A list that was never set must come back unset, not as an empty one.
        EXPECT_FALSE(codedRoundTrip(RVBackupDestinationInfo(), keyed)->backupPlans().has_value());
    }
    auto copy = copyInfo(d);
    // A copy drops the id but shares the plan records: both lists hold the same pointer, so a
    // change to a plan made through one shows in the other.
    EXPECT_TRUE(copy->id().isNull());
    EXPECT_EQ(copy->backupPlans()->at(0).get(), d.backupPlans()->at(0).get());
}
