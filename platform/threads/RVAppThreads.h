#pragma once

#include <atomic>
#include <functional>
#include <memory>

// Threads that work for an application's windows (an account checked, a server's folder
// listed, a service asked) and must not outlive the application. Each runs with a stop flag;
// when the application object is destroyed every flag is raised and every thread joined,
// before Qt's and the libraries' own globals are torn down. The work is expected to end soon
// once its flag is up (requests made under RVHTTPTransfer::ThreadStopScope do). Threads that
// ended are joined when the next one starts.
class RVAppThreads
{
public:
    using StopFlag = std::shared_ptr<std::atomic<bool>>;
    using Work = std::function<void(const std::atomic<bool> &stop)>;

    // Runs `work` on a new thread with `stop` (a new flag when null) and answers the flag,
    // which the caller may raise earlier. Work that throws is logged and ends its thread.
    static StopFlag start(Work work, StopFlag stop = nullptr);
    // Raises every flag and waits for every thread (done when the application object goes).
    static void stopAll();
    // Threads that have not ended yet.
    static int running();
};
