// Photo plans in the application: the sources' qualifiers and the first site's keys, the photo
// selections, and the photo-plan assistant walked as a user does against the real daemon in
// user mode and the photo sites' stand-ins (the browser sign-in opened and approved by the test).
#include "app/Core/RVDaemonProxy.h"
#include "app/Views/Photos/RVPhotoPlanSetupPanelController.h"
#include "app/Core/RVConversionUtilities.h"
#include "app/Views/Photos/RVPhotoSourceTally.h"
#include "app/Views/Photos/RVPhotoSources.h"
#include "app/Views/Photos/RVSelectItemsForFlickrController.h"
#include "app/Views/Photos/RVSelectItemsForShutterflyController.h"
#include "app/Views/Setup/RVChangeSettingsController.h"
#include "app/Views/Setup/RVItemsToBackupPanelController.h"
#include "app/Views/Setup/RVSelectionResources.h"
#include "kit/Filters/RVBackupFilterItem.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Filters/RVFileNameFilter.h"
#include "kit/Filters/RVFiltersFactory.h"
#include "kit/Filters/RVGroupFilter.h"
#include "kit/Filters/RViPhotoFilter.h"
#include "kit/Utils/RVHTTPTransfer.h"
#include "kit/devices/RVDevicesFactory.h"
#include "tests/app/support/AppDaemon.h"
#include "tests/app/support/HeldCheckController.h"
#include "tests/support/BusTestSupport.h"
#include "tests/support/PhotoPeer.h"
#include "tests/support/ReportEndpointServer.h"
#include "tests/support/WidgetTestFiles.h"
#include "uikit/RVDeviceSettingsProtocol.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using BusTestSupport::waitUntil;
using TestSupport::PhotoPeer;

namespace {

QString write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
}

RVBackupFilterPtr folderSource(const QString &folder)
{
    auto filter = RVDirectoryFilter::directoryFilterWithDirectory(folder);
    filter->setName(QFileInfo(folder).fileName());
    filter->setIsInclusion(true);
    return filter;
}

