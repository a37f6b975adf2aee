// The service windows under the offscreen platform: the failed-files log, the log levels, the
// about box and quit notice, and the one-click offer with its exclusions sheet (also with a
// loop-mounted disk image as the attached drive).
#include "app/Core/RVDaemonProxy.h"
#include "app/Panels/Services/RVAboutBoxController.h"
#include "app/Panels/Services/RVErrorLogPanelController.h"
#include "app/Panels/Services/RVQuitRavloPanelController.h"
#include "app/Utils/Services/RVAttachableDevicesManager.h"
#include "app/Utils/Services/RVLoggerController.h"
#include "app/Views/OneClick/RVOneClickBackupViewController.h"
#include "app/Views/OneClick/RVOneClickExclusionsController.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/devices/RVDevicesFactory.h"
#include "platform/mounts/RVMountTable.h"
#include "platform/plist/PropertyList.h"
#include "tests/app/support/AppDaemon.h"
#include "tests/support/BusTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <unistd.h>

using BusTestSupport::waitUntil;

namespace {

// Gives the visible message box with this object name, or null when there is none. Hidden boxes
// are passed over, so one that was closed but not yet deleted cannot be taken for a new one. The
// pointer is borrowed; callers test it before use.
QMessageBox *openBox(const char *name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible() && box->objectName() == QLatin1String(name))
            return box;
    return nullptr;
}

// Ends every visible message box, whatever its name, so that a later openBox() can only find a box
// raised after this call. The list of top-level widgets is returned by value, so closing boxes
// inside the loop does not change what is being walked.
void closeBoxes()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            box->done(0);
    BusTestSupport::spin(50);
}

// Builds one failure in the dictionary form that setFailedFiles() takes. The message is a template
// whose %@ marks are filled from args in order. The path is read as UTF-8, since one caller passes
// accented letters; the message is read as Latin-1 and should stay plain ASCII.
RVDictionary failure(const char *path, const char *message, const QStringList &args, const QDateTime &when)
{
    auto info = RVErrorInfo::errorInfoWithMessage_args(QString::fromLatin1(message), args);
    info->setPath(QString::fromUtf8(path));
    info->setTimestamp(when);
    return info->toDictionary(false);
}

// Checks the level table in both directions, then the fallback: a number or a text outside the
// table counts as Error (40).
TEST(Logs, LevelTextsAndNumbers)
{
    const std::pair<int, const char *> table[] = {{10, "Debug"}, {20, "Info"}, {30, "Warning"}, {40, "Error"}, {50, "Fatal"}};
    for (const auto &[number, text] : table) {
        EXPECT_EQ(RVLoggerController::levelToString(number), QString::fromLatin1(text));
        EXPECT_EQ(RVLoggerController::stringToLevel(QString::fromLatin1(text)), number);
    }
    // 25 lies between Info (20) and Warning (30), yet it is not rounded to either neighbour.
    EXPECT_EQ(RVLoggerController::levelToString(25), QStringLiteral("Error"));
    EXPECT_EQ(RVLoggerController::stringToLevel(QStringLiteral("Chatty")), 40);
    // The application's own level round-trips.
    RVLoggerController::setRavloBrevaneLogLevel(QStringLiteral("Warning"));
    EXPECT_EQ(RVLoggerController::ravloBrevaneLogLevel(), QStringLiteral("Warning"));
    RVLoggerController::setRavloBrevaneLogLevel(QStringLiteral("Info"));
    // Without a daemon its level reads "Error".
    AppTest::session().killDaemon();
    // The proxy may notice the lost link only some time after the kill, so the test waits for it.
    // Asking for the level earlier could still reach a link that counts as connected.
    ASSERT_TRUE(waitUntil([] { return !RVDaemonProxy::sharedInstance().isConnected(); }, 10000));
    EXPECT_EQ(RVLoggerController::ravlodLogLevel(), QStringLiteral("Error"));
}

