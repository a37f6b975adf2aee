// The online-disk file manager against a real WebDAV server (lighttpd with its WebDAV module,
// TLS, Basic authentication), operation by operation.
#include "tests/kit/filemanagers/webdav/WebDAVFixture.h"

#include "kit/info/RVException.h"

#include <QRandomGenerator>

#include <sys/stat.h>
#include <unistd.h>

using namespace WebDAVTest;

namespace {
// Drives the manager over its WebDAV connection and then looks at the served folder directly on
// disk, so a wrong answer and a wrong effect are told apart. The tests use the server and the
// manager the fixture sets up; served() leads to the server's copy of a path and local() to the
// client's files. Within a test the steps build on each other: later checks rely on the files and
// folders earlier ones left. Transfers report failure by throwing RVException, the other
// operations by what they return.
class RViDiskFileManagerTest : public WebDAVFixture {};
} // namespace

TEST_F(RViDiskFileManagerTest, FoldersFilesAndListingsWithNamesThatNeedEscaping)
{
    // Every name that once broke a URL: blanks, ";", "#", "%", "?", "&", non-ASCII, version names.
    const QStringList names{QStringLiteral(".Ravlo notes.txt.plist"), QStringLiteral("a;b"), QStringLiteral("h#x"),
                            QStringLiteral("p%2F..%2Fz"), QStringLiteral("q?x=1&y"), QString::fromUtf8("été ✓"),
                            QStringLiteral("name@2026-12-14T16;06;03.txt"), QStringLiteral("+plus")};
    // A leading "/" makes no difference: the folder is made as "/deep/er/folder" and found as
    // "deep/er/folder". The files below are also written without the slash and looked up with it.
    ASSERT_TRUE(m_manager->createRecursiveDirectoryAtPath(QStringLiteral("/deep/er/folder")));
    EXPECT_TRUE(QFileInfo(served(QStringLiteral("deep/er/folder"))).isDir());
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray content = name.toUtf8() + QByteArray(" content");
        ASSERT_TRUE(m_manager->createFile(QStringLiteral("deep/") + name, content));
        // Read from disk and not through the manager, since an escaping mistake made alike in
        // writing and reading would cancel out. Sent without escaping its "%", "p%2F..%2Fz" would
        // be decoded to "p/../z", which is plain "z".
        EXPECT_EQ(readFile(served(QStringLiteral("deep/") + name)), content) << "stored under exactly that name";
        EXPECT_TRUE(m_manager->existsFile(QStringLiteral("/deep/") + name));
        EXPECT_FALSE(m_manager->existsDirectory(QStringLiteral("deep/") + name));
        EXPECT_EQ(m_manager->contentOfFile(QStringLiteral("deep/") + name), content);
        // The size counts the UTF-8 bytes stored, not characters: "a;b" holds "a;b content", 11
        // bytes, while the accented name takes more bytes than it has characters.
        EXPECT_EQ(m_manager->fileSize(QStringLiteral("deep/") + name), uint64_t(content.size()));
    }
    QStringList files, folders;
    m_manager->itemsAtPath(QStringLiteral("/deep"), files, folders);
    // Neither the server's order nor that of the names above is sorted, so both lists are sorted
    // before they are compared.
    files.sort();
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(files, expected) << "no temporary file is left behind";
    // Only direct children are listed: "er" appears, "folder" below it does not.
    EXPECT_EQ(folders, QStringList{QStringLiteral("er")});
    EXPECT_EQ(m_manager->directoriesAtPath(QStringLiteral("deep")), QStringList{QStringLiteral("er")});
    EXPECT_TRUE(m_manager->filesAtPath(QStringLiteral("missing")).isEmpty());

    // Replacing content goes through a new file moved over the old one.
    ASSERT_TRUE(m_manager->createFile(QStringLiteral("deep/a;b"), QByteArray("second")));
    EXPECT_EQ(m_manager->contentOfFile(QStringLiteral("deep/a;b")), QByteArray("second"));
    // An empty array and a null one differ here: QByteArray("") is content of no bytes and makes
    // an empty file, QByteArray() is no content at all and is refused.
    EXPECT_TRUE(m_manager->createFile(QStringLiteral("empty"), QByteArray("")));
    // The result is an optional, so this also proves that a value is there: an empty file must not
    // look like the missing one further down, which gives no value.
    EXPECT_EQ(m_manager->contentOfFile(QStringLiteral("empty")), QByteArray(""));
    EXPECT_FALSE(m_manager->createFile(QStringLiteral("null"), QByteArray()));

    // Missing things and unknown sizes.
    EXPECT_EQ(m_manager->fileSize(QStringLiteral("nothing")), ~uint64_t(0));
    EXPECT_EQ(m_manager->fileSize(QStringLiteral("deep")), ~uint64_t(0)) << "a folder has no content length";
    EXPECT_FALSE(m_manager->contentOfFile(QStringLiteral("nothing")));
    // Making a folder that already stands counts as success, so callers need not check first. Only
    // a folder satisfies it, though, and the single-level call makes no parents: "no/parent" fails
    // because "no" is missing.
    EXPECT_TRUE(m_manager->createDirectoryAtPath(QStringLiteral("deep")));
    EXPECT_FALSE(m_manager->createDirectoryAtPath(QStringLiteral("empty"))) << "a file stands there";
    EXPECT_FALSE(m_manager->createRecursiveDirectoryAtPath(QStringLiteral("empty/below")));
    EXPECT_FALSE(m_manager->createDirectoryAtPath(QStringLiteral("no/parent")));
}

