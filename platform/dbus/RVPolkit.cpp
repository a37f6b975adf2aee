/*
 * Puts a process before polkit's CheckAuthorization and reduces the reply to yes or no. Both
 * public checks run through check(), which reads the start time from /proc, builds the subject,
 * sends the call and blocks for the reply; they differ in the flags and the cancellation id they
 * pass. As the checking thread is blocked meanwhile, cancel() has to come from another one, with
 * the same id. Failures on the way, such as a vanished process, no bus or an error reply, come out
 * as false.
 */
#include "platform/dbus/RVPolkit.h"

#include "platform/dbus/RVDBus.h"
#include "platform/logging/RVLogger.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>
#include <QMap>
#include <QVariantMap>

namespace {

// The subject of a check: ("unix-process", {pid, start-time, uid}).
struct PolkitSubject {
    QString kind;
    QVariantMap details;
};

using PolkitDetails = QMap<QString, QString>;

} // namespace

// The macro specializes a Qt template and must stand at global scope, which is why the unnamed
// namespace is closed and opened again around it.
Q_DECLARE_METATYPE(PolkitSubject)
Q_DECLARE_METATYPE(PolkitDetails)

namespace {

// Marshals as (sa{sv}); the order of the two fields is part of the wire format.
QDBusArgument &operator<<(QDBusArgument &argument, const PolkitSubject &subject)
{
    argument.beginStructure();
    argument << subject.kind << subject.details;
    argument.endStructure();
    return argument;
}

// Registration with Qt DBus needs both directions, though a subject is only ever sent here.
const QDBusArgument &operator>>(const QDBusArgument &argument, PolkitSubject &subject)
{
    argument.beginStructure();
    argument >> subject.kind >> subject.details;
    argument.endStructure();
    return argument;
}

void registerTypes()
{
    // A local static is initialized once, even when several threads arrive together.
    static const bool registered = [] {
        qDBusRegisterMetaType<PolkitSubject>();
        qDBusRegisterMetaType<PolkitDetails>();
        return true;
    }();
    (void)registered;
}

} // namespace

namespace RVPolkit {

quint64 processStartTime(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.read(4096);
    // The command name, in parentheses, may hold blanks and parentheses: fields are counted
    // after its last ")".
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return 0;
    // Skipping ")" and the blank puts field 3 at index 0, so field 22 is at index 19. For "7 (a b)
    // S 1 ..." the list starts with "S".
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // Field 3 (state) is the first after the name; field 22 is the start time.
    bool ok = false;
    // A line with too few fields yields an empty array here, which fails to convert and so answers
    // 0.
    const quint64 start = fields.value(22 - 3).toULongLong(&ok);
    return ok ? start : 0;
}

namespace {

constexpr quint32 kAllowUserInteraction = 1;

bool check(pid_t pid, uid_t uid, const QString &actionId, quint32 flags, const QString &cancellationId, int timeoutMs)
{
    registerTypes();
    // A pid can be reused; together with the start time it names one process, so a successor with
    // the same number is not mistaken for it.
    const quint64 startTime = processStartTime(pid);
    if (pid <= 0 || startTime == 0)
        return false;
    QDBusConnection bus = RVDBus::connection(RVDBus::Bus::System);
    if (!bus.isConnected())
        return false;
    PolkitSubject subject;
    subject.kind = QStringLiteral("unix-process");
    // The C++ type in each variant decides its D-Bus type, and polkit expects u for the pid, t for
    // the start time and i for the uid.
    subject.details.insert(QStringLiteral("pid"), QVariant::fromValue(quint32(pid)));
    subject.details.insert(QStringLiteral("start-time"), QVariant::fromValue(quint64(startTime)));
    subject.details.insert(QStringLiteral("uid"), QVariant::fromValue(qint32(uid)));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
        QStringLiteral("org.freedesktop.PolicyKit1.Authority"), QStringLiteral("CheckAuthorization"));
    // Lets the bus launch the authority when it is not running yet.
    call.setAutoStartService(true);
    call << QVariant::fromValue(subject) << actionId << QVariant::fromValue(PolkitDetails()) << flags << cancellationId;
    // A timeout comes back as an error message, not as a reply, and is refused below.
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        RVLOG_WARN(QStringLiteral("The authorization authority did not answer for %1: %2").arg(actionId, reply.errorMessage()));
        return false;
    }
    // The reply is one structure (bba{ss}), read in that order. `challenge` means that
    // authentication could still earn a yes; it does not count as one.
    const QDBusArgument result = reply.arguments().constFirst().value<QDBusArgument>();
    bool authorized = false;
    bool challenge = false;
    PolkitDetails details;
    result.beginStructure();
    result >> authorized >> challenge >> details;
    result.endStructure();
    return authorized;
}

} // namespace

bool checkAuthorization(pid_t pid, uid_t uid, const QString &actionId, int timeoutMs)
{
    return check(pid, uid, actionId, 0, QString(), timeoutMs);
}

bool checkAuthorizationInteractively(pid_t pid, uid_t uid, const QString &actionId, const QString &cancellationId,
                                     int timeoutMs)
{
    return check(pid, uid, actionId, kAllowUserInteraction, cancellationId, timeoutMs);
}

void cancel(const QString &cancellationId)
{
    QDBusConnection bus = RVDBus::connection(RVDBus::Bus::System);
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
        QStringLiteral("org.freedesktop.PolicyKit1.Authority"), QStringLiteral("CancelCheckAuthorization"));
    call << cancellationId;
    // Sent without waiting for an answer; the outcome shows in the check that is under way.
    bus.send(call);
}

} // namespace RVPolkit
