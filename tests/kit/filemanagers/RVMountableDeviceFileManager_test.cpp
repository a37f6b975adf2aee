#include "kit/devices/RVMountableDevice.h"
#include "kit/filemanagers/RVMountableDeviceFileManager.h"
#include "kit/info/RVDiskSpaceInfo.h"
#include "kit/info/RVException.h"
#include "platform/fsevents/RVOwnWriteFolders.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/DaemonSession.h"
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

using TestSupport::TemporaryFolder;

namespace {

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

struct Owner {
    uid_t uid = 0;
    gid_t gid = 0;
};

Owner ownerOf(const QString &path)
{
    struct stat st {};
    lstat(QFile::encodeName(path).constData(), &st);
    return {st.st_uid, st.st_gid};
}

QStringList entries(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Encrypts by position, as the daemon's stream cipher would, and can stop the copy.
class XorDelegate : public RVCopyCallbacks {
public:
    int32_t copyProgress(uint64_t bytes, uint64_t total) override
    {
        lastBytes = bytes;
        lastTotal = total;
        return stopAt && ++calls >= stopAt ? -1 : 0;
    }
    void preWrite(const void *buffer, uint32_t inSize, const void **outBufferPtr, uint32_t *outSizePtr) override
    {
        block = QByteArray(static_cast<const char *>(buffer), inSize);
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char(block[i] ^ char(position++ * 13 + 1));
        *outBufferPtr = block.constData();
        *outSizePtr = inSize;
    }
    int stopAt = 0;
    int calls = 0;
    uint64_t position = 0;
    uint64_t lastBytes = 0;
    uint64_t lastTotal = 0;
    QByteArray block;
};

// A destination: the chosen folder "dest" with the plan folder "Ravlo/Plan" below it.
struct Destination {
    explicit Destination(const QString &base = QString())
        : root((base.isEmpty() ? folder.path() : base) + QStringLiteral("/dest"))
    {
        QDir().mkpath(root);
        manager.setRootPath(root);
        manager.setDeviceRootPath(QStringLiteral("Ravlo/Plan"));
        manager.setMountPath(base.isEmpty() ? QStringLiteral("/") : base);
    }
    QString plan(const QString &relative = QString()) const
    {
        return root + QStringLiteral("/Ravlo/Plan") + (relative.isEmpty() ? QString() : QLatin1Char('/') + relative);
    }
    TemporaryFolder folder;
    QString root;
    RVMountableDeviceFileManager manager;
};

template <typename F>
RVException expectRaise(F &&f)
{
    try {
        f();
    } catch (const RVException &e) {
        return e;
    }
    ADD_FAILURE() << "no exception";
    return RVException(QStringLiteral("none"));
}

QString messageOf(const RVException &e)
{
    return e.errorInfo() ? e.errorInfo()->message() : QString();
}

} // namespace

TEST(RVMountableDeviceFileManager, CreatesFoldersAndFilesBelowTheDeviceRoot)
{
    Destination d;
    ASSERT_TRUE(d.manager.createRecursiveDirectoryAtPath(QStringLiteral("/")));
    EXPECT_TRUE(QFileInfo(d.plan()).isDir());
    ASSERT_TRUE(d.manager.createRecursiveDirectoryAtPath(QStringLiteral("a/b")));
    EXPECT_TRUE(d.manager.existsDirectory(QStringLiteral("/a/b")));
    EXPECT_TRUE(d.manager.existsDirectory(QStringLiteral("a/b/")));

    // With or without a leading "/", the same item; the content is replaced as a whole.
    ASSERT_TRUE(d.manager.createFile(QStringLiteral("/a/list"), "first version"));
    ASSERT_TRUE(d.manager.createFile(QStringLiteral("a/list"), "second"));
    EXPECT_EQ(d.manager.contentOfFile(QStringLiteral("a/list")), std::optional<QByteArray>("second"));
    EXPECT_TRUE(d.manager.existsFile(QStringLiteral("/a/list")));
    EXPECT_FALSE(d.manager.existsDirectory(QStringLiteral("/a/list")));
    ASSERT_TRUE(d.manager.createFile(QStringLiteral("a/with:colon"), ""));
    EXPECT_TRUE(QFileInfo::exists(d.plan(QStringLiteral("a/with:colon"))));
    EXPECT_EQ(d.manager.contentOfFile(QStringLiteral("a/with:colon")), std::optional<QByteArray>(QByteArray("")));
    EXPECT_EQ(entries(d.plan(QStringLiteral("a"))), (QStringList{QStringLiteral("b"), QStringLiteral("list"), QStringLiteral("with:colon")}));
    EXPECT_FALSE(d.manager.contentOfFile(QStringLiteral("a/missing")).has_value());

    // A plain file where a folder is needed.
    EXPECT_FALSE(d.manager.createRecursiveDirectoryAtPath(QStringLiteral("a/list")));
    EXPECT_FALSE(d.manager.createRecursiveDirectoryAtPath(QStringLiteral("a/list/c")));
    EXPECT_FALSE(d.manager.createDirectoryAtPath(QStringLiteral("a/list")));
    EXPECT_TRUE(d.manager.createDirectoryAtPath(QStringLiteral("a/b")));
    EXPECT_FALSE(d.manager.createDirectoryAtPath(QStringLiteral("x/y")));
    EXPECT_FALSE(d.manager.createRecursiveDirectoryAtPath(QStringLiteral("../escape")));
    EXPECT_FALSE(QFileInfo::exists(d.root + QStringLiteral("/Ravlo/escape")));
}

TEST(RVMountableDeviceFileManager, ListsRenamesAndRemoves)
{
    Destination d;
    ASSERT_TRUE(d.manager.createRecursiveDirectoryAtPath(QStringLiteral("f/sub")));
    writeFile(d.plan(QStringLiteral("f/one")), "1");
    ASSERT_EQ(symlink("one", QFile::encodeName(d.plan(QStringLiteral("f/link"))).constData()), 0);
    QStringList files, folders;
    d.manager.itemsAtPath(QStringLiteral("f"), files, folders);
    files.sort();
    EXPECT_EQ(files, (QStringList{QStringLiteral("link"), QStringLiteral("one")}));
    EXPECT_EQ(folders, QStringList{QStringLiteral("sub")});
    EXPECT_EQ(d.manager.directoriesAtPath(QStringLiteral("/f")), QStringList{QStringLiteral("sub")});
    EXPECT_TRUE(d.manager.filesAtPath(QStringLiteral("missing")).isEmpty());

    EXPECT_TRUE(d.manager.renameFile(QStringLiteral("f/one"), QStringLiteral("one")));
    EXPECT_TRUE(d.manager.renameFile(QStringLiteral("f/one"), QStringLiteral("two")));
    EXPECT_EQ(readFile(d.plan(QStringLiteral("f/two"))), QByteArray("1"));
    EXPECT_FALSE(d.manager.renameFile(QStringLiteral("f/two"), QStringLiteral("../up")));

    EXPECT_EQ(d.manager.fileSize(QStringLiteral("f/missing")), ~uint64_t(0));
    EXPECT_GT(d.manager.fileSize(QStringLiteral("f/two")), 0u);
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1300000000, Qt::UTC);
    d.manager.setFileDate(QStringLiteral("f/two"), date);
    EXPECT_EQ(d.manager.fileDate(QStringLiteral("f/two")), date);
    EXPECT_TRUE(d.manager.unlockFSItem(QStringLiteral("f/two")));
    EXPECT_FALSE(d.manager.unlockFSItem(QStringLiteral("f/missing")));

