// The plan set-up assistant, the change-files sheet and the change-settings sheet against the
// real daemon in user mode, as a user walks them from the main window.
#include "app/Core/RVDaemonProxy.h"
#include "app/Panels/RVMainController.h"
#include "app/Views/Setup/RVBackupPlanSetupPanelController.h"
#include "app/Views/Setup/RVChangeFilesController.h"
#include "app/Views/Setup/RVDestinationSelectionPage.h"
#include "app/Views/Setup/RVExclusionViewController.h"
#include "app/Views/Setup/RVExclusionsController.h"
#include "app/Views/Setup/RVExclusionsPanelController.h"
#include "app/Views/Setup/RVFoldersToBackupController.h"
#include "app/Views/Setup/RVItemsToBackupPanelController.h"
#include "app/Views/Setup/RVSelectItemsToBackupController.h"
#include "app/Views/Setup/RVSimpleSetupPages.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Filters/RVFileCategoryFilter.h"
#include "kit/Filters/RVFiltersFactory.h"
#include "tests/app/support/AppDaemon.h"
#include "uikit/RVDeviceSettingsProtocol.h"
#include "tests/support/BusTestSupport.h"
#include "tests/support/ReportEndpointServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

using BusTestSupport::waitUntil;

namespace {

// Compared with each device's class id in chooseDestination, to find the device that takes a
// mountPath and a destinationDirectory as its settings.
const QString kInternalDisk = QStringLiteral("4F6FC943-1279-4D3B-A11C-846958998D0B");

// Finds a sheet the way a user would, by what is on screen: hidden windows of the same type are
// passed over, and null means none is visible. With two visible windows of type T either may come
// back, so a test should have just one open. The caller does not own the result.
template <typename T>
T *openWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible())
            return t;
    return nullptr;
}