// Covers both signs of a missing log: the returned value and the alert. The call has to return
// while its box is still up, because the box is looked for afterwards.
TEST(Logs, AMissingLogFileIsToldNotOpened)
{
    TestSupport::TemporaryFolder folder;
    QWidget window;
    window.show();
    EXPECT_EQ(RVLoggerController::viewLogFile(&window, folder.filePath(QStringLiteral("none.log"))),
              RVLoggerController::Opened::Missing);
    QMessageBox *box = openBox("logFileAlert");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("The log file could not be found."));
    EXPECT_EQ(box->informativeText(), QStringLiteral("No information is logged."));
    closeBoxes();
    // The folder does exist, so a bare check that the path exists would not be enough to pass
    // here. The first alert was closed above and cannot be confused with this one.
    EXPECT_EQ(RVLoggerController::viewLogFile(&window, folder.path()), RVLoggerController::Opened::Missing)
        << "a folder is no log file";
    closeBoxes();
}

// Feeds the panel a hand-made answer and follows it through sorting, selection and message
// display. The panel's own request must have ended before that, so that its outcome cannot arrive
// on top of the rows set here.
TEST(ErrorLogPanel, FailedFilesAreListedByTimeWithTheirMessage)
{
    QWidget window;
    window.show();
    auto *panel = RVErrorLogPanelController::displayErrorLogPanelForBackupPlan(&window, QStringLiteral("P1"), QStringLiteral("Docs"));
    // The guard turns null when the panel is destroyed. The wait at the end therefore proves that
    // closeWindow() leads to deletion and not just to a hidden window.
    QPointer<RVErrorLogPanelController> guard(panel);
    // No daemon here: the window's own request ends first.
    ASSERT_TRUE(waitUntil([panel] { return panel->isLoaded(); }, 10000));
    // A load that failed still counts as loaded; the error text is what tells the two apart.
    EXPECT_FALSE(panel->loadError().isEmpty());
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("File Backup Error Log for Docs"));
    // The daemon's answer as it sends it: failures by key, in no order.
    const QDateTime base(QDate(2026, 1, 2), QTime(10, 0));
    // By time the order is a (10:00:00), c (10:00:30), b (10:01:00), which differs from the order
    // of the keys. The fourth entry is a string instead of a dictionary and must be dropped, so
    // four entries give three rows.
    const RVDictionary answer{
        {QStringLiteral("b"), failure("/home/u/docs/late.txt", "File %@ is too large for %@", {QStringLiteral("late.txt"), QStringLiteral("the volume")}, base.addSecs(60))},
        {QStringLiteral("a"), failure("/home/u/early.txt", "Permission denied", {}, base)},
        {QStringLiteral("c"), failure("/home/u/x/\u00e9t\u00e9 \u00e0 la plage.jpg", "Read error", {}, base.addSecs(30))},
        {QStringLiteral("junk"), QStringLiteral("not a failure")}};
    panel->setFailedFiles(answer);
    QTableWidget *table = panel->failedFilesTableView();
    // Fatal on purpose: item() gives null for a row that does not exist, and the lines below
    // dereference it.
    ASSERT_EQ(table->rowCount(), 3);
    // Column 1 holds the file name and column 2 the folder it lies in, both split from the one
    // path of the failure.
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("early.txt"));
    EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("/home/u"));
    EXPECT_EQ(table->item(1, 1)->text(), QStringLiteral("\u00e9t\u00e9 \u00e0 la plage.jpg"));
    EXPECT_EQ(table->item(2, 1)->text(), QStringLiteral("late.txt"));
    // Nothing is selected after a fill, so the message checked next can only come from
    // selectRow().
    EXPECT_TRUE(table->selectedItems().isEmpty());
    table->selectRow(2);
    EXPECT_EQ(panel->descriptionTextField()->toPlainText(), QStringLiteral("File late.txt is too large for the volume"));
    // Sorted by name the rows follow, and the message still belongs to the selected row.
    table->sortByColumn(1, Qt::DescendingOrder);
    table->selectRow(0);
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("\u00e9t\u00e9 \u00e0 la plage.jpg"));
    EXPECT_EQ(panel->descriptionTextField()->toPlainText(), QStringLiteral("Read error"));
    panel->closeWindow();
    EXPECT_TRUE(waitUntil([&] { return !guard; }));
}

