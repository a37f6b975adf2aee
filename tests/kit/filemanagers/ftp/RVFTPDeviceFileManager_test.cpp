/*
 * Runs the FTP file manager against a real server and checks the outcome on the server's disk, not
 * only through the manager. Most tests write a local file, often with Finder info or a fork in its
 * attributes, send it up, and then look at the data file and at the "._" side file that carries
 * the metadata. The manager keeps listings of folders, so a test that changes the disk directly
 * has it forget them, or waits until they expire. Failures come as false from some calls and as
 * RVException from uploads and downloads, and must leave no partial files.
 */
#include "FTPServerFixture.h"

#include "kit/filemanagers/RVAppleDoubleUtils.h"
#include "kit/filemanagers/RVAppleDoubleBuilder.h"
#include "kit/filemanagers/RVFTPDeviceFileManager.h"
#include "kit/filemanagers/RVDigestingCallbacks.h"
#include "kit/info/RVException.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Copies exactly four bytes of each code, so shorter ones are padded with a blank, as "DOT " is.
// The other bytes stay zero apart from the flag.
QByteArray finderInfo(const char *type, const char *creator)
{
    QByteArray info(32, '\0');
    memcpy(info.data(), type, 4);
    memcpy(info.data() + 4, creator, 4);
    info[8] = 0x01; // a Finder flag
    return info;
}

QByteArray attribute(const QString &path, const char *name)
{
    QByteArray value(70000, '\0');
    // This call does not follow a symbolic link, so it reads the attributes of the path itself. A
    // failure, such as a missing attribute, gives an empty array.
    const ssize_t n = lgetxattr(QFile::encodeName(path).constData(), name, value.data(), size_t(value.size()));
    return n < 0 ? QByteArray() : value.left(n);
}

