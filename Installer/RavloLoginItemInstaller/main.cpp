// RavloLoginItemInstaller -vendor <edition> [-remove]: makes the edition's agent start at every
// user's login (an autostart entry for all users), or with -remove takes that entry away.
// Adding is idempotent: running it again on a reinstall keeps the entry.

#include "Installer/RavloLoginItemInstaller/RVLoginItemEdition.h"

#include "kit/Utils/NSCommonRavloLocations.h"
#include "platform/loginitems/RVLoginItems.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);
    const bool remove = args.size() == 3 && args.at(2) == QLatin1String("-remove");
    if (args.size() < 2 || args.at(0) != QLatin1String("-vendor") || (args.size() > 2 && !remove)) {
        std::printf("Syntax: RavloLoginItemInstaller -vendor vendor\n");
        return 255;
    }
    const RVLoginItemEdition edition = RVLoginItemEdition::forVendor(args.at(1));
    const QString folder = RVLoginItems::autostartFolder(NSCommonRavloLocations::ravloRoot());
    if (remove) {
        const RVLoginItems::Result result = RVLoginItems::remove(folder, edition.agentBundleId);
        if (!result.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(result.error));
            return 255;
        }
        return 0;
    }
    // The agent is installed beside this tool.
    const QString agent = QCoreApplication::applicationDirPath() + QLatin1Char('/') + edition.agentProgram;
    const RVLoginItems::Result result = RVLoginItems::add(folder, edition.agentBundleId, edition.agentProgram, agent);
    if (!result.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(result.error));
        std::printf("Unable to install a global login item for RavloAgent\n");
        return 255;
    }
    std::printf("Global login item installed for RavloAgent\n");
    return 0;
}
