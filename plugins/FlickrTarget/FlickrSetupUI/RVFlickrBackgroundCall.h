#pragma once
// Runs a call to the photo service on a thread of its own and hands its result to `done` on the
// GUI thread, only while `context` still exists. The work owns what it captures; nothing it
// does may touch a widget. Exceptions never leave the thread or reach the event loop. Once the
// context is gone (or the application ends) the call's requests stop at once and its result is
// dropped (RVFlickrBackgroundCalls).

#include "RVFlickrBackgroundCalls.h"

#include "kit/Utils/RVHTTPTransfer.h"
#include "platform/logging/RVLogger.h"

#include <exception>
#include <functional>

namespace RVFlickrBackgroundCall {

template <typename Result>
void run(QObject *context, std::function<Result()> work, std::function<void(const Result &)> done)
{
    RVFlickrBackgroundCalls::start(context, [work = std::move(work), done = std::move(done)](RVFlickrBackgroundCalls::Call &call) {
        Result result{};
        try {
            const RVHTTPTransfer::ThreadStopScope stopScope(&call.stopFlag());
            result = work();
        } catch (const std::exception &e) {
            RVLOG_ERROR(QStringLiteral("photo service call failed: %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            RVLOG_ERROR(QStringLiteral("photo service call failed"));
        }
        call.deliver([done, result] {
            try {
                done(result);
            } catch (...) {
                RVLOG_ERROR(QStringLiteral("the answer of a photo service call could not be used"));
            }
        });
    });
}

} // namespace RVFlickrBackgroundCall
