/*
 * Checks how daemon events become typed calls on registered targets, and how client notifications
 * travel over the session bus. event() builds the payload, which goes either through a bus
 * connection or straight into dispatchNotification(), and Recorder turns each call it receives
 * into one line of a log that is compared as a whole. The dispatcher is a single object shared by
 * the tests, so each test unregisters what it registered. The bus name must be set before the
 * dispatcher is first asked for, which the global environment takes care of.
 */
#include "kit/Utils/NSRavloIPC.h"
#include "kit/Utils/RVDaemonNotificationsDispatcher.h"
#include "platform/dbus/RVClientNotificationChannel.h"
#include "platform/dbus/RVClientNotificationObserver.h"
#include "platform/dbus/RVDBus.h"
#include "tests/support/BusTestSupport.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace BusTestSupport;

namespace {

// The dispatcher of every test process listens on the private session bus under a name of
// its own; set before anything asks for the dispatcher.
class PrivateBusEnvironment : public ::testing::Environment {
public:
    // GoogleTest runs this once before the first test, which is early enough because nothing
    // touches the dispatcher during static initialization.
    void SetUp() override { daemonName = useSessionBusWithPrivateDaemonName(); }
    static inline QString daemonName;
};
// Initializing this variable is what registers the environment before main() starts the tests.
// GoogleTest takes ownership of the object, so it must not be deleted here.
const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateBusEnvironment);

// Parameter keys count from 1, while the lists they are filled from count from 0.
QString key(int i) { return QStringLiteral("param%1").arg(i); }

// Builds the payload the daemon sends: the selector plus one numbered key per parameter. Numbers
// in leaveOut count from 1 like the keys, and a parameter left out does not move the later ones:
// four parameters without {2} give param1, param3 and param4.
RVDictionary event(const char *selector, const QVariantList &params = {}, const QSet<int> &leaveOut = {})
{
    RVDictionary payload{{QStringLiteral("selector"), QString::fromLatin1(selector)}};
    for (int i = 0; i < params.size(); ++i)
        if (!leaveOut.contains(i + 1))
            payload.insert(key(i + 1), params[i]);
    return payload;
}

// Writes one line per call, so a single list shows which targets were called, with which values
// and in what order. Several recorders may share a log and are told apart by the name in front.
// The log is not owned and must outlive the calls.
class Recorder : public NSDaemonNotifications {
public:
    explicit Recorder(QString name, QStringList *log) : m_name(std::move(name)), m_log(log) {}

    void addBackupPlanNotification(const QString &planId, bool succeeded) override
    {
        // QString::arg() writes a bool as 0 or 1, which is what the expected lines contain.
        record(QStringLiteral("add %1 %2").arg(planId).arg(succeeded));
    }
    void fileTransferNotification(const QString &planId, const RVDictionary &info) override
    {
        // The size is read as unsigned 64-bit, so values above the signed range keep their digits.
        record(QStringLiteral("transfer %1 %2 %3").arg(planId, info.value(QStringLiteral("filePath")).toString())
                   .arg(PlistValue::toUInt64(info.value(QStringLiteral("totalBytes")))));
    }
    void directoryContentsNotification(const QString &requestId, const RVArray &files, const RVArray &dirs, bool last) override
    {
        record(QStringLiteral("contents %1 %2 %3 %4").arg(requestId).arg(files.size()).arg(dirs.size()).arg(last));
    }
    void restoreCompletedNotification(const QString &requestId, const QString &planId, const QString &path, const RVArray &failed) override
    {
        // A null plan id gets a visible mark, since it would otherwise look the same as an empty
        // one.
        record(QStringLiteral("restored %1 %2 %3 %4").arg(requestId, planId.isNull() ? QStringLiteral("<none>") : planId, path)
                   .arg(failed.size()));
    }
    void pausedNotification() override { record(QStringLiteral("paused")); }
    void addedFailedTransferNotification(const RVDictionary &failed, const QString &planId) override
    {
        record(QStringLiteral("failed %1 %2").arg(failed.value(QStringLiteral("Path")).toString(), planId));
    }

