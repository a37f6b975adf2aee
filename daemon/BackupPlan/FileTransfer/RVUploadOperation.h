#pragma once
// Stores one new or changed source file on the destination as its new current version.
//
// The file's version list is read under its lock; a list that exists but cannot be read
// fails the upload and changes nothing. An earlier upload of the file that was cut short
// between moving the current copy to its dated name and writing the list is recognised and
// undone first, so the list and the stored copies agree before anything else happens. The
// source is copied to a temporary name (enciphered on the way for secure plans, with a fresh
// initialisation vector kept in the version's record), the current copy moves to its dated
// name (never over an existing file), the new copy takes the plain name, and the list is
// written (temporary name, rename) before the copies beyond the version limit are deleted.
// A source that changes while it is copied fails the upload, which is retried later.
//
// A list write whose answer was lost (a connection cut, a reply that never came) is not taken
// for a failure: the list is read back, and the new copy is taken away only when the list the
// destination holds does not name it. A current copy is taken for the source's state only when
// it is there with the size its list records, on every kind of destination.

#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "daemon/BackupPlan/FileTransfer/RVTransferOperation.h"
#include "kit/Utils/RVCopyAuthenticator.h"
#include "kit/Utils/RVContentDigest.h"
#include "kit/filemanagers/RVCopyCallbacks.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/info/RVFileItem.h"
#include "kit/info/RVVersionInfo.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class RVFileMonitor;
class RVException;
class RVPlanKeys;
struct RVUploadSourceStamp;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// The steps of an upload at which a test can make it fail or stop the process.
enum class RVUploadStep { BeforeCopy, MidCopy, AfterCopy, AfterDatedRename, AfterPlainRename, BeforeListWrite, AfterListWrite };

class RVUploadOperation : public RVTransferOperation, public RVCopyCallbacks {
public:
    RVUploadOperation();
    ~RVUploadOperation() override;

    static std::shared_ptr<RVUploadOperation> operation() { return std::make_shared<RVUploadOperation>(); }

    void setFileItem(std::shared_ptr<RVFileItem> item) { m_fileItem = std::move(item); }
    const std::shared_ptr<RVFileItem> &fileItem() const { return m_fileItem; }
    void setPath(const QString &path) { m_path = path; }
    const QString &path() const { return m_path; }
    void setDestPath(const QString &path) { m_destPath = path; }
    const QString &destPath() const { return m_destPath; }
    void setDeviceFileManager(std::shared_ptr<RVDeviceFileManagement> manager) { m_deviceFileManager = std::move(manager); }
    const std::shared_ptr<RVDeviceFileManagement> &deviceFileManager() const { return m_deviceFileManager; }
    void setFileMonitor(std::shared_ptr<RVFileMonitor> monitor) { m_fileMonitor = std::move(monitor); }
    const std::shared_ptr<RVFileMonitor> &fileMonitor() const { return m_fileMonitor; }
    void setVersionInfo(std::shared_ptr<RVVersionInfo> version) { m_versionInfo = std::move(version); }
    const std::shared_ptr<RVVersionInfo> &versionInfo() const { return m_versionInfo; }
    void setMaxVersions(uint32_t maxVersions) { m_maxVersions = maxVersions; }
    void setIsSecure(bool secure) { m_isSecure = secure; }
    bool isSecure() const { return m_isSecure; }
    // The keys of a secure plan's copies: the cipher key and, on destinations that keep one,
    // the key of each copy's authentication code (bound to the plan, the copy's path and its
    // version) and of its version list's.
    void setKeys(std::shared_ptr<const RVPlanKeys> keys) { m_keys = std::move(keys); }
    // Called at each step with the step's name; whatever it throws fails the upload there.
    void setStepHook(std::function<void(RVUploadStep)> hook) { m_stepHook = std::move(hook); }
    // A copy that a lost connection cut off is tried again as soon as uploads go on, up to
    // kImmediateRetriesAfterCutOff times in a row for one file; one more cut-off in a row fails
    // it as any lasting failure does (its reason told, tried again after the delay of failed
    // files): a file that makes its server drop the connection every time is not sent on and on.
    static constexpr int kImmediateRetriesAfterCutOff = 3;
    // How many uploads of the file in a row were cut off before this one.
    void setCutOffsInARow(int count) { m_cutOffsInARow = count; }
    // Whether this upload failed because a lost connection cut its copy off.
    bool wasCutOff() const { return m_cutOff; }

