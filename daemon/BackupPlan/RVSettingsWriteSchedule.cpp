/*
 * Keeps the owed and urgent flags and the last write's start under one lock, so callers may come
 * from different threads.
 */
#include "daemon/BackupPlan/RVSettingsWriteSchedule.h"

bool RVSettingsWriteSchedule::figuresChanged(Clock::time_point now)
{
    std::lock_guard guard(m_lock);
    m_owed = true;
    // With 30 s spacing and a write begun at 0 s, a change at 10 s answers false, at 30 s true.
    return m_writeNow || !m_lastWrite || now - *m_lastWrite >= m_spacing;
}

void RVSettingsWriteSchedule::needsWriteNow()
{
    std::lock_guard guard(m_lock);
    m_owed = true;
    m_writeNow = true;
}

void RVSettingsWriteSchedule::writing(Clock::time_point now)
{
    std::lock_guard guard(m_lock);
    m_owed = false;
    m_writeNow = false;
    m_lastWrite = now;
}

void RVSettingsWriteSchedule::writeFailed()
{
    std::lock_guard guard(m_lock);
    m_owed = true;
}

bool RVSettingsWriteSchedule::owed() const
{
    std::lock_guard guard(m_lock);
    return m_owed;
}
