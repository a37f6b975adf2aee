#pragma once
// Looks for the drive maker's network drives on the local network through the Avahi daemon's
// bus interface: browses services of a type, resolves each one found (IPv4), keeps those whose
// TXT record names the maker, and finds the network volumes of this machine mounted from them.
//
// Never blocks: searchInDomain() returns at once and searchFinished() follows when the browse
// has ended and every service found was resolved, or when the deadline (10 s) passed. Without
// an Avahi daemon the search ends at once with an empty list. The browser's signals are
// listened to before the browse is asked for, so answers that come before its reply are kept.
//
// The bus is the system bus; RAVLO_AVAHI_BUS=session points it at the session bus (tests).

#include "app/Utils/Services/RVNetService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <memory>
#include <optional>

class RVNASDrivesBrowser : public QObject {
    Q_OBJECT
public:
    static RVNASDrivesBrowser &sharedNASDrivesBrowser();
    explicit RVNASDrivesBrowser(QObject *parent = nullptr);
    ~RVNASDrivesBrowser() override;

    // Starts a search ("local.", "_http._tcp." for the set-up assistant). With detection off
    // (the core library's AutoDetectNASDrives) it ends at once and keeps the last result.
    void searchInDomain(const QString &domain, const QString &serviceType);
    bool isSearching() const { return m_searching; }
    const QList<std::shared_ptr<RVNetService>> &foundNetServices() const { return m_foundNetServices; }

    void setDeadline(int ms) { m_deadlineMs = ms; }
    // For the tests: ignore the core library's setting.
    void setAutoDetect(std::optional<bool> on) { m_autoDetect = on; }

Q_SIGNALS:
    void searchFinished();

private Q_SLOTS:
    void itemNew(int interface, int protocol, const QString &name, const QString &type, const QString &domain,
                 uint flags, const QDBusMessage &message);
    void allForNow(const QDBusMessage &message);
    void failure(const QString &error, const QDBusMessage &message);

private:
    void startBrowse();
    void resolved(const QDBusMessage &reply);
    void endIfDone();
    void dropBrowser();
    void finish();

    QDBusConnection m_bus;
    QString m_domain;
    QString m_type;
    QString m_browserPath;
    QString m_avahiOwner;          // the daemon's unique name, from its answer
    QList<QDBusMessage> m_early; // signals heard before the browser's path was known
    QSet<QString> m_resolving;   // name|type|domain keys being resolved
    QSet<QString> m_seen;
    QList<std::shared_ptr<RVNetService>> m_foundNetServices;
    QTimer m_deadline;
    int m_deadlineMs = 10000;
    std::optional<bool> m_autoDetect;
    bool m_searching = false;
    bool m_browseOver = false;
    bool m_connected = false;
    quint64 m_generation = 0;
};
