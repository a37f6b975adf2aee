/*
 * Runs the loop that carries file-system changes to the backup plans. threadBody makes the
 * watcher, connects it and then alternates between runPass and a wait: waitForQuietChanges when
 * the watcher accepted a change handler, sleepFor when it did not. Other threads steer the loop
 * through counters and m_stop, changed under m_sleepMutex and announced on m_wake, so that a stop
 * or a request for new roots cuts a wait short.
 */
#include "daemon/RVFSWatcherThread.h"
#include "platform/threads/RVThreadName.h"

#include "daemon/RVThreadPriority.h"
#include "daemon/RVWatchedPlanRegistry.h"
#include "kit/info/RVException.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"

#include <QScopeGuard>

#include <algorithm>
#include <chrono>

RVFSWatcherThread::RVFSWatcherThread(RVWatchedPlanRegistry &registry, WatcherFactory factory)
    : m_registry(registry)
    , m_factory(factory ? std::move(factory) : WatcherFactory([]() { return RVFSWatcher::watcher(); }))
{
}

RVFSWatcherThread::~RVFSWatcherThread()
{
    stop();
}

void RVFSWatcherThread::setIntervals(int busyMs, int idleMs, int retryMs)
{
    m_busyMs = busyMs;
    m_idleMs = idleMs;
    m_retryMs = retryMs;
}

void RVFSWatcherThread::setQuietPeriod(int quietMs, int maxDelayMs)
{
    m_quietMs = quietMs;
    m_maxDelayMs = maxDelayMs;
}

void RVFSWatcherThread::changesArrived()
{
    {
        std::lock_guard<std::mutex> guard(m_sleepMutex);
        // A signal that comes in during a pass leaves the counter different from the value read
        // before it, so the next wait does not sleep out the idle interval.
        ++m_changeSignals;
    }
    m_wake.notify_all();
}

uint64_t RVFSWatcherThread::changeSignals()
{
    std::lock_guard<std::mutex> guard(m_sleepMutex);
    return m_changeSignals;
}

bool RVFSWatcherThread::waitForQuietChanges(uint64_t seen)
{
    std::unique_lock<std::mutex> lock(m_sleepMutex);
    // A pass runs every idle interval even without a signal: it keeps the plan roots current.
    if (!m_wake.wait_for(lock, std::chrono::milliseconds(m_idleMs.load()),
                         [&]() { return m_stop.load() || m_changeSignals != seen || rootsAskedLocked(); }))
        return !m_stop.load();
    const auto first = std::chrono::steady_clock::now();
    // With 100 ms and 1000 ms, signals at 0, 60 and 120 ms let the pass begin at 220 ms. A signal
    // every 50 ms would put it off for ever, so this fixed limit starts it at 1000 ms.
    const auto latest = first + std::chrono::milliseconds(m_maxDelayMs.load());
    // A request for roots skips the quiet period, because a caller is blocked in
    // applyPlanRootsNow.
    while (!m_stop.load() && !rootsAskedLocked()) {
        seen = m_changeSignals;
        const auto until = std::min(latest, std::chrono::steady_clock::now() + std::chrono::milliseconds(m_quietMs.load()));
        if (!m_wake.wait_until(lock, until, [&]() { return m_stop.load() || m_changeSignals != seen || rootsAskedLocked(); }))
            break; // quiet (or waited long enough)
        if (std::chrono::steady_clock::now() >= latest)
            break;
    }
    return !m_stop.load();
}

void RVFSWatcherThread::start()
{
    if (m_thread.joinable())
        return;
    m_stop = false;
    m_thread = std::thread([this]() {
        RVThreadName::set("rv-watch");
        threadBody();
    });
}

void RVFSWatcherThread::stop()
{
    {
        std::lock_guard<std::mutex> guard(m_sleepMutex);
        // Set under the mutex: a waiter that has just tested m_stop but is not yet asleep would
        // otherwise miss the notification and sleep out its interval.
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool RVFSWatcherThread::sleepFor(int ms)
{
    std::unique_lock<std::mutex> lock(m_sleepMutex);
    // A request for roots also ends the sleep, with true as the answer, so the loop goes straight
    // to the next pass.
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this]() { return m_stop.load() || rootsAskedLocked(); });
    return !m_stop.load();
}