void writeLocal(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray readLocal(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class FTPFileManagerTest : public FTPServerFixture {
protected:
    void SetUp() override
    {
        // The server has to run before the plan folder can be made in its root and before the
        // manager can be given its address.
        FTPServerFixture::SetUp();
        // Made on disk before connecting, so that the manager finds its root folder in place.
        QDir().mkpath(served(QStringLiteral("dest/Ravlo/plan")));
        manager.setHost_username_password(server.host(), server.user(), server.password());
        manager.setDeviceRootPath(QStringLiteral("dest/Ravlo/plan"));
        manager.setMaxFilePathLength(1024);
        ASSERT_TRUE(manager.connect());
    }

    QString plan(const QString &relative) const { return served(QStringLiteral("dest/Ravlo/plan/") + relative); }

    // Members of the derived class are destroyed before those of the base, so the manager goes
    // while the server still runs.
    RVFTPDeviceFileManager manager;
    TestSupport::TemporaryFolder local;
};

TEST_F(FTPFileManagerTest, FileAndMetadataMakeTheRoundTrip)
{
    const QString source = local.filePath(QStringLiteral("doc.txt"));
    writeLocal(source, "the data\n");
    const QByteArray info = finderInfo("TEXT", "ttxt");
    // The zero byte and the 0xff at the end would be lost or changed if the fork were ever handled
    // as text. The fork is 3002 bytes long.
    const QByteArray fork = QByteArray(3000, 'r') + QByteArray("\0\xff", 2);
    ASSERT_EQ(setxattr(QFile::encodeName(source).constData(), kRVFinderInfoAttributeName, info.constData(), 32, 0), 0);
    ASSERT_EQ(setxattr(QFile::encodeName(source).constData(), kRVResourceForkAttributeName, fork.constData(), size_t(fork.size()), 0), 0);

    ASSERT_TRUE(manager.createRecursiveDirectoryAtPath(QStringLiteral("/home/u")));
    // Remote paths start at the device root, with or without a leading slash: "/home/u/doc.txt" is
    // dest/Ravlo/plan/home/u/doc.txt on the server.
    manager.upload(source, QStringLiteral("/home/u/doc.txt"), nullptr);
    EXPECT_EQ(servedContent(QStringLiteral("dest/Ravlo/plan/home/u/doc.txt")), "the data\n");
    EXPECT_TRUE(QFile::exists(plan(QStringLiteral("home/u/._doc.txt"))));
    EXPECT_TRUE(manager.existsFile(QStringLiteral("/home/u/doc.txt")));
    EXPECT_EQ(manager.fileSize(QStringLiteral("/home/u/doc.txt")), 9u);
    EXPECT_TRUE(manager.existsDirectory(QStringLiteral("/home/u")));
    EXPECT_FALSE(manager.existsDirectory(QStringLiteral("/home/u/doc.txt")));

    const QString back = local.filePath(QStringLiteral("back"));
    // The user's own ids are asked for, so that the change of owner needs no special rights.
    manager.download_setuid(back, QStringLiteral("/home/u/doc.txt"), int32_t(getuid()), int32_t(getgid()), nullptr);
    EXPECT_EQ(readLocal(back), "the data\n");
    EXPECT_EQ(attribute(back, kRVFinderInfoAttributeName), info);
    EXPECT_EQ(attribute(back, kRVResourceForkAttributeName), fork);

    // A file without metadata comes back without any.
    const QString plain = local.filePath(QStringLiteral("plain"));
    writeLocal(plain, "");
    manager.upload(plain, QStringLiteral("/home/u/empty"), nullptr);
    const QString plainBack = local.filePath(QStringLiteral("plainBack"));
    manager.download(plainBack, QStringLiteral("/home/u/empty"), nullptr);
    EXPECT_TRUE(QFileInfo(plainBack).isFile());
    EXPECT_TRUE(attribute(plainBack, kRVFinderInfoAttributeName).isEmpty());
}

TEST_F(FTPFileManagerTest, SideFilesAreNamedAfterTheWholeName)
{
    // The leading slash goes and "._" is put before the last part of the path, with that part's
    // own dot kept. Without the dot, ".profile" and "profile" would share one side file, and
    // removing one would take the other's metadata along.
    EXPECT_EQ(RVFTPDeviceFileManager::sideFilePath(QStringLiteral("/a/.profile")), QStringLiteral("a/._.profile"));
    EXPECT_EQ(RVFTPDeviceFileManager::sideFilePath(QStringLiteral("profile")), QStringLiteral("._profile"));
    const QString dotted = local.filePath(QStringLiteral(".profile"));
    const QString undotted = local.filePath(QStringLiteral("profile"));
    writeLocal(dotted, "dot");
    writeLocal(undotted, "plain");
    const QByteArray infoDot = finderInfo("DOT ", "ddd1");
    ASSERT_EQ(setxattr(QFile::encodeName(dotted).constData(), kRVFinderInfoAttributeName, infoDot.constData(), 32, 0), 0);
    manager.upload(dotted, QStringLiteral(".profile"), nullptr);
    manager.upload(undotted, QStringLiteral("profile"), nullptr);
    // Removing one leaves the other's metadata alone.
    ASSERT_TRUE(manager.removeFile(QStringLiteral("profile")));
    EXPECT_FALSE(QFile::exists(plan(QStringLiteral("._profile"))));
    const QString back = local.filePath(QStringLiteral("back"));
    // Finder info that comes back equal shows that the side file of ".profile" outlived the
    // removal of "profile".
    manager.download(back, QStringLiteral(".profile"), nullptr);
    EXPECT_EQ(attribute(back, kRVFinderInfoAttributeName), infoDot);
}

// Data and side file are kept together: either both reach their place or the data is not left
// there alone.
TEST_F(FTPFileManagerTest, AFailedSideFileFailsTheUpload)
{
    // A folder where the side file must go: the server refuses it, and the data is not sent.
    QDir().mkpath(plan(QStringLiteral("._doc")));
    const QString source = local.filePath(QStringLiteral("doc"));
    writeLocal(source, "data");
    const QByteArray info = finderInfo("TEXT", "ttxt");
    ASSERT_EQ(setxattr(QFile::encodeName(source).constData(), kRVFinderInfoAttributeName, info.constData(), 32, 0), 0);
    EXPECT_THROW(manager.upload(source, QStringLiteral("/doc"), nullptr), RVException);
    // The side file has to go first for this to hold; with the data first, a "doc" without its
    // metadata would be left.
    EXPECT_FALSE(QFile::exists(plan(QStringLiteral("doc"))));

    // A side file that cannot follow a rename takes the data back to its old name.
    QDir().rmdir(plan(QStringLiteral("._doc")));
    manager.upload(source, QStringLiteral("/doc"), nullptr);
    // A folder with something in it cannot be replaced by a rename, so the data can move to
    // "taken" but its side file cannot.
    QDir().mkpath(plan(QStringLiteral("._taken/x")));
    // The new name is a bare name within the same folder, not a path. This failure is told by
    // false, not by an exception.
    EXPECT_FALSE(manager.renameFile(QStringLiteral("/doc"), QStringLiteral("taken")));
    EXPECT_EQ(servedContent(QStringLiteral("dest/Ravlo/plan/doc")), "data");
    EXPECT_TRUE(QFile::exists(plan(QStringLiteral("._doc"))));
    EXPECT_FALSE(QFile::exists(plan(QStringLiteral("taken"))));
}

TEST_F(FTPFileManagerTest, NewCopiesGoUpUnderTheirOwnNamesNeverOverAnotherAndNeverInPart)
{
    const QString source = local.filePath(QStringLiteral("doc"));
    writeLocal(source, "data");
    ASSERT_TRUE(manager.createsNewFilesAtomically());

    // Straight under the name, nothing else left on the server: a file without Mac metadata
    // goes without a side file, and one that an earlier attempt left there goes.
    putServed(QStringLiteral("dest/Ravlo/plan/._doc"), RVAppleDoubleBuilder::buildForSymbolicLink());
    // The side file was put on disk directly, so a kept listing would not show it and it would be
    // left there.
    manager.session().forgetListings();
    manager.uploadToNewName(source, QStringLiteral("/doc"), nullptr);
    EXPECT_EQ(servedContent(QStringLiteral("dest/Ravlo/plan/doc")), "data");
    ASSERT_TRUE(manager.createNewFile(QStringLiteral("/.Ravlo doc.plist"), "<plist/>"));
    // Without the Hidden filter names with a leading dot would be left out, and a stray side file
    // or temporary file would go unseen.
    QStringList names = QDir(plan(QString())).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral(".Ravlo doc.plist"), QStringLiteral("doc")}));
    // One with metadata has its side file beside it.
    const QString described = local.filePath(QStringLiteral("described"));
    writeLocal(described, "described");
    const QByteArray info = finderInfo("TEXT", "ttxt");
    ASSERT_EQ(setxattr(QFile::encodeName(described).constData(), kRVFinderInfoAttributeName, info.constData(), 32, 0), 0);
    manager.uploadToNewName(described, QStringLiteral("/described"), nullptr);
    EXPECT_TRUE(QFile::exists(plan(QStringLiteral("._described"))));
    const QString back = local.filePath(QStringLiteral("back"));
    manager.download(back, QStringLiteral("/doc"), nullptr);
    EXPECT_TRUE(attribute(back, kRVFinderInfoAttributeName).isEmpty());

    // A name something holds is left as it is.
    putServed(QStringLiteral("dest/Ravlo/plan/theirs"), "theirs");
    manager.session().forgetListings();
    // An upload to a taken name throws, while createNewFile returns false. Neither touches the
    // content, and no side file may appear beside a file that is not ours.
    EXPECT_THROW(manager.uploadToNewName(source, QStringLiteral("/theirs"), nullptr), RVException);
    EXPECT_FALSE(manager.createNewFile(QStringLiteral("/theirs"), "mine"));
    EXPECT_EQ(servedContent(QStringLiteral("dest/Ravlo/plan/theirs")), "theirs");
    EXPECT_FALSE(QFile::exists(plan(QStringLiteral("._theirs"))));

    // A copy stopped on the way (its source changed) leaves neither part of it nor its side file.
    struct Stopper : RVCopyCallbacks {
        // Zero lets the copy go on and -1 stops it. The stop comes once some bytes have gone up,
        // so there is a part on the server to clean away.
        int32_t copyProgress(uint64_t bytes, uint64_t) override { return bytes > 0 ? -1 : 0; }
        // Hands the same buffer and length back, so the data goes out unchanged.
        void preWrite(const void *b, uint32_t n, const void **o, uint32_t *on) override { *o = b, *on = n; }
    } stopper;
    const QString big = local.filePath(QStringLiteral("big"));
    writeLocal(big, QByteArray(8 * 1024 * 1024, 'b'));
    EXPECT_THROW(manager.uploadToNewName(big, QStringLiteral("/big"), &stopper), RVException);
    EXPECT_FALSE(QFile::exists(plan(QStringLiteral("big"))));
    EXPECT_FALSE(QFile::exists(plan(QStringLiteral("._big"))));
    // And the name is free for the next attempt.
    manager.uploadToNewName(big, QStringLiteral("/big"), nullptr);
    // The full 8 MiB show that the stopped attempt left nothing that blocks or shortens the next
    // one.
    EXPECT_EQ(QFileInfo(plan(QStringLiteral("big"))).size(), 8 * 1024 * 1024);
}

