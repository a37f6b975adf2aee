#include "daemon/BackupPlan/RVFSScanner.h"

#include "daemon/DirectoryMapping/RVDirectoryMapping.h"
#include "kit/info/RVDirectoryItem.h"
#include "tests/daemon/BackupPlan/RecordingTarget.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/fsuid.h>
#include <sys/stat.h>

namespace {

class Scanner : public ::testing::Test {
protected:
    void SetUp() override
    {
        scanner.setBackupPlan(&plan);
        scanner.setDirectoryMapping(&mapping);
        scanner.setDeepScanSpacingMs(0);
    }
    void TearDown() override { scanner.abort(); }

    // Queues a deep scan of `path` the way a shallow scan's new folders do.
    void queueDeep(const QString &path)
    {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash == 0 ? QStringLiteral("/") : path.left(slash);
        mapping.addDirectoryWithPath(parent);
        auto folder = RVDirectoryItem::directoryItem();
        folder->setParentId(RVDirectoryMapping::directoryIdForPath(parent));
        folder->setName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
        scanner.shallowScanAddedDirectories({folder});
    }
    void makeFile(const QString &path)
    {
        QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("data");
    }

    RVDirectoryMapping mapping{QString()};
    RecordingTarget plan;
    RVFSScanner scanner;
};

} // namespace

TEST_F(Scanner, QueueRulesDropRedundantScans)
{
    plan.roots = {QStringLiteral("/Users/a/Documents"), QStringLiteral("/Users/b")};
    queueDeep(QStringLiteral("/Users/a"));
    scanner.scheduleShallowScan(QStringLiteral("/Users/a/b"));
    queueDeep(QStringLiteral("/Users/a/b"));
    EXPECT_EQ(scanner.scheduledDeepScans(), QStringList{QStringLiteral("/Users/a")});
    EXPECT_TRUE(scanner.scheduledShallowScans().isEmpty());

    // A shallow scan outside the deep one is queued once, however often its folder changes.
    scanner.detectedChangesAtPath(QStringLiteral("/Other/x"));
    scanner.detectedChangesAtPath(QStringLiteral("/Other//x/"));
    scanner.detectedChangesAtPath(QStringLiteral("/Other/x/y/.."));
    EXPECT_EQ(scanner.scheduledShallowScans(), QStringList{QStringLiteral("/Other/x")});

    // A deeper deep scan absorbs the shallow scans and queued paths below it; "/Users/ab" is not below "/Users/a".
    scanner.scheduleShallowScan(QStringLiteral("/Users/ab"));
    queueDeep(QStringLiteral("/Users"));
    EXPECT_EQ(scanner.scheduledDeepScans(), (QStringList{QStringLiteral("/Users/a"), QStringLiteral("/Users")}));
    EXPECT_EQ(scanner.scheduledShallowScans(), QStringList{QStringLiteral("/Other/x")});

    // The plan's filter refuses a changed folder; an explicit shallow request skips the filter.
    plan.refusedFolders.insert(QStringLiteral("/Refused"));
    scanner.detectedChangesAtPath(QStringLiteral("/Refused"));
    EXPECT_FALSE(scanner.scheduledShallowScans().contains(QStringLiteral("/Refused")));
    scanner.scheduleShallowScan(QStringLiteral("/Refused"));
    EXPECT_TRUE(scanner.scheduledShallowScans().contains(QStringLiteral("/Refused")));

    // A full scan supersedes everything queued.
    scanner.scheduleFullScan();
    EXPECT_EQ(scanner.scheduledFullScans(), plan.roots);
    EXPECT_TRUE(scanner.scheduledDeepScans().isEmpty());
    EXPECT_TRUE(scanner.scheduledShallowScans().isEmpty());
}

