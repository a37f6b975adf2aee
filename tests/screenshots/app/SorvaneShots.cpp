// Pictures of the application's windows in the states a user meets, against the real daemon in
// user mode on a private bus: sorvane-shots <folder>. Exits non-zero when a scene cannot be set up.
#include "app/Core/RVAppStrings.h"
#include "app/Core/RVDaemonProxy.h"
#include "app/Panels/RVMainController.h"
#include "app/Panels/RVPasswordPanelController.h"
#include "app/Panels/RVPreferencesPanelController.h"
#include "app/Utils/RVApplicationSupport.h"
#include "app/Utils/RVUserGuide.h"
#include "app/Utils/RVUserGuideWindow.h"
#include "app/Views/RVBackupPlanViewController.h"
#include "kit/Utils/RVDaemonNotificationsDispatcher.h"
#include "kit/info/RVBackupPlanProperties.h"
#include "tests/app/support/AppDaemon.h"
#include "tests/support/BusTestSupport.h"
#include "tests/support/ShotTaker.h"
#include "uikit/NSCatImage.h"
#include "uikit/RVStringsTable.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QToolButton>

#include <cstdio>

using BusTestSupport::waitUntil;

namespace {

// Finds an open sheet by its object name. A sheet is a window of its own, so it is among the
// top-level widgets even when it has a parent. Hidden boxes are passed over, because one that was
// answered may still exist under the same name. The result is null while nothing is shown, which
// lets callers use it as a wait condition; the box stays owned by whoever made it.
QMessageBox *sheet(const char *name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->objectName() == QLatin1String(name) && box->isVisible())
            return box;
    return nullptr;
}

// Feeds a notification to the dispatcher directly, without the daemon. "selector" names the
// notification and "param1", "param2" carry its arguments in order.
void dispatch(const RVDictionary &payload)
{
    RVDaemonNotificationsDispatcher::sharedInstance().dispatchNotification(payload);
}

// Writes report-0.txt up to report-(count - 1).txt, each filled with one letter picked by its
// index: file 0 holds only 'a', file 11 only 'l', and file 26 would start again at 'a'. An
// existing file of the same name is overwritten.
void writeFiles(const QString &folder, int count, int size)
{
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        QFile f(folder + QStringLiteral("/report-%1.txt").arg(i));
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(size, char('a' + i % 26)));
    }
}

} // namespace

