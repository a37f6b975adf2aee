/*
 * Passes on the daemon's events from the one connection that holds its bus name at that moment.
 * The constructor first watches for owner changes, then asks for the present owner, then
 * subscribes; from then on onOwnerChanged keeps m_owner current. A signal enters at onSignal,
 * where senderAccepted compares its sender with m_owner and checks the sender's uid, and
 * RVDBusCodec then turns its argument into the dictionary the handler gets. Uids are kept in
 * m_uids, so a connection accepted once costs no further bus query.
 */
#include "platform/dbus/RVDaemonEventReceiver.h"

#include "platform/dbus/RVDBus.h"
#include "platform/dbus/RVDBusCodec.h"
#include "platform/logging/RVLogger.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>

RVDaemonEventReceiver::RVDaemonEventReceiver(const QDBusConnection &connection, const QString &daemonName,
                                             uid_t acceptedUid, Handler handler, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_daemonName(daemonName)
    , m_acceptedUid(acceptedUid)
    , m_handler(std::move(handler))
{
    RVDBusCodec::registerTypes();
    if (!m_connection.isConnected()) {
        RVLOG_WARN(QStringLiteral("No D-Bus connection; daemon events will not be received"));
        return;
    }
    // The watch starts before the owner is asked for, so a change between the two steps is still
    // reported.
    m_watcher = new QDBusServiceWatcher(m_daemonName, m_connection, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &RVDaemonEventReceiver::onOwnerChanged);
    if (QDBusConnectionInterface *bus = m_connection.interface()) {
        // With no owner yet the reply is invalid and m_owner stays empty, which refuses events
        // until onOwnerChanged brings a name.
        const QDBusReply<QString> owner = bus->serviceOwner(m_daemonName);
        if (owner.isValid())
            m_owner = owner.value();
    }
    // The subscription names no sender: Qt DBus may hold back and reorder the first signals of a
    // subscription by name while it looks the owner up. onSignal checks the sender itself, in the
    // bus's order of events.
    m_listening = m_connection.connect(QString(), RVDBus::daemonObjectPath(), RVDBus::daemonInterface(),
                                       RVDBus::daemonNotificationSignal(), this, SLOT(onSignal(QDBusMessage)));
    if (!m_listening)
        RVLOG_WARN(QStringLiteral("Cannot subscribe to the daemon's events: %1").arg(m_connection.lastError().message()));
}

RVDaemonEventReceiver::~RVDaemonEventReceiver()
{
    if (m_listening)
        m_connection.disconnect(QString(), RVDBus::daemonObjectPath(), RVDBus::daemonInterface(),
                                RVDBus::daemonNotificationSignal(), this, SLOT(onSignal(QDBusMessage)));
}

void RVDaemonEventReceiver::onOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner)
{
    Q_UNUSED(oldOwner);
    // When the daemon leaves the bus newOwner is empty, so its last connection is no longer
    // accepted.
    if (name == m_daemonName)
        m_owner = newOwner;
}

bool RVDaemonEventReceiver::senderAccepted(const QString &sender)
{
    // Both sides are unique names such as ":1.42". The test for an empty sender matters while
    // nobody owns the name, as two empty strings would compare equal.
    if (sender.isEmpty() || sender != m_owner)
        return false;
    auto it = m_uids.constFind(sender);
    if (it == m_uids.constEnd()) {
        // A failed query is not stored, so the next signal from this sender asks again.
        const std::optional<uid_t> uid = RVDBus::serviceUid(m_connection, sender);
        if (!uid)
            return false;
        it = m_uids.insert(sender, *uid);
    }
    return *it == m_acceptedUid || *it == 0;
}

void RVDaemonEventReceiver::onSignal(const QDBusMessage &message)
{
    // Qt does not support exceptions leaving a slot, so whatever the decoding or the handler
    // throws ends here.
    try {
        if (!senderAccepted(message.service())) {
            RVLOG_WARN(QStringLiteral("Ignoring a daemon event from %1, which is not the daemon").arg(message.service()));
            return;
        }
        const QVariantList arguments = message.arguments();
        // The argument is touched only when there is exactly one; decodeDictionary then overwrites
        // `ok` with its own verdict.
        bool ok = arguments.size() == 1;
        const RVDictionary payload = ok ? RVDBusCodec::decodeDictionary(arguments.first(), &ok) : RVDictionary();
        if (!ok || PlistValue::kindOf(payload.value(QStringLiteral("selector"))) != PlistValue::Kind::String) {
            RVLOG_WARN(QStringLiteral("Ignoring a malformed daemon event"));
            return;
        }
        if (m_handler)
            m_handler(payload);
    } catch (const std::exception &e) {
        RVLOG_ERROR(QStringLiteral("Daemon event handling failed: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        RVLOG_ERROR(QStringLiteral("Daemon event handling failed"));
    }
}
