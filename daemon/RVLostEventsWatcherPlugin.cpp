/*
 * Filters the changes of a wrapped watcher plug-in. Both ways of reading, one change at a time or
 * as a list, test each folder with isLost and end in noteLoss, which turns withheld folders into
 * this object's own dropped-events flag.
 */
#include "daemon/RVLostEventsWatcherPlugin.h"

#include "platform/logging/RVLogger.h"

#include <QDir>

RVLostEventsWatcherPlugin::RVLostEventsWatcherPlugin(std::shared_ptr<RVFSWatcherPlugin> inner, const QString &lostFolder)
    : m_inner(std::move(inner)), m_lostFolder(QDir::cleanPath(lostFolder))
{
}

void RVLostEventsWatcherPlugin::connect()
{
    // Guarded by call_once because connect() may be called again after a failure, and the filters
    // must not be added twice.
    std::call_once(m_filtersHandedOver, [this]() {
        Filters filters;
        withFilters([&filters](const Filters &list) { filters = list; });
        for (const auto &filter : filters)
            m_inner->monitorChange(filter);
    });
    m_inner->connect();
}

bool RVLostEventsWatcherPlugin::isLost(const QString &folder) const
{
    // The root needs its own case: the prefix below would become "//", which ordinary paths do not
    // start with.
    if (m_lostFolder == QLatin1String("/"))
        return true;
    // The added slash keeps siblings out: "/a/b" covers "/a/b/c" but not "/a/bc".
    return folder == m_lostFolder || folder.startsWith(m_lostFolder + QLatin1Char('/'));
}

void RVLostEventsWatcherPlugin::noteLoss(bool withheld)
{
    if (m_inner->droppedEvents()) {
        // Reset once taken over, so that one loss is not reported again by the next read.
        m_inner->resetDroppedEvents();
        setDroppedEvents();
    }
    if (withheld) {
        RVLOG_WARN(QStringLiteral("File-system events below %1 withheld as lost").arg(m_lostFolder));
        setDroppedEvents();
    }
}

std::shared_ptr<RVFSChange> RVLostEventsWatcherPlugin::nextChange()
{
    bool withheld = false;
    std::shared_ptr<RVFSChange> change;
    // Skips a run of lost changes, so a null result means that the wrapped plug-in has no more.
    while ((change = m_inner->nextChange()) && isLost(change->path()))
        withheld = true;
    noteLoss(withheld);
    return change;
}

QStringList RVLostEventsWatcherPlugin::allChangedPaths(bool clear)
{
    QStringList paths = m_inner->allChangedPaths(clear);
    const qsizetype before = paths.size();
    paths.removeIf([this](const QString &path) { return isLost(path); });
    noteLoss(paths.size() != before);
    return paths;
}

void RVLostEventsWatcherPlugin::setPlanRoots(const QStringList &roots)
{
    if (auto *planRoots = dynamic_cast<RVFSWatcherPlanRoots *>(m_inner.get()))
        planRoots->setPlanRoots(roots);
}

QStringList RVLostEventsWatcherPlugin::planRoots() const
{
    if (auto *planRoots = dynamic_cast<RVFSWatcherPlanRoots *>(m_inner.get()))
        return planRoots->planRoots();
    return {};
}