// Every byte of a copy is shown to a delegate that watches the data, once and in order, going
// up and coming down, so that each copy keeps the digest of its data and each restore checks it;
// the digest of a stored copy is read from the server, and tells one zero-filled there.
TEST_F(FTPFileManagerTest, CopiesShowTheirDataToTheirDigestBothWays)
{
    // 716803 bytes: the three extra ones keep the size from being a multiple of the usual buffer
    // sizes, so the last piece is a short one.
    QByteArray data(700 * 1024 + 3, Qt::Uninitialized);
    // The second term shifts the pattern every 977 bytes, so it does not simply repeat every 256.
    // Blocks that are swapped, lost or sent twice then change the digest.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 31 + i / 977);
    const QString source = local.filePath(QStringLiteral("data.bin"));
    writeLocal(source, data);
    ASSERT_TRUE(manager.createRecursiveDirectoryAtPath(QStringLiteral("/d")));
    RVDigestingCallbacks up;
    manager.upload(source, QStringLiteral("/d/data.bin"), &up);
    // The count is checked besides the digest, as it tells directly whether bytes were shown twice
    // or left out.
    EXPECT_EQ(up.bytes(), uint64_t(data.size()));
    EXPECT_EQ(up.digest(), RVContentDigest::of(data));

    RVDigestingCallbacks down;
    const QString back = local.filePath(QStringLiteral("back"));
    manager.download(back, QStringLiteral("/d/data.bin"), &down);
    EXPECT_EQ(readLocal(back), data);
    EXPECT_EQ(down.digest(), RVContentDigest::of(data));
    EXPECT_EQ(manager.digestOfFile(QStringLiteral("/d/data.bin")), std::optional(RVContentDigest::of(data)));

    // The length stays the same, so only reading the content again can tell the difference.
    putServed(QStringLiteral("dest/Ravlo/plan/d/data.bin"), QByteArray(data.size(), '\0'));
    EXPECT_EQ(manager.digestOfFile(QStringLiteral("/d/data.bin")), std::optional(RVContentDigest::of(QByteArray(data.size(), '\0'))));
    // A missing file has no digest, which is not the same as the digest of an empty file.
    EXPECT_EQ(manager.digestOfFile(QStringLiteral("/d/missing.bin")), std::nullopt);
}

