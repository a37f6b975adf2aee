#include "app/Core/RVDaemonProxy.h"

#include "kit/Utils/RVDaemonNotificationsDispatcher.h"
#include "platform/dbus/RVDBus.h"
#include "platform/dbus/RVDBusCodec.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QTimer>

namespace {

bool meansDaemonGone(const QString &errorName)
{
    return errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || errorName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
        || errorName == QLatin1String("org.freedesktop.DBus.Error.Disconnected");
}

QVariantList encoded(const QVariantList &arguments, bool *ok)
{
    QVariantList out;
    *ok = true;
    for (const QVariant &argument : arguments) {
        bool one = false;
        out.append(RVDBusCodec::encodeArgument(argument, &one));
        *ok = *ok && one;
    }
    return out;
}

} // namespace

RVDaemonProxy &RVDaemonProxy::sharedInstance()
{
    static RVDaemonProxy *instance = new RVDaemonProxy; // lives for the whole process
    return *instance;
}

RVDaemonProxy::RVDaemonProxy()
    : m_connection(RVDBus::daemonBus())
{
    // The event receiver listens on this very connection: the daemon sends plan events only to
    // connections it has seen call, and answers restore requests to the calling connection.
    RVDaemonNotificationsDispatcher::sharedInstance();
    m_watcher = new QDBusServiceWatcher(RVDBus::daemonServiceName(), m_connection,
                                        QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &RVDaemonProxy::onOwnerChanged);
}

bool RVDaemonProxy::isRetrying() const
{
    return m_connectionTimer && m_connectionTimer->isActive();
}

void RVDaemonProxy::setReconnectInterval(int ms)
{
    m_reconnectInterval = ms > 0 ? ms : 5000;
    if (m_connectionTimer)
        m_connectionTimer->setInterval(m_reconnectInterval);
}

QString RVDaemonProxy::trustedOwner()
{
    QDBusConnectionInterface *bus = m_connection.interface();
    if (!m_connection.isConnected() || !bus)
        return {};
    const QDBusReply<QString> owner = bus->serviceOwner(RVDBus::daemonServiceName());
    if (!owner.isValid() || owner.value().isEmpty())
        return {};
    const std::optional<uid_t> uid = RVDBus::serviceUid(m_connection, owner.value());
    if (!uid || !RVDBus::isTrustedDaemonUid(*uid)) {
        RVLOG_WARN(QStringLiteral("The daemon's bus name is held by a connection of another user: not connecting"));
        return {};
    }
    return owner.value();
}

bool RVDaemonProxy::connectToDaemon()
{
    const QString owner = trustedOwner();
    if (!owner.isEmpty()) {
        QDBusMessage message = RVDBus::methodCall(owner, RVDBus::daemonObjectPath(), RVDBus::daemonInterface(),
                                                  QStringLiteral("IsInitializationDone"));
        const QDBusMessage answer = m_connection.call(message, QDBus::Block, m_callTimeout);
        if (answer.type() == QDBusMessage::ReplyMessage) {
            m_connected = true;
            m_owner = owner;
            if (m_connectionTimer)
                m_connectionTimer->deleteLater();
            m_connectionTimer = nullptr;
            return true;
        }
        RVLOG_INFO(QStringLiteral("The daemon did not answer: %1").arg(answer.errorName()));
    }
    startTimer();
    return false;
}

void RVDaemonProxy::tryConnect()
{
    const QString owner = trustedOwner();
    if (owner.isEmpty())
        return;
    const quint64 attempt = ++m_attempt;
    // Asked of the owner itself: an answer from a later owner would not be this attempt's.
    QDBusMessage message = RVDBus::methodCall(owner, RVDBus::daemonObjectPath(), RVDBus::daemonInterface(),
                                              QStringLiteral("IsInitializationDone"));
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(message, m_callTimeout), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, attempt, owner] {
        watcher->deleteLater();
        if (attempt != m_attempt || watcher->isError())
            return; // a later attempt counts, or this one failed: the timer tries again
        onConnectedToRavlod(owner);
    });
}

