#pragma once
// Counts in the background how many files and bytes each inclusion filter of a selection would
// back up (the counts live in the filters). Inclusions handed in once stay known, with their
// counts, so that a filter handed in again is not counted again; a change of the exclusions
// counts everything again. Every batch of new inclusions is counted on a thread of its own.
// Used from the GUI thread; stopAllTallyJobs() (and the destructor) stop and wait.

#include "app/Views/Setup/RVFileTallyJob.h"

#include <memory>
#include <vector>

class RVFileTally {
public:
    RVFileTally() = default;
    ~RVFileTally();
    RVFileTally(const RVFileTally &) = delete;
    RVFileTally &operator=(const RVFileTally &) = delete;

    // The folders never counted (the destination's root); /proc, /sys and /dev always are.
    void setSkippedFolders(const QStringList &folders);
    QStringList skippedFolders() const;

    void setInclusionsAndExclusions(const RVBackupFilterArray &inclusions, const RVBackupFilterArray &exclusions);
    void setInclusions(const RVBackupFilterArray &inclusions);
    void setExclusions(const RVBackupFilterArray &exclusions);
    // Counts `inclusion` in place of the known filter equal to it.
    void replaceInclusion(const RVBackupFilterPtr &inclusion);
    // The known inclusion equal to `inclusion` (same instance id), or none.
    RVBackupFilterPtr cachedInclusionForInclusion(const RVBackupFilterPtr &inclusion) const;
    bool isScanning() const;
    void stopAllTallyJobs();

    const RVBackupFilterArray &knownInclusions() const { return m_inclusions; }
    const RVBackupFilterArray &knownExclusions() const { return m_exclusions; }
    // Jobs started so far (running or finished).
    size_t jobCount() const { return m_jobs.size(); }

    static bool sameFilters(const RVBackupFilterArray &a, const RVBackupFilterArray &b);

private:
    bool containsInclusion(const RVBackupFilterPtr &filter) const;
    void restart();
    void createOneTallyJob(const RVBackupFilterArray &inclusions);

    RVBackupFilterArray m_inclusions;
    RVBackupFilterArray m_exclusions;
    QStringList m_skipped;
    std::vector<std::unique_ptr<RVFileTallyJob>> m_jobs;
};
