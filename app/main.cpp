// Sorvane: the desktop application of the backup service.
#include "app/Panels/RVMainController.h"
#include "app/Utils/RVApplicationSupport.h"
#include "app/Utils/RVSingleInstance.h"
#include "app/Utils/Services/RVSoftwareUpdater.h"
#include "app/Utils/Services/RVSystemVersionCheck.h"

#include <QApplication>

#include <curl/curl.h>
#include <csignal>

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_ALL);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Ravlo"));
    QCoreApplication::setApplicationName(QStringLiteral("Sorvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.ravlo.Sorvane"));
    // Before anything else: on a system it does not run on, the application says so and ends.
    if (!RVSystemVersionCheck::checkSystemVersion())
        return 1;

    RVSingleInstance instance;
    if (!instance.claim())
        return 0;
    RVApplicationSupport::initialize();

    RVMainController window;
    instance.setActivateHandler([&window] { window.showMainWindow(); });
    window.showMainWindow();
    window.applicationDidFinishLaunching();
    RVSoftwareUpdater::sharedUpdater().applicationDidFinishLaunching();
    const int status = app.exec();
    curl_global_cleanup();
    return status;
}
