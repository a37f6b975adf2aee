/*
 * Runs the deep and shallow directory scanners over real temporary trees and checks the entries,
 * questions, batches and failures they pass to their delegate. Recorder is that delegate: it turns
 * parent ids back into paths, so a folder has to be told before anything inside it, and its hooks
 * let a test pause, stop or alter the tree from within a callback. A typical test builds a tree,
 * attaches a recorder, scans and compares the recorded lists, sorted where the listing order of
 * the filesystem would otherwise matter. The DeepScan cases run twice, with no reader threads and
 * with three, and both runs have to meet the same expectations.
 */
#include "kit/DirScanner/RVDirectoryDeepScanner.h"
#include "kit/DirScanner/RVDirectoryShallowScanner.h"
#include "kit/DirScanner/RVFSAttributesUtils.h"
#include "kit/Utils/crc64.h"
#include "kit/info/RVDirectoryItem.h"
#include "kit/info/RVException.h"
#include "kit/info/RVFileItem.h"
#include "platform/files/RVFileName.h"
#include "platform/files/RVThreadFSIdentity.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

QByteArray bytes(const QString &path) { return path.toUtf8(); }

// The ASSERT only leaves this helper, so a failed mkdir is recorded as a test failure while the
// calling test carries on.
void makeFolder(const QString &path) { ASSERT_EQ(mkdir(bytes(path).constData(), 0755), 0) << path.toStdString(); }

void makeFile(const QString &path, const QByteArray &contents = "x")
{
    // The file is flushed and closed when QFile goes out of scope, so a scan started afterwards
    // sees the full size.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(contents);
}

// Records everything a scanner tells it and rebuilds each item's path from the ids.
class Recorder : public RVScannerCallbacks {
public:
    // The root is registered by hand because the scanners do not deliver it; without this entry
    // its direct children would have no known parent.
    explicit Recorder(const QString &root) : m_root(root) { m_folders[crc_64(root)] = root; }

    bool scanner_shouldScanDirectory(RVDirectoryScanner *scanner, const QString &path) override
    {
        // Recorded before the hook runs, so a hook that looks at asked.size() counts the current
        // question too.
        asked.append(path);
        // The hook runs before the declined list is consulted, so it can still decline the very
        // path being asked about, as the scan of "/" does.
        if (onAsk)
            onAsk(scanner, path);
        return !declined.contains(path);
    }
    void scanner_hasScannedFiles(RVDirectoryScanner *, const RVFSItemArray &files) override
    {
        // Batch sizes are kept beside the items, which lets a test see where the scanner cut its
        // list of files, or that no files were delivered at all after a stop.
        batches.push_back(files.size());
        for (const auto &item : files) {
            fileItems.push_back(std::static_pointer_cast<RVFileItem>(item));
            paths.append(pathOf(*item));
        }
    }
    void scanner_hasScannedDirectories(RVDirectoryScanner *scanner, const RVFSItemArray &directories) override
    {
        // Unlike files, folders arrive one at a time, so onFolder below runs once for each folder.
        EXPECT_EQ(directories.size(), 1u);
        for (const auto &item : directories) {
            auto folder = std::static_pointer_cast<RVDirectoryItem>(item);
            const QString path = pathOf(*folder);
            // The id has to be the checksum of the folder's full path, because the children carry
            // only that id as their parent. Storing it here is what lets pathOf() place the
            // folder's contents later.
            EXPECT_EQ(folder->directoryId(), crc_64(path)) << path.toStdString();
            m_folders[folder->directoryId()] = path;
            paths.append(path + QLatin1Char('/'));
        }
        // Runs after the folder has been added to the list, so a hook that tests paths.size()
        // includes this folder.
        if (onFolder)
            onFolder(scanner);
    }
    void scanner_failedToScanDirectory(RVDirectoryScanner *, const QString &path, int errorCode) override
    {
        failures.append({relative(path), errorCode});
    }

    QString relative(const QString &path) const
    {
        // The extra 1 skips the slash after the root: with the root /t/root, the path /t/root/a/b
        // gives a/b. The root itself becomes a dot.
        return path == m_root ? QStringLiteral(".") : path.mid(m_root.size() + 1);
    }
    QStringList sortedPaths() const
    {
        // Sorting removes the order in which the filesystem happens to list entries, so the result
        // can be compared with a fixed list.
        QStringList sorted;
        for (const QString &path : paths)
            sorted.append(relative(path));
        sorted.sort();
        return sorted;
    }
    // Keeps the order of the questions, so a test can check which folder was asked about first.
    QStringList askedRelative() const
    {
        QStringList list;
        for (const QString &path : asked)
            list.append(relative(path));
        return list;
    }

    QStringList asked;
    QStringList declined;
    QStringList paths;
    std::vector<size_t> batches;
    // The items behind the file entries in the path list, kept for checks of size, mode, dates and
    // comments.
    std::vector<std::shared_ptr<RVFileItem>> fileItems;
    QList<QPair<QString, int>> failures;
    // Optional hooks, called synchronously from inside the scanner's callbacks; an unset one is
    // skipped.
    std::function<void(RVDirectoryScanner *, const QString &)> onAsk;
    std::function<void(RVDirectoryScanner *)> onFolder;

private:
    QString pathOf(const RVFSItem &item) const
    {
        const auto parent = m_folders.find(item.parentId());
        EXPECT_NE(parent, m_folders.end()) << "unknown parent of " << item.name().toStdString();
        // EXPECT does not return, so an unknown id is recorded as a failure and then handled here
        // with a ?/ prefix instead of dereferencing the end iterator.
        if (parent == m_folders.end())
            return QStringLiteral("?/") + item.name();
        // A parent of "/" is replaced by an empty string before the slash is added, so its child
        // etc becomes /etc and not //etc.
        return (parent->second == QLatin1String("/") ? QString() : parent->second) + QLatin1Char('/') + item.name();
    }

