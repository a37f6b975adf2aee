/*
 * Keeps the last seen mount table and reports how each new one differs from it. addObserver()
 * registers the callback and has startLocked() read a first table and start the thread, unless one
 * was started before. There run() sleeps in poll(), reads the changed table, swaps it into m_table
 * under m_mutex and posts the events from difference() after letting the mutex go, so a callback
 * may call volumes() without a deadlock. The destructor ends the thread through m_stop and an
 * eventfd.
 */
#include "platform/mounts/RVMountMonitor.h"
#include "platform/threads/RVThreadName.h"

#include "platform/logging/RVLogger.h"
#include "platform/mounts/RVMountTable.h"

#include <QHash>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

const QString kMountEvent = QStringLiteral("RVMountEvent");

// Reads from offset 0 with pread(), so the one descriptor that is being polled can be read afresh
// after every change. An error other than EINTR ends the reading with what was gathered so far.
QByteArray readWhole(int fd)
{
    QByteArray data;
    char buffer[16384];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, static_cast<int>(n));
        offset += n;
    }
    return data;
}

} // namespace

RVMountMonitor &RVMountMonitor::sharedInstance()
{
    // Allocated and never deleted, so its thread and observers are not torn down while other
    // static objects are being destroyed.
    static RVMountMonitor *monitor = new RVMountMonitor;
    return *monitor;
}

RVMountMonitor::RVMountMonitor() = default;

RVMountMonitor::~RVMountMonitor()
{
    // The flag is set before the write, so the woken thread finds it. The eventfd is closed only
    // after the join, because the thread polls it until then.
    m_stop = true;
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        (void)!write(m_wakeFd, &one, sizeof one);
    }
    if (m_thread.joinable())
        m_thread.join();
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

RVMountMonitor::Token RVMountMonitor::addObserver(Callback callback)
{
    // Registered before the watch starts, so the first observer misses no change that follows the
    // first table.
    const Token token = m_center.addObserver(kMountEvent, nullptr, [callback = std::move(callback)](const RVNotification &n) {
        callback(n.userInfo.value(QStringLiteral("event")).value<RVMountEvent>());
    });
    std::lock_guard<std::mutex> lock(m_mutex);
    startLocked();
    return token;
}

void RVMountMonitor::removeObserver(Token token)
{
    m_center.removeObserver(token);
}

QList<RVVolumeInfo> RVMountMonitor::volumes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_haveTable || !m_thread.joinable())
        return RVMountTable::current();
    return m_table;
}

bool RVMountMonitor::volumeForPath(const QString &path, RVVolumeInfo *volume)
{
    return RVMountTable::volumeForPath(volumes(), path, volume);
}

QList<RVVolumeInfo> RVMountMonitor::readTable(int fd)
{
    QList<RVVolumeInfo> table = RVMountTable::parse(readWhole(fd));
    QHash<int, RVVolumeInfo> known;
    {
        // Copied under the lock, so that describe() below runs without holding up callers of
        // volumes().
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const RVVolumeInfo &volume : m_table)
            known.insert(volume.mountId, volume);
    }
    for (RVVolumeInfo &volume : table) {
        const auto it = known.constFind(volume.mountId);
        // The kernel may give a freed mount ID to another mount, so the device numbers must match
        // too before the disk kind, UUID and label are carried over.
        if (it != known.constEnd() && it->devMajor == volume.devMajor && it->devMinor == volume.devMinor) {
            volume.diskKind = it->diskKind;
            volume.uuid = it->uuid;
            volume.label = it->label;
        } else {
            RVMountTable::describe(volume);
        }
    }
    return table;
}

void RVMountMonitor::startLocked()
{
    // When the table could not be opened no thread exists, so the next addObserver() tries again.
    if (m_thread.joinable())
        return;
    const int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        RVLOG_ERROR(QStringLiteral("Unable to watch the mount table: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        return;
    }
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The first table is read before returning, so that every later change is reported.
    QList<RVVolumeInfo> table = RVMountTable::parse(readWhole(fd));
    for (RVVolumeInfo &volume : table)
        RVMountTable::describe(volume);
    m_table = table;
    m_haveTable = true;
    // The descriptor now belongs to run(), which closes it when its loop ends.
    m_thread = std::thread([this, fd] {
        RVThreadName::set("rv-mounts");
        run(fd);
    });
}

void RVMountMonitor::run(int fd)
{
    while (!m_stop) {
        // The kernel signals a changed mount table as POLLPRI and POLLERR, so POLLERR is no
        // failure here. The timeout of -1 waits without end; the eventfd is what interrupts it.
        pollfd fds[2] = {{fd, POLLPRI | POLLERR, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            RVLOG_ERROR(QStringLiteral("Watching the mount table failed: %1").arg(QString::fromLocal8Bit(strerror(errno))));
            break;
        }
        if (m_stop || (fds[1].revents & POLLIN))
            break;
        if (!(fds[0].revents & (POLLPRI | POLLERR)))
            continue;
        // Called before the lock below is taken: readTable() locks m_mutex itself, and the mutex
        // is not recursive.
        const QList<RVVolumeInfo> after = readTable(fd);
        QList<RVVolumeInfo> before;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            before = m_table;
            m_table = after;
        }
        for (const RVMountEvent &event : difference(before, after)) {
            QVariantMap info;
            info.insert(QStringLiteral("event"), QVariant::fromValue(event));
            m_center.postNotification(kMountEvent, this, info);
        }
    }
    close(fd);
}

// Mounts are matched by mount ID first: the same ID at another mount point is a move. What is left
// on both sides is then paired by identity().
QList<RVMountEvent> RVMountMonitor::difference(const QList<RVVolumeInfo> &before, const QList<RVVolumeInfo> &after)
{
    QHash<int, RVVolumeInfo> old;
    for (const RVVolumeInfo &volume : before)
        old.insert(volume.mountId, volume);
    QSet<int> present;
    QList<RVMountEvent> moved;
    QList<RVVolumeInfo> appeared;
    for (const RVVolumeInfo &volume : after) {
        present.insert(volume.mountId);
        const auto it = old.constFind(volume.mountId);
        if (it == old.constEnd())
            appeared.append(volume);
        else if (it->mountPoint != volume.mountPoint)
            moved.append({RVMountEvent::Type::Moved, volume, *it});
    }
    QList<RVVolumeInfo> gone;
    for (const RVVolumeInfo &volume : before)
        if (!present.contains(volume.mountId))
            gone.append(volume);

    // The same file system unmounted at one place and mounted at another: a move.
    QList<RVMountEvent> events;
    // If mount 40 at /media/a is gone and mount 52 with the same identity is new at /media/b, one
    // Moved event replaces the two. The partner leaves `appeared`, so it is neither paired twice
    // nor reported again. At an unchanged mount point nothing is paired: a Disappeared and an
    // Appeared result.
    for (const RVVolumeInfo &volume : gone) {
        bool paired = false;
        for (int i = 0; i < appeared.size(); ++i) {
            if (appeared[i].identity() == volume.identity() && appeared[i].mountPoint != volume.mountPoint) {
                moved.append({RVMountEvent::Type::Moved, appeared[i], volume});
                appeared.removeAt(i);
                paired = true;
                break;
            }
        }
        if (!paired)
            events.append({RVMountEvent::Type::Disappeared, volume, {}});
    }
    // Departures come first, then moves, then arrivals, so an observer hears that a volume has
    // left a mount point before it hears of a new one there.
    events.append(moved);
    for (const RVVolumeInfo &volume : appeared)
        events.append({RVMountEvent::Type::Appeared, volume, {}});
    return events;
}