    EXPECT_TRUE(d.manager.removeFile(QStringLiteral("f/two")));
    EXPECT_TRUE(d.manager.removeDirectory(QStringLiteral("f")));
    EXPECT_FALSE(QFileInfo::exists(d.plan(QStringLiteral("f"))));
    EXPECT_FALSE(d.manager.removeFile(QStringLiteral("f")));
}

TEST(RVMountableDeviceFileManager, DeleteRecursiveDirectoryStopsAtTheFirstName)
{
    struct Case {
        const char *path;
        bool result;
        QStringList remaining;  // below the plan folder
    };
    const Case cases[] = {
        {"/a/b", true, {}},
        {"a/b", true, {QStringLiteral("a")}},
        {"a", true, {QStringLiteral("a"), QStringLiteral("a/b")}},
        {"a/missing", false, {QStringLiteral("a"), QStringLiteral("a/b")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Destination d;
        ASSERT_TRUE(d.manager.createRecursiveDirectoryAtPath(QStringLiteral("a/b")));
        EXPECT_EQ(d.manager.deleteRecursiveDirectoryAtPath(QString::fromLatin1(c.path)), c.result);
        QStringList remaining;
        for (const QString &name : {QStringLiteral("a"), QStringLiteral("a/b")})
            if (QFileInfo(d.plan(name)).isDir())
                remaining << name;
        EXPECT_EQ(remaining, c.remaining);
    }
}

// A link planted on the destination never takes what the daemon creates, writes or restores
// somewhere else, and never hands a foreign folder to the plan's owner.
TEST(RVMountableDeviceFileManager, NeverFollowsALinkPlantedOnTheDestination)
{
    Destination d;
    const QString outside = d.folder.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    writeFile(outside + QStringLiteral("/secret"), "secret");
    ASSERT_EQ(chmod(QFile::encodeName(outside).constData(), 0700), 0);
    const Owner before = ownerOf(outside);
    d.manager.setUID(4321);
    d.manager.setGID(4321);

    // The "Ravlo" level is a link to a foreign folder.
    ASSERT_EQ(symlink(QFile::encodeName(outside).constData(), QFile::encodeName(d.root + QStringLiteral("/Ravlo")).constData()), 0);
    EXPECT_FALSE(d.manager.createRecursiveDirectoryAtPath(QStringLiteral("/")));
    EXPECT_FALSE(d.manager.createRecursiveDirectoryAtPath(QStringLiteral("x")));
    EXPECT_FALSE(d.manager.createDirectoryAtPath(QStringLiteral("/")));
    EXPECT_FALSE(d.manager.createFile(QStringLiteral("../Plan.plist"), "x"));
    EXPECT_FALSE(d.manager.contentOfFile(QStringLiteral("/../secret")).has_value());
    writeFile(d.folder.filePath(QStringLiteral("local")), "payload");
    expectRaise([&] { d.manager.upload(d.folder.filePath(QStringLiteral("local")), QStringLiteral("file"), nullptr); });
    EXPECT_EQ(entries(outside), QStringList{QStringLiteral("secret")});

    // The plan folder itself is a link; restoring "secret" from it must fail.
    QFile::remove(d.root + QStringLiteral("/Ravlo"));
    QDir().mkpath(d.root + QStringLiteral("/Ravlo"));
    ASSERT_EQ(symlink(QFile::encodeName(outside).constData(), QFile::encodeName(d.plan()).constData()), 0);
    EXPECT_FALSE(d.manager.createDirectoryAtPath(QStringLiteral("/")));
    EXPECT_FALSE(d.manager.existsFile(QStringLiteral("secret")));
    const QString restored = d.folder.filePath(QStringLiteral("restored"));
    expectRaise([&] { d.manager.download(restored, QStringLiteral("secret"), nullptr); });
    EXPECT_FALSE(QFileInfo::exists(restored));

    EXPECT_EQ(ownerOf(outside).uid, before.uid);
    EXPECT_EQ(entries(outside), QStringList{QStringLiteral("secret")});
}

// Every entry below a folder with its owner and mode: what "nothing changed there" compares.
QStringList snapshot(const QString &folder)
{
    QStringList list;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        lstat(QFile::encodeName(path).constData(), &st);
        list << QStringLiteral("%1 %2 %3").arg(path.mid(folder.size())).arg(st.st_uid).arg(st.st_mode, 0, 8);
    }
    list.sort();
    return list;
}

// In a process running as root, the manager works on the destination with the rights of the
// owner its device names: what it makes there is hers, and where she may not write it makes
// nothing, whatever root could do. Local copies keep the caller's rights.
class OwnerRights : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestSupport::runningAsRoot())
            GTEST_SKIP() << "acting as another account needs root";
        const auto ann = TestSupport::testAccount("ravlotest");
        const auto bob = TestSupport::testAccount("ravlotest2");
        ASSERT_TRUE(ann && bob);
        m_ann = *ann;
        m_bob = *bob;
        chmod(QFile::encodeName(m_folder.path()).constData(), 0755);
        m_local = m_folder.filePath(QStringLiteral("local.txt"));
        writeFile(m_local, "payload");
        chmod(QFile::encodeName(m_local).constData(), 0644);
    }

    // A destination folder of `uid` with `mode`, and a manager for Ann's plan folder in it.
    std::unique_ptr<RVMountableDeviceFileManager> destination(const QString &name, uid_t uid, gid_t gid, mode_t mode)
    {
        const QString root = m_folder.filePath(name);
        EXPECT_TRUE(QDir().mkpath(root));
        EXPECT_EQ(chown(QFile::encodeName(root).constData(), uid, gid), 0);
        EXPECT_EQ(chmod(QFile::encodeName(root).constData(), mode), 0);
        auto manager = std::make_unique<RVMountableDeviceFileManager>();
        manager->setRootPath(root);
        manager->setDeviceRootPath(QStringLiteral("Ravlo/Plan"));
        manager->setMountPath(QStringLiteral("/"));
        manager->setUID(int32_t(m_ann.uid));
        manager->setGID(int32_t(m_ann.gid));
        return manager;
    }

    TemporaryFolder m_folder;
    TestSupport::Account m_ann;
    TestSupport::Account m_bob;
    QString m_local;
};

