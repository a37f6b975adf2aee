// The online-disk file manager against Apache httpd with mod_dav_fs as Debian ships it, serving
// the tree below "/dav": it answers a folder's address without its final "/" with a redirect to
// it (DirectorySlash), and its workers share one lock database.
#include "tests/kit/filemanagers/webdav/WebDAVFixture.h"

#include "kit/info/RVException.h"

#include <QThread>

#include <atomic>
#include <sys/stat.h>
#include <thread>

using namespace WebDAVTest;

namespace {

class ApacheTest : public WebDAVFixture {
protected:
    ApacheTest()
        : WebDAVFixture(WebDAVServer::Kind::Apache)
    {
        m_server.setBasePath(QStringLiteral("dav"));
    }

    std::shared_ptr<RViDiskFileManager> makeApacheManager() const
    {
        return makeManager(m_server.password(), m_server.address() + QStringLiteral("/dav"));
    }

    void SetUp() override
    {
        // The server's workers run as another account (as root starts them): they must reach
        // the served folder.
        ::chmod(QFile::encodeName(m_folder.path()).constData(), 0755);
        ASSERT_EQ(m_server.start(), QString());
        qputenv("RAVLO_TLS_CA_FILE", QFile::encodeName(m_server.caFile()));
        m_manager = makeApacheManager();
        m_manager->connect();
        ASSERT_TRUE(m_manager->isConnected()) << "connect result " << m_manager->connectResult();
        ASSERT_TRUE(m_manager->createRecursiveDirectoryAtPath(QStringLiteral("/")));
    }

    QStringList deadWorkers() const
    {
        return m_server.errorLog().split(QLatin1Char('\n')).filter(QStringLiteral("exit signal"));
    }
};

} // namespace

TEST_F(ApacheTest, FoldersAreListedMadeAndRemovedAtTheAddressesTheServerGivesThem)
{
    ASSERT_TRUE(m_manager->createRecursiveDirectoryAtPath(QStringLiteral("a b/c;d")));
    EXPECT_TRUE(QFileInfo(served(QStringLiteral("a b/c;d"))).isDir());
    EXPECT_TRUE(m_manager->existsDirectory(QStringLiteral("a b")));
    ASSERT_TRUE(m_manager->createFile(QStringLiteral("a b/c;d/.Ravlo f.plist"), QByteArray("list")));
    writeFile(local(QStringLiteral("src")), QByteArray(70000, 'z'));
    XorCallbacks any;
    m_manager->uploadToNewName(local(QStringLiteral("src")), QStringLiteral("a b/c;d/f"), &any);
    ASSERT_TRUE(m_manager->createNewFile(QStringLiteral("a b/c;d/.Ravlo g.plist"), QByteArray("g")));
    EXPECT_EQ(readFile(served(QStringLiteral("a b/c;d/f"))), xored(QByteArray(70000, 'z')));

    // Another manager of the account knows the tree only from the server's listings.
    auto other = makeApacheManager();
    other->connect();
    ASSERT_TRUE(other->isConnected());
    QStringList files, folders;
    ASSERT_TRUE(other->listItemsAtPath(QStringLiteral("a b/c;d"), files, folders));
    files.sort();
    EXPECT_EQ(files, (QStringList{QStringLiteral(".Ravlo f.plist"), QStringLiteral(".Ravlo g.plist"), QStringLiteral("f")}));
    EXPECT_TRUE(other->existsDirectory(QStringLiteral("a b/c;d")));
    EXPECT_TRUE(other->existsFile(QStringLiteral("a b/c;d/f")));
    EXPECT_EQ(other->fileSize(QStringLiteral("a b/c;d/f")), 70000u);
    EXPECT_EQ(other->contentOfFile(QStringLiteral("a b/c;d/.Ravlo f.plist")), QByteArray("list"));
    EXPECT_TRUE(other->removeDirectory(QStringLiteral("a b")));
    EXPECT_FALSE(QFileInfo::exists(served(QStringLiteral("a b"))));
}

