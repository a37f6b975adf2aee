#pragma once
// One long-lived client connection to the daemon under test (ravloctl session): calls the
// daemon's commands and hears the events sent to it, each line kept for inspection.

#include "tests/support/DaemonSession.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>

#include <functional>

namespace TestSupport {

class DaemonClient {
public:
    // The connection ends after `seconds` (a test's longest wait); a benchmark's may need longer.
    DaemonClient(const DaemonSession &session, const std::optional<Account> &account, int seconds = 300);
    ~DaemonClient();
    DaemonClient(const DaemonClient &) = delete;
    DaemonClient &operator=(const DaemonClient &) = delete;

    bool isReady() const { return m_ready; }

    // The answer of one call, written as [member, arguments...]: {"$reply": value} or {"$error": name}.
    QJsonObject call(const QJsonArray &line);

    // Waits (up to timeoutMs) for a line that `match` accepts, lines already heard included.
    bool waitFor(const std::function<bool(const QJsonObject &)> &match, int timeoutMs = 60000);
    // Waits for an event whose selector starts with `selectorPrefix` and whose first parameter is `requestId`.
    bool waitForEvent(const QString &selectorPrefix, const QString &requestId, QJsonObject *event = nullptr,
                      int timeoutMs = 60000);

    // Everything heard so far, one JSON line each.
    const QString &heard() const { return m_heard; }
    const QList<QJsonObject> &lines() const { return m_lines; }

private:
    bool readLines(const std::function<bool(const QJsonObject &)> &match, qsizetype from);

    QProcess m_process;
    bool m_ready = false;
    QString m_heard;
    QList<QJsonObject> m_lines;
};

} // namespace TestSupport
