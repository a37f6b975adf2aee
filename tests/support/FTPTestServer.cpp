/*
 * Runs an FTP server as a child process for tests and learns from its standard output which port
 * it took. The constructor lays out the folder, the log paths and, with TLS, the certificates;
 * start() turns the options into command-line arguments, so an option changed while the server
 * runs counts from the next start. The port read back stays in m_port and is asked for again
 * later, so a restarted server keeps the address its clients know. commands() and dataHandshakes()
 * read files rather than the process, so they also work after kill().
 */
#include "tests/support/FTPTestServer.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace TestSupport {

namespace {

// False when the program cannot start, crashes, exits with another code than 0 or runs longer than
// 60 s; in the last case the QProcess destructor kills it on return. What it prints is dropped
// with the object.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

FTPTestServer::FTPTestServer(const Options &options) : m_options(options)
{
    if (m_options.workFolder.isEmpty()) {
        m_work = std::make_unique<TemporaryFolder>();
        m_folder = m_work->path();
    } else {
        m_folder = m_options.workFolder;
    }
    m_root = m_folder + QStringLiteral("/served");
    QDir().mkpath(m_root);
    m_log = m_folder + QStringLiteral("/commands.log");
    m_handshakes = m_folder + QStringLiteral("/handshakes.log");
    if (m_options.tls)
        makeTestCA(m_folder + QStringLiteral("/tls"), &m_caFile, &m_certFile, &m_keyFile);
}

FTPTestServer::~FTPTestServer()
{
    // This runs before the members are destroyed, so the server is gone before m_work gives up the
    // folder it may be serving.
    kill();
}

// Three openssl runs that build on each other: a self-signed CA, then the server's key and signing
// request, then the certificate the CA signs from that request. The && chain stops at the first
// that fails. The three output paths are set before any of this, so they are filled in even when
// the result is false.
bool FTPTestServer::makeTestCA(const QString &folder, QString *caFile, QString *certFile, QString *keyFile)
{
    QDir().mkpath(folder);
    const QString caKey = folder + QStringLiteral("/ca.key");
    *caFile = folder + QStringLiteral("/ca.pem");
    *certFile = folder + QStringLiteral("/server.pem");
    *keyFile = folder + QStringLiteral("/server.key");
    const QString request = folder + QStringLiteral("/server.csr");
    const QString extensions = folder + QStringLiteral("/server.ext");
    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n") < 0)
        return false;
    // Closing flushes the text to disk before openssl, another process, reads it.
    ext.close();
    const QString openssl = QStringLiteral("/usr/bin/openssl");
    // Shared by the CA and the server key. With -nodes the keys are written unencrypted, so no run
    // stops to ask for a passphrase.
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    return run(openssl, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                            + QStringList{QStringLiteral("-keyout"), caKey, QStringLiteral("-out"), *caFile,
                                          QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                          QStringLiteral("/CN=Test CA of the FTP tests")})
           && run(openssl, QStringList{QStringLiteral("req")} + ec
                               + QStringList{QStringLiteral("-keyout"), *keyFile, QStringLiteral("-out"), request,
                                             QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")})
           && run(openssl, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                            QStringLiteral("-CA"), *caFile, QStringLiteral("-CAkey"), caKey,
                            QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), *certFile,
                            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), extensions});
}

