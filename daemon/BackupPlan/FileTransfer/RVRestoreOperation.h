#pragma once
// Brings one stored version of one backed-up file back from a plan's destination into a
// folder of this machine.
//
// The operation picks the version (by id, by snapshot date, or the current one), checks the
// free space of the target volume, downloads the stored copy beside its final place under a
// temporary name (deciphering it for secure plans with the version's own initialisation
// vector), gives it its metadata and modification date and renames it into place. When the
// file went back to its original folder it reports the restored item to its delegate, and
// when an older version went back there it becomes the current version on the destination.
//
// Secure copies are given back only as they were stored: a copy of this version must match
// its code bound to the plan, its path and its version, and the list that names it its code
// as a whole (RVFileMetaContent); a copy of the last format its code over vector and bytes.
// Through a plan, the list must also be at least as new as the catalog recorded it, so a list
// and copy put back from an earlier time are caught. A copy read with keys no check value on
// the destination confirmed (a backup that keeps none) is restored but said to be unchecked,
// and never replaces a file that is there.
//
// Rights: every change on this machine is made with the file-system rights of the receiving
// account (setUserUID / setUserGID): folders are created and entered as that account, the
// temporary file is created exclusively inside the opened target folder, an existing item is
// only ever replaced by a rename and a folder is never removed. Names that come from the
// destination must be single plain components.

#include "kit/Utils/RVContentDigest.h"
#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "kit/Utils/RVCopyAuthenticator.h"
#include "kit/filemanagers/RVCopyCallbacks.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/info/RVErrorInfo.h"
#include "kit/info/RVFileItem.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/types.h>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

class RVPlanKeys;
class RVRestoreTargetFolders;

// The failure of a restore that gave the file back from a copy nothing vouches for (a version
// listed from its stored copy alone, its list lost): the file is there, but may not be the one
// that was backed up.
inline constexpr char kRVUnverifiedCopyMessage[] = "Restored unverified: nothing vouches for the bytes of the stored copy";

class RVRestoreOperation : public RVCopyCallbacks {
public:
    // The states of a transfer operation.
    enum State : int32_t { New = 0, Aborted = 1, Transferring = 2, Succeeded = 3, Failed = 4, FailedNoRetry = 5 };
    using DownloadedToInitLocationCallback = std::function<void(const std::shared_ptr<RVFileItem> &)>;

    RVRestoreOperation();
    ~RVRestoreOperation() override;
    RVRestoreOperation(const RVRestoreOperation &) = delete;
    RVRestoreOperation &operator=(const RVRestoreOperation &) = delete;

    static std::shared_ptr<RVRestoreOperation> operation() { return std::make_shared<RVRestoreOperation>(); }

    // Runs once; afterwards state(), errInfo() and completeDate() tell the outcome. A copy
    // whose list keeps its digest is restored only when every byte read matches it (a damaged
    // copy is a failed file, nothing is left of it); an unverified version is restored and
    // fails with kRVUnverifiedCopyMessage.
    void execute();

    int32_t state() const { return m_state.load(); }
    bool succeeded() const { return state() == Succeeded; }
    bool failed() const { return state() == Failed || state() == FailedNoRetry; }
    std::shared_ptr<RVErrorInfo> errInfo() const { return m_errInfo; }
    QDateTime completeDate() const { return m_completeDate; }

    const QString &path() const { return m_path; }
    void setPath(const QString &path) { m_path = path; }
    void setDeviceFileManager(std::shared_ptr<RVDeviceFileManagement> manager) { m_deviceFileManager = std::move(manager); }
    void setVersionId(const QString &versionId) { m_versionId = versionId; }
    const QString &versionId() const { return m_versionId; }
    void setMetadataId(const QString &metadataId) { m_metadataId = metadataId; }
    void setFileItem(std::shared_ptr<RVFileItem> item) { m_fileItem = std::move(item); }
    // Null: the file's own folder.
    void setRestorePath(const QString &path) { m_restorePath = path; }
    const QString &restorePath() const { return m_restorePath; }
    void setRootRestorePath(const QString &path) { m_rootRestorePath = path; }
    void setSnapshotDate(const QDateTime &date) { m_snapshotDate = date; }
    void setSrcUser(const QString &user) { m_srcUser = user; }
    void setUser(const QString &user) { m_user = user; }
    // The keys of a secure plan's copies. Where they authenticate copies, a version without
    // its code or with another one is a failed file, never restored.
    void setKeys(std::shared_ptr<const RVPlanKeys> keys) { m_keys = std::move(keys); }
    void setIsSecure(bool secure) { m_isSecure = secure; }
    // The keys were not confirmed by a check value on the destination: nothing tells whether
    // they decipher its copies (see restoredUnchecked()).
    void setKeysUnconfirmed(bool unconfirmed) { m_keysUnconfirmed = unconfirmed; }
    // The generation of the file's version list the plan's catalog recorded (0: none): the list
    // found on the destination must be authenticated and at least that new.
    void setRecordedListGeneration(uint64_t generation) { m_recordedListGeneration = generation; }
    void setUID(int32_t uid) { m_uid = uid; }
    void setGID(int32_t gid) { m_gid = gid; }
    // The receiving account: its rights are used for every change on this machine and the
    // restored file and created folders belong to it.
    void setUserUID(int32_t uid) { m_userUID = uid; }
    void setUserGID(int32_t gid) { m_userGID = gid; }
    // Who asked for the restore, and the owner of the plan when it is one of the daemon's own
    // (none for a restore straight from a destination): with the receiving account they decide
    // whether a set-id bit may stay (see RVRestoredMode).
    void setRequesterUID(int32_t uid) { m_requesterUID = uid; }
    void setPlanOwner(std::optional<uid_t> owner) { m_planOwner = owner; }
    // The receiving account's groups; looked up in the account database when not given.
    void setUserGroups(std::vector<gid_t> groups) { m_userGroups = std::move(groups); m_hasUserGroups = true; }
    // The file's version list as the caller has just read it from the same destination and
    // path; read again when not given.
    void setFileMetaContent(std::unique_ptr<RVFileMetaContent> list) { m_fileMetaContent = std::move(list); }
    void setDelegate(DownloadedToInitLocationCallback callback) { m_delegate = std::move(callback); }
    // The folders the operations of one step share: each target folder is opened once for them.
    void setTargetFolders(std::shared_ptr<RVRestoreTargetFolders> folders) { m_targetFolders = std::move(folders); }

