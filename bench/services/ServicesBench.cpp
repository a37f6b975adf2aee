// How responsive the main window stays while the application's services work: an event is
// posted every 10 ms and the time until it is handled is recorded (median, p99, max) during
//   1. a search for network drives (60 services announced, one that never resolves, so the
//      search runs to its deadline),
//   2. a start of the background service through the service manager (the daemon really starts
//      and the window follows it to its plan list),
//   3. the feedback window building a report and sending it to an endpoint that stalls until
//      the time-out, then to one that answers.
// bench_app_services [seconds of the network search deadline, default 5]
#include "app/Core/RVDaemonProxy.h"
#include "app/Panels/RVMainController.h"
#include "app/Panels/Services/RVFeedbackPanelController.h"
#include "app/Utils/Services/RVNASDrivesBrowser.h"
#include "app/Utils/Services/RVReportGenerator.h"
#include "app/Views/RVRavlodStateView.h"
#include "tests/app/support/AppDaemon.h"
#include "tests/support/BusTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <vector>

namespace {

// Measures the delay between posting an event and handling it on the same event loop. The timer
// lambda appends the post time to pending and posts a User event to this object; event() takes the
// oldest time out again and stores the difference in delays. One Probe serves all three parts of
// main(), with start() and stop() around each measured stretch and report() after it.
struct Probe : QObject {
    std::vector<double> delays;
    std::vector<qint64> pending;
    QElapsedTimer clock;
    QTimer poster;
    Probe()
    {
        // Runs from construction on and is not restarted by start(): only differences of its
        // readings are used, so stamps taken before and after a start() stay comparable.
        clock.start();
        // The default coarse timer may shift its timeouts by up to 5 % to group wake-ups; the
        // precise type keeps the 10 ms rhythm.
        poster.setTimerType(Qt::PreciseTimer);
        QObject::connect(&poster, &QTimer::timeout, this, [this] {
            pending.push_back(clock.nsecsElapsed());
            // The event loop deletes the event after delivery, hence the plain new. Events of
            // equal priority are delivered in the order they were posted, which event() relies on
            // to match them with pending.
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        });
    }
    void start()
    {
        // Leaves pending alone: a probe still in the queue will take its stamp from there, and
        // with an emptied vector front() would have nothing to return.
        delays.clear();
        poster.start(10);
    }
    void stop()
    {
        // The timer stops first, so no new probes are posted during the spin. main() reads its
        // elapsed time after this returns, so the printed seconds include the spin.
        poster.stop();
        BusTestSupport::spin(100);
    }
    bool event(QEvent *e) override
    {
        // Everything except the probe's own events goes to QObject, which handles such things as
        // deferred deletion and queued calls.
        if (e->type() != QEvent::User)
            return QObject::event(e);
        // The oldest stamp belongs to the event in hand, since one stamp is pushed for each event
        // posted.
        const qint64 posted = pending.front();
        pending.erase(pending.begin());
        // Nanoseconds to milliseconds: a difference of 2,500,000 ns is stored as 2.5.
        delays.push_back(double(clock.nsecsElapsed() - posted) / 1e6);
        return true;
    }
    void report(const char *what, double seconds)
    {
        // Sorts a copy, so delays keeps the order of arrival. Without samples a single 0 is put
        // in, because at() and back() need at least one element; the line then shows 1 probe and
        // 0.00 ms.
        std::vector<double> d = delays;
        if (d.empty())
            d.push_back(0);
        std::sort(d.begin(), d.end());
        // Picks the sample at rank q * size, without interpolation: of 500 sorted samples the
        // median is d[250] and p99 is d[495]. The min keeps the index inside the vector should q
        // reach 1.
        auto at = [&](double q) { return d[std::min(d.size() - 1, size_t(q * double(d.size())))]; };
        std::printf("%s (%.1f s, %zu probes): median %.2f ms, p99 %.2f ms, max %.2f ms\n", what, seconds, d.size(), at(0.5),
                    at(0.99), d.back());
    }
};

bool waitFor(const std::function<bool()> &condition, int ms)
{
    return BusTestSupport::waitUntil(condition, ms);
}

} // namespace