TEST_F(OwnerRights, EverythingMadeInHerFolderIsHers)
{
    const auto manager = destination(QStringLiteral("hers"), m_ann.uid, m_ann.gid, 0755);
    ASSERT_TRUE(manager->createRecursiveDirectoryAtPath(QStringLiteral("/docs/deep")));
    ASSERT_TRUE(manager->createDirectoryAtPath(QStringLiteral("other")));
    ASSERT_TRUE(manager->createFile(QStringLiteral("docs/list.plist"), "list"));
    XorDelegate progress;
    manager->upload(m_local, QStringLiteral("docs/copy.txt"), &progress);
    EXPECT_EQ(progress.lastBytes, 7u);
    EXPECT_NE(readFile(manager->fullPath() + QStringLiteral("/docs/copy.txt")), "payload"); // through the transform
    manager->upload(m_local, QStringLiteral("docs/copy.txt"), nullptr);
    ASSERT_TRUE(manager->renameFile(QStringLiteral("docs/copy.txt"), QStringLiteral("renamed.txt")));
    const QStringList made = snapshot(manager->rootPath());
    EXPECT_EQ(made.size(), 7) << made.join(QLatin1Char('\n')).toStdString();
    for (const QString &entry : made)
        EXPECT_EQ(entry.section(QLatin1Char(' '), 1, 1).toUInt(), m_ann.uid) << entry.toStdString();

    // A stored file only she may read comes back; the copy is written with the caller's rights
    // into a folder only root may write.
    chmod(QFile::encodeName(manager->fullPath() + QStringLiteral("/docs/renamed.txt")).constData(), 0600);
    const QString rootOnly = m_folder.filePath(QStringLiteral("root-only"));
    QDir().mkpath(rootOnly);
    chmod(QFile::encodeName(rootOnly).constData(), 0700);
    manager->download_setuid(rootOnly + QStringLiteral("/back.txt"), QStringLiteral("docs/renamed.txt"), 0, 0, nullptr);
    EXPECT_EQ(readFile(rootOnly + QStringLiteral("/back.txt")), "payload");
    // The calling thread has root's rights again after every operation.
    EXPECT_EQ(int(setfsuid(uid_t(-1))), 0);

    // A file of root's planted in her plan folder is not read for her.
    const QString planted = manager->fullPath() + QStringLiteral("/docs/planted");
    writeFile(planted, "root's");
    chmod(QFile::encodeName(planted).constData(), 0600);
    EXPECT_FALSE(manager->contentOfFile(QStringLiteral("docs/planted")).has_value());
    expectRaise([&] { manager->download(m_folder.filePath(QStringLiteral("got")), QStringLiteral("docs/planted"), nullptr); });
    EXPECT_FALSE(QFileInfo::exists(m_folder.filePath(QStringLiteral("got"))));
}

