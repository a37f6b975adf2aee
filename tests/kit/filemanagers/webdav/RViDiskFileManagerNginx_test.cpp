// The online-disk file manager against nginx with its dav and dav-ext modules, whose listings
// keep names beginning with a dot out (the version lists, the temporaries).
#include "tests/kit/filemanagers/webdav/WebDAVFixture.h"

#include <sys/stat.h>

using namespace WebDAVTest;

namespace {

class NginxTest : public WebDAVFixture {
protected:
    NginxTest()
        : WebDAVFixture(WebDAVServer::Kind::Nginx)
    {
    }

    void SetUp() override
    {
        if (!TestSupport::runningAsRoot())
            GTEST_SKIP() << "nginx runs its workers as another account";
        ::chmod(QFile::encodeName(m_folder.path()).constData(), 0755);
        WebDAVFixture::SetUp();
    }
};

} // namespace

TEST_F(NginxTest, NamesBeginningWithADotAreNeverTakenAsMissingFromListingsThatLeaveThemOut)
{
    writeFile(local(QStringLiteral("src")), QByteArray(5000, 's'));
    XorCallbacks any;
    ASSERT_TRUE(m_manager->createRecursiveDirectoryAtPath(QStringLiteral("docs")));
    m_manager->uploadToNewName(local(QStringLiteral("src")), QStringLiteral("docs/f"), &any);
    // nginx ignores "If-None-Match: *" on PUT: written under a temporary name beginning with a
    // dot, measured, moved into place without overwriting.
    const int moved = methodsLogged().value(QStringLiteral("MOVE"));
    ASSERT_TRUE(m_manager->createNewFile(QStringLiteral("docs/.Ravlo f.plist"), QByteArray("list")));
    EXPECT_EQ(readFile(served(QStringLiteral("docs/.Ravlo f.plist"))), QByteArray("list"));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return methodsLogged().value(QStringLiteral("MOVE")) == moved + 1; }));

    // Another manager of the account knows the folder only from the server.
    auto other = makeManager(m_server.password());
    other->connect();
    ASSERT_TRUE(other->isConnected());
    EXPECT_TRUE(other->existsFile(QStringLiteral("docs/f")));
    EXPECT_TRUE(other->existsFile(QStringLiteral("docs/.Ravlo f.plist")));
    EXPECT_FALSE(other->existsFile(QStringLiteral("docs/.Ravlo none.plist")));
    bool missing = true;
    EXPECT_EQ(other->contentOfFileOrMissing(QStringLiteral("docs/.Ravlo f.plist"), missing), QByteArray("list"));
    EXPECT_FALSE(missing);
    EXPECT_FALSE(other->createNewFile(QStringLiteral("docs/.Ravlo f.plist"), QByteArray("over")));
    EXPECT_EQ(readFile(served(QStringLiteral("docs/.Ravlo f.plist"))), QByteArray("list"));
    EXPECT_TRUE(other->createFile(QStringLiteral("docs/.Ravlo f.plist"), QByteArray("list 2")));
    EXPECT_EQ(readFile(served(QStringLiteral("docs/.Ravlo f.plist"))), QByteArray("list 2"));
}
