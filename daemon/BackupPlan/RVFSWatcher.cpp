/*
 * Builds a watcher around one plug-in object and forwards each operation to it. Loading runs from
 * version to bundle file to principal class to instance, and a failed step raises an RVException,
 * which watcherWithVersion turns into a null result. Plan roots and the change handler go through
 * a second interface that a plug-in may lack, so those two calls answer false instead of failing.
 */
#include "daemon/BackupPlan/RVFSWatcher.h"

#include "kit/FSWatcher/RVFSWatcherPlanRoots.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/info/RVException.h"
#include "platform/bundles/RVBundle.h"

#include <QDir>

namespace {

bool isKnownVersion(const QString &version)
{
    return version == QLatin1String(kFSEventsTiger) || version == QLatin1String(kFSEventsLeopard);
}

} // namespace

QString RVFSWatcher::detectVersion()
{
    // One event source serves every version of this system.
    return QLatin1String(kFSEventsTiger);
}

QString RVFSWatcher::pluginFileName(const QString &version)
{
    if (!isKnownVersion(version))
        RVException::raise(QLatin1String(kFSWatcherSetupException), QStringLiteral("Unrecognized plugin version: \"%1\"").arg(version));
    return QStringLiteral("FSDeviceWatcher.bundle");
}

QString RVFSWatcher::pluginClassName(const QString &version)
{
    if (!isKnownVersion(version))
        RVException::raise(QLatin1String(kFSWatcherSetupException), QStringLiteral("Unrecognized plugin version: \"%1\"").arg(version));
    return QStringLiteral("RVFSDeviceWatcher");
}

std::shared_ptr<RVFSWatcherPlugin> RVFSWatcher::loadPlugin(const QString &version)
{
    const QString path = QDir(NSCommonRavloLocations::ravloBrevaneFSPluginsFolder()).filePath(pluginFileName(version));
    const std::shared_ptr<RVBundle> bundle = RVBundle::bundleWithPath(path);
    // A raise leaves the function by exception, so the bundle is loaded and non-null from here on.
    if (!bundle || !bundle->load())
        RVException::raise(QLatin1String(kFSWatcherSetupException), QStringLiteral("Cannot load file watcher plugin at path \"%1\"").arg(path));
    const QString className = pluginClassName(version);
    const RVPrincipalClass *cls = bundle->principalClass();
    // The bundle's own class name must equal the expected one exactly; both null checks come first
    // because the comparison reads through the pointers.
    if (!cls || !cls->className || className != QLatin1String(cls->className))
        RVException::raise(QLatin1String(kFSWatcherSetupException), QStringLiteral("Cannot load plugin class \"%1\"").arg(className));
    RVFSWatcherPlugin *plugin = RVMakePrincipalInstance<RVFSWatcherPlugin>(cls, "RVFSWatcherPlugin");
    if (!plugin)
        RVException::raise(QLatin1String(kFSWatcherSetupException), QStringLiteral("Cannot load plugin class \"%1\"").arg(className));
    // The shared pointer takes ownership of the raw instance.
    return std::shared_ptr<RVFSWatcherPlugin>(plugin);
}

std::unique_ptr<RVFSWatcher> RVFSWatcher::watcher()
{
    return watcherWithVersion(detectVersion());
}

std::unique_ptr<RVFSWatcher> RVFSWatcher::watcherWithVersion(const QString &version)
{
    try {
        // The constructor is private, so std::make_unique could not reach it.
        return std::unique_ptr<RVFSWatcher>(new RVFSWatcher(loadPlugin(version)));
    } catch (const RVException &) {
        // Only RVException becomes null, and its message is dropped here; other exceptions pass
        // through to the caller.
        return nullptr;
    }
}

std::unique_ptr<RVFSWatcher> RVFSWatcher::watcherWithPlugin(std::shared_ptr<RVFSWatcherPlugin> plugin)
{
    // Refused here because the forwarding methods use m_plugin without checking it.
    if (!plugin)
        return nullptr;
    return std::unique_ptr<RVFSWatcher>(new RVFSWatcher(std::move(plugin)));
}

void RVFSWatcher::monitorChange(const std::shared_ptr<RVFSEventFilter> &filter)
{
    m_plugin->monitorChange(filter);
}

void RVFSWatcher::connect()
{
    m_plugin->connect();
}

QStringList RVFSWatcher::allChangedPaths(bool clear)
{
    return m_plugin->allChangedPaths(clear);
}

bool RVFSWatcher::droppedEvents() const
{
    return m_plugin->droppedEvents();
}

void RVFSWatcher::resetDroppedEvents()
{
    m_plugin->resetDroppedEvents();
}

bool RVFSWatcher::setPlanRoots(const QStringList &roots)
{
    // A plug-in without this interface still works for the other calls; the cast yields null and
    // the roots are not handed over.
    auto *planRoots = dynamic_cast<RVFSWatcherPlanRoots *>(m_plugin.get());
    if (!planRoots)
        return false;
    planRoots->setPlanRoots(roots);
    return true;
}

bool RVFSWatcher::setChangeHandler(std::function<void()> handler)
{
    auto *planRoots = dynamic_cast<RVFSWatcherPlanRoots *>(m_plugin.get());
    // Without the interface the && stops early, so the handler is neither moved nor kept.
    return planRoots && planRoots->setChangeHandler(std::move(handler));
}
