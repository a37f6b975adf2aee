/*
 * Runs RVFTPSession against live FTP test servers and judges operations by the code they return
 * and by what then lies in the served folder. Tests on the FTPSessionTest fixture get a connected
 * plain session, while the TLS ones connect their own once the fixture has named its CA file in an
 * environment variable. Files written straight into the served folder bypass the session's cached
 * listings, so tests drop those listings or wait for them to age. The server's record of commands
 * and handshakes shows what really went over the wire. The listing parsers are tested on literal
 * bytes, without a server.
 */
#include "FTPServerFixture.h"
#include <QRegularExpression>
#include <QScopeGuard>

#include "kit/filemanagers/RVFTPSession.h"
#include "platform/notifications/RVNotificationCenter.h"
#include "tests/support/BusTestSupport.h"
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Session = RVFTPSession;

// The base SetUp has to run first, because the connection is made with the host, user and password
// of its server. A fatal failure in SetUp makes gtest skip the test body, so a body can count on a
// connected session.
class FTPSessionTest : public FTPServerFixture {
protected:
    void SetUp() override
    {
        FTPServerFixture::SetUp();
        ASSERT_EQ(session.connectToHost(server.host(), server.user(), server.password(), false), Session::kOK);
    }

    Session session;
};

// Names that a URL would read otherwise: each must be stored under its own name, inside the folder.
// The result a caller ends with: one that lost its connection tries again once, as callers do.
int afterOneRetry(const std::function<int()> &op)
{
    // Just a lost connection earns the second try, and the second result is returned as it is. A
    // refusal passes through at once, so a wrong refusal is not hidden by trying again, and two
    // lost connections in a row still fail the caller's check.
    const int first = op();
    return first == RVFTPSession::kNetworkFailure ? op() : first;
}

// Commands whose true answers differ from one another: a session that reads any answer as that of
// another command reports at least one of them wrongly.
void expectInStep(RVFTPSession &session, const std::function<QString(const QString &)> &served)
{
    // The folder is prepared on the server's disk and not through the session, so the setup does
    // not depend on the commands under test.
    QFile(served(QStringLiteral("step/a"))).remove();
    QDir().mkpath(served(QStringLiteral("step")));
    {
        // The inner block closes the file, which writes its buffered byte out before the session
        // asks the server about it.
        QFile file(served(QStringLiteral("step/a")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a");
    }
    // A listing cached before the lines above would not show what they put there, and the session
    // would answer from it.
    session.forgetListings();
    struct Case {
        const char *what;
        std::function<int()> op;
        int expected;
    };
    // The order matters: "upload" makes the file that "rename" moves and "download" reads.
    // Refusals and successes are mixed so that a shift by one answer shows: if "make a folder"
    // were judged by the answer to the rename before it, it would report a refusal. The download
    // compares the bytes too, since a success code alone would not show that they belong to this
    // file.
    const Case cases[] = {
        {"rename into a missing folder", [&] { return session.rename(QStringLiteral("step/a"), QStringLiteral("none/b")); }, RVFTPSession::kCommandRefused},
        {"make a folder", [&] { return session.createDirectory(QStringLiteral("step/made")); }, RVFTPSession::kOK},
        {"delete a missing file", [&] { return session.deleteFile(QStringLiteral("step/none")); }, RVFTPSession::kCommandRefused},
        {"upload", [&] { return session.uploadFromData("stored", QStringLiteral("step/up")); }, RVFTPSession::kOK},
        {"rename", [&] { return session.rename(QStringLiteral("step/up"), QStringLiteral("step/moved")); }, RVFTPSession::kOK},
        {"remove a folder that is not empty", [&] { return session.deleteDirectory(QStringLiteral("step")); }, RVFTPSession::kCommandRefused},
        {"download", [&] { QByteArray d; const int r = session.downloadToData(QStringLiteral("step/moved"), d, 100); return r == RVFTPSession::kOK && d != "stored" ? -1 : r; }, RVFTPSession::kOK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(afterOneRetry(c.op), c.expected);
    }
    // The disk has the last word on the codes above: step/a outlives the refused rename and the
    // refused folder removal, and the upload is found under its new name alone.
    EXPECT_TRUE(QFile::exists(served(QStringLiteral("step/a"))));
    EXPECT_TRUE(QFileInfo(served(QStringLiteral("step/made"))).isDir());
    EXPECT_FALSE(QFile::exists(served(QStringLiteral("step/up"))));
    QFile moved(served(QStringLiteral("step/moved")));
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), "stored");
}

// A server that once sends a reply nothing asked for: the command that meets it fails as a lost
// connection (never judged by that reply), and every later one is judged by its own answer.
class FTPSessionOutOfStep : public ::testing::TestWithParam<const char *> {
protected:
    // Static, because it is called while the server member is being initialised, before the
    // fixture object is complete.
    static TestSupport::FTPTestServer::Options unaskedAt(const char *when)
    {
        TestSupport::FTPTestServer::Options options;
        options.unasked = QString::fromLatin1(when);
        return options;
    }
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        ASSERT_EQ(session.connectToHost(server.host(), server.user(), server.password(), false), Session::kOK);
    }
    QString served(const QString &relative) const { return server.root() + QLatin1Char('/') + relative; }

    // gtest sets the parameter before it constructs the fixture, so GetParam() works in this
    // initialiser. The server is declared ahead of the session and is therefore destroyed after
    // it, so the session never outlives the server it is connected to.
    TestSupport::FTPTestServer server{unaskedAt(GetParam())};
    Session session;
};

