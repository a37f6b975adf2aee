#pragma once
// The process-local notification centre ("DeviceConnected", "Paused", ...).
//
// Posting is synchronous: every matching observer is called on the posting thread before
// postNotification returns. Observers are filtered by name and by sender; an empty name or a
// null sender matches any. An observer may be removed at any time, also from inside a
// callback or while another thread is posting: once removeObserver returns, the observer is
// not called again, and no call of it is still running on another thread.

#include "platform/notifications/RVNotification.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class RVNotificationCenter {
public:
    using Token = std::uint64_t;
    using Callback = std::function<void(const RVNotification &)>;

    RVNotificationCenter();
    ~RVNotificationCenter();
    RVNotificationCenter(const RVNotificationCenter &) = delete;
    RVNotificationCenter &operator=(const RVNotificationCenter &) = delete;

    // The centre of the process; lives until the process ends.
    static RVNotificationCenter &defaultCenter();

    // Registers `callback` for notifications called `name` (empty: any) posted by `sender`
    // (null: any). Answers a token for removeObserver (never 0).
    Token addObserver(const QString &name, const void *sender, Callback callback);

    // Removes the observer; unknown tokens are ignored. Waits until calls of this observer
    // running on other threads have ended; a call from inside the observer's own callback
    // returns at once.
    void removeObserver(Token token);

    // Calls each matching observer in registration order. Exceptions thrown by an observer
    // are caught and logged.
    void postNotification(const QString &name, const void *sender, const QVariantMap &userInfo = {});
    void postNotification(const RVNotification &notification);

private:
    struct Observer;
    bool runningOnOtherThreads(const Observer &observer) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_callEnded;
    std::vector<std::shared_ptr<Observer>> m_observers;
    Token m_nextToken = 1;
};
