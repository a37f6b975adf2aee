#pragma once
// Client side of the daemon's event signal: hears "KXDaemonNotification" and hands each
// payload, decoded, to a handler on the thread this object lives in.
//
// Only events from the connection that currently owns the daemon's bus name, and only when
// that connection belongs to the accepted uid or to root, are handed on; everything else, and payloads
// that do not decode to a dictionary with a string "selector", is dropped with a log line.

#include "platform/values/PlistValue.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <sys/types.h>

class QDBusServiceWatcher;

class RVDaemonEventReceiver : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const RVDictionary &payload)>;

    RVDaemonEventReceiver(const QDBusConnection &connection, const QString &daemonName, uid_t acceptedUid,
                          Handler handler, QObject *parent = nullptr);
    ~RVDaemonEventReceiver() override;

    // False when the bus could not be reached or refused the subscription.
    bool isListening() const { return m_listening; }
    // The unique name of the connection that owns the daemon's bus name, empty when none.
    QString daemonOwner() const { return m_owner; }

private Q_SLOTS:
    void onSignal(const QDBusMessage &message);
    void onOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    bool senderAccepted(const QString &sender);

    QDBusConnection m_connection;
    QString m_daemonName;
    uid_t m_acceptedUid;
    Handler m_handler;
    QDBusServiceWatcher *m_watcher = nullptr;
    QString m_owner;
    QHash<QString, uid_t> m_uids; // unique connection name -> its uid (fixed for a connection's life)
    bool m_listening = false;
};