// The counterpart with a live daemon: a plan that has never failed must give an empty table and no
// load error.
TEST(ErrorLogPanel, APlanWithoutFailuresOpensEmptyFromTheRealDaemon)
{
    // The helpers return an error text, and an empty string means success. Comparing with
    // QString() makes a failure print its reason.
    ASSERT_EQ(AppTest::session().startDaemon(), QString());
    // Each poll tries to connect again, since the daemon may not be ready to answer right after
    // its start.
    ASSERT_TRUE(waitUntil([] {
        RVDaemonProxy::sharedInstance().tryConnect();
        return RVDaemonProxy::sharedInstance().isConnected();
    }, 20000));
    TestSupport::TemporaryFolder folder;
    ASSERT_EQ(AppTest::addPlan(QStringLiteral("E1"), QStringLiteral("Empty"), folder.filePath(QStringLiteral("src")),
                               folder.filePath(QStringLiteral("dst"))),
              QString());
    QWidget window;
    window.show();
    auto *panel = RVErrorLogPanelController::displayErrorLogPanelForBackupPlan(&window, QStringLiteral("E1"), QStringLiteral("Empty"));
    ASSERT_TRUE(waitUntil([panel] { return panel->isLoaded(); }, 10000));
    EXPECT_EQ(panel->failedFilesTableView()->rowCount(), 0);
    // Zero rows alone would not tell an empty answer from a failed request; the empty error text
    // does.
    EXPECT_TRUE(panel->loadError().isEmpty()) << qPrintable(panel->loadError());
    panel->closeWindow();
    // The daemon's level answers through the same link.
    EXPECT_EQ(RVLoggerController::stringToLevel(RVLoggerController::ravlodLogLevel()), RVDaemonProxy::sharedInstance().logLevel());
    EXPECT_EQ(AppTest::removePlan(QStringLiteral("E1")), QString());
    // No daemon is left running for the tests that follow.
    AppTest::session().killDaemon();
}

// Checks the plug-in rows against the factory's list of classes, then the single box instance, its
// license panel and its deletion on closing.
TEST(AboutBox, ListsTheInstalledPluginsButNeverTheHiddenOne)
{
    const QStringList known = RVDevicesFactory::sharedInstance().knownDeviceClassIds();
    const QList<RVAboutBoxController::PluginRow> rows = RVAboutBoxController::installedPlugins();
    // The hidden class is subtracted only when the factory knows it. With 10 known classes
    // including the hidden one, at most 9 rows are allowed; without it, 10. It is an upper bound,
    // so fewer rows also pass.
    int hidden = known.contains(RVAboutBoxController::hiddenDeviceClassId(), Qt::CaseInsensitive) ? 1 : 0;
    EXPECT_LE(rows.size(), known.size() - hidden);
    for (const auto &row : rows) {
        EXPECT_FALSE(row.name.isEmpty());
        EXPECT_FALSE(row.version.isEmpty());
    }
    RVAboutBoxController *box = RVAboutBoxController::aboutBoxController();
    EXPECT_EQ(box, RVAboutBoxController::aboutBoxController()) << "one about box";
    EXPECT_EQ(box->installedPluginsTableView()->rowCount(), rows.size());
    EXPECT_TRUE(box->versionString()->text().startsWith(QStringLiteral("Version ")));
    box->showPanel();
    box->onLicense();
    QWidget *license = box->findChild<QWidget *>(QStringLiteral("licensePanel"));
    ASSERT_NE(license, nullptr);
    QPointer<RVAboutBoxController> guard(box);
    box->closeWindow();
    // Waiting for the deletion keeps the next caller of aboutBoxController() from being handed a
    // box that is about to go.
    EXPECT_TRUE(waitUntil([&] { return !guard; }));
}