    QString m_root;
    // Maps a folder's id to its full path; it grows as folders are delivered.
    std::map<uint64_t, QString> m_folders;
};

// a/ (f1, f2, b/ (f3), link -> outside folder), c/ (declinable, f4), top, fifo
struct SampleTree {
    // Has to be declared first: members are initialized in declaration order, and the two paths
    // below are computed from it.
    TestSupport::TemporaryFolder base;
    QString root = base.filePath(QStringLiteral("root"));
    QString outside = base.filePath(QStringLiteral("outside"));

    SampleTree()
    {
        makeFolder(root);
        makeFolder(outside);
        makeFile(outside + QStringLiteral("/secret"));
        makeFolder(root + QStringLiteral("/a"));
        makeFile(root + QStringLiteral("/a/f1"), "12345");
        makeFile(root + QStringLiteral("/a/f2"));
        makeFolder(root + QStringLiteral("/a/b"));
        makeFile(root + QStringLiteral("/a/b/f3"));
        // The target lies outside the root, so following the link would show up as an entry named
        // secret.
        EXPECT_EQ(symlink(bytes(outside).constData(), bytes(root + QStringLiteral("/a/link")).constData()), 0);
        makeFolder(root + QStringLiteral("/c"));
        makeFile(root + QStringLiteral("/c/f4"));
        makeFile(root + QStringLiteral("/top"));
        // Neither a file, a folder nor a link. A plain blocking open for reading would also hang
        // here until a writer appeared.
        EXPECT_EQ(mkfifo(bytes(root + QStringLiteral("/fifo")).constData(), 0600), 0);
    }
};

// In the order sortedPaths() produces, with a slash after each folder. The FIFO has no entry
// because the scanner skips it.
const QStringList kSampleEntries = {"a/", "a/b/", "a/b/f3", "a/f1", "a/f2", "a/link", "c/", "c/f4", "top"};

// The deep scanner's tests run with the walk alone and with folders read ahead of it.
class DeepScan : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(ReadAhead, DeepScan, ::testing::Values(0, 3), [](const auto &info) {
    // Gives the two instances readable names: 0 becomes WalkAlone and 3 becomes Readers3.
    return info.param == 0 ? std::string("WalkAlone") : "Readers" + std::to_string(info.param);
});

} // namespace

TEST(RVDirectoryShallowScanner, DeliversFilesInBatchesOf500)
{
    TestSupport::TemporaryFolder folder;
    // 1203 files fill two batches of 500 and leave 203, which covers both full batches and the
    // remainder delivered at the end.
    for (int i = 0; i < 1203; ++i)
        makeFile(folder.filePath(QStringLiteral("file%1").arg(i)));
    makeFolder(folder.filePath(QStringLiteral("sub")));
    makeFile(folder.filePath(QStringLiteral("sub/inner")));

    Recorder recorder(folder.path());
    RVDirectoryShallowScanner scanner;
    scanner.setDelegate(&recorder);
    scanner.scan(folder.path());
    EXPECT_EQ(recorder.batches, (std::vector<size_t>{500, 500, 203}));
    EXPECT_EQ(recorder.paths.size(), 1204) << "the folder itself, not what it holds";
    EXPECT_TRUE(recorder.paths.contains(folder.filePath(QStringLiteral("sub/"))));
    EXPECT_TRUE(recorder.asked.isEmpty()) << "the shallow scanner does not ask";
    EXPECT_TRUE(scanner.isStopped());
    EXPECT_FALSE(scanner.hasBeenInterrupted());
    for (const auto &item : recorder.fileItems) {
        EXPECT_EQ(item->parentId(), crc_64(folder.path()));
        // Items carry no path of their own; a receiver has to derive it from the parent id, which
        // is why Recorder keeps its map.
        EXPECT_TRUE(item->path().isNull());
        EXPECT_EQ(item->updateFlags(), 0xFFFFu);
        EXPECT_EQ(item->size(), 1u);
    }
}

