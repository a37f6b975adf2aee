#pragma once
// Base of the file-system watcher plug-in's principal class. It keeps the list of watched
// changes (event filters) under its own lock and the dropped-events flag; a plug-in overrides
// connect, nextChange, allChangedPaths and, when it applies every event mask and matching mode
// exactly, supportsExactMatching.
//
// Every access to the filter list, here and in a plug-in's reader thread, holds filtersMutex()
// (see withFilters()); no other lock may be taken while it is held.

#include "kit/FSWatcher/RVFSChange.h"
#include "kit/FSWatcher/RVFSEventFilter.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Event bits.
inline constexpr uint32_t RVFSEvent_FileCreated = 0x1;
inline constexpr uint32_t RVFSEvent_DirectoryCreated = 0x2;
inline constexpr uint32_t RVFSEvent_Deleted = 0x4;
inline constexpr uint32_t RVFSEvent_Renamed = 0x8;
inline constexpr uint32_t RVFSEvent_OwnerChanged = 0x10;
inline constexpr uint32_t RVFSEvent_FinderInfoChanged = 0x20;
inline constexpr uint32_t RVFSEvent_Exchanged = 0x40;
inline constexpr uint32_t RVFSEvent_ContentModified = 0x80;
inline constexpr uint32_t RVFSEvent_StatusChanged = 0x100;
inline constexpr uint32_t RVFSEvent_All = 0x1FF;

// How an event path is compared with a filter's path.
inline constexpr uint32_t RVPathMatching_Recursive = 0; // the filter path is the event path or a folder above it
inline constexpr uint32_t RVPathMatching_Parent = 1;    // the event path is the folder holding the filter path
inline constexpr uint32_t RVPathMatching_Exact = 2;     // equal paths
inline constexpr uint32_t RVPathMatching_All = 3;       // always

inline constexpr char kFSEventsTiger[] = "Tiger";
inline constexpr char kFSEventsLeopard[] = "Leopard";
inline constexpr char kFSWatcherPluginSetupException[] = "FSWatcherPluginSetupException";

class RVFSWatcherPlugin {
public:
    using Filters = std::vector<std::shared_ptr<RVFSEventFilter>>;

    RVFSWatcherPlugin() = default;
    virtual ~RVFSWatcherPlugin() = default;
    RVFSWatcherPlugin(const RVFSWatcherPlugin &) = delete;
    RVFSWatcherPlugin &operator=(const RVFSWatcherPlugin &) = delete;

    virtual bool supportsExactMatching() const { return false; }
    // Opens the event source and starts delivering changes; raises on failure.
    virtual void connect() {}
    // The oldest detected change, removed; null when none.
    virtual std::shared_ptr<RVFSChange> nextChange() { return nullptr; }
    // The folders that hold detected changes, each once; forgets the changes when `clear`.
    virtual QStringList allChangedPaths(bool clear)
    {
        (void)clear;
        return {};
    }

    QString version() const;
    bool droppedEvents() const { return m_droppedEvents.load(std::memory_order_acquire); }
    void resetDroppedEvents() { m_droppedEvents.store(false, std::memory_order_release); }

    // Adds a filter (a shared reference; the same filter added twice is listed twice). Without
    // exact matching only "every event, recursive path, any second path" can be honoured;
    // anything else raises NSInternalInconsistencyException "Invalid parameter not satisfying: ...".
    void monitorChange(const std::shared_ptr<RVFSEventFilter> &filter);
    // Removes every filter with that id; an unknown id changes nothing.
    void removeMonitoredChange(const QString &filterId);

    // Runs `body` with the filter list while holding the filters lock.
    void withFilters(const std::function<void(const Filters &)> &body) const;
    std::mutex &filtersMutex() const { return m_filtersMutex; }

protected:
    void setVersion(const QString &version);
    // Called by a plug-in's reader thread when its source lost events.
    void setDroppedEvents() { m_droppedEvents.store(true, std::memory_order_release); }
    // The list itself, for plug-ins that hold filtersMutex() already.
    const Filters &filtersLocked() const { return m_filters; }

private:
    std::atomic<bool> m_droppedEvents{false};
    Filters m_filters;
    mutable std::mutex m_versionMutex;
    QString m_version;
    mutable std::mutex m_filtersMutex;
};
