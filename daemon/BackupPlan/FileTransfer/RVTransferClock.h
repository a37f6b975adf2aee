#pragma once
// The time the transfer thread sees: ticks of 1/60 s for its pacing, the wall-clock date for
// failure times, and its sleeps. The system clock is the default; tests give one whose time
// moves only when asked, so retry delays of minutes pass at once.

#include <QDateTime>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class RVTransferClock {
public:
    virtual ~RVTransferClock() = default;

    // Ticks of 1/60 s since an arbitrary origin; never goes back.
    virtual int64_t ticks() = 0;
    // The current date (UTC).
    virtual QDateTime now() = 0;
    // Waits about `duration`.
    virtual void sleep(std::chrono::milliseconds duration) = 0;
    // Waits about `duration`, or less once `woken` holds after a notification of `wake`;
    // `lock` holds the mutex that guards what `woken` reads. The system clock waits on `wake`;
    // a clock whose time moves only when asked just sleeps.
    virtual void waitFor(std::chrono::milliseconds duration, std::condition_variable &wake,
                         std::unique_lock<std::mutex> &lock, const std::function<bool()> &woken)
    {
        (void)wake;
        if (woken())
            return;
        lock.unlock();
        sleep(duration);
        lock.lock();
    }

    static std::shared_ptr<RVTransferClock> systemClock();
};
