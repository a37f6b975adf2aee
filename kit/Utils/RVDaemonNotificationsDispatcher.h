#pragma once
// The client half of the daemon's event channel: one per process. It hears every
// "KXDaemonNotification" the daemon sends (platform/dbus/RVDaemonEventReceiver: only the owner
// of the daemon's bus name, under the daemon's uid, is believed) and calls the named operation
// of NSDaemonNotifications on every registered target, in registration order, on the main thread.
//
// Known operations are a table from the wire name (the full selector, e.g.
// "fileTransferNotification:transferInfo:") to the typed operation; "param1" ... become its
// typed arguments. A payload whose parameter has the wrong kind, or a flag that is missing or is
// no number, is dropped with a log line: no call is made with an undefined argument. Names
// outside the table reach only targets that set a handler for that very name.

#include "kit/Utils/NSDaemonNotifications.h"
#include "platform/values/PlistValue.h"

#include <QPointer>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

class RVDaemonEventReceiver;

class RVDaemonNotificationsDispatcher {
public:
    static RVDaemonNotificationsDispatcher &sharedDaemonNotificationsDispatcher();
    static RVDaemonNotificationsDispatcher &sharedInstance() { return sharedDaemonNotificationsDispatcher(); }

    RVDaemonNotificationsDispatcher(const RVDaemonNotificationsDispatcher &) = delete;
    RVDaemonNotificationsDispatcher &operator=(const RVDaemonNotificationsDispatcher &) = delete;

    // Appends the target; the dispatcher keeps it alive until it is unregistered. A target
    // registered twice is called twice per event.
    void registerTarget(std::shared_ptr<NSDaemonNotifications> target);
    // Removes every entry of the target; an unknown target is ignored.
    void unregisterTarget(const NSDaemonNotifications *target);

    // Calls the payload's operation on the targets (the receiver calls it for each event).
    void dispatchNotification(const RVDictionary &payload);

    // True when the daemon's events are being received (a bus was reachable).
    bool isListening() const;
    // The wire names of the operations every target answers.
    static QStringList knownSelectors();

private:
    RVDaemonNotificationsDispatcher();
    std::shared_ptr<NSDaemonNotifications> targetAt(size_t index) const;

    mutable std::mutex m_mutex; // around single reads and changes of m_targets, never during a call
    std::vector<std::shared_ptr<NSDaemonNotifications>> m_targets;
    QPointer<RVDaemonEventReceiver> m_receiver;
};