TEST(PhotoSources, EverySourceIsWrappedWithThePictureQualifierOfItsSite)
{
    // The pieces meet without a space: "or(".
    EXPECT_TRUE(RVPhotoSources::flickrQualifierFormat().contains(QStringLiteral("or(node.name")));
    TestSupport::TemporaryFolder folder;
    const QString photos = folder.filePath(QStringLiteral("Photos"));
    const RVBackupFilterArray groups = RVPhotoSources::wrapSources(
        {folderSource(photos), folderSource(folder.filePath(QStringLiteral("More")))}, RVPhotoSources::flickrQualifierFormat());
    ASSERT_EQ(groups.size(), 2u);
    for (const RVBackupFilterPtr &group : groups) {
        auto g = std::dynamic_pointer_cast<RVGroupFilter>(group);
        ASSERT_TRUE(g);
        EXPECT_TRUE(g->isAndFilter());
        EXPECT_TRUE(g->isInclusion());
        ASSERT_EQ(g->children().size(), 2u);
        EXPECT_EQ(g->name(), g->children()[0]->name());
    }
    EXPECT_EQ(groups[0]->children()[1], groups[1]->children()[1]);   // one qualifier for the call
    const auto shutterfly = RVPhotoSources::wrapSources({folderSource(photos)}, RVPhotoSources::shutterflyQualifierFormat());
    const struct {
        const char *name;
        bool flickr, shutterfly;
    } cases[] = {
        {"a.jpg", true, true}, {"b.JPG", true, true}, {"c.jpeg", true, true}, {"d.png", true, false},
        {"e.GIF", true, false}, {"f.tif", true, false}, {"g.tiff", true, false}, {"h.CR2", false, false},
        {"noextension", false, false}, {"jpg", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RVBackupFilterItem item = RVBackupFilterItem::fileItem(photos, QString::fromLatin1(c.name), 10);
        EXPECT_EQ(groups[0]->acceptsItem(item) == RVFilterInclude, c.flickr);
        EXPECT_EQ(shutterfly[0]->acceptsItem(item) == RVFilterInclude, c.shutterfly);
    }
    // A picture outside the source is not taken.
    EXPECT_NE(groups[0]->acceptsItem(RVBackupFilterItem::fileItem(folder.path(), QStringLiteral("x.jpg"), 1)), RVFilterInclude);

    const RVDictionary keys = RVPhotoSources::flickrSettingsForInclusions(groups);
    EXPECT_FALSE(keys.value(QStringLiteral("flickriPhotoSmartpickSelected")).toBool());
    EXPECT_FALSE(keys.contains(QStringLiteral("flickriPhotoAlbumIds")));
    EXPECT_EQ(keys.value(QStringLiteral("flickrFolders")).toList().size(), 2);
}

TEST(PhotoSourceTally, CountsThePicturesASourceWouldSendWithoutFollowingLinks)
{
    TestSupport::TemporaryFolder folder;
    const QString photos = folder.filePath(QStringLiteral("Photos"));
    write(photos + QStringLiteral("/a.jpg"), QByteArray(1000, 'a'));
    write(photos + QStringLiteral("/deep/b.PNG"), QByteArray(500, 'b'));
    write(photos + QStringLiteral("/raw.cr2"), QByteArray(9000, 'r'));
    write(folder.filePath(QStringLiteral("outside/c.jpg")), QByteArray(7000, 'c'));
    ::symlink(QFile::encodeName(folder.filePath(QStringLiteral("outside"))).constData(),
              QFile::encodeName(photos + QStringLiteral("/link")).constData());
    ::symlink(QFile::encodeName(folder.filePath(QStringLiteral("outside/c.jpg"))).constData(),
              QFile::encodeName(photos + QStringLiteral("/linked.jpg")).constData());
    const auto groups = RVPhotoSources::wrapSources({folderSource(photos)}, RVPhotoSources::flickrQualifierFormat());
    std::atomic<bool> stop{false};
    const RVPhotoSourceTally::Count count = RVPhotoSourceTally::countGroup(groups[0], stop);
    EXPECT_TRUE(count.done);
    EXPECT_EQ(count.files, 2);
    EXPECT_EQ(count.bytes, 1500);

    // In the background, reused for the same form, stopped on request.
    RVPhotoSourceTally tally;
    tally.setInclusions(groups);
    ASSERT_TRUE(waitUntil([&] { return tally.countFor(groups[0]).done; }, 20000));
    EXPECT_EQ(tally.countFor(groups[0]).files, 2);
    tally.setInclusions(groups);
    EXPECT_TRUE(tally.countFor(groups[0]).done);   // nothing counted again
    stop = true;
    EXPECT_FALSE(RVPhotoSourceTally::countGroup(groups[0], stop).done);
}

// The library row of the first site's selection: counted in the background (the row shows "…"
// until the count comes back through the event loop), each picture the plan would send once (a
// file in two albums counted once; a movie, a key naming no photo and a file an album lists as a
// movie left out), and a form counted before shown at once when the user comes back to it.
TEST(PhotoSourceTally, TheLibraryRowCountsItsAlbumsPicturesOnceInTheBackgroundAndKeepsEachForm)
{
    RVSelectionResources::setResourceFolder(QStringLiteral(RAVLO_SOURCE_DIR "/app/Resources"));
    TestSupport::TemporaryFolder root;
    const QString library = root.filePath(QStringLiteral("Pictures/Library"));
    QFile fixture(TestSupport::fixturePath(QStringLiteral("iphoto/AlbumData.xml")));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    write(library + QStringLiteral("/AlbumData.xml"),
          QString::fromUtf8(fixture.readAll()).replace(QStringLiteral("/photos/Library"), library).toUtf8());
    // The albums: Library (all five keys), Trips (a, B, the movie, a key naming no photo) and
    // Family (same.jpg as a movie first, then as a picture).
    write(library + QStringLiteral("/Originals/2008/a.jpg"), QByteArray(1000, 'a'));
    write(library + QStringLiteral("/Originals/2008/B.jpg"), QByteArray(2000, 'b'));
    write(library + QStringLiteral("/Originals/2008/clip.mov"), QByteArray(50000, 'm'));
    write(library + QStringLiteral("/Originals/2009/same.jpg"), QByteArray(4000, 's'));
    const RVDictionary dict{{QStringLiteral("classId"), RViPhotoFilter::classId()},
                            {QStringLiteral("instanceId"), QStringLiteral("LIB")},
                            {QStringLiteral("name"), QStringLiteral("Photo Library")},
                            {QStringLiteral("isActive"), true},
                            {QStringLiteral("isInclusion"), true},
                            {QStringLiteral("iPhotoRootDirectory"), root.path()},
                            {QStringLiteral("iPhotoAlbumsDataRelPath"), QStringLiteral("Pictures/Library/AlbumData.xml")}};
    auto source = std::dynamic_pointer_cast<RViPhotoFilter>(RVFiltersFactory::sharedInstance().instanceFromDictionary(dict));
    ASSERT_TRUE(source);
    source->setOwner(::getuid(), ::getgid());
    QStringList albums;
    for (const RVBackupFilterPtr &album : source->children()) {
        albums.append(album->name());
        album->setIsActive(true);
    }
    ASSERT_EQ(albums, (QStringList{QStringLiteral("Library"), QStringLiteral("Trips"), QStringLiteral("Family")}));

    RVSelectItemsForFlickrController flickr;
    QWidget window;
    flickr.selectItemsToBackupView()->setParent(&window);
    flickr.itemsToBackupWillCloseWithChanges(true, {source});
    const int files = RVSelectPhotoSourcesController::FilesColumn;
    const int size = RVSelectPhotoSourcesController::TotalSizeColumn;
    const auto row = [&] { return flickr.outline()->topLevelItem(0); };
    ASSERT_NE(row(), nullptr);
    EXPECT_EQ(row()->text(files), QStringLiteral("\u2026"));   // not counted on this thread
    EXPECT_EQ(flickr.scanningState(), 1);
    ASSERT_TRUE(waitUntil([&] { return row()->text(files) != QStringLiteral("\u2026"); }, 20000));
    EXPECT_EQ(row()->text(files), QStringLiteral("3"));
    EXPECT_EQ(row()->text(size), RVConversionUtilities::dataSizeToString(7000));
    EXPECT_EQ(flickr.scanningState(), 2);

    // Library off: a new form, counted anew. (A change of a box fills the outline again.)
    const auto libraryAlbum = [&]() -> QTreeWidgetItem * {
        for (int i = 0; row() && i < row()->childCount(); ++i)
            if (row()->child(i)->text(RVSelectPhotoSourcesController::BackupItemColumn) == QStringLiteral("Library"))
                return row()->child(i);
        return nullptr;
    };
    ASSERT_NE(libraryAlbum(), nullptr);
    libraryAlbum()->setCheckState(RVSelectPhotoSourcesController::IncludeColumn, Qt::Unchecked);
    EXPECT_EQ(row()->text(files), QStringLiteral("\u2026"));
    ASSERT_TRUE(waitUntil([&] { return row()->text(files) == QStringLiteral("2"); }, 20000)) << row()->text(files).toStdString();
    EXPECT_EQ(row()->text(size), RVConversionUtilities::dataSizeToString(3000));

    // Library on again: the first count is shown at once, nothing counted again.
    ASSERT_NE(libraryAlbum(), nullptr);
    libraryAlbum()->setCheckState(RVSelectPhotoSourcesController::IncludeColumn, Qt::Checked);
    EXPECT_EQ(row()->text(files), QStringLiteral("3"));
    EXPECT_EQ(flickr.scanningState(), 2);
}

TEST(PhotoSelections, TheFirstSitesPartsFollowTheCheckRulesAndTheSecondStartsWithItsPicks)
{
    RVSelectionResources::setResourceFolder(QStringLiteral(RAVLO_SOURCE_DIR "/app/Resources"));
    RVSelectItemsForShutterflyController shutterfly;
    QWidget *view = shutterfly.selectItemsToBackupView();
    ASSERT_EQ(shutterfly.inclusions().size(), 1u);   // the inclusion of "ShutterflySmartPicks"
    EXPECT_TRUE(shutterfly.inclusions()[0]->isActive());
    EXPECT_EQ(shutterfly.outline()->topLevelItem(0)->childCount(), 0);
    shutterfly.outline()->setCurrentItem(shutterfly.outline()->topLevelItem(0));
    EXPECT_TRUE(shutterfly.removeButton()->isEnabled());
    shutterfly.onRemoveSelectedItem();
    EXPECT_TRUE(shutterfly.inclusions().empty());
    EXPECT_EQ(shutterfly.scanningState(), 0);
    delete view;

    // A source with two parts: the last active part cannot be switched off (alert), a part
    // switched on switches its source on.
    RVSelectItemsForFlickrController flickr;
    QWidget window;
    flickr.selectItemsToBackupView()->setParent(&window);
    auto source = RVGroupFilter::groupFilterWithChildren(
        {RVFileNameFilter::fileNameFilter(), RVFileNameFilter::fileNameFilter()});
    source->setName(QStringLiteral("Parts"));
    flickr.itemsToBackupWillCloseWithChanges(true, {source});
    ASSERT_EQ(flickr.inclusions().size(), 1u);
    const RVBackupFilterArray parts = source->children();
    ASSERT_EQ(flickr.outline()->topLevelItem(0)->childCount(), 2);
    EXPECT_TRUE(flickr.uncheckFilterItem(parts[0]));
    EXPECT_FALSE(parts[0]->isActive());
    EXPECT_FALSE(flickr.uncheckFilterItem(parts[1]));   // the last one
    EXPECT_TRUE(parts[1]->isActive());
    const auto alerts = window.findChildren<QMessageBox *>(QStringLiteral("RVAlertSheet"));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0]->text(), QStringLiteral("You must have at least one file type selected!"));
    flickr.checkFilterItem(parts[0]);
    EXPECT_TRUE(parts[0]->isActive() && source->isActive());
    // Parts rows can be switched, the source row only removed.
    EXPECT_TRUE(flickr.outline()->topLevelItem(0)->child(0)->flags() & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(flickr.outline()->topLevelItem(0)->flags() & Qt::ItemIsUserCheckable);
    flickr.outline()->setCurrentItem(flickr.outline()->topLevelItem(0)->child(0));
    EXPECT_FALSE(flickr.removeButton()->isEnabled());
}

