#pragma once
// The daemon's events as Qt signals, for windows and controllers: one object per process
// registers itself with the notification dispatcher and re-emits every event it hears. A
// receiver connects to the signals it wants; a destroyed receiver is simply disconnected, so
// no window has to register or unregister a target of its own.

#include "platform/values/PlistValue.h"

#include <QObject>

#include <memory>

class NSDaemonNotifications;

class RVDaemonEvents : public QObject {
    Q_OBJECT
public:
    static RVDaemonEvents &sharedInstance();

Q_SIGNALS:
    void addBackupPlanNotification(const QString &planId, bool succeeded);
    void removeBackupPlanNotification(const QString &planId, bool succeeded);
    void modifyBackupPlanNotification(const QString &planId, bool succeeded);
    void fileTransferNotification(const QString &planId, const RVDictionary &transferInfo);
    void backupPlanPropertiesChangedNotification(const QString &planId, const RVDictionary &newProperties);
    void initializingNotification();
    void initializationDoneNotification();
    void incompatibleBackupPlansNotification();
    void pausedNotification();
    void resumedNotification();
    void backupFailedNoRetryNotification(const QString &planId);
    void scanNotification(const QVariant &info);
    void deviceFreeSpaceNotification(const RVDictionary &freeSpace);
    void globalSettingsUpdatedNotification(const RVDictionary &globalSettings);
    void addedFailedTransferNotification(const RVDictionary &failedTransfer, const QString &planId);
    void removedFailedTransferNotification(const QVariant &failedTransfer, const QString &planId);
    void updatedFailedTransferNotification(const RVDictionary &failedTransfer, const QString &planId);
    void directoryContentsNotification(const QString &requestId, const RVArray &files, const RVArray &directories,
                                       bool isLastBatch);
    void versionsNotification(const QString &requestId, const RVArray &versions);
    void restoredFilesNotification(const QVariant &files);
    void searchResultsNotification(const QString &requestId, const RVArray &files, bool isLastBatch);
    void fetchSnapshotsResultsNotification(const QString &requestId, const RVArray &snapshots, bool isLastBatch);
    void restoringNotification(const QString &requestId, const QString &path);
    void restoreCompletedNotification(const QString &requestId, const QString &planId, const QString &path,
                                      const RVArray &failedFiles);

private:
    RVDaemonEvents();
    std::shared_ptr<NSDaemonNotifications> m_target;
};
