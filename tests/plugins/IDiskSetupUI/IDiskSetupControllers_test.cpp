// The online-disk set-up controllers: their settings, their checks with alerts, the account check
// that never holds up the window, and the folder browser over a real listing.
#include "IDiskSetupFixture.h"

#include "RViDiskReattachController.h"
#include "RViDiskSetupUIObject.h"
#include "kit/devices/RVDevicesFactory.h"

using namespace IDiskSetupTest;

TEST_F(IDiskSetupFixture, SettingsComeBackAndChecksAlertInOrder)
{
    // make() also passes a userDomain, which the controller must drop. That is what the check for
    // its absence below relies on.
    auto add = make<RViDiskAddController>(m_server.password());
    add->setDestinationPath(QStringLiteral("/Backups"));
    RVDictionary settings = add->deviceSettings();
    EXPECT_EQ(settings.value(QStringLiteral("host")).toString(), m_server.address());
    EXPECT_EQ(settings.value(QStringLiteral("userName")).toString(), m_server.user());
    EXPECT_EQ(settings.value(QStringLiteral("applicationID")).toString(), QStringLiteral("Rvlo"));
    EXPECT_EQ(settings.value(QStringLiteral("applicationName")).toString(), QStringLiteral("Sorvane"));
    EXPECT_TRUE(settings.value(QStringLiteral("doNotUseRavloPathComponent")).toBool());
    EXPECT_FALSE(settings.contains(QStringLiteral("userDomain")));
    RViDiskChangeController change(strings());
    change.setDeviceSettings(settings);
    // The flag was in the dictionary just handed over, so the change controller has to leave it
    // out of its own answer; only the add controller supplies it.
    EXPECT_FALSE(change.deviceSettings().contains(QStringLiteral("doNotUseRavloPathComponent")));
    EXPECT_EQ(change.destinationPath(), QStringLiteral("/Backups"));

    // Typing into the view reaches the settings.
    auto *member = add->settingsView()->findChild<QLineEdit *>(QStringLiteral("memberName"));
    // Without the clearing, the keys would be added to the account name that make() filled in.
    member->clear();
    QTest::keyClicks(member, QStringLiteral("typed"));
    EXPECT_EQ(add->deviceSettings().value(QStringLiteral("userName")).toString(), QStringLiteral("typed"));

    // One row of the table: a change applied to a freshly filled controller, and the start of the
    // alert it must cause.
    struct Case {
        const char *what;
        std::function<void(RViDiskAddController &)> change;
        const char *alert; // null: accepted
    };
    // The row "valid" changes nothing, so the account from make() and the default folder must pass
    // as they are. The version limit is tried at its edge: 20 is accepted, 21 and 0 are refused,
    // and 99 does not matter while keepUpVersions is 0. That last row passes a dictionary without
    // a host and still expects acceptance, so setDeviceSettings must leave fields alone whose keys
    // are absent.
    const Case cases[] = {
        {"valid", [](RViDiskAddController &) {}, nullptr},
        {"versions 0", [](RViDiskAddController &c) { c.setDeviceSettings({{QStringLiteral("keepUpVersions"), 1}, {QStringLiteral("numberOfVersions"), 0}}); }, "Invalid versions."},
        {"versions 21", [](RViDiskAddController &c) { c.setDeviceSettings({{QStringLiteral("keepUpVersions"), 1}, {QStringLiteral("numberOfVersions"), 21}}); }, "Invalid versions."},
        {"versions 20", [](RViDiskAddController &c) { c.setVersions(true, 20); }, nullptr},
        {"versions off", [](RViDiskAddController &c) { c.setDeviceSettings({{QStringLiteral("keepUpVersions"), 0}, {QStringLiteral("numberOfVersions"), 99}}); }, nullptr},
        {"no server", [](RViDiskAddController &c) { c.setServerAddress(QString()); }, "Invalid server address."},
        {"plain http", [](RViDiskAddController &c) { c.setServerAddress(QStringLiteral("http://dav.example.org")); }, "Invalid server address."},
        {"credentials in the address", [](RViDiskAddController &c) { c.setServerAddress(QStringLiteral("me:pw@dav.example.org")); }, "Invalid server address."},
        {"no account", [](RViDiskAddController &c) { c.setMemberName(QStringLiteral("  ")); }, "Invalid account name."},
        {"no folder", [](RViDiskAddController &c) { c.setDestinationPath(QString()); }, "Invalid destination path"},
        {"climbing folder", [](RViDiskAddController &c) { c.setDestinationPath(QStringLiteral("/a/../b")); }, "Invalid destination path"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new controller for each row, so that no row inherits the broken field of the one
        // before.
        auto controller = make<RViDiskAddController>(m_server.password());
        c.change(*controller);
        EXPECT_EQ(controller->validateSettings(), c.alert == nullptr);
        // Reading the alert also removes it. All views share the fixture's window, where a box
        // left open would be taken for the next row's alert. It can be read here only because
        // validateSettings returns while the alert is still up.
        const QString alert = takeAlert(controller->settingsView());
        // Only the beginning is compared, because takeAlert appends "|" and the informative text
        // to the message.
        if (c.alert)
            EXPECT_TRUE(alert.startsWith(QString::fromUtf8(c.alert))) << alert.toStdString();
        else
            EXPECT_TRUE(alert.isEmpty()) << alert.toStdString();
    }
}

TEST_F(IDiskSetupFixture, TheAccountCheckNeverBlocksAndAWrongAccountIsSaid)
{
    // A server that takes its time: the window goes on living while the check runs.
    m_server.inject(R"({"method": "PROPFIND", "stall": 2})");
    auto add = make<RViDiskAddController>(QStringLiteral("wrong password"));
    QSignalSpy finished(add.get(), &RViDiskBaseController::accountCheckFinished);
    add->settingsView()->findChild<QPushButton *>(QStringLiteral("chooseFolder"))->click();
    EXPECT_TRUE(add->isValidating()) << "the click returned before the server answered";
    // The wait runs the event loop, through which the result of the check is delivered.
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(finished.first().first().toInt(), RViDiskSession::CredentialsInvalid);
    EXPECT_TRUE(takeAlert(add->settingsView()).startsWith(QStringLiteral("Name or password invalid.")));
    EXPECT_FALSE(add->browser());

    // A server that cannot be reached.
    add->setServerAddress(QStringLiteral("127.0.0.1:1"));
    add->onBackupFilesTo();
    // The spy still holds the first result, but wait() returns true only for a new emission, so
    // this is the second check.
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_TRUE(takeAlert(add->settingsView()).startsWith(QStringLiteral("Could not connect to server.")));

    // The change controller checks quietly: no alert, no browser, a status line.
    RViDiskChangeController change(strings());
    m_window.layout()->addWidget(change.settingsView());
    // The spy has to exist before the settings are set: for this controller setDeviceSettings
    // starts the check by itself, with no button pressed.
    QSignalSpy quiet(&change, &RViDiskBaseController::accountCheckFinished);
    change.setDeviceSettings({{QStringLiteral("host"), m_server.address()}, {QStringLiteral("userName"), m_server.user()},
                              {QStringLiteral("password"), QStringLiteral("wrong")}});
    ASSERT_TRUE(quiet.wait(20000));
    EXPECT_TRUE(takeAlert(change.settingsView()).isEmpty());
    EXPECT_EQ(change.settingsView()->findChild<QLabel *>(QStringLiteral("statusLabel"))->text(),
              QStringLiteral("The account was not accepted."));
}

TEST_F(IDiskSetupFixture, TheBrowserListsLevelByLevelMakesFoldersAndAnswersTheChosenPath)
{
    auto add = make<RViDiskAddController>(m_server.password());
    QSignalSpy finished(add.get(), &RViDiskBaseController::accountCheckFinished);
    add->onBackupFilesTo();
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(finished.first().first().toInt(), RViDiskSession::CredentialsValid);
    RViDiskBrowserController *browser = add->browser();
    ASSERT_TRUE(browser);
    // The browser exists as soon as the check has succeeded, but its listing arrives later, so the
    // tree may be read only after isListed says so.
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->isListed(QStringLiteral("/")); }, 20000));
    QTreeWidgetItem *top = browser->tree()->topLevelItem(0);
    QStringList names;
    for (int i = 0; i < top->childCount(); ++i)
        names << top->child(i)->text(0);
    // SetUp also made ".hidden", which must be missing here. The file notes.txt is shown, but
    // disabled.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Backups"), QStringLiteral("Photos"), QStringLiteral("notes.txt")}))
        << "sorted, hidden names left out";
    EXPECT_FALSE(childNamed(top, QStringLiteral("notes.txt"))->flags() & Qt::ItemIsEnabled) << "files cannot be chosen";
    EXPECT_EQ(browser->selectedPath(), QStringLiteral("/"));

    // A folder opened for the first time is listed then, once.
    QTreeWidgetItem *backups = childNamed(top, QStringLiteral("Backups"));
    // SetUp put "Old plans" into this folder, so having no children shows that nothing was fetched
    // ahead of the opening.
    EXPECT_EQ(backups->childCount(), 0);
    backups->setExpanded(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->isListed(QStringLiteral("/Backups")); }, 20000));
    EXPECT_TRUE(childNamed(backups, QStringLiteral("Old plans")));

    // A new folder: a bad name keeps the panel open, a good one is made and selected.
    browser->tree()->setCurrentItem(backups);
    browser->onNewFolder();
    auto *panel = browser->findChild<RVNewFolderPanelController *>();
    ASSERT_TRUE(panel);
    // An empty name, the parent folder and a name with a separator: none of them names a single
    // new folder below the current one.
    for (const QString &bad : {QString(), QStringLiteral(".."), QStringLiteral("a/b")}) {
        panel->findChild<QLineEdit *>(QStringLiteral("folderName"))->setText(bad);
        panel->onCreate();
        EXPECT_TRUE(panel->isVisible()) << bad.toStdString();
    }
    // A space, a semicolon and a number sign need care in a URL: an unescaped "#" would cut the
    // path off there. The folder must carry the plain name both in the tree and on the server's
    // disk.
    panel->findChild<QLineEdit *>(QStringLiteral("folderName"))->setText(QStringLiteral("Mac; #1"));
    panel->onCreate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->selectedPath() == QStringLiteral("/Backups/Mac; #1"); }, 20000));
    EXPECT_TRUE(QFileInfo(m_server.rootFolder() + QStringLiteral("/Backups/Mac; #1")).isDir());

    // The browser is deleted some time after a choice. The QPointer turns null at that moment,
    // while the raw pointer must not be used once the wait below has ended.
    QPointer<RViDiskBrowserController> gone(browser);
    browser->onSelect();
    EXPECT_EQ(add->destinationPath(), QStringLiteral("/Backups/Mac; #1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 5000));

    // Cancelling keeps the folder chosen before.
    add->onBackupFilesTo();
    // Opening the browser again runs a new account check, so there is a new result to wait for and
    // a new browser to fetch.
    ASSERT_TRUE(finished.wait(20000));
    ASSERT_TRUE(add->browser());
    add->browser()->onCancel();
    EXPECT_EQ(add->destinationPath(), QStringLiteral("/Backups/Mac; #1"));
}

TEST_F(IDiskSetupFixture, TheBundleIsFoundThroughTheDevice)
{
    // Kept to the end of the process and never deleted, like a global without a destructor.
    static RVDevicesFactory *factory = new RVDevicesFactory(QStringLiteral(BUILT_PLUGINS_DIR));
    auto device = factory->instanceForDeviceClassId(QStringLiteral("BF932E9C-D2EA-4EBA-A@%)-15178A74F352"));
    ASSERT_TRUE(device);
    RVDeviceUIProtocol *ui = RVDeviceUIProtocol::fromObject(device->deviceUI().get());
    ASSERT_TRUE(ui);
    EXPECT_EQ(ui->deviceRank(), 4);
    EXPECT_EQ(ui->name(), QStringLiteral("Online Disk (WebDAV)"));
    EXPECT_FALSE(ui->deviceImage().isNull());
    // Asking twice must give the same controller, so callers share one object and its state.
    EXPECT_EQ(ui->newDeviceController(), ui->newDeviceController());
    EXPECT_NE(ui->changeDeviceController(), nullptr);
    EXPECT_NE(ui->reattachDeviceController(), nullptr);
}
