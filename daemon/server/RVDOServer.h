#pragma once
// The daemon's command object "/KXDaemonConnection" on its bus (interface "com.ravlo.KXRavlod").
//
// Each method of the command protocol is a D-Bus member named by its selector's keywords joined
// in UpperCamelCase (backupPlanInfoForId: -> BackupPlanInfoForId). Every argument is one D-Bus
// variant holding the value as RVDBusCodec encodes it (records in their dictionary form); a
// method with a result answers one variant (an absent value for nil); one-way methods answer
// nothing unless the caller asked for a reply. packaging/com.ravlo.KXRavlod.xml documents it.
//
// Calls are served one at a time on the server's own thread. A destination query, which may
// connect to a slow device, is answered from a worker thread so that other calls go on.
// The caller's uid comes from the bus; what each caller may do is RVAccessPolicy's. A refused
// call answers the error "com.ravlo.KXRavlod.Error.AccessDenied" and changes nothing. Restore
// and browse calls go to the restore engine with the caller (uid and connection) as the
// requester, so that its answers reach that connection only; without a restore engine they
// answer "com.ravlo.KXRavlod.Error.NotAvailable". While the daemon starts, a call that would
// change something (add, remove or modify a plan) is not done and answers
// "com.ravlo.KXRavlod.Error.Starting"; clients send it again once the daemon is initialized.

#include "platform/values/PlistValue.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <mutex>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

class RVBackupManager;
class RVRestoreManager;

inline constexpr char RVDaemonErrorAccessDenied[] = "com.ravlo.KXRavlod.Error.AccessDenied";
inline constexpr char RVDaemonErrorNotAvailable[] = "com.ravlo.KXRavlod.Error.NotAvailable";
inline constexpr char RVDaemonErrorInvalidArguments[] = "com.ravlo.KXRavlod.Error.InvalidArguments";
inline constexpr char RVDaemonErrorUnknownMethod[] = "com.ravlo.KXRavlod.Error.UnknownMethod";
inline constexpr char RVDaemonErrorRefused[] = "com.ravlo.KXRavlod.Error.Refused";
// The daemon is making keys for the caller's account already: the call is not done, and may be
// sent again in a moment.
inline constexpr char RVDaemonErrorBusy[] = "com.ravlo.KXRavlod.Error.Busy";
// How long a registration waits for its turn to make a secure destination's keys: the
// caller hears an answer well before its call times out (30 s).
inline constexpr int RVKeyDerivationPatienceMs = 15000;
// The authorization action that lets a user who is not an administrator pause and resume.
inline constexpr char RVPauseResumeAction[] = "com.ravlo.KXRavlod.pause-resume";

class RVDOServer : public QDBusVirtualObject {
    Q_OBJECT
public:
    // What a method does while the daemon initializes.
    enum class BeforeInit { Forwarded, Nil, Ignored };

    struct Call {
        QDBusMessage message;
        QString sender;
        uid_t uid = 0;
        QVariantList args;
    };
    struct Reply {
        QVariant value;          // the result (absent: nil); unused for one-way methods
        QString errorName;       // set: the call failed
        QString errorText;
        bool deferred = false;   // the handler answers later itself
    };
    struct Method {
        QString selector;
        int argumentCount = 0;
        bool oneway = false;
        BeforeInit beforeInit = BeforeInit::Forwarded;
        std::function<Reply(RVDOServer &, const Call &)> handler;
    };

    RVDOServer(const QDBusConnection &connection, RVBackupManager &manager);
    ~RVDOServer() override;

    // Registers the object and claims `serviceName` (the daemon's name when empty); starts the
    // serving thread. False when the name is held by another connection.
    bool start(const QString &serviceName = QString());
    void stop();

    static QString memberName(const QString &selector);
    static const QList<Method> &methods();
    // The interface's introspection data (one <interface> element).
    static QString interfaceXml();

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

    RVBackupManager &manager() { return m_manager; }
    // The restore engine that restore and browse calls go to (set before start()).
    void setRestoreManager(RVRestoreManager *restoreManager) { m_restoreManager = restoreManager; }
    RVRestoreManager *restoreManager() const { return m_restoreManager; }
    const QDBusConnection &connection() const { return m_connection; }
    // Asks the authorization policy whether the caller of `message` (process `pid`, account
    // `uid`) may pause or resume, off the serving thread, then does it there and answers. The
    // checks run one at a time in the order the calls came, so that a quick pause then resume is
    // done in that order. Once stop() began, checks not yet done answer NotAvailable instead.
    void authorizePauseOrResume(const QDBusMessage &message, pid_t pid, uid_t uid, bool pause);

    // The client form of plan records: passwords, digests, account passwords and tokens masked.
    static RVDictionary clientPlanDictionary(const RVDictionary &planDictionary);
    // Device settings with every secret masked.
    static RVDictionary maskSecrets(const RVDictionary &settings);
    // `incoming` with every masked secret replaced by the value `stored` holds under that key.
    static RVDictionary restoreMaskedSecrets(const RVDictionary &incoming, const RVDictionary &stored);

private Q_SLOTS:
    void nameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    void serve(const QDBusMessage &message);
    std::optional<uid_t> callerUid(const QDBusMessage &message);
    void sendReply(const QDBusMessage &message, const Method &method, const Reply &reply);

    QDBusConnection m_connection;
    RVBackupManager &m_manager;
    RVRestoreManager *m_restoreManager = nullptr;
    QThread m_thread;
    QString m_serviceName;
    QHash<QString, uid_t> m_uids; // unique connection name -> uid (server thread only)
    bool m_registered = false;
    std::atomic<bool> m_stopping{false};
    // The id of the check that may be asking someone for a password, cancelled by stop().
    std::mutex m_checkMutex;
    QString m_interactiveCheck;
    quint64 m_checkCount = 0;
    // Its checks end in stop(); last, so that even without stop() they end before the rest goes.
    QThreadPool m_pauseResumeQueue;
};
