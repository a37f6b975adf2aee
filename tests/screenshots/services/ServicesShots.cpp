// Pictures of the application's service windows: services-shots <folder>. The state page is
// shown against a stand-in of systemd's manager on a private bus; the other windows are fed
// what the daemon and the system would give them. Exits non-zero when a scene cannot be set up.
#include "app/Core/RVDaemonProxy.h"
#include "app/Panels/RVMainController.h"
#include "app/Panels/Services/RVAboutBoxController.h"
#include "app/Panels/Services/RVErrorLogPanelController.h"
#include "app/Panels/Services/RVFeedbackPanelController.h"
#include "app/Panels/Services/RVLicensePanelController.h"
#include "app/Panels/Services/RVQuitRavloPanelController.h"
#include "app/Panels/Services/RVReportController.h"
#include "app/Utils/Services/RVAttachableHardDrive.h"
#include "app/Utils/Services/RVReportGenerator.h"
#include "app/Utils/Services/RVSystemVersionCheck.h"
#include "app/Views/OneClick/RVOneClickBackupPage.h"
#include "app/Views/OneClick/RVOneClickBackupViewController.h"
#include "app/Views/OneClick/RVOneClickExclusionsController.h"
#include "app/Views/RVRavlodStateView.h"
#include "app/Views/Setup/RVBackupPlanSetupPanelController.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/info/RVErrorInfo.h"
#include "tests/app/support/AppDaemon.h"
#include "tests/support/BusTestSupport.h"
#include "tests/support/ShotTaker.h"
#include "uikit/NSCatImage.h"

#include <QApplication>
#include <QDialog>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>

using BusTestSupport::waitUntil;

namespace {

// Clears the screen between scenes, so a window of the last one does not get into a picture of the
// whole screen. The windows are hidden, not deleted, because their owners may still hold them.
void hideAll()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            w->hide();
    BusTestSupport::spin(100);
}

// Builds the record of one failed file as a dictionary. The message is a template with one %@ for
// each entry of args, in order: "File %@ is too large for %@" with "Taxes 2025.pdf" and "the
// destination volume" reads "File Taxes 2025.pdf is too large for the destination volume". A
// message without %@ goes with an empty list.
RVDictionary failure(const QString &path, const char *message, const QStringList &args, const QDateTime &when)
{
    auto info = RVErrorInfo::errorInfoWithMessage_args(QString::fromLatin1(message), args);
    info->setPath(path);
    info->setTimestamp(when);
    return info->toDictionary(false);
}

// Builds an active filter for a folder below the home folder. QDir::homePath() follows HOME, so
// this may only be called after main() has pointed HOME at the temporary folder. An empty folder
// name stands for the home folder itself, which the one-click scene uses as its inclusion.
RVBackupFilterPtr namedFilter(const char *folder, const char *name, bool inclusion)
{
    auto filter = RVDirectoryFilter::directoryFilterWithDirectory(QDir::homePath() + QLatin1Char('/') + QString::fromLatin1(folder));
    filter->setName(QString::fromLatin1(name));
    filter->setIsInclusion(inclusion);
    filter->setIsActive(true);
    return filter;
}

// A count that is still going: the inclusions' totals grow at each look.
class GrowingTally : public RVOneClickBackupViewController::Tally {
public:
    // Adds 37.5 GiB (37 GiB and 512 MiB) to each inclusion at every call, so after two calls one
    // inclusion stands at 75 GiB. The ll suffix is needed because the product does not fit in an
    // int.
    void setInclusions(const RVBackupFilterArray &inclusions, const RVBackupFilterArray &) override
    {
        for (const auto &f : inclusions)
            f->fileTallyIncreaseTotalSize(37ll * 1024 * 1024 * 1024 + 512ll * 1024 * 1024);
    }
    // Never finished, so the page keeps the look of a count under way however late the picture is
    // taken.
    bool isScanning() const override { return true; }
    // Nothing runs in the background, so there is nothing to stop.
    void stopAllTallyJobs() override {}
};

} // namespace