// Within a span, a new folder beside one made a moment ago is made from the folder they share:
// hers like the rest, and never through a link planted there meanwhile.
TEST_F(OwnerRights, FoldersMadeBesideAKeptOneAreHersAndFollowNoLink)
{
    const auto manager = destination(QStringLiteral("hers"), m_ann.uid, m_ann.gid, 0755);
    const QString outside = m_folder.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    manager->beginKeepingFolders();
    ASSERT_TRUE(manager->createRecursiveDirectoryAtPath(QStringLiteral("docs/a")));
    ASSERT_EQ(symlink(QFile::encodeName(outside).constData(), QFile::encodeName(manager->fullPath() + QStringLiteral("/docs/b")).constData()), 0);
    EXPECT_FALSE(manager->createRecursiveDirectoryAtPath(QStringLiteral("docs/b/deep")));
    EXPECT_FALSE(manager->createFile(QStringLiteral("docs/b/list"), "list"));
    EXPECT_FALSE(manager->existsFile(QStringLiteral("docs/b/list")));
    ASSERT_TRUE(manager->createRecursiveDirectoryAtPath(QStringLiteral("docs/c/deep")));
    ASSERT_TRUE(manager->createFile(QStringLiteral("docs/c/deep/list"), "list"));
    manager->endKeepingFolders();

    EXPECT_EQ(entries(outside), QStringList());
    QFile::remove(manager->fullPath() + QStringLiteral("/docs/b"));
    const QStringList made = snapshot(manager->rootPath());
    EXPECT_EQ(made.size(), 7) << made.join(QLatin1Char('\n')).toStdString();
    for (const QString &entry : made)
        EXPECT_EQ(entry.section(QLatin1Char(' '), 1, 1).toUInt(), m_ann.uid) << entry.toStdString();
}

// Folders she may not write: root's (as /etc is) and another user's private one. Root could
// write in both; the manager makes, changes and removes nothing there, and says so.
TEST_F(OwnerRights, FoldersSheMayNotWriteStayUntouched)
{
    const struct {
        const char *name;
        bool bobs;
        mode_t mode;
    } cases[] = {{"roots", false, 0755}, {"bobs-private", true, 0700}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto manager = destination(QString::fromLatin1(c.name), c.bobs ? m_bob.uid : 0, c.bobs ? m_bob.gid : 0, c.mode);
        // A plan folder already there (made by its owner) with a file in it.
        const QString plan = manager->fullPath();
        QDir().mkpath(plan + QStringLiteral("/docs"));
        writeFile(plan + QStringLiteral("/docs/kept.txt"), "kept");
        for (const QString &folder : {manager->rootPath() + QStringLiteral("/Ravlo"), plan, plan + QStringLiteral("/docs")})
            chown(QFile::encodeName(folder).constData(), c.bobs ? m_bob.uid : 0, c.bobs ? m_bob.gid : 0);
        const QStringList before = snapshot(manager->rootPath());

        EXPECT_FALSE(manager->createRecursiveDirectoryAtPath(QStringLiteral("/new/deep")));
        EXPECT_FALSE(manager->createDirectoryAtPath(QStringLiteral("docs/new")));
        EXPECT_FALSE(manager->createFile(QStringLiteral("docs/list.plist"), "list"));
        expectRaise([&] { manager->upload(m_local, QStringLiteral("docs/copy.txt"), nullptr); });
        EXPECT_FALSE(manager->renameFile(QStringLiteral("docs/kept.txt"), QStringLiteral("moved.txt")));
        EXPECT_FALSE(manager->removeFile(QStringLiteral("docs/kept.txt")));
        EXPECT_FALSE(manager->deleteRecursiveDirectoryAtPath(QStringLiteral("/docs")));
        EXPECT_EQ(snapshot(manager->rootPath()), before);
    }
}

