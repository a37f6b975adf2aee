/*
 * Keeps timed tasks in a schedule sorted by due time and runs them on a small pool of threads.
 * add() stores an entry and schedules it, the keeper thread takes it out when due, and dispatch()
 * passes its id to a runner, which calls run(). A repeating entry goes back into the schedule only
 * after its run, so it is in the schedule or with a runner, not both. One mutex guards all of this
 * state and is released while a task runs.
 */
#include "platform/threads/RVTimerQueue.h"
#include "platform/threads/RVThreadName.h"

#include "platform/files/RVThreadFSIdentity.h"
#include "platform/logging/RVLogger.h"

#include <algorithm>
#include <exception>

RVTimerQueue::RVTimerQueue(std::chrono::milliseconds idleEnd) : m_idleEnd(idleEnd) {}

RVTimerQueue::~RVTimerQueue()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
        m_schedule.clear();
        for (Runner *idle : m_idle)
            idle->wake.notify_all();
    }
    // The keeper is joined before the runners are walked, because it is the thread that adds to
    // and erases from that list.
    m_changed.notify_all();
    if (m_keeper.joinable())
        m_keeper.join();
    // Runners finish the tasks handed to them, then end.
    for (Runner &runner : m_runners) {
        {
            std::lock_guard lock(m_lock);
            runner.wake.notify_all();
        }
        if (runner.thread.joinable())
            runner.thread.join();
    }
}

RVTimerQueue &RVTimerQueue::shared()
{
    static RVTimerQueue queue;
    return queue;
}

RVTimerQueue::Id RVTimerQueue::every(std::chrono::milliseconds period, std::function<void()> task, bool now)
{
    // A period of 0 marks a one-time task, so a repeating one gets at least 1 ms.
    return add(now ? std::chrono::milliseconds(0) : period, std::max(period, std::chrono::milliseconds(1)), std::move(task));
}

RVTimerQueue::Id RVTimerQueue::once(std::chrono::milliseconds delay, std::function<void()> task)
{
    return add(delay, std::chrono::milliseconds(0), std::move(task));
}

RVTimerQueue::Id RVTimerQueue::add(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                                   std::function<void()> task)
{
    Id id;
    {
        std::lock_guard lock(m_lock);
        // Ids start at 1, which leaves 0 free to mean "no job" in a runner.
        id = m_nextId++;
        Entry &entry = m_entries[id];
        entry.task = std::make_shared<std::function<void()>>(std::move(task));
        entry.period = period;
        entry.due = Clock::now() + delay;
        schedule(id, entry);
    }
    // The new task may be due before the one the keeper is sleeping for, so it is woken to look at
    // the schedule again.
    m_changed.notify_all();
    return id;
}

void RVTimerQueue::schedule(Id id, Entry &entry)
{
    // Called with the lock held. The iterator is kept so that cancel() can remove exactly this
    // item even when others share its due time.
    entry.scheduled = m_schedule.emplace(entry.due, id);
    entry.inSchedule = true;
    if (m_stop || m_keeperRunning)
        return;
    // The keeper that ended last touches nothing here any more: it is joined at once.
    if (m_keeper.joinable())
        m_keeper.join();
    m_keeper = std::thread([this] {
        RVThreadName::set("rv-timekeeper");
        keepTime();
    });
    m_keeperRunning = true;
}

void RVTimerQueue::cancel(Id id)
{
    std::unique_lock lock(m_lock);
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    if (it->second.inSchedule) {
        m_schedule.erase(it->second.scheduled);
        it->second.inSchedule = false;
    }
    it->second.cancelled = true;
    // The runner id stays empty between dispatch and the start of the run, so a cancel in that gap
    // waits too. A task cancelling itself must not wait, as it would wait for its own end.
    if (it->second.running && it->second.runner != std::this_thread::get_id()) {
        m_changed.wait(lock, [&] {
            // Looked up anew each time: other threads may insert or erase entries during the wait,
            // and a rehash invalidates iterators.
            const auto found = m_entries.find(id);
            return found == m_entries.end() || !found->second.running;
        });
    }
    // Erasing by id does nothing when another cancel() of the same task got here first.
    m_entries.erase(id);
}

int RVTimerQueue::threadCount() const
{
    std::lock_guard lock(m_lock);
    return (m_keeperRunning ? 1 : 0) + m_alive;
}

