#include "daemon/BackupPlan/FileTransfer/RVUploadOperation.h"

#include "daemon/BackupPlan/FileTransfer/RVFileMonitor.h"
#include "kit/DirScanner/RVFSAttributesUtils.h"
#include "kit/filemanagers/FSCopyFileObject.h"
#include "kit/filemanagers/RVFSFileCopyOperation.h"
#include "kit/Utils/NSRavloStringUtils.h"
#include "kit/Utils/RVPasswordUtils.h"
#include "kit/Utils/RVPlanKeys.h"
#include "kit/info/RVDiskSpaceInfo.h"
#include "kit/info/RVException.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"
#include "platform/values/PlistValue.h"
#include "platform/files/RVFileName.h"

#include <QFile>
#include <QSet>
#include <QTimeZone>

#include <openssl/evp.h>

#include <algorithm>
#include <utility>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <time.h>
#include <unistd.h>

// The state of a source file, compared before and after its copy.
struct RVUploadSourceStamp {
    bool ok = false;
    mode_t mode = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {};
};

namespace {

constexpr uint32_t kBusyFileType = 0x62726F6B; // 'brok': a file the Finder is still copying

using SourceStamp = RVUploadSourceStamp;

SourceStamp stampOf(const struct stat &st)
{
    SourceStamp stamp;
    stamp.ok = true;
    stamp.mode = st.st_mode;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtime = st.st_mtim;
    stamp.ctime = st.st_ctim;
    return stamp;
}

// The source's state, taken by its path without following a link; with `version`, the dates
// the version keeps of it beside its modification date (creation, attribute change, access)
// come from the same look-up.
SourceStamp stampOf(const QString &path, RVVersionInfo *version = nullptr)
{
    struct statx stx {};
    if (statx(AT_FDCWD, RVFileName::encode(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
        return SourceStamp();
    SourceStamp stamp;
    stamp.ok = true;
    stamp.mode = stx.stx_mode;
    stamp.dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    stamp.ino = ino_t(stx.stx_ino);
    stamp.size = off_t(stx.stx_size);
    stamp.mtime = {time_t(stx.stx_mtime.tv_sec), long(stx.stx_mtime.tv_nsec)};
    stamp.ctime = {time_t(stx.stx_ctime.tv_sec), long(stx.stx_ctime.tv_nsec)};
    if (version && (S_ISREG(stx.stx_mode) || S_ISLNK(stx.stx_mode))) {
        RVCatalogInfo info{};
        RVFSAttributesUtils::catalogInfoFromStatx(info, stx, nullptr, kRVCatInfoCreateDate | kRVCatInfoAttrMod | kRVCatInfoAccessDate);
        if (const double d = RVFSAttributesUtils::createDateFromCatalogInfo(info); d != 0)
            version->setCreateDate(RVFSAttributesUtils::utcDateFromAbsoluteTime(d));
        if (const double d = RVFSAttributesUtils::attributeModDateFromCatalogInfo(info); d != 0)
            version->setAttributeModDate(RVFSAttributesUtils::utcDateFromAbsoluteTime(d));
        if (const double d = RVFSAttributesUtils::accessDateFromCatalogInfo(info); d != 0)
            version->setAccessDate(RVFSAttributesUtils::utcDateFromAbsoluteTime(d));
    }
    return stamp;
}

bool sameStamp(const SourceStamp &a, const SourceStamp &b)
{
    return a.ok && b.ok && a.mode == b.mode && a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec
           && a.mtime.tv_nsec == b.mtime.tv_nsec && a.ctime.tv_sec == b.ctime.tv_sec && a.ctime.tv_nsec == b.ctime.tv_nsec;
}

// Whether comparing the stamps taken before and after the copy is enough to learn that the
// file changed meanwhile, without watching it: the file is small enough that stopping its
// copy early gains nothing, and its last change is far enough in the past that any write,
// attribute change or rename during the copy gives it a later change time, whatever the
// granularity of the file system's clock (a file replaced under its name has another inode).
bool stampAloneShowsChanges(const SourceStamp &stamp)
{
    constexpr time_t kSettledSeconds = 2;
    if (!stamp.ok || !S_ISREG(stamp.mode) || stamp.size < 0 || uint64_t(stamp.size) > kFSKernelCopyBlockSize)
        return false;
    struct timespec now {};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0)
        return false;
    return stamp.ctime.tv_sec + kSettledSeconds <= now.tv_sec && stamp.mtime.tv_sec + kSettledSeconds <= now.tv_sec;
}

// The state a scan would record for the source as the stamp saw it.
RVUploadOperation::StoredState storedStateOf(const SourceStamp &stamp)
{
    RVUploadOperation::StoredState state;
    state.size = uint64_t(stamp.size);
    state.modificationDate = RVFSAttributesUtils::absoluteTimeFromUTCDateTime(
        RVFSAttributesUtils::utcDateTimeFromUnixTime(stamp.mtime.tv_sec, uint32_t(stamp.mtime.tv_nsec)));
    return state;
}

QDateTime modificationDateOf(const SourceStamp &stamp)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(stamp.mtime.tv_sec) * 1000 + stamp.mtime.tv_nsec / 1000000, QTimeZone::utc());
}

// Records the state of the source that the bytes come from in the version.
void describeSource(RVVersionInfo &version, const SourceStamp &stamp)
{
    if (!stamp.ok || !S_ISREG(stamp.mode))
        return;
    version.setLastModifiedDate(modificationDateOf(stamp));
    version.setActualSize(PlistValue::fromUInt64(uint64_t(stamp.size)));
    version.setOriginalSize(PlistValue::fromUInt64(uint64_t(stamp.size)));
}

quint64 sizeValue(const QVariant &v)
{
    return v.isValid() ? PlistValue::toUInt64(v) : 0;
}

} // namespace