    // RVTransferOperation
    void execute() override;
    void abort() override;
    // Whether an abort was asked (it stays asked).
    bool abortRequested() const { return m_shouldAbort.load(); }
    uint64_t transferredBytes() const override { return m_transferredBytes.load(); }
    bool isUpload() const override { return true; }
    QString sourcePath() const override { return m_path; }
    QString destinationFolder() const override { return destFolder(); }
    uint64_t size() const override;
    void setTransferCallback(std::function<void()> callback) override { m_transferCallback = std::move(callback); }
    void setNamesAfterFlush(bool later) override { m_namesAfterFlush = later; }
    bool hasUnnamedFiles() const override { return m_stagedList.has_value(); }
    bool nameUnnamedFiles() override;
    void abandonUnnamedFiles() override;

    bool hadPreviousVersions() const { return m_hadPreviousVersions; }
    bool sameVersionExisted() const { return m_sameVersionExisted; }
    uint64_t deletedVersionsSize() const { return m_deletedVersionsSize; }
    uint32_t versionsCount() const { return m_versionsCount; }
    // What the file's version list records once the upload succeeded: every version's bytes.
    uint64_t storedBytes() const { return m_storedBytes; }
    // The generation of the file's version list once the upload succeeded, when it is
    // authenticated (0 otherwise): what a restore through the catalog requires at least.
    uint64_t listGeneration() const { return m_listGeneration; }
    // The state of the source the stored copy holds (its data size and modification date, as
    // a scan records them), once the upload succeeded. It may be later than the state the
    // catalog saw when it queued the file: the file may have changed since, and the copy is
    // of the file as it was when it was read.
    struct StoredState {
        uint64_t size = 0;
        double modificationDate = 0;
    };
    const std::optional<StoredState> &storedState() const { return m_storedState; }

    // RVCopyCallbacks
    int32_t copyProgress(uint64_t bytes, uint64_t bytesTotal) override;
    void preWrite(const void *buffer, uint32_t inSize, const void **outBufferPtr, uint32_t *outSizePtr) override;
    // Plain plans let the kernel move the data; secure ones send every block through preWrite.
    bool passesDataThrough() const override { return !m_isSecure; }
    // The data is seen once as it is copied, for the digest the list keeps with the copy: as
    // read on a plain plan, once ciphered (in preWrite) on a secure one.
    bool observesData() const override { return !m_isSecure; }
    void dataRead(const void *buffer, uint32_t size) override { m_dataDigest.update(buffer, size); }
    // Where the copy reads the source through a descriptor, the source is checked through it
    // (its busy mark once open, its state once read) instead of by its path.
    bool checksSource() const override { return true; }
    int32_t sourceOpened(int fd, const struct stat &st, const std::vector<QByteArray> &attributeNames) override;
    int32_t sourceCopied(int fd, const struct stat &st) override;

private:
    // Whether the source changed since `before` was taken, as its state now and its monitor tell.
    bool sourceChangedSince(const RVUploadSourceStamp &before, const RVUploadSourceStamp &now);
    int32_t executeOper();
    // Copies the source, whose state `before` was taken before the list was looked at.
    int32_t uploadFile(RVFileMetaContent &list, const RVUploadSourceStamp &before);
    void recoverInterruptedUpload(RVFileMetaContent &list);
    void reserveDatedName(const RVFileMetaContent &list);
    void undoUnrecordedCopy(const QString &currentDated);
    // What the file's version list on the destination, read afresh, says of this upload's copy.
    enum class ListOnDestination { NamesThisCopy, NamesOtherCopy, Unknown };
    ListOnDestination listOnDestination() const;
    // Whether the bytes of the file's version list on the destination can be fetched now.
    enum class ListBytes { Fetched, Missing, Unknown };
    ListBytes listBytesOnDestination() const;
    // Deletes the copies the list no longer names (beyond the version limit).
    void removeSurplusCopies(const QStringList &names);
    // Whether the copy under the plain name holds the state of the source the candidate
    // describes, as far as its presence and size (on every destination), its date (where the
    // destination keeps it) and its digest (where the list keeps it: the copy is read back,
    // downloaded from a server) tell. Only an upload that finds its version stored already
    // (a record lost to a crash or to a lost answer) asks.
    bool currentCopyHolds(const RVFileMetaContent &list, const RVVersionInfo &candidate);
    bool failureIsTransient();
    // Whether a failure that is not transient may still pass by itself (see failedTemporarily).
    bool failureMayPass();
    static constexpr uint64_t kSpaceMargin = 1024 * 1024;
    void step(RVUploadStep which);
    // step() from inside a copy callback: false, with the failure kept in m_midCopyError, when it raised.
    bool stepDuringCopy(RVUploadStep which);
    [[noreturn]] void raise(const char *name, const QString &message, const QString &reason) const;
    std::shared_ptr<RVErrorInfo> errorInfoFor(const RVException &e, const QString &fallback) const;
    QString destFolder() const;
    QString destName() const;

