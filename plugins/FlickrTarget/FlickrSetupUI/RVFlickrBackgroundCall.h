#pragma once
// Runs a call to the photo service on a thread of its own and hands its result to `done` on the
// GUI thread, only while `context` still exists. The work owns what it captures; nothing it
// does may touch a widget. Exceptions never leave the thread or reach the event loop.

#include "platform/logging/RVLogger.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <thread>

namespace RVFlickrBackgroundCall {

template <typename Result>
void run(QObject *context, std::function<Result()> work, std::function<void(const Result &)> done)
{
    QPointer<QObject> guard(context);
    std::thread([guard, work = std::move(work), done = std::move(done)] {
        Result result{};
        try {
            result = work();
        } catch (const std::exception &e) {
            RVLOG_ERROR(QStringLiteral("photo service call failed: %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            RVLOG_ERROR(QStringLiteral("photo service call failed"));
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done, result] {
                if (!guard)
                    return;
                try {
                    done(result);
                } catch (...) {
                    RVLOG_ERROR(QStringLiteral("the answer of a photo service call could not be used"));
                }
            },
            Qt::QueuedConnection);
    }).detach();
}

} // namespace RVFlickrBackgroundCall