TEST_F(RViDiskFileManagerTest, RenamesStayInTheirFolderAndTheNoReplaceRenameNeverOverwrites)
{
    // Takes either outcome of writing into a folder nobody has made yet: if the first write fails,
    // "dir" is made and the write repeated. Both ways end with "dir/one" holding "1", which
    // everything below needs.
    ASSERT_TRUE(m_manager->createFile(QStringLiteral("dir/one"), QByteArray("1")) || (m_manager->createDirectoryAtPath(QStringLiteral("dir")) && m_manager->createFile(QStringLiteral("dir/one"), QByteArray("1"))));
    ASSERT_TRUE(m_manager->createFile(QStringLiteral("dir/two"), QByteArray("2")));
    EXPECT_TRUE(m_manager->renameFile(QStringLiteral("dir/one"), QStringLiteral("one"))) << "same name: nothing to do";

    // The second argument is a bare name within the file's own folder, not a path. After the
    // refusal both files are read, as a failed rename may neither replace the target nor lose the
    // source.
    EXPECT_FALSE(m_manager->renameFileNoReplace(QStringLiteral("dir/one"), QStringLiteral("two")));
    EXPECT_EQ(readFile(served(QStringLiteral("dir/two"))), QByteArray("2"));
    EXPECT_EQ(readFile(served(QStringLiteral("dir/one"))), QByteArray("1"));
    EXPECT_TRUE(m_manager->renameFileNoReplace(QStringLiteral("dir/one"), QStringLiteral("one; #%")));
    EXPECT_EQ(readFile(served(QStringLiteral("dir/one; #%"))), QByteArray("1"));

    // The plain rename replaces, as a version list's rewrite needs.
    EXPECT_TRUE(m_manager->renameFile(QStringLiteral("dir/one; #%"), QStringLiteral("two")));
    // The "1" began in "one", went to "one; #%" and now stands in "two", whose "2" is gone.
    EXPECT_EQ(readFile(served(QStringLiteral("dir/two"))), QByteArray("1"));

    // A new name has to be one plain path component. Empty, "." and ".." name no file, a "/" would
    // move the file to another folder, and the last entry carries a NUL as its fourth character,
    // where a C string would end and leave "nul".
    for (const QString &bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../escape"),
                               QStringLiteral("a/b"), QStringLiteral("nul") + QChar(0)}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(m_manager->renameFile(QStringLiteral("dir/two"), bad));
        EXPECT_FALSE(m_manager->renameFileNoReplace(QStringLiteral("dir/two"), bad));
    }
    EXPECT_EQ(readFile(served(QStringLiteral("dir/two"))), QByteArray("1"));
    // Paths that climb out of the plan folder are refused before anything is sent.
    EXPECT_FALSE(m_manager->existsFile(QStringLiteral("../../Ravlo Backups/Plan; #1%/dir/two")));
    // The first ".." only undoes "dir"; the second leaves the plan folder, so the file would land
    // beside it, which is where the next line looks.
    EXPECT_FALSE(m_manager->createFile(QStringLiteral("dir/../../outside"), QByteArray("x")));
    EXPECT_FALSE(QFile::exists(m_server.rootFolder() + QStringLiteral("/Ravlo Backups/outside")));
}

