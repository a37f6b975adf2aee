/*
 * Turns queued inotify events into changed folders: readEvents finds the folder of an event by its
 * watch descriptor, converts the mask into change bits and passes both to the shared change set
 * through report. m_paths and m_watches are the two directions of one mapping, so code that
 * changes one has to keep the other in step. open must succeed before roots are added, because the
 * watches are made on its descriptor. Unfinished renames wait in m_pendingMoves until readEvents
 * pairs them or the owner calls expirePendingMoves, which nothing here does by itself.
 */
#include "platform/fsevents/RVInotifyTree.h"

#include "platform/fsevents/RVFSChangeBits.h"
#include "platform/logging/RVLogger.h"
#include "platform/files/RVFileName.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// IN_ONLYDIR and IN_DONT_FOLLOW make the kernel refuse files and links, so a listed folder that is
// replaced by a link before it is watched gets no watch. IN_EXCL_UNLINK ends the events of items
// that are unlinked but still open.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                IN_EXCL_UNLINK;
// How long the first half of a rename waits for the second before it counts as moved out.
constexpr auto kMoveGrace = std::chrono::milliseconds(50);

QString childPath(const QString &folder, const char *name)
{
    const QString child = RVFileName::decode(name);
    // The root folder already ends in a slash, so "/" and "etc" give "/etc" and not "//etc".
    return folder == QLatin1String("/") ? QLatin1Char('/') + child : folder + QLatin1Char('/') + child;
}

bool isUnder(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    // The character after the prefix must be a slash: /a/bc starts with /a/b but has a "c" at
    // index 4, so it is not under it. Equality is tested first, which keeps that index inside the
    // path.
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

} // namespace

RVInotifyTree::RVInotifyTree(RVChangedFolderSet &changes, std::atomic<bool> &dropped,
                             std::function<bool(const QString &)> accept)
    : m_changes(changes), m_dropped(dropped), m_accept(std::move(accept))
{
}

