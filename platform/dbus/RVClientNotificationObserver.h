#pragma once
// Hears one application/agent notification (RVClientNotificationChannel) on the session bus and
// hands its object to a handler on the thread this object lives in. Signals from connections of
// another uid, and objects that do not decode, are dropped.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <sys/types.h>

class RVClientNotificationObserver : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QVariant &object)>;

    RVClientNotificationObserver(const QString &name, Handler handler, QObject *parent = nullptr);
    ~RVClientNotificationObserver() override;

    bool isListening() const { return m_listening; }

private Q_SLOTS:
    void onSignal(const QDBusMessage &message);

private:
    QDBusConnection m_connection;
    QString m_name;
    Handler m_handler;
    QHash<QString, uid_t> m_uids;
    bool m_listening = false;
};
