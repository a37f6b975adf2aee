/*
 * Decorates a file manager so that its work on the destination happens with one account's
 * file-system rights. wrap() looks the account up and builds the object; after that most methods
 * pass a lambda to as(), which opens an RVFSCredentialsScope and calls the inner manager while the
 * scope lives. A thread that cannot take the rights does not reach the inner manager through as():
 * methods with a result then answer a refusal value such as false or an empty list, and transfers
 * raise an exception. A few methods that describe the manager or set a limit are forwarded without
 * the switch.
 */
#include "daemon/restore/RVRequesterFileManager.h"

#include "daemon/BackupPlan/FileTransfer/RVFSCredentialsScope.h"
#include "kit/Utils/RVUserAccounts.h"
#include "kit/info/RVDiskSpaceInfo.h"
#include "kit/info/RVException.h"
#include "kit/info/RVFileSystemInfo.h"

// Resolves the uid to an account and its groups once, here. Later calls reuse the stored ids, so a
// change of group membership is not seen by an existing object. A null inner manager gives null as
// well.
std::shared_ptr<RVDeviceFileManagement> RVRequesterFileManager::wrap(std::shared_ptr<RVDeviceFileManagement> inner,
                                                                    uid_t uid)
{
    const auto account = RVUserAccounts::accountWithUID(uid);
    if (!inner || !account)
        return nullptr;
    return std::make_shared<RVRequesterFileManager>(std::move(inner), account->uid, account->gid,
                                                    RVUserAccounts::groupsOfAccount(*account));
}

RVRequesterFileManager::RVRequesterFileManager(std::shared_ptr<RVDeviceFileManagement> inner, uid_t uid, gid_t gid,
                                               std::vector<gid_t> groups)
    : m_inner(std::move(inner)), m_uid(uid), m_gid(gid), m_groups(std::move(groups))
{
}

// The scope must live across call(), because it is what lends the rights: the result is computed
// before its destructor runs. The caller chooses `refused`, so each method decides what a denied
// switch looks like to its user.
template <typename Call, typename Result>
Result RVRequesterFileManager::as(Call &&call, Result refused) const
{
    RVFSCredentialsScope scope(m_uid, m_gid, m_groups);
    if (!scope.isValid())
        return refused;
    return call();
}

// For calls that return nothing, where no refusal value could tell the caller. The exception keeps
// a transfer that never started from passing as a finished one.
template <typename Call>
void RVRequesterFileManager::as(Call &&call) const
{
    RVFSCredentialsScope scope(m_uid, m_gid, m_groups);
    if (!scope.isValid())
        RVException::raise(QString::fromLatin1(kRVCopyFailedException), QStringLiteral("No rights to perform transfer"));
    call();
}

QString RVRequesterFileManager::rootPath() const
{
    return m_inner->rootPath();
}

bool RVRequesterFileManager::createDirectoryAtPath(const QString &path)
{
    return as([&] { return m_inner->createDirectoryAtPath(path); }, false);
}

bool RVRequesterFileManager::createRecursiveDirectoryAtPath(const QString &path)
{
    return as([&] { return m_inner->createRecursiveDirectoryAtPath(path); }, false);
}

bool RVRequesterFileManager::deleteRecursiveDirectoryAtPath(const QString &path)
{
    return as([&] { return m_inner->deleteRecursiveDirectoryAtPath(path); }, false);
}

bool RVRequesterFileManager::existsDirectory(const QString &path)
{
    return as([&] { return m_inner->existsDirectory(path); }, false);
}

bool RVRequesterFileManager::existsFile(const QString &path)
{
    return as([&] { return m_inner->existsFile(path); }, false);
}

bool RVRequesterFileManager::createFile(const QString &path, const QByteArray &content)
{
    return as([&] { return m_inner->createFile(path, content); }, false);
}

bool RVRequesterFileManager::removeDirectory(const QString &path)
{
    return as([&] { return m_inner->removeDirectory(path); }, false);
}

bool RVRequesterFileManager::removeFile(const QString &path)
{
    return as([&] { return m_inner->removeFile(path); }, false);
}

bool RVRequesterFileManager::renameFile(const QString &path, const QString &toName)
{
    return as([&] { return m_inner->renameFile(path, toName); }, false);
}

bool RVRequesterFileManager::renameFileNoReplace(const QString &path, const QString &toName)
{
    return as([&] { return m_inner->renameFileNoReplace(path, toName); }, false);
}

std::optional<uint64_t> RVRequesterFileManager::fileLength(const QString &path)
{
    // An empty optional on refusal stays apart from a length of 0, which is a real answer for an
    // empty file.
    return as([&] { return m_inner->fileLength(path); }, std::optional<uint64_t>());
}

std::optional<QByteArray> RVRequesterFileManager::digestOfFile(const QString &path)
{
    return as([&] { return m_inner->digestOfFile(path); }, std::optional<QByteArray>());
}

uint64_t RVRequesterFileManager::fileSize(const QString &path)
{
    // Refusal gives 0 here, the same number as for an empty file; fileLength() tells the two
    // apart.
    return as([&] { return m_inner->fileSize(path); }, uint64_t(0));
}

QDateTime RVRequesterFileManager::fileDate(const QString &path)
{
    return as([&] { return m_inner->fileDate(path); }, QDateTime());
}

void RVRequesterFileManager::willRead(const QStringList &paths)
{
    // The lambda returns a dummy true to select the overload with a refusal value: without the
    // rights the announcement is dropped quietly instead of raising.
    as([&] {
        m_inner->willRead(paths);
        return true;
    }, false);
}

