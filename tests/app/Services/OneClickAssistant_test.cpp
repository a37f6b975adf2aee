// The one-click offer inside the plan set-up assistant: which page the assistant opens on, the
// way between the offer and the welcome page, the size counted by the file tally, and, against
// the real daemon in user mode, the plan made by accepting the offer on a mounted volume.
#include "app/Core/RVAppStrings.h"
#include "app/Core/RVConversionUtilities.h"
#include "app/Core/RVDaemonProxy.h"
#include "app/Utils/Services/RVAttachableHardDrive.h"
#include "app/Utils/Services/RVNASDrivesBrowser.h"
#include "app/Views/OneClick/RVOneClickBackupPage.h"
#include "app/Views/OneClick/RVOneClickBackupViewController.h"
#include "app/Views/Setup/RVBackupPlanSetupPanelController.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Filters/RVHomeDirectoryFilter.h"
#include "tests/app/support/AppDaemon.h"
#include "tests/support/BusTestSupport.h"

#include <QDirIterator>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QScopeGuard>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

using BusTestSupport::waitUntil;

namespace {

// Makes a drive that has volumes and nothing else, with no device tree or mount behind it. An
// empty list stands for a drive that is plugged in but not mounted.
std::shared_ptr<RVAttachableDevice> driveWith(const RVArray &volumes)
{
    auto d = std::make_shared<RVAttachableHardDrive>();
    d->setMountedVolumes(volumes);
    return d;
}

// Gives only the path, the name and the free bytes, with the path doubling as the name. The path
// need not exist, which one test uses to play a volume that has gone away.
RVDictionary fakeVolume(const char *path, quint64 free)
{
    return {{QStringLiteral("volumePath"), QString::fromLatin1(path)},
            {QStringLiteral("volumeName"), QString::fromLatin1(path)},
            {QStringLiteral("volumeFree"), free}};
}

// Writes the bytes as given, with no newline added, because the size test counts on exact lengths.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// An assistant whose offer finds `drives` (and runs a network search that finds nothing).
class OneClickAssistant : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The proxy is shared by the tests while the daemon is killed and started between them. A
        // retry every 200 ms lets it find a new daemon well within the waits used here.
        RVDaemonProxy::sharedInstance().setReconnectInterval(200);
        m_browser.setAutoDetect(false);
    }
    void TearDown() override
    {
        // An assertion that fails leaves the test early, with the assistant still open. It is
        // shared, so it would be there for the next test, and it holds a pointer to this fixture's
        // browser.
        if (auto *a = RVBackupPlanSetupPanelController::sharedAssistant())
            a->close();
        BusTestSupport::spin(50);
    }

    // Opens the assistant and returns once the search for drives is over. Before that the page is
    // not settled, so callers can check it straight away only because of this wait.
    RVBackupPlanSetupPanelController *open(const QList<std::shared_ptr<RVAttachableDevice>> &drives)
    {
        RVBackupPlanSetupPanelController::Target target;
        RVOneClickBackupPage::Discovery discovery;
        // The list is captured by value, because the function may be called after open() has
        // returned and its argument is gone.
        discovery.attachedDrives = [drives] { return drives; };
        discovery.nasBrowser = &m_browser;
        target.oneClick = discovery;
        RVBackupPlanSetupPanelController *a = RVBackupPlanSetupPanelController::showBackupPlanSetupCascadingRelativeTo(nullptr, target);
        EXPECT_TRUE(waitUntil([a] { return !a->oneClickPage()->isDiscovering(); }, 20000));
        return a;
    }

    RVNASDrivesBrowser m_browser;
};

