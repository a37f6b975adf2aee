#pragma once
// The fixed names by which the daemon, the application and the agent find each other.
//
// On D-Bus (platform/dbus/RVDBus.h): the daemon's connection name "KXDaemonConnection" is its
// object path "/KXDaemonConnection" under the bus name "com.ravlo.KXRavlod"; "KXDaemonNotification"
// is the signal that carries every daemon event; the application/agent notifications are signals
// of those names on the session bus (platform/dbus/RVClientNotificationChannel.h).

#include <QString>

namespace NSRavloIPC {

QString daemonDO();  // "KXDaemonConnection"
QString daemonDN();  // "KXDaemonNotification"

QString clientHideStatusItemChangedNotification();
QString clientDidBecomeFocusedNotification();
QString clientDidResignFocusNotification();
QString clientWillCloseNotification();
QString clientRestoreWindowDidBecomeFocusedNotification();
QString clientRestoreWindowDidResignFocusNotification();
QString clientOpenRestoreBackupPlanWindowNotification();
QString clientQueryFocusedNotification();
QString clientRestoreWindowQueryFocusedNotification();

} // namespace NSRavloIPC
