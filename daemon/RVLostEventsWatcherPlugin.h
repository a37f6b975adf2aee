#pragma once
// A watcher that loses the events of one folder tree on purpose, for end-to-end tests of the
// daemon in user mode: it wraps the real watcher plug-in and withholds every changed folder
// below `lostFolder`, raising the dropped-events flag instead, just as a queue overflow in the
// kernel would. Everything else (filters, plan roots, the wrapped plug-in's own flag) is passed
// on unchanged. The daemon installs it only in user mode, when RAVLO_LOSE_EVENTS_BELOW names a
// folder; the system daemon never does.

#include "kit/FSWatcher/RVFSWatcherPlanRoots.h"
#include "kit/FSWatcher/RVFSWatcherPlugin.h"

#include <memory>
#include <mutex>

class RVLostEventsWatcherPlugin : public RVFSWatcherPlugin, public RVFSWatcherPlanRoots {
public:
    RVLostEventsWatcherPlugin(std::shared_ptr<RVFSWatcherPlugin> inner, const QString &lostFolder);

    bool supportsExactMatching() const override { return m_inner->supportsExactMatching(); }
    // Hands the filters given so far to the wrapped plug-in (once), then connects it.
    void connect() override;
    std::shared_ptr<RVFSChange> nextChange() override;
    QStringList allChangedPaths(bool clear) override;

    void setPlanRoots(const QStringList &roots) override;
    QStringList planRoots() const override;

    bool isLost(const QString &folder) const;

private:
    // Takes over the wrapped plug-in's flag and raises ours for withheld folders.
    void noteLoss(bool withheld);

    std::shared_ptr<RVFSWatcherPlugin> m_inner;
    QString m_lostFolder;
    std::once_flag m_filtersHandedOver;
};
