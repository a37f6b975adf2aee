#pragma once
// Waits for a condition the way a user waits for what a program shows: looks again every few
// milliseconds, up to a generous time for a busy machine.

#include <QDeadlineTimer>

#include <chrono>
#include <functional>
#include <thread>

namespace TestSupport {

// True once `condition` holds; false when it still does not after `timeoutMs`.
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 20000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace TestSupport