    // The absolute path the file was put at (null before success).
    const QString &restoredPath() const { return m_restoredPath; }
    // Whether the file was restored from a secure copy that nothing could check (unconfirmed keys).
    bool restoredUnchecked() const { return m_restoredUnchecked; }
    // The folders the operation made on the way to the file, outermost first.
    const QStringList &createdFolders() const { return m_createdFolders; }

    // Copy callbacks.
    int32_t copyProgress(uint64_t bytes, uint64_t bytesTotal) override;
    void preWrite(const void *buffer, uint32_t inSize, const void **outBufferPtr, uint32_t *outSizePtr) override;
    bool passesDataThrough() const override { return m_decryptionContext == nullptr; }
    // A copy whose list keeps its digest is checked as it is read from the destination.
    bool observesData() const override { return !m_expectedDigest.isEmpty(); }
    void dataRead(const void *buffer, uint32_t size) override { m_dataDigest.update(buffer, size); }

private:
    int32_t executeOper();
    void downloadFile(const std::shared_ptr<RVFileMetadataInfo> &metadata, const QString &restorePath,
                      bool hasMultipleVersions);
    // Opens (creating what is missing, as the receiving account) the folder; -1 on failure.
    int openTargetFolder(const QString &folder);
    // Sets up the deciphering of the chosen version and its code's check; the reason it cannot
    // (a message for the user), empty when it can.
    QString initDecryption();
    void endDecryption();
    void makeRestoredVersionCurrent();

    std::unique_ptr<RVFileMetaContent> m_fileMetaContent;
    std::shared_ptr<RVDeviceFileManagement> m_deviceFileManager;
    std::shared_ptr<RVRestoreTargetFolders> m_targetFolders;
    QString m_path;
    QString m_restorePath;
    QString m_rootRestorePath;
    std::shared_ptr<RVFileItem> m_fileItem;
    QString m_versionId;
    QString m_metadataId;
    DownloadedToInitLocationCallback m_delegate;
    int32_t m_uid = -1;
    int32_t m_gid = -1;
    bool m_isSecure = false;
    bool m_keysUnconfirmed = false;
    bool m_restoredUnchecked = false;
    uint64_t m_recordedListGeneration = 0;
    QDateTime m_snapshotDate;
    QString m_srcUser;
    QString m_user;
    int32_t m_userUID = -1;
    int32_t m_userGID = -1;
    int32_t m_requesterUID = -1;
    std::optional<uid_t> m_planOwner;
    std::vector<gid_t> m_userGroups;
    bool m_hasUserGroups = false;
    std::shared_ptr<const RVPlanKeys> m_keys;
    EVP_CIPHER_CTX *m_decryptionContext = nullptr;
    RVCopyAuthenticator m_authenticator;
    QByteArray m_expectedCode;
    std::vector<unsigned char> m_cryptBuffer;
    QByteArray m_expectedDigest; // of the chosen version's data, when its list keeps one
    uint64_t m_expectedSize = 0;
    RVContentDigest m_dataDigest;

    std::atomic<int32_t> m_state{New};
    std::shared_ptr<RVErrorInfo> m_errInfo;
    QDateTime m_completeDate;
    QString m_restoredPath;
    QStringList m_createdFolders;
    QString m_chosenVersionId; // the version actually restored
    bool m_unverified = false;  // restored from a version nothing vouches for
};