void RVTimerQueue::dispatch(Id id, std::unique_lock<std::mutex> &lock)
{
    (void)lock;
    // Runners that ended touch nothing here any more: joined at once.
    for (auto it = m_runners.begin(); it != m_runners.end();) {
        // A runner sets this mark under the lock and then only leaves, so joining it with the lock
        // held cannot block on the lock.
        if (it->ended) {
            it->thread.join();
            it = m_runners.erase(it);
        } else {
            ++it;
        }
    }
    if (!m_idle.empty()) {
        Runner *runner = m_idle.back();
        m_idle.pop_back();
        runner->job = id;
        runner->wake.notify_one();
        return;
    }
    if (m_alive < kMaxRunners) {
        // The list keeps each runner at a fixed address, which the new thread and the idle list
        // rely on while other runners are erased.
        Runner &runner = m_runners.emplace_back();
        runner.job = id;
        ++m_alive;
        runner.thread = std::thread([this, &runner] {
            RVThreadName::set("rv-timer");
            runnerMain(&runner);
        });
        return;
    }
    // All 16 runners are busy; the first to finish its task takes this id from the front.
    m_ready.push_back(id);
}

void RVTimerQueue::runnerMain(Runner *runner)
{
    std::unique_lock lock(m_lock);
    for (;;) {
        // Waiting ids are taken before the stop mark is looked at, so tasks already due are still
        // run at shutdown.
        if (!runner->job && !m_ready.empty()) {
            runner->job = m_ready.front();
            m_ready.pop_front();
        }
        if (runner->job) {
            const Id id = runner->job;
            runner->job = 0;
            lock.unlock();
            run(id);
            lock.lock();
            continue;
        }
        if (m_stop)
            break;
        m_idle.push_back(runner);
        const bool woken = runner->wake.wait_for(lock, m_idleEnd, [&] { return runner->job != 0 || m_stop; });
        // After a timeout or a stop the runner takes itself off the idle list, or dispatch() could
        // hand a task to a thread that has left. With a job in hand it goes round once more to run
        // it.
        if (!woken || (m_stop && !runner->job)) {
            const auto at = std::find(m_idle.begin(), m_idle.end(), runner);
            if (at != m_idle.end())
                m_idle.erase(at);
            if (!runner->job)
                break;
        }
    }
    --m_alive;
    runner->ended = true;
}

void RVTimerQueue::keepTime()
{
    std::unique_lock lock(m_lock);
    while (!m_stop) {
        if (m_schedule.empty()) {
            if (!m_changed.wait_for(lock, m_idleEnd, [this] { return m_stop || !m_schedule.empty(); }))
                break;
            continue;
        }
        const auto first = m_schedule.begin();
        const Clock::time_point due = first->first; // the entry may go while this waits
        if (due > Clock::now()) {
            // Whatever ends the wait, the loop starts over, since the first item may by now be
            // another one or be gone.
            m_changed.wait_until(lock, due);
            continue;
        }
        const Id id = first->second;
        m_schedule.erase(first);
        auto it = m_entries.find(id);
        if (it == m_entries.end())
            continue;
        it->second.inSchedule = false;
        // Set under the same lock that took the item off the schedule, so cancel() finds the task
        // either scheduled or running and cannot miss it.
        it->second.running = true;
        it->second.runner = std::thread::id();
        dispatch(id, lock);
    }
    m_keeperRunning = false;
}

void RVTimerQueue::run(Id id)
{
    std::shared_ptr<std::function<void()>> task;
    {
        std::lock_guard lock(m_lock);
        const auto it = m_entries.find(id);
        if (it == m_entries.end())
            return;
        if (!it->second.cancelled) {
            // The shared pointer keeps the function alive when the task cancels itself and its
            // entry is erased during the call.
            task = it->second.task;
            it->second.runner = std::this_thread::get_id();
        }
    }
    if (task) {
        try {
            (*task)();
        } catch (const std::exception &e) {
            RVLOG_ERROR(QStringLiteral("A timed task stopped: %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            RVLOG_ERROR(QStringLiteral("A timed task stopped"));
        }
        // After a self-cancel this is the last reference, so what the function holds is destroyed
        // here, without the lock.
        task.reset();
        // The next task of this thread starts with the process's own rights.
        if (RVThreadFSIdentity::mayChange()
            && !RVThreadFSIdentity::sameRights(RVThreadFSIdentity::current(), RVThreadFSIdentity::processOwn()))
            RVThreadFSIdentity::takeProcessOwn();
    }
    {
        std::lock_guard lock(m_lock);
        const auto it = m_entries.find(id);
        if (it != m_entries.end()) {
            Entry &entry = it->second;
            entry.running = false;
            entry.runner = std::thread::id();
            if (entry.cancelled) {
                // cancel() erases it
            } else if (entry.period.count() > 0 && !m_stop) {
                // Counted from the end of the run: a 1000 ms period with a 300 ms task gives
                // starts about 1300 ms apart.
                entry.due = Clock::now() + entry.period;
                schedule(id, entry);
            } else {
                m_entries.erase(it);
            }
        }
    }
    // Wakes cancel() calls waiting for this run to end as well as the keeper, which share the
    // condition.
    m_changed.notify_all();
}
