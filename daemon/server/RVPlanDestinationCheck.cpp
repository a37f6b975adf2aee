/*
 * Works out which local folder a plan's files would land in and whether the account owning the
 * plan may put them there. The public functions build a device from the settings and give up early
 * when it is not mountable. check() then goes from the device's own folder test, through the
 * exemption for privileged owners and the comparison with other plans, to a walk of the real file
 * system, and the first text that is not empty becomes the refusal. The walk runs inside a
 * credentials scope, so the kernel itself judges the account's rights.
 */
#include "daemon/server/RVPlanDestinationCheck.h"

#include "daemon/BackupPlan/FileTransfer/RVFSCredentialsScope.h"
#include "daemon/BackupPlan/RVBackupPlan.h"
#include "daemon/server/RVAccessPolicy.h"
#include "kit/Utils/RVUserAccounts.h"
#include "kit/devices/RVDevicesFactory.h"
#include "kit/devices/RVMountableDevice.h"
#include "kit/filemanagers/RVMountableDeviceFileManager.h"
#include "platform/files/RVFileDescriptor.h"
#include "platform/files/RVFileName.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A relative destination directory is taken below the mount path: mount "/mnt/disk", directory
// "backups" and root path "ann" give "/mnt/disk/backups/ann". Null means that no absolute local
// folder could be formed.
QString folderOf(const RVMountableDevice &device)
{
    QString base = device.destinationDirectory();
    if (!base.startsWith(QLatin1Char('/')))
        base = device.destinationMountPath() + QLatin1Char('/') + base;
    if (!base.startsWith(QLatin1Char('/')))
        return QString();
    // Cleaning removes doubled slashes and "..", which the plain text comparison in isAtOrBelow
    // relies on.
    return QDir::cleanPath(base + QLatin1Char('/') + device.deviceRootPath());
}

// The added slash keeps "/b/anna" from counting as below "/b/ann". Root is used as it is, because
// "//" would match no clean path.
bool isAtOrBelow(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder == QLatin1String("/") ? folder : folder + QLatin1Char('/'));
}

// Walks from "/" to `folder` with the rights of the calling thread, never through a link, and
// opens the deepest folder that exists on the way; an invalid descriptor, with the reason in
// `why`, when a link or a folder that may not be entered is met.
RVFileDescriptor deepestFolder(const QString &folder, QString *why)
{
    RVFileDescriptor current(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const QString &component : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Each component is opened relative to the folder already held, so renaming a parent
        // during the walk cannot redirect it. O_PATH needs no read permission on the folder
        // itself.
        const int next = openat(current.get(), RVFileName::encode(component).constData(),
                                O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // A missing component ends the walk without an error: for "/srv/backups/new/ann" with
            // only "/srv/backups" present, current stays on "/srv/backups".
            if (errno == ENOENT)
                break;
            *why = errno == ELOOP || errno == ENOTDIR ? QStringLiteral("The destination folder must be reached without a link")
                                                      : QStringLiteral("The plan's owner may not enter the destination folder");
            return RVFileDescriptor();
        }
        // Only the folders the daemon will make may be missing below one the owner may enter.
        if (faccessat(next, ".", X_OK, AT_EACCESS) != 0) {
            ::close(next);
            *why = QStringLiteral("The plan's owner may not enter the destination folder");
            return RVFileDescriptor();
        }
        // From here current owns the descriptor; the refusal above has to close it by hand because
        // nothing owns it yet.
        current.reset(next);
    }
    return current;
}

