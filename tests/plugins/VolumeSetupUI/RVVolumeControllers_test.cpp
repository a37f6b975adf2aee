/*
 * Drives the add, change and reattach controllers for internal disks, external disks and network
 * shares without real volumes: sub-folders of a temporary folder stand for them, and a replaceable
 * lookup tells the controllers what each one is. A test gives a controller a folder through its
 * settings or the open panel, lets the lookup end, then compares the verdict, the alert, the view
 * and the settings dictionary. Lookups may run beside the window's thread, so their results arrive
 * only while events are processed; the waiting helpers do that. A gate shared with the lookup
 * holds it back where a test needs a volume that hangs.
 */
#include "plugins/VolumeSetupUI/RVVolumeAddController.h"
#include "plugins/VolumeSetupUI/RVVolumeChangeController.h"
#include "plugins/VolumeSetupUI/RVVolumeReattachController.h"
#include "plugins/VolumeSetupUI/RVVolumeSettingsView.h"
#include "kit/AppleCategories/NSCatFileManager.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QVBoxLayout>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QDeadlineTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

using TestSupport::TemporaryFolder;
using Kind = RVVolumeInfo::DiskKind;

namespace {

// Volume facts for folders below a temporary folder: each sub-folder stands for one volume.
class FakeVolumes {
public:
    explicit FakeVolumes(const QString &root) : m_root(root) {}

    // Makes the folder as well as its entry, because the controllers also check that a destination
    // exists. The order of calls matters for nested volumes: the lookup takes the first match, so
    // an inner volume has to be added before the one around it.
    QString add(const char *name, Kind kind, const char *fsType = "ext4", const char *source = "/dev/sdz1")
    {
        const QString mount = m_root + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(mount);
        RVVolumeInfo volume;
        volume.mountPoint = mount;
        volume.diskKind = kind;
        volume.fsType = QString::fromLatin1(fsType);
        volume.source = QString::fromLatin1(source);
        m_volumes.append(volume);
        return mount;
    }

