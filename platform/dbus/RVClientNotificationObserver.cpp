/*
 * Subscribes to one named signal on the session bus and passes its decoded object to a handler.
 * The subscription lasts from constructor to destructor. For each signal, onSignal first compares
 * the sender's uid with the process's own, then decodes the argument, and only then calls the
 * handler.
 */
#include "platform/dbus/RVClientNotificationObserver.h"

#include "platform/dbus/RVClientNotificationChannel.h"
#include "platform/dbus/RVDBus.h"
#include "platform/dbus/RVDBusCodec.h"
#include "platform/logging/RVLogger.h"

#include <unistd.h>

RVClientNotificationObserver::RVClientNotificationObserver(const QString &name, Handler handler, QObject *parent)
    : QObject(parent)
    , m_connection(RVDBus::connection(RVDBus::Bus::Session))
    , m_name(name)
    , m_handler(std::move(handler))
{
    if (m_connection.isConnected())
        m_listening = m_connection.connect(QString(), RVClientNotificationChannel::objectPath(),
                                           RVClientNotificationChannel::interfaceName(), m_name, this,
                                           SLOT(onSignal(QDBusMessage)));
}

RVClientNotificationObserver::~RVClientNotificationObserver()
{
    if (m_listening)
        m_connection.disconnect(QString(), RVClientNotificationChannel::objectPath(),
                                RVClientNotificationChannel::interfaceName(), m_name, this, SLOT(onSignal(QDBusMessage)));
}

void RVClientNotificationObserver::onSignal(const QDBusMessage &message)
{
    // Exceptions, including the handler's, end here because Qt does not support throwing out of a
    // slot.
    try {
        const QString sender = message.service();
        // The sender is a unique connection name, which the bus does not reuse, so its uid can be
        // remembered.
        auto it = m_uids.constFind(sender);
        if (it == m_uids.constEnd()) {
            // This asks the bus and waits for the answer. A failed lookup is not remembered, so
            // the sender's next signal asks again.
            const std::optional<uid_t> uid = RVDBus::serviceUid(m_connection, sender);
            if (!uid)
                return;
            it = m_uids.insert(sender, *uid);
        }
        if (*it != ::getuid())
            return;
        const QVariantList arguments = message.arguments();
        bool ok = arguments.size() == 1;
        const QVariant object = ok ? RVDBusCodec::decode(arguments.first(), &ok) : QVariant();
        if (!ok) {
            RVLOG_WARN(QStringLiteral("Ignoring a malformed %1").arg(m_name));
            return;
        }
        if (m_handler)
            m_handler(object);
    } catch (...) {
        RVLOG_ERROR(QStringLiteral("Handling %1 failed").arg(m_name));
    }
}
