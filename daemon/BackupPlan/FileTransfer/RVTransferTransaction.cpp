/*
 * Runs a queue of transfer operations on the committing thread and optional helper workers, files
 * succeeded and failed ones in separate lists and tells a delegate. commit() and resume() lead to
 * performTransaction(), whose workers loop in runOperations() until the queue is empty or a stop
 * is taken. pause() and abort() leave flags for a running transaction, which workers look at
 * between operations. m_infoLock guards the queue and result lists, m_currentOperationLock the
 * running list and byte count, m_stateLock the state. Where the first two are held together,
 * m_infoLock is taken first.
 */
#include "daemon/BackupPlan/FileTransfer/RVTransferTransaction.h"

#include "kit/info/RVException.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

void RVTransferTransaction::performOperation(const RVTransferOperationPtr &operation)
{
    // Null is dropped here because the workers dereference whatever they take from the queue.
    if (!operation)
        return;
    std::lock_guard guard(m_infoLock);
    // This list keeps every operation; the pending queue below is emptied as workers take from it.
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
            // Nothing runs yet: resume() sees this mark and starts the run on its own thread.
            m_pendingStart = true;
            return;
        }
        // After an abort a new commit runs what is still queued; a running, paused or completed
        // transaction ignores it.
        if (m_state != New && m_state != Aborted)
            return;
        m_state = Running; // claimed here so that a second commit does nothing
    }
    _commit();
}

void RVTransferTransaction::setConcurrency(uint32_t operations, WorkerScope workerScope)
{
    // 0 counts as 1, which runs everything on the committing thread. These settings are read
    // during a run without a lock, so they have to be set before it starts.
    m_concurrency = std::max<uint32_t>(1, operations);
    m_workerScope = std::move(workerScope);
    // performTransaction() prefers a kept pool, so one set earlier has to go or the new scope
    // would not be used.
    m_workerPool.reset();
}

void RVTransferTransaction::setConcurrency(uint32_t operations, std::shared_ptr<RVWorkerPool> workers)
{
    m_concurrency = std::max<uint32_t>(1, operations);
    m_workerScope = nullptr;
    m_workerPool = std::move(workers);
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
            // Uploads queued by now are counted and given the callback, which holds a bare
            // pointer: the transaction must be alive whenever an upload sends it.
            m_totalBytes += operation->size();
            operation->setTransferCallback([this] { transferCallback(); });
        }
    }
    performTransaction();
    // Despite its name this call comes after the run has returned, also when it was paused or
    // aborted, so the delegate cannot take it as a sign of completion.
    if (m_delegate) {
        std::lock_guard delegateGuard(m_delegateLock);
        m_delegate->transferTransactionIsAboutToBeCommited(*this);
    }
}

void RVTransferTransaction::transferCallback()
{
    if (m_delegate) {
        std::lock_guard delegateGuard(m_delegateLock);
        m_delegate->transferTransactionTransferredBytes(*this, false);
    }
}

void RVTransferTransaction::performTransaction()
{
    setState(Running);
    // A pause leaves this set; without the reset the workers of a resumed run would stop before
    // their first operation.
    m_runStopped = false;
    size_t pending = 0;
    {
        std::lock_guard guard(m_infoLock);
        pending = m_pendingOperations.size();
    }
    // The committing thread is a worker itself, so it needs one helper fewer: concurrency 4 with 3
    // pending gives 2 helpers. With 0 or 1 pending the result is 0, and the subtraction never goes
    // below zero.
    const size_t helpers = std::min<size_t>(m_concurrency, pending) > 1 ? std::min<size_t>(m_concurrency, pending) - 1 : 0;
    bool finished = false;
    // Only this thread's own run sets the flag. It can find the queue empty although a helper was
    // stopped, which is why m_runStopped is looked at as well.
    const auto own = [this, &finished] { finished = runOperations(); };
    if (helpers == 0) {
        own();
    } else {
        // A pool of this batch's own unless the committer keeps one for its batches.
        const std::shared_ptr<RVWorkerPool> pool = m_workerPool ? m_workerPool : std::make_shared<RVWorkerPool>(m_workerScope);
        // runOperations() catches what an operation throws.
        pool->runAlongside(helpers, [this] { runOperations(); }, own);
    }
    if (finished && !m_runStopped.load()) {
        // A request may still arrive after this thread saw the empty queue. It is taken here, so
        // the state becomes Aborted or Paused instead of Completed.
        if (checkAbortPause()) {
            RVLOG_ERROR(QStringLiteral("Exception caught.  Exception name:%1 reason:File upload has been interrupted")
                            .arg(QLatin1String(kRVInternalException)));
            return;
        }
        setState(Completed);
    }
}

