#include "daemon/BackupPlan/RVSettingsWriteSchedule.h"

#include <gtest/gtest.h>

using Schedule = RVSettingsWriteSchedule;
using std::chrono::seconds;

TEST(RVSettingsWriteSchedule, FiguresAreWrittenOncePerSpacingAndANewDayAtOnce)
{
    Schedule schedule(seconds(30));
    const Schedule::Clock::time_point t0{};
    EXPECT_FALSE(schedule.owed());
    // Nothing written since the daemon started: the first batch writes.
    EXPECT_TRUE(schedule.figuresChanged(t0));
    schedule.writing(t0);
    EXPECT_FALSE(schedule.owed());

    // Batches within the spacing leave their figures owed; the one after it writes them.
    EXPECT_FALSE(schedule.figuresChanged(t0 + seconds(1)));
    EXPECT_FALSE(schedule.figuresChanged(t0 + seconds(29)));
    EXPECT_TRUE(schedule.owed());
    EXPECT_TRUE(schedule.figuresChanged(t0 + seconds(30)));
    schedule.writing(t0 + seconds(30));

    // A new backup day goes with its batch.
    schedule.needsWriteNow();
    EXPECT_TRUE(schedule.owed());
    EXPECT_TRUE(schedule.figuresChanged(t0 + seconds(31)));
    schedule.writing(t0 + seconds(31));
    EXPECT_FALSE(schedule.figuresChanged(t0 + seconds(32)));

    // Any write carries what is owed (a changed name's, the end of a pass); a failed one leaves
    // it owed.
    schedule.writing(t0 + seconds(33));
    EXPECT_FALSE(schedule.owed());
    EXPECT_FALSE(schedule.figuresChanged(t0 + seconds(34)));
    schedule.writing(t0 + seconds(35));
    schedule.writeFailed();
    EXPECT_TRUE(schedule.owed());
}