    void record(const QString &what) { m_log->append(m_name + QLatin1Char(':') + what); }

private:
    QString m_name;
    QStringList *m_log;
};

// Can be created without any override, so the base class has a default for each notification.
class NothingOverridden : public NSDaemonNotifications {};

RVDaemonNotificationsDispatcher &dispatcher()
{
    return RVDaemonNotificationsDispatcher::sharedDaemonNotificationsDispatcher();
}

} // namespace

// Sends events over a real bus from two peers, only one of which owns the daemon's name. The
// selector decides which typed method is called and in which order its parameters are passed.
TEST(RVDaemonNotificationsDispatcher, DeliversTheDaemonsEventsTypedAndInOrder)
{
    BusPeer daemon(QStringLiteral("daemon"));
    BusPeer impostor(QStringLiteral("impostor"));
    // The name must be owned before anything is sent, because it is what sets the daemon's events
    // apart from those of the other peer.
    ASSERT_TRUE(daemon.own(PrivateBusEnvironment::daemonName));
    ASSERT_TRUE(dispatcher().isListening());

    QStringList log;
    auto target = std::make_shared<Recorder>(QStringLiteral("A"), &log);
    dispatcher().registerTarget(target);

    // Another process on the bus sends the same events: nothing of it is delivered.
    const RVDictionary paused = event("pausedNotification");
    // The size is the largest unsigned 64-bit number, 18446744073709551615. It would not survive a
    // trip through a signed integer or a double.
    const RVDictionary transfer = event("fileTransferNotification:transferInfo:",
                                        {QStringLiteral("PLAN"),
                                         RVDictionary{{QStringLiteral("filePath"), QStringLiteral("/home/a/x.txt")},
                                                      {QStringLiteral("totalBytes"), PlistValue::fromUInt64(~quint64(0))}}});
    // Sending succeeds, so it is the receiving side that must drop these events. They go out ahead
    // of the daemon's, and any that got through would add a line to the log.
    ASSERT_TRUE(RVDBus::sendDaemonNotification(impostor.connection(), paused));
    ASSERT_TRUE(RVDBus::sendDaemonNotification(impostor.connection(), transfer));

    const QList<RVDictionary> events{
        event("addBackupPlanNotification:succeeded:", {QStringLiteral("PLAN"), PlistValue::fromInt32(0)}),
        transfer,
        // The flag arrives as the number 1.
        event("directoryContentsNotification:files:directories:isLastBatch:",
              {QStringLiteral("REQ"), RVArray{RVDictionary{}, RVDictionary{}}, RVArray{RVDictionary{}}, PlistValue::fromUInt32(1)}),
        // A restore straight from a destination has no plan id.
        event("restoreCompletedNotification:backupPlanId:path:failedFiles:",
              {QStringLiteral("REQ"), QString(), QStringLiteral("/tmp/r"), RVArray{QStringLiteral("/a")}}, {2}),
        // The one-label name the daemon uses for failed transfers.
        event("addedFailedTransferNotification:",
              {RVDictionary{{QStringLiteral("Path"), QStringLiteral("/a/b")}}, QStringLiteral("PLAN")}),
        paused,
    };
    for (const RVDictionary &e : events)
        ASSERT_TRUE(RVDBus::sendDaemonNotification(daemon.connection(), e));

    // Delivery is asynchronous and needs the event loop to run. Waiting for at least the expected
    // number ends even if there are too many, and the extra time afterwards lets surplus events
    // arrive before the exact comparison.
    ASSERT_TRUE(waitUntil([&] { return log.size() >= events.size(); }));
    spin(200);
    EXPECT_EQ(log, (QStringList{
                       QStringLiteral("A:add PLAN 0"),
                       QStringLiteral("A:transfer PLAN /home/a/x.txt 18446744073709551615"),
                       QStringLiteral("A:contents REQ 2 1 1"),
                       QStringLiteral("A:restored REQ <none> /tmp/r 1"),
                       QStringLiteral("A:failed /a/b PLAN"),
                       QStringLiteral("A:paused"),
                   }));
    dispatcher().unregisterTarget(target.get());
}

