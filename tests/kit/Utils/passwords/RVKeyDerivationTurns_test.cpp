// Turns of key derivations: one account's at a time, two at once in all, in the order asked;
// a caller with a deadline hears "busy" when its turn does not come by then, and at once when
// its account has one under way and another waiting.
#include "kit/Utils/RVKeyDerivationTurns.h"
#include "tests/support/WaitUntil.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Turns = RVKeyDerivationTurns;

using TestSupport::waitUntil;

// A derivation held on a thread of its own until release().
class Holder {
public:
    Holder(int64_t account, int patienceMs = -1)
    {
        m_thread = std::thread([this, account, patienceMs] {
            Turns::Scope scope(account, patienceMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(patienceMs));
            auto turn = Turns::take();
            m_got = turn.has_value();
            m_busy = scope.wasBusy();
            m_answered = true;
            while (!m_release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    ~Holder()
    {
        release();
        m_thread.join();
    }
    void release() { m_release = true; }
    bool answered() const { return m_answered.load(); }
    bool got() const { return m_got.load(); }
    bool busy() const { return m_busy.load(); }

private:
    std::atomic<bool> m_got{false}, m_busy{false}, m_answered{false}, m_release{false};
    std::thread m_thread;
};

} // namespace

TEST(RVKeyDerivationTurns, OneAccountDerivesOnceAtATimeAndASecondWaiterIsBusyAtOnce)
{
    Holder first(501);
    ASSERT_TRUE(waitUntil([&] { return first.answered(); }));
    ASSERT_TRUE(first.got());
    // Another of the account waits for it ...
    Holder second(501, 20000);
    ASSERT_TRUE(waitUntil([] { return Turns::waiting() == 1; }));
    EXPECT_FALSE(second.answered());
    // ... a third is told at once that the daemon is busy for the account.
    {
        QElapsedTimer clock;
        clock.start();
        Turns::Scope scope(501, QDeadlineTimer(20000));
        EXPECT_FALSE(Turns::take());
        EXPECT_TRUE(scope.wasBusy());
        EXPECT_LT(clock.elapsed(), 5000);
    }
    // Another account is not held up by that one.
    Holder other(502);
    ASSERT_TRUE(waitUntil([&] { return other.answered(); }));
    EXPECT_TRUE(other.got());
    other.release();
    first.release();
    ASSERT_TRUE(waitUntil([&] { return second.answered(); }));
    EXPECT_TRUE(second.got());
    EXPECT_FALSE(second.busy());
}

TEST(RVKeyDerivationTurns, AWaitBeyondTheDeadlineIsBusyAndTheNextInLineGoes)
{
    Holder a(601), b(602);
    ASSERT_TRUE(waitUntil([&] { return a.answered() && b.answered(); }));
    // Two at once in all: a third account waits, and gives up at its deadline.
    QElapsedTimer clock;
    clock.start();
    Holder late(603, 300);
    ASSERT_TRUE(waitUntil([&] { return late.answered(); }));
    EXPECT_FALSE(late.got());
    EXPECT_TRUE(late.busy());
    EXPECT_GE(clock.elapsed(), 250);
    // The process's own derivations wait as long as it takes, and go when a turn is free.
    Holder process(Turns::kProcess);
    ASSERT_TRUE(waitUntil([] { return Turns::waiting() == 1; }));
    a.release();
    ASSERT_TRUE(waitUntil([&] { return process.answered(); }));
    EXPECT_TRUE(process.got());
}

TEST(RVKeyDerivationTurns, ManyAccountsAtOnceNeverExceedTheLimits)
{
    std::mutex lock;
    std::map<int64_t, int> perAccount;
    int inAll = 0, mostInAll = 0, mostPerAccount = 0, made = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            const int64_t account = 700 + i % 4;
            Turns::Scope scope(account, QDeadlineTimer(QDeadlineTimer::Forever));
            for (int round = 0; round < 3; ++round) {
                auto turn = Turns::take();
                ASSERT_TRUE(turn);
                {
                    std::lock_guard guard(lock);
                    mostPerAccount = std::max(mostPerAccount, ++perAccount[account]);
                    mostInAll = std::max(mostInAll, ++inAll);
                    ++made;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                std::lock_guard guard(lock);
                --perAccount[account];
                --inAll;
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(made, 48);
    EXPECT_EQ(mostPerAccount, 1);
    EXPECT_LE(mostInAll, Turns::kMaxAtOnce);
    EXPECT_EQ(Turns::running(), 0);
    EXPECT_EQ(Turns::waiting(), 0);
}