TEST_P(FTPSessionOutOfStep, NoResultRestsOnAnotherCommandsAnswer)
{
    // Taken before the first command, so that the limit at the end covers the retries too. A
    // session that waited for a reply it had already used up would run into its timeout and go
    // past that limit.
    const auto started = std::chrono::steady_clock::now();
    const QString when = QString::fromLatin1(GetParam());
    QDir().mkpath(served(QStringLiteral("in")));
    if (when == QLatin1String("stor-end")) {
        // The server refuses the upload at its end, after the unasked line came in.
        TestSupport::TemporaryFolder local;
        QFile big(local.filePath(QStringLiteral("big")));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(16 * 1024 * 1024, 'b'));
        // Closing writes the buffered data out. The upload reads the file through a descriptor of
        // its own and would otherwise find it too short.
        big.close();
        const int fd = ::open(QFile::encodeName(big.fileName()).constData(), O_RDONLY);
        const int stored = session.uploadFile(fd, QStringLiteral("in/big"), nullptr);
        ::close(fd);
        EXPECT_EQ(stored, Session::kNetworkFailure);
        // (The server removes it once it has seen the data end, which may come later.)
        EXPECT_TRUE(BusTestSupport::waitUntil([&] { return !QFile::exists(served(QStringLiteral("in/big"))); }));
    } else if (when == QLatin1String("rnfr")) {
        // The rename is refused (no such folder); the unasked line came as if it answered RNFR.
        {
            QFile file(served(QStringLiteral("in/a")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        // The same rename is sent twice on purpose. The first meets the unasked line and fails as
        // a lost connection; the server sends that line once, so the second gets the refusal that
        // the missing target folder really earns. The source file must survive both.
        EXPECT_EQ(session.rename(QStringLiteral("in/a"), QStringLiteral("none/b")), Session::kNetworkFailure);
        EXPECT_EQ(session.rename(QStringLiteral("in/a"), QStringLiteral("none/b")), Session::kCommandRefused);
        EXPECT_TRUE(QFile::exists(served(QStringLiteral("in/a"))));
    } else {
        // Refused once its data connection is open; the unasked line comes before the next answer.
        EXPECT_EQ(session.uploadFromData("x", QStringLiteral("in/refused")), Session::kCommandRefused);
    }
    // (After the refused upload the stand-in itself stops answering, so the commands after it are
    // looked at with the other two.)
    ASSERT_NO_FATAL_FAILURE(expectInStep(session, [&](const QString &path) { return served(path); }));
    // The session has to be usable at the end even where a command before was reported as a lost
    // connection.
    EXPECT_TRUE(session.isConnected());
    // Nothing waited for an answer that had been taken already.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

INSTANTIATE_TEST_SUITE_P(UnaskedReply, FTPSessionOutOfStep, ::testing::Values("stor-end", "rnfr", "refused-upload"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             // gtest accepts letters, digits and underscores in the name of a
                             // parameterised test, so "stor-end" is registered as "stor_end".
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_F(FTPSessionTest, NamesAreStoredAsThemselves)
{
    ASSERT_EQ(session.createDirectory(QStringLiteral("plan")), Session::kOK);
    // Each name holds something that a URL, a path or a listing command could read as syntax: "#"
    // starts a fragment, "?" a query, ";type=a" a transfer type, and "-la" looks like options.
    // Decoding "p%2F..%2F..%2Fz" would give plan/p/../../z, which climbs out of the folder and
    // ends as z at the top; the test looks for that file after the loop.
    const QString names[] = {QStringLiteral(".Ravlo x.plist"), QStringLiteral("h#x"), QStringLiteral("t;type=a"),
                             QStringLiteral("p%2F..%2F..%2Fz"), QStringLiteral("q?x=1"), QStringLiteral("-la"),
                             QStringLiteral(" lead"), QStringLiteral("100%"), QStringLiteral("é ü 日本"),
                             QStringLiteral("a@b:c")};
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray content = "content of " + name.toUtf8() + "\r\n\x00\xff";
        ASSERT_EQ(session.uploadFromData(content, QStringLiteral("plan/") + name), Session::kOK);
        EXPECT_EQ(servedContent(QStringLiteral("plan/") + name), content);
        Session::Item item;
        ASSERT_EQ(session.checkExistenceOfPath(QStringLiteral("plan/") + name, &item), Session::kOK);
        // Sizes are in bytes, so the comparison is with the encoded content; for the accented and
        // Japanese name that is more than its count of characters.
        EXPECT_EQ(item.size, content.size());
        QByteArray back;
        ASSERT_EQ(session.downloadToData(QStringLiteral("plan/") + name, back, 1024), Session::kOK);
        EXPECT_EQ(back, content);
    }
    // Nothing landed outside the folder, and each name is one file of its own.
    EXPECT_FALSE(QFile::exists(served(QStringLiteral("z"))));
    // Two names that ended up as one file would make this count smaller than the table.
    // QDir::Hidden is needed because one of the names begins with a dot.
    EXPECT_EQ(QDir(served(QStringLiteral("plan"))).entryList(QDir::Files | QDir::Hidden).size(), qsizetype(std::size(names)));

    // Folders and the commands on them take the same names.
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString folder = QStringLiteral("dirs/") + name;
        // Neither "dirs" nor the folder below it exists yet, so this also shows that
        // createDirectory makes the missing parents.
        ASSERT_EQ(session.createDirectory(folder + QStringLiteral("/inner")), Session::kOK);
        EXPECT_TRUE(QFileInfo(served(folder + QStringLiteral("/inner"))).isDir());
        // The rename uses up the file that the first loop left in plan, so this loop depends on
        // that one having stored each name.
        ASSERT_EQ(session.rename(QStringLiteral("plan/") + name, folder + QStringLiteral("/moved")), Session::kOK);
        EXPECT_TRUE(QFile::exists(served(folder + QStringLiteral("/moved"))));
        ASSERT_EQ(session.deleteFile(folder + QStringLiteral("/moved")), Session::kOK);
        ASSERT_EQ(session.deleteDirectory(folder + QStringLiteral("/inner")), Session::kOK);
        EXPECT_FALSE(QFile::exists(served(folder + QStringLiteral("/inner"))));
    }
}

TEST_F(FTPSessionTest, OperationsAnswerTheirRealResult)
{
    putServed(QStringLiteral("a/file"), "12345");
    QDir().mkpath(served(QStringLiteral("a/empty")));
    QDir().mkpath(served(QStringLiteral("a/full/x")));
    struct Case {
        const char *what;
        std::function<int()> op;
        int expected;
    };
    // Paths the session does not accept answer kPathMissing: "a/../a/file" does so although it
    // would lead to an existing file, and so does a name with a line break, which would end the
    // command and begin a second one. kCommandRefused stands for a refusal, as for a folder that
    // is not empty. Creating a folder that exists succeeds, creating one below a file does not.
    // The file holds 5 bytes, so a limit of 4 is too small by one.
    const Case cases[] = {
        {"existing file", [&] { return session.checkExistenceOfPath(QStringLiteral("a/file")); }, Session::kOK},
        {"missing file", [&] { return session.checkExistenceOfPath(QStringLiteral("a/none")); }, Session::kPathMissing},
        {"in a missing folder", [&] { return session.checkExistenceOfPath(QStringLiteral("no/none")); }, Session::kPathMissing},
        {"dot-dot path", [&] { return session.checkExistenceOfPath(QStringLiteral("a/../a/file")); }, Session::kPathMissing},
        {"line break in a path", [&] { return session.deleteFile(QStringLiteral("a/x\r\nDELE a/file")); }, Session::kPathMissing},
        {"delete a missing file", [&] { return session.deleteFile(QStringLiteral("a/none")); }, Session::kCommandRefused},
        {"remove a non-empty folder", [&] { return session.deleteDirectory(QStringLiteral("a/full")); }, Session::kCommandRefused},
        {"remove an empty folder", [&] { return session.deleteDirectory(QStringLiteral("a/empty")); }, Session::kOK},
        {"rename a missing file", [&] { return session.rename(QStringLiteral("a/none"), QStringLiteral("a/other")); }, Session::kCommandRefused},
        {"create over a file", [&] { return session.createDirectory(QStringLiteral("a/file/sub")); }, Session::kCommandRefused},
        {"create what exists", [&] { return session.createDirectory(QStringLiteral("a/full/x")); }, Session::kOK},
        {"download a missing file", [&] { QByteArray d; return session.downloadToData(QStringLiteral("a/none"), d, 10); }, Session::kPathMissing},
        {"download more than allowed", [&] { QByteArray d; return session.downloadToData(QStringLiteral("a/file"), d, 4); }, Session::kTooLarge},
        {"upload into a missing folder", [&] { return session.uploadFromData("x", QStringLiteral("no/such/file")); }, Session::kCommandRefused},
        {"upload to no name", [&] { return session.uploadFromData("x", QStringLiteral("/")); }, Session::kPathMissing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.op(), c.expected);
        // A refused command never costs the connection.
        EXPECT_TRUE(session.isConnected());
    }
    // The file is still whole, so the DELE placed behind the line break was not carried out, nor
    // did the refused download or the refused folder creation touch it.
    EXPECT_EQ(servedContent(QStringLiteral("a/file")), "12345");
}

TEST_F(FTPSessionTest, ListingsAreDecodedPerWholeLineAndCached)
{
    // Names made of two-byte characters only: a listing this long arrives in several reads, and
    // reads end inside characters.
    QStringList names;
    // In UTF-8 a name is 120 bytes of U+00E9, one to three digits and 120 bytes of U+65E5, so 241
    // to 243 bytes, which stays under the usual Linux limit of 255 for a file name. The 400 names
    // alone make 97,090 bytes of listing. A character cut in two by a read and decoded in halves
    // would change a name and fail the comparison below.
    for (int i = 0; i < 400; ++i) {
        const QString name = QString(60, QChar(0xE9)) + QString::number(i) + QString(40, QChar(0x65E5));
        names.append(name);
        putServed(QStringLiteral("many/") + name, "x");
    }
    QList<Session::Item> content;
    ASSERT_EQ(session.contentsOfDirectory(QStringLiteral("many"), content), Session::kOK);
    QStringList listed;
    for (const Session::Item &item : content)
        listed.append(item.name);
    // The order in which the server lists files is not part of the check, so both sides are sorted
    // the same way.
    listed.sort();
    names.sort();
    EXPECT_EQ(listed, names);

    // The next questions about the same folder are answered from the listing, which follows
    // what this session changes there; what others change is seen once the listing is old.
    server.clearCommands();
    EXPECT_EQ(session.checkExistenceOfPath(QStringLiteral("many/") + names.first()), Session::kOK);
    ASSERT_EQ(session.uploadFromData("yz", QStringLiteral("many/new")), Session::kOK);
    Session::Item item;
    EXPECT_EQ(session.checkExistenceOfPath(QStringLiteral("many/new"), &item), Session::kOK);
    // The size comes from the session's own upload of "yz"; the command record checked further
    // down shows that the folder was not listed again to learn it.
    EXPECT_EQ(item.size, 2);
    ASSERT_EQ(session.rename(QStringLiteral("many/new"), QStringLiteral("many/renamed")), Session::kOK);
    EXPECT_EQ(session.checkExistenceOfPath(QStringLiteral("many/new")), Session::kPathMissing);
    EXPECT_EQ(session.checkExistenceOfPath(QStringLiteral("many/renamed")), Session::kOK);
    ASSERT_EQ(session.deleteFile(QStringLiteral("many/renamed")), Session::kOK);
    EXPECT_EQ(session.checkExistenceOfPath(QStringLiteral("many/renamed")), Session::kPathMissing);
    // The record was emptied after the first listing, so it covers just the questions and changes
    // since then. One LIST or MLSD in it would mean that a change had thrown the cached listing
    // away instead of updating it.
    EXPECT_FALSE(server.commands().join(QLatin1Char('\n')).contains(QRegularExpression(QStringLiteral("LIST|MLSD"))));
    putServed(QStringLiteral("many/theirs"), "t");
    // The file was put there behind the session's back, so the cached listing may go on answering
    // kPathMissing for a while. The loop asks until the listing has aged or 5 seconds are over;
    // the check after it tells the two ends apart.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (session.checkExistenceOfPath(QStringLiteral("many/theirs")) != Session::kOK && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(session.checkExistenceOfPath(QStringLiteral("many/theirs")), Session::kOK);
}

TEST_F(FTPSessionTest, ListingsOfSeveralFoldersFollowTheSessionsOwnChanges)
{
    putServed(QStringLiteral("one/a"), "1");
    putServed(QStringLiteral("two/b"), "2");
    putServed(QStringLiteral("tree/sub/c"), "3");
    auto check = [&](const char *path) { return session.checkExistenceOfPath(QString::fromUtf8(path)); };
    // These four questions fill the cache with the listings the rest of the test relies on: one,
    // two, tree/sub and the top folder. They come before the command record is emptied, so the
    // listing commands they cause are not counted.
    ASSERT_EQ(check("one/a"), Session::kOK);
    ASSERT_EQ(check("two/b"), Session::kOK);
    ASSERT_EQ(check("tree/sub/c"), Session::kOK);
    ASSERT_EQ(check("tree"), Session::kOK);

    // Questions that go back and forth between folders are answered from their listings; a
    // file a fresh listing does not show is not asked for, and a new folder is known empty.
    server.clearCommands();
    EXPECT_EQ(check("one/a"), Session::kOK);
    EXPECT_EQ(check("two/b"), Session::kOK);
    EXPECT_EQ(check("one/none"), Session::kPathMissing);
    QByteArray data;
    EXPECT_EQ(session.downloadToData(QStringLiteral("one/none"), data, 10), Session::kPathMissing);
    // Two levels are missing here, two/new and two/new/deeper. Having made them itself, the
    // session knows that both are empty.
    ASSERT_EQ(session.createDirectory(QStringLiteral("two/new/deeper")), Session::kOK);
    EXPECT_EQ(check("two/new/deeper/x"), Session::kPathMissing);
    EXPECT_EQ(session.createDirectory(QStringLiteral("two/new/deeper")), Session::kOK);
    const QString sent = server.commands().join(QLatin1Char('\n'));
    EXPECT_FALSE(sent.contains(QRegularExpression(QStringLiteral("LIST|MLSD")))) << sent.toStdString();
    EXPECT_FALSE(sent.contains(QLatin1String("RETR"))) << sent.toStdString();
    // The first createDirectory needs one MKD for each of the two new levels. The second finds the
    // folder in the listings and sends none, so the count stays at 2.
    EXPECT_EQ(server.commands().filter(QStringLiteral("MKD")).size(), 2) << sent.toStdString();

    // A folder moved or removed takes the listings of what was below it along.
    ASSERT_EQ(session.rename(QStringLiteral("tree"), QStringLiteral("moved")), Session::kOK);
    // If the old listing of tree/sub were kept after the rename, this would still answer kOK for a
    // file that has moved.
    EXPECT_EQ(check("tree/sub/c"), Session::kPathMissing);
    EXPECT_EQ(check("moved/sub/c"), Session::kOK);
    ASSERT_EQ(session.deleteFile(QStringLiteral("moved/sub/c")), Session::kOK);
    ASSERT_EQ(session.deleteDirectory(QStringLiteral("moved/sub")), Session::kOK);
    // The folder is made again under the name just removed. A session that still remembered
    // moved/sub would answer kOK without sending a command, which is why the disk is looked at
    // afterwards.
    ASSERT_EQ(session.createDirectory(QStringLiteral("moved/sub")), Session::kOK);
    EXPECT_TRUE(QFileInfo(served(QStringLiteral("moved/sub"))).isDir());
}

TEST_F(FTPSessionTest, SizesAreSixtyFourBit)
{
    const QString path = served(QStringLiteral("sparse"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate sets the length without writing data, so the 3 GiB take next to no room on disk.
    // 3,221,225,472 is above 2,147,483,647, the largest signed 32-bit number, and would come out
    // as -1,073,741,824 if it were cut to 32 bits.
    ASSERT_EQ(ftruncate(fd, off_t(3) * 1024 * 1024 * 1024), 0);
    ::close(fd);
    Session::Item item;
    ASSERT_EQ(session.checkExistenceOfPath(QStringLiteral("sparse"), &item), Session::kOK);
    EXPECT_EQ(item.size, int64_t(3) * 1024 * 1024 * 1024);
}

TEST(FTPSessionListing, UntrustedNamesAreDropped)
{
    // Three of the lines give an item. The total line, "." and "..", the name with a slash, the
    // one with a control character and the one that is not valid UTF-8 are left out. Two line ends
    // differ on purpose: the link ends with a bare line feed, and the last line has no end at all.
    const QByteArray listing = "total 3\r\n"
                               "-rw-r--r--   1 u g 1 Jan 29  1997 good\r\n"
                               "drwxr-xr-x   1 u g 1 Jan 29  1997 .\r\n"
                               "drwxr-xr-x   1 u g 1 Jan 29  1997 ..\r\n"
                               "-rw-r--r--   1 u g 1 Jan 29  1997 a/b\r\n"
                               "-rw-r--r--   1 u g 1 Jan 29  1997 bell\x07\r\n"
                               "-rw-r--r--   1 u g 1 Jan 29  1997 bad\xff\xfe\r\n"
                               "lrwxrwxrwx   1 u g 1 Jan 29  1997 link -> /etc\n"
                               "-rw-r--r--   1 u g 1 Jan 29  1997 last without end";
    const QList<RVFTPSession::Item> items = RVFTPSession::parseListing(listing);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].name, QStringLiteral("good"));
    // The name stops before " -> ", so the target does not become part of it. A link is marked as
    // a directory as well as a link, since the listing line does not say what it points to.
    EXPECT_EQ(items[1].name, QStringLiteral("link"));
    EXPECT_TRUE(items[1].isDirectory);
    EXPECT_TRUE(items[1].isLink);
    EXPECT_EQ(items[2].name, QStringLiteral("last without end"));
}

TEST(FTPSessionListing, MachineListingsSayWhatEachItemIs)
{
    // Each line is a row of facts, one space, then the name. The first space is what divides them,
    // so the last name keeps its own semicolons, its double blank and its trailing blank, while
    // the "nospace" line has no name and is dropped. Fact names and values are read in either
    // case, as "Type=File" shows. The entries for the folder itself and its parent are dropped by
    // their type.
    const QByteArray listing = "type=cdir;size=4096; .\r\n"
                               "type=pdir;size=4096; ..\r\n"
                               "type=file;size=3221225472;modify=20260101000000; big file\r\n"
                               "Type=File;Size=5; .hidden\r\n"
                               "type=dir;size=4096; .config\r\n"
                               "type=OS.unix=slink:/etc;size=4; link\r\n"
                               "type=OS.unix=symlink;size=4; other link\r\n"
                               "size=7; no type\r\n"
                               "type=file;size=1; a/b\r\n"
                               "type=file;size=1; bad\xff\r\n"
                               "type=file;size=1;nospace\r\n"
                               "type=file;size=2; two;semis; and  blanks ";
    struct Expected {
        const char *name;
        int64_t size;
        bool isDirectory;
        bool isLink;
    };
    // Sizes are kept for files alone: the directory and the links report 0 whatever size their
    // line gives. A line without a type is treated like a link, as something whose kind is not
    // known.
    const Expected expected[] = {{"big file", 3221225472LL, false, false}, {".hidden", 5, false, false},
                                 {".config", 0, true, false},              {"link", 0, true, true},
                                 {"other link", 0, true, true},            {"no type", 0, true, true},
                                 {"two;semis; and  blanks ", 2, false, false}};
    const QList<RVFTPSession::Item> items = RVFTPSession::parseMachineListing(listing);
    // Fatal, because the loop below indexes the parsed list by the positions of the expected one.
    ASSERT_EQ(items.size(), qsizetype(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(items[qsizetype(i)].name, QString::fromUtf8(expected[i].name));
        EXPECT_EQ(items[qsizetype(i)].size, expected[i].size);
        EXPECT_EQ(items[qsizetype(i)].isDirectory, expected[i].isDirectory);
        EXPECT_EQ(items[qsizetype(i)].isLink, expected[i].isLink);
    }
}

TEST(FTPSessionListing, TheServersFeaturesChooseHowFoldersAreListed)
{
    using Listing = RVFTPSession::Listing;
    // In a FEAT reply the "*" marks the facts a server sends without being asked. Listing::Machine
    // is chosen where both type and size carry it; "size" without the star falls back to
    // Listing::All. The line counts only inside the 211 reply, so the same words in a 230 login
    // message change nothing.
    const struct {
        const char *what;
        QList<QByteArray> reply;
        Listing expected;
    } cases[] = {
        {"MLST with types and sizes", {"211-Features:\r\n", " EPSV\r\n", " MLST type*;perm*;size*;modify*;\r\n", "211 End\r\n"}, Listing::Machine},
        {"in capitals", {"211-Extensions supported:\r\n", " MLST Type*;Size*;Modify*;\r\n", "211 END\r\n"}, Listing::Machine},
        {"sizes offered but not given", {"211-Features:\r\n", " MLST type*;size;modify*;\r\n", "211 End\r\n"}, Listing::All},
        {"vsftpd", {"211-Features:\r\n", " EPRT\r\n", " EPSV\r\n", " MDTM\r\n", " PASV\r\n", " REST STREAM\r\n", " SIZE\r\n", " TVFS\r\n", "211 End\r\n"}, Listing::All},
        {"no FEAT", {"500 Unknown command.\r\n"}, Listing::All},
        {"MLST outside the reply", {"230 MLST type*;size*; logged in\r\n", "211-Features:\r\n", "211 End\r\n"}, Listing::All},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RVFTPSession::listingFor(c.reply), c.expected);
    }
}

// vsftpd as Debian ships it keeps names beginning with a dot out of plain listings.
TEST(FTPSessionVsftpd, NamesBeginningWithADotAreKnownAsTheyAre)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "vsftpd runs as root";
    TestSupport::FTPTestServer::Options options;
    options.program = TestSupport::FTPTestServer::Options::Program::Vsftpd;
    options.user = QStringLiteral("ravloftp");
    options.password = QStringLiteral("se:cret pw 1");
    TestSupport::FTPTestServer server(options);
    ASSERT_TRUE(server.start()) << "vsftpd did not start";
    RVFTPSession session;
    ASSERT_EQ(session.connectToHost(server.host(), server.user(), server.password(), false), Session::kOK);
    ASSERT_EQ(session.createDirectory(QStringLiteral("plan/.config")), Session::kOK);
    ASSERT_EQ(session.uploadFromData("list", QStringLiteral("plan/.Ravlo f.plist")), Session::kOK);
    ASSERT_EQ(session.uploadFromData("f", QStringLiteral("plan/f")), Session::kOK);
    // As another session of the account would see them, from the server's listings.
    RVFTPSession other;
    // A second session has an empty cache, so what it knows about the dot names must come from the
    // server and not from uploads it made itself.
    ASSERT_EQ(other.connectToHost(server.host(), server.user(), server.password(), false), Session::kOK);
    Session::Item item;
    EXPECT_EQ(other.checkExistenceOfPath(QStringLiteral("plan/.Ravlo f.plist"), &item), Session::kOK);
    EXPECT_EQ(item.size, 4);
    EXPECT_EQ(other.checkExistenceOfPath(QStringLiteral("plan/.config"), &item), Session::kOK);
    EXPECT_TRUE(item.isDirectory);
    // A dot name that is not there must still be reported missing; otherwise the two positive
    // answers above could come from a session that accepts any such name.
    EXPECT_EQ(other.checkExistenceOfPath(QStringLiteral("plan/.none"), &item), Session::kPathMissing);
    QByteArray data;
    EXPECT_EQ(other.downloadToData(QStringLiteral("plan/.Ravlo f.plist"), data, 100), Session::kOK);
    EXPECT_EQ(data, "list");
    QList<Session::Item> content;
    ASSERT_EQ(other.contentsOfDirectory(QStringLiteral("plan"), content), Session::kOK);
    QStringList names;
    for (const Session::Item &listed : content)
        names.append(listed.name);
    // QString sorts by character code, where capitals come before small letters, so ".Ravlo
    // f.plist" precedes ".config" and "f" comes last.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral(".Ravlo f.plist"), QStringLiteral(".config"), QStringLiteral("f")}));
}

TEST_F(FTPSessionTest, LostConnectionIsToldAndEveryCallAnswersNotConnected)
{
    // Atomic, so that the count holds whichever thread the notification is delivered on.
    std::atomic<int> told{0};
    const auto token = RVNotificationCenter::defaultCenter().addObserver(QLatin1String(kFTPSessionDisconnected), &session,
                                                                         [&](const RVNotification &) { ++told; });
    server.kill();
    const int first = session.checkExistenceOfPath(QStringLiteral("x"));
    EXPECT_TRUE(first == Session::kUnreachable || first == Session::kNetworkFailure) << first;
    const int second = session.checkExistenceOfPath(QStringLiteral("x"));
    // The second answer depends on how the loss was met. After kNetworkFailure one more call ends
    // in kUnreachable; after kUnreachable the session has given up and says kNotConnected. Either
    // way the upload further down finds it not connected.
    EXPECT_EQ(second, first == Session::kUnreachable ? Session::kNotConnected : Session::kUnreachable);
    EXPECT_FALSE(session.isConnected());
    EXPECT_EQ(session.uploadFromData("x", QStringLiteral("y")), Session::kNotConnected);
    EXPECT_GE(told.load(), 2);
    // The observer holds a reference to a local counter, so it has to be removed before the test
    // returns.
    RVNotificationCenter::defaultCenter().removeObserver(token);

    // Back again: a new connection works, and no stale listing is served.
    ASSERT_TRUE(server.start());
    // The file is created while the session is still disconnected, so a listing remembered from
    // before the loss would not contain it.
    putServed(QStringLiteral("x"), "new");
    ASSERT_EQ(session.connectToHost(server.host(), server.user(), server.password(), false), Session::kOK);
    EXPECT_EQ(session.checkExistenceOfPath(QStringLiteral("x")), Session::kOK);
}

TEST_F(FTPSessionTest, UploadStoppedByItsDelegate)
{
    // Progress with no bytes yet returns 0 and lets the upload begin; the first report of sent
    // bytes returns -1, which stops it. preWrite hands the same buffer and length back, so the
    // data passes through unchanged.
    struct Stopper : RVCopyCallbacks {
        int32_t copyProgress(uint64_t bytes, uint64_t) override { return bytes > 0 ? -1 : 0; }
        void preWrite(const void *b, uint32_t n, const void **o, uint32_t *on) override { *o = b; *on = n; }
    } stopper;
    TestSupport::TemporaryFolder local;
    QFile big(local.filePath(QStringLiteral("big")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(8 * 1024 * 1024, 'b'));
    big.close();
    const int fd = ::open(QFile::encodeName(big.fileName()).constData(), O_RDONLY);
    // A stop asked for by the callbacks is reported as kOther and not as a lost connection, and
    // the session must remain connected after it.
    EXPECT_EQ(session.uploadFile(fd, QStringLiteral("big"), &stopper), Session::kOther);
    ::close(fd);
    EXPECT_TRUE(session.isConnected());
}

TEST(FTPSessionLogin, RefusedLoginsAndBadHosts)
{
    TestSupport::FTPTestServer server;
    ASSERT_TRUE(server.start());
    RVFTPSession session;
    EXPECT_EQ(session.connectToHost(server.host(), server.user(), QStringLiteral("wrong"), false), RVFTPSession::kLoginRefused);
    EXPECT_FALSE(session.isConnected());
    // Each text holds something besides a host: a user part, a path, nothing at all, a blank or a
    // line break. They are turned down with kOther although the server is running and the login is
    // right, so the reason is the text itself.
    for (const char *host : {"user@127.0.0.1", "127.0.0.1/x", "", "127.0.0.1 x", "h\r\nost"})
        EXPECT_EQ(session.connectToHost(QString::fromLatin1(host), server.user(), server.password(), false), RVFTPSession::kOther) << host;
    // A password with ":" and blanks goes through as it is.
    EXPECT_EQ(session.connectToHost(server.host(), server.user(), server.password(), false), RVFTPSession::kOK);
    // Nothing listens on this port any more.
    const QString host = server.host();
    // The host text was fetched while the server still ran, so the new session below is sent to an
    // address that was good until now.
    server.kill();
    RVFTPSession other;
    EXPECT_EQ(other.connectToHost(host, server.user(), server.password(), false), RVFTPSession::kUnreachable);
}

// A server that speaks only FTP over TLS with a certificate of its own authority, which sessions
// trust while a test runs unless it says otherwise.
class FTPSessionTLS : public ::testing::Test {
protected:
    // Static for use in the initialiser of the server member. The "locked" folder is where the
    // test of refused uploads finds its refusals.
    static TestSupport::FTPTestServer::Options tlsOnly()
    {
        TestSupport::FTPTestServer::Options options;
        options.tls = true;
        options.readOnlyFolder = QStringLiteral("locked");
        return options;
    }
    void SetUp() override
    {
        ASSERT_FALSE(server.caFile().isEmpty());
        ASSERT_TRUE(server.start());
        // The variable belongs to the whole process and not to one session, so it must be set
        // before a test connects, and a test that wants another CA file simply sets it again.
        setenv("RAVLO_TLS_CA_FILE", QFile::encodeName(server.caFile()).constData(), 1);
    }
    // gtest calls TearDown even when SetUp or the test body failed, so the variable does not leak
    // into later tests of the same process.
    void TearDown() override { unsetenv("RAVLO_TLS_CA_FILE"); }
    // Returns void because ASSERT_EQ leaves the function with a plain return. That ends the helper
    // and not the test, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void connectSecure(RVFTPSession &session)
    {
        ASSERT_EQ(session.connectToHost(server.host(), server.user(), server.password(), true), RVFTPSession::kOK);
    }

    TestSupport::FTPTestServer server{tlsOnly()};
};

TEST_F(FTPSessionTLS, EveryDataConnectionResumesTheSessionInsteadOfAFullHandshake)
{
    RVFTPSession secure;
    ASSERT_NO_FATAL_FAILURE(connectSecure(secure));
    // Uploads (whose data connections end as soon as the data is sent), downloads and listings.
    TestSupport::TemporaryFolder local;
    QFile file(local.filePath(QStringLiteral("f")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(100000, 'f'));
    file.close();
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(secure.uploadFromData("side", QStringLiteral("._f%1").arg(i)), RVFTPSession::kOK);
        const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY);
        ASSERT_EQ(secure.uploadFile(fd, QStringLiteral("f%1").arg(i), nullptr), RVFTPSession::kOK);
        ::close(fd);
        QByteArray back;
        ASSERT_EQ(secure.downloadToData(QStringLiteral("._f%1").arg(i), back, 100), RVFTPSession::kOK);
        // Without this, contentsOfDirectory could answer from the cache and open no data
        // connection, and the round would test one handshake fewer.
        secure.forgetListings();
        QList<RVFTPSession::Item> content;
        ASSERT_EQ(secure.contentsOfDirectory(QString(), content), RVFTPSession::kOK);
    }
    // A round makes at least four data connections, two uploads, a download and a listing, so six
    // rounds give 24 or more. The lower bound matters: with no handshakes recorded, a count of
    // zero full ones would prove nothing.
    const QStringList handshakes = server.dataHandshakes();
    // (A download whose folder was not listed lately lists it first.)
    EXPECT_GE(handshakes.size(), 24);
    EXPECT_EQ(handshakes.count(QStringLiteral("full")), 0) << handshakes.join(QLatin1Char(' ')).toStdString();
}

// The trusted certificates are read into a store once for the session's connections, not again
// for each data connection (the system's bundle takes tens of milliseconds to read and decode).
TEST_F(FTPSessionTLS, TheTrustedCertificatesAreReadOnceForTheSessionsConnections)
{
    TestSupport::TemporaryFolder local;
    // The watch is set on a private copy, so that opens of the server's own CA file are not
    // counted. The copy is finished before the watch begins and does not count either.
    const QString ca = local.filePath(QStringLiteral("ca.pem"));
    ASSERT_TRUE(QFile::copy(server.caFile(), ca));
    setenv("RAVLO_TLS_CA_FILE", QFile::encodeName(ca).constData(), 1);
    // Non-blocking, so the read loop at the end stops when no events are left instead of waiting
    // for another one.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    // Closes too: the kernel merges an event into the same one just before it when still unread.
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(ca).constData(), IN_OPEN | IN_CLOSE_NOWRITE), 0);

    RVFTPSession secure;
    ASSERT_NO_FATAL_FAILURE(connectSecure(secure));
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(secure.uploadFromData("data", QStringLiteral("f%1").arg(i)), RVFTPSession::kOK);
        secure.forgetListings();
        QList<RVFTPSession::Item> content;
        ASSERT_EQ(secure.contentsOfDirectory(QString(), content), RVFTPSession::kOK);
    }
    // Eight uploads and eight listings make at least 16 data connections, far more than the two
    // opens allowed below, so reading the file once for each connection could not go unnoticed.
    ASSERT_GE(server.dataHandshakes().size(), 16);

    int opens = 0;
    // The buffer is aligned for inotify_event because the events are read in place through a cast
    // pointer.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char *at = buffer; at < buffer + got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            opens += (event->mask & IN_OPEN) ? 1 : 0;
            // An event is a fixed header followed by len bytes of name, so both parts are needed
            // to reach the next one. A read returns whole events, so none is split at the end of
            // the buffer.
            at += sizeof(inotify_event) + event->len;
        }
    }
    EXPECT_GE(opens, 1);
    EXPECT_LE(opens, 2) << "the CA file was read for each connection";
}

