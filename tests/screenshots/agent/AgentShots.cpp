// Takes the agent's pictures on a real display: its status menu while the daemon runs, a notice
// as the desktop's notification server (dunst) draws it, and the uninstaller's result page.
//     agent-shots <folder>

#include "RavloUninstaller/RVUninstallerController.h"
#include "agent/RVAgentController.h"
#include "agent/RVGrowlNotificationCenter.h"
#include "agent/RVStatusItemMenu.h"
#include "app/Core/RVDaemonProxy.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "platform/values/RVJsonForms.h"
#include "tests/support/BusTestSupport.h"
#include "tests/support/DaemonSession.h"
#include "tests/support/ShotTaker.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>

#include <cstdio>

// The bus, the home folder and the environment come first, because dunst, the daemon and the agent
// have to meet on one private session bus. Then dunst, the daemon with its plan and the agent are
// brought up in turn, and the agent is driven by direct calls. A set-up step that fails ends the
// run through the comma operator: shots.fail() takes the reason, then 1 is returned.
int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: agent-shots <folder>\n");
        return 1;
    }
    ShotTaker shots("agent-shots", QString::fromLocal8Bit(argv[1]), QString(), 0);
    TestSupport::TemporaryFolder folder;
    TestSupport::DaemonSession session(folder.path());
    const QString bus = session.startBus();
    if (!bus.isEmpty())
        return shots.fail(bus), 1;
    // session.environment() reaches only the processes it is handed to. This process needs the
    // address in its own environment too, before anything here opens a session bus connection.
    qputenv("DBUS_SESSION_BUS_ADDRESS", session.environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).toUtf8());
    qputenv("RAVLO_BUS", "session");
    qunsetenv("RAVLO_DBUS_NAME");
    // Home and configuration folder lie in the temporary folder, so code that finds them through
    // the environment does not read or change the settings of the user running this.
    const QString home = folder.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    QApplication app(argc, argv);

    // The desktop's notification server, drawing on this display.
    QProcess dunst;
    dunst.setProcessEnvironment(session.environment());
    dunst.start(QStringLiteral("dunst"), {QStringLiteral("-config"), QStringLiteral(RAVLO_SOURCE_DIR "/tests/screenshots/agent/dunstrc")});
    // This only proves that the process was launched. That notices are really drawn is asked of
    // dunstctl further down.
    if (!dunst.waitForStarted())
        return shots.fail("dunst did not start"), 1;

    // The daemon with one plan.
    const QString error = session.startDaemon();
    if (!error.isEmpty())
        return shots.fail(error), 1;
    const QString source = folder.filePath(QStringLiteral("Documents"));
    const QString destination = folder.filePath(QStringLiteral("Backup disk"));
    QDir().mkpath(source);
    QDir().mkpath(destination);
    const QJsonObject plan{
        {QStringLiteral("id"), QStringLiteral("documents")},
        {QStringLiteral("Name"), QStringLiteral("Documents")},
        {QStringLiteral("DeviceInfo"),
         QJsonObject{{QStringLiteral("classId"), QStringLiteral("4F6FC943-1279-4D3B-A11C-846958998D0B")},
                     {QStringLiteral("mountPath"), QStringLiteral("/")},
                     {QStringLiteral("destinationDirectory"), destination},
                     {QStringLiteral("doNotUseRavloPathComponent"), true}}},
        {QStringLiteral("InclusionFilters"),
         QJsonArray{RVJsonForms::toJson(RVDirectoryFilter::directoryFilterWithDirectory(source)->toDictionary(false))}},
        {QStringLiteral("ExclusionFilters"), QJsonArray{}}};
    // The plan travels as JSON text. The answer is not looked at here: a plan that was not added
    // never turns up among the agent's registered plans, and the wait below runs out.
    session.call(std::nullopt, QStringLiteral("AddBackupPlan"), {QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact))});

    RVAgentController::Settings settings;
    // No tray item is needed, since the menu is taken from the agent and opened by hand.
    settings.showStatusItem = false;
    RVAgentController agent(RVGrowlNotificationCenter::sharedGrowlNotificationCenter(), settings);
    if (!BusTestSupport::waitUntil([&] { return agent.registeredBackupPlans().contains(QStringLiteral("documents")); }, 30000))
        return shots.fail("the agent did not reach the daemon"), 1;

    // The status menu, as the tray opens it.
    QMenu *menu = agent.statusItemMenu();
    // popup() returns at once, whereas exec() would hold the program here until the menu closed
    // and no picture could be taken.
    menu->popup(QPoint(200, 120));
    BusTestSupport::waitUntil([&] { return menu->isVisible(); });
    BusTestSupport::spin(300);
    shots.save(menu->grab(), QStringLiteral("agent-status-menu"));
    menu->hide();

    // A notice: a restore made from the application completed.
    agent.restoreCompletedNotification(QStringLiteral("R1"), QStringLiteral("documents"), source + QStringLiteral("/Report 2026.odt"), {});
    // A second notice, so that two are on display; the count below waits for both.
    agent.fileTransferNotification(QStringLiteral("documents"), {{QStringLiteral("FilePath"), source + QStringLiteral("/Budget.ods")}});
    QProcess count;
    count.setProcessEnvironment(session.environment());
    // Each look runs dunstctl once and reads its number: "2\n" is trimmed to "2" and ends the
    // wait. Empty or other text converts to 0, so the wait goes on. The one QProcess is reused,
    // which is why each run is waited for before the next start.
    BusTestSupport::waitUntil(
        [&] {
            count.start(QStringLiteral("dunstctl"), {QStringLiteral("count"), QStringLiteral("displayed")});
            count.waitForFinished(2000);
            return count.readAll().trimmed().toInt() >= 2;
        },
        10000);
    BusTestSupport::spin(500);
    QScreen *screen = QGuiApplication::primaryScreen();
    // The top right corner, 460 by 150: on a screen 1920 wide the strip starts at x = 1460. It is
    // cut from the screen (window 0) because the notices belong to dunst's process and no widget
    // here can grab them.
    const QRect area(screen->geometry().width() - 460, 0, 460, 150);
    shots.save(screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()), QStringLiteral("agent-notice-dunst"));

    // The uninstaller's result page after a run whose service would not stop.
    RVUninstallerController window;
    // A shell script plays the privileged run. Each line it prints is a state, a tab and a text;
    // the doubled backslashes leave \t and \n for printf to turn into tab and newline. The
    // sequence '"'"' closes the single quotes, adds one quote and opens them again, giving
    // "agent's". The last "sh" becomes the script's $0, so arguments put behind it would be
    // positional ones, which the script ignores. Exit code 1 goes with the failed line.
    window.setPrivilegedRunner({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                QStringLiteral("printf 'failed\\tStop the background service: org.freedesktop.DBus.Error.AccessDenied: the unit refuses to stop\\n"
                                               "ok\\tQuit the application and the agent (1 ended)\\nok\\tRemove the agent'\"'\"'s login item\\n"
                                               "ok\\tRemove the installed files (41 removed)\\n"
                                               "kept\\tKeep the backup plans and the service'\"'\"'s state: the background service did not stop\\n'; exit 1"),
                                QStringLiteral("sh")});
    window.setKeepAnswer(0);
    window.show();
    bool finished = false;
    // Connected before onContinue(), so that even a run that ends at once is noticed.
    QObject::connect(&window, &RVUninstallerController::privilegedRunFinished, [&] { finished = true; });
    window.onContinue();
    BusTestSupport::waitUntil([&] { return finished; }, 10000);
    BusTestSupport::spin(300);
    shots.save(window.grab(), QStringLiteral("uninstaller-result"));

    // dunst is asked to end and given three seconds; the QProcess destructor would kill it
    // outright, as it does on the early returns.
    dunst.terminate();
    dunst.waitForFinished(3000);
    return shots.exitCode();
}
