/*
 * Gives each new filter its own GUID and the full event mask.
 */
#include "kit/FSWatcher/RVFSEventFilter.h"

#include "kit/FSWatcher/RVFSWatcherPlugin.h"
#include "kit/Utils/NSRavloStringUtils.h"

RVFSEventFilter::RVFSEventFilter()
    : m_id(NSRavloStringUtils::generateGUID())
    , m_events(RVFSEvent_All)
{
}
