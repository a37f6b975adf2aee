#include "platform/files/RVFileIO.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace RVFileIO {

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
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
        if (errno != ENOENT && errno != EPERM && errno != EINVAL)
            return errno;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, path, folder, name.constData(), AT_SYMLINK_FOLLOW) != 0)
        return errno;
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
    if (::unlinkat(folder, from.constData(), 0) != 0) {
        const int error = errno;
        ::unlinkat(folder, to.constData(), 0);
        return error;
    }
    return 0;
}

} // namespace RVFileIO
