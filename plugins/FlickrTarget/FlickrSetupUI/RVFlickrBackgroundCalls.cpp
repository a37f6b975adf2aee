#include "RVFlickrBackgroundCalls.h"

#include "platform/logging/RVLogger.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <mutex>

namespace {

// Guards every set of calls' state (there is one set per process).
std::mutex &callsLock()
{
    static auto *lock = new std::mutex;   // never destroyed: threads may still lock it at exit
    return *lock;
}

} // namespace

RVFlickrBackgroundCalls &RVFlickrBackgroundCalls::instance()
{
    static auto *calls = new RVFlickrBackgroundCalls;   // never destroyed, as above
    return *calls;
}

void RVFlickrBackgroundCalls::Call::deliver(std::function<void()> deliver)
{
    std::lock_guard<std::mutex> lock(callsLock());
    // The context cannot be destroyed meanwhile: contextDestroyed() takes the same lock, and
    // events still queued for a destroyed object are dropped with it.
    if (m_stop.load() || !m_context)
        return;
    QMetaObject::invokeMethod(m_context, std::move(deliver), Qt::QueuedConnection);
}

bool RVFlickrBackgroundCalls::start(QObject *context, std::function<void(Call &)> work)
{
    if (!QCoreApplication::instance() || !context)
        return false;
    RVFlickrBackgroundCalls &calls = instance();
    std::vector<Thread> finished;
    {
        std::lock_guard<std::mutex> lock(callsLock());
        if (!calls.m_exitHookAdded) {
            // Run while the application object is destroyed (once per application object).
            qAddPostRoutine(&RVFlickrBackgroundCalls::stopAll);
            calls.m_exitHookAdded = true;
        }
        if (std::find(calls.m_watched.begin(), calls.m_watched.end(), context) == calls.m_watched.end()) {
            calls.m_watched.push_back(context);
            QObject::connect(context, &QObject::destroyed, [](QObject *gone) { instance().contextDestroyed(gone); });
        }
        // Threads that ended are joined here, off the list.
        const auto ended = std::stable_partition(calls.m_threads.begin(), calls.m_threads.end(),
                                                 [](const Thread &t) { return !t.call->m_finished.load(); });
        std::move(ended, calls.m_threads.end(), std::back_inserter(finished));
        calls.m_threads.erase(ended, calls.m_threads.end());

        auto call = std::make_shared<Call>();
        call->m_context = context;
        std::thread thread([call, work = std::move(work)] {
            try {
                work(*call);
            } catch (const std::exception &e) {
                RVLOG_ERROR(QStringLiteral("photo service call failed: %1").arg(QString::fromUtf8(e.what())));
            } catch (...) {
                RVLOG_ERROR(QStringLiteral("photo service call failed"));
            }
            call->m_finished.store(true);
        });
        calls.m_threads.push_back({std::move(call), std::move(thread)});
    }
    join(finished);
    return true;
}

void RVFlickrBackgroundCalls::contextDestroyed(QObject *context)
{
    std::lock_guard<std::mutex> lock(callsLock());
    m_watched.erase(std::remove(m_watched.begin(), m_watched.end(), context), m_watched.end());
    for (Thread &t : m_threads) {
        if (t.call->m_context == context) {
            t.call->m_context = nullptr;
            t.call->m_stop.store(true);
        }
    }
}

void RVFlickrBackgroundCalls::stopAll()
{
    RVFlickrBackgroundCalls &calls = instance();
    std::vector<Thread> all;
    {
        std::lock_guard<std::mutex> lock(callsLock());
        for (Thread &t : calls.m_threads)
            t.call->m_stop.store(true);
        all.swap(calls.m_threads);
        // A later application object adds the hook again.
        calls.m_exitHookAdded = false;
    }
    join(all);
}

void RVFlickrBackgroundCalls::join(std::vector<Thread> &threads)
{
    for (Thread &t : threads) {
        if (t.thread.joinable())
            t.thread.join();
    }
    threads.clear();
}

int RVFlickrBackgroundCalls::running()
{
    std::lock_guard<std::mutex> lock(callsLock());
    const RVFlickrBackgroundCalls &calls = instance();
    return int(std::count_if(calls.m_threads.begin(), calls.m_threads.end(),
                             [](const Thread &t) { return !t.call->m_finished.load(); }));
}
