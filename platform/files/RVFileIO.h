#pragma once
// Whole-buffer writes on file descriptors, retried across interruptions and short writes, and
// names for files made without one.

#include <QByteArray>

#include <cstddef>

namespace RVFileIO {

// Writes every byte; false (errno set) when the descriptor refuses one.
bool writeAll(int fd, const char *data, size_t size);
inline bool writeAll(int fd, const QByteArray &bytes)
{
    return writeAll(fd, bytes.constData(), size_t(bytes.size()));
}

// Gives a file opened with O_TMPFILE the name `name` in `folder`, never over an existing name
// (EEXIST then). Answers 0 or the errno of the failure.
int linkUnnamed(int fd, int folder, const QByteArray &name);

// Renames `from` to `to` in `folder`, never over an existing name (EEXIST then); on file
// systems without no-replace renames, by a hard link and the removal of the old name.
// Answers 0 or the errno of the failure; on a failure both names are as they were.
int renameNoReplace(int folder, const QByteArray &from, const QByteArray &to);

// Flushes the entries of `folder` to the disk, so that a name just made, linked or renamed in it
// lasts through a crash. Best effort: a folder that cannot be opened is left as it is.
void syncFolder(const QByteArray &folder);

// True when the files `a` and `b` of `folder` (opened without following a link) are both
// regular files with the same bytes.
bool sameContent(int folder, const QByteArray &a, const QByteArray &b);

} // namespace RVFileIO
