/*
 * Keeps a process-wide list of callbacks by token and calls each of them with the descriptor of a
 * folder that was just opened.
 */
#include "platform/fsevents/RVOwnWriteFolders.h"

#include <atomic>
#include <map>
#include <mutex>

namespace {

struct Registry {
    std::mutex mutex;
    std::map<int, RVOwnWriteFolders::Listener> listeners;
    int nextToken = 1;
    std::atomic<int> count{0};
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

int RVOwnWriteFolders::addListener(Listener listener)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const int token = r.nextToken++;
    r.listeners.emplace(token, std::move(listener));
    r.count = int(r.listeners.size());
    return token;
}

void RVOwnWriteFolders::removeListener(int token)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.listeners.erase(token);
    r.count = int(r.listeners.size());
}

void RVOwnWriteFolders::folderOpened(int folderFd)
{
    // The counter spares the lock when nobody listens.
    Registry &r = registry();
    if (folderFd < 0 || r.count.load(std::memory_order_relaxed) == 0)
        return;
    // Held during the calls, so a listener must not add or remove listeners: the mutex is not
    // recursive and would deadlock.
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto &[token, listener] : r.listeners)
        listener(folderFd);
}
