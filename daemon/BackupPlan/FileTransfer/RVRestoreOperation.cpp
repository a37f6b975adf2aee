#include "daemon/BackupPlan/FileTransfer/RVRestoreOperation.h"

#include "kit/Utils/RVPathUtils.h"
#include "platform/files/RVFileDescriptor.h"
#include "platform/files/RVFileIO.h"

#include "daemon/BackupPlan/FileTransfer/RVFSCredentialsScope.h"
#include "daemon/restore/RVRestoreTargetFolders.h"
#include "daemon/restore/RVRestoreTemporaries.h"
#include "daemon/restore/RVRestoredMode.h"
#include "kit/DirScanner/RVFSAttributesUtils.h"
#include "kit/Utils/NSRavloStringUtils.h"
#include "kit/Utils/RVPasswordUtils.h"
#include "kit/Utils/RVPlanKeys.h"
#include "kit/Utils/RVUserAccounts.h"
#include "kit/Utils/crc64.h"
#include "kit/info/RVException.h"
#include "kit/info/RVFileMetadataInfo.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"
#include "platform/files/RVFileName.h"

#include <QDir>
#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr uint32_t kAttributesBitmap = 0x8CC42 & ~uint32_t(0x4000 | 0x8000 | 0x80000);

[[noreturn]] void fail(const QString &path, const char *exceptionName, const QString &message,
                       const QString &reason = QString())
{
    const QString why = reason.isNull() ? message : reason;
    RVLOG_ERROR(why);
    RVException::raise_errInfo_reason(QString::fromLatin1(exceptionName), RVErrorInfo::errorInfoWithPath(path, message), why);
}

// What the last failed system call says (errno), as a text.
QString systemError()
{
    return QString::fromLocal8Bit(strerror(errno));
}

// The Finder info's type, creator and flags, big-endian, at the start of its 32 bytes.
bool writeFinderInfo(int fd, const RVCatalogInfo &info)
{
    unsigned char bytes[RVFinderInfoLength] = {};
    const ssize_t had = fgetxattr(fd, RVFinderInfoXattrName, bytes, sizeof bytes);
    if (had < 0 && info.fileType == 0 && info.fileCreator == 0 && info.finderFlags == 0)
        return true;
    auto put32 = [&](int at, uint32_t v) {
        bytes[at] = uchar(v >> 24);
        bytes[at + 1] = uchar(v >> 16);
        bytes[at + 2] = uchar(v >> 8);
        bytes[at + 3] = uchar(v);
    };
    put32(0, info.fileType);
    put32(4, info.fileCreator);
    bytes[8] = uchar(info.finderFlags >> 8);
    bytes[9] = uchar(info.finderFlags);
    if (fsetxattr(fd, RVFinderInfoXattrName, bytes, sizeof bytes, 0) == 0)
        return true;
    return errno == ENOTSUP || errno == EOPNOTSUPP;
}

void setImmutable(int fd)
{
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        return;
    flags |= FS_IMMUTABLE_FL;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
}

} // namespace

RVRestoreOperation::RVRestoreOperation() = default;

RVRestoreOperation::~RVRestoreOperation()
{
    endDecryption();
}

void RVRestoreOperation::execute()
{
    if (state() != New)
        return;
    if (m_isSecure && (!m_keys || m_keys->cipherKey().isEmpty())) {
        m_errInfo = RVErrorInfo::errorInfoWithPath(m_path, QStringLiteral("Password not available"));
        m_state = Failed;
        return;
    }
    m_state = Transferring;
    const int32_t result = executeOper();
    endDecryption();
    m_state = result;
}