void RVFSWatcherThread::threadBody()
{
    RVThreadPriority::setCurrentThreadPriority(0.1);
    std::unique_ptr<RVFSWatcher> watcher;
    try {
        watcher = m_factory();
    } catch (const std::exception &e) {
        RVLOG_ERROR(QStringLiteral("Can't make the FS watcher: %1").arg(QString::fromUtf8(e.what())));
    }
    if (watcher) {
        auto filter = RVFSEventFilter::filter();
        filter->setEvents(RVFSEvent_All);
        filter->setPath(QStringLiteral("/"));
        filter->setPathMatchingFlags(RVPathMatching_Recursive);
        filter->setOtherPathMatchingFlags(RVPathMatching_Recursive);
        filter->setMatchBothPaths(false);
        watcher->monitorChange(filter);
        m_signalled = watcher->setChangeHandler([this]() { changesArrived(); });
        // Given before connect(), so that the watcher has the roots when it starts; until
        // m_connected is set, applyPlanRootsNow does not wait.
        updatePlanRoots(watcher.get());
        for (;;) {
            try {
                watcher->connect();
                break;
            } catch (const RVException &e) {
                RVLOG_CAUGHT(QStringLiteral("Exception caught"), e);
                RVLOG_INFO(QStringLiteral("Can't start FS watcher. Will retry in 5 seconds"));
                if (!sleepFor(m_retryMs.load()))
                    return;
            }
        }
        m_connected = true;
    } else {
        RVLOG_WARN(QStringLiteral("No FS watcher could be loaded: file-system changes will not be noticed"));
    }
    while (!m_stop.load()) {
        // Counted before the pass: changes told while it runs are taken by the next one at once.
        const uint64_t seen = changeSignals();
        const int delivered = watcher ? runPass(watcher.get()) : 0;
        ++m_passes;
        if (m_signalled.load() ? !waitForQuietChanges(seen) : !sleepFor(delivered > 0 ? m_busyMs.load() : m_idleMs.load()))
            break;
    }
}

void RVFSWatcherThread::updatePlanRoots(RVFSWatcher *watcher)
{
    QStringList roots;
    m_registry.withPlans([&roots](RVWatchedPlan &plan) {
        for (const QString &root : plan.rootDirectories())
            if (!roots.contains(root))
                roots.append(root);
    });
    // m_planRootsSent tells a first empty list from an unchanged one: without it, a start with no
    // plans would not pass the empty list on.
    if (m_planRootsSent && roots == m_planRoots)
        return;
    m_planRoots = roots;
    m_planRootsSent = true;
    watcher->setPlanRoots(roots);
}

bool RVFSWatcherThread::applyPlanRootsNow(int timeoutMs)
{
    // The watcher thread must not wait here: it is the one that answers requests, in runPass, and
    // would only run into the timeout.
    if (!m_connected.load() || std::this_thread::get_id() == m_thread.get_id())
        return true;
    std::unique_lock<std::mutex> lock(m_sleepMutex);
    // Each caller waits for its own number. If requests 4 and 5 come in before a pass reads the
    // counter, that pass answers both by reporting 5.
    const uint64_t asked = ++m_rootRequests;
    m_wake.notify_all();
    return m_rootsApplied.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&]() { return m_stop.load() || m_rootRequestsDone >= asked; });
}

void RVFSWatcherThread::rootsApplied(uint64_t asked)
{
    {
        std::lock_guard<std::mutex> guard(m_sleepMutex);
        m_rootRequestsDone = std::max(m_rootRequestsDone, asked);
    }
    m_rootsApplied.notify_all();
}

int RVFSWatcherThread::runPass(RVFSWatcher *watcher)
{
    uint64_t asked;
    {
        std::lock_guard<std::mutex> guard(m_sleepMutex);
        // Read before the roots are collected: a later request may concern a plan this pass has
        // missed, so it stays open and brings on the next pass.
        asked = m_rootRequests;
    }
    // Whoever asked for the roots is let go once they are applied, or failed to be.
    bool told = false;
    const auto tell = [&]() {
        if (!std::exchange(told, true))
            rootsApplied(asked);
    };
    const auto atEnd = qScopeGuard(tell);
    try {
        updatePlanRoots(watcher);
        // Told before the changes are handed out, so that callers do not wait while the plans take
        // them in.
        tell();
        const QStringList paths = watcher->allChangedPaths(true);
        for (const QString &path : paths) {
            RVLOG_DEBUG(QStringLiteral("File event detected for path %1").arg(path));
            m_registry.withPlans([&path](RVWatchedPlan &plan) { plan.detectedChangesAtPath(path); });
        }
        // Lost events leave every plan's picture of its folders incomplete: rescan them all.
        if (watcher->droppedEvents()) {
            watcher->resetDroppedEvents();
            RVLOG_WARN(QStringLiteral("File-system events were lost; every backup plan rescans its folders"));
            m_registry.withPlans([](RVWatchedPlan &plan) { plan.scheduleFullScan(); });
        }
        return int(paths.size());
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
    } catch (const std::exception &e) {
        RVLOG_CAUGHT(e);
    }
    // A failed pass counts as one without changes, so a polled watcher is asked again after the
    // idle interval.
    return 0;
}