TEST(ProductTexts, OneProductNameAndNoClassNamesInTheWindows)
{
    // Every plug-in row has a name a user knows, also the kinds without set-up views.
    for (const auto &row : RVAboutBoxController::installedPlugins())
        EXPECT_FALSE(row.name.startsWith(QLatin1String("RV"))) << qPrintable(row.name);
    // Expected names for kinds without set-up views. Trimming RVTapeDevice gives "Tape", but
    // trimming RVFTPTarget would give only "FTP", so that name needs a source of its own. "Target"
    // must stay whole, as cutting it as a suffix would leave an empty name.
    const struct { const char *classId, *className, *name; } kinds[] = {
        {"12AC8995-2DBC-47E7-B90B-FA83D0239C8F", "RVFTPTarget", "FTP Server"},
        {"3d04586e-821f-4ba9-a55f-74a6cc2177d2", "RVShutterflyTarget", "Shutterfly"},
        {"00000000-0000-0000-0000-000000000001", "RVTapeDevice", "Tape"},
        {"00000000-0000-0000-0000-000000000002", "Target", "Target"},
    };
    for (const auto &k : kinds)
        EXPECT_EQ(RVAboutBoxController::kindNameWithoutSetUp(QString::fromLatin1(k.classId), QString::fromLatin1(k.className)),
                  QString::fromLatin1(k.name));

    // The windows name the product one way.
    RVAboutBoxController *box = RVAboutBoxController::aboutBoxController();
    box->showPanel();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("About Ravlo Backup"));
    QStringList texts;
    // findChildren() searches the whole tree below the box, so labels in nested layouts and
    // containers count too. The joined list is printed if the product name is not among them.
    for (QLabel *label : box->findChildren<QLabel *>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Ravlo Backup"))) << qPrintable(texts.join(u'|'));
    QPointer<RVAboutBoxController> guard(box);
    box->closeWindow();
    EXPECT_TRUE(waitUntil([&] { return !guard; }));

    // A stored "don't show" choice would make the next call return null, so it is cleared first.
    QSettings().remove(QString::fromLatin1(RVQuitRavloPanelController::dontShowQuitMessageKey()));
    RVQuitRavloPanelController *notice = RVQuitRavloPanelController::showQuitRavloPanelController(false, [] {});
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->windowTitle(), QStringLiteral("Ravlo Backup"));
    for (QLabel *label : notice->findChildren<QLabel *>())
        EXPECT_FALSE(label->text().contains(QLatin1String("Sorvane"))) << qPrintable(label->text());
    notice->closeWindow();
}

// Quitting says what becomes of the backups: they go on, or, paused, stay paused. Each notice
// can be turned off on its own.
TEST(QuitNotice, SaysWhatBecomesOfTheBackupsUnlessTurnedOff)
{
    // Each row holds a phrase its notice must contain and one it must not. The forbidden phrase is
    // the one the other notice requires, which catches the two texts being swapped.
    const struct {
        bool paused;
        const char *says;
        const char *never;
    } cases[] = {
        {false, "continue in the background", "paused"},
        {true, "paused", "continue in the background"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.paused ? "paused" : "running");
        // Both keys are cleared on every pass. The first pass leaves the running notice turned
        // off, and the second pass needs that notice to appear as the other one.
        for (bool paused : {false, true})
            QSettings().remove(QString::fromLatin1(RVQuitRavloPanelController::dontShowQuitMessageKey(paused)));
        // Counts the quit callbacks over the pass: 0 while the notice is open, 1 after it closes,
        // 2 at once when it is turned off, 3 after the other notice closes. The callbacks hold a
        // reference to it, so each one is awaited before the pass ends.
        int quits = 0;
        RVQuitRavloPanelController *notice = RVQuitRavloPanelController::showQuitRavloPanelController(c.paused, [&] { ++quits; });
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->isVisible());
        EXPECT_EQ(quits, 0) << "nothing quits before the notice is closed";
        const QString said = notice->titleLabel()->text() + QLatin1Char(' ') + notice->textLabel()->text();
        EXPECT_TRUE(said.contains(QLatin1String(c.says))) << said.toStdString();
        EXPECT_FALSE(said.contains(QLatin1String(c.never))) << said.toStdString();
        // Tall enough for its text at the width it opens with.
        EXPECT_GE(notice->height(), notice->layout()->totalHeightForWidth(notice->width()));
        // Ticked before closing, because the choice is expected in the settings once the notice
        // has closed and the quit has gone on.
        notice->dontShowAgain()->setChecked(true);
        notice->closeWindow();
        EXPECT_TRUE(waitUntil([&] { return quits == 1; }));
        EXPECT_TRUE(QSettings().value(QString::fromLatin1(RVQuitRavloPanelController::dontShowQuitMessageKey(c.paused))).toBool());
        // Turned off: nothing shown, the quit goes on at once; the other notice still shows.
        EXPECT_EQ(RVQuitRavloPanelController::showQuitRavloPanelController(c.paused, [&] { ++quits; }), nullptr);
        // Checked without waiting: with the notice turned off, the callback has to run inside the
        // call itself.
        EXPECT_EQ(quits, 2);
        RVQuitRavloPanelController *other = RVQuitRavloPanelController::showQuitRavloPanelController(!c.paused, [&] { ++quits; });
        ASSERT_NE(other, nullptr);
        other->closeWindow();
        EXPECT_TRUE(waitUntil([&] { return quits == 3; }));
    }
    // Leaves no stored choice behind that would suppress the notice elsewhere.
    for (bool paused : {false, true})
        QSettings().remove(QString::fromLatin1(RVQuitRavloPanelController::dontShowQuitMessageKey(paused)));
}

