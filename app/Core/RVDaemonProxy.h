#pragma once
// The process's one link to the backup daemon (application and tray agent): it carries the
// daemon's commands over the bus connection the event receiver listens on, notices the
// daemon leave and come back, and tells the process with connectedToRavlod() / ravlodDidDie().
//
// Connected means: the daemon's bus name has an owner running under the expected uid, and that
// owner answered a first call (which also makes the daemon send this connection its plan
// events). While disconnected every command does nothing and answers empty (no object, 0, NO),
// and an attempt to connect is made every reconnectInterval() (5 s), besides the attempt made
// at once when the daemon's name gets a new owner.
//
// Nothing here throws. A command that fails is logged at error level and reported in its
// RVDaemonReply. Short commands wait for their answer at most callTimeout() (5 s); commands
// that may take long, and the administrator-only one-way commands whose refusal the user must
// see, are sent asynchronously and answer through a callback on the main thread. A command sent
// asynchronously that the daemon refuses because it is still starting is sent again every
// quarter second for up to a minute, so a plan added right after the daemon started is added.
// Everything is used from the main thread.

#include "app/Core/RVDaemonReply.h"
#include "platform/values/PlistValue.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class QDBusServiceWatcher;
class QDeadlineTimer;
class QTimer;

class RVDaemonProxy : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const RVDaemonReply &reply)>;

    static RVDaemonProxy &sharedInstance();

    RVDaemonProxy(const RVDaemonProxy &) = delete;
    RVDaemonProxy &operator=(const RVDaemonProxy &) = delete;

    // First attempt, made once at start-up: true when the daemon answered (nothing is emitted
    // then); false starts the reconnect timer.
    bool connectToDaemon();
    // One more attempt, answered asynchronously; success emits connectedToRavlod() (also when
    // already connected: the application asks again when the daemon finished initializing).
    void tryConnect();
    bool isConnected() const { return m_connected; }
    bool isRetrying() const;

    int reconnectInterval() const { return m_reconnectInterval; }
    void setReconnectInterval(int ms);
    int callTimeout() const { return m_callTimeout; }
    void setCallTimeout(int ms) { m_callTimeout = ms; }

    // Any command by its bus member name, arguments in the value model.
    RVDaemonReply call(const QString &member, const QVariantList &arguments = {});
    // The same without waiting: `callback` runs on the main thread with the answer, unless
    // `context` was destroyed meanwhile. `timeoutMs` (when positive) replaces callTimeout() for
    // commands that may take long, such as reaching a destination over the network.
    void callAsync(const QString &member, const QVariantList &arguments, QObject *context, Callback callback,
                   int timeoutMs = -1);
    // The same for a command that may have the daemon ask the system's authorization authority,
    // which may then ask the person at this desk for an administrator's password.
    void callAsyncAllowingAuthentication(const QString &member, QObject *context, Callback callback);

    // Typed commands (empty answers while disconnected).
    bool isInitializationDone();
    bool isPaused();
    // Nothing when the daemon did not answer with a list (disconnected, refused, not initialized).
    std::optional<QStringList> registeredBackupPlans();
    RVDictionary backupPlanInfoForId(const QString &planId);
    RVDictionary backupPlanPropertiesForId(const QString &planId);
    RVArray allBackupPlanProperties();
    quint64 numberOfFailedFilesNoRetry(const QString &planId);
    RVDictionary queryGlobalSettings();
    int logLevel();
    QString logFilePath();

    // Commands answered through a callback. A pause or resume the daemon answered is followed
    // by a reading of the daemon's pause state (pausedStateRead()), so a client follows what the
    // daemon really is even when an event of the cycle is late or missing; only the reading
    // after the latest such command is passed on, and only when it shows that command done
    // (paused after a pause, running after a resume): until then the cycle's event tells.
    void pause(QObject *context, Callback callback);
    void resume(QObject *context, Callback callback);
    void removeBackupPlan(const QString &planId, QObject *context, Callback callback);
    void verifyBackupPlan(const QString &planId, QObject *context, Callback callback);
    void modifyBackupPlan(const RVDictionary &info, bool changeSettings, QObject *context, Callback callback);
    void updateGlobalSettings(const RVDictionary &settings, QObject *context, Callback callback);
    void setLogLevel(int level, QObject *context, Callback callback);
    void queryFailedTransfers(const QString &planId, QObject *context, Callback callback);

Q_SIGNALS:
    void connectedToRavlod();
    void ravlodDidDie();
    // The daemon's answer to IsPaused after the latest pause or resume was answered, when it
    // shows that command done.
    void pausedStateRead(bool paused);

private:
    RVDaemonProxy();

    // The daemon may wait for someone to type a password (it gives up after two minutes).
    static constexpr int kAuthenticationTimeoutMs = 130000;
    void sendCall(const QString &member, const QVariantList &arguments, QObject *context, Callback callback, int timeoutMs,
                  bool allowAuthentication);

    // The daemon's name owner when it runs under the expected uid, else empty.
    QString trustedOwner();
    void onConnectedToRavlod(const QString &owner);
    void connectionToRavlodDidDie();
    void connectToDaemonTimer(QTimer *timer);
    void startTimer();
    void onOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);
    void pauseOrResume(const QString &member, QObject *context, Callback callback);
    RVDaemonReply replyFrom(const QDBusMessage &message, const QString &member);
    void sendAsync(const QDBusMessage &message, int timeoutMs, const QDeadlineTimer &retryUntil,
                   const std::function<void(const RVDaemonReply &)> &deliver);
    void noteFailure(const RVDaemonReply &reply, const QString &member);

    QDBusConnection m_connection;
    QDBusServiceWatcher *m_watcher = nullptr;
    QPointer<QTimer> m_connectionTimer;
    bool m_connected = false;
    QString m_owner;
    quint64 m_attempt = 0; // numbers the asynchronous attempts; only the latest counts
    quint64 m_pauseResumeCommands = 0; // numbers the pause and resume commands sent; only the latest's reading counts
    static constexpr int kStartingRetryMs = 60000;
    static constexpr int kStartingRetryStepMs = 250;
    int m_reconnectInterval = 5000;
    int m_callTimeout = 5000;
};
