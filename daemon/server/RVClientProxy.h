#pragma once
// The one sender of client events. Each event is a dictionary {"selector", "param1", ...}
// made by a pack method and sent on the daemon's bus as the signal "KXDaemonNotification".
//
// Who hears what:
// - daemon-wide events (initializing, done, paused, resumed, incompatible plans) go to everyone;
// - events about a plan go to the connections of the plan's owner and of privileged users;
// - answers to one request go to the requesting connection only.
// The proxy learns the connections and their uids from the calls they make (clientSeen) and
// forgets them when they leave the bus (clientGone): a client hears plan events from its first
// call on.

#include "kit/info/RVInfoObject.h"
#include "platform/values/PlistValue.h"

#include <QDBusConnection>
#include <QHash>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

class RVClientProxy {
public:
    struct Target {
        enum Kind { Everyone, Owner, Connection } kind = Everyone;
        quint32 uid = 0;
        QString connection; // Connection: the one; Owner: the one left out
    };
    // Sees every event the proxy sends, with its audience (a test observer; logs).
    using Observer = std::function<void(const RVDictionary &payload, const Target &target)>;

    RVClientProxy() = default;

    // Events are only delivered once a bus is set.
    void setConnection(const QDBusConnection &connection);
    void setObserver(Observer observer);

    void sendNotification(const RVDictionary &payload);
    // To the owner's connections and root's, but `exceptConnection` (one that heard it already).
    void sendNotificationToOwner(const RVDictionary &payload, quint32 ownerUid, const QString &exceptConnection = {});
    void sendNotificationToConnection(const RVDictionary &payload, const QString &connection);

    void clientSeen(const QString &connection, quint32 uid);
    void clientGone(const QString &connection);
    // Unique connection name -> uid of every known client.
    QHash<QString, quint32> clients() const;

    // Payload makers, one per client operation (its full selector is the payload's "selector").
    static RVDictionary packAddBackupPlanNotification(const QString &planId, bool succeeded);
    static RVDictionary packRemoveBackupPlanNotification(const QString &planId, bool succeeded);
    static RVDictionary packModifyBackupPlanNotification(const QString &planId, bool succeeded);
    static RVDictionary packFileTransferNotification(const QString &planId, const RVInfoObject &transferInfo);
    static RVDictionary packBackupPlanPropertiesChangedNotification(const QString &planId,
                                                                   const RVInfoObject &properties);
    static RVDictionary packScanNotification(const QVariant &info);
    static RVDictionary packInitializingNotification();
    static RVDictionary packInitializationDoneNotification();
    static RVDictionary packIncompatibleBackupPlansNotification();
    static RVDictionary packDeviceFreeSpaceNotification(const RVDictionary &freeSpace);
    static RVDictionary packPausedNotification();
    static RVDictionary packResumedNotification();
    static RVDictionary packBackupFailedNoRetryNotification(const QString &planId);
    static RVDictionary packDirectoryContentsNotification(const QString &requestId, const RVArray &files,
                                                          const RVArray &directories, bool isLastBatch);
    static RVDictionary packVersionsNotification(const QString &requestId, const RVArray &versions);
    static RVDictionary packSearchResultsNotification(const QString &requestId, const RVArray &files,
                                                      bool isLastBatch);
    static RVDictionary packFetchSnapshotsResultsNotification(const QString &requestId, const RVArray &snapshots,
                                                              bool isLastBatch);
    static RVDictionary packRestoringNotification(const QString &requestId, const QString &path);
    // A null plan id leaves "param2" out.
    static RVDictionary packRestoreCompletedNotification(const QString &requestId, const QString &planId,
                                                         const QString &path, const RVArray &failedFiles);
    static RVDictionary packGlobalSettingsUpdatedNotification(const RVInfoObject &settings);
    static RVDictionary packAddedFailedTransferNotification(const RVInfoObject &failedTransfer, const QString &planId);
    static RVDictionary packUpdatedFailedTransferNotification(const RVInfoObject &failedTransfer,
                                                              const QString &planId);
    static RVDictionary packRemovedFailedTransferNotification(const RVInfoObject &failedTransfer,
                                                              const QString &planId);

    static RVDictionary pack(const QString &selector, const QVariantList &params);

private:
    void deliver(const RVDictionary &payload, const Target &target);

    mutable std::mutex m_mutex;
    std::optional<QDBusConnection> m_connection;
    Observer m_observer;
    QHash<QString, quint32> m_clients;
};
