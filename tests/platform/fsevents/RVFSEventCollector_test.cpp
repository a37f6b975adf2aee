#include "platform/fsevents/RVFSEventCollector.h"
#include "platform/fsevents/RVFSChangeBits.h"
#include "platform/fsevents/RVOwnWriteFolders.h"
#include "platform/mounts/RVMountMonitor.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using TestSupport::TemporaryFolder;
using Mode = RVFSEventCollector::Mode;

namespace {

bool writeFile(const QString &path, const QByteArray &data = "x")
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

bool touch(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    return fd >= 0 && ::close(fd) == 0;
}

bool rename(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A file system of the test's own (root only): with fanotify the collector then hears this
// test's activity alone, not what the rest of the machine does meanwhile. Falls back to the
// temporary folder where mounting is refused.
class QuietVolume {
public:
    explicit QuietVolume(const TemporaryFolder &temp) : m_path(temp.filePath(QStringLiteral("quiet")))
    {
        QDir().mkpath(m_path);
        m_mounted = TestSupport::runningAsRoot()
                    && run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("ravlo-quiet"), m_path});
    }
    ~QuietVolume()
    {
        if (m_mounted)
            run(QStringLiteral("umount"), {QStringLiteral("-l"), m_path});
    }
    const QString &path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + QLatin1Char('/') + name; }
    bool isMounted() const { return m_mounted; }

private:
    QString m_path;
    bool m_mounted = false;
};

// Reads everything the kernel queued (events are queued by the time a call returns) and lets
// unpaired rename halves expire.
void drain(RVFSEventCollector &collector)
{
    for (int i = 0; i < 20; ++i)
        collector.processEvents(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    for (int i = 0; i < 5; ++i)
        collector.processEvents(0);
}

std::string modeName(const testing::TestParamInfo<Mode> &info)
{
    return info.param == Mode::Automatic ? "Fanotify" : "Inotify";
}

// A tree: root/{a/{b/f}, c/g}, and a folder outside the root.
class CollectorTest : public testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        if (GetParam() == Mode::Automatic && !TestSupport::runningAsRoot())
            GTEST_SKIP() << "fanotify needs root (CAP_SYS_ADMIN); the inotify cases cover this user";
        // The tree lies on a file system of the test's own where it can be mounted (as root):
        // fanotify then hears this test alone, and the floods below reach no other watcher of
        // the machine's disks.
        if (TestSupport::runningAsRoot()) {
            volume = std::make_unique<QuietVolume>(temp);
            ASSERT_TRUE(volume->isMounted()) << "cannot mount a file system of its own";
        }
        const QString base = volume ? volume->path() : temp.path();
        root = base + QStringLiteral("/root");
        outside = base + QStringLiteral("/outside");
        ASSERT_TRUE(QDir().mkpath(p("a/b")) && QDir().mkpath(p("c")) && QDir().mkpath(outside));
        ASSERT_TRUE(writeFile(p("a/b/f")) && writeFile(p("c/g")));
        collector = std::make_unique<RVFSEventCollector>(GetParam());
        collector->setMutesFoldersOutsideRoots(true);
        collector->setRoots({root});
        if (GetParam() == Mode::Automatic)
            ASSERT_TRUE(collector->isServedByFanotify(root)) << "the test volume refuses fanotify";
        drain(*collector);
        collector->takeChanges();
    }

    QString p(const QString &relative) const { return relative.isEmpty() ? root : root + QLatin1Char('/') + relative; }

    QStringList pass()
    {
        drain(*collector);
        return collector->takeChangedFolders();
    }

    TemporaryFolder temp;
    std::unique_ptr<QuietVolume> volume;
    QString root, outside;
    std::unique_ptr<RVFSEventCollector> collector;
};

} // namespace

