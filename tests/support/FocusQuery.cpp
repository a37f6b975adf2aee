#include "tests/support/FocusQuery.h"

#include "platform/dbus/RVClientNotificationChannel.h"
#include "tests/support/BusTestSupport.h"

namespace BusTestSupport {

FocusQuery::FocusQuery(const QString &becameFocused, const QString &resignedFocus, const QString &query)
    : m_query(query)
    , m_became(becameFocused, [this](const QVariant &) { m_heard.append(QStringLiteral("focused")); })
    , m_resigned(resignedFocus, [this](const QVariant &) { m_heard.append(QStringLiteral("not focused")); })
{
}

void FocusQuery::hearEarlierNotices()
{
    // Notices of one connection reach an observer in the order they were sent, and the
    // windows of this process post on the connection a marker goes by: once the marker is
    // heard, so is every notice posted before it. Events still queued (a window hidden tells
    // of its focus when the window system answers) may post more while the marker travels:
    // markers go until one comes back with nothing before it.
    for (int round = 0; round < 20; ++round) {
        const qsizetype before = m_heard.size();
        bool marked = false;
        RVClientNotificationObserver marker(QStringLiteral("RavloTestFocusQueryMarker"), [&marked](const QVariant &) { marked = true; });
        if (!marker.isListening() || !RVClientNotificationChannel::post(QStringLiteral("RavloTestFocusQueryMarker")))
            return;
        if (!waitUntil([&] { return marked; }, 20000) || m_heard.size() == before)
            return;
    }
}

QString FocusQuery::ask(const QStringList &expected)
{
    hearEarlierNotices();
    m_heard.clear();
    RVClientNotificationChannel::post(m_query);
    return waitUntil([&] { return m_heard == expected; }, 5000) ? QString() : m_heard.join(QLatin1Char(','));
}

void FocusQuery::askAndWait(int waitMs)
{
    hearEarlierNotices();
    m_heard.clear();
    RVClientNotificationChannel::post(m_query);
    spin(waitMs);
}

} // namespace BusTestSupport
