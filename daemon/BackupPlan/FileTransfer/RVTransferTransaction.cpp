#include "daemon/BackupPlan/FileTransfer/RVTransferTransaction.h"

#include "kit/info/RVException.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"

#include <chrono>
#include <thread>

void RVTransferTransaction::performOperation(const RVTransferOperationPtr &operation)
{
    if (!operation)
        return;
    std::lock_guard guard(m_infoLock);
    m_allOperations.push_back(operation);
    m_pendingOperations.push_back(operation);
}

void RVTransferTransaction::performOperations(const std::vector<RVTransferOperationPtr> &operations)
{
    for (const auto &operation : operations)
        performOperation(operation);
}

uint32_t RVTransferTransaction::state() const
{
    std::lock_guard guard(m_stateLock);
    return m_state;
}

void RVTransferTransaction::setState(uint32_t state)
{
    std::lock_guard guard(m_stateLock);
    m_state = state;
}

void RVTransferTransaction::commit()
{
    {
        std::lock_guard guard(m_stateLock);
        if (m_state == PausedBeforeRun) {
            m_pendingStart = true;
            return;
        }
        if (m_state != New && m_state != Aborted)
            return;
        m_state = Running; // claimed here so that a second commit does nothing
    }
    _commit();
}

void RVTransferTransaction::_commit()
{
    {
        std::lock_guard guard(m_infoLock);
        {
            std::lock_guard opGuard(m_currentOperationLock);
            m_transferredBytes = 0;
        }
        for (const auto &operation : m_pendingOperations) {
            if (!operation->isUpload())
                continue;
            m_totalBytes += operation->size();
            operation->setTransferCallback([this] { transferCallback(); });
        }
    }
    performTransaction();
    if (m_delegate)
        m_delegate->transferTransactionIsAboutToBeCommited(*this);
}

void RVTransferTransaction::transferCallback()
{
    if (m_delegate)
        m_delegate->transferTransactionTransferredBytes(*this, false);
}

void RVTransferTransaction::performTransaction()
{
    setState(Running);
    try {
        for (;;) {
            RVTransferOperationPtr head;
            {
                std::lock_guard guard(m_infoLock);
                if (m_pendingOperations.empty())
                    break;
                head = m_pendingOperations.front();
                if (head->isUpload())
                    m_filePath = head->sourcePath();
            }
            if (checkAbortPause())
                RVException::raise(QLatin1String(kRVInternalException), QStringLiteral("File upload has been interrupted"));
            performTransferOperation(head);
            if (head->succeeded()) {
                {
                    std::lock_guard guard(m_infoLock);
                    m_completedOperations.push_back(head);
                }
                if (m_delegate)
                    m_delegate->transferTransaction_performedOperation(*this, head);
            } else if (!head->aborted()) {
                {
                    std::lock_guard guard(m_infoLock);
                    if (head->failedNoRetry())
                        m_failedOperationsNoRetry.push_back(head);
                    else
                        m_failedOperations.push_back(head);
                }
                if (m_delegate)
                    m_delegate->transferTransaction_operationFailed(*this, head);
            }
            {
                std::lock_guard guard(m_infoLock);
                m_pendingOperations.pop_front();
            }
            if (checkAbortPause())
                RVException::raise(QLatin1String(kRVInternalException), QStringLiteral("File upload has been interrupted"));
        }
        if (checkAbortPause())
            RVException::raise(QLatin1String(kRVInternalException), QStringLiteral("File upload has been interrupted"));
        setState(Completed);
    } catch (const RVException &e) {
        RVLOG_CAUGHT(QStringLiteral("Exception caught. "), e);
    }
}

void RVTransferTransaction::performTransferOperation(const RVTransferOperationPtr &operation)
{
    {
        std::lock_guard guard(m_currentOperationLock);
        m_currentOperation = operation;
    }
    operation->execute();
    std::lock_guard guard(m_currentOperationLock);
    if (operation->succeeded())
        m_transferredBytes += operation->transferredBytes();
    m_currentOperation.reset();
}

uint64_t RVTransferTransaction::transferredBytes() const
{
    std::lock_guard guard(m_currentOperationLock);
    uint64_t bytes = m_transferredBytes;
    if (m_currentOperation)
        bytes += m_currentOperation->transferredBytes();
    return bytes;
}

bool RVTransferTransaction::checkAbortPause()
{
    if (m_shouldAbort.exchange(false)) {
        setState(Aborted);
        return true;
    }
    std::lock_guard guard(m_stateLock);
    if (m_shouldPause.exchange(false)) {
        m_prevState = m_state;
        m_state = Paused;
        return true;
    }
    return false;
}

void RVTransferTransaction::pause()
{
    std::lock_guard guard(m_stateLock);
    switch (m_state) {
    case New:
    case Aborted:
        m_prevState = m_state == Aborted ? New : m_state;
        m_state = PausedBeforeRun;
        break;
    case Running:
        m_shouldPause = true;
        break;
    default:
        break;
    }
}

void RVTransferTransaction::resume()
{
    enum { Nothing, Continue, Start } action = Nothing;
    {
        std::lock_guard guard(m_stateLock);
        if (m_state == Paused) {
            m_state = m_prevState;
            action = Continue;
        } else if (m_state == PausedBeforeRun) {
            m_state = m_prevState;
            if (m_pendingStart && (m_state == New || m_state == Aborted)) {
                m_state = Running;
                action = Start;
            }
            m_pendingStart = false;
        }
    }
    if (action == Start) {
        _commit();
    } else if (action == Continue) {
        // The rest of the operations run on the resuming thread.
        performTransaction();
        if (m_delegate)
            m_delegate->transferTransactionIsAboutToBeCommited(*this);
    }
}

void RVTransferTransaction::cancelPause()
{
    std::lock_guard guard(m_stateLock);
    if (m_state == Running)
        m_shouldPause = false;
    else if (m_state == PausedBeforeRun && !m_pendingStart)
        m_state = m_prevState;
}

void RVTransferTransaction::abort()
{
    {
        std::lock_guard guard(m_stateLock);
        if (m_state == Completed || m_state == Aborted)
            return;
        if (m_state != Running) {
            m_state = Aborted;
            return;
        }
        m_shouldAbort = true;
    }
    RVTransferOperationPtr running;
    {
        std::lock_guard guard(m_currentOperationLock);
        running = m_currentOperation;
    }
    if (running)
        running->abort();
    for (;;) {
        const uint32_t s = state();
        if (s != Running)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::vector<RVTransferOperationPtr> RVTransferTransaction::completedOperations() const
{
    std::lock_guard guard(m_infoLock);
    return m_completedOperations;
}

std::vector<RVTransferOperationPtr> RVTransferTransaction::failedOperations() const
{
    std::lock_guard guard(m_infoLock);
    return m_failedOperations;
}

std::vector<RVTransferOperationPtr> RVTransferTransaction::failedOperationsNoRetry() const
{
    std::lock_guard guard(m_infoLock);
    return m_failedOperationsNoRetry;
}

std::vector<RVTransferOperationPtr> RVTransferTransaction::allOperations() const
{
    std::lock_guard guard(m_infoLock);
    return m_allOperations;
}

std::vector<RVTransferOperationPtr> RVTransferTransaction::pendingOperations() const
{
    std::lock_guard guard(m_infoLock);
    return {m_pendingOperations.begin(), m_pendingOperations.end()};
}
