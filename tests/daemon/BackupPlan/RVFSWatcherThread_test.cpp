/*
 * Drives RVFSWatcherThread against a plug-in fed by hand and against the real one, and checks what
 * reaches the registered plans. A test queues folders in the fake plug-in, a pass of the thread
 * drains that queue, and the registry's withPlans lets the pass reach each plan, which records
 * what it was told. The recording happens on the watcher's thread, so the fakes guard their lists
 * with mutexes and the tests poll with eventually before they compare. Plans and registry are
 * declared ahead of the thread and so outlive it, as the registry holds bare pointers to the
 * plans.
 */
#include "daemon/RVFSWatcherThread.h"

#include "daemon/BackupPlan/RVFSWatcher.h"
#include "daemon/RVWatchedPlanRegistry.h"
#include "kit/FSWatcher/RVFSWatcherPlanRoots.h"
#include "kit/info/RVException.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// A watcher plug-in fed by the test.
class FakeWatcherPlugin : public RVFSWatcherPlugin, public RVFSWatcherPlanRoots {
public:
    bool supportsExactMatching() const override { return true; }
    void connect() override
    {
        std::lock_guard<std::mutex> guard(mutex);
        // The attempt is counted before it can fail, so failingConnects = 1 ends with connects at
        // 2: one raise, then one success.
        ++connects;
        if (failingConnects > 0) {
            --failingConnects;
            RVException::raise(QStringLiteral("FSEventsDriverOpenException"), QStringLiteral("no event source"));
        }
    }
    QStringList allChangedPaths(bool clear) override
    {
        // Copy and clear happen under one lock; a folder queued between the two would otherwise
        // vanish without being reported.
        std::lock_guard<std::mutex> guard(mutex);
        QStringList paths = pending;
        if (clear)
            pending.clear();
        return paths;
    }
    void setPlanRoots(const QStringList &roots) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        rootsGiven = roots;
    }
    QStringList planRoots() const override
    {
        std::lock_guard<std::mutex> guard(mutex);
        return rootsGiven;
    }
    void change(const QString &folder)
    {
        std::lock_guard<std::mutex> guard(mutex);
        // A folder that is still waiting is not queued twice, so ten changes ahead of one drain
        // arrive as a single path.
        if (!pending.contains(folder))
            pending.append(folder);
    }
    void loseEvents() { setDroppedEvents(); }
    bool setChangeHandler(std::function<void()> handler) override
    {
        // Refusing the handler leaves the thread with its timed passes alone. The flag is read
        // outside the mutex, so a test sets it before the thread starts.
        if (!tellsChanges)
            return false;
        std::lock_guard<std::mutex> guard(mutex);
        tell = std::move(handler);
        return true;
    }
    // A change that is told, as a signalling watcher does.
    void changeAndTell(const QString &folder)
    {
        // The folder is queued before the handler runs, so that a pass woken by it finds the
        // folder.
        change(folder);
        std::function<void()> handler;
        {
            // The handler is copied under the lock but called after its release: the mutex is not
            // recursive, and a handler that came back for allChangedPaths on the same thread would
            // block on it.
            std::lock_guard<std::mutex> guard(mutex);
            handler = tell;
        }
        if (handler)
            handler();
    }
    bool tellsChanges = false;
    std::function<void()> tell;

    mutable std::mutex mutex;
    int connects = 0;
    int failingConnects = 0;
    QStringList pending;
    QStringList rootsGiven;
};

class Plan : public RVWatchedPlan {
public:
    explicit Plan(QStringList roots) : m_roots(std::move(roots)) {}
    void detectedChangesAtPath(const QString &path) override
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(mutex);
            changes.append(path);
            // Taking the hook out makes it run once; a hook that tells another change would
            // otherwise be started again by that very change, without end. It runs below, after
            // the lock is gone, so it may call changesSeen.
            hook = std::exchange(onFirstChange, nullptr);
        }
        if (hook)
            hook();
    }
    void scheduleFullScan() override
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++fullScans;
    }
    QStringList rootDirectories() const override { return m_roots; }
    QStringList changesSeen() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return changes;
    }
    int fullScansSeen() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return fullScans;
    }

    mutable std::mutex mutex;
    QStringList changes;
    int fullScans = 0;
    std::function<void()> onFirstChange; // runs on the watcher's thread, inside its pass