TEST_P(DeepScan, WalksTheTreeOnceWithoutFollowingLinks)
{
    SampleTree tree;
    Recorder recorder(tree.root);
    RVDirectoryDeepScanner scanner;
    scanner.setReadAheadThreads(GetParam());
    scanner.setDelegate(&recorder);
    scanner.scan(tree.root);

    EXPECT_EQ(recorder.sortedPaths(), kSampleEntries) << "links are files, FIFOs are skipped, the root is not delivered";
    // Comparing whole lists also proves that no folder is asked about twice. The link is absent
    // because it is delivered as a file and not entered.
    QStringList asked = recorder.askedRelative();
    asked.sort();
    EXPECT_EQ(asked, (QStringList{".", "a", "a/b", "c"}));
    EXPECT_EQ(recorder.askedRelative().first(), QStringLiteral(".")) << "the root is asked about first";
    EXPECT_TRUE(recorder.failures.isEmpty());
    EXPECT_TRUE(scanner.isStopped());

    const auto link = std::find_if(recorder.fileItems.begin(), recorder.fileItems.end(),
                                   [](const auto &item) { return item->name() == QLatin1String("link"); });
    ASSERT_NE(link, recorder.fileItems.end());
    // The mode has to be that of the link itself, as lstat() gives it, and not that of the folder
    // it points to.
    EXPECT_TRUE(S_ISLNK((*link)->POSIXPermissions()));
    const auto f1 = std::find_if(recorder.fileItems.begin(), recorder.fileItems.end(),
                                 [](const auto &item) { return item->name() == QLatin1String("f1"); });
    ASSERT_NE(f1, recorder.fileItems.end());
    EXPECT_EQ((*f1)->size(), 5u);
    EXPECT_EQ((*f1)->parentId(), crc_64(tree.root + QStringLiteral("/a")));

    // A declined folder is delivered by its parent, but nothing in or below it.
    Recorder declining(tree.root);
    declining.declined = {tree.root + QStringLiteral("/a")};
    scanner.scan(tree.root);
    scanner.setDelegate(&declining);
    // The same scanner object is used for several scans with different delegates, so a finished
    // scan must leave nothing behind that affects the next one.
    scanner.scan(tree.root);
    EXPECT_EQ(declining.sortedPaths(), (QStringList{"a/", "c/", "c/f4", "top"}));

    Recorder rootDeclined(tree.root);
    // Declining the root ends the scan before anything is delivered, and the scanner still has to
    // end up stopped.
    rootDeclined.declined = {tree.root};
    scanner.setDelegate(&rootDeclined);
    scanner.scan(tree.root);
    EXPECT_TRUE(rootDeclined.paths.isEmpty());
    EXPECT_TRUE(scanner.isStopped());
}

TEST_P(DeepScan, RootsThatHoldNothing)
{
    SampleTree tree;
    const QString namedFork = tree.root + QStringLiteral("/a/..namedfork");
    makeFolder(namedFork);
    makeFile(namedFork + QStringLiteral("/rsrc"));
    // A folder named ..namedfork, a plain file, a missing path, a link to a folder and two kernel
    // filesystems. None of them is an error: the deep scan yields neither entries nor failures, so
    // a delegate cannot tell them from an empty folder by those.
    for (const QString &root : {namedFork, tree.root + QStringLiteral("/top"), tree.root + QStringLiteral("/missing"),
                                tree.root + QStringLiteral("/a/link"), QStringLiteral("/proc"), QStringLiteral("/sys/kernel")}) {
        Recorder recorder(root);
        RVDirectoryDeepScanner deep;
        deep.setReadAheadThreads(GetParam());
        deep.setDelegate(&recorder);
        deep.scan(root);
        EXPECT_TRUE(recorder.paths.isEmpty()) << root.toStdString();
        EXPECT_TRUE(recorder.failures.isEmpty()) << root.toStdString();
        RVDirectoryShallowScanner shallow;
        shallow.setDelegate(&recorder);
        shallow.scan(root);
        EXPECT_TRUE(recorder.paths.isEmpty()) << root.toStdString();
        EXPECT_TRUE(deep.isStopped() && shallow.isStopped());
    }
}

TEST_P(DeepScan, ScanOfTheRootFolder)
{
    // Only the first level: decline everything below "/".
    Recorder recorder(QStringLiteral("/"));
    // Adds each folder to the declined list while it is being asked about, which keeps the walk
    // from descending into the whole machine.
    recorder.onAsk = [&recorder](RVDirectoryScanner *, const QString &path) {
        if (path != QLatin1String("/"))
            recorder.declined.append(path);
    };
    RVDirectoryDeepScanner scanner;
    scanner.setReadAheadThreads(GetParam());
    scanner.setDelegate(&recorder);
    scanner.scan(QStringLiteral("/"));
    EXPECT_TRUE(recorder.paths.contains(QStringLiteral("/etc/")));
    EXPECT_FALSE(recorder.paths.contains(QStringLiteral("/"))) << "the root itself is never delivered";
    EXPECT_TRUE(recorder.asked.contains(QStringLiteral("/etc")));
}

TEST_P(DeepScan, SkipsFilesStillBeingCopied)
{
    SampleTree tree;
    // Finder info is a block of 32 bytes with the file type in the first four; the rest stays
    // zero.
    QByteArray info(32, '\0');
    memcpy(info.data(), "brok", 4);
    // Without attribute support the file cannot be marked as busy, so there is nothing to test and
    // the case is skipped.
    if (lsetxattr(bytes(tree.root + QStringLiteral("/top")).constData(), RVFinderInfoXattrName, info.constData(), 32, 0) != 0)
        GTEST_SKIP() << "no user extended attributes on the temporary folder's filesystem";
    Recorder recorder(tree.root);
    RVDirectoryDeepScanner scanner;
    scanner.setReadAheadThreads(GetParam());
    scanner.setDelegate(&recorder);
    scanner.scan(tree.root);
    EXPECT_FALSE(recorder.sortedPaths().contains(QStringLiteral("top")));
    // One entry fewer than the full sample: only the marked file may be missing.
    EXPECT_EQ(recorder.sortedPaths().size(), kSampleEntries.size() - 1);
}