void RVDaemonProxy::onConnectedToRavlod(const QString &owner)
{
    if (m_connectionTimer)
        m_connectionTimer->deleteLater();
    m_connectionTimer = nullptr;
    m_connected = true;
    m_owner = owner;
    RVLOG_DEBUG(QStringLiteral("Connected to the daemon (%1)").arg(owner));
    Q_EMIT connectedToRavlod();
}

void RVDaemonProxy::connectionToRavlodDidDie()
{
    m_connected = false;
    m_owner.clear();
    ++m_attempt; // an attempt still under way belongs to the daemon that left
    startTimer();
    RVLOG_INFO(QStringLiteral("The connection to the daemon died"));
    Q_EMIT ravlodDidDie();
}

void RVDaemonProxy::startTimer()
{
    if (m_connectionTimer)
        m_connectionTimer->deleteLater();
    auto *timer = new QTimer(this);
    timer->setInterval(m_reconnectInterval);
    connect(timer, &QTimer::timeout, this, [this, timer] { connectToDaemonTimer(timer); });
    m_connectionTimer = timer;
    timer->start();
}

void RVDaemonProxy::connectToDaemonTimer(QTimer *timer)
{
    if (timer != m_connectionTimer.data())
        return;
    tryConnect();
}

void RVDaemonProxy::onOwnerChanged(const QString &, const QString &oldOwner, const QString &newOwner)
{
    if (m_connected && !oldOwner.isEmpty() && oldOwner == m_owner)
        connectionToRavlodDidDie();
    if (!newOwner.isEmpty() && !m_connected)
        tryConnect();
}

void RVDaemonProxy::noteFailure(const RVDaemonReply &reply, const QString &member)
{
    if (reply.isNotConnected())
        return;
    RVLOG_CAUGHT(RVCaughtException::caught(), reply.errorName, QStringLiteral("%1: %2").arg(member, reply.errorMessage));
    if (m_connected && meansDaemonGone(reply.errorName))
        connectionToRavlodDidDie();
}

RVDaemonReply RVDaemonProxy::replyFrom(const QDBusMessage &message, const QString &member)
{
    RVDaemonReply reply;
    if (message.type() == QDBusMessage::ReplyMessage) {
        reply.ok = true;
        if (!message.arguments().isEmpty()) {
            bool ok = false;
            reply.value = RVDBusCodec::decode(message.arguments().first(), &ok);
            if (!ok) {
                reply.ok = false;
                reply.value = QVariant();
                reply.errorName = RVDaemonReply::invalidReplyError();
                reply.errorMessage = QStringLiteral("the answer cannot be read");
            }
        }
    } else {
        reply.errorName = message.errorName().isEmpty() ? QStringLiteral("org.freedesktop.DBus.Error.Failed")
                                                         : message.errorName();
        reply.errorMessage = message.errorMessage();
    }
    if (!reply.ok)
        noteFailure(reply, member);
    return reply;
}

static RVDaemonReply notConnected()
{
    RVDaemonReply reply;
    reply.errorName = RVDaemonReply::notConnectedError();
    reply.errorMessage = QStringLiteral("the daemon is not running");
    return reply;
}

RVDaemonReply RVDaemonProxy::call(const QString &member, const QVariantList &arguments)
{
    if (!m_connected)
        return notConnected();
    bool ok = false;
    const QVariantList args = encoded(arguments, &ok);
    if (!ok) {
        RVDaemonReply reply;
        reply.errorName = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
        reply.errorMessage = QStringLiteral("an argument cannot be sent");
        noteFailure(reply, member);
        return reply;
    }
    QDBusMessage message = RVDBus::methodCall(m_owner, RVDBus::daemonObjectPath(), RVDBus::daemonInterface(), member, args);
    return replyFrom(m_connection.call(message, QDBus::Block, m_callTimeout), member);
}

void RVDaemonProxy::callAsyncAllowingAuthentication(const QString &member, QObject *context, Callback callback)
{
    sendCall(member, {}, context, std::move(callback), kAuthenticationTimeoutMs, true);
}

void RVDaemonProxy::callAsync(const QString &member, const QVariantList &arguments, QObject *context, Callback callback,
                              int timeoutMs)
{
    sendCall(member, arguments, context, std::move(callback), timeoutMs, false);
}

