#include "daemon/restore/RVRestoreJobRunner.h"

#include <algorithm>
#include <system_error>

RVRestoreJobRunner::RVRestoreJobRunner(int workers, std::function<void(size_t)> job)
    : m_helpersAllowed(size_t(std::max(1, workers) - 1)), m_job(std::move(job))
{
}

RVRestoreJobRunner::~RVRestoreJobRunner()
{
    finish();
}

void RVRestoreJobRunner::add()
{
    bool startHelper = false;
    {
        std::lock_guard lock(m_lock);
        ++m_count;
        // A helper more only while more jobs wait than helpers wait for jobs.
        startHelper = m_helpers.size() < m_helpersAllowed && m_count - m_next > m_idle;
        if (startHelper) {
            try {
                m_helpers.emplace_back([this] { helperBody(); });
            } catch (const std::system_error &) {
                startHelper = false; // no thread to be had: the others, or finish(), run it
            }
        }
    }
    if (!startHelper)
        m_added.notify_one();
}

bool RVRestoreJobRunner::take(size_t &index, bool waitForMore)
{
    std::unique_lock lock(m_lock);
    if (waitForMore && m_next >= m_count && !m_closed) {
        ++m_idle;
        m_added.wait(lock, [this] { return m_next < m_count || m_closed; });
        --m_idle;
    }
    if (m_next >= m_count)
        return false;
    index = m_next++;
    return true;
}

void RVRestoreJobRunner::helperBody()
{
    for (size_t index = 0; take(index, true);)
        m_job(index);
}

void RVRestoreJobRunner::finish()
{
    {
        std::lock_guard lock(m_lock);
        if (m_closed && m_helpers.empty())
            return;
        m_closed = true;
    }
    m_added.notify_all();
    for (size_t index = 0; take(index, false);)
        m_job(index);
    std::vector<std::thread> helpers;
    {
        std::lock_guard lock(m_lock);
        helpers.swap(m_helpers);
    }
    for (std::thread &helper : helpers)
        helper.join();
}
