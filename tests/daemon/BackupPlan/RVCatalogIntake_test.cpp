#include "daemon/BackupPlan/RVCatalogIntake.h"
#include "kit/info/RVException.h"
#include "platform/logging/RVLogger.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

QString readLog()
{
    QFile file(RVLoggerCfg::getLogger().logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// A gate a write waits at until the test opens it.
class Gate {
public:
    void wait()
    {
        std::unique_lock lock(m_lock);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void waitForWaiter()
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_waiting > 0; });
    }
    void open()
    {
        std::lock_guard guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
};

} // namespace

// The writes of a scan land in the order they were posted (a folder before its files), beside
// the poster, and finish() does not return before the last one (a partial batch posted at the
// end of the listing) is written.
TEST(RVCatalogIntake, WritesInPostedOrderAndFinishWaitsForTheLastOne)
{
    std::mutex lock;
    std::vector<int> written;
    std::vector<std::thread::id> threads;
    RVCatalogIntake intake(3);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 40; ++i)
            intake.post([&, n = round * 40 + i] {
                if (n % 7 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::lock_guard guard(lock);
                written.push_back(n);
                threads.push_back(std::this_thread::get_id());
                return true;
            });
        EXPECT_TRUE(intake.finish());
        EXPECT_EQ(intake.queued(), 0u);
        std::lock_guard guard(lock);
        ASSERT_EQ(written.size(), size_t(round + 1) * 40);
        for (size_t n = 0; n < written.size(); ++n)
            EXPECT_EQ(written[n], int(n));
    }
    for (const auto &id : threads) {
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_EQ(id, threads.front());
    }
}

// What a write holds (the listed items) is released by the poster, never by the writing
// thread, and at the latest by the next finish(): at most a queue's worth is kept meanwhile.
TEST(RVCatalogIntake, WhatAWriteHoldsIsReleasedByThePoster)
{
    struct Held {
        Held(std::mutex &l, std::vector<std::thread::id> &r) : lock(l), releasedBy(r) {}
        std::mutex &lock;
        std::vector<std::thread::id> &releasedBy;
        ~Held()
        {
            std::lock_guard guard(lock);
            releasedBy.push_back(std::this_thread::get_id());
        }
    };
    std::mutex lock;
    std::vector<std::thread::id> releasedBy;
    const auto released = [&] {
        std::lock_guard guard(lock);
        return releasedBy.size();
    };
    RVCatalogIntake intake(2);
    for (int i = 0; i < 30; ++i) {
        auto held = std::make_shared<Held>(lock, releasedBy);
        intake.post([held] { return held.use_count() > 0; });
        EXPECT_GE(released() + 3, size_t(i + 1)) << "more than a queue's worth kept";
    }
    EXPECT_TRUE(intake.finish());
    ASSERT_EQ(released(), 30u);
    for (const auto &id : releasedBy)
        EXPECT_EQ(id, std::this_thread::get_id());
}

// What is listed but not written stays bounded: a poster waits while `maxQueued` writes are
// queued or running, and goes on as soon as one of them is over.
TEST(RVCatalogIntake, APosterWaitsWhileTheQueueIsFull)
{
    RVCatalogIntake intake(2);
    Gate gate;
    std::atomic<int> done{0};
    intake.post([&] {
        gate.wait();
        ++done;
        return true;
    });
    gate.waitForWaiter();
    intake.post([&] {
        ++done;
        return true;
    });
    EXPECT_EQ(intake.queued(), 2u);
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        intake.post([&] {
            ++done;
            return true;
        });
        posted = true;
    });
    // The third write is not taken while two wait; nothing in the queue moves meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(posted.load());
    EXPECT_EQ(intake.queued(), 2u);
    gate.open();
    poster.join();
    EXPECT_TRUE(posted.load());
    EXPECT_TRUE(intake.finish());
    EXPECT_EQ(done.load(), 3);
}

// A write that failed, or threw, is told by the next finish() (once), and the writes after it
// still run. What a throwing write raised reaches the log with its name and reason.
TEST(RVCatalogIntake, AFailedWriteIsToldByFinishAndTheOthersStillRun)
{
    struct Case {
        const char *name;
        std::function<bool()> failing;
        const char *logged; // null: nothing to log
    };
    const std::vector<Case> cases{
        {"answers false", [] { return false; }, nullptr},
        {"raises a named failure",
         []() -> bool {
             RVException::raise(QStringLiteral("RVUpdateInTableException"), QStringLiteral("database is locked"));
         },
         "Exception name:RVUpdateInTableException reason:database is locked\n"},
        {"throws", []() -> bool { throw std::runtime_error("disk full"); },
         "Exception name:std::exception reason:disk full\n"},
        {"throws something else", []() -> bool { throw 7; }, "Exception name:unknown"},
    };
    TestSupport::TemporaryFolder folder;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RVLoggerCfg::initLogger(QStringLiteral("Intake"), folder.filePath(QString::fromUtf8(c.name)), false);
        RVCatalogIntake intake(4);
        std::vector<int> written;
        intake.post([&] {
            written.push_back(1);
            return true;
        });
        intake.post(c.failing);
        intake.post([&] {
            written.push_back(3);
            return true;
        });
        EXPECT_FALSE(intake.finish());
        EXPECT_EQ(written, (std::vector<int>{1, 3}));
        EXPECT_TRUE(intake.finish()); // told once
        intake.post([] { return true; });
        EXPECT_TRUE(intake.finish());
        const QString log = readLog();
        RVLoggerCfg::getLogger().close();
        if (c.logged)
            EXPECT_TRUE(log.contains(QStringLiteral("ERROR RVCatalogIntake.cpp:")) &&
                        log.contains(QStringLiteral("Exception caught while writing a scan's batch to the catalog. ") +
                                     QString::fromUtf8(c.logged)))
                << qPrintable(log);
    }
}

// Writes still queued when the intake goes are written first.
TEST(RVCatalogIntake, WritesQueuedAtItsEndAreWrittenBeforeItGoes)
{
    std::atomic<int> written{0};
    {
        RVCatalogIntake intake(8);
        Gate gate;
        intake.post([&] {
            gate.wait();
            ++written;
            return true;
        });
        gate.waitForWaiter();
        for (int i = 0; i < 5; ++i)
            intake.post([&] {
                ++written;
                return true;
            });
        gate.open();
    }
    EXPECT_EQ(written.load(), 6);
}
