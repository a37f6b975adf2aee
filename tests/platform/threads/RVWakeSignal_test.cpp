/*
 * Checks how RVWakeSignal avoids lost wake-ups: a waiter notes count() before it looks for work
 * and hands it to waitFor(), which is true on a newer wake-up or a met condition and false on
 * timeout.
 */
#include "platform/threads/RVWakeSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

TEST(RVWakeSignal, AWakeUpGivenBeforeTheWaitBeginsIsNotLost)
{
    RVWakeSignal signal;
    const uint64_t seen = signal.count();
    signal.wake(); // between the worker's look at its work and its wait
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(signal.waitFor(10s, seen));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(RVWakeSignal, AWaitEndsOnAWakeUpFromAnotherThreadOnAStopOrWhenTheTimeRunsOut)
{
    RVWakeSignal signal;
    EXPECT_FALSE(signal.waitFor(20ms, signal.count())) << "nothing woke it";

    // Read before the thread starts, so its wake-up counts even if it comes before the wait.
    uint64_t seen = signal.count();
    std::thread waker([&] { signal.wake(); });
    EXPECT_TRUE(signal.waitFor(10s, seen));
    waker.join();

    std::atomic<bool> stopping{false};
    seen = signal.count();
    std::thread stopper([&] {
        stopping = true;
        signal.wake();
    });
    EXPECT_TRUE(signal.waitFor(10s, seen, [&] { return stopping.load(); }));
    stopper.join();
    stopping = true;
    // The current count leaves no unseen wake-up, so only the condition can end this wait.
    EXPECT_TRUE(signal.waitFor(10s, signal.count(), [&] { return stopping.load(); })) << "already stopped: no wait";
}