TEST_F(OneClickAssistant, TheAssistantOpensOnTheOfferOnlyWithAVolumeToBackUpTo)
{
    AppTest::session().killDaemon(); // no answer from the daemon counts as no plans
    struct Case {
        const char *name;
        QList<std::shared_ptr<RVAttachableDevice>> drives;
        bool offer;
    };
    // Only a volume with free space brings up the offer. A drive alone is not enough, and neither
    // is a volume with 0 bytes free.
    const Case cases[] = {
        {"no drive", {}, false},
        {"a drive without a mounted volume", {driveWith({})}, false},
        {"a drive whose volume is full", {driveWith({fakeVolume("/full", 0)})}, false},
        {"a drive with room", {driveWith({fakeVolume("/usb", 5'000'000)})}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RVBackupPlanSetupPanelController *a = open(c.drives);
        if (!c.offer) {
            EXPECT_EQ(a->currentPageId(), QStringLiteral("welcome"));
            // With no offer, the welcome page is the first one: Back is shown but has nowhere to
            // lead. Further down the same page is reached from the offer, and there Back is
            // enabled.
            EXPECT_TRUE(a->backButton()->isVisible());
            EXPECT_FALSE(a->backButton()->isEnabled());
            EXPECT_TRUE(a->continueButton()->isVisible());
            a->close();
            continue;
        }
        // This has to stop the test on failure, as the lines below use the offer's controller,
        // which does not exist when no offer was made.
        ASSERT_EQ(a->currentPageId(), QStringLiteral("oneClickBackup"));
        RVOneClickBackupViewController *offer = a->oneClickPage()->offer();
        EXPECT_FALSE(a->backButton()->isVisible());
        EXPECT_FALSE(a->continueButton()->isVisible());
        EXPECT_EQ(offer->destinationMountPath(), QStringLiteral("/usb"));
        EXPECT_TRUE(offer->view()->isVisible());
        // Customize leads to the welcome page, whose Back returns to the offer, started again.
        offer->customizeBackupButton()->click();
        ASSERT_EQ(a->currentPageId(), QStringLiteral("welcome"));
        EXPECT_TRUE(a->backButton()->isVisible());
        EXPECT_TRUE(a->backButton()->isEnabled());
        EXPECT_FALSE(offer->isScanAnimationRunning()) << "the count stops when the offer is left";
        a->onBack();
        EXPECT_EQ(a->currentPageId(), QStringLiteral("oneClickBackup"));
        EXPECT_FALSE(a->backButton()->isVisible());
        // The volume is gone ("/usb" was never there): told, and no plan is made.
        offer->backupAllFilesButton()->click();
        ASSERT_TRUE(a->currentAlert());
        EXPECT_EQ(a->currentAlert()->informativeText(), QStringLiteral("The drive to back up to is no longer there."));
        a->currentAlert()->close();
        EXPECT_TRUE(a->lastPlanSent().isEmpty());
        // A refused start leaves the assistant open, so the user can still choose another way, as
        // the next steps do.
        EXPECT_EQ(RVBackupPlanSetupPanelController::sharedAssistant(), a);
        // Forward from the welcome page goes to the destinations, never back to the offer.
        offer->customizeBackupButton()->click();
        a->onContinue();
        EXPECT_EQ(a->currentPageId(), QStringLiteral("destinationSelection"));
        a->close();
    }
}

TEST_F(OneClickAssistant, AUserWithPlansIsNotOfferedAndAUserWhoMovedOnIsNotTakenBack)
{
    AppTest::session().killDaemon();
    // The daemon is stopped first, so that it cannot write to its folder while it is removed. The
    // new one then starts with no plans, whatever earlier tests added.
    QDir(AppTest::session().root()).removeRecursively();
    ASSERT_EQ(AppTest::session().startDaemon(), QString());
    // startDaemon returns an empty text on success, but the proxy connects on its own time.
    // Without this wait the assistant might open with no answer, which counts as no plans and
    // would make the first check prove nothing.
    ASSERT_TRUE(waitUntil([] { return RVDaemonProxy::sharedInstance().isConnected(); }, 20000));
    const auto drives = QList<std::shared_ptr<RVAttachableDevice>>{driveWith({fakeVolume("/usb", 5'000'000)})};

    // No plans: the daemon's answer lets the offer open.
    {
        RVBackupPlanSetupPanelController *a = open(drives);
        EXPECT_EQ(a->currentPageId(), QStringLiteral("oneClickBackup"));
        a->close();
        BusTestSupport::spin(50);
    }
    // A user who went on before the drives were found stays where they are.
    {
        // The target is built by hand because open() waits for the search to end, and this case
        // needs the user to move on before that.
        RVBackupPlanSetupPanelController::Target target;
        RVOneClickBackupPage::Discovery discovery;
        discovery.attachedDrives = [drives] { return drives; };
        target.oneClick = discovery;
        RVBackupPlanSetupPanelController *a = RVBackupPlanSetupPanelController::showBackupPlanSetupCascadingRelativeTo(nullptr, target);
        a->onContinue();
        ASSERT_EQ(a->currentPageId(), QStringLiteral("destinationSelection"));
        ASSERT_TRUE(waitUntil([a] { return !a->oneClickPage()->isDiscovering(); }, 20000));
        // The search is over, but a change of page could still be on its way. The extra 100 ms
        // give it time to show up before the page is checked.
        BusTestSupport::spin(100);
        EXPECT_EQ(a->currentPageId(), QStringLiteral("destinationSelection"));
        a->close();
        BusTestSupport::spin(50);
    }
    // A user with a plan goes straight to the welcome page.
    TestSupport::TemporaryFolder folder;
    ASSERT_EQ(AppTest::addPlan(QStringLiteral("0C1D2E3F-0000-4000-8000-000000000001"), QStringLiteral("Existing"),
                               folder.filePath(QStringLiteral("src")), folder.filePath(QStringLiteral("dest"))),
              QString());
    RVBackupPlanSetupPanelController *a = open(drives);
    EXPECT_EQ(a->currentPageId(), QStringLiteral("welcome"));
    EXPECT_FALSE(a->backButton()->isEnabled());
    // For a user with plans the offer is not merely hidden: its controller is never made.
    EXPECT_EQ(a->oneClickPage()->offer(), nullptr);
    a->close();
    AppTest::session().killDaemon();
}

// The offer's size is the file tally's count of the home folder, without what the default
// exclusions leave out.
TEST_F(OneClickAssistant, TheOfferShowsTheSizeCountedByTheFileTally)
{
    TestSupport::TemporaryFolder home;
    writeFile(home.filePath(QStringLiteral("Documents/letter.txt")), QByteArray(3000, 'a'));
    writeFile(home.filePath(QStringLiteral("Music/song.ogg")), QByteArray(7000, 'b'));
    writeFile(home.filePath(QStringLiteral(".cache/thumbs/big.png")), QByteArray(500000, 'c'));
    const QByteArray oldHome = qgetenv("HOME");
    // The offer counts the folder that HOME names, so the variable is changed before the
    // controller is made.
    qputenv("HOME", home.path().toUtf8());
    RVOneClickBackupViewController offer({driveWith({fakeVolume("/usb", 5'000'000)})}, {});
    offer.start();
    // The documents and the music make 3000 + 7000 = 10000 bytes. The 500000 in .cache must not be
    // counted; with them the total would be 510000. The text is built with the application's own
    // formatting, so the check is about the number and not its notation.
    const QString expected = RVAppStrings::text("You have %1 of files eligible to backup")
                                 .arg(RVConversionUtilities::dataSizeToString(10000.0));
    const bool counted = waitUntil([&] {
        // Calls the update by hand on each round, so the text follows the count without depending
        // on the controller's own timer.
        offer.statisticsUpdateTimer();
        // Both conditions are needed: a matching text alone could be a figure passed on the way to
        // a larger total.
        return offer.sourceSizeText()->text() == expected && !offer.isScanAnimationRunning();
    }, 20000);
    offer.stop();
    qputenv("HOME", oldHome);
    // The result is checked only after the count is stopped and HOME is put back, so a failure
    // does not leave later tests with a home folder that is gone.
    EXPECT_TRUE(counted) << qPrintable(offer.sourceSizeText()->text());
}

// A tmpfs volume, mounted for the test, given as an attached drive's volume.
class OneClickEndToEnd : public OneClickAssistant {
protected:
    void SetUp() override
    {
        OneClickAssistant::SetUp();
        // A skip leaves SetUp, but TearDown still runs. That is why m_mounted is set only after
        // the mount has worked.
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting needs root";
        m_mountPoint = m_folder.filePath(QStringLiteral("USBDISK"));
        QDir().mkpath(m_mountPoint);
        if (::mount("ravlo-test", QFile::encodeName(m_mountPoint).constData(), "tmpfs", 0, "size=16m") != 0)
            GTEST_SKIP() << "tmpfs cannot be mounted here";
        m_mounted = true;
        AppTest::session().killDaemon();
        QDir(AppTest::session().root()).removeRecursively();
        ASSERT_EQ(AppTest::session().startDaemon(), QString());
        ASSERT_TRUE(waitUntil([] { return RVDaemonProxy::sharedInstance().isConnected(); }, 20000));
    }
    void TearDown() override
    {
        // The order matters: the assistant and the daemon may be using the volume, so both go
        // before it is unmounted. MNT_DETACH takes it out of the tree even if something still
        // holds a file open. The temporary folder is removed after this, when the mount point is
        // an empty folder again.
        OneClickAssistant::TearDown();
        AppTest::session().killDaemon();
        if (m_mounted)
            ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
        // Null means that no old value was kept, as when the test was skipped, and HOME is then
        // left alone.
        if (!m_oldHome.isNull())
            qputenv("HOME", m_oldHome);
    }

    TestSupport::TemporaryFolder m_folder;
    QString m_mountPoint;
    QByteArray m_oldHome;
    bool m_mounted = false;
};

// An answer that comes after the assistant stopped waiting is not a refusal: it asks the daemon
// whether the plan is there, and it is.
TEST_F(OneClickEndToEnd, AnAnswerTooLateStillEndsWithThePlanAdded)
{
    const QString home = m_folder.filePath(QStringLiteral("home"));
    writeFile(home + QStringLiteral("/Documents/report.txt"), "quarterly figures");
    m_oldHome = qgetenv("HOME");
    // The daemon was started in SetUp and does not see this change. The plan itself has to name
    // the home folder.
    qputenv("HOME", home.toUtf8());
    const int usual = RVBackupPlanSetupPanelController::addPlanTimeoutMs;
    // One millisecond is over before the daemon can be expected to answer, which forces the late
    // case. The value is static and shared by all assistants, so the guard puts it back even when
    // an assertion ends the test early.
    RVBackupPlanSetupPanelController::addPlanTimeoutMs = 1;
    const auto restore = qScopeGuard([usual] { RVBackupPlanSetupPanelController::addPlanTimeoutMs = usual; });

    RVBackupPlanSetupPanelController *a = open({driveWith({RVAttachableHardDrive::volumeDictionary(m_mountPoint, false)})});
    ASSERT_EQ(a->currentPageId(), QStringLiteral("oneClickBackup"));
    // The spy is set up before the click so that no signal is missed. It keeps what it recorded
    // after the assistant is gone, which the checks below rely on.
    QSignalSpy added(a, &RVBackupPlanSetupPanelController::backupPlanAdded);
    a->oneClickPage()->offer()->backupAllFilesButton()->click();
    // The assistant closes itself only when the plan is in place; after a refusal it would stay
    // open and this wait would run out.
    ASSERT_TRUE(waitUntil([] { return RVBackupPlanSetupPanelController::sharedAssistant() == nullptr; }, 60000))
        << "the assistant took the late answer for a refusal";
    ASSERT_EQ(added.count(), 1);
    // The signal's first argument is the plan's id. Asking the daemon for it shows that the plan
    // exists there and not just in the assistant.
    EXPECT_FALSE(RVDaemonProxy::sharedInstance().backupPlanInfoForId(added.at(0).at(0).toString()).isEmpty());
}

TEST_F(OneClickEndToEnd, AcceptingTheOfferMakesAPlanOnTheVolumeThatBacksUpTheHomeFolder)
{
    // The home folder lies beside the mount point and not on the volume, so a copy found on the
    // volume can only come from a backup.
    const QString home = m_folder.filePath(QStringLiteral("home"));
    writeFile(home + QStringLiteral("/Documents/report.txt"), "quarterly figures");
    writeFile(home + QStringLiteral("/.cache/junk.bin"), "cached");
    m_oldHome = qgetenv("HOME");
    qputenv("HOME", home.toUtf8());

    const QList<std::shared_ptr<RVAttachableDevice>> drives{
        driveWith({RVAttachableHardDrive::volumeDictionary(m_mountPoint, false)})};
    RVBackupPlanSetupPanelController *a = open(drives);
    ASSERT_EQ(a->currentPageId(), QStringLiteral("oneClickBackup"));
    RVOneClickBackupViewController *offer = a->oneClickPage()->offer();
    EXPECT_EQ(offer->destinationMountPath(), m_mountPoint);
    EXPECT_TRUE(offer->destinationFreeSpaceText()->text().startsWith(QStringLiteral("Store ")));
    EXPECT_TRUE(offer->backupAllFilesButton()->isDefault()) << "one attached drive: accepting is the default";

    QSignalSpy added(a, &RVBackupPlanSetupPanelController::backupPlanAdded);
    offer->backupAllFilesButton()->click();
    ASSERT_TRUE(waitUntil([] { return RVBackupPlanSetupPanelController::sharedAssistant() == nullptr; }, 20000));
    ASSERT_EQ(added.count(), 1);
    const QString planId = added.at(0).at(0).toString();

    // The plan is read back from the daemon, so the checks below cover what was stored and not
    // only what the assistant meant to send.
    const RVDictionary info = RVDaemonProxy::sharedInstance().backupPlanInfoForId(planId);
    EXPECT_EQ(PlistValue::toString(info.value(QStringLiteral("Name"))), RVBackupPlanSetupPanelController::defaultPlanName());
    const RVDictionary device = PlistValue::toDictionary(info.value(QStringLiteral("DeviceInfo")));
    EXPECT_EQ(PlistValue::toString(device.value(QStringLiteral("classId"))), QStringLiteral("B83DFF32-C663-4C3D-B81F-55072E2F4745"));
    EXPECT_EQ(PlistValue::toString(device.value(QStringLiteral("mountPath"))), m_mountPoint);
    EXPECT_FALSE(PlistValue::toBool(device.value(QStringLiteral("isSecure"))));
    const RVArray inclusions = PlistValue::toArray(info.value(QStringLiteral("InclusionFilters")));
    // Exactly one inclusion is expected, and it must be the home folder filter with the full path,
    // not a general folder filter that happens to point there.
    ASSERT_EQ(inclusions.size(), 1);
    const RVDictionary inclusion = PlistValue::toDictionary(inclusions.at(0));
    EXPECT_EQ(PlistValue::toString(inclusion.value(QStringLiteral("classId"))), RVHomeDirectoryFilter::classId());
    EXPECT_EQ(PlistValue::toString(inclusion.value(QStringLiteral("directory"))), home);
    EXPECT_EQ(PlistValue::toArray(info.value(QStringLiteral("ExclusionFilters"))).size(), 2);

    // The daemon backs the home folder up onto the volume, without the cache.
    auto copies = [this](const char *name) {
        QStringList found;
        // Searches the whole volume by file name, so the test does not depend on how the backup
        // arranges its folders. Hidden entries are included because junk.bin would lie below
        // .cache, and without them its absence would prove nothing.
        QDirIterator it(m_mountPoint, {QString::fromLatin1(name)}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    };
    // The backup runs in the daemon after the assistant has closed, so the copy is waited for, up
    // to a minute.
    EXPECT_TRUE(waitUntil([&] { return !copies("report.txt").isEmpty(); }, 60000));
    EXPECT_TRUE(copies("junk.bin").isEmpty());
}

} // namespace
