/*
 * Runs property list values and daemon events over a real session bus and checks that they arrive
 * unchanged and from the expected sender only. Signals go from a BusPeer that owns the daemon's
 * name to an RVDaemonEventReceiver; method arguments go to an echo object on another thread and
 * back. Both routes use the same table of values and the same strict comparison. Each test that
 * uses the bus takes its own daemon name. The tests that look for unwanted events spin for a while
 * before their last check.
 */
#include "platform/dbus/RVDBus.h"
#include "platform/dbus/RVDBusCodec.h"
#include "platform/dbus/RVDaemonEventReceiver.h"
#include "tests/support/BusTestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QThread>
#include <QDBusObjectPath>
#include <QDateTime>

#include <limits>
#include <unistd.h>

using namespace BusTestSupport;
using PlistValue::Kind;

namespace {

// Equal by value AND by kind, all the way down (PlistValue::equals ignores number widths).
::testing::AssertionResult sameValue(const QVariant &a, const QVariant &b, const QString &where = QString())
{
    // Kinds are compared first because -1 as a signed and as an unsigned number of other widths
    // could otherwise pass for the same value.
    if (PlistValue::kindOf(a) != PlistValue::kindOf(b))
        return ::testing::AssertionFailure() << where.toStdString() << ": kind " << PlistValue::kindName(PlistValue::kindOf(a))
                                             << " came back as " << PlistValue::kindName(PlistValue::kindOf(b));
    if (PlistValue::kindOf(a) == Kind::Array) {
        const RVArray x = a.toList(), y = b.toList();
        if (x.size() != y.size())
            return ::testing::AssertionFailure() << where.toStdString() << ": array length differs";
        // The position is added to the path on the way down, so a failure deep inside is reported
        // as, for example, nested.list[0].
        for (int i = 0; i < x.size(); ++i)
            if (auto r = sameValue(x[i], y[i], where + QStringLiteral("[%1]").arg(i)); !r)
                return r;
        return ::testing::AssertionSuccess();
    }
    if (PlistValue::kindOf(a) == Kind::Dictionary) {
        const RVDictionary x = a.toMap(), y = b.toMap();
        // Map keys come out sorted, so comparing the key lists does not depend on the order of
        // insertion.
        if (x.keys() != y.keys())
            return ::testing::AssertionFailure() << where.toStdString() << ": keys differ";
        for (auto it = x.constBegin(); it != x.constEnd(); ++it)
            if (auto r = sameValue(it.value(), y.value(it.key()), where + QLatin1Char('.') + it.key()); !r)
                return r;
        return ::testing::AssertionSuccess();
    }
    // Absent and null values carry no content, so having the same kind is enough.
    if (PlistValue::kindOf(a) == Kind::Absent || PlistValue::kindOf(a) == Kind::Null)
        return ::testing::AssertionSuccess();
    if (!PlistValue::equals(a, b))
        return ::testing::AssertionFailure() << where.toStdString() << ": " << PlistValue::describe(a).toStdString()
                                             << " came back as " << PlistValue::describe(b).toStdString();
    return ::testing::AssertionSuccess();
}

// The name serves as the selector of the sent event and as the label in failure messages.
struct Case {
    const char *name;
    QVariant value;
};

std::vector<Case> everyKind()
{
    // The time has a fraction of 123 ms, so a codec that keeps whole seconds only would fail.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1234567890123LL, Qt::UTC);
    // Covers containers within containers, including an empty list and an empty dictionary that
    // must not vanish or change into one another.
    RVDictionary nested{{QStringLiteral("list"), RVArray{PlistValue::fromUInt64(1), RVArray{}, RVDictionary{}}},
                        {QStringLiteral("when"), PlistValue::fromDate(when)},
                        {QStringLiteral("inner"), RVDictionary{{QStringLiteral("flag"), true}}}};
    return {
        {"true", PlistValue::fromBool(true)},
        {"false", PlistValue::fromBool(false)},
        {"int32 min", PlistValue::fromInt32(std::numeric_limits<qint32>::min())},
        {"int32 -1", PlistValue::fromInt32(-1)},
        {"uint32 all ones", PlistValue::fromUInt32(0xFFFFFFFFu)},
        {"int64 min", PlistValue::fromInt64(std::numeric_limits<qint64>::min())},
        {"int64 -1", PlistValue::fromInt64(-1)},
        {"uint64 all ones", PlistValue::fromUInt64(~quint64(0))},
        {"double", PlistValue::fromDouble(-1234.5e-7)},
        {"string", QVariant(QStringLiteral("Grüße, 世界 \u00e9\n"))},
        {"empty string", QVariant(QString(QLatin1String("")))},
        {"data", PlistValue::fromData(QByteArray("\x00\xff\x01zz", 5))},
        {"empty data", PlistValue::fromData(QByteArray(""))},
        {"date", PlistValue::fromDate(when)},
        {"date before 1970", PlistValue::fromDate(QDateTime::fromMSecsSinceEpoch(-2082844800000LL, Qt::UTC))},
        {"empty list", QVariant(RVArray{})},
        {"list of every kind", QVariant(RVArray{true, PlistValue::fromInt32(-5), PlistValue::fromUInt32(5),
                                                 PlistValue::fromInt64(-6), PlistValue::fromUInt64(6), 2.5,
                                                 QStringLiteral("s"), QByteArray("d"), PlistValue::fromDate(when)})},
        {"empty dictionary", QVariant(RVDictionary{})},
        {"nested", QVariant(nested)},
        {"list holding an absent value", QVariant(RVArray{QVariant(), PlistValue::nullPlaceholder()})},
        // File names that are not UTF-8 (their bytes kept as lone surrogates), as values and keys.
        {"name that is not UTF-8", QVariant(QStringLiteral("/home/a/caf") + QChar(0xDCE9) + QStringLiteral(".txt"))},
        {"keys that are not UTF-8", QVariant(RVDictionary{{QString(QChar(0xDCFF)), 1},
                                                          {QStringLiteral("$text:plain"), 2}})},
    };
}

} // namespace