// Creates missing parent folders and replaces a file that already exists. A failed ASSERT leaves
// only this function: the test is marked as failed, but its body goes on unless the caller checks
// for it.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Paths of the files named `name` anywhere below `folder`.
QStringList copiesOf(const QString &folder, const QString &name)
{
    QStringList found;
    // Hidden entries are included so that a copy below a dot folder is found too. A folder that
    // does not exist gives an empty list, so an empty result proves something only once other
    // files are known to have arrived.
    QDirIterator it(folder, {name}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// Keeps the directory filters of a plist array and drops filters of other classes. The result is
// sorted, so callers can compare it with a fixed list whatever order the daemon stored the filters
// in.
QStringList directoriesOf(const RVArray &filters)
{
    QStringList out;
    for (const QVariant &v : filters) {
        const RVDictionary d = PlistValue::toDictionary(v);
        if (PlistValue::toString(d.value(QStringLiteral("classId"))) == RVDirectoryFilter::classId())
            out << PlistValue::toString(d.value(QStringLiteral("directory")));
    }
    out.sort();
    return out;
}

} // namespace

// Gives each test a new daemon, an emptied daemon root and a new main window. The assistant is
// reached through sharedAssistant(), so the pointers the helpers return are borrowed and must not
// be used once that returns null.
class AssistantEndToEnd : public ::testing::Test {
protected:
    // The order matters: the old daemon is stopped before its root is deleted, and the new one
    // runs before the window looks for it. A failed ASSERT here makes gtest skip the test body,
    // but TearDown still runs.
    void SetUp() override
    {
        RVDaemonProxy::sharedInstance().setReconnectInterval(200);
        AppTest::session().killDaemon();
        QDir(AppTest::session().root()).removeRecursively();
        // QSettings outlives a test, so the flag is put back to keep an earlier run from deciding
        // how the window starts.
        QSettings().setValue(QStringLiteral("setupPanelWasSeen"), false);
        ASSERT_EQ(AppTest::session().startDaemon(), QString());
        m_window = std::make_unique<RVMainController>();
        m_window->show();
        m_window->applicationDidFinishLaunching();
        // The window reaches its main page some time after launch, and the tests' menu actions
        // need it there.
        ASSERT_TRUE(waitUntil([&] { return m_window->mainPage() == QLatin1String("main"); }, 20000));
    }
    void TearDown() override
    {
        // A test that stopped halfway may have left the assistant open. Closing it first keeps it
        // from outliving the window and from turning up as the shared assistant of the next test.
        if (auto *a = RVBackupPlanSetupPanelController::sharedAssistant())
            a->close();
        m_window.reset();
        AppTest::session().killDaemon();
    }

    QString path(const QString &name) const { return m_folder.filePath(name); }

    // The plan "P1" named "Documents", backing up a folder with one file to `destination`,
    // added from outside; waits until the window shows it.
    void addDocumentsPlan(const QString &destination)
    {
        writeFile(path(QStringLiteral("src/file.txt")), "x");
        // addPlan reports success as an empty string, so on failure the comparison prints its
        // error. Callers wrap this method in ASSERT_NO_FATAL_FAILURE because an ASSERT here ends
        // only the helper.
        ASSERT_EQ(AppTest::addPlan(QStringLiteral("P1"), QStringLiteral("Documents"), path(QStringLiteral("src")), destination),
                  QString());
        ASSERT_TRUE(waitUntil([&] { return m_window->rowForPlan(QStringLiteral("P1")) != nullptr; }, 20000));
    }

    // Opens the assistant from the window and continues from its destination page with a folder
    // of this machine as the destination.
    RVBackupPlanSetupPanelController *chooseDestination(const QString &destination)
    {
        m_window->handleCreateBackupPlan();
        RVBackupPlanSetupPanelController *a = RVBackupPlanSetupPanelController::sharedAssistant();
        if (!a)
            return nullptr;
        // The first onContinue leaves the opening page; the destination page comes next.
        a->onContinue();
        RVDestinationSelectionPage *page = a->destinationPage();
        // Stays -1 when no device matches. The check below is an EXPECT because gtest's ASSERT
        // macros cannot be used in a method that returns a value.
        int internal = -1;
        for (int i = 0; i < page->deviceCount(); ++i)
            if (page->deviceClassIdAt(i) == kInternalDisk)
                internal = i;
        EXPECT_GE(internal, 0);
        page->selectDevice(internal);
        QDir().mkpath(destination);
        // Fills in the selected device's settings directly, in place of browsing for a folder. The
        // folder is created just before, so it exists by the time it is checked.
        page->selectedController()->setDeviceSettings({{QStringLiteral("mountPath"), QStringLiteral("/")},
                                                       {QStringLiteral("destinationDirectory"), destination}});
        // Only starts the destination check. The page has not necessarily changed on return, so
        // callers wait either for the files page or for an alert.
        a->onContinue();
        return a;
    }

    // Walks the assistant to the files page (see chooseDestination); the items sheet is then open.
    RVBackupPlanSetupPanelController *walkToFiles(const QString &destination)
    {
        RVBackupPlanSetupPanelController *a = chooseDestination(destination);
        if (!a)
            return nullptr;
        // The daemon checks the destination while the window goes on running.
        EXPECT_TRUE(a->destinationPage()->isConnecting() || a->currentPageId() == QLatin1String("filesSelection"));
        // If the page never comes, the failure message carries the text of the alert on screen,
        // which usually tells why. The assistant is returned even then, so a caller's null check
        // covers only an assistant that did not open.
        EXPECT_TRUE(waitUntil([&] { return a->currentPageId() == QLatin1String("filesSelection"); }, 30000))
            << (a->currentAlert() ? a->currentAlert()->informativeText().toStdString() : std::string());
        return a;
    }

    // Belongs to the fixture object, which gtest creates anew for each test, so names such as
    // "dest" can be reused between tests.
    TestSupport::TemporaryFolder m_folder;
    // Created in SetUp once the daemon runs, and released in TearDown before the daemon is killed.
    std::unique_ptr<RVMainController> m_window;
};

TEST_F(AssistantEndToEnd, CreatesAPlanThatBacksUpThePickedFoldersThenChangesItsFiles)
{
    // Each file has its part: one.txt and two.txt must be backed up, skip.tmp lies in a picked
    // folder so that only the exclusion rule can hold it back, and three.txt stays out until
    // folder c is added.
    writeFile(path(QStringLiteral("a/one.txt")), "one");
    writeFile(path(QStringLiteral("a/skip.tmp")), "skip");
    writeFile(path(QStringLiteral("b/two.txt")), "two");
    writeFile(path(QStringLiteral("c/three.txt")), "three");
    const QString dest = path(QStringLiteral("dest"));

    RVBackupPlanSetupPanelController *a = walkToFiles(dest);
    ASSERT_TRUE(a);
    // The items sheet: two folders.
    auto *items = openWindow<RVItemsToBackupPanelController>();
    ASSERT_TRUE(items);
    items->foldersToBackupController()->setPathChecked(path(QStringLiteral("a")), true);
    items->foldersToBackupController()->setPathChecked(path(QStringLiteral("b")), true);
    // Closing the sheet hands the ticked folders to the assistant's selection controller, where
    // they appear as two inclusions.
    items->onDone();
    RVSelectItemsToBackupController *selection = a->selectItemsToBackupController();
    ASSERT_EQ(selection->inclusions().size(), 2u);
    // One exclusion rule: files ending in .tmp.
    selection->showAdvancedOptions();
    selection->onAddExclusion();
    auto *exclusions = openWindow<RVExclusionsPanelController>();
    ASSERT_TRUE(exclusions);
    RVExclusionViewController *rule = exclusions->exclusionsController()->addNewExclusion();
    // The kind is set before the extension is typed. The text "tmp", without a dot, reaches the
    // daemon as a file category filter named "*.tmp", which is looked for below.
    rule->setKind(RVExclusionRules::Extension);
    rule->excludedExtensionTextField()->setText(QStringLiteral("tmp"));
    exclusions->onDone();
    // Remembered rather than written as a number, so that another built-in rule would not break
    // the comparison with what the daemon stored.
    const size_t exclusionCount = selection->exclusions().size();
    ASSERT_GE(exclusionCount, 2u); // the built-in rule and ours

    a->onContinue();
    ASSERT_EQ(a->currentPageId(), QStringLiteral("backupPlanName"));
    a->namePage()->nameField()->setText(QStringLiteral("Picked Folders"));
    a->onContinue();
    ASSERT_EQ(a->currentPageId(), QStringLiteral("congratulations"));
    // Must be connected before the last onContinue, which leads to the signal. The spy keeps its
    // own copy of the arguments, so they can be read after the assistant has gone; the pointer to
    // the assistant is not used again.
    QSignalSpy added(a, &RVBackupPlanSetupPanelController::backupPlanAdded);
    a->onContinue();
    ASSERT_TRUE(waitUntil([&] { return RVBackupPlanSetupPanelController::sharedAssistant() == nullptr; }, 20000));
    ASSERT_EQ(added.count(), 1);
    const QString planId = added.at(0).at(0).toString();

    // The daemon holds exactly those filters, and backs the files up.
    const RVDictionary info = RVDaemonProxy::sharedInstance().backupPlanInfoForId(planId);
    EXPECT_EQ(PlistValue::toString(info.value(QStringLiteral("Name"))), QStringLiteral("Picked Folders"));
    EXPECT_EQ(directoriesOf(PlistValue::toArray(info.value(QStringLiteral("InclusionFilters")))),
              (QStringList{path(QStringLiteral("a")), path(QStringLiteral("b"))}));
    const RVArray stored = PlistValue::toArray(info.value(QStringLiteral("ExclusionFilters")));
    EXPECT_EQ(size_t(stored.size()), exclusionCount);
    bool tmpRule = false;
    for (const QVariant &v : stored) {
        const RVDictionary d = PlistValue::toDictionary(v);
        tmpRule = tmpRule || (PlistValue::toString(d.value(QStringLiteral("classId"))) == RVFileCategoryFilter::classId()
                              && PlistValue::toString(d.value(QStringLiteral("name"))) == QLatin1String("*.tmp"));
    }
    EXPECT_TRUE(tmpRule);
    // Nothing here starts a backup; the daemon does so by itself. Waiting for both wanted files
    // comes first because the two absence checks that follow would pass at once on an empty
    // destination.
    ASSERT_TRUE(waitUntil([&] { return !copiesOf(dest, QStringLiteral("one.txt")).isEmpty()
                                       && !copiesOf(dest, QStringLiteral("two.txt")).isEmpty(); }, 60000));
    EXPECT_TRUE(copiesOf(dest, QStringLiteral("skip.tmp")).isEmpty());
    EXPECT_TRUE(copiesOf(dest, QStringLiteral("three.txt")).isEmpty());

    // The plan's files through the change-files sheet: one more folder, and the daemon rescans.
    ASSERT_TRUE(waitUntil([&] { return m_window->rowForPlan(planId) != nullptr; }, 20000));
    ASSERT_TRUE(m_window->selectPlan(planId));
    m_window->handleChangeBackupItems();
    auto *sheet = openWindow<RVChangeFilesController>();
    ASSERT_TRUE(sheet);
    // The sheet hands out its selection controller as a more general type, so the cast also checks
    // that this plan gets the files view.
    auto *view = dynamic_cast<RVSelectItemsToBackupController *>(sheet->selectionController());
    ASSERT_TRUE(view);
    ASSERT_EQ(view->inclusions().size(), 2u);
    // Starts from the present inclusions because the list passed on is the complete new selection,
    // not an addition to it.
    RVBackupFilterArray more = view->inclusions();
    more.push_back(RVDirectoryFilter::directoryFilterWithDirectory(path(QStringLiteral("c"))));
    // Reports the new list as the items sheet would on closing, without opening that sheet. The
    // change reaches the daemon through the sheet's onDone.
    view->itemsToBackupWillCloseWithChanges(true, more);
    sheet->onDone();
    ASSERT_TRUE(waitUntil([&] { return !copiesOf(dest, QStringLiteral("three.txt")).isEmpty(); }, 60000));
    EXPECT_EQ(directoriesOf(PlistValue::toArray(
                  RVDaemonProxy::sharedInstance().backupPlanInfoForId(planId).value(QStringLiteral("InclusionFilters")))),
              (QStringList{path(QStringLiteral("a")), path(QStringLiteral("b")), path(QStringLiteral("c"))}));
}

TEST_F(AssistantEndToEnd, ANameInOtherCaseIsRefused)
{
    // The two plans use separate destinations, dest1 and dest2, so the overlap check cannot refuse
    // the second one and the name is the only conflict.
    ASSERT_NO_FATAL_FAILURE(addDocumentsPlan(path(QStringLiteral("dest1"))));

    RVBackupPlanSetupPanelController *a = walkToFiles(path(QStringLiteral("dest2")));
    ASSERT_TRUE(a);
    auto *items = openWindow<RVItemsToBackupPanelController>();
    ASSERT_TRUE(items);
    items->foldersToBackupController()->setPathChecked(path(QStringLiteral("src")), true);
    items->onDone();
    a->onContinue();
    ASSERT_EQ(a->currentPageId(), QStringLiteral("backupPlanName"));
    // Differs from the existing "Documents" only in the case of its first letter.
    a->namePage()->nameField()->setText(QStringLiteral("documents"));
    a->onContinue();
    EXPECT_EQ(a->currentPageId(), QStringLiteral("backupPlanName"));
    ASSERT_TRUE(a->currentAlert());
    EXPECT_EQ(a->currentAlert()->text(), QStringLiteral("Backup Plan Already Exists Alert Message Text"));
    // The alert quotes the name as typed; contains() is case-sensitive, so the stored "Documents"
    // would not match.
    EXPECT_TRUE(a->currentAlert()->informativeText().contains(QStringLiteral("documents")));
}

TEST_F(AssistantEndToEnd, ADestinationInsideAnotherPlansIsRefusedBeforeTheDaemonIsAsked)
{
    // The second destination, dest/inner, lies below this plan's dest. The test uses
    // chooseDestination, not walkToFiles, because the files page must not be reached.
    ASSERT_NO_FATAL_FAILURE(addDocumentsPlan(path(QStringLiteral("dest"))));
    RVBackupPlanSetupPanelController *a = chooseDestination(path(QStringLiteral("dest/inner")));
    ASSERT_TRUE(a);
    RVDestinationSelectionPage *page = a->destinationPage();
    // The plug-in's own check runs first, in the background; then the overlap is refused.
    ASSERT_TRUE(waitUntil([&] { return a->currentAlert() != nullptr; }, 20000));
    // The refusal ends the connecting state and leaves the user on the destination page, free to
    // choose another folder.
    EXPECT_FALSE(page->isConnecting());
    EXPECT_EQ(a->currentPageId(), QStringLiteral("destinationSelection"));
    EXPECT_EQ(a->currentAlert()->text(), QStringLiteral("This destination is used by another backup plan"));
}

TEST_F(AssistantEndToEnd, TheConfigurationReportIsPostedOnceOnlyWhenItsBoxIsLeftOn)
{
    TestSupport::TemporaryFolder ca;
    TestSupport::ReportEndpointServer endpoint(ca.path());
    const QString url = endpoint.start("success");
    ASSERT_FALSE(url.isEmpty());
    // The daemon was started in SetUp and does not see this variable; only this process, and what
    // it starts from here on, can.
    qputenv("RAVLO_REPORT_URL", url.toUtf8());
    writeFile(path(QStringLiteral("src/file.txt")), "x");
    // Box off first: once the second plan's report has come, the first one's would have too.
    for (const bool send : {false, true}) {
        // Name and destination both differ between the rounds, so the second plan is refused
        // neither for its name nor for an overlap.
        const QString name = send ? QStringLiteral("Reported Plan") : QStringLiteral("Quiet Plan");
        RVBackupPlanSetupPanelController *a = walkToFiles(path(send ? QStringLiteral("dest-on") : QStringLiteral("dest-off")));
        ASSERT_TRUE(a);
        auto *items = openWindow<RVItemsToBackupPanelController>();
        ASSERT_TRUE(items);
        items->foldersToBackupController()->setPathChecked(path(QStringLiteral("src")), true);
        items->onDone();
        a->onContinue();
        a->namePage()->nameField()->setText(name);
        a->onContinue();
        ASSERT_EQ(a->currentPageId(), QStringLiteral("congratulations"));
        QCheckBox *box = a->congratulationsPage()->sendConfigInfoCheckBox();
        ASSERT_TRUE(box);
        EXPECT_FALSE(box->isChecked()) << "off when the assistant opens: nothing is sent unless asked";
        EXPECT_TRUE(a->findChild<QCheckBox *>(QStringLiteral("sendConfigInfoCheckBox")));
        box->setChecked(send);
        a->onContinue();
        // The next round must get a new assistant, so this one has to be gone first.
        ASSERT_TRUE(waitUntil([&] { return RVBackupPlanSetupPanelController::sharedAssistant() == nullptr; }, 20000));
    }
    ASSERT_TRUE(waitUntil([&] { return !endpoint.posts().isEmpty(); }, 30000));
    const QList<QByteArray> posts = endpoint.posts();
    // Both plans are finished by now, so a single post means that the round with the box off sent
    // nothing.
    ASSERT_EQ(posts.size(), 1);
    const QString report = TestSupport::ReportEndpointServer::field(posts.first(), QStringLiteral("Extra"));
    // The plan described is the new one (the log tails that follow may name the other).
    const QString described = report.section(QStringLiteral("Backup Plans: "), 1).section(QStringLiteral("\n   "), 0, 0);
    EXPECT_TRUE(described.contains(QStringLiteral("Reported Plan"))) << described.left(2000).toStdString();
    EXPECT_FALSE(described.contains(QStringLiteral("Quiet Plan")));
    EXPECT_TRUE(TestSupport::ReportEndpointServer::field(posts.first(), QStringLiteral("Description")).startsWith(QStringLiteral("Config ")));
    // The user was not asked for an address in this walk, and the report carries none.
    EXPECT_TRUE(TestSupport::ReportEndpointServer::field(posts.first(), QStringLiteral("Email")).isEmpty());
    // No alert and no saved report: the user never hears of it.
    EXPECT_EQ(openWindow<QMessageBox>(), nullptr);
}
