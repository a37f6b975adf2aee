#pragma once
// One kind of change a watcher plug-in is asked to report: which events, on which path, and how
// event paths are compared with it (RVFSWatcherPlugin.h has the bits and matching modes).

#include <QString>

#include <cstdint>
#include <memory>

class RVFSEventFilter {
public:
    // A new filter: a fresh GUID id, every event, both matching modes recursive (0), either path.
    RVFSEventFilter();
    static std::shared_ptr<RVFSEventFilter> filter() { return std::make_shared<RVFSEventFilter>(); }

    const QString &id() const { return m_id; }
    void setId(const QString &id) { m_id = id; }
    uint32_t events() const { return m_events; }
    void setEvents(uint32_t events) { m_events = events; }
    const QString &path() const { return m_path; }
    void setPath(const QString &path) { m_path = path; }
    // Kept with the filter; plug-ins match an event's second path against path().
    const QString &otherPath() const { return m_otherPath; }
    void setOtherPath(const QString &otherPath) { m_otherPath = otherPath; }
    bool matchBothPaths() const { return m_matchBothPaths; }
    void setMatchBothPaths(bool both) { m_matchBothPaths = both; }
    uint32_t pathMatchingFlags() const { return m_pathMatchingFlags; }
    void setPathMatchingFlags(uint32_t flags) { m_pathMatchingFlags = flags; }
    uint32_t otherPathMatchingFlags() const { return m_otherPathMatchingFlags; }
    void setOtherPathMatchingFlags(uint32_t flags) { m_otherPathMatchingFlags = flags; }

private:
    QString m_id;
    uint32_t m_events;
    QString m_path;
    QString m_otherPath;
    bool m_matchBothPaths = false;
    uint32_t m_pathMatchingFlags = 0;
    uint32_t m_otherPathMatchingFlags = 0;
};