// Asking for a folder or file that is not there opens no data connection: the server would refuse
// the command after the connection was made, the client would drop it, and this server (as some
// others) answers a dropped TLS data connection later on the control connection, unasked, which
// puts every later answer out of step with its request.
TEST_F(FTPSessionTLS, NothingThatIsNotThereIsAskedForOverADataConnection)
{
    RVFTPSession secure;
    ASSERT_NO_FATAL_FAILURE(connectSecure(secure));
    ASSERT_EQ(secure.createDirectory(QStringLiteral("plan/a")), RVFTPSession::kOK);
    ASSERT_EQ(secure.uploadFromData("list", QStringLiteral("plan/a/.Ravlo f.plist")), RVFTPSession::kOK);
    // Rounds 0 and 2 use what the session remembers, rounds 1 and 3 start with the listings
    // forgotten. The round number in the names keeps them missing each time, since every round
    // creates its own plan/new folder near its end.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // Whatever was learnt before is forgotten every other round.
        if (round % 2)
            secure.forgetListings();
        QList<RVFTPSession::Item> content;
        EXPECT_EQ(secure.contentsOfDirectory(QStringLiteral("plan/gone/deeper"), content), RVFTPSession::kPathMissing);
        EXPECT_EQ(secure.contentsOfDirectory(QStringLiteral("plan/gone"), content), RVFTPSession::kPathMissing);
        EXPECT_EQ(secure.checkExistenceOfPath(QStringLiteral("plan/new%1/x/y").arg(round)), RVFTPSession::kPathMissing);
        QByteArray data;
        EXPECT_EQ(secure.downloadToData(QStringLiteral("plan/a/.Ravlo g%1.plist").arg(round), data, 1000), RVFTPSession::kPathMissing);
        EXPECT_EQ(secure.downloadToData(QStringLiteral("plan/b/.Ravlo f.plist"), data, 1000), RVFTPSession::kPathMissing);
        TestSupport::TemporaryFolder local;
        const int fd = ::open(QFile::encodeName(local.filePath(QStringLiteral("f"))).constData(), O_WRONLY | O_CREAT, 0600);
        EXPECT_EQ(secure.downloadFile(QStringLiteral("plan/a/f%1").arg(round), fd, nullptr), RVFTPSession::kPathMissing);
        ::close(fd);
        // New folders are made from the deepest one there.
        ASSERT_EQ(secure.createDirectory(QStringLiteral("plan/new%1/x/y").arg(round)), RVFTPSession::kOK);
        // What is there still comes.
        ASSERT_EQ(secure.downloadToData(QStringLiteral("plan/a/.Ravlo f.plist"), data, 1000), RVFTPSession::kOK);
        EXPECT_EQ(data, "list");
        ASSERT_EQ(secure.contentsOfDirectory(QStringLiteral("plan/a"), content), RVFTPSession::kOK);
        EXPECT_EQ(content.size(), 1);
    }
    // Listings and downloads went only to what was there (the new folders were made, not looked into).
    for (const QString &command : server.commands()) {
        // Just the commands that list or fetch are of interest here. MKD rightly names the new
        // folders, and STOR the uploaded file.
        if (!command.startsWith(QLatin1String("LIST")) && !command.startsWith(QLatin1String("MLSD"))
            && !command.startsWith(QLatin1String("RETR")) && !command.startsWith(QLatin1String("SIZE")))
            continue;
        // "/plan/a/f" catches the names f0 to f3 asked for by downloadFile and does not match
        // "/plan/a/.Ravlo f.plist", which is there and may be fetched.
        for (const char *missing : {"/gone", "/plan/b", ".Ravlo g", "/plan/a/f", "/new"})
            EXPECT_FALSE(command.contains(QLatin1String(missing))) << command.toStdString();
    }
    EXPECT_TRUE(server.dataHandshakes().filter(QStringLiteral("unasked")).isEmpty()) << server.dataHandshakes().join(QLatin1Char(' ')).toStdString();
}

