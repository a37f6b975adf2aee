/*
 * Registers callbacks with a notification center, posts to it and checks which of them ran, on
 * which thread and how often. Delivery is synchronous, so counters held in locals of a test can be
 * checked as soon as the post returns. An empty name or a null sender in a registration matches
 * everything. The later tests fix the rules for removal, from inside a callback and from another
 * thread, and for callbacks that throw.
 */
#include "platform/notifications/RVNotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace {
const QString kConnected = QStringLiteral("DeviceConnected");
const QString kDisconnected = QStringLiteral("DeviceDisconnected");
} // namespace

TEST(RVNotificationCenter, FiltersByNameAndSender)
{
    RVNotificationCenter center;
    int a = 0, b = 0;
    // Senders are compared by address only; the values of a and b play no part. Each callback
    // keeps a reference to its row, which stays valid because the array never moves.
    struct Case { QString name; const void *sender; int calls; } cases[] = {
        {kConnected, &a, 0}, {kConnected, &b, 0}, {QString(), &a, 0}, {kConnected, nullptr, 0}, {QString(), nullptr, 0}};
    for (auto &c : cases)
        center.addObserver(c.name, c.sender, [&c](const RVNotification &) { ++c.calls; });

    center.postNotification(kConnected, &a);
    center.postNotification(kDisconnected, &a, {{QStringLiteral("k"), 1}});
    // A post without a sender reaches only observers that accept any sender, so the count of the
    // third row, bound to a, stays at 2.
    center.postNotification(kConnected, nullptr);

    EXPECT_EQ(cases[0].calls, 1); // name and sender match once
    EXPECT_EQ(cases[1].calls, 0); // other sender
    EXPECT_EQ(cases[2].calls, 2); // any name from a
    EXPECT_EQ(cases[3].calls, 2); // DeviceConnected from anyone
    EXPECT_EQ(cases[4].calls, 3); // everything
}

TEST(RVNotificationCenter, DeliversOnPostingThreadWithUserInfo)
{
    RVNotificationCenter center;
    std::thread::id seen;
    QVariantMap info;
    const void *sender = nullptr;
    center.addObserver(kConnected, nullptr, [&](const RVNotification &n) {
        seen = std::this_thread::get_id();
        info = n.userInfo;
        sender = n.sender;
    });
    int device = 0;
    std::thread poster([&] { center.postNotification(kConnected, &device, {{QStringLiteral("x"), 7}}); });
    // The id has to be taken before join, after which get_id returns the id of no thread. The join
    // also makes the plain variables written by the callback visible here.
    const auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(seen, posterId);
    EXPECT_EQ(info.value(QStringLiteral("x")).toInt(), 7);
    EXPECT_EQ(sender, &device);
}

TEST(RVNotificationCenter, RemovalInsideCallbackStopsLaterDeliveries)
{
    RVNotificationCenter center;
    int selfCalls = 0, laterCalls = 0;
    // The callback reads both tokens by reference when it runs, and by the first post both are
    // assigned.
    RVNotificationCenter::Token later = 0, self = 0;
    self = center.addObserver(kConnected, nullptr, [&](const RVNotification &) {
        ++selfCalls;
        center.removeObserver(self);   // must not wait for itself
        center.removeObserver(later);  // not yet called in this post
    });
    later = center.addObserver(kConnected, nullptr, [&](const RVNotification &) { ++laterCalls; });
    center.postNotification(kConnected, nullptr);
    center.postNotification(kConnected, nullptr);
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(laterCalls, 0);
    center.removeObserver(12345); // unknown token: ignored
}

TEST(RVNotificationCenter, RemovalFromAnotherThreadWaitsForRunningCall)
{
    RVNotificationCenter center;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> callRunning{false};
    std::atomic<int> calls{0};
    // The count goes up before set_value, which throws when called twice, so a second delivery
    // would still be counted.
    const auto token = center.addObserver(kDisconnected, nullptr, [&](const RVNotification &) {
        callRunning = true;
        ++calls;
        entered.set_value();
        released.wait();
        callRunning = false;
    });

    std::thread poster([&] { center.postNotification(kDisconnected, nullptr); });
    // Removal must not start before the callback is inside its call, or there would be nothing to
    // wait for.
    entered.get_future().wait();

    std::atomic<bool> removed{false};
    bool runningWhenRemoved = true;
    std::thread remover([&] {
        center.removeObserver(token);
        runningWhenRemoved = callRunning;
        removed = true;
    });
    // Gives a removal that does not wait time to return. A slowly started remover can only let
    // this check pass, never fail it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed.load()) << "removeObserver returned while the callback was still running";
    // Has to come before the joins, since both threads are held up until the callback is released.
    release.set_value();
    remover.join();
    poster.join();
    EXPECT_FALSE(runningWhenRemoved);

    center.postNotification(kDisconnected, nullptr);
    EXPECT_EQ(calls.load(), 1);
}

TEST(RVNotificationCenter, ThrowingObserverDoesNotStopOthers)
{
    RVNotificationCenter center;
    int calls = 0;
    // Registered first, so that the count of the second observer shows that delivery went on after
    // the exception.
    center.addObserver(kConnected, nullptr, [](const RVNotification &) { throw std::runtime_error("boom"); });
    center.addObserver(kConnected, nullptr, [&](const RVNotification &) { ++calls; });
    EXPECT_NO_THROW(center.postNotification(kConnected, nullptr));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(&RVNotificationCenter::defaultCenter(), &RVNotificationCenter::defaultCenter());
}
