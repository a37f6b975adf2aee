#pragma once
// One counting thread of the file tally: walks the root folders of its inclusion filters,
// depth first, and credits every file that no exclusion rejects to each inclusion that accepts
// it (the counters live in the filters). It never follows a symbolic link, leaves out files
// it may not read and folders it may not enter, and stays out of the skipped folders (the
// destination's root, /proc, /sys, /dev) as the daemon does. stop() takes effect within one
// folder entry; the thread runs at the lowest priority.

#include "kit/Filters/RVBackupFilter.h"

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

private:
    void run();
    void scanFolder(const QString &folder);
    void processFile(const QString &parent, const QString &name, quint64 size, const struct stat &st);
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