bool FTPTestServer::start()
{
    // A running server is left as it is, so options changed since its start need a kill() first.
    if (isRunning())
        return true;
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    // What the server says of broken connections goes to a file: a pipe nobody reads would fill
    // and stop the server.
    m_process->setStandardErrorFile(m_folder + QStringLiteral("/server-errors.log"), QIODevice::Append);
    // A group of its own: a kill ends the server and every session it runs, as a crash would.
    m_process->setChildProcessModifier([] { ::setpgid(0, 0); });
    if (m_options.program == Options::Program::Vsftpd) {
        QStringList arguments = {m_folder, m_options.user, m_options.password};
        if (m_options.tls)
            arguments << QStringLiteral("--tls");
        // m_port is 0 until a start has succeeded, and the script is then left to choose; later
        // starts ask for the same port.
        if (m_port)
            arguments << QStringLiteral("--port") << QString::number(m_port);
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_process->start(QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/ftp/start-vsftpd.sh"), arguments);
            if (!m_process->waitForStarted(10000))
                return false;
            while (m_process->state() == QProcess::Running) {
                // Lines already buffered are taken first: waitForReadyRead() waits for new data
                // only and would sit beside a line that came along with an earlier one.
                if (!m_process->canReadLine() && !m_process->waitForReadyRead(200))
                    continue;
                const QByteArray line = m_process->readLine().trimmed();
                bool ok = false;
                // "PORT 2121" gives 2121. Any other line gives 0 with ok false and is skipped; a
                // number above 65535 is refused because it would not fit m_port.
                const uint port = line.startsWith("PORT ") ? line.mid(5).toUInt(&ok) : 0;
                if (ok && port > 0 && port < 65536) {
                    m_port = quint16(port);
                    return true;
                }
            }
            m_process->waitForFinished(1000);
            // The port may still be held for a moment after a kill.
            QThread::msleep(200);
        }
        return false;
    }
    // Here --port is passed every time, as 0 before the first successful start.
    QStringList arguments = {QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/ftp/ftp_server.py"),
                             QStringLiteral("--root"), m_root,
                             QStringLiteral("--user"), m_options.user,
                             QStringLiteral("--password"), m_options.password,
                             QStringLiteral("--log"), m_log,
                             QStringLiteral("--port"), QString::number(m_port)};
    if (m_options.tls)
        arguments << QStringLiteral("--tls") << m_certFile << m_keyFile << QStringLiteral("--handshakes") << m_handshakes;
    if (m_options.uploadBytesPerSecond > 0)
        arguments << QStringLiteral("--upload-rate") << QString::number(m_options.uploadBytesPerSecond);
    if (m_options.downloadBytesPerSecond > 0)
        arguments << QStringLiteral("--download-rate") << QString::number(m_options.downloadBytesPerSecond);
    // OneThread adds no argument and leaves the server at its default.
    if (m_options.sessions == Options::Sessions::ThreadEach)
        arguments << QStringLiteral("--per-connection") << QStringLiteral("thread");
    else if (m_options.sessions == Options::Sessions::ProcessEach)
        arguments << QStringLiteral("--per-connection") << QStringLiteral("process");
    if (!m_options.readOnlyFolder.isEmpty())
        arguments << QStringLiteral("--read-only") << m_options.readOnlyFolder;
    if (!m_options.unasked.isEmpty())
        arguments << QStringLiteral("--unasked") << m_options.unasked;
    // The system's python: the Debian modules are there, whatever shim is first on the PATH.
    m_process->start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!m_process->waitForStarted(10000))
        return false;
    // The address may still be held for a moment after a kill: the server then exits and is
    // started again.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // A server that runs but prints nothing gets 50 waits of 200 ms, about 10 s in all, before
        // start() gives up.
        if (m_process->canReadLine() || m_process->waitForReadyRead(200)) {
            const QByteArray line = m_process->readLine().trimmed();
            bool ok = false;
            const uint port = line.toUInt(&ok);
            if (ok && port > 0 && port < 65536) {
                m_port = quint16(port);
                return true;
            }
        }
        // Checked after the read, so a port line is used before the state is looked at. The same
        // QProcess is started again and keeps its error file and process group setup; each restart
        // uses up one of the 50 rounds.
        if (m_process->state() == QProcess::NotRunning) {
            m_process->start(QStringLiteral("/usr/bin/python3"), arguments);
            m_process->waitForStarted(10000);
        }
    }
    return false;
}

void FTPTestServer::kill()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // A negative number addresses a process group: for process 1234 the signal goes to group
        // 1234, which the child founded with setpgid(0, 0). The test for 0 matters, since kill(0)
        // would signal the group of the test itself.
        if (const qint64 group = m_process->processId(); group > 0)
            ::kill(pid_t(-group), SIGKILL);
        m_process->kill();
        // Waits until the process is reaped, so that it no longer exists when kill() returns.
        m_process->waitForFinished(10000);
    }
    // Only the process object goes; m_port stays for the next start().
    m_process.reset();
}

bool FTPTestServer::isRunning() const
{
    // A process still in the Starting state does not count here, while kill() acts on it too.
    return m_process && m_process->state() == QProcess::Running;
}

qint64 FTPTestServer::processId() const
{
    return isRunning() ? m_process->processId() : 0;
}

QString FTPTestServer::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QStringList FTPTestServer::commands() const
{
    QFile file(m_log);
    // A log that does not exist yet reads as no commands.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Each line ends with a newline, so splitting "a\nb\n" leaves an empty last part; skipping it
    // gives just a and b.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList FTPTestServer::dataHandshakes() const
{
    QFile file(m_handshakes);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void FTPTestServer::clearCommands()
{
    // The file is emptied in place, not removed, so a server that holds it open goes on writing to
    // the file commands() reads. The handshake log is left alone.
    QFile::resize(m_log, 0);
}

} // namespace TestSupport