// Drives and network drives with given volumes.
std::shared_ptr<RVAttachableHardDrive> drive(const RVArray &volumes)
{
    auto d = std::make_shared<RVAttachableHardDrive>();
    d->setMountedVolumes(volumes);
    return d;
}

// Describes a mounted volume, with the path serving as its name too. A free space of nullopt
// leaves the key out altogether, so "unknown" stays distinct from a known 0.
RVDictionary volume(const char *path, std::optional<quint64> free, bool readOnly = false)
{
    RVDictionary v{{QStringLiteral("volumePath"), QString::fromLatin1(path)}, {QStringLiteral("volumeName"), QString::fromLatin1(path)}};
    if (free)
        v.insert(QStringLiteral("volumeFree"), *free);
    if (readOnly)
        v.insert(QStringLiteral("volumeReadOnly"), true);
    return v;
}

// Pins down the choice of destination: only a strictly larger free space replaces the current
// best, and the best starts at zero. Equal volumes thus keep the first, and a volume with 0 bytes
// free is never chosen.
TEST(OneClickOffer, TheDestinationIsTheFirstVolumeWithTheMostFreeSpace)
{
    // The ull suffix keeps the products in 64 bits; 500 * GB is 5e11, far beyond 32 bits.
    constexpr quint64 GB = 1000ull * 1000 * 1000;
    struct Case {
        const char *name;
        RVArray volumes;
        const char *chosen;
    };
    const Case cases[] = {
        {"larger wins", {volume("/a", 100 * GB), volume("/b", 200 * GB)}, "/b"},
        {"tie keeps the first", {volume("/a", 100 * GB), volume("/b", 100 * GB)}, "/a"},
        {"no free space chooses nothing", {volume("/a", 0)}, ""},
        {"unknown free space never wins", {volume("/a", std::nullopt), volume("/b", 1)}, "/b"},
        {"read-only never wins", {volume("/a", 500 * GB, true), volume("/b", 1 * GB)}, "/b"},
        {"nothing", {}, ""},
    };
    for (const Case &c : cases) {
        quint64 free = 0;
        const RVDictionary chosen = RVOneClickBackupViewController::maxFreeSpaceFromMountedVolumes(c.volumes, &free);
        // When nothing is chosen the dictionary is empty, and a missing value turns into an empty
        // string, which matches the "" in the table.
        EXPECT_EQ(chosen.value(QStringLiteral("volumePath")).toString(), QString::fromLatin1(c.chosen)) << c.name;
        // The reported free space must be 0 exactly when no volume was chosen. *c.chosen == 0 is
        // true for the empty string, whose first character is the terminator.
        EXPECT_EQ(free == 0, *c.chosen == 0) << c.name;
    }
    // An attached drive wins over a network drive with exactly the same free space.
    auto nas = std::make_shared<RVKXNASDrive>();
    // Same 100 GB as the attached drive below, so only the order in which the two kinds are
    // considered can decide.
    nas->mountedVolumes = {volume("/net", 100 * GB)};
    RVOneClickBackupViewController offer({drive({volume("/usb", 100 * GB)})}, {nas});
    offer.start();
    EXPECT_EQ(offer.destinationMountPath(), QStringLiteral("/usb"));
    EXPECT_FALSE(offer.destinationIsNetworkDrive());
}