TEST_P(CollectorTest, EachChangedParentOncePerPass)
{
    struct Case {
        const char *what;
        std::function<bool()> act;
        QStringList expected;   // relative to the root; exactly these
    };
    const QString out = outside;
    const std::vector<Case> cases = {
        {"create a file", [&] { return writeFile(p("a/x")); }, {"a"}},
        {"modify a file many times", [&] { bool ok = true; for (int i = 0; i < 50; ++i) ok = ok && writeFile(p("a/b/f"), QByteArray::number(i)); return ok; }, {"a/b"}},
        {"change a file's mode", [&] { return chmod(QFile::encodeName(p("c/g")).constData(), 0600) == 0; }, {"c"}},
        {"delete a file", [&] { return QFile::remove(p("c/g")); }, {"c"}},
        {"rename a file across folders", [&] { return rename(p("a/x"), p("c/y")); }, {"a", "c"}},
        {"save by rename over the old file", [&] { return writeFile(p("c/.y.swp"), "new") && rename(p("c/.y.swp"), p("c/y")); }, {"c"}},
        {"changes in two folders, each many times", [&] { bool ok = true; for (int i = 0; i < 20; ++i) ok = ok && writeFile(p("c/y"), "1") && writeFile(p("a/b/f"), "2"); return ok; }, {"c", "a/b"}},
        {"change outside the root", [&] { return writeFile(out + QStringLiteral("/z")); }, {}},
        {"rename a folder", [&] { return rename(p("a"), p("e")); }, {""}},
        {"create in the renamed folder", [&] { return writeFile(p("e/b/new")); }, {"e/b"}},
        {"move a folder out", [&] { return rename(p("e"), out + QStringLiteral("/e")); }, {""}},
        {"create in the folder moved out", [&] { return writeFile(out + QStringLiteral("/e/b/later")); }, {}},
        {"remove an empty folder", [&] { return QDir().mkpath(p("c/empty")) && pass().size() >= 0 && QDir().rmdir(p("c/empty")); }, {"c"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.act());
        QStringList expected;
        for (const QString &rel : c.expected)
            expected.append(p(rel));
        QStringList got = pass();
        EXPECT_EQ(QSet<QString>(got.begin(), got.end()).size(), got.size()) << got.join(QLatin1Char(' ')).toStdString();
        got.sort();
        expected.sort();
        EXPECT_EQ(got, expected);
    }
}

TEST_P(CollectorTest, NewAndMovedInFoldersAreWatched)
{
    // A folder made with content at once, and one moved in from outside with sub-folders.
    ASSERT_TRUE(QDir().mkpath(p("new/deep")));
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/m/n")));
    ASSERT_TRUE(rename(outside + QStringLiteral("/m"), p("m")));
    const QStringList first = pass();
    EXPECT_TRUE(first.contains(root));
    EXPECT_FALSE(first.contains(outside));
    ASSERT_TRUE(writeFile(p("new/deep/f")) && writeFile(p("m/n/f")));
    QStringList got = pass();
    got.sort();
    EXPECT_EQ(got, QStringList({p("m/n"), p("new/deep")}));
}

TEST_P(CollectorTest, BurstInOneFolderGivesOneEntry)
{
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(touch(p("c/f%1").arg(i)));
        // Drain now and then so the queue never overflows.
        if (i % 2000 == 0)
            drain(*collector);
    }
    const auto changes = (drain(*collector), collector->takeChanges());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].folder, p("c"));
    EXPECT_TRUE(changes[0].events & RVFSChangeBits::FileCreated);
    EXPECT_FALSE(collector->droppedEvents());
}

TEST_P(CollectorTest, OverflowSetsTheDroppedFlag)
{
    int told = 0;
    collector->setDroppedEventsHandler([&] { ++told; });
    // Nothing reads while more events are queued than the kernel keeps (16384 by default).
    for (int i = 0; i < 20000; ++i)
        ASSERT_TRUE(touch(p("c/o%1").arg(i)));
    drain(*collector);
    EXPECT_TRUE(collector->droppedEvents());
    EXPECT_GE(told, 1);
    collector->resetDroppedEvents();
    EXPECT_FALSE(collector->droppedEvents());
}

TEST_P(CollectorTest, IgnoredFoldersAndRootChanges)
{
    collector->setIgnoredFolders({p("c")});
    ASSERT_TRUE(QDir().mkpath(p("c/state")));
    ASSERT_TRUE(writeFile(p("c/db")) && writeFile(p("c/state/log")) && writeFile(p("a/x")));
    EXPECT_EQ(pass(), QStringList({p("a")}));

    // A root taken away is no longer reported; a new one is.
    collector->setIgnoredFolders({});
    collector->setRoots({p("c")});
    ASSERT_TRUE(writeFile(p("a/y")) && writeFile(p("c/state/z")));
    EXPECT_EQ(pass(), QStringList({p("c/state")}));
}

