#include "kit/filemanagers/RVMountableDeviceFileManager.h"
#include "kit/info/RVDiskSpaceInfo.h"
#include "kit/info/RVException.h"
#include "tests/kit/filemanagers/ScratchVolume.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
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

TEST(RVMountableDeviceFileManager, GivesOnlyTheFoldersItCreatedToThePlanOwner)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "changing owners needs root";
    Destination d;
    QDir().mkpath(d.root + QStringLiteral("/Ravlo"));
    d.manager.setUID(4321);
    d.manager.setGID(8765);
    ASSERT_TRUE(d.manager.createRecursiveDirectoryAtPath(QStringLiteral("a")));
    EXPECT_EQ(ownerOf(d.root + QStringLiteral("/Ravlo")).uid, 0u);
    EXPECT_EQ(ownerOf(d.plan()).uid, 4321u);
    EXPECT_EQ(ownerOf(d.plan(QStringLiteral("a"))).gid, 8765u);
    ASSERT_TRUE(d.manager.createDirectoryAtPath(QStringLiteral("b")));
    EXPECT_EQ(ownerOf(d.plan(QStringLiteral("b"))).uid, 4321u);
    ASSERT_TRUE(d.manager.createFile(QStringLiteral("a/list"), "x"));
    EXPECT_EQ(ownerOf(d.plan(QStringLiteral("a/list"))).uid, 4321u);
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
