#include "platform/memory/RVProcessHeap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Every plan gives free pages back when its first upload ends, and two plans may end together.
// The allocator's trim sets up its state on a first call when nothing else has (a sanitizer's
// allocator stands in for the C library's); two first calls at once used to crash the process.
// Each test runs in a process of its own, so this is the process's first call.
TEST(RVProcessHeap, ManyThreadsGivingFreePagesBackAtOnceIsSafe)
{
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            RVProcessHeap::giveBackFreePages();
        });
    go = true;
    for (std::thread &t : threads)
        t.join();
    std::vector<char> block(8 << 20, 'x'); // and the allocator still serves
    RVProcessHeap::giveBackFreePages();
    EXPECT_EQ(block.back(), 'x');
}