// Feeds events in directly, without the bus, so the log is complete as soon as each call returns.
TEST(RVDaemonNotificationsDispatcher, CallsEveryEntryInRegistrationOrder)
{
    QStringList log;
    auto a = std::make_shared<Recorder>(QStringLiteral("A"), &log);
    auto b = std::make_shared<Recorder>(QStringLiteral("B"), &log);
    auto late = std::make_shared<Recorder>(QStringLiteral("late"), &log);
    auto silent = std::make_shared<NothingOverridden>();
    dispatcher().registerTarget(a);
    dispatcher().registerTarget(silent); // overrides nothing: the defaults run
    dispatcher().registerTarget(b);
    // A second registration is not merged with the first: one event then gives A, B, A.
    dispatcher().registerTarget(a);

    dispatcher().dispatchNotification(event("pausedNotification"));
    EXPECT_EQ(log, (QStringList{QStringLiteral("A:paused"), QStringLiteral("B:paused"), QStringLiteral("A:paused")}));

    // One unregistration removes every entry of the target.
    log.clear();
    dispatcher().unregisterTarget(a.get());
    dispatcher().dispatchNotification(event("pausedNotification"));
    EXPECT_EQ(log, QStringList{QStringLiteral("B:paused")});

    // A target registered during an event is reached by that event.
    log.clear();
    // The name has no typed method, so it reaches handlers set by name. B's handler adds a target
    // while the dispatcher is going through its list, so the loop must bear the list growing and
    // must not work on a copy made at the start.
    b->setNotificationHandler(QStringLiteral("registerLate:"), [&](const RVArray &) { dispatcher().registerTarget(late); });
    late->setNotificationHandler(QStringLiteral("registerLate:"), [&](const RVArray &) { late->record(QStringLiteral("reached")); });
    dispatcher().dispatchNotification(event("registerLate:"));
    EXPECT_EQ(log, QStringList{QStringLiteral("late:reached")});

    dispatcher().unregisterTarget(b.get());
    dispatcher().unregisterTarget(late.get());
    dispatcher().unregisterTarget(silent.get());
    dispatcher().unregisterTarget(silent.get()); // not registered any more: ignored
}

TEST(RVDaemonNotificationsDispatcher, UnknownNamesReachOnlyTargetsWithAHandler)
{
    QStringList log;
    auto handles = std::make_shared<Recorder>(QStringLiteral("H"), &log);
    auto other = std::make_shared<Recorder>(QStringLiteral("O"), &log);
    // A handler gets the parameters as an array counted from 0, so param1 is at index 0. The third
    // value asked for was never sent. RVArray answers with an invalid value, and the line ends in
    // 0.
    handles->setNotificationHandler(QStringLiteral("scanProgressNotification:count:"), [&](const RVArray &params) {
        handles->record(QStringLiteral("progress %1 %2 %3").arg(params.value(0).toString()).arg(params.value(1).toInt())
                            .arg(params.value(2).isValid()));
    });
    dispatcher().registerTarget(other);
    // Registered second, so the event has to pass the target without a handler first.
    dispatcher().registerTarget(handles);

    dispatcher().dispatchNotification(event("scanProgressNotification:count:", {QStringLiteral("PLAN"), 7}));
    // A name that only differs from a known one, and an event without a selector: nobody.
    dispatcher().dispatchNotification(event("pausedNotification:"));
    // Without a selector there is nothing to look up, so the payload is passed over even though it
    // holds a parameter.
    dispatcher().dispatchNotification(RVDictionary{{QStringLiteral("param1"), 1}});
    EXPECT_EQ(log, QStringList{QStringLiteral("H:progress PLAN 7 0")});

    dispatcher().unregisterTarget(handles.get());
    dispatcher().unregisterTarget(other.get());
}

