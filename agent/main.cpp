// KXRavloAgent: the tray agent, started at every user's login. No window: a status item with
// its menu and desktop notices. One instance per user session.

#include "agent/RVAgentController.h"
#include "agent/RVGrowlNotificationCenter.h"

#include "kit/Utils/NSCommonRavloLocations.h"
#include "platform/logging/RVLogger.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("KXRavloAgent"));
    QApplication::setOrganizationName(QStringLiteral("Ravlo"));

    // One agent per session: the second one leaves at once.
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected()) {
        std::fprintf(stderr, "KXRavloAgent: no session bus\n");
        return 1;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> owned = session.interface()->registerService(
        QStringLiteral("com.ravlo.SorvaneAgent"), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (!owned.isValid() || owned.value() != QDBusConnectionInterface::ServiceRegistered)
        return 0;

    RVLoggerCfg::initLogger(QStringLiteral("KXRavloAgent"),
                            NSCommonRavloLocations::expandTilde(NSCommonRavloLocations::ravloBrevaneUserLogsFolder()), false);
    RVAgentController controller(RVGrowlNotificationCenter::sharedGrowlNotificationCenter());
    return application.exec();
}
