#include "agent/RVPlanTroubleCheck.h"

#include "kit/info/RVPlanError.h"

#include <gtest/gtest.h>

namespace {

RVBackupPlanProperties plan(bool connected, quint32 pending, quint32 errors)
{
    RVBackupPlanProperties p;
    p.setConnected(connected);
    p.setPendingFilesCount(pending);
    p.setBackupPlanErrors(errors);
    return p;
}

} // namespace

TEST(RVPlanTroubleCheck, FirstErrorBitOfEachPlanRaisesItsNoticeInTheFixedOrder)
{
    const struct {
        const char *what;
        QHash<QString, RVBackupPlanProperties> plans;
        QStringList expected;
    } cases[] = {
        {"removed wins over free space",
         {{"a", plan(false, 3, RVPlanError::BackupFolderMoved | RVPlanError::NoSpaceLeft)}},
         {"BackupRemovedNotification"}},
        {"two plans, two notices in order",
         {{"a", plan(false, 3, RVPlanError::NoSpaceLeft)}, {"b", plan(false, 1, RVPlanError::NoRights)}},
         {"NoAccessRightsNotification", "NotEnoughFreeSpaceNotification"}},
        {"one notice however many plans raise it",
         {{"a", plan(false, 3, RVPlanError::TooManyFailures)}, {"b", plan(false, 1, RVPlanError::TooManyFailures)}},
         {"TooManyFailedTransfersNotification"}},
        {"password bits before rights",
         {{"a", plan(false, 3, RVPlanError::NoRights | RVPlanError::PasswordNotStored)},
          {"b", plan(false, 3, RVPlanError::PasswordNotLoaded)}},
         {"PasswordNotLoadedNotification", "PasswordNotStoredNotification"}},
        {"a connected plan raises nothing", {{"a", plan(true, 3, RVPlanError::BackupFolderMoved)}}, {}},
        {"a plan with nothing pending raises nothing", {{"a", plan(false, 0, RVPlanError::BackupFolderMoved)}}, {}},
    };
    for (const auto &c : cases) {
        RVPlanTroubleCheck check;
        EXPECT_EQ(check.tick(c.plans), c.expected) << c.what;
    }
}

TEST(RVPlanTroubleCheck, EachDisconnectedPlanKeepsItsOwnFourHourCadence)
{
    RVPlanTroubleCheck check;
    const QHash<QString, RVBackupPlanProperties> one{{"a", plan(false, 2, 0)}};
    const QHash<QString, RVBackupPlanProperties> two{{"a", plan(false, 2, 0)}, {"b", plan(false, 5, 0)}};
    int raised = 0;
    for (int tick = 1; tick <= 48; ++tick) {
        if (check.tick(one) == QStringList{QStringLiteral("DeviceDisconnectedNotification")}) {
            ++raised;
            EXPECT_EQ(tick % 24, 0) << tick;
        }
    }
    EXPECT_EQ(raised, 2);

    // Two plans disconnected at the same time: still one notice every 24 looks, not every 12.
    RVPlanTroubleCheck both;
    raised = 0;
    for (int tick = 1; tick <= 48; ++tick)
        raised += both.tick(two).contains(QStringLiteral("DeviceDisconnectedNotification")) ? 1 : 0;
    EXPECT_EQ(raised, 2);

    // A plan that comes back starts counting afresh.
    RVPlanTroubleCheck back;
    for (int tick = 1; tick <= 20; ++tick)
        back.tick(one);
    back.tick({{"a", plan(true, 2, 0)}});
    for (int tick = 1; tick < 24; ++tick)
        EXPECT_TRUE(back.tick(one).isEmpty()) << tick;
    EXPECT_EQ(back.tick(one), QStringList{QStringLiteral("DeviceDisconnectedNotification")});
}

// Restored plan settings do not stop a plan, so its state does not matter; the notice comes
// once per plan while the bit holds, after the other notices, and again only when a plan
// carries it anew.
TEST(RVPlanTroubleCheck, RestoredPlanSettingsAreAnnouncedOncePerOccurrence)
{
    const QString restored = QStringLiteral("PlanSettingsRestoredNotification");
    RVPlanTroubleCheck check;
    EXPECT_EQ(check.tick({{"a", plan(true, 0, 0x1000)}}), QStringList{restored}) << "connected, nothing pending";
    EXPECT_TRUE(check.tick({{"a", plan(true, 0, 0x1000)}}).isEmpty()) << "told already";
    // Another plan gets it: told for that one; one with a stopping bit too: both notices, in order.
    EXPECT_EQ(check.tick({{"a", plan(true, 0, 0x1000)}, {"b", plan(false, 4, 0x1000 | 0x01)}}),
              (QStringList{QStringLiteral("NotEnoughFreeSpaceNotification"), restored}));
    EXPECT_EQ(check.tick({{"a", plan(true, 0, 0x1000)}, {"b", plan(false, 4, 0x1000 | 0x01)}}),
              QStringList{QStringLiteral("NotEnoughFreeSpaceNotification")});
    // Cleared (the daemon restarted) and restored again: told again.
    EXPECT_TRUE(check.tick({{"a", plan(true, 0, 0)}}).isEmpty());
    EXPECT_EQ(check.tick({{"a", plan(true, 0, 0x1000)}}), QStringList{restored});
    // A plan with only that bit is not taken for a disconnected one.
    RVPlanTroubleCheck counting;
    for (int tick = 0; tick < 30; ++tick)
        counting.tick({{"c", plan(false, 2, 0x1000)}});
    EXPECT_GT(counting.disconnectedCount(QStringLiteral("c")), 0);
}
