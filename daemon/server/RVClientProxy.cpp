/*
 * Turns daemon events into payload dictionaries and sends them to everyone, to a plan's owner or
 * to one connection. The pack functions only build a payload; the send functions choose the target
 * and all end in deliver(). That one copies the observer, the bus connection and the recipients
 * under the mutex and works on the copies once it is released. Owner events are matched against
 * the connections recorded by clientSeen(), so a client has to be seen before it can get one, and
 * clientGone() ends that.
 */
#include "daemon/server/RVClientProxy.h"

#include "daemon/server/RVAccessPolicy.h"
#include "platform/dbus/RVDBus.h"
#include "platform/logging/RVLogger.h"

void RVClientProxy::setConnection(const QDBusConnection &connection)
{
    // A deliver() already under way finishes on the connection it copied before.
    std::lock_guard lock(m_mutex);
    m_connection = connection;
}

void RVClientProxy::setObserver(Observer observer)
{
    // The former observer may still be called by a deliver() that copied it earlier, so what it
    // uses must outlive this call.
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

void RVClientProxy::sendNotification(const RVDictionary &payload)
{
    deliver(payload, Target{Target::Everyone, 0, {}});
}

void RVClientProxy::sendNotificationToOwner(const RVDictionary &payload, quint32 ownerUid,
                                            const QString &exceptConnection)
{
    deliver(payload, Target{Target::Owner, ownerUid, exceptConnection});
}

void RVClientProxy::sendNotificationToConnection(const RVDictionary &payload, const QString &connection)
{
    deliver(payload, Target{Target::Connection, 0, connection});
}

void RVClientProxy::clientSeen(const QString &connection, quint32 uid)
{
    // An empty name is never stored, which lets an empty exceptConnection mean that nobody is left
    // out.
    if (connection.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    // A connection seen again keeps its single entry, with the newest uid.
    m_clients.insert(connection, uid);
}

void RVClientProxy::clientGone(const QString &connection)
{
    std::lock_guard lock(m_mutex);
    m_clients.remove(connection);
}

QHash<QString, quint32> RVClientProxy::clients() const
{
    // The caller gets a copy and can walk it without the lock; it does not follow later changes.
    std::lock_guard lock(m_mutex);
    return m_clients;
}

void RVClientProxy::deliver(const RVDictionary &payload, const Target &target)
{
    // Sending and the observer run outside the lock, so a slow bus does not block clientSeen(),
    // and an observer may call back into this object.
    Observer observer;
    std::optional<QDBusConnection> connection;
    QStringList recipients;
    {
        std::lock_guard lock(m_mutex);
        observer = m_observer;
        connection = m_connection;
        if (target.kind == Target::Owner) {
            // For a plan of 1000, connections of 1000 and of privileged users qualify. A client
            // that is told in another way can be left out by its connection name.
            for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it)
                if (RVAccessPolicy::mayAccessPlan(it.value(), target.uid) && it.key() != target.connection)
                    recipients.append(it.key());
        } else if (target.kind == Target::Connection) {
            // Taken as given, without a look at the recorded clients.
            recipients.append(target.connection);
        }
    }
    // The observer sees each event once with its target, even when no client qualifies or no bus
    // connection is set.
    if (observer)
        observer(payload, target);
    if (!connection)
        return;
    const QString selector = PlistValue::toString(payload.value(QStringLiteral("selector")));
    bool sent = true;
    if (target.kind == Target::Everyone) {
        sent = RVDBus::sendDaemonNotification(*connection, payload);
    } else {
        // The send stands before "&& sent" so that it runs for every recipient; the other way
        // round, one failure would skip all the rest. With no recipients, sent stays true and
        // nothing is logged.
        for (const QString &recipient : recipients)
            sent = RVDBus::sendDaemonNotificationTo(*connection, recipient, payload) && sent;
    }
    if (!sent)
        RVLOG_WARN(QStringLiteral("Cannot send the client event %1").arg(selector));
}

RVDictionary RVClientProxy::pack(const QString &selector, const QVariantList &params)
{
    RVDictionary payload;
    payload.insert(QStringLiteral("selector"), selector);
    // Numbers follow the position in the list, and an invalid value leaves a gap: with the second
    // of three invalid, the payload has param1 and param3. The order given must therefore match
    // the parts of the selector.
    for (int i = 0; i < params.size(); ++i)
        if (params.at(i).isValid())
            payload.insert(QStringLiteral("param%1").arg(i + 1), params.at(i));
    return payload;
}

namespace {
QVariant flag(bool value)
{
    // Truth values travel as the number 1 or 0, not as a boolean.
    return PlistValue::fromInt32(value ? 1 : 0);
}
} // namespace

RVDictionary RVClientProxy::packAddBackupPlanNotification(const QString &planId, bool succeeded)
{
    return pack(QStringLiteral("addBackupPlanNotification:succeeded:"), {planId, flag(succeeded)});
}

RVDictionary RVClientProxy::packRemoveBackupPlanNotification(const QString &planId, bool succeeded)
{
    return pack(QStringLiteral("removeBackupPlanNotification:succeeded:"), {planId, flag(succeeded)});
}

RVDictionary RVClientProxy::packModifyBackupPlanNotification(const QString &planId, bool succeeded)
{
    return pack(QStringLiteral("modifyBackupPlanNotification:succeeded:"), {planId, flag(succeeded)});
}

RVDictionary RVClientProxy::packFileTransferNotification(const QString &planId, const RVInfoObject &transferInfo)
{
    // The payload carries a dictionary made from the object, not the object itself.
    return pack(QStringLiteral("fileTransferNotification:transferInfo:"), {planId, transferInfo.toDictionary(false)});
}

RVDictionary RVClientProxy::packBackupPlanPropertiesChangedNotification(const QString &planId,
                                                                        const RVInfoObject &properties)
{
    return pack(QStringLiteral("backupPlanPropertiesChangedNotification:newProperties:"),
                {planId, properties.toDictionary(false)});
}

RVDictionary RVClientProxy::packScanNotification(const QVariant &info)
{
    // An invalid info leaves a payload with nothing but the selector.
    return pack(QStringLiteral("scanNotification:"), {info});
}

RVDictionary RVClientProxy::packInitializingNotification()
{
    // Without parameters, the selector alone is the message.
    return pack(QStringLiteral("initializingNotification"), {});
}

RVDictionary RVClientProxy::packInitializationDoneNotification()
{
    return pack(QStringLiteral("initializationDoneNotification"), {});
}

RVDictionary RVClientProxy::packIncompatibleBackupPlansNotification()
{
    return pack(QStringLiteral("incompatibleBackupPlansNotification"), {});
}

RVDictionary RVClientProxy::packDeviceFreeSpaceNotification(const RVDictionary &freeSpace)
{
    return pack(QStringLiteral("deviceFreeSpaceNotification:"), {QVariant(freeSpace)});
}

RVDictionary RVClientProxy::packPausedNotification()
{
    return pack(QStringLiteral("pausedNotification"), {});
}

RVDictionary RVClientProxy::packResumedNotification()
{
    return pack(QStringLiteral("resumedNotification"), {});
}

RVDictionary RVClientProxy::packBackupFailedNoRetryNotification(const QString &planId)
{
    return pack(QStringLiteral("backupFailedNoRetryNotification:"), {planId});
}

RVDictionary RVClientProxy::packDirectoryContentsNotification(const QString &requestId, const RVArray &files,
                                                              const RVArray &directories, bool isLastBatch)
{
    // Each list is one parameter whatever its length: files are param2, directories param3, and
    // the flag that marks the last batch is param4.
    return pack(QStringLiteral("directoryContentsNotification:files:directories:isLastBatch:"),
                {requestId, QVariant(files), QVariant(directories), flag(isLastBatch)});
}

RVDictionary RVClientProxy::packVersionsNotification(const QString &requestId, const RVArray &versions)
{
    // Unlike the directory and search answers, this one has no last-batch flag.
    return pack(QStringLiteral("versionsNotification:versions:"), {requestId, QVariant(versions)});
}

RVDictionary RVClientProxy::packSearchResultsNotification(const QString &requestId, const RVArray &files,
                                                          bool isLastBatch)
{
    // There is no directory list here, so the flag is param3 rather than param4.
    return pack(QStringLiteral("searchResultsNotification:files:isLastBatch:"),
                {requestId, QVariant(files), flag(isLastBatch)});
}

RVDictionary RVClientProxy::packFetchSnapshotsResultsNotification(const QString &requestId,
                                                                  const RVArray &snapshots, bool isLastBatch)
{
    return pack(QStringLiteral("fetchSnapshotsResultsNotification:snapshots:isLastBatch:"),
                {requestId, QVariant(snapshots), flag(isLastBatch)});
}

RVDictionary RVClientProxy::packRestoringNotification(const QString &requestId, const QString &path)
{
    return pack(QStringLiteral("restoringNotification:path:"), {requestId, path});
}

RVDictionary RVClientProxy::packRestoreCompletedNotification(const QString &requestId, const QString &planId,
                                                             const QString &path, const RVArray &failedFiles)
{
    // An empty list is still a valid value for pack(), so param4 is present even when no file
    // failed.
    return pack(QStringLiteral("restoreCompletedNotification:backupPlanId:path:failedFiles:"),
                {requestId, PlistValue::fromString(planId), path, QVariant(failedFiles)});
}

RVDictionary RVClientProxy::packGlobalSettingsUpdatedNotification(const RVInfoObject &settings)
{
    return pack(QStringLiteral("globalSettingsUpdatedNotification:"), {settings.toDictionary(false)});
}

RVDictionary RVClientProxy::packAddedFailedTransferNotification(const RVInfoObject &failedTransfer,
                                                                const QString &planId)
{
    // The transfer is param1 and the plan id param2, the reverse of fileTransferNotification; the
    // updated and removed events below keep this same order.
    return pack(QStringLiteral("addedFailedTransferNotification:forBackupPlan:"),
                {failedTransfer.toDictionary(false), planId});
}

RVDictionary RVClientProxy::packUpdatedFailedTransferNotification(const RVInfoObject &failedTransfer,
                                                                  const QString &planId)
{
    return pack(QStringLiteral("updatedFailedTransferNotification:forBackupPlan:"),
                {failedTransfer.toDictionary(false), planId});
}

RVDictionary RVClientProxy::packRemovedFailedTransferNotification(const RVInfoObject &failedTransfer,
                                                                  const QString &planId)
{
    return pack(QStringLiteral("removedFailedTransferNotification:forBackupPlan:"),
                {failedTransfer.toDictionary(false), planId});
}