// No daemon is started here: the windows are put into their states by direct calls and made-up
// data. Each scene has a block of its own, so its windows and locals are gone before the next
// begins, and hideAll() clears what outlives a block. Settings that reach beyond one scene, such
// as the systemd bus variable and the tally maker, are put back as soon as their scene is over.
// The private bus and the temporary folder last until the end.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: services-shots <folder>\n");
        return 2;
    }
    ShotTaker shots("services-shots", QString::fromLocal8Bit(argv[1]), QStringLiteral("services-"));
    const QString busFailure = AppTest::startProgramBus();
    if (!busFailure.isEmpty()) {
        std::fprintf(stderr, "services-shots: %s\n", qPrintable(busFailure));
        return 1;
    }
    const QString home = AppTest::shared()->folder.filePath(QStringLiteral("home"));
    // Creates the home folder along with its Desktop, where the last scene puts a file.
    QDir().mkpath(home + QStringLiteral("/Desktop"));
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    // A value inherited from the caller's shell must not reach the feedback scene.
    qunsetenv("RAVLO_REPORT_URL");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Ravlo"));
    QCoreApplication::setApplicationName(QStringLiteral("ServicesShots"));
    QSettings().setValue(QStringLiteral("setupPanelWasSeen"), false);
    NSCatImage::ensureIconTheme();
    RVDaemonProxy::sharedInstance().setReconnectInterval(300);

    // A stand-in of the service manager whose start job fails.
    qputenv("RAVLO_SYSTEMD_BUS", "session");
    QProcess systemd;
    systemd.setProcessEnvironment(AppTest::session().environment());
    systemd.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/systemd_manager.py"), QStringLiteral("start-fails"),
                   AppTest::shared()->folder.filePath(QStringLiteral("systemd.log"))});
    // The script's first output is taken as the sign that it is ready to answer; being launched
    // would not be enough.
    if (!systemd.waitForReadyRead(20000))
        return shots.fail("the service manager stand-in did not start"), 1;

    {
        RVMainController window;
        window.move(40, 40);
        window.show();
        window.applicationDidFinishLaunching();
        waitUntil([&] { return window.isVisible(); });
        RVRavlodStateView *state = window.stateView();
        // 1. Not running, with the start button.
        shots.shootScreen(QStringLiteral("state-not-running"));
        // 2. A start under way, then the manager's failed job with its reason.
        state->ravlodStarting();
        shots.shootScreen(QStringLiteral("state-starting"));
        // Back to the state with the start button, because the click that follows is a real start
        // that goes to the service manager.
        state->ravlodNotRunning();
        state->startButton()->click();
        // isVisibleTo() asks whether the label is shown within the view, whatever the state of the
        // windows above it.
        if (!waitUntil([state] { return state->errorLabel()->isVisibleTo(state); }, 20000))
            shots.fail("the failed start was not shown");
        shots.shootScreen(QStringLiteral("state-start-failed"));
        // 3. Initializing.
        state->ravlodInitializing();
        shots.shootScreen(QStringLiteral("state-initializing"));
        window.hide();
    }
    // Ended only after the window that talks to it is gone. The variable is then taken back, so
    // later scenes do not look for the manager here.
    systemd.terminate();
    systemd.waitForFinished(20000);
    qunsetenv("RAVLO_SYSTEMD_BUS");

    // 4. The failed files of a plan.
    {
        QWidget parent;
        parent.resize(700, 500);
        parent.move(40, 40);
        parent.show();
        auto *panel = RVErrorLogPanelController::displayErrorLogPanelForBackupPlan(&parent, QStringLiteral("P1"), QStringLiteral("Documents"));
        // The panel first loads by itself. Handing it the records before that is over would let
        // the result of the load replace them.
        waitUntil([panel] { return panel->isLoaded(); }, 10000);
        // One base time for all three records: they lie 30 hours (3600 * 30 seconds), 10 minutes
        // and 2 minutes back, so the first falls on an earlier day.
        const QDateTime now = QDateTime::currentDateTime();
        panel->setFailedFiles(RVDictionary{
            {QStringLiteral("1"), failure(home + QStringLiteral("/Documents/Taxes 2025.pdf"), "File %@ is too large for %@",
                                          {QStringLiteral("Taxes 2025.pdf"), QStringLiteral("the destination volume")}, now.addSecs(-3600 * 30))},
            {QStringLiteral("2"), failure(home + QStringLiteral("/Pictures/Holiday/IMG_0412.jpg"), "Permission denied", {}, now.addSecs(-600))},
            {QStringLiteral("3"), failure(home + QStringLiteral("/Music/Live at the hall.flac"), "Read error: %@",
                                          {QStringLiteral("Input/output error")}, now.addSecs(-120))}});
        panel->failedFilesTableView()->selectRow(0);
        shots.shootWidget(panel, QStringLiteral("error-log"));
        panel->closeWindow();
        hideAll();
    }

    // 5. The feedback window and the report it sends, a plan's secrets masked.
    {
        RVFeedbackPanelController *panel = RVFeedbackPanelController::displayFeedbackPanel();
        panel->subjectTextField()->setText(QStringLiteral("Backups stop after the laptop sleeps"));
        panel->emailTextField()->setText(QStringLiteral("me@example.org"));
        panel->messageTextView()->setPlainText(QStringLiteral("After waking up, the plan stays at \"Backup in progress\" "
                                                              "and nothing is copied until I restart the computer."));
        shots.shootWidget(panel, QStringLiteral("feedback"));
        // Two secrets at different depths and of different types: the plan's own password as bytes
        // at the top, the share's password as text inside DeviceInfo. The masking has to reach
        // both.
        const RVDictionary plan{
            {QStringLiteral("id"), QStringLiteral("5B0E7C2A-0000-4F61-A8E2-000000000001")},
            {QStringLiteral("Name"), QStringLiteral("Documents on the NAS")},
            {QStringLiteral("Password"), QByteArray("my-plan-password")},
            {QStringLiteral("DeviceInfo"),
             RVDictionary{{QStringLiteral("classId"), QStringLiteral("98462C7D-6E7D-4F8A-BE00-99EA3971A980")},
                          {QStringLiteral("userName"), QStringLiteral("alice")},
                          {QStringLiteral("password"), QStringLiteral("share-password")},
                          {QStringLiteral("mountPath"), QStringLiteral("/media/nas")},
                          {QStringLiteral("destinationDirectory"), QStringLiteral("/media/nas/backups")}}}};
        const RVReportGenerator generator(panel->getSubject(), panel->getMessage(), panel->getEmail(), plan,
                                          RVReportGenerator::Feedback);
        const QString report = generator.createReport();
        // Checked on the text itself, before it is shown, since a picture would only reveal a
        // secret to someone who happens to read that part.
        if (report.contains(QStringLiteral("share-password")) || report.contains(QStringLiteral("my-plan-password")))
            shots.fail("a secret is in the report");
        panel->move(60, 60);
        auto *preview = RVReportController::displayReportSheetOnWindow(panel, report);
        // Scroll to the plans, where the masks are.
        const int at = report.indexOf(QStringLiteral("Backup Plans"));
        QTextCursor cursor = preview->reportTextView()->textCursor();
        // indexOf() gives -1 when the heading is not there; qMax turns that into 0, so the cursor
        // stays at the start instead of getting an invalid position.
        cursor.setPosition(qMax(0, at));
        preview->reportTextView()->setTextCursor(cursor);
        preview->reportTextView()->centerCursor();
        shots.shootWidget(preview, QStringLiteral("feedback-report"));
        preview->closeWindow();
        panel->onDoNotSend();
        hideAll();
    }

    // 6. The about box, its licence, the quit notice.
    {
        RVAboutBoxController *about = RVAboutBoxController::aboutBoxController();
        about->move(40, 40);
        about->showPanel();
        shots.shootWidget(about, QStringLiteral("about-box"));
        auto *license = RVLicensePanelController::licensePanelOnWindow(about);
        shots.shootWidget(license, QStringLiteral("license"));
        // The licence was opened on the about box, so it is closed first.
        license->closeWindow();
        about->closeWindow();
        hideAll();
        for (bool paused : {false, true}) {
            // A stored "do not show again" would suppress the notice. The key differs for the
            // paused and the ordinary form, so each pass removes its own.
            QSettings().remove(QString::fromLatin1(RVQuitRavloPanelController::dontShowQuitMessageKey(paused)));
            bool quit = false;
            // May return null instead of a notice, which counts as a failure here.
            RVQuitRavloPanelController *notice = RVQuitRavloPanelController::showQuitRavloPanelController(paused, [&] { quit = true; });
            if (!notice)
                shots.fail("no quit notice");
            else {
                shots.shootWidget(notice, paused ? QStringLiteral("quit-notice-paused") : QStringLiteral("quit-notice"));
                notice->closeWindow();
            }
            // The callback writes to a local of this pass, so the pass waits for it before `quit`
            // goes out of scope.
            waitUntil([&] { return quit; });
            hideAll();
        }
    }

    // The alert on a system the application does not run on (an older Debian), taken while it
    // waits for its answer.
    {
        // Queued before the check is called, because that call does not return while the alert is
        // open. The timer fires inside the alert's own event loop, which is the one place from
        // which the picture can be taken.
        QTimer::singleShot(0, [&shots] {
            QMessageBox *alert = nullptr;
            waitUntil([&] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (w->isVisible() && w->objectName() == QLatin1String("systemNotSupported"))
                        alert = qobject_cast<QMessageBox *>(w);
                return alert != nullptr;
            }, 10000);
            if (!alert) {
                shots.fail("no alert on an unsupported system");
                return;
            }
            shots.shootWidget(alert, QStringLiteral("system-not-supported"));
            // Answering the alert ends its event loop and lets checkSystemVersion() return below.
            alert->button(QMessageBox::Ok)->click();
        });
        // The release is parsed from a text in the form of os-release, so the outcome does not
        // depend on the system this runs on.
        RVSystemVersionCheck::checkSystemVersion(
            RVSystemRelease::parse("PRETTY_NAME=\"Debian GNU/Linux 11 (bullseye)\"\nID=debian\nVERSION_ID=\"11\"\n"));
        hideAll();
    }

    // 7. The one-click offer: an attached drive (this machine's temporary folder stands for its
    // volume), then a network drive's share, and the exclusions.
    {
        // The maker is shared by all offers, not set on one of them. It has to be in place before
        // they are made and is taken back after the loop, because the last scene counts real
        // files.
        RVOneClickBackupViewController::setTallyMaker([] { return std::make_unique<GrowingTally>(); });
        const QString volumePath = QDir::tempPath();
        auto drive = std::make_shared<RVAttachableHardDrive>();
        drive->setProductName(QStringLiteral("Backup+ Portable"));
        RVDictionary volume = RVAttachableHardDrive::volumeDictionary(volumePath, false);
        drive->setMountedVolumes({volume});
        const RVBackupFilterArray exclusions{namedFilter(".cache", "Caches and temporary files", false),
                                             namedFilter(".local/share/Trash", "Trash", false)};
        // Pass 0 has an attached drive and no network drive, pass 1 the reverse, so each picture
        // shows a single kind of destination. The same volume serves both.
        for (int scene = 0; scene < 2; ++scene) {
            QList<std::shared_ptr<RVAttachableDevice>> drives;
            QList<std::shared_ptr<RVNetService>> nas;
            if (scene == 0)
                drives.append(drive);
            else {
                auto n = std::make_shared<RVKXNASDrive>();
                n->name = QStringLiteral("Living room NAS");
                // The address comes from a block reserved for documentation, so it belongs to no
                // real device.
                n->address = QStringLiteral("192.0.2.10");
                n->mountedVolumes = {volume};
                nas.append(n);
            }
            RVOneClickBackupViewController offer(drives, nas);
            offer.setInclusions({namedFilter("", "Home folder", true)});
            offer.setExclusions(exclusions);
            QDialog page;
            page.setWindowTitle(QStringLiteral("Backup Plan Assistant"));
            auto *layout = new QVBoxLayout(&page);
            // Adding the view to the layout makes it a child of the page, which has to be undone
            // before the page goes; see the end of the pass.
            layout->addWidget(offer.view());
            page.resize(760, 560); // the assistant's own size
            page.move(40, 40);
            page.show();
            offer.start();
            shots.shootWidget(&page, scene == 0 ? QStringLiteral("one-click") : QStringLiteral("one-click-network"));
            // The exclusions are the same in both passes, so their sheet is pictured once.
            if (scene == 0) {
                RVOneClickExclusionsController *sheet = offer.textFieldClickedOnLink();
                waitUntil([sheet] { return sheet->isVisible(); });
                // Centres the sheet on the page. With no window frame, a page of 760 by 560 at
                // (40, 40) has its centre at (419, 319); a sheet of 400 by 300 has its own at
                // (199, 149) and so goes to (220, 170).
                sheet->move(page.geometry().center() - sheet->rect().center());
                shots.shootScreen(QStringLiteral("one-click-exclusions"));
                sheet->closeWindow();
            }
            offer.stop();
            layout->removeWidget(offer.view());
            // `page` is declared after `offer` and so is destroyed first, taking its children
            // along. Without this the view would be deleted while the offer still refers to it.
            offer.view()->setParent(nullptr);
            page.hide();
        }
        RVOneClickBackupViewController::setTallyMaker({});
    }

    // 8. The plan assistant of a user without plans, opened on the offer, the home folder
    // counted by the file tally.
    {
        // The temporary QFile creates an empty file and closes it at the end of the statement.
        QFile(home + QStringLiteral("/Desktop/notes.txt")).open(QIODevice::WriteOnly);
        // The three sizes add up to 11.2 million bytes, so the total is shown in megabytes, which
        // the wait below looks for.
        for (const auto &[name, size] : {std::pair{"Documents/Thesis.odt", 2'400'000}, std::pair{"Pictures/Beach.jpg", 3'100'000},
                                         std::pair{"Music/Album/01 Opening.ogg", 5'700'000}}) {
            const QString path = home + QLatin1Char('/') + QString::fromLatin1(name);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            // resize() gives the file its length without writing any data, which is enough for a
            // count that goes by size.
            if (!f.open(QIODevice::WriteOnly) || !f.resize(size))
                shots.fail("cannot write the home folder's files");
        }
        auto drive = std::make_shared<RVAttachableHardDrive>();
        drive->setProductName(QStringLiteral("Backup+ Portable"));
        // The drive's volume must not hold the home folder (the count leaves the destination out).
        drive->setMountedVolumes({RVAttachableHardDrive::volumeDictionary(QCoreApplication::applicationDirPath(), false)});
        RVBackupPlanSetupPanelController::Target target;
        RVOneClickBackupPage::Discovery discovery;
        // The drive is captured by value, so it stays alive with each copy of the discovery,
        // including the one kept in `target`.
        discovery.attachedDrives = [drive] { return QList<std::shared_ptr<RVAttachableDevice>>{drive}; };
        target.oneClick = discovery;
        auto *assistant = RVBackupPlanSetupPanelController::showBackupPlanSetupCascadingRelativeTo(nullptr, target);
        assistant->move(40, 40);
        if (!waitUntil([assistant] { return assistant->currentPageId() == QLatin1String("oneClickBackup"); }, 20000))
            shots.fail("the assistant did not open on the one-click offer");
        else if (!waitUntil([assistant] {
                     // Each look asks the offer to update its figures itself instead of waiting
                     // for its timer. The count is done only when the animation has stopped and
                     // the size has reached megabytes; either alone could be true before the files
                     // are counted.
                     RVOneClickBackupViewController *offer = assistant->oneClickPage()->offer();
                     offer->statisticsUpdateTimer();
                     return !offer->isScanAnimationRunning() && offer->sourceSizeText()->text().contains(QStringLiteral("MB"));
                 }, 20000))
            shots.fail("the offer did not show the counted size");
        shots.shootWidget(assistant, QStringLiteral("assistant-one-click"));
        assistant->closeWindow();
        hideAll();
    }
    // Releases the shared session and its folder while the application object still exists; left
    // to the end of the program, they would go after it.
    AppTest::shared().reset();
    return shots.exitCode();
}
