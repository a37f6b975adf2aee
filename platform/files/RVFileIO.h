#pragma once
// Whole-buffer writes on file descriptors, retried across interruptions and short writes.

#include <QByteArray>

#include <cstddef>

namespace RVFileIO {

// Writes every byte; false (errno set) when the descriptor refuses one.
bool writeAll(int fd, const char *data, size_t size);
inline bool writeAll(int fd, const QByteArray &bytes)
{
    return writeAll(fd, bytes.constData(), size_t(bytes.size()));
}

} // namespace RVFileIO