int32_t RVRestoreOperation::executeOper()
{
    try {
        if (!m_deviceFileManager)
            RVException::raise(QString::fromLatin1(kRVInternalException), QStringLiteral("No destination file manager"));
        if (!m_fileMetaContent || m_fileMetaContent->path() != m_path) {
            m_fileMetaContent = RVFileMetaContent::fileMetaContent();
            m_fileMetaContent->setDeviceFileManager(m_deviceFileManager);
            m_fileMetaContent->setPath(m_path);
            if (m_isSecure)
                m_fileMetaContent->setKeys(m_keys); // a list changed on the destination fails here
            m_fileMetaContent->readOrRebuild(m_path, m_isSecure);
        }
        // A list older than the catalog's record of it was put back on the destination, with
        // the copies it names: the newest versions would be lost without a word.
        if (m_recordedListGeneration != 0
            && (!m_fileMetaContent->isAuthenticated() || m_fileMetaContent->generation() < m_recordedListGeneration))
            fail(m_path, kRVCopyFailedException,
                 QStringLiteral("Unable to download file - the destination holds an older version list than the one backed up last"),
                 QStringLiteral("The version list of %1 is of generation %2 where the catalog recorded %3")
                     .arg(m_path)
                     .arg(m_fileMetaContent->isAuthenticated() ? m_fileMetaContent->generation() : 0)
                     .arg(m_recordedListGeneration));

        std::shared_ptr<RVFileMetadataInfo> metadata;
        bool hasMultipleVersions = false;
        if (m_fileItem && m_versionId.isEmpty() && !m_snapshotDate.isValid()) {
            metadata = RVFileMetadataInfo::fileMetadataInfo();
            metadata->setupWithFileItem(*m_fileItem);
            hasMultipleVersions = m_fileItem->hasMultipleVersions();
            if (const auto last = m_fileMetaContent->lastVersion())
                m_chosenVersionId = last->id();
        } else {
            const auto versions = m_fileMetaContent->versions();
            std::shared_ptr<RVVersionInfo> version;
            if (!m_versionId.isEmpty()) {
                version = m_fileMetaContent->versionForId(m_versionId);
            } else if (m_snapshotDate.isValid()) {
                for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
                    const QDateTime created = (*it)->versionCreationDate();
                    if (created.isValid() && created <= m_snapshotDate) {
                        version = *it;
                        m_versionId = version->id();
                        break;
                    }
                }
            }
            if (!version && m_versionId.isEmpty())
                version = m_fileMetaContent->lastVersion();
            if (version) {
                m_chosenVersionId = version->id();
                const auto &list = version->metadata();
                if (list && !list->isEmpty()) {
                    if (m_metadataId.isEmpty()) {
                        metadata = list->last();
                    } else {
                        for (const auto &record : *list)
                            if (record && record->id() == m_metadataId)
                                metadata = record;
                    }
                }
            }
            hasMultipleVersions = versions.size() != 1;
        }
        if (!metadata)
            RVException::raise(QString::fromLatin1(kRVInternalException), QStringLiteral("Invalid metadataInfo parameter"));
        downloadFile(metadata, m_restorePath, hasMultipleVersions);
        m_completeDate = QDateTime::currentDateTimeUtc();
        if (m_unverified) {
            RVLOG_ERROR(QStringLiteral("%1 was restored from a stored copy that nothing vouches for").arg(m_path));
            m_errInfo = RVErrorInfo::errorInfoWithPath(m_path, QString::fromLatin1(kRVUnverifiedCopyMessage));
            return Failed;
        }
        return Succeeded;
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
        auto info = e.errorInfo() ? std::static_pointer_cast<RVErrorInfo>(e.errorInfo()->copy())
                                  : RVErrorInfo::errorInfoWithMessage(QStringLiteral("Unable to download file - unknown error"));
        info->setPath(m_path);
        m_errInfo = info;
    } catch (const std::exception &e) {
        RVLOG_CAUGHT(e);
        m_errInfo = RVErrorInfo::errorInfoWithPath(m_path, QStringLiteral("Unable to download file - unknown error"));
    }
    return Failed;
}

