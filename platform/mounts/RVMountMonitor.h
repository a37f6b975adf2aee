#pragma once
// Watches the process's mount table and tells observers about volumes that appear,
// disappear or move.
//
// /proc/self/mountinfo is watched with poll() on a thread of the monitor's own, started by
// the first observer. Observers are called on that thread, in registration order, and may
// be removed at any time (also from inside a callback); once removeObserver returns no call
// of the observer is still running on another thread.

#include "platform/mounts/RVMountEvent.h"
#include "platform/notifications/RVNotificationCenter.h"

#include <QList>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class RVMountMonitor {
public:
    using Token = RVNotificationCenter::Token;
    using Callback = std::function<void(const RVMountEvent &)>;

    // The monitor of the process; lives until the process ends.
    static RVMountMonitor &sharedInstance();

    RVMountMonitor();
    ~RVMountMonitor();   // stops the watching thread
    RVMountMonitor(const RVMountMonitor &) = delete;
    RVMountMonitor &operator=(const RVMountMonitor &) = delete;

    Token addObserver(Callback callback);
    void removeObserver(Token token);

    // The mount table as last seen (read now when the monitor is not watching yet).
    QList<RVVolumeInfo> volumes();
    // The volume holding `path`; false when none.
    bool volumeForPath(const QString &path, RVVolumeInfo *volume);

    // The events that turn table `before` into table `after`.
    static QList<RVMountEvent> difference(const QList<RVVolumeInfo> &before, const QList<RVVolumeInfo> &after);

private:
    void startLocked();
    void run(int mountinfoFd);
    QList<RVVolumeInfo> readTable(int fd);

    RVNotificationCenter m_center;
    std::mutex m_mutex;
    QList<RVVolumeInfo> m_table;
    bool m_haveTable = false;
    std::thread m_thread;
    int m_wakeFd = -1;
    std::atomic<bool> m_stop{false};
};