private:
    QStringList m_roots;
};

class Registry : public RVWatchedPlanRegistry {
public:
    void withPlans(const std::function<void(RVWatchedPlan &)> &body) override
    {
        // The lock is held for the whole walk over the plans. A test that alters the list while
        // the thread runs has to take the same mutex, and a body must not call withPlans again.
        std::lock_guard<std::mutex> guard(mutex);
        ++lockTaken;
        for (Plan *plan : plans)
            body(*plan);
    }
    std::mutex mutex;
    std::vector<Plan *> plans;
    int lockTaken = 0;
};

template <typename Predicate>
bool eventually(Predicate predicate, int ms = 10000)
{
    // Only the sleeps count towards the limit, so a slow predicate stretches it. The predicate
    // runs once more after the last sleep, and it may run many times, which matters when it has
    // side effects.
    for (int waited = 0; waited < ms; waited += 20) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return predicate();
}

} // namespace

TEST(RVFSWatcherThread, HandsEveryChangedFolderToEveryPlanOnce)
{
    auto plugin = std::make_shared<FakeWatcherPlugin>();
    plugin->failingConnects = 1;
    Plan first({QStringLiteral("/home/a")});
    Plan second({QStringLiteral("/home/b"), QStringLiteral("/home/a")});
    Registry registry;
    registry.plans = {&first, &second};
    RVFSWatcherThread thread(registry, [plugin]() { return RVFSWatcher::watcherWithPlugin(plugin); });
    thread.setIntervals(50, 20, 50);
    thread.start();
    ASSERT_TRUE(eventually([&]() { return thread.isConnected(); }));
    EXPECT_EQ(plugin->connects, 2); // the failed connect is retried
    // The watcher watches the union of the plans' roots.
    EXPECT_EQ(plugin->planRoots(), (QStringList{QStringLiteral("/home/a"), QStringLiteral("/home/b")}));
    // The filter asked for is "everything below /".
    plugin->withFilters([](const RVFSWatcherPlugin::Filters &filters) {
        // ASSERT_EQ leaves only this lambda, not the test, but that is enough to keep filters[0]
        // from being read when the list is empty.
        ASSERT_EQ(filters.size(), 1u);
        EXPECT_EQ(filters[0]->events(), RVFSEvent_All);
        EXPECT_EQ(filters[0]->path(), QStringLiteral("/"));
        EXPECT_EQ(filters[0]->pathMatchingFlags(), RVPathMatching_Recursive);
    });

    for (int i = 0; i < 10; ++i)
        plugin->change(QStringLiteral("/home/a/docs"));
    // This folder lies below neither plan's root, yet both plans are expected to get it: the
    // thread hands on what the plug-in reports and does not sort paths by plan.
    plugin->change(QStringLiteral("/elsewhere"));
    ASSERT_TRUE(eventually([&]() { return second.changesSeen().size() == 2; }));
    // Leaves time for further passes, so that a second delivery of the same folders would show up
    // in the exact comparison below.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (Plan *plan : {&first, &second})
        EXPECT_EQ(plan->changesSeen(), (QStringList{QStringLiteral("/home/a/docs"), QStringLiteral("/elsewhere")}));
    EXPECT_EQ(first.fullScansSeen(), 0);

    // Lost events make every plan rescan all its folders, once per loss.
    plugin->loseEvents();
    ASSERT_TRUE(eventually([&]() { return first.fullScansSeen() == 1 && second.fullScansSeen() == 1; }));
    EXPECT_FALSE(plugin->droppedEvents());
    // With the dropped flag cleared, later passes must not ask for another full scan; the count
    // has to stay at 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(first.fullScansSeen(), 1);
    thread.stop();
}

