#include "app/Utils/RVApplicationSupport.h"

#include "app/Core/RVAppStrings.h"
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
    for (const QString &folder : folders)
        QDir().mkdir(expandTilde(folder)); // parents come first in the list
}

void RVApplicationSupport::setupLogging()
{
    RVLoggerCfg::initLogger(QStringLiteral("RavloStashwell"), expandTilde(ravloBrevaneUserLogsFolder()), false);
}

void RVApplicationSupport::setupUserDefaults()
{
    QSettings settings;
    if (!settings.contains(QStringLiteral("setupPanelWasSeen")))
        settings.setValue(QStringLiteral("setupPanelWasSeen"), true);
}

QString RVApplicationSupport::resourceFolder()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString relative = QStringLiteral("/../share/ravlo/Sorvane/Resources");
    return QFileInfo(programDir + relative).absoluteFilePath();
}

void RVApplicationSupport::initialize()
{
    setupSupportFolders();
    setupLogging();
    setupUserDefaults();
    RVStringsTable::setMainResourceFolder(resourceFolder());
    RVAppStrings::setLookup([](const QString &key) { return RVLocalizedString(key); });
    NSCatImage::ensureIconTheme();
}