    RVVolumeBaseController::VolumeLookup lookup() const
    {
        // The list is copied into the function, so it can be called from another thread and after
        // this object is gone. The price is that a volume added later is unknown to a lookup
        // handed out earlier.
        return [volumes = m_volumes](const QString &path, RVVolumeInfo *out) {
            // The slash keeps names with a common start apart: with a volume at /t/usb, the path
            // /t/usb/a belongs to it and /t/usb2 does not.
            for (const RVVolumeInfo &v : volumes)
                if (path == v.mountPoint || path.startsWith(v.mountPoint + QLatin1Char('/'))) {
                    *out = v;
                    return true;
                }
            // For a path outside the known volumes `out` is left as it was, so the result has to
            // be looked at first.
            return false;
        };
    }

private:
    QString m_root;
    QList<RVVolumeInfo> m_volumes;
};

// $HOME moved to a temporary folder while it lives (the internal disk's default folder is
// made there).
class HomeFolder {
public:
    // The old value is saved in the initializer, before the body replaces it. As the destructor
    // puts it back, HOME is also restored when an ASSERT leaves the test early.
    explicit HomeFolder(const QString &path) : m_old(qgetenv("HOME"))
    {
        QDir().mkpath(path);
        qputenv("HOME", QFile::encodeName(path));
    }
    ~HomeFolder() { qputenv("HOME", m_old); }

private:
    QByteArray m_old;
};

// The alert the controller put up on its view's window, closed after reading.
QString takeAlert(QWidget *view)
{
    QString text;
    for (QMessageBox *box : view->window()->findChildren<QMessageBox *>(QStringLiteral("RVAlertSheet"))) {
        // Takes the title and the explanation of the first visible alert, joined as
        // "title|explanation", which is the form of the expected texts below. Hidden boxes add no
        // text but are removed too.
        if (box->isVisible() && text.isEmpty())
            text = box->text() + QLatin1Char('|') + box->informativeText();
        // Ending the dialog before deleting it lets whoever waits for its result hear of it. The
        // loop runs over a list returned by value, so deleting a box does not disturb it.
        box->done(0);
        delete box;
    }
    return text;
}

// A volume lookup that hangs (a network server that stopped answering) until its gate opens.
struct Gate {
    // How many lookups have begun; a test waits on it to be sure that one is really inside the
    // hanging call. Both members are atomic because the lookup's thread and the test's thread use
    // them at the same time.
    std::atomic<int> entered{0};
    std::atomic<bool> open{false};
};

RVVolumeBaseController::VolumeLookup hangingLookup(const std::shared_ptr<Gate> &gate, RVVolumeBaseController::VolumeLookup inner)
{
    // The gate is captured as a shared pointer, so a lookup that is still waiting keeps it alive
    // even when the test has let go of it. Each call counts itself in before it waits.
    return [gate, inner](const QString &path, RVVolumeInfo *out) {
        ++gate->entered;
        while (!gate->open)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return inner(path, out);
    };
}

// Waits (the window's events running) until `condition` holds, ten seconds at most.
bool waitFor(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(10000);
    // Processing events here is what delivers results and timers to the test's thread; a plain
    // sleep would never see them. The condition is evaluated once more after the loop, so a change
    // in the last slice of time still counts.
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// Waits until a chosen folder's volume is known.
bool lookedUp(const RVVolumeBaseController &controller)
{
    // Also returns at once when no lookup is under way, so it may be called after any step that
    // might have started one.
    return waitFor([&] { return !controller.isLookingUp(); });
}

template <typename Controller>
std::unique_ptr<Controller> make(const RVVolumeKind &kind, const FakeVolumes &volumes)
{
    auto controller = std::make_unique<Controller>(kind, nullptr);
    // The lookup can be set only once the controller exists. An internal-disk controller proposes
    // a folder while it is being constructed, so that first lookup may start before the fake
    // volumes are in place.
    controller->setVolumeLookup(volumes.lookup());
    return controller;
}

} // namespace

TEST(RVVolumeControllers, ChecksInOrderWithTheirAlerts)
{
    TemporaryFolder temp;
    // Internal-disk controllers propose a folder in the home folder and may make it, so the home
    // folder is moved before the first of them is constructed.
    const HomeFolder home(temp.filePath(QStringLiteral("home")));
    FakeVolumes volumes(temp.path());
    const QString internal = volumes.add("internal", Kind::Internal);
    const QString external = volumes.add("usb", Kind::External);
    const QString image = volumes.add("image", Kind::DiskImage, "ext4", "/dev/loop0");
    const QString share = volumes.add("share", Kind::None, "cifs", "//nas/backup");
    // A local folder that is neither a disk nor a share, for the rows that need a destination of
    // the wrong kind.
    const QString local = volumes.add("tmp", Kind::None, "tmpfs", "tmpfs");

    const char *noFolder = "No destination directory selected.|You must select a destination directory before continuing.";
    const char *missing = "The selected destination doesn't exist.|You must select an existing destination directory before continuing.";
    const char *notShare = "The selected destination is invalid.|The destination you have selected is not located on a network share. Please select another location.";
    const char *notExternal = "The selected destination is invalid.|The destination you have selected is not located on an external hard disk. Please select another location.";
    const char *notInternal = "The selected destination is invalid.|The destination you have selected is not located on an internal hard disk. Please select another location.";

    enum Role { Add, Change, Reattach };
    // The table fixes the order of the checks: an empty folder is reported first, then a missing
    // one, then the wrong kind of volume. A disk image counts as an external disk both for adding
    // and for reattaching. Changing a plan skips the volume check, so even the tmpfs folder passes
    // for a share there, but it still needs a folder. The last row uses the temporary folder
    // itself, which lies in none of the fake volumes, and an unknown volume is refused like one of
    // the wrong kind.
    const struct Case {
        const char *what;
        const RVVolumeKind &kind;
        Role role;
        QString folder;
        bool keepVersions;
        const char *alert;   // null: accepted
    } cases[] = {
        {"empty folder first, whatever the versions", RVVolumeKind::externalDisk(), Add, QString(), true, noFolder},
        {"missing folder", RVVolumeKind::externalDisk(), Add, external + QStringLiteral("/gone"), false, missing},
        {"change checks no volume", RVVolumeKind::networkShare(), Change, local, false, nullptr},
        {"change still needs a folder", RVVolumeKind::internalDisk(), Change, QString(), false, noFolder},
        {"local folder is no share", RVVolumeKind::networkShare(), Add, local, false, notShare},
        {"share accepted", RVVolumeKind::networkShare(), Add, share, true, nullptr},
        {"external disk accepted", RVVolumeKind::externalDisk(), Add, external, false, nullptr},
        {"disk image accepted for a new plan", RVVolumeKind::externalDisk(), Add, image, false, nullptr},
        {"the disk image a plan was made on is found again", RVVolumeKind::externalDisk(), Reattach, image, false, nullptr},
        {"internal disk refused when reattaching an external one", RVVolumeKind::externalDisk(), Reattach, internal, false, notExternal},
        {"internal disk is not external", RVVolumeKind::externalDisk(), Add, internal, false, notExternal},
        {"internal accepted", RVVolumeKind::internalDisk(), Add, internal, true, nullptr},
        {"external is not internal", RVVolumeKind::internalDisk(), Reattach, external, false, notInternal},
        {"no volume known", RVVolumeKind::internalDisk(), Add, temp.path(), false, notInternal},
    };
    for (const Case &c : cases) {
        // Each row gets a new controller, so neither settings nor an unfinished lookup carries
        // over from the row before.
        std::unique_ptr<RVVolumeBaseController> controller;
        if (c.role == Add)
            controller = make<RVVolumeAddController>(c.kind, volumes);
        else if (c.role == Change)
            controller = make<RVVolumeChangeController>(c.kind, volumes);
        else
            controller = make<RVVolumeReattachController>(c.kind, volumes);
        QWidget *view = controller->settingsView();
        RVDictionary settings{{QStringLiteral("destinationDirectory"), c.folder},
                              {QStringLiteral("keepUpVersions"), c.keepVersions ? 1 : 0},
                              {QStringLiteral("numberOfVersions"), 5}};
        // This holds for the accepted share row alone. The other rows leave the mount path out, so
        // their volume has to be found from the folder.
        if (c.folder.startsWith(share))
            settings.insert(QStringLiteral("mountPath"), share);
        controller->setDeviceSettings(settings);
        const bool accepted = controller->validateSettings();
        // Taken before the comparisons and in every row, so that an alert that should not be there
        // is noticed and closed as well.
        const QString alert = takeAlert(view);
        EXPECT_EQ(accepted, c.alert == nullptr) << c.what;
        EXPECT_EQ(alert, c.alert ? QString::fromUtf8(c.alert) : QString()) << c.what;
    }
}

// The internal disk's default folder ("~/Ravlo Backups") does not exist until the user goes on
// with it: its volume is that of the nearest folder above it, and it is looked up again once the
// folder is made, so that the destination the assistant proposes names its volume.
TEST(RVVolumeControllers, TheProposedFolderNamesItsVolumeBeforeAndAfterItIsMade)
{
    TemporaryFolder temp;
    FakeVolumes volumes(temp.path());
    const QString internal = volumes.add("internal", Kind::Internal);
    // The home folder is put inside the fake internal volume, so that the same path has two
    // answers: the real mount table's at first and the fake volume's later. The constructor makes
    // "home" but not the proposed folder in it.
    const HomeFolder home(internal + QStringLiteral("/home"));
    const QString proposed = internal + QStringLiteral("/home/Ravlo Backups");
    ASSERT_FALSE(QFileInfo::exists(proposed));

    // Proposed at once, looked up in the mount table by the folder above it.
    RVVolumeAddController controller(RVVolumeKind::internalDisk(), nullptr);
    // The constructor has already started a lookup for the proposed folder, with no fake lookup
    // set yet, so it goes to the real mount table.
    ASSERT_TRUE(lookedUp(controller));
    EXPECT_EQ(controller.destinationFolder(), proposed);
    EXPECT_FALSE(QFileInfo::exists(proposed)) << "made before the user went on";
    EXPECT_FALSE(controller.mountPath().isEmpty());
    // The proposed folder is missing, so the answer has to be that of its parent, the home folder.
    EXPECT_EQ(controller.mountPath(), NSCatFileManager::mountPathForFolder(internal + QStringLiteral("/home")));

    // Going on makes the folder; its own volume is then asked for (the fixture's volumes know
    // only folders that exist, as the mount table does) and kept.
    auto asked = std::make_shared<QStringList>();
    controller.setVolumeLookup([asked, inner = volumes.lookup()](const QString &path, RVVolumeInfo *out) {
        // The lookup may run on another thread, so the path is not appended there but handed to
        // the application's thread. The list is then touched by one thread only and needs no lock.
        QMetaObject::invokeMethod(qApp, [asked, path] { asked->append(path); });
        // Refusing a path that does not exist forces the controller to ask again once the folder
        // is there, if it is to learn the folder's own volume.
        return QFileInfo::exists(path) && inner(path, out);
    });
    QWidget *view = controller.settingsView();
    // This is the step that makes the folder. The alert is read only if the expectation fails,
    // since gtest evaluates the message just in that case.
    EXPECT_TRUE(controller.validateSettings()) << qPrintable(takeAlert(view));
    EXPECT_TRUE(QFileInfo(proposed).isDir());
    // The append arrives as an event, so the path may not be in the list yet although the check
    // has returned.
    ASSERT_TRUE(waitFor([&] { return asked->contains(proposed); }));
    // The mount path has changed from the real one to the fake volume's, which shows that the
    // second answer replaced the first.
    EXPECT_EQ(controller.deviceSettings().value(QStringLiteral("mountPath")).toString(), internal);
    EXPECT_EQ(controller.deviceSettings().value(QStringLiteral("destinationDirectory")).toString(), proposed);
}

// A destination whose check hangs (a network server that stopped answering): the window's thread
// runs on, the view shows progress and takes no input, a second check is refused at once, and
// the verdict comes when the check ends; a controller closed meanwhile hears nothing.
TEST(RVVolumeControllers, ACheckThatHangsLeavesTheWindowFreeWithProgressShown)
{
    TemporaryFolder temp;
    const HomeFolder home(temp.filePath(QStringLiteral("home")));
    FakeVolumes volumes(temp.path());
    const QString usb = volumes.add("usb", Kind::External);
    // Each hanging lookup gets its own copy of the volumes through lookup(), so only the gate is
    // shared between the test and the lookup.
    auto hanging = [&volumes](const std::shared_ptr<Gate> &gate) { return hangingLookup(gate, volumes.lookup()); };
    auto gate = std::make_shared<Gate>();
    auto controller = make<RVVolumeAddController>(RVVolumeKind::externalDisk(), volumes);
    controller->setVolumeLookup(hanging(gate));
    auto *view = qobject_cast<RVVolumeSettingsView *>(controller->settingsView());
    ASSERT_NE(view, nullptr);
    // isVisible() is false for a child of a hidden window, so the progress indicator can be tested
    // only in a view that is shown.
    view->show();
    controller->setDeviceSettings({{QStringLiteral("destinationDirectory"), usb}});
    std::optional<bool> verdict;
    controller->validateSettingsAsync(nullptr, [&](bool valid) { verdict = valid; });
    // True as soon as the call returns, before an event has been processed, so there is no moment
    // in which a second check could slip in.
    EXPECT_TRUE(controller->isChecking());
    bool ticked = false;
    QTimer::singleShot(30, [&] { ticked = true; });
    // Both conditions are needed: the count shows that the lookup is stuck at the gate, and the
    // timer shows that events still run while it is.
    ASSERT_TRUE(waitFor([&] { return gate->entered > 0 && ticked; }));
    EXPECT_FALSE(verdict.has_value());
    EXPECT_TRUE(view->checkingIndicator()->isVisible());
    EXPECT_FALSE(view->chooseButton()->isEnabled());
    EXPECT_FALSE(view->keepUpVersions()->isEnabled());
    // The refusal concerns this call alone. The first check goes on and still gives its own
    // verdict further down.
    EXPECT_FALSE(controller->validateSettings()) << "a second check while one is under way";
    gate->open = true;
    ASSERT_TRUE(waitFor([&] { return verdict.has_value(); }));
    EXPECT_TRUE(*verdict);
    EXPECT_FALSE(controller->isChecking());
    EXPECT_FALSE(view->checkingIndicator()->isVisible());
    EXPECT_TRUE(view->chooseButton()->isEnabled());
    // Neither the accepted check nor the refused second one may leave an alert behind.
    EXPECT_EQ(takeAlert(view), QString());

    // Closed while its check hangs: nothing is answered and nothing breaks when it ends.
    auto late = std::make_shared<Gate>();
    auto closed = make<RVVolumeAddController>(RVVolumeKind::externalDisk(), volumes);
    closed->setVolumeLookup(hanging(late));
    closed->setDeviceSettings({{QStringLiteral("destinationDirectory"), usb}});
    bool answered = false;
    closed->validateSettingsAsync(nullptr, [&](bool) { answered = true; });
    // The controller is destroyed only when its lookup is certainly under way; otherwise the test
    // might pass without having tried the late answer.
    ASSERT_TRUE(waitFor([&] { return late->entered > 0; }));
    closed.reset();
    late->open = true;
    // That something does not happen can be shown only by waiting: for 300 ms events are
    // processed, so an answer posted after the gate opened would be delivered and set the flag.
    QDeadlineTimer settle(300);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(answered);
}

// Choosing a folder whose volume hangs (a dead network mount): the panel's answer returns at
// once, the view shows the folder and progress, a check asked meanwhile waits for the volume and
// then runs, and the answer about a folder chosen before another one is dropped.
TEST(RVVolumeControllers, ChoosingAFolderOnAHangingVolumeLeavesTheWindowFree)
{
    TemporaryFolder temp;
    FakeVolumes volumes(temp.path());
    // The source and the file system type are what the host and protocol are derived from further
    // down: "//nas/backup" gives "nas" and "cifs" gives "smb".
    const QString share = volumes.add("share", Kind::None, "cifs", "//nas/backup");
    const QString other = volumes.add("other", Kind::None, "nfs", "files:/export");
    // The chosen folder lies below the mount point and not on it, so that the destination and the
    // mount path have to come out different.
    ASSERT_TRUE(QDir().mkpath(share + QStringLiteral("/sub")));
    auto gate = std::make_shared<Gate>();
    auto controller = make<RVVolumeAddController>(RVVolumeKind::networkShare(), volumes);
    controller->setVolumeLookup(hangingLookup(gate, volumes.lookup()));
    auto *view = qobject_cast<RVVolumeSettingsView *>(controller->settingsView());
    ASSERT_NE(view, nullptr);
    view->show();

    // Should the window's thread wait for the volume, the gate opens by itself after 30 s so
    // that this fails instead of hanging: the answers return with the gate still closed.
    struct Opener {
        std::shared_ptr<Gate> gate;
        std::thread thread;
        // Runs on every way out of the test, a failed ASSERT included. It opens the gate first, as
        // the thread ends when it sees that, then joins, because destroying a std::thread that is
        // still joinable ends the program. Being declared after the controller, it is destroyed
        // before it, so no lookup is left hanging when the controller goes.
        ~Opener()
        {
            gate->open = true;
            thread.join();
        }
    } opener{gate, std::thread([gate] {
                 const QDeadlineTimer guard(30000);
                 // Ends as soon as the test opens the gate, so a run that goes well does not wait
                 // the 30 seconds.
                 while (!gate->open && !guard.hasExpired())
                     std::this_thread::sleep_for(std::chrono::milliseconds(10));
                 gate->open = true;
             })};
    // Two folders are chosen one after the other while the gate is closed. Both lookups hang at
    // the same time, and the answer for the first has to be thrown away whichever ends first.
    controller->openPanelDidEnd(QDialog::Accepted, {other});
    controller->openPanelDidEnd(QDialog::Accepted, {share + QStringLiteral("/sub")});
    EXPECT_FALSE(gate->open) << "the panel's answer waited for the volume";
    // Both lookups must be inside the hanging call; if the first had not begun, dropping its
    // answer would not be tested.
    ASSERT_TRUE(waitFor([&] { return gate->entered == 2; }));
    EXPECT_TRUE(controller->isLookingUp());
    // The folder's name does not depend on its volume, so it is shown without waiting for the
    // lookup.
    EXPECT_EQ(view->destinationFolder()->text(), share + QStringLiteral("/sub"));
    EXPECT_TRUE(view->checkingIndicator()->isVisible());
    EXPECT_FALSE(view->chooseButton()->isEnabled());

    std::optional<bool> verdict;
    controller->validateSettingsAsync(nullptr, [&](bool valid) { verdict = valid; });
    bool ticked = false;
    // Gives the waiting check 50 ms of running events in which it could wrongly answer. The gate
    // is still closed, so a verdict by then could not rest on the volume.
    QTimer::singleShot(50, [&] { ticked = true; });
    ASSERT_TRUE(waitFor([&] { return ticked; }));
    EXPECT_FALSE(verdict.has_value()) << "judged before the share's protocol was known";

    gate->open = true;
    // Opening the gate sets off a chain: the lookup's answer arrives, the check that waited for it
    // starts, and then the verdict comes. Waiting for the verdict covers all three.
    ASSERT_TRUE(waitFor([&] { return verdict.has_value(); }));
    EXPECT_TRUE(*verdict) << qPrintable(takeAlert(view));
    EXPECT_FALSE(controller->isLookingUp());
    EXPECT_FALSE(view->checkingIndicator()->isVisible());
    // Kept for the end of the test, where it is compared again after another late answer.
    const RVDictionary settings = controller->deviceSettings();
    EXPECT_EQ(settings.value(QStringLiteral("mountPath")).toString(), share);
    EXPECT_EQ(settings.value(QStringLiteral("host")).toString(), QStringLiteral("nas"));
    EXPECT_EQ(settings.value(QStringLiteral("protocolType")).toString(), QStringLiteral("smb"));

    // Settings given while a look-up hangs win over its late answer.
    auto late = std::make_shared<Gate>();
    // The old gate stays open for good, so the second round needs a new one. Its count starts at
    // zero, and one lookup is expected this time.
    controller->setVolumeLookup(hangingLookup(late, volumes.lookup()));
    controller->openPanelDidEnd(QDialog::Accepted, {other});
    ASSERT_TRUE(waitFor([&] { return late->entered == 1; }));
    // The four values are the ones the dictionary above held, so the whole dictionaries can be
    // compared later and any trace of the other folder would show.
    controller->setDeviceSettings({{QStringLiteral("destinationDirectory"), share + QStringLiteral("/sub")}, {QStringLiteral("mountPath"), share},
                                   {QStringLiteral("host"), QStringLiteral("nas")}, {QStringLiteral("protocolType"), QStringLiteral("smb")}});
    // The controller stops waiting at once, though the lookup itself is still stuck at its gate:
    // what was given replaces what was being asked for.
    EXPECT_FALSE(controller->isLookingUp());
    EXPECT_TRUE(view->chooseButton()->isEnabled());
    late->open = true;
    bool settled = false;
    // Time for the late answer to arrive. If it were used, the destination's host would become
    // "files" and its protocol "nfs", and the comparison would fail.
    QTimer::singleShot(300, [&] { settled = true; });
    ASSERT_TRUE(waitFor([&] { return settled; }));
    EXPECT_EQ(controller->deviceSettings(), settings);
}

TEST(RVVolumeControllers, VersionCountIsASpinBoxFromOneToTwenty)
{
    TemporaryFolder temp;
    FakeVolumes volumes(temp.path());
    auto controller = make<RVVolumeAddController>(RVVolumeKind::externalDisk(), volumes);
    auto *view = qobject_cast<RVVolumeSettingsView *>(controller->settingsView());
    ASSERT_NE(view, nullptr);
    QSpinBox *spin = view->numberOfVersions();
    EXPECT_EQ(spin->minimum(), 1);
    EXPECT_EQ(spin->maximum(), RVMaximumAllowedVersions);
    // A new destination keeps older versions until the user says otherwise.
    EXPECT_TRUE(view->keepUpVersions()->isChecked());
    EXPECT_TRUE(spin->isEnabled());
    EXPECT_EQ(spin->value(), RVDefaultNumberOfVersions);
    EXPECT_EQ(controller->deviceSettings().value(QStringLiteral("keepUpVersions")).toInt(), 1);
    EXPECT_EQ(controller->deviceSettings().value(QStringLiteral("numberOfVersions")).toInt(), RVDefaultNumberOfVersions);

    // Counts outside the range are moved to its nearest end instead of being refused: 21 becomes
    // 20, and both 0 and -3 become 1. The view and the dictionary have to agree on the result.
    const struct {
        int given, kept;
    } counts[] = {{0, 1}, {1, 1}, {20, 20}, {21, 20}, {-3, 1}, {7, 7}};
    for (const auto &c : counts) {
        // No destination is given here; keys that are left out keep their values, so the
        // controller can be reused for each row.
        controller->setDeviceSettings({{QStringLiteral("keepUpVersions"), 1}, {QStringLiteral("numberOfVersions"), c.given}});
        EXPECT_EQ(spin->value(), c.kept) << c.given;
        EXPECT_EQ(controller->deviceSettings().value(QStringLiteral("numberOfVersions")).toInt(), c.kept) << c.given;
    }
    EXPECT_TRUE(spin->isEnabled());

    // Typing past the limit stops at it; the controller keeps what the box shows.
    spin->selectAll();
    QTest::keyClicks(spin, QStringLiteral("99"));
    // Makes the box take over the typed text now, without Return or a change of focus. What it
    // makes of "99" is left to the spin box, so the test asks only for a value within the limit
    // and for the same value in the dictionary.
    spin->interpretText();
    EXPECT_LE(spin->value(), RVMaximumAllowedVersions);
    EXPECT_EQ(controller->deviceSettings().value(QStringLiteral("numberOfVersions")).toInt(), spin->value());
    // The box was checked, so this click clears it. The number of versions then has no use, and
    // its field is disabled with it.
    view->keepUpVersions()->click();
    EXPECT_EQ(controller->deviceSettings().value(QStringLiteral("keepUpVersions")).toInt(), 0);
    EXPECT_FALSE(spin->isEnabled());
}

TEST(RVVolumeControllers, SettingsDictionaries)
{
    TemporaryFolder temp;
    FakeVolumes volumes(temp.path());
    // An NFS source has its host before the colon, so "files.example.org:/export" gives
    // "files.example.org". The type "nfs4" is reported as plain "nfs", without the version.
    const QString share = volumes.add("share", Kind::None, "nfs4", "files.example.org:/export");
    const QString disk = volumes.add("disk", Kind::External);

    auto network = make<RVVolumeAddController>(RVVolumeKind::networkShare(), volumes);
    network->openPanelDidEnd(QDialog::Accepted, {share + QStringLiteral("/sub")});
    ASSERT_TRUE(lookedUp(*network));
    RVDictionary dict = network->deviceSettings();
    EXPECT_EQ(dict.value(QStringLiteral("destinationDirectory")).toString(), share + QStringLiteral("/sub"));
    EXPECT_EQ(dict.value(QStringLiteral("mountPath")).toString(), share);
    EXPECT_EQ(dict.value(QStringLiteral("host")).toString(), QStringLiteral("files.example.org"));
    EXPECT_EQ(dict.value(QStringLiteral("protocolType")).toString(), QStringLiteral("nfs"));
    EXPECT_EQ(dict.value(QStringLiteral("doNotUseRavloPathComponent")), QVariant(true));
    // Until other ids are given, a new destination belongs to the user and group this process runs
    // as.
    EXPECT_EQ(dict.value(QStringLiteral("creatorUID")).toInt(), int(getuid()));
    EXPECT_EQ(dict.value(QStringLiteral("creatorGID")).toInt(), int(getgid()));

    // A cancelled panel changes nothing; unknown or absent keys change nothing; explicit host
    // and protocol replace the derived ones; creator ids are taken when given.
    network->openPanelDidEnd(QDialog::Rejected, {disk});
    EXPECT_EQ(network->deviceSettings(), dict);
    network->setDeviceSettings({});
    // Comparing the whole dictionary afterwards shows that the unknown keys neither change a value
    // nor turn up in the result.
    network->setDeviceSettings({{QStringLiteral("userDomain"), QStringLiteral("x")}, {QStringLiteral("classId"), QStringLiteral("y")}});
    EXPECT_EQ(network->deviceSettings(), dict);
    // The mount path alone would give the host "files.example.org" again; the name given beside it
    // has to win. No protocol is given, so that one stays "nfs".
    network->setDeviceSettings({{QStringLiteral("mountPath"), share}, {QStringLiteral("host"), QStringLiteral("alias")},
                                {QStringLiteral("creatorUID"), 1234}, {QStringLiteral("creatorGID"), 99}});
    dict = network->deviceSettings();
    EXPECT_EQ(dict.value(QStringLiteral("host")).toString(), QStringLiteral("alias"));
    EXPECT_EQ(dict.value(QStringLiteral("protocolType")).toString(), QStringLiteral("nfs"));
    EXPECT_EQ(dict.value(QStringLiteral("creatorUID")).toInt(), 1234);
    EXPECT_EQ(dict.value(QStringLiteral("creatorGID")).toInt(), 99);

    // The internal disk offers "Ravlo Backups" in the home folder; it is made only when the
    // user goes on with it, never by opening the page or choosing another folder.
    {
        const HomeFolder home(temp.filePath(QStringLiteral("home")));
        // Added before "home", which contains it: the lookup takes the first match, and the other
        // way round this folder would be reported as part of the "home" volume.
        const QString other = volumes.add("home/other", Kind::Internal);
        volumes.add("home", Kind::Internal);
        const QString folder = temp.filePath(QStringLiteral("home/Ravlo Backups"));
        auto internal = make<RVVolumeAddController>(RVVolumeKind::internalDisk(), volumes);
        // Called for its effect alone: making the page must not make the proposed folder, which
        // the next lines check.
        internal->settingsView();
        EXPECT_EQ(internal->deviceSettings().value(QStringLiteral("destinationDirectory")).toString(), folder);
        EXPECT_FALSE(QFileInfo::exists(folder));
        internal->openPanelDidEnd(QDialog::Accepted, {other});
        ASSERT_TRUE(lookedUp(*internal));
        // Another folder was chosen, so going on must not make the proposed one either.
        EXPECT_TRUE(internal->validateSettings());
        EXPECT_FALSE(QFileInfo::exists(folder));

        // This controller keeps the proposal as it is, so here the check has to make the folder.
        auto taken = make<RVVolumeAddController>(RVVolumeKind::internalDisk(), volumes);
        ASSERT_TRUE(lookedUp(*taken));
        EXPECT_TRUE(taken->validateSettings());
        EXPECT_TRUE(QFileInfo(folder).isDir());
        // Finding backups never makes a folder.
        QDir(folder).removeRecursively();
        auto reattach = make<RVVolumeReattachController>(RVVolumeKind::internalDisk(), volumes);
        ASSERT_TRUE(lookedUp(*reattach));
        EXPECT_FALSE(reattach->validateSettings());
        // The result is of no interest; the call clears away the alert of the refused check.
        takeAlert(reattach->settingsView());
        EXPECT_FALSE(QFileInfo::exists(folder));
    }

    // Finding backups asks only where they are: no versions, no encryption to choose.
    {
        auto reattach = make<RVVolumeReattachController>(RVVolumeKind::externalDisk(), volumes);
        auto *view = qobject_cast<RVVolumeSettingsView *>(reattach->settingsView());
        ASSERT_NE(view, nullptr);
        view->show();
        QStringList labels;
        // Labels that are hidden are still children of the view, so visibility is asked one by one
        // to get what the user can read.
        for (QLabel *label : view->findChildren<QLabel *>())
            if (label->isVisible())
                labels << label->text();
        EXPECT_TRUE(labels.contains(QStringLiteral("Backups are in:"))) << qPrintable(labels.join(u'|'));
        EXPECT_FALSE(labels.contains(QStringLiteral("Back up files to:"))) << qPrintable(labels.join(u'|'));
        EXPECT_FALSE(view->keepUpVersions()->isVisible());
        EXPECT_FALSE(view->numberOfVersions()->isVisible());
        EXPECT_FALSE(view->isSecure()->isVisible());
        // A reattach controller reports 0 where a new destination starts with 1, so the hidden
        // choice does not get into the settings as if it had been made.
        EXPECT_EQ(reattach->deviceSettings().value(QStringLiteral("keepUpVersions")).toInt(), 0);
    }

    // Disks carry no host or protocol; change and reattach ask nothing of the path component.
    auto change = make<RVVolumeChangeController>(RVVolumeKind::externalDisk(), volumes);
    auto reattach = make<RVVolumeReattachController>(RVVolumeKind::externalDisk(), volumes);
    // The two controllers get their mount path in different ways: this one from the lookup after a
    // choice in the panel, the change controller from the settings given to it.
    reattach->openPanelDidEnd(QDialog::Accepted, {disk});
    ASSERT_TRUE(lookedUp(*reattach));
    change->setDeviceSettings({{QStringLiteral("destinationDirectory"), disk}, {QStringLiteral("mountPath"), disk},
                               {QStringLiteral("host"), QStringLiteral("h")}, {QStringLiteral("protocolType"), QStringLiteral("smb")}});
    // The change controller was given a host and a protocol and has to drop them, because its kind
    // is a disk. The path component key belongs to adding a destination and is missing from both
    // dictionaries.
    for (const RVDictionary &d : {change->deviceSettings(), reattach->deviceSettings()}) {
        EXPECT_EQ(d.value(QStringLiteral("mountPath")).toString(), disk);
        EXPECT_FALSE(d.contains(QStringLiteral("host")));
        EXPECT_FALSE(d.contains(QStringLiteral("protocolType")));
        EXPECT_FALSE(d.contains(QStringLiteral("doNotUseRavloPathComponent")));
    }
}

TEST(RVVolumeControllers, ViewIsMadeAgainWithTheSameValues)
{
    TemporaryFolder temp;
    FakeVolumes volumes(temp.path());
    const QString disk = volumes.add("disk", Kind::External);
    auto controller = make<RVVolumeAddController>(RVVolumeKind::externalDisk(), volumes);
    auto *view = qobject_cast<RVVolumeSettingsView *>(controller->settingsView());
    controller->openPanelDidEnd(QDialog::Accepted, {disk});
    ASSERT_TRUE(lookedUp(*controller));   // the view takes no input meanwhile
    // A click does nothing on a disabled box, which is why the lookup has to end first. Unlike
    // setting the state from code, it goes the way of a user's input to the controller.
    view->isSecure()->click();
    EXPECT_EQ(view->destinationFolder()->text(), disk);
    delete view;   // an application window that took the view with it
    // The controller has to notice that its view is gone and make another, filled from the values
    // it holds itself. The folder and the check box were last changed through the old view, so
    // they survive only if the controller took them over at that time.
    view = qobject_cast<RVVolumeSettingsView *>(controller->settingsView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->destinationFolder()->text(), disk);
    EXPECT_TRUE(view->isSecure()->isChecked());
    EXPECT_EQ(controller->deviceSettings().value(QStringLiteral("isSecure")).toInt(), 1);
}

TEST(RVVolumeControllers, FolderButtonOpensTheSelectPanelAsASheet)
{
    TemporaryFolder temp;
    FakeVolumes volumes(temp.path());
    const QString disk = volumes.add("disk", Kind::External);
    auto controller = make<RVVolumeAddController>(RVVolumeKind::externalDisk(), volumes);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *view = qobject_cast<RVVolumeSettingsView *>(controller->settingsView());
    // Adding the view to the layout makes the window its parent, and the panel can then open over
    // that window.
    layout->addWidget(view);
    window.show();
    ASSERT_NE(view->chooseButton(), nullptr);
    // The click returns with the panel still open, so the panel does not run an event loop of its
    // own; the test goes on and works it by hand.
    view->chooseButton()->click();
    QFileDialog *panel = controller->openPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    // Window modality blocks the panel's own window and leaves other windows usable, which is how
    // a sheet behaves.
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("Select"));
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    panel->selectFile(disk);
    // accept() is protected in QFileDialog but public in QDialog, so it is called through the base
    // class. It is virtual, so the file dialog's own version still runs and reports the selected
    // folder.
    static_cast<QDialog *>(panel)->accept();
    // The folder shows at once, while the mount path can be read only after the lookup, hence the
    // wait between the two.
    EXPECT_EQ(view->destinationFolder()->text(), disk);
    ASSERT_TRUE(lookedUp(*controller));
    EXPECT_EQ(controller->mountPath(), disk);
    // The window was declared after the controller and is destroyed before it, and it would delete
    // the view as its child.
    view->setParent(nullptr);   // the view stays the controller's
}
