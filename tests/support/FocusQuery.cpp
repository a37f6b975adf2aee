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

QString FocusQuery::ask(const QStringList &expected)
{
    spin(300); // what the focus changes posted is heard first
    m_heard.clear();
    RVClientNotificationChannel::post(m_query);
    return waitUntil([&] { return m_heard == expected; }, 5000) ? QString() : m_heard.join(QLatin1Char(','));
}

void FocusQuery::askAndWait(int waitMs)
{
    spin(300);
    m_heard.clear();
    RVClientNotificationChannel::post(m_query);
    spin(waitMs);
}

} // namespace BusTestSupport