TEST_F(Scanner, NoticesRootFoldersThatGoAndComeBack)
{
    TestSupport::TemporaryFolder folder;
    const QString root = folder.filePath(QStringLiteral("a/Documents"));
    QDir().mkpath(root);
    plan.roots = {root};

    scanner.detectedChangesAtPath(folder.path());
    EXPECT_TRUE(plan.eventLog().isEmpty());

    QDir(root).removeRecursively();
    scanner.detectedChangesAtPath(folder.path());
    scanner.detectedChangesAtPath(folder.filePath(QStringLiteral("a")));
    scanner.detectedChangesAtPath(QStringLiteral("/Volumes")); // unrelated
    EXPECT_EQ(plan.eventLog(), QStringList{QStringLiteral("addDeletedRootDir ") + root});

    QDir().mkpath(root);
    scanner.detectedChangesAtPath(folder.filePath(QStringLiteral("a")));
    EXPECT_EQ(plan.countOf(QStringLiteral("remDeletedRootDir ") + root), 1);
    EXPECT_TRUE(scanner.scheduledShallowScans().contains(root));
}

TEST_F(Scanner, FullScanReportsEverythingInOrderOnce)
{
    TestSupport::TemporaryFolder folder;
    makeFile(folder.filePath(QStringLiteral("one/f1")));
    makeFile(folder.filePath(QStringLiteral("one/sub/f2")));
    makeFile(folder.filePath(QStringLiteral("two/f3")));
    plan.roots = {folder.filePath(QStringLiteral("one")), folder.filePath(QStringLiteral("two"))};
    scanner.scheduleShallowScan(folder.filePath(QStringLiteral("one")));
    scanner.scheduleFullScan();
    scanner.start();
    ASSERT_TRUE(plan.waitFor(QStringLiteral("deepScanCompleted 1")));

    const QStringList expected = {QStringLiteral("deepScanWillBegin <full>"), QStringLiteral("flushDBData"),
                                  QStringLiteral("backupTableUpdateWillBegin 1"), QStringLiteral("deepScanFlushAuxTables 1"),
                                  QStringLiteral("deepScanCompleted 1")};
    EXPECT_EQ(plan.eventLog(), expected);
    QStringList files = plan.scannedFiles;
    files.sort();
    EXPECT_EQ(files, (QStringList{QStringLiteral("d:f1"), QStringLiteral("d:f2"), QStringLiteral("d:f3")}));
    // The scanned folders are known to the directory-id tree.
    EXPECT_EQ(mapping.pathForDirectoryId(RVDirectoryMapping::directoryIdForPath(folder.filePath(QStringLiteral("one/sub")))),
              folder.filePath(QStringLiteral("one/sub")));

    // A changed folder is then scanned shallowly.
    scanner.detectedChangesAtPath(folder.filePath(QStringLiteral("two")));
    ASSERT_TRUE(plan.waitFor(QStringLiteral("shallowScanCompleted")));
    EXPECT_EQ(plan.eventLog().mid(expected.size()),
              (QStringList{QStringLiteral("shallowScanWillBegin"), QStringLiteral("flushDBData"),
                           QStringLiteral("backupTableUpdateWillBegin 0"),
                           QStringLiteral("shallowScanFlushAuxTables ") + folder.filePath(QStringLiteral("two")),
                           QStringLiteral("shallowScanCompleted")}));
    EXPECT_TRUE(plan.scannedFiles.contains(QStringLiteral("s:f3")));
}

// A folder the plan took from its parent's listing is entered without being judged again by its
// path; the roots, and folders the plan did not take when listed, are.
TEST_F(Scanner, FoldersTakenFromTheirListingAreEnteredWithoutASecondLook)
{
    TestSupport::TemporaryFolder folder;
    makeFile(folder.filePath(QStringLiteral("one/f1")));
    makeFile(folder.filePath(QStringLiteral("one/sub/f2")));
    makeFile(folder.filePath(QStringLiteral("one/sub/deeper/f3")));
    makeFile(folder.filePath(QStringLiteral("one/other/f4")));
    const QString root = folder.filePath(QStringLiteral("one"));
    plan.roots = {root};
    for (const bool taken : {true, false}) {
        SCOPED_TRACE(taken);
        {
            std::lock_guard<std::mutex> guard(plan.mutex);
            plan.takeListedFolders = taken;
            plan.judgedFolders.clear();
            plan.scannedFiles.clear();
        }
        const int before = plan.countOf(QStringLiteral("deepScanCompleted 1"));
        scanner.scheduleFullScan();
        scanner.start();
        ASSERT_TRUE(plan.waitFor(QStringLiteral("deepScanCompleted 1"), before + 1));
        std::lock_guard<std::mutex> guard(plan.mutex);
        QStringList files = plan.scannedFiles;
        files.sort();
        EXPECT_EQ(files, (QStringList{QStringLiteral("d:f1"), QStringLiteral("d:f2"), QStringLiteral("d:f3"),
                                      QStringLiteral("d:f4")}));
        QStringList judged = plan.judgedFolders;
        judged.sort();
        EXPECT_EQ(judged, taken ? QStringList{root}
                                : (QStringList{root, root + QStringLiteral("/other"), root + QStringLiteral("/sub"),
                                               root + QStringLiteral("/sub/deeper")}));
    }
}