TEST_P(CollectorTest, ActivityOutsideTheRootsStopsAtTheSource)
{
    // Busy folders elsewhere on the same file system: nothing reported, and with fanotify the
    // kernel is told to stop sending their events after the first one of each.
    for (int d = 0; d < 20; ++d) {
        const QString folder = outside + QStringLiteral("/busy%1").arg(d);
        ASSERT_TRUE(QDir().mkpath(folder));
        for (int f = 0; f < 20; ++f)
            ASSERT_TRUE(writeFile(folder + QStringLiteral("/f%1").arg(f)));
    }
    EXPECT_EQ(pass(), QStringList());
    if (GetParam() == Mode::Automatic) {
        EXPECT_GE(collector->outsideFolderCount(), 20);
        EXPECT_GE(collector->ignoreMarkCount(), 20) << "the kernel refused ignore marks";
    }

    // A volume mounted and unmounted elsewhere (another program's, a container's) leaves what
    // was found outside and the kernel's marks as they were.
    if (GetParam() == Mode::Automatic) {
        const int found = collector->outsideFolderCount();
        const int marks = collector->ignoreMarkCount();
        const QString elsewhere = outside + QStringLiteral("/elsewhere");
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        pass();
        // Observers are told in the order they came: once this one has heard of the volume,
        // the collector has too.
        std::atomic<int> heard{0};
        const auto token = RVMountMonitor::sharedInstance().addObserver([&](const RVMountEvent &event) {
            if (event.volume.mountPoint == elsewhere)
                ++heard;
        });
        const auto waitHeard = [&](int count) { return TestSupport::waitUntil([&] { return heard.load() >= count; }); };
        ASSERT_TRUE(run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("ravlo-elsewhere"), elsewhere}));
        const bool mounted = waitHeard(1);
        run(QStringLiteral("umount"), {elsewhere});
        const bool unmounted = waitHeard(2);
        RVMountMonitor::sharedInstance().removeObserver(token);
        ASSERT_TRUE(mounted && unmounted) << "the mount monitor never told of the volume";
        EXPECT_EQ(collector->outsideFolderCount(), found);
        EXPECT_EQ(collector->ignoreMarkCount(), marks);
        EXPECT_EQ(pass(), QStringList());
    }

    // A folder found outside and moved in is watched again at once, its sub-folders too.
    ASSERT_TRUE(rename(outside + QStringLiteral("/busy3"), p("busy3")));
    ASSERT_TRUE(rename(outside + QStringLiteral("/busy4"), outside + QStringLiteral("/busy5/busy4")));
    ASSERT_TRUE(rename(outside + QStringLiteral("/busy5"), p("c/busy5")));
    pass(); // the moves themselves
    ASSERT_TRUE(writeFile(p("busy3/f0"), "again") && writeFile(p("c/busy5/busy4/new")));
    QStringList got = pass();
    got.sort();
    EXPECT_EQ(got, QStringList({p("busy3"), p("c/busy5/busy4")}));

    // A folder outside that becomes a root.
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/busy6/f1"), "more"));
    EXPECT_EQ(pass(), QStringList());
    collector->setRoots({root, outside + QStringLiteral("/busy6")});
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/busy6/f2")));
    EXPECT_EQ(pass(), QStringList({outside + QStringLiteral("/busy6")}));
}

TEST_P(CollectorTest, VolumeMountedInsideARoot)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "mounting needs root";
    const QString mountPoint = p("a/mnt");
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    pass();
    if (!run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("ravlo-watch"), mountPoint}))
        GTEST_SKIP() << "mounting is not permitted here";
    // The mount monitor tells the collector on its own thread.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return pass().contains(mountPoint); }));
    ASSERT_TRUE(QDir().mkpath(mountPoint + QStringLiteral("/sub")));
    pass();
    ASSERT_TRUE(writeFile(mountPoint + QStringLiteral("/sub/f")));
    EXPECT_EQ(pass(), QStringList({mountPoint + QStringLiteral("/sub")}));
    EXPECT_TRUE(run(QStringLiteral("umount"), {mountPoint}));
}

TEST(RVFSEventCollector, FileSystemsRefusingFanotifyAreWatchedWithInotify)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "fanotify and mounting need root";
    TemporaryFolder temp;
    const QString ram = temp.filePath(QStringLiteral("ram"));
    const QString disk = temp.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(ram) && QDir().mkpath(disk));
    // ramfs has no file handles, so no whole-filesystem marks.
    if (!run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("ramfs"), QStringLiteral("ravlo-ram"), ram}))
        GTEST_SKIP() << "mounting is not permitted here";
    ASSERT_TRUE(QDir().mkpath(ram + QStringLiteral("/sub")));
    {
        RVFSEventCollector collector;
        collector.setRoots({ram, disk});
        EXPECT_FALSE(collector.isServedByFanotify(ram));
        EXPECT_TRUE(collector.isServedByFanotify(disk));
        ASSERT_TRUE(QDir().mkpath(ram + QStringLiteral("/sub/new")));
        drain(collector);
        collector.takeChanges();
        ASSERT_TRUE(writeFile(ram + QStringLiteral("/sub/new/f")) && writeFile(disk + QStringLiteral("/g")));
        drain(collector);
        QStringList got = collector.takeChangedFolders();
        got.sort();
        EXPECT_EQ(got, QStringList({disk, ram + QStringLiteral("/sub/new")}));
    }
    EXPECT_TRUE(run(QStringLiteral("umount"), {ram}));
}