int main(int argc, char **argv)
{
    // atoi() gives 0 for text that is not a number, which the max turns into 1 second, so the
    // deadline is never zero or negative.
    const int deadline = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // The comma expression prints the message and then yields 1 as the exit status; the later
    // checks of this shape work the same way.
    if (!AppTest::startProgramBus().isEmpty())
        return std::fprintf(stderr, "bench: no bus\n"), 1;
    const QString home = AppTest::shared()->folder.filePath(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/Desktop"));
    // The environment is set before QApplication is built, since its constructor loads the
    // platform plugin. Moving HOME and XDG_CONFIG_HOME into the test folder also keeps the
    // settings written below out of the user's own configuration.
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    // A platform chosen by the caller is kept, so the same bench can run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Both names have to be set before the first QSettings(), whose file is derived from them.
    QCoreApplication::setOrganizationName(QStringLiteral("Ravlo"));
    QCoreApplication::setApplicationName(QStringLiteral("ServicesBench"));
    QSettings().setValue(QStringLiteral("setupPanelWasSeen"), false);
    RVDaemonProxy::sharedInstance().setReconnectInterval(200);
    const QProcessEnvironment env = AppTest::session().environment();
    const QString folder = AppTest::shared()->folder.path();

    RVMainController window;
    window.show();
    window.applicationDidFinishLaunching();
    Probe probe;

    // 1. Network drives.
    {
        QJsonArray services;
        // Device 59, the last one, is told to stall and the other 59 to answer. Using i + 1
        // numbers the addresses from 1 to 60.
        for (int i = 0; i < 60; ++i)
            services.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("device-%1").arg(i)},
                                        {QStringLiteral("type"), QStringLiteral("_http._tcp")},
                                        {QStringLiteral("host"), QStringLiteral("device-%1.local").arg(i)},
                                        {QStringLiteral("address"), QStringLiteral("192.0.2.%1").arg(i + 1)},
                                        {QStringLiteral("txt"), QJsonArray{QStringLiteral("Vendor=HLV"), QStringLiteral("DeviceModel=N%1").arg(i)}},
                                        {QStringLiteral("resolve"), i == 59 ? QStringLiteral("stall") : QStringLiteral("ok")}});
        QFile config(folder + QStringLiteral("/services.json"));
        config.open(QIODevice::WriteOnly);
        config.write(QJsonDocument(services).toJson());
        // Closing flushes QFile's buffer, so the process started next finds the whole list.
        config.close();
        QProcess avahi;
        avahi.setProcessEnvironment(env);
        avahi.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/avahi_server.py"), config.fileName()});
        // Returns as soon as the process has written something, which is taken as the sign that it
        // is ready. The search must not begin before that.
        if (!avahi.waitForReadyRead(20000))
            return std::fprintf(stderr, "bench: no discovery stand-in\n"), 1;
        qputenv("RAVLO_AVAHI_BUS", "session");
        RVNASDrivesBrowser browser;
        browser.setAutoDetect(true);
        browser.setDeadline(deadline * 1000);
        bool done = false;
        // Connected before the search starts, so that a finish signalled early is not missed.
        QObject::connect(&browser, &RVNASDrivesBrowser::searchFinished, &browser, [&] { done = true; });
        QElapsedTimer t;
        t.start();
        probe.start();
        browser.searchInDomain(QStringLiteral("local"), QStringLiteral("_http._tcp"));
        // Allows 10 seconds beyond the search's own deadline, 15 in all with the default of 5. The
        // result is not looked at, so the figures are printed even when the signal does not come.
        waitFor([&] { return done; }, deadline * 1000 + 10000);
        probe.stop();
        std::printf("network drives found: %d\n", int(browser.foundNetServices().size()));
        probe.report("event-loop latency during the network drive search", double(t.elapsed()) / 1000);
        avahi.kill();
        avahi.waitForFinished();
    }

    // 2. Starting the background service through the service manager.
    {
        qputenv("RAVLO_SYSTEMD_BUS", "session");
        QProcessEnvironment systemdEnv = env;
        // Added to a copy of the environment, so only the service manager process gets this
        // variable.
        systemdEnv.insert(QStringLiteral("RAVLO_TEST_UNIT_PROGRAM"), QStringLiteral(RAVLO_BINARY_DIR "/bin/KXRavlod"));
        QProcess systemd;
        systemd.setProcessEnvironment(systemdEnv);
        systemd.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/systemd_manager.py"),
                                                            QStringLiteral("runs"), folder + QStringLiteral("/systemd.log")});
        if (!systemd.waitForReadyRead(20000))
            return std::fprintf(stderr, "bench: no service manager stand-in\n"), 1;
        QElapsedTimer t;
        t.start();
        probe.start();
        // click() runs directly connected slots before it returns. The timers are already running,
        // so the time spent there is part of the elapsed figure.
        window.stateView()->startButton()->click();
        // After a minute without the plan list a message goes to stderr, but the figures are still
        // printed and the reports still follow.
        const bool up = waitFor([&] { return window.mainPage() == QLatin1String("main"); }, 60000);
        probe.stop();
        if (!up)
            std::fprintf(stderr, "bench: the daemon did not come up\n");
        probe.report("event-loop latency while the service starts (click to plan list)", double(t.elapsed()) / 1000);
        // Sends SIGTERM, which the process can handle before it ends, and gives it up to 30
        // seconds to do so.
        systemd.terminate();
        systemd.waitForFinished(30000);
        qunsetenv("RAVLO_SYSTEMD_BUS");
    }

    // 3. Reports.
    {
        const QString ca = folder + QStringLiteral("/ca");
        // execute() returns once the script has ended, so no server is started while the script is
        // still at work.
        QProcess::execute(QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/make_test_ca.sh"), {ca});
        qputenv("RAVLO_TLS_CA_FILE", (ca + QStringLiteral("/ca.pem")).toUtf8());
        // Each mode gets a new server process and a new panel, the stalled endpoint first.
        for (const char *mode : {"stall", "success"}) {
            QProcess server;
            server.start(QStringLiteral("/usr/bin/python3"),
                         {QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/report_endpoint.py"), ca + QStringLiteral("/server.pem"),
                          ca + QStringLiteral("/server.key"), QString::fromLatin1(mode), folder + QStringLiteral("/posts.log")});
            if (!server.waitForReadyRead(20000))
                return std::fprintf(stderr, "bench: no report endpoint\n"), 1;
            // The server's first line of output is its port; trimmed() drops the newline. The URL
            // is set again in each round, before the panel is shown.
            qputenv("RAVLO_REPORT_URL",
                    QStringLiteral("https://localhost:%1/submit").arg(QString::fromUtf8(server.readLine()).trimmed()).toUtf8());
            RVFeedbackPanelController *panel = RVFeedbackPanelController::displayFeedbackPanel();
            // Becomes null if the panel is deleted, as may happen when it closes. The wait below
            // tests it before asking for visibility, so a deleted panel counts as finished.
            QPointer<RVFeedbackPanelController> guard(panel);
            panel->subjectTextField()->setText(QStringLiteral("Bench"));
            panel->messageTextView()->setPlainText(QStringLiteral("A message"));
            QElapsedTimer t;
            t.start();
            probe.start();
            panel->onSend();
            waitFor([&] { return !guard || !guard->isVisible(); }, 120000);
            probe.stop();
            probe.report(std::strcmp(mode, "stall") == 0 ? "event-loop latency while a report goes to a stalled endpoint (time-out, then saved)"
                                                        : "event-loop latency while a report is sent",
                         double(t.elapsed()) / 1000);
            // Closes whatever windows the round left open, so that the next one starts with the
            // main window alone. topLevelWidgets() returns its own list, so closing a window does
            // not disturb the loop.
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w != &window && w->isVisible())
                    w->close();
            server.kill();
            server.waitForFinished();
        }
    }
    AppTest::session().killDaemon();
    return 0;
}