RVInotifyTree::~RVInotifyTree()
{
    // Closing the instance also frees its watches in the kernel, so they are not removed one by
    // one.
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RVInotifyTree::open()
{
    if (m_fd >= 0)
        return true;
    // Non-blocking, because readEvents reads until EAGAIN tells it that the queue is empty.
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return m_fd >= 0;
}

bool RVInotifyTree::underRoot(const QString &path) const
{
    for (const QString &root : m_roots)
        if (isUnder(path, root))
            return true;
    return false;
}

void RVInotifyTree::addRoot(const QString &root)
{
    if (!m_roots.contains(root))
        m_roots.append(root);
    // Nothing is reported, as these folders are not new. For a folder that is already watched the
    // kernel returns the same descriptor, so the maps stay as they are.
    watchTree(root, false);
}

void RVInotifyTree::removeRoot(const QString &root)
{
    // The root leaves the list first, so that underRoot below answers for the remaining roots.
    // With roots /a and /a/b, removing /a drops /a/x but keeps /a/b/c.
    if (!m_roots.removeOne(root))
        return;
    // Collected first, since removing entries during the loop would invalidate its iterator.
    QList<QString> gone;
    for (auto it = m_watches.cbegin(); it != m_watches.cend(); ++it)
        if (isUnder(it.key(), root) && !underRoot(it.key()))
            gone.append(it.key());
    for (const QString &folder : gone) {
        const int wd = m_watches.take(folder);
        m_paths.remove(wd);
        inotify_rm_watch(m_fd, wd);
    }
}

void RVInotifyTree::addMountedTree(const QString &folder)
{
    if (underRoot(folder))
        watchTree(folder, true);
}

int RVInotifyTree::watchOne(const QString &folder)
{
    const int wd = inotify_add_watch(m_fd, RVFileName::encode(folder).constData(), kWatchMask);
    if (wd < 0) {
        if (errno == ENOSPC) {
            // Out of watches: changes below this folder would go unseen.
            m_dropped = true;
            if (!m_warnedNoRoom) {
                m_warnedNoRoom = true;
                RVLOG_WARN(QStringLiteral("No more inotify watches (fs.inotify.max_user_watches); changes below %1 "
                                          "are not seen")
                               .arg(folder));
            }
        }
        return -1;
    }
    // A folder deleted and made again at the same path gets a new descriptor. The old one is
    // forgotten here, so that its late events are not taken for events of the new folder.
    const auto old = m_watches.constFind(folder);
    if (old != m_watches.constEnd() && *old != wd)
        m_paths.remove(*old);
    m_paths.insert(wd, folder);
    m_watches.insert(folder, wd);
    return wd;
}

void RVInotifyTree::watchTree(const QString &top, bool reportFolders)
{
    // An explicit stack keeps deep trees from using up the call stack. A folder that is not
    // accepted or cannot be watched is never listed, which leaves out everything below it too.
    QStringList stack{top};
    while (!stack.isEmpty()) {
        const QString folder = stack.takeLast();
        if (!m_accept(folder))
            continue;
        // Watch before listing: what appears afterwards raises events, what was there is listed.
        if (watchOne(folder) < 0)
            continue;
        if (reportFolders)
            report(folder, RVFSChangeBits::DirectoryCreated);
        const int dfd = ::open(RVFileName::encode(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dfd < 0)
            continue;
        // On success the DIR owns dfd and closedir closes it; only after a failure is it closed by
        // hand.
        DIR *dir = fdopendir(dfd);
        if (!dir) {
            ::close(dfd);
            continue;
        }
        while (dirent *entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            bool isDir = entry->d_type == DT_DIR;
            // Some file systems leave d_type unknown, so the entry is looked up. Links are not
            // followed and therefore do not count as folders.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                isDir = fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (isDir)
                stack.append(childPath(folder, entry->d_name));
        }
        closedir(dir);
    }
}

// removeWatches is false for a deleted folder, whose watches the kernel drops itself, and true for
// one that lives on elsewhere and would go on sending events.
void RVInotifyTree::forgetTree(const QString &folder, bool removeWatches)
{
    QList<QString> gone;
    for (auto it = m_watches.cbegin(); it != m_watches.cend(); ++it)
        if (isUnder(it.key(), folder))
            gone.append(it.key());
    for (const QString &path : gone) {
        const int wd = m_watches.take(path);
        m_paths.remove(wd);
        if (removeWatches)
            inotify_rm_watch(m_fd, wd);
    }
}

void RVInotifyTree::renameTree(const QString &from, const QString &to)
{
    if (!m_accept(to) || !underRoot(to)) {
        forgetTree(from, true);
        return;
    }
    QList<QPair<QString, int>> moved;
    for (auto it = m_watches.cbegin(); it != m_watches.cend(); ++it)
        if (isUnder(it.key(), from))
            moved.append({it.key(), it.value()});
    if (moved.isEmpty()) {
        // It was not watched (it lay in an ignored folder): watch it now.
        watchTree(to, true);
        return;
    }
    // All old keys go before the new ones are added, so that no new entry is removed again. The
    // descriptors stay valid, because a watch follows the folder and not its name.
    for (const auto &[path, wd] : moved)
        m_watches.remove(path);
    for (const auto &[path, wd] : moved) {
        // Moving /a/b to /a/c turns /a/b/d into "/a/c" + "/d"; for the folder itself the rest is
        // empty.
        const QString renamed = to + path.mid(from.size());
        m_watches.insert(renamed, wd);
        m_paths.insert(wd, renamed);
    }
}

void RVInotifyTree::report(const QString &folder, quint32 events)
{
    if (underRoot(folder) && m_accept(folder))
        m_changes.addPath(folder, events);
}

void RVInotifyTree::reportParentOf(const QString &path, quint32 events)
{
    // "/a/b" has its last slash at 2 and gives "/a"; "/a" has it at 0 and gives "/", where left(0)
    // would be empty.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return;
    const QString parent = slash == 0 ? QStringLiteral("/") : path.left(slash);
    // The parent of a root lies outside the trees; it is still what holds the changed item.
    if (m_accept(parent))
        m_changes.addPath(parent, events);
}

void RVInotifyTree::expirePendingMoves(bool all)
{
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m_pendingMoves.begin(); it != m_pendingMoves.end();) {
        if (all || it->deadline <= now) {
            // A folder that moved out still exists, so its watches have to be removed in the
            // kernel as well. A file had none, and only its entry goes.
            if (it->isDir)
                forgetTree(it->path, true);
            it = m_pendingMoves.erase(it);
        } else {
            ++it;
        }
    }
}

bool RVInotifyTree::readEvents()
{
    alignas(inotify_event) char buffer[64 * 1024];
    // A bounded number of reads per call, so that another source is not starved.
    for (int reads = 0; reads < 16; ++reads) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            // Advanced before the event is handled, so that each "continue" below moves on to the
            // next one. len is the size of the padded name field and may be 0.
            offset += sizeof(inotify_event) + event->len;
            // Tested before the lookup, since an overflow event belongs to no watch and carries
            // the descriptor -1.
            if (event->mask & IN_Q_OVERFLOW) {
                if (!m_dropped.exchange(true))
                    RVLOG_WARN(QStringLiteral("Detected dropped events"));
                continue;
            }
            const auto found = m_paths.constFind(event->wd);
            if (found == m_paths.constEnd())
                continue;
            // A copy, because the handling below changes m_paths and would leave a reference into
            // it dangling.
            const QString folder = *found;
            if (event->mask & IN_IGNORED) {
                m_paths.remove(event->wd);
                const auto w = m_watches.constFind(folder);
                // The path may have a newer watch by now; only the entry that still belongs to
                // this descriptor is removed.
                if (w != m_watches.constEnd() && *w == event->wd)
                    m_watches.remove(folder);
                continue;
            }
            const bool isDir = event->mask & IN_ISDIR;
            if (event->len == 0 || event->name[0] == '\0') {
                // An event on a watched folder itself: its parent's watch reports it, except
                // for a root, whose parent is not watched.
                if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && m_roots.contains(folder))
                    reportParentOf(folder, (event->mask & IN_DELETE_SELF) ? RVFSChangeBits::Deleted : RVFSChangeBits::Renamed);
                continue;
            }
            const QString child = childPath(folder, event->name);
            quint32 bits = 0;
            if (event->mask & IN_CREATE) {
                bits |= isDir ? RVFSChangeBits::DirectoryCreated : RVFSChangeBits::FileCreated;
                if (isDir)
                    watchTree(child, true);
            }
            if (event->mask & IN_DELETE) {
                bits |= RVFSChangeBits::Deleted;
                if (isDir)
                    forgetTree(child, false);
            }
            if (event->mask & (IN_MODIFY | IN_CLOSE_WRITE))
                bits |= RVFSChangeBits::ContentModified;
            if (event->mask & IN_ATTRIB)
                bits |= RVFSChangeBits::AttributesChanged;
            if (event->mask & IN_MOVED_FROM) {
                bits |= RVFSChangeBits::Renamed;
                // Until the other half arrives the watches stay under the old path. Files are kept
                // here too, so that their second half finds its cookie.
                m_pendingMoves.insert(event->cookie, PendingMove{child, isDir, std::chrono::steady_clock::now() + kMoveGrace});
            }
            if (event->mask & IN_MOVED_TO) {
                bits |= RVFSChangeBits::Renamed;
                const auto from = m_pendingMoves.constFind(event->cookie);
                if (from != m_pendingMoves.constEnd()) {
                    if (isDir)
                        renameTree(from->path, child);
                    m_pendingMoves.erase(from);
                } else if (isDir) {
                    // Moved in from outside the watched trees.
                    watchTree(child, true);
                }
            }
            if (bits)
                report(folder, bits);
        }
    }
    // Reached after 16 full rounds, at most 1 MiB of events: true means that no read failed, not
    // that the queue is empty.
    return true;
}