INSTANTIATE_TEST_SUITE_P(Sources, CollectorTest, testing::Values(Mode::Automatic, Mode::InotifyOnly), modeName);

// The folders the process writes in itself (a destination's) are filtered by the kernel from
// the moment they are opened, as the daemon's collector runs (without muting other folders):
// only where they lie outside every root, and no longer once one of them is moved into a root.
TEST(RVFSEventCollector, FoldersTheProcessWritesInOutsideTheRootsAreFilteredByTheKernel)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "fanotify needs root (CAP_SYS_ADMIN)";
    TemporaryFolder temp;
    const QString root = temp.filePath(QStringLiteral("root"));
    const QString destination = temp.filePath(QStringLiteral("destination"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/a")) && QDir().mkpath(destination + QStringLiteral("/plan")));
    RVFSEventCollector collector(Mode::Automatic);
    collector.setRoots({root});
    ASSERT_TRUE(collector.isServedByFanotify(root)) << "the temporary folder's file system refuses fanotify";
    drain(collector);
    collector.takeChanges();
    const auto opened = [](const QString &folder) {
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        RVOwnWriteFolders::folderOpened(fd);
        ::close(fd);
    };

    opened(destination + QStringLiteral("/plan"));
    EXPECT_EQ(collector.ignoreMarkCount(), 1);
    // A folder inside a root stays watched, whoever writes in it.
    opened(root + QStringLiteral("/a"));
    EXPECT_EQ(collector.ignoreMarkCount(), 1);
    ASSERT_TRUE(writeFile(destination + QStringLiteral("/plan/copy")) && writeFile(root + QStringLiteral("/a/x")));
    drain(collector);
    EXPECT_EQ(collector.takeChangedFolders(), QStringList({root + QStringLiteral("/a")}));

    // Moved into a root, the folder is watched again: its mark is gone.
    ASSERT_TRUE(rename(destination + QStringLiteral("/plan"), root + QStringLiteral("/plan")));
    drain(collector);
    collector.takeChanges();
    EXPECT_EQ(collector.ignoreMarkCount(), 0);
    ASSERT_TRUE(writeFile(root + QStringLiteral("/plan/later")));
    drain(collector);
    EXPECT_EQ(collector.takeChangedFolders(), QStringList({root + QStringLiteral("/plan")}));
}

// The daemon's own state (a catalog's log written at every commit) lies in ignored folders:
// after the first of their events is taken the kernel stops reporting them, folder by folder,
// while the roots' changes still come.
TEST(RVFSEventCollector, IgnoredFoldersAreFilteredByTheKernelOnceSeen)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "fanotify needs root (CAP_SYS_ADMIN)";
    // The events recorded are counted: on a file system of the test's own, so that what the
    // rest of the machine writes meanwhile is not.
    TemporaryFolder temp;
    QuietVolume volume(temp);
    if (!volume.isMounted())
        GTEST_SKIP() << "needs to mount a file system of its own (the rest of the machine would be counted too)";
    const QString root = volume.filePath(QStringLiteral("root"));
    const QString state = volume.filePath(QStringLiteral("state"));
    const QString catalogs = state + QStringLiteral("/DB/Catalogs");
    ASSERT_TRUE(QDir().mkpath(root) && QDir().mkpath(catalogs));
    RVFSEventCollector collector(Mode::Automatic);
    collector.setIgnoredFolders({state});
    collector.setRoots({root});
    ASSERT_TRUE(collector.isServedByFanotify(root)) << "the test volume refuses fanotify";
    drain(collector);
    collector.takeChanges();

    const QString later = catalogs + QStringLiteral("/later");
    const auto writeAll = [&](int round) {
        for (const QString &folder : {state, state + QStringLiteral("/DB"), catalogs, later})
            if (QDir(folder).exists() && !writeFile(folder + QStringLiteral("/f%1").arg(round)))
                return false;
        return true;
    };
    ASSERT_TRUE(writeAll(0));
    drain(collector);
    EXPECT_TRUE(collector.takeChangedFolders().isEmpty());
    EXPECT_EQ(collector.ignoreMarkCount(), 3) << "the kernel refused ignore marks";
    // A folder made later is marked at its own first event.
    ASSERT_TRUE(QDir().mkpath(later) && writeAll(1));
    drain(collector);
    EXPECT_TRUE(collector.takeChangedFolders().isEmpty());
    EXPECT_EQ(collector.ignoreMarkCount(), 4);

    const uint64_t before = collector.recordedEvents();
    for (int round = 2; round <= 6; ++round)
        ASSERT_TRUE(writeAll(round));
    drain(collector);
    EXPECT_TRUE(collector.takeChangedFolders().isEmpty());
    EXPECT_EQ(collector.recordedEvents(), before) << "the kernel still reports the ignored folders";

    ASSERT_TRUE(writeFile(root + QStringLiteral("/x")) && writeAll(7));
    drain(collector);
    EXPECT_EQ(collector.takeChangedFolders(), QStringList({root}));
}

