#include "kit/FSWatcher/RVFSWatcherPlanRoots.h"
#include "kit/FSWatcher/RVFSWatcherPlugin.h"
#include "platform/bundles/RVBundle.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <thread>

#include <sys/stat.h>

using TestSupport::TemporaryFolder;

namespace {

bool copyTree(const QString &from, const QString &to)
{
    const QFileInfo info(from);
    if (info.isDir()) {
        if (!QDir().mkpath(to) || chmod(QFile::encodeName(to).constData(), 0755) != 0)
            return false;
        for (const QString &name : QDir(from).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            if (!copyTree(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
                return false;
        return true;
    }
    return QFile::copy(from, to) && chmod(QFile::encodeName(to).constData(), info.isExecutable() ? 0755 : 0644) == 0;
}

bool writeFile(const QString &path, const QByteArray &data = "x")
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A new watcher made the way the daemon makes it: the bundle from the plug-in folder, an
// object of its principal class.
std::shared_ptr<RVFSWatcherPlugin> loadWatcher()
{
    static TemporaryFolder *temp = TemporaryFolder::forTheWholeRun();
    static std::shared_ptr<RVBundle> bundle = [] {
        const QString path = temp->filePath(QStringLiteral("FSDeviceWatcher.bundle"));
        EXPECT_TRUE(copyTree(QStringLiteral(BUILT_FSPLUGINS_DIR "/FSDeviceWatcher.bundle"), path));
        return RVBundle::bundleWithPath(path);
    }();
    if (!bundle || !bundle->load())
        return nullptr;
    const RVPrincipalClass *cls = bundle->principalClass();
    if (!cls || qstrcmp(cls->className, "RVFSDeviceWatcher") != 0)
        return nullptr;
    return std::shared_ptr<RVFSWatcherPlugin>(RVMakePrincipalInstance<RVFSWatcherPlugin>(cls, "RVFSWatcherPlugin"));
}

// The daemon's filter: every event, path "/", both matching modes recursive.
std::shared_ptr<RVFSEventFilter> daemonFilter()
{
    auto filter = RVFSEventFilter::filter();
    filter->setPath(QStringLiteral("/"));
    return filter;
}

// Passes of the daemon's watcher thread until `folder` came (or 20 s passed): the folders they
// brought. Events come in the order of the changes, so every change made before the last one
// in `folder` is among them.
QStringList passesUntilSeen(RVFSWatcherPlugin &watcher, const QString &folder)
{
    QStringList seen;
    for (int i = 0; i < 1000 && !seen.contains(folder); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seen += watcher.allChangedPaths(true);
    }
    return seen;
}

class FSDeviceWatcherTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The daemon's own folders lie inside the watched tree.
        qputenv("RAVLO_ROOT", QFile::encodeName(temp.path()));
        watcher = loadWatcher();
        ASSERT_TRUE(watcher);
        roots = dynamic_cast<RVFSWatcherPlanRoots *>(watcher.get());
        ASSERT_TRUE(roots);
        ASSERT_TRUE(watcher->supportsExactMatching());
        ASSERT_TRUE(QDir().mkpath(temp.filePath(QStringLiteral("docs/a"))) && QDir().mkpath(temp.filePath(QStringLiteral("docs/b"))));
    }
    void TearDown() override { qunsetenv("RAVLO_ROOT"); }

    // The watched tree lies on a file system of the test's own where it can be mounted (as
    // root): the watcher's file-system-wide mark then hears no other process's writes.
    class WatchedTree {
    public:
        QString path() const { return m_volume.mounted() ? m_volume.path() : m_folder.path(); }
        QString filePath(const QString &name) const { return path() + QLatin1Char('/') + name; }

    private:
        TemporaryFolder m_folder;
        ScratchVolume m_volume{ScratchVolume::Kind::Tmpfs, 16 * 1024};
    };
    WatchedTree temp;
    std::shared_ptr<RVFSWatcherPlugin> watcher;
    RVFSWatcherPlanRoots *roots = nullptr;
};

} // namespace

TEST_F(FSDeviceWatcherTest, DeliversEachChangedFolderOncePerPass)
{
    // Once the last folder written in is reported, every change before it is.
    const QString last = temp.filePath(QStringLiteral("docs/last"));
    ASSERT_TRUE(QDir().mkpath(last));
    watcher->monitorChange(daemonFilter());
    roots->setPlanRoots({temp.filePath(QStringLiteral("docs"))});
    EXPECT_EQ(roots->planRoots(), QStringList({temp.filePath(QStringLiteral("docs"))}));
    watcher->connect();
    EXPECT_TRUE(watcher->allChangedPaths(true).isEmpty());

    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(writeFile(temp.filePath(QStringLiteral("docs/a/f%1").arg(i % 3))) && writeFile(temp.filePath(QStringLiteral("docs/b/g"))));
    ASSERT_TRUE(writeFile(temp.filePath(QStringLiteral("elsewhere"))));   // outside the plan roots
    ASSERT_TRUE(writeFile(last + QStringLiteral("/f")));
    // Not cleared: the same folders again, then cleared.
    QStringList first;
    for (int i = 0; i < 1000 && !first.contains(last); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        first = watcher->allChangedPaths(false);
    }
    QStringList again = watcher->allChangedPaths(true);
    EXPECT_EQ(first, again);
    first.sort();
    EXPECT_EQ(first, QStringList({temp.filePath(QStringLiteral("docs/a")), temp.filePath(QStringLiteral("docs/b")), last}));
    EXPECT_TRUE(watcher->allChangedPaths(true).isEmpty());

    // nextChange hands the folders out one by one.
    ASSERT_TRUE(writeFile(temp.filePath(QStringLiteral("docs/b/h"))));
    std::shared_ptr<RVFSChange> change;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return (change = watcher->nextChange()) != nullptr; }));
    EXPECT_EQ(change->path(), temp.filePath(QStringLiteral("docs/b")));
    EXPECT_TRUE(change->event() & RVFSEvent_FileCreated);
    EXPECT_FALSE(watcher->droppedEvents());
}

