// Per-thread file-system identities: a thread that acts as an account reads with that
// account's rights alone (not the daemon's groups), other threads keep the daemon's, and
// every scope gives back exactly what was there before.
#include "daemon/BackupPlan/FileTransfer/RVFSCredentialsScope.h"
#include "daemon/BackupPlan/RVFSIdentity.h"
#include "tests/support/DaemonSession.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tries a real open instead of access(), which would judge by the real user and group ids. The
// kernel checks open() against the calling thread's file-system identity, so the answer depends on
// which thread calls this.
bool canRead(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

class FSIdentity : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestSupport::runningAsRoot())
            GTEST_SKIP() << "only root changes identities";
        const auto account = TestSupport::testAccount("ravlotest");
        ASSERT_TRUE(account);
        m_account = *account;
        ::chmod(QFile::encodeName(m_folder.path()).constData(), 0755);
        // Readable by root's group only: an account that kept the daemon's groups could read it.
        m_groupFile = m_folder.filePath(QStringLiteral("group-only"));
        QFile f(m_groupFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        ASSERT_EQ(::chown(QFile::encodeName(m_groupFile).constData(), 65534, 0), 0);
        // Mode 0040 gives the owner and others nothing. Since the owner is 65534, not root, an
        // ordinary account gets in only through group 0, either as its own group or a
        // supplementary one.
        ASSERT_EQ(::chmod(QFile::encodeName(m_groupFile).constData(), 0040), 0);
    }

    TestSupport::TemporaryFolder m_folder;
    TestSupport::Account m_account;
    QString m_groupFile;
};

TEST_F(FSIdentity, AThreadActingAsAnAccountHasItsRightsAloneUntilItGivesThemBack)
{
    // A two-way handshake: the worker signals once it has switched, then holds the account's
    // identity until the main thread has done its own read. The worker uses EXPECT rather than
    // ASSERT because an early return before set_value() would leave the main thread waiting
    // forever.
    std::promise<void> switched, checked;
    std::thread worker([&] {
        EXPECT_TRUE(RVFSIdentity::become(m_account.uid, m_account.gid));
        EXPECT_EQ(RVFSIdentity::currentUID(), m_account.uid);
        EXPECT_EQ(RVFSIdentity::currentGID(), m_account.gid);
        const auto groups = RVFSIdentity::currentGroups();
        EXPECT_EQ(std::count(groups.begin(), groups.end(), gid_t(0)), 0) << "the daemon's groups were kept";
        EXPECT_FALSE(canRead(m_groupFile));

        // Another thread meanwhile keeps the daemon's rights.
        switched.set_value();
        checked.get_future().wait();

        {
            // Opened while the thread acts as the account, so its end must lead back to the
            // account, not to the daemon.
            RVFSIdentity::DaemonScope daemon;
            EXPECT_EQ(RVFSIdentity::currentUID(), ::geteuid());
            EXPECT_TRUE(canRead(m_groupFile));
        }
        EXPECT_EQ(RVFSIdentity::currentUID(), m_account.uid);
        EXPECT_FALSE(canRead(m_groupFile));

        RVFSIdentity::restore();
        EXPECT_EQ(RVFSIdentity::currentUID(), ::geteuid());
        EXPECT_TRUE(canRead(m_groupFile));
    });
    switched.get_future().wait();
    EXPECT_TRUE(canRead(m_groupFile));
    checked.set_value();
    worker.join();
}

TEST_F(FSIdentity, CredentialScopesNestAndGiveBackThePreviousIdentity)
{
    std::thread([&] {
        // The daemon's groups depend on how the test run was started, so they are recorded here
        // and compared at the end.
        const auto before = RVFSIdentity::currentGroups();
        {
            RVFSCredentialsScope outer(m_account.uid, m_account.gid, {m_account.gid});
            ASSERT_TRUE(outer.isValid());
            {
                RVFSCredentialsScope inner(65534, 65534, {});
                ASSERT_TRUE(inner.isValid());
                EXPECT_EQ(RVFSIdentity::currentUID(), uid_t(65534));
                // The inner scope replaces the outer groups instead of adding to them. Its empty
                // list still reports {65534}, the scope's own gid, while the outer scope, which
                // lists its gid explicitly, reports it just once.
                EXPECT_EQ(RVFSIdentity::currentGroups(), std::vector<gid_t>{65534});
            }
            EXPECT_EQ(RVFSIdentity::currentUID(), m_account.uid);
            EXPECT_EQ(RVFSIdentity::currentGroups(), std::vector<gid_t>{m_account.gid});
            EXPECT_FALSE(canRead(m_groupFile));
        }
        EXPECT_EQ(RVFSIdentity::currentUID(), ::geteuid());
        EXPECT_EQ(RVFSIdentity::currentGroups(), before);
        EXPECT_TRUE(canRead(m_groupFile));
    }).join();
}

} // namespace