// The caller holds m_infoLock and has made sure the queue is not empty, since the front is
// dereferenced. The iterator is valid only while that lock is held.
std::deque<RVTransferOperationPtr>::iterator RVTransferTransaction::nextOperationLocked()
{
    // Workers spread over folders: an upload bound for a folder another worker writes in lets
    // a later upload bound elsewhere go first. Uploads for one folder keep their order (the
    // first of them is always the one taken), and nothing passes any other kind of operation.
    const auto front = m_pendingOperations.begin();
    std::lock_guard opGuard(m_currentOperationLock);
    if (m_concurrency < 2 || m_runningOperations.empty() || !(*front)->isUpload())
        return front;
    std::vector<QString> busy; // one per other worker at most
    for (const auto &running : m_runningOperations)
        if (running->isUpload())
            busy.push_back(running->destinationFolder());
    if (busy.empty())
        return front;
    // As far as a whole batch: folders of a few files each put the next free one well behind.
    constexpr ptrdiff_t kLookAhead = 64;
    // With folder A busy and uploads for A, A, B waiting, the third is returned. The search ends
    // at the first operation that is no upload; if every folder looked at is busy, the front is
    // taken after all.
    for (auto it = front; it != m_pendingOperations.end() && it - front < kLookAhead && (*it)->isUpload(); ++it)
        if (std::find(busy.begin(), busy.end(), (*it)->destinationFolder()) == busy.end())
            return it;
    return front;
}

bool RVTransferTransaction::runOperations()
{
    // A pause or abort taken by one worker stops every worker before its next operation.
    const auto stop = [this] {
        if (m_runStopped.load())
            return true;
        if (!checkAbortPause())
            return false;
        m_runStopped = true;
        RVLOG_ERROR(QStringLiteral("Exception caught.  Exception name:%1 reason:File upload has been interrupted")
                        .arg(QLatin1String(kRVInternalException)));
        return true;
    };
    try {
        for (;;) {
            if (stop())
                return false;
            RVTransferOperationPtr head;
            {
                // Taken and listed as running in one step: an abort either finds it running
                // (and stops it) or comes first (and it is never started).
                std::lock_guard guard(m_infoLock);
                // Looked at again under m_infoLock: abort() sets its flag before it copies the
                // running list under this lock, so no operation can start unnoticed between the
                // two.
                if (m_shouldAbort.load() || m_runStopped.load())
                    continue; // stop() takes it
                if (m_pendingOperations.empty())
                    return true;
                const auto next = nextOperationLocked();
                head = *next;
                m_pendingOperations.erase(next);
                // With several workers this is the path of the upload taken last, not of all that
                // are running.
                if (head->isUpload())
                    m_filePath = head->sourcePath();
                std::lock_guard opGuard(m_currentOperationLock);
                m_runningOperations.push_back(head);
            }
            // No lock is held during the transfer, so other workers can take operations and the
            // upload's callback can reach the delegate.
            performTransferOperation(head);
            if (head->succeeded()) {
                {
                    // The lock is released before the delegate is told, so the delegate may call
                    // completedOperations() and the other getters, which take it too.
                    std::lock_guard guard(m_infoLock);
                    m_completedOperations.push_back(head);
                }
                if (m_delegate) {
                    std::lock_guard delegateGuard(m_delegateLock);
                    m_delegate->transferTransaction_performedOperation(*this, head);
                }
            } else if (!head->aborted()) {
                {
                    std::lock_guard guard(m_infoLock);
                    // An aborted operation does not get here: it goes in neither failure list and
                    // stays only in m_allOperations.
                    if (head->failedNoRetry())
                        m_failedOperationsNoRetry.push_back(head);
                    else
                        m_failedOperations.push_back(head);
                }
                if (m_delegate) {
                    // One lock covers the delegate's calls from all workers, so they reach it one
                    // at a time.
                    std::lock_guard delegateGuard(m_delegateLock);
                    m_delegate->transferTransaction_operationFailed(*this, head);
                }
            }
        }
    } catch (const RVException &e) {
        // Stops the other workers before their next operation and keeps performTransaction() from
        // setting Completed.
        m_runStopped = true;
        RVLOG_CAUGHT(QStringLiteral("Exception caught. "), e);
    } catch (const std::exception &e) {
        m_runStopped = true;
        RVLOG_ERROR(QStringLiteral("Exception caught in a transfer: %1").arg(QString::fromUtf8(e.what())));
    }
    return false;
}

