/*
 * Posts a notification as a signal on the session bus: the name is checked, the object is encoded
 * into one variant, and the message leaves over the process's shared connection.
 */
#include "platform/dbus/RVClientNotificationChannel.h"

#include "platform/dbus/RVDBus.h"
#include "platform/dbus/RVDBusCodec.h"

#include <QDBusMessage>

QString RVClientNotificationChannel::objectPath()
{
    return QStringLiteral("/com/ravlo/Sorvane");
}

QString RVClientNotificationChannel::interfaceName()
{
    return QStringLiteral("com.ravlo.Sorvane");
}

bool RVClientNotificationChannel::post(const QString &name, const QVariant &object)
{
    // D-Bus member names are ASCII letters, digits and underscores without a leading digit:
    // "Restore_2" passes, "2Restore" does not.
    bool ok = !name.isEmpty() && name.size() <= 255 && !name.at(0).isDigit();
    for (QChar c : name)
        ok = ok && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_');
    if (!ok)
        return false;
    const QVariant argument = RVDBusCodec::encodeArgument(object, &ok);
    if (!ok)
        return false;
    QDBusMessage message = QDBusMessage::createSignal(objectPath(), interfaceName(), name);
    message << argument;
    return RVDBus::connection(RVDBus::Bus::Session).send(message);
}
