/*
 * Runs a private dbus-daemon and the daemon under test as child processes, and drives the daemon
 * through short ravloctl runs. startBus has to come first, because it puts the bus address and the
 * root folder into the environment that the daemon and the ravloctl runs are then given. The start
 * methods return an empty string on success and an error text otherwise. Progress is judged from
 * outside, by polling plan properties or counting lines in the daemon's log.
 */
#include "tests/support/DaemonSession.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

namespace TestSupport {

std::optional<Account> testAccount(const char *name)
{
    // Test programs running side by side make their accounts at the same time: useradd refuses
    // while another one holds the account files, and the account may come from the other one.
    QDeadlineTimer deadline(60000);
    struct passwd *pw = getpwnam(name);
    while (!pw && !deadline.hasExpired()) {
        QProcess::execute(QStringLiteral("useradd"), {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                                                      QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                                                      QString::fromLatin1(name)});
        // The exit code of useradd is ignored; only this lookup decides, so an account made by
        // another test program counts as well.
        pw = getpwnam(name);
        if (!pw)
            QThread::msleep(200);
    }
    // Callers have to check for nullopt: asAccount takes it to mean the current account, so a
    // command meant for another user would run without switching.
    if (!pw)
        return std::nullopt;
    return Account{pw->pw_uid, pw->pw_gid};
}

DaemonSession::DaemonSession(const QString &folder)
    : m_folder(folder)
    , m_env(QProcessEnvironment::systemEnvironment())
{
}

DaemonSession::~DaemonSession()
{
    // The daemon goes before the bus, so that it still has its connection while it shuts down.
    if (m_daemon.state() != QProcess::NotRunning)
        stopDaemon();
    if (m_bus.state() != QProcess::NotRunning) {
        m_bus.terminate();
        if (!m_bus.waitForFinished(5000))
            m_bus.kill();
    }
}

QString DaemonSession::startBus()
{
    const QString config = m_folder + QStringLiteral("/bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write ") + config;
    // Every account may connect, own and call: the daemon does its own checks of who calls.
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                              "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\"/>"
                              "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(m_folder + QStringLiteral("/bus"))
                   .toUtf8());
    file.close();
    // With --nofork the bus stays a direct child, so the destructor can end it through m_bus.
    // --print-address writes the address to standard output, where it is read below.
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!m_bus.waitForStarted() || !m_bus.waitForReadyRead(10000))
        return QStringLiteral("dbus-daemon did not start");
    const QString address = QString::fromUtf8(m_bus.readLine()).trimmed();
    if (address.isEmpty())
        return QStringLiteral("dbus-daemon printed no address");
    m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    m_env.insert(QStringLiteral("RAVLO_BUS"), QStringLiteral("session"));
    m_env.insert(QStringLiteral("RAVLO_ROOT"), root());
    // A private daemon name inherited from the test's own environment must not reach the daemon or
    // ravloctl.
    m_env.remove(QStringLiteral("RAVLO_DBUS_NAME"));
    return {};
}

QString DaemonSession::installedDaemon()
{
    return QStringLiteral(RAVLO_BINARY_DIR "/bin/KXRavlod");
}

QString DaemonSession::daemonForTests()
{
#ifdef RAVLO_TEST_DAEMON_PROGRAM
    return QStringLiteral(RAVLO_TEST_DAEMON_PROGRAM);
#else
    return installedDaemon();
#endif
}

QString DaemonSession::startDaemon()
{
    m_daemon.setProcessEnvironment(m_env);
    if (m_daemonOutput.isEmpty()) {
        m_daemon.setProcessChannelMode(QProcess::ForwardedChannels);
    } else {
        m_daemon.setProcessChannelMode(QProcess::MergedChannels);
        // Append keeps the output of an earlier run when the daemon is started again within a
        // test.
        m_daemon.setStandardOutputFile(m_daemonOutput, QIODevice::Append);
    }
    m_daemon.start(m_program, {});
    if (!m_daemon.waitForStarted())
        return QStringLiteral("KXRavlod did not start");
    // Generous: a daemon built with the sanitizers starts slowly on a busy machine.
    const Result waited = ravloctl(std::nullopt, {QStringLiteral("wait"), QStringLiteral("60")});
    // A started process may not be on the bus yet, so success is reported only once ravloctl's
    // wait command has ended with 0.
    if (waited.status != 0)
        return QStringLiteral("KXRavlod does not answer: ") + waited.err;
    return {};
}

QString DaemonSession::start()
{
    const QString bus = startBus();
    return bus.isEmpty() ? startDaemon() : bus;
}

