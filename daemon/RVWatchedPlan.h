#pragma once
// What the file-system event fan-out asks of a plan.

#include <QString>
#include <QStringList>

class RVWatchedPlan {
public:
    virtual ~RVWatchedPlan() = default;
    // Something changed in the folder at `path` (which may lie outside the plan's folders).
    virtual void detectedChangesAtPath(const QString &path) = 0;
    // Events were lost: the plan rescans all of its folders.
    virtual void scheduleFullScan() = 0;
    // The plan's root folders, which the watcher is asked to watch.
    virtual QStringList rootDirectories() const = 0;
};
