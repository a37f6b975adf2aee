/*
 * Turns a start or stop request into one finished() signal, in one of two ways. Under the service
 * manager an RVServiceJob does the work and its outcome is mapped to a Result; in user mode the
 * daemon program is started directly and a stop is refused. m_busy covers the time from the
 * request to done(), where both ways end, and a request made meanwhile is dropped without a
 * signal.
 */
#include "app/Utils/Services/RVRavlodLauncher.h"

#include "app/Core/RVAppStrings.h"
#include "platform/logging/RVLogger.h"
#include "platform/service/RVServiceControl.h"
#include "platform/service/RVServiceJob.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

RVRavlodLauncher::RVRavlodLauncher(QObject *parent)
    : QObject(parent)
{
}

bool RVRavlodLauncher::isUserMode()
{
    // RAVLO_BUS=session alone gives user mode; with RAVLO_SYSTEMD_BUS=session as well, the service
    // manager is asked after all.
    const bool sessionDaemon = qgetenv("RAVLO_BUS").trimmed().toLower() == "session";
    const bool sessionManager = qgetenv("RAVLO_SYSTEMD_BUS").trimmed().toLower() == "session";
    return sessionDaemon && !sessionManager;
}

QString RVRavlodLauncher::userModeDaemonProgram()
{
    const QString configured = qEnvironmentVariable("RAVLO_DAEMON_PROGRAM");
    if (!configured.isEmpty())
        return configured;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/KXRavlod");
}

void RVRavlodLauncher::startRavlod(bool load)
{
    if (m_busy)
        return;
    m_busy = true;
    RVLOG_INFO(QStringLiteral("Asking to %1 the background service").arg(load ? QStringLiteral("start") : QStringLiteral("stop")));
    if (isUserMode()) {
        if (!load) {
            // Both user-mode paths are queued, so finished() comes only after startRavlod() has
            // returned.
            QTimer::singleShot(0, this, [this] {
                done(Result::Failed, RVAppStrings::text("In user mode the background service is stopped from where it was started."));
            });
            return;
        }
        QTimer::singleShot(0, this, &RVRavlodLauncher::startUserModeDaemon);
        return;
    }
    m_job = new RVServiceJob(RVServiceControl::defaultBus(), this);
    connect(m_job, &RVServiceJob::finished, this, [this](RVServiceJob::Outcome outcome, const QString &reason) {
        // Let go before done(): a slot on finished() may start the next request at once, and m_job
        // then points to the new job.
        m_job->deleteLater();
        switch (outcome) {
        case RVServiceJob::Outcome::Done:
            done(Result::Done, QString());
            break;
        case RVServiceJob::Outcome::Cancelled:
            done(Result::Cancelled, QString());
            break;
        case RVServiceJob::Outcome::Failed:
        case RVServiceJob::Outcome::TimedOut:
            done(Result::Failed, reason);
            break;
        }
    });
    m_job->run(load ? RVServiceJob::Action::Start : RVServiceJob::Action::Stop, RVServiceControl::daemonUnitName(),
               m_deadlineMs);
}

void RVRavlodLauncher::startUserModeDaemon()
{
    const QString program = userModeDaemonProgram();
    if (!QFileInfo(program).isExecutable()) {
        done(Result::Failed, RVAppStrings::text("The background service program was not found (%1).").arg(program));
        return;
    }
    // Detached: the service outlives the window. Its own log tells what it does next; the
    // window follows it through the bus.
    qint64 pid = 0;
    QProcess process;
    process.setProgram(program);
    // Without these the daemon would inherit the application's standard streams and hold them open
    // after the application is gone.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Success means that the program was launched, not that the daemon is ready on the bus.
    if (!process.startDetached(&pid)) {
        done(Result::Failed, RVAppStrings::text("The background service could not be started: %1").arg(process.errorString()));
        return;
    }
    RVLOG_INFO(QStringLiteral("Started the user-mode background service %1 (pid %2)").arg(program).arg(pid));
    done(Result::Done, QString());
}

void RVRavlodLauncher::done(Result result, const QString &reason)
{
    // Cleared before the signal, so a slot may ask again at once. A cancelled request is no error
    // and is not logged as one.
    m_busy = false;
    if (result == Result::Failed)
        RVLOG_ERROR(QStringLiteral("The background service request failed: %1").arg(reason));
    Q_EMIT finished(result, reason);
}
