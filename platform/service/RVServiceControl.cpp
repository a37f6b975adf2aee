/*
 * Sends systemd's manager D-Bus method calls and turns the replies into a Result or a state name.
 * The manager requests are built by managerCall() and sent over the one connection chosen at
 * construction; resultOf() reads the replies of the blocking ones. A successful start or stop
 * means only that systemd accepted the job, so a caller that needs the unit to be down follows
 * stopUnit() with waitUntilStopped(). The blocking methods hold up the calling thread, while the
 * Async pair returns at once and leaves the reply to the caller.
 */
#include "platform/service/RVServiceControl.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>

namespace {

const QString kService = QStringLiteral("org.freedesktop.systemd1");
const QString kPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kUnit = QStringLiteral("org.freedesktop.systemd1.Unit");

QDBusMessage managerCall(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kManager, method);
    message.setArguments(arguments);
    // Without this flag a call that needs consent is refused outright instead of prompting. The
    // call's timeout then has to cover the time a person takes to answer.
    message.setInteractiveAuthorizationAllowed(true);
    return message;
}

// Anything but a proper reply counts as failure, timeouts included. The fallback text keeps
// `error` from being empty when the message carries neither name nor text.
RVServiceControl::Result resultOf(const QDBusMessage &reply)
{
    RVServiceControl::Result result;
    if (reply.type() == QDBusMessage::ReplyMessage) {
        result.ok = true;
        return result;
    }
    result.error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
    if (result.error.isEmpty())
        result.error = QStringLiteral("no answer from systemd");
    return result;
}

} // namespace

RVServiceControl::RVServiceControl()
    : m_bus(defaultBus())
{
}

RVServiceControl::RVServiceControl(const QDBusConnection &bus)
    : m_bus(bus)
{
}

// Qt hands back the existing connection when a name is used again, so the two buses need different
// names. Any value other than "session", after trimming and lowercasing, selects the system bus.
QDBusConnection RVServiceControl::defaultBus()
{
    if (qgetenv("RAVLO_SYSTEMD_BUS").trimmed().toLower() == "session")
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("ravlo-systemd-session-bus"));
    return QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("ravlo-systemd-system-bus"));
}

QString RVServiceControl::daemonUnitName() { return QStringLiteral("KXRavlod.service"); }

RVServiceControl::Result RVServiceControl::startUnit(const QString &unit, int timeoutMs)
{
    // "replace" lets this job take the place of a conflicting one already queued.
    return resultOf(m_bus.call(managerCall(QStringLiteral("StartUnit"), {unit, QStringLiteral("replace")}), QDBus::Block,
                               timeoutMs));
}

RVServiceControl::Result RVServiceControl::stopUnit(const QString &unit, int timeoutMs)
{
    return resultOf(m_bus.call(managerCall(QStringLiteral("StopUnit"), {unit, QStringLiteral("replace")}), QDBus::Block,
                               timeoutMs));
}

// Doesn't stop a running unit. The `false` asks for a lasting change, not one for the current boot
// only. Each of the two calls has its own timeout, so the whole can take twice `timeoutMs`.
RVServiceControl::Result RVServiceControl::disableUnit(const QString &unit, int timeoutMs)
{
    Result result = resultOf(m_bus.call(managerCall(QStringLiteral("DisableUnitFiles"), {QStringList{unit}, false}),
                                        QDBus::Block, timeoutMs));
    if (!result.ok)
        return result;
    // The manager keeps its old view of the unit files until reloaded. A failure here is returned
    // although the unit is already disabled.
    return resultOf(m_bus.call(managerCall(QStringLiteral("Reload"), {}), QDBus::Block, timeoutMs));
}

// Asks for the unit's object path first, then reads the property from that object. `error` isn't
// touched on success, so test the returned string instead.
QString RVServiceControl::activeState(const QString &unit, QString *error, int timeoutMs)
{
    const QDBusMessage reply = m_bus.call(managerCall(QStringLiteral("GetUnit"), {unit}), QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (reply.errorName() == QLatin1String("org.freedesktop.systemd1.NoSuchUnit"))
            return QStringLiteral("inactive");
        if (error)
            *error = resultOf(reply).error;
        return QString();
    }
    const QString path = reply.arguments().value(0).value<QDBusObjectPath>().path();
    QDBusMessage get = QDBusMessage::createMethodCall(kService, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({kUnit, QStringLiteral("ActiveState")});
    const QDBusMessage value = m_bus.call(get, QDBus::Block, timeoutMs);
    if (value.type() != QDBusMessage::ReplyMessage) {
        if (error)
            *error = resultOf(value).error;
        return QString();
    }
    // Properties.Get wraps its answer in a D-Bus variant, hence the two steps of unwrapping.
    const QString state = value.arguments().value(0).value<QDBusVariant>().variant().toString();
    if (state.isEmpty() && error)
        *error = QStringLiteral("systemd gave no state for ") + unit;
    return state;
}

bool RVServiceControl::waitUntilStopped(const QString &unit, int timeoutMs, QString *lastState)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // A failed read gives an empty state, which counts as not stopped, so polling goes on
        // through a passing bus error.
        const QString state = activeState(unit);
        if (lastState)
            *lastState = state;
        if (state == QLatin1String("inactive") || state == QLatin1String("failed"))
            return true;
        // Tested after the read, so a timeout of 0 still gets one look at the state; -1 never
        // expires.
        if (deadline.hasExpired())
            return false;
        QThread::msleep(200);
    }
}

QDBusPendingCall RVServiceControl::startUnitAsync(const QString &unit)
{
    // The reply has the same meaning as in startUnit(): the job was accepted, not finished. The
    // limit of 120000 ms matches that method's default.
    return m_bus.asyncCall(managerCall(QStringLiteral("StartUnit"), {unit, QStringLiteral("replace")}), 120000);
}

QDBusPendingCall RVServiceControl::stopUnitAsync(const QString &unit)
{
    return m_bus.asyncCall(managerCall(QStringLiteral("StopUnit"), {unit, QStringLiteral("replace")}), 120000);
}
