/*
 * Shares numbered jobs between pool threads and the calling thread. run() starts the helpers
 * beside the gathering; add() raises m_count and wakes one, take() hands out m_next under the
 * lock, and close() ends the waiting, after which the caller drains the rest without waiting.
 */
#include "daemon/restore/RVRestoreJobRunner.h"

#include "platform/threads/RVWorkerPool.h"

#include <algorithm>

// The caller counts as one worker: 4 workers ask for 3 helpers, and 1, 0 or a negative number asks
// for none.
RVRestoreJobRunner::RVRestoreJobRunner(RVWorkerPool &pool, int workers, std::function<void(size_t)> job)
    : m_pool(pool), m_helpers(size_t(std::max(1, workers) - 1)), m_job(std::move(job))
{
}

void RVRestoreJobRunner::add()
{
    {
        std::lock_guard lock(m_lock);
        ++m_count;
    }
    m_added.notify_one();
}

void RVRestoreJobRunner::close()
{
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
    }
    m_added.notify_all();
}

bool RVRestoreJobRunner::take(size_t &index, bool waitForMore)
{
    std::unique_lock lock(m_lock);
    if (waitForMore)
        m_added.wait(lock, [this] { return m_next < m_count || m_closed; });
    if (m_next >= m_count)
        return false;
    index = m_next++;
    return true;
}

void RVRestoreJobRunner::run(const std::function<void()> &gather)
{
    const std::function<void()> helper = [this] {
        for (size_t index = 0; take(index, true);)
            m_job(index);
    };
    const std::function<void()> own = [&] {
        // The helpers wait for jobs until the gathering is over, however it ends.
        try {
            gather();
        } catch (...) {
            close();
            throw;
        }
        close();
        for (size_t index = 0; take(index, false);)
            m_job(index);
    };
    m_pool.runAlongside(m_helpers, helper, own);
}
