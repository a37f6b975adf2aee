/*
 * Small wrappers around Linux file calls that take open descriptors or names relative to a folder.
 * The two naming functions try the direct kernel call first and fall back to an older way when it
 * is refused as unsupported or not permitted; they return the errno, whereas writeAll returns
 * false and leaves it set. sameContent answers false both for different files and for files it
 * cannot compare.
 */
#include "platform/files/RVFileIO.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace RVFileIO {

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // A write of nothing sets no errno; EIO gives the caller a reason and keeps the loop from
        // spinning.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

int linkUnnamed(int fd, int folder, const QByteArray &name)
{
    // Straight from the descriptor where the kernel lets this thread (with CAP_DAC_READ_SEARCH,
    // or as the file's opener on recent kernels): no path to resolve. Else through /proc, which
    // needs no privilege; a thread refused once goes there at once from then on (its rights
    // seldom change).
    thread_local bool descriptorRefused = false;
    if (!descriptorRefused) {
        if (::linkat(fd, "", folder, name.constData(), AT_EMPTY_PATH) == 0)
            return 0;
        // The kernel answers ENOENT when the privilege for an empty path is lacking. Other errors,
        // such as EEXIST, would be the same through /proc and are final.
        if (errno != ENOENT && errno != EPERM && errno != EINVAL)
            return errno;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // The /proc entry is itself a symbolic link, so it must be followed to reach the open file.
    if (::linkat(AT_FDCWD, path, folder, name.constData(), AT_SYMLINK_FOLLOW) != 0)
        return errno;
    // Set only once /proc has worked where the descriptor did not; if both fail, the next call
    // tries both again.
    descriptorRefused = true;
    return 0;
}

int renameNoReplace(int folder, const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    // A hard link fails on an existing name just the same.
    if (::linkat(folder, from.constData(), folder, to.constData(), 0) != 0)
        return errno;
    // Until this succeeds the file has both names. On failure the new one is taken back, and the
    // errno is saved first because that removal may change it.
    if (::unlinkat(folder, from.constData(), 0) != 0) {
        const int error = errno;
        ::unlinkat(folder, to.constData(), 0);
        return error;
    }
    return 0;
}

bool sameContent(int folder, const QByteArray &a, const QByteArray &b)
{
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer; the regular-file test
    // below then turns it down.
    const int fa = ::openat(folder, a.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int fb = ::openat(folder, b.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    bool same = fa >= 0 && fb >= 0;
    struct stat sa {}, sb {};
    same = same && ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode)
           && sa.st_size == sb.st_size;
    static constexpr size_t kBlock = 65536;
    std::vector<char> ba(same ? kBlock : 0), bb(same ? kBlock : 0);
    // Fills the whole block unless the file ends, so a short read of one file is not taken for a
    // difference.
    auto readFull = [](int fd, char *buffer, size_t size) -> ssize_t {
        size_t got = 0;
        while (got < size) {
            const ssize_t n = ::read(fd, buffer + got, size - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            got += size_t(n);
        }
        return ssize_t(got);
    };
    // Two equal files of 100000 bytes compare 65536, then 34464, then 0 bytes, and the empty read
    // ends the loop with `same` still true.
    while (same) {
        const ssize_t na = readFull(fa, ba.data(), kBlock);
        const ssize_t nb = readFull(fb, bb.data(), kBlock);
        if (na < 0 || na != nb || std::memcmp(ba.data(), bb.data(), size_t(na)) != 0)
            same = false;
        if (na <= 0)
            break;
    }
    if (fa >= 0)
        ::close(fa);
    if (fb >= 0)
        ::close(fb);
    return same;
}

void syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace RVFileIO