RVUploadOperation::RVUploadOperation() = default;

RVUploadOperation::~RVUploadOperation()
{
    if (m_encryptionContext)
        EVP_CIPHER_CTX_free(m_encryptionContext);
}

uint64_t RVUploadOperation::size() const
{
    if (!m_versionInfo)
        return 0;
    return sizeValue(m_versionInfo->actualSize()) + sizeValue(m_versionInfo->resForkActualSize());
}

QString RVUploadOperation::destFolder() const
{
    const int slash = int(m_destPath.lastIndexOf(QLatin1Char('/')));
    return slash >= 0 ? m_destPath.left(slash + 1) : QString();
}

QString RVUploadOperation::destName() const
{
    return m_destPath.mid(m_destPath.lastIndexOf(QLatin1Char('/')) + 1);
}

void RVUploadOperation::step(RVUploadStep which)
{
    if (m_stepHook)
        m_stepHook(which);
}

bool RVUploadOperation::stepDuringCopy(RVUploadStep which)
{
    // Inside the copy engine's callbacks nothing may be thrown: the failure is kept for after it.
    try {
        step(which);
        return true;
    } catch (const RVException &e) {
        m_midCopyError = errorInfoFor(e, QStringLiteral("Unable to upload file - unknown error"));
        return false;
    }
}

void RVUploadOperation::raise(const char *name, const QString &message, const QString &reason) const
{
    RVException::raise_errInfo_reason(QLatin1String(name), RVErrorInfo::errorInfoWithPath(m_path, message), reason);
}

std::shared_ptr<RVErrorInfo> RVUploadOperation::errorInfoFor(const RVException &e, const QString &fallback) const
{
    if (e.errorInfo()) {
        auto info = std::make_shared<RVErrorInfo>(*e.errorInfo());
        info->setPath(m_path);
        return info;
    }
    return RVErrorInfo::errorInfoWithPath(m_path, fallback);
}

void RVUploadOperation::execute()
{
    if (state() != RVTransferStateNew)
        return;
    if (!m_deviceFileManager || !m_versionInfo) {
        setErrorInfo(RVErrorInfo::errorInfoWithPath(m_path, QStringLiteral("Unable to upload file - unknown error")));
        setState(RVTransferStateFailed);
        return;
    }
    if (m_isSecure && (!m_keys || m_keys->cipherKey().isEmpty())) {
        setErrorInfo(RVErrorInfo::errorInfoWithPath(m_path, QStringLiteral("Password not available")));
        setState(RVTransferStateFailed);
        return;
    }
    if (m_isSecure && !m_deviceFileManager->transformsContent()) {
        // Storing plain copies while the plan shows as secure would betray the user.
        RVLOG_ERROR(QStringLiteral("The destination of %1 cannot encrypt what it stores; the file is not uploaded").arg(m_path));
        setErrorInfo(RVErrorInfo::errorInfoWithPath(m_path, QStringLiteral("Unable to upload file - the destination cannot store encrypted files")));
        setState(RVTransferStateFailedNoRetry);
        return;
    }
    setState(RVTransferStateTransferring);
    if (m_isSecure) {
        // Each copy has a vector of its own; where the destination keeps them, an authentication
        // code bound to the copy's place goes into the version list with it (begun once the
        // version's date is settled).
        m_iv = RVPasswordUtils::newInitializationVector();
        m_encryptionContext = EVP_CIPHER_CTX_new();
        const bool ready = m_encryptionContext && m_iv.size() == RVFileMetaContent::IVLength
                           && RVPasswordUtils::initEncryptionContext(m_encryptionContext, m_keys->cipherKey(), m_iv, m_keys->cipher());
        if (!ready) {
            if (m_encryptionContext)
                EVP_CIPHER_CTX_free(m_encryptionContext);
            m_encryptionContext = nullptr;
            setErrorInfo(RVErrorInfo::errorInfoWithPath(m_path, QStringLiteral("Unable to upload file - unknown error")));
            setState(RVTransferStateFailed);
            return;
        }
    }
    int32_t answer = RVTransferStateFailed;
    try {
        answer = executeOper();
    } catch (const std::exception &e) {
        RVLOG_ERROR(QStringLiteral("Upload of file %1 stopped: %2").arg(m_path, QString::fromUtf8(e.what())));
        setErrorInfo(RVErrorInfo::errorInfoWithPath(m_path, QStringLiteral("Unable to upload file - unknown error")));
        answer = RVTransferStateFailed;
    }
    if (m_encryptionContext) {
        EVP_CIPHER_CTX_free(m_encryptionContext);
        m_encryptionContext = nullptr;
    }
    std::fill(m_cryptBuffer.begin(), m_cryptBuffer.end(), 0);
    m_cryptBuffer.clear();
    m_cryptBuffer.shrink_to_fit();
    if (answer == RVTransferStateFailed && m_shouldAbort) {
        answer = RVTransferStateAborted;
    } else if (answer == RVTransferStateFailed) {
        setFailedTransiently(failureIsTransient());
        setFailedTemporarily(!failedTransiently() && failureMayPass());
        RVLOG_ERROR(QStringLiteral("Upload of file %1 failed. It will be retried %2")
                        .arg(m_path, failedTransiently()    ? QStringLiteral("as soon as uploads go on")
                                     : failedTemporarily() ? QStringLiteral("within a minute once the destination takes it")
                                                           : QStringLiteral("later")));
    }
    setState(answer);
}

