/*
 * Decides where the daemon is found on D-Bus and wraps the work around it: shared connections,
 * method calls, uid lookups, claiming the name and sending events. The bus choice is read from the
 * environment on each call, and daemonBus, daemonServiceName and expectedDaemonUid all follow it,
 * so they must see the same environment to agree. Both notification methods end in sendEvent,
 * which encodes the payload before anything is sent.
 */
#include "platform/dbus/RVDBus.h"

#include "platform/dbus/RVDBusCodec.h"
#include "platform/logging/RVLogger.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>

#include <unistd.h>

namespace {

// Accepts "com.example.fake-1", but refuses "daemon" (one element), "com..x" (an empty element)
// and "com.1x" (a leading digit). A leading colon marks a unique connection name, which the bus
// assigns itself and nobody can claim.
bool validBusName(const QString &name)
{
    // Well-known names: two or more dot-separated elements of [A-Za-z0-9_-], none starting
    // with a digit, at most 255 characters.
    if (name.isEmpty() || name.size() > 255 || name.startsWith(u':'))
        return false;
    const QStringList elements = name.split(u'.');
    if (elements.size() < 2)
        return false;
    for (const QString &element : elements) {
        if (element.isEmpty() || element.at(0).isDigit())
            return false;
        for (QChar c : element) {
            const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
                || c == u'_' || c == u'-';
            if (!ok)
                return false;
        }
    }
    return true;
}

} // namespace

RVDBus::Bus RVDBus::daemonBusKind()
{
    // Case and surrounding spaces do not matter. Unset, empty or unknown values all select the
    // system bus.
    const QByteArray setting = qgetenv("RAVLO_BUS").trimmed().toLower();
    return setting == "session" ? Bus::Session : Bus::System;
}

// connectToBus returns the existing connection when the name is already in use, so repeated calls
// share one connection per bus.
QDBusConnection RVDBus::connection(Bus bus)
{
    // Qt can marshal the codec's structure only after its type is registered; doing it here covers
    // everyone who obtains a connection.
    RVDBusCodec::registerTypes();
    // Connections of our own rather than Qt's default ones: Qt holds back the messages of its
    // default connections until the event loop first runs and may then deliver a later message
    // before the held ones; a connection made here delivers in the bus's order from the start.
    if (bus == Bus::Session)
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("ravlo-session-bus"));
    return QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("ravlo-system-bus"));
}

QDBusConnection RVDBus::daemonBus()
{
    return connection(daemonBusKind());
}

QString RVDBus::daemonServiceName()
{
    static const QString production = QStringLiteral("com.ravlo.KXRavlod");
    if (daemonBusKind() == Bus::Session) {
        // An unset variable gives an empty text; that and an invalid name both fall through to the
        // production name.
        const QString other = QString::fromUtf8(qgetenv("RAVLO_DBUS_NAME"));
        if (!other.isEmpty() && validBusName(other))
            return other;
    }
    return production;
}

QString RVDBus::daemonObjectPath()
{
    return QStringLiteral("/KXDaemonConnection");
}

QString RVDBus::daemonInterface()
{
    return QStringLiteral("com.ravlo.KXRavlod");
}

QString RVDBus::daemonNotificationSignal()
{
    return QStringLiteral("KXDaemonNotification");
}

QString RVDBus::daemonStartingError()
{
    return QStringLiteral("com.ravlo.KXRavlod.Error.Starting");
}

uid_t RVDBus::expectedDaemonUid()
{
    return daemonBusKind() == Bus::System ? uid_t(0) : ::getuid();
}

QDBusMessage RVDBus::daemonMethodCall(const QString &method, const QVariantList &arguments)
{
    return methodCall(daemonServiceName(), daemonObjectPath(), daemonInterface(), method, arguments);
}

QDBusMessage RVDBus::methodCall(const QString &service, const QString &path, const QString &interface,
                                const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    // Qt lets the bus start a service by default. Switched off, a call to a name without an owner
    // gets an error instead.
    message.setAutoStartService(false);
    message.setArguments(arguments);
    return message;
}

std::optional<uid_t> RVDBus::callerUid(const QDBusConnection &connection, const QDBusMessage &message)
{
    // A message that did not arrive over the bus may carry no sender, and then there is nobody to
    // ask about.
    if (message.service().isEmpty())
        return std::nullopt;
    return serviceUid(connection, message.service());
}

std::optional<uid_t> RVDBus::serviceUid(const QDBusConnection &connection, const QString &service)
{
    // A connection that never reached the bus has no interface object.
    QDBusConnectionInterface *bus = connection.interface();
    if (!bus || service.isEmpty())
        return std::nullopt;
    const QDBusReply<uint> reply = bus->serviceUid(service);
    // An error reply must not be read as a value: its default of 0 would pass for root's uid.
    if (!reply.isValid())
        return std::nullopt;
    return uid_t(reply.value());
}

bool RVDBus::registerDaemonService(QDBusConnection connection)
{
    return registerDaemonService(connection, daemonServiceName());
}

bool RVDBus::registerDaemonService(QDBusConnection connection, const QString &name)
{
    QDBusConnectionInterface *bus = connection.interface();
    if (!bus)
        return false;
    // Without queueing, a name already taken is reported at once instead of being granted later;
    // without replacement, no other connection can take the name over afterwards.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus->registerService(name, QDBusConnectionInterface::DontQueueService,
                             QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

// Takes a signal already addressed to everyone or to one connection and appends the encoded
// payload as its single argument.
static bool sendEvent(const QDBusConnection &connection, QDBusMessage message, const RVDictionary &payload)
{
    bool ok = false;
    const QVariant argument = RVDBusCodec::encodeDictionary(payload, &ok);
    // One value that cannot be encoded, at whatever depth, stops the entire event. The log names
    // the selector so that its source can be found.
    if (!ok) {
        RVLOG_ERROR(QStringLiteral("Event %1 holds a value that cannot be sent")
                        .arg(PlistValue::toString(payload.value(QStringLiteral("selector")))));
        return false;
    }
    message << argument;
    // True means that the message was queued for sending, not that a client has received it.
    return connection.send(message);
}

bool RVDBus::sendDaemonNotification(const QDBusConnection &connection, const RVDictionary &payload)
{
    return sendEvent(connection,
                     QDBusMessage::createSignal(daemonObjectPath(), daemonInterface(), daemonNotificationSignal()),
                     payload);
}

bool RVDBus::sendDaemonNotificationTo(const QDBusConnection &connection, const QString &destination,
                                      const RVDictionary &payload)
{
    // Without a destination the signal would no longer be aimed at one connection, so it is
    // refused here.
    if (destination.isEmpty())
        return false;
    return sendEvent(connection,
                     QDBusMessage::createTargetedSignal(destination, daemonObjectPath(), daemonInterface(),
                                                        daemonNotificationSignal()),
                     payload);
}