// While the plan's catalog is rebuilt from the destination, a full scan asked for (lost events)
// stays queued, with the narrower scans it supersedes, and runs once the plan allows it.
TEST_F(Scanner, AFullScanWaitsUntilThePlanAllowsIt)
{
    TestSupport::TemporaryFolder folder;
    makeFile(folder.filePath(QStringLiteral("one/f1")));
    plan.roots = {folder.filePath(QStringLiteral("one"))};
    plan.fullScanAllowed = false;
    scanner.scheduleFullScan();
    scanner.start();
    // Asked again on every wake (new work queued) and on its own after a wait.
    for (const QDeadlineTimer deadline(20000); plan.fullScanAsks.load() < 3 && !deadline.hasExpired();) {
        scanner.scheduleShallowScan(folder.filePath(QStringLiteral("one")));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(plan.fullScanAsks.load(), 3);
    EXPECT_TRUE(plan.eventLog().isEmpty()) << plan.eventLog().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(scanner.scheduledFullScans(), plan.roots);

    plan.fullScanAllowed = true;
    scanner.scheduleFullScan();
    ASSERT_TRUE(plan.waitFor(QStringLiteral("deepScanCompleted 1")));
    EXPECT_EQ(plan.countOf(QStringLiteral("deepScanWillBegin <full>")), 1);
    EXPECT_EQ(plan.scannedFiles, QStringList{QStringLiteral("d:f1")});
}

TEST_F(Scanner, FoldersThatCannotBeListedAreReportedBeforeTheFlush)
{
    TestSupport::TemporaryFolder folder;
    makeFile(folder.filePath(QStringLiteral("root/open/f1")));
    makeFile(folder.filePath(QStringLiteral("root/locked/f2")));
    const QString locked = folder.filePath(QStringLiteral("root/locked"));
    const QString missing = folder.filePath(QStringLiteral("unmounted"));
    plan.roots = {folder.filePath(QStringLiteral("root")), missing};

    // As root, the scan thread takes the rights of an ordinary user, as plans do for their owner.
    const bool asRoot = TestSupport::runningAsRoot();
    if (asRoot) {
        chmod(QFile::encodeName(folder.path()).constData(), 0755);
        for (const char *sub : {"root", "root/open"})
            chmod(QFile::encodeName(folder.filePath(QLatin1String(sub))).constData(), 0755);
    }
    chmod(QFile::encodeName(locked).constData(), 0);
    std::atomic<bool> dropped{false};
    // The directory scanners run on the scan thread; its file-system ids are set when the
    // thread first calls into the plan.
    auto dropRights = [&]() {
        if (asRoot && !dropped.exchange(true)) {
            setfsgid(65534);
            setfsuid(65534);
        }
    };
    struct DroppingTarget : RecordingTarget {
        std::function<void()> onBegin;
        void deepScanWillBegin(const QString &path) override
        {
            if (onBegin)
                onBegin();
            RecordingTarget::deepScanWillBegin(path);
        }
    } target;
    target.roots = plan.roots;
    target.onBegin = dropRights;
    scanner.setBackupPlan(&target);

    scanner.scheduleFullScan();
    scanner.start();
    ASSERT_TRUE(target.waitFor(QStringLiteral("deepScanCompleted 1")));
    scanner.abort();
    chmod(QFile::encodeName(locked).constData(), 0755);

    const QStringList log = target.eventLog();
    const auto flush = log.indexOf(QStringLiteral("deepScanFlushAuxTables 1"));
    const auto lockedAt = log.indexOf(QStringLiteral("notScanned %1 %2").arg(locked).arg(EACCES));
    const auto missingAt = log.indexOf(QStringLiteral("notScanned %1 %2").arg(missing).arg(ENOENT));
    ASSERT_GE(lockedAt, 0) << log.join(QLatin1Char('\n')).toStdString();
    ASSERT_GE(missingAt, 0) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_LT(lockedAt, flush);
    EXPECT_LT(missingAt, flush);
    EXPECT_TRUE(target.scannedFiles.contains(QStringLiteral("d:f1")));
    EXPECT_FALSE(target.scannedFiles.contains(QStringLiteral("d:f2")));
}

TEST_F(Scanner, PauseResumeAndAbort)
{
    // Paused before it runs: start only records the wish, resume starts the thread.
    scanner.pause(true);
    EXPECT_EQ(scanner.state(), RVFSScanner::PausedNotRunning);
    EXPECT_TRUE(scanner.isPaused());
    scanner.start();
    EXPECT_EQ(scanner.state(), RVFSScanner::PausedNotRunning);
    scanner.resume();
    EXPECT_EQ(scanner.state(), RVFSScanner::Running);
    EXPECT_EQ(plan.eventLog(), (QStringList{QStringLiteral("scanPaused"), QStringLiteral("scanResumed")}));

    // A running scanner returns from pause only once its thread stopped at the pause point.
    scanner.pause(true);
    EXPECT_EQ(scanner.state(), RVFSScanner::Paused);
    EXPECT_EQ(plan.countOf(QStringLiteral("scanPaused")), 2);
    // Work queued while paused waits.
    TestSupport::TemporaryFolder folder;
    makeFile(folder.filePath(QStringLiteral("f")));
    scanner.scheduleShallowScan(folder.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(plan.countOf(QStringLiteral("shallowScanWillBegin")), 0);
    scanner.resume();
    EXPECT_EQ(scanner.state(), RVFSScanner::Running);
    EXPECT_EQ(plan.countOf(QStringLiteral("scanResumed")), 2);
    ASSERT_TRUE(plan.waitFor(QStringLiteral("shallowScanCompleted")));

    // A pause withdrawn before the thread reached its pause point leaves it running.
    scanner.pause(false);
    scanner.resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(scanner.state(), RVFSScanner::Running);

    // Abort ends the thread and keeps the queues; a new start works them off.
    scanner.abort();
    EXPECT_EQ(scanner.state(), RVFSScanner::Stopped);
    EXPECT_FALSE(scanner.isPaused());
    scanner.scheduleShallowScan(folder.path());
    EXPECT_EQ(scanner.scheduledShallowScans(), QStringList{folder.path()});
    scanner.start();
    ASSERT_TRUE(plan.waitFor(QStringLiteral("shallowScanCompleted"), 2));
}

// A scanner with nothing queued holds no thread: queuing a scan starts one, which leaves again
// once the queues stay empty; pausing and stopping it then need no thread either.
TEST_F(Scanner, AnIdleScannerHoldsNoThread)
{
    using TestSupport::waitUntil;
    scanner.setLeaveAfter(std::chrono::milliseconds(50));
    scanner.start();
    ASSERT_TRUE(waitUntil([&] { return !scanner.hasThread(); }));
    EXPECT_EQ(scanner.state(), RVFSScanner::Running);

    TestSupport::TemporaryFolder folder;
    makeFile(folder.filePath(QStringLiteral("f")));
    for (int round = 1; round <= 2; ++round) {
        scanner.scheduleShallowScan(folder.path());
        ASSERT_TRUE(plan.waitFor(QStringLiteral("shallowScanCompleted"), round));
        ASSERT_TRUE(waitUntil([&] { return !scanner.hasThread(); })) << "round " << round;
    }

    scanner.pause(true);
    EXPECT_TRUE(scanner.isPaused());
    EXPECT_FALSE(scanner.hasThread());
    scanner.scheduleShallowScan(folder.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(plan.countOf(QStringLiteral("shallowScanWillBegin")), 2) << "scanned while paused";
    scanner.resume();
    ASSERT_TRUE(plan.waitFor(QStringLiteral("shallowScanCompleted"), 3));
    ASSERT_TRUE(waitUntil([&] { return !scanner.hasThread(); }));
    scanner.abort();
    EXPECT_EQ(scanner.state(), RVFSScanner::Stopped);
    EXPECT_FALSE(scanner.hasThread()) << "stopping an idle scanner started a thread";
}
