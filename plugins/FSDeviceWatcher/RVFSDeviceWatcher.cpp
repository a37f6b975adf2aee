/*
 * Turns the collector's raw per-folder changes into the list of folders the daemon has to scan.
 * The constructor wires the collector, connect() starts it once, and the change handler has to be
 * set before that. From then on allChangedPaths() and nextChange() pull: each takes what the
 * collector gathered, drops the folders no filter accepts and merges the rest into
 * m_detectedChanges. That queue and m_connected are guarded by m_detectedChangesMutex.
 */
#include "RVFSDeviceWatcher.h"

#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/info/RVException.h"
#include "platform/bundles/RVPrincipalClass.h"
#include "platform/logging/RVLogger.h"

namespace {

// A path directly below the root ("/a", slash at 0) and a path without a slash (-1) both give "/",
// so the result is never empty.
QString parentOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool isUnder(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    // The character after the prefix must be a slash: for folder "/a/b", "/a/b/c" passes but
    // "/a/bc" does not. The root is handled above because it already ends in that slash.
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

// Whether an item of `folder` can match `filterPath` under `mode`.
bool folderMatches(const QString &folder, const QString &filterPath, quint32 mode)
{
    if (mode == RVPathMatching_All)
        return true;
    // Without a path, parentOf() would answer "/" and the filter would match changes in the root
    // folder.
    if (filterPath.isEmpty())
        return false;
    switch (mode) {
    case RVPathMatching_Recursive:   // the item is the filter path or below it
        // The parent counts too, because an event names the folder and not the item: for filter
        // "/a/b", a change seen in "/a" may be a change of "b" itself.
        return isUnder(folder, filterPath) || folder == parentOf(filterPath);
    case RVPathMatching_Parent:      // the item is the folder holding the filter path
        // Two levels up: for filter "/a/b/c" the item is "/a/b", and a change of that item is seen
        // in "/a".
        return folder == parentOf(parentOf(filterPath));
    case RVPathMatching_Exact:       // the item is the filter path
        return folder == parentOf(filterPath);
    default:
        return false;
    }
}

} // namespace

RVFSDeviceWatcher::RVFSDeviceWatcher()
{
    m_collector.setDroppedEventsHandler([this] { setDroppedEvents(); });
    // The daemon's own writes (catalogs, settings, logs) would otherwise trigger scans of
    // themselves after every commit.
    m_collector.setIgnoredFolders(NSCommonRavloLocations::daemonStateFolders());
}

RVFSDeviceWatcher::~RVFSDeviceWatcher()
{
    // Stopped before the members go, since the dropped-events handler captures this.
    m_collector.stop();
}

void RVFSDeviceWatcher::connect()
{
    std::lock_guard<std::mutex> lock(m_detectedChangesMutex);
    if (m_connected)
        return;
    // A failed start raises before m_connected is set, so a later connect() tries again and
    // setChangeHandler() still accepts a handler.
    m_collector.start();
    if (!m_collector.hasSources()) {
        const QString reason = QStringLiteral("No source of file-system events could be opened (neither fanotify nor inotify)");
        RVLOG_ERROR(reason);
        RVException::raise(QString::fromLatin1(kFSEventsDriverOpenException), reason);
    }
    m_connected = true;
}

void RVFSDeviceWatcher::setPlanRoots(const QStringList &roots)
{
    m_collector.setRoots(roots);
}

QStringList RVFSDeviceWatcher::planRoots() const
{
    return m_collector.roots();
}

bool RVFSDeviceWatcher::setChangeHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(m_detectedChangesMutex);
    if (m_connected)
        return false; // the reader runs already
    m_collector.setChangeHandler(std::move(handler));
    return true;
}

bool RVFSDeviceWatcher::filterAccepts(const RVFSEventFilter &filter, const QString &folder, quint32 events)
{
    // One shared bit is enough; the folder's mask is the union of all kinds of change seen there.
    if ((filter.events() & events) == 0)
        return false;
    // A folder may hold either side of a rename: each side is tried with its own mode.
    const bool first = folderMatches(folder, filter.path(), filter.pathMatchingFlags());
    const bool second = folderMatches(folder, filter.path(), filter.otherPathMatchingFlags());
    return filter.matchBothPaths() ? (first && second) : (first || second);
}

bool RVFSDeviceWatcher::accepted(const RVFSEventCollector::Change &change) const
{
    // Stays false when there are no filters, so nothing is reported until one is monitored.
    bool any = false;
    withFilters([&](const Filters &filters) {
        for (const auto &filter : filters)
            if (filter && filterAccepts(*filter, change.folder, change.events)) {
                any = true;
                // Leaves only the lambda; the answer travels out through the captured flag.
                return;
            }
    });
    return any;
}

std::vector<RVFSEventCollector::Change> RVFSDeviceWatcher::collect() const
{
    // Filtered before the changes lock is taken: the filters lock is never held with it.
    std::vector<RVFSEventCollector::Change> fresh = m_collector.takeChanges();
    // Changes are judged by the filters of this moment. A folder rejected here is gone, and a
    // filter added later does not bring it back.
    std::erase_if(fresh, [this](const RVFSEventCollector::Change &change) { return !accepted(change); });
    return fresh;
}

// The caller holds m_detectedChangesMutex. A folder appears at most once in the queue: if "/a"
// waits with kinds 1 and comes again with kinds 4, it keeps its place and holds 5.
void RVFSDeviceWatcher::mergeLocked(std::vector<RVFSEventCollector::Change> &&fresh)
{
    // Folders already waiting (a caller that did not clear) keep their place.
    for (RVFSEventCollector::Change &change : fresh) {
        bool merged = false;
        for (auto &waiting : m_detectedChanges)
            if (waiting.folder == change.folder) {
                waiting.events |= change.events;
                merged = true;
                break;
            }
        if (!merged)
            m_detectedChanges.push_back(std::move(change));
    }
}

QStringList RVFSDeviceWatcher::allChangedPaths(bool clear)
{
    auto fresh = collect();
    std::lock_guard<std::mutex> lock(m_detectedChangesMutex);
    mergeLocked(std::move(fresh));
    QStringList folders;
    folders.reserve(int(m_detectedChanges.size()));
    for (const auto &change : m_detectedChanges)
        folders.append(change.folder);
    // Without clear the folders stay queued, and a later call of this method or of nextChange()
    // reports them again.
    if (clear)
        m_detectedChanges.clear();
    return folders;
}

std::shared_ptr<RVFSChange> RVFSDeviceWatcher::nextChange()
{
    auto fresh = collect();
    std::lock_guard<std::mutex> lock(m_detectedChangesMutex);
    mergeLocked(std::move(fresh));
    if (m_detectedChanges.empty())
        return nullptr;
    auto change = RVFSChange::change();
    // Event and path are read from the front entry before pop_front() destroys it.
    change->setEvent(m_detectedChanges.front().events);
    change->setPath(m_detectedChanges.front().folder);
    change->setPathMatched(true);
    m_detectedChanges.pop_front();
    return change;
}

extern "C" RV_BUNDLE_EXPORT const RVPrincipalClass *RVBundlePrincipalClass(void)
{
    static const RVPrincipalClass cls = {RV_PRINCIPAL_CLASS_ABI, "RVFSDeviceWatcher", RVFSDeviceWatcher::principalClassKind(),
                                         nullptr, nullptr,
                                         []() -> void * { return static_cast<RVFSWatcherPlugin *>(new RVFSDeviceWatcher); }};
    return &cls;
}
