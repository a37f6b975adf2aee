// PackageCheck <package> InstallationCheck: run as root by the installation before a package of
// the product is installed; the exit status is the check's result code.

#include "Installer/PackageCheck/RVPackageCheck.h"

#include "kit/Utils/NSCommonRavloLocations.h"
#include "platform/mounts/RVMountTable.h"

#include <QCoreApplication>

#include <cstdio>
#include <syslog.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    openlog("PackageCheck", LOG_PID, LOG_USER);
    if (argc != 3) {
        syslog(LOG_ERR, "Expecting 2 parameters but found %d", argc - 1);
        std::fprintf(stderr, "Expecting 2 parameters but found %d\n", argc - 1);
        return RVPackageCheck::Error;
    }
    // Must come before QCoreApplication is built: Qt aborts a process whose real and effective
    // user ids differ, and setuid(0) run with effective root makes them equal. Without the
    // privilege the calls fail and the check ends with 255.
    if (setgid(0) != 0 || setuid(0) != 0) {
        syslog(LOG_ERR, "PackageCheck must run as root");
        std::fprintf(stderr, "PackageCheck must run as root\n");
        return RVPackageCheck::Error;
    }
    QCoreApplication application(argc, argv);
    if (QString::fromLocal8Bit(argv[2]) != QLatin1String("InstallationCheck"))
        return RVPackageCheck::Error;

    RVPackageCheck::Inputs inputs;
    inputs.packagePath = QString::fromLocal8Bit(argv[1]);
    inputs.installedVersionListPath = NSCommonRavloLocations::ravloBrevaneInstallerPlistFilePath();
    QString root = NSCommonRavloLocations::ravloRoot();
    // A root with or without a final slash joins correctly: "/" gives "/etc/os-release" and
    // "/mnt/a" gives "/mnt/a/etc/os-release".
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    inputs.osReleasePaths = {root + QStringLiteral("etc/os-release"), root + QStringLiteral("usr/lib/os-release")};
    inputs.volumes = RVMountTable::current();
    const int result = RVPackageCheck::installationCheck(inputs);
    syslog(LOG_INFO, "Installation check of %s: %d", argv[1], result);
    // The result codes all fit the eight bits of an exit status, so the caller sees them
    // unchanged.
    return result;
}