// This server answers an upload it refuses once its data connection is open again when the client
// drops that connection, unasked: the session stays in step all the same.
TEST_F(FTPSessionTLS, AnUploadRefusedAfterItsDataConnectionOpenedLeavesTheSessionInStep)
{
    RVFTPSession secure;
    ASSERT_NO_FATAL_FAILURE(connectSecure(secure));
    {
        // The file is written on the server's disk, because the session has no right to store
        // anything in this folder. The block closes it, so its content is in place before the
        // download is tried.
        QFile there(server.root() + QStringLiteral("/locked/there"));
        ASSERT_TRUE(there.open(QIODevice::WriteOnly));
        there.write("not to be read");
    }
    const auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(secure.uploadFromData("no rights", QStringLiteral("locked/f%1").arg(round)), RVFTPSession::kCommandRefused);
        QByteArray data;
        // The exact code is left open; what matters is that the download does not succeed and that
        // the commands after it get their own answers.
        EXPECT_NE(secure.downloadToData(QStringLiteral("locked/there"), data, 100), RVFTPSession::kOK);
        ASSERT_NO_FATAL_FAILURE(expectInStep(secure, [&](const QString &path) { return server.root() + QLatin1Char('/') + path; }));
        // The next round needs an empty start: if step/made were still there, createDirectory
        // could answer kOK without sending MKD. The session's memory of the folder is dropped by
        // expectInStep itself.
        QDir(server.root() + QStringLiteral("/step")).removeRecursively();
    }
    EXPECT_FALSE(QFile::exists(server.root() + QStringLiteral("/locked/f0")));
    // The limit covers three rounds; waiting out a timeout for replies that had already been used
    // would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(FTPSessionTLS, CertificateIsCheckedAndPlainIsRefused)
{
    // Without the test CA the certificate is unknown: no login is sent.
    unsetenv("RAVLO_TLS_CA_FILE");
    // With the record emptied here, the search for USER covers this one connection attempt and
    // nothing sent before it.
    server.clearCommands();
    RVFTPSession unknown;
    EXPECT_EQ(unknown.connectToHost(server.host(), server.user(), server.password(), true), RVFTPSession::kUntrustedCertificate);
    EXPECT_FALSE(server.commands().join(QLatin1Char('\n')).contains(QLatin1String("USER")));

    setenv("RAVLO_TLS_CA_FILE", QFile::encodeName(server.caFile()).constData(), 1);
    RVFTPSession secure;
    ASSERT_NO_FATAL_FAILURE(connectSecure(secure));
    ASSERT_EQ(secure.uploadFromData("over tls", QStringLiteral("t")), RVFTPSession::kOK);
    QByteArray back;
    ASSERT_EQ(secure.downloadToData(QStringLiteral("t"), back, 100), RVFTPSession::kOK);
    EXPECT_EQ(back, "over tls");

    // The same server asked for in plain FTP refuses the login.
    RVFTPSession plain;
    // The certificate plays no part here: this server takes TLS only, so the right user and
    // password are of no use without it. The test asks for a failure without fixing its code.
    EXPECT_NE(plain.connectToHost(server.host(), server.user(), server.password(), false), RVFTPSession::kOK);
}

} // namespace
