/*
 * Collects inotify events for open files and turns them into a per-descriptor "changed" mark. The
 * background thread and the public calls all empty the same queue through drainLocked(), which
 * expects m_lock to be held and updates the shared maps. The thread keeps the queue short between
 * calls; answers don't depend on its timing, because watchFD(), probeFD() and unwatchFD() drain
 * first.
 */
#include "daemon/BackupPlan/FileTransfer/RVFileMonitor.h"
#include "platform/threads/RVThreadName.h"

#include "platform/logging/RVLogger.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {
constexpr uint32_t kWatchMask = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_CLOSE_WRITE;
}

RVFileMonitor::RVFileMonitor()
{
    m_queue = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_queue < 0) {
        RVLOG_ERROR(QStringLiteral("Unable to make the source-file event queue: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        return;
    }
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_thread = std::thread([this] {
        RVThreadName::set("rv-filemonitor");
        monitorThread();
    });
}

RVFileMonitor::~RVFileMonitor()
{
    // Set before the wake-up write, so the woken thread finds it true. The descriptors are closed
    // only after the join, since the thread polls both.
    m_stop = true;
    if (m_wake >= 0) {
        const uint64_t one = 1;
        (void)::write(m_wake, &one, sizeof one);
    }
    if (m_thread.joinable())
        m_thread.join();
    if (m_wake >= 0)
        ::close(m_wake);
    if (m_queue >= 0)
        ::close(m_queue);
}

bool RVFileMonitor::watchFD(int fd)
{
    if (fd < 0 || m_queue < 0)
        return false;
    std::lock_guard guard(m_lock);
    // Draining before the erase discards events left from an earlier use of this descriptor
    // number; later ones count.
    drainLocked();
    m_changed.erase(fd);
    // The magic link names the open file itself, whatever its path is now.
    const QByteArray link = QByteArray("/proc/self/fd/") + QByteArray::number(fd);
    // inotify gives one watch per inode: descriptors 7 and 9 open on the same file share a watch,
    // and one event marks both.
    const int watch = inotify_add_watch(m_queue, link.constData(), kWatchMask);
    if (watch < 0)
        return false;
    auto previous = m_watchOfFd.find(fd);
    if (previous != m_watchOfFd.end() && previous->second != watch)
        m_fdsOfWatch[previous->second].erase(fd);
    m_watchOfFd[fd] = watch;
    m_fdsOfWatch[watch].insert(fd);
    return true;
}

bool RVFileMonitor::probeFD(int fd)
{
    if (fd < 0)
        return false;
    std::lock_guard guard(m_lock);
    drainLocked();
    return m_changed.count(fd) != 0;
}

void RVFileMonitor::unwatchFD(int fd)
{
    if (fd < 0)
        return;
    std::lock_guard guard(m_lock);
    drainLocked();
    m_changed.erase(fd);
    auto it = m_watchOfFd.find(fd);
    if (it == m_watchOfFd.end())
        return;
    const int watch = it->second;
    m_watchOfFd.erase(it);
    auto &fds = m_fdsOfWatch[watch];
    fds.erase(fd);
    // The kernel watch goes only with its last descriptor; removing it sooner would blind the
    // others sharing it.
    if (fds.empty()) {
        m_fdsOfWatch.erase(watch);
        inotify_rm_watch(m_queue, watch);
    }
}

void RVFileMonitor::drainLocked()
{
    if (m_queue < 0)
        return;
    alignas(struct inotify_event) char buffer[16 * 1024];
    for (;;) {
        // The queue is non-blocking, so an empty one ends the loop instead of stalling with m_lock
        // held.
        const ssize_t n = ::read(m_queue, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t offset = 0; offset < n;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(struct inotify_event) + event->len);
            // An overflow event carries watch -1, so it can't be traced to particular descriptors.
            if (event->mask & IN_Q_OVERFLOW) {
                for (const auto &[fd, watch] : m_watchOfFd)
                    m_changed.insert(fd);
                continue;
            }
            if (event->mask & IN_IGNORED)
                continue;
            auto it = m_fdsOfWatch.find(event->wd);
            if (it == m_fdsOfWatch.end())
                continue;
            for (int fd : it->second)
                m_changed.insert(fd);
        }
    }
}

void RVFileMonitor::monitorThread()
{
    while (!m_stop) {
        struct pollfd fds[2] = {{m_queue, POLLIN, 0}, {m_wake, POLLIN, 0}};
        // Without the eventfd, the five-second timeout is what lets the loop notice m_stop.
        const int ready = ::poll(fds, m_wake >= 0 ? 2 : 1, 5000);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            std::lock_guard guard(m_lock);
            drainLocked();
        }
    }
}