// ---- the assistant end to end

class BrowserRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

class PhotoPlanAssistant : public ::testing::Test {
protected:
    void SetUp() override
    {
        RVSelectionResources::setResourceFolder(QStringLiteral(RAVLO_SOURCE_DIR "/app/Resources"));
        RVDaemonProxy::sharedInstance().setReconnectInterval(200);
        AppTest::session().killDaemon();
        // The link notices the last case's daemon gone before this case's assistant opens
        // (else the late notice closes it).
        EXPECT_TRUE(waitUntil([] { return !RVDaemonProxy::sharedInstance().isConnected(); }, 20000));
        QDir(AppTest::session().root()).removeRecursively();
        static RVDevicesFactory *factory = [] {
            static TestSupport::TemporaryFolder plugins;
            EXPECT_TRUE(WidgetTestFiles::copyTree(QStringLiteral(RAVLO_BINARY_DIR "/lib/ravlo/Plugins"), plugins.filePath(QStringLiteral("Plugins"))));
            return new RVDevicesFactory(plugins.filePath(QStringLiteral("Plugins")));
        }();
        RVPhotoPlanSetupPanelController::setDevicesFactory(factory);
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");
    }

    void TearDown() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        delete m_assistant.data();
        AppTest::session().killDaemon();
    }

    void startAll(PhotoPeer::Service service)
    {
        m_peer = std::make_unique<PhotoPeer>(service, m_folder.filePath(QStringLiteral("peer")));
        ASSERT_EQ(m_peer->start(), QString());
        ASSERT_TRUE(m_peer->writeSettings(AppTest::session().root() + QStringLiteral("/etc/ravlo")));
        ASSERT_EQ(AppTest::session().startDaemon(), QString());
        ASSERT_TRUE(waitUntil([] { return RVDaemonProxy::sharedInstance().isConnected(); }, 20000));
        m_assistant = new RVPhotoPlanSetupPanelController;
        m_assistant->show();
    }

    QString photos()
    {
        const QString folder = m_folder.filePath(QStringLiteral("Photos"));
        write(folder + QStringLiteral("/a.jpg"), "jpeg bytes");
        write(folder + QStringLiteral("/b.PNG"), "png bytes");
        write(folder + QStringLiteral("/c.cr2"), "raw bytes");
        return folder;
    }

    bool approve(const QUrl &link) const
    {
        RVHTTPTransfer::Options options;
        options.caFile = m_peer->caFile();
        const auto answer = RVHTTPTransfer::get(link.toString(), options);
        return answer.transferred && answer.status == 200;
    }

    bool query(const char *method) const
    {
        bool answer = false;
        QMetaObject::invokeMethod(dynamic_cast<QObject *>(m_assistant->selectedController()), method, Qt::DirectConnection,
                                  Q_RETURN_ARG(bool, answer));
        return answer;
    }

    // Name and Done; the daemon's plan.
    RVDictionary finish(const QString &name)
    {
        // The name page's own field: the account fields of the destination page are there too.
        auto *page = m_assistant->findChild<QWidget *>(QStringLiteral("backupPlanName"));
        EXPECT_NE(page, nullptr);
        if (auto *field = page ? page->findChild<QLineEdit *>() : nullptr)
            field->setText(name);
        m_assistant->onContinue();
        EXPECT_EQ(m_assistant->currentPage(), QStringLiteral("congratulations")) << m_assistant->lastAlert().toStdString();
        EXPECT_EQ(m_assistant->continueTitle(), QStringLiteral("Done"));
        auto *sendReport = m_assistant->findChild<QCheckBox *>(QStringLiteral("sendConfigInfoCheckBox"));
        EXPECT_TRUE(sendReport && !sendReport->isChecked()) << "the report box is off when the assistant opens";
        if (sendReport)
            sendReport->setChecked(true); // the user asks for the report
        bool accepted = false;
        QString planId;
        RVPhotoPlanSetupPanelController *assistant = m_assistant;
        QObject::connect(m_assistant, &RVPhotoPlanSetupPanelController::planAdded, [&, assistant](bool ok) {
            accepted = ok;
            planId = assistant->addedPlanId();
        });
        m_assistant->onContinue();
        waitUntil([&] { return accepted; }, 30000);
        EXPECT_TRUE(accepted);
        EXPECT_TRUE(waitUntil([&] { return m_assistant.isNull(); }, 5000));   // it closes once the plan is added
        return RVDaemonProxy::sharedInstance().backupPlanInfoForId(planId);
    }

    TestSupport::TemporaryFolder m_folder;
    std::unique_ptr<PhotoPeer> m_peer;
    BrowserRecorder m_browser;
    QPointer<RVPhotoPlanSetupPanelController> m_assistant;
};

