// KXRavlod: the backup daemon.
//
// Production: run as root on the system bus. User mode (RAVLO_BUS=session): run as the invoking
// user on the session bus, with the machine folders below RAVLO_ROOT (by default
// $XDG_DATA_HOME/Ravlo/root, i.e. ~/.local/share/Ravlo/root).
// SIGTERM and SIGINT stop the daemon cleanly: restore threads ended, plans stopped, catalogs
// closed, name released.

#include "daemon/RVBackupManager.h"
#include "daemon/RVConfigurationManager.h"
#include "daemon/RVLostEventsWatcherPlugin.h"
#include "daemon/RVTestSeams.h"
#include "daemon/restore/RVBackupManagerRestoreSource.h"
#include "daemon/restore/RVClientProxyRestoreSink.h"
#include "daemon/restore/RVRestoreManager.h"
#include "daemon/server/RVDOServer.h"
#include "daemon/BackupPlan/RVFSIdentity.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/iphoto/RViPhotoAlbumProvider.h"
#include "platform/dbus/RVDBus.h"
#include "platform/logging/RVLogger.h"
#include "platform/memory/RVProcessHeap.h"
#include "platform/files/RVFileName.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>

#include <cerrno>
#include <fcntl.h>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Allocator arenas: as many as the allocator chooses (one a thread, up to 8 a core). Once their
// free pages go back after each burst, fewer arenas hold no less (two shared by all threads:
// 45 MB against 42 MB with a plan of 200,000 files up to date) and slow a first backup, whose
// copy workers then queue on their locks.
constexpr int kHeapArenas = 0;

int gSignalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &byte, 1);
}

bool installSignalHandlers()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

void prepareUserMode()
{
    if (!qEnvironmentVariableIsEmpty("RAVLO_ROOT"))
        return;
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    const QString root = data + QStringLiteral("/Ravlo/root");
    QDir().mkpath(root);
    qputenv("RAVLO_ROOT", RVFileName::encode(root));
}

// In user mode of the daemon built for the tests, RAVLO_LOSE_EVENTS_BELOW names a folder whose
// file-system events the watcher loses on purpose (reported as lost events): end-to-end tests of
// the full rescans use it.
RVFSWatcherThread::WatcherFactory watcherFactory(bool userMode)
{
    const QString lostFolder = RVTestSeams::text("RAVLO_LOSE_EVENTS_BELOW");
    if (!userMode || lostFolder.isEmpty())
        return {};
    RVLOG_WARN(QStringLiteral("File-system events below %1 will be lost on purpose").arg(lostFolder));
    return [lostFolder]() -> std::unique_ptr<RVFSWatcher> {
        const std::unique_ptr<RVFSWatcher> watcher = RVFSWatcher::watcher();
        if (!watcher)
            return nullptr;
        return RVFSWatcher::watcherWithPlugin(std::make_shared<RVLostEventsWatcherPlugin>(watcher->plugin(), lostFolder));
    };
}

} // namespace

namespace {

// Photo libraries are read with the rights of the account whose plan names them.
void readPhotoLibrariesAsTheirOwners()
{
    RViPhotoAlbumProvider::setOpenerForOwner([](uid_t uid, gid_t gid) -> RViPhotoAlbumProvider::Opener {
        return [uid, gid](const QString &path) -> int {
            const uid_t savedUid = RVFSIdentity::currentUID();
            const gid_t savedGid = RVFSIdentity::currentGID();
            const std::vector<gid_t> savedGroups = RVFSIdentity::currentGroups();
            if (!RVFSIdentity::become(uid, gid)) {
                errno = EACCES;
                return -1;
            }
            const int fd = ::open(RVFileName::encode(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            const int error = errno;
            if (::geteuid() == 0)
                RVFSIdentity::become(savedUid, savedGid, savedGroups);
            errno = error;
            return fd;
        };
    });
}

} // namespace

int main(int argc, char *argv[])
{
    // Before any thread starts. The daemon's work comes in bursts of many short-lived threads
    // (a backup's batches, a scan's writer); between bursts it should hold little more than
    // what it keeps.
    RVProcessHeap::holdLittleFreeMemory(kHeapArenas);
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("KXRavlod"));
#ifdef RAVLO_DAEMON_FOR_TESTS
    RVTestSeams::enable();
#endif

    const bool userMode = RVDBus::daemonBusKind() == RVDBus::Bus::Session;
    if (userMode)
        prepareUserMode();
    ::umask(077);
    readPhotoLibrariesAsTheirOwners();

    RVLoggerCfg::initLogger(QStringLiteral("Ravlod"), NSCommonRavloLocations::ravloBrevaneLogsFolder(),
                            !qEnvironmentVariableIsEmpty("RAVLO_DEBUG"));
    RVLOG_INFO(QStringLiteral("Starting (%1 mode, root folder %2)")
                   .arg(userMode ? QStringLiteral("user") : QStringLiteral("system"), NSCommonRavloLocations::ravloRoot()));

    if (!installSignalHandlers()) {
        RVLOG_FATAL(QStringLiteral("Cannot install the signal handlers"));
        return 1;
    }
    QSocketNotifier signalNotifier(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(gSignalPipe[0], &byte, 1);
        RVLOG_INFO(QStringLiteral("Stop requested"));
        app.quit();
    });

    QDBusConnection bus = RVDBus::daemonBus();
    if (!bus.isConnected()) {
        RVLOG_FATAL(QStringLiteral("Cannot reach the %1 bus: %2")
                        .arg(userMode ? QStringLiteral("session") : QStringLiteral("system"), bus.lastError().message()));
        std::fprintf(stderr, "KXRavlod: cannot reach the bus\n");
        return 1;
    }
    RVConfigurationManager::sharedInstance();
    RVBackupManager &manager = RVBackupManager::sharedInstance();
    manager.clientProxy().setConnection(bus);
    // The restore engine takes requests from the start; its threads run once the plans are up.
    RVBackupManagerRestoreSource restorePlans(manager);
    RVClientProxyRestoreSink restoreSink(manager.clientProxy());
    RVRestoreManager restoreManager(restorePlans, restoreSink);
    auto server = std::make_unique<RVDOServer>(bus, manager);
    server->setRestoreManager(&restoreManager);
    if (!server->start()) {
        // Another daemon serves this bus: two daemons would share one state folder.
        std::fprintf(stderr, "KXRavlod: the name %s is taken\n", qPrintable(RVDBus::daemonServiceName()));
        return 1;
    }
    manager.enableFSWatcher(watcherFactory(userMode));
    manager.startFreeSpaceTimer();
    // In user mode of the daemon built for the tests, RAVLO_START_DELAY_MS holds the start-up
    // back that long while the daemon already serves: end-to-end tests of the calls made during
    // start-up use it.
    const std::optional<int> startDelay = RVTestSeams::number("RAVLO_START_DELAY_MS");
    if (userMode && startDelay && *startDelay > 0)
        QThread::msleep(qMin(60000, *startDelay));
    manager.startDaemon();
    restoreManager.start();
    restoreManager.startNotificationTimer(1000);
    RVLOG_INFO(QStringLiteral("Initialization done"));

    const int status = app.exec();

    server->stop();
    QThreadPool::globalInstance()->waitForDone(30000); // registrations and queries still answering
    restoreManager.stop();
    manager.shutdown();
    RVLOG_INFO(QStringLiteral("Stopped"));
    return status;
}