TEST(RVFSEventCollector, ReaderThreadDeliversChanges)
{
    TemporaryFolder temp;
    RVFSEventCollector collector;
    collector.setRoots({temp.path()});
    collector.start();
    ASSERT_TRUE(writeFile(temp.filePath(QStringLiteral("f"))));
    QStringList got;
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        got = collector.takeChangedFolders();
        return !got.isEmpty();
    }));
    EXPECT_EQ(got, QStringList({temp.path()}));
    collector.stop();
}

TEST(RVFSEventCollector, FoldersRemovedElsewhereBeforeTheirEventsAreReadWakeNobody)
{
    // What build tools do in /tmp all day: a folder made, filled and removed again before its
    // events are read. Those events can no longer be traced to a folder and concern no root.
    TemporaryFolder temp;
    QuietVolume volume(temp);
    if (!volume.isMounted())
        GTEST_SKIP() << "needs root to mount a file system of its own (the rest of the machine would be heard too)";
    const QString root = volume.filePath(QStringLiteral("root"));
    const QString outside = volume.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/c")) && QDir().mkpath(outside));
    RVFSEventCollector collector;
    collector.setMutesFoldersOutsideRoots(true);
    collector.setRoots({root});
    ASSERT_TRUE(collector.isServedByFanotify(root)) << "the test volume refuses fanotify";
    drain(collector);
    collector.takeChanges();
    std::atomic<int> told{0};
    collector.setChangeHandler([&told] { ++told; });
    for (int d = 0; d < 5; ++d) {
        const QString folder = outside + QStringLiteral("/scratch%1").arg(d);
        ASSERT_TRUE(QDir().mkpath(folder));
        for (int f = 0; f < 10; ++f)
            ASSERT_TRUE(writeFile(folder + QStringLiteral("/f%1").arg(f)));
        ASSERT_TRUE(QDir(folder).removeRecursively());
    }
    drain(collector);
    EXPECT_EQ(collector.takeChangedFolders(), QStringList());
    EXPECT_EQ(told.load(), 0) << "events of removed folders outside the roots woke the taker";
    ASSERT_TRUE(writeFile(root + QStringLiteral("/c/h")));
    drain(collector);
    EXPECT_EQ(collector.takeChangedFolders(), QStringList({root + QStringLiteral("/c")}));
    EXPECT_GE(told.load(), 1);
}

TEST(RVFSEventCollector, ChangeHandlerTellsOfEveryReadThatBroughtChanges)
{
    TemporaryFolder temp;
    QuietVolume volume(temp);
    const QString root = volume.filePath(QStringLiteral("root"));
    const QString elsewhere = volume.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(root) && QDir().mkpath(elsewhere));
    RVFSEventCollector collector;
    collector.setMutesFoldersOutsideRoots(true);
    std::atomic<int> told{0};
    collector.setChangeHandler([&told] { ++told; });
    collector.setRoots({root});
    collector.start();
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(writeFile(elsewhere + QStringLiteral("/f%1").arg(i)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(told.load(), 0) << "changes outside the roots woke the taker";
    ASSERT_TRUE(writeFile(root + QStringLiteral("/f")));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return told.load() >= 1; }));
    collector.stop();
    EXPECT_EQ(collector.takeChangedFolders(), QStringList({root}));
}
