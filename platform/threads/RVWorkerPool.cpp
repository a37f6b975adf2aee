/*
 * A run publishes a job pointer and a number of parts under m_lock, wakes the threads, does its
 * own share and then blocks until each part has been taken and is over. The threads loop in
 * serve(), claiming parts by raising m_taken, and the one that ends the last part signals m_done.
 * A thread that leaves lowers m_alive, which caps the parts of later runs.
 */
#include "platform/threads/RVWorkerPool.h"
#include "platform/threads/RVThreadName.h"

#include "platform/logging/RVLogger.h"

#include <exception>
#include <system_error>

RVWorkerPool::RVWorkerPool(Scope scope)
    : m_scope(std::move(scope))
{
}

RVWorkerPool::~RVWorkerPool()
{
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    for (auto &thread : m_threads)
        thread.join();
}

size_t RVWorkerPool::threadCount() const
{
    std::lock_guard guard(m_lock);
    return m_alive;
}

void RVWorkerPool::runAlongside(size_t helpers, const std::function<void()> &helper, const std::function<void()> &own)
{
    {
        std::lock_guard guard(m_lock);
        while (m_threads.size() < helpers) {
            try {
                m_threads.emplace_back([this] {
                    RVThreadName::set("rv-worker");
                    threadMain();
                });
            } catch (const std::system_error &) {
                break; // no thread to be had: fewer helpers
            }
            // Still under the lock, so a thread that ends at once cannot lower m_alive in leave()
            // before it is raised here.
            ++m_alive;
        }
        m_job = &helper;
        m_wanted = std::min(helpers, m_alive);
        m_taken = 0;
        m_running = 0;
    }
    m_wake.notify_all();
    // Kept until the wait is over: unwinding at once could destroy the caller's `helper` while
    // threads still call it through m_job.
    std::exception_ptr failure;
    try {
        own();
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::unique_lock lock(m_lock);
        m_done.wait(lock, [this] { return m_taken == m_wanted && m_running == 0; });
        m_job = nullptr;
        m_wanted = 0;
    }
    if (failure)
        std::rethrow_exception(failure);
}

void RVWorkerPool::threadMain()
{
    try {
        if (m_scope)
            m_scope([this] { serve(); });
        else
            serve();
    } catch (...) {
        RVLOG_ERROR(QStringLiteral("A helper thread could not run"));
    }
    leave();
}

void RVWorkerPool::serve()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || m_taken < m_wanted; });
        if (m_stop)
            return;
        // Parts are not tied to threads: one that finishes early may take a second part, and so
        // call the job twice in one run.
        ++m_taken;
        ++m_running;
        const std::function<void()> *job = m_job;
        lock.unlock();
        try {
            (*job)();
        } catch (const std::exception &e) {
            RVLOG_ERROR(QStringLiteral("A helper thread's work stopped: %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            RVLOG_ERROR(QStringLiteral("A helper thread's work stopped"));
        }
        lock.lock();
        if (--m_running == 0 && m_taken == m_wanted)
            m_done.notify_all();
    }
}

void RVWorkerPool::leave()
{
    std::lock_guard guard(m_lock);
    --m_alive;
    // Parts no thread is left to take are given up, so that the run does not wait for them.
    if (m_alive == 0 && m_taken < m_wanted) {
        m_wanted = m_taken;
        if (m_running == 0)
            m_done.notify_all();
    }
}
