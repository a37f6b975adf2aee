// ravloctl: talks to the backup daemon from a shell.
//
//   ravloctl [--timeout MS] call MEMBER [ARG...]   call a command; prints the answer as JSON
//                                                   (--ask-password: the daemon may have the
//                                                   authorization authority ask for a password)
//   ravloctl [--daemon-uid UID] listen SECONDS      prints every event heard, one JSON line each
//   ravloctl [--daemon-uid UID] session SECONDS     one connection that calls and hears: reads
//                                                   lines ["MEMBER", ARG...] (JSON) from stdin,
//                                                   prints {"$reply": VALUE} or {"$error": NAME}
//                                                   for each and every event heard, until EOF
//   ravloctl wait SECONDS                           waits until the daemon is on the bus and
//                                                   has loaded its plans
//   ravloctl members                                lists the command members
//
// ARG is JSON (a string that is not JSON is taken as a string). {"$data": "<base64>"} stands for
// data, {"$date": "<ISO 8601>"} for a date; answers use the same forms. The bus is the daemon's
// (RAVLO_BUS=session for a daemon in user mode). A call the daemon refuses because it is still
// starting is sent again until it is served or the timeout ends. Exit status: 0 done, 2 the call
// failed, 1 usage.

#include "platform/dbus/RVDBus.h"
#include "platform/dbus/RVDBusCodec.h"
#include "platform/dbus/RVDaemonEventReceiver.h"
#include "platform/values/RVJsonForms.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

QVariant parseArgument(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + "]", &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return text;
    return RVJsonForms::fromJson(doc.array().at(0));
}

void printJson(const QVariant &v)
{
    const QJsonDocument doc(QJsonArray{RVJsonForms::toJson(v)});
    QByteArray text = doc.toJson(QJsonDocument::Compact);
    text = text.mid(1, text.size() - 2);
    std::fprintf(stdout, "%s\n", text.constData());
    std::fflush(stdout);
}

// One call of the daemon's, sent again while the daemon answers that it is starting (every
// 100 ms, within `timeoutMs` in all).
QDBusMessage callDaemon(QDBusConnection &bus, const QString &member, const QVariantList &arguments, int timeoutMs,
                        bool askPassword = false)
{
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + timeoutMs;
    for (;;) {
        const int left = int(std::max<qint64>(100, deadline - QDateTime::currentMSecsSinceEpoch()));
        QDBusMessage call = RVDBus::daemonMethodCall(member, arguments);
        call.setInteractiveAuthorizationAllowed(askPassword);
        const QDBusMessage reply = bus.call(call, QDBus::Block, left);
        if (reply.type() != QDBusMessage::ErrorMessage || reply.errorName() != RVDBus::daemonStartingError()
            || QDateTime::currentMSecsSinceEpoch() + 100 >= deadline)
            return reply;
        QThread::msleep(100);
    }
}

