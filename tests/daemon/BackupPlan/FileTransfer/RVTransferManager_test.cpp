#include "TransferManagerFixture.h"

#include "kit/info/RVPersistentBackupPlanInfo.h"
#include "daemon/BackupPlan/FileTransfer/RVTransferClock.h"
#include "tests/support/DaemonSession.h"


#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <condition_variable>
#include <numeric>
#include <sys/mount.h>
#include <thread>

namespace {

QString nameOf(int i) { return QStringLiteral("file%1.txt").arg(i, 3, 10, QLatin1Char('0')); }

} // namespace

TEST(RVTransferManager, PendingFilesGoOutInBatchesOfTheDestinationsSize)
{
    struct Case {
        int permissions;
        int files;
        std::vector<int> batches;
    };
    // Real files on the destination: full batches of 50 back to back, the rest as a short
    // batch once 4 s pass without a batch. Otherwise one file per batch.
    const Case cases[] = {{7, 120, {50, 50, 20}}, {6, 3, {1, 1, 1}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.permissions);
        TransferManagerFixture f;
        f.plan.permissions = c.permissions;
        for (int i = 0; i < c.files; ++i)
            f.addPendingFile(nameOf(i), 100 + i);
        EXPECT_EQ(f.manager.transferInfo(), nullptr); // no batch, no progress
        f.manager.start();
        // The catalog hears of a batch as it commits, the plan's batch record comes just after.
        auto batchedFiles = [&f] {
            std::lock_guard g(f.plan.lock);
            return std::accumulate(f.plan.batchSizes.begin(), f.plan.batchSizes.end(), 0);
        };
        ASSERT_TRUE(f.waitFor([&] { return f.allDone() && f.manager.pendingNotFailedCount() == 0 && batchedFiles() == c.files; }));
        {
            std::lock_guard g(f.plan.lock);
            EXPECT_EQ(f.plan.batchSizes, c.batches);
            EXPECT_EQ(f.plan.stored.size(), size_t(c.files));
            EXPECT_GE(f.plan.persistentRecords, 1);
            EXPECT_LE(f.plan.persistentRecords, int(c.batches.size()));
        }
        for (const QString &name : f.sources)
            EXPECT_TRUE(RVFSAttributesUtils::backupFlagsIsPresentAtDestination(f.flagsOf(name))) << name.toStdString();
        EXPECT_EQ(f.manager.pendingNotFailedSize(), 0u);
        EXPECT_TRUE(f.manager.transferredFirstBatch());
        EXPECT_TRUE(f.waitFor([&] { return f.manager.initialUploadHasCompleted(); }));
        f.manager.abort();
        EXPECT_EQ(f.manager.state(), RVTransferManager::Stopped);
        f.expectConsistent();
    }
}

// Batches come many a second when files are small: their records are all made by one thread
// kept for the run, not by a thread started for each (more batches end than the records that
// may wait for one).
TEST(RVTransferManager, OneThreadRecordsEveryBatchOfARun)
{
    TransferManagerFixture f;
    f.plan.permissions = 6; // one file per batch
    constexpr int kFiles = 40;
    for (int i = 0; i < kFiles; ++i)
        f.addPendingFile(nameOf(i), 100 + i);
    f.manager.start();
    ASSERT_TRUE(f.waitFor([&] {
        std::lock_guard g(f.plan.lock);
        return f.allDone() && f.plan.batchSizes.size() == size_t(kFiles) && f.plan.stored.size() == size_t(kFiles);
    }));
    f.manager.abort();
    std::lock_guard g(f.plan.lock);
    EXPECT_GE(f.plan.persistentRecords, 2);
    EXPECT_EQ(f.plan.recordThreads.size(), 1u);
    EXPECT_FALSE(f.plan.recordThreads.count(gettid()));
}

namespace {

// A destination whose flush of the disk is slow, noting when each flush starts and ends.
class SlowFlushManager : public RVMountableDeviceFileManager {
public:
    explicit SlowFlushManager(std::atomic<uint64_t> &clock) : m_clock(clock) {}
    bool synchronize() override
    {
        const uint64_t started = ++m_clock;
        std::unique_lock lock(mutex);
        // The first flush lasts until several later batches are copied (a slow disk).
        if (flushes.empty())
            released.wait_for(lock, std::chrono::seconds(20), [this] { return release; });
        lock.unlock();
        const bool done = RVMountableDeviceFileManager::synchronize();
        lock.lock();
        flushes.emplace_back(started, ++m_clock);
        return done;
    }
    void letFirstEnd()
    {
        std::lock_guard lock(mutex);
        release = true;
        released.notify_all();
    }
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::vector<std::pair<uint64_t, uint64_t>> flushes; // (start, end) on the shared clock

private:
    std::atomic<uint64_t> &m_clock;
};

// The fixture's destination, its flushes made slow.
std::shared_ptr<SlowFlushManager> slowFlushDestination(TransferManagerFixture &f, std::atomic<uint64_t> &clock)
{
    auto destination = std::make_shared<SlowFlushManager>(clock);
    destination->setRootPath(f.plan.fileManager->rootPath());
    destination->setDeviceRootPath(f.plan.fileManager->deviceRootPath());
    destination->setMountPath(QStringLiteral("/"));
    destination->setMaxFilePathLength(4096);
    f.plan.fileManager = destination;
    return destination;
}

// No file was marked stored before a flush that began after its copy had ended.
void expectEachRecordedAfterAFlush(std::map<QString, uint64_t> &copiedAt, const std::map<QString, uint64_t> &recordedAt,
                                   const std::vector<std::pair<uint64_t, uint64_t>> &flushes)
{
    for (const auto &[path, recorded] : recordedAt) {
        const uint64_t copied = copiedAt[path];
        const bool durable = std::any_of(flushes.begin(), flushes.end(),
                                         [&](const auto &flush) { return flush.first > copied && flush.second < recorded; });
        EXPECT_TRUE(durable) << qPrintable(path) << " was marked stored before a flush after its copy had ended";
    }
}

} // namespace

