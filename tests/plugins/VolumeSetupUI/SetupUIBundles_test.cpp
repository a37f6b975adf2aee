// The three volume set-up bundles as the application meets them: through each device's
// deviceUI(), in the device bundle's resources, with their own strings tables.
#include "kit/devices/RVDevicesFactory.h"
#include "tests/support/TestSupport.h"
#include "uikit/RVDeviceUIProtocol.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <algorithm>
#include <sys/stat.h>

using TestSupport::TemporaryFolder;

namespace {

// A copy of the built plug-in folder with explicit modes, so that the ownership rules for
// root see a tree that only its owner may change, whatever the build's umask.
bool copyTree(const QString &from, const QString &to)
{
    const QFileInfo info(from);
    if (info.isDir()) {
        if (!QDir().mkpath(to) || chmod(QFile::encodeName(to).constData(), 0755) != 0)
            return false;
        for (const QString &name : QDir(from).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            if (!copyTree(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
                return false;
        return true;
    }
    return QFile::copy(from, to) && chmod(QFile::encodeName(to).constData(), info.isExecutable() ? 0755 : 0644) == 0;
}

RVDevicesFactory &factory()
{
    static TemporaryFolder *temp = TemporaryFolder::forTheWholeRun();
    static RVDevicesFactory *shared = [] {
        const QString plugins = temp->filePath(QStringLiteral("Plugins"));
        EXPECT_TRUE(copyTree(QStringLiteral(BUILT_PLUGINS_DIR), plugins));
        return new RVDevicesFactory(plugins);
    }();
    return *shared;
}

} // namespace

TEST(SetupUIBundles, EachDeviceLoadsItsSetupUI)
{
    const struct {
        const char *classId;
        int rank;
        const char *name;
    } kinds[] = {
        {"98462C7D-6E7D-4F8A-BE00-99EA3971A980", 2, "Network Folder"},
        {"B83DFF32-C663-4C3D-B81F-55072E2F4745", 3, "External Drive"},
        {"4F6FC943-1279-4D3B-A11C-846958998D0B", 5, "Internal Drive"},
    };
    const QByteArray home = qgetenv("HOME");
    TemporaryFolder temp;
    qputenv("HOME", QFile::encodeName(temp.path()));   // the internal disk makes its default folder there

    std::vector<std::shared_ptr<RVGenericDevice>> devices;
    QList<RVDeviceUIProtocol *> uis;
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.classId);
        auto device = factory().instanceForDeviceClassId(QString::fromLatin1(kind.classId));
        ASSERT_TRUE(device);
        const std::shared_ptr<QObject> object = device->deviceUI();
        RVDeviceUIProtocol *ui = RVDeviceUIProtocol::fromObject(object.get());
        ASSERT_NE(ui, nullptr);
        EXPECT_EQ(device->deviceUI(), object);   // one principal object per device
        EXPECT_EQ(ui->deviceRank(), kind.rank);
        EXPECT_EQ(ui->name(), QString::fromLatin1(kind.name));   // from the bundle's own table
        EXPECT_FALSE(ui->deviceDescription().contains(QStringLiteral("Plugin Description")));
        EXPECT_FALSE(ui->hasCustomImage());
        EXPECT_FALSE(ui->deviceImage().pixmap(128).isNull());

        // Each controller is made once; a value entered survives between requests.
        RVDeviceSettingsProtocol *add = ui->newDeviceController();
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(ui->newDeviceController(), add);
        add->setDeviceSettings({{QStringLiteral("isSecure"), 1}});
        EXPECT_EQ(ui->newDeviceController()->deviceSettings().value(QStringLiteral("isSecure")).toInt(), 1);
        for (RVDeviceSettingsProtocol *controller : {add, ui->changeDeviceController(), ui->reattachDeviceController()}) {
            ASSERT_NE(controller, nullptr);
            EXPECT_NE(controller->settingsView(), nullptr);
        }
        EXPECT_EQ(ui->changeDeviceController(), ui->changeDeviceController());
        EXPECT_NE(ui->changeDeviceController(), add);
        // An empty folder is refused (with its alert).
        add->setDeviceSettings({{QStringLiteral("destinationDirectory"), QString()}});
        EXPECT_FALSE(add->validateSettings());
        devices.push_back(device);
        uis.append(ui);
    }
    std::reverse(uis.begin(), uis.end());
    std::sort(uis.begin(), uis.end(), &RVDeviceUIProtocol::sortsBefore);
    EXPECT_EQ(uis[0]->deviceRank(), 2);
    EXPECT_EQ(uis[2]->deviceRank(), 5);
    // Loading the views makes no folder: the default one is made when the user goes on with it.
    EXPECT_FALSE(QFileInfo::exists(temp.filePath(QStringLiteral("Ravlo Backups"))));
    qputenv("HOME", home);
}
