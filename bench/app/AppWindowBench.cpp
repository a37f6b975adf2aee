// The application's main window under load.
//
//   bench_app_window [plans=50] [seconds=20]
//
// 1. Start-up: a real daemon in user mode on a private bus holds the plans; the time from
//    creating the main window to a list showing every plan is measured (five runs).
// 2. Responsiveness: a stand-in daemon (this program again, as a child process owning the
//    daemon's bus name) sends every plan's progress once a second, spread evenly, each with a
//    change of the plan's state every fifth time; meanwhile events are posted to the window's
//    event loop every 10 ms and the time until each is handled is recorded (median, p99, max).
#include "app/Core/RVDaemonProxy.h"
#include "app/Panels/RVMainController.h"
#include "kit/info/RVBackupPlanProperties.h"
#include "platform/dbus/RVDBus.h"
#include "platform/dbus/RVDBusCodec.h"
#include "tests/app/support/AppDaemon.h"
#include "tests/support/BusTestSupport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProcess>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QString planId(int i) { return QStringLiteral("5B0E7C2A-0000-4F61-A8E2-%1").arg(i, 12, 10, QLatin1Char('0')); }

RVDictionary planInfo(int i)
{
    return {{QStringLiteral("id"), planId(i)},
            {QStringLiteral("Name"), QStringLiteral("Plan %1").arg(i, 2, 10, QLatin1Char('0'))},
            {QStringLiteral("DeviceInfo"), RVDictionary{{QStringLiteral("classId"), AppTest::kInternalDisk},
                                                        {QStringLiteral("mountPath"), QStringLiteral("/nonexistent")}}}};
}

// The explicit integer types matter, because a QVariant keeps the exact type it was given and
// D-Bus tells 32-bit and 64-bit values apart. The stored figures differ by plan: plan 2 has 102
// files and 3 MiB. The time is taken anew on each call, so repeated sends for a plan are not
// identical.
RVDictionary planProperties(int i, quint32 state)
{
    return {{QString::fromLatin1(BACKUPPLANPROPERTIES_CONNECTED), true},
            {QString::fromLatin1(BACKUPPLANPROPERTIES_BACKUPSTATE), QVariant::fromValue(state)},
            {QString::fromLatin1(BACKUPPLANPROPERTIES_STOREDFILESCOUNT), QVariant::fromValue(quint32(100 + i))},
            {QString::fromLatin1(BACKUPPLANPROPERTIES_STOREDFILESBYTES), QVariant::fromValue(quint64(1 << 20) * quint64(i + 1))},
            {QString::fromLatin1(BACKUPPLANPROPERTIES_PENDINGFILESCOUNT), QVariant::fromValue(quint32(7))},
            {QString::fromLatin1(BACKUPPLANPROPERTIES_PENDINGFILESBYTES), QVariant::fromValue(quint64(70000))},
            {QString::fromLatin1(BACKUPPLANPROPERTIES_DEVICEFREESPACE), QVariant::fromValue(quint64(1) << 36)},
            {QString::fromLatin1(BACKUPPLANPROPERTIES_LASTUPDATETIME), QDateTime::currentDateTimeUtc()}};
}

// The stand-in daemon's command object.
class FakeDaemon : public QDBusVirtualObject {
public:
    explicit FakeDaemon(int plans) : m_plans(plans) {}
    QString introspect(const QString &) const override { return {}; }
    // Chooses the answer by member name alone. A name not listed still gets a reply, built from
    // the empty QVariant, so its caller is not left waiting. Returning true tells Qt that the
    // message was dealt with; otherwise Qt would send an error reply itself.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        QVariant answer;
        if (member == QLatin1String("IsInitializationDone"))
            answer = true;
        else if (member == QLatin1String("IsPaused"))
            answer = false;
        else if (member == QLatin1String("RegisteredBackupPlans")) {
            RVArray all;
            for (int i = 0; i < m_plans; ++i)
                all.append(planInfo(i));
            answer = all;
        } else if (member == QLatin1String("AllBackupPlanProperties")) {
            // Keyed by the ids that RegisteredBackupPlans gives out.
            RVDictionary all;
            for (int i = 0; i < m_plans; ++i)
                all.insert(planId(i), planProperties(i, 1));
            answer = all;
        } else if (member == QLatin1String("NumberOfFailedFilesNoRetry")) {
            answer = QVariant::fromValue(quint32(0));
        }
        connection.send(message.createReply(QVariantList{RVDBusCodec::encodeArgument(answer)}));
        return true;
    }

