#include "tests/support/WebDAVServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

namespace TestSupport {

WebDAVServer::WebDAVServer(Kind kind, const QString &folder, const QString &user, const QString &password)
    : m_kind(kind)
    , m_folder(folder)
    , m_user(user)
    , m_password(password)
{
    QDir().mkpath(folder);
}

WebDAVServer::~WebDAVServer()
{
    stop();
}

QString WebDAVServer::start(qint64 quotaBytes)
{
    // A running server is left as it is and counts as success, so a new quota has no effect on it.
    if (isRunning())
        return {};
    const QString peers = QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/webdav/");
    QStringList args;
    QString program;
    if (m_kind != Kind::StandIn) {
        program = peers
                  + (m_kind == Kind::Apache  ? QStringLiteral("start-apache.sh")
                     : m_kind == Kind::Nginx ? QStringLiteral("start-nginx.sh")
                                             : QStringLiteral("start-lighttpd.sh"));
        args = {m_folder, m_user, m_password};
        // A port learnt from an earlier start is asked for again, so a restart does not move the
        // server.
        if (m_port)
            args << QString::number(m_port);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("RAVLO_DAV_BASE"), m_basePath);
        m_process.setProcessEnvironment(environment);
    } else {
        program = QStringLiteral("/usr/bin/python3");
        args = {peers + QStringLiteral("standin.py"), m_folder, m_user, m_password};
        // A negative value means no quota, while 0 is passed on as a real one. The other kinds
        // ignore the argument.
        if (quotaBytes >= 0)
            args << QStringLiteral("--quota") << QString::number(quotaBytes);
        if (m_port)
            args << QStringLiteral("--port") << QString::number(m_port);
    }
    // Kept apart, error text cannot get into the port line and can be quoted when the server ends
    // early.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(program, args);
    if (!m_process.waitForStarted(10000))
        return QStringLiteral("cannot start %1").arg(program);
    QDeadlineTimer deadline(30000);
    QByteArray out;
    while (!deadline.hasExpired()) {
        // Lines already buffered are taken first, because waitForReadyRead waits for new data
        // only.
        if (m_process.canReadLine() || m_process.waitForReadyRead(200)) {
            out += m_process.readLine();
            const qsizetype at = out.indexOf("PORT ");
            // The newline shows that the number is complete: "PORT 80" may be the first half of
            // "PORT 8080". After "ready" and a newline, PORT is found at 6 and the digits begin at
            // 11.
            if (at >= 0 && out.endsWith('\n')) {
                m_port = out.mid(at + 5).trimmed().toInt();
                return {};
            }
        }
        // Checked after reading, so output that came just before the end is still looked at.
        if (m_process.state() == QProcess::NotRunning)
            return QStringLiteral("the server ended: %1").arg(QString::fromLocal8Bit(m_process.readAllStandardError()));
    }
    // A server that never named its port is not left running.
    stop();
    return QStringLiteral("the server did not start in time");
}

void WebDAVServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // The server gets ten seconds to end by itself before it is killed.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString WebDAVServer::errorLog() const
{
    // The file is read anew on each call; one that cannot be opened gives an empty text.
    QFile file(m_folder + QStringLiteral("/log/error.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QByteArray WebDAVServer::curl(const QStringList &args)
{
    QProcess curl;
    // The caller's arguments follow the shared ones. Only standard output is returned, so a
    // request that could not be made shows up as an empty answer.
    curl.start(QStringLiteral("curl"), QStringList{QStringLiteral("-s"), QStringLiteral("--cacert"), caFile(), QStringLiteral("-u"),
                                                   m_user + QLatin1Char(':') + m_password}
                                           + args);
    curl.waitForFinished(30000);
    return curl.readAllStandardOutput();
}

bool WebDAVServer::inject(const QByteArray &json)
{
    if (m_kind != Kind::StandIn)
        return false;
    curl({QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("--data-binary"), QString::fromUtf8(json),
          QStringLiteral("https://%1/.control").arg(address())});
    return true;
}

QByteArray WebDAVServer::counts()
{
    // Without a method or data curl sends a GET, to the same address that inject posts to.
    return curl({QStringLiteral("https://%1/.control").arg(address())});
}

} // namespace TestSupport