TEST(RVFSWatcherThread, WithoutAWatcherNothingIsDelivered)
{
    Plan plan({QStringLiteral("/x")});
    Registry registry;
    registry.plans = {&plan};
    RVFSWatcherThread thread(registry, []() { return std::unique_ptr<RVFSWatcher>(); });
    thread.setIntervals(10, 10, 10);
    thread.start();
    // Passes are counted even though the factory gives no watcher, so three of them prove that the
    // loop ran and still delivered nothing.
    ASSERT_TRUE(eventually([&]() { return thread.passes() >= 3; }));
    thread.stop();
    EXPECT_TRUE(plan.changesSeen().isEmpty());
}

TEST(RVFSWatcher, LoadsTheWatcherPluginForKnownVersionsOnly)
{
    EXPECT_EQ(RVFSWatcher::pluginFileName(QLatin1String(kFSEventsTiger)), QStringLiteral("FSDeviceWatcher.bundle"));
    EXPECT_EQ(RVFSWatcher::pluginFileName(QLatin1String(kFSEventsLeopard)), QStringLiteral("FSDeviceWatcher.bundle"));
    EXPECT_EQ(RVFSWatcher::pluginClassName(QLatin1String(kFSEventsLeopard)), QStringLiteral("RVFSDeviceWatcher"));
    EXPECT_EQ(RVFSWatcher::watcherWithVersion(QStringLiteral("Panther")), nullptr);

    auto watcher = RVFSWatcher::watcher();
    ASSERT_NE(watcher, nullptr) << "the built FSDeviceWatcher.bundle did not load";
    EXPECT_TRUE(watcher->plugin()->supportsExactMatching());

    TestSupport::TemporaryFolder empty;
    // The variable holds for the whole process. It is taken back below because the tests that load
    // the real plug-in would fail with it, and the check between uses EXPECT so that a failure
    // still reaches that line.
    qputenv("RAVLO_FSPLUGINS_DIR", empty.path().toUtf8());
    EXPECT_EQ(RVFSWatcher::watcher(), nullptr);
    qunsetenv("RAVLO_FSPLUGINS_DIR");
}

