/*
 * Delivers notifications to registered callbacks on the posting thread, while letting other
 * threads add and remove observers. A post copies the matching observers under the mutex and then
 * calls them without it, so callbacks may post, add or remove in turn. The observer list, each
 * removed flag and each callingThreads list are guarded by that one mutex. Removal and posting
 * meet in those last two: a post records its thread before a call, and removeObserver waits until
 * no other thread is recorded.
 */
#include "platform/notifications/RVNotificationCenter.h"

#include "platform/logging/RVLogger.h"

#include <algorithm>
#include <exception>
#include <thread>

struct RVNotificationCenter::Observer {
    Token token = 0;
    QString name;
    const void *sender = nullptr;
    Callback callback;
    bool removed = false;
    // Threads on which a call of this observer is running (one entry per running call).
    std::vector<std::thread::id> callingThreads;
};

RVNotificationCenter::RVNotificationCenter() = default;
RVNotificationCenter::~RVNotificationCenter() = default;

RVNotificationCenter &RVNotificationCenter::defaultCenter()
{
    // Never destroyed: observers may still be removed by objects torn down at exit.
    static RVNotificationCenter *center = new RVNotificationCenter;
    return *center;
}

RVNotificationCenter::Token RVNotificationCenter::addObserver(const QString &name, const void *sender, Callback callback)
{
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->sender = sender;
    observer->callback = std::move(callback);
    std::lock_guard<std::mutex> lock(m_mutex);
    observer->token = m_nextToken++;
    m_observers.push_back(observer);
    return observer->token;
}

// The caller must hold m_mutex, since callingThreads changes with each call.
bool RVNotificationCenter::runningOnOtherThreads(const Observer &observer) const
{
    const auto self = std::this_thread::get_id();
    return std::any_of(observer.callingThreads.begin(), observer.callingThreads.end(),
                       [self](const std::thread::id &id) { return id != self; });
}

// Because this can block, the caller must not hold a lock that a running callback of this observer
// needs in order to finish.
void RVNotificationCenter::removeObserver(Token token)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_observers.begin(), m_observers.end(),
                           [token](const std::shared_ptr<Observer> &o) { return o->token == token; });
    if (it == m_observers.end())
        return;
    // This copy keeps the observer alive through the wait, after the list has given up its own.
    std::shared_ptr<Observer> observer = *it;
    m_observers.erase(it);
    observer->removed = true;
    m_callEnded.wait(lock, [&] { return !runningOnOtherThreads(*observer); });
}

void RVNotificationCenter::postNotification(const QString &name, const void *sender, const QVariantMap &userInfo)
{
    postNotification(RVNotification{name, sender, userInfo});
}

void RVNotificationCenter::postNotification(const RVNotification &notification)
{
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto &observer : m_observers) {
            if (!observer->name.isEmpty() && observer->name != notification.name)
                continue;
            if (observer->sender && observer->sender != notification.sender)
                continue;
            // Observers added after this copy is made don't receive the current notification.
            matching.push_back(observer);
        }
    }
    const auto self = std::this_thread::get_id();
    for (const auto &observer : matching) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The check and the recording of the thread share one lock. A concurrent removal
            // therefore either is seen here or finds this thread recorded and waits for it.
            if (observer->removed)
                continue;
            observer->callingThreads.push_back(self);
        }
        try {
            observer->callback(notification);
        } catch (const std::exception &e) {
            RVLOG_ERROR(QStringLiteral("Observer of notification %1 raised: %2").arg(notification.name, QString::fromUtf8(e.what())));
        } catch (...) {
            RVLOG_ERROR(QStringLiteral("Observer of notification %1 raised an unknown exception").arg(notification.name));
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto &threads = observer->callingThreads;
            // Erases a single entry, not all equal ones: if the callback posted again and was
            // re-entered, the outer call on this thread is still running.
            threads.erase(std::find(threads.begin(), threads.end(), self));
        }
        // One condition variable serves all observers, so every waiter is woken and checks its
        // own.
        m_callEnded.notify_all();
    }
}