TEST_F(RViDiskFileManagerTest, DeletionsNeverTakeMoreThanTheyName)
{
    ASSERT_TRUE(m_manager->createRecursiveDirectoryAtPath(QStringLiteral("a/b/c")));
    ASSERT_TRUE(m_manager->createFile(QStringLiteral("a/keep"), QByteArray("k")));
    // A DELETE of a collection is recursive: the walk takes only levels it saw empty.
    EXPECT_FALSE(m_manager->deleteRecursiveDirectoryAtPath(QStringLiteral("a/b"))) << "b holds c";
    EXPECT_TRUE(QFileInfo(served(QStringLiteral("a/b/c"))).isDir());
    // False does not mean that nothing was deleted. The walk goes upwards: "c" is empty and goes,
    // "b" is empty then and goes too, and "a" stops it because of "keep". With "x/y" below every
    // level can go, and the answer is true.
    EXPECT_FALSE(m_manager->deleteRecursiveDirectoryAtPath(QStringLiteral("a/b/c")));
    EXPECT_FALSE(QFileInfo::exists(served(QStringLiteral("a/b"))));
    EXPECT_EQ(readFile(served(QStringLiteral("a/keep"))), QByteArray("k")) << "a still held another item";
    EXPECT_FALSE(m_manager->deleteRecursiveDirectoryAtPath(QStringLiteral("missing/level")));

    ASSERT_TRUE(m_manager->createRecursiveDirectoryAtPath(QStringLiteral("x/y")));
    EXPECT_TRUE(m_manager->deleteRecursiveDirectoryAtPath(QStringLiteral("x/y")));
    EXPECT_FALSE(QFileInfo::exists(served(QStringLiteral("x"))));

    // removeFile never deletes a folder; removeDirectory takes a folder with what is in it.
    EXPECT_FALSE(m_manager->removeFile(QStringLiteral("a")));
    EXPECT_TRUE(QFileInfo(served(QStringLiteral("a"))).isDir());
    EXPECT_FALSE(m_manager->removeDirectory(QStringLiteral("a/keep")));
    EXPECT_TRUE(m_manager->removeFile(QStringLiteral("a/keep")));
    // Removing a file that is already gone is a failure, not a silent success.
    EXPECT_FALSE(m_manager->removeFile(QStringLiteral("a/keep")));
    // Puts something back into "a", so that the removal after it has to take a folder that is not
    // empty.
    ASSERT_TRUE(m_manager->createFile(QStringLiteral("a/again"), QByteArray("k")));
    EXPECT_TRUE(m_manager->removeDirectory(QStringLiteral("a")));
    EXPECT_FALSE(QFileInfo::exists(served(QStringLiteral("a"))));
    EXPECT_FALSE(m_manager->removeDirectory(QStringLiteral("/"))) << "never the plan folder itself";
}