TEST_F(FSDeviceWatcherTest, IgnoresTheDaemonsOwnFolders)
{
    watcher->monitorChange(daemonFilter());
    roots->setPlanRoots({temp.path()});
    watcher->connect();
    for (const char *folder : {"var/lib/ravlo/DB", "var/log/ravlo", "etc/ravlo"}) {
        ASSERT_TRUE(QDir().mkpath(temp.filePath(QString::fromLatin1(folder))));
        ASSERT_TRUE(writeFile(temp.filePath(QString::fromLatin1(folder) + QStringLiteral("/file"))));
    }
    // The folders made on the way are reported: drained up to a change made after them.
    ASSERT_TRUE(writeFile(temp.filePath(QStringLiteral("docs/b/mark"))));
    ASSERT_TRUE(passesUntilSeen(*watcher, temp.filePath(QStringLiteral("docs/b"))).contains(temp.filePath(QStringLiteral("docs/b"))));
    for (const char *folder : {"var/lib/ravlo/DB", "var/log/ravlo", "etc/ravlo"})
        ASSERT_TRUE(writeFile(temp.filePath(QString::fromLatin1(folder) + QStringLiteral("/file")), "more"));
    ASSERT_TRUE(writeFile(temp.filePath(QStringLiteral("docs/a/f"))));
    EXPECT_EQ(passesUntilSeen(*watcher, temp.filePath(QStringLiteral("docs/a"))), QStringList({temp.filePath(QStringLiteral("docs/a"))}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(watcher->allChangedPaths(true).isEmpty());
}

TEST_F(FSDeviceWatcherTest, AppliesTheFilters)
{
    // Only file creations below docs/b.
    auto filter = RVFSEventFilter::filter();
    filter->setEvents(RVFSEvent_FileCreated);
    filter->setPath(temp.filePath(QStringLiteral("docs/b")));
    watcher->monitorChange(filter);
    ASSERT_TRUE(writeFile(temp.filePath(QStringLiteral("docs/b/old"))));
    roots->setPlanRoots({temp.filePath(QStringLiteral("docs"))});
    watcher->connect();

    ASSERT_TRUE(writeFile(temp.filePath(QStringLiteral("docs/b/old")), "changed"));   // content only
    ASSERT_TRUE(writeFile(temp.filePath(QStringLiteral("docs/a/new"))));              // another folder
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(watcher->allChangedPaths(true).isEmpty());
    ASSERT_TRUE(writeFile(temp.filePath(QStringLiteral("docs/b/new"))));
    EXPECT_EQ(passesUntilSeen(*watcher, temp.filePath(QStringLiteral("docs/b"))), QStringList({temp.filePath(QStringLiteral("docs/b"))}));

    // Without any filter nothing is reported.
    watcher->removeMonitoredChange(filter->id());
    ASSERT_TRUE(writeFile(temp.filePath(QStringLiteral("docs/b/newer"))));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(watcher->allChangedPaths(true).isEmpty());
}
