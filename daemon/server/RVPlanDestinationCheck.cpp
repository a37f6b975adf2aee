#include "daemon/server/RVPlanDestinationCheck.h"

#include "daemon/BackupPlan/FileTransfer/RVFSCredentialsScope.h"
#include "daemon/BackupPlan/RVBackupPlan.h"
#include "daemon/server/RVAccessPolicy.h"
#include "kit/Utils/RVUserAccounts.h"
#include "kit/devices/RVDevicesFactory.h"
#include "kit/devices/RVMountableDevice.h"
#include "platform/files/RVFileDescriptor.h"
#include "platform/files/RVFileName.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString folderOf(const RVMountableDevice &device)
{
    QString base = device.destinationDirectory();
    if (!base.startsWith(QLatin1Char('/')))
        base = device.destinationMountPath() + QLatin1Char('/') + base;
    if (!base.startsWith(QLatin1Char('/')))
        return QString();
    return QDir::cleanPath(base + QLatin1Char('/') + device.deviceRootPath());
}

bool isAtOrBelow(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder == QLatin1String("/") ? folder : folder + QLatin1Char('/'));
}

// Walks from "/" to `folder` as the account, never through a link, and answers whether the
// deepest folder that exists on the way is one the account may write in.
QString ownerMayWrite(const QString &folder, uid_t uid)
{
    const auto account = RVUserAccounts::accountWithUID(uid);
    if (!account)
        return QStringLiteral("The plan's owner is not an account of this machine");
    const RVFSCredentialsScope scope(account->uid, account->gid, RVUserAccounts::groupsOfAccount(*account));
    if (!scope.isValid())
        return QStringLiteral("The destination cannot be checked with the rights of the plan's owner");
    RVFileDescriptor current(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const QString &component : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const int next = openat(current.get(), RVFileName::encode(component).constData(),
                                O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (errno == ENOENT)
                break;
            if (errno == ELOOP || errno == ENOTDIR)
                return QStringLiteral("The destination folder must be reached without a link");
            return QStringLiteral("The plan's owner may not enter the destination folder");
        }
        // Only the folders the daemon will make may be missing below one the owner may enter.
        if (faccessat(next, ".", X_OK, AT_EACCESS) != 0) {
            ::close(next);
            return QStringLiteral("The plan's owner may not enter the destination folder");
        }
        current.reset(next);
    }
    if (!current.valid() || faccessat(current.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        return QStringLiteral("The plan's owner may not write in the destination folder");
    return QString();
}

} // namespace

namespace RVPlanDestinationCheck {

QString planFolder(const RVDictionary &deviceSettings, const QString &planName)
{
    const std::shared_ptr<RVGenericDevice> device = RVDevicesFactory::sharedInstance().instanceFromDictionary(deviceSettings);
    auto *mountable = dynamic_cast<RVMountableDevice *>(device.get());
    if (!mountable)
        return QString();
    mountable->setDestinationDirectorySuffix(planName);
    return folderOf(*mountable);
}

QString check(const RVDictionary &deviceSettings, const QString &planId, const QString &planName, uid_t owner,
              const QList<std::shared_ptr<RVBackupPlan>> &plans)
{
    if (RVAccessPolicy::isPrivileged(owner))
        return QString();
    const QString folder = planFolder(deviceSettings, planName);
    if (folder.isNull())
        return QString();
    for (const auto &plan : plans) {
        if (!plan || plan->id() == planId || plan->uid() == owner)
            continue;
        const auto *theirs = dynamic_cast<const RVMountableDevice *>(plan->device().get());
        const QString theirFolder = theirs ? folderOf(*theirs) : QString();
        if (!theirFolder.isEmpty() && isAtOrBelow(folder, theirFolder))
            return QStringLiteral("The destination lies inside another user's backup");
    }
    return ownerMayWrite(folder, owner);
}

} // namespace RVPlanDestinationCheck
