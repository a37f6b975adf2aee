/*
 * Sends a filled backup plan through its other forms and checks what comes back: a clear
 * dictionary, a masked one, the log text, keyed and sequential archives, and a copy. samplePlan()
 * fills the record, with deviceSettings() as its nested part, and expectSamePlan() compares two
 * records getter by getter. The masking, round-trip and copy tests share that sample, so a change
 * to its values must be carried into their literal expectations. Default-built plans cover the
 * opposite case, where an unset optional field has to stay absent instead of turning into an empty
 * value.
 */
#include "RecordRoundTrip.h"

#include "kit/info/RVBackupPlanInfo.h"

#include <gtest/gtest.h>



namespace {

const QDateTime kCreated = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);

// The key names vary in case and position ("password", "Password", "refresh_TOKEN",
// "apiPassword"), and the secrets sit at the top level, in a nested dictionary and in a dictionary
// inside an array. Masking passes only if it matches part of a key without regard to case and
// descends through both container types. "host" is the control: it sits beside secrets and has to
// stay readable.
RVDictionary deviceSettings()
{
    return RVDictionary{
        {QStringLiteral("classId"), QStringLiteral("FTP-CLASS")},
        {QStringLiteral("instanceId"), QStringLiteral("DEV-1")},
        {QStringLiteral("userName"), QStringLiteral("ann")},
        {QStringLiteral("password"), QStringLiteral("hunter2-long-secret")},
        {QStringLiteral("email"), QStringLiteral("ann@mail.test")},
        {QStringLiteral("flickrToken"), QStringLiteral("72157-token-value")},
        {QStringLiteral("account"),
         RVDictionary{{QStringLiteral("Password"), QStringLiteral("nested-secret")},
                      {QStringLiteral("refresh_TOKEN"), QStringLiteral("nested-token")},
                      {QStringLiteral("list"), RVArray{RVDictionary{{QStringLiteral("apiPassword"), QStringLiteral("deep-secret")}}}},
                      {QStringLiteral("host"), QStringLiteral("ftp.example.test")}}},
    };
}

RVBackupPlanInfo samplePlan()
{
    RVBackupPlanInfo plan;
    plan.setId(QStringLiteral("PLAN-1"));
    plan.setName(QStringLiteral("Documents"));
    plan.setCreationDate(kCreated);
    // The owner and group numbers differ, as do the two flags below, so a form that swaps either
    // pair fails the comparison.
    plan.setUID(501);
    plan.setGID(20);
    plan.setDeviceInfo(deviceSettings());
    plan.setPassword(QByteArray("a-plan-password-of-any-length"));
    plan.setNeedsReattach(true);
    plan.setNeedsFullScan(false);
    plan.setProductVersion(QStringLiteral("2.1"));
    // The largest 32-bit unsigned value; a form that passed it through a signed 32-bit number
    // would bring back -1.
    plan.setProductCompatibilityVersion(4294967295u);
    return plan;
}

// The filter lists are not compared here, because samplePlan() leaves them unset;
// FilterListsKeepAbsentAndEmptyApart checks them instead.
void expectSamePlan(const RVBackupPlanInfo &a, const RVBackupPlanInfo &b)
{
    EXPECT_EQ(a.id(), b.id());
    EXPECT_EQ(a.name(), b.name());
    EXPECT_EQ(a.creationDate(), b.creationDate());
    EXPECT_EQ(a.uid(), b.uid());
    EXPECT_EQ(a.gid(), b.gid());
    EXPECT_TRUE(PlistValue::equals(a.deviceInfo(), b.deviceInfo()));
    EXPECT_EQ(a.password(), b.password());
    EXPECT_EQ(a.needsReattach(), b.needsReattach());
    EXPECT_EQ(a.needsFullScan(), b.needsFullScan());
    EXPECT_EQ(a.productVersion(), b.productVersion());
    EXPECT_EQ(a.productCompatibilityVersion(), b.productCompatibilityVersion());
}

} // namespace

