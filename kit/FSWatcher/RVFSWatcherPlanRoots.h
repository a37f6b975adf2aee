#pragma once
// What a watcher plug-in offers besides the watcher contract when it watches only the
// folders that matter: the daemon hands it the root folders of every plan, and again each
// time they change. The loader finds it with dynamic_cast on the plug-in object.
//
//     if (auto *roots = dynamic_cast<RVFSWatcherPlanRoots *>(plugin.get()))
//         roots->setPlanRoots(allPlanRoots);

#include <QStringList>

#include <functional>

class RVFSWatcherPlanRoots {
public:
    virtual ~RVFSWatcherPlanRoots();
    // The folders whose changes are reported, with everything below them; replaces the
    // previous set. Safe to call from any thread, before or after connect.
    virtual void setPlanRoots(const QStringList &roots) = 0;
    virtual QStringList planRoots() const = 0;
    // Asks to be called (on the plug-in's own thread, briefly) whenever changes or lost events
    // come in, so that the daemon waits for them instead of polling; answers whether the
    // plug-in does. Set before connect.
    virtual bool setChangeHandler(std::function<void()> handler)
    {
        (void)handler;
        return false;
    }
};