// A disk whose flush fails (it refuses writes, it reports I/O errors, while the copies went
// into memory): no file of the batch is recorded as stored and no version list is named, the
// plan hears of it, and the files are stored again; once the disk flushes, every file is stored
// and nothing is left beside the copies and their lists.
class FailingFlushManager : public RVMountableDeviceFileManager {
public:
    bool synchronize() override { return !failing.load() && RVMountableDeviceFileManager::synchronize(); }
    std::atomic<bool> failing{true};
};

TEST(RVTransferManager, ABatchWhoseFlushFailsIsNotRecordedAndItsFilesAreStoredAgain)
{
    TransferManagerFixture f;
    auto destination = std::make_shared<FailingFlushManager>();
    destination->setRootPath(f.plan.fileManager->rootPath());
    destination->setDeviceRootPath(f.plan.fileManager->deviceRootPath());
    destination->setMountPath(QStringLiteral("/"));
    destination->setMaxFilePathLength(4096);
    f.plan.fileManager = destination;
    constexpr int kFiles = 60; // a full batch and a short one
    for (int i = 0; i < kFiles; ++i)
        f.addPendingFile(nameOf(i), 3000 + i);
    f.manager.start();
    ASSERT_TRUE(f.waitFor([&] { return f.plan.flushesFailed.load() >= 3; }));
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_TRUE(f.isPending(nameOf(i))) << i;
        EXPECT_FALSE(QFile::exists(f.destFolder() + QStringLiteral("/.Ravlo %1.plist").arg(nameOf(i)))) << i;
    }
    {
        std::lock_guard g(f.plan.lock);
        EXPECT_TRUE(f.plan.batchSizes.empty()) << "a batch told stored";
    }
    EXPECT_EQ(f.plan.flushesConfirmed.load(), 0);
    destination->failing = false;
    ASSERT_TRUE(f.waitFor([&] { return f.allDone() && f.manager.pendingNotFailedCount() == 0; }));
    f.manager.abort();
    EXPECT_GT(f.plan.flushesConfirmed.load(), 0);
    f.expectConsistent();
}

// Batches that end while the record of an earlier one waits for the disk share the next flush
// instead of each having its own; still no file is marked stored before a flush that began
// after its copy was done has ended.
TEST(RVTransferManager, BatchesEndingDuringAFlushShareTheNextOne)
{
    // What the manager's threads write into outlives the manager, whatever ends the test.
    std::atomic<uint64_t> clock{0};
    std::mutex seen;
    std::map<QString, uint64_t> copiedAt, recordedAt;
    TransferManagerFixture f;
    const auto destination = slowFlushDestination(f, clock);
    f.plan.permissions = 7;
    constexpr int kFiles = 400; // 8 batches of 50
    for (int i = 0; i < kFiles; ++i)
        f.addPendingFile(nameOf(i), 100 + i);
    f.plan.onStored = [&](const QString &path) {
        const uint64_t now = ++clock;
        std::lock_guard g(seen);
        copiedAt[path] = now;
        if (copiedAt.size() >= 250) // the first batch and four more copied during its flush
            destination->letFirstEnd();
    };
    f.plan.onRecorded = [&](const QStringList &paths) {
        const uint64_t now = ++clock;
        std::lock_guard g(seen);
        for (const QString &path : paths)
            recordedAt[path] = now;
    };
    f.manager.start();
    ASSERT_TRUE(f.waitFor([&] {
        std::lock_guard g(seen);
        return f.allDone() && recordedAt.size() == size_t(kFiles);
    }));
    f.manager.abort();
    std::lock_guard g(seen);
    std::lock_guard flushes(destination->mutex);
    // A record flushes the copies, then (where lists are named after the flush) their names.
    const size_t flushesPerRecord = destination->namesFilesAfterFlush() ? 2 : 1;
    EXPECT_LE(destination->flushes.size(), 4u * flushesPerRecord) << "one record per batch";
    expectEachRecordedAfterAFlush(copiedAt, recordedAt, destination->flushes);
    {
        std::lock_guard p(f.plan.lock);
        EXPECT_EQ(f.plan.batchSizes.size(), 8u);
    }
    f.expectConsistent();
}

