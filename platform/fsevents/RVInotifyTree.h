#pragma once
// Recursive inotify watches on folder trees.
//
// Every folder of each root is watched; folders that are created or moved in are watched
// (with everything below them) as they appear, and reported as changed since items made
// before their watch existed were not seen. A folder renamed inside the watched trees keeps
// its watches under its new path (the two halves of a rename are paired by cookie); a folder
// moved out loses them. Each event adds the folder that holds the changed item to the
// change set. A lost event (queue overflow) or a watch the kernel refuses for lack of room
// raises the dropped-events flag. Not thread-safe: the owner serialises calls.

#include "platform/fsevents/RVChangedFolderSet.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>

class RVInotifyTree {
public:
    // `accept(folder)`: whether a folder is to be watched and reported at all.
    RVInotifyTree(RVChangedFolderSet &changes, std::atomic<bool> &dropped, std::function<bool(const QString &)> accept);
    ~RVInotifyTree();
    RVInotifyTree(const RVInotifyTree &) = delete;
    RVInotifyTree &operator=(const RVInotifyTree &) = delete;

    // Opens the inotify instance; false (errno set) when the kernel refuses.
    bool open();
    int fd() const { return m_fd; }

    // Watches `root` and every folder below it (again: adds what is missing).
    void addRoot(const QString &root);
    // Drops the watches of `root` and below, except those under another root.
    void removeRoot(const QString &root);
    const QStringList &roots() const { return m_roots; }
    // Watches the tree below `folder` when it lies under a root (a volume mounted there),
    // reporting it and its sub-folders as changed.
    void addMountedTree(const QString &folder);

    // Reads and handles what is queued; false when the read failed (errno set).
    bool readEvents();
    // Halves of renames still waiting for their other half; their deadline.
    bool hasPendingMoves() const { return !m_pendingMoves.isEmpty(); }
    // Ends pending renames whose other half did not come in time (moved out of the trees).
    void expirePendingMoves(bool all);

    size_t watchCount() const { return m_paths.size(); }

private:
    struct PendingMove {
        QString path;
        bool isDir = false;
        std::chrono::steady_clock::time_point deadline;
    };

    bool underRoot(const QString &path) const;
    // Watches `folder` and below; `report`: add each newly watched folder to the changes.
    void watchTree(const QString &folder, bool report);
    int watchOne(const QString &folder);
    void forgetTree(const QString &folder, bool removeWatches);
    void renameTree(const QString &from, const QString &to);
    void report(const QString &folder, quint32 events);
    void reportParentOf(const QString &path, quint32 events);

    RVChangedFolderSet &m_changes;
    std::atomic<bool> &m_dropped;
    std::function<bool(const QString &)> m_accept;
    int m_fd = -1;
    QStringList m_roots;
    QHash<int, QString> m_paths;        // watch descriptor -> folder
    QHash<QString, int> m_watches;      // folder -> watch descriptor
    QHash<quint32, PendingMove> m_pendingMoves;   // cookie -> moved-from half
    bool m_warnedNoRoom = false;
};
