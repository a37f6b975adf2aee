#include "platform/files/RVNoFollowPath.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

TEST(RVNoFollowPath, OpenBeneathRefusesLinksOnTheWayAndStepsOutOfTheRoot)
{
    TestSupport::TemporaryFolder tmp;
    const QString root = tmp.filePath(QStringLiteral("root"));
    QDir().mkpath(root + QStringLiteral("/a/b"));
    QDir().mkpath(tmp.filePath(QStringLiteral("outside/c")));
    QFile::link(tmp.filePath(QStringLiteral("outside")), root + QStringLiteral("/out"));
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
        if (fd.valid() && !*c.relative) {
            struct stat st {};
            ASSERT_EQ(::fstat(fd.get(), &st), 0);
            EXPECT_EQ(st.st_ino, rootStat.st_ino);
        }
    }
}