// Answers whether the deepest folder that exists on the way to `folder` is one the account
// may write in, as the account.
QString ownerMayWrite(const QString &folder, uid_t uid)
{
    const auto account = RVUserAccounts::accountWithUID(uid);
    if (!account)
        return QStringLiteral("The plan's owner is not an account of this machine");
    // The scope has to outlive both the walk and the final access test. The account's groups are
    // included so that rights granted through a group count.
    const RVFSCredentialsScope scope(account->uid, account->gid, RVUserAccounts::groupsOfAccount(*account));
    // Going on without a valid scope would test the daemon's rights instead of the owner's.
    if (!scope.isValid())
        return QStringLiteral("The destination cannot be checked with the rights of the plan's owner");
    QString why;
    const RVFileDescriptor current = deepestFolder(folder, &why);
    if (!why.isEmpty())
        return why;
    // Creating an entry in a folder takes both write and enter permission, so the two are asked
    // for together.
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
    // The suffix is set before folderOf reads the device's paths, as in check(), so both work on
    // the same folder for the same plan name.
    mountable->setDestinationDirectorySuffix(planName);
    return folderOf(*mountable);
}

QString check(const RVDictionary &deviceSettings, const QString &planId, const QString &planName, uid_t owner,
              const QList<std::shared_ptr<RVBackupPlan>> &plans)
{
    const std::shared_ptr<RVGenericDevice> device = RVDevicesFactory::sharedInstance().instanceFromDictionary(deviceSettings);
    auto *mountable = dynamic_cast<RVMountableDevice *>(device.get());
    if (!mountable)
        return QString();
    mountable->setDestinationDirectorySuffix(planName);
    // Whoever owns the plan, root too: folders of the plan that another user made beforehand
    // (in a folder open to everybody) are never written into.
    if (auto *files = dynamic_cast<RVMountableDeviceFileManager *>(mountable->deviceFileManager().get())) {
        const QString foreign = files->planFolderProblem();
        if (!foreign.isEmpty())
            return foreign;
    }
    // Privileged owners leave only after the device's folder test above, and skip the comparison
    // with other plans and the rights test below.
    if (RVAccessPolicy::isPrivileged(owner))
        return QString();
    const QString folder = folderOf(*mountable);
    if (folder.isNull())
        return QString();
    for (const auto &plan : plans) {
        // Plans of the same owner are skipped, so one user may nest plans inside each other.
        if (!plan || plan->id() == planId || plan->uid() == owner)
            continue;
        const auto *theirs = dynamic_cast<const RVMountableDevice *>(plan->device().get());
        const QString theirFolder = theirs ? folderOf(*theirs) : QString();
        // The empty test is needed: with an empty folder isAtOrBelow would compare against "/" and
        // every absolute destination would match.
        if (!theirFolder.isEmpty() && isAtOrBelow(folder, theirFolder))
            return QStringLiteral("The destination lies inside another user's backup");
    }
    return ownerMayWrite(folder, owner);
}

// No plan name is set on the device and its root path is not appended, so the answer is about the
// chosen folder and not about a plan's own folder.
int callerRights(const RVDictionary &deviceSettings, uid_t uid)
{
    const std::shared_ptr<RVGenericDevice> device = RVDevicesFactory::sharedInstance().instanceFromDictionary(deviceSettings);
    auto *mountable = dynamic_cast<RVMountableDevice *>(device.get());
    if (!mountable)
        return -1;
    QString base = mountable->destinationDirectory();
    if (!base.startsWith(QLatin1Char('/')))
        base = mountable->destinationMountPath() + QLatin1Char('/') + base;
    if (!base.startsWith(QLatin1Char('/')))
        return 0;
    const auto account = RVUserAccounts::accountWithUID(uid);
    if (!account)
        return 0;
    const RVFSCredentialsScope scope(account->uid, account->gid, RVUserAccounts::groupsOfAccount(*account));
    if (!scope.isValid())
        return 0;
    QString why;
    // The reason is dropped, since every failure from here on is reported as 0.
    const RVFileDescriptor folder = deepestFolder(QDir::cleanPath(base), &why);
    if (!folder.valid())
        return 0;
    int rights = 0;
    // Each right is asked for alone, because a combined request succeeds only when all are
    // granted. A folder that may be read and entered but not written gives 4 + 1 = 5.
    for (const auto &[bit, mode] : {std::pair{4, R_OK}, std::pair{2, W_OK}, std::pair{1, X_OK}})
        if (faccessat(folder.get(), ".", mode, AT_EACCESS) == 0)
            rights |= bit;
    return rights;
}

} // namespace RVPlanDestinationCheck
