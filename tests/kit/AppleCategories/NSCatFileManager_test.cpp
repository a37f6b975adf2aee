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

// A folder still to be made is looked up by the nearest folder above it that exists: its mount
// point, file-system type and disk are those it will have once made.
TEST(NSCatFileManager, AFolderNotMadeYetLiesWhereItsNearestExistingParentLies)
{
    TemporaryFolder folder;
    const QString base = folder.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(base));
    QFile file(base + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const struct {
        QString path;
        QString nearest;
    } cases[] = {
        {base, base},
        {base + QStringLiteral("/Ravlo Backups"), base},
        {base + QStringLiteral("/a/b/c/"), base},
        {base + QStringLiteral("/./x/../Ravlo Backups"), base},
        {base + QStringLiteral("/notes.txt/inside"), base + QStringLiteral("/notes.txt")},
        {QStringLiteral("/no-such-top-folder-of-ravlo/x"), QStringLiteral("/")},
        {QString(), QString()},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(NSCatFileManager::nearestExistingPath(c.path), c.nearest) << c.path.toStdString();
        if (!c.nearest.isEmpty())
            EXPECT_EQ(NSCatFileManager::mountPathForFolder(NSCatFileManager::nearestExistingPath(c.path)),
                      NSCatFileManager::mountPathForFolder(c.nearest));
    }
    EXPECT_FALSE(NSCatFileManager::mountPathForFolder(NSCatFileManager::nearestExistingPath(base + QStringLiteral("/new"))).isEmpty());
    // A folder that may not be looked into gives no guess (root looks into everything).
    if (!TestSupport::runningAsRoot()) {
        const QString closed = folder.filePath(QStringLiteral("closed"));
        ASSERT_TRUE(QDir().mkpath(closed));
        ASSERT_EQ(chmod(QFile::encodeName(closed).constData(), 0), 0);
        EXPECT_TRUE(NSCatFileManager::nearestExistingPath(closed + QStringLiteral("/x/y")).isNull());
        chmod(QFile::encodeName(closed).constData(), 0700);
    }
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

// The address of a volume from its mount table facts: a share's server (never a password), a
// local volume's mount point, nothing for a source that names no server.
TEST(NSCatFileManager, VolumeAddressesFromTheirMountSources)
{
    const struct {
        const char *fsType, *source, *mountPoint, *url;
    } cases[] = {
        {"cifs", "//nas.local/backup", "/mnt/nas", "smb://nas.local/backup"},
        {"smb3", "//ann@nas.local/backup/sub dir", "/mnt/nas", "smb://ann@nas.local/backup/sub%20dir"},
        {"nfs4", "files.example.org:/export/home", "/mnt/files", "nfs://files.example.org/export/home"},
        {"nfs", "[fe80::1]:/export", "/mnt/v6", "nfs://[fe80::1]/export"},
        {"fuse.sshfs", "ann@host:backups", "/mnt/ssh", "sftp://ann@host/backups"},
        {"fuse.davfs2", "https://ann:secret@dav.example.org/remote.php/dav", "/mnt/dav",
         "https://ann@dav.example.org/remote.php/dav"},
        {"ext4", "/dev/sdb1", "/media/usb", "file:///media/usb"},
        {"tmpfs", "tmpfs", "/tmp", "file:///tmp"},
        {"cifs", "nas-without-server", "/mnt/x", ""},
        {"nfs", ":/export", "/mnt/y", ""},
        {"cifs", "//", "/mnt/z", ""},
    };
    for (const auto &c : cases) {
        RVVolumeInfo volume;
        volume.fsType = QString::fromLatin1(c.fsType);
        volume.source = QString::fromUtf8(c.source);
        volume.mountPoint = QString::fromLatin1(c.mountPoint);
        const QUrl url = NSCatFileManager::URLForVolume(volume);
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), QString::fromLatin1(c.url)) << c.source;
        EXPECT_TRUE(url.password().isEmpty()) << c.source;
    }
}

// The disk-kind questions and the mount point and type asked of a given volume source; a path
// no volume holds answers no to each.
TEST(NSCatFileManager, DiskKindQuestionsFollowTheVolumeThatHoldsThePath)
{
    using Kind = RVVolumeInfo::DiskKind;
    const struct {
        const char *mountPoint;
        Kind kind;
        const char *fsType;
        bool external, image, internal;
    } volumes[] = {
        {"/srv/fixed", Kind::Internal, "ext4", false, false, true},
        {"/media/usb", Kind::External, "vfat", true, false, false},
        {"/media/image", Kind::DiskImage, "ext4", false, true, false},
        {"/mnt/share", Kind::None, "cifs", false, false, false},
    };
    const NSCatFileManager::VolumeSource source = [&volumes](const QString &path, RVVolumeInfo *out) {
        for (const auto &v : volumes) {
            const QString mount = QString::fromLatin1(v.mountPoint);
            if (path == mount || path.startsWith(mount + QLatin1Char('/'))) {
                out->mountPoint = mount;
                out->diskKind = v.kind;
                out->fsType = QString::fromLatin1(v.fsType);
                return true;
            }
        }
        return false;
    };
    for (const auto &v : volumes) {
        const QString inside = QString::fromLatin1(v.mountPoint) + QStringLiteral("/a/b");
        EXPECT_EQ(NSCatFileManager::isOnExternalDisk(inside, source), v.external) << v.mountPoint;
        EXPECT_EQ(NSCatFileManager::isInDiskImage(inside, source), v.image) << v.mountPoint;
        EXPECT_EQ(NSCatFileManager::isOnInternalDisk(inside, source), v.internal) << v.mountPoint;
        EXPECT_EQ(NSCatFileManager::mountPathForFolder(inside, source), QString::fromLatin1(v.mountPoint));
        EXPECT_EQ(NSCatFileManager::fsTypeForFolder(inside, source), QString::fromLatin1(v.fsType));
    }
    for (const QString &nowhere : {QStringLiteral("/elsewhere"), QString()}) {
        EXPECT_FALSE(NSCatFileManager::isOnExternalDisk(nowhere, source));
        EXPECT_FALSE(NSCatFileManager::isInDiskImage(nowhere, source));
        EXPECT_FALSE(NSCatFileManager::isOnInternalDisk(nowhere, source));
        EXPECT_TRUE(NSCatFileManager::mountPathForFolder(nowhere, source).isNull());
        EXPECT_FALSE(NSCatFileManager::URLForFolder(nowhere, source).isValid());
    }
}

// On this machine: the temporary folder's volume has an address (its mount point) and exactly
// one disk kind or none; a missing path has neither.
TEST(NSCatFileManager, AsksTheMountTableByDefault)
{
    TemporaryFolder folder;
    const QString mountPoint = NSCatFileManager::mountPathForFolder(folder.path());
    ASSERT_FALSE(mountPoint.isEmpty());
    const QUrl url = NSCatFileManager::URLForFolder(folder.path());
    EXPECT_TRUE(url.isValid());
    if (url.isLocalFile())
        EXPECT_EQ(url.toLocalFile(), mountPoint);
    const int kinds = int(NSCatFileManager::isOnExternalDisk(folder.path())) + int(NSCatFileManager::isInDiskImage(folder.path()))
                      + int(NSCatFileManager::isOnInternalDisk(folder.path()));
    EXPECT_LE(kinds, 1);
    const QString missing = folder.filePath(QStringLiteral("missing"));
    EXPECT_FALSE(NSCatFileManager::URLForFolder(missing).isValid());
    EXPECT_FALSE(NSCatFileManager::isOnInternalDisk(missing));
}
