#include "platform/threads/RVWorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

// Lets `count` parties through only together: proves that they run side by side.
class Gate
{
public:
    explicit Gate(int count)
        : m_count(count)
    {
    }
    void arrive()
    {
        std::unique_lock lock(m_lock);
        if (++m_arrived == m_count)
            m_condition.notify_all();
        m_condition.wait(lock, [this] { return m_arrived >= m_count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_condition;
    int m_count;
    int m_arrived = 0;
};

} // namespace

TEST(RVWorkerPool, KeepsItsThreadsInTheirScopeFromOneRunToTheNext)
{
    std::atomic<int> scopes{0};
    thread_local bool inScope = false;
    RVWorkerPool pool([&scopes](const std::function<void()> &body) {
        ++scopes;
        inScope = true;
        body();
        inScope = false;
    });
    std::mutex lock;
    std::vector<std::set<std::thread::id>> helpersOfRun(3);
    std::atomic<int> outOfScope{0};
    for (size_t run = 0; run < helpersOfRun.size(); ++run) {
        Gate gate(4); // three helpers and the caller, all at once
        bool ownRan = false;
        pool.runAlongside(
            3,
            [&] {
                if (!inScope)
                    ++outOfScope;
                {
                    std::lock_guard guard(lock);
                    helpersOfRun[run].insert(std::this_thread::get_id());
                }
                gate.arrive();
            },
            [&] {
                gate.arrive();
                ownRan = true;
            });
        EXPECT_TRUE(ownRan);
        EXPECT_EQ(helpersOfRun[run].size(), 3u) << "run " << run;
        EXPECT_EQ(helpersOfRun[run].count(std::this_thread::get_id()), 0u);
    }
    EXPECT_EQ(helpersOfRun[1], helpersOfRun[0]);
    EXPECT_EQ(helpersOfRun[2], helpersOfRun[0]);
    EXPECT_EQ(scopes.load(), 3);
    EXPECT_EQ(outOfScope.load(), 0);
    EXPECT_EQ(pool.threadCount(), 3u);

    // A run that needs fewer helpers uses only some of them; one that needs more adds threads.
    std::atomic<int> parts{0};
    pool.runAlongside(1, [&] { ++parts; }, [] {});
    EXPECT_EQ(parts.load(), 1);
    Gate five(6);
    pool.runAlongside(5, [&] { five.arrive(); }, [&] { five.arrive(); });
    EXPECT_EQ(pool.threadCount(), 5u);
    EXPECT_EQ(scopes.load(), 5);
}

TEST(RVWorkerPool, ARunEndsWhateverItsPartsThrowOrWhenNoThreadCanEnterItsScope)
{
    RVWorkerPool pool;
    std::atomic<int> parts{0};
    pool.runAlongside(
        2,
        [&] {
            ++parts;
            throw std::runtime_error("a part that fails");
        },
        [] {});
    EXPECT_EQ(parts.load(), 2);
    // The threads outlive what their parts threw.
    pool.runAlongside(2, [&] { ++parts; }, [] {});
    EXPECT_EQ(parts.load(), 4);
    // What the caller's own part throws comes back to it once the helpers are done.
    std::atomic<bool> helperDone{false};
    EXPECT_THROW(pool.runAlongside(
                     1,
                     [&] {
                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                         helperDone = true;
                     },
                     [] { throw std::runtime_error("own part"); }),
                 std::runtime_error);
    EXPECT_TRUE(helperDone.load());

    // Threads that cannot enter their scope take no part: the run is the caller's alone.
    RVWorkerPool broken([](const std::function<void()> &) { throw std::runtime_error("no rights"); });
    bool ownRan = false;
    std::atomic<int> helped{0};
    broken.runAlongside(3, [&] { ++helped; }, [&] { ownRan = true; });
    EXPECT_TRUE(ownRan);
    EXPECT_EQ(helped.load(), 0);
    EXPECT_EQ(broken.threadCount(), 0u);
    broken.runAlongside(3, [&] { ++helped; }, [&] { ownRan = true; });
    EXPECT_EQ(helped.load(), 0);
}
