#pragma once
// What a client object can hear from the daemon. Every operation does nothing unless a class
// overrides it; register the object with RVDaemonNotificationsDispatcher to receive events.
//
// Parameters arrive typed: identifiers and paths as strings (null when the daemon left the
// parameter out), records in their dictionary form, lists as arrays, flags as bool.
// Events under names that are not listed here reach an object only through a handler it set
// for that name with setNotificationHandler().

#include "platform/values/PlistValue.h"

#include <QHash>
#include <QString>

#include <functional>

class NSDaemonNotifications {
public:
    virtual ~NSDaemonNotifications() = default;

    virtual void addBackupPlanNotification(const QString &planId, bool succeeded) { (void)planId, (void)succeeded; }
    virtual void removeBackupPlanNotification(const QString &planId, bool succeeded) { (void)planId, (void)succeeded; }
    virtual void modifyBackupPlanNotification(const QString &planId, bool succeeded) { (void)planId, (void)succeeded; }
    virtual void fileTransferNotification(const QString &planId, const RVDictionary &transferInfo) { (void)planId, (void)transferInfo; }
    virtual void backupPropertiesChangedNotification(const QString &planId, const RVDictionary &newProperties) { (void)planId, (void)newProperties; }
    virtual void backupPlanPropertiesChangedNotification(const QString &planId, const RVDictionary &newProperties) { (void)planId, (void)newProperties; }
    virtual void initializingNotification() {}
    virtual void initializationDoneNotification() {}
    virtual void incompatibleBackupPlansNotification() {}
    virtual void pausedNotification() {}
    virtual void resumedNotification() {}
    virtual void backupFailedNoRetryNotification(const QString &planId) { (void)planId; }
    virtual void scanNotification(const QVariant &info) { (void)info; }
    // plan id -> free bytes on the destination
    virtual void deviceFreeSpaceNotification(const RVDictionary &freeSpace) { (void)freeSpace; }
    virtual void directoryContentsNotification(const QString &requestId, const RVArray &files, const RVArray &directories, bool isLastBatch) { (void)requestId, (void)files, (void)directories, (void)isLastBatch; }
    virtual void versionsNotification(const QString &requestId, const RVArray &versions) { (void)requestId, (void)versions; }
    virtual void restoredFilesNotification(const QVariant &files) { (void)files; }
    virtual void searchResultsNotification(const QString &requestId, const RVArray &files, bool isLastBatch) { (void)requestId, (void)files, (void)isLastBatch; }
    virtual void fetchSnapshotsResultsNotification(const QString &requestId, const RVArray &snapshots, bool isLastBatch) { (void)requestId, (void)snapshots, (void)isLastBatch; }
    virtual void restoringNotification(const QString &requestId, const QString &path) { (void)requestId, (void)path; }
    // planId is null for a restore straight from a destination.
    virtual void restoreCompletedNotification(const QString &requestId, const QString &planId, const QString &path, const RVArray &failedFiles) { (void)requestId, (void)planId, (void)path, (void)failedFiles; }
    virtual void addedFailedTransferNotification(const RVDictionary &failedTransfer, const QString &planId) { (void)failedTransfer, (void)planId; }
    virtual void removedFailedTransferNotification(const QVariant &failedTransfer, const QString &planId) { (void)failedTransfer, (void)planId; }
    virtual void updatedFailedTransferNotification(const RVDictionary &failedTransfer, const QString &planId) { (void)failedTransfer, (void)planId; }
    virtual void globalSettingsUpdatedNotification(const RVDictionary &globalSettings) { (void)globalSettings; }

    // Events under other names: `params` holds "param1" ... "param4" in order (absent entries
    // for missing keys).
    using Handler = std::function<void(const RVArray &params)>;
    void setNotificationHandler(const QString &selector, Handler handler) { m_handlers.insert(selector, std::move(handler)); }
    void removeNotificationHandler(const QString &selector) { m_handlers.remove(selector); }
    const Handler *notificationHandler(const QString &selector) const
    {
        auto it = m_handlers.constFind(selector);
        return it == m_handlers.constEnd() ? nullptr : &it.value();
    }

private:
    QHash<QString, Handler> m_handlers;
};
