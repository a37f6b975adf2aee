/*
 * Guards a plug-in's filter list and its version string with two separate mutexes, so reading the
 * version does not wait for a walk over the filters. A filter is checked against what the plug-in
 * can match before it enters the list. Removal by id and withFilters then work on that same list
 * under one lock.
 */
#include "kit/FSWatcher/RVFSWatcherPlugin.h"

#include "kit/info/RVException.h"

#include <algorithm>

QString RVFSWatcherPlugin::version() const
{
    std::lock_guard<std::mutex> lock(m_versionMutex);
    return m_version;
}

void RVFSWatcherPlugin::setVersion(const QString &version)
{
    std::lock_guard<std::mutex> lock(m_versionMutex);
    m_version = version;
}

void RVFSWatcherPlugin::monitorChange(const std::shared_ptr<RVFSEventFilter> &filter)
{
    const QString inconsistency = QStringLiteral("NSInternalInconsistencyException");
    if (!filter)
        RVException::raise(inconsistency, QStringLiteral("Invalid parameter not satisfying: filter != nil"));
    // Where this is false, a filter for 0x1 alone is refused, while 0x1FF goes on to the two path
    // checks.
    if (!supportsExactMatching()) {
        if (filter->events() != RVFSEvent_All)
            RVException::raise(inconsistency, QStringLiteral("Invalid parameter not satisfying: [filter events] == RVFSEvent_All"));
        if (filter->pathMatchingFlags() != RVPathMatching_Recursive)
            RVException::raise(inconsistency,
                               QStringLiteral("Invalid parameter not satisfying: [filter pathMatchingFlags] == RVPathMatching_Recursive"));
        if (filter->otherPathMatchingFlags() != RVPathMatching_All)
            RVException::raise(inconsistency,
                               QStringLiteral("Invalid parameter not satisfying: [filter otherPathMatchingFlags] == RVPathMatching_All"));
    }
    // Locked only after the checks, so a refused filter leaves the list as it was.
    std::lock_guard<std::mutex> lock(m_filtersMutex);
    m_filters.push_back(filter);
}

void RVFSWatcherPlugin::removeMonitoredChange(const QString &filterId)
{
    std::lock_guard<std::mutex> lock(m_filtersMutex);
    std::erase_if(m_filters, [&filterId](const std::shared_ptr<RVFSEventFilter> &f) { return f->id() == filterId; });
}

void RVFSWatcherPlugin::withFilters(const std::function<void(const Filters &)> &body) const
{
    // The mutex is not recursive: `body` must not call monitorChange, removeMonitoredChange or
    // withFilters on this plug-in.
    std::lock_guard<std::mutex> lock(m_filtersMutex);
    body(m_filters);
}
