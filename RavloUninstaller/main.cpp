// SorvaneUninstaller: removes the product. Without arguments it shows its window; with
// "-uninstall" (and "-keepExistingBackupPlans") it runs the removal itself, as root, printing
// one line per step, and exits 0 when every step succeeded, 1 when some failed, 255 when not
// run as root.

#include "RavloUninstaller/RVInstallManifest.h"
#include "RavloUninstaller/RVUninstaller.h"
#include "RavloUninstaller/RVUninstallerController.h"

#include "kit/Utils/NSCommonRavloLocations.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <syslog.h>
#include <unistd.h>

namespace {

int runUninstall(int argc, char *argv[], bool keep)
{
    QCoreApplication application(argc, argv);
    openlog("SorvaneUninstaller", LOG_PID, LOG_USER);
    if (geteuid() != 0) {
        std::printf("We are not running as root!\n");
        syslog(LOG_ERR, "We are not running as root!");
        return 255;
    }
    RVUninstaller::Settings settings;
    settings.keepExistingBackupPlans = keep;
    settings.prefix = RVInstallManifest::installedPrefix(QCoreApplication::applicationDirPath());
    settings.machineRoot = NSCommonRavloLocations::ravloRoot();
    bool ok = false;
    const int timeout = qEnvironmentVariableIntValue("RAVLO_UNINSTALL_STOP_TIMEOUT_MS", &ok);
    if (ok && timeout > 0)
        settings.stopTimeoutMs = timeout;
    RVUninstaller uninstaller(settings);
    const int status = uninstaller.uninstall([](const RVUninstaller::Step &step) {
        std::printf("%s\n", step.line().toUtf8().constData());
        std::fflush(stdout);
    });
    return status < 0 ? 255 : status;
}

} // namespace

int main(int argc, char *argv[])
{
    bool uninstall = false;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-uninstall")
            uninstall = true;
        else if (argument == "-keepExistingBackupPlans")
            keep = true;
    }
    if (uninstall)
        return runUninstall(argc, argv, keep);

    QApplication application(argc, argv);
    RVUninstallerController controller;
    controller.show();
    QObject::connect(&controller, &QDialog::finished, &application, &QCoreApplication::quit);
    return application.exec();
}
