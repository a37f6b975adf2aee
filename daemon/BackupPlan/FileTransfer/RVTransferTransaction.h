#pragma once
// One batch of transfer operations, run on the thread that commits it: one after the other, or
// several at a time where the destination gains from it (setConcurrency), the extra workers
// running in the context the committer gives them. Outcomes are sorted into completed, failed
// and failed-without-retry lists and reported to the delegate one call at a time; other
// threads may pause the batch between operations or abort it, which also stops the running
// operations.

#include "daemon/BackupPlan/FileTransfer/RVTransferOperation.h"
#include "daemon/BackupPlan/FileTransfer/RVTransferTransactionCallbacks.h"
#include "platform/threads/RVWorkerPool.h"

#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class RVTransferTransaction {
public:
    enum State : uint32_t { New = 0, Running = 1, Paused = 2, PausedBeforeRun = 3, Aborted = 4, Completed = 5 };

    RVTransferTransaction() = default;
    RVTransferTransaction(const RVTransferTransaction &) = delete;
    RVTransferTransaction &operator=(const RVTransferTransaction &) = delete;

    static std::shared_ptr<RVTransferTransaction> transaction() { return std::make_shared<RVTransferTransaction>(); }

    void performOperation(const RVTransferOperationPtr &operation);
    void performOperations(const std::vector<RVTransferOperationPtr> &operations);

    // Runs the pending operations; returns when the run has stopped.
    void commit();
    void pause();
    void resume();
    // Withdraws a pause that the run has not taken yet; a run already paused stays so.
    void cancelPause();
    // Stops the run; waits for it to stop when it is running.
    void abort();

    // How many operations may run at once (1 by default). `workerScope` runs a worker's body in
    // the context an operation needs on its thread (rights, priority); none runs it as it is.
    using WorkerScope = RVWorkerPool::Scope;
    void setConcurrency(uint32_t operations, WorkerScope workerScope = nullptr);
    // The same with the extra workers taken from threads the committer keeps between batches
    // (each already in the context its operations need).
    void setConcurrency(uint32_t operations, std::shared_ptr<RVWorkerPool> workers);

    void setDelegate(RVTransferTransactionCallbacks *delegate) { m_delegate = delegate; }
    RVTransferTransactionCallbacks *delegate() const { return m_delegate; }

    void lockTransactionInfo() { m_infoLock.lock(); }
    void unlockTransactionInfo() { m_infoLock.unlock(); }
    // Read under the info lock.
    QString filePath() const { return m_filePath; }
    // Bytes of the succeeded operations plus those of the running ones.
    uint64_t transferredBytes() const;
    uint64_t totalBytes() const { return m_totalBytes; }
    uint32_t state() const;

    // Snapshots of the lists.
    std::vector<RVTransferOperationPtr> completedOperations() const;
    std::vector<RVTransferOperationPtr> failedOperations() const;
    std::vector<RVTransferOperationPtr> failedOperationsNoRetry() const;
    std::vector<RVTransferOperationPtr> allOperations() const;
    std::vector<RVTransferOperationPtr> pendingOperations() const;

private:
    void transferCallback();
    void performTransferOperation(const RVTransferOperationPtr &operation);
    void performTransaction();
    // One worker: takes pending operations until none is left or the run stops; false when it
    // saw a pause or an abort.
    bool runOperations();
    // The pending operation a worker takes next; m_infoLock held, m_pendingOperations not empty.
    std::deque<RVTransferOperationPtr>::iterator nextOperationLocked();
    void _commit();
    bool checkAbortPause();
    void setState(uint32_t state);

    std::deque<RVTransferOperationPtr> m_pendingOperations;
    std::vector<RVTransferOperationPtr> m_completedOperations;
    std::vector<RVTransferOperationPtr> m_failedOperations;
    std::vector<RVTransferOperationPtr> m_failedOperationsNoRetry;
    std::vector<RVTransferOperationPtr> m_allOperations;
    std::vector<RVTransferOperationPtr> m_runningOperations;
    RVTransferTransactionCallbacks *m_delegate = nullptr;
    // Held around every call to the delegate: it hears one report at a time.
    std::recursive_mutex m_delegateLock;
    uint32_t m_concurrency = 1;
    WorkerScope m_workerScope;
    std::shared_ptr<RVWorkerPool> m_workerPool;
    // Set by the worker that took a pause or an abort, so that the others stop too.
    std::atomic<bool> m_runStopped{false};
    mutable std::recursive_mutex m_infoLock;
    mutable std::mutex m_currentOperationLock;
    uint64_t m_transferredBytes = 0;
    uint64_t m_totalBytes = 0;
    QString m_filePath;
    uint32_t m_state = New;
    uint32_t m_prevState = New;
    mutable std::mutex m_stateLock;
    std::atomic<bool> m_shouldPause{false};
    std::atomic<bool> m_shouldAbort{false};
    bool m_pendingStart = false;
};
