#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// A counted wake-up for a worker thread that sleeps between turns. The worker reads count()
// before it looks for work and then waits with that value: a wake() that came after the read,
// even one that came before the wait began, ends the wait, so no wake-up is lost.
class RVWakeSignal
{
public:
    // Counts a wake-up and wakes every waiter.
    void wake();
    uint64_t count() const;

    // Waits at most `duration` until a wake-up after `seen` or until `stop` (read under the
    // lock) holds. True when woken or stopped, false when the time ran out.
    bool waitFor(std::chrono::milliseconds duration, uint64_t seen, const std::function<bool()> &stop = {});

    // For waits that keep time by a clock of their own: the lock and condition the count is
    // kept under, and the count read with the lock held.
    std::mutex &mutex() { return m_lock; }
    std::condition_variable &condition() { return m_condition; }
    uint64_t countLocked() const { return m_count; }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_condition;
    uint64_t m_count = 0;
};