// The probe for the longest path creates its folders with her rights too: on a destination she
// may not write it finds nothing and leaves nothing, on hers it leaves nothing either.
TEST_F(OwnerRights, ThePathLengthProbeWorksWithHerRights)
{
    for (const bool hers : {false, true}) {
        const QString root = m_folder.filePath(hers ? QStringLiteral("probe-hers") : QStringLiteral("probe-roots"));
        QDir().mkpath(root + QStringLiteral("/Ravlo/Plan"));
        for (const QString &folder : {root, root + QStringLiteral("/Ravlo"), root + QStringLiteral("/Ravlo/Plan")})
            chown(QFile::encodeName(folder).constData(), hers ? m_ann.uid : 0, hers ? m_ann.gid : 0);
        RVMountableDevice device;
        device.initWithDictionary({{QStringLiteral("destinationDirectory"), root},
                                   {QStringLiteral("mountPath"), QStringLiteral("/")},
                                   {QStringLiteral("creatorUID"), int(m_ann.uid)},
                                   {QStringLiteral("creatorGID"), int(m_ann.gid)},
                                   {QStringLiteral("destinationDirectorySuffix"), QStringLiteral("Plan")}});
        const QStringList before = snapshot(root);
        EXPECT_EQ(device.retrieveMaxFilePathLength() > 0, hers);
        EXPECT_EQ(snapshot(root), before);
    }
}

TEST(RVMountableDeviceFileManager, UploadAndDownloadThroughTheDelegate)
{
    Destination d;
    ASSERT_TRUE(d.manager.createRecursiveDirectoryAtPath(QStringLiteral("docs")));
    const QString local = d.folder.filePath(QStringLiteral("report.txt"));
    QByteArray data;
    for (int i = 0; i < 300000; ++i)
        data.append(char(i % 251));
    writeFile(local, data);

    XorDelegate encrypt;
    d.manager.upload(local, QStringLiteral("/docs/report.txt"), &encrypt);
    const QByteArray stored = readFile(d.plan(QStringLiteral("docs/report.txt")));
    EXPECT_EQ(stored.size(), data.size());
    EXPECT_NE(stored, data);
    EXPECT_EQ(encrypt.lastBytes, uint64_t(data.size()));
    EXPECT_EQ(encrypt.lastTotal, uint64_t(data.size()));

    XorDelegate decrypt;
    const QString restored = d.folder.filePath(QStringLiteral("restored.txt"));
    d.manager.download(restored, QStringLiteral("docs/report.txt"), &decrypt);
    EXPECT_EQ(readFile(restored), data);

    // Abort on the first block: an exception, the old copy untouched, nothing left over.
    writeFile(local, "changed");
    XorDelegate abort;
    abort.stopAt = 1;
    const RVException e = expectRaise([&] { d.manager.upload(local, QStringLiteral("docs/report.txt"), &abort); });
    EXPECT_EQ(e.name(), QString::fromLatin1(kRVCopyFailedException));
    EXPECT_EQ(messageOf(e), QStringLiteral("Unable to copy file to destination - operation aborted"));
    EXPECT_EQ(e.errorInfo()->path(), local);
    EXPECT_EQ(readFile(d.plan(QStringLiteral("docs/report.txt"))), stored);
    EXPECT_EQ(entries(d.plan(QStringLiteral("docs"))), QStringList{QStringLiteral("report.txt")});
}

// Folders reached by operations stay open only within a span (a batch): outside one nothing of
// the destination is held, so its volume can be unmounted once the work is over.
TEST(RVMountableDeviceFileManager, FoldersAreKeptOpenOnlyWithinASpan)
{
    Destination d;
    const QString local = d.folder.filePath(QStringLiteral("local"));
    writeFile(local, "content");
    int round = 0;
    const auto work = [&] {
        ++round;
        ASSERT_TRUE(d.manager.createRecursiveDirectoryAtPath(QStringLiteral("a/b")));
        ASSERT_TRUE(d.manager.createFile(QStringLiteral("a/b/list%1").arg(round), "list"));
        EXPECT_TRUE(d.manager.existsFile(QStringLiteral("a/b/list%1").arg(round)));
        d.manager.upload(local, QStringLiteral("a/b/copy%1").arg(round), nullptr);
        EXPECT_EQ(d.manager.contentOfFile(QStringLiteral("a/b/list%1").arg(round)), std::optional<QByteArray>("list"));
    };
    const auto held = [&] { return TestSupport::descriptorsOpenBelow(d.root); };

    // The write test, a restore: no span, nothing held after each operation.
    work();
    EXPECT_EQ(held(), 0);
    d.manager.endKeepingFolders(); // an end without a begin changes nothing
    work();
    EXPECT_EQ(held(), 0);

    // Nested spans: the folders go with the end of the outer one.
    d.manager.beginKeepingFolders();
    work();
    EXPECT_GT(held(), 0);
    d.manager.beginKeepingFolders();
    work();
    d.manager.endKeepingFolders();
    EXPECT_GT(held(), 0);
    d.manager.endKeepingFolders();
    EXPECT_EQ(held(), 0);

    // Dropped within a span (a pause, the volume going): closed at once, the span goes on.
    d.manager.beginKeepingFolders();
    work();
    d.manager.dropKeptFolders();
    EXPECT_EQ(held(), 0);
    work();
    EXPECT_GT(held(), 0);
    d.manager.endKeepingFolders();
    EXPECT_EQ(held(), 0);
    EXPECT_EQ(readFile(d.plan(QStringLiteral("a/b/copy6"))), QByteArray("content"));
}

