/*
 * The count changes and is compared under one lock, so a waiter either sees the new count before
 * it sleeps or is asleep when notified.
 */
#include "platform/threads/RVWakeSignal.h"

void RVWakeSignal::wake()
{
    {
        std::lock_guard guard(m_lock);
        ++m_count;
    }
    m_condition.notify_all();
}

uint64_t RVWakeSignal::count() const
{
    std::lock_guard guard(m_lock);
    return m_count;
}

bool RVWakeSignal::waitFor(std::chrono::milliseconds duration, uint64_t seen, const std::function<bool()> &stop)
{
    std::unique_lock lock(m_lock);
    return m_condition.wait_for(lock, duration, [&] { return m_count != seen || (stop && stop()); });
}