std::optional<QByteArray> RVRequesterFileManager::contentOfFile(const QString &path)
{
    return as([&] { return m_inner->contentOfFile(path); }, std::optional<QByteArray>());
}

QStringList RVRequesterFileManager::filesAtPath(const QString &path)
{
    return as([&] { return m_inner->filesAtPath(path); }, QStringList());
}

QStringList RVRequesterFileManager::directoriesAtPath(const QString &path)
{
    return as([&] { return m_inner->directoriesAtPath(path); }, QStringList());
}

std::shared_ptr<RVFileSystemInfo> RVRequesterFileManager::fileSystemInfo()
{
    return as([&] { return m_inner->fileSystemInfo(); }, std::shared_ptr<RVFileSystemInfo>());
}

std::shared_ptr<RVDiskSpaceInfo> RVRequesterFileManager::diskSpaceInfo()
{
    return as([&] { return m_inner->diskSpaceInfo(); }, std::shared_ptr<RVDiskSpaceInfo>());
}

bool RVRequesterFileManager::supportsDiskSpaceInfo()
{
    return as([&] { return m_inner->supportsDiskSpaceInfo(); }, false);
}

bool RVRequesterFileManager::unlockFSItem(const QString &path)
{
    return as([&] { return m_inner->unlockFSItem(path); }, false);
}

bool RVRequesterFileManager::fsIgnoresOwnership()
{
    return as([&] { return m_inner->fsIgnoresOwnership(); }, false);
}

bool RVRequesterFileManager::hasReadPermission(const QString &path)
{
    return as([&] { return m_inner->hasReadPermission(path); }, false);
}

bool RVRequesterFileManager::hasWritePermission(const QString &path)
{
    return as([&] { return m_inner->hasWritePermission(path); }, false);
}

bool RVRequesterFileManager::hasExecutePermission(const QString &path)
{
    return as([&] { return m_inner->hasExecutePermission(path); }, false);
}

bool RVRequesterFileManager::transformsContent()
{
    return as([&] { return m_inner->transformsContent(); }, false);
}

bool RVRequesterFileManager::createsFilesAtomically()
{
    // Asked without the account's rights, so the answer does not turn into false when the switch
    // of identity fails.
    return m_inner->createsFilesAtomically();
}

bool RVRequesterFileManager::readsConcurrently()
{
    // The requester's rights are lent per call and per thread.
    return m_inner->readsConcurrently();
}

bool RVRequesterFileManager::synchronize()
{
    return as([&] { return m_inner->synchronize(); }, false);
}

bool RVRequesterFileManager::versionsFromFileManager()
{
    return as([&] { return m_inner->versionsFromFileManager(); }, false);
}

uint32_t RVRequesterFileManager::versionsCountForPath(const QString &path)
{
    return as([&] { return m_inner->versionsCountForPath(path); }, uint32_t(0));
}

bool RVRequesterFileManager::canUploadFile(const QString &path)
{
    return as([&] { return m_inner->canUploadFile(path); }, false);
}

bool RVRequesterFileManager::listItemsAtPath(const QString &path, QStringList &files, QStringList &directories)
{
    // On refusal the two lists stay as the caller passed them, and false tells that nothing was
    // listed.
    return as([&] { return m_inner->listItemsAtPath(path, files, directories); }, false);
}

QStringList RVRequesterFileManager::reservedNamePrefixes()
{
    return m_inner->reservedNamePrefixes();
}

void RVRequesterFileManager::setFileDate(const QString &path, const QDateTime &date)
{
    // The 0 is a dummy that picks the quiet overload: when the rights cannot be taken the date
    // stays as it was and nothing is raised.
    as([&] { m_inner->setFileDate(path, date); return 0; }, 0);
}

void RVRequesterFileManager::itemsAtPath(const QString &path, QStringList &files, QStringList &directories)
{
    // A refusal leaves both lists untouched; listItemsAtPath() is the variant whose result reports
    // it.
    as([&] { m_inner->itemsAtPath(path, files, directories); return 0; }, 0);
}

void RVRequesterFileManager::download(const QString &localPath, const QString &from, RVCopyCallbacks *delegate)
{
    // Without a second argument this takes the raising overload. Delegate callbacks made on this
    // thread during the transfer run under the account's rights too.
    as([&] { m_inner->download(localPath, from, delegate); });
}

void RVRequesterFileManager::upload(const QString &localPath, const QString &to, RVCopyCallbacks *delegate)
{
    as([&] { m_inner->upload(localPath, to, delegate); });
}

void RVRequesterFileManager::download_setuid(const QString &localPath, const QString &from, int32_t uid, int32_t gid,
                                             RVCopyCallbacks *delegate)
{
    // The uid and gid given here go to the inner manager as they are; the rights used for the call
    // remain those of m_uid and m_gid.
    as([&] { m_inner->download_setuid(localPath, from, uid, gid, delegate); });
}

void RVRequesterFileManager::upload_setuid(const QString &localPath, const QString &to, int32_t uid, int32_t gid,
                                           RVCopyCallbacks *delegate)
{
    as([&] { m_inner->upload_setuid(localPath, to, uid, gid, delegate); });
}

void RVRequesterFileManager::setMaxFilePathLength(uint32_t length)
{
    // A setting of the inner manager itself, so it also holds for others that share that object.
    m_inner->setMaxFilePathLength(length);
}

uint32_t RVRequesterFileManager::maxFilePathLength() const
{
    return m_inner->maxFilePathLength();
}