// Within a span, every folder made to write in is told to the watchers (so that the daemon's
// own copies there raise no events), the folder holding it as well: the next new folders made
// beside it start from there, and the copies of a new folder are written in it at once.
TEST(RVMountableDeviceFileManager, FoldersMadeWithinASpanAreToldAsFoldersItWritesIn)
{
    Destination d;
    const QString local = d.folder.filePath(QStringLiteral("local"));
    writeFile(local, "content");
    std::mutex mutex;
    std::set<std::pair<dev_t, ino_t>> told;
    const int token = RVOwnWriteFolders::addListener([&](int fd) {
        struct stat st {};
        if (fstat(fd, &st) == 0) {
            std::lock_guard guard(mutex);
            told.emplace(st.st_dev, st.st_ino);
        }
    });
    const auto identity = [](const QString &path) {
        struct stat st {};
        EXPECT_EQ(lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        return std::make_pair(st.st_dev, st.st_ino);
    };

    d.manager.beginKeepingFolders();
    for (const char *folder : {"docs/a", "docs/b", "docs/c"}) {
        const QString name = QString::fromLatin1(folder);
        ASSERT_TRUE(d.manager.createRecursiveDirectoryAtPath(name));
        EXPECT_FALSE(d.manager.existsFile(name + QStringLiteral("/copy")));
        d.manager.uploadToNewName(local, name + QStringLiteral("/copy"), nullptr);
        ASSERT_TRUE(d.manager.createNewFile(name + QStringLiteral("/.list"), "list"));
    }
    d.manager.endKeepingFolders();
    RVOwnWriteFolders::removeListener(token);

    for (const char *folder : {"docs", "docs/a", "docs/b", "docs/c"}) {
        SCOPED_TRACE(folder);
        const QString path = d.plan(QString::fromLatin1(folder));
        EXPECT_EQ(told.count(identity(path)), 1u);
        if (QByteArray(folder) != "docs")
            EXPECT_EQ(entries(path), (QStringList{QStringLiteral(".list"), QStringLiteral("copy")}));
    }
    EXPECT_EQ(readFile(d.plan(QStringLiteral("docs/c/copy"))), QByteArray("content"));
}

// A read that finds nothing tells "missing" exactly when existsFile() would say there is no file,
// whatever stands at the name; within a span as without.
TEST(RVMountableDeviceFileManager, AReadTellsAMissingFileAsExistsFileWould)
{
    Destination d;
    ASSERT_TRUE(d.manager.createRecursiveDirectoryAtPath(QStringLiteral("a")));
    writeFile(d.plan(QStringLiteral("a/file")), "content");
    writeFile(d.folder.filePath(QStringLiteral("outside")), "outside");
    ASSERT_TRUE(QDir().mkpath(d.plan(QStringLiteral("a/folder"))));
    const auto link = [&](const QString &target, const QString &name) {
        ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(d.plan(name)).constData()), 0);
    };
    link(d.plan(QStringLiteral("a/file")), QStringLiteral("a/to-file"));
    link(d.plan(QStringLiteral("a/folder")), QStringLiteral("a/to-folder"));
    link(d.folder.filePath(QStringLiteral("outside")), QStringLiteral("a/to-outside"));
    link(d.plan(QStringLiteral("a/none")), QStringLiteral("a/dangling"));
    writeFile(d.plan(QStringLiteral("a/unreadable")), "x");
    chmod(QFile::encodeName(d.plan(QStringLiteral("a/unreadable"))).constData(), 0);

    for (const bool span : {false, true}) {
        if (span)
            d.manager.beginKeepingFolders();
        for (const char *name : {"a/file", "a/none", "none/file", "a/folder", "a/to-file", "a/to-folder", "a/to-outside",
                                 "a/dangling", "a/unreadable", "../Plan/a/file"}) {
            SCOPED_TRACE(std::string(name) + (span ? " in a span" : ""));
            const QString path = QString::fromLatin1(name);
            bool missing = false;
            const std::optional<QByteArray> content = d.manager.contentOfFileOrMissing(path, missing);
            EXPECT_EQ(content, d.manager.contentOfFile(path));
            EXPECT_EQ(missing, !content && !d.manager.existsFile(path));
            if (path == QStringLiteral("a/file"))
                EXPECT_EQ(content, std::optional<QByteArray>("content"));
        }
        if (span)
            d.manager.endKeepingFolders();
    }
}