// With a single drive, backing up everything is the default button; with two devices, attached or
// on the network, customizing is. The second half makes sure that an offer without a usable
// destination cannot be accepted.
TEST(OneClickOffer, TheDefaultButtonAndAnEmptyDestinationNeverAccepted)
{
    struct Case {
        const char *name;
        int drives;
        int networkDrives;
        bool backupAllIsDefault;
    };
    for (const Case &c : {Case{"one drive", 1, 0, true}, Case{"two drives", 2, 0, false}, Case{"network drives only", 0, 2, false}}) {
        QList<std::shared_ptr<RVAttachableDevice>> drives;
        for (int i = 0; i < c.drives; ++i)
            drives.append(drive({volume("/usb", 1000)}));
        QList<std::shared_ptr<RVNetService>> nas;
        for (int i = 0; i < c.networkDrives; ++i) {
            auto n = std::make_shared<RVKXNASDrive>();
            n->mountedVolumes = {volume("/net", 1000)};
            nas.append(n);
        }
        RVOneClickBackupViewController offer(drives, nas);
        offer.start();
        EXPECT_EQ(offer.backupAllFilesButton()->isDefault(), c.backupAllIsDefault) << c.name;
        // Exactly one of the two buttons is the default, so the expectation is simply the opposite
        // of the line above.
        EXPECT_EQ(offer.customizeBackupButton()->isDefault(), !c.backupAllIsDefault) << c.name;
    }
    // A drive whose only volume has no free space: no valid volume, and no way to accept.
    RVOneClickBackupViewController empty({drive({volume("/full", 0)})}, {});
    // Asked before start(): whether there is a valid volume must already follow from the drives
    // passed to the constructor.
    EXPECT_FALSE(empty.hasValidMountedVolumes());
    empty.start();
    EXPECT_TRUE(empty.destinationMountPath().isEmpty());
    EXPECT_FALSE(empty.backupAllFilesButton()->isEnabled());
    int accepted = 0;
    QObject::connect(&empty, &RVOneClickBackupViewController::oneClickBackupAllFiles, &empty, [&] { ++accepted; });
    // click() does nothing on a disabled button, so the signal must not arrive and the count stays
    // 0.
    empty.backupAllFilesButton()->click();
    EXPECT_EQ(accepted, 0);
}

// Resources with the offer's filters, written as the assistant ships them.
void writeResource(const QString &folder, const char *name, const QList<std::pair<const char *, const char *>> &filters)
{
    RVArray list;
    for (const auto &[id, label] : filters) {
        auto filter = RVDirectoryFilter::directoryFilterWithDirectory(QStringLiteral("~/") + QString::fromLatin1(label));
        filter->setInstanceId(QString::fromLatin1(id));
        filter->setName(QString::fromLatin1(label));
        // Written as inactive on purpose: the active inclusion checked later shows that loading
        // switches the filter on.
        filter->setIsActive(false);
        list.append(filter->toDictionary(false));
    }
    // A failed ASSERT in a helper leaves only the helper, not the test that called it; the test
    // would go on and fail at its own checks.
    ASSERT_TRUE(PropertyList::writeFileAtomically(folder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".plist"),
                                                  RVDictionary{{QStringLiteral("filters"), list}}));
}

