/*
 * Drives RVTimerQueue with real threads and short delays, through repeating tasks, single ones and
 * cancels from outside or from within a task. Tasks report through atomics; the test polls with
 * waitUntil for what must happen and sleeps a fixed time to show that nothing more does.
 */
#include "platform/threads/RVTimerQueue.h"
#include "tests/support/WaitUntil.h"

#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using TestSupport::waitUntil;

// Many owners' repeating tasks share a few threads; none runs beside itself, a cancelled one
// never runs again, and with nothing left to do the queue holds no thread.
TEST(RVTimerQueue, RepeatingTasksOfManyOwnersShareFewThreadsAndEndWhenIdle)
{
    RVTimerQueue queue(std::chrono::milliseconds(100));
    constexpr int kOwners = 200;
    std::vector<std::atomic<int>> runs(kOwners), inside(kOwners);
    std::atomic<int> overlaps{0};
    std::vector<RVTimerQueue::Id> ids;
    for (int i = 0; i < kOwners; ++i)
        ids.push_back(queue.every(std::chrono::milliseconds(5), [&, i] {
            // A value above 1 means that two runs of the same owner are under way at once.
            if (++inside[size_t(i)] > 1)
                ++overlaps;
            // Every seventh owner takes 12 ms, longer than its 5 ms period, so its next run falls
            // due while it is still busy.
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 7 == 0 ? 12 : 0));
            ++runs[size_t(i)];
            --inside[size_t(i)];
        }));
    ASSERT_TRUE(waitUntil([&] {
        for (const auto &r : runs)
            if (r.load() < 3)
                return false;
        return true;
    }));
    EXPECT_LE(queue.threadCount(), 1 + RVTimerQueue::kMaxRunners);
    // The tasks use counters that are destroyed before the queue, so all are cancelled before the
    // test ends.
    for (const RVTimerQueue::Id id : ids)
        queue.cancel(id);
    std::vector<int> after;
    for (const auto &r : runs)
        after.push_back(r.load());
    // 50 ms is ten periods, ample time for a task that was still scheduled to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < kOwners; ++i)
        EXPECT_EQ(runs[size_t(i)].load(), after[size_t(i)]) << "owner " << i << " ran after its cancel";
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_TRUE(waitUntil([&] { return queue.threadCount() == 0; }));
}

TEST(RVTimerQueue, OnceRunsOnceAndCancelWaitsForTheRunUnderWay)
{
    RVTimerQueue queue(std::chrono::milliseconds(100));
    std::atomic<int> ran{0};
    queue.once(std::chrono::milliseconds(1), [&] { ++ran; });
    ASSERT_TRUE(waitUntil([&] { return ran.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ran.load(), 1);

    // A cancel while the task runs returns once it is over.
    std::atomic<bool> started{false}, over{false};
    const auto slow = queue.every(std::chrono::milliseconds(1), [&] {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        over = true;
    }, true);
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    queue.cancel(slow);
    EXPECT_TRUE(over.load());

    // A task may cancel itself.
    std::atomic<int> selfRuns{0};
    RVTimerQueue::Id self = 0;
    std::atomic<bool> idKnown{false};
    // The task can start before every() has returned its id. It spins until idKnown is set, which
    // happens after self is assigned, so it never reads a half-set id.
    self = queue.every(std::chrono::milliseconds(1), [&] {
        while (!idKnown.load())
            std::this_thread::yield();
        ++selfRuns;
        // A cancel from inside the task cannot wait for the run to end, as it would be waiting for
        // itself.
        queue.cancel(self);
    });
    idKnown = true;
    ASSERT_TRUE(waitUntil([&] { return selfRuns.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(selfRuns.load(), 1);
}