void RVDaemonProxy::sendCall(const QString &member, const QVariantList &arguments, QObject *context, Callback callback,
                             int timeoutMs, bool allowAuthentication)
{
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    auto deliver = [guard, hasContext, callback](const RVDaemonReply &reply) {
        if (callback && (!hasContext || guard))
            callback(reply);
    };
    if (!m_connected) {
        // Answered from the event loop, as a real answer would be.
        QTimer::singleShot(0, this, [deliver] { deliver(notConnected()); });
        return;
    }
    bool ok = false;
    const QVariantList args = encoded(arguments, &ok);
    if (!ok) {
        RVDaemonReply reply;
        reply.errorName = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
        reply.errorMessage = QStringLiteral("an argument cannot be sent");
        noteFailure(reply, member);
        QTimer::singleShot(0, this, [deliver, reply] { deliver(reply); });
        return;
    }
    QDBusMessage message = RVDBus::methodCall(m_owner, RVDBus::daemonObjectPath(), RVDBus::daemonInterface(), member, args);
    message.setInteractiveAuthorizationAllowed(allowAuthentication);
    sendAsync(message, timeoutMs > 0 ? timeoutMs : m_callTimeout, QDeadlineTimer(kStartingRetryMs), deliver);
}

void RVDaemonProxy::sendAsync(const QDBusMessage &message, int timeoutMs, const QDeadlineTimer &retryUntil,
                              const std::function<void(const RVDaemonReply &)> &deliver)
{
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(message, timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, message, timeoutMs, retryUntil, deliver] {
        watcher->deleteLater();
        const QDBusMessage answer = watcher->reply();
        // The daemon is still loading its plans and did nothing: the same call goes again
        // shortly, to the same daemon, for a while.
        if (answer.type() == QDBusMessage::ErrorMessage && answer.errorName() == RVDBus::daemonStartingError()
            && !retryUntil.hasExpired() && m_connected && m_owner == message.service()) {
            QTimer::singleShot(kStartingRetryStepMs, this, [this, message, timeoutMs, retryUntil, deliver] {
                if (m_connected && m_owner == message.service())
                    sendAsync(message, timeoutMs, retryUntil, deliver);
                else
                    deliver(notConnected());
            });
            return;
        }
        deliver(replyFrom(answer, message.member()));
    });
}

bool RVDaemonProxy::isInitializationDone()
{
    const RVDaemonReply reply = call(QStringLiteral("IsInitializationDone"));
    return reply.ok && PlistValue::toBool(reply.value);
}

bool RVDaemonProxy::isPaused()
{
    const RVDaemonReply reply = call(QStringLiteral("IsPaused"));
    return reply.ok && PlistValue::toBool(reply.value);
}

std::optional<QStringList> RVDaemonProxy::registeredBackupPlans()
{
    const RVDaemonReply reply = call(QStringLiteral("RegisteredBackupPlans"));
    if (!reply.ok || PlistValue::kindOf(reply.value) != PlistValue::Kind::Array)
        return std::nullopt;
    QStringList ids;
    for (const QVariant &plan : PlistValue::toArray(reply.value)) {
        const QString id = PlistValue::toString(PlistValue::toDictionary(plan).value(QStringLiteral("id")));
        if (!id.isEmpty())
            ids.append(id);
    }
    return ids;
}

RVDictionary RVDaemonProxy::backupPlanInfoForId(const QString &planId)
{
    return PlistValue::toDictionary(call(QStringLiteral("BackupPlanInfoForId"), {planId}).value);
}

RVDictionary RVDaemonProxy::backupPlanPropertiesForId(const QString &planId)
{
    return PlistValue::toDictionary(call(QStringLiteral("BackupPlanPropertiesForId"), {planId}).value);
}

RVArray RVDaemonProxy::allBackupPlanProperties()
{
    // The daemon answers a dictionary: plan id -> properties; handed on as a list of
    // {"id", "properties"} pairs would lose nothing, but callers want the dictionary's values
    // keyed by id, so each properties dictionary gets its plan's "id".
    RVArray out;
    const RVDictionary all = PlistValue::toDictionary(call(QStringLiteral("AllBackupPlanProperties")).value);
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        RVDictionary properties = PlistValue::toDictionary(it.value());
        properties.insert(QStringLiteral("id"), it.key());
        out.append(properties);
    }
    return out;
}