int usage()
{
    std::fprintf(stderr, "usage: ravloctl [--timeout MS] [--daemon-uid UID] [--ask-password] call MEMBER [ARG...] | listen SECONDS | session SECONDS | wait SECONDS\n");
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int timeout = 30000;
    uid_t daemonUid = RVDBus::expectedDaemonUid();
    bool askPassword = false;
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("--ask-password")) {
            askPassword = true;
            continue;
        }
        if (args.isEmpty())
            return usage();
        if (option == QLatin1String("--timeout"))
            timeout = args.takeFirst().toInt();
        else if (option == QLatin1String("--daemon-uid"))
            daemonUid = uid_t(args.takeFirst().toUInt());
        else
            return usage();
    }
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    QDBusConnection bus = RVDBus::daemonBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "ravloctl: cannot reach the bus\n");
        return 2;
    }

    if (command == QLatin1String("call")) {
        if (args.isEmpty())
            return usage();
        const QString member = args.takeFirst();
        QVariantList arguments;
        for (const QString &a : args) {
            bool ok = false;
            arguments.append(RVDBusCodec::encodeArgument(parseArgument(a), &ok));
            if (!ok) {
                std::fprintf(stderr, "ravloctl: cannot encode %s\n", qPrintable(a));
                return 1;
            }
        }
        const QDBusMessage reply = callDaemon(bus, member, arguments, timeout, askPassword);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            std::fprintf(stderr, "error: %s: %s\n", qPrintable(reply.errorName()), qPrintable(reply.errorMessage()));
            return 2;
        }
        if (!reply.arguments().isEmpty())
            printJson(RVDBusCodec::decode(reply.arguments().first()));
        return 0;
    }
    if (command == QLatin1String("listen") && args.size() == 1) {
        RVDaemonEventReceiver receiver(bus, RVDBus::daemonServiceName(), daemonUid,
                                       [](const RVDictionary &payload) { printJson(payload); });
        if (!receiver.isListening()) {
            std::fprintf(stderr, "ravloctl: cannot listen\n");
            return 2;
        }
        // The daemon sends a client the events of its plans once it has heard from it.
        bus.call(RVDBus::daemonMethodCall(QStringLiteral("IsInitializationDone")), QDBus::Block, timeout);
        std::fprintf(stderr, "listening\n");
        QTimer::singleShot(int(args.first().toDouble() * 1000), &app, &QCoreApplication::quit);
        return app.exec();
    }
    if (command == QLatin1String("session") && args.size() == 1) {
        // Answers to one request reach the requesting connection only: calls and events share
        // this connection.
        RVDaemonEventReceiver receiver(bus, RVDBus::daemonServiceName(), daemonUid,
                                       [](const RVDictionary &payload) { printJson(payload); });
        if (!receiver.isListening()) {
            std::fprintf(stderr, "ravloctl: cannot listen\n");
            return 2;
        }
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QByteArray pending;
        QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
            char buffer[65536];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) {
                input.setEnabled(false);
                // Events already on their way are printed before leaving.
                QTimer::singleShot(200, &app, &QCoreApplication::quit);
                return;
            }
            pending.append(buffer, got);
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(end).trimmed();
                pending.remove(0, end + 1);
                if (line.isEmpty())
                    continue;
                const QJsonArray call = QJsonDocument::fromJson(line).array();
                if (call.isEmpty() || !call.first().isString()) {
                    printJson(QVariantMap{{QStringLiteral("$error"), QStringLiteral("bad line")}});
                    continue;
                }
                QVariantList arguments;
                for (qsizetype i = 1; i < call.size(); ++i)
                    arguments.append(RVDBusCodec::encodeArgument(RVJsonForms::fromJson(call.at(i))));
                const QDBusMessage reply = callDaemon(bus, call.first().toString(), arguments, timeout);
                if (reply.type() == QDBusMessage::ErrorMessage)
                    printJson(QVariantMap{{QStringLiteral("$error"), reply.errorName()}});
                else
                    printJson(QVariantMap{{QStringLiteral("$reply"), reply.arguments().isEmpty()
                                                                          ? QVariant()
                                                                          : RVDBusCodec::decode(reply.arguments().first())}});
            }
        });
        std::fprintf(stderr, "session\n");
        QTimer::singleShot(int(args.first().toDouble() * 1000), &app, &QCoreApplication::quit);
        return app.exec();
    }
    if (command == QLatin1String("wait") && args.size() == 1) {
        const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + qint64(args.first().toDouble() * 1000);
        // Until the daemon serves its name and has loaded its plans: calls that change something
        // are refused as "starting" before that.
        while (QDateTime::currentMSecsSinceEpoch() < deadline) {
            const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(RVDBus::daemonServiceName());
            if (owned.isValid() && owned.value()) {
                const int left = int(std::max<qint64>(100, deadline - QDateTime::currentMSecsSinceEpoch()));
                const QDBusMessage done = bus.call(RVDBus::daemonMethodCall(QStringLiteral("IsInitializationDone")),
                                                   QDBus::Block, left);
                if (done.type() == QDBusMessage::ReplyMessage && !done.arguments().isEmpty()
                    && PlistValue::toBool(RVDBusCodec::decode(done.arguments().first())))
                    return 0;
            }
            QThread::msleep(100);
        }
        std::fprintf(stderr, "ravloctl: the daemon did not appear or did not finish starting\n");
        return 2;
    }
    return usage();
}
