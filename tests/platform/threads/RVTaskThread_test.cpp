#include "platform/threads/RVTaskThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(RVTaskThread, RunsItsTasksInOrderOnOneThreadInsideItsScope)
{
    std::atomic<int> scopes{0};
    thread_local bool inScope = false;
    std::mutex lock;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    int outOfScope = 0;
    {
        RVTaskThread tasks([&scopes](const std::function<void()> &body) {
            ++scopes;
            inScope = true;
            body();
            inScope = false;
        });
        EXPECT_TRUE(tasks.idle());
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 50; ++i)
                ASSERT_TRUE(tasks.post([&, n = round * 50 + i] {
                    std::lock_guard guard(lock);
                    order.push_back(n);
                    threads.insert(std::this_thread::get_id());
                    if (!inScope)
                        ++outOfScope;
                }));
            tasks.waitIdle();
            EXPECT_TRUE(tasks.idle());
            std::lock_guard guard(lock);
            EXPECT_EQ(order.size(), size_t(round + 1) * 50);
        }
        // Tasks still queued when it goes are run first.
        for (int i = 150; i < 200; ++i)
            tasks.post([&, i] {
                std::lock_guard guard(lock);
                order.push_back(i);
            });
    }
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[size_t(i)], i);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(scopes.load(), 1);
    EXPECT_EQ(outOfScope, 0);
}

TEST(RVTaskThread, WhatATaskThrowsEndsThatTaskOnly)
{
    RVTaskThread tasks;
    std::atomic<int> ran{0};
    tasks.post([] { throw std::runtime_error("a task that fails"); });
    tasks.post([] { throw 7; });
    tasks.post([&] { ++ran; });
    tasks.waitIdle();
    EXPECT_EQ(ran.load(), 1);

    // A thread that cannot enter its scope leaves its tasks to the one that waits: none is lost.
    RVTaskThread broken([](const std::function<void()> &) { throw std::runtime_error("no rights"); });
    int taken = 0; // the first is; the others once the thread is known gone are refused
    for (int i = 0; i < 3; ++i)
        taken += broken.post([&] { ++ran; }) ? 1 : 0;
    EXPECT_GE(taken, 1);
    broken.waitIdle();
    EXPECT_EQ(ran.load(), 1 + taken);
    EXPECT_FALSE(broken.post([&] { ++ran; }));
    EXPECT_EQ(ran.load(), 1 + taken);
}

// An idle owner holds no thread: it ends once no task came for a while, and the next task
// starts another in the same scope.
TEST(RVTaskThread, AnIdleThreadEndsAndTheNextTaskStartsAnother)
{
    std::atomic<int> scopes{0};
    std::mutex lock;
    std::set<std::thread::id> threads;
    RVTaskThread tasks(
        [&scopes](const std::function<void()> &body) {
            ++scopes;
            body();
        },
        std::chrono::milliseconds(50));
    EXPECT_FALSE(tasks.hasThread());
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(tasks.post([&] {
            std::lock_guard guard(lock);
            threads.insert(std::this_thread::get_id());
        }));
        tasks.waitIdle();
        for (int i = 0; i < 2000 && tasks.hasThread(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(tasks.hasThread()) << "round " << round;
    }
    EXPECT_EQ(scopes.load(), 2); // a thread each time
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}