TEST(RVBackupPlanInfo, MaskedFormHidesEveryCredential)
{
    const RVBackupPlanInfo plan = samplePlan();
    const RVDictionary masked = plan.toDictionary(true);
    // A missing key would give an empty map here, so the checks below would fail on empty strings
    // and not crash.
    const RVDictionary device = masked.value(BACKUPPLANINFO_DEVICEINFO).toMap();
    // The plan's own password masks to five asterisks held as bytes, while secrets in the device
    // settings mask to four asterisks held as a string.
    EXPECT_EQ(masked.value(BACKUPPLANINFO_PASSWORD).toByteArray(), QByteArray("*****"));
    // A user name is replaced by a fixed word, not by asterisks.
    EXPECT_EQ(device.value(QStringLiteral("userName")).toString(), QStringLiteral("user"));
    EXPECT_EQ(device.value(QStringLiteral("password")).toString(), QStringLiteral("****"));
    EXPECT_EQ(device.value(QStringLiteral("flickrToken")).toString(), QStringLiteral("****"));
    // The exact masked address is left open: it must differ from the real one and still contain an
    // @.
    EXPECT_NE(device.value(QStringLiteral("email")).toString(), QStringLiteral("ann@mail.test"));
    EXPECT_TRUE(device.value(QStringLiteral("email")).toString().contains(QLatin1Char('@')));
    const RVDictionary account = device.value(QStringLiteral("account")).toMap();
    EXPECT_EQ(account.value(QStringLiteral("Password")).toString(), QStringLiteral("****"));
    EXPECT_EQ(account.value(QStringLiteral("refresh_TOKEN")).toString(), QStringLiteral("****"));
    EXPECT_EQ(account.value(QStringLiteral("host")).toString(), QStringLiteral("ftp.example.test"));

    // No secret reaches the log text, at any depth.
    const QString text = plan.description();
    // These are mostly fragments, such as "hunter2" from "hunter2-long-secret", so a mask that
    // left the start of a value readable would be caught too.
    for (const char *secret : {"hunter2", "ann@mail.test", "72157", "nested-secret", "nested-token", "deep-secret",
                               "a-plan-password"}) {
        EXPECT_FALSE(text.contains(QLatin1String(secret))) << secret << " in " << text.toStdString();
    }
    // Guards against passing the loop above with an empty text: the plan name is no secret and
    // must still be logged.
    EXPECT_TRUE(text.contains(QLatin1String("Documents")));

    // The unmasked form and the plan itself keep the real values.
    const RVDictionary clear = plan.toDictionary(false);
    EXPECT_TRUE(PlistValue::equals(clear.value(BACKUPPLANINFO_DEVICEINFO), deviceSettings()));
    EXPECT_EQ(clear.value(BACKUPPLANINFO_PASSWORD).toByteArray(), QByteArray("a-plan-password-of-any-length"));
    // Runs after toDictionary(true) and description(), so a mask written into the plan's own
    // settings would show up here.
    EXPECT_TRUE(PlistValue::equals(plan.deviceInfo(), deviceSettings()));
}

TEST(RVBackupPlanInfo, MasksAddNoKeysAndPlansWithoutPasswordHaveNone)
{
    RVBackupPlanInfo plan;
    // No key here names a credential, so the masked and the clear form must both equal this
    // dictionary.
    const RVDictionary plain{{QStringLiteral("classId"), QStringLiteral("X")}, {QStringLiteral("path"), QStringLiteral("/b")}};
    plan.setDeviceInfo(plain);
    for (bool masked : {false, true}) {
        const RVDictionary dict = plan.toDictionary(masked);
        EXPECT_FALSE(dict.contains(BACKUPPLANINFO_PASSWORD));
        EXPECT_TRUE(PlistValue::equals(dict.value(BACKUPPLANINFO_DEVICEINFO), plain));
        // Always present: owner, flags, compatibility version.
        for (const char *key : {BACKUPPLANINFO_UID, BACKUPPLANINFO_GID, BACKUPPLANINFO_NEEDSREATTACH,
                                BACKUPPLANINFO_NEEDSFULLSCAN, BACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION})
            EXPECT_TRUE(dict.contains(key)) << key;
        // An unset optional field leaves its key out altogether; readers can take a missing key to
        // mean "not set".
        for (const char *key : {BACKUPPLANINFO_NAME, BACKUPPLANINFO_CREATIONDATE, BACKUPPLANINFO_PRODUCTVERSION,
                                BACKUPPLANINFO_INCLUSIONFILTERS, BACKUPPLANINFO_EXCLUSIONFILTERS})
            EXPECT_FALSE(dict.contains(key)) << key;
    }
    // A plan without device settings shows an empty dictionary when masked.
    EXPECT_TRUE(RVBackupPlanInfo().toDictionary(true).value(BACKUPPLANINFO_DEVICEINFO).toMap().isEmpty());
    // The clear form of the same empty plan omits the key, so the two forms differ in keys as well
    // as in values.
    EXPECT_FALSE(RVBackupPlanInfo().toDictionary(false).contains(BACKUPPLANINFO_DEVICEINFO));
}

