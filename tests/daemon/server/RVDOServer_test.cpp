/*
 * Runs the daemon's server, manager and database inside the test process and talks to them over
 * the session bus, as a client on its own connection. Commands go out through Served::call() or
 * result() as encoded variants, and events come back through the receiver into a list. A call
 * blocks without running an event loop, so the tests use waitFor() to let events in before they
 * look for them. Plan commands take effect only after the manager's startDaemon(), and the first
 * test checks both sides of that point.
 */
#include "daemon/RVBackupManager.h"
#include "daemon/RVGlobalSettings.h"
#include "daemon/RVMasterDBManager.h"
#include "daemon/server/RVDOServer.h"
#include "platform/dbus/RVDBus.h"
#include "platform/dbus/RVDBusCodec.h"
#include "platform/dbus/RVDaemonEventReceiver.h"
#include "platform/logging/RVLogger.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The daemon's parts in this process, serving a private name on the session bus, and a client
// on a connection of its own.
struct Served {
    // The order of the members matters: the manager is built from the database and the settings,
    // and the receiver writes to events. Members are destroyed from the last to the first, so the
    // receiver is gone before the list it fills.
    TestSupport::TemporaryFolder folder;
    std::unique_ptr<RVMasterDBManager> db;
    RVGlobalSettings settings;
    std::unique_ptr<RVBackupManager> manager;
    std::unique_ptr<RVDOServer> server;
    QDBusConnection client;
    QList<RVDictionary> events;
    std::unique_ptr<RVDaemonEventReceiver> receiver;

    explicit Served(const QString &clientName = QStringLiteral("test-client"))
        : client(QDBusConnection::connectToBus(QDBusConnection::SessionBus, clientName))
    {
        // The variables are set before the database, the manager and the server are built, so
        // these parts start with the temporary folder and the private name. The process id keeps
        // test programs running side by side apart: process 4321 gets com.ravlo.test.d4321.
        qputenv("RAVLO_BUS", "session");
        qputenv("RAVLO_ROOT", QFile::encodeName(folder.path()));
        qputenv("RAVLO_DBUS_NAME", QStringLiteral("com.ravlo.test.d%1").arg(::getpid()).toUtf8());
        db = std::make_unique<RVMasterDBManager>(folder.filePath("MasterDB.db"));
        manager = std::make_unique<RVBackupManager>(*db, settings);
        manager->clientProxy().setConnection(RVDBus::daemonBus());
        server = std::make_unique<RVDOServer>(RVDBus::daemonBus(), *manager);
        receiver = std::make_unique<RVDaemonEventReceiver>(client, RVDBus::daemonServiceName(), ::getuid(),
                                                           [this](const RVDictionary &e) { events.append(e); });
    }
    ~Served()
    {
        server->stop();
        QDBusConnection::disconnectFromBus(client.name());
    }

    QDBusMessage call(const QString &member, const QVariantList &args = {})
    {
        QVariantList encoded;
        for (const QVariant &a : args)
            encoded.append(RVDBusCodec::encodeArgument(a));
        return client.call(RVDBus::daemonMethodCall(member, encoded), QDBus::Block, 10000);
    }
    // An answer without arguments and a nil answer both come out as an invalid QVariant, which is
    // why the tests ask isValid(). An error reply is recorded as a test failure, so commands
    // expected to fail go through call() instead.
    QVariant result(const QString &member, const QVariantList &args = {})
    {
        const QDBusMessage reply = call(member, args);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments().isEmpty() ? QVariant() : RVDBusCodec::decode(reply.arguments().first());
    }
    QStringList selectors() const
    {
        QStringList list;
        for (const auto &e : events)
            list.append(PlistValue::toString(e.value(QStringLiteral("selector"))));
        return list;
    }
    // Each round handles pending events for about 20 ms at most before the condition is looked at
    // again. After the deadline it is evaluated once more, so something that arrived in the last
    // round still counts.
    bool waitFor(const std::function<bool()> &condition, int ms = 5000)
    {
        QDeadlineTimer deadline(ms);
        while (!condition() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
    }
};

RVDictionary planDictionary(const QString &id)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("Name"), id},
            {QStringLiteral("DeviceInfo"), RVDictionary{{QStringLiteral("classId"), QStringLiteral("test")}}}};
}

} // namespace