// Within a span, a plan folder moved away and made again is noticed a moment later: the
// operations go on in the new folder, nothing more lands in the one moved away.
TEST(RVMountableDeviceFileManager, AReplacedPlanFolderIsNoticedWithinASpan)
{
    Destination d;
    d.manager.beginKeepingFolders();
    ASSERT_TRUE(d.manager.createRecursiveDirectoryAtPath(QStringLiteral("a")));
    ASSERT_TRUE(d.manager.createFile(QStringLiteral("a/first"), "1"));

    const QString moved = d.root + QStringLiteral("/Ravlo/Moved");
    ASSERT_TRUE(QDir().rename(d.plan(), moved));
    ASSERT_TRUE(QDir().mkpath(d.plan(QStringLiteral("a"))));
    writeFile(d.plan(QStringLiteral("a/there")), "new");

    // Sooner than a kept folder would go of its own (a second).
    QDeadlineTimer deadline(500);
    while (!d.manager.existsFile(QStringLiteral("a/there")) && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    ASSERT_TRUE(d.manager.existsFile(QStringLiteral("a/there")));
    ASSERT_TRUE(d.manager.createFile(QStringLiteral("a/second"), "2"));
    d.manager.endKeepingFolders();

    EXPECT_EQ(entries(d.plan(QStringLiteral("a"))), (QStringList{QStringLiteral("second"), QStringLiteral("there")}));
    EXPECT_EQ(entries(moved + QStringLiteral("/a")), QStringList{QStringLiteral("first")});
}

TEST(RVMountableDeviceFileManager, TransferFailuresCarryTheUserMessages)
{
    Destination d;
    ASSERT_TRUE(d.manager.createRecursiveDirectoryAtPath(QStringLiteral("/")));
    const QString local = d.folder.filePath(QStringLiteral("local"));
    writeFile(local, "payload");

    RVException e = expectRaise([&] { d.manager.upload(local, QStringLiteral("no/such/folder/file"), nullptr); });
    EXPECT_EQ(e.name(), QStringLiteral("RVFSFileCopyOperationException"));
    EXPECT_EQ(messageOf(e), QStringLiteral("Destination folder doesn't exist"));

    e = expectRaise([&] { d.manager.upload(d.folder.filePath(QStringLiteral("gone")), QStringLiteral("file"), nullptr); });
    EXPECT_EQ(e.name(), QString::fromLatin1(kRVSourceFileDoesntExistException));
    EXPECT_EQ(messageOf(e), QStringLiteral("Source file doesn't exist"));

    e = expectRaise([&] { d.manager.download(d.folder.filePath(QStringLiteral("x")), QStringLiteral("missing"), nullptr); });
    EXPECT_EQ(e.name(), QString::fromLatin1(kRVSourceFileDoesntExistException));
}

TEST(RVMountableDeviceFileManager, FullAndReadOnlyVolumesFailWithTheirMessages)
{
    TemporaryFolder local;
    const QString big = local.filePath(QStringLiteral("big"));
    writeFile(big, QByteArray(3 * 1024 * 1024, 'x'));

    ScratchVolume volume(ScratchVolume::Kind::Tmpfs, 2048);
    if (!volume.mounted())
        GTEST_SKIP() << volume.reason().toStdString();
    Destination d(volume.path());
    ASSERT_TRUE(d.manager.createRecursiveDirectoryAtPath(QStringLiteral("/")));
    writeFile(d.plan(QStringLiteral("big")), "old");

    RVException e = expectRaise([&] { d.manager.upload(big, QStringLiteral("big"), nullptr); });
    EXPECT_EQ(e.name(), QString::fromLatin1(kRVCopyFailedException));
    EXPECT_EQ(messageOf(e), QStringLiteral("Not enough free space for transfer"));
    EXPECT_EQ(readFile(d.plan(QStringLiteral("big"))), QByteArray("old"));
    EXPECT_EQ(entries(d.plan()), QStringList{QStringLiteral("big")});

    ASSERT_TRUE(volume.remount(true));
    writeFile(big, "small");
    e = expectRaise([&] { d.manager.upload(big, QStringLiteral("big"), nullptr); });
    EXPECT_EQ(messageOf(e), QStringLiteral("No rights to perform transfer"));
    EXPECT_FALSE(d.manager.createFile(QStringLiteral("list"), "x"));
    EXPECT_FALSE(d.manager.createRecursiveDirectoryAtPath(QStringLiteral("new")));
    EXPECT_EQ(readFile(d.plan(QStringLiteral("big"))), QByteArray("old"));
    EXPECT_EQ(entries(d.plan()), QStringList{QStringLiteral("big")});

    const std::shared_ptr<RVDiskSpaceInfo> space = d.manager.diskSpaceInfo();
    ASSERT_TRUE(space);
    EXPECT_EQ(space->totalDiskSpace().toULongLong(), 2048ull * 1024);
    EXPECT_EQ(space->freeDiskSpace().toULongLong() + space->usedDiskSpace().toULongLong(), 2048ull * 1024);
}

// A new file appears under its name complete or not at all and never takes a name something
// holds: on a volume that makes unnamed files (tmpfs) and on one that does not (FAT, where a
// temporary name is renamed without replacing).
TEST(RVMountableDeviceFileManager, NewFilesNeverTakeANameSomethingHolds)
{
    for (const ScratchVolume::Kind kind : {ScratchVolume::Kind::Tmpfs, ScratchVolume::Kind::Vfat}) {
        SCOPED_TRACE(kind == ScratchVolume::Kind::Tmpfs ? "tmpfs" : "vfat");
        ScratchVolume volume(kind, 8192);
        if (!volume.mounted() && kind == ScratchVolume::Kind::Vfat)
            continue; // a kernel without FAT: the path without unnamed files is not tried here
        if (!volume.mounted())
            GTEST_SKIP() << volume.reason().toStdString();
        Destination d(volume.path());
        ASSERT_TRUE(d.manager.createsNewFilesAtomically());
        ASSERT_TRUE(d.manager.createRecursiveDirectoryAtPath(QStringLiteral("/")));
        const QString local = d.folder.filePath(QStringLiteral("local"));
        writeFile(local, "the copy");

        EXPECT_TRUE(d.manager.createNewFile(QStringLiteral("list"), "first list"));
        EXPECT_EQ(readFile(d.plan(QStringLiteral("list"))), QByteArray("first list"));
        EXPECT_FALSE(d.manager.createNewFile(QStringLiteral("list"), "another list"));
        EXPECT_EQ(readFile(d.plan(QStringLiteral("list"))), QByteArray("first list"));

        d.manager.uploadToNewName(local, QStringLiteral("copy"), nullptr);
        EXPECT_EQ(readFile(d.plan(QStringLiteral("copy"))), QByteArray("the copy"));
        writeFile(local, "a later copy");
        expectRaise([&] { d.manager.uploadToNewName(local, QStringLiteral("copy"), nullptr); });
        EXPECT_EQ(readFile(d.plan(QStringLiteral("copy"))), QByteArray("the copy"));

        // Nothing left behind by the refused ones.
        EXPECT_EQ(entries(d.plan()), (QStringList{QStringLiteral("copy"), QStringLiteral("list")}));
    }
}

// A power cut, as a copy of the disk taken at that moment shows it (the journal committed by
// another file's flush, nothing else written back): a file named into place with createFile or
// createNewFile (a version list, the plan settings file) reads back whole, old or new, never
// emptied; so does one written with stageFile and named after a flush, as a batch's lists are.
// On ext4 as it is mounted by default and without its rename heuristic (noauto_da_alloc), which
// other file systems do not have either.
TEST(RVMountableDeviceFileManager, APowerCutLeavesEveryNamedFileWholeOldOrNew)
{
    const QByteArray oldContent = QByteArray("old list ").repeated(300);
    const QByteArray newContent = QByteArray("new list ").repeated(400);
    for (const QString &options : {QStringLiteral("noauto_da_alloc"), QString()}) {
        SCOPED_TRACE(options.isEmpty() ? "defaults" : qPrintable(options));
        ScratchVolume volume(ScratchVolume::Kind::Ext4, 32 * 1024, options);
        if (!volume.mounted())
            GTEST_SKIP() << volume.reason().toStdString();
        Destination d(volume.path());
        ASSERT_TRUE(d.manager.createRecursiveDirectoryAtPath(QStringLiteral("/")));
        ASSERT_TRUE(d.manager.createFile(QStringLiteral("replaced"), oldContent));
        ASSERT_TRUE(d.manager.synchronize());

        ASSERT_TRUE(d.manager.createFile(QStringLiteral("replaced"), newContent));
        ASSERT_TRUE(d.manager.createNewFile(QStringLiteral("first"), newContent));
        ASSERT_TRUE(d.manager.stageFile(QStringLiteral("staged.tmp"), newContent));
        ASSERT_TRUE(d.manager.synchronize());
        ASSERT_TRUE(d.manager.renameFile(QStringLiteral("staged.tmp"), QStringLiteral("staged")));
        // Another file's flush commits the journal, these names in it.
        {
            QFile other(volume.path() + QStringLiteral("/other"));
            ASSERT_TRUE(other.open(QIODevice::WriteOnly));
            other.write("x");
            other.flush();
            ASSERT_EQ(fsync(other.handle()), 0);
        }
        const auto cut = volume.powerCutCopy();
        if (!cut->mounted())
            GTEST_SKIP() << cut->reason().toStdString();
        const QString plan = cut->path() + QStringLiteral("/dest/Ravlo/Plan/");
        const QByteArray replaced = readFile(plan + QStringLiteral("replaced"));
        EXPECT_TRUE(replaced == newContent || replaced == oldContent) << replaced.size() << " bytes";
        for (const char *name : {"first", "staged"}) {
            const QString path = plan + QLatin1String(name);
            EXPECT_TRUE(!QFile::exists(path) || readFile(path) == newContent) << name << ": " << readFile(path).size() << " bytes";
        }
    }
}

TEST(RVMountableDeviceFileManager, CanUploadFileCountsTheWholePath)
{
    RVMountableDeviceFileManager manager;
    manager.setRootPath(QStringLiteral("/media/disk"));           // 11
    manager.setDeviceRootPath(QStringLiteral("Ravlo/Plan"));      // 10
    EXPECT_FALSE(manager.canUploadFile(QStringLiteral("a")));     // not measured yet
    manager.setMaxFilePathLength(11 + 10 + 2 + 5);
    EXPECT_TRUE(manager.canUploadFile(QStringLiteral("/abcd")));
    EXPECT_FALSE(manager.canUploadFile(QStringLiteral("/abcde")));
    EXPECT_EQ(manager.diskSpaceInfo(), nullptr);  // no mount point given
    EXPECT_TRUE(manager.supportsDiskSpaceInfo());
    EXPECT_FALSE(manager.versionsFromFileManager());
}
