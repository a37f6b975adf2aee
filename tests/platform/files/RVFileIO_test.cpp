#include "platform/files/RVFileIO.h"
#include "platform/files/RVThreadFSIdentity.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

std::string contentOf(int folder, const char *name)
{
    const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    char buffer[64];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    return n < 0 ? "<unreadable>" : std::string(buffer, size_t(n));
}

// Makes two unnamed files in `folder` and names them, the second under a name already taken,
// twice over: the first time on a thread that has not tried yet, the second once it has.
void nameUnnamedFiles(int folder, const std::string &tag)
{
    for (int round = 0; round < 2; ++round) {
        const std::string name = tag + "-" + std::to_string(round);
        const int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << strerror(errno);
        ASSERT_TRUE(RVFileIO::writeAll(fd, QByteArray::fromStdString(name)));
        EXPECT_EQ(RVFileIO::linkUnnamed(fd, folder, QByteArray::fromStdString(name)), 0) << name;
        close(fd);
        EXPECT_EQ(contentOf(folder, name.c_str()), name);

        const int other = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(other, 0);
        ASSERT_TRUE(RVFileIO::writeAll(other, QByteArray("other")));
        EXPECT_EQ(RVFileIO::linkUnnamed(other, folder, QByteArray::fromStdString(name)), EEXIST) << name;
        close(other);
        EXPECT_EQ(contentOf(folder, name.c_str()), name) << "the taken name keeps its file";
    }
}

} // namespace

// An unnamed file gets its name whatever rights the thread has: straight from its descriptor
// where the kernel allows it, through /proc where it does not.
TEST(RVFileIO, AnUnnamedFileGetsItsNameWithOrWithoutPrivilegeAndNeverOverAnother)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(chmod(dir.path().toUtf8().constData(), 0777), 0);
    const int folder = open(dir.path().toUtf8().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);

    std::thread([&] { nameUnnamedFiles(folder, "own"); }).join();
    if (RVThreadFSIdentity::mayChange()) {
        // A root process lending an ordinary identity gives up the privilege on that thread.
        std::thread([&] {
            const RVThreadFSIdentity::Lend lend({4321, 4321, {}});
            ASSERT_TRUE(lend.isValid());
            nameUnnamedFiles(folder, "lent");
            struct stat st {};
            ASSERT_EQ(fstatat(folder, "lent-0", &st, 0), 0);
            EXPECT_EQ(st.st_uid, uid_t(4321));
        }).join();
        // A file opened with other rights than the thread's now: the kernel refuses the
        // descriptor alone, /proc still names it.
        const int foreign = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        ASSERT_GE(foreign, 0);
        ASSERT_EQ(fchmod(foreign, 0666), 0); // whatever the umask: writable by whoever names it
        std::thread([&] {
            const RVThreadFSIdentity::Lend lend({4321, 4321, {}});
            ASSERT_TRUE(lend.isValid());
            for (const char *name : {"foreign-0", "foreign-1"}) {
                EXPECT_EQ(RVFileIO::linkUnnamed(foreign, folder, QByteArray(name)), 0) << name;
                EXPECT_EQ(contentOf(folder, name), "");
            }
        }).join();
        close(foreign);
    }
    // No folder to name it in: the failure is told.
    const int gone = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(gone, 0);
    EXPECT_NE(RVFileIO::linkUnnamed(gone, -1, QByteArray("x")), 0);
    close(gone);
    close(folder);
}
