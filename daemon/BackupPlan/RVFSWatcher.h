#pragma once
// The daemon's handle on the file-system watcher plug-in: loads "FSDeviceWatcher.bundle" from
// the FSPlugins folder, makes its principal class and passes the watcher operations on.

#include "kit/FSWatcher/RVFSWatcherPlugin.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

inline constexpr char kFSWatcherSetupException[] = "FSWatcherSetupException";

class RVFSWatcher {
public:
    // The plug-in version for this system (the one plug-in serves every version).
    static QString detectVersion();
    // The watcher for this system; null when the plug-in cannot be loaded.
    static std::unique_ptr<RVFSWatcher> watcher();
    // Null for an unknown version, a bundle that does not load or a missing class; nothing is
    // logged then.
    static std::unique_ptr<RVFSWatcher> watcherWithVersion(const QString &version);
    // A watcher around a plug-in made elsewhere.
    static std::unique_ptr<RVFSWatcher> watcherWithPlugin(std::shared_ptr<RVFSWatcherPlugin> plugin);

    void monitorChange(const std::shared_ptr<RVFSEventFilter> &filter);
    // Raises the plug-in's exception when its event source cannot be opened.
    void connect();
    QStringList allChangedPaths(bool clear);
    bool droppedEvents() const;
    void resetDroppedEvents();
    // Hands the plug-in the folders worth watching, when it takes them; answers whether it did.
    bool setPlanRoots(const QStringList &roots);
    // Asks the plug-in to call `handler` whenever changes come in (before connect); answers
    // whether it will.
    bool setChangeHandler(std::function<void()> handler);

    const std::shared_ptr<RVFSWatcherPlugin> &plugin() const { return m_plugin; }

    static QString pluginFileName(const QString &version);
    static QString pluginClassName(const QString &version);

private:
    explicit RVFSWatcher(std::shared_ptr<RVFSWatcherPlugin> plugin) : m_plugin(std::move(plugin)) {}
    static std::shared_ptr<RVFSWatcherPlugin> loadPlugin(const QString &version);

    std::shared_ptr<RVFSWatcherPlugin> m_plugin;
};
