#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

// Timed work of many owners on few threads, so that an owner with nothing to do holds none:
// one thread keeps the time (started with the first task, ended once none is left) and hands
// each task, when it is due, to one of at most kMaxRunners runner threads, which are started as
// work comes due and end after a while without any. The runner that became idle last gets the
// next task, so that runners beyond what the work needs end. A runner gives each task the process's own
// file-system identity and takes it back after the task, whatever the task did with it.
//
// A repeating task never runs beside itself: its next run is due a period after its last one
// ended. cancel() returns once the task is not running and will never run again (called from
// the task itself, it returns at once and the task is not run again).
class RVTimerQueue {
public:
    using Id = uint64_t;
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxRunners = 16;

    // `idleEnd`: how long the time keeper stays without a task, and a runner without work.
    explicit RVTimerQueue(std::chrono::milliseconds idleEnd = std::chrono::seconds(30));
    // Waits for the tasks under way; those not due yet never run.
    ~RVTimerQueue();
    RVTimerQueue(const RVTimerQueue &) = delete;
    RVTimerQueue &operator=(const RVTimerQueue &) = delete;

    // The process's queue.
    static RVTimerQueue &shared();

    // Runs `task` every `period` (first after `period`, or at once with `now`).
    Id every(std::chrono::milliseconds period, std::function<void()> task, bool now = false);
    // Runs `task` once after `delay`.
    Id once(std::chrono::milliseconds delay, std::function<void()> task);
    void cancel(Id id);

    // Threads held now (the time keeper and the runners), for inspection.
    int threadCount() const;

private:
    struct Entry {
        std::shared_ptr<std::function<void()>> task;
        std::chrono::milliseconds period{0}; // 0: once
        Clock::time_point due;
        std::multimap<Clock::time_point, uint64_t>::iterator scheduled; // valid while inSchedule
        bool inSchedule = false;
        bool running = false;   // handed to a runner and not over
        bool cancelled = false;
        std::thread::id runner;
    };

    struct Runner {
        std::thread thread;
        std::condition_variable wake;
        Id job = 0; // handed to it, not taken yet
        bool ended = false;
    };

    Id add(std::chrono::milliseconds delay, std::chrono::milliseconds period, std::function<void()> task);
    void keepTime();
    // Hands a due task to a runner (the last idle one, else a new one, else the first free).
    void dispatch(Id id, std::unique_lock<std::mutex> &lock);
    void runnerMain(Runner *runner);
    void run(Id id);
    // Puts the entry in the schedule at its due time and starts the time keeper when none runs.
    void schedule(Id id, Entry &entry);

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::unordered_map<Id, Entry> m_entries;
    std::multimap<Clock::time_point, Id> m_schedule;
    const std::chrono::milliseconds m_idleEnd;
    Id m_nextId = 1;
    bool m_stop = false;
    bool m_keeperRunning = false;
    std::thread m_keeper;
    std::list<Runner> m_runners;   // alive or ended and not joined yet
    std::vector<Runner *> m_idle;  // waiting for a task, the last one to become idle at the end
    std::deque<Id> m_ready;        // due, waiting for a runner
    int m_alive = 0;
};
