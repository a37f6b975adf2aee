#pragma once
// One unit of work of a transfer transaction: an upload, a metadata update or a restore. It
// runs once on the calling thread and leaves its outcome in its state and error record;
// failures are never thrown out of execute().

#include "kit/info/RVErrorInfo.h"

#include <QDateTime>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

enum RVTransferState : int32_t {
    RVTransferStateNew = 0,
    RVTransferStateAborted = 1,
    RVTransferStateTransferring = 2,
    RVTransferStateSucceeded = 3,
    RVTransferStateFailed = 4,
    RVTransferStateFailedNoRetry = 5,
};

class RVTransferOperation {
public:
    RVTransferOperation() = default;
    virtual ~RVTransferOperation() = default;
    RVTransferOperation(const RVTransferOperation &) = delete;
    RVTransferOperation &operator=(const RVTransferOperation &) = delete;

    static std::shared_ptr<RVTransferOperation> operation() { return std::make_shared<RVTransferOperation>(); }

    // Runs the operation; the base only succeeds.
    virtual void execute();
    // Moves a running operation to the aborted state; subclasses stop their work too.
    virtual void abort();
    // Bytes moved so far (0 for operations that move none).
    virtual uint64_t transferredBytes() const { return 0; }
    // Whether the operation is an upload (the transaction counts its bytes and path).
    virtual bool isUpload() const { return false; }
    // The source file of an upload; empty otherwise.
    virtual QString sourcePath() const { return QString(); }
    // The destination folder an upload writes in; empty otherwise. Work in one folder contends
    // for it (the file system takes names in a folder one at a time).
    virtual QString destinationFolder() const { return QString(); }
    // The bytes an upload stores (data plus resource fork); 0 otherwise.
    virtual uint64_t size() const { return 0; }
    // The message an upload sends after each copied block; others ignore it.
    virtual void setTransferCallback(std::function<void()> callback) { (void)callback; }
    // With `later`, a successful operation leaves the file that names what it stored (the
    // version list) written but unnamed, for the batch's record to name once a flush of the
    // destination has made it durable (RVDeviceFileManagement::namesFilesAfterFlush).
    virtual void setNamesAfterFlush(bool later) { (void)later; }
    virtual bool hasUnnamedFiles() const { return false; }
    // Names what the operation left unnamed; false when it could not (the file is then not
    // stored: it stays pending). Either this or abandonUnnamedFiles is called, once, on the
    // recording thread.
    virtual bool nameUnnamedFiles() { return true; }
    // The flush failed: what was left unnamed goes, and the destination is left as the last
    // named list describes it, as far as it lets itself be.
    virtual void abandonUnnamedFiles() {}

    int32_t state() const { return m_state.load(); }
    bool succeeded() const { return state() == RVTransferStateSucceeded; }
    bool aborted() const { return state() == RVTransferStateAborted; }
    bool failedNoRetry() const { return state() == RVTransferStateFailedNoRetry; }
    bool wasFailed() const { return m_wasFailed; }
    void setWasFailed(bool value) { m_wasFailed = value; }
    // The bytes the pending counters hold for the operation's file: its size in the catalog
    // when the operation was made, whatever the file has grown to by its copy.
    uint64_t pendingSize() const { return m_pendingSize; }
    void setPendingSize(uint64_t size) { m_pendingSize = size; }
    // A failure whose cause passes by itself (a full or absent destination, a source that was
    // written to during its copy): the file stays pending and is tried again as soon as
    // uploads go on, not after the long delays of lasting failures.
    bool failedTransiently() const { return m_transient.load(); }
    // A failure whose cause may pass but that nothing watches for the plan (a full inode
    // table, a quota, a volume mounted read-only or failing, a server refusing for a while):
    // the file is tried again after a short delay that grows while the cause stays, never
    // longer than retryDelayWhileFailingTemporarily allows, not after the long delays of
    // lasting failures.
    bool failedTemporarily() const { return m_temporary.load(); }
    std::shared_ptr<RVErrorInfo> errInfo() const;
    QDateTime completeDate() const;

protected:
    void setState(int32_t state) { m_state.store(state); }
    void setErrorInfo(std::shared_ptr<RVErrorInfo> info);
    void setCompleteDate(const QDateTime &date);
    void setFailedTransiently(bool value) { m_transient = value; }
    void setFailedTemporarily(bool value) { m_temporary = value; }

private:
    std::atomic<int32_t> m_state{RVTransferStateNew};
    bool m_wasFailed = false;
    uint64_t m_pendingSize = 0;
    std::atomic<bool> m_transient{false};
    std::atomic<bool> m_temporary{false};
    mutable std::mutex m_mutex;
    std::shared_ptr<RVErrorInfo> m_errInfo;
    QDateTime m_completeDate;
};

using RVTransferOperationPtr = std::shared_ptr<RVTransferOperation>;
