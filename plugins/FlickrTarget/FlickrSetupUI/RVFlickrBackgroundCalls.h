#pragma once
// The threads of the calls the set-up controllers make to the photo service. Each call runs on
// a thread of its own and hands its result to its context object (a controller) on the GUI
// thread. No thread outlives what it uses:
//
// - when the context is destroyed (a sheet closed during a sign-in), its calls are asked to
//   stop: their requests end at once, their results are dropped, and the window never waits;
// - when the application object goes away, every call still running is stopped and its thread
//   joined, before the library's and Qt's own globals are torn down.

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class RVFlickrBackgroundCalls {
public:
    // What a call's work is given: its stop flag, and the way back to the context.
    class Call {
    public:
        const std::atomic<bool> &stopFlag() const { return m_stop; }
        bool stopped() const { return m_stop.load(); }
        // Queues `deliver` to run on the context's thread, unless the call was stopped (the
        // context is gone or the application is ending): then it is dropped.
        void deliver(std::function<void()> deliver);

    private:
        friend class RVFlickrBackgroundCalls;
        QObject *m_context = nullptr;   // guarded by the set's lock; null once destroyed
        std::atomic<bool> m_stop{false};
        std::atomic<bool> m_finished{false};
    };

    // Runs `work` on a new thread for `context` (called on the GUI thread). False, and nothing
    // runs, when there is no application object.
    static bool start(QObject *context, std::function<void(Call &)> work);
    // Stops every call and waits for their threads (the application object's end).
    static void stopAll();
    // Calls whose threads have not ended yet.
    static int running();

private:
    struct Thread {
        std::shared_ptr<Call> call;
        std::thread thread;
    };

    void contextDestroyed(QObject *context);
    static void join(std::vector<Thread> &threads);

    static RVFlickrBackgroundCalls &instance();

    std::vector<Thread> m_threads;
    std::vector<QObject *> m_watched;
    bool m_exitHookAdded = false;
};
