#pragma once
// One start or stop of a systemd unit, followed to its real end: the manager's answer names a
// job, and the job's "JobRemoved" signal carries the result ("done", "failed", "timeout",
// "dependency", ...). The signal is listened to before the call is made, so a job that ends
// before its answer arrives is not missed; the unit's state is also read now and then, for a
// bus where the signal is never heard. polkit may ask an administrator for consent
// (interactive authorization).
//
// Only a unit name and the mode "replace" are ever sent: never a description of a job.
// Nothing blocks: finished() is emitted once, on the thread the object lives on.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QHash>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;
class QTimer;

class RVServiceJob : public QObject {
    Q_OBJECT
public:
    enum class Action { Start, Stop };
    enum class Outcome {
        Done,      // the job ended with "done"
        Failed,    // the manager refused the call, or the job ended with another result
        Cancelled, // the administrator's consent was not given
        TimedOut   // no end within the deadline
    };

    explicit RVServiceJob(const QDBusConnection &bus, QObject *parent = nullptr);

    // Starts or stops `unit`; `deadlineMs` bounds the wait for the job's end.
    void run(Action action, const QString &unit, int deadlineMs = 120000);

    Outcome outcome() const { return m_outcome; }
    // Why it did not succeed, for the user: the manager's error or the job's result.
    QString reason() const { return m_reason; }
    bool isRunning() const { return m_running; }
    // The job the manager's answer named; empty until it answered.
    const QString &jobPath() const { return m_jobPath; }

Q_SIGNALS:
    void finished(RVServiceJob::Outcome outcome, const QString &reason);

private Q_SLOTS:
    void jobRemoved(uint id, const QDBusObjectPath &job, const QString &unit, const QString &result,
                    const QDBusMessage &message);

private:
    void answered(QDBusPendingCallWatcher *watcher);
    void finish(Outcome outcome, const QString &reason);
    void finishJob(const QString &result);
    // A look at the unit's state, for a job whose end signal is not heard (every 5 s; every
    // 0.5 s when the signal cannot be listened to).
    void pollUnitState();

    QDBusConnection m_bus;
    QString m_unit;
    QString m_jobPath;            // known once the manager answered
    QString m_manager;            // the manager's unique bus name, from its answer
    struct EarlyEnd {
        QString result;
        QString sender;
    };
    QHash<QString, EarlyEnd> m_earlyResults; // jobs that ended before the answer, by path
    QTimer *m_deadline;
    QTimer *m_poll;
    Action m_action = Action::Start;
    Outcome m_outcome = Outcome::Failed;
    QString m_reason;
    bool m_running = false;
    bool m_subscribed = false;
};
