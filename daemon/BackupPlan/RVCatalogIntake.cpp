/*
 * Runs posted catalog writes on m_thread and limits how many may be outstanding. post counts a
 * write in before handing it over, and done counts it out, notes a failure and wakes a waiting
 * poster. The closures that have run gather in m_spent until post, finish or the destructor
 * releases them.
 */
#include "daemon/BackupPlan/RVCatalogIntake.h"

#include "kit/info/RVException.h"
#include "platform/logging/RVCaughtException.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

namespace {

bool runWrite(const RVCatalogIntake::Write &write)
{
    const QString context = QStringLiteral("Exception caught while writing a scan's batch to the catalog.");
    try {
        // Every exception becomes false here, so done still runs and the write's place in the
        // queue is given back.
        return write();
    } catch (const RVException &e) {
        RVLOG_CAUGHT(context, e);
    } catch (const std::exception &e) {
        RVLOG_CAUGHT(context, e);
    } catch (...) {
        RVLOG_CAUGHT_UNKNOWN(context);
    }
    return false;
}

} // namespace

// A maxQueued of 0 becomes 1, since post would otherwise wait for room that never comes.
RVCatalogIntake::RVCatalogIntake(size_t maxQueued, RVTaskThread::Scope scope)
    : m_maxQueued(std::max<size_t>(1, maxQueued)), m_thread(std::move(scope))
{
}

RVCatalogIntake::~RVCatalogIntake()
{
    m_thread.waitIdle();
    releaseSpent();
}

void RVCatalogIntake::post(Write write)
{
    std::vector<std::shared_ptr<Write>> spent;
    {
        std::unique_lock lock(m_lock);
        m_room.wait(lock, [this] { return m_queued < m_maxQueued; });
        ++m_queued;
        spent.swap(m_spent);
    }
    // Released outside m_lock, so that freeing large batches does not hold up done.
    spent.clear();
    // Shared: a task the thread could not take is still ours to run.
    auto shared = std::make_shared<Write>(std::move(write));
    if (!m_thread.post([this, shared]() mutable {
            const bool ok = runWrite(*shared);
            done(ok, std::move(shared));
        }))
        done(runWrite(*shared), shared);
}

bool RVCatalogIntake::finish()
{
    m_thread.waitIdle();
    releaseSpent();
    std::lock_guard guard(m_lock);
    // Reading the flag also clears it, so a failure is reported once.
    return !std::exchange(m_failed, false);
}

void RVCatalogIntake::releaseSpent()
{
    std::vector<std::shared_ptr<Write>> spent;
    {
        std::lock_guard guard(m_lock);
        spent.swap(m_spent);
    }
}

size_t RVCatalogIntake::queued() const
{
    std::lock_guard guard(m_lock);
    return m_queued;
}

void RVCatalogIntake::done(bool ok, std::shared_ptr<Write> spent)
{
    {
        std::lock_guard guard(m_lock);
        --m_queued;
        if (!ok)
            m_failed = true;
        m_spent.push_back(std::move(spent));
    }
    m_room.notify_all();
}
