#include "platform/service/RVServiceJob.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QHash>
#include <QTimer>

namespace {

const QString kService = QStringLiteral("org.freedesktop.systemd1");
const QString kPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");

bool isConsentRefusal(const QString &errorName)
{
    return errorName == QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")
        || errorName.endsWith(QLatin1String(".Cancelled")) || errorName.endsWith(QLatin1String(".NotAuthorized"));
}

} // namespace

RVServiceJob::RVServiceJob(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_deadline(new QTimer(this))
{
    m_deadline->setSingleShot(true);
    m_poll = new QTimer(this);
    connect(m_poll, &QTimer::timeout, this, &RVServiceJob::pollUnitState);
    connect(m_deadline, &QTimer::timeout, this, [this] {
        finish(Outcome::TimedOut, QStringLiteral("The service manager did not report the end of the job in time."));
    });
}

void RVServiceJob::run(Action action, const QString &unit, int deadlineMs)
{
    if (m_running)
        return;
    m_running = true;
    m_action = action;
    m_unit = unit;
    m_jobPath.clear();
    m_manager.clear();
    m_earlyResults.clear();
    m_reason.clear();
    if (!m_bus.isConnected()) {
        // Reported from the event loop, as every other end.
        QTimer::singleShot(0, this, [this] {
            finish(Outcome::Failed, QStringLiteral("The service manager cannot be reached: ") + m_bus.lastError().message());
        });
        return;
    }
    if (!m_subscribed) {
        // The slot is found by its parameter types' names, and a name is known only once its
        // type is registered: until something else in the process has used QDBusObjectPath,
        // connect() would refuse the slot and no match rule would be added, so the job's end
        // would never be heard.
        qRegisterMetaType<QDBusObjectPath>();
        qRegisterMetaType<QDBusMessage>();
        // Any sender: a job may end before the manager's name is resolved to its owner here. Only
        // the end sent by the manager that answered the call counts (checked below).
        m_subscribed = m_bus.connect(QString(), kPath, kManager, QStringLiteral("JobRemoved"), this,
                                     SLOT(jobRemoved(uint, QDBusObjectPath, QString, QString, QDBusMessage)));
        if (!m_subscribed)
            qWarning("The end of service jobs cannot be listened to; their unit's state is read instead.");
        // The manager sends job signals only to subscribed clients; the answer does not matter
        // (an older manager or a stand-in may not know the call).
        m_bus.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Subscribe")));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, kManager, action == Action::Start ? QStringLiteral("StartUnit") : QStringLiteral("StopUnit"));
    call.setArguments({unit, QStringLiteral("replace")});
    call.setInteractiveAuthorizationAllowed(true);
    m_deadline->start(deadlineMs);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, deadlineMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &RVServiceJob::answered);
}

void RVServiceJob::answered(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    if (!m_running)
        return;
    QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        const QDBusError error = reply.error();
        if (isConsentRefusal(error.name()))
            finish(Outcome::Cancelled, QString());
        else
            finish(Outcome::Failed, error.message().isEmpty() ? error.name() : error.message());
        return;
    }
    m_jobPath = reply.value().path();
    m_manager = watcher->reply().service();
    // The end signal is the answer. The unit's state is read only as a fallback: often when
    // the signal cannot be heard, else seldom (a bus that drops it, a manager that never sends it).
    m_poll->start(m_subscribed ? 5000 : 500);
    if (m_earlyResults.contains(m_jobPath)) {
        const EarlyEnd early = m_earlyResults.value(m_jobPath);
        if (early.sender == m_manager)
            finishJob(early.result);
    }
}

void RVServiceJob::jobRemoved(uint, const QDBusObjectPath &job, const QString &unit, const QString &result,
                              const QDBusMessage &message)
{
    if (!m_running)
        return;
    if (m_jobPath.isEmpty()) {
        // The job may end before its number is known; keep what is heard about this unit.
        if (unit == m_unit && m_earlyResults.size() < 64)
            m_earlyResults.insert(job.path(), {result, message.service()});
        return;
    }
    if (job.path() != m_jobPath || message.service() != m_manager)
        return;
    finishJob(result);
}

void RVServiceJob::finishJob(const QString &result)
{
    if (result == QLatin1String("done"))
        finish(Outcome::Done, QString());
    else
        finish(Outcome::Failed, QStringLiteral("The service manager reports the job as \"%1\".").arg(result));
}

void RVServiceJob::finish(Outcome outcome, const QString &reason)
{
    if (!m_running)
        return;
    m_running = false;
    m_deadline->stop();
    m_poll->stop();
    m_outcome = outcome;
    m_reason = reason;
    Q_EMIT finished(outcome, reason);
}

void RVServiceJob::pollUnitState()
{
    // Where the end signal is not heard, the unit's state settles the question: failed, or
    // active after a start, inactive after a stop.
    QDBusMessage getUnit = QDBusMessage::createMethodCall(m_manager, kPath, kManager, QStringLiteral("GetUnit"));
    getUnit.setArguments({m_unit});
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(getUnit, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        QDBusPendingReply<QDBusObjectPath> unit = *w;
        if (!m_running || unit.isError())
            return;
        QDBusMessage get = QDBusMessage::createMethodCall(m_manager, unit.value().path(),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get.setArguments({QStringLiteral("org.freedesktop.systemd1.Unit"), QStringLiteral("ActiveState")});
        auto *state = new QDBusPendingCallWatcher(m_bus.asyncCall(get, 5000), this);
        connect(state, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *s) {
            s->deleteLater();
            QDBusPendingReply<QDBusVariant> value = *s;
            if (!m_running || value.isError())
                return;
            const QString active = value.value().variant().toString();
            if (active == QLatin1String("failed"))
                finish(Outcome::Failed, QStringLiteral("The service manager reports the unit as \"failed\"."));
            else if ((m_action == Action::Start && active == QLatin1String("active"))
                     || (m_action == Action::Stop && active == QLatin1String("inactive")))
                finish(Outcome::Done, QString());
        });
    });
}