// A value of the wrong type is not converted, and the whole event is dropped, not just that value.
// The flag must be present because a plain bool has no empty form. It may come as a bool or as a
// number, but not as the text "1" or as bytes.
TEST(RVDaemonNotificationsDispatcher, DropsEventsWhoseParametersDoNotFit)
{
    QStringList log;
    auto target = std::make_shared<Recorder>(QStringLiteral("A"), &log);
    dispatcher().registerTarget(target);
    const char *contents = "directoryContentsNotification:files:directories:isLastBatch:";
    const struct {
        const char *what;
        RVDictionary payload;
    } cases[] = {
        {"flag missing", event(contents, {QStringLiteral("R"), RVArray{}, RVArray{}})},
        {"flag not a number", event(contents, {QStringLiteral("R"), RVArray{}, RVArray{}, QStringLiteral("1")})},
        {"flag as data", event(contents, {QStringLiteral("R"), RVArray{}, RVArray{}, QByteArray("\x01")})},
        {"identifier not a string", event(contents, {7, RVArray{}, RVArray{}, true})},
        {"record not a dictionary", event("fileTransferNotification:transferInfo:", {QStringLiteral("P"), RVArray{}})},
    };
    for (const auto &c : cases)
        dispatcher().dispatchNotification(c.payload);
    EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char(',')).toStdString();

    // Missing objects are fine: they arrive empty.
    dispatcher().dispatchNotification(event(contents, {QStringLiteral("R"), QVariant(), QVariant(), false}, {2, 3}));
    EXPECT_EQ(log, QStringList{QStringLiteral("A:contents R 0 0 0")});
    dispatcher().unregisterTarget(target.get());
}

// Uses one observer per name and posts each name once, so a name heard by a wrong observer would
// make the list too long or put it out of order.
TEST(NSRavloIPC, NamesAreDistinctAndTravelAsSessionSignals)
{
    const QStringList names{
        NSRavloIPC::clientHideStatusItemChangedNotification(), NSRavloIPC::clientDidBecomeFocusedNotification(),
        NSRavloIPC::clientDidResignFocusNotification(), NSRavloIPC::clientWillCloseNotification(),
        NSRavloIPC::clientRestoreWindowDidBecomeFocusedNotification(), NSRavloIPC::clientRestoreWindowDidResignFocusNotification(),
        NSRavloIPC::clientOpenRestoreBackupPlanWindowNotification(), NSRavloIPC::clientQueryFocusedNotification(),
        NSRavloIPC::clientRestoreWindowQueryFocusedNotification()};
    // A set drops duplicates, so equal sizes mean that no two names are the same.
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size());
    EXPECT_EQ(NSRavloIPC::clientQueryFocusedNotification(), QStringLiteral("SorvaneQueryFocusedNotification"));
    EXPECT_EQ(NSRavloIPC::clientRestoreWindowDidResignFocusNotification(),
              QStringLiteral("SorvaneRestoreWindowDidResignFocusNotification"));

    // Every name is a valid signal; each observer hears its own name only.
    QStringList heard;
    // Declared after the list its callbacks write to, so the observers are destroyed first and
    // cannot write to a list that is gone.
    std::vector<std::unique_ptr<RVClientNotificationObserver>> observers;
    for (const QString &name : names) {
        observers.push_back(std::make_unique<RVClientNotificationObserver>(name, [&heard, name](const QVariant &object) {
            heard << name + QLatin1Char('=') + object.toString();
        }));
        // Checked before posting, since a signal sent while nobody listens is not kept for later.
        ASSERT_TRUE(observers.back()->isListening()) << name.toStdString();
    }
    // One notification carries a plan id and the others an empty value, which the observers record
    // as empty text after the equals sign.
    for (const QString &name : names)
        ASSERT_TRUE(RVClientNotificationChannel::post(name, name == NSRavloIPC::clientOpenRestoreBackupPlanWindowNotification()
                                                                ? QVariant(QStringLiteral("PLAN"))
                                                                : QVariant()));
    ASSERT_TRUE(waitUntil([&] { return heard.size() == names.size(); }));
    // Gives a notification delivered twice the time to appear before the lists are compared.
    spin(100);
    QStringList expected;
    for (const QString &name : names)
        expected << name + QLatin1Char('=') + (name == NSRavloIPC::clientOpenRestoreBackupPlanWindowNotification() ? QStringLiteral("PLAN") : QString());
    // Compared with its order, as signals sent over one connection arrive in the order they were
    // posted.
    EXPECT_EQ(heard, expected);
}
