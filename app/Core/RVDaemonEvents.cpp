#include "app/Core/RVDaemonEvents.h"

#include "kit/Utils/NSDaemonNotifications.h"
#include "kit/Utils/RVDaemonNotificationsDispatcher.h"

#include <QPointer>

namespace {

// The dispatcher's target: forwards each event to the relay while it exists.
class Relay : public NSDaemonNotifications {
public:
    explicit Relay(RVDaemonEvents *events) : m_events(events) {}

    void addBackupPlanNotification(const QString &id, bool ok) override { if (m_events) Q_EMIT m_events->addBackupPlanNotification(id, ok); }
    void removeBackupPlanNotification(const QString &id, bool ok) override { if (m_events) Q_EMIT m_events->removeBackupPlanNotification(id, ok); }
    void modifyBackupPlanNotification(const QString &id, bool ok) override { if (m_events) Q_EMIT m_events->modifyBackupPlanNotification(id, ok); }
    void fileTransferNotification(const QString &id, const RVDictionary &info) override { if (m_events) Q_EMIT m_events->fileTransferNotification(id, info); }
    // Both names the daemon has used for a plan's new state reach the one signal.
    void backupPropertiesChangedNotification(const QString &id, const RVDictionary &p) override { if (m_events) Q_EMIT m_events->backupPlanPropertiesChangedNotification(id, p); }
    void backupPlanPropertiesChangedNotification(const QString &id, const RVDictionary &p) override { if (m_events) Q_EMIT m_events->backupPlanPropertiesChangedNotification(id, p); }
    void initializingNotification() override { if (m_events) Q_EMIT m_events->initializingNotification(); }
    void initializationDoneNotification() override { if (m_events) Q_EMIT m_events->initializationDoneNotification(); }
    void incompatibleBackupPlansNotification() override { if (m_events) Q_EMIT m_events->incompatibleBackupPlansNotification(); }
    void pausedNotification() override { if (m_events) Q_EMIT m_events->pausedNotification(); }
    void resumedNotification() override { if (m_events) Q_EMIT m_events->resumedNotification(); }
    void backupFailedNoRetryNotification(const QString &id) override { if (m_events) Q_EMIT m_events->backupFailedNoRetryNotification(id); }
    void scanNotification(const QVariant &info) override { if (m_events) Q_EMIT m_events->scanNotification(info); }
    void deviceFreeSpaceNotification(const RVDictionary &f) override { if (m_events) Q_EMIT m_events->deviceFreeSpaceNotification(f); }
    void globalSettingsUpdatedNotification(const RVDictionary &s) override { if (m_events) Q_EMIT m_events->globalSettingsUpdatedNotification(s); }
    void addedFailedTransferNotification(const RVDictionary &t, const QString &id) override { if (m_events) Q_EMIT m_events->addedFailedTransferNotification(t, id); }
    void removedFailedTransferNotification(const QVariant &t, const QString &id) override { if (m_events) Q_EMIT m_events->removedFailedTransferNotification(t, id); }
    void updatedFailedTransferNotification(const RVDictionary &t, const QString &id) override { if (m_events) Q_EMIT m_events->updatedFailedTransferNotification(t, id); }
    void directoryContentsNotification(const QString &r, const RVArray &f, const RVArray &d, bool last) override { if (m_events) Q_EMIT m_events->directoryContentsNotification(r, f, d, last); }
    void versionsNotification(const QString &r, const RVArray &v) override { if (m_events) Q_EMIT m_events->versionsNotification(r, v); }
    void restoredFilesNotification(const QVariant &f) override { if (m_events) Q_EMIT m_events->restoredFilesNotification(f); }
    void searchResultsNotification(const QString &r, const RVArray &f, bool last) override { if (m_events) Q_EMIT m_events->searchResultsNotification(r, f, last); }
    void fetchSnapshotsResultsNotification(const QString &r, const RVArray &s, bool last) override { if (m_events) Q_EMIT m_events->fetchSnapshotsResultsNotification(r, s, last); }
    void restoringNotification(const QString &r, const QString &p) override { if (m_events) Q_EMIT m_events->restoringNotification(r, p); }
    void restoreCompletedNotification(const QString &r, const QString &id, const QString &p, const RVArray &f) override { if (m_events) Q_EMIT m_events->restoreCompletedNotification(r, id, p, f); }

private:
    QPointer<RVDaemonEvents> m_events;
};

} // namespace

RVDaemonEvents &RVDaemonEvents::sharedInstance()
{
    static RVDaemonEvents *instance = new RVDaemonEvents; // lives for the whole process
    return *instance;
}

RVDaemonEvents::RVDaemonEvents()
    : m_target(std::make_shared<Relay>(this))
{
    RVDaemonNotificationsDispatcher::sharedInstance().registerTarget(m_target);
}
