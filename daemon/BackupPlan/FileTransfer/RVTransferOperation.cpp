/*
 * The base operation succeeds at once; its state is atomic, while a mutex guards the error record
 * and completion date.
 */
#include "daemon/BackupPlan/FileTransfer/RVTransferOperation.h"

void RVTransferOperation::execute()
{
    setState(RVTransferStateSucceeded);
}

void RVTransferOperation::abort()
{
    // The swap happens only from the transferring state, so an outcome already set, such as
    // succeeded, is kept.
    int32_t running = RVTransferStateTransferring;
    m_state.compare_exchange_strong(running, RVTransferStateAborted);
}

std::shared_ptr<RVErrorInfo> RVTransferOperation::errInfo() const
{
    std::lock_guard guard(m_mutex);
    return m_errInfo;
}

QDateTime RVTransferOperation::completeDate() const
{
    std::lock_guard guard(m_mutex);
    return m_completeDate;
}

void RVTransferOperation::setErrorInfo(std::shared_ptr<RVErrorInfo> info)
{
    std::lock_guard guard(m_mutex);
    m_errInfo = std::move(info);
}

void RVTransferOperation::setCompleteDate(const QDateTime &date)
{
    std::lock_guard guard(m_mutex);
    m_completeDate = date;
}