TEST_F(RViDiskFileManagerTest, TransfersPassEveryBlockThroughTheDelegateAndComeBackByteForByte)
{
    // No bytes, a single byte, and 3145745 bytes: the last is odd, so no power-of-two block size
    // divides it and such a transfer ends in a partial block.
    for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(3 * 1024 * 1024 + 17)}) {
        SCOPED_TRACE(size);
        QByteArray data(size, '\0');
        // Random bytes make a lost, repeated or swapped block show up in the comparisons, which a
        // constant fill could hide.
        for (qsizetype i = 0; i < size; ++i)
            data[i] = char(QRandomGenerator::global()->generate());
        const QString source = local(QStringLiteral("source-%1").arg(size));
        writeFile(source, data);
        const QString stored = QStringLiteral("files/.%1").arg(1000000000000000 + size);
        ASSERT_TRUE(m_manager->createRecursiveDirectoryAtPath(QStringLiteral("files")));
        XorCallbacks up;
        m_manager->upload(source, stored, &up);
        EXPECT_EQ(readFile(served(stored)), xored(data)) << "what is stored is what preWrite gave";
        EXPECT_EQ(up.transformed, uint64_t(size));
        EXPECT_EQ(up.lastBytes, uint64_t(size));
        EXPECT_EQ(up.lastTotal, uint64_t(size)) << "the total equals the bytes through preWrite";
        EXPECT_EQ(up.seen.digest(), RVContentDigest::of(data)) << "the data shown as read, before preWrite";
        // The digest is that of the stored, transformed bytes, so it differs from the one the
        // delegate gathered from the plain data during the upload.
        EXPECT_EQ(m_manager->digestOfFile(stored), std::optional(RVContentDigest::of(xored(data))));

        XorCallbacks down;
        const QString target = local(QStringLiteral("back-%1").arg(size));
        // The same transformation serves both directions, as XOR applied twice gives the original
        // back.
        m_manager->download_setuid(target, stored, int32_t(getuid()), int32_t(getgid()), &down);
        EXPECT_EQ(readFile(target), data);
        EXPECT_EQ(down.transformed, uint64_t(size));
        EXPECT_EQ(down.seen.digest(), RVContentDigest::of(xored(data))) << "the data shown as stored, before preWrite";
        // A copy zero-filled on the server has the digest of its zeros.
        writeFile(served(stored), QByteArray(size, '\0'));
        // The file was changed behind the manager's back and kept its length, so neither the size
        // nor a digest remembered from the upload would tell. The answer has to come from the
        // bytes the server holds now.
        EXPECT_EQ(m_manager->digestOfFile(stored), std::optional(RVContentDigest::of(QByteArray(size, '\0'))));
        struct stat st {};
        ASSERT_EQ(lstat(QFile::encodeName(target).constData(), &st), 0);
        // A downloaded file is readable and writable by its owner alone. The mask drops the file
        // type bits, and lstat would describe a link itself instead of following it.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(RViDiskFileManagerTest, TransferFailuresRaiseAndLeaveNothingLocal)
{
    const QByteArray data(2 * 1024 * 1024, 'x');
    writeFile(local(QStringLiteral("src")), data);
    ASSERT_TRUE(m_manager->createDirectoryAtPath(QStringLiteral("t")));

    // A delegate that answers -1 stops the upload.
    XorCallbacks stop;
    stop.stopAfter = 0;
    EXPECT_THROW(m_manager->upload(local(QStringLiteral("src")), QStringLiteral("t/.1"), &stop), RVException);

    // Sources that are not plain files, or links, are refused.
    ASSERT_EQ(symlink(QFile::encodeName(local(QStringLiteral("src"))).constData(), QFile::encodeName(local(QStringLiteral("link"))).constData()), 0);
    XorCallbacks any;
    // The link leads to the very file that uploads without trouble below, so it is the link that
    // is refused and not what it points to.
    EXPECT_THROW(m_manager->upload(local(QStringLiteral("link")), QStringLiteral("t/.2"), &any), RVException);
    EXPECT_THROW(m_manager->upload(m_folder.path(), QStringLiteral("t/.3"), &any), RVException);
    EXPECT_THROW(m_manager->upload(local(QStringLiteral("src")), QStringLiteral("../../x"), &any), RVException);

    // A download never writes through something standing at the target, and a missing file
    // leaves no local file behind.
    m_manager->upload(local(QStringLiteral("src")), QStringLiteral("t/data"), &any);
    writeFile(local(QStringLiteral("taken")), QByteArray("mine"));
    // The name is taken by a plain file; the download has to fail and leave "mine" in it.
    EXPECT_THROW(m_manager->download(local(QStringLiteral("taken")), QStringLiteral("t/data"), &any), RVException);
    EXPECT_EQ(readFile(local(QStringLiteral("taken"))), QByteArray("mine"));
    const QString linkTarget = local(QStringLiteral("never-written"));
    // A dangling link: its target does not exist, so a check that follows links would find the
    // name free, and creating the file through it would write "never-written" elsewhere.
    ASSERT_EQ(symlink(QFile::encodeName(linkTarget).constData(), QFile::encodeName(local(QStringLiteral("planted"))).constData()), 0);
    EXPECT_THROW(m_manager->download(local(QStringLiteral("planted")), QStringLiteral("t/data"), &any), RVException);
    EXPECT_FALSE(QFile::exists(linkTarget));
    EXPECT_THROW(m_manager->download(local(QStringLiteral("none")), QStringLiteral("t/missing"), &any), RVException);
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("none"))));
    XorCallbacks stopDown;
    stopDown.stopAfter = 0;
    // The delegate breaks off a download of a file that does exist, so unlike the missing one
    // above, the partial local file is what must not remain.
    EXPECT_THROW(m_manager->download(local(QStringLiteral("half")), QStringLiteral("t/data"), &stopDown), RVException);
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("half"))));

    // Without a connection every transfer raises and every query fails.
    m_manager->disconnect();
    EXPECT_THROW(m_manager->upload(local(QStringLiteral("src")), QStringLiteral("t/.4"), &any), RVException);
    // The folder is still on the server: without a connection, false means "not known to exist"
    // and not "missing". The size likewise falls back to the unknown value.
    EXPECT_FALSE(m_manager->existsDirectory(QStringLiteral("t")));
    EXPECT_EQ(m_manager->fileSize(QStringLiteral("t/data")), ~uint64_t(0));
}