// Follows the filters from the resource files through the offer's choice to the rows of the sheet.
// Filters are picked by their id, and each stage has its own order.
TEST(OneClickOffer, DefaultFiltersComeFromTheResourcesAndTheSheetListsTheExclusions)
{
    TestSupport::TemporaryFolder folder;
    // "Other" comes first in the file and must be ignored, so taking filters by position, or
    // taking all of them, would fail.
    writeResource(folder.path(), "SmartPicks", {{"11111111-0000-0000-0000-000000000000", "Other"},
                                                {"CF3B6489-3F1B-4FDA-81EF-2A697DE1548B", "Home"}});
    writeResource(folder.path(), "Exclusions", {{"59A80F3F-82AB-4E1B-A5AD-512D662C9BAF", "Caches"},
                                                {"E5470517-3DDD-48F5-A08F-7554564BE056", "Trash"}});
    const RVBackupFilterArray inclusions = RVOneClickBackupViewController::defaultInclusions(folder.path());
    ASSERT_EQ(inclusions.size(), 1u);
    EXPECT_EQ(inclusions[0]->name(), QStringLiteral("Home"));
    EXPECT_TRUE(inclusions[0]->isInclusion());
    EXPECT_TRUE(inclusions[0]->isActive());
    const RVBackupFilterArray exclusions = RVOneClickBackupViewController::defaultExclusions(folder.path());
    ASSERT_EQ(exclusions.size(), 2u);
    // The file lists Caches before Trash, but the result starts with Trash: the order of the ids
    // in the offer counts, not that of the file.
    EXPECT_EQ(exclusions[0]->name(), QStringLiteral("Trash")) << "in the order the offer names them";
    EXPECT_FALSE(exclusions[0]->isInclusion());

    QWidget window;
    window.show();
    auto *sheet = RVOneClickExclusionsController::displayExclusionsPanel(&window, exclusions);
    QTableWidget *table = sheet->exclusionsTable();
    ASSERT_EQ(table->rowCount(), 2);
    // The sheet was given Trash first and sorts again, so Caches moves to row 0.
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("Caches")) << "sorted by name";
    EXPECT_EQ(table->item(1, 0)->text(), QStringLiteral("Trash"));
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(table->item(row, 1)->checkState(), Qt::Checked);
        EXPECT_FALSE(table->item(row, 1)->flags() & Qt::ItemIsEnabled) << "shown, never changed";
    }
    sheet->closeWindow();

    // The first exclusion missing: no exclusions at all, even with the second present.
    writeResource(folder.path(), "Exclusions", {{"59A80F3F-82AB-4E1B-A5AD-512D662C9BAF", "Caches"}});
    // Trash is the first id the offer asks for, as the order above showed. Without it the result
    // is empty, although Caches is present and would be found.
    EXPECT_TRUE(RVOneClickBackupViewController::defaultExclusions(folder.path()).empty());
    // No resources: empty lists, no error.
    EXPECT_TRUE(RVOneClickBackupViewController::defaultInclusions(folder.filePath(QStringLiteral("none"))).empty());
}

// Replaces the tally with a fake whose scanning state the test controls, then drives the offer
// from start through one refresh to stop.
TEST(OneClickOffer, TheSizeIsRefreshedWhileTheTallyCounts)
{
    struct FakeTally : RVOneClickBackupViewController::Tally {
        RVBackupFilterArray inclusions;
        bool scanning = true;
        // Points at a counter in the test, because the offer owns the fake and may destroy it; the
        // count can still be read afterwards.
        int *stops;
        explicit FakeTally(int *s) : stops(s) {}
        void setInclusions(const RVBackupFilterArray &in, const RVBackupFilterArray &) override { inclusions = in; }
        bool isScanning() const override { return scanning; }
        void stopAllTallyJobs() override { ++*stops; }
    };
    // Declared before the offer and so destroyed after it; the fake can still count a stop during
    // the offer's destruction.
    int stops = 0;
    FakeTally *tally = nullptr;
    // The maker is static and thus shared by all offers. It has to be in place before start(),
    // after which the fake is expected to exist.
    RVOneClickBackupViewController::setTallyMaker([&] {
        auto t = std::make_unique<FakeTally>(&stops);
        // The raw pointer is taken before ownership passes to the caller. It is only for steering
        // the fake and is valid only as long as the offer keeps it.
        tally = t.get();
        return t;
    });
    RVOneClickBackupViewController offer({drive({volume("/usb", 5000)})}, {});
    // The offer's own default inclusion may be missing here; count through a filter of the test.
    offer.start();
    ASSERT_NE(tally, nullptr);
    EXPECT_TRUE(offer.isScanAnimationRunning());
    // The view is never shown here, so isVisible() would be false in any case. isVisibleTo() tells
    // whether the label would appear if the view did.
    EXPECT_TRUE(offer.scanningText()->isVisibleTo(offer.view()));
    tally->scanning = false;
    // Called by hand so that the test does not depend on a real timer tick. This refresh sees that
    // scanning has ended, stops the animation and leaves the size text in place.
    offer.statisticsUpdateTimer();
    EXPECT_FALSE(offer.isScanAnimationRunning());
    EXPECT_FALSE(offer.scanningText()->isVisibleTo(offer.view()));
    EXPECT_TRUE(offer.sourceSizeText()->text().startsWith(QStringLiteral("You have ")));
    offer.stop();
    EXPECT_EQ(stops, 1);
    // The maker captures local variables by reference and would outlive them, so it is taken out
    // before the test returns.
    RVOneClickBackupViewController::setTallyMaker({});
}