TEST(RVBackupPlanInfo, DictionaryAndCodedRoundTrips)
{
    const RVBackupPlanInfo plan = samplePlan();
    const RVDictionary dict = plan.toDictionary(false);
    EXPECT_TRUE(PlistValue::isPropertyList(dict));
    // The number kind is part of the format: the owner must be stored as an unsigned 32-bit
    // number, not just as an equal value of another width.
    EXPECT_EQ(PlistValue::kindOf(dict.value(BACKUPPLANINFO_UID)), PlistValue::Kind::UInt32);
    expectSamePlan(plan, *RVBackupPlanInfo::backupPlanInfoWithDictionary(dict));

    for (bool keyed : {true, false}) {
        QVariant archive;
        auto back = codedRoundTrip(plan, keyed, &archive);
        expectSamePlan(plan, *back);
        if (!keyed) {
            // id, then the twelve fields in their fixed order.
            const RVArray list = archive.toList();
            // Stops the test before list.at(12), which would be out of range on a shorter list.
            ASSERT_EQ(list.size(), 13);
            EXPECT_EQ(list.at(1).toString(), QStringLiteral("Documents"));
            EXPECT_EQ(list.at(3).toUInt(), 501u);
            EXPECT_EQ(list.at(8).toByteArray(), plan.password());
            // Index 12 is the last slot, so the largest value also shows that nothing before it
            // shifted the order.
            EXPECT_EQ(list.at(12).toUInt(), 4294967295u);
        }
    }

    // An empty plan codes absent fields as absent and reads them back absent.
    for (bool keyed : {true, false}) {
        auto back = codedRoundTrip(RVBackupPlanInfo(), keyed);
        // isNull() is stricter than isEmpty(): a string that came back as "" would fail, since it
        // would no longer read as unset.
        EXPECT_TRUE(back->id().isNull());
        EXPECT_TRUE(back->name().isNull());
        EXPECT_TRUE(back->password().isNull());
        EXPECT_FALSE(back->inclusionFilters().has_value());
        EXPECT_TRUE(back->deviceInfo().isEmpty());
    }
}

TEST(RVBackupPlanInfo, FilterListsKeepAbsentAndEmptyApart)
{
    auto absent = RVBackupPlanInfo::backupPlanInfoWithDictionary({});
    EXPECT_FALSE(absent->inclusionFilters().has_value());
    EXPECT_FALSE(absent->exclusionFilters().has_value());
    auto empty = RVBackupPlanInfo::backupPlanInfoWithDictionary(
        {{BACKUPPLANINFO_INCLUSIONFILTERS, RVArray{}}, {BACKUPPLANINFO_EXCLUSIONFILTERS, RVArray{}}});
    ASSERT_TRUE(empty->inclusionFilters().has_value());
    EXPECT_TRUE(empty->inclusionFilters()->isEmpty());
    // toList() also gives an empty list for a missing key, so this line alone proves little; the
    // contains() check after it shows that the key was really written.
    EXPECT_TRUE(empty->toDictionary(false).value(BACKUPPLANINFO_EXCLUSIONFILTERS).toList().isEmpty());
    EXPECT_TRUE(empty->toDictionary(false).contains(BACKUPPLANINFO_EXCLUSIONFILTERS));
    for (bool keyed : {true, false}) {
        auto back = codedRoundTrip(*empty, keyed);
        // The optional must hold a value before the next line dereferences it.
        ASSERT_TRUE(back->inclusionFilters().has_value());
        EXPECT_TRUE(back->inclusionFilters()->isEmpty());
    }
}

TEST(RVBackupPlanInfo, CopyIsIndependentOfItsOriginal)
{
    RVBackupPlanInfo plan = samplePlan();
    auto copy = copyInfo(plan);
    expectSamePlan(plan, *copy);
    EXPECT_EQ(copy->className(), QStringLiteral("RVBackupPlanInfo"));
    // Edits the copy's settings and name, then reads the original: its user name must still be
    // "ann" and its name "Documents".
    RVDictionary changed = copy->deviceInfo();
    changed.insert(QStringLiteral("userName"), QStringLiteral("bob"));
    copy->setDeviceInfo(changed);
    copy->setName(QStringLiteral("Other"));
    EXPECT_EQ(plan.deviceInfo().value(QStringLiteral("userName")).toString(), QStringLiteral("ann"));
    EXPECT_EQ(plan.name(), QStringLiteral("Documents"));
}