    std::shared_ptr<RVFileItem> m_fileItem;
    QString m_path;
    QString m_destPath;
    std::shared_ptr<RVDeviceFileManagement> m_deviceFileManager;
    std::shared_ptr<RVFileMonitor> m_fileMonitor;
    std::function<void()> m_transferCallback;
    std::function<void(RVUploadStep)> m_stepHook;
    std::atomic<uint64_t> m_transferredBytes{0};
    uint32_t m_maxVersions = 0;
    std::shared_ptr<RVVersionInfo> m_versionInfo;
    uint64_t m_deletedVersionsSize = 0;
    uint32_t m_versionsCount = 0;
    uint64_t m_storedBytes = 0;
    uint64_t m_listGeneration = 0;
    std::optional<StoredState> m_storedState;
    bool m_hadPreviousVersions = false;
    bool m_kqueueSupport = true;
    std::atomic<bool> m_shouldAbort{false};
    bool m_sameVersionExisted = false;
    int m_cutOffsInARow = 0;
    bool m_cutOff = false;
    bool m_plainUnlisted = false; // the copy under the plain name is no version (nothing vouches for it)
    bool m_namesAfterFlush = false;
    // The list written by a successful upload with m_namesAfterFlush, not named yet; with the
    // older copies it drops and the current copy's dated name, to undo the upload if need be.
    std::optional<RVFileMetaContent::StagedList> m_stagedList;
    QStringList m_surplus;
    QString m_currentDated;
    int m_fd = -1;
    bool m_isSecure = false;
    std::shared_ptr<const RVPlanKeys> m_keys;
    RVContentDigest m_dataDigest;
    QByteArray m_copyDigest; // of the copy just made, when all of its data was seen
    uint64_t m_dataSize = 0; // of the source being copied, the first bytes through preWrite
    QByteArray m_iv;
    RVCopyAuthenticator m_authenticator;
    QByteArray m_code; // the copy's authentication code, once it is complete
    EVP_CIPHER_CTX *m_encryptionContext = nullptr;
    std::vector<unsigned char> m_cryptBuffer;
    uint64_t m_encipheredBytes = 0;
    uint64_t m_progressTotal = 0;
    bool m_cipherFailed = false;
    bool m_midCopyStepDone = false;
    const RVUploadSourceStamp *m_before = nullptr; // the source's state the copy must keep
    bool m_sourceOpenedSeen = false;
    bool m_sourceCopiedSeen = false;
    std::shared_ptr<RVErrorInfo> m_midCopyError;
};