// A first backup takes the pending files a pass after the other. The next pass copies while the
// last one's records wait for the disk, yet no file goes twice, none is marked stored before a
// flush after its copy, and a file made pending again behind the passes goes once they are over.
TEST(RVTransferManager, PassesFollowEachOtherWhileTheirRecordsWaitForTheDisk)
{
    TransferManagerFixture f;
    std::atomic<uint64_t> clock{0};
    const auto destination = slowFlushDestination(f, clock);
    f.plan.permissions = 7;
    f.manager.setQueryLimit(100); // passes of two batches of 50
    constexpr int kFiles = 350;
    for (int i = 0; i < kFiles; ++i)
        f.addPendingFile(nameOf(i), 100 + i);
    const QString edited = nameOf(0);
    const QByteArray editedContent(100, 'e'); // the size its row keeps
    std::mutex seen;
    std::map<QString, uint64_t> copiedAt, recordedAt;
    std::map<QString, int> copies;
    bool editMade = false;
    f.plan.onStored = [&](const QString &path) {
        const uint64_t now = ++clock;
        std::lock_guard g(seen);
        copiedAt.emplace(path, now);
        ++copies[path];
        if (copiedAt.size() >= 200) // the first two passes copied, the first one's flush still waiting
            destination->letFirstEnd();
    };
    f.plan.onRecorded = [&](const QStringList &paths) {
        const uint64_t now = ++clock;
        std::lock_guard g(seen);
        for (const QString &path : paths)
            recordedAt.emplace(path, now);
        if (editMade || !paths.contains(f.source(edited)))
            return;
        // Edited once stored, as a scan finds it: pending again, its row behind the passes.
        editMade = true;
        QFile file(f.source(edited));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(editedContent);
        file.close();
        auto item = f.plan.db->getFSItemFromTable(f.plan.db->filesTable(), RVDirectoryMapping::directoryIdForPath(f.sourceFolder()), edited);
        ASSERT_TRUE(item);
        uint32_t pending = 0;
        RVFSAttributesUtils::setBackupFlagsIsPending(pending, true);
        f.plan.db->fsItems({item}, pending, 0, f.plan.db->filesTable());
        f.manager.incPendingNotFailed(1, uint64_t(editedContent.size()));
    };
    f.manager.start();
    ASSERT_TRUE(f.waitFor([&] {
        std::lock_guard g(seen);
        return f.allDone() && recordedAt.size() == size_t(kFiles) && copies[f.source(edited)] == 2;
    }));
    f.manager.abort();
    std::lock_guard g(seen);
    std::lock_guard flushes(destination->mutex);
    ASSERT_FALSE(destination->flushes.empty());
    // The second pass was copied while the first flush held the first pass's record back.
    std::vector<uint64_t> copyTimes;
    for (const auto &[path, at] : copiedAt)
        copyTimes.push_back(at);
    std::sort(copyTimes.begin(), copyTimes.end());
    EXPECT_LT(copyTimes[149], destination->flushes.front().second) << "the next pass waited for the last one's record";
    for (const auto &[path, count] : copies)
        EXPECT_EQ(count, path == f.source(edited) ? 2 : 1) << qPrintable(path);
    expectEachRecordedAfterAFlush(copiedAt, recordedAt, destination->flushes);
    EXPECT_EQ(f.restoreAll(edited).value(1), editedContent);
    f.expectConsistent(1, {{edited, 2}});
    EXPECT_EQ(f.manager.pendingNotFailedCount(), 0u);
}

// Passes that all come back full end their sweep on an empty one: the plan still hears that
// the uploads are over once every file is recorded (it shows itself up to date then).
TEST(RVTransferManager, PassesThatAllCameBackFullStillEndWithThePlanTold)
{
    TransferManagerFixture f;
    f.plan.permissions = 7;
    f.manager.setQueryLimit(100);
    constexpr int kFiles = 200;
    for (int i = 0; i < kFiles; ++i)
        f.addPendingFile(nameOf(i), 100 + i);
    f.manager.start();
    ASSERT_TRUE(f.waitFor([&] {
        std::lock_guard g(f.plan.lock);
        return f.plan.recordedWhenPassOver == size_t(kFiles);
    }));
    f.manager.abort();
    EXPECT_TRUE(f.allDone());
    EXPECT_EQ(f.manager.pendingNotFailedCount(), 0u);
    f.expectConsistent();
}

TEST(RVTransferManager, RetryDelayGrowsWithTheFileSize)
{
    const std::pair<uint64_t, int64_t> cases[] = {
        {2000, 30}, {1048576, 36}, {104857600, 3600}, {10ULL << 30, 86400}, {~0ULL, 86400}};
    for (const auto &[size, seconds] : cases)
        EXPECT_EQ(RVTransferManager::retryDelayForSize(size), seconds) << size;
}

