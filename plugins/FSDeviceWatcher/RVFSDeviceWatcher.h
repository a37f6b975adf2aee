#pragma once
// The file-system watcher plug-in: tells the daemon which folders hold changed items.
//
// Changes come from the kernel through the change collector (fanotify with whole-filesystem
// marks when running as root, recursive inotify otherwise and where a file system refuses
// fanotify), below the plan roots the daemon hands over. They are kept per folder, with the
// union of the kinds of change seen there, in first-seen order. The monitored filters are
// applied to those folders: a folder is reported when a filter shares a kind of change with
// it and the filter's path, under its path or other-path matching mode, could name an item
// of that folder. Changes under the daemon's own state, configuration and log folders are
// never reported. Lost events raise the dropped-events flag at once.

#include "kit/FSWatcher/RVFSWatcherPlanRoots.h"
#include "kit/FSWatcher/RVFSWatcherPlugin.h"
#include "platform/fsevents/RVFSEventCollector.h"

#include <deque>
#include <mutex>

inline constexpr char kFSEventsDriverOpenException[] = "FSEventsDriverOpenException";

class RVFSDeviceWatcher : public RVFSWatcherPlugin, public RVFSWatcherPlanRoots {
public:
    // The kind name under which watcher plug-ins hand their principal class.
    static constexpr const char *principalClassKind() { return "RVFSWatcherPlugin"; }

    RVFSDeviceWatcher();
    ~RVFSDeviceWatcher() override;

    bool supportsExactMatching() const override { return true; }
    // Starts reading events (once). Raises kFSEventsDriverOpenException when no event source
    // can be opened.
    void connect() override;
    // The oldest changed folder, as a change whose path is the folder and whose event holds
    // every kind of change seen there; removed. Null when none.
    std::shared_ptr<RVFSChange> nextChange() override;
    QStringList allChangedPaths(bool clear) override;

    void setPlanRoots(const QStringList &roots) override;
    QStringList planRoots() const override;
    bool setChangeHandler(std::function<void()> handler) override;

    // Whether `folder`, holding changes of the kinds in `events`, passes `filter`.
    static bool filterAccepts(const RVFSEventFilter &filter, const QString &folder, quint32 events);

private:
    std::vector<RVFSEventCollector::Change> collect() const;
    void mergeLocked(std::vector<RVFSEventCollector::Change> &&fresh);
    bool accepted(const RVFSEventCollector::Change &change) const;

    mutable RVFSEventCollector m_collector;
    std::mutex m_detectedChangesMutex;
    std::deque<RVFSEventCollector::Change> m_detectedChanges;   // folders in first-seen order
    bool m_connected = false;
};
