/*
 * Returns the fixed strings under which the daemon, the application and the agent reach each
 * other. The functions hold no state. Both ends of a connection must use the same text, so a
 * changed string cuts off a process that still uses the former one.
 */
#include "kit/Utils/NSRavloIPC.h"

namespace NSRavloIPC {

QString daemonDO() { return QStringLiteral("KXDaemonConnection"); }
QString daemonDN() { return QStringLiteral("KXDaemonNotification"); }

QString clientHideStatusItemChangedNotification() { return QStringLiteral("SorvaneHideStatusItemChangedNotification"); }
QString clientDidBecomeFocusedNotification() { return QStringLiteral("SorvaneDidBecomeFocusedNotification"); }
QString clientDidResignFocusNotification() { return QStringLiteral("SorvaneDidResignFocusNotification"); }
QString clientWillCloseNotification() { return QStringLiteral("SorvaneWillCloseNotification"); }
QString clientRestoreWindowDidBecomeFocusedNotification() { return QStringLiteral("SorvaneRestoreWindowDidBecomeFocusedNotification"); }
QString clientRestoreWindowDidResignFocusNotification() { return QStringLiteral("SorvaneRestoreWindowDidResignFocusNotification"); }
// The text has "Backup" before "Open", which the function's name lacks; copy the string, not the
// name, when matching it elsewhere.
QString clientOpenRestoreBackupPlanWindowNotification() { return QStringLiteral("SorvaneBackupOpenRestoreBackupPlanWindowNotification"); }
QString clientQueryFocusedNotification() { return QStringLiteral("SorvaneQueryFocusedNotification"); }
QString clientRestoreWindowQueryFocusedNotification() { return QStringLiteral("SorvaneRestoreWindowQueryFocusedNotification"); }

} // namespace NSRavloIPC