private:
    int m_plans;
};

// Runs in the child process until the parent terminates it. The object is registered before the
// service name is claimed, so a client that sees the name appear can call at once. If the object
// cannot be registered, the name is not claimed at all.
int runFakeDaemon(int plans)
{
    QDBusConnection bus = RVDBus::daemonBus();
    FakeDaemon object(plans);
    if (!bus.registerVirtualObject(RVDBus::daemonObjectPath(), &object) || !RVDBus::registerDaemonService(bus))
        return 1;
    int next = 0;
    quint64 round = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    // Whole milliseconds: 50 plans give 20 ms and a full pass of 1000 ms, 30 plans give 33 ms and
    // 990 ms. Above 1000 plans the interval is 0 and the timer fires as often as the event loop
    // allows.
    timer.setInterval(1000 / plans); // every plan once a second
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const int i = next;
        next = (next + 1) % plans;
        if (next == 0)
            ++round;
        // The round has already gone up when the last plan of a pass is sent. With 50 plans, plan
        // 49 of the first pass goes out with round 1 and 49037 bytes done, and plan 0 follows with
        // 37. The remainder keeps done below total.
        const quint64 total = 1000000, done = (round * 37 + quint64(i) * 1000) % total;
        RVDBus::sendDaemonNotification(
            bus, {{QStringLiteral("selector"), QStringLiteral("fileTransferNotification:transferInfo:")},
                  {QStringLiteral("param1"), planId(i)},
                  {QStringLiteral("param2"),
                   RVDictionary{{QStringLiteral("FilePath"), QStringLiteral("/home/user/Documents/file-%1.txt").arg(round)},
                                {QStringLiteral("TransferSpeedBps"), QVariant::fromValue(qint64(50000))},
                                {QStringLiteral("TotalBytes"), QVariant::fromValue(total)},
                                {QStringLiteral("TransferredBytes"), QVariant::fromValue(done)},
                                {QStringLiteral("StoredFilesCount"), QVariant::fromValue(quint32(round))},
                                {QStringLiteral("StoredFilesBytes"), QVariant::fromValue(round * 1000)},
                                {QStringLiteral("PendingFilesCount"), QVariant::fromValue(quint32(9))},
                                {QStringLiteral("PendingFilesBytes"), QVariant::fromValue(quint64(90000))}}}});
        // Round 0 passes this test too, so properties go out from the very first pass, then again
        // in rounds 5, 10 and so on.
        if (round % 5 == 0)
            RVDBus::sendDaemonNotification(
                bus, {{QStringLiteral("selector"), QStringLiteral("backupPlanPropertiesChangedNotification:newProperties:")},
                      {QStringLiteral("param1"), planId(i)},
                      {QStringLiteral("param2"), planProperties(i, 1)}});
    });
    timer.start();
    return QCoreApplication::exec();
}