TEST(RVDBusCodec, EveryKindCrossesTheBusUnchanged)
{
    // A name of its own keeps this test apart from other daemons on the same bus.
    const QString daemonName = uniqueDaemonName();
    BusPeer daemon(QStringLiteral("daemon"));
    ASSERT_TRUE(daemon.own(daemonName));

    std::vector<RVDictionary> received;
    // The receiver has to be listening before the first event is sent, since a D-Bus signal is not
    // kept for later subscribers.
    RVDaemonEventReceiver receiver(RVDBus::connection(RVDBus::Bus::Session), daemonName, ::getuid(),
                                   [&](const RVDictionary &payload) { received.push_back(payload); });
    ASSERT_TRUE(receiver.isListening());

    const std::vector<Case> cases = everyKind();
    for (const Case &c : cases) {
        // param2 stays out: an absent parameter is a missing key.
        RVDictionary payload{{QStringLiteral("selector"), QString::fromUtf8(c.name)},
                             {QStringLiteral("param1"), c.value},
                             {QStringLiteral("param3"), c.value}};
        ASSERT_TRUE(RVDBus::sendDaemonNotification(daemon.connection(), payload)) << c.name;
    }
    // One event is expected per case. They all come from one connection, and the bus keeps the
    // order of its messages, so received[i] belongs to cases[i]; the selector check confirms it.
    ASSERT_TRUE(waitUntil([&] { return received.size() == cases.size(); }));
    for (size_t i = 0; i < cases.size(); ++i) {
        const RVDictionary &p = received[i];
        EXPECT_EQ(PlistValue::toString(p.value(QStringLiteral("selector"))), QString::fromUtf8(cases[i].name));
        EXPECT_TRUE(sameValue(cases[i].value, p.value(QStringLiteral("param1")), QString::fromUtf8(cases[i].name)));
        EXPECT_TRUE(sameValue(cases[i].value, p.value(QStringLiteral("param3")), QString::fromUtf8(cases[i].name)));
        EXPECT_FALSE(p.contains(QStringLiteral("param2"))) << cases[i].name;
    }
}

