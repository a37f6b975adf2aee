#pragma once
// One counting job of the file tally: walks the root folders of its inclusion filters and
// credits every file that no exclusion rejects to each inclusion that accepts it (the counters
// live in the filters). It never follows a symbolic link (every folder is opened below its
// root's open descriptor, refusing links on the way), leaves out files it may not read and
// folders it may not enter, and stays out of the skipped folders (the destination's root,
// /proc, /sys, /dev) as the daemon does. A few threads share the folders of a root, each at
// the lowest priority; stop() takes effect within one folder entry.

#include "kit/Filters/RVBackupFilter.h"
#include "kit/Filters/RVBackupFilterItem.h"

#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

class RVFileTallyJob {
public:
    RVFileTallyJob(RVBackupFilterArray inclusions, RVBackupFilterArray exclusions, QStringList skippedFolders);
    ~RVFileTallyJob(); // stops and waits
    RVFileTallyJob(const RVFileTallyJob &) = delete;
    RVFileTallyJob &operator=(const RVFileTallyJob &) = delete;

    static std::unique_ptr<RVFileTallyJob> fileTallyJobWithInclusions(const RVBackupFilterArray &inclusions,
                                                                       const RVBackupFilterArray &exclusions,
                                                                       const QStringList &skippedFolders = {});

    // Starts the thread; isScanning() is true from the moment this returns until it ends.
    void start();
    void stop() { m_stop.store(true, std::memory_order_relaxed); }
    void waitToFinish();
    bool isScanning() const { return m_running.load(); }

    // The folders never counted, whatever a filter says.
    static QStringList defaultSkippedFolders();
    // Whether `path` lies at or below one of `folders`.
    static bool isSkipped(const QString &path, const QStringList &folders);

    // How many threads walk one root.
    static int walkerCount();

private:
    struct Walk;
    void run();
    void scanRoot(const QString &root);
    void walker(Walk &walk);
    // Counts the files of one folder (`relative` to the root) and adds its sub-folders to `subfolders`.
    void countFolder(Walk &walk, const QByteArray &relative, std::vector<QByteArray> &subfolders);
    // Whether a file passes every exclusion; credits it to the inclusions that accept it.
    void processFile(const RVBackupFilterItem &item, std::vector<qint64> &files, std::vector<qint64> &bytes);
    bool mayRead(const struct stat &st) const;
    bool mayEnter(const struct stat &st) const;

    RVBackupFilterArray m_inclusions;
    RVBackupFilterArray m_exclusions;
    QStringList m_skipped;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    uid_t m_uid;
    std::vector<gid_t> m_groups;
};
