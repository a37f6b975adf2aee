#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One thread kept for tasks handed to it one after the other, for work that must go on beside
// its caller and comes too often to pay for a thread each time. Tasks run in the order they were
// posted, all inside the context the thread was given (rights, priority). What a task throws is
// logged and ends only that task. The thread is started with the first task and ends once no
// task came for kIdleEnd; the next task starts another. Never posted to, waited on or destroyed
// from its own thread.
class RVTaskThread
{
public:
    using Scope = std::function<void(const std::function<void()> &body)>;

    static constexpr std::chrono::milliseconds kIdleEnd{10000};

    explicit RVTaskThread(Scope scope = nullptr, std::chrono::milliseconds idleEnd = kIdleEnd);
    // Runs the tasks still queued, then ends the thread.
    ~RVTaskThread();
    RVTaskThread(const RVTaskThread &) = delete;
    RVTaskThread &operator=(const RVTaskThread &) = delete;

    // Queues `task`; false, and the task not taken, when no thread can be had for it.
    bool post(std::function<void()> task);
    // True when no task is queued or running.
    bool idle() const;
    // Returns once every task posted so far is over (tasks a thread that could not enter its
    // scope left behind run here).
    void waitIdle();
    // Whether a thread is there (for inspection).
    bool hasThread() const;

private:
    void threadMain();
    // True when it ended by itself (idle, or stopped with nothing left).
    bool serve();
    static void runTask(const std::function<void()> &task);

    Scope m_scope;
    const std::chrono::milliseconds m_idleEnd;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::function<void()>> m_tasks;
    bool m_running = false; // a task taken from the queue is not over
    bool m_stop = false;
    bool m_gone = false; // no thread to be had, or it has left (its scope failed)
    bool m_ended = false; // the thread ended, idle: the next task starts another
    std::thread m_thread;
};