// A server object that decodes each argument and sends it back encoded, as the daemon's
// command server will.
class EchoServer : public QObject {
    Q_OBJECT
public Q_SLOTS:
    QDBusVariant echo(const QDBusVariant &value)
    {
        // An argument that cannot be decoded is answered with a plain string. For a case of
        // another kind the client's comparison then reports the mismatch instead of waiting for a
        // timeout.
        bool ok = false;
        const QVariant decoded = RVDBusCodec::decode(QVariant::fromValue(value), &ok);
        lastCallerUid = RVDBus::callerUid(connection, message).value_or(uid_t(-1));
        return QDBusVariant(ok ? RVDBusCodec::encode(decoded) : QVariant(QStringLiteral("undecodable")));
    }

public:
    // QDBusConnection has no default constructor, so it starts with an empty name and is replaced
    // before the object is put to use.
    QDBusConnection connection{QString()};
    QDBusMessage message;
    uid_t lastCallerUid = uid_t(-1);
};

TEST(RVDBusCodec, MethodArgumentsAndRepliesKeepTheirKind)
{
    const QString serverName = uniqueDaemonName();
    BusPeer server(QStringLiteral("server"));
    ASSERT_TRUE(server.own(serverName));
    // The client call blocks the test thread, so the echo object needs a thread with its own event
    // loop to answer; on the blocked thread it could not run.
    QThread thread;
    thread.start();
    auto *echo = new EchoServer;
    // Set before the object moves, so the two threads do not touch the member at the same time.
    echo->connection = server.connection();
    echo->moveToThread(&thread);
    ASSERT_TRUE(server.connection().registerObject(QStringLiteral("/echo"), echo, QDBusConnection::ExportAllSlots));

    QDBusConnection client = RVDBus::connection(RVDBus::Bus::Session);
    std::vector<Case> cases = everyKind();
    // An absent value is added only here. In an event it is a missing key, but a method argument
    // keeps its place and needs an encoded form.
    cases.push_back({"absent argument", QVariant()});
    for (const Case &c : cases) {
        bool ok = false;
        // The argument is encoded up front, and ok tells a failed encoding apart from a failed
        // call.
        const QVariant argument = RVDBusCodec::encodeArgument(c.value, &ok);
        ASSERT_TRUE(ok) << c.name;
        // The interface is left empty, so the method is found by its name alone.
        QDBusMessage call = RVDBus::methodCall(serverName, QStringLiteral("/echo"), QString(), QStringLiteral("echo"), {argument});
        const QDBusMessage reply = client.call(call, QDBus::Block, 5000);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << c.name << " " << reply.errorMessage().toStdString();
        ASSERT_EQ(reply.arguments().size(), 1);
        const QVariant back = RVDBusCodec::decode(reply.arguments().first(), &ok);
        ASSERT_TRUE(ok) << c.name;
        EXPECT_TRUE(sameValue(c.value, back, QString::fromUtf8(c.name)));
    }
    server.connection().unregisterObject(QStringLiteral("/echo"));
    // The object is deleted on the thread it lives in, and the call waits until that is done. This
    // has to come before quit: with the event loop gone, the deletion would never run and the wait
    // would not end.
    QMetaObject::invokeMethod(echo, [echo] { delete echo; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

TEST(RVDBus, CallsNeverStartTheDaemon)
{
    const QDBusMessage call = RVDBus::daemonMethodCall(QStringLiteral("isInitializationDone"));
    // Without this flag the bus could launch the service just because somebody asked it something.
    EXPECT_FALSE(call.autoStartService());
    EXPECT_EQ(call.service(), RVDBus::daemonServiceName());
    EXPECT_EQ(call.path(), QStringLiteral("/KXDaemonConnection"));
}

TEST(RVDBus, BusAndNameFollowTheSetting)
{
    qputenv("RAVLO_BUS", "system");
    qputenv("RAVLO_DBUS_NAME", "com.ravlo.Other");
    EXPECT_EQ(RVDBus::daemonBusKind(), RVDBus::Bus::System);
    EXPECT_EQ(RVDBus::daemonServiceName(), QStringLiteral("com.ravlo.KXRavlod")); // not renamed on the system bus
    // On the system bus the daemon is expected to run as root, while on the session bus it is
    // expected under the caller's own uid.
    EXPECT_EQ(RVDBus::expectedDaemonUid(), uid_t(0));
    qputenv("RAVLO_BUS", "session");
    // The name set above is still in the environment; it takes effect once the session bus is
    // chosen.
    EXPECT_EQ(RVDBus::daemonServiceName(), QStringLiteral("com.ravlo.Other"));
    EXPECT_EQ(RVDBus::expectedDaemonUid(), ::getuid());
    // A bus name needs at least two parts separated by dots and allows no spaces, so this setting
    // is ignored and the default name is used.
    qputenv("RAVLO_DBUS_NAME", "not a name");
    EXPECT_EQ(RVDBus::daemonServiceName(), QStringLiteral("com.ravlo.KXRavlod"));
    // The variables are removed so that later tests in the same process do not inherit them. With
    // nothing set, the system bus is the default.
    qunsetenv("RAVLO_BUS");
    qunsetenv("RAVLO_DBUS_NAME");
    EXPECT_EQ(RVDBus::daemonBusKind(), RVDBus::Bus::System);
}

TEST(RVDBus, EventsComeOnlyFromTheDaemonsNameAndUid)
{
    const QString daemonName = uniqueDaemonName();
    BusPeer daemon(QStringLiteral("daemon"));
    BusPeer impostor(QStringLiteral("impostor"));
    ASSERT_TRUE(daemon.own(daemonName));
    EXPECT_FALSE(impostor.own(daemonName)); // the name is not taken over

    QStringList heard, heardByStrictClient;
    QDBusConnection bus = RVDBus::connection(RVDBus::Bus::Session);
    // Both receivers watch the same name on the same connection and differ only in the uid they
    // expect, so any difference in what they hear comes from the uid check.
    RVDaemonEventReceiver receiver(bus, daemonName, ::getuid(), [&](const RVDictionary &p) {
        heard << PlistValue::toString(p.value(QStringLiteral("selector")));
    });
    // A client that expects the daemon under another uid (root on the system bus, when the
    // tests do not run as root; any other uid when they do).
    RVDaemonEventReceiver strict(bus, daemonName, ::getuid() == 0 ? uid_t(12345) : uid_t(0), [&](const RVDictionary &p) {
        heardByStrictClient << PlistValue::toString(p.value(QStringLiteral("selector")));
    });

    auto event = [](const char *selector) { return RVDictionary{{QStringLiteral("selector"), QString::fromUtf8(selector)}}; };
    ASSERT_TRUE(RVDBus::sendDaemonNotification(impostor.connection(), event("fromImpostor")));
    // A malformed event: no selector, and a selector that is not a string.
    ASSERT_TRUE(RVDBus::sendDaemonNotification(daemon.connection(), RVDictionary{{QStringLiteral("param1"), 1}}));
    // The selector exists here but is a number; the event must be dropped, not converted to the
    // text "7".
    ASSERT_TRUE(RVDBus::sendDaemonNotification(daemon.connection(), RVDictionary{{QStringLiteral("selector"), 7}}));
    ASSERT_TRUE(RVDBus::sendDaemonNotification(daemon.connection(), event("first")));
    // The malformed events left the same connection before this one, so if they were accepted they
    // would stand ahead of "first" in the list.
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 1; }));

    // The daemon goes away; an impostor takes the name with another connection: its events count
    // (same uid, user mode); the old owner's do not.
    daemon.release(daemonName);
    BusPeer successor(QStringLiteral("successor"));
    ASSERT_TRUE(successor.own(daemonName));
    // The receiver must have learned of the new owner before the next events are sent, or "second"
    // could be judged against the old one.
    ASSERT_TRUE(waitUntil([&] { return receiver.daemonOwner() == successor.uniqueName(); }));
    ASSERT_TRUE(RVDBus::sendDaemonNotification(daemon.connection(), event("fromFormerOwner")));
    ASSERT_TRUE(RVDBus::sendDaemonNotification(successor.connection(), event("second")));
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 2; }));
    // Gives unwanted events time to arrive. Without the pause, a late "fromFormerOwner" would go
    // unnoticed.
    spin(200);
    EXPECT_EQ(heard, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_TRUE(heardByStrictClient.isEmpty());
}

