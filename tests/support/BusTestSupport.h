#pragma once
// Helpers for tests that talk over the private session bus the test run starts.

#include <QDBusConnection>
#include <QString>

#include <functional>

namespace BusTestSupport {

// Runs the event loop until `condition` holds or `timeoutMs` passed; answers the condition.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);
// Runs the event loop for `ms` milliseconds (to show that something does NOT arrive).
void spin(int ms);

// A bus name of its own for each test process, so that test programs running side by side on
// one bus do not meet.
QString uniqueDaemonName();

// Points the process's daemon settings at the session bus and a private daemon name
// (RAVLO_BUS, RAVLO_DBUS_NAME); answers that name.
QString useSessionBusWithPrivateDaemonName();

// A second, independent connection to the session bus: another "process" on the bus.
class BusPeer {
public:
    explicit BusPeer(const QString &label);
    ~BusPeer();
    BusPeer(const BusPeer &) = delete;
    BusPeer &operator=(const BusPeer &) = delete;

    QDBusConnection &connection() { return m_connection; }
    QString uniqueName() const { return m_connection.baseService(); }
    bool own(const QString &name);
    void release(const QString &name);

private:
    QString m_name;
    QDBusConnection m_connection;
};

} // namespace BusTestSupport