TEST_F(RViDiskFileManagerTest, ACopyTheServerKeptShortIsNeverNamedByAVersionList)
{
    // The server answers the copy's PUT with success but keeps fewer bytes (cut here, right
    // after the answer, as a server that loses the end of a body leaves it). The version list
    // that would name the copy is not written and the copy goes, whether the copy and the list
    // are measured with one listing of a small folder or one by one in a larger one.
    const QByteArray data(300000, 'c');
    writeFile(local(QStringLiteral("src")), data);
    XorCallbacks any;
    const struct {
        const char *what;
        qsizetype itemsBeside;
        qint64 kept; // -1: all of it
    } cases[] = {
        {"small folder, nothing kept", 0, 0},
        {"small folder, one byte short", 0, 299999},
        {"small folder, whole", 0, -1},
        {"larger folder, nothing kept", RViDiskFileManager::kMeasureByListingAtMost + 1, 0},
        {"larger folder, one byte short", RViDiskFileManager::kMeasureByListingAtMost + 1, 299999},
        {"larger folder, whole", RViDiskFileManager::kMeasureByListingAtMost + 1, -1},
    };
    // Each case gets a folder of its own, "f1" to "f6", so nothing a case leaves behind is counted
    // in the next.
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = QStringLiteral("f%1").arg(++n);
        QStringList beside;
        if (c.itemsBeside == 0) {
            ASSERT_TRUE(m_manager->createRecursiveDirectoryAtPath(folder)); // known empty
        } else {
            for (qsizetype i = 0; i < c.itemsBeside; ++i) {
                beside.append(QStringLiteral("item%1").arg(i));
                // Written straight to disk, so the manager has not seen these items. Their number
                // is one above the limit, just enough to leave the measuring by one listing.
                writeFile(served(folder + QLatin1Char('/') + beside.last()), QByteArray("x"));
            }
            // Connecting anew and looking up one item makes the manager list the folder before the
            // requests are counted. It also makes the server's handling of the condition unknown
            // again, which adds three requests to the count below.
            m_manager->connect();
            ASSERT_TRUE(m_manager->existsFile(folder + QStringLiteral("/item0"))); // listed once
        }
        const QString copy = folder + QStringLiteral("/copy");
        m_manager->uploadToNewName(local(QStringLiteral("src")), copy, &any);
        // Proves the copy arrived whole, so that a shortfall found later comes from the cut alone.
        // The cut has to fall between the upload and the list, as the list's creation is what
        // measures the copy.
        ASSERT_EQ(readFile(served(copy)), xored(data));
        if (c.kept >= 0) {
            ASSERT_TRUE(QFile::resize(served(copy), c.kept));
        }
        // Read after the upload, so the difference holds only the requests made for the version
        // list.
        const uint64_t before = m_manager->session()->requestCount();
        const bool named = m_manager->createNewFile(copy + QStringLiteral(".list"), QByteArray("names copy"));
        const uint64_t requests = m_manager->session()->requestCount() - before;
        // QDir::Hidden is needed for names that begin with a dot to be seen at all, temporaries
        // among them.
        QStringList stored = QDir(served(folder)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        if (c.kept < 0) {
            EXPECT_TRUE(named);
            EXPECT_EQ(readFile(served(copy + QStringLiteral(".list"))), QByteArray("names copy"));
            // lighttpd keeps "If-None-Match: *" on PUT: the list's PUT, then one listing, or one
            // HEAD for each. (A new connection first asks whether the server keeps the
            // condition: two PUTs and a DELETE of a file of its own.)
            EXPECT_EQ(requests, c.itemsBeside == 0 ? 2u : 3u + 3u);
            beside << QStringLiteral("copy") << QStringLiteral("copy.list");
        } else {
            EXPECT_FALSE(named);
            EXPECT_FALSE(QFileInfo::exists(served(copy))) << "the short copy goes";
        }
        // The names were appended in the order of their numbers with the copy last, while the
        // stored ones come sorted by name: "copy" before "item0", and "item10" before "item2".
        beside.sort();
        EXPECT_EQ(stored, beside) << "no list, and no temporary left";
    }
}