TEST_F(PhotoPlanAssistant, APlanOnTheFirstSiteIsAuthorizedInTheBrowserAndPostsItsPhotos)
{
    startAll(PhotoPeer::Service::Flickr);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(m_assistant->offeredDeviceClassIds(),
              (QStringList{RVPhotoPlanSetupPanelController::kFlickrClassId, RVPhotoPlanSetupPanelController::kShutterflyClassId}));
    EXPECT_FALSE(m_assistant->backEnabled());
    m_assistant->onContinue();
    ASSERT_EQ(m_assistant->currentPage(), QStringLiteral("destinationSelection"));
    m_assistant->onContinue();   // nothing chosen
    EXPECT_EQ(m_assistant->lastAlert(), QStringLiteral("No backup destination selected"));
    ASSERT_TRUE(m_assistant->selectDevice(RVPhotoPlanSetupPanelController::kFlickrClassId));
    EXPECT_FALSE(m_assistant->continueEnabled());   // not authorized yet
    auto *authorize = m_assistant->findChild<QPushButton *>(QStringLiteral("authorizeButton"));
    ASSERT_NE(authorize, nullptr);
    authorize->click();
    EXPECT_TRUE(m_assistant->authorizationTimerRunning());
    ASSERT_TRUE(waitUntil([&] { return !m_browser.opened.isEmpty(); }, 20000));
    ASSERT_TRUE(approve(m_browser.opened.last()));
    // The poll finds the grant within a few ticks and gives Continue back.
    ASSERT_TRUE(waitUntil([&] { return m_assistant->continueEnabled(); }, 20000));
    EXPECT_FALSE(m_assistant->authorizationTimerRunning());
    m_assistant->onContinue();   // the account is read: properties
    ASSERT_TRUE(waitUntil([&] { return query("propertiesTabSelected"); }, 20000));
    m_assistant->onContinue();   // the destination is checked by the daemon
    ASSERT_TRUE(waitUntil([&] { return m_assistant->currentPage() == QLatin1String("filesSelection"); }, 60000))
        << m_assistant->lastAlert().toStdString();
    // The items sheet comes up once, by itself; its answer wraps the sources.
    ASSERT_TRUE(waitUntil([&] { return m_assistant->findChild<RVItemsToBackupPanelController *>() != nullptr; }, 5000));
    m_assistant->findChild<RVItemsToBackupPanelController *>()->onCancel();
    m_assistant->onContinue();   // no sources yet
    EXPECT_EQ(m_assistant->lastAlert(), QStringLiteral("No photos selected"));
    m_assistant->itemsToBackupWillCloseWithChanges(true, {folderSource(photos())});
    m_assistant->onContinue();
    ASSERT_EQ(m_assistant->currentPage(), QStringLiteral("backupPlanName"));

    const RVDictionary plan = finish(QStringLiteral("Holiday"));
    const RVDictionary device = PlistValue::toDictionary(plan.value(QStringLiteral("DeviceInfo")));
    EXPECT_EQ(device.value(QStringLiteral("flickrPhotosetName")).toString(), QStringLiteral("Holiday"));
    EXPECT_EQ(device.value(QStringLiteral("flickrToken")).toString(), QStringLiteral("****"));   // masked to clients
    // The photos (not the raw file) reach the site.
    ASSERT_TRUE(waitUntil([&] { return m_peer->livePhotos().size() == 2; }, 90000)) << m_peer->livePhotos().size();
}

