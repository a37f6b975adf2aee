/*
 * Runs work on separate threads and keeps a record of each until it is joined. start() registers
 * the thread under the lock and collects those that have finished, while stopAll() raises the
 * flags and takes the whole list. Both join after letting the lock go, so work that itself calls
 * start() or running() can still get through.
 */
#include "platform/threads/RVAppThreads.h"

#include "platform/logging/RVLogger.h"

#include <QCoreApplication>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Tracked {
    RVAppThreads::StopFlag stop;
    // Set as the thread's last step, so joining a thread marked finished waits only for its exit.
    std::shared_ptr<std::atomic<bool>> finished;
    std::thread thread;
};

struct State {
    std::mutex lock;
    std::vector<Tracked> threads;
    bool hookAdded = false;
};

// Never destroyed: a thread may still take the lock while the process ends.
State &state()
{
    static auto *s = new State;
    return *s;
}

void join(std::vector<Tracked> &threads)
{
    for (Tracked &t : threads)
        if (t.thread.joinable())
            t.thread.join();
    threads.clear();
}

} // namespace

RVAppThreads::StopFlag RVAppThreads::start(Work work, StopFlag stop)
{
    if (!stop)
        stop = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    State &s = state();
    std::vector<Tracked> ended;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Without an application object no hook is added; the next start() that finds one adds it.
        if (!s.hookAdded && QCoreApplication::instance()) {
            // Runs while the application object is destroyed; a later one adds it again.
            qAddPostRoutine(&RVAppThreads::stopAll);
            s.hookAdded = true;
        }
        // Threads still running move to the front in their old order, and the finished tail is
        // moved out for joining.
        const auto done = std::stable_partition(s.threads.begin(), s.threads.end(),
                                                [](const Tracked &t) { return !t.finished->load(); });
        std::move(done, s.threads.end(), std::back_inserter(ended));
        s.threads.erase(done, s.threads.end());
        std::thread thread([work = std::move(work), stop, finished] {
            // An exception leaving a thread's function would terminate the process, so everything
            // is caught here and the finished mark is still reached.
            try {
                work(*stop);
            } catch (const std::exception &e) {
                RVLOG_ERROR(QStringLiteral("Background work failed: %1").arg(QString::fromUtf8(e.what())));
            } catch (...) {
                RVLOG_ERROR(QStringLiteral("Background work failed"));
            }
            finished->store(true);
        });
        s.threads.push_back({stop, finished, std::move(thread)});
    }
    join(ended);
    return stop;
}

void RVAppThreads::stopAll()
{
    State &s = state();
    std::vector<Tracked> all;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // All flags go up before the first join, so the threads wind down side by side and not one
        // after another.
        for (Tracked &t : s.threads)
            t.stop->store(true);
        all.swap(s.threads);
        s.hookAdded = false;
    }
    join(all);
}

int RVAppThreads::running()
{
    State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return int(std::count_if(s.threads.begin(), s.threads.end(), [](const Tracked &t) { return !t.finished->load(); }));
}
