#pragma once
// The notifications the application and the agent exchange (focus, closing, "open the restore
// window of a plan", ...): signals on the user's session bus.
//
//   object      "/com/ravlo/Sorvane"
//   interface   "com.ravlo.Sorvane"
//   member      the notification's name as it stands (e.g. "SorvaneWillCloseNotification")
//   argument    one v: the notification's object, encoded by RVDBusCodec (absent when none)
//
// Observers (RVClientNotificationObserver) believe only connections of their own uid.

#include <QString>
#include <QVariant>

class RVClientNotificationChannel {
public:
    static QString objectPath();
    static QString interfaceName();

    // Posts `name` with an optional object to every observer of the session. False when the name
    // is not a valid signal name, the object cannot be encoded or the bus is unreachable.
    static bool post(const QString &name, const QVariant &object = QVariant());
};