TEST(RVDOServer, BeforeInitializationColumnThenStartUpOrder)
{
    Served s;
    ASSERT_TRUE(s.server->start());

    // Initializing: nil rows answer nothing, ignored rows do nothing (and a caller waiting for the
    // answer hears that the daemon is starting, never a success), forwarded rows answer.
    EXPECT_FALSE(PlistValue::toBool(s.result("IsInitializationDone")));
    EXPECT_FALSE(s.result("RegisteredBackupPlans").isValid());
    EXPECT_FALSE(s.result("AllBackupPlanProperties").isValid());
    EXPECT_FALSE(s.result("BackupPlanInfoForId", {QStringLiteral("early")}).isValid());
    for (const auto &[member, args] : QList<std::pair<QString, QVariantList>>{
             {QStringLiteral("AddBackupPlan"), {planDictionary(QStringLiteral("early"))}},
             {QStringLiteral("RemoveBackupPlan"), {QStringLiteral("early")}},
             {QStringLiteral("ModifyBackupPlanChangeSettings"), {planDictionary(QStringLiteral("early")), true}}}) {
        const QDBusMessage refused = s.call(member, args);
        EXPECT_EQ(refused.errorName(), RVDBus::daemonStartingError()) << member.toStdString();
        EXPECT_EQ(refused.errorMessage(), QStringLiteral("The daemon is starting; try again in a moment"));
    }
    // This query is answered even before initialization. Server and client live in one process, so
    // the uid it reports has to be the test's own.
    EXPECT_EQ(PlistValue::toUInt32(PlistValue::toDictionary(s.result("QueryGlobalSettings", {0})).value(QStringLiteral("Uid"))),
              quint32(::getuid()));
    EXPECT_TRUE(s.manager->backupPlans().isEmpty());

    s.manager->startDaemon();
    EXPECT_TRUE(PlistValue::toBool(s.result("IsInitializationDone")));
    // The list is now an empty array, where the same call gave an invalid value before
    // startDaemon().
    EXPECT_EQ(s.result("RegisteredBackupPlans"), QVariant(RVArray()));
    ASSERT_TRUE(s.waitFor([&] { return s.selectors().contains(QStringLiteral("initializationDoneNotification")); }));
    EXPECT_EQ(s.selectors().mid(0, 2), (QStringList{"initializingNotification", "initializationDoneNotification"}));

    // Now the add goes through and the caller hears of it.
    EXPECT_EQ(s.call("AddBackupPlan", {planDictionary(QStringLiteral("late"))}).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(s.waitFor([&] { return s.selectors().contains(QStringLiteral("addBackupPlanNotification:succeeded:")); }));
    EXPECT_EQ(PlistValue::toArray(s.result("RegisteredBackupPlans")).size(), 1);
    EXPECT_FALSE(s.selectors().join(QLatin1Char(' ')).contains(QStringLiteral("early")));

    // A second add with the same id is refused; restore calls say they are not available.
    EXPECT_EQ(s.call("AddBackupPlan", {planDictionary(QStringLiteral("late"))}).errorName(),
              QLatin1String(RVDaemonErrorRefused));
    // A plan that cannot start (here: no destination) is answered as a failure, and not kept.
    RVDictionary noDestination = planDictionary(QStringLiteral("nodest"));
    noDestination.insert(QStringLiteral("DeviceInfo"), RVDictionary());
    const QDBusMessage failed = s.call("AddBackupPlan", {noDestination});
    EXPECT_EQ(failed.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(failed.errorMessage(), QStringLiteral("The backup plan could not be started"));
    // Still one: late was kept, and neither its second add nor the plan without a destination left
    // an entry.
    EXPECT_EQ(PlistValue::toArray(s.result("RegisteredBackupPlans")).size(), 1);
    EXPECT_EQ(s.call("RestoreAllDeletedForBackupPlanAndFilter", {QStringLiteral("r"), QStringLiteral("late"), QVariant()}).errorName(),
              QLatin1String(RVDaemonErrorNotAvailable));
    EXPECT_EQ(s.call("IsPaused", {1}).errorName(), QLatin1String(RVDaemonErrorInvalidArguments));
    EXPECT_EQ(s.call("NoSuchCommand").errorName(), QLatin1String(RVDaemonErrorUnknownMethod));
    // Introspect belongs to the standard D-Bus interface and not to the daemon's own, so the
    // message is built with methodCall() and its answer is read as a plain string without the
    // codec.
    const QDBusMessage introspection = s.client.call(
        RVDBus::methodCall(RVDBus::daemonServiceName(), RVDBus::daemonObjectPath(),
                           QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")),
        QDBus::Block, 10000);
    ASSERT_EQ(introspection.type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(introspection.arguments().value(0).toString().contains(QStringLiteral("<method name=\"BackupPlanInfoForId\">")));

    // One-way calls sent without asking for a reply still run.
    QDBusMessage pause = RVDBus::daemonMethodCall(QStringLiteral("Pause"));
    pause.setAutoStartService(false);
    s.client.send(pause); // send() never waits for a reply
    // No reply is read for this call, so the event is the sign that it ran, and IsPaused is asked
    // only afterwards.
    ASSERT_TRUE(s.waitFor([&] { return s.selectors().contains(QStringLiteral("pausedNotification")); }));
    EXPECT_TRUE(PlistValue::toBool(s.result("IsPaused")));
    EXPECT_TRUE(PlistValue::toBool(s.result("IsInitializationDone")));
    s.manager->shutdown();
}

TEST(RVDOServer, SecondServerForTheSameNameIsRefused)
{
    Served s;
    ASSERT_TRUE(s.server->start());
    // The second server gets a connection of its own so that the bus sees two different owners
    // competing for the name, which the first one already holds.
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second-daemon"));
    RVDOServer second(other, *s.manager);
    EXPECT_FALSE(second.start());
    QDBusConnection::disconnectFromBus(other.name());
}

TEST(RVDOServer, AnswersToOneConnectionReachOnlyThatConnection)
{
    Served s;
    ASSERT_TRUE(s.server->start());
    s.manager->startDaemon();
    Served *first = &s;
    QDBusConnection otherClient = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other-client"));
    QList<RVDictionary> otherEvents;
    RVDaemonEventReceiver otherReceiver(otherClient, RVDBus::daemonServiceName(), ::getuid(),
                                        [&](const RVDictionary &e) { otherEvents.append(e); });
    // Both clients make themselves known.
    first->result("IsPaused");
    otherClient.call(RVDBus::daemonMethodCall(QStringLiteral("IsPaused")), QDBus::Block, 10000);

    // baseService() is the client's unique bus name, of the form :1.42, and picks out one
    // connection; the resumed notification that follows goes to both clients.
    s.manager->clientProxy().sendNotificationToConnection(
        RVClientProxy::packVersionsNotification(QStringLiteral("request-1"), {}), s.client.baseService());
    s.manager->clientProxy().sendNotification(RVClientProxy::packResumedNotification());
    // The broadcast was sent last, and the bus keeps the order of messages from one sender to one
    // receiver. Once the other client has it, a versions notification sent to that client would
    // have arrived already, so its absence below does not come from waiting too briefly.
    ASSERT_TRUE(s.waitFor([&] {
        return s.selectors().contains(QStringLiteral("resumedNotification"))
            && std::any_of(otherEvents.begin(), otherEvents.end(), [](const RVDictionary &e) {
                   return e.value(QStringLiteral("selector")) == QStringLiteral("resumedNotification");
               });
    }));
    EXPECT_TRUE(s.selectors().contains(QStringLiteral("versionsNotification:versions:")));
    for (const auto &e : otherEvents)
        EXPECT_NE(PlistValue::toString(e.value(QStringLiteral("selector"))), QStringLiteral("versionsNotification:versions:"));
    QDBusConnection::disconnectFromBus(otherClient.name());
}

// The log level is a number: a word, or a number in a text, sets nothing.
TEST(RVDOServer, LogLevelTakesNumbersOnly)
{
    Served s;
    ASSERT_TRUE(s.server->start());
    s.manager->startDaemon();
    RVLogger &logger = RVLoggerCfg::getLogger();
    const int before = logger.getLevel();
    // The logger is shared by the whole process, so the guard puts its level back however the test
    // is left.
    const auto restore = qScopeGuard([&] { logger.setLevel(before); });
    // A known starting level makes a change visible: each refused value must leave Warn in place,
    // and the accepted one must turn it into Error.
    logger.setLevel(RVLogger::Warn);
    for (const QVariant &bad : {QVariant(QStringLiteral("loud")), QVariant(QStringLiteral("10")), QVariant(2.5),
                                QVariant(QByteArray("10")), QVariant(RVArray{10})}) {
        SCOPED_TRACE(PlistValue::describe(bad).toStdString());
        EXPECT_EQ(s.call("SetLogLevel", {bad}).errorName(), QLatin1String(RVDaemonErrorInvalidArguments));
        EXPECT_EQ(logger.getLevel(), int(RVLogger::Warn));
    }
    EXPECT_EQ(s.call("SetLogLevel", {PlistValue::fromInt32(RVLogger::Error)}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(PlistValue::toInt32(s.result("LogLevel")), int(RVLogger::Error));
    s.manager->shutdown();
}