TEST_F(FTPFileManagerTest, DownloadsAreNewFilesAndRemovedWhenIncomplete)
{
    putServed(QStringLiteral("dest/Ravlo/plan/f"), "data");
    // A missing side file is a file without metadata.
    const QString fresh = local.filePath(QStringLiteral("fresh"));
    manager.download(fresh, QStringLiteral("f"), nullptr);
    EXPECT_EQ(readLocal(fresh), "data");

    // An existing file and a planted link are never written through.
    const QString victim = local.filePath(QStringLiteral("victim"));
    writeLocal(victim, "keep");
    const QString link = local.filePath(QStringLiteral("link"));
    // Opening the link in the ordinary way would write into the victim, so the download has to
    // insist on making a new file.
    ASSERT_EQ(symlink(QFile::encodeName(victim).constData(), QFile::encodeName(link).constData()), 0);
    for (const QString &target : {victim, link}) {
        EXPECT_THROW(manager.download(target, QStringLiteral("f"), nullptr), RVException);
        // For the link this matters most: its own name stays while the file behind it could have
        // been overwritten.
        EXPECT_EQ(readLocal(victim), "keep");
    }

    // A damaged side file fails the download and leaves nothing behind.
    putServed(QStringLiteral("dest/Ravlo/plan/._f"), QByteArray("\x00\x05\x16\x07\x00\x02\x00\x00", 8) + QByteArray(16, '\0') + QByteArray("\x00\x09", 2));
    manager.session().forgetListings(); // it came behind the manager's back
    // The side file planted above is just the 26 bytes of a header whose count says 9, with no
    // descriptors after it. The decoder must refuse it, and the data already fetched has to go as
    // well.
    const QString damaged = local.filePath(QStringLiteral("damaged"));
    EXPECT_THROW(manager.download(damaged, QStringLiteral("f"), nullptr), RVException);
    EXPECT_FALSE(QFile::exists(damaged));

    // A missing file neither.
    const QString missing = local.filePath(QStringLiteral("missing"));
    EXPECT_THROW(manager.download(missing, QStringLiteral("nothing"), nullptr), RVException);
    EXPECT_FALSE(QFile::exists(missing));
}

