#pragma once
// A real daemon in user mode on a private bus of its own, for end-to-end tests and benchmarks:
// the bus, the daemon process, test accounts, and one-shot ravloctl calls made under a chosen
// account. Needs no test framework (benchmarks link it alone).

#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

namespace TestSupport {

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The system account `name`, created (no home, no shell) when missing; nothing when that fails.
std::optional<Account> testAccount(const char *name);

class DaemonSession {
public:
    struct Result {
        int status = -1; // exit code; -1 when ravloctl crashed or did not finish
        QString out;
        QString err;
    };

    // Keeps the bus socket and the daemon's root ($RAVLO_ROOT = folder/root) below `folder`.
    explicit DaemonSession(const QString &folder);
    ~DaemonSession();
    DaemonSession(const DaemonSession &) = delete;
    DaemonSession &operator=(const DaemonSession &) = delete;

    // Starts the bus; the environment then names it. Empty on success, else what failed.
    QString startBus();
    // Sets a variable of the daemon's and ravloctl's environment (before startDaemon()).
    void setEnvironment(const QString &name, const QString &value) { m_env.insert(name, value); }
    // The daemon program the tests run: the one built for them, which obeys their switches
    // (RAVLO_RETRY_DELAY_S, RAVLO_CONNECTION_CHECK_MS...). Benchmarks run the installed one.
    static QString daemonForTests();
    // The program that is installed, which obeys none of them.
    static QString installedDaemon();
    // The daemon program startDaemon() runs (before it).
    void setDaemonProgram(const QString &path) { m_program = path; }
    // Starts KXRavlod and waits until it serves. Empty on success, else what failed.
    QString startDaemon();
    // startBus(), then startDaemon().
    QString start();
    // Sends the daemon's output to a file instead of this process's (before startDaemon()).
    void setDaemonOutputFile(const QString &path) { m_daemonOutput = path; }
    qint64 daemonPid() const { return m_daemon.processId(); }
    // How long a call of the daemon may take (ravloctl's --timeout unless the arguments name
    // another): generous, since a busy machine slows every call and only one that hangs should
    // fail a test.
    static constexpr int kCallTimeoutMs = 100000;

    // SIGTERM, then waits; true when the daemon ended by itself with status 0. The wait is
    // generous: a daemon built with the sanitizers ends its work slowly on a busy machine.
    bool stopDaemon(int timeoutMs = 90000);
    // Kills the daemon at once (a crash or a power cut as far as its files are concerned).
    void killDaemon();

    QProcess &daemon() { return m_daemon; }
    const QProcessEnvironment &environment() const { return m_env; }
    QString root() const { return m_folder + QStringLiteral("/root"); }

    // ravloctl `args`, run as `account` (as this process when none).
    Result ravloctl(const std::optional<Account> &account, const QStringList &args) const;
    // One command of the daemon as `account`: ravloctl call <member> <JSON arguments...>.
    Result call(const std::optional<Account> &account, const QString &member, const QStringList &jsonArgs = {}) const;
    // ravloctl `args` as this process.
    Result ctl(const QStringList &args) const { return ravloctl(std::nullopt, args); }

    // The daemon's log as written so far.
    QString log() const;
    // Asks, as `account`, for a verification of the plan (a full scan) and waits until the log
    // tells that a full scan of it completed since. False when the call fails or no scan
    // completes within `timeoutMs`.
    bool verifyPlan(const std::optional<Account> &account, const QString &planId, const QString &planName,
                    int timeoutMs = 60000) const;

    // The plan's properties as the daemon answers them; empty when the call fails.
    QJsonObject planProperties(const QString &planId) const;
    // Polls (every `stepMs`) until the plan is up to date: backed up, nothing pending, no scan
    // running, and `storedFiles` files stored when not negative. False on timeout.
    bool waitForPlanUpToDate(const QString &planId, int timeoutMs, qint64 storedFiles = -1, int stepMs = 100) const;

    // The command line that runs `program args` as `account` (setpriv with its groups).
    static QStringList asAccount(const std::optional<Account> &account, const QString &program, const QStringList &args);

private:
    QString m_folder;
    QProcess m_bus;
    QProcess m_daemon;
    QProcessEnvironment m_env;
    QString m_daemonOutput;
    QString m_program = daemonForTests();
};

} // namespace TestSupport
