/*
 * Keeps one ravloctl session process running and talks to it over pipes: calls go in as one JSON
 * array per line, answers and events come back as one JSON object per line. The waiting methods go
 * through readLines, which moves new output into a shared list of lines that is never emptied, so
 * an event that arrives during a call can still be found later. Output is taken in only while one
 * of these methods runs.
 */
#include "tests/support/DaemonClient.h"

#include <QDeadlineTimer>
#include <QJsonDocument>

#include <unistd.h>

namespace TestSupport {

DaemonClient::DaemonClient(const DaemonSession &session, const std::optional<Account> &account, int seconds)
{
    const QStringList command =
        DaemonSession::asAccount(account, QStringLiteral(RAVLO_BINARY_DIR "/bin/ravloctl"),
                                 {QStringLiteral("--daemon-uid"), QString::number(getuid()), QStringLiteral("--timeout"),
                                  QString::number(DaemonSession::kCallTimeoutMs), QStringLiteral("session"), QString::number(seconds)});
    m_process.setProcessEnvironment(session.environment());
    m_process.start(command.first(), command.mid(1));
    m_process.waitForStarted();
    QByteArray greeting;
    QDeadlineTimer deadline(20000);
    // The greeting may arrive in pieces, so the text is gathered across reads: "ses" followed by
    // "sion" still counts. The loop also ends early when the process exits, which leaves the
    // client not ready.
    while (!greeting.contains("session") && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(200);
        greeting += m_process.readAllStandardError();
    }
    m_ready = greeting.contains("session");
}

DaemonClient::~DaemonClient()
{
    // Closing the input tells the session that no more calls follow; it gets 10 seconds to end by
    // itself before it is killed.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(10000))
        m_process.kill();
}

QJsonObject DaemonClient::call(const QJsonArray &line)
{
    const qsizetype from = m_lines.size();
    m_process.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n");
    QJsonObject answer;
    QDeadlineTimer deadline(DaemonSession::kCallTimeoutMs + 20000);
    // Only lines heard after the call was written can be its answer.
    auto isAnswer = [&](const QJsonObject &o) {
        if (!o.contains(QStringLiteral("$reply")) && !o.contains(QStringLiteral("$error")))
            return false;
        answer = o;
        return true;
    };
    while (!readLines(isAnswer, from)) {
        // A timeout or an ended process gives an empty object, which has neither $reply nor
        // $error.
        if (deadline.hasExpired() || m_process.state() != QProcess::Running)
            return {};
        m_process.waitForReadyRead(200);
    }
    return answer;
}

// Looks through the kept lines from index `from` on, then reads whatever complete lines are
// waiting, without blocking. It stops at the first match and leaves later output for the next
// read. A line that is not a JSON object is kept as an empty one.
bool DaemonClient::readLines(const std::function<bool(const QJsonObject &)> &match, qsizetype from)
{
    for (qsizetype i = from; i < m_lines.size(); ++i)
        if (match(m_lines.at(i)))
            return true;
    while (m_process.canReadLine()) {
        const QByteArray line = m_process.readLine();
        m_heard += QString::fromUtf8(line);
        m_lines.append(QJsonDocument::fromJson(line).object());
        if (m_lines.size() > from && match(m_lines.last()))
            return true;
    }
    return false;
}

bool DaemonClient::waitFor(const std::function<bool(const QJsonObject &)> &match, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!readLines(match, 0)) {
        if (deadline.hasExpired() || m_process.state() != QProcess::Running)
            return false;
        m_process.waitForReadyRead(200);
    }
    return true;
}

// Lines already heard count too, so an earlier event with the same prefix and request id answers
// at once. `event` is written only on a match.
bool DaemonClient::waitForEvent(const QString &selectorPrefix, const QString &requestId, QJsonObject *event,
                                int timeoutMs)
{
    return waitFor(
        [&](const QJsonObject &o) {
            if (!o.value(QStringLiteral("selector")).toString().startsWith(selectorPrefix)
                || o.value(QStringLiteral("param1")).toString() != requestId)
                return false;
            if (event)
                *event = o;
            return true;
        },
        timeoutMs);
}

} // namespace TestSupport