// The window comes up before the daemon, so that the first picture shows it without one. After
// that the scenes build on each other: the three plans are backed up, one loses its destination,
// one is shown busy through made-up events, then all are paused and resumed. A failure while
// starting up returns at once; a later scene that does not come about is reported to shots and the
// run goes on, so the remaining pictures are still taken.
int main(int argc, char **argv)
{
    // Counted before QApplication removes its own options from argv, so an extra option such as
    // -platform also ends in the usage text.
    if (argc != 2) {
        std::fprintf(stderr, "usage: sorvane-shots <folder>\n");
        return 2;
    }
    ShotTaker shots("sorvane-shots", QString::fromLocal8Bit(argv[1]), QStringLiteral("app-"));
    // An empty text means success here, as with startDaemon() and addPlan() below; otherwise it is
    // the reason for the failure.
    const QString busFailure = AppTest::startProgramBus();
    if (!busFailure.isEmpty()) {
        std::fprintf(stderr, "sorvane-shots: %s\n", qPrintable(busFailure));
        return 1;
    }
    const QString home = AppTest::shared()->folder.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Ravlo"));
    QCoreApplication::setApplicationName(QStringLiteral("SorvaneShots"));
    // A QSettings made without arguments takes its file from the organization and application
    // names, so both have to be set by now. XDG_CONFIG_HOME, set earlier, keeps that file in the
    // temporary home.
    QSettings().setValue(QStringLiteral("setupPanelWasSeen"), false);
    NSCatImage::ensureIconTheme();
    // The application's own texts, as the program installs them.
    RVStringsTable::setMainResourceFolder(RVApplicationSupport::resourceFolder());
    // Set before the window is built, so that texts asked for during its construction already go
    // through the table.
    RVAppStrings::setLookup([](const QString &key) { return RVLocalizedString(key); });
    // The daemon starts only after the window is up, so the link is made by a later attempt; the
    // interval decides how soon that comes.
    RVDaemonProxy::sharedInstance().setReconnectInterval(300);

    RVMainController window;
    window.move(40, 40);
    window.show();
    window.applicationDidFinishLaunching();
    waitUntil([&] { return window.isVisible(); });

    // 1. No daemon.
    shots.shootScreen(QStringLiteral("not-running"));

    // 2. The daemon with three plans: one mid-transfer, one completed, one whose destination is gone.
    const QString base = AppTest::shared()->folder.filePath(QStringLiteral("data"));
    // The sizes return in the transfer event below: 12 files of 40000 bytes make its total of
    // 480000.
    writeFiles(base + QStringLiteral("/Documents"), 12, 40000);
    writeFiles(base + QStringLiteral("/Music"), 5, 300000);
    writeFiles(base + QStringLiteral("/Pictures"), 3, 5000);
    if (!AppTest::session().startDaemon().isEmpty())
        return shots.fail("the daemon did not start"), 1;
    // The order matters, since later scenes pick plans by index: 0 is shown busy, 1 is paused, 2
    // loses its destination. The names double as folder names and must match the folders written
    // above.
    const struct { const char *id; const char *name; } plans[] = {
        {"5B0E7C2A-0000-4F61-A8E2-000000000001", "Documents"},
        {"5B0E7C2A-0000-4F61-A8E2-000000000002", "Music"},
        {"5B0E7C2A-0000-4F61-A8E2-000000000003", "Pictures"},
    };
    for (const auto &p : plans) {
        const QString name = QString::fromLatin1(p.name);
        if (!AppTest::addPlan(QString::fromLatin1(p.id), name, base + QLatin1Char('/') + name,
                              base + QStringLiteral("/backups/") + name).isEmpty())
            return shots.fail("a plan could not be added"), 1;
    }
    // Looks the row up anew at each call, so no pointer to a row is kept between waits. A plan
    // without a row gives an empty text, which the waits for a certain text take as "not yet".
    auto status = [&](const char *id) {
        RVBackupPlanViewController *row = window.rowForPlan(QString::fromLatin1(id));
        return row ? row->statusLabel()->text() : QString();
    };
    // All three must read as completed in the same look. The transfer and the lost destination are
    // staged on top of finished backups.
    if (!waitUntil([&] {
            for (const auto &p : plans)
                if (status(p.id) != QLatin1String("Backup completed"))
                    return false;
            return true;
        }, 120000))
        shots.fail("the plans did not complete");
    // Only taken away once the backup is complete, so the row goes from completed to disconnected
    // and not from a transfer cut short.
    QDir(base + QStringLiteral("/backups/Pictures")).removeRecursively();
    if (!waitUntil([&] { return status(plans[2].id).startsWith(QLatin1String("Disconnected")); }, 30000))
        shots.fail("the lost destination was not shown");
    // A late event from the daemon would otherwise replace the busy state that is dispatched next.
    BusTestSupport::spin(1500); // the daemon's last events about the plans arrive

    // The first plan in the middle of a transfer, as its events show it.
    const QString docs = QString::fromLatin1(plans[0].id);
    // Starts from a copy of the plan's real properties and replaces just the three that make it
    // look busy; the rest of the row stays true.
    RVDictionary busy = window.planList().entry(docs)->properties;
    busy.insert(QString::fromLatin1(BACKUPPLANPROPERTIES_BACKUPSTATE), 1);
    busy.insert(QString::fromLatin1(BACKUPPLANPROPERTIES_PENDINGFILESCOUNT), 7);
    // The cast settles the type held in the variant; a bare literal would be stored as int. The
    // same goes for the numbers in the transfer event.
    busy.insert(QString::fromLatin1(BACKUPPLANPROPERTIES_PENDINGFILESBYTES), QVariant::fromValue(quint64(286720)));
    dispatch({{QStringLiteral("selector"), QStringLiteral("backupPlanPropertiesChangedNotification:newProperties:")},
              {QStringLiteral("param1"), docs}, {QStringLiteral("param2"), busy}});
    // The numbers fit together: report-0 to report-4 are stored, 5 times 40000 = 200000 bytes;
    // report-5 is on its way and counts among the 7 pending, 280000 bytes. Together they give the
    // 12 files and the total of 480000.
    dispatch({{QStringLiteral("selector"), QStringLiteral("fileTransferNotification:transferInfo:")},
              {QStringLiteral("param1"), docs},
              {QStringLiteral("param2"),
               RVDictionary{{QStringLiteral("FilePath"), base + QStringLiteral("/Documents/report-5.txt")},
                            {QStringLiteral("TransferSpeedBps"), QVariant::fromValue(qint64(20480))},
                            {QStringLiteral("TotalBytes"), QVariant::fromValue(quint64(480000))},
                            {QStringLiteral("TransferredBytes"), QVariant::fromValue(quint64(200000))},
                            {QStringLiteral("StoredFilesCount"), QVariant::fromValue(quint32(5))},
                            {QStringLiteral("StoredFilesBytes"), QVariant::fromValue(quint64(200000))},
                            {QStringLiteral("PendingFilesCount"), QVariant::fromValue(quint32(7))},
                            {QStringLiteral("PendingFilesBytes"), QVariant::fromValue(quint64(280000))}}}});
    window.selectPlan(QString::fromLatin1(plans[1].id));
    shots.shootScreen(QStringLiteral("plan-list"));

    window.selectPlan(QString::fromLatin1(plans[2].id));
    shots.shootWidget(window.rowForPlan(QString::fromLatin1(plans[2].id))->backupPlanView(), QStringLiteral("disconnected-row"));

    // A paused plan with changes waiting.
    const QString music = QString::fromLatin1(plans[1].id);
    window.pauseButton()->click();
    if (!waitUntil([&] { return status(plans[1].id) == QLatin1String("Paused"); }, 20000))
        shots.fail("the plans did not pause");
    // Written while paused, so that the files stay waiting instead of being copied, and the row
    // has something to report.
    writeFiles(base + QStringLiteral("/Music/new"), 3, 1000);
    // Only the start is compared, because the rest of the text tells what is waiting.
    if (!waitUntil([&] { return status(plans[1].id).startsWith(QLatin1String("Paused (changes in")); }, 30000))
        shots.fail("the paused row did not say what waits");
    window.selectPlan(music);
    shots.shootWidget(window.rowForPlan(music)->backupPlanView(), QStringLiteral("paused-row"));
    // The same button resumes; the wait ends when the row's text no longer starts with "Paused".
    window.pauseButton()->click();
    if (!waitUntil([&] { return !status(plans[1].id).startsWith(QLatin1String("Paused")); }, 20000))
        shots.fail("the plans did not resume");

    // 3. Menus.
    window.selectPlan(QString::fromLatin1(plans[1].id));
    // The point (0, height) of the button, turned into screen coordinates, puts the menu's corner
    // right under its lower left corner.
    window.settingsMenu()->popup(window.settingsButton()->mapToGlobal(QPoint(0, window.settingsButton()->height())));
    waitUntil([&] { return window.settingsMenu()->isVisible(); });
    shots.shootScreen(QStringLiteral("settings-menu"));
    window.settingsMenu()->hide();
    window.toolsMenu()->popup(window.addButton()->mapToGlobal(QPoint(0, window.addButton()->height())));
    waitUntil([&] { return window.toolsMenu()->isVisible(); });
    shots.shootScreen(QStringLiteral("tools-menu"));
    window.toolsMenu()->hide();

    // 4. The remove sheet.
    window.handleRemoveBackup();
    if (!waitUntil([] { return sheet("removeBackupPlanSheet") != nullptr; }))
        shots.fail("no remove sheet");
    shots.shootScreen(QStringLiteral("remove-sheet"));
    // Looked up again and tested, since the wait may have run out. "No" closes the sheet and
    // leaves the plan in place.
    if (QMessageBox *box = sheet("removeBackupPlanSheet"))
        box->button(QMessageBox::No)->click();

    // 5. Preferences.
    window.showPreferencesPanel();
    RVPreferencesPanelController *prefs = RVPreferencesPanelController::preferencesPanelController();
    prefs->move(860, 40);
    // The switch becoming enabled is taken as the sign that the daemon's settings have arrived; a
    // picture taken earlier would show it greyed out.
    if (!waitUntil([&] { return prefs->autoDeleteSwitch()->isEnabled(); }, 10000))
        shots.fail("the preferences did not read the daemon's settings");
    shots.shootWidget(prefs, QStringLiteral("preferences"));
    prefs->close();

    // 6. The user guide, read inside the application.
    RVUserGuide::open(&window);
    if (RVUserGuideWindow *guide = RVUserGuideWindow::sharedInstance()) {
        waitUntil([&] { return guide->isVisible(); });
        shots.shootWidget(guide, QStringLiteral("user-guide"));
        guide->close();
    } else {
        shots.fail("no user guide window");
    }

    // 7. The password panel refusing two different passwords.
    RVPasswordPanelController *panel = RVPasswordPanelController::passwordPanelOnWindow(&window, [](bool, const QByteArray &) {});
    waitUntil([&] { return panel->isVisible(); });
    panel->enterPasswordField()->setText(QStringLiteral("correct horse"));
    // One letter short of the first entry, so the comparison has to fail.
    panel->confirmPasswordField()->setText(QStringLiteral("correct hose"));
    panel->onOk();
    // alert() may be null until the panel has made its alert, hence the test before isVisible().
    if (!waitUntil([&] { return panel->alert() && panel->alert()->isVisible(); }))
        shots.fail("no mismatch alert");
    shots.shootScreen(QStringLiteral("password-mismatch"));

    AppTest::session().stopDaemon();
    return shots.exitCode();
}
