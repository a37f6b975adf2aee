#pragma once
// The agent's side of a window's focus query: listens for the window's "focused" and "not
// focused" notices, asks, and tells whether the answer was the one expected.

#include "platform/dbus/RVClientNotificationObserver.h"

#include <QString>
#include <QStringList>

namespace BusTestSupport {

class FocusQuery {
public:
    FocusQuery(const QString &becameFocused, const QString &resignedFocus, const QString &query);

    bool isListening() const { return m_became.isListening() && m_resigned.isListening(); }
    // What was heard since the last ask.
    const QStringList &heard() const { return m_heard; }
    // Once the notices of earlier focus changes are heard, asks; empty when exactly `expected`
    // ("focused", "not focused") was answered within 5 s, else what was heard.
    QString ask(const QStringList &expected);
    // Asks, and leaves the answers (if any) in heard() after `waitMs`.
    void askAndWait(int waitMs);

private:
    // Returns once every notice posted before it on this process's connection was heard.
    void hearEarlierNotices();

    QString m_query;
    QStringList m_heard;
    RVClientNotificationObserver m_became;
    RVClientNotificationObserver m_resigned;
};

} // namespace BusTestSupport
