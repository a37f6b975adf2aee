/*
 * Prepares the process in a fixed order and connects parts that do not know each other: the string
 * lookup to the strings table, and the picture provider to the device plug-ins. initialize runs
 * the steps; the lambdas it installs are called later, whenever a text or a picture is wanted.
 */
#include "app/Utils/RVApplicationSupport.h"

#include "app/Core/RVAppStrings.h"
#include "app/Utils/RVDestinationImagesProvider.h"
#include "kit/devices/RVDevicesFactory.h"
#include "kit/devices/RVGenericDevice.h"
#include "uikit/RVDeviceUIProtocol.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "platform/logging/RVLogger.h"
#include "uikit/NSCatImage.h"
#include "uikit/RVStringsTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

using namespace NSCommonRavloLocations;

void RVApplicationSupport::setupSupportFolders()
{
    const QStringList folders = {
        companyUserSupportFolder(),        ravloBrevaneUserSupportFolder(), ravloBrevaneUserLogsFolder(),
        ravloBrevaneUserUpdateFolder(),    ravloBrevaneUserImportedQuickPicksFolder(),
        ravloBrevaneUserDestinationImages(), ravloBrevaneUserFlickrTokenFolder(),
    };
    // mkdir also answers false for a folder that already exists; as the result is ignored, this
    // can run at every start.
    for (const QString &folder : folders)
        QDir().mkdir(expandTilde(folder)); // parents come first in the list
}

void RVApplicationSupport::setupLogging()
{
    RVLoggerCfg::initLogger(QStringLiteral("Sorvane"), expandTilde(ravloBrevaneUserLogsFolder()), false);
}

void RVApplicationSupport::setupUserDefaults()
{
    QSettings settings;
    // Written only when the key is absent, so a stored false stays false.
    if (!settings.contains(QStringLiteral("setupPanelWasSeen")))
        settings.setValue(QStringLiteral("setupPanelWasSeen"), true);
}

// Worked out from the program's own folder, not the current one: /usr/bin leads to
// /usr/share/ravlo/Sorvane/Resources. The application object must exist before this is called.
QString RVApplicationSupport::resourceFolder()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString relative = QStringLiteral("/../share/ravlo/Sorvane/Resources");
    return QFileInfo(programDir + relative).absoluteFilePath();
}

void RVApplicationSupport::initialize()
{
    // The folders come first because the logger is pointed at one of them.
    setupSupportFolders();
    setupLogging();
    setupUserDefaults();
    RVStringsTable::setMainResourceFolder(resourceFolder());
    RVAppStrings::setLookup([](const QString &key) { return RVLocalizedString(key); });
    NSCatImage::ensureIconTheme();
    RVDestinationImagesProvider::sharedInstance().setPluginImage([](const RVDictionary &deviceInfo) {
        RVDestinationImagesProvider::PluginPicture picture;
        const auto device = RVDevicesFactory::sharedInstance().instanceFromDictionary(deviceInfo);
        // Held as a shared pointer for the whole block, so the object behind `kind` lives while
        // its picture is taken. Without a `kind` the picture goes back as it was default-made.
        const std::shared_ptr<QObject> ui = device ? device->deviceUI() : nullptr;
        if (RVDeviceUIProtocol *kind = RVDeviceUIProtocol::fromObject(ui.get())) {
            const int size = RVDestinationImagesProvider::kImageSize;
            picture.image = kind->deviceImage().pixmap(size, size).toImage();
            picture.hasCustomImage = kind->hasCustomImage();
        }
        return picture;
    });
}
