#pragma once
// Collects the folders that hold changed items below a set of root folders.
//
// Sources: when the process may use fanotify, one group with whole-filesystem marks on every
// file system that holds a root (marked again when volumes are mounted there); recursive
// inotify watches for the roots whose file systems refuse such marks, and for every root
// when fanotify is not available or not wanted. A reader thread of its own (or the owner,
// through processEvents) drains the sources into an ordered set of folders, each once,
// which takeChanges() swaps out at once. Folders under the ignored folders (the daemon's
// own state and logs) and outside the roots are never reported. Lost events (a queue
// overflow, no room for more watches) raise the dropped-events flag: the caller must then
// rescan everything. A failing read is logged and retried after a pause. The folders the
// process itself writes in outside the roots (see RVOwnWriteFolders) are never reported by
// the fanotify group at all: the kernel is told as they are opened; so are the ignored folders
// outside the roots, once the first of their events has been taken.

#include "platform/fsevents/RVChangedFolderSet.h"
#include "platform/mounts/RVMountMonitor.h"

#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class RVFanotifyGroup;
class RVInotifyTree;

class RVFSEventCollector {
public:
    enum class Mode {
        Automatic,     // fanotify where possible, inotify elsewhere
        InotifyOnly
    };
    struct Change {
        QString folder;
        quint32 events = 0;   // union of the change bits (RVFSChangeBits) seen in the folder
    };

    explicit RVFSEventCollector(Mode mode = Mode::Automatic);
    ~RVFSEventCollector();
    RVFSEventCollector(const RVFSEventCollector &) = delete;
    RVFSEventCollector &operator=(const RVFSEventCollector &) = delete;

    // Folders whose changes are never reported (and, with inotify, never watched).
    void setIgnoredFolders(const QStringList &folders);
    // The folders to watch, with everything below them; replaces the previous set.
    void setRoots(const QStringList &roots);
    QStringList roots() const;

    // Starts the reader thread (once).
    void start();
    // Stops the reader thread; the sources stay open.
    void stop();
    // Reads what the sources have, waiting up to `timeoutMs` for something (without the
    // reader thread: tests and tools that pump themselves).
    void processEvents(int timeoutMs);

    // The changed folders since the last call, in first-seen order, each once; forgets them.
    std::vector<Change> takeChanges();
    QStringList takeChangedFolders();

    bool droppedEvents() const { return m_dropped.load(); }
    void resetDroppedEvents() { m_dropped = false; }
    // Called on the reading thread whenever the sources lost events (set before start()).
    void setDroppedEventsHandler(std::function<void()> handler) { m_droppedHandler = std::move(handler); }
    // Called on the reading thread after each read that brought changes (or lost events), so
    // that the taker need not poll (set before start()).
    void setChangeHandler(std::function<void()> handler) { m_changeHandler = std::move(handler); }
    // With fanotify: events of folders outside every root are dropped as they are read and the
    // kernel is told to stop sending them (ignore marks). Off unless asked for (before the first
    // read): with it, the changes of a root added while its folder was muted went unseen now
    // and then, which costs far more than the reads it saves.
    void setMutesFoldersOutsideRoots(bool mute) { m_muteOutside = mute; }

    // Whether any event source could be opened (after setRoots, start or processEvents).
    bool hasSources() const;
    // Whether the fanotify group is open, and whether `root` is served by it.
    bool hasFanotify() const;
    bool isServedByFanotify(const QString &root) const;
    // Folders the fanotify group found outside every root so far, and how many of them the
    // kernel filters (0 without fanotify).
    int outsideFolderCount() const;
    int ignoreMarkCount() const;
    // Events recorded by the sources since the collector was made (for tests and benchmarks).
    uint64_t recordedEvents() const { return m_changes.additions(); }

private:
    void openSourcesLocked();
    void attachRootLocked(const QString &root);
    void detachRootLocked(const QString &root);
    void handleMountEvent(const RVMountEvent &event);
    void volumeAppeared(const QString &mountPoint);
    bool pumpOnce(int timeoutMs);
    void run();
    bool isIgnored(const QString &path) const;
    // Neither below a root (or below one but ignored) nor holding one; m_mutex held.
    bool isOutsideEveryRootLocked(const QString &folder) const;

    void wake();

    const Mode m_mode;
    std::atomic<bool> m_lost{false};      // raised by the sources, taken after each read
    std::atomic<bool> m_dropped{false};   // the flag callers see
    std::function<void()> m_droppedHandler;
    std::function<void()> m_changeHandler;
    RVChangedFolderSet m_changes;

    mutable std::mutex m_mutex;   // sources, roots, ignored folders
    QStringList m_roots;
    QStringList m_fanotifyRoots;
    QStringList m_ignored;
    std::unique_ptr<RVFanotifyGroup> m_fanotify;
    std::unique_ptr<RVInotifyTree> m_inotify;
    bool m_sourcesOpen = false;
    bool m_muteOutside = false;

    int m_wakeFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    RVMountMonitor::Token m_mountToken = 0;
    int m_ownWritesToken = 0;
};
