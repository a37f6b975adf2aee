// The second photo service's account entry, and both photo set-up bundles as the devices load
// them from their resources.
#include "PhotoSetupFixture.h"

#include "RVShutterflySettingsController.h"

#include "kit/devices/RVDevicesFactory.h"
#include "tests/support/WidgetTestFiles.h"
#include "uikit/RVDeviceUIProtocol.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

#include <sys/stat.h>

using namespace PhotoSetupTest;

namespace {

TEST(ShutterflySetup, TheAccountIsEnteredWithAMaskedPasswordAndChecked)
{
    RVShutterflySettingsController controller(shutterflyStrings());
    QWidget window;
    controller.settingsView()->setParent(&window);
    auto *email = controller.settingsView()->findChild<QLineEdit *>(QStringLiteral("email"));
    auto *password = controller.settingsView()->findChild<QLineEdit *>(QStringLiteral("password"));
    ASSERT_TRUE(email && password);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);

    // An address needs something before its at sign, and the password may not be empty. The one
    // valid row has blanks around the address and an ampersand, a space and a euro sign in the
    // password, to show what is tidied and what is kept.
    const struct {
        const char *email;
        const char *password;
        bool valid;
    } cases[] = {
        {"", "secret", false}, {"no-at-sign", "secret", false}, {"@example.com", "secret", false},
        {"ann@example.com", "", false}, {" ann@example.com ", "p&ss w\u20acrd", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.email);
        email->setText(QString::fromUtf8(c.email));
        password->setText(QString::fromUtf8(c.password));
        EXPECT_EQ(controller.validateSettings(), c.valid);
        // An alert must be there exactly when the entry is refused. Reading it also closes and
        // deletes it, so a row cannot pass or fail on the alert of the row before.
        EXPECT_EQ(takeAlert(controller.settingsView()).isEmpty(), c.valid);
    }
    const RVDictionary settings = controller.deviceSettings();
    EXPECT_EQ(settings.value(QStringLiteral("email")).toString(), QStringLiteral("ann@example.com"));
    EXPECT_EQ(settings.value(QStringLiteral("password")).toString(), QString::fromUtf8("p&ss w\u20acrd"));

    // A change sheet gets the daemon's masked password and hands it back unchanged.
    RVShutterflySettingsController change(shutterflyStrings());
    change.setDeviceSettings({{QStringLiteral("email"), QStringLiteral("ann@example.com")},
                              {QStringLiteral("password"), QStringLiteral("****")}});
    EXPECT_EQ(change.deviceSettings().value(QStringLiteral("password")).toString(), QStringLiteral("****"));
    EXPECT_EQ(change.settingsView()->findChild<QLineEdit *>(QStringLiteral("password"))->text(), QStringLiteral("****"));
}

// Goes through the path a device takes to its set-up pages: the factory makes the device from its
// class id, the device hands out a UI object, and that object gives the controllers.
TEST(PhotoSetupBundles, EachPhotoDeviceLoadsItsSetupUI)
{
    TestSupport::TemporaryFolder home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString plugins = home.filePath(QStringLiteral("Plugins"));
    // The factory is pointed at a copy of the built plug-ins inside the temporary home, so the
    // test works on that copy and not on the build folder.
    ASSERT_TRUE(WidgetTestFiles::copyTree(QStringLiteral(BUILT_PLUGINS_DIR), plugins));
    RVDevicesFactory factory(plugins);
    const struct {
        const char *classId;
        int rank;
        const char *name;
    } kinds[] = {
        {"D920133B-313A-4D0C-B48A-B72223F7C711", 6, "Flickr"},
        {"3D04586E-821F-4BA9-A55F-74A6CC2177D2", 7, "Shutterfly"},
    };
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.name);
        auto device = factory.instanceForDeviceClassId(QString::fromLatin1(kind.classId));
        ASSERT_TRUE(device);
        // The shared pointer has to stay in scope while `ui` is used, because `ui` is a plain
        // pointer taken from the object and does not keep it alive.
        const std::shared_ptr<QObject> object = device->deviceUI();
        RVDeviceUIProtocol *ui = RVDeviceUIProtocol::fromObject(object.get());
        ASSERT_NE(ui, nullptr);
        EXPECT_EQ(ui->deviceRank(), kind.rank);
        EXPECT_EQ(ui->name(), QString::fromLatin1(kind.name));
        EXPECT_FALSE(ui->deviceDescription().contains(QStringLiteral("Plugin Description")));
        EXPECT_FALSE(ui->deviceImage().pixmap(128).isNull());
        ASSERT_NE(ui->newDeviceController(), nullptr);
        // Asking twice gives the same controller, so values typed into it are still there on the
        // next call. The change controller below has to be a different object, or editing an
        // account would share its state with adding one.
        EXPECT_EQ(ui->newDeviceController(), ui->newDeviceController());
        EXPECT_NE(ui->newDeviceController()->settingsView(), nullptr);
        ASSERT_NE(ui->changeDeviceController(), nullptr);
        EXPECT_NE(ui->changeDeviceController(), ui->newDeviceController());
        // There is no reattaching for these two services, which the UI object reports with a null
        // controller; code that asks for one has to expect that.
        EXPECT_EQ(ui->reattachDeviceController(), nullptr);
    }
    qputenv("HOME", oldHome);
}

} // namespace
