/*
 * Exercises opening folders relative to a root descriptor while refusing symbolic links and steps
 * out of that root. The tests build a tree in a temporary folder and judge results by descriptor
 * validity, inode, errno and the index of the failing name. They go from plain opening to making
 * missing folders, then to paths too long for one system call.
 */
#include "platform/files/RVNoFollowPath.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(RVNoFollowPath, OpenBeneathRefusesLinksOnTheWayAndStepsOutOfTheRoot)
{
    TestSupport::TemporaryFolder tmp;
    const QString root = tmp.filePath(QStringLiteral("root"));
    QDir().mkpath(root + QStringLiteral("/a/b"));
    QDir().mkpath(tmp.filePath(QStringLiteral("outside/c")));
    QFile::link(tmp.filePath(QStringLiteral("outside")), root + QStringLiteral("/out"));
    // This link stays within the root, so refusing a/b/up shows that links are refused wherever
    // they lead.
    QFile::link(root + QStringLiteral("/a"), root + QStringLiteral("/a/b/up"));
    RVFileDescriptor rootFd(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(rootFd.valid());
    struct stat rootStat {};
    ASSERT_EQ(::fstat(rootFd.get(), &rootStat), 0);

    const struct {
        const char *relative;
        bool opens;
    } cases[] = {{"", true},          {"a", true},        {"a/b", true},    {"a//b", true},  {"out", false},
                 {"out/c", false},    {"a/b/up", false},  {"a/b/up/b", false}, {"..", false}, {"a/../..", false},
                 {"missing", false}};
    for (const auto &c : cases) {
        RVFileDescriptor fd(RVNoFollowPath::openBeneath(rootFd.get(), QByteArray(c.relative), O_RDONLY | O_DIRECTORY));
        EXPECT_EQ(fd.valid(), c.opens) << c.relative;
        // An empty path must give the root folder itself, which the inode confirms.
        if (fd.valid() && !*c.relative) {
            struct stat st {};
            ASSERT_EQ(::fstat(fd.get(), &st), 0);
            EXPECT_EQ(st.st_ino, rootStat.st_ino);
        }
    }
}

TEST(RVNoFollowPath, OpenBeneathMakesMissingFoldersButNeverThroughALinkOrAFile)
{
    TestSupport::TemporaryFolder tmp;
    const QString root = tmp.filePath(QStringLiteral("root"));
    QDir().mkpath(root + QStringLiteral("/a"));
    QDir().mkpath(tmp.filePath(QStringLiteral("outside")));
    QFile::link(tmp.filePath(QStringLiteral("outside")), root + QStringLiteral("/out"));
    QFile file(root + QStringLiteral("/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    RVFileDescriptor rootFd(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(rootFd.valid());

    // The order matters: the first case makes a/new/newer and the second, without create, opens
    // it.
    const struct {
        const char *relative;
        bool create;
        // Names count from zero: a/missing/x fails at 1, since a opens and missing does not.
        // a/../../escape also fails at 1, its first "..", although that step alone would only
        // return to the root.
        qsizetype failedAt; // -1: opens
        int error; // 0: ELOOP or ENOTDIR (a link met as a folder gives either, by kernel)
    } cases[] = {
        {"a/new/newer", true, -1, 0},    {"a/new/newer", false, -1, 0}, {"b//c", true, -1, 0},
        {"a/missing/x", false, 1, ENOENT}, {"out/new", true, 0, 0},  {"a/out2", false, 1, ENOENT},
        {"file/new", true, 0, ENOTDIR},  {"a/../../escape", true, 1, EXDEV},
    };
    for (const auto &c : cases) {
        // A value no case expects, so the check fails unless openBeneath writes the index, -1 on
        // success included.
        qsizetype failedAt = 99;
        RVNoFollowPath::BeneathOptions options;
        options.create = c.create;
        options.failedAt = &failedAt;
        errno = 0;
        RVFileDescriptor fd(RVNoFollowPath::openBeneath(rootFd.get(), QByteArray(c.relative), O_RDONLY | O_DIRECTORY, options));
        // Taken before the expectations, whose own work may change errno.
        const int error = errno;
        EXPECT_EQ(fd.valid(), c.failedAt < 0) << c.relative;
        EXPECT_EQ(failedAt, c.failedAt) << c.relative;
        if (c.failedAt >= 0 && c.error)
            EXPECT_EQ(error, c.error) << c.relative;
        else if (c.failedAt >= 0)
            EXPECT_TRUE(error == ELOOP || error == ENOTDIR) << c.relative << " " << error;
    }
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/a/new/newer")).isDir());
    EXPECT_TRUE(QDir(tmp.filePath(QStringLiteral("outside"))).isEmpty()) << "nothing made through the link";
    // Where a/../../escape would land: into a, up to root, up to the temporary folder.
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("escape"))));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/a/missing")));
}

// A path longer than the kernel resolves at once is walked one name at a time under the same
// rules; folders made on the way go to the owner asked for.
TEST(RVNoFollowPath, OpenBeneathWalksPathsLongerThanTheKernelTakes)
{
    TestSupport::TemporaryFolder tmp;
    RVFileDescriptor rootFd(::open(QFile::encodeName(tmp.path()).constData(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(rootFd.valid());
    QByteArray relative;
    // Twenty names of 250 bytes and 19 slashes make 5019 bytes, above Linux's PATH_MAX of 4096,
    // while each name stays within the usual limit of 255.
    for (int i = 0; i < 20; ++i)
        relative += (i ? "/" : "") + QByteArray(250, char('a' + i));
    ASSERT_GT(relative.size(), PATH_MAX);

    RVNoFollowPath::BeneathOptions make;
    make.create = true;
    const bool root = ::geteuid() == 0;
    // Giving a folder to another owner needs privilege, so ordinary users test only the making.
    make.changeOwner = root;
    make.uid = 65534;
    make.gid = 65534;
    RVFileDescriptor made(RVNoFollowPath::openBeneath(rootFd.get(), relative, O_RDONLY | O_DIRECTORY, make));
    ASSERT_TRUE(made.valid()) << std::strerror(errno);
    struct stat madeStat {};
    ASSERT_EQ(::fstat(made.get(), &madeStat), 0);
    if (root)
        EXPECT_EQ(madeStat.st_uid, 65534u);

    RVFileDescriptor opened(RVNoFollowPath::openBeneath(rootFd.get(), relative, O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(opened.valid()) << std::strerror(errno);
    struct stat openedStat {};
    ASSERT_EQ(::fstat(opened.get(), &openedStat), 0);
    EXPECT_EQ(openedStat.st_ino, madeStat.st_ino);

    // A link planted deep on the way is refused.
    const qsizetype cut = relative.lastIndexOf('/');
    // Nineteen names remain, 4768 bytes, so this path is still longer than PATH_MAX. The link is
    // then made relative to the descriptor, as its full path could not be passed in one call.
    RVFileDescriptor parent(RVNoFollowPath::openBeneath(rootFd.get(), relative.left(cut), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(parent.valid());
    ASSERT_EQ(::symlinkat("/", parent.get(), "link"), 0);
    // The link is tried in the middle of a path, then as its last name. Followed, it would lead to
    // /tmp and to / itself.
    EXPECT_FALSE(RVFileDescriptor(RVNoFollowPath::openBeneath(rootFd.get(), relative.left(cut) + "/link/tmp", O_RDONLY | O_DIRECTORY)).valid());
    EXPECT_FALSE(RVFileDescriptor(RVNoFollowPath::openBeneath(rootFd.get(), relative.left(cut) + "/link", O_RDONLY | O_DIRECTORY)).valid());
}