int RVRestoreOperation::openTargetFolder(const QString &folder)
{
    // All of it as the receiving account. A folder that exists is opened at once; a missing one
    // whose parent the step holds open is made there; otherwise (or when its path is longer than
    // the kernel takes at once) its parents are entered from "/" one component at a time and
    // missing ones below the root restore path are created.
    using Use = RVRestoreTargetFolders::Use;
    RVFileDescriptor existing(open(RVFileName::encode(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (existing.valid() || (errno != ENOENT && errno != ENAMETOOLONG))
        return existing.release();
    const QStringList components = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const int keep = m_rootRestorePath.isEmpty() ? 0 : int(m_rootRestorePath.split(QLatin1Char('/'), Qt::SkipEmptyParts).size());
    const uid_t account = uid_t(m_userUID);
    // Makes (when missing) and opens `name` in the open folder `parent`; the path it reaches.
    auto enter = [this](int parent, const QString &name, const QString &path, bool mayMake) {
        const QByteArray bytes = RVFileName::encode(name);
        int next = openat(parent, bytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && mayMake) {
            const bool made = mkdirat(parent, bytes.constData(), 0755) == 0;
            if (!made && errno != EEXIST)
                return -1;
            next = openat(parent, bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (made && next >= 0) {
                // The daemon's own umask is not the user's: a new folder is open to read like
                // any the user makes; the restore gives it its kept mode afterwards.
                fchmod(next, 0755);
                m_createdFolders.append(path);
            }
        }
        return next;
    };
    if (m_targetFolders && components.size() > keep && !components.isEmpty()) {
        const QString parentPath = RVPathUtils::parentPath(folder);
        if (const auto parent = m_targetFolders->find(account, parentPath, Use::Parent))
            return enter(parent->get(), components.last(), folder, true);
    }
    auto current = std::make_shared<RVFileDescriptor>(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QString path;
    for (int i = 0; i < components.size() && current->valid(); ++i) {
        path += QLatin1Char('/') + components.at(i);
        auto next = std::make_shared<RVFileDescriptor>(enter(current->get(), components.at(i), path, i >= keep - 1));
        // The folders on the way are where the step's next new folders are made.
        if (m_targetFolders && next->valid() && i + 1 < components.size() && i >= keep - 1)
            m_targetFolders->keep(account, path, Use::Parent, next);
        current = std::move(next);
    }
    // The folder itself was never kept on the way: this is its only holder.
    return current->valid() ? current->release() : -1;
}

void RVRestoreOperation::downloadFile(const std::shared_ptr<RVFileMetadataInfo> &metadata, const QString &restorePath,
                                      bool hasMultipleVersions)
{
    const std::shared_ptr<RVVersionInfo> version = m_chosenVersionId.isEmpty()
                                                       ? m_fileMetaContent->lastVersion()
                                                       : m_fileMetaContent->versionForId(m_chosenVersionId);
    const QString originalPath = version && !version->originalPath().isEmpty() ? version->originalPath() : m_path;
    const QString ownFolder = RVPathUtils::parentPath(originalPath);
    const QString finalName = RVPathUtils::lastComponent(originalPath);
    if (!RVUserAccounts::isPlainName(finalName) || !RVUserAccounts::isPlainName(RVPathUtils::lastComponent(m_path)))
        fail(m_path, kRVCopyFailedException, QStringLiteral("Unable to download file - invalid file name"));

    QString folder;
    bool toOriginalLocation = false;
    if (!restorePath.isNull()) {
        folder = restorePath;
        toOriginalLocation = QDir::cleanPath(restorePath) == QDir::cleanPath(ownFolder);
    } else {
        folder = ownFolder;
        toOriginalLocation = true;
        if (!m_user.isEmpty() && !m_srcUser.isEmpty()) {
            const QString moved = RVUserAccounts::pathInHomeOfUser(ownFolder, m_srcUser, m_user);
            if (!moved.isNull()) {
                folder = moved;
                // Another account's copy is not the plan's file any more.
                toOriginalLocation = false;
            }
        }
    }
    if (!folder.startsWith(QLatin1Char('/')))
        fail(m_path, kRVCopyFailedException, QStringLiteral("Cannot create directory hierarchy"));
    for (const QString &component : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (!RVUserAccounts::isPlainName(component))
            fail(m_path, kRVCopyFailedException, QStringLiteral("Cannot create directory hierarchy"));
    folder = QDir::cleanPath(folder);

    const std::vector<gid_t> groups = [&] {
        if (m_hasUserGroups)
            return m_userGroups;
        if (auto account = RVUserAccounts::accountWithUID(uid_t(m_userUID)))
            return RVUserAccounts::groupsOfAccount(*account);
        return std::vector<gid_t>{gid_t(m_userGID)};
    }();
    const uid_t userUID = uid_t(m_userUID);
    const gid_t userGID = gid_t(m_userGID);

    const QString storedFolder = RVPathUtils::parentPath(m_path);
    const QString storedFile = RVPathUtils::joinedPath(storedFolder, m_fileMetaContent->fileNameForVersionId(m_versionId));
    const quint64 storedSize = m_deviceFileManager->fileSize(storedFile);
    // All ones is a size the destination could not tell, not a file too large for the disk.
    if (storedSize == ~quint64(0))
        fail(m_path, kRVCopyFailedException, QStringLiteral("Unable to download file - the stored copy cannot be read"),
             QStringLiteral("The size of %1 is not known").arg(storedFile));
    // A copy is given back only as the list knows it: of its recorded size and, where the list
    // keeps its digest, with the bytes that digest was made of (checked as they are read).
    m_expectedDigest = version ? m_fileMetaContent->digestForVersionId(version->id()) : QByteArray();
    m_expectedSize = version && version->hasActualSize() ? PlistValue::toUInt64(version->actualSize()) : 0;
    m_dataDigest.reset();
    if (version && version->hasActualSize()) {
        const std::optional<uint64_t> length = m_deviceFileManager->fileLength(storedFile);
        if (length && *length != m_expectedSize)
            fail(m_path, kRVCopyFailedException, QStringLiteral("Unable to download file - the stored copy is damaged"),
                 QStringLiteral("%1 holds %2 bytes where its list records %3").arg(storedFile).arg(*length).arg(m_expectedSize));
    }
    const QByteArray finalNameBytes = RVFileName::encode(finalName);

    // The target folder is opened (made) and looked into with the receiving account's rights;
    // the files of a step that go to one folder find it opened and checked by the first.
    std::shared_ptr<const RVFileDescriptor> folderFd;
    bool nameTaken = false;
    struct stat existing {};
    {
        RVFSCredentialsScope scope(userUID, userGID, groups);
        if (!scope.isValid() || m_userUID < 0)
            fail(m_path, kRVCopyFailedException, QStringLiteral("Cannot create directory hierarchy"));
        if (m_targetFolders)
            folderFd = m_targetFolders->find(userUID, folder, RVRestoreTargetFolders::Use::Target);
        if (!folderFd) {
            auto opened = std::make_shared<const RVFileDescriptor>(openTargetFolder(folder));
            // The copy is written into the folder with the daemon's rights: the receiving account
            // must be one that may write there itself.
            if (opened->valid() && faccessat(opened->get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
                fail(m_path, kRVCopyFailedException,
                     QStringLiteral("Unable to download file - no permission to write in the target folder"));
            if (opened->valid())
                folderFd = m_targetFolders ? m_targetFolders->keep(userUID, folder, RVRestoreTargetFolders::Use::Target, opened)
                                           : opened;
        }
        nameTaken = folderFd && fstatat(folderFd->get(), finalNameBytes.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0
                    && (!toOriginalLocation || S_ISDIR(existing.st_mode));
    }
    if (!folderFd)
        fail(m_path, kRVCopyFailedException, QStringLiteral("Cannot create directory hierarchy"));

    struct statfs sfs {};
    if (fstatfs(folderFd->get(), &sfs) != 0)
        fail(m_path, kRVCopyFailedException,
             QStringLiteral("Unable to download file - cannot determine destination characteristics"),
             QStringLiteral("statfs failed with error %1").arg(errno));
    const quint64 freeSpace = quint64(sfs.f_bsize) * quint64(sfs.f_bfree);
    RVLOG_INFO(QStringLiteral("Restoring file %1 with size %2 bytes ... Free space on destination : %3 bytes")
                   .arg(finalName).arg(storedSize).arg(freeSpace));
    if (storedSize > freeSpace)
        fail(m_path, kRVCopyFailedException, QStringLiteral("Unable to download file - not enough space on destination"),
             QStringLiteral("Not enough space"));
    // A file of the same name and size may be the very bytes being restored (an earlier restore
    // put them there): it is compared once the copy is here, and then counts as restored.
    const bool sameBytesMayBeThere = nameTaken && S_ISREG(existing.st_mode) && quint64(existing.st_size) == storedSize;
    if (nameTaken && !sameBytesMayBeThere)
        fail(m_path, kRVCopyFailedException, QStringLiteral("A file or directory having the same name already exists"));

    if (m_isSecure)
        if (const QString refused = initDecryption(); !refused.isEmpty())
            fail(m_path, kRVCopyFailedException, refused, QStringLiteral("Cannot set up decryption of %1").arg(storedFile));

    // Recorded before it exists: a restore cut off in the middle leaves it for the next start.
    const QByteArray temporary = RVRestoreTemporaries::sharedInstance().reserve(folder, userUID, userGID);
    const QString localTemporary = QStringLiteral("/proc/self/fd/%1/%2").arg(folderFd->get()).arg(RVFileName::decode(temporary));
    auto removeTemporary = [&] {
        RVFSCredentialsScope scope(userUID, userGID, groups);
        unlinkat(folderFd->get(), temporary.constData(), 0);
    };
    try {
        // The destination is read with the daemon's rights; the copy is made inside the opened
        // target folder and given to the receiving account.
        m_deviceFileManager->download_setuid(localTemporary, storedFile, m_userUID, m_userGID, this);
        // Whatever road the bytes took (a sparse copy, the kernel's copy read back, a download),
        // a copy whose list keeps its digest is good only when the bytes seen are those of the
        // digest: a copy that was not seen whole (or not at all) is not vouched for either.
        if (!m_expectedDigest.isEmpty() && m_dataDigest.digest() != m_expectedDigest)
            fail(m_path, kRVCopyFailedException, QStringLiteral("Unable to download file - the stored copy is damaged"),
                 version && version->hasActualSize() && m_dataDigest.bytes() != m_expectedSize
                     ? QStringLiteral("%1 bytes of %2 were read where its list records %3").arg(m_dataDigest.bytes()).arg(storedFile).arg(m_expectedSize)
                     : QStringLiteral("The bytes of %1 are not those its list records").arg(storedFile));
    } catch (const RVException &e) {
        removeTemporary();
        std::shared_ptr<RVErrorInfo> info = e.errorInfo() ? std::static_pointer_cast<RVErrorInfo>(e.errorInfo()->copy())
                                                          : RVErrorInfo::errorInfoWithMessage(QStringLiteral("Unable to download file - unknown error"));
        info->setPath(m_path);
        RVException::raise_errInfo_reason(e.name(), info, e.reason());
    }
    if (m_authenticator.isActive()) {
        // A copy changed on the destination since it was stored is never handed out.
        const QByteArray computed = m_authenticator.finish();
        if (!RVCopyAuthenticator::matches(computed, m_expectedCode)) {
            removeTemporary();
            fail(m_path, kRVCopyFailedException,
                 QStringLiteral("Unable to download file - the stored copy was changed since it was backed up"),
                 QStringLiteral("The authentication code of the stored copy does not match"));
        }
    }
    endDecryption();
    // A copy nothing vouches for is given back, never as good: it does not become the current
    // version either.
    m_unverified = version && m_fileMetaContent->isUnverified(version->id());

    if (sameBytesMayBeThere) {
        bool same = false;
        {
            RVFSCredentialsScope scope(userUID, userGID, groups);
            same = scope.isValid() && RVFileIO::sameContent(folderFd->get(), temporary, finalNameBytes);
        }
        removeTemporary();
        if (!same)
            fail(m_path, kRVCopyFailedException, QStringLiteral("A file or directory having the same name already exists"));
        m_restoredPath = RVPathUtils::joinedPath(folder, finalName);
        m_restoredUnchecked = m_isSecure && m_keysUnconfirmed;
        return;
    }

    RVFileDescriptor fileFd;
    bool locked = false;
    try {
        RVFSCredentialsScope scope(userUID, userGID, groups);
        fileFd.reset(openat(folderFd->get(), temporary.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!fileFd.valid() || fstat(fileFd.get(), &st) != 0)
            fail(m_path, kRVCopyFailedException, QStringLiteral("Unable to download file - FS error"),
                 QStringLiteral("Cannot open the downloaded copy of %1 to give it its metadata: %2").arg(m_path, systemError()));
        if (!S_ISREG(st.st_mode))
            fail(m_path, kRVCopyFailedException, QStringLiteral("Unable to download file - FS error"),
                 QStringLiteral("The downloaded copy of %1 is no longer a plain file").arg(m_path));

        RVCatalogInfo info;
        RVFSAttributesUtils::setCatalogInfo_withFileMetadata(info, *metadata, kAttributesBitmap);
        locked = info.nodeFlags & kRVNodeLockedMask;
        // The mode the file was saved with (or the stored copy's own), less the set-id bits the
        // restore may not give: both come from the destination.
        auto savedId = [](const QVariant &value) -> std::optional<uint32_t> {
            bool ok = false;
            const qulonglong id = value.toULongLong(&ok);
            return ok && value.isValid() && id <= 0xFFFFFFFFull ? std::optional<uint32_t>(uint32_t(id)) : std::nullopt;
        };
        RVRestoredMode::Context context;
        context.requester = uid_t(m_requesterUID);
        context.receivingUID = userUID;
        context.receivingGID = userGID;
        context.planOwner = m_planOwner;
        const mode_t mode = RVRestoredMode::mode(info.mode != 0 ? mode_t(info.mode) : st.st_mode, savedId(metadata->ownerUID()),
                                                 savedId(metadata->ownerGID()), context);
        if ((st.st_mode & 07777) != mode && fchmod(fileFd.get(), mode) != 0)
            fail(m_path, kRVSetFileAttributesException, QStringLiteral("Cannot set file attributes"),
                 QStringLiteral("Cannot give the restored %1 its mode %2: %3").arg(m_path, QString::number(mode, 8), systemError()));
        if (!writeFinderInfo(fileFd.get(), info))
            fail(m_path, kRVSetFileAttributesException, QStringLiteral("Cannot set file attributes"),
                 QStringLiteral("Cannot write the Finder information of the restored %1: %2").arg(m_path, systemError()));
        const std::shared_ptr<RVVersionInfo> datesVersion =
            m_versionId.isEmpty() ? m_fileMetaContent->lastVersion() : m_fileMetaContent->versionForId(m_versionId);
        QDateTime modified = datesVersion ? datesVersion->lastModifiedDate() : QDateTime();
        if (!modified.isValid() && m_fileItem && m_fileItem->lastModifiedDate() != 0)
            modified = QDateTime::fromSecsSinceEpoch(RVSeconds1970To2001).addMSecs(qint64(m_fileItem->lastModifiedDate() * 1000));
        if (modified.isValid()) {
            const qint64 ms = modified.toMSecsSinceEpoch();
            struct timespec times[2];
            times[0].tv_sec = 0;
            times[0].tv_nsec = UTIME_OMIT;
            times[1].tv_sec = ms / 1000;
            times[1].tv_nsec = long(ms % 1000) * 1000000;
            if (times[1].tv_nsec < 0) {
                times[1].tv_sec -= 1;
                times[1].tv_nsec += 1000000000;
            }
            if (futimens(fileFd.get(), times) != 0)
                fail(m_path, kRVSetFileAttributesException, QStringLiteral("Cannot set file attributes"),
                     QStringLiteral("Cannot give the restored %1 its modification date: %2").arg(m_path, systemError()));
        }

        if (toOriginalLocation && m_delegate) {
            if (fstat(fileFd.get(), &st) != 0)
                fail(m_path, kRVCopyFailedException, QStringLiteral("Unable to download file - FS error"),
                     QStringLiteral("Cannot read the status of the restored %1: %2").arg(m_path, systemError()));
            auto item = RVFileItem::fileItem();
            metadata->setInFileItem(*item);
            item->setParentId(crc_64(RVFileName::encode(folder)));
            item->setName(finalName);
            item->setLastModifiedDate(double(st.st_mtim.tv_sec - RVSeconds1970To2001) + st.st_mtim.tv_nsec / 1e9);
            item->setSize(uint64_t(st.st_size));
            const ssize_t fork = fgetxattr(fileFd.get(), RVResourceForkXattrName, nullptr, 0);
            item->setResForkSize(fork > 0 ? uint64_t(fork) : 0);
            item->setIsPresentAtDestination(true);
            item->setIsPending(false);
            item->setIsDeleted(false);
            item->setHasMultipleVersions(hasMultipleVersions);
            m_delegate(item);
        }

        // Into place: replacing a file only by this rename, never a folder, never following a
        // link, and never with a copy nothing checked.
        const bool replaces = toOriginalLocation && !m_keysUnconfirmed;
        const int error = replaces
                              ? (renameat(folderFd->get(), temporary.constData(), folderFd->get(), finalNameBytes.constData()) == 0 ? 0 : errno)
                              : RVFileIO::renameNoReplace(folderFd->get(), temporary, finalNameBytes);
        if (error != 0) {
            if (error == EEXIST || error == ENOTEMPTY || error == EISDIR)
                fail(m_path, kRVCopyFailedException, QStringLiteral("A file or directory having the same name already exists"));
            fail(m_path, kRVRenameFailedException, QStringLiteral("Cannot rename temporary file"));
        }
    } catch (...) {
        removeTemporary();
        throw;
    }
    if (locked)
        setImmutable(fileFd.get());
    m_restoredPath = RVPathUtils::joinedPath(folder, finalName);
    m_restoredUnchecked = m_isSecure && m_keysUnconfirmed;

    if (!m_unverified && toOriginalLocation && !m_versionId.isEmpty() && m_fileMetaContent->versionForId(m_versionId)
        && !m_fileMetaContent->isLastVersion(m_versionId))
        makeRestoredVersionCurrent();
}

void RVRestoreOperation::makeRestoredVersionCurrent()
{
    // The restored version takes the plain name on the destination and the end of the list;
    // on any failure the names are put back and the list is left as it was.
    try {
        auto guard = m_fileMetaContent->lockList();
        const QString plainName = RVPathUtils::lastComponent(m_path);
        const QString restoredDated = RVPathUtils::joinedPath(RVPathUtils::parentPath(m_path), m_fileMetaContent->fileNameForVersionId(m_versionId));
        m_fileMetaContent->setLastVersionFileName();
        if (!m_deviceFileManager->renameFile(restoredDated, plainName)) {
            m_fileMetaContent->resetLastVersionFileName();
            fail(m_path, kRVRenameFailedException, QStringLiteral("Cannot rename temporary file"),
                 QStringLiteral("Cannot rename %1 to %2").arg(restoredDated, plainName));
        }
        const QString datedName = RVPathUtils::lastComponent(restoredDated);
        m_fileMetaContent->makeLastVersion(m_versionId);
        try {
            m_fileMetaContent->write();
        } catch (...) {
            m_deviceFileManager->renameFile(m_path, datedName);
            m_fileMetaContent->read();
            m_fileMetaContent->resetLastVersionFileName();
            throw;
        }
    } catch (const RVException &e) {
        // The file itself is restored; the destination keeps its former current version.
        RVLOG_CAUGHT(e);
    }
}

QString RVRestoreOperation::initDecryption()
{
    endDecryption();
    const auto version = m_fileMetaContent ? m_fileMetaContent->versionForId(m_chosenVersionId) : nullptr;
    if (!m_keys || !version)
        return QStringLiteral("Unable to download file - unknown error");
    QByteArray iv = m_fileMetaContent->ivForVersionId(m_chosenVersionId);
    const QByteArray bound = m_fileMetaContent->boundCodeForVersionId(m_chosenVersionId);
    const QByteArray lastFormat = m_fileMetaContent->authenticationCodeForVersionId(m_chosenVersionId);
    if (m_keys->authenticatesCopies()) {
        // Every copy of such a plan was stored with its own vector and code: a version without
        // them was not written by the plan.
        m_expectedCode = bound.isEmpty() ? lastFormat : bound;
        if (iv.size() != RVFileMetaContent::IVLength || m_expectedCode.size() != RVCopyAuthenticator::CodeLength) {
            RVLOG_ERROR(QStringLiteral("The stored copy of %1 carries no authentication code; it is not restored").arg(m_path));
            return QStringLiteral("Unable to download file - the stored copy carries no authentication code");
        }
    } else if (!bound.isEmpty() || !lastFormat.isEmpty() || m_fileMetaContent->carriesCodes()) {
        // Stored under keys that authenticate copies: these keys are not the plan's.
        RVLOG_ERROR(QStringLiteral("The stored copy of %1 was made with other keys; it is not restored").arg(m_path));
        return QStringLiteral("Unable to download file - the stored copy was made with other keys than the password gives");
    } else if (iv.size() != RVFileMetaContent::IVLength) {
        iv = RVPasswordUtils::legacyInitializationVector();
    }
    // A copy of this version is bound to the plan, its path and its version; one of the last
    // format to its vector alone (its list, when sealed since, covers the rest).
    const RVCopyBinding binding{m_keys->checkValue(), m_path, version->id(), version->versionCreationDate()};
    m_decryptionContext = EVP_CIPHER_CTX_new();
    const bool ready = m_decryptionContext && RVPasswordUtils::initDecryptionContext(m_decryptionContext, m_keys->cipherKey(), iv, m_keys->cipher())
                       && (!m_keys->authenticatesCopies()
                           || (bound.isEmpty() ? m_authenticator.begin(m_keys->macKey(), iv) : m_authenticator.begin(m_keys->macKey(), iv, binding)));
    if (!ready) {
        endDecryption();
        return QStringLiteral("Unable to download file - unknown error");
    }
    return QString();
}

void RVRestoreOperation::endDecryption()
{
    if (m_decryptionContext)
        EVP_CIPHER_CTX_free(m_decryptionContext);
    m_decryptionContext = nullptr;
    m_authenticator.finish();
    std::vector<unsigned char>().swap(m_cryptBuffer);
}

int32_t RVRestoreOperation::copyProgress(uint64_t, uint64_t)
{
    return 0;
}

void RVRestoreOperation::preWrite(const void *buffer, uint32_t inSize, const void **outBufferPtr, uint32_t *outSizePtr)
{
    if (!m_decryptionContext) {
        *outBufferPtr = buffer;
        *outSizePtr = inSize;
        return;
    }
    if (m_cryptBuffer.size() < inSize)
        m_cryptBuffer.resize(inSize);
    m_authenticator.update(buffer, inSize);
    int outLength = 0;
    if (EVP_DecryptUpdate(m_decryptionContext, m_cryptBuffer.data(), &outLength, static_cast<const unsigned char *>(buffer),
                          int(inSize)) != 1)
        outLength = 0;
    *outBufferPtr = m_cryptBuffer.data();
    *outSizePtr = uint32_t(outLength);
}
