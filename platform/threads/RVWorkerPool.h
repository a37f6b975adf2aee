#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Helper threads kept from one run of a job to the next, for jobs too short to pay for starting
// threads each time. A run hands one function to some of them while the calling thread works
// too, and returns once every one of them is done. A thread is started the first time a run
// needs it and lives as long as the pool, all of its life inside the context the pool was given
// (rights, priority). One run at a time; never run or destroyed from one of its own threads.
class RVWorkerPool
{
public:
    using Scope = std::function<void(const std::function<void()> &body)>;

    explicit RVWorkerPool(Scope scope = nullptr);
    ~RVWorkerPool();
    RVWorkerPool(const RVWorkerPool &) = delete;
    RVWorkerPool &operator=(const RVWorkerPool &) = delete;

    // Runs `helper` on up to `helpers` pool threads (fewer when no more can be had) while the
    // calling thread runs `own`, and returns once all of them have returned. What `helper`
    // throws is logged and ends only that thread's part; what `own` throws is thrown again
    // once the helpers are done.
    void runAlongside(size_t helpers, const std::function<void()> &helper, const std::function<void()> &own);

    // Threads that can take part in a run.
    size_t threadCount() const;

private:
    void threadMain();
    void serve();
    void leave();

    Scope m_scope;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::vector<std::thread> m_threads;
    size_t m_alive = 0;   // threads that take parts (started and not gone)
    size_t m_wanted = 0;  // parts of the current run
    size_t m_taken = 0;   // of which taken
    size_t m_running = 0; // of which not over
    const std::function<void()> *m_job = nullptr;
    bool m_stop = false;
};