TEST(RVTransferManager, AFailedUploadIsRetriedAfterItsDelayWithItsErrorRecordKept)
{
    TransferManagerFixture f;
    f.plan.permissions = 6; // one file per batch
    f.addPendingFile(QStringLiteral("ok.txt"), 2000);
    f.addPendingFile(QStringLiteral("later.txt"), 2000);
    // A file where the destination folder belongs: every upload fails until it goes away.
    QDir().mkpath(QFileInfo(f.destFolder()).path());
    {
        QFile blocker(f.destFolder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    f.manager.start();
    ASSERT_TRUE(f.waitFor([&] {
        std::lock_guard g(f.plan.lock);
        return f.plan.failedRecords.size() >= 2;
    }));
    int64_t failedAtMs = 0;
    {
        std::lock_guard g(f.plan.lock);
        EXPECT_TRUE(f.plan.stored.empty());
        for (const auto &record : f.plan.failedRecords) {
            EXPECT_EQ(record->message(), QStringLiteral("Unable to create destination folder"));
            EXPECT_TRUE(record->path() == f.source(QStringLiteral("ok.txt")) || record->path() == f.source(QStringLiteral("later.txt")));
        }
        failedAtMs = (f.plan.failedRecords.back()->timestamp().toMSecsSinceEpoch() - f.clock->now().toMSecsSinceEpoch()) + f.clock->ms();
    }
    EXPECT_EQ(f.manager.pendingFailedCount(), 2u);
    EXPECT_EQ(f.manager.pendingNotFailedCount(), 0u);
    EXPECT_EQ(f.manager.pendingFailedSize(), 4000u);
    for (const QString &name : f.sources) {
        EXPECT_TRUE(f.isPending(name));
        EXPECT_TRUE(RVFSAttributesUtils::backupFlagsBackupFailed(f.flagsOf(name)));
    }
    const int64_t blockerGoneMs = f.clock->ms();
    QFile::remove(f.destFolder());

    // The rows are marked stored in the batch's record; the failure records go just after it.
    ASSERT_TRUE(f.waitFor([&] {
        if (!f.allDone())
            return false;
        std::lock_guard g(f.plan.lock);
        return f.plan.failures.isEmpty();
    }));
    {
        std::lock_guard g(f.plan.lock);
        ASSERT_EQ(f.plan.stored.size(), 2u);
        for (const auto &stored : f.plan.stored) {
            // Not before the half minute a small file waits, and soon after it.
            EXPECT_GE(stored.atMs - failedAtMs, 30000);
            EXPECT_LE(stored.atMs - std::max(failedAtMs + 30000, blockerGoneMs), 12000);
        }
        EXPECT_TRUE(f.plan.failures.isEmpty());
    }
    EXPECT_EQ(f.manager.pendingFailedCount(), 0u);
    EXPECT_EQ(f.manager.pendingFailedSize(), 0u);
    for (const QString &name : f.sources)
        EXPECT_FALSE(RVFSAttributesUtils::backupFlagsBackupFailed(f.flagsOf(name)));
    f.expectConsistent();
}

// A destination that goes away (unplugged) fails the uploads for a cause that passes: the
// files stay pending and counted as such, their failures are recorded for clients, and they go
// out as soon as the destination is back, not after the delays of lasting failures.
TEST(RVTransferManager, UploadsCutOffByAnAbsentDestinationGoAgainAsSoonAsItIsBack)
{
    TransferManagerFixture f;
    f.plan.permissions = 6; // one file per batch
    f.addPendingFile(QStringLiteral("one.txt"), 3000);
    f.addPendingFile(QStringLiteral("two.txt"), 5 * 1024 * 1024); // a lasting failure would wait minutes
    const QString away = f.root + QStringLiteral(".away");
    ASSERT_TRUE(QDir().rename(f.root, away));
    f.manager.start();
    ASSERT_TRUE(f.waitFor([&] {
        std::lock_guard g(f.plan.lock);
        return f.plan.delayedRecords.size() >= 2;
    }));
    {
        std::lock_guard g(f.plan.lock);
        EXPECT_TRUE(f.plan.failedRecords.empty());
        EXPECT_TRUE(f.plan.stored.empty());
        EXPECT_EQ(f.plan.failures.size(), 2);
    }
    EXPECT_EQ(f.manager.pendingNotFailedCount(), 2u);
    EXPECT_EQ(f.manager.pendingFailedCount(), 0u);
    for (const QString &name : f.sources) {
        EXPECT_TRUE(f.isPending(name));
        EXPECT_FALSE(RVFSAttributesUtils::backupFlagsBackupFailed(f.flagsOf(name)));
    }

    const int64_t backMs = f.clock->ms();
    ASSERT_TRUE(QDir().rename(away, f.root));
    // The rows are marked stored in the batch's record; the failure records go just after it.
    ASSERT_TRUE(f.waitFor([&] {
        if (!f.allDone())
            return false;
        std::lock_guard g(f.plan.lock);
        return f.plan.failures.isEmpty();
    }));
    {
        std::lock_guard g(f.plan.lock);
        ASSERT_EQ(f.plan.stored.size(), 2u);
        for (const auto &stored : f.plan.stored)
            EXPECT_LE(stored.atMs - backMs, 15000) << stored.path.toStdString();
        EXPECT_TRUE(f.plan.failures.isEmpty());
    }
    EXPECT_EQ(f.manager.pendingNotFailedCount(), 0u);
    f.expectConsistent();
}

// A destination that refuses for a cause that passes without anything watching it (its inode
// table full, mounted read-only): the file is tried again within a minute of the cause going,
// whatever its size, and while the cause stays the tries thin out instead of running on.
TEST(RVTransferManager, UploadsFailedForACauseThatPassesGoAgainWithinAMinuteOfItsEnd)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "a small file system to fill needs a tmpfs mount, which needs root";
    enum class Cause { InodesUsedUp, ReadOnly };
    for (const Cause cause : {Cause::InodesUsedUp, Cause::ReadOnly}) {
        SCOPED_TRACE(cause == Cause::InodesUsedUp ? "inodes used up" : "read-only");
        TransferManagerFixture f;
        struct Unmount {
            QByteArray path;
            ~Unmount()
            {
                if (!path.isEmpty())
                    ::umount2(path.constData(), MNT_DETACH);
            }
        } volume;
        const QByteArray root = QFile::encodeName(f.root);
        ASSERT_EQ(::mount("tmpfs", root.constData(), "tmpfs", 0, "size=64m,nr_inodes=200"), 0) << strerror(errno);
        volume.path = root;
        f.plan.permissions = 6; // one file per batch
        f.addPendingFile(QStringLiteral("large.bin"), 5 * 1024 * 1024); // a lasting failure waits three minutes
        QStringList fillers;
        ASSERT_TRUE(QDir().mkpath(f.destFolder())); // the plan folder is there, as after its first files
        if (cause == Cause::InodesUsedUp) {
            for (int i = 0;; ++i) {
                const QString filler = f.root + QStringLiteral("/filler%1").arg(i);
                QFile file(filler);
                if (!file.open(QIODevice::WriteOnly))
                    break;
                fillers << filler;
                ASSERT_LT(i, 1000);
            }
        } else {
            ASSERT_EQ(::mount(nullptr, root.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);
        }
        f.manager.start();
        ASSERT_TRUE(f.waitFor([&] {
            std::lock_guard g(f.plan.lock);
            return !f.plan.failedRecords.empty();
        }));
        // Ten minutes of the cause: the file is tried now and then, not on and on.
        const int64_t firstFailureMs = f.clock->ms();
        ASSERT_TRUE(f.waitFor([&] { return f.clock->ms() - firstFailureMs > 600000; }));
        {
            std::lock_guard g(f.plan.lock);
            EXPECT_TRUE(f.plan.stored.empty());
            EXPECT_LE(f.plan.failedRecords.size(), 30u);
        }
        const int64_t goneMs = f.clock->ms();
        if (cause == Cause::InodesUsedUp) {
            for (const QString &filler : fillers)
                ASSERT_TRUE(QFile::remove(filler));
        } else {
            ASSERT_EQ(::mount(nullptr, root.constData(), nullptr, MS_REMOUNT, nullptr), 0) << strerror(errno);
        }
        ASSERT_TRUE(f.waitFor([&] { return f.allDone(); }));
        {
            std::lock_guard g(f.plan.lock);
            ASSERT_EQ(f.plan.stored.size(), 1u);
            EXPECT_LE(f.plan.stored.front().atMs - goneMs, 60000);
        }
        EXPECT_EQ(f.restoreAll(QStringLiteral("large.bin")).value(0), f.contentFor(QStringLiteral("large.bin"), 5 * 1024 * 1024));
    }
}

TEST(RVTransferManager, AFailedFileGoneFromTheSourceIsNotRetried)
{
    TransferManagerFixture f;
    f.addPendingFile(QStringLiteral("gone.txt"), 2000);
    QDir().mkpath(QFileInfo(f.destFolder()).path());
    {
        QFile blocker(f.destFolder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    f.manager.start();
    ASSERT_TRUE(f.waitFor([&] {
        std::lock_guard g(f.plan.lock);
        return !f.plan.failedRecords.empty();
    }));
    QFile::remove(f.source(QStringLiteral("gone.txt")));
    QFile::remove(f.destFolder());
    const int64_t from = f.clock->ms();
    ASSERT_TRUE(f.waitFor([&] { return f.clock->ms() - from > 120000; }));
    std::lock_guard g(f.plan.lock);
    EXPECT_EQ(f.plan.failedRecords.size(), 1u);
    EXPECT_TRUE(f.plan.stored.empty());
}

TEST(RVTransferManager, ProgressReportsAreSpacedByTheNotificationPeriod)
{
    // Each reading of the clock moves it on; the reports still come at most once a second.
    // A clock that stands still lets one report through for the whole run.
    struct Case {
        int64_t stepMs;
        bool onlyOne;
    };
    for (const Case c : {Case{250, false}, Case{0, true}}) {
        SCOPED_TRACE(c.stepMs);
        TransferManagerFixture f;
        for (int i = 0; i < 4; ++i)
            f.addPendingFile(nameOf(i), 6 << 20);
        f.addPendingFile(QStringLiteral("small.txt"), 10);
        f.clock->setStep(c.stepMs);
        f.manager.start();
        ASSERT_TRUE(f.waitFor([&] { return f.allDone(); }));
        std::lock_guard g(f.plan.lock);
        ASSERT_FALSE(f.plan.progress.empty());
        if (c.onlyOne)
            EXPECT_EQ(f.plan.progress.size(), 1u);
        else
            EXPECT_GT(f.plan.progress.size(), 1u);
        for (size_t i = 1; i < f.plan.progress.size(); ++i)
            EXPECT_GE(f.plan.progress[i].first - f.plan.progress[i - 1].first, 60);
        const uint64_t total = 4 * (6 << 20) + 10;
        uint64_t previous = 0;
        for (const auto &[tick, info] : f.plan.progress) {
            EXPECT_EQ(PlistValue::toUInt64(info->totalBytes()), total);
            const uint64_t done = PlistValue::toUInt64(info->transferredBytes());
            EXPECT_GE(done, previous);
            EXPECT_LE(done, total);
            previous = done;
            EXPECT_TRUE(f.sources.contains(QFileInfo(info->filePath()).fileName()));
            EXPECT_EQ(PlistValue::toUInt64(info->transferFilesCount()), 5u);
        }
    }
}

TEST(RVTransferManager, PauseMidBatchKeepsStoredVersionsConsistentAndResumes)
{
    TransferManagerFixture f;
    for (int i = 0; i < 30; ++i)
        f.addPendingFile(nameOf(i), 64 << 10);
    f.plan.onStored = [&f](const QString &) {
        if (f.storedCount() == 5)
            f.manager.pause(false);
    };
    f.manager.start();
    ASSERT_TRUE(f.waitFor([&] { return f.manager.state() == RVTransferManager::Paused; }));
    // The batch stopped after the running file; the rest waits, untouched.
    const size_t storedWhilePaused = f.storedCount();
    EXPECT_GE(storedWhilePaused, 5u);
    EXPECT_LT(storedWhilePaused, 30u);
    f.expectConsistent();
    // A long pause holds no thread (the clock stands still once none waits on it).
    const int64_t from = f.clock->ms();
    ASSERT_TRUE(f.waitFor([&] { return !f.manager.hasThread() || f.clock->ms() - from > 20000; }));
    EXPECT_FALSE(f.manager.hasThread());
    EXPECT_EQ(f.storedCount(), storedWhilePaused);
    EXPECT_TRUE(f.manager.isPaused());

    {
        std::lock_guard g(f.plan.lock);
        f.plan.onStored = nullptr;
    }
    f.manager.resume();
    ASSERT_TRUE(f.waitFor([&] { return f.allDone(); }));
    {
        std::lock_guard g(f.plan.lock);
        EXPECT_EQ(f.plan.paused, 1);
        EXPECT_EQ(f.plan.resumed, 1);
        EXPECT_EQ(f.plan.stored.size(), 30u);
    }
    f.expectConsistent();
}

// Folders of the destination are kept open for a batch only: while the plan is paused and once
// its batches are recorded nothing of the destination is held, so a user can unmount the volume
// the daemon has just written.
TEST(RVTransferManager, NothingOfTheDestinationStaysOpenOnceTheBatchesAreOver)
{
    TransferManagerFixture f;
    // A volume of its own where mounts are allowed; elsewhere the open descriptors tell.
    struct Unmount {
        QByteArray path;
        ~Unmount()
        {
            if (!path.isEmpty())
                ::umount2(path.constData(), MNT_DETACH);
        }
    } volume;
    if (TestSupport::runningAsRoot() && ::mount("tmpfs", QFile::encodeName(f.root).constData(), "tmpfs", 0, "size=16m") == 0)
        volume.path = QFile::encodeName(f.root);
    for (int i = 0; i < 60; ++i)
        f.addPendingFile(nameOf(i), 16 << 10);
    f.plan.onStored = [&f](const QString &) {
        if (f.storedCount() == 20)
            f.manager.pause(false);
    };
    f.manager.start();
    ASSERT_TRUE(f.waitFor([&] { return f.manager.state() == RVTransferManager::Paused; }));
    EXPECT_EQ(f.manager.batchSequence() % 2, 0u);
    EXPECT_EQ(TestSupport::descriptorsOpenBelow(f.root), 0);

    {
        std::lock_guard g(f.plan.lock);
        f.plan.onStored = nullptr;
    }
    f.manager.resume();
    auto batchedFiles = [&f] {
        std::lock_guard g(f.plan.lock);
        return std::accumulate(f.plan.batchSizes.begin(), f.plan.batchSizes.end(), 0);
    };
    ASSERT_TRUE(f.waitFor([&] { return f.allDone() && batchedFiles() == 60 && f.manager.batchSequence() % 2 == 0; }));
    EXPECT_EQ(TestSupport::descriptorsOpenBelow(f.root), 0);
    f.expectConsistent();
    if (!volume.path.isEmpty()) {
        EXPECT_EQ(::umount2(volume.path.constData(), 0), 0) << strerror(errno);
        volume.path.clear();
    }
}

TEST(RVTransferManager, AResumeThatComesBeforeThePauseIsTakenCancelsIt)
{
    // Uploads stopped and allowed again (a destination check, a restore) before the thread
    // reached its next check: the pause must not be taken later with nobody left to resume it.
    TransferManagerFixture f;
    for (int i = 0; i < 12; ++i)
        f.addPendingFile(nameOf(i), 16 << 10);
    f.plan.onStored = [&f](const QString &) {
        if (f.storedCount() == 3) {
            f.manager.pause(false);
            f.manager.resume();
        }
    };
    f.manager.start();
    ASSERT_TRUE(f.waitFor([&] { return f.allDone(); }, 20)) << "state " << f.manager.state();
    EXPECT_FALSE(f.manager.isPaused());
    {
        std::lock_guard g(f.plan.lock);
        EXPECT_EQ(f.plan.paused, 0); // never taken, so never reported
        EXPECT_EQ(f.plan.resumed, 0);
        EXPECT_EQ(f.plan.stored.size(), 12u);
    }
    f.expectConsistent();

    // A pause taken and then resumed still goes both ways (the plan hears of each from the
    // transfer thread, just after the state changed).
    f.manager.pause(true);
    EXPECT_TRUE(f.manager.isPaused());
    EXPECT_TRUE(f.waitFor([&] {
        std::lock_guard g(f.plan.lock);
        return f.plan.paused == 1;
    }, 5));
    f.manager.resume();
    EXPECT_FALSE(f.manager.isPaused());
    EXPECT_TRUE(f.waitFor([&] {
        std::lock_guard g(f.plan.lock);
        return f.plan.resumed == 1;
    }, 5));
    std::lock_guard g(f.plan.lock);
    EXPECT_EQ(f.plan.paused, 1);
    EXPECT_EQ(f.plan.resumed, 1);
}

TEST(RVTransferManager, AbortMidCopyLeavesNoHalfVersionAndAStartCarriesOn)
{
    TransferManagerFixture f;
    for (int i = 0; i < 3; ++i)
        f.addPendingFile(nameOf(i), 32 << 20);
    std::thread aborter;
    std::atomic<bool> asked{false}, launched{false}, aborting{false};
    f.plan.onProgress = [&] {
        // The first report comes from inside a copy, which goes on only once the aborting thread
        // runs, however late it gets the processor: most of that copy is still to do then.
        if (!asked.exchange(true)) {
            aborter = std::thread([&f, &aborting] {
                aborting = true;
                f.manager.abort();
            });
            launched = true;
            EXPECT_TRUE(f.waitFor([&] { return aborting.load(); }, 30));
        }
    };
    f.manager.start();
    ASSERT_TRUE(f.waitFor([&] { return launched.load(); }));
    aborter.join();
    EXPECT_EQ(f.manager.state(), RVTransferManager::Stopped);
    EXPECT_FALSE(f.allDone());
    f.expectConsistent();

    {
        std::lock_guard g(f.plan.lock);
        f.plan.onProgress = nullptr;
    }
    f.manager.start();
    ASSERT_TRUE(f.waitFor([&] { return f.allDone(); }));
    f.expectConsistent(1); // one version each: the stopped copy left nothing behind
    EXPECT_EQ(f.manager.pendingNotFailedCount(), 0u);

    // Aborting a manager that is not running stops it at once; a start runs again.
    RVTransferManager idle;
    idle.abort();
    EXPECT_EQ(idle.state(), RVTransferManager::Stopped);
    idle.pause(false);
    EXPECT_EQ(idle.state(), RVTransferManager::PausedNoThread);
}

TEST(RVTransferManager, ASecurePlanUploadsOnlyWithTheKeyTheDestinationKnows)
{
    TransferManagerFixture f;
    f.plan.secure = true;
    auto planPassword = [](const char *typed) {
        QByteArray bytes(typed);
        RVPasswordUtils::hashPassword(&bytes);
        return bytes;
    };
    const QByteArray right = planPassword("right");
    // The destination was written with the right key: it keeps the digest of its bytes.
    RVPersistentBackupPlanInfo settings;
    settings.setName(QStringLiteral("Plan"));
    QByteArray check = right;
    RVPasswordUtils::hashPassword(&check);
    settings.setPassword(check);
    ASSERT_TRUE(QDir().mkpath(f.root + QStringLiteral("/Ravlo/Plan")));
    settings.store(*f.plan.fileManager, QStringLiteral("/"));
    ASSERT_TRUE(QFileInfo::exists(f.root + QStringLiteral("/Ravlo/Plan/.RavloBackupPlanSettings.plist")));
    {
        std::lock_guard g(f.plan.lock);
        f.plan.key = planPassword("wrong");
    }
    f.addPendingFile(QStringLiteral("secret.txt"), 5000);
    f.manager.start();
    ASSERT_TRUE(f.waitFor([&] { return f.clock->ms() > 60000; }));
    {
        std::lock_guard g(f.plan.lock);
        EXPECT_EQ(f.plan.refusals, std::vector<RVTransferRefusal>{RVTransferRefusal::WrongKey}); // said once
        EXPECT_TRUE(f.plan.stored.empty());
        EXPECT_TRUE(f.plan.failedRecords.empty() && f.plan.noRetryRecords.empty());
    }
    EXPECT_TRUE(f.isPending(QStringLiteral("secret.txt")));
    EXPECT_EQ(f.manager.pendingNotFailedCount(), 1u);
    EXPECT_TRUE(f.restoreAll(QStringLiteral("secret.txt")).isEmpty());

    // With the right bytes the file goes out, encrypted with them.
    {
        std::lock_guard g(f.plan.lock);
        f.plan.key = right;
    }
    ASSERT_TRUE(f.waitFor([&] { return f.allDone(); }));
    auto list = f.listOf(QStringLiteral("secret.txt"));
    ASSERT_EQ(list->versions().size(), 1u);
    EXPECT_TRUE(PlistValue::toBool(list->versions().front()->encrypted()));
    f.expectConsistent();
}

TEST(RVTransferManager, ASecurePlanNeverUploadsToADestinationThatCannotEncrypt)
{
    class PassThroughManager : public RVMountableDeviceFileManager {
    public:
        bool transformsContent() override { return false; }
    };
    TransferManagerFixture f;
    auto plain = std::make_shared<PassThroughManager>();
    plain->setRootPath(f.root);
    plain->setDeviceRootPath(QStringLiteral("Ravlo/Plan"));
    plain->setMountPath(QStringLiteral("/"));
    plain->setMaxFilePathLength(4096);
    f.plan.fileManager = plain;
    f.plan.secure = true;
    f.plan.key = QByteArray(32, 'k');
    f.addPendingFile(QStringLiteral("secret.txt"), 5000);
    f.manager.start();
    ASSERT_TRUE(f.waitFor([&] { return f.clock->ms() > 60000; }));
    std::lock_guard g(f.plan.lock);
    EXPECT_EQ(f.plan.refusals, std::vector<RVTransferRefusal>{RVTransferRefusal::CannotEncrypt});
    EXPECT_TRUE(f.plan.stored.empty());
    EXPECT_TRUE(f.plan.noRetryRecords.empty()); // held back, not failed for good
    EXPECT_FALSE(QFileInfo::exists(f.destFolder() + QStringLiteral("/secret.txt")));
}

TEST(RVTransferManager, SourceFilesAreReadWithTheirOwnersRightsNotTheDaemons)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "only root reads with another account's rights";
    const auto account = TestSupport::testAccount("ravlotest");
    ASSERT_TRUE(account);
    TransferManagerFixture f;
    f.plan.owner = account->uid;
    f.plan.ownerGroup = account->gid;
    f.addPendingFile(QStringLiteral("readable.txt"), 3000);
    f.addPendingFile(QStringLiteral("root-only.txt"), 3000);
    // The owner may reach the source folder and read one file; the other is root's alone, as a
    // file swapped in after the scan (or reached through a link swapped into its path) would be.
    for (QString folder = f.sourceFolder(); folder.startsWith(f.folder.path()); folder = QFileInfo(folder).path())
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    ASSERT_EQ(::chmod(QFile::encodeName(f.source(QStringLiteral("root-only.txt"))).constData(), 0600), 0);

    f.manager.start();
    ASSERT_TRUE(f.waitFor([&] {
        std::lock_guard g(f.plan.lock);
        return !f.plan.stored.empty() && !(f.plan.failedRecords.empty() && f.plan.noRetryRecords.empty());
    }));
    std::lock_guard g(f.plan.lock);
    ASSERT_EQ(f.plan.stored.size(), 1u);
    EXPECT_EQ(f.plan.stored.front().path, f.source(QStringLiteral("readable.txt")));
    EXPECT_FALSE(QFile::exists(f.destFolder() + QStringLiteral("/root-only.txt")));
    for (const QString &name : QDir(f.destFolder()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.contains(QLatin1String("root-only"))) << name.toStdString();
}

namespace {

// The system's time, with its waits watched: a wait of a second or more that was under way
// through the whole of something the test did (begun before it, still running after it) and
// then ran its full length was not woken by it.
class WatchedWaitsClock : public RVTransferClock {
public:
    int64_t ticks() override { return m_system->ticks(); }
    QDateTime now() override { return m_system->now(); }
    void sleep(std::chrono::milliseconds duration) override { m_system->sleep(duration); }
    void waitFor(std::chrono::milliseconds duration, std::condition_variable &wake, std::unique_lock<std::mutex> &lock,
                 const std::function<bool()> &woken) override
    {
        const int begun = m_step.load();
        if (wake.wait_for(lock, duration, woken) || duration < std::chrono::seconds(1))
            return;
        // Odd steps are the test's actions under way: the first one begun after this wait.
        const int firstActionEnd = begun % 2 == 0 ? begun + 2 : begun + 3;
        if (m_step.load() >= firstActionEnd)
            ++m_notWoken;
    }
    template <typename Action>
    void during(Action action)
    {
        ++m_step;
        action();
        ++m_step;
    }
    int notWoken() const { return m_notWoken.load(); }

private:
    std::shared_ptr<RVTransferClock> m_system = RVTransferClock::systemClock();
    std::atomic<int> m_step{0};
    std::atomic<int> m_notWoken{0};
};

} // namespace

// On the real clock an idle thread waits for work, not for a period: a file made pending while
// it waits ends the wait and goes out, and a pause asked of the waiting thread ends it too.
TEST(RVTransferManager, AWaitingThreadIsWokenByWorkAndByPauses)
{
    TransferManagerFixture f;
    const auto clock = std::make_shared<WatchedWaitsClock>();
    f.manager.setClock(clock);
    f.manager.start();
    ASSERT_TRUE(f.waitFor([&] { return f.manager.initialUploadHasCompleted(); }));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Long enough for the idle thread to be in its wait for work.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int notWoken = clock->notWoken();
        clock->during([&] { f.addPendingFile(QStringLiteral("late%1.txt").arg(round), 100); });
        ASSERT_TRUE(f.waitFor([&] { return f.allDone() && f.manager.pendingNotFailedCount() == 0; }));
        EXPECT_EQ(clock->notWoken(), notWoken) << "the pending file waited for a polling period";

        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        notWoken = clock->notWoken();
        clock->during([&] { f.manager.pause(false); });
        ASSERT_TRUE(f.waitFor([&] { return f.manager.isPaused(); }));
        EXPECT_EQ(clock->notWoken(), notWoken) << "the pause waited for the thread's sleep";
        f.manager.resume();
        EXPECT_FALSE(f.manager.isPaused());
    }
    f.manager.abort();
    EXPECT_EQ(f.manager.state(), RVTransferManager::Stopped);
    f.expectConsistent();
}

// A count of the catalog taken while a batch is under way (its copies counted, its rows not yet
// recorded) may be off by that batch: the plan hands the count to the thread, which counts again
// once the batch is recorded. Here the count read zero while a scan added two files.
TEST(RVTransferManager, PendingFilesAreCountedAgainFromTheCatalogBetweenBatches)
{
    TransferManagerFixture f;
    for (int i = 0; i < 3; ++i)
        f.addPendingFile(nameOf(i), 100);
    std::vector<uint64_t> sequences;
    const uint64_t before = f.manager.batchSequence();
    std::promise<void> midBatch, counted;
    std::future<void> countedDone = counted.get_future();
    f.plan.onStored = [&](const QString &) {
        sequences.push_back(f.manager.batchSequence());
        if (sequences.size() == 1) {
            midBatch.set_value(); // the batch holds here while the scan and its count happen
            countedDone.wait();
        }
    };
    f.manager.start();
    midBatch.get_future().wait();
    f.addPendingFile(nameOf(3), 100);
    f.addPendingFile(nameOf(4), 100);
    f.manager.setPendingNotFailedCount(0);
    f.manager.recountPendingBetweenBatches();
    counted.set_value();
    // The rows are marked stored before the batch ends: wait for its end too.
    ASSERT_TRUE(f.waitFor([&] {
        return f.allDone() && f.manager.pendingNotFailedCount() == 0 && f.manager.batchSequence() % 2 == 0;
    })) << f.manager.pendingNotFailedCount() << " counted pending";
    ASSERT_EQ(sequences.size(), 5u) << "files left waiting behind a count of zero";
    for (uint64_t sequence : sequences)
        EXPECT_EQ(sequence % 2, 1u) << "a batch under way reads as one";
    EXPECT_EQ(f.manager.batchSequence() % 2, 0u);
    EXPECT_GT(f.manager.batchSequence(), before);
    f.manager.abort();
    f.expectConsistent();
}

TEST(RVTransferManager, AFileThatGrewAfterItWasCountedLeavesTheCountersAtZero)
{
    // Counted pending at 100 bytes; written to before its copy, which stores what it holds then.
    TransferManagerFixture f;
    f.addPendingFile(nameOf(0), 100);
    {
        QFile grown(f.source(nameOf(0)));
        ASSERT_TRUE(grown.open(QIODevice::Append));
        grown.write(QByteArray(20000, 'g'));
    }
    // What the counters hold as the batch is recorded, before any later pass could count again.
    std::promise<std::pair<uint32_t, uint64_t>> atRecord;
    std::once_flag once;
    f.plan.onBatchRecorded = [&] {
        std::call_once(once, [&] { atRecord.set_value({f.manager.pendingNotFailedCount(), f.manager.pendingNotFailedSize()}); });
    };
    f.manager.start();
    auto counted = atRecord.get_future();
    ASSERT_EQ(counted.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(counted.get(), (std::pair<uint32_t, uint64_t>(0, 0)));
    EXPECT_TRUE(f.waitFor([&] { return f.allDone(); }));
    f.manager.abort();
}

// A manager with nothing to send holds no thread: it leaves once nothing was pending for a
// while, new work starts another, and stopping one without a thread is immediate.
TEST(RVTransferManager, AnIdleManagerHoldsNoThreadAndWorkStartsOne)
{
    TransferManagerFixture f;
    f.manager.start();
    ASSERT_TRUE(f.waitFor([&] { return f.manager.initialUploadHasCompleted() && !f.manager.hasThread(); }));
    EXPECT_EQ(f.manager.state(), RVTransferManager::Running);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        f.addPendingFile(QStringLiteral("later%1.txt").arg(round), 100);
        ASSERT_TRUE(f.waitFor([&] { return f.allDone() && f.manager.pendingNotFailedCount() == 0; }));
        ASSERT_TRUE(f.waitFor([&] { return !f.manager.hasThread(); }));
    }
    // Paused and resumed without one.
    f.manager.pause(true);
    EXPECT_TRUE(f.manager.isPaused());
    EXPECT_FALSE(f.manager.hasThread());
    f.manager.resume();
    EXPECT_FALSE(f.manager.isPaused());
    f.addPendingFile(QStringLiteral("resumed.txt"), 100);
    ASSERT_TRUE(f.waitFor([&] { return f.allDone() && f.manager.pendingNotFailedCount() == 0; }));
    ASSERT_TRUE(f.waitFor([&] { return !f.manager.hasThread(); }));
    f.manager.abort();
    EXPECT_EQ(f.manager.state(), RVTransferManager::Stopped);
    EXPECT_FALSE(f.manager.hasThread()) << "stopping an idle manager started a thread";
    f.expectConsistent();
    std::lock_guard g(f.plan.lock);
    EXPECT_EQ(f.plan.stored.size(), 3u);
}