TEST_F(RViDiskFileManagerTest, AccountChecksAndFixedAnswers)
{
    EXPECT_FALSE(m_manager->diskSpaceInfo()) << "lighttpd tells no quota";
    EXPECT_EQ(m_manager->rootPath(), QStringLiteral("/Ravlo Backups"));
    // Nothing named "x" was made in this test: the unlocking succeeds and the date is invalid
    // without such an item.
    EXPECT_TRUE(m_manager->unlockFSItem(QStringLiteral("x")));
    EXPECT_TRUE(m_manager->transformsContent());
    EXPECT_FALSE(m_manager->fileDate(QStringLiteral("x")).isValid());

    struct Case {
        const char *what;
        QString password;
        QString address;
        int check;
    };
    const Case cases[] = {
        {"right", m_server.password(), m_server.address(), RViDiskSession::CredentialsValid},
        {"wrong password", QStringLiteral("wrong"), m_server.address(), RViDiskSession::CredentialsInvalid},
        {"empty password", QString(""), m_server.address(), RViDiskSession::CredentialsInvalid},
        {"nothing listens", m_server.password(), QStringLiteral("127.0.0.1:1"), RViDiskSession::CredentialsConnectionError},
        {"name not in the certificate", m_server.password(), QStringLiteral("127.0.0.2:%1").arg(m_server.port()),
         RViDiskSession::CredentialsConnectionError},
        {"user information", m_server.password(), QStringLiteral("x@127.0.0.1:%1").arg(m_server.port()),
         RViDiskSession::CredentialsFailure},
        {"plain http", m_server.password(), QStringLiteral("http://127.0.0.1:%1").arg(m_server.port()),
         RViDiskSession::CredentialsFailure},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto session = RViDiskSession::iDiskSessionWithName(m_server.user(), c.password, QStringLiteral("Rvlo"), c.address);
        EXPECT_EQ(session->validateCredentials(), c.check);
        auto manager = makeManager(c.password, c.address);
        manager->connect();
        // The manager only tells connected or not, so every result other than valid credentials
        // has to leave it unconnected.
        EXPECT_EQ(manager->isConnected(), c.check == RViDiskSession::CredentialsValid);
    }

    // canUploadFile counts the root, the plan folder and two separators.
    auto manager = makeManager(m_server.password());
    manager->setRootPath(QStringLiteral("/r"));
    manager->setDeviceRootPath(QStringLiteral("d"));
    // "/r" takes 2 characters, "d" 1 and the separators 2, which leaves 475 - 5 = 470 for the
    // path. The limit is inclusive: 470 characters fit, 471 do not.
    manager->setMaxFilePathLength(475);
    EXPECT_TRUE(manager->canUploadFile(QString(470, QLatin1Char('a'))));
    EXPECT_FALSE(manager->canUploadFile(QString(471, QLatin1Char('a'))));
    // Zero is a real limit and does not mean "unlimited": even a path of one character needs 6.
    manager->setMaxFilePathLength(0);
    EXPECT_FALSE(manager->canUploadFile(QStringLiteral("a")));
}