quint64 RVDaemonProxy::numberOfFailedFilesNoRetry(const QString &planId)
{
    return PlistValue::toUInt64(call(QStringLiteral("NumberOfFailedFilesNoRetry"), {planId}).value);
}

RVDictionary RVDaemonProxy::queryGlobalSettings()
{
    // The daemon reads the caller's uid from the bus; the argument is ignored.
    return PlistValue::toDictionary(call(QStringLiteral("QueryGlobalSettings"), {RVDictionary()}).value);
}

int RVDaemonProxy::logLevel()
{
    return PlistValue::toInt32(call(QStringLiteral("LogLevel")).value);
}

QString RVDaemonProxy::logFilePath()
{
    return PlistValue::toString(call(QStringLiteral("LogFilePath")).value);
}

void RVDaemonProxy::pause(QObject *context, Callback callback)
{
    pauseOrResume(QStringLiteral("Pause"), context, std::move(callback));
}

void RVDaemonProxy::resume(QObject *context, Callback callback)
{
    pauseOrResume(QStringLiteral("Resume"), context, std::move(callback));
}

void RVDaemonProxy::pauseOrResume(const QString &member, QObject *context, Callback callback)
{
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    const quint64 command = ++m_pauseResumeCommands;
    const bool pausing = member == QLatin1String("Pause");
    callAsyncAllowingAuthentication(member, this, [this, command, pausing, guard, hasContext, callback](const RVDaemonReply &reply) {
        if (reply.ok || (!reply.isNotConnected() && !reply.errorName.isEmpty())) {
            // Asked after the answer (also after a refusal, which may leave the state as an
            // earlier command made it): the state read then is at least as new as the
            // command's events sent before it, and any later change comes with an event of its
            // own. A reading that a later pause or resume overtook is dropped: it shows the state
            // from before that command, whose own reading follows.
            // Only a reading that shows the command done is passed on. The daemon says "not
            // paused" until every plan has paused, and the cycle's event, sent by the plan
            // that answers last, may come in before that reading: passing it on would undo the
            // event. A pause is only sent while the client sees the daemon running (a resume
            // while it sees it paused), so such a reading never tells it anything new.
            callAsync(QStringLiteral("IsPaused"), {}, this, [this, command, pausing](const RVDaemonReply &state) {
                if (!state.ok || command != m_pauseResumeCommands)
                    return;
                const bool paused = PlistValue::toBool(state.value);
                if (paused == pausing)
                    Q_EMIT pausedStateRead(paused);
            });
        }
        if (callback && (!hasContext || guard))
            callback(reply);
    });
}

void RVDaemonProxy::removeBackupPlan(const QString &planId, QObject *context, Callback callback)
{
    callAsync(QStringLiteral("RemoveBackupPlan"), {planId}, context, std::move(callback));
}

void RVDaemonProxy::verifyBackupPlan(const QString &planId, QObject *context, Callback callback)
{
    callAsync(QStringLiteral("VerifyBackupPlan"), {planId}, context, std::move(callback));
}

void RVDaemonProxy::modifyBackupPlan(const RVDictionary &info, bool changeSettings, QObject *context, Callback callback)
{
    callAsync(QStringLiteral("ModifyBackupPlanChangeSettings"), {info, PlistValue::fromBool(changeSettings)}, context,
              std::move(callback));
}

void RVDaemonProxy::updateGlobalSettings(const RVDictionary &settings, QObject *context, Callback callback)
{
    callAsync(QStringLiteral("UpdateGlobalSettings"), {settings}, context, std::move(callback));
}

void RVDaemonProxy::setLogLevel(int level, QObject *context, Callback callback)
{
    callAsync(QStringLiteral("SetLogLevel"), {PlistValue::fromInt32(level)}, context, std::move(callback));
}

void RVDaemonProxy::queryFailedTransfers(const QString &planId, QObject *context, Callback callback)
{
    callAsync(QStringLiteral("QueryFailedTransfers"), {planId}, context, std::move(callback));
}