TEST_F(PhotoPlanAssistant, ASiteCheckThatHangsLeavesTheWindowFreeAndALateAnswerIsDropped)
{
    startAll(PhotoPeer::Service::Shutterfly);
    if (HasFatalFailure())
        return;
    HeldCheckController held(m_folder.path());
    m_assistant->onContinue();
    ASSERT_TRUE(m_assistant->setControllerForDevice(RVPhotoPlanSetupPanelController::kShutterflyClassId, &held));
    ASSERT_TRUE(m_assistant->selectDevice(RVPhotoPlanSetupPanelController::kShutterflyClassId));

    // Continue starts the check; the window goes on running and a second press asks nothing more.
    m_assistant->onContinue();
    EXPECT_EQ(held.asked, 1);
    bool ticked = false;
    QTimer::singleShot(20, [&] { ticked = true; });
    EXPECT_TRUE(waitUntil([&] { return ticked; }, 5000));
    EXPECT_FALSE(m_assistant->continueEnabled());
    m_assistant->onContinue();
    EXPECT_EQ(held.asked, 1);
    EXPECT_EQ(m_assistant->currentPage(), QStringLiteral("destinationSelection"));

    // Refused: the page stays and Continue is given back.
    held.pending(false);
    EXPECT_EQ(m_assistant->currentPage(), QStringLiteral("destinationSelection"));
    EXPECT_TRUE(m_assistant->continueEnabled());

    // Back while a check hangs: its late answer changes nothing.
    m_assistant->onContinue();
    ASSERT_EQ(held.asked, 2);
    m_assistant->onBack();
    ASSERT_EQ(m_assistant->currentPage(), QStringLiteral("welcome"));
    held.pending(true);
    EXPECT_EQ(m_assistant->currentPage(), QStringLiteral("welcome"));
    EXPECT_TRUE(m_assistant->continueEnabled());

    // Accepted: the daemon is asked about the destination next (it answers one way or the other).
    m_assistant->onContinue();
    m_assistant->onContinue();
    ASSERT_EQ(held.asked, 3);
    held.pending(true);
    EXPECT_TRUE(waitUntil([&] { return m_assistant->currentPage() == QLatin1String("filesSelection")
                                       || m_assistant->lastAlert() == QLatin1String("Unable to connect to device"); },
                          60000));

    // Closed while a check hangs: the late answer finds nobody.
    if (m_assistant->currentPage() == QLatin1String("filesSelection"))
        m_assistant->onBack();
    ASSERT_EQ(m_assistant->currentPage(), QStringLiteral("destinationSelection"));
    m_assistant->onContinue();
    ASSERT_EQ(held.asked, 4);
    m_assistant->close();
    BusTestSupport::spin(50);
    held.pending(true);
    BusTestSupport::spin(50);
    EXPECT_TRUE(m_assistant.isNull() || !m_assistant->isVisible());
}