bool RVUploadOperation::failureIsTransient()
{
    const auto info = errInfo();
    if (info && info->message() == QLatin1String("File was modified during upload"))
        return true; // tried again once it holds still
    if (info && info->message() == QLatin1String(kRVCopyCutOffMessage)) {
        // The connection's fault, not the file's, unless it is lost each time this file goes up.
        m_cutOff = true;
        if (m_cutOffsInARow < kImmediateRetriesAfterCutOff)
            return true;
        RVLOG_ERROR(QStringLiteral("Upload of file %1 was cut off by a lost connection %2 times in a row")
                        .arg(m_path)
                        .arg(m_cutOffsInARow + 1));
        return false;
    }
    try {
        if (!m_deviceFileManager->existsDirectory(QStringLiteral("/")))
            return true; // the destination is away
        if (m_deviceFileManager->supportsDiskSpaceInfo())
            if (const auto space = m_deviceFileManager->diskSpaceInfo(); space && space->freeDiskSpace().isValid())
                return PlistValue::toUInt64(space->freeDiskSpace()) < size() + kSpaceMargin; // full
    } catch (const std::exception &) {
        return true; // the destination does not answer
    }
    return false;
}

bool RVUploadOperation::failureMayPass()
{
    const auto info = errInfo();
    const QString message = info ? info->message() : QString();
    // A full volume or quota, an I/O error (a network volume that lost its server, a device
    // going away) as the copy met them.
    if (message == RVFSFileCopyOperation::messageForError(kFSNoSpaceErr) || message == RVFSFileCopyOperation::messageForError(kFSIOErr))
        return true;
    // Whatever the step that failed said, a destination that takes no small file now fails
    // for a cause that passes: its inode table or quota is full, it was mounted read-only, it
    // answers with errors, its server refuses for a while.
    try {
        const QString probe = QStringLiteral("/.") + NSRavloStringUtils::generateRand();
        if (!m_deviceFileManager->createFile(probe, QByteArrayLiteral("probe"))) {
            m_deviceFileManager->removeFile(probe);
            return true;
        }
        m_deviceFileManager->removeFile(probe);
    } catch (const std::exception &) {
        return true;
    }
    return false;
}

