#pragma once
// The agent's desktop notices, posted to the session's notification server
// (org.freedesktop.Notifications). Notice kinds are registered by name; posting a name hands the
// registered notice to the server. A notice replaces the one last shown under the same identifier
// (the server's replaces_id), so a kind that fires again updates its bubble instead of stacking a
// new one; a bubble the server has closed is not replaced but shown anew. Calls never wait for the
// server: a post made while the server has not yet answered the previous one of that identifier
// waits for that answer and is then sent as a replacement (only the newest waits).

#include "agent/RVGrowlNotification.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSet>

class RVGrowlNotificationCenter : public QObject {
    Q_OBJECT
public:
    static RVGrowlNotificationCenter &sharedGrowlNotificationCenter();
    // A centre over another connection (tests).
    explicit RVGrowlNotificationCenter(const QDBusConnection &bus, QObject *parent = nullptr);

    void setApplicationName(const QString &name) { m_applicationName = name; }
    const QString &applicationName() const { return m_applicationName; }
    // The icon name (from the desktop's icon theme) shown with every notice.
    void setApplicationIconName(const QString &name) { m_applicationIconName = name; }
    const QString &applicationIconName() const { return m_applicationIconName; }

    void addNotification(const RVGrowlNotification &notification);
    void addNotificationWithName(const QString &name, const QString &title, const QString &description = QString(),
                                 const QByteArray &iconData = QByteArray());
    void removeNotificationWithName(const QString &name);
    // The registered notice of that name, to change before posting; nullptr when none.
    RVGrowlNotification *notificationWithName(const QString &name);
    // Posts the registered notice; an unregistered name shows nothing.
    void postNotificationWithName(const QString &name);

    // Asks the server who it is; logs once when no server answers (notices then go nowhere).
    void registerToGrowl();
    static bool isGrowlRunning();

    // The server's id of the bubble shown under `identifier`, 0 when none.
    uint notificationIdFor(const QString &identifier) const { return m_ids.value(identifier); }

private Q_SLOTS:
    void onNotificationClosed(uint id, uint reason);

private:
    void send(const RVGrowlNotification &notification);

    QDBusConnection m_bus;
    QString m_applicationName;
    QString m_applicationIconName;
    QHash<QString, RVGrowlNotification> m_registered;
    QHash<QString, uint> m_ids;             // identifier -> server id of its bubble
    QSet<QString> m_waiting;                // identifiers whose post has no answer yet
    QHash<QString, RVGrowlNotification> m_queued; // the newest post waiting for that answer
    bool m_reportedNoServer = false;
};