TEST_F(FTPFileManagerTest, SmallFilesAndRenames)
{
    ASSERT_TRUE(manager.createFile(QStringLiteral("/.Ravlo x.plist"), "<plist/>"));
    // "none" stands in for a missing value, so a file that cannot be read is not mistaken for an
    // empty one.
    EXPECT_EQ(manager.contentOfFile(QStringLiteral("/.Ravlo x.plist")).value_or("none"), "<plist/>");
    // Unlike createNewFile, createFile replaces a file that is already there.
    ASSERT_TRUE(manager.createFile(QStringLiteral("/.Ravlo x.plist"), "<plist>2</plist>"));
    EXPECT_EQ(servedContent(QStringLiteral("dest/Ravlo/plan/.Ravlo x.plist")), "<plist>2</plist>");
    EXPECT_FALSE(manager.contentOfFile(QStringLiteral("/none")).has_value());
    // Only the plan's files are left: no temporary names.
    EXPECT_EQ(QDir(plan(QString())).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral(".Ravlo x.plist")});

    const QString source = local.filePath(QStringLiteral("s"));
    writeLocal(source, "s");
    const QByteArray info = finderInfo("TEXT", "ttxt");
    ASSERT_EQ(setxattr(QFile::encodeName(source).constData(), kRVFinderInfoAttributeName, info.constData(), 32, 0), 0);
    manager.upload(source, QStringLiteral("/.123"), nullptr);
    struct Case {
        const char *to;
        bool ok;
    };
    // A new name must be a single part of a path, and "._x" is refused since that form belongs to
    // side files. Renaming to the same name succeeds and changes nothing. "final name" comes last
    // because it moves the file away from the path that the other cases use.
    for (const Case &c : {Case{"", false}, Case{"a/b", false}, Case{".", false}, Case{"..", false}, Case{"._x", false},
                          Case{".123", true}, Case{"final name", true}}) {
        SCOPED_TRACE(c.to);
        EXPECT_EQ(manager.renameFile(QStringLiteral("/.123"), QString::fromUtf8(c.to)), c.ok);
        if (!c.ok)
            EXPECT_TRUE(QFile::exists(plan(QStringLiteral(".123"))));
    }
    EXPECT_EQ(servedContent(QStringLiteral("dest/Ravlo/plan/final name")), "s");
    EXPECT_TRUE(QFile::exists(plan(QStringLiteral("._final name"))));
    // The side file has to move, not be copied: one left under the old name would describe
    // whatever file took that name next.
    EXPECT_FALSE(QFile::exists(plan(QStringLiteral("._.123"))));
    // The no-replace form refuses a name in use, here that of the plist made above.
    EXPECT_FALSE(manager.renameFileNoReplace(QStringLiteral("/final name"), QStringLiteral(".Ravlo x.plist")));

    QStringList files, directories;
    ASSERT_TRUE(manager.createDirectoryAtPath(QStringLiteral("/sub")));
    manager.itemsAtPath(QStringLiteral("/"), files, directories);
    files.sort();
    // This listing also shows side files, so a caller that wants only data files has to leave them
    // out itself.
    EXPECT_EQ(files, (QStringList{QStringLiteral(".Ravlo x.plist"), QStringLiteral("._final name"), QStringLiteral("final name")}));
    EXPECT_EQ(directories, QStringList{QStringLiteral("sub")});
}

