/*
 * Runs a Python child process that answers as org.freedesktop.Notifications and asks it over D-Bus
 * which calls it got. start() launches the process and keeps the connection, while attach() keeps
 * only a connection to a server that is already running; one of them has to come first, because
 * the queries go through m_bus. Nothing is cached here: notifyCalls() fetches and decodes the
 * server's record anew, and callsWith() filters such a fetch, so a test can poll either until a
 * notice arrives.
 */
#pragma once
// A desktop notification server on the test's bus (python3-dbusmock's notification template),
// and the Notify calls it received.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusArgument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include "tests/support/BusTestSupport.h"

struct NotifyCall {
    QString appName;
    // 0 asks for a new bubble; another value is the id of the bubble to replace.
    uint replacesId = 0;
    QString summary;
    QString body;
    QVariantMap hints;
};

class NotificationServer {
public:
    // Starts the server on the session bus named by `env`. Empty on success.
    QString start(const QProcessEnvironment &env, const QDBusConnection &bus)
    {
        m_bus = bus;
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                         QStringLiteral("notification_daemon")});
        if (!m_process.waitForStarted())
            return QStringLiteral("python3-dbusmock did not start");
        // A started process is not yet a server: Python still has to load the template and claim
        // the name. Polling for the name keeps an early Notify from finding nobody, for up to 20
        // seconds.
        const bool up = BusTestSupport::waitUntil(
            [this] { return m_bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value(); },
            20000);
        return up ? QString() : QStringLiteral("no notification server on the bus");
    }
    // Reads the calls of a server another process started on `bus`.
    void attach(const QDBusConnection &bus) { m_bus = bus; }
    ~NotificationServer() { stop(); }
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            // Asks for a normal exit first and kills only after 5 seconds. A process that is not
            // running is left alone, so a test may call stop() itself before the destructor does.
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
        }
    }

    QList<NotifyCall> notifyCalls()
    {
        QList<NotifyCall> calls;
        QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                          QStringLiteral("/org/freedesktop/Notifications"),
                                                          QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetCalls"));
        const QDBusMessage reply = m_bus.call(get, QDBus::Block, 5000);
        // An error or a timeout gives the same empty list as a server without calls, so a caller
        // waiting for a call simply polls again.
        if (reply.type() != QDBusMessage::ReplyMessage)
            return calls;
        const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            quint64 time = 0;
            QString method;
            QVariantList args;
            // Each entry is a structure of time, method name and an array of variants. The reads
            // have to follow that order, and each begin needs its end, or the next entry is read
            // from the wrong place.
            list.beginStructure();
            list >> time >> method;
            list.beginArray();
            while (!list.atEnd()) {
                QDBusVariant v;
                list >> v;
                args.append(v.variant());
            }
            list.endArray();
            list.endStructure();
            // The entry is fully read and closed by now, so skipping it leaves the cursor on the
            // next one. Notify carries the icon at index 2, which is passed over: the summary is
            // at 3 and the body at 4.
            if (method != QLatin1String("Notify") || args.size() < 7)
                continue;
            NotifyCall call;
            call.appName = args.at(0).toString();
            call.replacesId = args.at(1).toUInt();
            call.summary = args.at(3).toString();
            call.body = args.at(4).toString();
            calls.append(call);
        }
        list.endArray();
        return calls;
    }

    // The Notify calls whose body contains `text`.
    QList<NotifyCall> callsWith(const QString &text)
    {
        QList<NotifyCall> found;
        for (const NotifyCall &call : notifyCalls())
            if (call.body.contains(text))
                found.append(call);
        return found;
    }

private:
    // QDBusConnection has no default constructor, so the member needs an initializer; start() or
    // attach() assigns the connection that is used.
    QDBusConnection m_bus{QString()};
    QProcess m_process;
};