void RVUploadOperation::abort()
{
    if (state() != RVTransferStateTransferring)
        return;
    m_shouldAbort = true;
    while (state() == RVTransferStateTransferring)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

int32_t RVUploadOperation::executeOper()
{
    if (!m_deviceFileManager->canUploadFile(m_path)) {
        setErrorInfo(RVErrorInfo::errorInfoWithPath(m_path, QStringLiteral("Unable to upload file - will not be backed up (path too long)")));
        return RVTransferStateFailedNoRetry;
    }
    // A name the destination keeps for its own files would be refused after the whole copy went
    // up, every time it is tried.
    const QStringList reserved = m_deviceFileManager->reservedNamePrefixes();
    // Most destinations keep no names of their own: the path is then not taken apart.
    for (const QString &name : reserved.isEmpty() ? QStringList() : m_destPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        for (const QString &prefix : reserved) {
            if (!prefix.isEmpty() && name.startsWith(prefix)) {
                setErrorInfo(RVErrorInfo::errorInfoWithPath(
                    m_path, QStringLiteral("Unable to upload file - will not be backed up (the destination cannot store the name %1)").arg(name)));
                return RVTransferStateFailedNoRetry;
            }
        }
    }
    try {
        auto list = RVFileMetaContent::fileMetaContent();
        list->setDeviceFileManager(m_deviceFileManager);
        list->setPath(m_destPath);
        list->setMaxVersions(m_maxVersions);
        if (m_isSecure)
            list->setKeys(m_keys); // a list changed on the destination fails the upload and stays as it is
        auto listGuard = list->lockList();
        // A damaged list (empty or zero-filled by a power cut, or no list at all) is set aside,
        // kept, and the file is stored again. The copies it named are still there: those of a
        // plain plan are listed again from the folder, marked unverified since nothing vouches
        // for their bytes (a secure plan's cannot be read without what the list kept). A list
        // that could not be read at all (a destination that did not answer) fails the upload,
        // which is tried again.
        bool rebuilt = false;
        try {
            list->read();
        } catch (const RVException &e) {
            // Only a list whose bytes came is damaged: one that could not be fetched (a
            // connection lost) is tried again later, as it is.
            if (!list->lastReadFoundDamage())
                throw;
            rebuilt = !m_isSecure && list->rebuildFromStoredCopies(m_path);
            if (!list->setDamagedListAside())
                throw;
            if (rebuilt)
                list->write(); // the older copies stay listed whatever becomes of this upload
            RVLOG_ERROR(QStringLiteral("The version list of %1 was damaged; it was set aside, its %2 stored copies are "
                                       "listed again unverified and the file is stored again")
                            .arg(m_destPath)
                            .arg(list->versions().size()));
        }
        recoverInterruptedUpload(*list);
        // A current copy nothing vouches for is no version: the source is stored in its place.
        m_plainUnlisted = list->dropUnverifiedLastVersion();

        m_hadPreviousVersions = m_deviceFileManager->versionsFromFileManager()
                                    ? m_deviceFileManager->versionsCountForPath(m_path) != 0
                                    : list->hasVersions();
        // The version describes the file as it is now, not as the scan saw it; a change from
        // this state on, until the copy is done, fails the copy.
        const SourceStamp before = stampOf(m_path, m_versionInfo.get());
        describeSource(*m_versionInfo, before);
        const auto last = list->lastVersion();
        if (last && !rebuilt && !m_plainUnlisted && !list->lastVersionIsUnverified()
            && RVFileMetaContent::holdsSameVersion(*last, *m_versionInfo) && currentCopyHolds(*list, *m_versionInfo)) {
            m_deletedVersionsSize = size();
            m_sameVersionExisted = true;
            m_versionsCount = uint32_t(list->versions().size());
            m_storedBytes = list->storedBytes();
            m_listGeneration = list->isAuthenticated() ? list->generation() : 0;
            if (before.ok && S_ISREG(before.mode))
                m_storedState = storedStateOf(before);
            return RVTransferStateSucceeded;
        }
        m_sameVersionExisted = false;
        reserveDatedName(*list);
        m_versionInfo->setEncrypted(PlistValue::fromBool(m_isSecure));
        if (m_isSecure && m_keys->authenticatesCopies()) {
            // The code binds the copy to the plan, its path and this version, whose date is
            // kept to the whole second as the list keeps it.
            m_versionInfo->setVersionCreationDate(
                QDateTime::fromSecsSinceEpoch(m_versionInfo->versionCreationDate().toSecsSinceEpoch(), QTimeZone::utc()));
            const RVCopyBinding binding{m_keys->checkValue(), m_destPath, m_versionInfo->id(), m_versionInfo->versionCreationDate()};
            if (!m_authenticator.begin(m_keys->macKey(), m_iv, binding))
                raise(kRVCopyFailedException, QStringLiteral("Unable to upload file - unknown error"),
                      QStringLiteral("The authentication code of %1 could not be begun").arg(m_path));
        }

        const QString currentDated = list->hasVersions() && !m_plainUnlisted ? list->lastVersionDatedFileName() : QString();
        const int32_t copied = uploadFile(*list, before);
        if (copied == RVTransferStateSucceeded) {
            list->addVersion(m_versionInfo, m_isSecure ? m_iv : QByteArray(), m_isSecure ? m_code : QByteArray());
            list->setLastVersionDigest(m_copyDigest);
            // The names of the copies beyond the limit, taken before the list forgets them.
            QStringList surplus;
            const auto versions = list->versions();
            const size_t keep = size_t(m_maxVersions) + 1;
            for (size_t i = 0; versions.size() > keep && i < versions.size() - keep; ++i)
                surplus << list->fileNameForVersionId(versions[i]->id());
            // Drop them from the list only; their files go once the list no longer names them.
            list->setDeviceFileManager(nullptr);
            uint64_t deleted = 0;
            list->removeRedundantVersions(deleted);
            list->setDeviceFileManager(m_deviceFileManager);
            m_deletedVersionsSize = deleted;
            // Neither the copy nor the list is flushed here. The batch's record flushes the
            // destination (synchronize) before the catalog marks the file stored, so the
            // catalog never counts a copy its disk may not hold yet. A copy or list that a
            // power cut took before that flush reads back short, empty or zero-filled: the
            // size and digest the list keeps tell it, and the file is still pending.
            // Where the destination's disk takes writes only when flushed, the list is named
            // once the batch's flush has made it durable (nameUnnamedFiles): until then the old
            // list stands, whole, and a power cut leaves it so.
            try {
                step(RVUploadStep::BeforeListWrite);
                if (m_namesAfterFlush)
                    m_stagedList = list->stage();
                else
                    list->write();
            } catch (const RVException &) {
                // A write whose answer was lost may have stored the list all the same: the list
                // the destination holds decides. One that names this copy is this upload's; the
                // copy goes only when a list read from the destination does not name it; and
                // when none can be read, nothing changes (the next upload finds out what is
                // there, see recoverInterruptedUpload).
                const ListOnDestination found = listOnDestination();
                if (found == ListOnDestination::NamesOtherCopy)
                    undoUnrecordedCopy(currentDated);
                else if (found == ListOnDestination::Unknown)
                    RVLOG_ERROR(QStringLiteral("Whether the version list of %1 was written is not known; its copies are left as they are")
                                    .arg(m_destPath));
                if (found != ListOnDestination::NamesThisCopy)
                    throw;
                RVLOG_WARN(QStringLiteral("The version list of %1 was written although its answer was lost").arg(m_destPath));
            }
            step(RVUploadStep::AfterListWrite);
            if (m_stagedList) {
                m_surplus = surplus;
                m_currentDated = currentDated;
            } else {
                removeSurplusCopies(surplus);
            }
            m_versionsCount = uint32_t(list->versions().size());
            m_storedBytes = list->storedBytes();
            m_listGeneration = list->isAuthenticated() ? list->generation() : 0;
            if (before.ok && S_ISREG(before.mode))
                m_storedState = storedStateOf(before);
        }
        setCompleteDate(QDateTime::currentDateTimeUtc());
        return copied;
    } catch (const RVException &e) {
        RVLOG_CAUGHT(QStringLiteral("Exception caught while execution operation for file %1 to %2.").arg(m_path, m_destPath), e);
        setErrorInfo(errorInfoFor(e, QStringLiteral("Unable to upload file - unknown error")));
        return RVTransferStateFailed;
    }
}

void RVUploadOperation::removeSurplusCopies(const QStringList &names)
{
    for (const QString &name : names)
        if (!m_deviceFileManager->removeFile(destFolder() + name))
            RVLOG_WARN(QStringLiteral("Unable to delete the older copy %1 of %2").arg(name, m_destPath));
}

bool RVUploadOperation::nameUnnamedFiles()
{
    if (!m_stagedList)
        return true;
    if (!RVFileMetaContent::commitStagedList(m_deviceFileManager, m_destPath, *std::exchange(m_stagedList, std::nullopt))) {
        undoUnrecordedCopy(m_currentDated);
        return false;
    }
    removeSurplusCopies(m_surplus);
    return true;
}

void RVUploadOperation::abandonUnnamedFiles()
{
    if (!m_stagedList)
        return;
    RVFileMetaContent::abandonStagedList(m_deviceFileManager, m_destPath, *std::exchange(m_stagedList, std::nullopt));
    // The copy the list would have named is no version: the current one gets its name back
    // (what a failing disk refuses of this, the next upload of the file puts right).
    undoUnrecordedCopy(m_currentDated);
}

void RVUploadOperation::recoverInterruptedUpload(RVFileMetaContent &list)
{
    QString error;
    if (!list.recoverInterruptedUpload(&error))
        raise(kRVRenameFailedException, QStringLiteral("Unable to rename file at destination"), error);
}

RVUploadOperation::ListOnDestination RVUploadOperation::listOnDestination() const
{
    auto list = RVFileMetaContent::fileMetaContent();
    list->setDeviceFileManager(m_deviceFileManager);
    list->setPath(m_destPath);
    try {
        list->read();
    } catch (const RVException &) {
        // A list whose bytes are there but cannot be taken for one names no copy; one whose
        // bytes cannot be fetched may name this one.
        return listBytesOnDestination() == ListBytes::Unknown ? ListOnDestination::Unknown : ListOnDestination::NamesOtherCopy;
    }
    const auto last = list->lastVersion();
    return last && last->id() == m_versionInfo->id() ? ListOnDestination::NamesThisCopy : ListOnDestination::NamesOtherCopy;
}

RVUploadOperation::ListBytes RVUploadOperation::listBytesOnDestination() const
{
    bool missing = false;
    if (m_deviceFileManager->contentOfFileOrMissing(RVFileMetaContent::metaContentPathFromFilePath(m_destPath), missing))
        return ListBytes::Fetched;
    return missing ? ListBytes::Missing : ListBytes::Unknown;
}

bool RVUploadOperation::currentCopyHolds(const RVFileMetaContent &list, const RVVersionInfo &candidate)
{
    if (m_deviceFileManager->versionsFromFileManager())
        return true;
    // The copy must be there, with the size the list records, on every destination: a list may
    // name a copy that a lost answer or a power cut took.
    const std::optional<uint64_t> length = m_deviceFileManager->fileLength(m_destPath);
    if (!length && !m_deviceFileManager->existsFile(m_destPath))
        return false; // missing: stored again
    if (length && candidate.hasActualSize() && *length != PlistValue::toUInt64(candidate.actualSize()))
        return false; // cut short: stored again
    // Lists keep dates to the whole second: where the copy keeps the source's own time, that
    // time tells an edit made within the same second and size from the state stored.
    if (m_deviceFileManager->keepsModificationDates()) {
        const QDateTime stored = m_deviceFileManager->fileDate(m_destPath);
        if (!length || !stored.isValid() || !RVFileMetaContent::sameModificationDate(stored, candidate.lastModifiedDate()))
            return false;
    }
    // A copy that lost its bytes (zero-filled by a power cut) keeps its size and date: where the
    // list keeps its digest, its bytes are read once more before they are taken for stored.
    const auto last = list.lastVersion();
    const QByteArray recorded = last ? list.digestForVersionId(last->id()) : QByteArray();
    if (recorded.isEmpty())
        return true;
    const std::optional<QByteArray> digest = m_deviceFileManager->digestOfFile(m_destPath);
    if (digest && *digest != recorded) {
        RVLOG_ERROR(QStringLiteral("The current copy of %1 is damaged; it is stored again").arg(m_path));
        return false;
    }
    return true;
}

void RVUploadOperation::undoUnrecordedCopy(const QString &currentDated)
{
    // The copy under the plain name is one the list does not record: take it away and give
    // the recorded current copy its name back, so restores see what the list says.
    if (!m_deviceFileManager->removeFile(m_destPath) && m_deviceFileManager->existsFile(m_destPath)) {
        RVLOG_ERROR(QStringLiteral("Unable to remove the unrecorded copy %1; the next upload will").arg(m_destPath));
        return;
    }
    if (!currentDated.isEmpty() && !m_deviceFileManager->renameFileNoReplace(destFolder() + currentDated, destName()))
        RVLOG_ERROR(QStringLiteral("Unable to give the current copy of %1 its name back; the next upload will").arg(m_destPath));
}

void RVUploadOperation::reserveDatedName(const RVFileMetaContent &list)
{
    // The dated name this copy will take later must be free: one per second of creation.
    QStringList used; // a few names: a list, no hash table to build for each upload
    for (const auto &version : list.versions())
        used.append(list.fileNameForVersionId(version->id()));
    used.append(list.lastVersionDatedFileName());
    QDateTime created = m_versionInfo->versionCreationDate().isValid() ? m_versionInfo->versionCreationDate()
                                                                       : QDateTime::currentDateTimeUtc();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString name = RVFileMetaContent::fileNameWithDate(created, destName());
        if (!used.contains(name) && !m_deviceFileManager->existsFile(destFolder() + name))
            break;
        created = created.addSecs(1);
    }
    m_versionInfo->setVersionCreationDate(created);
}