TEST_F(FTPFileManagerTest, FoldersAreRemovedWithTheirContentNeverThroughLinks)
{
    putServed(QStringLiteral("outside/precious"), "keep");
    putServed(QStringLiteral("dest/Ravlo/plan/gone/a/b/file"), "x");
    putServed(QStringLiteral("dest/Ravlo/plan/gone/._file"), "x");
    // Leads from inside the folder to be removed to one outside the plan. The removal must delete
    // the link itself and not go into it.
    ASSERT_EQ(symlink(QFile::encodeName(served(QStringLiteral("outside"))).constData(),
                      QFile::encodeName(plan(QStringLiteral("gone/a/escape"))).constData()), 0);
    ASSERT_TRUE(manager.removeDirectory(QStringLiteral("/gone")));
    EXPECT_FALSE(QFile::exists(plan(QStringLiteral("gone"))));
    EXPECT_EQ(servedContent(QStringLiteral("outside/precious")), "keep");

    // Nested probe folders: the deepest with its content, the enclosing ones only when empty.
    putServed(QStringLiteral("dest/Ravlo/plan/p/q/r/file"), "x");
    putServed(QStringLiteral("dest/Ravlo/plan/keep/q/file"), "x");
    putServed(QStringLiteral("dest/Ravlo/plan/keep/other"), "x");
    // "r" goes with its file; "q" and "p" are then empty, so they go too.
    EXPECT_TRUE(manager.deleteRecursiveDirectoryAtPath(QStringLiteral("/p/q/r")));
    EXPECT_FALSE(QFile::exists(plan(QStringLiteral("p"))));
    // "keep" still holds another file, so the walk upwards stops there and the answer is false.
    EXPECT_FALSE(manager.deleteRecursiveDirectoryAtPath(QStringLiteral("/keep/q")));
    EXPECT_EQ(servedContent(QStringLiteral("dest/Ravlo/plan/keep/other")), "x");
}

