#pragma once
// The calls the set-up controllers make to the photo service. Each call runs on a thread of
// its own (RVAppThreads: stopped and joined when the application object goes away) and hands
// its result to its context object (a controller) on the GUI thread. When the context is
// destroyed (a sheet closed during a sign-in), its calls are asked to stop: their requests end
// at once, their results are dropped, and the window never waits.

#include "platform/threads/RVAppThreads.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class RVFlickrBackgroundCalls {
public:
    // What a call's work is given: its stop flag, and the way back to the context.
    class Call {
    public:
        const std::atomic<bool> &stopFlag() const { return *m_stop; }
        bool stopped() const { return m_stop->load(); }
        // Queues `deliver` to run on the context's thread, unless the call was stopped (the
        // context is gone or the application is ending): then it is dropped.
        void deliver(std::function<void()> deliver);

    private:
        friend class RVFlickrBackgroundCalls;
        QObject *m_context = nullptr;   // guarded by the set's lock; null once destroyed
        RVAppThreads::StopFlag m_stop = std::make_shared<std::atomic<bool>>(false);
        std::atomic<bool> m_finished{false};
    };

    // Runs `work` on a new thread for `context` (called on the GUI thread). False, and nothing
    // runs, when there is no application object.
    static bool start(QObject *context, std::function<void(Call &)> work);
    // Calls whose threads have not ended yet.
    static int running();

private:
    void contextDestroyed(QObject *context);

    static RVFlickrBackgroundCalls &instance();

    std::vector<std::shared_ptr<Call>> m_calls;
    std::vector<QObject *> m_watched;
};