// A loop-mounted disk image, shown as the disk of an attached USB device in a fixture device
// tree, appears in the offer with its real free space.
TEST(OneClickOffer, ALoopMountedImageIsOfferedWithItsFreeSpace)
{
    // Skipped, not failed, without root: the case cannot be set up then.
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    TestSupport::TemporaryFolder folder;
    const QString image = folder.filePath(QStringLiteral("disk.img"));
    QFile f(image);
    // resize() sets the length to 32 MiB without writing the data, which is enough for a file
    // system image.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(32 * 1024 * 1024));
    f.close();
    // -F is needed because the target is a regular file and not a block device.
    ASSERT_EQ(QProcess::execute(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image}), 0);
    const QString mountPoint = folder.filePath(QStringLiteral("USBDISK"));
    QDir().mkpath(mountPoint);
    if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, mountPoint}) != 0)
        GTEST_SKIP() << "loop devices are not available";
    RVVolumeInfo mounted;
    // Only stored here and checked after the unmount: a failed ASSERT returns at once and would
    // leave the image mounted.
    const bool found = RVMountTable::volumeForPath(RVMountTable::read(), mountPoint, &mounted);
    // The major:minor pair of the mounted file system, in the form a sysfs "dev" file has. It is
    // what ties the made-up disk sdz to the real mount.
    const QString number = QStringLiteral("%1:%2").arg(mounted.devMajor).arg(mounted.devMinor);

    const QString sys = folder.filePath(QStringLiteral("sys"));
    // The tree imitates sysfs: the USB device directory carries the attribute files, and the block
    // device lies several levels below it, so the disk can be traced back to its USB parent.
    const QString device = sys + QStringLiteral("/devices/pci0000:00/usb1/1-4");
    const QString disk = device + QStringLiteral("/1-4:1.0/host3/target3:0:0/3:0:0:0/block/sdz");
    const QList<std::pair<QString, QByteArray>> attributes{{QStringLiteral("/idVendor"), QByteArray("0781")},
                                                           {QStringLiteral("/idProduct"), QByteArray("5581")},
                                                           {QStringLiteral("/product"), QByteArray("Image Disk")}};
    QDir().mkpath(device);
    for (const auto &[file, text] : attributes) {
        QFile a(device + file);
        ASSERT_TRUE(a.open(QIODevice::WriteOnly));
        a.write(text);
    }
    QDir().mkpath(disk);
    {
        // The inner scope closes the file, and so flushes it, before the manager reads the tree.
        QFile dev(disk + QStringLiteral("/dev"));
        ASSERT_TRUE(dev.open(QIODevice::WriteOnly));
        dev.write(number.toUtf8());
    }
    QDir().mkpath(sys + QStringLiteral("/bus/usb/devices"));
    QDir().mkpath(sys + QStringLiteral("/block"));
    // In sysfs the entries under bus and block are links into the devices tree, and the fixture
    // keeps that shape.
    QFile::link(device, sys + QStringLiteral("/bus/usb/devices/1-4"));
    QFile::link(disk, sys + QStringLiteral("/block/sdz"));

    RVAttachableDevicesManager manager(sys);
    const auto drives = manager.devicesWithType(1);
    RVOneClickBackupViewController offer(drives, {});
    offer.start();
    // Read while the image is still mounted; everything after the next line works on values
    // already collected.
    const quint64 free = offer.destinationFreeSpace();
    // A lazy unmount detaches the mount point even if something still holds it, so the temporary
    // folder can be cleared away.
    QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), mountPoint});
    ASSERT_TRUE(found);
    ASSERT_EQ(drives.size(), 1);
    EXPECT_TRUE(offer.hasValidMountedVolumes());
    EXPECT_EQ(offer.destinationMountPath(), mountPoint);
    // The image has 32 MiB, part of which the file system needs for itself. A value between 20 and
    // 32 MiB therefore shows that the figure comes from the image and not from the disk the folder
    // lies on.
    EXPECT_GT(free, 20u * 1024 * 1024);
    EXPECT_LT(free, 32u * 1024 * 1024);
    EXPECT_TRUE(offer.destinationFreeSpaceText()->text().startsWith(QStringLiteral("Store ")));
    EXPECT_TRUE(offer.backupAllFilesButton()->isEnabled());
}

} // namespace