TEST_F(ApacheTest, AFirstVersionListGoesStraightToItsNameAndNothingIsWrittenOverWhatHoldsIt)
{
    // Apache keeps "If-None-Match: *" on PUT: a first list needs no temporary and no MOVE.
    writeFile(local(QStringLiteral("src")), QByteArray(70000, 's'));
    XorCallbacks any;
    ASSERT_TRUE(m_manager->createRecursiveDirectoryAtPath(QStringLiteral("docs")));
    m_manager->uploadToNewName(local(QStringLiteral("src")), QStringLiteral("docs/f"), &any);
    // The server logs a request once it has answered it: the copy's PUT first.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return methodsLogged().value(QStringLiteral("PUT")) == 1; }));
    const QMap<QString, int> before = methodsLogged();
    ASSERT_TRUE(m_manager->createNewFile(QStringLiteral("docs/.Ravlo f.plist"), QByteArray("list")));
    ASSERT_TRUE(m_manager->createNewFile(QStringLiteral("docs/.Ravlo g.plist"), QByteArray("list g")));
    // Both lists' PUTs, and the two the server was asked with once whether it keeps the
    // condition.
    const auto logged = [&](const char *method) { return methodsLogged().value(QLatin1String(method)) - before.value(QLatin1String(method)); };
    EXPECT_TRUE(TestSupport::waitUntil([&] { return logged("PUT") >= 4 && logged("DELETE") >= 1; }));
    EXPECT_EQ(logged("PUT"), 4);
    EXPECT_EQ(logged("MOVE"), 0);
    EXPECT_EQ(readFile(served(QStringLiteral("docs/.Ravlo f.plist"))), QByteArray("list"));
    EXPECT_EQ(readFile(served(QStringLiteral("docs/f"))), xored(QByteArray(70000, 's')));
    EXPECT_EQ(QDir(served(QStringLiteral("docs"))).entryList(QDir::Files | QDir::Hidden).size(), 3) << "nothing else left";

    // What holds the name stays as it is, whoever asks.
    auto other = makeApacheManager();
    other->connect();
    ASSERT_TRUE(other->isConnected());
    EXPECT_FALSE(other->createNewFile(QStringLiteral("docs/.Ravlo f.plist"), QByteArray("over")));
    EXPECT_FALSE(m_manager->createNewFile(QStringLiteral("docs/.Ravlo g.plist"), QByteArray("over")));
    EXPECT_EQ(readFile(served(QStringLiteral("docs/.Ravlo f.plist"))), QByteArray("list"));
    EXPECT_EQ(readFile(served(QStringLiteral("docs/.Ravlo g.plist"))), QByteArray("list g"));
    // A list written over the one before still goes by a temporary moved into place.
    ASSERT_TRUE(m_manager->createFile(QStringLiteral("docs/.Ravlo f.plist"), QByteArray("list 2")));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return logged("MOVE") == 1; }));
    EXPECT_EQ(readFile(served(QStringLiteral("docs/.Ravlo f.plist"))), QByteArray("list 2"));
}

TEST_F(ApacheTest, AFolderIsNeverListedWhileFilesInItAreRenamed)
{
    // Uploads side by side into one folder, each naming its copy with a version list written
    // under a temporary name and renamed, while the folder is listed: the server keeps every
    // worker.
    constexpr int kThreads = 4;
    constexpr int kFiles = 40;
    ASSERT_TRUE(m_manager->createRecursiveDirectoryAtPath(QStringLiteral("shared")));
    // A folder that takes the server a while to list.
    constexpr int kPresent = 300;
    for (int i = 0; i < kPresent; ++i)
        writeFile(served(QStringLiteral("shared/present %1").arg(i)), QByteArray("x"));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i) {
                const QString name = QStringLiteral("shared/.Ravlo %1-%2.plist").arg(t).arg(i);
                if (!m_manager->createFile(name, QByteArray(2000, char('a' + t))))
                    ++failures;
                QStringList files, folders;
                if (!m_manager->listItemsAtPath(QStringLiteral("shared"), files, folders))
                    ++failures;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(QDir(served(QStringLiteral("shared"))).entryList(QDir::Files | QDir::Hidden).size(), kPresent + kThreads * kFiles);
    EXPECT_TRUE(deadWorkers().isEmpty()) << deadWorkers().join(QLatin1Char('\n')).toStdString();
}
