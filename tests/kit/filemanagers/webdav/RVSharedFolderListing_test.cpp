// Threads that ask for a folder's listing while one is under way share the next one, and none
// is ever served by a listing begun before it asked (it would not show what it just stored).
#include "kit/filemanagers/RVSharedFolderListing.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using Result = RViDiskSession::Result;
using Items = RVSharedFolderListing::Items;

bool poll(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(20000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

// A listing whose single item is named after the number of the listing (1 for the first).
class Lister {
public:
    // The first listing waits until it is let go.
    Result operator()(Items *items)
    {
        const int number = ++m_begun;
        if (number == 1) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_released.wait(lock, [&] { return m_goOn; });
        }
        RVFolderListingCache::Item item;
        item.name = QString::number(number);
        items->append(item);
        return m_result;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_goOn = true;
        m_released.notify_all();
    }
    int begun() const { return m_begun; }
    void setResult(Result result) { m_result = result; }

private:
    std::atomic<int> m_begun{0};
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_goOn = false;
    Result m_result = Result::Done;
};

QString listedBy(const Items &items)
{
    return items.size() == 1 ? items.first().name : QStringLiteral("?");
}

} // namespace

TEST(RVSharedFolderListing, ThoseWhoAskWhileOneRunsShareTheNextAndNoneGetsAnEarlierOne)
{
    for (const Result answer : {Result::Done, Result::Failed}) {
        SCOPED_TRACE(answer == Result::Done ? "listed" : "failed");
        RVSharedFolderListing shared;
        Lister lister;
        lister.setResult(answer);
        const auto list = [&](Items *items) { return shared.list(QStringLiteral("/f"), std::ref(lister), items); };
        Items first, second, third, elsewhere;
        Result firstResult = Result::Aborted, secondResult = Result::Aborted, thirdResult = Result::Aborted;
        std::thread a([&] { firstResult = list(&first); });
        ASSERT_TRUE(poll([&] { return lister.begun() == 1; }));
        std::thread b([&] { secondResult = list(&second); });
        std::thread c([&] { thirdResult = list(&third); });
        ASSERT_TRUE(poll([&] { return shared.askers(QStringLiteral("/f")) == 3; }));
        // Another folder is listed for itself, whatever runs in this one.
        std::thread d([&] { shared.list(QStringLiteral("/g"), [](Items *items) { items->append({QStringLiteral("g")}); return Result::Done; }, &elsewhere); });
        d.join();
        EXPECT_EQ(listedBy(elsewhere), QStringLiteral("g"));
        lister.release();
        a.join();
        b.join();
        c.join();
        EXPECT_EQ(lister.begun(), 2) << "the two who asked while the first ran share one listing";
        EXPECT_EQ(firstResult, answer);
        EXPECT_EQ(secondResult, answer);
        EXPECT_EQ(thirdResult, answer);
        if (answer == Result::Done) {
            EXPECT_EQ(listedBy(first), QStringLiteral("1"));
            EXPECT_EQ(listedBy(second), QStringLiteral("2")) << "a listing begun before it asked would not show what it stored";
            EXPECT_EQ(listedBy(third), QStringLiteral("2"));
        } else {
            EXPECT_TRUE(first.isEmpty() && second.isEmpty() && third.isEmpty()) << "a failed listing gives no items";
        }
        EXPECT_EQ(shared.askers(QStringLiteral("/f")), 0);
        // Asked again with nothing under way: a listing of its own, begun now.
        Items again;
        list(&again);
        EXPECT_EQ(lister.begun(), 3);
    }
}