// Measures how long a posted event waits in the event loop. Posting times queue up in pending and
// are taken from the front, which fits because Qt delivers posted events of equal priority in
// order.
struct Probe : QObject {
    std::vector<double> delays; // ms
    QElapsedTimer clock;
    bool event(QEvent *e) override
    {
        // Other events must not take an entry from pending, or later delays would be matched with
        // the wrong posting times.
        if (e->type() != QEvent::User)
            return QObject::event(e);
        // There is an entry for each probe event because the poster stores the time before it
        // posts.
        const qint64 posted = pending.front();
        pending.erase(pending.begin());
        delays.push_back(double(clock.nsecsElapsed() - posted) / 1e6);
        return true;
    }
    std::vector<qint64> pending;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char **argv)
{
    // The child branches off before any bus is started, since it has to join the bus of the
    // process that launched it. It shows no window, so a QCoreApplication is enough.
    if (argc >= 3 && QByteArray(argv[1]) == "--fake-daemon") {
        QCoreApplication app(argc, argv);
        return runFakeDaemon(std::max(1, QByteArray(argv[2]).toInt()));
    }
    const int plans = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 50;
    const int seconds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 20;
    // Has to be set before the QApplication is created, which reads it to choose its platform. A
    // platform named by the caller is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    const QString failed = AppTest::startProgramBus();
    // An empty string means success. The comma prints the message and then makes 1 the exit code,
    // as in the failure returns below.
    if (!failed.isEmpty())
        return std::fprintf(stderr, "bench: %s\n", qPrintable(failed)), 1;
    const QString home = AppTest::shared()->folder.filePath(QStringLiteral("home"));
    // Set before the first QSettings, so that the settings written below land in the test's folder
    // and not in the user's own configuration.
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Ravlo"));
    QCoreApplication::setApplicationName(QStringLiteral("SorvaneBench"));
    QSettings().setValue(QStringLiteral("setupPanelWasSeen"), false);
    RVDaemonProxy::sharedInstance().setReconnectInterval(100);

    // 1. Start-up against the real daemon.
    if (!AppTest::session().startDaemon().isEmpty())
        return std::fprintf(stderr, "bench: the daemon did not start\n"), 1;
    const QString data = AppTest::shared()->folder.filePath(QStringLiteral("data"));
    for (int i = 0; i < plans; ++i) {
        const QString n = QString::number(i);
        if (!AppTest::addPlan(planId(i), QStringLiteral("Plan %1").arg(i, 2, 10, QLatin1Char('0')),
                              data + QStringLiteral("/src") + n, data + QStringLiteral("/dest") + n).isEmpty())
            return std::fprintf(stderr, "bench: plan %d was not added\n", i), 1;
    }
    BusTestSupport::spin(2000); // the plans' first scans settle
    std::vector<double> startups;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        // A new window for each run, destroyed at the end of the pass after its time was stored,
        // so closing it is not counted. The daemon and the shared proxy stay in place between
        // runs.
        auto window = std::make_unique<RVMainController>();
        window->show();
        window->applicationDidFinishLaunching();
        if (!BusTestSupport::waitUntil([&] { return window->backupsTableView()->count() == plans; }, 20000))
            return std::fprintf(stderr, "bench: the list did not fill\n"), 1;
        startups.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("start-up to a list of %d plans (real daemon, %zu runs): median %.1f ms, max %.1f ms\n", plans,
                startups.size(), percentile(startups, 0.5), *std::max_element(startups.begin(), startups.end()));
    AppTest::session().stopDaemon();

    // 2. Responsiveness under every plan's progress once a second.
    RVMainController window;
    window.show();
    window.applicationDidFinishLaunching();
    QProcess fake;
    // Takes the environment as it is now, with the changes made above.
    fake.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    fake.setProcessChannelMode(QProcess::ForwardedChannels);
    // The child must announce the same number of plans, or the wait below would never see the
    // count it expects.
    fake.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--fake-daemon"), QString::number(plans)});
    if (!BusTestSupport::waitUntil([&] { return window.backupsTableView()->count() == plans; }, 20000))
        return std::fprintf(stderr, "bench: the stand-in daemon's list did not show\n"), 1;
    int transfers = 0;
    // Connected once the list is full, and printed to show that the load arrived: 50 plans over 20
    // seconds should give about 1000.
    QObject::connect(&window.planList(), &RVBackupPlanList::planTransfer, [&] { ++transfers; });

    Probe probe;
    probe.clock.start();
    QTimer poster;
    poster.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poster, &QTimer::timeout, [&] {
        probe.pending.push_back(probe.clock.nsecsElapsed());
        QCoreApplication::postEvent(&probe, new QEvent(QEvent::User));
    });
    // Aims at 100 probes a second, about 2000 in 20 seconds. The timer runs in the same event loop
    // as the window, so a busy loop also posts fewer probes, which shows in the printed count.
    poster.start(10);
    BusTestSupport::spin(seconds * 1000);
    poster.stop();
    // Gives probes still queued time to be handled before the results are read.
    BusTestSupport::spin(200);
    fake.terminate();
    fake.waitForFinished(5000);
    std::printf("event-loop latency with %d plans reporting once a second (%d transfer events in %d s, %zu probes): "
                "median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                plans, transfers, seconds, probe.delays.size(), percentile(probe.delays, 0.5),
                percentile(probe.delays, 0.99), *std::max_element(probe.delays.begin(), probe.delays.end()));
    return 0;
}
