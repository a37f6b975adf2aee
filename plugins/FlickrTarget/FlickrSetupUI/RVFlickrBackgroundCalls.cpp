#include "RVFlickrBackgroundCalls.h"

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
    if (m_stop->load() || !m_context)
        return;
    QMetaObject::invokeMethod(m_context, std::move(deliver), Qt::QueuedConnection);
}

bool RVFlickrBackgroundCalls::start(QObject *context, std::function<void(Call &)> work)
{
    if (!QCoreApplication::instance() || !context)
        return false;
    RVFlickrBackgroundCalls &calls = instance();
    auto call = std::make_shared<Call>();
    call->m_context = context;
    {
        std::lock_guard<std::mutex> lock(callsLock());
        if (std::find(calls.m_watched.begin(), calls.m_watched.end(), context) == calls.m_watched.end()) {
            calls.m_watched.push_back(context);
            QObject::connect(context, &QObject::destroyed, [](QObject *gone) { instance().contextDestroyed(gone); });
        }
        calls.m_calls.erase(std::remove_if(calls.m_calls.begin(), calls.m_calls.end(),
                                           [](const std::shared_ptr<Call> &c) { return c->m_finished.load(); }),
                            calls.m_calls.end());
        calls.m_calls.push_back(call);
    }
    RVAppThreads::start(
        [call, work = std::move(work)](const std::atomic<bool> &) {
            // Finished however the work ends (what it throws is logged by the thread).
            const std::unique_ptr<Call, void (*)(Call *)> finished(call.get(), [](Call *c) { c->m_finished.store(true); });
            work(*call);
        },
        call->m_stop);
    return true;
}

void RVFlickrBackgroundCalls::contextDestroyed(QObject *context)
{
    std::lock_guard<std::mutex> lock(callsLock());
    m_watched.erase(std::remove(m_watched.begin(), m_watched.end(), context), m_watched.end());
    for (const std::shared_ptr<Call> &call : m_calls) {
        if (call->m_context == context) {
            call->m_context = nullptr;
            call->m_stop->store(true);
        }
    }
}

int RVFlickrBackgroundCalls::running()
{
    std::lock_guard<std::mutex> lock(callsLock());
    const RVFlickrBackgroundCalls &calls = instance();
    return int(std::count_if(calls.m_calls.begin(), calls.m_calls.end(),
                             [](const std::shared_ptr<Call> &c) { return !c->m_finished.load(); }));
}