TEST_F(PhotoPlanAssistant, APlanOnTheSecondSiteTakesTheAccountAndItsJpegSources)
{
    startAll(PhotoPeer::Service::Shutterfly);
    if (HasFatalFailure())
        return;
    m_assistant->onContinue();
    ASSERT_TRUE(m_assistant->selectDevice(RVPhotoPlanSetupPanelController::kShutterflyClassId));
    EXPECT_TRUE(m_assistant->continueEnabled());
    m_assistant->onContinue();   // no account entered: the plug-in's alert, stays
    EXPECT_EQ(m_assistant->currentPage(), QStringLiteral("destinationSelection"));
    m_assistant->findChild<QLineEdit *>(QStringLiteral("email"))->setText(QLatin1String(PhotoPeer::kEmail));
    m_assistant->findChild<QLineEdit *>(QStringLiteral("password"))->setText(QString::fromUtf8(PhotoPeer::kPassword));
    m_assistant->onContinue();
    ASSERT_TRUE(waitUntil([&] { return m_assistant->currentPage() == QLatin1String("filesSelection"); }, 60000))
        << m_assistant->lastAlert().toStdString();
    EXPECT_EQ(m_assistant->shutterflySelection()->inclusions().size(), 1u);   // its smart pick
    m_assistant->shutterflySelection()->itemsToBackupWillCloseWithChanges(true, {folderSource(photos())});
    m_assistant->onContinue();
    // With a report address set, the new plan's configuration report is posted, its account left out.
    TestSupport::ReportEndpointServer reports(m_folder.filePath(QStringLiteral("peer/ca")));
    const QString reportUrl = reports.start("success");
    ASSERT_FALSE(reportUrl.isEmpty());
    qputenv("RAVLO_REPORT_URL", reportUrl.toUtf8());
    const RVDictionary plan = finish(QStringLiteral("Prints"));
    ASSERT_TRUE(waitUntil([&] { return !reports.posts().isEmpty(); }, 30000));
    ASSERT_EQ(reports.posts().size(), 1);
    const QByteArray post = reports.posts().first();
    const QString report = TestSupport::ReportEndpointServer::field(post, QStringLiteral("Extra"));
    EXPECT_TRUE(report.contains(QStringLiteral("Prints")));
    EXPECT_TRUE(report.contains(RVPhotoPlanSetupPanelController::kShutterflyClassId));
    // The account's password is masked (its e-mail address is the stand-in's, which is also
    // the mask's own placeholder, so it tells nothing here).
    const QString password = QString::fromUtf8(PhotoPeer::kPassword);
    EXPECT_FALSE(report.contains(password));
    EXPECT_FALSE(post.contains(QUrl::toPercentEncoding(password)));
    EXPECT_TRUE(report.contains(QStringLiteral("password = \"****\"")));
    reports.stop();
    const RVDictionary device = PlistValue::toDictionary(plan.value(QStringLiteral("DeviceInfo")));
    EXPECT_EQ(device.value(QStringLiteral("classId")).toString(), RVPhotoPlanSetupPanelController::kShutterflyClassId);
    // The account as entered (nothing typed on later pages lands in it), the password masked.
    EXPECT_EQ(device.value(QStringLiteral("email")).toString(), QLatin1String(PhotoPeer::kEmail));
    EXPECT_EQ(device.value(QStringLiteral("password")).toString(), QStringLiteral("****"));
    // The daemon holds the plan with the wrapped source (JPEG files of the folder only).
    const RVArray inclusions = PlistValue::toArray(plan.value(QStringLiteral("InclusionFilters")));
    ASSERT_EQ(inclusions.size(), 1);
    EXPECT_TRUE(PlistValue::toDictionary(inclusions[0]).value(QStringLiteral("isAndFilter")).toBool());
    // Only the JPEG file reaches the site, into the album named after the plan.
    const auto daemonLog = [] {
        QFile log(AppTest::session().root() + QStringLiteral("/var/log/ravlo/Ravlod.log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll().right(6000).toStdString() : std::string();
    };
    ASSERT_TRUE(waitUntil([&] { return m_peer->livePhotos().size() == 1; }, 90000))
        << QJsonDocument(m_peer->state()).toJson(QJsonDocument::Compact).toStdString() << "\n--- daemon log\n" << daemonLog();
    const QJsonObject photo = m_peer->livePhotos().begin().value().toObject();
    EXPECT_EQ(photo.value(QStringLiteral("filename")).toString(), QStringLiteral("a.jpg"));
    EXPECT_EQ(photo.value(QStringLiteral("album")).toString(), QStringLiteral("Prints"));
}

} // namespace

#include "PhotoPlans_test.moc"

TEST_F(PhotoPlanAssistant, TheChangeSheetOfAFirstSitePlanWaitsForTheGrantThenCompletesAndCloses)
{
    // A plan whose token is gone: its change sheet leads through the sign-in again.
    m_peer = std::make_unique<PhotoPeer>(PhotoPeer::Service::Flickr, m_folder.filePath(QStringLiteral("peer")));
    ASSERT_EQ(m_peer->start(), QString());
    ASSERT_TRUE(m_peer->writeSettings(AppTest::session().root() + QStringLiteral("/etc/ravlo")));
    const RVDictionary device{{QStringLiteral("classId"), RVChangeSettingsController::flickrClassId()},
                              {QStringLiteral("instanceId"), QStringLiteral("5C1D2E3F-0000-4000-8000-0000000000F1")},
                              {QStringLiteral("flickrToken"), QString()}};
    QWidget parent;
    parent.show();
    int answers = 0;
    RVDictionary answered;
    auto *sheet = RVChangeSettingsController::changeSettingsForBackupPlan(
        {{QStringLiteral("Name"), QStringLiteral("Photos")}, {QStringLiteral("DeviceInfo"), device}}, &parent,
        [&](bool changes, const RVDictionary &d) {
            ++answers;
            if (changes)
                answered = d;
        });
    QPointer<RVChangeSettingsController> alive(sheet);
    ASSERT_TRUE(sheet->changeController());
    EXPECT_EQ(sheet->doneButton()->text(), QStringLiteral("Next"));
    EXPECT_FALSE(sheet->doneButton()->isEnabled());
    EXPECT_TRUE(sheet->authorizationTimerRunning());

    auto *authorize = sheet->findChild<QPushButton *>(QStringLiteral("authorizeButton"));
    ASSERT_NE(authorize, nullptr);
    authorize->click();
    ASSERT_TRUE(waitUntil([&] { return !m_browser.opened.isEmpty(); }, 20000));
    EXPECT_FALSE(sheet->doneButton()->isEnabled()); // not granted yet
    ASSERT_TRUE(approve(m_browser.opened.last()));
    // The poll finds the grant within a few ticks and gives the button back.
    ASSERT_TRUE(waitUntil([&] { return sheet->doneButton()->isEnabled(); }, 20000));
    EXPECT_FALSE(sheet->authorizationTimerRunning());
    EXPECT_EQ(sheet->doneButton()->text(), QStringLiteral("Next"));

    // The first press completes the authorization only; the sheet stays.
    sheet->onDone();
    ASSERT_TRUE(waitUntil([&] { return sheet->doneButton()->text() == QLatin1String("Done") && sheet->doneButton()->isEnabled(); },
                          20000));
    EXPECT_EQ(answers, 0);
    // The second checks, merges and closes with the new token.
    sheet->onDone();
    ASSERT_TRUE(waitUntil([&] { return answers == 1; }, 10000));
    const QString token = answered.value(QStringLiteral("flickrToken")).toString();
    EXPECT_TRUE(token.startsWith(QStringLiteral("token-"))) << qPrintable(token); // the site's new grant
    EXPECT_EQ(answered.value(QStringLiteral("instanceId")).toString(), device.value(QStringLiteral("instanceId")).toString());
    EXPECT_TRUE(waitUntil([&] { return alive.isNull() || !alive->isVisible(); }, 5000));
}