TEST_F(FTPFileManagerTest, MovedPlanFolderIsSeenAtOnce)
{
    // Asked once before the move, so that the manager may hold a listing which the move makes
    // stale.
    EXPECT_TRUE(manager.existsDirectory(QStringLiteral("/")));
    ASSERT_TRUE(QDir().rename(served(QStringLiteral("dest/Ravlo/plan")), served(QStringLiteral("dest/Ravlo/moved"))));
    // Within the life of a listing, never later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A kept listing may still answer yes for a while, hence the polling. After five seconds the
    // loop gives up, and the check below fails if the folder still seems to be there.
    while (manager.existsDirectory(QStringLiteral("/")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(manager.existsDirectory(QStringLiteral("/")));
}

TEST_F(FTPFileManagerTest, SymbolicLinksTravelAsFilesHoldingTheirTarget)
{
    // 3008 bytes, with one part far longer than the 255 bytes a file name may have on common file
    // systems. The link leads nowhere, so the upload has to read the link itself and not open it.
    const QByteArray target = "/" + QByteArray(3000, 'd') + "/target";
    const QString link = local.filePath(QStringLiteral("link"));
    ASSERT_EQ(symlink(target.constData(), QFile::encodeName(link).constData()), 0);
    manager.upload(link, QStringLiteral("/link"), nullptr);
    EXPECT_EQ(servedContent(QStringLiteral("dest/Ravlo/plan/link")), target);
    const QString back = local.filePath(QStringLiteral("back"));
    manager.download(back, QStringLiteral("/link"), nullptr);
    // Opening the copy works and gives the target's text, so it is a plain file; a real link with
    // this target could not be opened.
    EXPECT_EQ(readLocal(back), target);
    EXPECT_EQ(attribute(back, kRVFinderInfoAttributeName).left(8), "slnkrhap");
}

TEST_F(FTPFileManagerTest, UploadsFromSeveralThreadsGoUpAtOnceAndEveryFileArrivesWithItsMetadata)
{
    // Four threads, as a batch's workers, each uploading files into new folders shared with the
    // others, under a temporary name and then renamed, asking what is there in between.
    constexpr int kThreads = int(RVFTPDeviceFileManager::kConcurrentUploads);
    constexpr int kFilesEach = 12;
    const QString source = local.filePath(QStringLiteral("doc.txt"));
    writeLocal(source, "shared data\n");
    ASSERT_EQ(setxattr(QFile::encodeName(source).constData(), kRVFinderInfoAttributeName, finderInfo("TEXT", "ttxt").constData(), 32, 0), 0);
    // Leaves out the commands of the sign-in in SetUp, so that the counts below cover only the
    // threads' work.
    server.clearCommands();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread's number is copied because the loop goes on changing t. The rest is shared by
        // reference, which holds because the threads are joined before the test ends.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFilesEach; ++i) {
                // The remainder spreads the files over three folders that all threads use, so they
                // compete to create the same ones.
                const QString folder = QStringLiteral("/d%1").arg(i % 3);
                const QString name = QStringLiteral("f%1-%2").arg(t).arg(i);
                try {
                    // Asking for the file before it exists can also make the manager keep a
                    // listing without it, which the upload and the rename then have to bring up to
                    // date.
                    if (!manager.createRecursiveDirectoryAtPath(folder) || manager.existsFile(folder + QLatin1Char('/') + name))
                        ++failures;
                    manager.upload(source, folder + QStringLiteral("/.tmp-") + name, nullptr);
                    // The new name must show at once and the temporary one must be gone, even
                    // while other threads change the same folder.
                    if (!manager.renameFile(folder + QStringLiteral("/.tmp-") + name, name) || !manager.existsFile(folder + QLatin1Char('/') + name)
                        || manager.existsFile(folder + QStringLiteral("/.tmp-") + name))
                        ++failures;
                } catch (const RVException &) {
                    // An exception that left the thread's function would end the whole program, so
                    // it is counted here.
                    ++failures;
                }
            }
        });
    }
    // Joined before the failures, the commands and the served files are looked at, so that nothing
    // is still changing.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    const QStringList commands = server.commands();
    const QString sent = commands.join(QLatin1Char('\n'));
    // Each folder made once, by one connection; more than one connection logged in, never more
    // than one per thread at work.
    EXPECT_EQ(commands.filter(QRegularExpression(QStringLiteral("^MKD "))).size(), 3) << sent.toStdString();
    // A USER command marks a new connection. The one opened in SetUp is not counted, as the
    // commands were cleared after it.
    const qsizetype logins = commands.filter(QRegularExpression(QStringLiteral("^USER "))).size();
    EXPECT_GE(logins, 1) << sent.toStdString();
    EXPECT_LE(logins, kThreads) << sent.toStdString(); // the first session was logged in already
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kFilesEach; ++i) {
            const QString stored = QStringLiteral("dest/Ravlo/plan/d%1/f%2-%3").arg(i % 3).arg(t).arg(i);
            EXPECT_EQ(servedContent(stored), "shared data\n") << stored.toStdString();
            EXPECT_FALSE(servedContent(QStringLiteral("dest/Ravlo/plan/d%1/._f%2-%3").arg(i % 3).arg(t).arg(i)).isEmpty());
        }
    }
    // Every listing the manager keeps still shows what the threads did.
    QStringList files, folders;
    ASSERT_TRUE(manager.listItemsAtPath(QStringLiteral("/d0"), files, folders));
    // Each thread put every third of its 12 files into d0, which makes 4 per thread and 16 for
    // four threads. The pattern leaves out the side files, whose names start with a dot.
    EXPECT_EQ(files.filter(QRegularExpression(QStringLiteral("^f"))).size(), kThreads * kFilesEach / 3) << files.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(files.filter(QStringLiteral(".tmp-")).isEmpty()) << files.join(QLatin1Char(' ')).toStdString();
}

