#include "kit/AppleCategories/NSCatFileManager.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

using TestSupport::TemporaryFolder;

TEST(NSCatFileManager, PermissionBitsApplyToOwnerThenGroupThenOthers)
{
    TemporaryFolder folder;
    const QString path = folder.filePath(QStringLiteral("file"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    const uid_t owner = st.st_uid;
    const gid_t group = st.st_gid;
    const uid_t stranger = owner + 4242;
    const gid_t otherGroup = group + 4242;

    struct Case {
        mode_t mode;
        uid_t uid;
        gid_t gid;
        bool read, write, execute;
    };
    const Case cases[] = {
        // The owner's bits decide for the owner even when group and others may read.
        {0077, owner, group, false, false, false},
        {0700, owner, otherGroup, true, true, true},
        {0450, stranger, group, true, false, true},
        {0704, stranger, otherGroup, true, false, false},
        {0770, stranger, otherGroup, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("mode %1 uid %2 gid %3").arg(c.mode, 0, 8).arg(c.uid).arg(c.gid).toStdString());
        ASSERT_EQ(chmod(QFile::encodeName(path).constData(), c.mode), 0);
        EXPECT_EQ(NSCatFileManager::hasReadPermission(c.uid, c.gid, path), c.read);
        EXPECT_EQ(NSCatFileManager::hasWritePermission(c.uid, c.gid, path), c.write);
        EXPECT_EQ(NSCatFileManager::hasExecutePermission(c.uid, c.gid, path), c.execute);
    }
    EXPECT_FALSE(NSCatFileManager::hasReadPermission(owner, group, folder.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(NSCatFileManager::hasReadPermission(owner, group, QString()));
}

TEST(NSCatFileManager, FindsTheMountPointOfAPath)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "mounting needs root";
    TemporaryFolder folder;
    const QString mountPoint = folder.filePath(QStringLiteral("mnt"));
    QDir().mkpath(mountPoint);
    if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("tmpfs"), mountPoint}) != 0)
        GTEST_SKIP() << "mount not permitted here";
    QDir().mkpath(mountPoint + QStringLiteral("/a/b"));

    EXPECT_EQ(NSCatFileManager::mountPathForFolder(mountPoint + QStringLiteral("/a/b")), mountPoint);
    EXPECT_EQ(NSCatFileManager::fsTypeForFolder(mountPoint + QStringLiteral("/a")), QStringLiteral("tmpfs"));
    EXPECT_TRUE(NSCatFileManager::isValidMountPoint(mountPoint));
    EXPECT_FALSE(NSCatFileManager::isValidMountPoint(mountPoint + QStringLiteral("/")));
    EXPECT_FALSE(NSCatFileManager::isValidMountPoint(mountPoint + QStringLiteral("/a")));
    EXPECT_FALSE(NSCatFileManager::hasIgnoreOwnership(mountPoint));
    EXPECT_EQ(NSCatFileManager::mountPathForFolder(folder.path()), NSCatFileManager::mountPathForFolder(QDir::tempPath()));
    EXPECT_TRUE(NSCatFileManager::mountPathForFolder(mountPoint + QStringLiteral("/missing")).isNull());

    QProcess::execute(QStringLiteral("umount"), {mountPoint});
}