TEST(RVDirectoryDeepScanner, PauseAndResumeDeliverEveryEntryOnce)
{
    TestSupport::TemporaryFolder folder;
    const QString big = folder.filePath(QStringLiteral("big"));
    makeFolder(big);
    // More than one read of 349 entries, so a pause lands inside the listing.
    for (int i = 0; i < 800; ++i)
        makeFolder(big + QStringLiteral("/d%1").arg(i));
    makeFile(folder.filePath(QStringLiteral("after")));

    Recorder recorder(folder.path());
    RVDirectoryDeepScanner scanner;
    scanner.setReadAheadThreads(0); // the pauses land inside a listing the walk reads itself
    scanner.setDelegate(&recorder);
    int pauses = 0;
    recorder.onFolder = [&](RVDirectoryScanner *s) {
        // The list only grows, so each of the two sizes is met once and asks for one pause. If a
        // resumed scan delivered old entries again, the final total would be too large.
        if (recorder.paths.size() == 10 || recorder.paths.size() == 500) {
            EXPECT_TRUE(s->pauseScan());
            // Only one request can wait at a time: until the walk acts on the first pause, further
            // pause and stop requests are refused.
            EXPECT_FALSE(s->pauseScan()) << "a request is pending";
            EXPECT_FALSE(s->stopScan()) << "a request is pending";
            ++pauses;
        }
    };
    // scan() returns when a pause takes effect, and each resumeScan() then runs on until the next
    // pause or the end.
    scanner.scan(folder.path());
    int resumes = 0;
    while (scanner.isPaused()) {
        // A paused scan still counts as scanning. Asking for a pause again succeeds and leaves no
        // waiting request, for otherwise resumeScan() would return false.
        EXPECT_TRUE(scanner.isScanning());
        EXPECT_TRUE(scanner.pauseScan()) << "already paused";
        EXPECT_TRUE(scanner.hasBeenInterrupted());
        EXPECT_TRUE(scanner.resumeScan());
        // Bounds the loop, so a scan that pauses without making progress fails the test instead of
        // hanging it.
        ASSERT_LT(++resumes, 10);
    }
    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(resumes, 2);
    EXPECT_TRUE(scanner.isStopped());
    EXPECT_TRUE(scanner.resumeScan()) << "not paused";

    const QStringList paths = recorder.sortedPaths();
    // 800 folders in big/, big/ itself and the file named after make 802.
    EXPECT_EQ(paths.size(), 802);
    EXPECT_EQ(QSet<QString>(paths.begin(), paths.end()).size(), 802) << "no entry twice";
    // The interrupted folder is asked about again before its listing continues.
    EXPECT_EQ(recorder.asked.count(big), 1 + pauses);
}

TEST_P(DeepScan, StopEndsTheScanAndDropsBufferedFiles)
{
    SampleTree tree;
    Recorder recorder(tree.root);
    RVDirectoryDeepScanner scanner;
    scanner.setReadAheadThreads(GetParam());
    EXPECT_FALSE(scanner.stopScan()) << "an idle scanner cannot be stopped";
    scanner.setDelegate(&recorder);
    // Stops at the first folder below the root. Files of the root may be buffered by then, but the
    // tree holds far fewer than the 500 that fill a batch, so none has been delivered yet.
    recorder.onAsk = [&tree](RVDirectoryScanner *s, const QString &path) {
        if (path != tree.root)
            EXPECT_TRUE(s->stopScan());
    };
    scanner.scan(tree.root);
    EXPECT_TRUE(scanner.isStopped());
    EXPECT_TRUE(scanner.hasBeenInterrupted());
    EXPECT_FALSE(scanner.isPendingCommand());
    EXPECT_TRUE(recorder.batches.empty()) << "buffered files are dropped on a stop";
    EXPECT_EQ(recorder.asked.size(), 2) << "nothing is asked after the stop";

    // Stopping a paused scan takes effect when it is resumed.
    Recorder second(tree.root);
    second.onAsk = [](RVDirectoryScanner *s, const QString &path) {
        // The pause is requested while the question about a/ is being answered and has taken
        // effect by the time scan() returns.
        if (path.endsWith(QLatin1String("/a")))
            s->pauseScan();
    };
    // The earlier stop left this flag set after its scan had ended, so it is cleared before the
    // scanner is used again.
    scanner.resetHasBeenInterrupted();
    scanner.setDelegate(&second);
    scanner.scan(tree.root);
    ASSERT_TRUE(scanner.isPaused());
    EXPECT_TRUE(scanner.stopScan());
    EXPECT_FALSE(scanner.resumeScan()) << "the stop is pending";
    // This lifts the block on resumeScan() but does not cancel the stop: the resumed scan ends as
    // stopped, and its buffered files are never delivered.
    scanner.resetPending();
    EXPECT_TRUE(scanner.resumeScan());
    EXPECT_TRUE(scanner.isStopped());
    EXPECT_TRUE(second.batches.empty());

    // A scanner can be used again after a stop.
    Recorder third(tree.root);
    scanner.setDelegate(&third);
    // The flag is not reset this time, which shows that an interruption still on record does not
    // keep a new scan from delivering the whole tree.
    scanner.scan(tree.root);
    EXPECT_EQ(third.sortedPaths(), kSampleEntries);
}