TEST_F(FTPFileManagerTest, LostConnectionIsAnnouncedOnce)
{
    std::atomic<int> told{0};
    // Registered before the server is killed, so that the first notice cannot be missed. The
    // counter is atomic because the notice may come on another thread.
    const auto token = RVNotificationCenter::defaultCenter().addObserver(
        QLatin1String(kFTPDeviceFileManagerDisconnected), &manager, [&](const RVNotification &) { ++told; });
    server.kill();
    const QString source = local.filePath(QStringLiteral("s"));
    writeLocal(source, "s");
    // Each call after the loss fails in its own way, the queries with false and the upload with an
    // exception, but together they may give only one notice.
    EXPECT_FALSE(manager.existsDirectory(QStringLiteral("/")));
    EXPECT_THROW(manager.upload(source, QStringLiteral("s"), nullptr), RVException);
    EXPECT_FALSE(manager.existsFile(QStringLiteral("s")));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return told.load() > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a second notice would come now
    EXPECT_EQ(told.load(), 1);
    EXPECT_FALSE(manager.isConnected());
    // The observer holds a reference to the local counter, so it must be removed before the test
    // returns.
    RVNotificationCenter::defaultCenter().removeObserver(token);
}

// Makes its own server and manager, since the fixture's SetUp insists on a sign-in that succeeds.
TEST(FTPFileManagerAccount, WrongPasswordIsReported)
{
    TestSupport::FTPTestServer server;
    ASSERT_TRUE(server.start());
    RVFTPDeviceFileManager manager;
    manager.setHost_username_password(server.host(), server.user(), QStringLiteral("wrong"));
    EXPECT_FALSE(manager.connect());
    // The reason for the failure can be read after connect has returned false, and it tells a
    // refused login from a server that cannot be reached.
    EXPECT_EQ(manager.ftpError(), RVFTPSession::kLoginRefused);
    EXPECT_EQ(RVFTPDeviceFileManager::FTPErrorDescription(manager.ftpError()), QStringLiteral("Invalid credentials"));
    EXPECT_FALSE(manager.canUploadFile(QStringLiteral("/x")));
}

} // namespace
