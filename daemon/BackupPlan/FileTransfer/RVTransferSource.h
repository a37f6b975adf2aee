#pragma once
// What a transfer manager needs from the plan it works for: the plan's catalog and
// destination, its secure settings, its name mapping, and the bookkeeping the plan does with
// the outcome of each batch (stored counters, failed transfers, client events). Every call is
// made on the manager's transfer thread, except pendingFilesChanged, transferPaused and
// transferResumed, which also come from the threads that change the counters or pause.

#include "kit/info/RVErrorInfo.h"
#include "kit/info/RVTransferInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

class RVBackupDBManager;
class RVDeviceFileManagement;
class RVFileMonitor;
class RVPlanKeys;

// Why the manager stopped uploading for a secure plan.
enum class RVTransferRefusal : uint32_t {
    // The plan has no password bytes.
    NoPassword = 1,
    // The password bytes do not open the destination's check value (or it has not been
    // compared yet).
    WrongKey = 2,
    // The destination cannot encrypt what it stores.
    CannotEncrypt = 3,
};

class RVTransferSource {
public:
    virtual ~RVTransferSource() = default;

    // --- what the manager reads
    virtual std::shared_ptr<RVBackupDBManager> dbManager() = 0;
    virtual std::shared_ptr<RVDeviceFileManagement> transferFileManager() = 0;
    virtual bool isDestinationConnected() = 0;
    // Bit 0: the destination holds real folders and files (batches of many files).
    virtual int destinationCreatorPermissions() = 0;
    // The version limit of the destination: the number of older versions kept, 0 when it
    // keeps only the current one.
    virtual uint32_t maxVersions() = 0;
    virtual bool isSecure() = 0;
    // The plan's password bytes.
    virtual QByteArray password() = 0;
    // The keys of the plan's copies, once the password opened the check value kept on the
    // destination; null until then.
    virtual std::shared_ptr<const RVPlanKeys> cipherKeys() = 0;
    // The account whose rights every source file is opened with (the plan's owner).
    virtual uid_t sourceOwnerUID() { return ::geteuid(); }
    virtual gid_t sourceOwnerGID() { return ::getegid(); }
    // The path on the destination for a source path; with `checkOnlyMapping` false a new
    // mapping is recorded.
    virtual QString mapFilename(const QString &path, bool checkOnlyMapping) = 0;
    // The destination paths of one batch's files are worked out between these two calls, on one
    // thread: the new mappings among them reach the destination together at the second call,
    // before any of the batch's uploads starts.
    virtual void batchMappingWillBegin() {}
    virtual void batchMappingCompleted() {}
    virtual std::shared_ptr<RVFileMonitor> fileMonitor() = 0;
    // A scan still hands files over: no pending file left does not end the first upload.
    virtual bool scanAddsFiles() { return false; }
    // A copy of the plan's failed transfers: source path -> record of the last failure.
    virtual QMap<QString, std::shared_ptr<RVErrorInfo>> failedTransferRecords() = 0;

    // --- what the manager tells
    virtual void pendingFilesChanged() = 0;
    virtual void transferPaused() = 0;
    virtual void transferResumed() = 0;
    virtual void transferring(const RVTransferInfo &info) = 0;
    virtual void initialUploadWillBegin() = 0;
    virtual void initialUploadCompleted() = 0;
    virtual void transferBatchWillBegin() = 0;
    virtual void makePersistentBatch() = 0;
    // A batch's record flushed the destination's disk (on the recording thread): false when the
    // disk did not confirm it, and the batch was not recorded (its files stay pending).
    virtual void destinationFlushed(bool succeeded) { (void)succeeded; }
    virtual void transferBatchCompleted() = 0;
    virtual void transferFileAtPath(const QString &path, uint64_t size, bool hadPreviousVersions,
                                    bool sameVersionExisted, uint64_t deletedVersionsSize) = 0;
    virtual void backupFailed() = 0;
    virtual void backupFailedNoRetry() = 0;
    virtual void addToSnapshots(const QDateTime &date) = 0;
    virtual void backupSucceeded(const QStringList &paths) = 0;
    // Failures that pass by themselves: recorded and told to clients, the files stay pending.
    virtual void backupsDelayed(const std::vector<std::shared_ptr<RVErrorInfo>> &failures) { (void)failures; }
    virtual void backupsFailed(const std::vector<std::shared_ptr<RVErrorInfo>> &failed,
                               const std::vector<std::shared_ptr<RVErrorInfo>> &noRetry) = 0;
    // The manager uploads nothing for this secure plan until the reason is gone (new password
    // bytes, another destination file manager, or a restart of the transfers). Said once per
    // reason.
    virtual void secureTransfersRefused(RVTransferRefusal reason) = 0;
};