TEST_P(DeepScan, DepthIsBounded)
{
    TestSupport::TemporaryFolder folder;
    // 1000 nested folders below the root fit the 1000 levels; one more does not.
    QString path = folder.path();
    // Each level is created relative to the descriptor of the level above, so no long path has to
    // be built or resolved.
    const int fd = open(bytes(path).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    int current = fd;
    for (int depth = 1; depth <= 1001; ++depth) {
        ASSERT_EQ(mkdirat(current, "d", 0755), 0);
        const int next = openat(current, "d", O_RDONLY | O_DIRECTORY);
        // The first descriptor stays open until after the loop, while the others are closed as
        // soon as their child is open. At most three are held at once, which keeps 1001 levels
        // within the limit on open files.
        if (current != fd)
            close(current);
        current = next;
        ASSERT_GE(current, 0);
    }
    close(current);
    close(fd);

    // Scanning from one level down: 1000 levels, accepted.
    const QString oneDown = folder.filePath(QStringLiteral("d"));
    // Here the first folder d is itself the root, which leaves 1001 - 1 = 1000 folders to deliver.
    Recorder shallower(oneDown);
    RVDirectoryDeepScanner scanner;
    scanner.setReadAheadThreads(GetParam());
    scanner.setDelegate(&shallower);
    scanner.scan(oneDown);
    EXPECT_EQ(shallower.paths.size(), 1000);
    EXPECT_TRUE(scanner.isStopped());

    Recorder deeper(folder.path());
    scanner.setDelegate(&deeper);
    // Too great a depth surfaces as an exception from scan(), not as a failure told to the
    // delegate. The scanner must not be left in the scanning state by it.
    try {
        scanner.scan(folder.path());
        FAIL() << "a 1001st level must end the scan";
    } catch (const RVException &exception) {
        EXPECT_EQ(exception.name(), QStringLiteral("RVDirectoryDeepScannerException"));
        EXPECT_EQ(exception.reason(), QStringLiteral("Deep scan failed"));
    }
    EXPECT_TRUE(scanner.isStopped());
    EXPECT_TRUE(scanner.hasBeenInterrupted());
    EXPECT_TRUE(deeper.batches.empty());
}

TEST_P(DeepScan, PathsLongerThanTheKernelTakes)
{
    TestSupport::TemporaryFolder folder;
    // 25 names of 200 bytes, each with a slash, add 25 x 201 = 5025 bytes. That exceeds the 4096
    // bytes of PATH_MAX on Linux, while each single name stays within the limit of 255.
    const std::string name(200, 'n');
    int fd = open(bytes(folder.path()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int depth = 0; depth < 25; ++depth) { // about 5,000 bytes of path
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        // The parent is closed once its child is open, so after the loop fd refers to the deepest
        // folder.
        close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    const int file = openat(fd, "deep-file", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "abc", 3), 3);
    QByteArray comment("far down");
    // Not every filesystem stores user attributes, so the result decides whether the comment is
    // checked further down.
    const bool xattrs = fsetxattr(file, RVCommentXattrName, comment.constData(), size_t(comment.size()), 0) == 0;
    close(file);
    close(fd);

    Recorder recorder(folder.path());
    RVDirectoryDeepScanner scanner;
    scanner.setReadAheadThreads(GetParam());
    scanner.setDelegate(&recorder);
    scanner.scan(folder.path());
    EXPECT_TRUE(recorder.failures.isEmpty());
    // 25 folders and one file. Recorder also compares each folder's id with the checksum of the
    // full path, so an id made from a shortened path would fail here.
    EXPECT_EQ(recorder.paths.size(), 26);
    ASSERT_EQ(recorder.fileItems.size(), 1u);
    EXPECT_EQ(recorder.fileItems[0]->size(), 3u);
    if (xattrs)
        EXPECT_EQ(recorder.fileItems[0]->spotlightComments(), QStringLiteral("far down"));

    // A changed folder that deep is listed on its own too (as the watcher asks for it).
    QString deepest = folder.path();
    for (int depth = 0; depth < 25; ++depth)
        deepest += QLatin1Char('/') + QString::fromStdString(name);
    Recorder shallowRecorder(deepest);
    RVDirectoryShallowScanner shallow;
    shallow.setDelegate(&shallowRecorder);
    // The path is handed over as one string although a single open() of it would fail with
    // ENAMETOOLONG, so the scanner has to reach the folder in shorter steps.
    shallow.scan(deepest);
    EXPECT_TRUE(shallowRecorder.failures.isEmpty());
    EXPECT_EQ(shallowRecorder.sortedPaths(), QStringList{QStringLiteral("deep-file")});
    // Clean up with descriptors: the paths are too long for the usual calls.
    QDir(folder.path()).removeRecursively();
}

TEST_P(DeepScan, NeverFollowsALinkSwappedInDuringTheWalk)
{
    SampleTree tree;
    // Has the same name as the folder inside a/, so the path root/a/b still resolves after the
    // swap, but to this folder.
    makeFolder(tree.outside + QStringLiteral("/b"));
    makeFile(tree.outside + QStringLiteral("/b/stolen"));
    Recorder recorder(tree.root);
    recorder.onAsk = [&tree](RVDirectoryScanner *, const QString &path) {
        // At this point a/b has been found but the question about it is not yet answered. A
        // scanner that then opened root/a/b by its path would pass through the new link and list
        // stolen.
        if (path == tree.root + QStringLiteral("/a/b")) {
            // Replace a/ by a link to a folder outside the tree that also has a b/.
            const QByteArray a = bytes(tree.root + QStringLiteral("/a"));
            ASSERT_EQ(rename(a.constData(), (a + "-moved").constData()), 0);
            ASSERT_EQ(symlink(bytes(tree.outside).constData(), a.constData()), 0);
        }
    };
    RVDirectoryDeepScanner scanner;
    scanner.setReadAheadThreads(GetParam());
    scanner.setDelegate(&recorder);
    scanner.scan(tree.root);
    for (const QString &path : recorder.paths)
        EXPECT_FALSE(path.contains(QLatin1String("stolen"))) << path.toStdString();
    // The swap must not cost the rest of the tree: the unrelated folder c/ is still delivered.
    EXPECT_TRUE(recorder.paths.contains(tree.root + QStringLiteral("/c/f4")));
}

TEST_P(DeepScan, NamesThatAreNotUtf8AreDeliveredWithTheirBytes)
{
    TestSupport::TemporaryFolder folder;
    // Neither name is valid UTF-8, so an ordinary conversion to QString would replace the odd
    // bytes and the real name could not be recovered.
    const QByteArray bad = "bad\xff\xfe name";
    const QByteArray badFolder = "dir\xc0\xaf"; // an overlong "/"
    const int fd = open(bytes(folder.path()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Created from raw bytes with openat(), because QFile takes a QString and would encode the
    // name itself.
    const int file = openat(fd, bad.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    close(file);
    ASSERT_EQ(mkdirat(fd, badFolder.constData(), 0755), 0);
    const int inside = openat(fd, (badFolder + "/in\xe9").constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(inside, 0);
    close(inside);
    close(fd);
    makeFile(folder.filePath(QStringLiteral("good-\u00e9t\u00e9")));

    Recorder recorder(folder.path());
    RVDirectoryDeepScanner scanner;
    scanner.setReadAheadThreads(GetParam());
    scanner.setDelegate(&recorder);
    scanner.scan(folder.path());
    // The folder's id is the checksum of its bytes (checked by the recorder for every folder).
    QList<QByteArray> found;
    // Turns each recorded path back into bytes, so the comparison shows that no byte was changed
    // or lost on the way through QString.
    for (const QString &path : recorder.sortedPaths())
        found.append(RVFileName::encode(path));
    EXPECT_EQ(found, (QList<QByteArray>{bad, badFolder + "/", badFolder + "/in\xe9", "good-\xc3\xa9t\xc3\xa9"}));
}

TEST_P(DeepScan, FoldersThatCannotBeListedAreReported)
{
    SampleTree tree;
    const QString locked = tree.root + QStringLiteral("/c");
    const QString searchOnly = tree.root + QStringLiteral("/a/b");
    ASSERT_EQ(chmod(bytes(locked).constData(), 0), 0);
    ASSERT_EQ(chmod(bytes(searchOnly).constData(), 0644), 0); // listable, entries cannot be examined
    // An ordinary account has to pass through the base folder to reach the tree at all.
    ASSERT_EQ(chmod(bytes(tree.base.path()).constData(), 0755), 0);

    // Under root the checks must be made by an ordinary account: drop to "nobody" in a child.
    int channel[2];
    // After fork() the child's recorder lives in the child's own memory, so its results come back
    // as text through this pipe.
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The exit code tells which step failed: 3 for giving up root's rights, 4 for an exception
    // from the scan, 5 for an incomplete write. _exit() skips destructors and exit handlers, so
    // the child neither removes the tree nor finishes the test run in place of the parent.
    if (child == 0) {
        close(channel[0]);
        // The user id goes last, because a process that has given up root may no longer change its
        // groups. If the test already runs as an ordinary user, the first condition is false and
        // nothing is changed.
        if (geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setgroups(0, nullptr) != 0 ||
                               setresuid(65534, 65534, 65534) != 0))
            _exit(3);
        Recorder recorder(tree.root);
        RVDirectoryDeepScanner scanner;
        scanner.setReadAheadThreads(GetParam());
        scanner.setDelegate(&recorder);
        try {
            scanner.scan(tree.root);
        } catch (...) {
            _exit(4);
        }
        QByteArray report;
        for (const auto &failure : recorder.failures)
            report += failure.first.toUtf8() + ' ' + QByteArray::number(failure.second) + '\n';
        // The report has one line per failure, a separator and the list of paths. With EACCES
        // being 13 on Linux, it can begin with "a/b 13" and "c 13", followed by "--".
        report += "--\n" + recorder.sortedPaths().join(QLatin1Char(',')).toUtf8();
        if (write(channel[1], report.constData(), size_t(report.size())) != report.size())
            _exit(5);
        _exit(0);
    }
    // The parent's copy of the write end has to be closed, or read() below would never see the end
    // of the data.
    close(channel[1]);
    QByteArray report;
    char buffer[4096];
    ssize_t got;
    // Reading comes before waitpid(), so a report larger than the pipe's buffer cannot leave both
    // processes waiting for each other.
    while ((got = read(channel[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, got);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // The rights are restored before the assertions, which may return early, so the temporary tree
    // can be removed in either case.
    chmod(bytes(locked).constData(), 0755);
    chmod(bytes(searchOnly).constData(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    const QList<QByteArray> parts = report.split('\n');
    ASSERT_GE(parts.size(), 3);
    // The two failures arrive in listing order, which is not fixed, so they are sorted before the
    // comparison.
    QList<QByteArray> failures = {parts[0], parts[1]};
    std::sort(failures.begin(), failures.end());
    EXPECT_EQ(failures, (QList<QByteArray>{"a/b " + QByteArray::number(EACCES), "c " + QByteArray::number(EACCES)}));
    // The list after the separator still contains a/b/ and c/, since their parents deliver them;
    // only f3 and f4 inside them are missing.
    EXPECT_EQ(parts[2], "--");
    // Everything readable is still delivered.
    EXPECT_EQ(parts.value(3), "a/,a/b/,a/f1,a/f2,a/link,c/,top");
}

namespace {

// Folders nested three deep (6 x 5 x 4, three files each, one with a comment and one still
// being copied), a folder with more entries than a reader holds, a subtree the delegate
// declines, links to folders, and empty folders.
struct VariedTree {
    TestSupport::TemporaryFolder base;
    QString root = base.filePath(QStringLiteral("root"));
    // Tells whether the comment could be stored, so that a test looks for it only then.
    bool xattrs = false;

    VariedTree()
    {
        makeFolder(root);
        for (int i = 0; i < 6; ++i) {
            const QString d = root + QStringLiteral("/d%1").arg(i);
            makeFolder(d);
            // The sizes run from 0 to 5 bytes here and, as n + k, again from 0 to 5 in the inner
            // folders, so items mixed up between folders can show in the recorded sizes.
            makeFile(d + QStringLiteral("/top"), QByteArray(i, 'x'));
            for (int j = 0; j < 5; ++j) {
                const QString e = d + QStringLiteral("/e%1").arg(j);
                makeFolder(e);
                for (int k = 0; k < 4; ++k) {
                    const QString f = e + QStringLiteral("/f%1").arg(k);
                    makeFolder(f);
                    for (int n = 0; n < 3; ++n)
                        makeFile(f + QStringLiteral("/file%1").arg(n), QByteArray(n + k, 'y'));
                }
            }
        }
        makeFolder(root + QStringLiteral("/d2/e3/f1/empty"));
        const QByteArray commented = bytes(root + QStringLiteral("/d4/e1/f2/file1"));
        xattrs = lsetxattr(commented.constData(), RVCommentXattrName, "noted", 5, 0) == 0;
        QByteArray busy(32, '\0');
        memcpy(busy.data(), "brok", 4);
        lsetxattr(bytes(root + QStringLiteral("/d3/e0/f0/file2")).constData(), RVFinderInfoXattrName, busy.constData(), 32, 0);
        const QString big = root + QStringLiteral("/d1/e2/big");
        makeFolder(big);
        for (int n = 0; n < 4200; ++n)
            makeFile(big + QStringLiteral("/b%1").arg(n));
        makeFolder(big + QStringLiteral("/inner"));
        makeFile(big + QStringLiteral("/inner/deep"));
        makeFolder(root + QStringLiteral("/skip"));
        makeFolder(root + QStringLiteral("/skip/below"));
        makeFile(root + QStringLiteral("/skip/below/hidden"));
        // Following this link would deliver the subtree of d1 a second time, and the next one
        // leads out of the tree altogether.
        EXPECT_EQ(symlink(bytes(root + QStringLiteral("/d1")).constData(), bytes(root + QStringLiteral("/d0/to-d1")).constData()), 0);
        EXPECT_EQ(symlink("/etc", bytes(root + QStringLiteral("/d5/e4/etc")).constData()), 0);
    }
};

// Everything the delegate was told, in the order it was told.
struct Told {
    // The files list holds one line of text per file item, so a difference in metadata shows up as
    // a readable string.
    QStringList paths, asked, files;
    std::vector<size_t> batches;
    QList<QPair<QString, int>> failures;
    bool operator==(const Told &) const = default;
};

// Performs one complete scan with the given number of reader threads and returns the record as
// plain values. With 0 threads it yields the reference that other runs are compared with; without
// a declined list, skip/ is walked too.
Told scanWithReaders(const QString &root, int threads, const QStringList &declined = {})
{
    Recorder recorder(root);
    recorder.declined = declined;
    RVDirectoryDeepScanner scanner;
    scanner.setReadAheadThreads(threads);
    scanner.setDelegate(&recorder);
    scanner.scan(root);
    EXPECT_TRUE(scanner.isStopped());
    // The third member, the list of files, starts empty and is filled below in delivery order.
    // Each line holds the name, size, octal mode, date and comment, so the line for top in d5
    // begins with "top 5".
    Told told{recorder.paths, recorder.asked, {}, recorder.batches, recorder.failures};
    for (const auto &item : recorder.fileItems)
        told.files.append(QStringLiteral("%1 %2 %3 %4 %5")
                              .arg(item->name())
                              .arg(item->size())
                              .arg(item->POSIXPermissions(), 0, 8)
                              .arg(item->lastModifiedDate(), 0, 'f', 6)
                              .arg(item->spotlightComments()));
    return told;
}

} // namespace

TEST(RVDirectoryDeepScanner, FoldersReadAheadAreToldAsTheWalkAloneTellsThem)
{
    VariedTree tree;
    const QStringList declined{tree.root + QStringLiteral("/skip")};
    const Told alone = scanWithReaders(tree.root, 0, declined);
    // 6 + 30 + 120 + 1 folders, 6 + 360 - 1 files, the large folder's 4200 + 2 and itself, 2 links, skip/.
    EXPECT_EQ(alone.paths.size(), 157 + 365 + 4203 + 2 + 1);
    EXPECT_FALSE(alone.paths.join(QLatin1Char(',')).contains(QLatin1String("hidden")));
    if (tree.xattrs) {
        EXPECT_EQ(alone.files.filter(QStringLiteral(" noted")).size(), 1);
    }
    // The timing of the readers varies between runs, so the comparison is repeated. The lists are
    // left unsorted here: reading ahead must not change the order of entries and questions or the
    // places where batches are cut.
    for (int round = 0; round < 5; ++round) {
        const Told ahead = scanWithReaders(tree.root, 3, declined);
        EXPECT_EQ(ahead.paths, alone.paths) << "round " << round;
        EXPECT_EQ(ahead.asked, alone.asked) << "round " << round;
        EXPECT_EQ(ahead.files, alone.files) << "round " << round;
        EXPECT_EQ(ahead.batches, alone.batches) << "round " << round;
        EXPECT_EQ(ahead.failures, alone.failures) << "round " << round;
    }
}

TEST(RVDirectoryDeepScanner, PausesAndAStopWithFoldersReadAhead)
{
    VariedTree tree;
    const Told alone = scanWithReaders(tree.root, 0);

    Recorder recorder(tree.root);
    RVDirectoryDeepScanner scanner;
    scanner.setReadAheadThreads(3);
    scanner.setDelegate(&recorder);
    int folders = 0, pauses = 0;
    recorder.onFolder = [&](RVDirectoryScanner *s) {
        // Without a declined list the tree has 161 folders: 157 small ones, big/, inner/, skip/
        // and below/. Asking at each seventh gives up to 161 / 7 = 23 pauses. The increment stands
        // first in the condition, so each folder is counted whatever pauseScan() returns.
        if (++folders % 7 == 0 && s->pauseScan())
            ++pauses;
    };
    scanner.scan(tree.root);
    int resumes = 0;
    while (scanner.isPaused()) {
        // A request that is still waiting would make resumeScan() return false, so it is cleared
        // before each resume.
        scanner.resetPending();
        ASSERT_TRUE(scanner.resumeScan());
        ASSERT_LT(++resumes, 1000);
    }
    EXPECT_GT(resumes, 10);
    // Sorted here, unlike the comparison without pauses: what has to hold is that no entry is lost
    // or doubled, not that the order stays the same.
    QStringList paths = recorder.paths, expected = alone.paths;
    paths.sort();
    expected.sort();
    EXPECT_EQ(paths, expected) << "every entry once, after " << resumes << " pauses";

    // A stop ends the scan at the next folder: nothing is asked after it.
    Recorder stopped(tree.root);
    stopped.onAsk = [&stopped](RVDirectoryScanner *s, const QString &) {
        // The current question is already in the list, so the stop is requested during the 40th,
        // and a final count of 40 shows that none followed.
        if (stopped.asked.size() == 40) {
            EXPECT_TRUE(s->stopScan());
        }
    };
    scanner.resetHasBeenInterrupted();
    scanner.setDelegate(&stopped);
    scanner.scan(tree.root);
    EXPECT_TRUE(scanner.isStopped());
    EXPECT_TRUE(scanner.hasBeenInterrupted());
    EXPECT_EQ(stopped.asked.size(), 40);
}

TEST(RVDirectoryDeepScanner, ReadersHaveTheRightsOfTheWalk)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "scanning for another account needs root";
    TestSupport::TemporaryFolder base;
    ASSERT_EQ(chmod(bytes(base.path()).constData(), 0755), 0);
    const QString root = base.filePath(QStringLiteral("root"));
    makeFolder(root);
    // Folders of root's that the account may not list, at the second and third level.
    for (int i = 0; i < 12; ++i) {
        const QString open = root + QStringLiteral("/open%1").arg(i);
        makeFolder(open);
        makeFile(open + QStringLiteral("/public"));
        makeFolder(open + QStringLiteral("/private"));
        makeFile(open + QStringLiteral("/private/secret"));
        // Mode 0700 shuts out everyone but the owner, root, so listing this folder under the lent
        // identity fails with EACCES.
        ASSERT_EQ(chmod(bytes(open + QStringLiteral("/private")).constData(), 0700), 0);
        makeFolder(open + QStringLiteral("/more"));
        makeFolder(open + QStringLiteral("/more/private"));
        makeFile(open + QStringLiteral("/more/private/secret"));
        ASSERT_EQ(chmod(bytes(open + QStringLiteral("/more/private")).constData(), 0700), 0);
    }
    Recorder recorder(root);
    RVDirectoryDeepScanner scanner;
    scanner.setReadAheadThreads(3);
    scanner.setDelegate(&recorder);
    {
        // The identity applies to the calling thread, so the reader threads have to take it over.
        // One that kept root's rights would list the private folders and deliver secret. The
        // enclosing block ends the loan before the checks and the removal of the tree.
        RVThreadFSIdentity::Lend nobody({65534, 65534, {65534}});
        ASSERT_TRUE(nobody.isValid());
        scanner.scan(root);
    }
    for (const QString &path : recorder.paths)
        EXPECT_FALSE(path.contains(QLatin1String("secret"))) << path.toStdString();
    // 12 open folders with two private ones each make 24, so each refusal is reported exactly
    // once, whichever thread met it.
    EXPECT_EQ(recorder.failures.size(), 24);
    for (const auto &failure : recorder.failures)
        EXPECT_EQ(failure.second, EACCES) << failure.first.toStdString();
    // One public file for each open folder: a refused neighbour must not cost any readable file.
    EXPECT_EQ(recorder.paths.filter(QLatin1String("public")).size(), 12);
}
