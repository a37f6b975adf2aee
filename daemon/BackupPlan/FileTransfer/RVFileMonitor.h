#pragma once
// Tells whether a source file changed while it was being copied. An upload opens its source
// (O_PATH is enough), registers the descriptor with watchFD(), asks probeFD() at every
// progress call and at the end, and calls unwatchFD() before closing it. Changes are seen
// through inotify: writes, attribute changes (which include the link count dropping on
// unlink), moves and deletion of the file itself. A lost event queue marks every watched
// descriptor changed.
//
// One monitor serves every plan; its thread drains the queue, and probeFD() drains it too
// before it answers, so a change made before the probe is never missed.

#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>

class RVFileMonitor {
public:
    RVFileMonitor();
    ~RVFileMonitor();
    RVFileMonitor(const RVFileMonitor &) = delete;
    RVFileMonitor &operator=(const RVFileMonitor &) = delete;

    // False for -1, when the monitor has no event queue, or when the watch cannot be set.
    bool watchFD(int fd);
    // True when a change was seen since the descriptor was registered; false for -1.
    bool probeFD(int fd);
    void unwatchFD(int fd);

private:
    void monitorThread();
    void drainLocked();

    int m_queue = -1;
    int m_wake = -1;
    std::mutex m_lock;
    std::map<int, int> m_watchOfFd;          // descriptor -> watch
    std::map<int, std::set<int>> m_fdsOfWatch; // watch -> descriptors
    std::set<int> m_changed;                 // descriptors that saw a change
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
