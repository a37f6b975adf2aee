#pragma once
// A fanotify group with whole-filesystem marks that reports changed folders by file handle.
//
// Each event names the folder that holds the changed item by its handle (and the item's
// name); handles are kept as they come, each folder once, and turned into paths only when
// the changes are taken (once per pass, however many events named the folder). Needs
// CAP_SYS_ADMIN to mark and CAP_DAC_READ_SEARCH to resolve. Not thread-safe, except
// resolve() and isMarked(), which may run beside the reader.
//
// With an outside test, the folder of each event is looked at once as it is read: events of
// folders outside everything watched are dropped there, and the kernel is asked (an ignore
// mark on the folder) to stop reporting them at all, so that activity elsewhere on a marked
// file system costs next to nothing. Folders found outside are forgotten, and their marks
// removed, when a folder is moved into a watched place (it may carry them) and when asked.

#include "platform/fsevents/RVChangedFolderSet.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

class RVFanotifyGroup {
public:
    RVFanotifyGroup(RVChangedFolderSet &changes, std::atomic<bool> &dropped);
    ~RVFanotifyGroup();
    RVFanotifyGroup(const RVFanotifyGroup &) = delete;
    RVFanotifyGroup &operator=(const RVFanotifyGroup &) = delete;

    // Makes the group; false (errno set) when the kernel or the process's rights refuse.
    bool open();
    int fd() const { return m_fd; }

    // Marks the whole file system that holds `path`; false (errno set) when that file
    // system refuses whole-filesystem marks or file handles.
    bool markFilesystemOf(const QString &path);
    // Removes the mark of the file system that holds `path`.
    void unmarkFilesystemOf(const QString &path);
    bool isMarked(const QString &path) const;

    // Reads and handles what is queued; false when the read failed (errno set).
    bool readEvents();
    // The paths of folder handles from the change set, in the same order; null where the
    // folder is gone. Opens each file system once per call; keeps nothing open between calls,
    // so that marked volumes can still be unmounted.
    QStringList resolve(const QList<QByteArray> &handles) const;

    // Whether a folder lies outside everything watched (called on the reading thread).
    using OutsideTest = std::function<bool(const QString &folder)>;
    void setOutsideTest(OutsideTest test) { m_outside = std::move(test); }
    // Asks the kernel to stop reporting the open folder `fd` and its items when `outside`
    // finds it outside everything watched: a folder the process itself writes in, marked
    // before its first event. Counted with the other ignore marks and removed with them.
    void ignoreOwnFolder(int fd, const OutsideTest &outside);
    // Asks the kernel to stop reporting the folder at `path` and its items (a folder of the
    // process's own whose events are dropped when taken), unless it is a link or gone.
    void ignoreFolder(const QString &path);
    // Forgets the folders found outside and removes their ignore marks.
    void forgetOutsideFolders();
    // Folders known to be outside, and how many of them the kernel filters.
    int outsideFolderCount() const { return int(m_decisions.size()) - m_insideCount; }
    int ignoreMarkCount() const { return m_ignoreMarks; }

private:
    static QByteArray fsidOf(int fd);
    // Opens the folder of a handle key with `flags`, or -1; `mountFds` keeps a folder of each
    // file system open for one read.
    int openHandleKey(const QByteArray &key, QHash<QByteArray, int> &mountFds, int flags) const;
    // Whether the events of a handle key are wanted; decides (and marks) unknown folders.
    bool wanted(const QByteArray &key, QHash<QByteArray, int> &mountFds);
    // Adds an ignore mark on the open folder `fd`; false (errno set) when the kernel refused it.
    bool addIgnoreMark(int fd);

    RVChangedFolderSet &m_changes;
    std::atomic<bool> &m_dropped;
    int m_fd = -1;
    mutable std::mutex m_mountsMutex;
    QHash<QByteArray, QString> m_mountPaths;   // file system id -> a folder of it, to open handles

    OutsideTest m_outside;
    QHash<QByteArray, bool> m_decisions;   // handle key -> wanted
    int m_insideCount = 0;
    int m_ignoreMarks = 0;
    bool m_ignoreMarksRefused = false;
};
