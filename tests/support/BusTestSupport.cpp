/*
 * Pumps the Qt event loop in short slices while a test waits, so D-Bus messages keep being
 * delivered, and hands out bus names and connections that do not clash. The names join the process
 * id with a counter, and each peer connection is registered under such a name.
 */
#include "tests/support/BusTestSupport.h"

#include "platform/dbus/RVDBus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <unistd.h>

namespace BusTestSupport {

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

void spin(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
}

QString uniqueDaemonName()
{
    static std::atomic<int> counter{0};
    // Process 4711 gets names ending in test_4711_0, then test_4711_1.
    return QStringLiteral("com.ravlo.KXRavlod.test_%1_%2").arg(::getpid()).arg(counter++);
}

QString useSessionBusWithPrivateDaemonName()
{
    const QString name = uniqueDaemonName();
    qputenv("RAVLO_BUS", "session");
    qputenv("RAVLO_DBUS_NAME", name.toUtf8());
    return name;
}

BusPeer::BusPeer(const QString &label)
    : m_name(QStringLiteral("%1-%2").arg(label).arg(uniqueDaemonName()))
    , m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name))
{
}

BusPeer::~BusPeer()
{
    QDBusConnection::disconnectFromBus(m_name);
}

bool BusPeer::own(const QString &name)
{
    return RVDBus::registerDaemonService(m_connection, name);
}

void BusPeer::release(const QString &name)
{
    if (QDBusConnectionInterface *bus = m_connection.interface())
        bus->unregisterService(name);
}

} // namespace BusTestSupport
