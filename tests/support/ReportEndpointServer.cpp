/*
 * Runs a Python HTTPS server and makes this process trust its authority through an environment
 * variable. The server is given a log file, which posts() reads back and field() takes apart. Each
 * start() first stops the server before it, and stop() clears the process-wide variables again.
 */
#include "tests/support/ReportEndpointServer.h"

#include <QDir>
#include <QFile>
#include <QUrlQuery>

namespace TestSupport {

ReportEndpointServer::ReportEndpointServer(const QString &caFolder)
    : m_caFolder(caFolder)
    , m_log(caFolder + QStringLiteral("/report-posts.log"))
{
}

ReportEndpointServer::~ReportEndpointServer()
{
    stop();
}

QString ReportEndpointServer::start(const char *mode)
{
    stop();
    if (!QFile::exists(m_caFolder + QStringLiteral("/server.pem"))
        && QProcess::execute(QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/make_test_ca.sh"), {m_caFolder}) != 0)
        return {};
    // Requests logged in an earlier run would otherwise turn up in posts().
    QFile::remove(m_log);
    m_server.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/report_endpoint.py"), m_caFolder + QStringLiteral("/server.pem"),
                    m_caFolder + QStringLiteral("/server.key"), QString::fromLatin1(mode), m_log});
    // The first output line is the port, which goes into the address returned below.
    if (!m_server.waitForReadyRead(20000))
        return {};
    qputenv("RAVLO_TLS_CA_FILE", QString(m_caFolder + QStringLiteral("/ca.pem")).toUtf8());
    return QStringLiteral("https://localhost:%1/FogBUGZ/scoutSubmit.asp").arg(QString::fromUtf8(m_server.readLine()).trimmed());
}

void ReportEndpointServer::stop()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.kill();
        // The process must have ended before the same QProcess can be started again.
        m_server.waitForFinished();
    }
    qunsetenv("RAVLO_TLS_CA_FILE");
    qunsetenv("RAVLO_REPORT_URL");
}

QList<QByteArray> ReportEndpointServer::posts() const
{
    QFile file(m_log);
    QList<QByteArray> out;
    // A log that cannot be opened counts as no posts. Below, a line without a blank is kept whole,
    // since indexOf gives -1 and mid then starts at 0.
    if (!file.open(QIODevice::ReadOnly))
        return out;
    // One request a line: "<path> <body>".
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            out.append(line.mid(line.indexOf(' ') + 1));
    return out;
}

QString ReportEndpointServer::field(const QByteArray &post, const QString &name)
{
    // Forms write a blank as a plus, which QUrlQuery does not decode. A real plus arrives as %2B
    // and is untouched here, so "a+b%2Bc" comes out as "a b+c".
    const QUrlQuery query(QString::fromUtf8(post).replace(QLatin1Char('+'), QStringLiteral("%20")));
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

} // namespace TestSupport
