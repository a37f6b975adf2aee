#pragma once
// The daemon's place on D-Bus and the small services every side needs.
//
// Names:
//   bus name       "com.ravlo.KXRavlod", owned by the daemon
//   object         "/KXDaemonConnection"  (the daemon's command object)
//   interface      "com.ravlo.KXRavlod"   (commands and the event signal)
//   event signal   "KXDaemonNotification", one argument a{sv}: {"selector", "param1" ... "param4"}
//                  encoded by RVDBusCodec
//
// Which bus: the system bus in production; the session bus in user mode and in tests. The
// environment variable RAVLO_BUS ("system" or "session") chooses; without it the system bus is
// used. On the session bus only, RAVLO_DBUS_NAME may give the daemon's bus name another value
// (tests run several fake daemons on one private bus).
//
// Whose events count: a client believes an event only when it comes from the current owner of
// the daemon's bus name and that owner's uid is expectedDaemonUid() (0 on the system bus, the
// client's own uid on the session bus) or 0 (a daemon of root's on a session bus, as in tests
// whose clients are ordinary accounts: root can do anything a daemon would anyway).

#include "platform/values/PlistValue.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <optional>
#include <sys/types.h>

class RVDBus {
public:
    enum class Bus { System, Session };

    static Bus daemonBusKind();
    static QDBusConnection daemonBus();
    // The process's connection to a bus (one per bus, shared by everything in the process).
    static QDBusConnection connection(Bus bus);

    static QString daemonServiceName();
    static QString daemonObjectPath();
    static QString daemonInterface();
    static QString daemonNotificationSignal();
    // The error a call that would change something answers while the daemon is still starting
    // (its plans not yet loaded): nothing was done, and the same call may be sent again shortly.
    static QString daemonStartingError();
    static uid_t expectedDaemonUid();
    static bool isTrustedDaemonUid(uid_t uid) { return uid == 0 || uid == expectedDaemonUid(); }

    // A call of one of the daemon's methods, never starting the daemon when it is not running.
    static QDBusMessage daemonMethodCall(const QString &method, const QVariantList &arguments = {});
    static QDBusMessage methodCall(const QString &service, const QString &path, const QString &interface,
                                   const QString &method, const QVariantList &arguments = {});

    // The uid of the connection that sent `message` (a method call received by a server), asked
    // of the bus; nothing when the bus cannot tell.
    static std::optional<uid_t> callerUid(const QDBusConnection &connection, const QDBusMessage &message);
    // The uid that owns a connection or a bus name, asked of the bus.
    static std::optional<uid_t> serviceUid(const QDBusConnection &connection, const QString &service);

    // Claims the daemon's bus name; false when another connection holds it.
    static bool registerDaemonService(QDBusConnection connection);
    static bool registerDaemonService(QDBusConnection connection, const QString &name);

    // Sends one event to every client (broadcast) or to one connection only (`destination`: a
    // unique connection name such as ":1.42", from QDBusMessage::service() of its call).
    // False when the payload holds a value outside the value model or the bus refused it.
    static bool sendDaemonNotification(const QDBusConnection &connection, const RVDictionary &payload);
    static bool sendDaemonNotificationTo(const QDBusConnection &connection, const QString &destination,
                                         const RVDictionary &payload);
};
