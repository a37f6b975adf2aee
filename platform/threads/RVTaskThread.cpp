#include "platform/threads/RVTaskThread.h"
#include "platform/threads/RVThreadName.h"

#include "platform/logging/RVLogger.h"

#include <exception>
#include <system_error>

RVTaskThread::RVTaskThread(Scope scope, std::chrono::milliseconds idleEnd)
    : m_scope(std::move(scope)), m_idleEnd(idleEnd)
{
}

RVTaskThread::~RVTaskThread()
{
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // Tasks left by a thread that could not serve them.
    for (const auto &task : m_tasks)
        runTask(task);
}

bool RVTaskThread::post(std::function<void()> task)
{
    std::lock_guard guard(m_lock);
    if (m_ended) {
        // It touches nothing of this object any more: joined at once.
        m_thread.join();
        m_ended = false;
    }
    if (!m_gone && !m_thread.joinable()) {
        try {
            m_thread = std::thread([this] {
                RVThreadName::set("rv-task");
                threadMain();
            });
        } catch (const std::system_error &) {
            m_gone = true;
        }
    }
    if (m_gone)
        return false;
    m_tasks.push_back(std::move(task));
    m_wake.notify_one();
    return true;
}

bool RVTaskThread::hasThread() const
{
    std::lock_guard guard(m_lock);
    return m_thread.joinable() && !m_ended;
}

bool RVTaskThread::idle() const
{
    std::lock_guard guard(m_lock);
    return m_tasks.empty() && !m_running;
}

void RVTaskThread::waitIdle()
{
    std::deque<std::function<void()>> left;
    {
        std::unique_lock lock(m_lock);
        m_done.wait(lock, [this] { return (m_tasks.empty() && !m_running) || m_gone; });
        left.swap(m_tasks);
    }
    for (const auto &task : left)
        runTask(task);
}

void RVTaskThread::runTask(const std::function<void()> &task)
{
    try {
        task();
    } catch (const std::exception &e) {
        RVLOG_ERROR(QStringLiteral("A task stopped: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        RVLOG_ERROR(QStringLiteral("A task stopped"));
    }
}

void RVTaskThread::threadMain()
{
    bool served = false;
    try {
        if (m_scope)
            m_scope([this, &served] { served = serve(); });
        else
            served = serve();
    } catch (...) {
        RVLOG_ERROR(QStringLiteral("A task thread could not run"));
    }
    if (served)
        return; // ended idle: m_ended is set, and nothing here is touched any more
    std::lock_guard guard(m_lock);
    m_gone = true;
    m_running = false;
    m_done.notify_all();
}

bool RVTaskThread::serve()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        if (!m_wake.wait_for(lock, m_idleEnd, [this] { return m_stop || !m_tasks.empty(); })) {
            // Nothing came for a while: the thread goes; post() joins it and starts another.
            m_ended = true;
            return true;
        }
        if (m_tasks.empty())
            return true; // stopped with nothing left
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        m_running = true;
        lock.unlock();
        runTask(task);
        task = nullptr; // what it holds goes here, on this thread
        lock.lock();
        m_running = false;
        if (m_tasks.empty())
            m_done.notify_all();
    }
}
