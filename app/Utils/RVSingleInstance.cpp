/*
 * Decides by a name on the session bus whether this process runs on. The holder of the name serves
 * Activate; a later launch calls it and gets false from claim(). When the bus is absent or the
 * holder does not answer, claim() gives true, so a failure costs a second instance rather than
 * leaving the user with none.
 */
#include "app/Utils/RVSingleInstance.h"

#include "platform/logging/RVLogger.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

bool RVSingleInstance::claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return true; // no session bus: nothing can tell another instance
    // Exported before the name is requested, so whoever finds the name taken can already reach the
    // object.
    bus.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots);
    const auto reply = bus.interface()->registerService(serviceName(), QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return true;
    QDBusMessage activate = QDBusMessage::createMethodCall(serviceName(), objectPath(),
                                                           QStringLiteral("com.ravlo.Sorvane.Application"),
                                                           QStringLiteral("Activate"));
    // If the holder has quit meanwhile, the call fails instead of having the bus start a service.
    activate.setAutoStartService(false);
    const QDBusMessage answer = bus.call(activate, QDBus::Block, 3000);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        RVLOG_WARN(QStringLiteral("Another instance holds the application's name but did not answer: %1").arg(answer.errorName()));
        return true;
    }
    return false;
}

void RVSingleInstance::Activate()
{
    // A request arriving before a handler is set is answered but does nothing.
    if (m_activate)
        m_activate();
}
