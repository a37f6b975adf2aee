#pragma once
// A fanotify group with whole-filesystem marks that reports changed folders by file handle.
//
// Each event names the folder that holds the changed item by its handle (and the item's
// name); handles are kept as they come, each folder once, and turned into paths only when
// the changes are taken (once per pass, however many events named the folder). Needs
// CAP_SYS_ADMIN to mark and CAP_DAC_READ_SEARCH to resolve. Not thread-safe, except
// resolve() and isMarked(), which may run beside the reader.

#include "platform/fsevents/RVChangedFolderSet.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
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

private:
    static QByteArray fsidOf(int fd);

    RVChangedFolderSet &m_changes;
    std::atomic<bool> &m_dropped;
    int m_fd = -1;
    mutable std::mutex m_mountsMutex;
    QHash<QByteArray, QString> m_mountPaths;   // file system id -> a folder of it, to open handles
};
