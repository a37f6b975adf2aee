#pragma once
// Starting, stopping and disabling the background service through systemd's D-Bus interface
// (org.freedesktop.systemd1.Manager). Calls may ask polkit for an administrator's consent
// (interactive authorization); nothing here ever hands systemd a job description of its own.
//
// Which bus: the system bus; the environment variable RAVLO_SYSTEMD_BUS=session points the
// calls at the session bus instead (tests put a stand-in manager there).

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QString>

class RVServiceControl {
public:
    struct Result {
        bool ok = false;
        QString error; // the bus's error text when not ok
    };

    RVServiceControl();
    explicit RVServiceControl(const QDBusConnection &bus);

    static QDBusConnection defaultBus();
    // "KXRavlod.service".
    static QString daemonUnitName();

    // Synchronous calls, each waiting up to `timeoutMs` for systemd's answer.
    Result startUnit(const QString &unit, int timeoutMs = 120000);
    Result stopUnit(const QString &unit, int timeoutMs = 120000);
    // DisableUnitFiles of the unit, then Reload.
    Result disableUnit(const QString &unit, int timeoutMs = 120000);

    // The unit's ActiveState ("active", "inactive", "deactivating", "failed", ...). A unit that
    // systemd does not know reads "inactive". Empty (and `error` set) when systemd cannot be asked.
    QString activeState(const QString &unit, QString *error = nullptr, int timeoutMs = 10000);

    // Polls the state until it is "inactive" or "failed", or `timeoutMs` passed. Answers whether
    // it got there; `lastState` gets the last state read (empty when systemd could not be asked).
    bool waitUntilStopped(const QString &unit, int timeoutMs, QString *lastState = nullptr);

    // Start or stop without waiting for the answer (for programs with a window); the pending
    // call reports systemd's answer.
    QDBusPendingCall startUnitAsync(const QString &unit);
    QDBusPendingCall stopUnitAsync(const QString &unit);

private:
    QDBusConnection m_bus;
};