int32_t RVUploadOperation::uploadFile(RVFileMetaContent &list, const SourceStamp &before)
{
    int32_t answer = RVTransferStateTransferring;
    QString temporary; // the name the copy is made under, when it cannot take its own at once
    bool moved = false;
    bool placed = false; // the new copy holds the plain name, which the list does not know yet
    try {
        if (!m_deviceFileManager->createRecursiveDirectoryAtPath(destFolder().isEmpty() ? QStringLiteral("/") : destFolder()))
            raise(kRVUnableToCreateFolder, QStringLiteral("Unable to create destination folder"),
                  QStringLiteral("Unable to create folder \"%1\" at destination").arg(destFolder()));
        m_kqueueSupport = true;
        if (!before.ok) {
            const QString text = QStringLiteral("Source file \"%1\" doesn't exist").arg(m_path);
            RVLOG_ERROR(text);
            raise(kRVCopyFailedException, QStringLiteral("Source file doesn't exist"), text);
        }
        const mode_t scannedType = m_fileItem ? mode_t(m_fileItem->POSIXPermissions()) & S_IFMT : 0;
        if ((scannedType != 0 && (before.mode & S_IFMT) != scannedType) || (!S_ISREG(before.mode) && !S_ISLNK(before.mode))) {
            // Swapped for a link or something else since the scan: the catalog's item no
            // longer describes it. The change brings the file back with its new kind.
            raise(kRVFileModifiedException, QStringLiteral("File was modified during upload"),
                  QStringLiteral("File %1 changed its kind since it was scanned").arg(m_path));
        }
        if (stampAloneShowsChanges(before)) {
            // Copied in one step and settled: the stamps before and after tell every change.
            m_kqueueSupport = false;
        } else {
            m_fd = ::open(RVFileName::encode(m_path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (m_fd < 0 || !m_fileMonitor || !m_fileMonitor->watchFD(m_fd))
                m_kqueueSupport = false;
        }

        // A first copy takes its name at once where nothing holds it (and fails, leaving alone
        // what showed up there meanwhile). Any other copy is made under a temporary name and
        // takes the plain one only once the current copy has moved to its dated name.
        const bool straight = !list.hasVersions() && m_deviceFileManager->createsNewFilesAtomically()
                              && !m_deviceFileManager->existsFile(m_destPath);
        if (!straight)
            temporary = destFolder() + QLatin1Char('.') + NSRavloStringUtils::generateRand();
        const QString &copy = straight ? m_destPath : temporary;
        step(RVUploadStep::BeforeCopy);
        m_dataDigest.reset();
        m_copyDigest.clear();
        m_dataSize = uint64_t(std::max<off_t>(before.size, 0));
        m_before = &before;
        m_sourceOpenedSeen = m_sourceCopiedSeen = false;
        if (straight)
            m_deviceFileManager->uploadToNewName(m_path, m_destPath, this);
        else
            m_deviceFileManager->upload(m_path, temporary, this);
        placed = straight;
        // A copy that did not show the source to sourceOpened and sourceCopied (a link, or a
        // destination that reads its sources otherwise) has it checked here, by its path.
        if (!m_sourceCopiedSeen) {
            step(RVUploadStep::AfterCopy);
            if (sourceChangedSince(before, stampOf(m_path)))
                raise(kRVFileModifiedException, QStringLiteral("File was modified during upload"),
                      QStringLiteral("File %1 changed while it was copied").arg(m_path));
        }
        if (!m_sourceOpenedSeen && S_ISREG(before.mode) && RVFSAttributesUtils::fileTypeOfFile(m_path) == kBusyFileType)
            raise(kRVFileModifiedException, QStringLiteral("File was still being written during upload"),
                  QStringLiteral("File %1 is marked busy: it is still being written").arg(m_path));
        describeSource(*m_versionInfo, before); // the bytes copied are those of this state of the file
        // A copy whose data went by in full gets its digest (a sparse copy's holes are never read).
        if (S_ISREG(before.mode) && m_dataDigest.bytes() == uint64_t(before.size))
            m_copyDigest = m_dataDigest.digest();
        if (m_isSecure && (m_cipherFailed || m_encipheredBytes != m_progressTotal || (m_progressTotal == 0 && before.size > 0)))
            raise(kRVCopyFailedException, QStringLiteral("Unable to upload file - the destination cannot store encrypted files"),
                  QStringLiteral("The copy of %1 was not enciphered").arg(m_path));
        if (m_isSecure && m_keys->authenticatesCopies()) {
            m_code = m_authenticator.finish();
            if (m_code.isEmpty())
                raise(kRVCopyFailedException, QStringLiteral("Unable to upload file - unknown error"),
                      QStringLiteral("The authentication code of %1 could not be made").arg(m_path));
        }
        if (m_deviceFileManager->locksItems() && !m_deviceFileManager->unlockFSItem(copy))
            raise(kRVUnlockFailedException, QStringLiteral("Attempt to unlock temporary file at destination failed"),
                  QStringLiteral("Unable to unlock tmp file %1").arg(copy));

        if (!straight) {
            if (m_deviceFileManager->existsFile(m_destPath)) {
                if (list.hasVersions() && !m_plainUnlisted) {
                    list.setLastVersionFileName(); // raises, having changed nothing, when it cannot
                    moved = true;
                    step(RVUploadStep::AfterDatedRename);
                } else if (!m_deviceFileManager->removeFile(m_destPath)) {
                    // No version names this copy: it is left over from an upload never recorded,
                    // or nothing vouches for it.
                    raise(kRVRenameFailedException, QStringLiteral("Unable to rename file at destination"),
                          QStringLiteral("Unable to remove %1").arg(m_destPath));
                }
            }
            if (!m_deviceFileManager->renameFile(temporary, destName()))
                raise(kRVRenameFailedException, QStringLiteral("Unable to rename file at destination"),
                      QStringLiteral("Unable to rename file %1 to %2").arg(temporary, destName()));
            moved = false;
            placed = true;
        }
        step(RVUploadStep::AfterPlainRename);
        answer = RVTransferStateSucceeded;
    } catch (const RVException &e) {
        RVLOG_CAUGHT(QStringLiteral("Exception caught while doing upload of file %1 to %2").arg(m_path, m_destPath), e);
        if (!m_shouldAbort) {
            if (m_midCopyError)
                setErrorInfo(m_midCopyError);
            else if (e.errorInfo())
                setErrorInfo(errorInfoFor(e, QString()));
            else if (m_kqueueSupport && m_fileMonitor->probeFD(m_fd))
                setErrorInfo(RVErrorInfo::errorInfoWithPath(m_path, QStringLiteral("File was modified during upload")));
            else
                setErrorInfo(RVErrorInfo::errorInfoWithPath(m_path, QStringLiteral("Unable to upload file - unknown error")));
        }
        // The temporary copy goes first: a rename of it whose answer was lost and that the
        // destination still carries out can then no longer name it after what follows.
        if (!temporary.isEmpty() && !placed)
            m_deviceFileManager->removeFile(temporary);
        if (placed)
            undoUnrecordedCopy(list.hasVersions() && !m_plainUnlisted ? list.lastVersionDatedFileName() : QString());
        else if (moved && !m_deviceFileManager->existsFile(m_destPath) && !list.resetLastVersionFileName())
            RVLOG_ERROR(QStringLiteral("Unable to give the current copy of %1 its name back; the next upload will").arg(m_destPath));
        answer = RVTransferStateFailed;
    }
    if (m_fd >= 0) {
        if (m_fileMonitor)
            m_fileMonitor->unwatchFD(m_fd);
        ::close(m_fd);
        m_fd = -1;
    }
    m_transferCallback = nullptr;
    return answer;
}

bool RVUploadOperation::sourceChangedSince(const SourceStamp &before, const SourceStamp &now)
{
    return (m_kqueueSupport && m_fileMonitor && m_fileMonitor->probeFD(m_fd)) || !sameStamp(before, now);
}

int32_t RVUploadOperation::sourceOpened(int fd, const struct stat &st, const std::vector<QByteArray> &attributeNames)
{
    m_sourceOpenedSeen = true;
    // A file still being copied into place carries the busy type in its Finder information.
    if (S_ISREG(st.st_mode) && std::find(attributeNames.begin(), attributeNames.end(), QByteArray(RVFinderInfoXattrName)) != attributeNames.end()
        && RVFSAttributesUtils::fileTypeOfDescriptor(fd) == kBusyFileType) {
        RVLOG_ERROR(QStringLiteral("File %1 is marked busy: it is still being written").arg(m_path));
        m_midCopyError = RVErrorInfo::errorInfoWithPath(m_path, QStringLiteral("File was still being written during upload"));
        return -1;
    }
    return 0;
}

int32_t RVUploadOperation::sourceCopied(int fd, const struct stat &st)
{
    m_sourceCopiedSeen = true;
    if (!stepDuringCopy(RVUploadStep::AfterCopy))
        return -1;
    // The file open for the copy is the one whose state was taken (its device and inode are in
    // the stamp) and still holds that state, so the bytes read are the bytes of that state. A
    // file put in its place under its name meanwhile is a change of its own, which the watcher
    // reports like any other. A step run just now may have changed the file: its state is
    // then read again.
    struct stat again {};
    const bool readAgain = bool(m_stepHook);
    if (!m_before || (readAgain && fstat(fd, &again) != 0) || sourceChangedSince(*m_before, stampOf(readAgain ? again : st))) {
        RVLOG_ERROR(QStringLiteral("File %1 changed while it was copied").arg(m_path));
        m_midCopyError = RVErrorInfo::errorInfoWithPath(m_path, QStringLiteral("File was modified during upload"));
        return -1;
    }
    return 0;
}

int32_t RVUploadOperation::copyProgress(uint64_t bytes, uint64_t bytesTotal)
{
    m_progressTotal = bytesTotal;
    if (!m_midCopyStepDone) {
        m_midCopyStepDone = true;
        if (!stepDuringCopy(RVUploadStep::MidCopy))
            return -1;
    }
    if (m_cipherFailed)
        return -1;
    if (m_kqueueSupport && m_fileMonitor && m_fileMonitor->probeFD(m_fd)) {
        RVLOG_ERROR(QStringLiteral("Aborting upload operation for file %1 because it was detected as modified during upload").arg(m_path));
        // Said as such whatever the destination makes of the stopped copy: the file is tried
        // again once it holds still, not after a failure's delay.
        m_midCopyError = RVErrorInfo::errorInfoWithPath(m_path, QStringLiteral("File was modified during upload"));
        return -1;
    }
    if (m_shouldAbort) {
        RVLOG_ERROR(QStringLiteral("Aborting upload operation because very probably the backup plan was removed or we are getting disconnected"));
        return -1;
    }
    const uint64_t limit = m_fileItem ? m_fileItem->size() + m_fileItem->resForkSize() : bytes;
    m_transferredBytes = std::min(bytes, limit);
    if (m_transferCallback)
        m_transferCallback();
    return 0;
}

void RVUploadOperation::preWrite(const void *buffer, uint32_t inSize, const void **outBufferPtr, uint32_t *outSizePtr)
{
    if (!m_isSecure) {
        *outBufferPtr = buffer;
        *outSizePtr = inSize;
        return;
    }
    if (m_cryptBuffer.size() < inSize)
        m_cryptBuffer.resize(inSize);
    int produced = 0;
    if (!m_encryptionContext
        || EVP_EncryptUpdate(m_encryptionContext, m_cryptBuffer.data(), &produced, static_cast<const unsigned char *>(buffer),
                             int(inSize))
               != 1
        || produced != int(inSize)) {
        // Never let plain bytes through: write zeros and stop the copy at the next report.
        std::fill(m_cryptBuffer.begin(), m_cryptBuffer.begin() + inSize, 0);
        produced = int(inSize);
        m_cipherFailed = true;
    }
    m_encipheredBytes += inSize;
    m_authenticator.update(m_cryptBuffer.data(), size_t(produced));
    // The data comes first, then the resource fork: the digest is of the stored data alone.
    if (m_dataDigest.bytes() < m_dataSize)
        m_dataDigest.update(m_cryptBuffer.data(), size_t(std::min<uint64_t>(uint64_t(produced), m_dataSize - m_dataDigest.bytes())));
    *outBufferPtr = m_cryptBuffer.data();
    *outSizePtr = uint32_t(produced);
}
