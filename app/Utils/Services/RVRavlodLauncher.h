#pragma once
// Starting and stopping the background service from the application. With the system's
// service manager (the daemon's unit "KXRavlod.service", through systemd's bus interface and
// polkit); in user mode (the daemon on the session bus, no service manager asked for) a start
// runs the daemon program beside the application instead, as the user.
//
// One request at a time; finished() tells the real result (a start the manager accepted but
// whose job failed is a failure), on the main thread.

#include <QObject>
#include <QPointer>
#include <QString>

class RVServiceJob;

class RVRavlodLauncher : public QObject {
    Q_OBJECT
public:
    enum class Result { Done, Failed, Cancelled };

    explicit RVRavlodLauncher(QObject *parent = nullptr);

    // True when the daemon runs on the session bus and no service manager is to be asked.
    static bool isUserMode();
    // The daemon program of user mode: $RAVLO_DAEMON_PROGRAM, else "KXRavlod" beside the
    // application's program.
    static QString userModeDaemonProgram();

    // `load` starts the service, else stops it.
    void startRavlod(bool load);
    bool isBusy() const { return m_busy; }
    // How long a request may take before it is reported as failed (default 120 s).
    void setDeadline(int ms) { m_deadlineMs = ms; }

Q_SIGNALS:
    void finished(RVRavlodLauncher::Result result, const QString &reason);

private:
    void done(Result result, const QString &reason);
    void startUserModeDaemon();

    QPointer<RVServiceJob> m_job;
    bool m_busy = false;
    int m_deadlineMs = 120000;
};