TEST(RVFSWatcherThread, RealWatcherPluginReportsChangesBelowAPlanRoot)
{
    TestSupport::TemporaryFolder folder;
    const QString root = folder.filePath(QStringLiteral("root"));
    QDir().mkpath(root + QStringLiteral("/docs"));
    Plan plan({root});
    Registry registry;
    registry.plans = {&plan};
    RVFSWatcherThread thread(registry);
    thread.setIntervals(100, 100, 500);
    thread.start();
    ASSERT_TRUE(eventually([&]() { return thread.isConnected(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const QString docs = root + QStringLiteral("/docs");
    // Each poll appends to the file again, so a write that came too early to be noticed is
    // followed by another. What the plan receives is the folder that holds the file, not the
    // file's own path.
    ASSERT_TRUE(eventually([&]() {
        QFile file(docs + QStringLiteral("/new.txt"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write("x");
        file.close();
        return plan.changesSeen().contains(docs);
    }, 15000)) << plan.changesSeen().join(QLatin1Char(' ')).toStdString();
    thread.stop();
}

// The real plug-in signals its changes: a change is handed on once its folder is quiet, long
// before the next polling pass would come (here a minute away).
TEST(RVFSWatcherThread, SignalledChangesAreHandedOnWithoutWaitingForAPass)
{
    TestSupport::TemporaryFolder folder;
    const QString root = folder.filePath(QStringLiteral("root"));
    const QString docs = root + QStringLiteral("/docs");
    QDir().mkpath(docs);
    Plan plan({root});
    Registry registry;
    registry.plans = {&plan};
    RVFSWatcherThread thread(registry);
    // With a minute between timed passes, none of them can help within the 10 seconds allowed for
    // each edit below.
    thread.setIntervals(60000, 60000, 500);
    thread.setQuietPeriod(50, 500);
    thread.start();
    ASSERT_TRUE(eventually([&]() { return thread.isConnected(); }));
    EXPECT_TRUE(thread.isSignalled());
    const int passes = thread.passes();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QFile file(docs + QStringLiteral("/edit%1.txt").arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        // Waiting for the report of one edit before making the next keeps the edits from being
        // merged into one pass. The comparison is "at least", since creating and writing a file
        // may be reported more than once.
        ASSERT_TRUE(eventually([&]() { return plan.changesSeen().count(docs) >= i + 1; }, 10000))
            << plan.changesSeen().join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_GE(thread.passes() - passes, 3);
    thread.stop();
}

TEST(RVFSWatcherThread, AChangeToldWhileAPassRunsIsHandedOnByTheNextPassAtOnce)
{
    auto plugin = std::make_shared<FakeWatcherPlugin>();
    plugin->tellsChanges = true;
    Plan plan({QStringLiteral("/home/a")});
    Registry registry;
    registry.plans = {&plan};
    RVFSWatcherThread thread(registry, [plugin]() { return RVFSWatcher::watcherWithPlugin(plugin); });
    thread.setIntervals(60000, 60000, 50); // a missed signal would wait a minute
    thread.setQuietPeriod(20, 200);
    // While the pass that hands on the first change still runs, another change is told.
    plan.onFirstChange = [&]() { plugin->changeAndTell(QStringLiteral("/home/a/later")); };
    thread.start();
    ASSERT_TRUE(eventually([&]() { return thread.isConnected(); }));
    ASSERT_TRUE(thread.isSignalled());
    plugin->changeAndTell(QStringLiteral("/home/a/docs"));
    // The first change starts a pass, its delivery runs the hook, and the hook tells the second
    // change while that pass is still busy. If the signal were lost there, the second folder would
    // come only with the timed pass, far beyond the 10 seconds allowed here.
    EXPECT_TRUE(eventually([&]() { return plan.changesSeen().contains(QStringLiteral("/home/a/later")); }, 10000))
        << plan.changesSeen().join(QLatin1Char(' ')).toStdString();
    thread.stop();
}

TEST(RVFSWatcherThread, ANewPlansFoldersAreWatchedBeforeItsFirstScanBegins)
{
    auto plugin = std::make_shared<FakeWatcherPlugin>();
    Plan first({QStringLiteral("/home/a")});
    Plan added({QStringLiteral("/home/new")});
    Registry registry;
    registry.plans = {&first};
    RVFSWatcherThread thread(registry, [plugin]() { return RVFSWatcher::watcherWithPlugin(plugin); });
    thread.setIntervals(60000, 60000, 50); // the next pass of its own would come a minute later
    EXPECT_TRUE(thread.applyPlanRootsNow(5000)) << "not started: nothing to wait for";
    thread.start();
    // Being connected is not enough here: a pass must have gone by before the plug-in's roots are
    // compared.
    ASSERT_TRUE(eventually([&]() { return thread.isConnected() && thread.passes() > 0; }));
    EXPECT_EQ(plugin->planRoots(), QStringList{QStringLiteral("/home/a")});
    {
        // The thread may be walking the plans at this moment, so the list is changed under the
        // registry's own mutex.
        std::lock_guard<std::mutex> guard(registry.mutex);
        registry.plans.push_back(&added);
    }
    // Registering a plan waits for this before it starts the plan's scan.
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(thread.applyPlanRootsNow(5000));
    // The answer has to come well ahead of the next timed pass, which shows that the request
    // itself brought the new roots to the plug-in.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_EQ(plugin->planRoots(), (QStringList{QStringLiteral("/home/a"), QStringLiteral("/home/new")}));
    // Many at once, from several threads: every one is let go.
    std::vector<std::thread> askers;
    // The askers add to this from their own threads, 1 for each true answer, so eight answered
    // calls give 8.
    std::atomic<int> answered{0};
    for (int i = 0; i < 8; ++i)
        askers.emplace_back([&]() { answered += thread.applyPlanRootsNow(5000) ? 1 : 0; });
    for (auto &asker : askers)
        asker.join();
    EXPECT_EQ(answered.load(), 8);
    thread.stop();
    EXPECT_TRUE(thread.applyPlanRootsNow(5000)) << "stopped: nothing to wait for";
}
