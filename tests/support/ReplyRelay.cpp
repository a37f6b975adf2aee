/*
 * Drives the relay script as a child process, with one command line on its input and one answer
 * line on its output. start() must succeed first, as it reads the port the relay announces; arm,
 * disarm, fired and seen then each send a line through ask and parse the reply. Answers carry no
 * identifier, so they match commands by order alone.
 */
#include "tests/support/ReplyRelay.h"

#include <QDeadlineTimer>

namespace TestSupport {

ReplyRelay::ReplyRelay(Protocol protocol, quint16 serverPort, const QString &tlsCertificate)
    : m_protocol(protocol)
    , m_serverPort(serverPort)
    , m_tlsCertificate(tlsCertificate)
{
}

ReplyRelay::~ReplyRelay()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The relay ends when its commands end.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString ReplyRelay::start()
{
    QStringList arguments = {QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/reply_relay.py"), QStringLiteral("--target"),
                             QString::number(m_serverPort), QStringLiteral("--protocol"),
                             m_protocol == Protocol::FTP ? QStringLiteral("ftp") : QStringLiteral("http")};
    if (!m_tlsCertificate.isEmpty())
        arguments << QStringLiteral("--tls") << m_tlsCertificate << QStringLiteral("--target-tls");
    // Standard error goes to the test's own, while standard output stays captured because it
    // carries the answers.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!m_process.waitForStarted(10000))
        return QStringLiteral("the relay did not start");
    // Nothing is sent for an empty line; this only waits for the greeting. In "PORT 40123" the
    // digits start at index 5.
    const QByteArray first = ask(QByteArray());
    if (!first.startsWith("PORT "))
        return QStringLiteral("the relay said %1").arg(QString::fromUtf8(first));
    m_port = quint16(first.mid(5).trimmed().toUInt());
    // Text that is not a number converts to 0, so 0 stands for failure.
    return m_port ? QString() : QStringLiteral("the relay gave no port");
}

QByteArray ReplyRelay::ask(const QByteArray &line)
{
    if (!line.isEmpty()) {
        m_process.write(line + '\n');
        m_process.waitForBytesWritten(5000);
    }
    QDeadlineTimer deadline(10000);
    // Short waits let the loop notice an expired deadline or an ended relay; either one gives an
    // empty answer unless a full line is already buffered.
    while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(100);
    return m_process.canReadLine() ? m_process.readLine().trimmed() : QByteArray();
}

bool ReplyRelay::arm(Loss loss, const QByteArray &verb, int occurrence, const QByteArray &text)
{
    // Blanks separate the fields: Loss::Drop, STOR, 1 and the text a.txt give "arm drop STOR 1
    // a.txt".
    QByteArray line = "arm " + lossName(loss).toLatin1() + ' ' + verb + ' ' + QByteArray::number(occurrence);
    if (!text.isEmpty())
        line += ' ' + text;
    return ask(line) == "ARMED";
}

bool ReplyRelay::disarm()
{
    return ask("disarm") == "DISARMED";
}

int ReplyRelay::fired()
{
    const QByteArray answer = ask("fired");
    // -1 tells a missing or odd answer apart from a command that was met 0 times.
    return answer.startsWith("FIRED ") ? answer.mid(6).toInt() : -1;
}

QStringList ReplyRelay::seen()
{
    const QByteArray answer = ask("seen");
    // The blank is not part of the test, since ask trims an empty list down to "SEEN".
    if (!answer.startsWith("SEEN"))
        return {};
    return QString::fromLatin1(answer.mid(4).trimmed()).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

} // namespace TestSupport