TEST(RVDBus, TargetedEventsReachOneConnectionOnly)
{
    const QString daemonName = uniqueDaemonName();
    BusPeer daemon(QStringLiteral("daemon"));
    BusPeer otherClient(QStringLiteral("other"));
    ASSERT_TRUE(daemon.own(daemonName));
    int mine = 0, theirs = 0;
    QDBusConnection bus = RVDBus::connection(RVDBus::Bus::Session);
    // The two receivers sit on different bus connections, which is what makes it possible to
    // address one of them alone.
    RVDaemonEventReceiver me(bus, daemonName, ::getuid(), [&](const RVDictionary &) { ++mine; });
    RVDaemonEventReceiver them(otherClient.connection(), daemonName, ::getuid(), [&](const RVDictionary &) { ++theirs; });

    // The daemon learns who called from the bus, not from the arguments.
    EXPECT_EQ(RVDBus::serviceUid(daemon.connection(), bus.baseService()).value_or(uid_t(-1)), ::getuid());

    const RVDictionary answer{{QStringLiteral("selector"), QStringLiteral("versionsNotification:versions:")},
                              {QStringLiteral("param1"), QStringLiteral("REQ")}};
    // The same payload is sent first to one connection and then to everyone. The addressed client
    // counts 2 and the other 1, so the totals show which of the two got the targeted event.
    ASSERT_TRUE(RVDBus::sendDaemonNotificationTo(daemon.connection(), bus.baseService(), answer));
    ASSERT_TRUE(RVDBus::sendDaemonNotification(daemon.connection(), answer));
    ASSERT_TRUE(waitUntil([&] { return mine == 2 && theirs == 1; }));
    // The counts may already be right while a surplus event is still on its way, so they are
    // checked again after a pause.
    spin(200);
    EXPECT_EQ(mine, 2);
    EXPECT_EQ(theirs, 1);
}

TEST(RVDBusCodec, RefusesWhatTheValueModelCannotHold)
{
    // ok starts as true before each call, so a codec that fails without reporting it is caught
    // too.
    bool ok = true;
    // An object path is a valid D-Bus type but has no property list kind. It is refused when
    // encoding and, below, when it arrives inside a variant.
    RVDBusCodec::encode(QVariant::fromValue(QDBusObjectPath(QStringLiteral("/x"))), &ok);
    EXPECT_FALSE(ok);
    ok = true;
    RVDBusCodec::decode(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusObjectPath(QStringLiteral("/x"))))), &ok);
    EXPECT_FALSE(ok);
    ok = true;
    // The tagged value is well formed and its content is a plain number; it is the unknown tag
    // that makes decoding fail.
    RVDBusCodec::decode(QVariant::fromValue(RVDBusTaggedValue{QStringLiteral("pointer"), QDBusVariant(QVariant(1))}), &ok);
    EXPECT_FALSE(ok);
    ok = true;
    // A list is a valid value in general, but not where a dictionary is required.
    RVDBusCodec::decodeDictionary(QVariant(RVArray{}), &ok);
    EXPECT_FALSE(ok);
}

#include "RVDBus_test.moc"