void RVTransferTransaction::performTransferOperation(const RVTransferOperationPtr &operation)
{
    // Listed as running by the caller.
    operation->execute();
    // Adding the bytes and leaving the running list happen under one lock, so transferredBytes()
    // counts them once. With 100 bytes finished and 40 from this upload, the sum stays 140 on
    // success and falls back to 100 on failure.
    std::lock_guard guard(m_currentOperationLock);
    if (operation->succeeded())
        m_transferredBytes += operation->transferredBytes();
    // The operation must be in the list, as erasing the end iterator is undefined.
    m_runningOperations.erase(std::find(m_runningOperations.begin(), m_runningOperations.end(), operation));
}

uint64_t RVTransferTransaction::transferredBytes() const
{
    std::lock_guard guard(m_currentOperationLock);
    uint64_t bytes = m_transferredBytes;
    for (const auto &operation : m_runningOperations)
        bytes += operation->transferredBytes();
    return bytes;
}

bool RVTransferTransaction::checkAbortPause()
{
    // The other workers stop at their next look too.
    if (m_shouldAbort.exchange(false)) {
        m_runStopped = true;
        setState(Aborted);
        return true;
    }
    std::lock_guard guard(m_stateLock);
    if (m_shouldPause.exchange(false)) {
        m_runStopped = true;
        // resume() puts this state back.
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
        // An abort before the pause is remembered as New, so resuming leaves a transaction that
        // can be committed.
        m_prevState = m_state == Aborted ? New : m_state;
        m_state = PausedBeforeRun;
        break;
    case Running:
        // The state stays Running until a worker takes the request, and operations already started
        // run to their end first.
        m_shouldPause = true;
        break;
    default:
        break;
    }
}

void RVTransferTransaction::resume()
{
    // The choice is made under the lock and carried out after it, because the run takes
    // m_stateLock itself.
    enum { Nothing, Continue, Start } action = Nothing;
    {
        std::lock_guard guard(m_stateLock);
        if (m_state == Paused) {
            m_state = m_prevState;
            action = Continue;
        } else if (m_state == PausedBeforeRun) {
            m_state = m_prevState;
            if (m_pendingStart && (m_state == New || m_state == Aborted)) {
                // Claimed under the lock, as in commit(), so a second resume or commit cannot
                // start another run.
                m_state = Running;
                action = Start;
            }
            m_pendingStart = false;
        }
    }
    // Only a first start goes through _commit(), which clears the byte count and adds sizes to the
    // total. After a pause at 300 of 500 bytes it would reset 300 to 0 and raise the total to 700.
    if (action == Start) {
        _commit();
    } else if (action == Continue) {
        // The rest of the operations run on the resuming thread.
        performTransaction();
        if (m_delegate) {
            std::lock_guard delegateGuard(m_delegateLock);
            m_delegate->transferTransactionIsAboutToBeCommited(*this);
        }
    }
}

void RVTransferTransaction::cancelPause()
{
    std::lock_guard guard(m_stateLock);
    // Withdraws a request no worker has taken yet. A pause with a commit waiting stays, since only
    // resume() starts that commit.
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
        // With no run in progress there is no worker to take a flag, so the state changes
        // directly.
        if (m_state != Running) {
            m_state = Aborted;
            return;
        }
        m_shouldAbort = true;
    }
    std::vector<RVTransferOperationPtr> running;
    {
        std::lock_guard guard(m_infoLock);
        std::lock_guard opGuard(m_currentOperationLock);
        // A copy lets each operation be aborted without the locks, which workers need to take
        // finished operations off the list.
        running = m_runningOperations;
    }
    for (const auto &operation : running)
        operation->abort();
    // Until the run has stopped and no worker is inside an operation any more.
    for (;;) {
        // The calling thread blocks here, so it must not be the one running the operations: it
        // would wait for itself.
        bool busy = false;
        {
            std::lock_guard guard(m_currentOperationLock);
            busy = !m_runningOperations.empty();
        }
        if (state() != Running && !busy)
            break;
        // Looks again after 5 ms while an operation is winding up, and after 100 ms when only the
        // state is awaited.
        std::this_thread::sleep_for(std::chrono::milliseconds(busy ? 5 : 100));
    }
}

std::vector<RVTransferOperationPtr> RVTransferTransaction::completedOperations() const
{
    // The getters return copies, so a caller can walk the list while workers add to it; the
    // operations themselves are shared.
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
    // Operations being run have already left the queue and are not included.
    return {m_pendingOperations.begin(), m_pendingOperations.end()};
}
