#pragma once
// What a transfer transaction tells its owner. Every call is made on the thread that runs
// the transaction.

#include "daemon/BackupPlan/FileTransfer/RVTransferOperation.h"

class RVTransferTransaction;

class RVTransferTransactionCallbacks {
public:
    virtual ~RVTransferTransactionCallbacks() = default;

    // Progress of the running upload; the transaction always passes false.
    virtual void transferTransactionTransferredBytes(RVTransferTransaction &transaction, bool interrupted) = 0;
    // Right after an operation succeeded.
    virtual void transferTransaction_performedOperation(RVTransferTransaction &transaction,
                                                        const RVTransferOperationPtr &operation) = 0;
    // After every run that returns (done, paused or aborted), to record what the lists hold.
    virtual void transferTransactionIsAboutToBeCommited(RVTransferTransaction &transaction) = 0;
    // Right after an operation failed, with or without retry.
    virtual void transferTransaction_operationFailed(RVTransferTransaction &transaction,
                                                     const RVTransferOperationPtr &operation) = 0;
};