QJsonObject DaemonSession::planProperties(const QString &planId) const
{
    // ravloctl takes each argument as JSON text. The id is written as an array and the brackets
    // are cut off, so plan1 becomes ["plan1"] and then "plan1", with quotes and escapes in place.
    const Result result = ctl({QStringLiteral("call"), QStringLiteral("BackupPlanPropertiesForId"),
                               QString::fromUtf8(QJsonDocument(QJsonArray{planId}).toJson(QJsonDocument::Compact)).mid(1).chopped(1)});
    if (result.status != 0)
        return {};
    // The reverse step: the printed value is wrapped in brackets to parse as an array, and its
    // first element is taken. Output that is not an object gives an empty one.
    return QJsonDocument::fromJson("[" + result.out.toUtf8() + "]").array().at(0).toObject();
}

QString DaemonSession::log() const
{
    QFile file(root() + QStringLiteral("/var/log/ravlo/Ravlod.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool DaemonSession::verifyPlan(const std::optional<Account> &account, const QString &planId, const QString &planName,
                               int timeoutMs) const
{
    // A verification asked for while a full scan runs is that scan: either way one completes.
    const QString completed = QStringLiteral("Full scan for backup plan \"%1\" has completed").arg(planName);
    // Counted before the request, so completions from earlier scans do not pass for this one: with
    // 2 in the log already, the wait lasts until a third appears. The plan name must be the one
    // the daemon logs.
    const qsizetype before = log().count(completed);
    if (call(account, QStringLiteral("VerifyBackupPlan"), {QString::fromUtf8(QJsonDocument(QJsonArray{planId}).toJson(QJsonDocument::Compact)).mid(1).chopped(1)}).status != 0)
        return false;
    QDeadlineTimer deadline(timeoutMs);
    while (log().count(completed) <= before) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
    return true;
}

bool DaemonSession::waitForPlanUpToDate(const QString &planId, int timeoutMs, qint64 storedFiles, int stepMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QJsonObject p = planProperties(planId);
        // A failed query gives an empty object whose numbers all read as 0. The two tests for 0
        // would accept that; the BackupState test is what turns it down. A negative storedFiles
        // leaves the stored count out of the decision.
        if (p.value(QStringLiteral("BackupState")).toInteger() == 2 && p.value(QStringLiteral("PendingFilesCount")).toInteger() == 0
            && p.value(QStringLiteral("ScanState")).toInteger() == 0
            && (storedFiles < 0 || p.value(QStringLiteral("StoredFilesCount")).toInteger() == storedFiles))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(static_cast<unsigned long>(stepMs));
    }
}

// True only for a normal exit with code 0. If the daemon is not running, the answer comes from its
// last exit, so calling this after a crash returns false. A daemon that outlasts the timeout is
// killed, and that also counts as failure.
bool DaemonSession::stopDaemon(int timeoutMs)
{
    if (m_daemon.state() == QProcess::NotRunning)
        return m_daemon.exitStatus() == QProcess::NormalExit && m_daemon.exitCode() == 0;
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(timeoutMs)) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
        return false;
    }
    return m_daemon.exitStatus() == QProcess::NormalExit && m_daemon.exitCode() == 0;
}

void DaemonSession::killDaemon()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    // Unlike stopDaemon, this gives the daemon no chance to clean up. Waiting for the end lets a
    // test call startDaemon again straight away.
    m_daemon.kill();
    m_daemon.waitForFinished(10000);
}

QStringList DaemonSession::asAccount(const std::optional<Account> &account, const QString &program, const QStringList &args)
{
    QStringList command;
    // Without an account the program runs directly as the current user. Otherwise setpriv switches
    // user and group first, and "--" keeps the program's own options from being read as setpriv's.
    if (account)
        command << QStringLiteral("setpriv") << QStringLiteral("--reuid=%1").arg(account->uid)
                << QStringLiteral("--regid=%1").arg(account->gid) << QStringLiteral("--init-groups") << QStringLiteral("--");
    return command << program << args;
}

DaemonSession::Result DaemonSession::ravloctl(const std::optional<Account> &account, const QStringList &args) const
{
    const QStringList command =
        asAccount(account, QStringLiteral(RAVLO_BINARY_DIR "/bin/ravloctl"),
                  QStringList{QStringLiteral("--daemon-uid"), QString::number(getuid()), QStringLiteral("--timeout"),
                              QString::number(kCallTimeoutMs)} + args);
    QProcess p;
    p.setProcessEnvironment(m_env);
    p.start(command.first(), command.mid(1));
    // The wait is 20 seconds longer than the limit ravloctl itself is given, so that its own
    // timeout error can normally be collected first.
    if (!p.waitForFinished(kCallTimeoutMs + 20000)) {
        p.kill();
        p.waitForFinished(5000);
        return {-1, {}, QStringLiteral("ravloctl did not finish")};
    }
    // A crash is reported as -1, like a run that did not finish, so a status of 0 always means a
    // normal exit.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

DaemonSession::Result DaemonSession::call(const std::optional<Account> &account, const QString &member,
                                          const QStringList &jsonArgs) const
{
    return ravloctl(account, QStringList{QStringLiteral("call"), member} + jsonArgs);
}

} // namespace TestSupport
